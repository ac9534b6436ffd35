/*
 * Screens the raw bytes of MCP requests before they are acted on. The three readers first go
 * through objectOf, which limits the size and requires a JSON object, and then apply their own
 * rule or decoder. What they refuse comes back as false or an empty optional, which leaves the
 * choice of reply to the caller.
 */
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <array>

namespace quorvel::MCPRequestChecks {

using platform::json::Json;

namespace {

// The count must change with the list. One name too few would leave an empty entry at the end,
// which would match an empty command name.
constexpr std::array<std::string_view, 13> authorityCommands = {
    "prepareEnrollment", "commitEnrollment", "enrollmentStatus",
    "discardEnrollment", "authenticate",     "authorize",
    "authorizeExisting", "validate",         "revoke",
    "revokeAssociation", "revokeBinding",    "catalogCapture",
    "snapshot"};

// The object of `data` when it fits `limit`; nothing is parsed otherwise.
std::optional<Json> objectOf(const std::optional<platform::SecretBytes>& data, std::size_t limit) {
    // Data of exactly limit bytes still passes.
    if (!data || data->size() > limit) {
        return std::nullopt;
    }
    auto document =
        platform::json::tryParse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    return document;
}

bool hasControlCharacter(std::string_view text) {
    for (const char character : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for codes below
        // 0x20. Without the cast, an é (C3 A9) would count as a control character.
        const auto code = static_cast<unsigned char>(character);
        if (code < 0x20 || code == 0x7f) {
            return true;
        }
    }
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    for (std::size_t index = 0; index + 1 < text.size(); ++index) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const auto next = static_cast<unsigned char>(text[index + 1]);
        if (lead == 0xc2 && next >= 0x80 && next <= 0x9f) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isAuthorityCommand(const std::optional<platform::SecretBytes>& data) {
    const auto command = objectOf(data, maximumAuthorityCommandSize);
    // Exactly one member is allowed, and its key is the command. An object with only "validate"
    // passes, one with "validate" and "revoke" does not. The member's value is not looked at.
    if (!command || command->size() != 1) {
        return false;
    }
    const auto& name = command->begin().key();
    for (const auto known : authorityCommands) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

std::optional<MCPHTTPActivityEvent> httpActivityEvent(const std::optional<platform::SecretBytes>& data) {
    const auto event = objectOf(data, maximumActivityEventSize);
    if (!event) {
        return std::nullopt;
    }
    // The tool name reaches the audit log and the command history as it is,
    // so it must already be what sanitising would make of it.
    const auto toolName = event->find("toolName");
    if (toolName == event->end() || !toolName->is_string()) {
        return std::nullopt;
    }
    const auto& stored = toolName->get_ref<const Json::string_t&>();
    const std::string_view text(stored.data(), stored.size());
    // "search" passes, but "search " is refused because trimming changes it.
    if (const auto sanitized = sanitizedField(text); !sanitized || *sanitized != text) {
        return std::nullopt;
    }
    try {
        return MCPHTTPActivityEvent::fromJson(*event, platform::json::DateCoding::secondsSinceReferenceDate);
    } catch (const platform::json::JsonError&) {
        return std::nullopt;
    }
}

std::optional<MCPManagementAuditEvent>
managementAuditEvent(const std::optional<platform::SecretBytes>& data) {
    const auto event = objectOf(data, maximumActivityEventSize);
    if (!event) {
        return std::nullopt;
    }
    // Only a JsonError becomes an empty result; another exception would reach the caller.
    try {
        return MCPManagementAuditEvent::fromJson(*event);
    } catch (const platform::json::JsonError&) {
        return std::nullopt;
    }
}

std::optional<std::string> sanitizedField(std::string_view text) {
    // Trimming comes first, so " read " gives "read", while a tab inside the name gives none.
    // Length is counted in graphemes, so a letter with a combining accent counts once, and a name
    // of exactly the maximum length is kept.
    auto trimmed = platform::text::trimWhitespace(text);
    if (trimmed.empty() || hasControlCharacter(trimmed) ||
        platform::text::graphemeCount(trimmed) > maximumToolNameLength) {
        return std::nullopt;
    }
    return trimmed;
}

std::string failedAuthorityReply(std::string_view failure) {
    // Built as JSON and not by joining strings, so a quote in failure is escaped.
    return platform::json::dump(Json{{"valid", false}, {"failure", std::string(failure)}});
}

} // namespace quorvel::MCPRequestChecks
