/*
 * Small helpers for the wizard sheets: one fits a sheet's height to the screen, the other joins
 * texts.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceWizardFrameContent.hpp"

#include <algorithm>

namespace quorvel {

int workspaceWizardSheetHeight(std::optional<int> visibleScreenHeight) {
    if (!visibleScreenHeight) {
        return 720;
    }
    // A height of 600 gives 504; 1080 is held at 720 and 400 at 360.
    return std::clamp(*visibleScreenHeight - 96, 360, 720);
}

std::string joinedWorkspaceTexts(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string joined;
    for (std::size_t at = 0; at < pieces.size(); ++at) {
        joined += (at == 0 ? "" : separator) + pieces[at];
    }
    return joined;
}

} // namespace quorvel
