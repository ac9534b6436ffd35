#include "Quorvel/App/AppDeveloperControlCenter.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"
#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A grant source that has one active grant at each snapshot, which is what makes "Revoke All"
// worth enabling. Revoking does not empty it: the grant is there again on the next snapshot, so a
// test can revoke twice and count the calls.
class OneLiveGrant final : public AgentJITGrantControlling {
public:
    AgentJITGrantSnapshotPayload snapshot() override {
        AgentJITGrant grant;
        // The id is new on each call, so two snapshots never show the same grant; tests go by the
        // agent's name instead.
        grant.id = platform::Uuid::random();
        grant.agentName = "codex";
        grant.createdAt = std::chrono::system_clock::now();
        // An hour is far longer than the 20 second waits below, so the grant cannot run out during
        // a test.
        grant.expiresAt = grant.createdAt + 1h;
        AgentJITGrantSnapshotPayload payload;
        payload.active = {grant};
        return payload;
    }
    void revoke(const platform::Uuid&) override {}
    void revokeAll() override { ++revoked; }
    // Throwing makes an unexpected renewal show itself instead of handing back an empty grant.
    AgentJITGrant renew(const platform::Uuid&) override { throw std::logic_error("not asked"); }

    // Atomic because the test's thread reads it while the revoking may run on another one.
    std::atomic<int> revoked = 0;
};

// Keeps the SSH side empty, so that whatever live grant the menu shows comes from OneLiveGrant.
class NoSSHGrants final : public SSHJITGrantControlling {
public:
    SSHJITGrantSnapshotPayload snapshot() override { return {}; }
    void revoke(const platform::Uuid&) override {}
    void cancelPendingRequest(const platform::Uuid&) override {}
    void revokeAll() override {}
};

class NoClipboard final : public ClipboardWriting {
public:
    void copy(const std::string&, bool) override {}
};

// One audit log line as the bridge writes it; readers take lines as they
// are, chained or not.
std::string line(const BridgeAuditRecord& record) {
    // The hash is 64 zeros and does not belong to the record, so these lines hold only for readers
    // that do not check the chain. The newline matters as well: the log is read line by line, and
    // the tests join several of these into one file.
    return platform::json::canonicalJson(
               Json{{"version", 10}, {"record", record.toJson()}, {"entryHash", std::string(64, '0')}}) +
           "\n";
}

// The number goes into the id, the name and the command, so read(7, at) can be found both as
// "secret-7" and as "quorvel get password secret-7".
BridgeAuditRecord read(int n, platform::Date at) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = "item-" + std::to_string(n);
    record.itemName = "secret-" + std::to_string(n);
    record.approvedBy = "session";
    record.timestamp = at;
    record.fullCommand = "quorvel get password secret-" + std::to_string(n);
    return record;
}

class AppDeveloperControlCenterTest : public testing_support::VaultRepositoryFixture {
protected:
    AppDeveloperControlCenter& controlCenter() {
        // Built on first use, not in the constructor, so that a test can still change what is
        // handed over. endSessions is taken as it stands at that moment: a test that needs it has
        // to set it before its first call here or to menuOnce.
        if (!center_) {
            center_ = std::make_unique<AppDeveloperControlCenter>(AppDeveloperControlCenter::Collaborators{
                .defaults = defaults_,
                .vault = *vault_,
                .navigation = navigation_,
                .shortcut = shortcut_,
                .clipboard = clipboard_,
                .executor = executor_,
                .auditFolder = auditFolder_,
                .grantControl = grants_,
                .sshGrantControl = std::make_shared<NoSSHGrants>(),
                .endAllCLISessions = endSessions,
            });
        }
        return *center_;
    }

    // The menu once `done` holds of it, the main thread served meanwhile.
    MenuContent menuOnce(const std::function<bool(const MenuContent&)>& done) {
        // The limit keeps a condition that never comes true from hanging the run. The last menu is
        // returned in that case too, so callers check for the row they waited for.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Passing true counts as an opening and starts a reload; the polls below pass false, so
        // that they read what has landed without starting a load each time.
        auto menu = controlCenter().menu(true);
        while (!done(menu) && std::chrono::steady_clock::now() < deadline) {
            executor_.runPending();
            std::this_thread::sleep_for(5ms);
            menu = controlCenter().menu(false);
        }
        return menu;
    }

    static const MenuEntry* find(const MenuContent& menu, const std::function<bool(const MenuEntry&)>& is) {
        // Goes depth first, an entry before its children, and stops at the first match. The
        // pointer leads into the menu that was passed in, so that menu must be kept in a variable
        // for as long as the entry is used.
        for (const auto& entry : menu) {
            if (is(entry)) {
                return &entry;
            }
            if (const auto* inside = find(entry.children, is)) {
                return inside;
            }
        }
        return nullptr;
    }

    static const MenuEntry* titled(const MenuContent& menu, std::string_view title) {
        return find(menu, [&](const MenuEntry& entry) { return entry.title == title; });
    }

