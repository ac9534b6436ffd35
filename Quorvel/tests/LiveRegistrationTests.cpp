/*
 * Registers a socket-activated unit pair with the running systemd user manager and takes it away
 * again. One systemctl runner serves both the folder lookup and the service manager. The two
 * preconditions, a manager that answers and a unit folder it reads, are settled before anything is
 * registered, so a machine without them skips. Removal comes last because it is also the cleanup.
 */
#include "Quorvel/Registration/ServiceUnits.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/ServiceManagement/Systemctl.hpp"
#include "Platform/ServiceManagement/UserServiceManager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The user manager's own unit folder in the user's real home: the test's
// home is a temporary one the manager never reads.
std::optional<fs::path> managersUnitFolder(platform::SystemctlRunning& systemctl) {
    const auto unitPath = systemctl.run({"show", "--property=UnitPath"});
    const passwd* user = ::getpwuid(::getuid());
    if (!unitPath || !unitPath->succeeded() || user == nullptr) {
        return std::nullopt;
    }
    const auto wanted = fs::path(user->pw_dir) / ".config/systemd/user";
    // The folders follow the first '=' and are parted by whitespace. Without a '=', find gives
    // npos, npos + 1 wraps to 0 and the whole output is read.
    std::istringstream entries(unitPath->output.substr(unitPath->output.find('=') + 1));
    for (std::string entry; entries >> entry;) {
        if (fs::path(entry) == wanted) {
            return wanted;
        }
    }
    return std::nullopt;
}

// Runs only where a user service manager answers; units of a name of their
// own are registered with it and removed again.
TEST(LiveRegistration, TheUserManagerEnablesAndRemovesASocketActivatedService) {
    platform::UserSystemctl systemctl;
    const auto answer = systemctl.run({"show", "--property=Version"});
    if (!answer || !answer->succeeded()) {
        GTEST_SKIP() << "no user service manager answers to systemctl --user: "
                     << (answer ? answer->output : std::string("systemctl is not installed"));
    }
    const auto folder = managersUnitFolder(systemctl);
    if (!folder) {
        GTEST_SKIP() << "the user manager does not read ~/.config/systemd/user";
    }
    platform::UserServiceManager manager(systemctl, *folder);
    // Eight random hex digits keep runs apart, so units left by an aborted run do not collide with
    // these.
    const auto label = "QuorvelLiveTest" + platform::Uuid::random().lowercaseString().substr(0, 8);
    const auto units = ServiceUnits::units(label, "bridge", "/bin/true",
                                           platform::paths::homeDirectory() / (label + ".sock"));
    ASSERT_TRUE(units);
    const auto socketUnit = ServiceUnits::socketUnit(label);

    // A result that tests true is an error here, so ASSERT_FALSE demands success; nothing below
    // means anything without it.
    ASSERT_FALSE(manager.registerUnits(*units, socketUnit));
    EXPECT_EQ(manager.status(socketUnit), platform::ServiceStatus::enabled);
    EXPECT_TRUE(fs::exists(platform::paths::homeDirectory() / (label + ".sock")));

    EXPECT_FALSE(manager.unregisterUnits({socketUnit, ServiceUnits::serviceUnit(label)}, socketUnit));
    EXPECT_FALSE(fs::exists(*folder / socketUnit));
    EXPECT_EQ(manager.status(socketUnit), platform::ServiceStatus::notFound);
}

} // namespace
} // namespace quorvel
