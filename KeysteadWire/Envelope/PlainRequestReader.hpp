#pragma once

#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel {

// A request read from its text straight into the record, without the value
// tree the generic decoder builds first: most requests, a list among them,
// are a small envelope read on every call.
//
// It reads only the plain shape clients write (any order of keys, any
// whitespace, keys it does not know skipped) of a request without a body,
// agent or workspace context, and gives none for anything else: a null
// where a value is needed, a number other than a plain whole one, a key
// given twice, a bad value, text that is not JSON, a document longer than
// kPlainRequestLimit. The generic decoder then reads the document and
// yields its value or its error, so whatever this gives is the value that
// decoder would have given.
std::optional<BridgeRequest> readPlainRequest(std::string_view document);

// Requests are far below it; a document this small cannot make the generic
// decoder's value tree outgrow its memory bound, so both take the same ones.
inline constexpr std::size_t kPlainRequestLimit = 64 * 1024;

} // namespace quorvel
