#pragma once

#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"

#include "KeysteadCore/Workspace/WorkspaceEnvironment.hpp"

#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// For one workspace and one active environment: which value each declared
// variable takes and why. Each folder that holds a managed env file is its
// own group for the resolver, with the workspace bindings and the root's
// env files taking part in every group. Pure: reads no file, keeps nothing.
namespace quorvel {

struct WorkspaceEnvironmentPreview {
    struct ManagedEnvFile {
        std::string relativePath;
        friend bool operator==(const ManagedEnvFile&, const ManagedEnvFile&) = default;
    };
    struct WorkspaceBinding {
        friend bool operator==(const WorkspaceBinding&, const WorkspaceBinding&) = default;
    };
    using Source = std::variant<ManagedEnvFile, WorkspaceBinding>;

    // One declared occurrence of a variable; ids are unique within a call.
    struct Reference {
        std::string id;
        std::string variableName;
        std::optional<WorkspaceQuorvelReference> reference;
        bool isLiteral = false;
        // Held in memory for matching only; never shown or written.
        std::optional<std::string> literalValue;
        Source source;
        std::vector<std::string> sourceEnvironments;
        friend bool operator==(const Reference&, const Reference&) = default;
    };

    enum class State {
        effective,
        scoped,
        scopedOverride,
        overridden,
        inactive,
        conflict,
        cliDisabled,
        missingReference,
        environmentMismatch,
        metadataUnavailable,
    };

    struct Entry {
        std::string id;
        std::string variableName;
        Source source;
        std::optional<platform::Uuid> itemID;
        std::optional<std::string> itemName;
        std::optional<std::string> folderPath;
        bool isLiteral = false;
        std::vector<std::string> environments;
        State state = State::missingReference;
        std::optional<std::string> issueDetail;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::optional<std::string> activeEnvironment;
    std::vector<Entry> entries;
    std::vector<WorkspaceEnvironmentIssue> issues;
    bool isMetadataAvailable = false;

    // No index: the vault's metadata could not be read.
    static WorkspaceEnvironmentPreview compute(const std::vector<Reference>& references,
                                               const WorkspaceVaultReferenceIndex* index,
                                               const std::optional<std::string>& activeEnvironment);

    static std::string_view label(State state);
    // The distinct texts of the issues' kinds, sorted, joined with " · ".
    static std::optional<std::string> issueTexts(const std::vector<WorkspaceEnvironmentIssue>& issues);

    friend bool operator==(const WorkspaceEnvironmentPreview&, const WorkspaceEnvironmentPreview&) = default;
};

} // namespace quorvel
