// The tray icon on a real X server and session bus with a status area's
// watcher: its menu, read over DBusMenu with gdbus as a desktop's panel reads
// it, holds the rows of a vault with items, workspaces and grants, and a
// click the panel sends reaches the action.

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace quorvel {
namespace {

// One session: Xvfb, a bus, the watcher, the host; then gdbus reads the
// menu, opens it and clicks "Pause CLI Access", then "Refresh", as a panel
// does, and reads it again after one more opening.
constexpr const char* script = R"sh(
set -u
watcher= host=
trap 'kill $watcher $host 2>/dev/null; wait' EXIT
"$WATCHER" > "$OUT/watcher" 2>&1 &
watcher=$!
for i in $(seq 100); do grep -q watching "$OUT/watcher" && break; sleep 0.05; done
"$HOST" > "$OUT/host" 2>&1 &
host=$!
for i in $(seq 200); do grep -q "^item" "$OUT/watcher" && break; sleep 0.05; done
service=$(grep "^item" "$OUT/watcher" | head -1 | cut -d" " -f2)
layout() { gdbus call --session --dest "$service" --object-path /MenuBar \
  --method com.canonical.dbusmenu.GetLayout -- 0 -1 "@as []"; }
layout > "$OUT/layout"
id() { grep -o "<([0-9]*, {[^}]*'label': <'$1'>" "$OUT/layout-open" | head -1 | sed 's/<(\([0-9]*\),.*/\1/'; }
for label in "Pause CLI Access" "Refresh"; do
  # Opening refills the menu with new items: their ids are read afterwards.
  gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.AboutToShow -- 0 >/dev/null
  layout > "$OUT/layout-open"
  gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event -- "$(id "$label")" clicked "<0>" 0 >/dev/null
  sleep 0.3
done
gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.AboutToShow -- 0 >/dev/null
layout > "$OUT/layout-after"
cat "$OUT/host"
)sh";

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DeveloperControlCenterTrayWalk, TheMenuIsExportedOverDBusMenuWithItsRowsAndActions) {
    for (const char* tool : {"xvfb-run", "dbus-run-session", "gdbus"}) {
        if (!platform::findExecutable(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        }
    }
    const auto out = std::filesystem::temp_directory_path() / ("tray-walk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    std::error_code error;
    const auto result = platform::runProcess(
        {.executable = *platform::findExecutable("xvfb-run"),
         .arguments = {"-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", "dbus-run-session", "--", "sh",
                       "-c", script},
         .environment =
             std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + out.string(), "QT_QPA_PLATFORM=xcb",
                                      "OUT=" + out.string(), "WATCHER=" QUORVEL_STATUS_NOTIFIER_WATCHER,
                                      "HOST=" QUORVEL_CONTROL_CENTER_TRAY_HOST},
         .standardOutput = platform::StandardStream::pipe,
         .standardError = platform::StandardStream::pipe},
        {.timeout = std::chrono::seconds(60)}, error);
    ASSERT_TRUE(result) << error.message();
    const std::string layout = read(out / "layout");
    const std::string host = read(out / "host");
    ASSERT_NE(host.find("status item shown"), std::string::npos) << host << result->standardError;
    for (const char* label :
         {"CLI Access Active", "Active terminal sessions", "pts/3 - /home/dev/shop", "Active agent grants",
          "Claude Code - Workspaces/shop", "Active SSH signing approvals", "No active SSH approvals",
          "Recent secret access",
          // A panel shows the doubled underscore as one.
          "STRIPE__TOKEN - Read API Key", "Recent Quorvel commands", "No recent Quorvel commands",
          "Active project directories", "shop - /home/dev/shop", "Open Workspace",
          "Environment: Default environment", "Open Terminal", "Open Codex", "Copy Launch Command",
          "Open Access Center", "Pause CLI Access", "Store Clipboard in Quorvel...", "Revoke All",
          "Refresh"}) {
        EXPECT_NE(layout.find(std::string("'label': <'") + label + "'>"), std::string::npos) << label << "\n"
                                                                                             << layout;
    }
    EXPECT_NE(layout.find("'shortcut': <[['Super', 'Shift', 'I']]>"), std::string::npos) << layout;
    EXPECT_NE(host.find("action toggleCliAccess"), std::string::npos) << host;
    EXPECT_NE(host.find("action refresh"), std::string::npos) << host;
    const std::string after = read(out / "layout-after");
    EXPECT_NE(after.find("'label': <'Resume CLI Access'>"), std::string::npos) << "filled again as it opens";
    std::filesystem::remove_all(out);
}

} // namespace
} // namespace quorvel
