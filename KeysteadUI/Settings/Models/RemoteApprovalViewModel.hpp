#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalHistory.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"

#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The model behind the settings' remote approval pane: the pairing state the
// remote approval service reports, the pairing of a phone (this computer's
// user authenticated first, then the offer, a pairing poll every two
// seconds and the confirmation of the six-digit code), forgetting the
// phone, and the consent an upgraded installation waits for. Failures end
// as one of a few fixed texts. Main thread only.
namespace quorvel {

namespace remote_approval_texts {
inline constexpr std::string_view pendingConsent =
    "Confirm re-enabling Remote Approval or forget the paired device first.";
inline constexpr std::string_view unavailableHere = "Remote Approval is unavailable in this environment.";
inline constexpr std::string_view cloudUnavailable =
    "The local record store is unavailable on this computer. Try again.";
inline constexpr std::string_view pairingFailed =
    "Login password confirmation or pairing could not be completed.";
inline constexpr std::string_view reenableFailed = "Login password confirmation could not be completed.";
inline constexpr std::string_view remoteFailed = "Remote approval could not be completed. Try again.";
inline constexpr std::string_view pairingNeedsAuthentication =
    "Your login password is required to pair a phone.";
inline constexpr std::string_view reenableNeedsAuthentication =
    "Your login password is required to re-enable Remote Approval.";
// Why this computer's user is asked to authenticate, when pairing and when
// re-enabling.
inline constexpr std::string_view authenticationReason = "Pair a phone for remote JIT approvals.";
inline constexpr std::string_view historyLoadFailed =
    "Approval history could not be loaded. Unlock your phone and refresh to try again.";
inline constexpr std::string_view historySaveFailed =
    "This history entry could not be saved. Your approval decision is unchanged.";
} // namespace remote_approval_texts

// What the model asks of the remote approval service, in this computer's
// role. Each call may throw the service's, the transport's and the
// keychain's errors.
class RemoteApprovalServicing {
public:
    virtual ~RemoteApprovalServicing() = default;
    virtual RemoteApprovalSnapshot snapshot() = 0;
    virtual void beginPairing() = 0;
    virtual void pollPairing() = 0;
    virtual void confirmPairing() = 0;
    virtual void forgetLocal() = 0;
    virtual void unpair() = 0;
    // The phone's inbox for these requests; this computer's role has none
    // and refuses it with the service's `unsupportedRole`.
    virtual void refreshInbox(const std::vector<platform::Uuid>& approvalIDs);
};

// The user's answer to the authentication asked before pairing and before
// re-enabling: authorised, refused, or an error.
struct RemotePairingAuthorization {
    bool authorized = false;
    std::exception_ptr error{};
};

class RemotePairingAuthorizing {
public:
    virtual ~RemotePairingAuthorizing() = default;
    // `reply` runs once, on the main thread.
    virtual void authorizePairing(std::function<void(RemotePairingAuthorization)> reply) = 0;
};

// The text shown for a failure of one family: the transport's
// `unavailable` case has its own, anything else the family's.
enum class RemoteApprovalFailureFamily { pairing, reenable, remote };
std::string remoteApprovalErrorText(RemoteApprovalFailureFamily family, std::exception_ptr failure);

// The seconds left before `expiresAtMilliseconds`, a part second counting
// whole; 0 once it has passed.
std::int64_t remoteApprovalSecondsRemaining(std::int64_t expiresAtMilliseconds, std::int64_t nowMilliseconds);
// Upper-case hexadecimal pairs joined by ":".
std::string remoteApprovalFingerprintText(const std::vector<std::uint8_t>& fingerprint);

// The history entry of one batch of agent requests (not empty) answered or
// left to expire on `peer`; `items` are the resolved items of the batch.
RemoteApprovalHistoryEntry remoteApprovalHistoryEntry(const std::vector<RemoteJITApprovalRequest>& requests,
                                                      const RemoteApprovalPeer& peer,
                                                      RemoteApprovalHistoryDecision decision,
                                                      platform::Date respondedAt,
                                                      std::vector<RemoteApprovalHistoryItem> items);
// The entry of an SSH request that expired unanswered.
RemoteApprovalHistoryEntry remoteApprovalExpiredSSHEntry(const SSHJITRemoteApprovalRequest& request,
                                                         const RemoteApprovalPeer& peer);

// The QR code that carries a pairing payload (its UTF-8 bytes, error
// correction M), without a quiet zone: `size` modules a side, row by row.
struct RemoteApprovalQRCode {
    int size = 0;
    std::vector<bool> modules;
    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y * size + x)]; }
};
// None when the payload cannot be drawn as one.
std::optional<RemoteApprovalQRCode> remoteApprovalPairingQRCode(const std::string& payload);

