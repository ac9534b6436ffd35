#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterLastSnapshot.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterRefreshSnapshot.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterSnapshotLoader.hpp"
#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The Access Center's state: the last snapshot it shows, and the cells of
// its refresh and of its grant actions.
struct AccessCenterGrantState {
    bool isRefreshingAccessCenter = false;
    // The one follow-up asked for while a refresh ran: whether it reloads
    // the vault's items.
    std::optional<bool> pendingAccessCenterVaultMetadataRefresh;
    std::optional<std::string> loadError;
    // Current HTTP admission grants first, then earlier ones.
    std::vector<MCPHTTPGrantSummary> httpGrants;
    std::optional<std::string> httpGrantLoadError;
    std::set<platform::Uuid> revokingSSHGrantIDs;
    // Pending SSH requests whose cancellation is on its way: a second press
    // sends nothing.
    std::set<platform::Uuid> cancellingSSHRequestIDs;
    std::optional<std::string> revokeError;
    std::optional<std::string> mcpRenewalMessage;
    std::optional<platform::Uuid> lastNotifiedAgentLeakEventID;

    // The last snapshot applied, but for two things: an SSH snapshot that
    // failed keeps the SSH lists and lease count shown before, and the grants
    // show a revoke or a renewal at once, before the bridge's next snapshot.
    AccessCenterRefreshSnapshot snapshot;
};

// The data side of the Access Center screen: its refresh (one at a time,
// requests during one collapsing into a single follow-up), the grant
// actions that go to the bridge, and the check that turns a fresh leak
// incident into one desktop notification. Main thread only; the loader
// pass, the HTTP grant list and every bridge call run on the executor's
// pool and come back to the main thread. A refresh that outlives the model
// still stores its snapshot as the last one.
class AccessCenterGrantModel {
public:
    static constexpr std::string_view allSessions = "all-sessions";
    static constexpr std::string_view httpGrantsFailedPrefix = "HTTP grants could not be refreshed. ";
    static constexpr std::string_view renewedMessage =
        "Admission renewed. The wrapped MCP server keeps running.";
    static constexpr std::string_view agentRevokeAllFailedPrefix = "Vault and MCP grants: ";
    static constexpr std::string_view sshRevokeAllFailedPrefix = "SSH grants: ";
    static constexpr std::string_view httpRevokeFailedPrefix = "HTTP grant: ";

    struct Sources {
        AccessCenterSnapshotLoader& loader;
        AgentJITGrantControlling& grantControl;
        SSHJITGrantControlling& sshGrantControl;
        AccessCenterLastSnapshot& lastSnapshot;
        platform::MainExecutor& mainExecutor;
        std::function<platform::Date()> now;
        // The MCP HTTP authority's grants, current then earlier; throws.
        std::function<std::vector<MCPHTTPGrantSummary>()> loadHTTPGrants;
        // Ends one HTTP grant through the MCP manager; throws.
        std::function<void(const platform::Uuid&)> revokeHTTPGrant;
        // Ends a direct command-line session for revoke-all: the session
        // itself, its terminal pairing and its SSH agent records. Absorbs
        // its failures.
        std::function<void(const BridgeActiveSession&)> endHumanSession;
        // The id of the command journal's newest event when it is a leak
        // incident recorded within 30 s of the date; runs off the main
        // thread.
        std::function<std::optional<platform::Uuid>(platform::Date)> latestAgentLeakEventID;
        // Posts the desktop notification of an incident; absorbs failures.
        std::function<void()> postAgentLeakNotification;
        // Held while the model's work runs off the main thread, so what
        // that work reaches is not torn down under it; empty: nothing held.
        std::function<std::shared_ptr<void>()> holdWhileWorking = {};
    };

    // What the screen around the model does at the points the model
    // changes: each may be empty.
    struct Hooks {
        // Any state cell changed.
        std::function<void()> changed;
        // A snapshot was applied: the screen's workspace filter, session
        // choice and insight summary follow it.
        std::function<void(const AccessCenterRefreshSnapshot&)> snapshotApplied;
        // `grants` changed outside a snapshot (an action's at-once marks).
        std::function<void()> grantsChanged;
        // A refresh succeeded (after the last snapshot was stored) or
        // failed: the screen's pending request to focus an item follows.
        std::function<void()> refreshSucceeded;
        std::function<void()> refreshFailed;
    };

    AccessCenterGrantModel(Sources sources, Hooks hooks = {});
    ~AccessCenterGrantModel();
    AccessCenterGrantModel(const AccessCenterGrantModel&) = delete;
    AccessCenterGrantModel& operator=(const AccessCenterGrantModel&) = delete;

    const AccessCenterGrantState& state() const noexcept { return state_; }

    // Asks for a refresh; returns at once.
    void refresh(bool includeVaultMetadata);
    // For the timer and the app becoming active: nothing while one runs.
    void refreshIfIdle();
    void applyRefreshOutcome(const AccessCenterRefreshOutcome& outcome);
    void applySnapshot(const AccessCenterRefreshSnapshot& snapshot);

    // The agent grants active at the model's current date.
    std::vector<AgentJITGrant> activeGrants() const;

    void revokeAgentGrant(const AgentJITGrant& grant);
    void renewAgentGrant(const AgentJITGrant& grant);
    void revokeSSHGrant(const SSHJITGrant& grant);
    void cancelPendingSSHRequest(const SSHJITPendingRequest& request);
    void revokeHTTPGrant(const MCPHTTPGrantSummary& grant);
    void revokeDirectCLISession(const BridgeActiveSession& session);
    void revokeAllAccess();

    // The handler of a recorded leak incident's announcement.
    void agentLeakIncidentRecorded();

private:
    struct Alive;
    struct RefreshRound;

    // The executor's pool, with the sources held until the work returns
    // (not until its resumption, which an ended main loop never runs).
    template <class Work, class Resume>
    void onPool(Work work, Resume resume) {
        auto held = sources_.holdWhileWorking ? sources_.holdWhileWorking() : nullptr;
        sources_.mainExecutor.runOnPool(
            [work = std::move(work), held = std::move(held)]() mutable {
                const auto keep = std::move(held);
                return work();
            },
            std::move(resume));
    }

    void performRefresh(bool includeVaultMetadata);
    void releaseOffMain(std::optional<AccessCenterRefreshSnapshot> displaced);
    void markGrantsRevoked(const std::vector<platform::Uuid>& ids);
    void replaceGrant(const AgentJITGrant& grant);
    void notifyChanged() const;
    // Runs `work` on the pool and `then` on the main thread with its
    // failure's description (none on success), unless the model is gone.
    void mutate(std::function<void()> work, std::function<void(std::optional<std::string>)> then);

    Sources sources_;
    Hooks hooks_;
    AccessCenterGrantState state_;
    std::shared_ptr<Alive> alive_;
};

} // namespace quorvel
