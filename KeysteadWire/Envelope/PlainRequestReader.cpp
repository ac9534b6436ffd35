/*
 * Reads a request in one pass over its text, driven by tables that pair a key with the reader for
 * its value. The readers write straight into the record they are handed, and requestMembers
 * reaches the nested options and context through readRecord with their own tables. A value that a
 * reader cannot take as plain raises NotPlain, which abandons the whole request and becomes an
 * empty result in readPlainRequest.
 */
#include "KeysteadWire/Envelope/PlainRequestReader.hpp"

#include "KeysteadWire/Coding/PlainScanner.hpp"

#include <array>

namespace quorvel {

namespace {

using namespace plain;

// Optional values are absent when null, as the generic readers take them;
// named apart from the scanner's optionalText, which takes no null.
template <auto Field>
void nullableText(Scanner& in, auto& record) {
    // A null leaves the optional field without a value, just as a missing key does.
    if (!in.null()) {
        in.string((record.*Field).emplace());
    }
}
// Read in place or from the scanner's own text, which it wipes; never
// through another copy.
template <auto Field>
void nullableSecretText(Scanner& in, auto& record) {
    if (!in.null()) {
        (record.*Field).emplace(in.textValue());
    }
}
// Only their absence is plain: their values go to the generic decoder.
void onlyNull(Scanner& in, auto&) {
    // A value here ends the plain reading of the whole request, not only of this member.
    if (!in.null()) {
        throw NotPlain{};
    }
}

constexpr auto optionsMembers = byKey<BridgeOptions, 2>({{
    {"field", false, nullableText<&BridgeOptions::field>},
    {"copy", true, flag<&BridgeOptions::copy>},
}});

// The 18 is the number of rows, so a new key changes both.
constexpr auto contextMembers = byKey<BridgeContext, 18>({{
    {"isTTY", true, flag<&BridgeContext::isTTY>},
    {"isPiped", true, flag<&BridgeContext::isPiped>},
    {"isSSH", true, flag<&BridgeContext::isSSH>},
    {"isCI", true, flag<&BridgeContext::isCI>},
    {"timestamp", true, date<&BridgeContext::timestamp>},
    {"automationCredentialID", false, nullableText<&BridgeContext::automationCredentialID>},
    {"automationCredentialToken", false, nullableSecretText<&BridgeContext::automationCredentialToken>},
    {"automationScope", false, nullableText<&BridgeContext::automationScope>},
    {"requestedCommand", false, nullableText<&BridgeContext::requestedCommand>},
    {"fullCommand", false, nullableText<&BridgeContext::fullCommand>},
    {"sessionScope", false, nullableText<&BridgeContext::sessionScope>},
    {"workingDirectory", false, nullableText<&BridgeContext::workingDirectory>},
    {"workspaceAuthorityPath", false, nullableText<&BridgeContext::workspaceAuthorityPath>},
    {"agentRuntimeContext", false, onlyNull},
    {"workspaceContext", false, onlyNull},
    {"securityProtocolVersion", false,
     [](Scanner& in, BridgeContext& context) {
         // A null keeps the version that a new BridgeContext starts with.
         if (!in.null()) {
             context.securityProtocolVersion = in.integer();
         }
     }},
    {"browserSite", false, nullableText<&BridgeContext::browserSite>},
    {"browserExtensionOrigin", false, nullableText<&BridgeContext::browserExtensionOrigin>},
}});

// Stands below optionsMembers and contextMembers because its readers name them.
constexpr auto requestMembers = byKey<BridgeRequest, 7>({{
    {"id", true, identifier},
    {"type", true,
     [](Scanner& in, BridgeRequest& request) { request.type = in.rawValue(bridgeRequestTypeFromRawValue); }},
    {"query", false,
     [](Scanner& in, BridgeRequest& request) {
         // The text goes directly into query, with no optional to fill; a null keeps what the new
         // record holds.
         if (!in.null()) {
             in.string(request.query);
         }
     }},
    {"options", true,
     [](Scanner& in, BridgeRequest& request) { readRecord(in, request.options, optionsMembers); }},
    {"context", true,
     [](Scanner& in, BridgeRequest& request) { readRecord(in, request.context, contextMembers); }},
    {"body", false, onlyNull},
    {"sessionToken", false, nullableSecretText<&BridgeRequest::sessionToken>},
}});

} // namespace

std::optional<BridgeRequest> readPlainRequest(std::string_view document) {
    // Checked before any scanning: 65536 bytes are still read, 65537 are not.
    if (document.size() > kPlainRequestLimit) {
        return std::nullopt;
    }
    try {
        Scanner in(document);
        BridgeRequest request;
        readRecord(in, request, requestMembers);
        in.finish();
        return request;
    } catch (const NotPlain&) {
        // The partly filled record is dropped with its scope. Only NotPlain is caught, so an
        // exception of another type, such as a failed allocation, reaches the caller.
        return std::nullopt;
    }
}

} // namespace quorvel
