#include "Quorvel/Registration/ServiceUnits.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ServiceManagement/Systemctl.hpp"
#include "Platform/ServiceManagement/UserServiceManager.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include "InstalledProgramSupport.hpp"

#include "TestSupport/RawBridgeClient.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::built;
using testing::closesRawClientWithoutAByte;
using testing::environmentWith;
using testing::home;
using testing::patience;
using testing::rowValue;
using testing::run;
using testing::Watched;
namespace fs = std::filesystem;

// The build installed into a prefix of the test's own, its bridge started
// the way the service manager would start it.
class InstalledBridge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(install_.install());
        prefix_ = install_.prefix();
        tool_ = prefix_ / "bin/quorvel";

        bridge_ = std::make_unique<Watched>(
            platform::ProcessLaunch{.executable = built("Tools/foreground/quorvel-foreground"),
                                    .arguments = {(prefix_ / "libexec/quorvel/quorvel-headless").string()},
                                    .environment = environmentWith({"QUORVEL_ROLE=bridge"})});
        ASSERT_TRUE(bridge_->waitFor("whose parent is process")) << bridge_->output();
        if (!bridge_->waitFor("The bridge serves Quorvel.Bridge at")) {
            if (bridge_->output().find("whose parent is process 1;") == std::string::npos) {
                GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper:\n"
                             << bridge_->output();
            }
            FAIL() << bridge_->output();
        }
    }

    void TearDown() override {
        if (bridge_ && !IsSkipped()) {
            // Asked to stop, the helper ends and so does its watcher, with 0.
            // It is asked even after a failure: killing the watcher alone
            // would leave the helper running with the output still open.
            const bool passing = !HasFailure();
            bridge_->process().terminate();
            const auto ended = bridge_->process().waitUntilExit(
                std::chrono::duration_cast<std::chrono::milliseconds>(patience));
            if (passing) {
                ASSERT_TRUE(ended);
                EXPECT_TRUE(ended->succeeded()) << bridge_->output();
                EXPECT_TRUE(bridge_->waitFor("stopped"));
            }
        }
        bridge_.reset();
    }

    // The helper's process, as its watcher named it ("… as process N, …").
    pid_t bridgePid() {
        const std::string output = bridge_->output();
        const auto at = output.find(" as process ");
        return at == std::string::npos
                   ? 0
                   : std::stoi(output.substr(at + std::string_view(" as process ").size()));
    }

    // Installed as root, the bridge serves in the install's socket folder.
    std::optional<fs::path> bridgeSocket(std::error_code& error) {
        return install_.groupID() ? platform::XPCServiceSocket::protectedPath("Quorvel.Bridge",
                                                                              install_.socketFolder(), error)
                                  : platform::XPCServiceSocket::path("Quorvel.Bridge", error);
    }

    // Starts the hostile stand-in in the tool's place, so the bridge takes it
    // for the tool, and puts the tool back once it has made its connections
    // (what it writes then is in its output).
    std::unique_ptr<Watched> startHostile(std::vector<std::string> arguments) {
        std::error_code error;
        const auto socket = bridgeSocket(error);
        EXPECT_TRUE(socket) << error.message();
        arguments.insert(arguments.begin(), socket.value_or("").string());
        const auto real = prefix_ / "bin/quorvel.real";
        fs::rename(tool_, real);
        fs::copy_file(built("Quorvel/quorvel-test-hostile-client"), tool_);
        auto hostile = std::make_unique<Watched>(platform::ProcessLaunch{.executable = tool_,
                                                                         .arguments = std::move(arguments),
                                                                         .environment = environmentWith({})},
                                                 Watched::Reading::dialogue);
        (void)hostile->waitUntil([](const std::string& output) { return output.ends_with("\n"); });
        fs::remove(tool_);
        fs::rename(real, tool_);
        return hostile;
    }

    platform::ProcessResult quorvel(std::vector<std::string> arguments, fs::path program = {}) {
        return run({.executable = program.empty() ? tool_ : program,
                    .arguments = std::move(arguments),
                    .environment = environmentWith({})});
    }

    // As root, with a group and protected folder of its own.
    testing::TemporaryInstall install_{home()};
    fs::path prefix_;
    fs::path tool_;
    std::unique_ptr<Watched> bridge_;
};

