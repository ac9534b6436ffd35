/*
 * Declares the object that ties a sync wizard's state and typed inputs to its sheet and to the
 * tool's runs. open() builds it, and the caller has to hold the result, since run callbacks do not
 * keep it alive.
 */
#pragma once

#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceSyncSheet.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceSyncFlow.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QPointer>

#include <functional>
#include <memory>

namespace quorvel {

class VaultRepository;

// One opening of the vault sync wizard over the window.
class AppWorkspaceSyncWizard final : public std::enable_shared_from_this<AppWorkspaceSyncWizard> {
public:
    // The executor and the vault are held by reference and must outlive the wizard.
    struct Dependencies {
        platform::MainExecutor& executor;
        VaultRepository& vault;
        std::function<void(const WorkspaceSyncFlow::Effects&)> report;
        QWidget* window = nullptr;
        // Asks for a bundle file with the sheet as parent; when empty, open() uses a file dialog.
        std::function<std::optional<std::filesystem::path>(QWidget*)> chooseBundle;
        // Where the status menu's Store Clipboard is; none: the tray icon's.
        std::function<StoreClipboardPlace()> storeClipboardPlace = {};
    };
    static std::shared_ptr<AppWorkspaceSyncWizard> open(const std::filesystem::path& root,
                                                        std::optional<std::string> quorvelFolder,
                                                        Dependencies dependencies);
    AppWorkspaceSyncWizard(Dependencies dependencies, WorkspaceSyncWizardState state);
    WorkspaceSyncSheet* sheet() const { return sheet_; }
    bool isOpen() const { return wizard_.has_value(); }

private:
    void runPlan();
    void apply();
    void take(const WorkspaceSyncFlow::Effects& effects);

    Dependencies dependencies_;
    // Empty once the wizard has closed, which is what isOpen() tests.
    WorkspaceSyncFlow::Wizard wizard_;
    WorkspaceSyncFlow::Inputs inputs_;
    QPointer<WorkspaceSyncSheet> sheet_;
};

} // namespace quorvel
