/*
 * Drives the agent's user units through the service manager and records in the defaults what was
 * installed. `ensureRegistered` compares that record and the unit file with the present install,
 * then either just enables the unit or goes through `bootout`, `writeUnits`, `bootstrap` and
 * `storeRegistration` in that order; `repair` takes the long way each time. Whether
 * `protectedSocket` is set decides throughout which unit starts the agent and which files are
 * written.
 */
#include "Quorvel/Registration/SSHAgentRegistration.hpp"

#include "Quorvel/Registration/RegistrationIdentity.hpp"
#include "Quorvel/Registration/ServiceUnits.hpp"

#include "Platform/Files/FileIO.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

const std::string sshSocketUnit = ServiceUnits::socketUnit(ServiceUnits::sshAgentLabel);
const std::string sshServiceUnit = ServiceUnits::serviceUnit(ServiceUnits::sshAgentLabel);

} // namespace

SSHAgentRegistration::SSHAgentRegistration(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

// With the home directory /home/u and no protected socket this is /home/u/.quorvel/agent.sock.
std::filesystem::path SSHAgentRegistration::socketPath() const {
    return collaborators_.protectedSocket.value_or(collaborators_.homeDirectory / ".quorvel" / "agent.sock");
}

const std::string& SSHAgentRegistration::activatedUnit() const {
    return collaborators_.protectedSocket ? sshServiceUnit : sshSocketUnit;
}

std::filesystem::path SSHAgentRegistration::unitPath() const {
    return collaborators_.serviceManager.unitFolder() / activatedUnit();
}

// Holds neither version nor digest, so a helper replaced under the same path keeps this identity;
// `restartIfHelperChanged` notices that case by the file identity instead.
std::string SSHAgentRegistration::identity() const {
    return collaborators_.helperPath.string() + "|" +
           std::string(RegistrationIdentity::associatedBundleMarker);
}

std::optional<std::filesystem::path> SSHAgentRegistration::helper() const {
    struct stat info {};
    const auto& path = collaborators_.helperPath;
    // `stat` follows links, so a link to an executable regular file passes, while a directory
    // fails even though it may carry the execute bit.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return path;
}

void SSHAgentRegistration::ensureAgentSocketDirectory() const {
    // The socket folder of the boundary is the install's, as it made it.
    if (!collaborators_.protectedSocket) {
        platform::files::createDirectories(socketPath().parent_path(), 0700);
    }
}

bool SSHAgentRegistration::isEnabled() {
    // A stored value that is not a boolean counts as false; the unit file is looked at only when
    // nothing is stored.
    if (const auto stored = collaborators_.standardDefaults.object(enabledKey)) {
        return stored->as<bool>().value_or(false);
    }
    std::error_code error;
    const bool present = std::filesystem::exists(unitPath(), error);
    collaborators_.standardDefaults.set(enabledKey, present);
    return present;
}

bool SSHAgentRegistration::writeUnits() {
    if (collaborators_.protectedSocket) {
        const auto service =
            ServiceUnits::sessionService(ServiceUnits::sshAgentLabel, "ssh-agent", collaborators_.helperPath);
        // A socket unit of an earlier registration would hold the old path.
        ::unlink((collaborators_.serviceManager.unitFolder() / sshSocketUnit).c_str());
        // The manager's install call yields an error, so the negation means success. Values that
        // cannot be written into a unit file give no unit, and the manager is then not called.
        return service && !collaborators_.serviceManager.installUnits({*service});
    }
    const auto units = ServiceUnits::units(ServiceUnits::sshAgentLabel, "ssh-agent",
                                           collaborators_.helperPath, socketPath());
    return units && !collaborators_.serviceManager.installUnits(*units);
}

bool SSHAgentRegistration::bootstrap() {
    // Enabling a unit that is enabled already succeeds.
    return !collaborators_.serviceManager.enableNow(activatedUnit());
}

// Takes down whichever form is installed, which may be the other one than `activatedUnit` names
// after a switch to or from the protected socket.
bool SSHAgentRegistration::bootout() {
    auto& manager = collaborators_.serviceManager;
    if (!manager.hasUnitFile(sshSocketUnit) && !manager.hasUnitFile(sshServiceUnit)) {
        // Nothing of ours is loaded.
        return false;
    }
    // The socket is preferred when both files exist: were only the service stopped while the
    // socket still listened, the next connection would start it again. The result is kept in a
    // variable so that the stop below runs even when disabling failed.
    const bool disabled =
        manager.disableNow(manager.hasUnitFile(sshSocketUnit) ? sshSocketUnit : sshServiceUnit);
    return manager.stop({sshServiceUnit}) && disabled;
}

void SSHAgentRegistration::storeRegistration() {
    auto& defaults = collaborators_.standardDefaults;
    defaults.set(registeredPathKey, identity());
    if (const auto fileIdentity = RegistrationIdentity::fileIdentity(collaborators_.helperPath)) {
        defaults.set(helperFileIdentityKey, *fileIdentity);
    } else {
        // A leftover identity would describe an earlier file. With none stored, the next
        // `restartIfHelperChanged` that can read the helper sees a difference.
        defaults.removeObject(helperFileIdentityKey);
    }
}

bool SSHAgentRegistration::ensureRegistered() {
    if (!helper()) {
        return false;
    }
    ensureAgentSocketDirectory();
    const auto stored = collaborators_.standardDefaults.value<std::string>(registeredPathKey);
    std::error_code error;
    // The unit file is checked as well as the identity: it may have been deleted, or the install
    // may have changed between socket and session service, which changes `unitPath` but not the
    // identity.
    if (stored && *stored == identity() && std::filesystem::exists(unitPath(), error)) {
        const bool loaded = bootstrap();
        restartIfHelperChanged();
        return loaded;
    }
    // The result is ignored, since it is also false when there was nothing to take down.
    bootout();
    // The identity is stored only after both steps worked; otherwise a later call could take the
    // short way above for units that were not enabled.
    if (writeUnits() && bootstrap()) {
        storeRegistration();
        return true;
    }
    return false;
}

void SSHAgentRegistration::restartIfHelperChanged() {
    const auto current = RegistrationIdentity::fileIdentity(collaborators_.helperPath);
    if (!current) {
        return;
    }
    auto& defaults = collaborators_.standardDefaults;
    // An absent stored value does not equal `current`, so a registration without a recorded file
    // identity restarts the agent once.
    if (defaults.value<std::string>(helperFileIdentityKey) == current) {
        return;
    }
    if (collaborators_.protectedSocket) {
        // No connection starts it again: it is started anew now.
        collaborators_.serviceManager.stop({sshServiceUnit});
        collaborators_.serviceManager.start(sshServiceUnit);
    } else {
        // The running agent ends; the next connection starts the new helper.
        collaborators_.serviceManager.kill(sshServiceUnit, "SIGTERM");
    }
    // Recorded so that the same helper file does not restart the agent again at the next call.
    defaults.set(helperFileIdentityKey, *current);
}

bool SSHAgentRegistration::repair() {
    if (!helper()) {
        return false;
    }
    ensureAgentSocketDirectory();
    bootout();
    // Both files go, whichever form is in use, so nothing of the other form survives the
    // reinstall. A file that is not there is passed over.
    for (const auto& unit : {sshSocketUnit, sshServiceUnit}) {
        ::unlink((collaborators_.serviceManager.unitFolder() / unit).c_str());
    }
    if (writeUnits() && bootstrap()) {
        storeRegistration();
        return true;
    }
    return false;
}

void SSHAgentRegistration::unregister() {
    bootout();
    collaborators_.serviceManager.unregisterUnits({sshSocketUnit, sshServiceUnit}, activatedUnit());
    // Without the stored identity the next `ensureRegistered` cannot take its short way and
    // installs the units anew.
    collaborators_.standardDefaults.removeObject(registeredPathKey);
}

} // namespace quorvel
