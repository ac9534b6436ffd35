#pragma once

#include "QuorvelBridgeHost/SSHAgent/SSHAgentAutomationAuthorization.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHAgentIdentities.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHNestedAgent.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHRequesterInspector.hpp"

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"
#include "KeysteadBridge/SSHAgent/SSHKeyPassphrase.hpp"
#include "KeysteadBridge/SSHJIT/SSHAutomationGrantStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadData/Keychain/LegacyReconciliationGuarding.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"
#include "KeysteadCore/Vault/VaultItems.hpp"

#include "Platform/ProcessInfo/ProcessTable.hpp"
#include "Platform/ServiceManagement/ConnectionBounds.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvel {

// The SSH agent: its socket server, and its answers to every request,
// with the whole decision of each signature (SSHAgentSignFlow.cpp,
// SSHAgentSignGrants.cpp). It adopts the socket the service manager
// passed under the activation name, or binds its own path (folder 0700,
// socket 0600; a path too long for a socket address is refused, never cut)
// when it was started without one; a socket another process still answers
// at is left to it. Behind the protection boundary it binds its path in the
// install's socket folder itself, which no program of the user can write:
// none can bind the name first or put another socket in its place.
//
// Only processes of this user are served: a peer of another user is closed
// before its first frame. Every connection has a worker thread of its own
// for its whole life, which reads one frame at a time and answers it; a
// frame whose length cannot be trusted ends the connection unanswered.
// Nothing is cached between requests: every identities and sign request
// reads the vault afresh.
//
// Connections live within the listener's Limits, as the bridge's do: past
// the caps the connection that has waited longest for its peer gives way to
// the new one (one half through a frame counts from its last byte; one whose
// request is being answered never gives way, and with only those open the
// new one is closed); a peer that idles, or stalls in the middle of a frame,
// is closed; a large frame's pages hold only the bytes that arrived, and
// the large frames held at once stay within a budget.
class SSHAgentService {
public:
    using ProcessRef = SSHRequesterProcessRef;
    using RequesterInfo = SSHRequesterInfo;
    // Told whether the reply of a sign request reached the client whole.
    using DeliveryCallback = std::function<void(bool delivered)>;

    // A frame body holds 1 to this many bytes.
    static constexpr std::size_t maximumFrameBodyLength = 0x3FFFF;
    static constexpr std::string_view sessionBindExtension = "session-bind@openssh.com";

    enum class State { stopped, listening, idle };

    struct Limits {
        // Nothing more of a frame for this long, or nothing at all for this
        // long while no request is outstanding.
        std::chrono::milliseconds stall{30000};
        std::chrono::milliseconds idle{600000};
        platform::ConnectionBounds::Caps caps{};
        // Frames over largeFrame bytes take their whole size from this.
        std::size_t frameBudget = 32 * 1024 * 1024;
    };
    // A frame up to this size is read into the connection's own buffer; a
    // larger one into pages of its own that hold only the bytes that
    // arrived and go back to the system with the frame.
    static constexpr std::size_t largeFrame = 16 * 1024;
    // The session bindings a connection keeps, as OpenSSH's own agent keeps
    // them: real ones are a few hundred bytes, one per hop of a forwarded
    // chain.
    static constexpr std::size_t maximumSessionBinds = 16;
    static constexpr std::size_t maximumSessionBindLength = 8 * 1024;

