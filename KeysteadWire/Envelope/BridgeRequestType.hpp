#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel {

// Every request type of the bridge, once: the case (whose name is its wire
// text), the record its request carries as body, the record its reply
// carries as payload, whether the bridge serves it only to a client of its
// current security protocol version, and whether it hands out secret
// material; then the method of the bridge's protocol that carries it (none
// for the types that only name a kind of activity) and where the bridge runs
// its work: on the connection's thread, or as a task of its own for work that
// may wait for a person, a paired phone or the main thread. The order is the
// declaration order of BridgeRequestType and of allBridgeRequestTypes. What
// the screens show of each type (its title, audit label, symbol and the kind
// of secret it reads) is its row of BridgeRequestDescription.cpp, in the same
// order: the build fails while a row here has none there.
//
// Body and reply name the records of BridgeRequestContract.hpp: NoBody for a
// request whose handler reads no body, NotAnswered for the types that only
// name a kind of activity, and RawJSONRecord for a record this build does not
// model yet (replace it here with the record once it exists).
//
// clang-format off
#define QUORVEL_BRIDGE_REQUEST_TYPES(X)                                                                                                                                                       \
    /* case                     body                                    reply                                  protocol         secret            method                   executor */        \
    X(ping,                     NoBody,                                 BridgePingPayload,                     anyProtocol,     noSecretMaterial, ping,                    onConnection)          \
    X(status,                   NoBody,                                 BridgePingPayload,                     anyProtocol,     noSecretMaterial, status,                  onConnection)          \
    X(unlock,                   NoBody,                                 UnlockPayload,                         anyProtocol,     noSecretMaterial, unlock,                  asTask)                \
    X(lock,                     NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial, lock,                    onConnection)          \
    X(getOTP,                   NoBody,                                 OTPPayload,                            currentProtocol, secretMaterial,   getOTP,                  asTask)                \
    X(getPassword,              NoBody,                                 PasswordPayload,                       currentProtocol, secretMaterial,   getPassword,             asTask)                \
    X(getAPIKey,                NoBody,                                 APIKeyPayload,                         currentProtocol, secretMaterial,   getAPIKey,               asTask)                \
    X(getCertificate,           NoBody,                                 CertificatePayload,                    currentProtocol, secretMaterial,   getCertificate,          asTask)                \
    X(getNote,                  NoBody,                                 NotePayload,                           currentProtocol, secretMaterial,   getNote,                 asTask)                \
    X(getSSH,                   NoBody,                                 SSHPayload,                            currentProtocol, secretMaterial,   getSSH,                  asTask)                \
    X(list,                     NoBody,                                 BridgeListPayload,                     currentProtocol, noSecretMaterial, list,                    asTask)                \
    X(workspaceMetadata,        WorkspaceMetadataRequestPayload,        BridgeListPayload,                     currentProtocol, noSecretMaterial, list,                    asTask)                \
    X(workspaceMigrate,         WorkspaceMigrationPayload,              WorkspaceMigrationResult,              currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    X(workspaceRestore,         WorkspaceRestorePayload,                WorkspaceRestoreResult,                currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    X(vaultImport,              VaultImportPayload,                     VaultImportResult,                     currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    X(chromeAutofillMatches,    RawJSONRecord,                          RawJSONRecord,                         currentProtocol, noSecretMaterial, list,                    asTask)                \
    X(auditVerify,              NoBody,                                 AuditVerifyPayload,                    anyProtocol,     noSecretMaterial, auditVerify,             onConnection)          \
    /* The body is optional: without one, or with one that does not decode, the export is plain. */                                                                                           \
    X(exportAccounts,           ExportAccountsRequestPayload,           ExportAccountsPayload,                 anyProtocol,     noSecretMaterial, exportAccounts,          asTask)                \
    X(addPassword,              PasswordWritePayload,                   WriteResultPayload,                    anyProtocol,     noSecretMaterial, addItem,                 asTask)                \
    X(updatePassword,           PasswordWritePayload,                   WriteResultPayload,                    anyProtocol,     noSecretMaterial, updateItem,              asTask)                \
    X(deletePassword,           NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial, deleteItem,              asTask)                \
    X(convertPasswordToAPIKey,  PasswordConversionPayload,              WriteResultPayload,                    anyProtocol,     noSecretMaterial, updateItem,              asTask)                \
    X(addAPIKey,                APIKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial, addItem,                 asTask)                \
    X(updateAPIKey,             APIKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial, updateItem,              asTask)                \
    X(deleteAPIKey,             NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial, deleteItem,              asTask)                \
    X(addCertificate,           CertificateWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial, addItem,                 asTask)                \
    X(updateCertificate,        CertificateWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial, updateItem,              asTask)                \
    X(deleteCertificate,        NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial, deleteItem,              asTask)                \
    X(addNote,                  NoteWritePayload,                       WriteResultPayload,                    anyProtocol,     noSecretMaterial, addItem,                 asTask)                \
    X(updateNote,               NoteWritePayload,                       WriteResultPayload,                    anyProtocol,     noSecretMaterial, updateItem,              asTask)                \
    X(deleteNote,               NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial, deleteItem,              asTask)                \
    X(addSSH,                   SSHKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial, addItem,                 asTask)                \
    X(updateSSH,                SSHKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial, updateItem,              asTask)                \
    X(deleteSSH,                NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial, deleteItem,              asTask)                \
    X(ensureVaultFolder,        VaultFolderWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial, addItem,                 asTask)                \
    X(deleteVaultFolder,        VaultFolderWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial, deleteItem,              asTask)                \
    X(sshAgentSign,             NoBody,                                 NotAnswered,                           anyProtocol,     secretMaterial,   noMethod,                onConnection)          \
    X(createAccess,             AccessCreateApprovalPayload,            AutomationCredentialIssuedPayload,     currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    X(listAccess,               AutomationCredentialListRequestPayload, AutomationCredentialListPayload,       anyProtocol,     noSecretMaterial, listAccessCredentials,   onConnection)          \
    X(revokeAccess,             AutomationCredentialRevokePayload,      AutomationCredentialMetadata,          anyProtocol,     noSecretMaterial, revokeAccessCredential,  onConnection)          \
    X(validateAccess,           AutomationCredentialValidatePayload,    AutomationCredentialValidationPayload, currentProtocol, noSecretMaterial, validateAccessCredential,onConnection)          \
    X(directCLIPreflight,       AgentJITPreflightPayload,               AgentJITPreflightResultPayload,        currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    X(agentJITPreflight,        AgentJITPreflightPayload,               AgentJITPreflightResultPayload,        currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    /* The four grant requests carry agent or SSH grant records, told apart by their content. */                                                                                              \
    X(agentJITSnapshot,         RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial, agentJITSnapshot,        onConnection)          \
    X(agentJITRevoke,           RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial, revokeAgentJITGrant,     onConnection)          \
    X(agentJITRevokeAll,        RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial, revokeAllAgentJITGrants, onConnection)          \
    X(agentJITRenew,            RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial, renewAgentJITGrant,      onConnection)          \
    X(terminalPairingComplete,  TerminalPairingCompletionRequest,       TerminalPairingSessionPayload,         currentProtocol, noSecretMaterial, completeTerminalPairing, asTask)                \
    X(terminalPairingRevoke,    NoBody,                                 NotAnswered,                           anyProtocol,     noSecretMaterial, noMethod,                onConnection)          \
    X(mcpProxyActivity,         RawJSONRecord,                          RawJSONRecord,                         currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    X(mcpManagementActivity,    NoBody,                                 NotAnswered,                           anyProtocol,     noSecretMaterial, noMethod,                onConnection)          \
    X(requestTemporarySecret,   TemporarySecretRequestPayload,          TemporarySecretResultPayload,          currentProtocol, noSecretMaterial, addItem,                 asTask)                \
    X(agentActivity,            AgentActivityReport,                    AgentActivityResultPayload,            currentProtocol, noSecretMaterial, addItem,                 asTask)

// Request types that exist only in the test build, in the columns above, so
// that the tests can add a request the way a real one is added: one row here
// and one handler. They come after every real type, are never in
// allBridgeRequestTypes, and no client sends them, so no real request
// changes on the wire.
#if defined(QUORVEL_TEST_REQUEST_TYPES)
#define QUORVEL_BRIDGE_TEST_REQUEST_TYPES(X)                                                                                                                                                  \
    X(testEcho,                 RawJSONRecord,                          RawJSONRecord,                         currentProtocol, noSecretMaterial, list,                    asTask)
#else
#define QUORVEL_BRIDGE_TEST_REQUEST_TYPES(X)
#endif
// clang-format on

// Every row of both lists, for what must know each case the enum has.
#define QUORVEL_BRIDGE_REQUEST_CASES(X) QUORVEL_BRIDGE_REQUEST_TYPES(X) QUORVEL_BRIDGE_TEST_REQUEST_TYPES(X)

// What a bridge request asks for; see QUORVEL_BRIDGE_REQUEST_TYPES.
enum class BridgeRequestType {
#define QUORVEL_BRIDGE_REQUEST_CASE(name, body, reply, protocol, secret, method, executor) name,
    QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_CASE)
#undef QUORVEL_BRIDGE_REQUEST_CASE
};

#define QUORVEL_BRIDGE_REQUEST_COUNT(name, body, reply, protocol, secret, method, executor) +1
// The real request types.
inline constexpr std::size_t bridgeRequestTypeCount =
    0 QUORVEL_BRIDGE_REQUEST_TYPES(QUORVEL_BRIDGE_REQUEST_COUNT);
// The real ones and those of the test build.
inline constexpr std::size_t bridgeRequestCaseCount =
    0 QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_COUNT);
#undef QUORVEL_BRIDGE_REQUEST_COUNT

// The values of the protocol and secret columns.
namespace bridge_request_columns {
inline constexpr bool currentProtocol = true;
inline constexpr bool anyProtocol = false;
inline constexpr bool secretMaterial = true;
inline constexpr bool noSecretMaterial = false;
} // namespace bridge_request_columns

// The real request types, in declaration order.
extern const std::array<BridgeRequestType, bridgeRequestTypeCount> allBridgeRequestTypes;

std::string_view rawValue(BridgeRequestType type) noexcept;
// Exact, case-sensitive match against the wire texts.
std::optional<BridgeRequestType> bridgeRequestTypeFromRawValue(std::string_view text) noexcept;

// The requests that hand out secret material (the reads and agent signing).
bool usesSecretMaterial(BridgeRequestType type) noexcept;

// The requests that the bridge serves only to a client speaking its current
// security protocol version.
bool requiresCurrentSecurityProtocol(BridgeRequestType type) noexcept;

// The largest request body each type accepts, refused before it is parsed,
// so that what a body can make the service allocate stays a small multiple
// of it. A request carries secrets and item lists, not bulk data; only the
// imports and workspace moves carry whole vaults.
inline constexpr std::size_t bridgeRequestBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t bridgeBulkRequestBodyLimit = 32 * 1024 * 1024;

// The largest request document: the largest body in Base64, with room for
// the envelope around it. Larger ones are refused before they are parsed.
inline constexpr std::size_t bridgeRequestDocumentLimit =
    (bridgeBulkRequestBodyLimit + 2) / 3 * 4 + 64 * 1024;

constexpr std::size_t maximumBodySize(BridgeRequestType type) noexcept {
    switch (type) {
    case BridgeRequestType::vaultImport:
    case BridgeRequestType::workspaceMigrate:
    case BridgeRequestType::workspaceRestore:
        return bridgeBulkRequestBodyLimit;
    default:
        return bridgeRequestBodyLimit;
    }
}

} // namespace quorvel
