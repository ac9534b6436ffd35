// The installed app's audit log sheet over the log that real requests wrote,
// on a real X server, everything run by a user made for the run: the person
// adds a password, reads it (approved in the bridge's password dialog with
// the login password, which pam_unix checks), creates an access credential
// and lists with it, and signs a file with a key of the vault through the
// installed SSH agent; one entry is then edited on disk and a line cut short.
// The sheet, opened from Settings, shows every entry as written with the
// labels of its command and approval, the edited one included, while the
// bridge's check names the break; clearing asks for the login password and
// waits for the log's lock, and the bridge's next read starts a new log.

// Before the X headers, whose Status macro would rename what it includes.
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "InstalledAppSection.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace quorvel::installed_audit_viewer_walk_tests {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

// The controls the walk uses, by the names a screen reader reads: the
// Settings window's Security tab and its "View Audit Log" button, which
// the wheel brings up from under the fold, and the sheet's header buttons.
// The sheet's rows, newest first, where they lie in its 920 by 700 window.
const testing::Named securityTab{"Security", "", "Settings"};
const testing::Named viewAuditLog{"View Audit Log", "push button"};
const testing::Named refreshButton{"Refresh", "push button", "Audit Log"};
const testing::Named clearLogButton{"Clear Log", "push button", "Audit Log"};
constexpr Point firstRow{300, 172};
constexpr int rowPitch = 55;

class InstalledAuditViewerWalk : public testing::InstalledAppSection {
protected:
    InstalledAuditViewerWalk() { readsControls_ = true; }

    fs::path auditLog() const {
        return install_->protectedFolder() / std::to_string(user_->uid()) / "bridge_audit.log";
    }

    // The text after `prefix` in the next line of the app's log that has it.
    std::optional<std::string> next(const std::string& prefix, std::chrono::milliseconds patience = 30s) {
        std::optional<std::string> found;
        (void)waitUntil(
            [&] {
                const auto output = app_->output();
                const auto at = output.find(prefix, seen_);
                const auto end = at == std::string::npos ? at : output.find('\n', at);
                if (end == std::string::npos) {
                    return false;
                }
                found = output.substr(at + prefix.size(), end - at - prefix.size());
                seen_ = end;
                return true;
            },
            patience);
        return found;
    }

    // Clear Log, then Clear in its alert; the login password dialog that
    // follows is left to the caller.
    std::optional<std::string> askToClear(const std::string& sheet) {
        EXPECT_TRUE(focusOn(sheet));
        clickOn(clearLogButton);
        const auto alert = window("^Clear Audit Log\\?$");
        EXPECT_TRUE(alert) << app_->output();
        if (!alert) {
            return std::nullopt;
        }
        // Cancel is the default; the other button is Clear.
        EXPECT_TRUE(focusOn(*alert));
        (void)xdotool({"key", "Tab", "space"});
        EXPECT_TRUE(gone(*alert, "^Clear Audit Log\\?$"));
        return passwordDialog(main_);
    }

    std::size_t seen_ = 0;
};

// Every decodable line of the log as the test reads it.
std::vector<platform::json::Json> recordsOf(const std::string& text) {
    std::vector<platform::json::Json> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        try {
            records.push_back(platform::json::parse(line).at("record"));
        } catch (const std::exception&) {
        }
    }
    return records;
}

