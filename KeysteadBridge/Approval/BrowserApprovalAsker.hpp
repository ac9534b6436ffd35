#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorvel {

struct BridgeContext;

// Who a read of the browser's native host is for, as the host was told:
// the page's host and the extension's origin. Made safe for a prompt and
// cut to a length a panel can show; the bridge shows it and decides
// nothing on it.
struct BrowserApprovalAsker {
    // A host name is at most 253 characters; an extension's origin is 52.
    static constexpr std::size_t maximumSiteLength = 253;
    static constexpr std::size_t maximumOriginLength = 128;

    std::optional<std::string> site;
    std::optional<std::string> extensionOrigin;

    static BrowserApprovalAsker of(const BridgeContext& context);

    friend bool operator==(const BrowserApprovalAsker&, const BrowserApprovalAsker&) = default;
};

} // namespace quorvel
