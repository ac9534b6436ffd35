#pragma once

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include <optional>

namespace quorvel {

// The process that owns a caller's CLI sessions: the terminal or
// application hosting the short-lived command-line tool, and one origin
// shared by every run of the browser's native host, which `isNativeHost`
// says the call is (known by its code identity, not its name). A call that
// names the native host without being it has none: it neither rides a
// session nor opens one, so it takes neither the browser's session nor a
// terminal's, and a terminal's next command is not served on one it opened.
// No caller: none.
std::optional<BridgeSessionOrigin>
sessionOriginOf(const BridgeRequest* request, const std::optional<CallerIdentity>& caller, bool isNativeHost);

} // namespace quorvel
