#pragma once

#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include <optional>
#include <string_view>

namespace quorvel {

// A list reply read from its text straight into its summaries, without the
// value tree the generic decoder builds first: for a vault of thousands of
// items that tree costs several times the text itself.
//
// It reads only the plain shape the bridge writes (any order of keys, any
// whitespace, keys it does not know skipped), and gives none for anything
// else: a refusal, a null, a number, a key given twice, a bad value, text
// that is not JSON. The generic decoder then reads the document and yields
// its value or its error, so whatever this gives is the value that decoder
// would have given.
std::optional<BridgeResponse<BridgeListPayload>> readPlainListReply(std::string_view document);

} // namespace quorvel
