/*
 * Ends and shortens SSH grants as time passes and as settings, pairings, callers or keys change,
 * and passes the changes on for auditing. invalidateStaleGrantsAtStartup must come first, since it
 * creates authority_, without which passes and settings changes do nothing. start then launches
 * one worker thread that sleeps until deadline_ and runs a sweep, while observe turns
 * notifications into early wakes or settings updates. mutex_ guards deadline_, started_ and
 * stopping_, and is not held during a sweep.
 */
#include "QuorvelBridgeHost/SSHAgent/SSHJITLifecycleDriver.hpp"

#include "KeysteadBridge/RemoteApproval/SSHJITRemoteApproval.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"

#include <exception>
#include <map>
#include <string>
#include <utility>

namespace quorvel {

namespace {

constexpr std::string_view pairingChangedNotification = "app.quorvel.remote-approval-pairing.changed";

std::map<platform::Uuid, SSHJITGrant> byID(const SSHJITGrantSnapshotPayload& snapshot) {
    std::map<platform::Uuid, SSHJITGrant> grants;
    for (const auto* list : {&snapshot.active, &snapshot.history}) {
        for (const auto& grant : *list) {
            // emplace keeps the first entry for an id, so a grant found in both lists keeps its
            // active copy.
            grants.emplace(grant.id, grant);
        }
    }
    return grants;
}

} // namespace

SSHJITLifecycleDriver::SSHJITLifecycleDriver(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

// Observers are removed first so that later notifications do not reach a driver being torn down.
// The join then keeps the members alive until the worker has left them.
SSHJITLifecycleDriver::~SSHJITLifecycleDriver() {
    if (center_) {
        for (const auto& token : observers_) {
            center_->removeObserver(token);
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the worker cannot miss it between testing stopping_ and starting
        // to wait.
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::vector<SSHJITGrantEnd>
SSHJITLifecycleDriver::invalidateStaleGrantsAtStartup(const platform::Date& now,
                                                      const platform::Uuid& runtimeGeneration) {
    // The authority is made once. A later call starts it up again but keeps the generation given
    // first.
    if (!authority_) {
        authority_.emplace(collaborators_.store, runtimeGeneration, collaborators_.uptime,
                           collaborators_.postChange);
    }
    std::vector<SSHJITGrantEnd> ended;
    for (auto& grant : authority_->startUp(now)) {
        ended.push_back({std::move(grant), SSHJITAuditReasonCode::runtimeInvalidated});
    }
    return ended;
}

void SSHJITLifecycleDriver::observe(platform::DistributedNotificationCenter& center) {
    if (center_) {
        return;
    }
    // Only a pointer is kept, and the destructor uses it, so the center must outlive the driver.
    center_ = &center;
    // Settings and pairing changes are applied inside the notification callback, whereas grant and
    // vault changes only wake the worker.
    const auto settings = [this](const platform::Notification&) { applySSHJITSettings(); };
    const auto wake = [this](const platform::Notification&) { scheduleLifecycleWake(); };
    observers_.push_back(
        center.addObserver(std::string(sshJITSettingsChangedNotification), std::nullopt, {}, settings));
    observers_.push_back(
        center.addObserver(std::string(pairingChangedNotification), std::nullopt, {}, settings));
    observers_.push_back(
        center.addObserver(std::string(sshJITGrantChangedNotification), std::nullopt, {}, wake));
    observers_.push_back(center.addObserver(std::string(VaultExternalChangeNotifier::externalDidChange),
                                            std::nullopt, {}, wake));
}

void SSHJITLifecycleDriver::start() {
    std::lock_guard lock(mutex_);
    if (started_) {
        return;
    }
    started_ = true;
    // A deadline of now makes the first pass run at once. The new thread blocks on the mutex until
    // this function returns.
    deadline_ = std::chrono::steady_clock::now();
    worker_ = std::thread([this] { work(); });
}

void SSHJITLifecycleDriver::scheduleLifecycleWake() {
    {
        std::lock_guard lock(mutex_);
        // A wake before start can be dropped because start schedules an immediate pass itself.
        // Several wakes before a pass merge into one, as they only overwrite the deadline.
        if (!started_) {
            return;
        }
        deadline_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void SSHJITLifecycleDriver::work() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
            // Cleared before the pass, so a deadline found afterwards can only come from a wake
            // during it. The mutex is released meanwhile so that wakes and the destructor need not
            // wait for the sweep.
            deadline_.reset();
            lock.unlock();
            const bool live = runLifecycle();
            lock.lock();
            // A wake during the pass keeps its earlier deadline.
            if (!deadline_ && live) {
                // Only live grants need a timed pass. Without them the deadline stays empty and
                // the worker sleeps until a wake or the stop.
                deadline_ = std::chrono::steady_clock::now() + liveGrantInterval;
            }
            continue;
        }
        if (deadline_) {
            // Waking early does no harm, because the loop tests stopping_ and the deadline again.
            changed_.wait_until(lock, *deadline_);
        } else {
            changed_.wait(lock);
        }
    }
}

// Runs one sweep and tells work whether to schedule another by time.
bool SSHJITLifecycleDriver::runLifecycle() {
    if (!authority_) {
        return false;
    }
    // No set and an empty set differ: nullopt means the keys are unknown and rules out no grant,
    // while an empty set rules out every key.
    std::optional<std::set<platform::Uuid>> keys;
    try {
        keys = collaborators_.sessionKeys ? collaborators_.sessionKeys() : std::nullopt;
    } catch (const std::exception&) {
        keys.reset();
    }
    const auto callerIsRunning = [this](const SSHJITCallerBinding& caller) {
        const auto started = collaborators_.processStartTime
                                 ? collaborators_.processStartTime(caller.processID)
                                 : std::nullopt;
        // A process ID can be reused, so the start time must match too. A caller whose start time
        // cannot be had counts as not running.
        return started && *started == caller.processStartTimeSeconds;
    };
    const auto keyAllowsGrants = [&keys](const platform::Uuid& key) { return !keys || keys->contains(key); };
    SSHJITLifecycleSweepResult result;
    try {
        result = authority_->sweepLifecycle(collaborators_.clock.now(), callerIsRunning, keyAllowsGrants);
    } catch (const std::exception&) {
        return false;
    }
    if (!result.ended.empty()) {
        collaborators_.lifecycleAudit.recordSSHLifecycleAudit(result.ended, authority_->runtimeGeneration());
    }
    return result.hasLiveGrants;
}

// Takes a snapshot on each side of the settings refresh and audits the difference.
void SSHJITLifecycleDriver::applySSHJITSettings() {
    if (!authority_) {
        return;
    }
    auto& defaults = collaborators_.sharedDefaults;
    BridgeSettings::synchronizeSharedDefaults(defaults);
    // One time serves both snapshots, the refresh and the records, so the mere passing of time
    // between them does not show up as a policy change.
    const platform::Date now = collaborators_.clock.now();
    // The stored state, judged by nothing but the clocks, on both sides.
    const auto stored = [this, now] { return authority_->currentSnapshot(now); };
    std::optional<SSHJITGrantSnapshotPayload> before;
    try {
        before = stored();
    } catch (const std::exception&) {
        // An unreadable snapshot costs only the audit; the new settings are still applied below.
        before.reset();
    }
    const double ttl = BridgeSettings::sshSessionTTL(defaults);
    const bool remoteEnabled = BridgeSettings::isRemoteApprovalEnabled(defaults);
    std::optional<platform::Uuid> pairing;
    try {
        pairing = collaborators_.pairingGeneration ? collaborators_.pairingGeneration() : std::nullopt;
    } catch (const std::exception&) {
        // A pairing that cannot be read is treated as no pairing.
        pairing.reset();
    }
    try {
        authority_->refreshSettings(remoteEnabled, pairing, now, ttl);
    } catch (const std::exception&) {
        // Left for the next change or pass.
    }
    if (!before) {
        return;
    }
    std::optional<SSHJITGrantSnapshotPayload> after;
    try {
        after = stored();
    } catch (const std::exception&) {
        return;
    }
    if (!collaborators_.policyAudit) {
        return;
    }
    for (const auto& record : policyAuditRecords(*before, *after, authority_->runtimeGeneration(),
                                                 remoteEnabled, pairing, now, collaborators_.random)) {
        // Caught per record, so one failure does not keep the remaining records from being logged.
        try {
            collaborators_.policyAudit(record, false);
        } catch (...) {
            // The change stands; the logger marks its history incomplete.
        }
    }
}

// Compares the two snapshots grant by grant, in id order. Grants present in only one of them give
// no record.
std::vector<BridgeAuditRecord>
SSHJITLifecycleDriver::policyAuditRecords(const SSHJITGrantSnapshotPayload& before,
                                          const SSHJITGrantSnapshotPayload& after,
                                          const platform::Uuid& runtimeGeneration, bool remoteApprovalEnabled,
                                          const std::optional<platform::Uuid>& pairingGeneration,
                                          platform::Date now, platform::crypto::RandomSource& random) {
    const auto afterByID = byID(after);
    std::vector<BridgeAuditRecord> records;
    for (const auto& [id, old] : byID(before)) {
        const auto found = afterByID.find(id);
        if (found == afterByID.end()) {
            continue;
        }
        const SSHJITGrant& grant = found->second;
        SSHJITAuditEvent event = SSHJITAuditEvent::grantShortened;
        // This reason also stands for a new revocation unless the grant came from a paired iPhone
        // and one of the cases below explains it better.
        SSHJITAuditReasonCode reason = SSHJITAuditReasonCode::settingShortened;
        if (!old.revokedAt && grant.revokedAt) {
            event = SSHJITAuditEvent::revoked;
            if (grant.source.kind == SSHJITApprovalSourceKind::pairedIPhone) {
                // Tested before the pairing, so when remote approval is off and the pairing
                // differs as well, the record says remoteApprovalDisabled.
                if (!remoteApprovalEnabled) {
                    reason = SSHJITAuditReasonCode::remoteApprovalDisabled;
                } else if (grant.source.pairingGenerationID != pairingGeneration) {
                    reason = SSHJITAuditReasonCode::pairingChanged;
                }
            }
        } else if (!(grant.effectiveExpiresAt < old.effectiveExpiresAt)) {
            // An equal or later expiry is not a shortening. Moving from 10:00 to 09:30 gives a
            // record; staying at 10:00 or moving to 10:30 gives none.
            continue;
        }
        BridgeAuditRecord record;
        record.command = BridgeRequestType::sshAgentSign;
        record.itemId = grant.keyID.uppercaseString();
        record.itemName = grant.keyName;
        record.approvedBy = std::string(policyApprovedBy);
        // A revoked grant carries its own revocation time; one that was only shortened takes the
        // time of the settings change.
        record.timestamp = grant.revokedAt.value_or(now);
        record.sshJIT = SSHJITAuditInfo::forGrant(event, grant, runtimeGeneration, reason, random);
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace quorvel
