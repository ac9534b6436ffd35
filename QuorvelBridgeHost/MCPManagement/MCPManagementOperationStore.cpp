/*
 * Carries a prepared change to its end: prepare files it, view reads it for its owner, and confirm
 * takes it through the native question, the journal and the change itself. Steps find their entry
 * again by id under short locks, so entries must survive while a confirmation runs. Leaving the
 * prepared state admits one confirmation per operation, and applying_ admits one change at a time
 * across the store. Once confirm has set applying_, each of its returns goes through finish, which
 * clears it.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>

namespace quorvel {

namespace json = platform::json;
using State = MCPManagementOperationView::State;
using Error = MCPManagementError;

MCPManagementOperationStore::MCPManagementOperationStore(Clock clock,
                                                         std::shared_ptr<MCPManagementAuditing> audit)
    : clock_(std::move(clock)), audit_(std::move(audit)) {}

MCPManagementOperationStore::View
MCPManagementOperationStore::prepare(const std::string& owner, MCPManagementOperationKind kind,
                                     MCPPreparedManagementChange change,
                                     std::optional<MCPManagementActivityContext> context) {
    const std::lock_guard guard(mutex_);
    const platform::Date now = clock_();
    // The only place entries are removed, so an ended operation stays viewable until its window
    // closes. The two states in progress are spared because confirm comes back to its entry with
    // at(), which would throw if it were gone.
    std::erase_if(entries_, [&](const auto& item) {
        const View& view = item.second.view;
        return view.expiresAt <= now && view.state != State::awaitingNativeConfirmation &&
               view.state != State::applying;
    });
    // Ended operations count until they are swept. With 127 entries one more is admitted; with 128
    // the call is refused.
    if (entries_.size() >= maximumLiveOperations) {
        throw Error(Error::Case::busy);
    }
    // The preview is copied before the next line moves the change away. An operation prepared at
    // 12:00:00 expires at 12:05:00, and that very moment already counts as expired.
    View view{platform::Uuid::random(), kind, change.preview, now + confirmationWindow, State::prepared, {}};
    entries_.emplace(view.id, Entry{owner, std::move(change), std::move(context), view});
    return view;
}

MCPManagementOperationStore::View MCPManagementOperationStore::view(const platform::Uuid& id,
                                                                    const std::string& owner) const {
    const std::lock_guard guard(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.owner != owner) {
        throw Error(Error::Case::notFound);
    }
    return found->second.view;
}

MCPManagementOperationStore::View MCPManagementOperationStore::setState(const platform::Uuid& id, State state,
                                                                        std::optional<std::string> message) {
    const std::lock_guard guard(mutex_);
    // Needs an id that is still filed and checks no transition; the order of states is kept by
    // confirm.
    View& view = entries_.at(id).view;
    view.state = state;
    view.message = std::move(message);
    return view;
}

bool MCPManagementOperationStore::expired(const platform::Uuid& id) const {
    const std::lock_guard guard(mutex_);
    return entries_.at(id).view.expiresAt <= clock_();
}

bool MCPManagementOperationStore::record(const platform::Uuid& id, std::string_view phase,
                                         std::string_view result) {
    // The event is built under the lock and handed to the sink after it, so a slow sink does not
    // hold up other operations.
    MCPManagementAuditEvent event = [&] {
        const std::lock_guard guard(mutex_);
        const Entry& entry = entries_.at(id);
        return makeMCPManagementAuditEvent(1, platform::Uuid::random(), id, rawValue(entry.view.kind), phase,
                                           "native", platform::systemClock().now(), entry.view.preview,
                                           result, entry.context);
    }();
    try {
        audit_->record(event);
        return true;
    } catch (const std::exception&) {
        // The caller weighs the failure: a lost intent stops the change, a lost outcome only adds
        // a note to the result.
        return false;
    }
}

MCPManagementOperationStore::View MCPManagementOperationStore::finish(const platform::Uuid& id, State state,
                                                                      std::optional<std::string> message) {
    // The end state is set before applying_ is cleared, so the next change cannot start while this
    // one still looks unfinished. setState locks for itself, hence the second lock.
    View view = setState(id, state, std::move(message));
    const std::lock_guard guard(mutex_);
    applying_ = false;
    return view;
}

MCPManagementOperationStore::View MCPManagementOperationStore::endRefused(const platform::Uuid& id,
                                                                          const std::exception& error) {
    (void)record(id, "outcome", "notApplied");
    const Error reported = mcpManagementErrorOf(error);
    return finish(id, reported == Error(Error::Case::stale) ? State::stale : State::failed,
                  std::string(reported.description()));
}

MCPManagementOperationStore::View
MCPManagementOperationStore::confirm(const platform::Uuid& id, const std::string& owner,
                                     const std::function<bool(const View&)>& nativeConfirmation,
                                     const std::function<bool()>& stillAllowed) {
    View current = view(id, owner);
    {
        const std::lock_guard guard(mutex_);
        Entry& entry = entries_.at(id);
        // A repeated confirmation gets the current view and asks the user nothing. The state
        // changes under this same lock, so of two simultaneous calls only one goes on.
        if (entry.view.state != State::prepared) {
            return entry.view;
        }
        if (entry.view.expiresAt <= clock_()) {
            entry.view.state = State::expired;
            entry.view.message.reset();
            return entry.view;
        }
        entry.view.state = State::awaitingNativeConfirmation;
        current = entry.view;
    }
    const bool confirmed = nativeConfirmation(current);
    // Asked even when the user declined, as the portal's re-check may have
    // work of its own.
    const bool allowed = stillAllowed();
    // Time that ran out while the person decided ends the change as
    // expired, whatever the answer: a question that gave up waiting says
    // no, and neither that nor the re-check past that time is a refusal.
    if (expired(id)) {
        return setState(id, State::expired, std::nullopt);
    }
    if (!confirmed) {
        return setState(id, State::denied, std::nullopt);
    }
    if (!allowed) {
        return setState(id, State::denied, std::nullopt);
    }
    {
        const std::lock_guard guard(mutex_);
        Entry& entry = entries_.at(id);
        // The operation is not queued: it ends as failed, and since only a prepared one can be
        // confirmed, the change has to be prepared anew.
        if (applying_) {
            entry.view.state = State::failed;
            entry.view.message = std::string(Error(Error::Case::busy).description());
            return entry.view;
        }
        applying_ = true;
    }
    // The sink is tested first, so the later calls to record can rely on it.
    if (!audit_ || !record(id, "intent", "pending")) {
        return finish(id, State::failed, std::string(intentNotRecordedMessage));
    }
    // Copied out so that validate and apply run without the mutex.
    MCPPreparedManagementChange change = [&] {
        const std::lock_guard guard(mutex_);
        return entries_.at(id).change;
    }();
    try {
        change.validate();
    } catch (const std::exception& error) {
        return endRefused(id, error);
    }
    // Asked again right before the change, as journaling and validation took time. Either a
    // withdrawn permission or a lapsed window ends the operation as expired here.
    if (!stillAllowed() || expired(id)) {
        (void)record(id, "outcome", "notApplied");
        return finish(id, State::expired, std::nullopt);
    }
    setState(id, State::applying, std::nullopt);
    std::string result;
    try {
        result = change.apply();
    } catch (const std::exception& error) {
        return endRefused(id, error);
    }
    // The change is already made and a failed record cannot undo it, so the operation still
    // succeeds and its message says the evidence is incomplete.
    if (!record(id, "outcome", "applied")) {
        result += evidenceIncompleteSuffix;
    }
    return finish(id, State::succeeded, std::move(result));
}

} // namespace quorvel
