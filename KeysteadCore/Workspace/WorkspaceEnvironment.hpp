#pragma once

#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which value each environment variable of a workspace takes for a selected
// environment: the candidates, the issues found, and the resolver, a pure
// function that holds nothing between calls.
namespace quorvel {

enum class WorkspaceCandidateSourceTier { configured = 0, explicitOneRun = 1 };

// One possible value of one variable.
struct WorkspaceEnvironmentCandidate {
    std::string id;
    // Names that differ only in letter case are one variable.
    std::string variableName;
    WorkspaceCandidateSourceTier sourceTier = WorkspaceCandidateSourceTier::configured;
    // Absent when the candidate has no usable vault reference.
    std::optional<std::string> referenceField;
    std::optional<platform::Uuid> itemID;
    std::optional<std::string> itemType;
    std::optional<std::string> itemName;
    std::optional<std::string> folderPath;
    // The workspace folder the source applies to; "." is the root.
    std::optional<std::string> sourceScopePath;
    // Empty: the source restricts the value to no environment.
    std::vector<std::string> sourceEnvironments;
    std::vector<std::string> environments;
    bool isCLIEnabled = true;
    bool isLiteral = false;
    std::optional<std::string> literalValue;

    // Tags normalised; a literal without environments of its own takes its
    // source's; the literal text is kept for a literal only.
    WorkspaceEnvironmentCandidate(std::string id, std::string variableName,
                                  WorkspaceCandidateSourceTier sourceTier,
                                  std::optional<std::string> referenceField,
                                  std::optional<platform::Uuid> itemID, std::optional<std::string> itemType,
                                  std::optional<std::string> itemName, std::optional<std::string> folderPath,
                                  std::optional<std::string> sourceScopePath,
                                  const std::vector<std::string>& sourceEnvironments,
                                  const std::vector<std::string>& environments, bool isCLIEnabled,
                                  bool isLiteral, std::optional<std::string> literalValue);

    // When two candidates give the same value.
    std::string identityKey() const;

    friend bool operator==(const WorkspaceEnvironmentCandidate&,
                           const WorkspaceEnvironmentCandidate&) = default;
};

// A named environment, or none (defaultOnly).
struct WorkspaceEnvironmentSelection {
    std::optional<std::string> name;

    static WorkspaceEnvironmentSelection named(std::string name) { return {std::move(name)}; }
    static WorkspaceEnvironmentSelection defaultOnly() { return {}; }
    bool isDefaultOnly() const { return !name.has_value(); }

    friend bool operator==(const WorkspaceEnvironmentSelection&,
                           const WorkspaceEnvironmentSelection&) = default;
};

struct WorkspaceEnvironmentIssue {
    enum class Kind { staleSelection, conflict, cliDisabled, missingReference, environmentMismatch };

    Kind kind = Kind::conflict;
    std::optional<std::string> variableName;
    std::vector<std::string> candidateIDs;

    static std::string_view rawValue(Kind kind);
    // Exact, letter case included.
    static std::optional<Kind> kindFromRawValue(std::string_view text);

    friend bool operator==(const WorkspaceEnvironmentIssue&, const WorkspaceEnvironmentIssue&) = default;
};

struct WorkspaceEnvironmentResolution {
    WorkspaceEnvironmentSelection selection;
    std::vector<std::string> availableEnvironments;
    std::vector<WorkspaceEnvironmentCandidate> effective;
    std::vector<WorkspaceEnvironmentCandidate> overridden;
    std::vector<WorkspaceEnvironmentCandidate> inactive;
    std::vector<WorkspaceEnvironmentIssue> issues;

    friend bool operator==(const WorkspaceEnvironmentResolution&,
                           const WorkspaceEnvironmentResolution&) = default;
};

namespace WorkspaceEnvironmentResolver {

// The matching rules of a candidate and a selection.
bool sourceAdmits(const WorkspaceEnvironmentCandidate& candidate,
                  const WorkspaceEnvironmentSelection& selection);
bool valueFits(const WorkspaceEnvironmentCandidate& candidate,
               const WorkspaceEnvironmentSelection& selection);
bool applies(const WorkspaceEnvironmentCandidate& candidate, const WorkspaceEnvironmentSelection& selection);

// Scalar order of the canonically normalised texts.
bool textLess(std::string_view a, std::string_view b);
// By upper-cased variable name, then identifier.
bool candidateLess(const WorkspaceEnvironmentCandidate& a, const WorkspaceEnvironmentCandidate& b);
// By variable name (none first), kind, then the joined identifiers.
bool issueLess(const WorkspaceEnvironmentIssue& a, const WorkspaceEnvironmentIssue& b);

// Sub-lists in input order; the input itself when no rule decides.
std::vector<WorkspaceEnvironmentCandidate>
narrowToNearestScope(const std::vector<WorkspaceEnvironmentCandidate>& candidates);
std::vector<WorkspaceEnvironmentCandidate>
narrowToDeepestFolder(const std::vector<WorkspaceEnvironmentCandidate>& candidates);
std::vector<WorkspaceEnvironmentIssue>
environmentMismatchIssues(const std::vector<WorkspaceEnvironmentCandidate>& candidates,
                          const WorkspaceEnvironmentSelection& selection);

// The candidates' identifiers must be unique within a call.
WorkspaceEnvironmentResolution resolve(const std::vector<WorkspaceEnvironmentCandidate>& candidates,
                                       const std::optional<std::string>& selectedEnvironment,
                                       const std::optional<std::vector<std::string>>& knownEnvironments = {});

} // namespace WorkspaceEnvironmentResolver

} // namespace quorvel