TEST_F(InstalledBridge, InstalledAsRootTheAppAndTheHelperHoldTheBoundarysGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: only an install as root makes programs set-group-ID";
    }
    const auto group = install_.groupID();
    ASSERT_TRUE(group) << install_.output();
    for (const char* program :
         {"bin/quorvel-app", "libexec/quorvel/quorvel-headless", "libexec/quorvel/quorvel-bridge-panels",
          "libexec/quorvel/quorvel-ssh-agent", "libexec/quorvel/quorvel-ssh-agent-panels"}) {
        struct ::stat info {};
        ASSERT_EQ(::stat((prefix_ / program).c_str(), &info), 0) << program;
        EXPECT_EQ(info.st_uid, 0u) << program;
        EXPECT_EQ(info.st_gid, *group) << program;
        EXPECT_EQ(info.st_mode & 07777, 02755u) << program;
    }
    // The command-line tool is one of the user's programs.
    struct ::stat tool {};
    ASSERT_EQ(::stat(tool_.c_str(), &tool), 0);
    EXPECT_EQ(tool.st_mode & 07777, 0755u);
    EXPECT_NE(tool.st_gid, *group);
    // The running helper holds the group, and still knows the tool.
    EXPECT_EQ(quorvel({"ping"}).termination.status, 0);
}

TEST_F(InstalledBridge, TheInstalledToolPingsAndAsksForItsStatus) {
    const auto table = quorvel({"ping"});
    ASSERT_EQ(table.termination.status, 0) << table.standardError;
    EXPECT_EQ(rowValue(table.standardOutput, "Protocol version"), "4") << table.standardOutput;
    EXPECT_EQ(rowValue(table.standardOutput, "CLI access"), "enabled");
    EXPECT_EQ(rowValue(table.standardOutput, "CLI session"), "none");

    const auto json = quorvel({"ping", "--format", "json"});
    ASSERT_EQ(json.termination.status, 0) << json.standardError;
    const auto reply = platform::json::parse(json.standardOutput);
    EXPECT_EQ(reply.at("payload").at("protocolVersion"), "4");
    EXPECT_EQ(fs::canonical(reply.at("payload").at("bundledCLIPath").get<std::string>()),
              fs::canonical(tool_));
    EXPECT_EQ(reply.at("payload").at("sessionActive"), false);
    EXPECT_FALSE(reply.at("payload").contains("terminalPairing"));

    const auto status = quorvel({"status", "--format", "json"});
    ASSERT_EQ(status.termination.status, 0) << status.standardError;
    const auto statusReply = platform::json::parse(status.standardOutput);
    EXPECT_TRUE(platform::Uuid::parse(statusReply.at("id").get<std::string>()));
    EXPECT_EQ(statusReply.at("payload").at("protocolVersion"), "4");

    const auto statusTable = quorvel({"status"});
    ASSERT_EQ(statusTable.termination.status, 0) << statusTable.standardError;
    EXPECT_TRUE(platform::Uuid::parse(rowValue(statusTable.standardOutput, "Request")))
        << statusTable.standardOutput;
}

TEST_F(InstalledBridge, TheInstalledToolAsksTheBridgeToVerifyItsAuditLog) {
    const auto intact = quorvel({"audit", "verify"});
    ASSERT_EQ(intact.termination.status, 0) << intact.standardError;
    EXPECT_EQ(intact.standardOutput, "The audit log is intact.\n") << "no log yet is an intact one";

    // Installed as root, the helper keeps its log behind the boundary.
    const fs::path folder = install_.groupID() ? install_.protectedFolder() / std::to_string(::getuid())
                                               : platform::paths::applicationSupportDirectory();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path log = folder / "bridge_audit.log";
    std::ofstream(log) << "{\"version\":10,\"record\":{},\"entryHash\":\"00\"}\n";
    const auto broken = quorvel({"audit", "verify", "--format", "json"});
    EXPECT_EQ(broken.termination.status, 1) << broken.standardError;
    EXPECT_EQ(platform::json::parse(broken.standardOutput).at("payload").at("valid"), false);
}

