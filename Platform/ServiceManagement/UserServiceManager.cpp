/*
 * Registers, removes and queries a user's units by combining files in the unit folder with
 * systemctl calls made through SystemctlRunning. The manager must reread the folder after a
 * change, so enableNow reloads before it enables, and unregisterUnits stops the units, deletes
 * their files and then reloads. No registration state is cached: status asks systemctl on each
 * call, and hasUnitFile looks at the disk. The private run reduces an answer to true or false and
 * logs refusals; status and isAvailable bypass it to read the answer themselves.
 */
#include "Platform/ServiceManagement/UserServiceManager.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ServiceManagement/UnitFileValue.hpp"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace quorvel::platform {

namespace {

const Log& serviceLog() {
    static const Log log("ServiceManagement");
    return log;
}

class ServiceManagementCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "service management"; }
    std::string message(int value) const override {
        switch (static_cast<ServiceManagementError>(value)) {
        case ServiceManagementError::noUserServiceManager:
            return "No user service manager answers";
        case ServiceManagementError::invalidUnit:
            return "A unit file value cannot be written safely";
        case ServiceManagementError::commandFailed:
            return "The user service manager refused the request";
        case ServiceManagementError::unitFileFailed:
            return "A unit file cannot be written or removed";
        }
        // Reached for a number that is no enumerator, which an error_code of this category can
        // still carry.
        return "Service management error " + std::to_string(value);
    }
};

// The name is appended to the unit folder, so "/" and a leading "." are refused: neither "../a"
// nor ".." can lead out of it.
bool isUnitName(std::string_view name) noexcept {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           UnitFileValue::isWritable(name);
}

// Without a line break find returns npos and the whole text is taken. "enabled \r\nmore" gives
// "enabled", ready to be compared with a state name.
std::string firstLine(std::string_view text) {
    const auto end = text.find('\n');
    auto line = std::string(text.substr(0, end));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

} // namespace

const std::error_category& serviceManagementCategory() noexcept {
    // Error categories are compared by address, so all codes must refer to this one object.
    static const ServiceManagementCategory category;
    return category;
}

std::error_code make_error_code(ServiceManagementError error) noexcept {
    // The enumerators start at 1, since an error_code of value 0 reads as success. This function
    // also lets the methods below return a bare enumerator as std::error_code.
    return {static_cast<int>(error), serviceManagementCategory()};
}

UserServiceManager::UserServiceManager(SystemctlRunning& systemctl, std::filesystem::path unitFolder)
    : systemctl_(systemctl), unitFolder_(std::move(unitFolder)) {}

std::filesystem::path UserServiceManager::defaultUnitFolder() {
    return paths::configDirectory() / "systemd" / "user";
}

bool UserServiceManager::isAvailable() {
    const auto result = systemctl_.run({"show", "--property=Version"});
    return result && result->succeeded();
}

// `arguments` must not be empty, as the log messages take the verb from its front. False covers
// both a systemctl that did not start and one that refused.
bool UserServiceManager::run(const std::vector<std::string>& arguments) {
    const auto result = systemctl_.run(arguments);
    if (!result) {
        serviceLog().error("systemctl cannot be started for " + arguments.front());
        return false;
    }
    if (!result->succeeded()) {
        serviceLog().info("systemctl " + arguments.front() + " answered " +
                          std::to_string(result->exitStatus) + ": " + firstLine(result->output));
        return false;
    }
    return true;
}

std::error_code UserServiceManager::registerUnits(const std::vector<UnitFile>& units,
                                                  std::string_view activatedUnit) {
    // Asked before any file is written. If enableNow fails later, the files installed by then stay
    // in the folder.
    if (!isAvailable()) {
        return ServiceManagementError::noUserServiceManager;
    }
    if (auto error = installUnits(units)) {
        return error;
    }
    return enableNow(activatedUnit);
}

std::error_code UserServiceManager::installUnits(const std::vector<UnitFile>& units) {
    // All units are checked before the folder is touched, so one invalid unit leaves everything as
    // it was. Contents may hold line breaks, being whole files, but no NUL.
    for (const auto& unit : units) {
        if (!isUnitName(unit.name) || unit.contents.find('\0') != std::string::npos) {
            return ServiceManagementError::invalidUnit;
        }
    }
    if (auto error = files::createDirectories(unitFolder_, 0700)) {
        serviceLog().error("Cannot create " + unitFolder_.string() + ": " + error.message());
        return ServiceManagementError::unitFileFailed;
    }
    // A write that fails ends the loop; the units before it are already replaced.
    for (const auto& unit : units) {
        if (auto error = files::replaceFile(unitFolder_ / unit.name, unit.contents, 0600)) {
            serviceLog().error("Cannot write " + (unitFolder_ / unit.name).string() + ": " + error.message());
            return ServiceManagementError::unitFileFailed;
        }
    }
    return {};
}

