#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"

#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace {

std::string normalizedKind(std::string_view kind) {
    std::string text = platform::text::lowercased(platform::text::trimWhitespace(kind));
    if (text == "apikey" || text == "api-key") {
        return "api-key";
    }
    if (text == "cert" || text == "certificate") {
        return "certificate";
    }
    if (text == "ssh" || text == "sshkey" || text == "ssh-key") {
        return "ssh";
    }
    return text;
}

} // namespace

AgentJITItemIdentity::AgentJITItemIdentity(std::string_view kind, platform::Uuid itemID)
    : type(normalizedKind(kind)), id(itemID) {}

} // namespace quorvel