// Run by a program rather than typed in a terminal, the tool is taken for a
// coding agent, and an agent lists only under a grant, which this one has
// not asked for: the tool says so and lists nothing.
TEST_F(InstalledBridge, TheInstalledToolsListFromAProgramNeedsAnAgentsGrant) {
    const auto list = quorvel({"list", "passwords", "--format", "json"});
    EXPECT_EQ(list.termination.status, 1);
    EXPECT_EQ(list.standardOutput, "");
    EXPECT_EQ(
        list.standardError,
        "quorvel: Agent list requests require a valid JIT preflight grant for a supported Vault scope.\n"
        "An agent lists under the grant quorvel exec asks for: run quorvel exec <references> -- <command> "
        "first, and once it is approved quorvel list shows those items.\n");
}

// The templates an install ships are the units registration writes, but for
// the socket's path, which the service manager fills in itself.
TEST_F(InstalledBridge, TheInstalledUnitTemplatesAreTheRegisteredUnits) {
    const auto units =
        ServiceUnits::units("Quorvel.Bridge", "bridge", prefix_ / "libexec/quorvel/quorvel-headless",
                            "/run/user/0/quorvel/Quorvel.Bridge.sock");
    ASSERT_TRUE(units);
    for (const auto& unit : *units) {
        std::ifstream file(prefix_ / "lib/systemd/user" / unit.name);
        const std::string installed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string expected = unit.contents;
        const auto listen = expected.find("/run/user/0/quorvel");
        if (listen != std::string::npos) {
            expected.replace(listen, std::string_view("/run/user/0").size(), "%t");
        }
        EXPECT_EQ(installed, expected) << unit.name;
    }
}

TEST_F(InstalledBridge, ACopiedToolIsToldWhichToolToUseAndARawClientIsClosedWithoutAnAnswer) {
    fs::create_directories(home() / "elsewhere");
    const auto copy = home() / "elsewhere/quorvel";
    fs::copy_file(tool_, copy);
    const auto copied = quorvel({"ping"}, copy);
    if (install_.groupID()) {
        // Behind the boundary a copy knows no install, so it looks for a
        // development bridge and finds none: it never reaches the real one.
        EXPECT_EQ(copied.termination.status, 69) << copied.standardError;
        EXPECT_NE(copied.standardError.find("is not reachable"), std::string::npos) << copied.standardError;
    } else {
        EXPECT_EQ(copied.termination.status, 1);
        const std::string told = "quorvel: This copy of quorvel is not the installed one: use ";
        ASSERT_TRUE(copied.standardError.starts_with(told) && copied.standardError.ends_with("\n"))
            << copied.standardError;
        EXPECT_EQ(fs::canonical(copied.standardError.substr(told.size(),
                                                            copied.standardError.size() - told.size() - 1)),
                  fs::canonical(tool_));
    }
    EXPECT_TRUE(copied.standardOutput.empty());

    std::error_code error;
    const auto path = bridgeSocket(error);
    ASSERT_TRUE(path);
    EXPECT_TRUE(closesRawClientWithoutAByte(*path));

    // The bridge goes on serving its own tool.
    EXPECT_EQ(quorvel({"ping"}).termination.status, 0);
}

// Resident memory of a process, from /proc/PID/status (readable even for a
// helper behind the boundary); 0 when it cannot be read.
std::uint64_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

