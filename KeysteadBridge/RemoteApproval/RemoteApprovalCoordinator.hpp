#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCenter.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalMacServicing.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

enum class RemoteApprovalDiagnosticEvent {
    requestBuildSucceeded,
    requestBuildNotPaired,
    requestBuildIdentityMismatch,
    requestBuildFailed,
    requestBatchRejected,
    requestPublishSucceeded,
    requestPublishFailed,
};

std::string_view rawValue(RemoteApprovalDiagnosticEvent event) noexcept;
// The log's "RemoteApproval" category: the failures as errors, the rest
// as detail (debug).
void logRemoteApprovalDiagnostic(RemoteApprovalDiagnosticEvent event);

// Races the phone against the panel on this computer and the lease's
// deadline: the batch goes to the phone, which is polled at pauses growing
// from 125 ms to 2 s, while the panel asks here; the first answer the
// center settles wins. The panel is closed when the answer came from
// elsewhere; the phone's records are closed unless the approval timed out
// (the phone then shows it as expired).
class RemoteApprovalCoordinator final {
public:
    // Runs the approval on this computer (its panel); returns its answer,
    // or superseded once `CancelLocal` closed the panel.
    using LocalApproval = std::function<RemoteJITApprovalOutcome()>;
    // Closes that panel; nothing when none is open.
    using CancelLocal = std::function<void()>;
    using Sleep = std::function<bool(std::chrono::nanoseconds, const RemoteApprovalCancellation&)>;

    struct Collaborators {
        RemoteApprovalCenter& center;
        RemoteApprovalMacServicing& service;
        // The deadline's clock; the polls' pauses too unless `sleep` is given.
        RemoteApprovalClock& clock;
        Sleep sleep = {};
        std::function<void(RemoteApprovalDiagnosticEvent)> diagnostics = logRemoteApprovalDiagnostic;
    };

    static constexpr std::chrono::milliseconds firstPollInterval{125};
    static constexpr std::chrono::milliseconds longestPollInterval{2000};
    // A close still waiting after this long is dropped.
    static constexpr std::chrono::seconds closeTimeLimit{2};

    explicit RemoteApprovalCoordinator(Collaborators collaborators);
    ~RemoteApprovalCoordinator();
    RemoteApprovalCoordinator(const RemoteApprovalCoordinator&) = delete;
    RemoteApprovalCoordinator& operator=(const RemoteApprovalCoordinator&) = delete;

    // None when no remote approval took place (a batch that does not hang
    // together, or another approval under way): the caller asks on this
    // computer alone. Blocks until the approval is settled; `asking`, when
    // given and cancelled, withdraws it (superseded, the panel closed).
    std::optional<RemoteJITApprovalOutcome>
    requestApproval(const std::vector<RemoteJITApprovalRequest>& batch, LocalApproval localApproval,
                    CancelLocal cancelLocal, const RemoteApprovalCancellation* asking = nullptr);

    // Closes run on a thread of their own after the answer is handed back.
    // Test hook: a test waits here for them before it looks at the store.
    void waitForCloses();

private:
    void pollPhone(const std::vector<RemoteJITApprovalRequest>& batch,
                   const RemoteApprovalCenter::Lease& lease, const RemoteApprovalCancellation& cancellation);
    void closeRecords(const std::vector<RemoteJITApprovalRequest>& batch);
    void runCloses();

    RemoteApprovalCenter& center_;
    RemoteApprovalMacServicing& service_;
    RemoteApprovalClock& clock_;
    Sleep sleep_;
    std::function<void(RemoteApprovalDiagnosticEvent)> diagnostics_;

    struct PendingClose {
        platform::Uuid approvalID;
        std::int64_t expiresAtMilliseconds = 0;
        std::chrono::nanoseconds handedOver{};
    };
    std::mutex closesMutex_;
    std::condition_variable closesChanged_;
    std::deque<PendingClose> closes_;
    bool closing_ = false;
    bool stopping_ = false;
    std::thread closer_;
};

} // namespace quorvel
