#include "Platform/ServiceManagement/ListeningSocket.hpp"
#include "Platform/ServiceManagement/RecordingSystemctl.hpp"
#include "Platform/ServiceManagement/Systemctl.hpp"
#include "Platform/ServiceManagement/UnitFileValue.hpp"
#include "Platform/ServiceManagement/UserServiceManager.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// A socket file counts as served only while a listener answers there: a
// file left by a listener that ended does not.
TEST(ListeningSocketTests, ASocketIsServedOnlyWhileAListenerAnswers) {
    const auto path = paths::temporaryDirectory() / ("served-" + std::to_string(::getpid()) + ".sock");
    fs::remove(path);
    EXPECT_FALSE(ListeningSocket::isServed(path)) << "no file";
    int fd = -1;
    std::error_code error;
    ASSERT_EQ(ListeningSocket::bind(path, fd, error, Log("ListeningSocketTests")),
              ListeningSocket::BindOutcome::bound)
        << error.message();
    EXPECT_TRUE(ListeningSocket::isServed(path));
    ::close(fd);
    ASSERT_TRUE(fs::exists(path)) << "the file outlives its listener";
    EXPECT_FALSE(ListeningSocket::isServed(path));
    fs::remove(path);
}

TEST(UnitFileValueTests, EscapesEachSettingItsOwnWay) {
    struct Case {
        std::optional<std::string> written;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {UnitFileValue::commandWord("/opt/my apps/quorvel-headless"), "\"/opt/my apps/quorvel-headless\""},
        {UnitFileValue::commandWord("/a\\b\"c%d$HOME"), "\"/a\\\\b\\\"c%%d$$HOME\""},
        {UnitFileValue::environmentAssignment("QUORVEL_ROLE", "ssh-agent"), "\"QUORVEL_ROLE=ssh-agent\""},
        {UnitFileValue::environmentAssignment("V", "a \"b\" 100% $x"), "\"V=a \\\"b\\\" 100%% $x\""},
        {UnitFileValue::path("/home/u/.quorvel/agent.sock"), "/home/u/.quorvel/agent.sock"},
        {UnitFileValue::path("/home/50%/agent.sock"), "/home/50%%/agent.sock"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.written, entry.expected);
    }
}

TEST(UnitFileValueTests, RefusesValuesThatWouldBreakTheFile) {
    const std::vector<std::optional<std::string>> refused = {
        UnitFileValue::commandWord("/bin/x\nExecStartPre=/bin/evil"),
        UnitFileValue::commandWord("/bin/x\r"),
        UnitFileValue::commandWord(std::string("/bin/x\0y", 8)),
        UnitFileValue::environmentAssignment("ROLE", "bridge\n[Service]"),
        UnitFileValue::environmentAssignment("9ROLE", "bridge"),
        UnitFileValue::environmentAssignment("RO LE", "bridge"),
        UnitFileValue::path("/run/x.sock\nListenStream=/tmp/other"),
        UnitFileValue::path("relative/agent.sock"),
        UnitFileValue::path("/run/agent.sock "),
        UnitFileValue::path("/run/agent.sock\\"),
        UnitFileValue::path("\t/run/agent.sock"),
        UnitFileValue::path(""),
    };
    for (std::size_t index = 0; index < refused.size(); ++index) {
        EXPECT_FALSE(refused[index].has_value()) << index;
    }
}

class UserServiceManagerTest : public ::testing::Test {
protected:
    fs::path folder_ = UserServiceManager::defaultUnitFolder();
    RecordingSystemctl systemctl_{folder_};
    UserServiceManager manager_{systemctl_, folder_};
    std::vector<UnitFile> units_ = {{"Test.socket", "[Socket]\nListenStream=/run/t.sock\n"},
                                    {"Test.service", "[Service]\nExecStart=/bin/true\n"}};
};