TEST_F(InstalledBridge, FramesAnnouncedAndNeverSentCostTheBridgeLittleMemory) {
    const pid_t bridge = bridgePid();
    ASSERT_GT(bridge, 0) << bridge_->output();
    ASSERT_EQ(quorvel({"ping"}).termination.status, 0);
    const std::uint64_t before = residentBytes(bridge);
    ASSERT_GT(before, 0U);

    // 64 frames over the largest request, and 64 of just that size.
    auto oversized = startHostile({"announce", "64", std::to_string(65 * 1024 * 1024)});
    EXPECT_NE(oversized->output().find("ready: 64 answered, 0 closed"), std::string::npos)
        << oversized->output();
    auto largest = startHostile({"announce", "64", std::to_string(bridgeRequestDocumentLimit)});
    EXPECT_NE(largest->output().find("ready: 64 answered, 0 closed"), std::string::npos) << largest->output();
    // The bridge has read every header once it answers after them.
    ASSERT_EQ(quorvel({"ping"}).termination.status, 0);
    const std::uint64_t after = residentBytes(bridge);
    EXPECT_LT(after - std::min(after, before), 64U * 1024 * 1024) << before << " -> " << after;
    std::cout << "[ measure  ] bridge resident size " << before / 1024 << " KiB before, " << after / 1024
              << " KiB with 128 frames announced\n";
}

TEST_F(InstalledBridge, TwoThousandIdleConnectionsDoNotLockTheToolOut) {
    auto idle = startHostile({"idle", "2000"});
    EXPECT_NE(idle->output().find("ready: "), std::string::npos) << idle->output();
    const auto ping = quorvel({"ping"});
    EXPECT_EQ(ping.termination.status, 0) << ping.standardError;
    std::cout << "[ measure  ] idle clients: " << idle->output();
}

TEST_F(InstalledBridge, AConnectionThatSendsOnlyAHeaderIsClosedAtTheGreetingLimit) {
    auto header = startHostile({"header"});
    const std::string said = header->output();
    ASSERT_TRUE(said.starts_with("closed after ")) << said;
    const int waited = std::stoi(said.substr(std::string_view("closed after ").size()));
    EXPECT_GE(waited, 4000);
    EXPECT_LT(waited, 15000);
    std::cout << "[ measure  ] header-only connection " << said;
}

// The helper in the SSH-agent role, started the way the service manager
// would start it without a passed socket: it binds ~/.quorvel/agent.sock.
TEST(InstalledSSHAgent, OpenSSHsClientReachesTheRoleStartedByHand) {
    const auto sshAdd = platform::findExecutable("ssh-add");
    if (!sshAdd) {
        GTEST_SKIP() << "ssh-add is not installed";
    }
    const auto socket = home() / ".quorvel/agent.sock";
    std::string previousMarker;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Watched agent(platform::ProcessLaunch{.executable = built("Tools/foreground/quorvel-foreground"),
                                              .arguments = {built("Quorvel/quorvel-headless").string()},
                                              .environment = environmentWith({"QUORVEL_ROLE=ssh-agent"})});
        if (!agent.waitFor("The SSH agent serves " + socket.string())) {
            if (agent.output().find("whose parent is process 1;") == std::string::npos) {
                GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper:\n"
                             << agent.output();
            }
            FAIL() << agent.output();
        }
        const auto listed = run({.executable = *sshAdd,
                                 .arguments = {"-l"},
                                 .environment = environmentWith({"SSH_AUTH_SOCK=" + socket.string()})});
        EXPECT_EQ(listed.termination.status, 1) << listed.standardError;
        EXPECT_EQ(listed.standardOutput, "The agent has no identities.\n");

        // Each start records a marker of its own.
        platform::UserDefaults defaults("app.quorvel");
        const auto marker = defaults.object("sshJITRuntimeMarker");
        ASSERT_TRUE(marker);
        const auto data = marker->as<platform::DefaultsData>();
        ASSERT_TRUE(data);
        const std::string text(data->begin(), data->end());
        EXPECT_NE(text, previousMarker);
        previousMarker = text;

        agent.process().terminate();
        ASSERT_TRUE(
            agent.process().waitUntilExit(std::chrono::duration_cast<std::chrono::milliseconds>(patience)));
    }
}

