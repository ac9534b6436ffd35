#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalMacServicing.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalPairingMessages.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The one place through which this computer pairs with a phone and then
// exchanges approvals with it. Every process that needs it (the bridge,
// the SSH agent, the app's settings) builds its own; they share only the
// keychain items, the record store and the pairing-changed notification.
//
// Its state is held under one lock, which no call keeps across a record
// store call: other calls may run in that gap, as they would between the
// awaits of an actor, so every step checks after such a call that the
// attempt it works on is still the current one (`stale` otherwise).
namespace quorvel {

inline constexpr std::string_view remoteApprovalPairingChangedNotification =
    "app.quorvel.remote-approval-pairing.changed";
inline constexpr std::string_view remoteApprovalPairingChangedObject = "app.quorvel.remote-approval";

// The phone's answer to an SSH approval request.
struct SSHJITRemoteOutcome {
    enum class Kind { approved, denied };
    Kind kind = Kind::denied;
    // approved only.
    std::optional<SSHJITApprovalMode> mode;
    std::optional<std::int64_t> durationSeconds;
    SSHJITApprovalSource source;

    friend bool operator==(const SSHJITRemoteOutcome&, const SSHJITRemoteOutcome&) = default;
};

class RemoteApprovalService final : public RemoteApprovalMacServicing {
public:
    struct Collaborators {
        RemoteApprovalRole role = RemoteApprovalRole::mac;
        std::shared_ptr<RemoteApprovalTransporting> transport;
        std::shared_ptr<const RemoteApprovalIdentityStore> identityStore;
        // Wall-clock milliseconds since 1970. None: the system's.
        std::function<std::int64_t()> nowMilliseconds = {};
        // None: the host name.
        std::optional<std::string> localLabel = std::nullopt;
        std::optional<std::vector<RemoteApprovalPeerCapability>> localCapabilities =
            std::vector<RemoteApprovalPeerCapability>{RemoteApprovalPeerCapability::splitNotificationChannels,
                                                      RemoteApprovalPeerCapability::sshJIT,
                                                      RemoteApprovalPeerCapability::vaultJIT};
        // Called when this computer drops its pairing (remote SSH approval
        // goes off with it).
        std::function<void()> pairingInvalidationHandler = {};
        // Tells the user's other processes that the pairing changed.
        std::function<void()> postPairingChanged = {};
        // Clears the consent an upgraded install waits for; not called
        // under tests.
        std::function<void()> clearLegacyConsent = {};
    };

    explicit RemoteApprovalService(Collaborators collaborators);

    RemoteApprovalRole role() const noexcept { return role_; }
    RemoteApprovalSnapshot snapshot() const;

    // The pairing steps. Each throws RemoteApprovalServiceError, and the
    // transport's and the identity store's own errors unchanged where the
    // step says so.
    void beginPairing();
    void pollPairing();
    void confirmPairing();
    // Deletes the active pairing here (not the phone's) and resets.
    void forgetLocalPairing();
    // Takes up the pairing as it is stored now, which another process (or
    // another service of this one) may have made or removed since: a
    // revocation the bridge applied, a pairing finished elsewhere. Nothing
    // changes while a pairing attempt of this service is under way, nor
    // when the stored pairing cannot be read.
    void followStoredPairing();

    // The current generation, for steps that begin outside the lock.
    std::int64_t pairingGeneration() const;

    // The agent JIT requests of one bridge request: sealed for the phone and
    // saved in one batch, each polled once per call, then withdrawn.
    void publishRequest(const std::vector<RemoteJITApprovalRequest>& requests) override;
    std::optional<RemoteJITApprovalOutcome> pollDecision(const RemoteJITApprovalRequest& request) override;
    void closeRequest(const platform::Uuid& approvalID, std::int64_t expiresAtMilliseconds) noexcept override;

