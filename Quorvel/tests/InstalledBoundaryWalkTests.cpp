// The install as root, walked as a plain user would walk it: the background
// helper started by hand as the README says, the installed tool and
// OpenSSH's client talking to it, and the user's other programs trying to
// get between them or at what they hold.

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "HandStartedHelpers.hpp"
#include "InstalledProgramSupport.hpp"

#include "TestSupport/OwnLoopback.hpp"
#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::patience;
using testing::rowValue;
using testing::Watched;
namespace fs = std::filesystem;

constexpr uid_t kUser = testing::plainUser;
constexpr gid_t kUserGroup = testing::plainUserGroup;

std::string textOf(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class InstalledBoundaryWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the test's own home, which only root may enter: the
        // plain user must reach the install.
        if (const auto why = testing::preparePlainUserRun(plainRoot_, "quorvel-walk",
                                                          {"setpriv", "groupadd", "groupdel"})) {
            GTEST_SKIP() << *why;
        }
        root_ = plainRoot_->path();
        ASSERT_FALSE(root_.empty());
        home_ = plainRoot_->home();
        tools_ = root_ / "tools";
        ASSERT_TRUE(fs::create_directory(tools_));
        intruder_ = tools_ / "quorvel-boundary-intruder";
        fs::copy_file(QUORVEL_BOUNDARY_INTRUDER, intruder_);

        install_.emplace(root_);
        ASSERT_NO_FATAL_FAILURE(install_->install());
        ASSERT_TRUE(install_->groupID()) << install_->output();
        prefix_ = install_->prefix();
        helper_ = prefix_ / "libexec/quorvel/quorvel-headless";
        socket_ = install_->socketFolder() / ("Quorvel.Bridge." + std::to_string(kUser) + ".sock");
        userFolder_ = install_->protectedFolder() / std::to_string(kUser);
        helpers_.emplace(*plainRoot_, prefix_);
    }

    void TearDown() override {
        helpers_.reset();
        install_.reset();
        plainRoot_.reset();
    }

    platform::ProcessLaunch asUser(const fs::path& program, const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment = {}) const {
        return plainRoot_->asUser(program, arguments, environment);
    }

    platform::ProcessResult runAsUser(const fs::path& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment = {}) const {
        return testing::run(asUser(program, arguments, environment));
    }

    // The helper in `role`, started by hand as the README says; false (and
    // the test skipped) when something other than the service manager
    // adopted it.
    bool startHelper(const std::string& role, const std::string& serving) {
        return helpers_->start(role, serving);
    }

    void stopHelpers() { helpers_->stop(); }

    // One of the settings the app keeps behind the boundary, in the user's
    // folder there, as the app would have written it.
    void setProtectedDefault(const std::string& key, bool value) const {
        const auto defaultsFolder = userFolder_ / "defaults";
        fs::create_directories(defaultsFolder);
        platform::UserDefaults protectedDefaults("app.quorvel", defaultsFolder);
        ASSERT_FALSE(protectedDefaults.set(key, value));
        for (const auto& path : {userFolder_, defaultsFolder}) {
            ASSERT_EQ(::chown(path.c_str(), kUser, kUserGroup), 0);
            ::chmod(path.c_str(), 0700);
        }
        for (const auto& entry : fs::directory_iterator(defaultsFolder)) {
            ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUserGroup), 0);
        }
    }

    // 0 when allowed, 10 when refused; with the reason for a refusal.
    int intrude(const std::vector<std::string>& arguments, std::string* said = nullptr) const {
        const auto result = runAsUser(intruder_, arguments);
        if (said != nullptr) {
            *said = result.standardOutput;
        }
        return result.termination.status;
    }

    fs::path root_;
    fs::path home_;
    fs::path tools_;
    fs::path intruder_;
    fs::path prefix_;
    fs::path helper_;
    fs::path socket_;
    fs::path userFolder_;
    std::optional<testing::PlainUserRoot> plainRoot_;
    std::optional<testing::TemporaryInstall> install_;
    std::optional<testing::HandStartedHelpers> helpers_;
};

