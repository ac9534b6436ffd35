/*
 * Holds the single table that describes the bridge's methods and derives from it the selector
 * lookup, the per-method descriptions and the XPC interface given to connections. Rows sit at the
 * index of their enumerator's value, a rule checked while compiling, so a description is found by
 * indexing while a selector is found by searching. The three interface objects are built on first
 * use and then shared by reference. The error half pairs a writer and a reader: the cause of a
 * failure travels as text in the error's user info, because the numeric code is the same for all
 * causes.
 */
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include <algorithm>
#include <vector>

namespace quorvel {

namespace {

using Argument = BridgeXPCArgument;
using Method = BridgeXPCMethod;

// Names for the table's last column, appliesRequestPolicy, so that a row does not end in a bare
// true or false.
constexpr bool policy = true;
constexpr bool noPolicy = false;

// clang-format off
constexpr std::array<BridgeXPCMethodDescription, bridgeXPCMethodCount> table = {{
    {Method::ping,                        "ping:",                         "ping",                        Argument::none,     noPolicy},
    {Method::status,                      "status::",                      "status",                      Argument::request,  noPolicy},
    {Method::unlock,                      "unlock::",                      "unlock",                      Argument::request,  policy},
    {Method::lock,                        "lock::",                        "lock",                        Argument::request,  noPolicy},
    {Method::getOTP,                      "getOTP::",                      "getOTP",                      Argument::request,  policy},
    {Method::getPassword,                 "getPassword::",                 "getPassword",                 Argument::request,  policy},
    {Method::getAPIKey,                   "getAPIKey::",                   "getAPIKey",                   Argument::request,  policy},
    {Method::getCertificate,              "getCertificate::",              "getCertificate",              Argument::request,  policy},
    {Method::getNote,                     "getNote::",                     "getNote",                     Argument::request,  policy},
    {Method::getSSH,                      "getSSH::",                      "getSSH",                      Argument::request,  policy},
    {Method::list,                        "list::",                        "list",                        Argument::request,  policy},
    {Method::auditVerify,                 "auditVerify::",                 "auditVerify",                 Argument::request,  noPolicy},
    {Method::exportAccounts,              "exportAccounts::",              "exportAccounts",              Argument::request,  policy},
    {Method::addItem,                     "addItem::",                     "addItem",                     Argument::request,  policy},
    {Method::updateItem,                  "updateItem::",                  "updateItem",                  Argument::request,  policy},
    {Method::deleteItem,                  "deleteItem::",                  "deleteItem",                  Argument::request,  policy},
    {Method::agentJITSnapshot,            "agentJITSnapshot::",            "agentJITSnapshot",            Argument::request,  noPolicy},
    {Method::revokeAgentJITGrant,         "revokeAgentJITGrant::",         "revokeAgentJITGrant",         Argument::request,  noPolicy},
    {Method::revokeAllAgentJITGrants,     "revokeAllAgentJITGrants::",     "revokeAllAgentJITGrants",     Argument::request,  noPolicy},
    {Method::renewAgentJITGrant,          "renewAgentJITGrant::",          "renewAgentJITGrant",          Argument::request,  noPolicy},
    {Method::listAccessCredentials,       "listAccessCredentials::",       "listAccessCredentials",       Argument::request,  policy},
    {Method::revokeAccessCredential,      "revokeAccessCredential::",      "revokeAccessCredential",      Argument::request,  policy},
    {Method::validateAccessCredential,    "validateAccessCredential::",    "validateAccessCredential",    Argument::request,  policy},
    {Method::completeTerminalPairing,     "completeTerminalPairing::",     "completeTerminalPairing",     Argument::request,  policy},
    {Method::mcpHTTPAuthority,            "mcpHTTPAuthority::",            "mcpHTTPAuthority",            Argument::document, noPolicy},
    {Method::mcpHTTPRecordActivity,       "mcpHTTPRecordActivity::",       "mcpHTTPRecordActivity",       Argument::document, noPolicy},
    {Method::mcpManagementRecordActivity, "mcpManagementRecordActivity::", "mcpManagementRecordActivity", Argument::document, noPolicy},
    {Method::registerMCPManagerEndpoint,  "registerMCPManagerEndpoint::",  "registerMCPManagerEndpoint",  Argument::endpoint, noPolicy},
    {Method::mcpManagerEndpoint,          "mcpManagerEndpoint:",           "mcpManagerEndpoint",          Argument::none,     noPolicy},
    {Method::clearMCPManagerEndpoint,     "clearMCPManagerEndpoint:",      "clearMCPManagerEndpoint",     Argument::none,     noPolicy},
}};
// clang-format on

constexpr bool tableFollowsTheEnumeration() {
    // Row i must hold the method whose enumerator value is i: getOTP has the value 4 and so must
    // be the fifth row. describe() relies on this and would hand out another method's selector and
    // policy flag if two rows were swapped.
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (static_cast<std::size_t>(table[index].method) != index) {
            return false;
        }
    }
    return true;
}
// A forgotten row stops the build too: the array's last slot would be value-initialised to method
// 0, ping, which does not match index 29. Adding a method takes an enumerator, a higher
// bridgeXPCMethodCount and a row at the same position.
static_assert(tableFollowsTheEnumeration());

// Turns each row into a selector, a flag for whether data comes with the call, and a size limit:
// ping becomes "ping:" with false, status becomes "status::" with true.
platform::XPCInterface makeBridgeInterface() {
    std::vector<platform::XPCMethod> methods;
    methods.reserve(table.size());
    for (const auto& entry : table) {
        // No argument is larger than the largest request document, so a
        // frame announcing more is refused before any of it is read.
        methods.push_back({std::string(entry.selector), entry.argument != BridgeXPCArgument::none,
                           bridgeRequestDocumentLimit});
    }
    return {std::string(BridgeXPCProtocol::interfaceName), std::move(methods)};
}

} // namespace