class RemoteApprovalViewModel {
public:
    struct Dependencies {
        RemoteApprovalServicing& service;
        // None: pairing and re-enabling are refused.
        RemotePairingAuthorizing* pairingAuthorizer = nullptr;
        std::function<bool()> isRemoteApprovalEnabled;
        std::function<bool()> isPendingLegacyConsent;
        std::function<void()> reconcileLegacyUpgrade;
        std::function<void()> grantLegacyConsent;
        std::function<void()> clearLegacyConsent;
        // Milliseconds since 1970, truncated toward zero.
        std::function<std::int64_t()> nowMilliseconds;
        // Runs `work` on the main thread after `nanoseconds`.
        std::function<void(std::uint64_t nanoseconds, std::function<void()> work)> schedule;
        std::uint64_t pairingPollIntervalNanoseconds = 2'000'000'000;
        // None: no history is kept (the app keeps none).
        RemoteApprovalHistoryStoring* historyStore = nullptr;
        std::function<std::vector<RemoteApprovalHistoryItem>(const std::vector<RemoteJITApprovalRequest>&)>
            historyItemResolver = {};
    };

    explicit RemoteApprovalViewModel(Dependencies dependencies);
    RemoteApprovalViewModel(const RemoteApprovalViewModel&) = delete;
    RemoteApprovalViewModel& operator=(const RemoteApprovalViewModel&) = delete;

    const RemoteApprovalSnapshot& snapshot() const noexcept { return snapshot_; }
    bool isWorking() const noexcept { return isWorking_; }
    const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
    bool didConfirmPairing() const noexcept { return didConfirmPairing_; }
    bool needsLegacyConsent() const noexcept { return needsLegacyConsent_; }
    bool isPairingPollRunning() const noexcept { return pollRunning_; }
    const std::vector<RemoteApprovalHistoryEntry>& history() const noexcept { return history_; }
    const std::optional<std::string>& historyErrorMessage() const noexcept { return historyErrorMessage_; }
    std::int64_t nowMilliseconds() const { return dependencies_.nowMilliseconds(); }

    // Called after every change of the state above.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void load();
    void beginPairing();
    void confirmPairing();
    void forgetPairedDevice();
    void reenableRemoteApproval();
    // Refreshes everything, the inbox for `approvalIDs` among it; a call
    // made while one runs (from a change it reported) only asks it for one
    // more pass. The settings pane does not call it.
    void refresh(const std::vector<platform::Uuid>& approvalIDs);

private:
    void refreshPass();
    bool reportUnavailability();
    void updateLegacyConsent();
    void takeFilteredSnapshot();
    bool isPairingInProgress() const;
    void failAction(std::string text);
    // Runs one call of the service with the pane working meanwhile, then
    // takes what it changed; whether the call succeeded.
    bool callService(const std::function<void()>& call);
    // Asks this computer's user, then runs `authorized`; a refusal or an
    // error ends the action with its text.
    void authorizeThen(RemoteApprovalFailureFamily family, std::string_view refused,
                       std::function<void()> authorized);
    void loadHistory();
    void saveHistoryEntry(const RemoteApprovalHistoryEntry& entry);
    void recordExpiredRequests();
    void changed();

    void startPairingPoll();
    void stopPairingPoll();
    void schedulePollIteration(std::uint64_t poll);
    void pollIteration(std::uint64_t poll);

    Dependencies dependencies_;
    RemoteApprovalSnapshot snapshot_{};
    bool isWorking_ = false;
    std::optional<std::string> errorMessage_{};
    bool didConfirmPairing_ = false;
    bool needsLegacyConsent_ = false;
    std::vector<RemoteApprovalHistoryEntry> history_{};
    std::optional<std::string> historyErrorMessage_{};
    // Each poll has its number; a scheduled iteration of an older one ends.
    std::uint64_t currentPoll_ = 0;
    bool pollRunning_ = false;
    bool refreshing_ = false;
    bool refreshRequestedAgain_ = false;
    // Waiting for the next inbox refresh.
    std::set<platform::Uuid> notificationApprovalIDs_{};
    std::function<void()> onChange_{};
    // Replies and timers that outlive the model see it expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