    // For rows whose title goes on with text the test does not fix, such as a time or a reason.
    static const MenuEntry* starting(const MenuContent& menu, std::string_view start) {
        return find(menu, [&](const MenuEntry& entry) { return entry.title.starts_with(start); });
    }

    platform::UserDefaults& defaults() { return defaults_; }

    // Empty unless a test sets it.
    std::function<void()> endSessions;
    fs::path auditFolder_ = platform::paths::homeDirectory() / "audit";
    std::shared_ptr<OneLiveGrant> grants_ = std::make_shared<OneLiveGrant>();

private:
    platform::UserDefaults defaults_{"app.quorvel.dcc-tests",
                                     platform::paths::homeDirectory() / "dcc-defaults"};
    std::unique_ptr<VaultRepository> vault_ = makeRepository();
    DeveloperControlCenterNavigation navigation_{[] {}};
    ClipboardImportShortcut shortcut_;
    NoClipboard clipboard_;
    // Declared last, so it is destroyed first, while the defaults, vault, navigation, shortcut and
    // clipboard it was given still exist.
    std::unique_ptr<AppDeveloperControlCenter> center_;
};

// "Open Workspace" offers only the workspaces that are ready: one whose env
// file names a vault item the vault does not hold is left out.
TEST_F(AppDeveloperControlCenterTest, OpenWorkspaceLeavesOutAWorkspaceWhoseReferenceTheVaultLacks) {
    const auto home = platform::paths::homeDirectory();
    // Lays out one workspace on disk and returns its root. With an empty env the list of managed
    // files is [] and no .env is written; otherwise the list is [".env"] and the file holds the
    // text. For "ready" the folder becomes "Workspaces/ready".
    const auto workspace = [&](const std::string& name, const std::string& env) {
        const auto root = home / "projects" / name;
        fs::create_directories(root / ".quorvel");
        std::ofstream(root / ".quorvel" / "workspace.json")
            << R"({"schemaVersion": 1, "workspace": {"name": ")" << name
            << R"(", "quorvelFolder": "Workspaces/)" << name << R"("}, "managedEnvFiles": )"
            << (env.empty() ? "[]" : R"([".env"])") << "}";
        if (!env.empty()) {
            std::ofstream(root / ".env") << env;
        }
        return root.string();
    };
    const auto ready = workspace("ready", "");
    const auto broken =
        workspace("broken", "TOKEN=quorvel://password/00000000-0000-4000-8000-000000000001\n");
    // The known roots are stored as the text of a JSON array, and before the menu is asked for,
    // since that first opening is the one being checked.
    ASSERT_FALSE(defaults().set("workspaceKnownRoots",
                                platform::DefaultsValue("[\"" + ready + "\", \"" + broken + "\"]")));
    const auto menu = controlCenter().menu(true);
    const auto* open = titled(menu, "Open Workspace");
    ASSERT_NE(open, nullptr);
    std::vector<std::string> offered;
    for (const auto& entry : open->children) {
        offered.push_back(entry.title);
    }
    // Comparing the whole list shows both that "ready" is offered and that "broken" is not.
    EXPECT_EQ(offered, std::vector<std::string>{"ready"});
}

TEST_F(AppDeveloperControlCenterTest, RevokeAllEndsTheBridgesCLISessionsAndSaysWhenItCannot) {
    // Both are atomic because the callback may run on another thread than the one that polls here.
    std::atomic<int> ended = 0;
    std::atomic<bool> fails = false;
    endSessions = [&] {
        // Counted before the throw, so a failed attempt is counted too and the test can tell it
        // was made.
        ++ended;
        if (fails) {
            throw std::runtime_error("the bridge is gone");
        }
    };
    // The grant may not be loaded at the first opening, so this waits until the entry can be used.
    const auto live = menuOnce([](const MenuContent& menu) {
        const auto* revoke = titled(menu, "Revoke All");
        return revoke != nullptr && revoke->enabled;
    });
    const auto* revoke = titled(live, "Revoke All");
    ASSERT_TRUE(revoke != nullptr && revoke->enabled);
    revoke->action();
    // The condition looks at the counter and not at the menu: success adds no row that could be
    // waited for.
    const auto after = menuOnce([&](const MenuContent&) { return ended == 1; });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(grants_->revoked, 1);
    EXPECT_EQ(starting(after, "CLI sessions: "), nullptr);

    // Switched only now, so the first round has shown the menu without a failure row and the row
    // found below must come from the second.
    fails = true;
    const auto again = menuOnce([](const MenuContent& menu) {
        const auto* revoke = titled(menu, "Revoke All");
        return revoke != nullptr && revoke->enabled;
    });
    titled(again, "Revoke All")->action();
    const auto failed = menuOnce([](const MenuContent& menu) { return starting(menu, "CLI sessions: "); });
    EXPECT_EQ(ended, 2);
    EXPECT_NE(starting(failed, "CLI sessions: "), nullptr) << "the failure is shown in the menu";
}