namespace BridgeXPCProtocol {

const std::array<BridgeXPCMethodDescription, bridgeXPCMethodCount>& methods() noexcept {
    return table;
}

// Plain indexing without a range check, so `method` must be one of the named enumerators and not a
// number cast from outside.
const BridgeXPCMethodDescription& describe(BridgeXPCMethod method) noexcept {
    return table[static_cast<std::size_t>(method)];
}

// The colons are part of the match: "status::" finds Method::status, while "status" and "status:"
// find nothing. Text that comes from a peer goes through here, since an unknown selector gives
// none instead of a bad index.
std::optional<BridgeXPCMethod> methodForSelector(std::string_view selector) noexcept {
    const auto* found = std::find_if(table.begin(), table.end(),
                                     [&](const auto& entry) { return entry.selector == selector; });
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->method;
}

const platform::XPCInterface& interface() {
    // Initialised once even if several threads arrive together; later calls return the same
    // object, so callers may keep the reference.
    static const platform::XPCInterface instance = makeBridgeInterface();
    return instance;
}

} // namespace BridgeXPCProtocol

namespace BridgeApprovalCallbackProtocol {

const platform::XPCInterface& interface() {
    // The prompt, command, item label and field as one JSON document; the
    // reply is a JSON boolean.
    static const platform::XPCInterface instance(std::string(interfaceName),
                                                 {{std::string(requestApprovalSelector), true}});
    return instance;
}

} // namespace BridgeApprovalCallbackProtocol

namespace MCPManagerControlProtocol {

const platform::XPCInterface& interface() {
    // All four control methods take a data argument; their size limit is left to XPCMethod's own
    // default, unlike the bridge's methods above, which state one.
    static const platform::XPCInterface instance(
        std::string(interfaceName),
        {{"start::", true}, {"status::", true}, {"stop::", true}, {"restart::", true}});
    return instance;
}

} // namespace MCPManagerControlProtocol

namespace BridgeTransportError {

// The counterpart of read(): both must use the same domain, code and errorCodeKey, or the client
// no longer recognises the bridge's refusals. The cause is written as its raw text, not as a
// number.
platform::XPCError make(BridgeErrorCode errorCode, std::string message) {
    return platform::XPCError{std::string(domain),
                              code,
                              {{std::string(platform::XPCError::localizedDescriptionKey), std::move(message)},
                               {std::string(errorCodeKey), std::string(rawValue(errorCode))}}};
}

std::optional<BridgeErrorPayload> read(const platform::XPCError& error) {
    // Domain and code must both match, since an error from another domain may well use -1 too.
    if (error.domain != domain || error.code != code) {
        return std::nullopt;
    }
    const auto codeText = error.userInfo.find(std::string(errorCodeKey));
    if (codeText == error.userInfo.end()) {
        return std::nullopt;
    }
    // Text that names no known code gives none, so the caller treats the error as a general
    // failure and not as a refusal with a made-up cause.
    const auto errorCode = bridgeErrorCodeFromRawValue(codeText->second);
    if (!errorCode) {
        return std::nullopt;
    }
    // A missing description becomes an empty message, because the code alone is still worth
    // reporting. The last field is always none here: make() writes no entry for it.
    return BridgeErrorPayload{*errorCode, error.localizedDescription().value_or(""), std::nullopt};
}

} // namespace BridgeTransportError

} // namespace quorvel