// Asked for its usage, the app prints it and starts nothing: no window, no
// headless app, no hand-over to a running copy.
TEST(ProgramStart, HelpPrintsTheUsageAndStartsNothing) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const auto help = run({.executable = built("Quorvel/quorvel-app"),
                               .arguments = {option},
                               .environment = environmentWith({})});
        EXPECT_EQ(help.termination.status, 0) << help.standardError;
        EXPECT_TRUE(help.standardOutput.starts_with("Usage: quorvel-app [FILE...]\n")) << help.standardOutput;
        EXPECT_EQ(help.standardError, "");
    }
}

TEST(ProgramStart, FromAShellTheExecutableTakesTheAppPath) {
    const auto app = built("Quorvel/quorvel-app");
    // Its parent is this test, not the service manager: the role variable
    // alone selects nothing.
    const auto underTestHost =
        run({.executable = app, .environment = environmentWith({"QUORVEL_ROLE=bridge"})});
    EXPECT_EQ(underTestHost.termination.status, 0) << underTestHost.standardError;
    EXPECT_NE(underTestHost.standardError.find("no app window"), std::string::npos)
        << underTestHost.standardError;
    EXPECT_EQ(underTestHost.standardError.find("The bridge serves"), std::string::npos);
    const auto sshRole = run({.executable = app, .environment = environmentWith({"QUORVEL_ROLE=ssh-agent"})});
    EXPECT_NE(sshRole.standardError.find("no app window"), std::string::npos) << sshRole.standardError;

    // Outside the test host, the app insists on its installed location.
    const auto moved =
        run({.executable = app,
             .environment = environmentWith({"XPC_SERVICE_NAME=Quorvel.Bridge"}, {"QUORVEL_TEST_HOST"})});
    EXPECT_EQ(moved.termination.status, 0) << moved.standardError;
    EXPECT_NE(moved.standardError.find("Move Quorvel to Applications"), std::string::npos)
        << moved.standardError;

    // The helper started by hand is no app: it says how it runs, and fails;
    // so does the SSH agent's program, which hands over to the helper.
    for (const auto& [program, environment] :
         {std::pair{"Quorvel/quorvel-headless", environmentWith({"QUORVEL_ROLE=bridge"})},
          std::pair{"Quorvel/quorvel-headless",
                    environmentWith({"XPC_SERVICE_NAME=Quorvel.Bridge"}, {"QUORVEL_TEST_HOST"})},
          std::pair{"Quorvel/quorvel-ssh-agent", environmentWith({"QUORVEL_ROLE=ssh-agent"})}}) {
        SCOPED_TRACE(program);
        const auto helper = run({.executable = built(program), .environment = environment});
        EXPECT_EQ(helper.termination.status, 1) << helper.standardError;
        EXPECT_NE(helper.standardError.find("quorvel-headless runs only as a service"), std::string::npos)
            << helper.standardError;
        EXPECT_NE(helper.standardError.find("QUORVEL_ROLE=bridge "), std::string::npos)
            << helper.standardError;
        EXPECT_EQ(helper.standardError.find("Move Quorvel"), std::string::npos) << helper.standardError;
    }
    const auto unregister = run({.executable = built("Quorvel/quorvel-app"),
                                 .arguments = {"--quorvel-unregister-background-activity"},
                                 .environment = environmentWith({"QUORVEL_ROLE=bridge"})});
    EXPECT_EQ(unregister.termination.status, 0);
    // It claims to have stopped services only where a service manager ran
    // them.
    platform::UserSystemctl systemctl(std::chrono::seconds(10));
    platform::UserServiceManager manager(systemctl, platform::UserServiceManager::defaultUnitFolder());
    EXPECT_NE(unregister.standardError.find(
                  manager.isAvailable() ? "Unregistered the bridge's and the SSH agent's user services"
                                        : "No user service manager answers, so no user service of the "
                                          "bridge or the SSH agent was registered or running"),
              std::string::npos)
        << unregister.standardError;
}

} // namespace
} // namespace quorvel
