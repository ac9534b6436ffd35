#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingCopyOperation.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace WorkspaceEnvBindingCopyOperationDetail {

using Candidate = WorkspaceVaultReferenceIndex::Candidate;
using Kind = WorkspaceEnvBindingCopyOperation::Failure::Kind;

[[noreturn]] void fail(Kind kind) {
    throw WorkspaceEnvBindingCopyOperation::Failure(kind);
}

bool inFolder(const Candidate& candidate, const std::optional<std::string>& folder) {
    return normalizedWorkspaceFolderPath(candidate.folderPath) == folder;
}

template <class Step>
auto orFail(Kind kind, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (...) {
        fail(kind);
    }
}

} // namespace WorkspaceEnvBindingCopyOperationDetail

WorkspaceEnvBindingCopyOperation::Failure::Failure(Kind kind)
    : std::runtime_error(std::string(errorDescription(kind))), kind_(kind) {}

std::string_view WorkspaceEnvBindingCopyOperation::Failure::errorDescription(Kind kind) {
    switch (kind) {
    case Kind::sourceChanged:
        return "The source item or workspace folder changed. Cancel and reopen Add to refresh the selection.";
    case Kind::destinationConflict:
        return "An item with this name, type, and environment already exists in the workspace folder. Use "
               "that "
               "item from This workspace or resolve the conflict in Vault.";
    case Kind::copyFailed:
        return "The copy could not be completed. Check the workspace folder in Vault before trying again; an "
               "incomplete copy may remain.";
    case Kind::copyMissing:
        return "The workspace copy was removed or changed. Cancel and review it in Vault before continuing.";
    case Kind::tagsFailed:
        return "The workspace copy was created, but its tags could not be saved. Retry to finish using the "
               "same "
               "copy.";
    case Kind::addFailed:
        return "The workspace copy is ready, but its binding could not be confirmed. Retry to bind the same "
               "copy.";
    case Kind::removeFailed:
        return "The workspace copy is bound, but the original binding could not be removed. Retry to finish, "
               "or "
               "remove the original binding from this workspace.";
    }
    return {};
}

WorkspaceEnvBindingCopyOperation::WorkspaceEnvBindingCopyOperation(
    WorkspaceEnvBindingPicker::Row row, std::string folder,
    std::optional<WorkspaceEnvBindingPicker::Binding> originalBinding, std::int64_t schemaVersion)
    : row_(std::move(row)), folder_(std::move(folder)), originalBinding_(std::move(originalBinding)),
      schemaVersion_(schemaVersion) {}

void WorkspaceEnvBindingCopyOperation::run(const Dependencies& dependencies) {
    using namespace WorkspaceEnvBindingCopyOperationDetail;
    namespace tags = VaultEnvironmentTags;
    if (isComplete_) {
        return;
    }
    const Candidate& source = row_.candidate;
    const auto folder = normalizedWorkspaceFolderPath(folder_);
    if (!row_.isOutsideWorkspaceFolder || tags::areEquivalent(row_.environments, source.environments) ||
        !folder) {
        fail(Kind::sourceChanged);
    }
    auto candidates = dependencies.loadCandidates();

    const bool conflict = std::ranges::any_of(candidates, [&](const Candidate& c) {
        return (!copiedID_ || c.id != *copiedID_) && c.itemType == source.itemType &&
               platform::text::equalsIgnoringCase(c.name, source.name) && inFolder(c, folder) &&
               WorkspaceEnvBindingPicker::environmentsOverlap(c.environments, row_.environments);
    });
    if (conflict) {
        fail(Kind::destinationConflict);
    }

    if (copiedID_) {
        const bool copyThere = std::ranges::any_of(candidates, [&](const Candidate& c) {
            return c.id == *copiedID_ && c.itemType == source.itemType && c.name == source.name &&
                   inFolder(c, folder) && c.isCLIEnabled &&
                   (!didBind_ || tags::areEquivalent(c.environments, row_.environments));
        });
        if (!copyThere) {
            fail(Kind::copyMissing);
        }
    } else {
        if (attemptedCopy_) {
            fail(Kind::copyFailed);
        }
        const bool sourceUnchanged = std::ranges::any_of(candidates, [&](const Candidate& c) {
            return c.id == source.id && c.itemType == source.itemType && c.name == source.name &&
                   c.folderPath == source.folderPath &&
                   tags::areEquivalent(c.environments, source.environments) && c.isCLIEnabled;
        });
        if (!sourceUnchanged || !source.isCLIEnabled ||
            (source.itemType != WorkspaceQuorvelReference::ItemType::password &&
             source.itemType != WorkspaceQuorvelReference::ItemType::apiKey)) {
            fail(Kind::sourceChanged);
        }
        // Recorded before the copy starts: an interruption between the two
        // leaves a state that refuses to copy a second time.
        attemptedCopy_ = true;
        copiedID_ = orFail(Kind::copyFailed, [&] { return dependencies.duplicateItem(source.id, *folder); });
    }

    if (*copiedID_ == source.id) {
        fail(Kind::copyFailed);
    }
    const std::string reference = WorkspaceEnvBindingPicker::referenceText(source.itemType, *copiedID_);

    if (!didBind_) {
        orFail(Kind::tagsFailed, [&] { dependencies.replaceEnvironments(*copiedID_, row_.environments); });
        candidates = orFail(Kind::tagsFailed, [&] { return dependencies.loadCandidates(); });
        const bool tagged = std::ranges::any_of(candidates, [&](const Candidate& c) {
            return c.id == *copiedID_ && c.itemType == source.itemType && c.isCLIEnabled &&
                   inFolder(c, folder) && tags::areEquivalent(c.environments, row_.environments);
        });
        if (!tagged) {
            fail(Kind::tagsFailed);
        }
        const std::string output = orFail(Kind::addFailed, [&] {
            return dependencies.runCommand({"env", "add", row_.envName, reference});
        });
        if (!WorkspaceEnvBindingPicker::outputConfirms(output,
                                                       "Added workspace env binding " + row_.envName + ".")) {
            fail(Kind::addFailed);
        }
        didBind_ = true;
    }

    if (schemaVersion_ < 2 || !originalBinding_) {
        isComplete_ = true;
        return;
    }
    const std::string& name = originalBinding_->name;
    const std::string output = orFail(Kind::removeFailed, [&] {
        return dependencies.runCommand({"env", "remove", name, originalBinding_->reference});
    });
    if (output.find("No workspace env binding " + name + " matches that reference.") == std::string::npos &&
        !WorkspaceEnvBindingPicker::outputConfirms(output, "Removed workspace env binding " + name + ".")) {
        fail(Kind::removeFailed);
    }
    isComplete_ = true;
}

} // namespace quorvel
