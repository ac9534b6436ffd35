#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHJITGrantLifecycle.hpp"

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

// The SSH agent's grants over their store for one runtime: the start-up
// invalidation makes the runtime's grant authority under its generation;
// afterwards one worker thread ends grants whose time, caller or key is
// gone, waking on a one-shot deadline, and settings or pairing changes
// shorten or end grants, each ending or change audited.
//
// While live grants remain a pass runs every second, since a caller's exit
// is only seen by looking; with none the worker sleeps until a grant or
// vault change announced by any process wakes it.
class SSHJITLifecycleDriver final : public SSHJITGrantInvalidating {
public:
    using ProcessStartTime = std::function<std::optional<std::uint64_t>(std::int32_t)>;
    // The keys whose approval policy allows session grants; none when the
    // key list cannot be read (then no grant ends for its key).
    using SessionKeys = std::function<std::optional<std::set<platform::Uuid>>()>;
    using PairingGeneration = std::function<std::optional<platform::Uuid>()>;

    struct Collaborators {
        // The SSH JIT store; it must outlive the driver, as must everything
        // referenced here.
        AuthorityStoring& store;
        const platform::Clock& clock;
        SSHJITGrantAuthority::MonotonicClock uptime;
        SSHJITGrantChangePosting postChange;
        // The suite holding the SSH settings.
        platform::UserDefaults& sharedDefaults;
        ProcessStartTime processStartTime;
        SessionKeys sessionKeys;
        // The active pairing's generation. None: never paired.
        PairingGeneration pairingGeneration;
        SSHLifecycleAuditing& lifecycleAudit;
        // Where the "ssh-policy" records go.
        BridgeAuditSink policyAudit;
        platform::crypto::RandomSource& random = platform::crypto::systemRandom();
    };

    static constexpr std::string_view policyApprovedBy = "ssh-policy";
    static constexpr std::chrono::milliseconds liveGrantInterval{1000};

    explicit SSHJITLifecycleDriver(Collaborators collaborators);
    ~SSHJITLifecycleDriver() override;
    SSHJITLifecycleDriver(const SSHJITLifecycleDriver&) = delete;
    SSHJITLifecycleDriver& operator=(const SSHJITLifecycleDriver&) = delete;

    // Makes the authority of `runtimeGeneration` (once) and ends what
    // earlier generations left.
    std::vector<SSHJITGrantEnd>
    invalidateStaleGrantsAtStartup(const platform::Date& now,
                                   const platform::Uuid& runtimeGeneration) override;

    // None before the start-up invalidation.
    SSHJITGrantAuthority* authority() noexcept { return authority_ ? &*authority_ : nullptr; }

    // Observes settings, pairing, grant and vault changes in `center`, which
    // must outlive the driver. Once.
    void observe(platform::DistributedNotificationCenter& center);

    // Starts the worker with a pass due now; later calls do nothing.
    void start();
    // Moves the next pass to now; nothing before start.
    void scheduleLifecycleWake();
    // One pass; whether live grants remain.
    bool runLifecycle();
    // Re-reads the SSH settings into the authority and audits what changed.
    void applySSHJITSettings();

    // The "ssh-policy" records of the grants in both snapshots that a
    // settings change revoked or shortened.
    static std::vector<BridgeAuditRecord>
    policyAuditRecords(const SSHJITGrantSnapshotPayload& before, const SSHJITGrantSnapshotPayload& after,
                       const platform::Uuid& runtimeGeneration, bool remoteApprovalEnabled,
                       const std::optional<platform::Uuid>& pairingGeneration, platform::Date now,
                       platform::crypto::RandomSource& random);

private:
    void work();

    Collaborators collaborators_;
    std::optional<SSHJITGrantAuthority> authority_;
    platform::DistributedNotificationCenter* center_ = nullptr;
    std::vector<platform::ObserverToken> observers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool stopping_ = false;
    // None: the distant future.
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::thread worker_;
};

} // namespace quorvel