    struct Collaborators {
        std::filesystem::path socketPath;
        VaultMetadataStoring& metadata;
        VaultKeychainStoring& secrets;
        // Asked before a passphrase is written to the keychain.
        LegacyReconciliationGuarding& mutationGuard;
        const platform::ProcessTable& processes;
        // Where ~/.ssh is looked for.
        std::filesystem::path homeDirectory;
        SSHAgentApprovalProviding& approvalProvider;
        SSHKeyPassphraseProviding& passphraseProvider;
        // The OpenSSH client that resolves a client's configuration.
        std::filesystem::path ssh = "/usr/bin/ssh";
        // Where signatures are made.
        SSHNestedAgentPlace signingPlace = SSHNestedAgentPlace::current();
        // A client configuration the known-hosts check reads instead of the
        // person's own.
        std::optional<std::filesystem::path> sshConfiguration{};
        // Validates the automation credential an SSH client's environment
        // carries. None: every presented token is unknown.
        SSHAgentAutomationAuthorization::CredentialValidation automationCredentialValidationProvider{};
        // The credential behind an execution lease. None: no lease binds.
        SSHAgentAutomationAuthorization::LeaseLookup executionLeaseLookupProvider{};
        // Counts one use through a lease; true when it was counted.
        std::function<bool(const platform::Uuid& leaseID, platform::Date now)>
            executionLeaseConsumptionProvider{};
        // Where the leases of terminal sessions and processes are listed.
        std::filesystem::path automationGrantFile = SSHAutomationGrantStore::defaultFileURL();
        // Appends the record of a signature; throws when it cannot. None:
        // nothing is recorded.
        std::function<void(const BridgeAuditRecord&)> auditLogger{};
        // The grants and pending requests of host-bound signatures. None:
        // no request carries a grant context, every one is approved alone.
        SSHJITGrantAuthority* sshJITGrantAuthority = nullptr;
        // The generation of the active remote-approval pairing; none when
        // unpaired (or not given).
        std::function<std::optional<platform::Uuid>()> remotePairingGenerationProvider{};
        // Where the session time-to-live and the remote-approval switch are
        // read, afresh on every use. None: the defaults, remote approval off.
        platform::UserDefaults* settings = nullptr;
        // The socket path lies in the boundary's socket folder: bound here,
        // never adopted from the service manager, the folder used as the
        // install made it.
        bool protectedSocket = false;
        Limits limits{};
    };

    explicit SSHAgentService(Collaborators collaborators);
    // Stops.
    ~SSHAgentService();
    SSHAgentService(const SSHAgentService&) = delete;
    SSHAgentService& operator=(const SSHAgentService&) = delete;

    // Nothing when already started.
    std::error_code start(std::string_view activationName);
    // Closes the socket (removing the file it bound), ends every connection
    // and returns once their threads are done.
    void stop();

    State state() const;
    const std::filesystem::path& socketPath() const noexcept { return socketPath_; }
    bool isSocketAdopted() const;
    // The connections accepted and not yet ended.
    std::size_t connectionCount() const;

    SSHAgentApprovalProviding& approvalProvider() noexcept { return approvalProvider_; }
    SSHKeyPassphraseProviding& passphraseProvider() noexcept { return passphraseProvider_; }

    // Remembers a passphrase that worked, unless keychain changes are held
    // back now; a failure leaves nothing stored and is not reported.
    void storePassphrase(std::string_view passphrase, const platform::Uuid& keyID);

    // The sign decision: the complete reply frame for one sign request of
    // the connection `fd`. It may leave a delivery callback.
    std::vector<std::uint8_t> handleSignRequest(const SSHKeyItem& key, const RequesterInfo& requester, int fd,
                                                std::span<const std::uint8_t> keyBlob,
                                                std::span<const std::uint8_t> data, std::uint32_t flags,
                                                const std::vector<std::vector<std::uint8_t>>& sessionBinds,
                                                DeliveryCallback& delivery);