TEST_F(UserServiceManagerTest, RegistersInstallsReloadsAndEnablesTheActivatingUnit) {
    ASSERT_FALSE(manager_.registerUnits(units_, "Test.socket"));
    for (const auto& unit : units_) {
        std::error_code error;
        EXPECT_EQ(files::readTextFile(folder_ / unit.name, error), unit.contents);
        EXPECT_EQ(files::permissions(folder_ / unit.name), 0600u);
    }
    const std::vector<std::vector<std::string>> expected = {
        {"show", "--property=Version"}, {"daemon-reload"}, {"enable", "--now", "Test.socket"}};
    EXPECT_EQ(systemctl_.calls(), expected);
    EXPECT_EQ(manager_.status("Test.socket"), ServiceStatus::enabled);

    ASSERT_FALSE(manager_.unregisterUnits({"Test.socket", "Test.service"}, "Test.socket"));
    EXPECT_FALSE(fs::exists(folder_ / "Test.socket"));
    EXPECT_FALSE(fs::exists(folder_ / "Test.service"));
    EXPECT_FALSE(systemctl_.isEnabled("Test.socket"));
    EXPECT_EQ(systemctl_.calls("disable").size(), 1u);
    EXPECT_EQ(manager_.status("Test.socket"), ServiceStatus::notFound);
}

TEST_F(UserServiceManagerTest, StatusMapsTheManagersStates) {
    ASSERT_FALSE(manager_.registerUnits(units_, "Test.socket"));
    EXPECT_EQ(manager_.status("Test.socket"), ServiceStatus::enabled);
    EXPECT_EQ(manager_.status("Test.service"), ServiceStatus::notRegistered);
    EXPECT_EQ(manager_.status("Missing.socket"), ServiceStatus::notFound);
    systemctl_.forceAnswer("is-enabled", {1, "not-found\n"});
    EXPECT_EQ(manager_.status("Test.socket"), ServiceStatus::notFound);
    systemctl_.forceAnswer("is-enabled", {0, "static\n"});
    EXPECT_EQ(manager_.status("Test.socket"), ServiceStatus::notRegistered);
    systemctl_.clearForcedAnswers();
    systemctl_.mask("Test.socket");
    EXPECT_EQ(manager_.status("Test.socket"), ServiceStatus::requiresApproval);
    systemctl_.setManagerAvailable(false);
    EXPECT_EQ(manager_.status("Test.service"), ServiceStatus::requiresApproval);
}

TEST_F(UserServiceManagerTest, WithoutAManagerRegistrationFailsAndWritesNothing) {
    systemctl_.setManagerAvailable(false);
    EXPECT_EQ(manager_.registerUnits(units_, "Test.socket"), ServiceManagementError::noUserServiceManager);
    EXPECT_FALSE(fs::exists(folder_ / "Test.socket"));
}

TEST_F(UserServiceManagerTest, RefusedEnableAndBadUnitNamesAreErrors) {
    systemctl_.forceAnswer("enable", {1, "Failed to enable unit\n"});
    EXPECT_EQ(manager_.registerUnits(units_, "Test.socket"), ServiceManagementError::commandFailed);
    EXPECT_EQ(manager_.registerUnits({{"../Escape.service", ""}}, "Escape.service"),
              ServiceManagementError::invalidUnit);
    EXPECT_EQ(manager_.registerUnits({{"Bad\n.service", ""}}, "Bad\n.service"),
              ServiceManagementError::invalidUnit);
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "Escape.service"));
}

// The real runner passes its arguments as they are, after --user.
TEST(UserSystemctlTests, RunsSystemctlOnPathWithTheUserFlag) {
    const auto bin = paths::temporaryDirectory() / "bin";
    fs::create_directories(bin);
    const auto script = bin / "systemctl";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho oops >&2\nexit 3\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", bin.c_str(), 1);
    UserSystemctl systemctl;
    const auto result = systemctl.run({"is-enabled", "a b.service"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 3);
    EXPECT_EQ(result->output, "[--user]\n[--no-pager]\n[is-enabled]\n[a b.service]\noops\n");
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(systemctl.run({"show"}));
}

} // namespace
} // namespace quorvel::platform
