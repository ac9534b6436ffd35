#pragma once

#include "Platform/ServiceManagement/Systemctl.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel::platform {

// The registration state of a service, as the app asks after it.
enum class ServiceStatus {
    notRegistered,
    enabled,
    // Masked by the user, or no user service manager answers: nothing this
    // process does can change it.
    requiresApproval,
    notFound,
};

enum class ServiceManagementError {
    noUserServiceManager = 1,
    // A value of a unit file holds a line break or another control
    // character, or a unit name is not a plain file name.
    invalidUnit,
    // systemctl ran and refused.
    commandFailed,
    // A unit file cannot be written or removed.
    unitFileFailed,
};

const std::error_category& serviceManagementCategory() noexcept;
std::error_code make_error_code(ServiceManagementError error) noexcept;

struct UnitFile {
    // "Quorvel.Bridge.socket"
    std::string name;
    std::string contents;
};

// The user's systemd: unit files in its folder, driven by `systemctl
// --user`. Registering a service installs its unit files (mode 0600,
// replaced atomically), reloads the manager and enables and starts the one
// unit that activates it (a socket); unregistering undoes that.
class UserServiceManager {
public:
    UserServiceManager(SystemctlRunning& systemctl, std::filesystem::path unitFolder);

    // $XDG_CONFIG_HOME/systemd/user, default ~/.config/systemd/user.
    static std::filesystem::path defaultUnitFolder();
    const std::filesystem::path& unitFolder() const noexcept { return unitFolder_; }

    // Whether a user service manager answers.
    bool isAvailable();

    // installUnits, then enableNow; nothing is written without a manager.
    std::error_code registerUnits(const std::vector<UnitFile>& units, std::string_view activatedUnit);
    // Writes the unit files into the unit folder.
    std::error_code installUnits(const std::vector<UnitFile>& units);
    // Reloads the manager, then enables and starts the unit.
    std::error_code enableNow(std::string_view unit);
    // Disables and stops the unit.
    bool disableNow(std::string_view unit);
    // Disables and stops `activatedUnit`, stops the others, removes the
    // files of all of them and reloads. Units that are already gone are no
    // failure.
    std::error_code unregisterUnits(const std::vector<std::string>& unitNames,
                                    std::string_view activatedUnit);

    // enabled → enabled, disabled → notRegistered, not found → notFound,
    // masked or no user manager → requiresApproval; another state (static,
    // linked, …) is not a registration of ours: notRegistered.
    ServiceStatus status(std::string_view unit);

    // The unit's files exist in the unit folder.
    bool hasUnitFile(std::string_view unit) const;

    bool stop(const std::vector<std::string>& units);
    bool start(std::string_view unit);
    // Sends `signal` ("SIGTERM") to the unit's processes.
    bool kill(std::string_view unit, std::string_view signal);
    // Links a unit file from elsewhere (an install's template) for this boot
    // only, and reloads.
    bool linkForThisBoot(const std::filesystem::path& unitFile);

private:
    bool run(const std::vector<std::string>& arguments);

    SystemctlRunning& systemctl_;
    std::filesystem::path unitFolder_;
};

} // namespace quorvel::platform

template <>
struct std::is_error_code_enum<quorvel::platform::ServiceManagementError> : std::true_type {};
