/*
 * Builds the asker from a context's site and extension origin, both cleaned and cut by
 * promptSafeText.
 */
#include "KeysteadBridge/Approval/BrowserApprovalAsker.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

namespace quorvel {

BrowserApprovalAsker BrowserApprovalAsker::of(const BridgeContext& context) {
    const auto shown = [](const std::optional<std::string>& text,
                          std::size_t maximum) -> std::optional<std::string> {
        // Empty text counts as absent, so a field that is set is never blank.
        if (!text || text->empty()) {
            return std::nullopt;
        }
        return promptSafeText(*text, maximum);
    };
    return {shown(context.browserSite, maximumSiteLength),
            shown(context.browserExtensionOrigin, maximumOriginLength)};
}

} // namespace quorvel
