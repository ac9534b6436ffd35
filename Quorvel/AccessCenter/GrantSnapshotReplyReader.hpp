#pragma once

#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include <optional>
#include <string_view>

namespace quorvel {

// The bridge's answer to the grant snapshot request read from its text
// straight into grants, without the value tree the generic decoder builds
// first: for ten thousand grants that tree costs more than the bridge takes
// to answer.
//
// It reads only the plain shape the bridge writes (any order of keys, any
// whitespace, keys it does not know skipped) and gives none for anything
// else: a refusal, a null, a number where text belongs, a key given twice,
// a bad value, text that is not JSON. The generic decoder then reads the
// document and yields its value or its error, so whatever this gives is the
// value that decoder would have given. A grant's runtime context and
// environment scope, rare and small, are each handed to the generic decoder
// on their own.
std::optional<BridgeResponse<AgentJITGrantSnapshotPayload>>
readPlainGrantSnapshotReply(std::string_view document);

} // namespace quorvel