std::error_code UserServiceManager::enableNow(std::string_view unit) {
    if (!isUnitName(unit)) {
        return ServiceManagementError::invalidUnit;
    }
    // The reload must come first, or the manager could enable the unit from an outdated
    // definition. It is skipped no further than its own failure: enable then does not run.
    if (!run({"daemon-reload"}) || !run({"enable", "--now", std::string(unit)})) {
        // run does not say why it failed, so the manager is asked again to tell a refusal from a
        // manager that is not there.
        return isAvailable() ? ServiceManagementError::commandFailed
                             : ServiceManagementError::noUserServiceManager;
    }
    return {};
}

bool UserServiceManager::disableNow(std::string_view unit) {
    return isUnitName(unit) && run({"disable", "--now", std::string(unit)});
}

std::error_code UserServiceManager::unregisterUnits(const std::vector<std::string>& unitNames,
                                                    std::string_view activatedUnit) {
    // Every name is checked before anything is stopped or deleted, as each one later becomes part
    // of a path for unlink.
    for (const auto& name : unitNames) {
        if (!isUnitName(name)) {
            return ServiceManagementError::invalidUnit;
        }
    }
    const bool available = isAvailable();
    // Disabling needs the unit file to be there still, so it comes before the removal. Its result
    // is not used: a refusal does not keep the files from being removed.
    if (available && hasUnitFile(activatedUnit)) {
        disableNow(activatedUnit);
    }
    if (available) {
        stop(unitNames);
    }
    bool removed = true;
    for (const auto& name : unitNames) {
        // ENOENT means the file is already gone, which is the wanted end. Another error is
        // remembered while the loop goes on to the remaining files.
        if (::unlink((unitFolder_ / name).c_str()) != 0 && errno != ENOENT) {
            removed = false;
        }
    }
    // The files are removed even without a manager, but the caller still learns that nothing was
    // stopped or reloaded.
    if (!available) {
        return ServiceManagementError::noUserServiceManager;
    }
    if (!run({"daemon-reload"})) {
        return ServiceManagementError::commandFailed;
    }
    return removed ? std::error_code{} : std::error_code(ServiceManagementError::unitFileFailed);
}

ServiceStatus UserServiceManager::status(std::string_view unit) {
    if (!isUnitName(unit)) {
        return ServiceStatus::notFound;
    }
    // The text decides, not the exit status, because is-enabled also exits with a failure for a
    // state such as "disabled". If systemctl did not start, the state is empty and the last return
    // decides.
    const auto result = systemctl_.run({"is-enabled", std::string(unit)});
    const auto state = result ? firstLine(result->output) : std::string();
    if (state == "enabled" || state == "enabled-runtime") {
        return ServiceStatus::enabled;
    }
    if (state == "disabled") {
        return ServiceStatus::notRegistered;
    }
    if (state == "not-found") {
        return ServiceStatus::notFound;
    }
    if (state == "masked" || state == "masked-runtime") {
        return ServiceStatus::requiresApproval;
    }
    static constexpr std::array<std::string_view, 8> otherStates = {
        "static", "indirect", "generated", "transient", "alias", "linked", "linked-runtime", "bad"};
    for (const auto other : otherStates) {
        if (state == other) {
            return ServiceStatus::notRegistered;
        }
    }
    // Not a state: an error text, of a unit systemd does not know or of a
    // manager that does not answer.
    return isAvailable() ? ServiceStatus::notFound : ServiceStatus::requiresApproval;
}

bool UserServiceManager::hasUnitFile(std::string_view unit) const {
    std::error_code error;
    // The name check keeps the lookup inside the folder, and a lookup that fails counts as no
    // file.
    return isUnitName(unit) && std::filesystem::exists(unitFolder_ / unit, error);
}

bool UserServiceManager::stop(const std::vector<std::string>& units) {
    // One call stops all units: {"a.socket", "a.service"} becomes "stop a.socket a.service".
    std::vector<std::string> arguments{"stop"};
    arguments.insert(arguments.end(), units.begin(), units.end());
    return run(arguments);
}

bool UserServiceManager::start(std::string_view unit) {
    return run({"start", std::string(unit)});
}

bool UserServiceManager::kill(std::string_view unit, std::string_view signal) {
    return run({"kill", "--signal=" + std::string(signal), std::string(unit)});
}

bool UserServiceManager::linkForThisBoot(const std::filesystem::path& unitFile) {
    // The reload runs only if the link succeeded, and true means that both did.
    return run({"link", "--runtime", unitFile.string()}) && run({"daemon-reload"});
}

} // namespace quorvel::platform