TEST_F(AppDeveloperControlCenterTest, TheMenuReadsTheLogsEndAndPassesOverABadRecordWithACount) {
    // Whole seconds, so that no fraction is lost when the time is written to the log as text.
    const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
    fs::create_directories(auditFolder_);
    const auto log = BridgeAuditLogger::defaultFileURL(auditFolder_);
    std::string recent;
    for (int n = 0; n < 8; ++n) {
        // Oldest first, as a log grows: n = 0 lies 8 minutes back and n = 7 one minute back.
        recent += line(read(n, now - std::chrono::minutes(8 - n)));
    }
    // Beyond the month the menu looks back, garbage is never reached.
    std::ofstream(log) << "not a record\n" << line(read(99, now - std::chrono::hours(24 * 40))) << recent;
    // secret-7 is the newest record. Once it shows, the load has landed and the other rows can be
    // checked in the same menu. Records 3 to 7 are the five newest.
    auto menu = menuOnce([](const MenuContent& menu) { return starting(menu, "secret-7") != nullptr; });
    for (int n = 3; n < 8; ++n) {
        EXPECT_NE(starting(menu, "secret-" + std::to_string(n)), nullptr) << n;
    }
    EXPECT_NE(starting(menu, "quorvel get password secret-0"), nullptr) << "the commands reach further back";
    EXPECT_EQ(starting(menu, "quorvel get password secret-99"), nullptr);
    EXPECT_EQ(starting(menu, "1 unreadable audit record"), nullptr);

    // Within it, one bad record is passed over and counted.
    std::ofstream(log) << line(read(99, now - std::chrono::hours(24 * 40))) << "not a record\n" << recent;
    // The stream above truncated the log, so this is a fresh file. The bad line now stands between
    // the 40 day old record and the recent ones, so a reader coming from the end meets it before
    // it meets a record too old to show.
    menu = menuOnce(
        [](const MenuContent& menu) { return starting(menu, "1 unreadable audit record") != nullptr; });
    EXPECT_NE(starting(menu, "1 unreadable audit record was left out."), nullptr);
    EXPECT_NE(starting(menu, "secret-7"), nullptr) << "the good records are still shown";
}

// The menu's first opening after launch shows the grant and today's read
// the bridge already holds, and a load landing while a menu is open is told
// to whoever shows it, so that it shows the rows as they are now.
TEST_F(AppDeveloperControlCenterTest, TheFirstOpeningShowsWhatIsLiveAndAnOpenMenuHearsOfEachLoad) {
    fs::create_directories(auditFolder_);
    std::ofstream(BridgeAuditLogger::defaultFileURL(auditFolder_))
        << line(read(1, platform::floorToWholeSeconds(std::chrono::system_clock::now()) - 1min));
    // Counts loads from the start of the test on, so serveUntil(2) means the second load overall
    // and not two more.
    int landed = 0;
    const auto unwatch = controlCenter().watch([&] { ++landed; });
    // No tray icon here: this process has no display to draw it on.
    (void)defaults().set(std::string("showDeveloperControlCenter"), false);
    controlCenter().start();
    const auto serveUntil = [&](int loads) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (landed < loads && std::chrono::steady_clock::now() < deadline) {
            executor_.runPending();
            std::this_thread::sleep_for(5ms);
        }
        return landed >= loads;
    };
    ASSERT_TRUE(serveUntil(1)) << "launch loads nothing";

    // Asked once, with no polling: the rows have to be there from the launch's load, since the
    // reload this opening starts has not been served yet.
    const auto first = controlCenter().menu(true);
    const auto* revoke = titled(first, "Revoke All");
    ASSERT_NE(revoke, nullptr);
    EXPECT_TRUE(revoke->enabled);
    // The placeholder rows must be gone as well; a menu showing both the grant and "No active
    // agent grants" would pass the other checks.
    EXPECT_EQ(titled(first, "No active agent grants"), nullptr);
    EXPECT_NE(starting(first, "codex"), nullptr);
    EXPECT_NE(starting(first, "secret-1"), nullptr);
    EXPECT_EQ(titled(first, "No recent secret access"), nullptr);
    EXPECT_EQ(titled(first, "No recent Quorvel commands"), nullptr);

    // The reload that opening started reaches the watcher; once it stops
    // watching, later loads reach only those still watching.
    ASSERT_TRUE(serveUntil(2));
    // Done after the second load has landed, so the count stands at 2 and a further load would
    // show as 3.
    unwatch();
    int still = 0;
    const auto unwatchOther = controlCenter().watch([&] { ++still; });
    (void)controlCenter().menu(true);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits on the second watcher, which proves that a load did land; without that, an unchanged
    // first count would prove nothing.
    while (still == 0 && std::chrono::steady_clock::now() < deadline) {
        executor_.runPending();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(still, 1);
    EXPECT_EQ(landed, 2);
    unwatchOther();
}

} // namespace
} // namespace quorvel
