// An item's usage on the installed app's detail pane after reads through the
// installed bridge, on a real X server, everything run by a user made for
// the run: the person adds a password with `quorvel add`, reads it with
// `quorvel get` and runs a program with it through `quorvel exec`, in
// terminals whose password dialogs from the bridge are answered with the
// user's login password (which pam_unix checks); then opens the app, picks
// the item in the vault section and finds on the pane's usage strip and
// access card what the bridge's audit log of those requests implies.

#include "HandStartedHelpers.hpp"
#include "InstalledAppSection.hpp"

#include "Platform/Files/FileIO.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <regex>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

// The vault section's row in the sidebar, and the one item's row of its list
// at the small text size: under the list's header and CLI hint, no folder.
constexpr Point vaultSidebarRow{150, 210};
constexpr Point onlyItemRow{460, 191};

class VaultDetailUsageWalk : public testing::InstalledAppSection {
protected:
    // The text after "<what> of <id> shows " in the app's log, once it is
    // there.
    std::optional<std::string> shown(const std::string& what) {
        const std::regex line(what + " of ([0-9A-F-]{36}) shows ([^\n]*)\n");
        std::optional<std::string> found;
        (void)waitUntil(
            [&] {
                const auto output = app_->output();
                for (auto match = std::sregex_iterator(output.begin(), output.end(), line);
                     match != std::sregex_iterator(); ++match) {
                    found = (*match)[2].str();
                }
                return found.has_value();
            },
            20s);
        return found;
    }
};

TEST_F(VaultDetailUsageWalk, ReadsThroughTheBridgeShowOnTheItemsUsageStripAndAccessCard) {
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    for (int read = 0; read < 3; ++read) {
        const auto got = inTerminal("quorvel get password walkdb");
        ASSERT_EQ(got.status, 0) << got.output << helpers_->output();
        EXPECT_NE(got.output.find("walk-secret-1"), std::string::npos) << got.output;
    }
    const auto ran = inTerminal("quorvel exec password:walkdb -- /bin/true");
    ASSERT_EQ(ran.status, 0) << ran.output << helpers_->output();
    // Last use in the words of the desktops' usual locale.
    extraEnvironment_.push_back("LC_ALL=en_US.UTF-8");
    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(vaultSidebarRow));
    ASSERT_TRUE(shows("Vault: All")) << app_->output();
    settle();
    ASSERT_NO_FATAL_FAILURE(clickAt(onlyItemRow));
    const auto strip = shown("The usage strip");
    const auto card = shown("The access card");
    screenshot("vault-detail-installed-usage-xvfb-light");

    // Four reads, all today: the three gets approved in the password
    // dialog, the exec's read recorded as one in a session; the bridge
    // records the terminal each was typed into as the tool's parent, and
    // the strip names the parent.
    std::error_code error;
    const auto audit = platform::files::readTextFile(
        install_->protectedFolder() / std::to_string(user_->uid()) / "bridge_audit.log", error);
    ASSERT_TRUE(strip) << app_->output();
    // The trend bars show only where the strip is wide enough.
    const std::regex expected("Last used: [0-9]+ (sec|min)\\. ago, xterm \\| 30-day uses: 4"
                              "( \\| Usage trend: (0, ){13}4)? \\| Approval: Login password");
    EXPECT_TRUE(std::regex_match(*strip, expected)) << *strip << "\n" << audit.value_or(error.message());
    EXPECT_EQ(card, "CLI Access: Configured | Recent access | Agent access | Copy") << app_->output();
}

} // namespace
} // namespace quorvel
