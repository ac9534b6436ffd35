#pragma once

#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceResetPreviewSummary.hpp"

#include "Platform/Files/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The reset wizard: a dry run shows what the tool's reset would do, and
// only a confirmation runs it; in delete mode the workspace then leaves the
// Workspace Center. The runs are the caller's; these are the steps on the
// state their results make.
namespace quorvel {

struct WorkspaceResetWizardState {
    platform::Uuid id = platform::Uuid::random();
    std::filesystem::path root;
    std::optional<std::string> deletingRootPath;
    bool isLoading = false;
    bool isApplying = false;
    std::optional<std::string> previewOutput;
    std::optional<std::string> errorMessage;
    std::optional<std::string> resultOutput;
    friend bool operator==(const WorkspaceResetWizardState&, const WorkspaceResetWizardState&) = default;
};

namespace WorkspaceResetFlow {

using Wizard = std::optional<WorkspaceResetWizardState>;

inline const std::vector<std::string> previewArguments{"reset", "--dry-run"};
inline const std::vector<std::string> resetArguments{"reset", "--yes"};
inline constexpr std::string_view unusableMarker = "unusable quorvel:// references";
inline constexpr std::string_view keptReferencesMarker = "still hold quorvel:// references after reset";

// The sheet's own view state beside the wizard's.
struct View {
    bool showsRawPreview = false;
    std::set<std::string> expandedSections;
    bool orphanAcknowledged = false;
};

struct Effects {
    std::optional<std::string> statusMessage;
    bool closeAllWizards = false;
    bool refreshWithVaultInputs = false;
    // Delete mode: the workspace to remove from the Workspace Center.
    std::optional<std::string> deleteWorkspace;
    std::optional<std::filesystem::path> selectedRoot;
    friend bool operator==(const Effects&, const Effects&) = default;
};

WorkspaceResetWizardState opened(const std::filesystem::path& root,
                                 std::optional<std::string> deletingRootPath);
bool prepareRefresh(Wizard& wizard, View& view);
Effects previewCompleted(Wizard& wizard, const WorkspaceResetWizardState& request,
                         const WorkspaceCommandOutcome& outcome);
// The state the reset runs for; none when there is nothing to confirm.
std::optional<WorkspaceResetWizardState> confirm(Wizard& wizard, const View& view);
Effects resetCompleted(Wizard& wizard, const WorkspaceResetWizardState& request,
                       const WorkspaceCommandOutcome& outcome);

// A section's full row list is shown, or again only its first rows.
void toggleSection(View& view, bool expanded, const std::string& title);
// The label of a section's button, none for a section short enough to be
// shown whole.
std::optional<std::string> sectionToggleTitle(const View& view,
                                              const WorkspaceResetPreviewSummary::Section& section);
inline constexpr std::size_t collapsedSectionRows = 5;

bool canConfirm(const Wizard& wizard, const View& view);
WorkspaceResetPreviewSummary summary(const WorkspaceResetWizardState& state);
std::string title(const WorkspaceResetWizardState& state);
std::string confirmTitle(const WorkspaceResetWizardState& state);
// Delete mode's line under the title; none otherwise.
std::optional<std::string> hint(const WorkspaceResetWizardState& state);

} // namespace WorkspaceResetFlow

} // namespace quorvel
