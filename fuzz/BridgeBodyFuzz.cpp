// libFuzzer entry point for every record that travels on the bridge or in
// its status file. The first byte picks the record type (modulo their
// number), the rest is the document. What decodes must encode to a document
// that decodes to an equal value and encodes to the same text again; a
// record that changes on the way is a lost or corrupted field.
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Envelope/WorkspaceRuntimeContext.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/BridgePingPayload.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"
#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"
#include "KeysteadWire/Records/VaultImportPayload.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"
#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

using namespace quorvel;

// Append new records at the end: the corpus names each record by its
// position here.
using Records = std::tuple<
    // 0: the envelope
    BridgeRequest, BridgeOptions, BridgeContext, BridgeErrorPayload, BridgePingPayload,
    BridgeResponse<std::string>, BridgeResponse<Json>, BridgeResponse<BridgePingPayload>,
    BridgeResponse<RawJSONRecord>, RawJSONRecord,
    // 10: workspace and environment
    WorkspaceRuntimeContext, WorkspaceMetadataReference, WorkspaceMetadataRequestPayload,
    EnvironmentAccessScope,
    // 14: list payload
    BridgeAccount, BridgePassword, BridgeAPIKey, BridgeCertificate, BridgeNote, BridgeSSHKey,
    BridgeListPayload,
    // 21: writes
    PasswordWritePayload, APIKeyWritePayload, CertificateWritePayload, NoteWritePayload, SSHKeyWritePayload,
    PasswordConversionPayload, VaultFolderWritePayload, WriteResultPayload,
    // 29: agent preflight, temporary secrets, export and audit
    AgentJITGrantItemReference, AgentJITPreflightReference, AgentJITPreflightPayload,
    AgentJITPreflightResultPayload, TemporarySecretRequestPayload, TemporarySecretResultEntry,
    TemporarySecretResultPayload, ExportAccountsRequestPayload, ExportAccountsPayload, AuditVerifyPayload,
    // 39: automation credentials
    AutomationCredentialMetadata, AccessCreateApprovalPayload, AutomationCredentialIssuedPayload,
    AutomationCredentialListRequestPayload, AutomationCredentialListPayload,
    AutomationCredentialRevokePayload, SSHAutomationExecutionLeaseBinding,
    AutomationCredentialValidatePayload, AutomationCredentialValidationPayload,
    // 48: the CLI session status file
    BridgeSessionOrigin, BridgeSessionStatusRecord, BridgeSessionStatusSnapshot,
    // 51: replies of the modelled request types
    BridgeResponse<BridgeListPayload>, BridgeResponse<WriteResultPayload>,
    // 53: the secret reads and unlock
    OTPPayload, PasswordPayload, APIKeyPayload, CertificatePayload, NotePayload, SSHPayload, UnlockPayload,
    BridgeResponse<UnlockPayload>,
    // 61: imports, workspace migration and restore
    VaultImportPayload, VaultImportResult, WorkspaceMigrationPayload, WorkspaceMigrationResult,
    WorkspaceRestorePayload, WorkspaceRestoreResult>;

// A record a contract row names, as a list of its own; none for the body
// and reply markers that are no record.
template <class Record>
using RowRecord = std::conditional_t<std::is_same_v<Record, NoBody> || std::is_same_v<Record, NotAnswered>,
                                     std::tuple<>, std::tuple<Record>>;

// After the records above, the body and the reply each contract row names,
// in the rows' order, so that a new request's records are fuzzed from its
// row alone.
#define QUORVEL_BRIDGE_ROW_RECORDS(name, body, reply, ...)                                                   \
    std::declval<RowRecord<body>>(), std::declval<RowRecord<reply>>(),
using AllRecords = decltype(std::tuple_cat(
    std::declval<Records>(), QUORVEL_BRIDGE_REQUEST_TYPES(QUORVEL_BRIDGE_ROW_RECORDS) std::tuple<>()));
#undef QUORVEL_BRIDGE_ROW_RECORDS

template <BridgeRecord T>
void checkRoundTrip(std::string_view document) {
    const auto decoded = BridgeCoder::tryDecode<T>(document);
    if (!decoded) {
        return;
    }
    const std::string encoded = BridgeCoder::encode(*decoded);
    const auto again = BridgeCoder::tryDecode<T>(encoded);
    if (!again || !(*again == *decoded) || BridgeCoder::encode(*again) != encoded) {
        std::abort();
    }
}

template <std::size_t... Index>
void checkRecord(std::size_t chosen, std::string_view document, std::index_sequence<Index...>) {
    ((chosen == Index ? checkRoundTrip<std::tuple_element_t<Index, AllRecords>>(document) : void()), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    constexpr std::size_t count = std::tuple_size_v<AllRecords>;
    const std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);
    checkRecord(data[0] % count, document, std::make_index_sequence<count>());
    return 0;
}