#define START_HELPER_OR_SKIP(role, serving)                                                                  \
    do {                                                                                                     \
        if (!startHelper(role, serving)) {                                                                   \
            GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";                \
        }                                                                                                    \
    } while (false)

TEST_F(InstalledBoundaryWalk, APlainUserStartsBothRolesByHandAndTheirClientsGetAnswers) {
    // Started from a shell, the helper says how it runs.
    const auto byHand = runAsUser(helper_, {}, {"QUORVEL_ROLE=bridge"});
    EXPECT_EQ(byHand.termination.status, 1) << byHand.standardError;
    const std::string command = "QUORVEL_ROLE=bridge " +
                                (prefix_ / "libexec/quorvel/quorvel-foreground").string() + " " +
                                helper_.string();
    EXPECT_TRUE(contains(byHand.standardError, command)) << byHand.standardError;
    EXPECT_TRUE(fs::exists(prefix_ / "libexec/quorvel/quorvel-foreground"));

    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    const auto ping = runAsUser(prefix_ / "bin/quorvel", {"ping"});
    ASSERT_EQ(ping.termination.status, 0) << ping.standardError;
    EXPECT_EQ(rowValue(ping.standardOutput, "Protocol version"), "4") << ping.standardOutput;
    struct ::stat socket {};
    ASSERT_EQ(::stat(socket_.c_str(), &socket), 0);
    EXPECT_EQ(socket.st_uid, kUser);

    const auto sshAdd = platform::findExecutable("ssh-add");
    if (!sshAdd) {
        GTEST_SKIP() << "ssh-add is not installed";
    }
    // Beside the bridge's, out of reach of the user's programs.
    const auto agentSocket =
        install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(kUser) + ".sock");
    START_HELPER_OR_SKIP("ssh-agent", "The SSH agent serves " + agentSocket.string());
    const auto listed = runAsUser(*sshAdd, {"-l"}, {"SSH_AUTH_SOCK=" + agentSocket.string()});
    EXPECT_EQ(listed.termination.status, 1) << listed.standardError;
    EXPECT_EQ(listed.standardOutput, "The agent has no identities.\n");
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

// The installed tool seeks the bridge only in the socket folder, where none
// of the user's programs can put or remove a socket, and talks only to a
// server that runs with the boundary's group.
TEST_F(InstalledBoundaryWalk, NoProgramOfTheUserCanStandInForTheBridge) {
    // Before the bridge starts: nothing can be bound in its place.
    EXPECT_EQ(intrude({"bind", socket_.string()}), 10);
    EXPECT_EQ(intrude({"bind", (install_->socketFolder() / "other.sock").string()}), 10);

    // A server at the development path gets nothing from the installed tool.
    const auto developmentSocket = home_ / ".quorvel/run/Quorvel.Bridge.sock";
    ASSERT_EQ(runAsUser("/bin/mkdir", {"-p", developmentSocket.parent_path().string()}).termination.status,
              0);
    {
        Watched fake(asUser(intruder_, {"serve", developmentSocket.string()}), Watched::Reading::dialogue);
        ASSERT_TRUE(fake.waitFor("listening\n")) << fake.output();
        const auto ping = runAsUser(prefix_ / "bin/quorvel", {"ping"});
        EXPECT_NE(ping.termination.status, 0);
        EXPECT_TRUE(contains(ping.standardError, "not reachable at " + socket_.string()))
            << ping.standardError;
        // It names the command of this install that starts the bridge.
        EXPECT_TRUE(
            contains(ping.standardError, "Start it with QUORVEL_ROLE=bridge " +
                                             (prefix_ / "libexec/quorvel/quorvel-foreground").string() + " " +
                                             helper_.string()))
            << ping.standardError;
        fake.process().closeStandardInput();
        EXPECT_TRUE(fake.waitFor("connections 0 bytes 0\n")) << fake.output();
    }

    // A server of the user's that got into the socket folder all the same
    // (root moves its socket there) is refused before a byte is sent.
    {
        const auto elsewhere = home_ / "fake.sock";
        Watched fake(asUser(intruder_, {"serve", elsewhere.string()}), Watched::Reading::dialogue);
        ASSERT_TRUE(fake.waitFor("listening\n")) << fake.output();
        fs::rename(elsewhere, socket_);
        const auto ping = runAsUser(prefix_ / "bin/quorvel", {"ping"});
        EXPECT_EQ(ping.termination.status, 1) << ping.standardError;
        EXPECT_EQ(ping.standardError,
                  "quorvel: The Quorvel bridge at " + socket_.string() + " is not the installed one.\n");
        EXPECT_EQ(ping.standardOutput, "");
        fake.process().closeStandardInput();
        EXPECT_TRUE(fake.waitFor("connections 1 bytes 0\n")) << fake.output();
        fs::remove(socket_);
    }

    // The bridge replaces what is left and serves; its socket stays where
    // the user's programs put it neither away nor aside.
    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    EXPECT_EQ(intrude({"remove", socket_.string()}), 10);
    EXPECT_EQ(intrude({"rename", socket_.string(), (home_ / "moved.sock").string()}), 10);
    EXPECT_EQ(intrude({"rename", install_->socketFolder().string(), (home_ / "moved").string()}), 10);
    EXPECT_EQ(intrude({"list", install_->socketFolder().string()}), 10);
    const auto ping = runAsUser(prefix_ / "bin/quorvel", {"ping"});
    EXPECT_EQ(ping.termination.status, 0) << ping.standardError;
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

TEST_F(InstalledBoundaryWalk, NoProgramOfTheUserAttachesToTheToolHoldingATypedSecret) {
    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    auto launch = asUser(prefix_ / "bin/quorvel", {"add", "password", "demo"});
    launch.standardInput = platform::StandardStream::pipe;
    launch.standardError = platform::StandardStream::pipe;
    std::error_code error;
    auto tool = platform::Process::launch(launch, error);
    ASSERT_TRUE(tool) << error.message();
    ASSERT_FALSE(tool->writeToStandardInput("typed-secret-"));
    const pid_t pid = tool->processIdentifier();
    // It has closed itself (its /proc files turn root's) and waits for the
    // rest of the secret.
    const auto proc = fs::path("/proc") / std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        struct ::stat info {};
        if (::stat((proc / "mem").c_str(), &info) == 0 && info.st_uid == 0 &&
            textOf(proc / "syscall").starts_with("0 0x0 ")) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(textOf(proc / "syscall").starts_with("0 0x0 ")) << "the tool is not reading its secret";

    std::string said;
    EXPECT_EQ(intrude({"ptrace", std::to_string(pid)}, &said), 10) << said;
    EXPECT_EQ(intrude({"open", (proc / "mem").string()}, &said), 10);
    // Refused at the open, for want of the right (EACCES).
    EXPECT_TRUE(said.starts_with("refused 13 ")) << said;
    EXPECT_EQ(intrude({"open", (proc / "environ").string()}), 10);
    // A plain program of the user is open to the same attempts.
    auto plain = platform::Process::launch(asUser("/bin/sleep", {"60"}), error);
    ASSERT_TRUE(plain) << error.message();
    const auto plainProc = fs::path("/proc") / std::to_string(plain->processIdentifier());
    // Until the launcher has become the user's `sleep`, it is still root's.
    for (const auto until = std::chrono::steady_clock::now() + patience;
         textOf(plainProc / "comm") != "sleep\n" && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(intrude({"ptrace", std::to_string(plain->processIdentifier())}), 0);
    EXPECT_EQ(intrude({"open", (plainProc / "environ").string()}), 0);
    // Its memory opens; only the read at address 0 fails.
    EXPECT_EQ(intrude({"open", (plainProc / "mem").string()}, &said), 10);
    EXPECT_TRUE(said.starts_with("refused 5 ")) << said;
    plain->kill();
    (void)plain->waitUntilExit(10s);

    tool->closeStandardInput();
    const auto ended = tool->waitUntilExit(std::chrono::duration_cast<std::chrono::milliseconds>(patience));
    ASSERT_TRUE(ended);
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

// The settings that loosen the bridge's policy live behind the boundary:
// the user's programs can neither read nor change them, and the bridge
// honours what the group's programs wrote there, whatever the user's own
// settings file says.
TEST_F(InstalledBoundaryWalk, ThePolicySettingsAndTheMetadataSnapshotAreOutOfTheUsersReach) {
    const auto defaultsFolder = userFolder_ / "defaults";
    // As the app writes them, behind the boundary.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliAccessEnabled", false));
    // What a program of the user writes into the user's own settings.
    const auto userDefaults = home_ / ".config/quorvel/defaults";
    ASSERT_EQ(runAsUser("/bin/mkdir", {"-p", userDefaults.string()}).termination.status, 0);
    {
        platform::UserDefaults loosened("app.quorvel", userDefaults);
        ASSERT_FALSE(loosened.set("cliAccessEnabled", true));
        ASSERT_FALSE(loosened.set("cliSessionTTL", 86400.0));
        for (const auto& entry : fs::directory_iterator(userDefaults)) {
            ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUserGroup), 0);
        }
    }

    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    const auto ping = runAsUser(prefix_ / "bin/quorvel", {"ping"});
    ASSERT_EQ(ping.termination.status, 0) << ping.standardError;
    EXPECT_EQ(rowValue(ping.standardOutput, "CLI access"), "disabled") << ping.standardOutput;

    const auto settings = defaultsFolder / "app.quorvel.json";
    const auto snapshot = userFolder_ / "Quorvel/CLI/vault_metadata_snapshot.json";
    // The temporary workspaces' records decide when a secret is deleted and
    // which: the bridge's first sweep locks them where the user's programs
    // cannot move a date or drop a record.
    const auto temporaryWorkspaces = userFolder_ / "Workspaces" / "temporary_workspaces.json";
    for (const auto until = std::chrono::steady_clock::now() + patience;
         !fs::exists(temporaryWorkspaces.string() + ".lock") && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(fs::exists(temporaryWorkspaces.string() + ".lock"));
    EXPECT_FALSE(fs::exists(home_ / ".local/share/Quorvel/Workspaces/temporary_workspaces.json.lock"));
    ASSERT_TRUE(fs::exists(settings));
    for (const std::vector<std::string>& attempt : std::vector<std::vector<std::string>>{
             {"open", settings.string()},
             {"write", settings.string()},
             {"remove", settings.string()},
             {"list", defaultsFolder.string()},
             {"open", snapshot.string()},
             {"write", snapshot.string()},
             {"write", temporaryWorkspaces.string()},
             {"list", snapshot.parent_path().string()},
         }) {
        // Refused for want of the right to look inside, not for a missing file.
        std::string said;
        EXPECT_EQ(intrude(attempt, &said), 10) << attempt[0] << " " << attempt[1];
        EXPECT_TRUE(said.starts_with("refused 13 ")) << attempt[0] << " " << attempt[1] << ": " << said;
    }
    // Nothing of the vault is written where the user's programs read.
    EXPECT_FALSE(fs::exists(home_ / ".local/share/Quorvel/CLI"));
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

// The journals of what agents did are the bridge's to write: those an
// earlier version left in the user's data folder move behind the boundary
// on the bridge's first start, where no program of the user can read,
// empty, rewrite or remove them.
TEST_F(InstalledBoundaryWalk, TheAgentJournalsMoveBehindTheBoundaryOutOfTheUsersReach) {
    const auto oldFolder = home_ / ".local/share/Quorvel";
    const std::string line = R"({"command":"echo earlier","id":"49496B64-5E6B-4B4B-9F2A-0C7C3C0F6B11"})"
                             "\n";
    const std::vector<fs::path> journals = {"agent-command-history.jsonl", "injected-process-trees.jsonl",
                                            "AgentRuntimeContext/lineage.jsonl"};
    for (const auto& journal : journals) {
        const auto old = oldFolder / journal;
        ASSERT_EQ(runAsUser("/bin/mkdir", {"-p", old.parent_path().string()}).termination.status, 0);
        std::ofstream(old) << line;
        ASSERT_EQ(::chown(old.c_str(), kUser, kUserGroup), 0);
        ::chmod(old.c_str(), 0600);
    }

    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    const auto moved = [&] {
        return std::ranges::all_of(journals, [&](const fs::path& journal) {
            return fs::exists(userFolder_ / journal) && !fs::exists(oldFolder / journal);
        });
    };
    for (const auto until = std::chrono::steady_clock::now() + patience;
         !moved() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(moved());
    for (const auto& journal : journals) {
        EXPECT_EQ(textOf(userFolder_ / journal), line) << journal;
        const std::string path = (userFolder_ / journal).string();
        for (const std::vector<std::string>& attempt :
             std::vector<std::vector<std::string>>{{"open", path},
                                                   {"write", path},
                                                   {"remove", path},
                                                   {"list", fs::path(path).parent_path().string()}}) {
            std::string said;
            EXPECT_EQ(intrude(attempt, &said), 10) << attempt[0] << " " << attempt[1];
            EXPECT_TRUE(said.starts_with("refused 13 ")) << attempt[0] << " " << attempt[1] << ": " << said;
        }
        EXPECT_EQ(textOf(userFolder_ / journal), line) << journal;
    }
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

// The record store the paired phone's records pass through is the user's
// alone behind the boundary: the bridge and the SSH agent each open it in a
// folder of its own in the user's protected folder, the file 0600 in a
// 0700 folder, where none of the user's other programs can open it.
TEST_F(InstalledBoundaryWalk, ThePairedPhonesRecordStoreLivesInTheProtectedFolder) {
    const auto folder = userFolder_ / "CloudKit";
    const auto file = folder / "iCloud.app.quorvel.sqlite";
    const auto waitForStore = [&] {
        for (const auto until = std::chrono::steady_clock::now() + patience;
             !fs::exists(file) && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(50ms);
        }
        return fs::exists(file);
    };
    const auto expectPrivate = [&](const char* role) {
        struct ::stat entry {};
        ASSERT_EQ(::lstat(folder.c_str(), &entry), 0) << role;
        EXPECT_TRUE(S_ISDIR(entry.st_mode)) << role;
        EXPECT_EQ(entry.st_mode & 07777, 0700u) << role;
        EXPECT_EQ(entry.st_uid, kUser) << role;
        for (const auto& path : {file, fs::path(file.string() + "-wal")}) {
            ASSERT_EQ(::lstat(path.c_str(), &entry), 0) << role << " " << path;
            EXPECT_TRUE(S_ISREG(entry.st_mode)) << path;
            EXPECT_EQ(entry.st_mode & 07777, 0600u) << role << " " << path;
            EXPECT_EQ(entry.st_uid, kUser) << path;
        }
        for (const std::vector<std::string>& attempt : std::vector<std::vector<std::string>>{
                 {"open", file.string()}, {"write", file.string()}, {"list", folder.string()}}) {
            std::string said;
            EXPECT_EQ(intrude(attempt, &said), 10) << role << " " << attempt[0];
            EXPECT_TRUE(said.starts_with("refused 13 ")) << attempt[0] << ": " << said;
        }
        EXPECT_FALSE(fs::exists(home_ / ".local/share/Quorvel/CloudKit")) << role;
    };

    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    ASSERT_TRUE(waitForStore());
    ASSERT_NO_FATAL_FAILURE(expectPrivate("bridge"));
    ASSERT_NO_FATAL_FAILURE(stopHelpers());

    // The agent alone makes it where the bridge would.
    fs::remove_all(folder);
    const auto agentSocket =
        install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(kUser) + ".sock");
    START_HELPER_OR_SKIP("ssh-agent", "The SSH agent serves " + agentSocket.string());
    ASSERT_TRUE(waitForStore());
    ASSERT_NO_FATAL_FAILURE(expectPrivate("ssh-agent"));
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

// The MCP switch behind the boundary is the one the tool's catalog obeys:
// the person's switch reaches it, and a copy in the user's own settings,
// which any program of the user can write, turns nothing on. The user's
// first start makes the folder without a word of error.
TEST_F(InstalledBoundaryWalk, TheCatalogReadsTheMCPSwitchBehindTheBoundary) {
    const auto userDefaults = home_ / ".config/quorvel/defaults";
    ASSERT_EQ(runAsUser("/bin/mkdir", {"-p", userDefaults.string()}).termination.status, 0);
    const auto setUsersOwn = [&](bool value) {
        platform::UserDefaults own("app.quorvel", userDefaults);
        ASSERT_FALSE(own.set("mcpAccessEnabled", value));
        for (const auto& entry : fs::directory_iterator(userDefaults)) {
            ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUserGroup), 0);
        }
    };
    ASSERT_NO_FATAL_FAILURE(setUsersOwn(true));
    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    EXPECT_FALSE(contains(helpers_->output(), "cannot be used")) << helpers_->output();
    // A workspace that declares no server: past the switch, the catalog says so.
    const auto workspace = home_ / "shop";
    ASSERT_EQ(runAsUser("/bin/mkdir", {"-p", (workspace / ".quorvel").string()}).termination.status, 0);
    {
        std::ofstream(workspace / ".quorvel/workspace.json")
            << R"({"schemaVersion": 1, "workspace": {"name": "shop", "quorvelFolder": "shop"}, "mcpUpstreams": []})";
        ASSERT_EQ(::chown((workspace / ".quorvel/workspace.json").c_str(), kUser, kUserGroup), 0);
    }
    const auto catalog = [&] {
        return runAsUser(prefix_ / "bin/quorvel",
                         {"mcp", "catalog", "--server", "docs", "--workspace", workspace.string()});
    };
    const auto off = catalog();
    EXPECT_EQ(off.termination.status, 1);
    EXPECT_TRUE(contains(off.standardError, "MCP integrations is off")) << off.standardError;

    // The person turns it on in the app, and the user's own copy says off.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    ASSERT_NO_FATAL_FAILURE(setUsersOwn(false));
    const auto on = catalog();
    EXPECT_FALSE(contains(on.standardError, "MCP integrations is off")) << on.standardError;
    EXPECT_TRUE(contains(on.standardError, "MCP server docs is not declared in")) << on.standardError;
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

// The install lies elsewhere than the build was configured for: the app
// knows itself by where it runs, not by the configured prefix.
TEST_F(InstalledBoundaryWalk, AnInstallElsewhereThanConfiguredRunsTheApp) {
    ASSERT_NE(prefix_, fs::path(QUORVEL_CONFIGURED_PREFIX));
    const auto app = runAsUser(prefix_ / "bin/quorvel-app", {});
    EXPECT_EQ(app.termination.status, 0) << app.standardError;
    EXPECT_FALSE(contains(app.standardError, "Move Quorvel to Applications")) << app.standardError;
    EXPECT_TRUE(contains(app.standardError, "no display answers, so there is no app window"))
        << app.standardError;
}

// Across the boundary the bridge knows the set-group-ID app by its group
// and the identifier it states, and the app knows the user's tool by its
// installed code before it lets it control the MCP manager.
TEST_F(InstalledBoundaryWalk, APlainUsersToolReachesTheAppsMCPManagerThroughTheBridge) {
    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    auto app = std::make_unique<testing::Watched>(
        asUser(prefix_ / "bin/quorvel-app", {}, {"QUORVEL_SKIP_RUNTIME_SERVICES=1"}));
    ASSERT_TRUE(app->waitFor("MCP Manager control is served")) << app->output();

    const auto status = runAsUser(prefix_ / "bin/quorvel", {"mcp", "status"});
    EXPECT_EQ(status.termination.status, 0) << status.standardError << app->output();
    EXPECT_EQ(testing::rowValue(status.standardOutput, "MCP Manager"), "stopped") << status.standardOutput;
    const auto start = runAsUser(prefix_ / "bin/quorvel", {"mcp", "start", "--no-open"});
    EXPECT_EQ(start.termination.status, 1);
    EXPECT_TRUE(contains(start.standardError, "MCP Integrations are disabled.")) << start.standardError;

    app->process().terminate();
    const auto ended = app->process().waitUntilExit(std::chrono::seconds(60));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->succeeded()) << app->output();
    const auto gone = runAsUser(prefix_ / "bin/quorvel", {"mcp", "status"});
    EXPECT_EQ(gone.standardError, "quorvel: Quorvel MCP Manager is not running\n");
    app.reset();
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

// Started by a plain user, the manager binds the portal and the proxy (in a
// network of the test's own, beside the machine's own manager) and hands
// the browser the portal's link through a page in the user's runtime
// folder that the user's opener, without the app's group, can read.
TEST_F(InstalledBoundaryWalk, APlainUsersManagerStartsAndTheUsersOpenerGetsThePortalPage) {
    if (const auto why = testing::useOwnLoopback()) {
        GTEST_SKIP() << *why;
    }
    // As the app's settings window writes it, behind the boundary.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    const auto opener = home_ / "opener";
    std::ofstream(opener) << "#!/bin/sh\nstat -c %a \"$1\" > \"$0.mode\"\ncp \"$1\" \"$0.page\"\n"
                             "printf '%s\\n' \"$@\" > \"$0.arguments\"\n";
    ASSERT_EQ(::chown(opener.c_str(), kUser, kUserGroup), 0);
    ::chmod(opener.c_str(), 0700);

    START_HELPER_OR_SKIP("bridge", "The bridge serves Quorvel.Bridge at " + socket_.string());
    auto app = std::make_unique<testing::Watched>(
        asUser(prefix_ / "bin/quorvel-app", {},
               {"QUORVEL_SKIP_RUNTIME_SERVICES=1", "QUORVEL_URL_OPENER=" + opener.string()}));
    ASSERT_TRUE(app->waitFor("MCP Manager control is served")) << app->output();

    const auto started = runAsUser(prefix_ / "bin/quorvel", {"mcp", "start"});
    EXPECT_EQ(started.termination.status, 0) << started.standardError << app->output();
    EXPECT_EQ(testing::rowValue(started.standardOutput, "MCP Manager"), "running") << started.standardOutput;
    const auto captured = [&](const char* what) {
        std::ifstream file(opener.string() + what);
        return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    };
    for (int attempt = 0; attempt < 600 && !fs::exists(opener.string() + ".arguments"); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto arguments = captured(".arguments");
    EXPECT_TRUE(arguments.starts_with((home_ / ".quorvel/run/mcp-portal-").string()))
        << arguments << app->output();
    EXPECT_FALSE(contains(arguments, "127.0.0.1"));
    EXPECT_EQ(captured(".mode"), "600\n");
    EXPECT_TRUE(contains(captured(".page"), "location.replace(\"http://127.0.0.1:8787/"))
        << captured(".page");

    const auto stopped = runAsUser(prefix_ / "bin/quorvel", {"mcp", "stop"});
    EXPECT_EQ(testing::rowValue(stopped.standardOutput, "MCP Manager"), "stopped") << stopped.standardError;
    app->process().terminate();
    ASSERT_TRUE(app->process().waitUntilExit(std::chrono::seconds(60)));
    app.reset();
    ASSERT_NO_FATAL_FAILURE(stopHelpers());
}

} // namespace
} // namespace quorvel
