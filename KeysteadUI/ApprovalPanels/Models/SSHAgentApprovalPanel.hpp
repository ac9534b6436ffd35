#pragma once

#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

// The SSH agent's approval provider: it decides from the key's policy, from
// reusable sessions mirrored into the session status file, and by asking
// the person (and, for requests with a grant context, the paired phone at
// the same time; the first answer wins).
namespace quorvel {

struct SSHAgentApprovalCacheKey {
    platform::Uuid keyID;
    std::string sessionScope;

    friend auto operator<=>(const SSHAgentApprovalCacheKey&, const SSHAgentApprovalCacheKey&) = default;
};

struct SSHAgentApprovalSession {
    platform::Date createdAt{};
    platform::Date expiresAt{};

    // The earlier of expiresAt and createdAt + ttl, when still ahead of now.
    std::optional<platform::Date> effectiveExpiry(platform::Date now, double ttlSeconds) const;
    bool isValid(platform::Date now, double ttlSeconds) const {
        return effectiveExpiry(now, ttlSeconds).has_value();
    }
};

// Caps the approvals that wait for an answer: 8 in all, 2 per caller. The
// SSH agent's role keeps the one its approvals share.
class SSHPendingApprovalLimiter {
public:
    static constexpr int globalLimit = 8;
    static constexpr int perCallerLimit = 2;

    bool tryAcquire(const std::string& caller);
    void release(const std::string& caller);

private:
    std::mutex lock_;
    int globalCount_ = 0;
    std::map<std::string, int> countsByCaller_;
};

// Keeps the first decision offered.
class SSHApprovalDecisionBox {
public:
    bool offer(SSHAgentApprovalDecision decision);
    std::optional<SSHAgentApprovalDecision> result() const;

private:
    mutable std::mutex lock_;
    std::optional<SSHAgentApprovalDecision> result_;
};

// Lets any party close one request's dialog exactly once, even before the
// dialog exists.
class SSHApprovalModalBox {
public:
    // False when already dismissed: the caller closes its own dialog at once.
    bool setDismissAction(std::function<void()> action);
    // Runs the action at most once, outside the lock.
    void dismiss();
    bool isDismissed() const;

private:
    mutable std::mutex lock_;
    std::function<void()> dismissAction_;
    bool isDismissed_ = false;
};

// What the paired phone answered: `accept` runs when the answer wins (before
// the waiting thread wakes), `reject` when another answer was first.
struct SSHRemoteApprovalCandidate {
    SSHAgentApprovalDecision decision;
    std::function<void()> accept;
    std::function<void()> reject;
};

// Offers a decision to one request; true when it was the first.
using SSHApprovalDelivery = std::function<bool(SSHAgentApprovalDecision)>;

// Shows one request's dialog. presentPrompt returns at once; the dialog
// reports at most one decision through `deliver` (none when it finds the
// modal box dismissed) and installs its close action in the modal box.
class SSHApprovalPrompting {
public:
    virtual ~SSHApprovalPrompting() = default;
    virtual void presentPrompt(const SSHAgentApprovalRequest& request, bool offerSession, bool remoteCapable,
                               SSHApprovalDelivery deliver, std::shared_ptr<SSHApprovalModalBox> modal) = 0;
};

// Where no one can be asked: every prompt is refused at once.
class UnavailableSSHApprovalPrompt final : public SSHApprovalPrompting {
public:
    void presentPrompt(const SSHAgentApprovalRequest&, bool, bool, SSHApprovalDelivery deliver,
                       std::shared_ptr<SSHApprovalModalBox>) override {
        deliver({SSHAgentApprovalDecision::Denied{}});
    }
};

class SSHAgentApprovalPanel final : public SSHAgentApprovalProviding {
public:
    struct Limits {
        std::chrono::milliseconds local{60'000};
        std::chrono::milliseconds jit{120'000};
        std::chrono::milliseconds watchInterval{125};
    };

    struct Collaborators {
        SSHApprovalPrompting& prompter;
        // Where sshSessionTTL is read, at every use.
        platform::UserDefaults& defaults;
        std::filesystem::path statusFile;
        std::int32_t processID;
        platform::Clock& clock;
        SSHPendingApprovalLimiter& limiter;
        Limits limits{};
    };

    // May run on any thread; none when no remote answer will come. The stop
    // token asks it to give up, and it must return soon after: the waiting
    // request ends only once it has.
    using RemoteApproval = std::function<std::optional<SSHRemoteApprovalCandidate>(
        const SSHAgentApprovalRequest&, std::stop_token)>;

    explicit SSHAgentApprovalPanel(Collaborators collaborators);
    SSHAgentApprovalPanel(const SSHAgentApprovalPanel&) = delete;
    SSHAgentApprovalPanel& operator=(const SSHAgentApprovalPanel&) = delete;

    // Set once, before the agent accepts connections; without them the panel
    // decides on this computer only.
    void setRemoteHooks(RemoteApproval remoteApproval,
                        std::function<bool(const SSHAgentApprovalDecision&)> releaseValidation,
                        std::function<void(const SSHAgentApprovalResolution&)> completion);

    // Blocks until decided; never on the thread that shows the dialogs.
    SSHAgentApprovalDecision requestApproval(const SSHAgentApprovalRequest& request) override;
    bool validateDecisionRelease(const SSHAgentApprovalDecision& decision) override;
    void reportCompletion(const SSHAgentApprovalResolution& resolution) override;
    void clearApprovalSessions() override;

    bool hasValidSession(const platform::Uuid& keyID, const std::string& scope);
    std::size_t sessionCount() const;

private:
    struct Pending;

    SSHAgentApprovalDecision approveLocally(const SSHAgentApprovalRequest& request);
    SSHAgentApprovalDecision approveAndOpenSession(const SSHAgentApprovalRequest& request);
    SSHAgentApprovalDecision approveWithJITContext(const SSHAgentApprovalRequest& request, bool offerSession);
    SSHAgentApprovalDecision wait(Pending& pending, std::chrono::milliseconds limit);

    double sessionTTL() const;
    // Under lock_.
    void dropSessions(const std::string& scope);
    void persistSessionStatus(platform::Date now);

    Collaborators collaborators_;
    RemoteApproval remoteApproval_;
    std::function<bool(const SSHAgentApprovalDecision&)> remoteApprovalReleaseValidation_;
    std::function<void(const SSHAgentApprovalResolution&)> remoteApprovalCompletion_;

    mutable std::mutex lock_;
    std::map<SSHAgentApprovalCacheKey, SSHAgentApprovalSession> sessionCache_;
};

} // namespace quorvel
