#pragma once

#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceSetupSheet.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceSetupFlow.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace quorvel {

// One opening of the project setup wizard: its state, its sheet, and the
// tool's preview and apply runs, each off the main thread and each result
// taken only by the opening that started it.
class AppWorkspaceSetupWizard final : public std::enable_shared_from_this<AppWorkspaceSetupWizard> {
public:
    struct Dependencies {
        platform::MainExecutor& executor;
        // The vault reference index of the last refresh; none before one.
        std::function<std::shared_ptr<const WorkspaceVaultReferenceIndex>()> index;
        std::function<std::optional<std::string>()> preferredAgenticTool;
        // The Workspace Center's status line, and whether its list is to be
        // refreshed (with the vault's inputs).
        std::function<void(std::optional<std::string> status, bool refresh)> report;
        QWidget* window = nullptr;
        // A converted folder whose setup closed unapplied, handed over once
        // the sheet has gone.
        std::function<void(const WorkspaceConversionRevert&)> offerRevert = {};
        // The project an apply ran for, which the screen selects and
        // remembers, and its card's status once the apply finished.
        std::function<void(const std::filesystem::path& root, std::optional<WorkspaceCardStatus> status)>
            applied = {};
        // Where the status menu's Store Clipboard is; none: the tray icon's.
        std::function<StoreClipboardPlace()> storeClipboardPlace = {};
    };

    // Opens the sheet over `dependencies.window` and starts the preview.
    static std::shared_ptr<AppWorkspaceSetupWizard>
    open(const std::filesystem::path& root, WorkspaceSetupWizardMode mode, Dependencies dependencies);
    // The same on the folder a conversion just made.
    static std::shared_ptr<AppWorkspaceSetupWizard>
    openAfterConversion(const std::filesystem::path& root, const WorkspaceConversionRevert& converted,
                        Dependencies dependencies);

    bool isOpen() const { return wizard_.has_value(); }
    WorkspaceSetupSheet* sheet() const { return sheet_; }
    // A refresh found the vault changed: the plan's actions are weighed
    // again against what it now holds, unless an apply is running (the
    // plan it applies stays as it was).
    void takeVaultIndex(std::shared_ptr<const WorkspaceVaultReferenceIndex> index);
    const WorkspaceSetupReview::Wizard& state() const noexcept { return wizard_; }

    AppWorkspaceSetupWizard(Dependencies dependencies, WorkspaceSetupWizardState state);

private:
    static std::shared_ptr<AppWorkspaceSetupWizard> present(WorkspaceSetupWizardState state,
                                                            Dependencies dependencies);
    void runPreview();
    void apply();
    void take(const WorkspaceSetupFlow::CenterEffects& effects);
    void close();

    Dependencies dependencies_;
    WorkspaceSetupReview::Wizard wizard_;
    std::shared_ptr<const WorkspaceVaultReferenceIndex> index_;
    QPointer<WorkspaceSetupSheet> sheet_;
};

} // namespace quorvel
