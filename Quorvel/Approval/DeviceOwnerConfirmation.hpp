#pragma once

#include "Quorvel/Approval/ApprovalPrimitives.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {

// Device-owner confirmation with the login password, one evaluation per
// request identifier. Main thread only.
class LABiometricAuthenticator final : public BiometricAuthenticating {
public:
    explicit LABiometricAuthenticator(platform::DeviceOwnerAuthentication& authentication);

    bool canAuthenticate() override;
    // A second authentication under the same identifier replaces the first
    // in the table without ending it.
    void authenticate(const std::string& reason, const platform::Uuid& requestID,
                      std::function<void(bool)> done) override;
    void authenticateTellingWhy(const std::string& reason, const platform::Uuid& requestID,
                                std::function<void(Answer)> done) override;
    void cancel(const platform::Uuid& requestID) override;

    std::size_t activeCount() const noexcept { return activeContexts_.size(); }

private:
    platform::DeviceOwnerAuthentication& authentication_;
    std::map<platform::Uuid, std::uint64_t> activeContexts_;
};

// Timers on a thread of their own whose work runs on the main executor.
class ExecutorTimers final : public ApprovalTimers {
public:
    explicit ExecutorTimers(platform::MainExecutor& executor);
    ~ExecutorTimers() override;
    ExecutorTimers(const ExecutorTimers&) = delete;
    ExecutorTimers& operator=(const ExecutorTimers&) = delete;

    std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel(std::uint64_t timer) override;

private:
    struct State;
    void loop();

    platform::MainExecutor& executor_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace quorvel