    // The signature blob for an approved request, through a nested agent.
    std::optional<std::vector<std::uint8_t>>
    signWithNestedAgent(const SSHKeyItem& key, std::optional<std::string_view> passphrase,
                        std::span<const std::uint8_t> keyBlob, std::span<const std::uint8_t> data,
                        std::uint32_t flags,
                        const std::vector<std::vector<std::uint8_t>>& sessionBinds) const;

private:
    struct SignAttempt;
    struct SSHJITEventRecorder;
    struct DeliveryState;
    using SignResult = std::tuple<std::vector<std::uint8_t>, std::string, SSHAgentApprovalDecision>;
    // The signature, its audit label and the decision, or none: obtains the
    // decision, re-checks it around every wait, takes the passphrase an
    // encrypted key needs and signs.
    std::optional<std::tuple<std::vector<std::uint8_t>, std::string, SSHAgentApprovalDecision>>
    authorizeAndSign(SignAttempt& attempt);
    // The request's authentication context, resolved against the hosts the
    // client trusts; a destination the command line left unknown is known
    // once one of the key's hosts proves to be the server's.
    SSHAuthenticationContextResolution
    resolveSignContext(const SSHKeyItem& key, const RequesterInfo& requester, int fd,
                       std::span<const std::uint8_t> keyBlob, std::span<const std::uint8_t> data,
                       const std::vector<std::vector<std::uint8_t>>& sessionBinds,
                       const std::optional<std::string>& destination, bool& destinationUnknown);
    std::optional<SSHJITGrant> reusableSessionGrant(const SSHJITAuthorizationContext& context, double ttl);
    // The pending request an approval is tied to, recorded; false when it
    // could not be made.
    bool openPendingRequest(const SSHAgentApprovalRequest& request, const SSHJITAuthorizationContext& context,
                            const SSHJITEventRecorder& recorder);
    // The reply to a request refused or failed on its way to a signature,
    // with its last events recorded and its outcome reported.
    std::vector<std::uint8_t> refusedSignReply(SignAttempt& attempt,
                                               const std::optional<SSHJITEventRecorder>& recorder);
    // The reply to a request that reached its signature, with its events
    // recorded and a delivery callback left for its outcome.
    std::vector<std::uint8_t> signedReply(SignAttempt& attempt,
                                          const std::optional<SSHJITEventRecorder>& recorder,
                                          SignResult& result, DeliveryCallback& delivery);
    SSHAgentAutomationAuthorizationDecision automationDecision(const SSHKeyItem& key,
                                                               const RequesterInfo& requester, int fd,
                                                               platform::Date now) const;
    // The automation use is counted: the token's credential, or the lease's.
    bool consumeAutomationUse(const SignAttempt& attempt) const;

    // Grant context of a host-bound request: the caller binding it names,
    // and the checks and hooks the sign sequence runs over its cells.
    std::optional<SSHJITAuthorizationContext>
    makeSSHJITContext(const SSHAuthenticationContextResolution& resolution, const SSHKeyItem& key,
                      std::span<const std::uint8_t> keyBlob, const RequesterInfo& requester) const;
    std::optional<ProcessRef> callerProcess(const RequesterInfo& requester) const;
    bool isApprovalRequestActive(int fd, const std::optional<SSHJITAuthorizationContext>& context,
                                 bool pendingCreated, const platform::Uuid& requestID) const;
    bool isSignRequestStillValid(const SignAttempt& attempt);
    bool isAuthorizationStillValid(const SignAttempt& attempt) const;
    bool commitSSHJITDecision(SignAttempt& attempt, const SSHAgentApprovalDecision& decision);
    bool consumePendingRequest(SignAttempt& attempt);
    std::optional<SSHJITGrant> revalidateGrant(const platform::Uuid& grantID,
                                               const SSHJITAuthorizationContext& context, bool recordUse,
                                               bool awaitingActivation) const;
    void revokeQuietly(const std::optional<SSHJITGrant>& grant) const;
    double sessionTTL() const;
    bool isRemoteApprovalEnabled() const;
    std::optional<platform::Uuid> remotePairingGeneration() const;
    // After the reply was written (or not): activates or revokes the
    // session grant, records the last events and reports the outcome.
    void finalizeSSHJITDelivery(bool delivered, const DeliveryState& state);
    void reportApprovalOutcome(const SSHAgentApprovalDecision& decision,
                               const SSHAgentApprovalExecutionOutcome& outcome);
    // One audit record of a signature, with its grant step if it has one; a
    // failed append is logged, never passed on.
    void appendSignRecord(const SSHKeyItem& key, const RequesterInfo& requester,
                          const std::string& approvedBy, std::optional<SSHJITAuditInfo> step) const;
    // The key the blob names is still the same vault key.
    bool isKeyUnchanged(const SSHKeyItem& key, std::span<const std::uint8_t> keyBlob);
    struct Connection {
        uid_t uid = 0;
        std::optional<std::chrono::steady_clock::time_point> idleSince;
        // Closed to make room; its worker has yet to end.
        bool evicted = false;
    };
    class FrameReservation;
    class MappedFrame;
    enum class Received { bytes, ended, timedOut };

