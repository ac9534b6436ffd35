/*
 * Holds the words, symbol, tone and kind of read shown for each request type, and finds them by
 * the type's numeric value. The table is built at compile time and is constant from then on.
 * Because a lookup goes straight to a position, the table must follow the contract's rows exactly;
 * a second array, expanded from the contract itself, supplies the secret column to compare with.
 * describesEveryRequestTypeInOrder walks both arrays together, and a static_assert on its result
 * stops the build on a mismatch, so bridgeRequestDescription can index without searching.
 */
#include "KeysteadWire/Envelope/BridgeRequestDescription.hpp"

#include <array>
#include <cstddef>

namespace quorvel {

namespace {

// One row per row of QUORVEL_BRIDGE_REQUEST_CASES, in its order.
constexpr std::array<BridgeRequestDescription, bridgeRequestCaseCount> describeRequestTypes() {
    using enum BridgeRequestType;
    using enum BridgeRequestTone;
    using Read = BridgeRequestRead;
    // clang-format off
    return {{
        /* type                    title                           audit label                     symbol                               tone          read */
        {ping,                     "Ping",                         "Ping",                         "antenna.radiowaves.left.and.right", neutral,      Read::none},
        {status,                   "status",                       "status",                       "circle.fill",                       neutral,      Read::none},
        {unlock,                   "Unlock App",                   "Unlock App",                   "lock.open.fill",                    password,     Read::none},
        {lock,                     "Lock App",                     "lock",                         "circle.fill",                       neutral,      Read::none},
        {getOTP,                   "Read OTP Code",                "Read OTP Code",                "shield.fill",                       otpCode,      Read::otpCode},
        {getPassword,              "Read Password",                "Read Password",                "key.fill",                          password,     Read::password},
        {getAPIKey,                "Read API Key",                 "Read API Key",                 "key.fill",                          apiKey,       Read::apiKey},
        {getCertificate,           "Read Certificate",             "Read Certificate",             "checkmark.seal.fill",               certificate,  Read::certificate},
        {getNote,                  "Read Note",                    "Read Note",                    "note.text",                         note,         Read::note},
        {getSSH,                   "Read SSH Key",                 "Read SSH Key",                 "terminal.fill",                     sshKey,       Read::sshKey},
        {list,                     "List Items",                   "List Items",                   "list.bullet",                       neutral,      Read::none},
        {workspaceMetadata,        "Workspace Metadata",           "workspaceMetadata",            "circle.fill",                       neutral,      Read::none},
        {workspaceMigrate,         "workspaceMigrate",             "workspaceMigrate",             "circle.fill",                       neutral,      Read::none},
        {workspaceRestore,         "workspaceRestore",             "workspaceRestore",             "circle.fill",                       neutral,      Read::none},
        {vaultImport,              "vaultImport",                  "vaultImport",                  "circle.fill",                       neutral,      Read::none},
        {chromeAutofillMatches,    "chromeAutofillMatches",        "chromeAutofillMatches",        "circle.fill",                       neutral,      Read::none},
        {auditVerify,              "Verify Audit Log",             "Verify Audit Log",             "checkmark.shield.fill",             neutral,      Read::none},
        {exportAccounts,           "Export Accounts",              "Export Accounts",              "square.and.arrow.up.fill",          exporting,    Read::none},
        {addPassword,              "addPassword",                  "Add Password",                 "key",                               password,     Read::none},
        {updatePassword,           "updatePassword",               "Update Password",              "key",                               password,     Read::none},
        {deletePassword,           "deletePassword",               "Delete Password",              "trash",                             destructive,  Read::none},
        {convertPasswordToAPIKey,  "Convert Password to API Key",  "Convert Password to API Key",  "arrow.triangle.2.circlepath",       apiKey,       Read::none},
        {addAPIKey,                "addAPIKey",                    "Add API Key",                  "key",                               apiKey,       Read::none},
        {updateAPIKey,             "updateAPIKey",                 "Update API Key",               "key",                               apiKey,       Read::none},
        {deleteAPIKey,             "deleteAPIKey",                 "Delete API Key",               "trash",                             destructive,  Read::none},
        {addCertificate,           "addCertificate",               "Add Certificate",              "checkmark.seal",                    certificate,  Read::none},
        {updateCertificate,        "updateCertificate",            "Update Certificate",           "checkmark.seal",                    certificate,  Read::none},
        {deleteCertificate,        "deleteCertificate",            "Delete Certificate",           "trash",                             destructive,  Read::none},
        {addNote,                  "addNote",                      "Add Note",                     "note.text",                         note,         Read::none},
        {updateNote,               "updateNote",                   "Update Note",                  "note.text",                         note,         Read::none},
        {deleteNote,               "deleteNote",                   "Delete Note",                  "trash",                             destructive,  Read::none},
        {addSSH,                   "addSSH",                       "Add SSH Key",                  "terminal",                          sshKey,       Read::none},
        {updateSSH,                "updateSSH",                    "Update SSH Key",               "terminal",                          sshKey,       Read::none},
        {deleteSSH,                "deleteSSH",                    "Delete SSH Key",               "trash",                             destructive,  Read::none},
        {ensureVaultFolder,        "ensureVaultFolder",            "ensureVaultFolder",            "circle.fill",                       neutral,      Read::none},
        {deleteVaultFolder,        "deleteVaultFolder",            "deleteVaultFolder",            "circle.fill",                       neutral,      Read::none},
        {sshAgentSign,             "SSH Agent Sign",               "SSH Agent Sign",               "signature",                         sshKey,       Read::sshSignature},
        {createAccess,             "Create Access",                "createAccess",                 "circle.fill",                       neutral,      Read::none},
        {listAccess,               "listAccess",                   "listAccess",                   "circle.fill",                       neutral,      Read::none},
        {revokeAccess,             "revokeAccess",                 "revokeAccess",                 "circle.fill",                       neutral,      Read::none},
        {validateAccess,           "validateAccess",               "validateAccess",               "circle.fill",                       neutral,      Read::none},
        {directCLIPreflight,       "Direct CLI Preflight",         "directCLIPreflight",           "circle.fill",                       neutral,      Read::none},
        {agentJITPreflight,        "Agent JIT Preflight",          "agentJITPreflight",            "circle.fill",                       neutral,      Read::none},
        {agentJITSnapshot,         "agentJITSnapshot",             "agentJITSnapshot",             "circle.fill",                       neutral,      Read::none},
        {agentJITRevoke,           "agentJITRevoke",               "agentJITRevoke",               "circle.fill",                       neutral,      Read::none},
        {agentJITRevokeAll,        "agentJITRevokeAll",            "agentJITRevokeAll",            "circle.fill",                       neutral,      Read::none},
        {agentJITRenew,            "agentJITRenew",                "agentJITRenew",                "circle.fill",                       neutral,      Read::none},
        {terminalPairingComplete,  "terminalPairingComplete",      "terminalPairingComplete",      "circle.fill",                       neutral,      Read::none},
        {terminalPairingRevoke,    "terminalPairingRevoke",        "terminalPairingRevoke",        "circle.fill",                       neutral,      Read::none},
        {mcpProxyActivity,         "MCP tool called",              "mcpProxyActivity",             "circle.fill",                       neutral,      Read::none},
        {mcpManagementActivity,    "MCP management change",        "mcpManagementActivity",        "circle.fill",                       neutral,      Read::none},
        {requestTemporarySecret,   "Temporary Secret Request",     "requestTemporarySecret",       "circle.fill",                       neutral,      Read::none},
        {agentActivity,            "agentActivity",                "agentActivity",                "circle.fill",                       neutral,      Read::none},
#if defined(QUORVEL_TEST_REQUEST_TYPES)
        {testEcho,                 "testEcho",                     "testEcho",                     "circle.fill",                       neutral,      Read::none},
#endif
    }};
    // clang-format on
}

// The array's size comes from the contract, not from the rows written above: 53 in an ordinary
// build and 54 when the test type is compiled in. A row too many is therefore a compile error in
// the initializer itself, while a row too few still compiles there and is left for the check below
// to find. Being constexpr, the table can be read by that check and needs no initialization at run
// time.
constexpr auto requestDescriptions = describeRequestTypes();

// The secret column of the contract's rows: a request that hands out secret
// material is a read of some kind, and only such a request is.
constexpr std::array<bool, bridgeRequestCaseCount> requestHandsOutSecrets{
#define QUORVEL_BRIDGE_REQUEST_SECRET(name, body, reply, protocol, secret, method, executor)                 \
    bridge_request_columns::secret,
    QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_SECRET)
#undef QUORVEL_BRIDGE_REQUEST_SECRET
};

// A row left out leaves a zeroed one at the end, which names the first type
// and shows nothing.
constexpr bool describesEveryRequestTypeInOrder() {
    // One index serves three sequences: the descriptions, the secret flags and the enumerators.
    // The flags and the enumerators expand from the same list, and the enumerators have no
    // explicit values, so they count up from 0 and agree with each other by construction. The
    // descriptions are written by hand, which makes them the one sequence that can slip.
    for (std::size_t index = 0; index < requestDescriptions.size(); ++index) {
        // If the row of lock were left out, getOTP would move up to index 3 while its value is 4,
        // and the walk would stop there. If the last real row, agentActivity, were left out of an
        // ordinary build, index 52 would hold a zeroed row whose type is ping, value 0, and the
        // walk would stop at the end. Two swapped rows fail at the first of them.
        const BridgeRequestDescription& row = requestDescriptions[index];
        if (row.type != static_cast<BridgeRequestType>(index) || row.title.empty() ||
            row.auditLabel.empty() || row.symbol.empty() ||
            (row.read != BridgeRequestRead::none) != requestHandsOutSecrets[index]) {
            // The first mismatch ends the walk, and its index is not reported: the build shows the
            // same message for every cause. After a missing or misplaced row, compare the order
            // with the contract first, since one shift puts the rows that follow out of place as
            // well.
            return false;
        }
    }
    // Getting here proves the order, the presence of the texts and whether a row reads a secret,
    // but not which kind. A getPassword row marked Read::apiKey would pass, and vaultItemTypeRead
    // would then name the wrong item kind. The tone and the wording are not compared with anything
    // either, so they need care when a row is copied.
    return true;
}
// A new request type needs its contract row and its description row in the same change, at the
// same position. The row of testEcho is checked only in builds that define
// QUORVEL_TEST_REQUEST_TYPES, because it does not exist in the others.
static_assert(describesEveryRequestTypeInOrder(),
              "each request type needs its description, in the order of its contract row, with a title, an "
              "audit label, a symbol and the kind of secret it reads");

} // namespace

// The reference points into the constant table, so it stays valid for the whole run and callers
// may keep it without copying the row.
const BridgeRequestDescription& bridgeRequestDescription(BridgeRequestType type) noexcept {
    // For getOTP, value 4, this is the fifth row. The index is not range-checked, so the argument
    // must be a declared enumerator; a number from outside has to be turned into a type by a
    // checked lookup first, as bridgeRequestTypeFromRawValue does for wire texts.
    return requestDescriptions[static_cast<std::size_t>(type)];
}

} // namespace quorvel
