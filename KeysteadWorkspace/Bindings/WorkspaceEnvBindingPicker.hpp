#pragma once

#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"

#include "Platform/Files/Uuid.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which vault items a workspace can bind to environment variables, the name
// each binding gets and why one may not be applied. Pure functions over
// values: the "Add secret bindings" sheet lists and validates rows with them,
// and the apply run reads the rows of the selected items and the tool's
// confirmations through them.
namespace quorvel {

struct WorkspaceCenterSummary;

namespace WorkspaceEnvBindingPicker {

using Candidate = WorkspaceVaultReferenceIndex::Candidate;
using ItemType = WorkspaceQuorvelReference::ItemType;

struct Binding {
    std::string name;
    std::string reference;
    std::vector<std::string> environments;
    friend bool operator==(const Binding&, const Binding&) = default;
};

// What the picker knows of the workspace when the sheet opens.
struct Context {
    // Empty when the workspace has no vault folder.
    std::string workspaceFolder;
    std::int64_t schemaVersion = 1;
    std::vector<Binding> existingBindings;
    std::set<std::string> reservedEnvFileKeys;
    std::vector<std::string> availableEnvironments;
    std::optional<std::string> activeEnvironment;
    friend bool operator==(const Context&, const Context&) = default;
};

struct BlockReason {
    enum class Kind {
        envNameAlreadyBound,
        envNameTagCollision,
        reservedByEnvFile,
        alreadyBound,
        schemaV1DuplicateName,
        cliDisabled,
        invalidEnvName,
    };
    Kind kind = Kind::invalidEnvName;
    // The variable name, for the cases that carry one.
    std::string name;
    // For envNameTagCollision: the environments of the binding collided with.
    std::string environmentLabel;

    std::string message() const;
    friend bool operator==(const BlockReason&, const BlockReason&) = default;
};

struct Row {
    Candidate candidate;
    std::string envName;
    // In stored form.
    std::vector<std::string> environments;
    bool isAlreadyBound = false;
    bool isOutsideWorkspaceFolder = false;
    std::optional<BlockReason> blockReason;
    friend bool operator==(const Row&, const Row&) = default;
};

enum class ItemKind { all, apiKey, password };
std::string_view rawValue(ItemKind kind);
std::vector<ItemKind> allItemKinds();

enum class Scope { thisWorkspace, otherFolders };
std::string_view rawValue(Scope scope);

struct FolderFilter {
    enum class Kind { all, unfiled, folder };
    Kind kind = Kind::all;
    // For `folder`, as stored.
    std::string path;

    static FolderFilter allFolders() { return {}; }
    static FolderFilter unfiledItems() { return {Kind::unfiled, {}}; }
    static FolderFilter folderAt(std::string path) { return {Kind::folder, std::move(path)}; }
    friend bool operator==(const FolderFilter&, const FolderFilter&) = default;
    friend auto operator<=>(const FolderFilter&, const FolderFilter&) = default;
};

// What the sheet's user chose: the ticked items, the variable names typed or
// accepted (raw text) and the environment association picked per item.
struct Selection {
    std::set<platform::Uuid> selectedIDs;
    std::map<platform::Uuid, std::string> envNames;
    std::map<platform::Uuid, std::vector<std::string>> environmentTags;
};

std::vector<Row> rows(const WorkspaceVaultReferenceIndex& index, Scope scope, ItemKind kind,
                      const FolderFilter& folderFilter, std::string_view searchText, const Context& context,
                      const Selection& selection);
std::vector<Row> selectedRows(const WorkspaceVaultReferenceIndex& index, const Context& context,
                              const Selection& selection);

std::string proposedEnvName(std::string_view itemName);
bool isValidEnvName(std::string_view name);
bool environmentsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::map<platform::Uuid, std::vector<std::string>>
effectiveEnvironments(const std::vector<Candidate>& candidates,
                      const std::map<platform::Uuid, std::vector<std::string>>& environmentTags);
bool candidateOrder(const Candidate& a, const Candidate& b);
std::optional<Binding> existingBinding(const Candidate& candidate, const std::vector<Binding>& bindings);
std::string referenceText(ItemType type, const platform::Uuid& id);
bool outputConfirms(std::string_view output, std::string_view expectedLine);
std::set<std::string> reservedEnvFileKeys(const WorkspaceCenterSummary& summary);
std::vector<FolderFilter> otherFolderFilters(const WorkspaceVaultReferenceIndex& index,
                                             const Context& context);
std::vector<std::string> childFolders(const std::vector<FolderFilter>& options,
                                      const std::optional<std::string>& parentPath);
std::vector<std::string> environmentOptions(const Context& context,
                                            const std::vector<std::string>& extraTags);
bool isActive(const std::vector<std::string>& tags, const std::optional<std::string>& activeEnvironment);
std::optional<std::string> inactiveNote(const std::vector<std::string>& tags,
                                        const std::optional<std::string>& activeEnvironment);
std::string applyTitle(const std::vector<Row>& rows);
bool canApply(const std::vector<Row>& rows);
std::string selectionSummary(std::size_t selectedCount, std::size_t changingCount);

} // namespace WorkspaceEnvBindingPicker

// Tags joined with ", ", or "Default environment" for none.
std::string environmentSelectionLabel(const std::vector<std::string>& tags);

} // namespace quorvel