TEST_F(InstalledAuditViewerWalk,
       TheSheetShowsWhatRealRequestsWroteAndClearsOnlyWithTheLoginPasswordAndTheLock) {
    if (const auto why = testing::whyNoOpenSSH()) {
        GTEST_SKIP() << *why;
    }
    // A key of the vault's that the agent signs with unasked.
    const auto keys = root_->home() / "keys";
    fs::create_directories(keys);
    const auto key = testing::generateKey(keys, "walk-sign", "ed25519");
    const auto userFolder = install_->protectedFolder() / std::to_string(user_->uid());
    // The setup gave the folder to the user already; the vault is written
    // as its owner, then given back with what it holds.
    ASSERT_EQ(::chown(userFolder.c_str(), 0, 0), 0);
    {
        testing::TestVault vault(userFolder);
        vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                  SSHKeyApprovalPolicy::autoApprove);
    }
    for (const auto& folder : {userFolder, keys}) {
        ASSERT_EQ(::chown(folder.c_str(), user_->uid(), user_->gid()), 0);
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), user_->uid(), user_->gid()), 0) << entry.path();
        }
    }
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    const auto agentSocket =
        install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(user_->uid()) + ".sock");
    ASSERT_TRUE(helpers_->start("ssh-agent", "The SSH agent serves " + agentSocket.string()))
        << helpers_->output();
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    const auto got = inTerminal("quorvel get password walkdb");
    ASSERT_EQ(got.status, 0) << got.output << helpers_->output();
    const auto granted =
        inTerminal("quorvel access create deploy --allow list > created && "
                   "QUORVEL_ACCESS_CREDENTIAL=$(sed -n 's/^Token  *//p' created) quorvel list");
    ASSERT_EQ(granted.status, 0) << granted.output << helpers_->output();
    std::ofstream(keys / "message") << "signed through the agent\n";
    ::chown((keys / "message").c_str(), user_->uid(), user_->gid());
    const auto signed_ = testing::run(
        root_->asUser("/usr/bin/ssh-keygen",
                      {"-Y", "sign", "-f", key.publicKey.string(), "-n", "file", (keys / "message").string()},
                      {"SSH_AUTH_SOCK=" + agentSocket.string()}));
    ASSERT_EQ(signed_.termination.status, 0) << signed_.standardError << helpers_->output();

    // The read's line edited as someone with the file would, and the
    // credential's line repeated cut short, as a torn write leaves it.
    std::error_code error;
    auto text = platform::files::readTextFile(auditLog(), error).value_or("");
    const auto written = recordsOf(text);
    ASSERT_GE(written.size(), 4u) << text;
    const auto read = text.find("\"getPassword\"");
    ASSERT_NE(read, std::string::npos) << text;
    const auto name = text.find("\"walkdb\"", read);
    ASSERT_NE(name, std::string::npos) << text;
    text.replace(name, 8, "\"walkdb-edited\"");
    const auto grant = text.rfind('\n', text.find("\"createAccess\""));
    ASSERT_NE(grant, std::string::npos) << text;
    const auto grantEnd = text.find('\n', grant + 1);
    text.insert(grantEnd + 1, text.substr(grant + 1, (grantEnd - grant) / 2) + "\n");
    {
        std::ofstream out(auditLog(), std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(recordsOf(text).size(), written.size());
    const auto verified =
        testing::run(root_->asUser(prefix_ / "bin/quorvel", {"audit", "verify", "--format", "json"}));
    EXPECT_NE(verified.standardOutput.find("\"valid\":false"), std::string::npos)
        << verified.standardOutput << verified.standardError;

    extraEnvironment_.push_back("LC_ALL=en_US.UTF-8");
    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_TRUE(focusOn(main_));
    (void)xdotool({"key", "ctrl+comma"});
    const auto settings = window("^Settings$");
    ASSERT_TRUE(settings) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickOn(securityTab));
    settle();
    // The button lies under the fold: the wheel takes the tab down to it,
    // turned beside the cards, where no picker takes it.
    ASSERT_TRUE(scrollTo(viewAuditLog, *settings, {8, 300}));
    ASSERT_NO_FATAL_FAILURE(clickOn(viewAuditLog));
    const auto sheet = window("^Audit Log$");
    ASSERT_TRUE(sheet) << app_->output();
    const auto rows = next("The audit log shows ");
    ASSERT_TRUE(rows) << app_->output();
    // Each entry once, the edited one as written; the cut line is no entry.
    const auto entries = recordsOf(platform::files::readTextFile(auditLog(), error).value_or(""));
    EXPECT_TRUE(rows->starts_with(std::to_string(entries.size()) + " Recorded Events | ")) << *rows;
    // Each row's command, caller and approval; the items' names stay on the
    // screen, out of the log.
    for (const char* row :
         {"Read Password, xterm, Login password", "List Items, xterm, ", "createAccess, xterm, "}) {
        EXPECT_NE(rows->find(row), std::string::npos) << row << "\n" << *rows;
    }
    for (const char* name : {"walkdb", "deploy", "walk-sign"}) {
        EXPECT_EQ(rows->find(name), std::string::npos) << name << "\n" << *rows;
    }
    // The agent names the signing process as it found it, a number when
    // the process had already gone; the key's policy approved it.
    EXPECT_TRUE(std::regex_search(*rows, std::regex("SSH Agent Sign, [^,|]+, Key Policy"))) << *rows;
    // The shield over the rows is the bridge's answer to the edited log.
    EXPECT_TRUE(waitUntil([&] {
        return app_->output().find("The audit log's chain: The audit log has been altered: an entry does not "
                                   "match the chain.") != std::string::npos;
    })) << app_->output();
    screenshotOf(*sheet, "audit-log-installed-rows");

    // The edited read's detail: newest first, it is the last row but one
    // of the walk's own requests.
    std::size_t readRow = 0;
    for (std::size_t index = entries.size(); index-- > 0;) {
        if (entries[index].at("command") == "getPassword") {
            readRow = entries.size() - 1 - index;
            break;
        }
    }
    click(*sheet, {firstRow.x, firstRow.y + static_cast<int>(readRow) * rowPitch});
    const auto detail = window("^Audit Entry$");
    ASSERT_TRUE(detail) << app_->output();
    const auto fields = next("The audit entry detail shows ");
    ASSERT_TRUE(fields) << app_->output();
    for (const char* field :
         {"Event | Command: Read Password | Item | Item ID | ", "Approved By: Login password",
          "Caller | Process: quorvel | PID: ", "Invoked By | Process: xterm", "Chain | Entry Hash: "}) {
        EXPECT_NE(fields->find(field), std::string::npos) << field << "\n" << *fields;
    }
    screenshotOf(*detail, "audit-log-installed-detail");
    ASSERT_TRUE(focusOn(*detail));
    (void)xdotool({"key", "ctrl+Escape"});
    ASSERT_TRUE(gone(*detail, "^Audit Entry$"));

    // A wrong login password, which pam_unix refuses: nothing is deleted.
    auto dialog = askToClear(*sheet);
    ASSERT_TRUE(dialog) << app_->output();
    ASSERT_NO_FATAL_FAILURE(typeInto(*dialog, "not the password"));
    settle();
    EXPECT_TRUE(fs::exists(auditLog()));

    // With the password, while a writer holds the log's lock: the log stays,
    // the sheet says it could not be cleared and shows the log again.
    const int lock = ::open((auditLog().string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    dialog = askToClear(*sheet);
    ASSERT_TRUE(dialog) << app_->output();
    ASSERT_NO_FATAL_FAILURE(typeInto(*dialog, user_->password()));
    const auto refused = window("^Could Not Clear Audit Log$");
    ASSERT_TRUE(refused) << app_->output();
    const auto kept = next("The audit log shows ");
    ASSERT_TRUE(kept) << app_->output();
    EXPECT_TRUE(kept->starts_with(std::to_string(entries.size()) + " Recorded Events | ")) << *kept;
    EXPECT_TRUE(fs::exists(auditLog()));
    ::flock(lock, LOCK_UN);
    ::close(lock);
    ASSERT_TRUE(focusOn(*refused));
    (void)xdotool({"key", "Return"});
    ASSERT_TRUE(gone(*refused, "^Could Not Clear Audit Log$"));

    // With the password and the lock free: the log is gone, and the
    // bridge's next read starts a new one.
    dialog = askToClear(*sheet);
    ASSERT_TRUE(dialog) << app_->output();
    ASSERT_NO_FATAL_FAILURE(typeInto(*dialog, user_->password()));
    EXPECT_EQ(next("The audit log shows "), "No Audit Entries") << app_->output();
    EXPECT_FALSE(fs::exists(auditLog()));
    screenshotOf(*sheet, "audit-log-installed-empty");
    const auto reread = inTerminal("quorvel get password walkdb");
    ASSERT_EQ(reread.status, 0) << reread.output << helpers_->output();
    ASSERT_TRUE(focusOn(*sheet));
    ASSERT_NO_FATAL_FAILURE(clickOn(refreshButton));
    const auto fresh = next("The audit log shows ");
    ASSERT_TRUE(fresh) << app_->output();
    EXPECT_TRUE(fresh->starts_with("1 Recorded Events | Read Password, xterm, Login password")) << *fresh;
    // A new log's chain verifies.
    EXPECT_TRUE(waitUntil([&] {
        return app_->output().find("The audit log's chain: Chain verified: every entry is linked to the one "
                                   "before it and signed.") != std::string::npos;
    })) << app_->output();
    screenshotOf(*sheet, "audit-log-installed-verified");
}

} // namespace quorvel::installed_audit_viewer_walk_tests
