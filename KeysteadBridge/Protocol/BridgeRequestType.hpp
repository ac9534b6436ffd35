#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvel {

// What a bridge request asks for. The wire text of each case is its name;
// the declaration order is the order of allBridgeRequestTypes.
enum class BridgeRequestType {
    ping,
    status,
    unlock,
    lock,
    getOTP,
    getPassword,
    getAPIKey,
    getCertificate,
    getNote,
    getSSH,
    list,
    workspaceMetadata,
    workspaceMigrate,
    workspaceRestore,
    vaultImport,
    chromeAutofillMatches,
    auditVerify,
    exportAccounts,
    addPassword,
    updatePassword,
    deletePassword,
    convertPasswordToAPIKey,
    addAPIKey,
    updateAPIKey,
    deleteAPIKey,
    addCertificate,
    updateCertificate,
    deleteCertificate,
    addNote,
    updateNote,
    deleteNote,
    addSSH,
    updateSSH,
    deleteSSH,
    ensureVaultFolder,
    deleteVaultFolder,
    sshAgentSign,
    createAccess,
    listAccess,
    revokeAccess,
    validateAccess,
    directCLIPreflight,
    agentJITPreflight,
    agentJITSnapshot,
    agentJITRevoke,
    agentJITRevokeAll,
    agentJITRenew,
    terminalPairingComplete,
    terminalPairingRevoke,
    mcpProxyActivity,
    mcpManagementActivity,
    requestTemporarySecret,
};

extern const std::array<BridgeRequestType, 52> allBridgeRequestTypes;

std::string_view rawValue(BridgeRequestType type) noexcept;
// Exact, case-sensitive match against the wire texts.
std::optional<BridgeRequestType> bridgeRequestTypeFromRawValue(std::string_view text) noexcept;

// The requests that hand out secret material (the reads and agent signing).
bool usesSecretMaterial(BridgeRequestType type) noexcept;

// The requests that the bridge serves only to a client speaking its current
// security protocol version.
bool requiresCurrentSecurityProtocol(BridgeRequestType type) noexcept;

} // namespace quorvel
