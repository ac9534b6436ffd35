/*
 * Declares the owner of one reset sheet and of the state it shows; an empty wizard_ means the
 * reset is over.
 */
#pragma once

#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceResetSheet.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceResetFlow.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QPointer>

#include <functional>
#include <memory>

namespace quorvel {

// One opening of the reset wizard over the window.
class AppWorkspaceResetWizard final : public std::enable_shared_from_this<AppWorkspaceResetWizard> {
public:
    struct Dependencies {
        platform::MainExecutor& executor;
        std::function<void(const WorkspaceResetFlow::Effects&)> report;
        QWidget* window = nullptr;
    };
    // The caller has to hold the result: the callbacks of the sheet and of the commands own no
    // share of it, so once it is released, command outcomes are dropped.
    static std::shared_ptr<AppWorkspaceResetWizard> open(const std::filesystem::path& root,
                                                         std::optional<std::string> deletingRootPath,
                                                         Dependencies dependencies);
    // Public for std::make_shared in open; it shows no sheet and starts no command by itself.
    AppWorkspaceResetWizard(Dependencies dependencies, WorkspaceResetWizardState state);
    WorkspaceResetSheet* sheet() const { return sheet_; }
    bool isOpen() const { return wizard_.has_value(); }

private:
    void runPreview();
    void confirm();
    void take(const WorkspaceResetFlow::Effects& effects);

    Dependencies dependencies_;
    WorkspaceResetFlow::Wizard wizard_;
    WorkspaceResetFlow::View view_;
    // Becomes null by itself once the closed sheet is deleted.
    QPointer<WorkspaceResetSheet> sheet_;
};

} // namespace quorvel
