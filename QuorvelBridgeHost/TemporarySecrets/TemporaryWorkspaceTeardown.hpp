#pragma once

#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

enum class TemporaryWorkspaceTeardownReason { agentEnded, hardTTL, userDeleted };

// Why a person's delete or keep of a temporary workspace did nothing. It
// has no text of its own: the screen that asked chooses what to show.
class TemporaryWorkspaceTeardownError final : public std::exception {
public:
    // notFound: no record has the id, or it went before it could be
    // removed. invalidDestination: the folder to keep the values in is
    // empty or one of the temporary workspaces' folders.
    enum class Case { notFound, invalidDestination };

    explicit TemporaryWorkspaceTeardownError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    // The case's name, for logs.
    const char* what() const noexcept override {
        return kind_ == Case::notFound ? "notFound" : "invalidDestination";
    }

private:
    Case kind_;
};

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
        // Where each revoked grant is recorded. May be none.
        BridgeAuditSink audit;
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

    // The person's deletion, in any phase: the workspace's grants are
    // revoked, then as tearDown with userDeleted. Throws
    // TemporaryWorkspaceTeardownError (notFound) or the store's, the
    // grants' or the vault's error.
    void deleteTemporaryWorkspace(const platform::Uuid& id);
    // The person keeps the values: the workspace's grants are revoked, its
    // record removed, and the items it made that still lie in its folder
    // are moved to `destinationFolder` and made permanent. Gives the
    // bindings that stay valid: the picked items' and the moved ones'.
    // Throws TemporaryWorkspaceTeardownError, or the store's, the grants'
    // or the vault's error; a failed move puts the record back.
    std::vector<TemporaryWorkspaceBinding> keepTemporaryWorkspace(const platform::Uuid& id,
                                                                  std::string_view destinationFolder);

    // The grants among `grants` that keep `record` attached.
    static std::vector<AgentJITGrant> grantsOf(const TemporaryWorkspaceRecord& record,
                                               const std::vector<AgentJITGrant>& grants);

private:
    std::vector<AgentJITGrant> attachedGrants(platform::Date at);
    void revokeGrants(const std::vector<AgentJITGrant>& grants, platform::Date at);
    TemporaryWorkspaceRecord revokeGrantsOfWorkspace(const platform::Uuid& id);
    // Runs the vault work on a removed record; when it fails, the record is
    // written back, so a later pass or action finds it again, and the
    // failure goes on.
    void putBackOnFailure(const TemporaryWorkspaceRecord& removed, const std::function<void()>& work);
    void moveItem(const TemporaryWorkspaceBinding& binding, const std::string& folder);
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
