/*
 * Keeps the state of the access screen in step with the grant stores: slow work runs on the pool,
 * and its continuation changes state_ on the main thread. A refresh loads the snapshot and the
 * HTTP grants side by side, waits for both, applies them and then starts the follow-up that was
 * asked for meanwhile. Revocations and renewals go through mutate, which turns exceptions into
 * messages, and they ask for a refresh so that the stores have the last word. Continuations reach
 * the model through a weak reference to Alive, so they can come back after it is gone.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterLoadTiming.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

namespace quorvel {

// Whether the model still stands when work it started comes back.
struct AccessCenterGrantModel::Alive {
    // Set to null by the destructor, which covers a continuation that still holds the block at
    // that moment.
    AccessCenterGrantModel* model;
};

// The two halves of one refresh, which end in either order: the HTTP grants
// are applied first, then the snapshot.
struct AccessCenterGrantModel::RefreshRound {
    // Empty until the snapshot half is back, whether it succeeded or failed.
    std::optional<AccessCenterRefreshOutcome> outcome;
    // The optional says whether the half is back, the variant how it ended: the grants, or the
    // text of the failure.
    std::optional<std::variant<std::vector<MCPHTTPGrantSummary>, std::string>> http;
};

namespace {

// Needs nothing but operator== of the value. An equal value leaves the cell untouched, so what it
// already holds is not copied again.
template <class Value>
void assignWhenChanged(Value& cell, const Value& value) {
    if (!(cell == value)) {
        cell = value;
    }
}

// A shared list is always taken as it comes: holding on to an equal older
// one would keep a second copy beside the kept snapshot's.
template <class Item>
void assignWhenChanged(SharedList<Item>& cell, const SharedList<Item>& value) {
    // Overload resolution prefers this more specialised template for shared lists, so callers use
    // one name for both kinds of cell.
    cell = value;
}

} // namespace

// The Alive block stores this object's address, so the model has to stay where it was built.
AccessCenterGrantModel::AccessCenterGrantModel(Sources sources, Hooks hooks)
    : sources_(std::move(sources)), hooks_(std::move(hooks)), alive_(std::make_shared<Alive>(Alive{this})) {}

AccessCenterGrantModel::~AccessCenterGrantModel() {
    alive_->model = nullptr;
}

void AccessCenterGrantModel::notifyChanged() const {
    if (hooks_.changed) {
        hooks_.changed();
    }
}

// At most one refresh runs at a time. Requests made meanwhile merge into a single follow-up, which
// reads vault metadata if one of them asked for it: false, true, false during a running refresh
// leaves one pending true.
void AccessCenterGrantModel::refresh(bool includeVaultMetadata) {
    if (state_.isRefreshingAccessCenter) {
        state_.pendingAccessCenterVaultMetadataRefresh =
            includeVaultMetadata || state_.pendingAccessCenterVaultMetadataRefresh.value_or(false);
        return;
    }
    // Set before the notification, so a listener that calls refresh from the hook is queued
    // instead of starting a second round.
    state_.isRefreshingAccessCenter = true;
    notifyChanged();
    performRefresh(includeVaultMetadata);
}

// Unlike refresh, a call during a running refresh leaves no follow-up behind.
void AccessCenterGrantModel::refreshIfIdle() {
    if (!state_.isRefreshingAccessCenter) {
        refresh(false);
    }
}

void AccessCenterGrantModel::performRefresh(bool includeVaultMetadata) {
    auto round = std::make_shared<RefreshRound>();
    std::weak_ptr<Alive> alive = alive_;
    // Captured by reference and written even after the model is gone, so the store must outlive
    // the pool work, as must the loader below.
    AccessCenterLastSnapshot& lastSnapshot = sources_.lastSnapshot;
    // Both halves come back on the main thread, so the round needs no lock.
    const auto settle = [alive, round, &lastSnapshot] {
        // Runs once per half. The first call finds the other half missing and returns; the second
        // one applies both.
        if (!round->outcome || !round->http) {
            return;
        }
        const auto owner = alive.lock();
        AccessCenterGrantModel* model = owner ? owner->model : nullptr;
        if (!model) {
            // The screen went away: its snapshot is still the last one.
            if (const auto* snapshot = round->outcome->snapshot()) {
                lastSnapshot.set(*snapshot);
            }
            return;
        }
        if (const auto* grants = std::get_if<std::vector<MCPHTTPGrantSummary>>(&*round->http)) {
            model->state_.httpGrants = *grants;
            model->state_.httpGrantLoadError.reset();
        } else {
            // The grants of the last successful load stay in place beside the error.
            model->state_.httpGrantLoadError =
                std::string(httpGrantsFailedPrefix) + std::get<std::string>(*round->http);
        }
        model->applyRefreshOutcome(*round->outcome);
    };
    auto& loader = sources_.loader;
    // Read once here, so the load judges time by the start of the refresh and not by when the pool
    // gets to it.
    const auto now = sources_.now();
    onPool(
        [&loader, includeVaultMetadata, now] {
            // A throw has to become an outcome: otherwise get() would throw in the continuation,
            // the round would never settle and the refreshing flag would stay set, queueing later
            // refreshes for good.
            try {
                return AccessCenterRefreshOutcome::success(loader.load(includeVaultMetadata, now));
            } catch (...) {
                return AccessCenterRefreshOutcome::failure(
                    describeGrantControlFailure(std::current_exception()));
            }
        },
        [round, settle](std::future<AccessCenterRefreshOutcome> outcome) {
            round->outcome = outcome.get();
            settle();
        });
    onPool(
        [load = sources_.loadHTTPGrants]() -> std::variant<std::vector<MCPHTTPGrantSummary>, std::string> {
            AccessCenterLoadTiming timing;
            std::variant<std::vector<MCPHTTPGrantSummary>, std::string> outcome;
            try {
                // With no HTTP source set, the half still completes, with an empty list, because
                // the round waits for it.
                outcome = load ? load() : std::vector<MCPHTTPGrantSummary>{};
            } catch (...) {
                outcome = describeGrantControlFailure(std::current_exception());
            }
            timing.lap("httpSnapshot");
            timing.finish("HTTP grants");
            return outcome;
        },
        [round, settle](std::future<std::variant<std::vector<MCPHTTPGrantSummary>, std::string>> http) {
            round->http = http.get();
            settle();
        });
}

void AccessCenterGrantModel::applyRefreshOutcome(const AccessCenterRefreshOutcome& outcome) {
    // Cleared before the hooks and the follow-up run: with the flag still set, the refresh at the
    // end would just queue itself again.
    state_.isRefreshingAccessCenter = false;
    if (const auto* message = outcome.failureMessage()) {
        // After a failure the snapshot shown so far stays; only the error is new.
        state_.loadError = *message;
        if (hooks_.refreshFailed) {
            hooks_.refreshFailed();
        }
    } else if (const auto* snapshot = outcome.snapshot()) {
        applySnapshot(*snapshot);
        // The exchange hands back the snapshot kept until now, so its possibly last references can
        // be dropped on the pool.
        releaseOffMain(sources_.lastSnapshot.exchange(*snapshot));
        if (hooks_.refreshSucceeded) {
            hooks_.refreshSucceeded();
        }
    }
    notifyChanged();
    if (const auto followUp = state_.pendingAccessCenterVaultMetadataRefresh) {
        // Reset before the call, since refresh may store a new request here if a hook has already
        // started another round. The value to run with was copied above.
        state_.pendingAccessCenterVaultMetadataRefresh.reset();
        refresh(*followUp);
    }
}

// The snapshot a refresh replaces may hold the last references to a
// hundred thousand journal events and ten thousand grants: freeing them
// takes longer than applying the new one, so it happens on the pool, not
// on the main thread the screen waits for.
void AccessCenterGrantModel::releaseOffMain(std::optional<AccessCenterRefreshSnapshot> displaced) {
    if (!displaced) {
        return;
    }
    // The explicit reset frees the data inside the pool job. Left to the closure's destructor, it
    // would be freed wherever the closure happens to end.
    onPool([displaced = std::move(displaced)]() mutable { displaced.reset(); }, [](std::future<void>) {});
}

// Copies the snapshot into the state part by part, so that a part which failed to load can keep
// its older content. The hook and the notification come last and see the finished state.
void AccessCenterGrantModel::applySnapshot(const AccessCenterRefreshSnapshot& snapshot) {
    assignWhenChanged(state_.snapshot.grants, snapshot.grants);
    // When the SSH grants could not be read, the earlier requests, grants and lease count stay,
    // and so do the revoking marks; the error itself is copied further down.
    if (!snapshot.sshGrantLoadError) {
        state_.snapshot.sshPendingRequests = snapshot.sshPendingRequests;
        state_.snapshot.sshGrants = snapshot.sshGrants;
        state_.snapshot.activeSSHExecutionLeaseCount = snapshot.activeSSHExecutionLeaseCount;
        const auto now = sources_.now();
        // Keeps a revoking mark only while its grant is still listed, unrevoked and unexpired.
        // With marks on A and B, and a snapshot where A is revoked and B is live, B alone remains.
        // A grant that expires exactly now counts as expired.
        std::set<platform::Uuid> live;
        for (const auto& grant : snapshot.sshGrants) {
            if (!grant.revokedAt && grant.effectiveExpiresAt > now &&
                state_.revokingSSHGrantIDs.contains(grant.id)) {
                live.insert(grant.id);
            }
        }
        state_.revokingSSHGrantIDs = std::move(live);
    }
    state_.snapshot.activeLegacySSHSessionCount = snapshot.activeLegacySSHSessionCount;
    state_.snapshot.sshGrantLoadError = snapshot.sshGrantLoadError;
    state_.snapshot.sshTerminalHistory = snapshot.sshTerminalHistory;
    state_.snapshot.sshAuditRecordsByGrantID = snapshot.sshAuditRecordsByGrantID;
    assignWhenChanged(state_.snapshot.mcpAdmissionFindings, snapshot.mcpAdmissionFindings);
    assignWhenChanged(state_.snapshot.humanSessions, snapshot.humanSessions);
    assignWhenChanged(state_.snapshot.auditRecords, snapshot.auditRecords);
    assignWhenChanged(state_.snapshot.commandEvents, snapshot.commandEvents);
    assignWhenChanged(state_.snapshot.fileActivityEvents, snapshot.fileActivityEvents);
    assignWhenChanged(state_.snapshot.processTreeRuns, snapshot.processTreeRuns);
    assignWhenChanged(state_.snapshot.networkSnapshots, snapshot.networkSnapshots);
    assignWhenChanged(state_.snapshot.knownVaultItems, snapshot.knownVaultItems);
    // One flags state: the pane's flags of a grant are grouped from the very
    // list the cards and the insights read.
    assignWhenChanged(state_.snapshot.findings, snapshot.findings);
    std::map<platform::Uuid, std::vector<AgentCommandFinding>> byGrant;
    for (const auto& finding : state_.snapshot.findings) {
        // A finding without a grant id stays in the full list but belongs to no group. Within a
        // group the order of the list is kept.
        if (finding.agentJITGrantID) {
            byGrant[*finding.agentJITGrantID].push_back(finding);
        }
    }
    assignWhenChanged(state_.snapshot.findingsByGrantID, byGrant);
    assignWhenChanged(state_.snapshot.lineageRecords, snapshot.lineageRecords);
    // Clears the load error only. revokeError is left alone, so the message of a failed revocation
    // survives the refresh that follows it.
    state_.loadError.reset();
    state_.snapshot.insightLoadError = snapshot.insightLoadError;
    state_.snapshot.unreadableAuditRecords = snapshot.unreadableAuditRecords;
    if (hooks_.snapshotApplied) {
        hooks_.snapshotApplied(snapshot);
    }
    notifyChanged();
}

// Returns copies, so a caller may replace the grants in the state while it walks the result. One
// reading of the clock judges the whole list.
std::vector<AgentJITGrant> AccessCenterGrantModel::activeGrants() const {
    const auto now = sources_.now();
    std::vector<AgentJITGrant> active;
    for (const auto& grant : state_.snapshot.grants) {
        if (grant.status(now) == AgentJITGrantStatus::active) {
            active.push_back(grant);
        }
    }
    return active;
}

// Shows grants as revoked before the store has confirmed it. Callers send notifyChanged
// themselves; here only grantsChanged is called.
void AccessCenterGrantModel::markGrantsRevoked(const std::vector<platform::Uuid>& ids) {
    if (ids.empty()) {
        return;
    }
    const auto now = sources_.now();
    // Works on a copy, because the list in the state may be shared with the kept snapshot, which
    // must not change.
    std::vector<AgentJITGrant> marked = state_.snapshot.grants;
    for (auto& grant : marked) {
        if (std::find(ids.begin(), ids.end(), grant.id) != ids.end()) {
            grant = grant.revoked(now);
        }
    }
    // Ids that match no grant leave the copy equal to the list, and then the hook stays silent.
    if (!(state_.snapshot.grants == marked)) {
        state_.snapshot.grants = std::move(marked);
        if (hooks_.grantsChanged) {
            hooks_.grantsChanged();
        }
    }
}

// Swaps in the new version of a grant already listed. An unknown id changes nothing: the grant is
// not appended.
void AccessCenterGrantModel::replaceGrant(const AgentJITGrant& grant) {
    std::vector<AgentJITGrant> replaced = state_.snapshot.grants;
    for (auto& held : replaced) {
        if (held.id == grant.id) {
            held = grant;
        }
    }
    if (!(state_.snapshot.grants == replaced)) {
        state_.snapshot.grants = std::move(replaced);
        if (hooks_.grantsChanged) {
            hooks_.grantsChanged();
        }
    }
}

// Runs work on the pool, then hands the main thread either nothing, for success, or the failure
// text. The work runs to its end even if the model goes away, so it must not capture the model; it
// may hold references to the sources' controls, which have to outlive it.
void AccessCenterGrantModel::mutate(std::function<void()> work,
                                    std::function<void(std::optional<std::string>)> then) {
    std::weak_ptr<Alive> alive = alive_;
    onPool(
        [work = std::move(work)]() -> std::optional<std::string> {
            try {
                work();
                return std::nullopt;
            } catch (...) {
                return describeGrantControlFailure(std::current_exception());
            }
        },
        [alive, then = std::move(then)](std::future<std::optional<std::string>> failure) {
            const auto owner = alive.lock();
            // The callback is skipped once the model is gone, which is what lets callers capture
            // this in it.
            if (owner && owner->model) {
                then(failure.get());
                // Comes after the callback, so listeners see the state it left and callbacks need
                // not notify for themselves.
                owner->model->notifyChanged();
            }
        });
}

// The grant may be one of the model's own cells, which the marks replace.
void AccessCenterGrantModel::revokeAgentGrant(const AgentJITGrant& grant) {
    const auto id = grant.id;
    // Marked at once so the screen does not wait for the store.
    markGrantsRevoked({id});
    state_.revokeError.reset();
    notifyChanged();
    mutate([&control = sources_.grantControl, id] { control.revoke(id); },
           [this](std::optional<std::string> failure) {
               state_.revokeError = std::move(failure);
               // Needed after a failure too: the snapshot read from the store then replaces the
               // early mark. If a refresh is already running, this one is queued behind it and so
               // reads after the revocation.
               refresh(false);
           });
}

void AccessCenterGrantModel::renewAgentGrant(const AgentJITGrant& grant) {
    state_.revokeError.reset();
    state_.mcpRenewalMessage.reset();
    notifyChanged();
    // Carries the renewed grant from the pool to the main thread. It is written before the work
    // ends and read only after that, so it needs no lock.
    auto renewed = std::make_shared<std::optional<AgentJITGrant>>();
    mutate([&control = sources_.grantControl, id = grant.id, renewed] { *renewed = control.renew(id); },
           [this, renewed](std::optional<std::string> failure) {
               if (failure) {
                   state_.revokeError = std::move(failure);
               } else {
                   // Dereferences the pointer and then the optional, which is allowed only in this
                   // branch: after a throw the optional is still empty.
                   replaceGrant(**renewed);
                   state_.mcpRenewalMessage = std::string(renewedMessage);
               }
               refresh(false);
           });
}

void AccessCenterGrantModel::revokeSSHGrant(const SSHJITGrant& grant) {
    // The insert fails when the id is already marked, so a second request during a running
    // revocation does nothing.
    if (!state_.revokingSSHGrantIDs.insert(grant.id).second) {
        return;
    }
    state_.revokeError.reset();
    notifyChanged();
    mutate([&control = sources_.sshGrantControl, id = grant.id] { control.revoke(id); },
           [this, id = grant.id](std::optional<std::string> failure) {
               if (failure) {
                   // Left as it was, so the person can try again.
                   state_.revokingSSHGrantIDs.erase(id);
                   state_.revokeError = std::move(failure);
                   return;
               }
               // The mark stays on after success until applySnapshot finds the grant revoked,
               // expired or no longer listed.
               refresh(false);
           });
}

void AccessCenterGrantModel::cancelPendingSSHRequest(const SSHJITPendingRequest& request) {
    // Copied because the state that may hold the request can be replaced before the work is done.
    const auto id = request.id;
    if (!state_.cancellingSSHRequestIDs.insert(id).second) {
        return;
    }
    state_.revokeError.reset();
    notifyChanged();
    mutate([&control = sources_.sshGrantControl, id] { control.cancelPendingRequest(id); },
           [this, id](std::optional<std::string> failure) {
               // Removed on success and failure alike, unlike the mark of a revoked SSH grant, so
               // a request still listed after the refresh can be cancelled again.
               state_.cancellingSSHRequestIDs.erase(id);
               state_.revokeError = std::move(failure);
               refresh(false);
           });
}

void AccessCenterGrantModel::revokeHTTPGrant(const MCPHTTPGrantSummary& grant) {
    state_.revokeError.reset();
    notifyChanged();
    // Captures copies of the function and the id, so the work does not touch the model from the
    // pool.
    mutate([revoke = sources_.revokeHTTPGrant, id = grant.id] { revoke(id); },
           [this](std::optional<std::string> failure) {
               state_.revokeError = std::move(failure);
               refresh(false);
           });
}

// The failure text is dropped and revokeError keeps what it held, unlike in the other revocations.
void AccessCenterGrantModel::revokeDirectCLISession(const BridgeActiveSession& session) {
    // The session, its terminal pairing and its SSH agent records end in
    // turn, each whatever the one before came to; the refresh shows what
    // is left.
    mutate([endSession = sources_.endHumanSession, session] { endSession(session); },
           [this](std::optional<std::string>) { refresh(false); });
}

// Marks the active agent grants first, then ends access of every kind in one pool job. HTTP grants
// and sessions are taken from the state as it is now, on the main thread; the agent and SSH stores
// are told to revoke all, whatever the state lists.
void AccessCenterGrantModel::revokeAllAccess() {
    std::vector<platform::Uuid> ids;
    for (const auto& grant : activeGrants()) {
        ids.push_back(grant.id);
    }
    markGrantsRevoked(ids);
    state_.revokeError.reset();
    notifyChanged();
    const auto now = sources_.now();
    std::vector<platform::Uuid> liveHTTPGrants;
    for (const auto& grant : state_.httpGrants) {
        if (grant.status(now) == AgentJITGrantStatus::active) {
            liveHTTPGrants.push_back(grant.id);
        }
    }
    // Gathers one line per failed step. The pool fills it and the main thread reads it after the
    // work has ended.
    auto lines = std::make_shared<std::vector<std::string>>();
    // Each step runs whatever the one before it came to.
    mutate(
        [&agents = sources_.grantControl, &ssh = sources_.sshGrantControl,
         revokeHTTP = sources_.revokeHTTPGrant, endSession = sources_.endHumanSession,
         sessions = state_.snapshot.humanSessions, liveHTTPGrants, lines] {
            // Catches inside the step, so a failure becomes a line and the next step still runs.
            // That is why the callback below ignores mutate's own failure text.
            const auto attempt = [&](std::string_view prefix, const std::function<void()>& step) {
                try {
                    step();
                } catch (...) {
                    lines->push_back(std::string(prefix) +
                                     describeGrantControlFailure(std::current_exception()));
                }
            };
            attempt(agentRevokeAllFailedPrefix, [&] { agents.revokeAll(); });
            attempt(sshRevokeAllFailedPrefix, [&] { ssh.revokeAll(); });
            for (const auto& id : liveHTTPGrants) {
                attempt(httpRevokeFailedPrefix, [&] {
                    if (revokeHTTP) {
                        revokeHTTP(id);
                    }
                });
            }
            for (const auto& session : sessions) {
                if (endSession) {
                    try {
                        endSession(session);
                    } catch (...) {
                        // Ending a session never reports: the list shows what is left.
                    }
                }
            }
        },
        [this, lines](std::optional<std::string>) {
            // The kept snapshot was read before the revocations and would still list the ended
            // grants as live.
            sources_.lastSnapshot.clear();
            if (!lines->empty()) {
                std::string joined;
                for (const auto& line : *lines) {
                    // Puts a line break between lines but not before the first: two failures a and
                    // b give a, a break, then b.
                    joined += (joined.empty() ? "" : "\n") + line;
                }
                state_.revokeError = std::move(joined);
            }
            refresh(false);
        });
}

// Looks up the latest leak event on the pool and posts one notification for it, however often the
// same event is reported in a row.
void AccessCenterGrantModel::agentLeakIncidentRecorded() {
    if (!sources_.latestAgentLeakEventID) {
        return;
    }
    std::weak_ptr<Alive> alive = alive_;
    // The journal holds thousands of events: it is read off the main thread.
    onPool(
        [latest = sources_.latestAgentLeakEventID, now = sources_.now()]() -> std::optional<platform::Uuid> {
            try {
                return latest(now);
            } catch (...) {
                // An unreadable journal counts as no event found, so nothing is posted and a later
                // call can try again.
                return std::nullopt;
            }
        },
        [alive](std::future<std::optional<platform::Uuid>> found) {
            const auto owner = alive.lock();
            AccessCenterGrantModel* model = owner ? owner->model : nullptr;
            const auto id = found.get();
            if (!model || !id || id == model->state_.lastNotifiedAgentLeakEventID) {
                return;
            }
            // Recorded before the notification is posted, so another lookup that finds the same id
            // stops at the check above, even if posting fails.
            model->state_.lastNotifiedAgentLeakEventID = id;
            model->notifyChanged();
            if (model->sources_.postAgentLeakNotification) {
                model->onPool(
                    [post = model->sources_.postAgentLeakNotification] {
                        try {
                            post();
                        } catch (...) {
                            // A refused or failed notification is not shown again.
                        }
                    },
                    [](std::future<void>) {});
            }
        });
}

} // namespace quorvel
