/*
 * Brings the bridge's socket unit to a state in which the bridge answers, from the cheapest check
 * up to a full reinstall. `ensureRegistered` chooses the way by unit status, stored identity and
 * ping, and hands over to `repairPasses` when a plain registration is not enough. The socket unit
 * stands for the whole registration, because the service is started through it. The stored
 * identity lets a later run recognise its own registration.
 */
#include "Quorvel/Registration/ServiceRegistration.hpp"

#include "Quorvel/Registration/RegistrationIdentity.hpp"
#include "Quorvel/Registration/ServiceUnits.hpp"

#include <unistd.h>

namespace quorvel {

using platform::ServiceStatus;

namespace {

const std::string bridgeSocketUnit = ServiceUnits::socketUnit(ServiceUnits::bridgeLabel);
const std::string bridgeServiceUnit = ServiceUnits::serviceUnit(ServiceUnits::bridgeLabel);

bool isGone(ServiceStatus status) {
    return status == ServiceStatus::notRegistered || status == ServiceStatus::notFound;
}

} // namespace

ServiceRegistration::ServiceRegistration(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

std::string ServiceRegistration::currentIdentity() const {
    return RegistrationIdentity::bridgeRegistrationIdentity(
        collaborators_.bundlePath, collaborators_.helperPath, collaborators_.versionString);
}

ServiceStatus ServiceRegistration::status() {
    return collaborators_.serviceManager.status(bridgeSocketUnit);
}

bool ServiceRegistration::registerService() {
    const auto units = ServiceUnits::units(ServiceUnits::bridgeLabel, "bridge", collaborators_.helperPath,
                                           collaborators_.socketPath);
    return units && !collaborators_.serviceManager.registerUnits(*units, bridgeSocketUnit);
}

bool ServiceRegistration::unregisterService() {
    // An error here is not final: units that were gone already also satisfy the caller, so the
    // status decides.
    if (!collaborators_.serviceManager.unregisterUnits({bridgeSocketUnit, bridgeServiceUnit},
                                                       bridgeSocketUnit)) {
        return true;
    }
    return isGone(status());
}

bool ServiceRegistration::waitForUnregistered() {
    // With 50 reads there are 49 pauses of 100 ms, about 4.9 seconds besides the time the status
    // calls take. No pause follows the last read, as nothing would be read after it.
    for (int read = 1; read <= unregisterPolls; ++read) {
        if (isGone(status())) {
            return true;
        }
        if (read < unregisterPolls) {
            collaborators_.sleep(unregisterPollInterval);
        }
    }
    return false;
}

// The service is stopped along with the socket, since a bridge that is already running would
// outlive its socket unit and go on as the old process.
void ServiceRegistration::bootout() {
    collaborators_.serviceManager.stop({bridgeSocketUnit, bridgeServiceUnit});
}

bool ServiceRegistration::bootstrapInstalledUnits() {
    const auto templates = collaborators_.bundlePath / "lib/systemd/user";
    std::error_code error;
    // Checked before `bootout`, so an install without templates returns with the units untouched.
    if (!std::filesystem::exists(templates / bridgeSocketUnit, error) ||
        !std::filesystem::exists(templates / bridgeServiceUnit, error)) {
        return false;
    }
    bootout();
    auto& manager = collaborators_.serviceManager;
    // The service is linked before the socket is started, because the first connection needs it.
    // The chain ends at the first step that fails.
    return manager.linkForThisBoot(templates / bridgeServiceUnit) &&
           manager.linkForThisBoot(templates / bridgeSocketUnit) && manager.start(bridgeSocketUnit);
}

bool ServiceRegistration::ping() {
    return collaborators_.pingBridge(pingTimeout);
}

void ServiceRegistration::storeIdentity() {
    collaborators_.standardDefaults.set(registeredPathKey, currentIdentity());
}

void ServiceRegistration::unregister() {
    bootout();
    if (!collaborators_.serviceManager.unregisterUnits({bridgeSocketUnit, bridgeServiceUnit},
                                                       bridgeSocketUnit)) {
        collaborators_.standardDefaults.removeObject(registeredPathKey);
    }
}

void ServiceRegistration::consumeResetTrigger() {
    const auto trigger = collaborators_.documentsFolder / resetTriggerName;
    std::error_code error;
    // With an empty folder the trigger would be a relative path, looked up in the current
    // directory.
    if (collaborators_.documentsFolder.empty() || !std::filesystem::exists(trigger, error)) {
        return;
    }
    // The trigger is deleted after the unregister, so a process that ends between the two still
    // finds it at the next start.
    unregister();
    ::unlink(trigger.c_str());
}

ServiceRegistration::Outcome ServiceRegistration::ensureRegistered() {
    // Comes before the stored identity is read, so that a reset leads to a new registration in
    // this same run.
    consumeResetTrigger();
    // Asked once: without a manager no step below can do anything, and each
    // would ask systemctl again.
    if (!collaborators_.serviceManager.isAvailable()) {
        return Outcome::noServiceManager;
    }
    const auto current = currentIdentity();
    const auto stored = collaborators_.standardDefaults.value<std::string>(registeredPathKey);

    std::optional<bool> healthy;
    // Only this copy's own registration is pinged here: an answer from another copy's bridge would
    // say nothing about this install, and the ping can take up to two seconds.
    if (status() == ServiceStatus::enabled && stored && *stored == current) {
        healthy = ping();
    }
    // Read again, as the status may have changed while the ping waited.
    const auto now = status();
    if (now == ServiceStatus::enabled && (!stored || *stored != current)) {
        return repairPasses(true);
    }
    switch (now) {
    case ServiceStatus::notRegistered:
    case ServiceStatus::notFound:
        // This attempt counts as the first pass, so after a failure `repairPasses(false)` makes
        // only the second.
        if (registerService() && ping()) {
            storeIdentity();
            return Outcome::registered;
        }
        return repairPasses(false);
    case ServiceStatus::enabled:
        if (!healthy || *healthy) {
            storeIdentity();
            return Outcome::confirmed;
        }
        return repairPasses(true);
    case ServiceStatus::requiresApproval:
        break;
    }
    return Outcome::requiresApproval;
}

// True runs passes 1 and 2, false only pass 2. The templates are tried once the passes have
// failed.
ServiceRegistration::Outcome ServiceRegistration::repairPasses(bool startWithFirstPass) {
    for (int pass = startWithFirstPass ? 1 : 2; pass <= 2; ++pass) {
        bootout();
        unregisterService();
        // The order is needed: units registered while the old ones are still going could be mixed
        // up with them, and the ping can only be answered once the socket is there.
        if (waitForUnregistered() && registerService() && ping()) {
            storeIdentity();
            return Outcome::repaired;
        }
    }
    if (bootstrapInstalledUnits() && ping()) {
        storeIdentity();
        return Outcome::bootstrapped;
    }
    // Leaves the units registered although no ping was answered, so that a later connection may
    // still start the bridge. No identity is stored on this way out.
    bootout();
    unregisterService();
    waitForUnregistered();
    registerService();
    // Asked again, because the manager may have gone away during the passes.
    return collaborators_.serviceManager.isAvailable() ? Outcome::failed : Outcome::noServiceManager;
}

} // namespace quorvel
