#pragma once

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingWizardState.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Carrying out the binding sheet's selection one row at a time (a tool add,
// a tag update of an item already bound, or a copy operation), stopping at
// the first failure with what was done; and removing one binding of a
// workspace card. The tool is the only writer of the project file.
namespace quorvel::WorkspaceEnvBindingApply {

using Row = WorkspaceEnvBindingPicker::Row;

struct Dependencies {
    // The tool with these arguments ("workspace" first) in the project root.
    std::function<WorkspaceCommandOutcome(const std::vector<std::string>& arguments)> runTool;
    // Makes the row's item carry exactly the row's environments; throws.
    std::function<void(const Row& row)> updateEnvironmentTags;
    std::function<WorkspaceEnvBindingCopyOperation::Dependencies()> copyDependencies;
    // Runs `work` on the thread that owns the sheet's state and returns once
    // it ran, rethrowing what it threw. None: `run` is on that thread.
    std::function<void(const std::function<void()>& work)> onMain;
    // What the sheet says of a copy's or a tag change's failure (the screens'
    // wording of failures). None: a typed error's own text, or for any other
    // failure a fixed text.
    std::function<std::string(const std::exception_ptr& failure)> failureText;
};

// What the Workspace Center does when a run ends; the sheet's own fields
// are already written.
struct Outcome {
    bool closeSheet = false;
    bool refreshWorkspaces = false;
    std::string statusMessage;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::vector<std::string> addArguments(const Row& row);
std::vector<std::string> removeArguments(const WorkspaceCenterSummary::EnvBinding& binding);

// Runs `rows` in order. `openSheet` gives the sheet that is open now, or
// null; a run whose sheet closed or was replaced ends without a word (none).
// With `onMain` it may run on another thread: the sheet is then reached
// only through it, and the tool runs on the calling thread.
std::optional<Outcome> run(const std::function<WorkspaceEnvBindingWizardState*()>& openSheet,
                           platform::Uuid batchID, const std::vector<Row>& rows,
                           const Dependencies& dependencies);

// The three ways a run stops, first match wins.
Outcome stop(WorkspaceEnvBindingWizardState* sheet, const std::string& message,
             const std::vector<std::string>& added, const std::vector<std::string>& updated);

std::string summary(const std::vector<std::string>& added, const std::vector<std::string>& updated);

// What the live tag update needs of the vault: the item's folder after a
// reload (outer none: the item is gone), and the replacement of its tags.
struct TagStore {
    std::function<std::optional<std::optional<std::string>>(const Row& row)> reloadedFolder;
    std::function<void(const platform::Uuid& item, const std::vector<std::string>& tags)> replaceTags;
};
// Tags of items outside the workspace folder are never changed in place:
// such an item gets a workspace copy instead. `workspaceFolder` is none when
// the sheet closed meanwhile.
void updateEnvironmentTags(const Row& row, const std::optional<std::string>& workspaceFolder,
                           const TagStore& store);

std::optional<WorkspaceVaultReferenceIndex::Candidate>
referenceCandidate(std::string_view reference, const WorkspaceVaultReferenceIndex* index);
std::string removalMessage(const WorkspaceCenterSummary::EnvBinding& binding,
                           const WorkspaceVaultReferenceIndex* index);

struct RemovalResult {
    std::string message;
    bool isFailure = false;
    bool refreshWorkspaces = false;
    friend bool operator==(const RemovalResult&, const RemovalResult&) = default;
};
RemovalResult finishRemoval(const WorkspaceCommandOutcome& outcome,
                            const WorkspaceCenterSummary::EnvBinding& binding);

} // namespace quorvel::WorkspaceEnvBindingApply
