#include "KeysteadUI/MCPManager/Models/MCPManagementConfirmationModel.hpp"

#include "Platform/Text/Text.hpp"

#include <utility>

namespace quorvel {

std::string visibleMultilineText(std::string_view text) {
    std::string shown;
    bool first = true;
    for (const std::string_view line : platform::text::components(text, '\n')) {
        if (!first) {
            shown += '\n';
        }
        first = false;
        shown += platform::text::makeControlCharactersVisible(line);
    }
    return shown;
}

MCPManagementConfirmationModel::MCPManagementConfirmationModel(std::string preview)
    : preview_(visibleMultilineText(preview)) {}

MCPManagementOutcomeModel::MCPManagementOutcomeModel(bool succeeded, std::string message)
    : succeeded_(succeeded), message_(visibleMultilineText(message)) {}

MCPManagementOutcomeModel MCPManagementOutcomeModel::applied(std::string message) {
    return MCPManagementOutcomeModel(true, std::move(message));
}

MCPManagementOutcomeModel MCPManagementOutcomeModel::failed(std::string description) {
    return MCPManagementOutcomeModel(false, std::move(description));
}

} // namespace quorvel
