// quorvel-audit-log-screenshots FOLDER: shows the audit log sheet with
// entries, one entry's detail and the empty sheet on the X server at
// DISPLAY, and saves what the server shows of each as PNG files in FOLDER
// (run under Xvfb). Built only with the tests.

#include "KeysteadUI/AuditLog/Widgets/AuditLogView.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "KeysteadUI/tests/programs/ScreenshotFromServer.hpp"

#include "Platform/Files/Json.hpp"

#include <QApplication>
#include <QCursor>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

// Fills a scratch log with invented audit records and photographs the audit log view over it: the
// list, one entry's detail, and a second view over a path where no log exists. main takes the time
// once and gives it to both the log writer and the view, so the ages on show do not depend on how
// long the run takes. Each view must finish loading before its picture, and that progress needs
// the Qt event loop to run. A failed step clears one shared flag, which becomes exit code 1, while
// the remaining pictures are still tried.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer asks for this text and reads one pattern per line; a leak whose stack passes
    // through a matching library is left out of its report, so it cannot fail the run.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace quorvel::audit_log_screenshots {

bool saveFromServer(QWidget* widget, const std::filesystem::path& file) {
    return screenshots::saveFromServer("quorvel-audit-log-screenshots", widget, file);
}

// The parent's pid is made up as one below the caller's: caller(3100, "quorvel", "bash") gets a
// parent bash with pid 3099. With no parent given, parentProcess stays unset.
CallerIdentity caller(std::int32_t pid, std::string name, std::optional<std::string> parent) {
    CallerIdentity identity;
    identity.pid = pid;
    identity.processName = std::move(name);
    if (parent) {
        identity.parentProcess = ParentProcessInfo{};
        identity.parentProcess->pid = pid - 1;
        identity.parentProcess->processName = *parent;
    }
    return identity;
}

// A morning's accesses in the bridge's form, oldest first.
void writeLog(const std::filesystem::path& file, platform::Date now) {
    std::vector<BridgeAuditRecord> records;
    // The returned reference points into the vector, and the next add may move the elements.
    // Finish with one record before adding another.
    const auto add = [&](BridgeRequestType command, std::string id, std::optional<std::string> name,
                         std::string approvedBy, std::chrono::minutes ago) -> BridgeAuditRecord& {
        auto& record = records.emplace_back();
        record.command = command;
        record.itemId = std::move(id);
        record.itemName = std::move(name);
        record.approvedBy = std::move(approvedBy);
        record.timestamp = now - ago;
        return record;
    };
    using T = BridgeRequestType;
    using std::chrono::minutes;
    add(T::unlock, "app", std::nullopt, "biometric", minutes(26 * 60)).caller =
        caller(3100, "quorvel", "bash");
    add(T::getPassword, "6B1A3A52-0D3C-4E8B-9F47-2C1D5E6F7A80", "GitHub", "biometric", minutes(25 * 60))
        .caller = caller(3121, "quorvel", "bash");
    add(T::list, "", std::nullopt, "session", minutes(190)).caller = caller(4410, "quorvel", "node");
    add(T::getAPIKey, "0E7B2A11-9C44-4F0D-8A3B-5D6E7F809A1B", "OpenAI API key", "jit", minutes(95)).caller =
        caller(4431, "quorvel-mcp", "codex");
    add(T::getOTP, "AC12F0D4-1B2C-4D3E-8F90-A1B2C3D4E5F6", "AWS root", "session", minutes(61)).caller =
        caller(5012, "quorvel", "zsh");
    // Kept by name because several fields follow; it is good only until the next add below.
    auto& sign = add(T::sshAgentSign, "2F4C6E80-A1B3-4C5D-9E7F-102132435465", "Deploy key", "ssh-session",
                     minutes(14));
    // The optional has to hold a value before its fields can be reached through the arrow.
    sign.sshAgent = SSHAgentAuditInfo{};
    sign.sshAgent->targetHost = "github.com";
    sign.sshAgent->peer = SSHAgentProcessRef{.pid = 6120, .name = "ssh", .path = "/usr/bin/ssh"};
    sign.sshAgent->instigator = SSHAgentProcessRef{.pid = 6101, .name = "git", .path = "/usr/bin/git"};
    sign.sshAgent->ancestry = {{.pid = 6101, .name = "git", .path = std::nullopt},
                               {.pid = 5990, .name = "bash", .path = std::nullopt},
                               {.pid = 5980, .name = "gnome-terminal-server", .path = std::nullopt}};
    add(T::deletePassword, "93A0B1C2-D3E4-4F56-8789-9AABBCCDDEEF", "Old staging login", "denied", minutes(6))
        .caller = caller(7001, "quorvel", "zsh");
    add(T::getCertificate, "55AA66BB-77CC-48DD-99EE-0F1E2D3C4B5A", "Internal CA", "automation", minutes(2))
        .caller = caller(7302, "quorvel", "make");

    // An ofstream creates the file but not the folders above it, so these come first.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::trunc);
    // Empty for the first record, so the first line carries no previousHash key at all.
    std::optional<std::string> previous;
    for (std::size_t index = 0; index < records.size(); ++index) {
        Json line = Json::object();
        line["version"] = 10;
        line["record"] = records[index].toJson();
        if (previous) {
            line["previousHash"] = *previous;
        }
        // Hashes of the look the bridge writes; nothing checks them here.
        std::string hash =
            "3f9a0c51e2d47b86a1c0e9f2d3b4a5968778695a4b3c2d1e0f" + std::to_string(1000 + index * 7919);
        // Pads with zeros to 64 characters. The number before the padding is 1000 for index 0 and
        // 8919 for index 1, so no two lines share a hash.
        hash.resize(64, '0');
        line["entryHash"] = hash;
        // Links the lines: the next one names this entryHash as its previousHash.
        previous = hash;
        out << platform::json::dump(line) << "\n";
    }
}

