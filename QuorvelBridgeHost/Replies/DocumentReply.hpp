#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <string>
#include <utility>

namespace quorvel {

// Hands an encoded document to `reply`, leaving no copy behind: replies may
// carry secrets.
inline void replyWithDocument(const platform::XPCReply& reply, std::string document) {
    platform::SecretBytes data(document);
    platform::secureWipe(document);
    reply(std::move(data));
}

} // namespace quorvel