    // SSH approvals, for a pairing that offers them: the request sealed and
    // saved, the phone's answer taken once, the checks that an answer or its
    // source still stands for the active pairing, and this computer's
    // signed word of what it did with an approval, which replaces the
    // phone's answer in the same record for 24 hours.
    void publishSSHRequest(const SSHJITRemoteApprovalRequest& request);
    std::optional<SSHJITRemoteOutcome> pollSSHDecision(const SSHJITRemoteApprovalRequest& request);
    bool isSSHDecisionCurrent(const SSHJITRemoteApprovalRequest& request) noexcept;
    bool isSSHApprovalSourceCurrent(const SSHJITApprovalSource& source) noexcept;
    void publishSSHAcknowledgement(const SSHJITRemoteApprovalRequest& request,
                                   SSHJITRemoteAcknowledgementOutcome outcome,
                                   std::optional<std::int64_t> acceptedDurationSeconds,
                                   std::optional<std::int64_t> effectiveExpiresAtMilliseconds);

    // The phone's side: a pairing waiting in the keychain to be revoked is
    // dropped here when it is still the active one, its sealed notice
    // published (again on every call until that succeeds, a notice already
    // in the zone counting), and then forgotten. Nothing in this computer's
    // role.
    // No phone app ships, and this computer's role never calls it.
    // Test hook: the tests play the phone's side of a revocation with it.
    void publishPendingRevocation();

    // The phone's reading of one record, no store call: a pending agent
    // request signed by this computer for the pairing (one that has run out
    // since is still read, when it was valid at its issue), and this
    // computer's acknowledgement of an SSH approval. invalidRequest for
    // anything else.
    // No program of this system opens them.
    // Test hook: the tests play the phone to read what this computer sealed.
    PendingApproval openApprovalRequest(const RemoteApprovalTransportRecord& record,
                                        const RemoteApprovalStoredPairing& pairing,
                                        const RemoteApprovalCryptoContext& context,
                                        std::int64_t nowMilliseconds) const;
    // Test hook: the phone's side, as above.
    SSHJITRemoteAcknowledgement openSSHAcknowledgement(const RemoteApprovalTransportEnvelope& envelope,
                                                       const RemoteApprovalStoredPairing& pairing,
                                                       const RemoteApprovalCryptoContext& context) const;
    void publishRevocation(const RemoteApprovalStoredPairing& pairing);

private:
    using Lock = std::unique_lock<std::mutex>;

    // Runs `call` with the lock released, as a suspension.
    template <class Call>
    auto suspended(Lock& lock, Call&& call) -> decltype(call());

    void resetPairingStateLocked();
    void ensureCurrentPairingAttempt(const std::optional<platform::Uuid>& token,
                                     std::int64_t generation) const;
    void ensureCurrentMacSession(const MacPairingSession& session) const;
    std::int64_t now() const;
    void postPairingChanged() const;
    // The keychain items of the pairing gone, the others told; throws the
    // keychain's refusal before anything else happens.
    void removeLocalPairing();
    // Applies the phone's revocation of `pairing` when one is in the zone:
    // the pairing goes here too, and the call fails with notPaired. Returns
    // when there is none; `invalidRequest` for a notice that does not open
    // or names another pairing, which leaves the pairing in place.
    void checkRevocationsLocked(Lock& lock, const RemoteApprovalStoredPairing& pairing);
    // The committed pairing records that carried `generationID`'s attempt.
    void deletePairingRecordsOf(Lock& lock, const platform::Uuid& generationID);

    RemoteApprovalRole role_;
    std::shared_ptr<RemoteApprovalTransporting> transport_;
    std::shared_ptr<const RemoteApprovalIdentityStore> identityStore_;
    std::function<std::int64_t()> nowMilliseconds_;
    std::string localLabel_;
    std::optional<std::vector<RemoteApprovalPeerCapability>> localCapabilities_;
    std::function<void()> pairingInvalidationHandler_;
    std::function<void()> postPairingChanged_;
    std::function<void()> clearLegacyConsent_;

    mutable std::mutex mutex_;
    RemoteApprovalPairingStatus pairingStatus_;
    std::optional<MacPairingSession> macSession_;
    std::set<platform::Uuid> consumedDecisionIDs_;
    std::int64_t pairingGeneration_ = 0;
    std::optional<platform::Uuid> beginPairingToken_;
};

// Milliseconds since 1970 on the wall clock, truncated toward zero.
std::int64_t remoteApprovalWallClockMilliseconds();

} // namespace quorvel
