/*
 * Converts bridge request types to and from their wire text and sorts them into two groups. One
 * constexpr table, indexed by the enum's numeric value, feeds the text lookup, the reverse lookup
 * and the exported list. A compile-time check holds the rows in enum order, which is what lets
 * rawValue index the table instead of searching it. The two classification switches stand apart
 * from the table and answer false for a type they do not name.
 */
#include "KeysteadBridge/Protocol/BridgeRequestType.hpp"

namespace quorvel {

namespace {

using enum BridgeRequestType;

struct Entry {
    BridgeRequestType type;
    std::string_view text;
};

// An enumerator appended to the enum needs its row and a larger count entered by hand, since the
// check below walks only the rows that exist. A count raised without a row leaves a zeroed last
// entry of type ping, which the check rejects.
constexpr std::array<Entry, 52> entries{{
    {ping, "ping"},
    {status, "status"},
    {unlock, "unlock"},
    {lock, "lock"},
    {getOTP, "getOTP"},
    {getPassword, "getPassword"},
    {getAPIKey, "getAPIKey"},
    {getCertificate, "getCertificate"},
    {getNote, "getNote"},
    {getSSH, "getSSH"},
    {list, "list"},
    {workspaceMetadata, "workspaceMetadata"},
    {workspaceMigrate, "workspaceMigrate"},
    {workspaceRestore, "workspaceRestore"},
    {vaultImport, "vaultImport"},
    {chromeAutofillMatches, "chromeAutofillMatches"},
    {auditVerify, "auditVerify"},
    {exportAccounts, "exportAccounts"},
    {addPassword, "addPassword"},
    {updatePassword, "updatePassword"},
    {deletePassword, "deletePassword"},
    {convertPasswordToAPIKey, "convertPasswordToAPIKey"},
    {addAPIKey, "addAPIKey"},
    {updateAPIKey, "updateAPIKey"},
    {deleteAPIKey, "deleteAPIKey"},
    {addCertificate, "addCertificate"},
    {updateCertificate, "updateCertificate"},
    {deleteCertificate, "deleteCertificate"},
    {addNote, "addNote"},
    {updateNote, "updateNote"},
    {deleteNote, "deleteNote"},
    {addSSH, "addSSH"},
    {updateSSH, "updateSSH"},
    {deleteSSH, "deleteSSH"},
    {ensureVaultFolder, "ensureVaultFolder"},
    {deleteVaultFolder, "deleteVaultFolder"},
    {sshAgentSign, "sshAgentSign"},
    {createAccess, "createAccess"},
    {listAccess, "listAccess"},
    {revokeAccess, "revokeAccess"},
    {validateAccess, "validateAccess"},
    {directCLIPreflight, "directCLIPreflight"},
    {agentJITPreflight, "agentJITPreflight"},
    {agentJITSnapshot, "agentJITSnapshot"},
    {agentJITRevoke, "agentJITRevoke"},
    {agentJITRevokeAll, "agentJITRevokeAll"},
    {agentJITRenew, "agentJITRenew"},
    {terminalPairingComplete, "terminalPairingComplete"},
    {terminalPairingRevoke, "terminalPairingRevoke"},
    {mcpProxyActivity, "mcpProxyActivity"},
    {mcpManagementActivity, "mcpManagementActivity"},
    {requestTemporarySecret, "requestTemporarySecret"},
}};

constexpr bool entriesFollowDeclarationOrder() {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The row's position must equal the enum value: getOTP has the value 4, so its row must be
        // entries[4].
        if (static_cast<std::size_t>(entries[i].type) != i) {
            return false;
        }
    }
    return true;
}
static_assert(entriesFollowDeclarationOrder());

constexpr std::array<BridgeRequestType, 52> makeAllTypes() {
    std::array<BridgeRequestType, 52> out{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out[i] = entries[i].type;
    }
    return out;
}

} // namespace

// The initializer is a constant expression, so the list is ready before any dynamic initialization
// in other source files reads it.
const std::array<BridgeRequestType, 52> allBridgeRequestTypes = makeAllTypes();

std::string_view rawValue(BridgeRequestType type) noexcept {
    // The index is not range-checked, so type must be a declared enumerator. The view points at a
    // string literal and stays valid for the whole run.
    return entries[static_cast<std::size_t>(type)].text;
}

std::optional<BridgeRequestType> bridgeRequestTypeFromRawValue(std::string_view text) noexcept {
    for (const Entry& entry : entries) {
        if (entry.text == text) {
            return entry.type;
        }
    }
    return std::nullopt;
}

bool usesSecretMaterial(BridgeRequestType type) noexcept {
    switch (type) {
    case getOTP:
    case getPassword:
    case getAPIKey:
    case getCertificate:
    case getNote:
    case getSSH:
    case sshAgentSign:
        return true;
    // A new request type lands here without a compiler warning, so its group has to be decided by
    // hand.
    default:
        return false;
    }
}

bool requiresCurrentSecurityProtocol(BridgeRequestType type) noexcept {
    switch (type) {
    case getOTP:
    case getPassword:
    case getAPIKey:
    case getCertificate:
    case getNote:
    case getSSH:
    case list:
    case workspaceMetadata:
    case workspaceMigrate:
    case workspaceRestore:
    case vaultImport:
    case chromeAutofillMatches:
    case createAccess:
    case validateAccess:
    case directCLIPreflight:
    case agentJITPreflight:
    case terminalPairingComplete:
    case mcpProxyActivity:
    case requestTemporarySecret:
        return true;
    // The groups overlap but neither contains the other: sshAgentSign uses secret material yet
    // answers false here, while list does the reverse.
    default:
        return false;
    }
}

} // namespace quorvel
