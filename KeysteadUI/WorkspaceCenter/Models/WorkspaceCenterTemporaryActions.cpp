/*
 * Asks before a temporary workspace is kept or deleted, runs the chosen action through services_,
 * and reloads the list when it ends. An open question sits in pendingTemporaryAction. A running
 * action sits in workingRecord_, which holds off further questions and actions until
 * temporaryActionEnded clears it. Both actions take the same path: drop the question, mark the
 * record as working, call the service, and finish in temporaryActionEnded whether it worked or
 * not.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterRoots.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

// What the Workspace Center does with a temporary workspace: keep it,
// delete it, and the section's switch.

namespace quorvel {

// MARK: temporary workspaces

std::string PendingTemporaryAction::identity() const {
    // The prefix keeps the two questions about one record apart: id "A1" gives "keep-A1" or
    // "delete-A1".
    return (kind == Kind::keep ? "keep-" : "delete-") + record.id;
}

// The pointer leads into temporaryWorkspaces_, so it is good only until takeTemporaryWorkspaces
// replaces the list. Null when no id matches exactly, case included.
const TemporaryWorkspaceContent* WorkspaceCenterModel::temporaryRecord(const std::string& id) const {
    const auto found = std::find_if(temporaryWorkspaces_.begin(), temporaryWorkspaces_.end(),
                                    [&](const auto& record) { return record.id == id; });
    return found == temporaryWorkspaces_.end() ? nullptr : &*found;
}

void WorkspaceCenterModel::askToKeepTemporaryWorkspace(const std::string& id) {
    const auto* record = temporaryRecord(id);
    if (record == nullptr || workingRecord_ || !record->canKeep) {
        return;
    }
    // The display name is only the starting value: keepTemporaryWorkspace reads keepFolderName
    // when it runs, so an edit made in between counts.
    keepFolderName = record->displayName;
    pendingTemporaryAction = PendingTemporaryAction{PendingTemporaryAction::Kind::keep, *record};
    changed();
}

void WorkspaceCenterModel::askToDeleteTemporaryWorkspace(const std::string& id) {
    const auto* record = temporaryRecord(id);
    if (record == nullptr || workingRecord_) {
        return;
    }
    pendingTemporaryAction = PendingTemporaryAction{PendingTemporaryAction::Kind::remove, *record};
    changed();
}

void WorkspaceCenterModel::cancelTemporaryAction() {
    if (pendingTemporaryAction) {
        pendingTemporaryAction.reset();
        changed();
    }
}

std::optional<AlertContent> WorkspaceCenterModel::pendingTemporaryDeletionAlert() {
    if (!pendingTemporaryAction || pendingTemporaryAction->kind != PendingTemporaryAction::Kind::remove) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Delete these secrets now?";
    alert.message = pendingTemporaryAction->record.deleteMessage;
    // The button needs its own copy of the id, because the question it comes from is reset by
    // onDismiss and by deleteTemporaryWorkspace itself.
    const auto id = pendingTemporaryAction->record.id;
    alert.buttons.push_back(
        {"Delete now", AlertButton::Role::destructive, [this, id] { deleteTemporaryWorkspace(id); }});
    alert.buttons.push_back({"Cancel", AlertButton::Role::cancel, [this] { cancelTemporaryAction(); }});
    alert.onDismiss = [this] { pendingTemporaryAction.reset(); };
    return alert;
}

void WorkspaceCenterModel::setShowsTemporaryWorkspaces(bool shown) {
    if (showsTemporary_ == shown) {
        return;
    }
    showsTemporary_ = shown;
    // Hiding the section drops its open question, folder name and last status, so that none of
    // them comes back when it is shown again.
    if (!shown) {
        pendingTemporaryAction.reset();
        keepFolderName.clear();
        temporaryStatus_.reset();
    }
    changed();
}

void WorkspaceCenterModel::takeTemporaryWorkspaces(std::vector<TemporaryWorkspaceContent> records) {
    const bool hadAny = !temporaryWorkspaces_.empty();
    temporaryWorkspaces_ = std::move(records);
    // Only a change between empty and not empty moves the switch. Going from two records to three
    // leaves a hidden section hidden; going from none to one shows it.
    if (hadAny != !temporaryWorkspaces_.empty()) {
        setShowsTemporaryWorkspaces(!temporaryWorkspaces_.empty());
    }
}

void WorkspaceCenterModel::temporaryActionEnded(std::string status) {
    temporaryStatus_ = std::move(status);
    // Cleared before the list is taken, since that can call changed() itself and observers should
    // then find no action running.
    workingRecord_.reset();
    workingMessage_.reset();
    if (services_.loadTemporaryWorkspaces) {
        takeTemporaryWorkspaces(services_.loadTemporaryWorkspaces());
    }
    changed();
}

void WorkspaceCenterModel::deleteTemporaryWorkspace(const std::string& id) {
    if (workingRecord_) {
        return;
    }
    const auto* record = temporaryRecord(id);
    // Copied now because the closing message is built after the service answers, when the list may
    // have been replaced. A record no longer listed is named by its id.
    const std::string name = record != nullptr ? record->displayName : id;
    pendingTemporaryAction.reset();
    workingRecord_ = id;
    workingMessage_ = "Deleting…";
    changed();
    // Without a service the action still ends through temporaryActionEnded; returning directly
    // would leave workingRecord_ set and block later actions.
    if (!services_.deleteTemporaryWorkspace) {
        temporaryActionEnded("Could not delete them. The bridge's temporary workspaces are unavailable.");
        return;
    }
    services_.deleteTemporaryWorkspace(id, [this, name](WorkspaceCenterServices::TemporaryOutcome outcome) {
        // The agent's access ended: the cards' agent badges follow.
        if (outcome.kind == WorkspaceCenterServices::TemporaryOutcome::Kind::done) {
            refreshWorkspaces(false);
        }
        temporaryActionEnded(outcome.kind == WorkspaceCenterServices::TemporaryOutcome::Kind::done
                                 ? "Deleted the temporary secrets for " + name + "."
                                 : "Could not delete them. " + outcome.text);
    });
}

void WorkspaceCenterModel::keepTemporaryWorkspace(const std::string& id) {
    if (workingRecord_) {
        return;
    }
    pendingTemporaryAction.reset();
    workingRecord_ = id;
    workingMessage_ = "Keeping…";
    changed();
    if (!services_.keepTemporaryWorkspace) {
        temporaryActionEnded("Could not keep them. The bridge's temporary workspaces are unavailable.");
        return;
    }
    services_.keepTemporaryWorkspace(
        id, keepFolderName, [this](WorkspaceCenterServices::TemporaryOutcome outcome) {
            using Kind = WorkspaceCenterServices::TemporaryOutcome::Kind;
            if (outcome.kind == Kind::done) {
                refreshWorkspaces(true);
            }
            // outcome.text completes the sentence on success and on failure; a refused folder name
            // gets a fixed sentence instead.
            temporaryActionEnded(outcome.kind == Kind::done ? "Kept in " + outcome.text + "."
                                 : outcome.kind == Kind::invalidDestination
                                     ? std::string("Enter a folder name other than Temporary.")
                                     : "Could not keep them. " + outcome.text);
            // Set-up starts after the keep has ended, so workingRecord_ is already clear and
            // another action can begin while it runs.
            if (outcome.kind == Kind::done && outcome.setUp) {
                outcome.setUp([this, alive = std::weak_ptr<const int>(lifetime_)](
                                  WorkspaceCenterServices::KeptSetupOutcome setUp) {
                    // Set-up may answer after the model is gone; the weak pointer is tested before
                    // anything is reached through this.
                    if (alive.expired()) {
                        return;
                    }
                    if (setUp.cardStatus) {
                        setCardStatus(setUp.cardStatus->first, std::move(setUp.cardStatus->second));
                        refreshWorkspaces(true);
                    }
                    setStatusMessage(std::move(setUp.statusMessage));
                });
            }
        });
}

} // namespace quorvel
