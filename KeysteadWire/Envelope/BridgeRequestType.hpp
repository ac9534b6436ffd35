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
// material. The order is the declaration order of BridgeRequestType and of
// allBridgeRequestTypes.
//
// Body and reply name the records of BridgeRequestContract.hpp: NoBody for a
// request whose handler reads no body, NotAnswered for the types that only
// name a kind of activity, and RawJSONRecord for a record this build does not
// model yet (replace it here with the record once it exists).
//
// clang-format off
#define QUORVEL_BRIDGE_REQUEST_TYPES(X)                                                                           \
    /* case                     body                                    reply                                  protocol         secret */        \
    X(ping,                     NoBody,                                 BridgePingPayload,                     anyProtocol,     noSecretMaterial) \
    X(status,                   NoBody,                                 BridgePingPayload,                     anyProtocol,     noSecretMaterial) \
    X(unlock,                   NoBody,                                 UnlockPayload,                         anyProtocol,     noSecretMaterial) \
    X(lock,                     NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(getOTP,                   NoBody,                                 OTPPayload,                            currentProtocol, secretMaterial)   \
    X(getPassword,              NoBody,                                 PasswordPayload,                       currentProtocol, secretMaterial)   \
    X(getAPIKey,                NoBody,                                 APIKeyPayload,                         currentProtocol, secretMaterial)   \
    X(getCertificate,           NoBody,                                 CertificatePayload,                    currentProtocol, secretMaterial)   \
    X(getNote,                  NoBody,                                 NotePayload,                           currentProtocol, secretMaterial)   \
    X(getSSH,                   NoBody,                                 SSHPayload,                            currentProtocol, secretMaterial)   \
    X(list,                     NoBody,                                 BridgeListPayload,                     currentProtocol, noSecretMaterial) \
    X(workspaceMetadata,        WorkspaceMetadataRequestPayload,        BridgeListPayload,                     currentProtocol, noSecretMaterial) \
    X(workspaceMigrate,         WorkspaceMigrationPayload,              WorkspaceMigrationResult,              currentProtocol, noSecretMaterial) \
    X(workspaceRestore,         WorkspaceRestorePayload,                WorkspaceRestoreResult,                currentProtocol, noSecretMaterial) \
    X(vaultImport,              VaultImportPayload,                     VaultImportResult,                     currentProtocol, noSecretMaterial) \
    X(chromeAutofillMatches,    RawJSONRecord,                          RawJSONRecord,                         currentProtocol, noSecretMaterial) \
    X(auditVerify,              NoBody,                                 AuditVerifyPayload,                    anyProtocol,     noSecretMaterial) \
    /* The body is optional: without one, or with one that does not decode, the export is plain. */           \
    X(exportAccounts,           ExportAccountsRequestPayload,           ExportAccountsPayload,                 anyProtocol,     noSecretMaterial) \
    X(addPassword,              PasswordWritePayload,                   WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(updatePassword,           PasswordWritePayload,                   WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(deletePassword,           NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(convertPasswordToAPIKey,  PasswordConversionPayload,              WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(addAPIKey,                APIKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(updateAPIKey,             APIKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(deleteAPIKey,             NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(addCertificate,           CertificateWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(updateCertificate,        CertificateWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(deleteCertificate,        NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(addNote,                  NoteWritePayload,                       WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(updateNote,               NoteWritePayload,                       WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(deleteNote,               NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(addSSH,                   SSHKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(updateSSH,                SSHKeyWritePayload,                     WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(deleteSSH,                NoBody,                                 WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(ensureVaultFolder,        VaultFolderWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(deleteVaultFolder,        VaultFolderWritePayload,                WriteResultPayload,                    anyProtocol,     noSecretMaterial) \
    X(sshAgentSign,             NoBody,                                 NotAnswered,                           anyProtocol,     secretMaterial)   \
    X(createAccess,             AccessCreateApprovalPayload,            AutomationCredentialIssuedPayload,     currentProtocol, noSecretMaterial) \
    X(listAccess,               AutomationCredentialListRequestPayload, AutomationCredentialListPayload,       anyProtocol,     noSecretMaterial) \
    X(revokeAccess,             AutomationCredentialRevokePayload,      AutomationCredentialMetadata,          anyProtocol,     noSecretMaterial) \
    X(validateAccess,           AutomationCredentialValidatePayload,    AutomationCredentialValidationPayload, currentProtocol, noSecretMaterial) \
    X(directCLIPreflight,       AgentJITPreflightPayload,               AgentJITPreflightResultPayload,        currentProtocol, noSecretMaterial) \
    X(agentJITPreflight,        AgentJITPreflightPayload,               AgentJITPreflightResultPayload,        currentProtocol, noSecretMaterial) \
    /* The four grant requests carry agent or SSH grant records, told apart by their content. */              \
    X(agentJITSnapshot,         RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial) \
    X(agentJITRevoke,           RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial) \
    X(agentJITRevokeAll,        RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial) \
    X(agentJITRenew,            RawJSONRecord,                          RawJSONRecord,                         anyProtocol,     noSecretMaterial) \
    X(terminalPairingComplete,  TerminalPairingCompletionRequest,       TerminalPairingSessionPayload,         currentProtocol, noSecretMaterial) \
    X(terminalPairingRevoke,    NoBody,                                 NotAnswered,                           anyProtocol,     noSecretMaterial) \
    X(mcpProxyActivity,         RawJSONRecord,                          RawJSONRecord,                         currentProtocol, noSecretMaterial) \
    X(mcpManagementActivity,    NoBody,                                 NotAnswered,                           anyProtocol,     noSecretMaterial) \
    X(requestTemporarySecret,   TemporarySecretRequestPayload,          TemporarySecretResultPayload,          currentProtocol, noSecretMaterial)

// Request types that exist only in the test build, in the columns above, so
// that the tests can add a request the way a real one is added: one row here
// and one handler. They come after every real type, are never in
// allBridgeRequestTypes, and no client sends them, so no real request
// changes on the wire.
#if defined(QUORVEL_TEST_REQUEST_TYPES)
#define QUORVEL_BRIDGE_TEST_REQUEST_TYPES(X)                                                                      \
    X(testEcho,                 RawJSONRecord,                          RawJSONRecord,                         currentProtocol, noSecretMaterial)
#else
#define QUORVEL_BRIDGE_TEST_REQUEST_TYPES(X)
#endif
// clang-format on

// Every row of both lists, for what must know each case the enum has.
#define QUORVEL_BRIDGE_REQUEST_CASES(X) QUORVEL_BRIDGE_REQUEST_TYPES(X) QUORVEL_BRIDGE_TEST_REQUEST_TYPES(X)

// What a bridge request asks for; see QUORVEL_BRIDGE_REQUEST_TYPES.
enum class BridgeRequestType {
#define QUORVEL_BRIDGE_REQUEST_CASE(name, body, reply, protocol, secret) name,
    QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_CASE)
#undef QUORVEL_BRIDGE_REQUEST_CASE
};

#define QUORVEL_BRIDGE_REQUEST_COUNT(name, body, reply, protocol, secret) +1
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
