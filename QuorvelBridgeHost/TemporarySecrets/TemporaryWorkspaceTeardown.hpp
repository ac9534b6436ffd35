#pragma once

#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceStore.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

enum class TemporaryWorkspaceTeardownReason { agentEnded, hardTTL, userDeleted };

// Ends temporary workspaces: a sweep every 30 seconds finds those whose
// agent holds no grant on them any more, gives them a grace period, and
// then, or at their hard expiry, revokes their grants and deletes the
// values made for the agent from the vault. Items the person picked from
// the vault, or moved out of the workspace's folder, stay.
//
// Removing the record comes first and is atomic in the store, so of two
// processes ending one workspace exactly one deletes its values.
//
// The passes and their vault work run on the main thread; the timer has a
// thread of its own.
class TemporaryWorkspaceTeardown {
public:
    using SessionLiveness =
        std::function<TerminalSessionLiveness(const std::optional<std::string>& sessionScope)>;

    struct Dependencies {
        TemporaryWorkspaceStore& store;
        // Touched on the main thread only.
        VaultRepositoryProviding& vault;
        AgentJITGrantStoring& grants;
        platform::MainExecutor& mainExecutor;
        const platform::Clock& clock;
        SessionLiveness liveness;
        // After a revocation. May be none.
        std::function<void()> grantsChanged;
        // A workspace whose values were deleted. May be none.
        std::function<void(const TemporaryWorkspaceRecord&, TemporaryWorkspaceTeardownReason)> onDeleted;
    };

    static constexpr std::chrono::seconds sweepInterval{30};

    explicit TemporaryWorkspaceTeardown(Dependencies dependencies);
    ~TemporaryWorkspaceTeardown();
    TemporaryWorkspaceTeardown(const TemporaryWorkspaceTeardown&) = delete;
    TemporaryWorkspaceTeardown& operator=(const TemporaryWorkspaceTeardown&) = delete;

    // The first pass runs at once; again after stop() starts a new loop.
    void start();
    void stop();

    // One pass, on the main thread. Never throws.
    void sweep();
    // On the main thread: the record is gone from the store and its values
    // from the vault. A record already removed ends quietly. Throws the
    // store's or the vault's error, after putting the record back.
    void tearDown(const TemporaryWorkspaceRecord& record, TemporaryWorkspaceTeardownReason reason);

    // The grants among `grants` that keep `record` attached.
    static std::vector<AgentJITGrant> grantsOf(const TemporaryWorkspaceRecord& record,
                                               const std::vector<AgentJITGrant>& grants);

private:
    std::vector<AgentJITGrant> attachedGrants(platform::Date at);
    void revokeGrants(const std::vector<AgentJITGrant>& grants, platform::Date at);
    std::vector<TemporaryWorkspaceBinding> itemsToRemove(const TemporaryWorkspaceRecord& record);
    void deleteFolderWhenEmpty(const TemporaryWorkspaceRecord& record);

    Dependencies dependencies_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread loop_;

    // A pass already queued on the main thread outlives stop(); it looks
    // here first, so it never runs on a stopped or destroyed teardown.
    struct PassGate {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<PassGate> gate_;
};

} // namespace quorvel
