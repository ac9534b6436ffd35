#pragma once

#include "Quorvel/Approval/ApprovalPrimitives.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCoordinator.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// The approver's race with the paired phone, run by the bridge's
// coordinator: each race waits on a thread of its own, this computer's
// panel runs on the main thread as the approver expects, and the answer
// comes back there.
class RemoteApprovalRace final : public RemoteApprovalCoordinating {
public:
    RemoteApprovalRace(platform::MainExecutor& executor, RemoteApprovalCoordinator& coordinator)
        : executor_(executor), coordinator_(coordinator) {}
    // Withdraws the races still under way, closing their records at the
    // phone, and waits for every race to end.
    ~RemoteApprovalRace() override;
    RemoteApprovalRace(const RemoteApprovalRace&) = delete;
    RemoteApprovalRace& operator=(const RemoteApprovalRace&) = delete;

    void requestApproval(const std::vector<RemoteJITApprovalRequest>& requests, LocalOperation local,
                         LocalDismissal dismissal, ApprovalCancellationRef asking,
                         std::function<void(std::optional<RemoteJITApprovalOutcome>)> done) override;

private:
    platform::MainExecutor& executor_;
    RemoteApprovalCoordinator& coordinator_;
    class OneAnswer;
    struct RaceState;
    struct Race {
        std::thread thread;
        std::shared_ptr<RaceState> state;
    };
    std::mutex mutex_;
    // Those that ended are joined when the next one starts.
    std::vector<Race> races_;
};

} // namespace quorvel
