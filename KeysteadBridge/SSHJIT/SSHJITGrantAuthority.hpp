#pragma once

#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantRecords.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace platform {
class DistributedNotificationCenter;
}

// Posted, with this object and nothing else, by whichever process changed
// SSH grants or pending requests.
inline constexpr std::string_view sshJITGrantChangedNotification = "app.quorvel.ssh-jit-grant.changed";
inline constexpr std::string_view sshJITGrantChangedObject = "app.quorvel.ssh-jit";

// Announces a change of SSH grants or pending requests.
using SSHJITGrantChangePosting = std::function<void()>;
// Posts sshJITGrantChangedNotification through `center`, which must outlive
// the poster.
SSHJITGrantChangePosting sshJITGrantChangePoster(platform::DistributedNotificationCenter& center);

// A grant that ended, with why.
struct SSHJITGrantEnd {
    SSHJITGrant grant;
    SSHJITAuditReasonCode reason = SSHJITAuditReasonCode::runtimeInvalidated;

    friend bool operator==(const SSHJITGrantEnd&, const SSHJITGrantEnd&) = default;
};

struct SSHJITLifecycleSweepResult {
    std::vector<SSHJITGrantEnd> ended;
    bool hasLiveGrants = false;

    friend bool operator==(const SSHJITLifecycleSweepResult&, const SSHJITLifecycleSweepResult&) = default;
};

struct SSHJITGrantRevocationResult {
    SSHJITGrant grant;
    // False when the grant had ended before this call.
    bool didRevoke = false;

    friend bool operator==(const SSHJITGrantRevocationResult&, const SSHJITGrantRevocationResult&) = default;
};

// The SSH just-in-time grants and pending SSH requests kept in one SSH
// authority store. The SSH agent keeps one authority for its run; the
// bridge makes short-lived ones over the same store. Every authority of a
// process shares one lock, so their store writes never interleave; between
// processes only the store's file lock orders them.
//
// Two clocks: the wall-clock dates callers pass in, and the uptime, which
// bounds a grant's life when the wall clock is moved back and shows a reboot
// by going backwards. No audit records are written here: what ends or
// changes grants is returned for the caller to audit.
class SSHJITGrantAuthority final {
public:
    using MonotonicClock = std::function<double()>;
    using CallerCheck = std::function<bool(const SSHJITCallerBinding&)>;
    using KeyCheck = std::function<bool(const platform::Uuid&)>;
    // The revocation date of a grant, or none to leave it.
    using RevocationDecision = std::function<std::optional<platform::Date>(const SSHJITGrantPayload&)>;

    // Pending requests lapse this long after they are made unless accepted.
    static constexpr double pendingRequestLifetime = 120;
    // Ended grants stay listed this long after their record expires.
    static constexpr double grantHistoryRetention = 2'592'000;
    // How far the wall clock may go back before grants and requests end.
    static constexpr double clockRollbackTolerance = 5;

    // Touches neither the store nor the process lock. `store` must outlive
    // the authority.
    SSHJITGrantAuthority(AuthorityStoring& store, platform::Uuid runtimeGeneration,
                         MonotonicClock monotonicClock, SSHJITGrantChangePosting postChange);

    const platform::Uuid& runtimeGeneration() const noexcept { return runtimeGeneration_; }

    // The lock every authority of this process holds while it works.
    static std::mutex& processLock();

    // Grant side of one signature.

    // A stored, activated grant that serves the context now, revalidated (its
    // end possibly earlier); no use is counted. Grants found unusable for
    // good on the way are revoked.
    std::optional<SSHJITGrant> reusableGrant(const SSHJITAuthorizationContext& context,
                                             bool remoteApprovalEnabled,
                                             const std::optional<platform::Uuid>& pairingGenerationID,
                                             platform::Date now, double sessionTTL);
    // A new grant after an approval given at `approvedAt` (default now) and
    // at uptime `approvalUptime`, for `durationSeconds`.
    SSHJITGrant issueGrant(const SSHJITAuthorizationContext& context, const platform::Uuid& approvalID,
                           const SSHJITApprovalSource& source, std::optional<platform::Date> approvedAt,
                           std::optional<double> approvalUptime, double durationSeconds,
                           bool requiresDeliveryActivation, platform::Date now);
    // The grant, checked again (and with `recordUse` one more use counted),
    // or none when it can no longer serve. With `allowPendingActivation`
    // only a grant still waiting for its activation serves.
    std::optional<SSHJITGrant>
    revalidateGrant(const platform::Uuid& grantID, const SSHJITAuthorizationContext& context,
                    bool remoteApprovalEnabled, const std::optional<platform::Uuid>& pairingGenerationID,
                    bool recordUse, bool allowPendingActivation, double sessionTTL, platform::Date now);
    // Activates a grant issued to wait for it; none for any other grant.
    std::optional<SSHJITGrant> activateGrant(const platform::Uuid& grantID,
                                             const SSHJITAuthorizationContext& context,
                                             bool remoteApprovalEnabled,
                                             const std::optional<platform::Uuid>& pairingGenerationID,
                                             platform::Date now, double sessionTTL);

    // Pending requests. Only the authority that made a request can
    // validate, accept or consume it: its wall-clock watermark lives here.

