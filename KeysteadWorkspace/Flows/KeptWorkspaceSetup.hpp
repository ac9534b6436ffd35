#pragma once

#include "KeysteadCore/Workspace/TemporaryWorkspaceRecord.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// One binding a kept temporary workspace's project gets back.
struct WorkspaceRestoredEnvBinding {
    std::string name;
    std::string reference;
    friend bool operator==(const WorkspaceRestoredEnvBinding&, const WorkspaceRestoredEnvBinding&) = default;
};

// After a temporary workspace was kept: the project is set up through the
// tool (a preview, a configuration-only apply, one `workspace env add` per
// binding), each run started from the completion of the one before, and the
// outcome is one line for the screen and one status for the project's card.
// A failed binding does not stop the chain; a failed preview or apply does.
namespace KeptWorkspaceSetup {

// One variable and the environments its item is kept for.
using TaggedBinding = std::pair<std::string, std::vector<std::string>>;

struct Result {
    std::string statusMessage;
    // Under the project root's path; none after a failure.
    std::optional<std::pair<std::string, WorkspaceCardStatus>> cardStatus;
    // The root to remember and the workspaces to refresh once set up.
    std::optional<std::filesystem::path> setUpRoot;
    friend bool operator==(const Result&, const Result&) = default;
};

struct Dependencies {
    // Runs the tool in the project root with these arguments ("workspace"
    // first); the completion runs on the caller's thread, once.
    std::function<void(std::vector<std::string> arguments,
                       std::function<void(const WorkspaceCommandOutcome&)> completion)>
        run;
    // The vault's references as they are after the setup; none when they
    // cannot be read.
    std::function<std::shared_ptr<const WorkspaceVaultReferenceIndex>()> index;
};

std::vector<std::string> previewArguments(const std::string& folder);
std::vector<std::string> envAddArguments(const WorkspaceRestoredEnvBinding& binding);

// The bound variables whose items are kept for named environments only.
std::vector<TaggedBinding>
environmentTaggedRestoredBindings(const std::vector<WorkspaceRestoredEnvBinding>& bound,
                                  const WorkspaceVaultReferenceIndex* index);
std::string keptProjectSetupMessage(const std::string& folder, const std::string& project,
                                    const std::vector<std::string>& bound,
                                    const std::vector<TaggedBinding>& tagged,
                                    const std::vector<std::string>& failed);
std::string failureMessage(const std::string& folder, const std::string& project, const std::string& reason);
// The card's next command: the project's runs, from its root.
std::string nextCommand(const std::filesystem::path& root);

// Starts the chain; `done` gets its result once.
void start(const std::filesystem::path& root, const std::string& folder,
           std::vector<WorkspaceRestoredEnvBinding> bindings, Dependencies dependencies,
           std::function<void(Result)> done);

} // namespace KeptWorkspaceSetup

// The vault folder a kept workspace moves to: "Workspaces/" and the name
// without blanks or slashes at either end; none for a name of nothing else.
std::string keptWorkspaceVaultFolder(std::string_view folderName);

// The bindings whose variable names the project file accepts, in order.
std::vector<WorkspaceRestoredEnvBinding>
restoredEnvBindings(const std::vector<TemporaryWorkspaceBinding>& bindings);

// After a kept temporary workspace: only a genuine record's project, still
// without a project file, is set up to use the kept folder.
bool needsKeptWorkspaceSetup(const TemporaryWorkspaceRecord& record);

} // namespace quorvel