    void acceptLoop();
    // Keeps the connections within the caps before a new one of `uid`
    // joins; false when it has to be turned away.
    bool makeRoomFor(uid_t uid);
    void serveConnection(int fd);
    void setIdle(int fd, std::optional<std::chrono::steady_clock::time_point> since);
    // The next whole frame, its length prefix included, in `small` or, over
    // largeFrame bytes, in `large`; none when the connection is to end.
    std::optional<std::span<const std::uint8_t>> readFrame(int fd, std::vector<std::uint8_t>& small,
                                                           MappedFrame& large, FrameReservation& reservation);
    // Some bytes into `bytes`, waiting until `deadline` at most.
    Received receiveSome(int fd, std::span<std::uint8_t> bytes, std::size_t& count,
                         std::chrono::steady_clock::time_point deadline);
    std::vector<std::uint8_t> identitiesAnswer(int fd);
    std::vector<std::uint8_t> signReply(const SSHAgentMessage::SignRequest& request, int fd,
                                        const std::vector<std::vector<std::uint8_t>>& sessionBinds,
                                        DeliveryCallback& delivery);

    std::filesystem::path socketPath_;
    VaultMetadataStoring& metadata_;
    VaultKeychainStoring& secrets_;
    LegacyReconciliationGuarding& mutationGuard_;
    SSHAgentApprovalProviding& approvalProvider_;
    SSHKeyPassphraseProviding& passphraseProvider_;
    SSHAgentIdentities identities_;
    SSHRequesterInspector requesters_;
    SSHNestedAgentPlace signingPlace_;
    std::filesystem::path homeDirectory_;
    std::filesystem::path ssh_;
    std::optional<std::filesystem::path> sshConfiguration_;
    SSHAgentAutomationAuthorization::CredentialValidation credentialValidation_;
    SSHAgentAutomationAuthorization::LeaseLookup leaseLookup_;
    std::function<bool(const platform::Uuid&, platform::Date)> leaseConsumption_;
    std::filesystem::path automationGrantFile_;
    std::function<void(const BridgeAuditRecord&)> auditLogger_;
    SSHJITGrantAuthority* jitAuthority_;
    std::function<std::optional<platform::Uuid>()> pairingGeneration_;
    platform::UserDefaults* settings_;
    const platform::ProcessTable& processTable_;
    const bool protectedSocket_;
    const Limits limits_;
    platform::ConnectionBounds::ByteBudget frameBudget_;

    mutable std::mutex mutex_;
    std::condition_variable connectionsChanged_;
    State state_ = State::stopped;
    bool adopted_ = false;
    // The socket file this listener bound, by device and inode: only that
    // one is removed on stop, never a newer owner's.
    std::optional<std::pair<dev_t, ino_t>> boundFile_;
    int listenFD_ = -1;
    // Written to end the accept loop and every connection.
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    // By descriptor; a worker removes its own before it closes it.
    std::map<int, Connection> connections_;
    // Joined, not detached: a worker's thread-local state (OpenSSL's among
    // it) must be gone by the time stop returns.
    std::map<std::thread::id, std::thread> workers_;
    std::vector<std::thread::id> finishedWorkers_;
    std::thread acceptThread_;
};

} // namespace quorvel
