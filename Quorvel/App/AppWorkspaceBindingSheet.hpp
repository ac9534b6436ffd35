#pragma once

#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceEnvBindingSheet.hpp"

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingApply.hpp"
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingWizardState.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace quorvel {

class VaultRepository;

// One opening of the binding sheet over the window, and its apply run.
class AppWorkspaceEnvBindings final : public std::enable_shared_from_this<AppWorkspaceEnvBindings> {
public:
    struct Dependencies {
        // The app's main thread: the sheet and the vault are touched there
        // only, while the tool runs on the pool.
        platform::MainExecutor& executor;
        VaultRepository& vault;
        std::function<std::shared_ptr<const WorkspaceVaultReferenceIndex>()> index;
        // The status line and whether the workspaces are to be refreshed.
        std::function<void(const std::string& status, bool refresh)> report;
        QWidget* parent = nullptr;
    };

    // None when the workspace cannot take bindings here.
    static std::shared_ptr<AppWorkspaceEnvBindings> open(const WorkspaceCenterSummary& summary,
                                                         Dependencies dependencies);

    WorkspaceEnvBindingSheet* sheet() const { return sheet_; }
    WorkspaceEnvBindingWizardState* state() { return state_ ? &*state_ : nullptr; }
    void apply(bool confirmed);

private:
    explicit AppWorkspaceEnvBindings(Dependencies dependencies);
    WorkspaceEnvBindingApply::Dependencies runDependencies(const std::filesystem::path& root);
    void finishApply(std::optional<WorkspaceEnvBindingApply::Outcome> outcome);

    Dependencies dependencies_;
    std::shared_ptr<const WorkspaceVaultReferenceIndex> index_;
    std::optional<WorkspaceEnvBindingWizardState> state_;
    QPointer<WorkspaceEnvBindingSheet> sheet_;
};

} // namespace quorvel