// Stands in for the view's surroundings. The lambdas hold copies of file and now, because they are
// called after this function has returned; clear and confirmOwner are empty.
AuditLogViewDependencies dependencies(std::filesystem::path file, platform::Date now) {
    return {.load = [file] { return loadAuditEntries({file}); },
            .clear = {},
            .confirmOwner = {},
            .now = [now] { return now; },
            // The picture's log is the program's own, written whole: its
            // chain reads as one the tool verified.
            .verify = [] { return AuditChainCheck{AuditChainCheck::State::intact}; }};
}

// Polls up to 500 times with 10 ms between, so about five seconds before it gives up. qWait keeps
// the event loop running, which a plain sleep would not. The state is asked once more at the end,
// so a view that settles during the last wait still counts.
bool waitLoaded(const AuditLogView& view) {
    // Loading and the chain check are separate states, and both must be over before the picture.
    const auto settled = [&] {
        return !view.model().isLoading() &&
               view.model().chainCheck().state != AuditChainCheck::State::checking;
    };
    for (int tries = 0; tries < 500 && !settled(); ++tries) {
        QTest::qWait(10);
    }
    return settled();
}

} // namespace quorvel::audit_log_screenshots

int main(int argc, char** argv) {
    using namespace quorvel;
    using namespace quorvel::audit_log_screenshots;
    if (argc != 2) {
        std::cerr << "usage: quorvel-audit-log-screenshots FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Qt chooses its platform plugin while QApplication is being constructed, so this must come
    // before it. It replaces a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    platform::MainExecutor executor;
    // Declared after the application and the executor, so it is destroyed before both; the views
    // live in inner blocks and are gone earlier still.
    const QtMainExecutorDriver driver(executor);

    const auto now = platform::systemClock().now();
    // The pid in the name keeps runs at the same time out of each other's folder.
    const auto scratch = std::filesystem::temp_directory_path() /
                         ("quorvel-audit-log-screenshots-" + std::to_string(::getpid()));
    const auto log = scratch / "bridge_audit.log";
    writeLog(log, now);

    // The pointer off the sheets, so no row shows hovered.
    QCursor::setPos(0, 0);
    bool saved = true;
    {
        AuditLogView view(std::nullopt, std::nullopt, dependencies(log, now), executor);
        view.show();
        // The wait stands first, so a view that never settles gets no picture. The old value of
        // saved stands last, so an earlier failure does not skip this picture.
        saved = waitLoaded(view) && saveFromServer(&view, folder / "audit-log.png") && saved;
        auto rows = view.rows();
        if (rows.empty()) {
            saved = false;
        } else {
            // Opens the third row's entry; if no detail follows, the run counts as failed.
            rows[2]->click();
            if (view.detail() != nullptr) {
                saved = saveFromServer(view.detail(), folder / "audit-log-entry-detail.png") && saved;
                view.detail()->close();
            } else {
                saved = false;
            }
        }
    }
    {
        // Nothing creates the "none" folder, so this view is given a log path that does not exist.
        AuditLogView view(std::nullopt, std::nullopt,
                          dependencies(scratch / "none" / "bridge_audit.log", now), executor);
        view.show();
        saved = waitLoaded(view) && saveFromServer(&view, folder / "audit-log-empty.png") && saved;
    }
    // The error code overload does not throw, so leftovers in the scratch folder do not change the
    // exit code.
    std::filesystem::remove_all(scratch, error);
    return saved ? 0 : 1;
}