    SSHJITPendingRequest createPendingRequest(const platform::Uuid& requestID,
                                              const SSHJITAuthorizationContext& context, bool allowsSession,
                                              std::optional<double> offeredDurationSeconds,
                                              platform::Date now);
    bool validatePendingRequest(const platform::Uuid& requestID, const SSHJITAuthorizationContext& context,
                                platform::Date now);
    // Lifts the 120-second limit.
    bool acceptPendingRequest(const platform::Uuid& requestID, const SSHJITAuthorizationContext& context,
                              platform::Date now);
    bool consumePendingRequest(const platform::Uuid& requestID, const SSHJITAuthorizationContext& context,
                               platform::Date now);
    bool cancelPendingRequest(const platform::Uuid& requestID, platform::Date now);
    // The requests of a caller, by scope or process identifier, ended; their
    // ids in store order. Store failures pass through unchanged.
    std::vector<platform::Uuid> cancelCallerPendingRequests(const std::optional<std::string>& scope,
                                                            const std::set<std::int32_t>& processIDs,
                                                            platform::Date now);
    std::vector<platform::Uuid> cancelAllPendingRequests(platform::Date now);

    // Lifecycle.

    // Ends the grants and never-used requests of earlier agent runs; the
    // grants so ended.
    std::vector<SSHJITGrant> startUp(platform::Date now);
    // Checks every live grant against the current settings and pairing,
    // shortening or ending it.
    void refreshSettings(bool remoteApprovalEnabled, const std::optional<platform::Uuid>& pairingGenerationID,
                         platform::Date now, double sessionTTL);
    SSHJITGrantRevocationResult revokeGrant(const platform::Uuid& grantID, platform::Date now);
    std::vector<SSHJITGrant> revokeLiveGrants(platform::Date now);
    std::vector<SSHJITGrant> revokeCallerGrants(const std::optional<std::string>& scope,
                                                const std::set<std::int32_t>& processIDs, platform::Date now);
    // Ends grants whose time, caller or key is gone.
    SSHJITLifecycleSweepResult sweepLifecycle(platform::Date now, const CallerCheck& callerIsRunning,
                                              const KeyCheck& keyAllowsGrants);

    // The state as the signing path would judge it now; writes nothing but
    // the routine clean-ups.
    SSHJITGrantSnapshotPayload snapshot(platform::Date now, bool remoteApprovalEnabled,
                                        const CallerCheck& callerIsRunning, double sessionTTL);
    // The stored state at `now` with only the clocks, the generation and the
    // 24-hour ceiling applied: what a settings change is judged against.
    SSHJITGrantSnapshotPayload currentSnapshot(platform::Date now);

private:
    struct CandidateInputs;
    enum class Activation { required, pendingOnly, activate, notChecked };

    AuthorityRecord checkedCandidate(const AuthorityRecord& record, const CandidateInputs& inputs,
                                     Activation activation, bool recordUse) const;
    // The payload checkedCandidate makes of a stored one.
    SSHJITGrantPayload checkedPayload(SSHJITGrantPayload payload, const CandidateInputs& inputs,
                                      Activation activation, bool recordUse) const;

    // The unrevoked grant records of one list of the store's records by
    // their binding digest, so that a signature looks only at its caller's
    // grants; built again only when the store hands out another list, that
    // is once the stored records changed.
    struct GrantIndex;
    // With processLock held.
    std::shared_ptr<const GrantIndex> currentGrantIndex();
    // The grant a check of the stored record serves, when that check would
    // store nothing new: its date to the second, its uptime within a second
    // and the rest as stored. None where it would, and where it refuses.
    std::optional<SSHJITGrant> unchangedCheck(const AuthorityRecord& record,
                                              const SSHJITGrantPayload& payload,
                                              const CandidateInputs& inputs) const;
    std::optional<AuthorityRecord> updateOrEnd(const AuthorityStoring::Transform& transform,
                                               const platform::Uuid& id, const ByteString& digest,
                                               platform::Date now);
    std::optional<SSHJITGrant> revalidate(const platform::Uuid& grantID,
                                          const SSHJITAuthorizationContext& context,
                                          const CandidateInputs& inputs, Activation activation,
                                          bool recordUse);

    // With processLock held.
    void prunePendingRequests(platform::Date date);
    void pruneOldGrants(platform::Date now);
    std::vector<SSHJITGrant> revokeAllGrants(const RevocationDecision& decide);
    std::vector<platform::Uuid> cancelPendingWhere(const std::function<bool(const AuthorityRecord&)>& matches,
                                                   platform::Date now);
    bool cancelPendingLocked(const platform::Uuid& requestID, platform::Date now);

    bool checkPendingClock(const platform::Uuid& requestID, platform::Date now);
    // checkPendingClock, cancelling the request when it refuses.
    bool pendingClockAllows(const platform::Uuid& requestID, platform::Date now);
    void dropWatermark(const platform::Uuid& requestID);

    AuthorityStoring& store_;
    platform::Uuid runtimeGeneration_;
    MonotonicClock monotonicClock_;
    SSHJITGrantChangePosting postChange_;

    // Guarded by processLock.
    std::shared_ptr<const GrantIndex> grantIndex_;

    std::mutex pendingClockLock_;
    std::map<platform::Uuid, platform::Date> pendingLastValidatedAt_;
};

} // namespace quorvel
