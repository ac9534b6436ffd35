/*
 * Fixes the words a caller reads when bridge work fails. Failures arrive as exception pointers:
 * localizedDescription turns one into text, payload puts the operation's prefix before that text
 * and adds the error code, and listLoadFailure has wording of its own for loading the list.
 * BridgeStepFailure wraps a cause, builds its text through the same rules and can be thrown on as
 * a typed error itself. The tables cover typed errors, standard exceptions, thrown values that are
 * no exception and null pointers.
 */
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"
#include "QuorvelBridgeHost/Replies/BridgeStepFailure.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Sessions/BridgeSession.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "KeysteadData/ImportExport/ImportExportError.hpp"
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Legacy/LegacyMetadataMigration.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Vault/VaultImportExportServing.hpp"
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

#include "KeysteadCore/OTP/Base32.hpp"
#include "KeysteadCore/OTP/OTPAuthParser.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <vector>

namespace quorvel {
namespace {

// The pieces join into one string that is compared whole, so the spaces at the ends of the pieces
// count.
const std::string refused = "Quorvel helper is not authorized to read the keychain on this computer. Open "
                            "the Quorvel app once and grant "
                            "keychain access when prompted, or ask your administrator to allow team "
                            "identifier Q7RV4TEAM2 under managed "
                            "keychain access.";

// The kind of error picks the sentence, not just the status inside it. The same
// errSecInteractionNotAllowed reads "could not read the keychain" inside a MetadataLoadError and
// "not authorized" as a bare KeychainError.
TEST(BridgeFailureMappingTests, ListLoadMessagesByKindOfFailure) {
    struct Case {
        std::exception_ptr error;
        std::string message;
    };
    // Four keychain statuses share the refusal text. Another status, such as errSecIO, falls
    // through to the general prefix with its number, "Failed to list items: Keychain error -36". A
    // thrown int and a null pointer have no text to show and end in a lower-case "unknown error".
    const std::vector<Case> cases = {
        {std::make_exception_ptr(MetadataLoadError::decodeFailed("passwords[3].id: not a UUID")),
         "Quorvel could not decode keychain metadata: passwords[3].id: not a UUID"},
        {std::make_exception_ptr(
             MetadataLoadError::keychainUnavailable(platform::errSecInteractionNotAllowed)),
         "Quorvel could not read the keychain on this computer. Open the Quorvel app once and grant keychain "
         "access "
         "when prompted, or ask your administrator to allow team identifier Q7RV4TEAM2 under managed "
         "keychain "
         "access."},
        {std::make_exception_ptr(KeychainError::unknown(platform::errSecInteractionNotAllowed)), refused},
        {std::make_exception_ptr(KeychainError::unknown(platform::errSecMissingEntitlement)), refused},
        {std::make_exception_ptr(KeychainError::unknown(platform::errSecAuthFailed)), refused},
        {std::make_exception_ptr(KeychainError::unknown(platform::errSecUserCanceled)), refused},
        {std::make_exception_ptr(KeychainError::unknown(platform::errSecIO)),
         "Failed to list items: Keychain error -36"},
        {std::make_exception_ptr(KeychainError::itemNotFound()),
         "Failed to list items: Keychain item not found"},
        {std::make_exception_ptr(platform::json::JsonError("name", "missing")),
         "Failed to list items: name: missing"},
        {std::make_exception_ptr(42), "Failed to list items: unknown error"},
        {std::exception_ptr(), "Failed to list items: unknown error"},
    };
    for (const Case& entry : cases) {
        const BridgeErrorPayload payload = BridgeFailureMapping::listLoadFailure(entry.error);
        // The code is the same for each kind of failure, so a caller can tell them apart by the
        // message only.
        EXPECT_EQ(payload.code, BridgeErrorCode::appUnavailable);
        EXPECT_EQ(payload.message, entry.message);
        // A failed load is not a request to pair, so the payload must carry no pairing identifier.
        EXPECT_FALSE(payload.pairingRequestID);
    }
}

// A typed error is shown by its own text, whatever the code it is answered
// with; only what carries no text of its own falls back to the message or
// the family's word for an unknown failure.
TEST(BridgeFailureMappingTests, CallersReadTheErrorsLocalizedDescriptionAfterTheFamilysWords) {
    // The expected message holds the prefix and the error's text together, as the caller sees
    // them.
    struct Case {
        std::exception_ptr error;
        std::string message;
    };
    // The std::runtime_error does have text, "disk full", yet it comes out as "Unknown error",
    // because a plain standard exception does not count as typed. The number given to
    // LocalizedError does not show up in the message either.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(platform::LocalizedError(7, "The vault is locked")),
         "Failed to add note: The vault is locked"},
        {std::make_exception_ptr(KeychainError::duplicateEntry()),
         "Failed to add note: Keychain item already exists"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "Failed to add note: Unknown error"},
        {std::make_exception_ptr(42), "Failed to add note: Unknown error"},
        {std::exception_ptr(), "Failed to add note: Unknown error"},
    };
    for (const Case& entry : cases) {
        // Each failure is mapped under two codes with the same expected message, which shows that
        // the code is passed through and does not influence the words.
        for (const auto code : {BridgeErrorCode::invalidRequest, BridgeErrorCode::notFound}) {
            const auto payload = BridgeFailureMapping::payload(entry.error, code, "Failed to add note: ");
            // The whole payload is compared, so an unexpected pairing identifier would fail here
            // too.
            EXPECT_EQ(payload, (BridgeErrorPayload{code, entry.message, std::nullopt}));
        }
    }
    // The second argument replaces the default "Unknown error" for failures without text of their
    // own. The list messages end in this same lower-case form.
    EXPECT_EQ(BridgeFailureMapping::localizedDescription(std::make_exception_ptr(42), "unknown error"),
              "unknown error");
}

// A typed error that the mapping does not know would come out as "Unknown error", so a new error
// type that callers should be able to read needs a row here as well as support in the mapping.
TEST(BridgeFailureMappingTests, EveryTypedErrorIsShownByItsOwnDescription) {
    // Kept as a value because it is used three times: on its own, and as the cause inside the two
    // wrapping errors that follow.
    const auto keychainRefused = KeychainError::unknown(-25308);
    // This error carries the item type, the original exception and that exception's text. The
    // mapping has to answer with the outer error's description, not dig out the cause.
    const auto vaultItemSave = VaultImportExportError::itemSaveFailed(
        VaultItemType::password, std::make_exception_ptr(keychainRefused), keychainRefused.description());
    // Another wrapper around the same keychain error; again the outer description is the one
    // expected.
    const auto deferred =
        LegacyICloudSyncReconciliationError::deferred(std::make_exception_ptr(keychainRefused));
    // Made from a portable error condition's code, so no real full disk is needed to get the
    // failure.
    const auto fileWrite =
        ImportExportError::fileWriteError(std::make_error_code(std::errc::no_space_on_device));
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string text;
    };
    // Rows with literal text fix the wording itself, while rows that call description() only check
    // that the mapping passes on whatever the type says. The undecodable body answers a bare
    // "Invalid request body" although it holds a JsonError with a field name; a JsonError on its
    // own does show its path, as in "references[2].itemType: unknown item type".
    const std::vector<Case> cases{
        {"missing body", std::make_exception_ptr(BridgeBodyError::missing()), "Missing request body"},
        {"body that does not decode",
         std::make_exception_ptr(BridgeBodyError::invalid(platform::json::JsonError("name", "not a string"))),
         "Invalid request body"},
        {"JSON",
         std::make_exception_ptr(platform::json::JsonError("references[2].itemType", "unknown item type")),
         "references[2].itemType: unknown item type"},
        {"Base32", std::make_exception_ptr(Base32Error::invalidCharacter("1")),
         Base32Error::invalidCharacter("1").description()},
        {"otpauth link", std::make_exception_ptr(OTPAuthError::missingSecret()),
         OTPAuthError::missingSecret().description()},
        {"token that does not parse",
         std::make_exception_ptr(
             AutomationCredentialTokenError(AutomationCredentialTokenError::Case::invalidFormat)),
         "The access credential token is not well formed."},
        {"account import identifier", std::make_exception_ptr(ImportExportError::invalidUUID("x-1")),
         "Invalid UUID format: x-1"},
        {"account export file", std::make_exception_ptr(fileWrite), fileWrite.description()},
        {"vault import version", std::make_exception_ptr(VaultImportExportError::unsupportedVersion(9)),
         "Unsupported vault export version: 9"},
        {"vault import save", std::make_exception_ptr(vaultItemSave), vaultItemSave.description()},
        {"folder move destination",
         std::make_exception_ptr(VaultWorkspaceConversionError::destinationExists("Work")),
         VaultWorkspaceConversionError::destinationExists("Work").description()},
        {"keychain refused", std::make_exception_ptr(keychainRefused), "Keychain error -25308"},
        {"metadata undecodable", std::make_exception_ptr(MetadataLoadError::decodeFailed("[0].id: missing")),
         MetadataLoadError::decodeFailed("[0].id: missing").description()},
        {"legacy move due", std::make_exception_ptr(deferred), deferred.description()},
        {"legacy file", std::make_exception_ptr(LegacyMetadataMigrationError::undecodableFile()),
         LegacyMetadataMigrationError::undecodableFile().description()},
        {"session token", std::make_exception_ptr(BridgeSession::SessionError::cryptographyFailure()),
         "Failed to generate secure random bytes for session token."},
        {"grant store", std::make_exception_ptr(AgentJITGrantStoreError::corruptedStore()),
         AgentJITGrantStoreError::corruptedStore().description()},
        {"no home", std::make_exception_ptr(platform::paths::MissingHomeError("HOME is not set")),
         "HOME is not set"},
    };
    for (const Case& entry : cases) {
        // The row's name is printed on a mismatch, since the text alone may not tell which error
        // type went wrong.
        EXPECT_EQ(BridgeFailureMapping::localizedDescription(entry.error), entry.text) << entry.name;
    }
}

// Thrown as a type outside the std::exception family, so a handler for std::exception does not
// catch it and the mapping needs a catch-all.
struct NotAnException {};

// Failures without a typed error may name paths, keys or internals; none of
// that reaches the caller.
TEST(BridgeFailureMappingTests, FailuresWithoutATypedErrorKeepTheirTextToThemselves) {
    // The texts hold paths and internal details on purpose, so a leak would show up as a mismatch.
    // CryptoError is one of the platform's own types and still counts as untyped here. The null
    // entry has to be caught before a rethrow, because std::rethrow_exception requires a pointer
    // that holds an exception.
    const std::vector<std::pair<const char*, std::exception_ptr>> cases{
        {"file system", std::make_exception_ptr(std::filesystem::filesystem_error(
                            "cannot open", "/home/dev/.quorvel/secret-file",
                            std::make_error_code(std::errc::permission_denied)))},
        {"system",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error),
                                                   "/home/dev/.quorvel/temporary-workspaces.json"))},
        {"logic", std::make_exception_ptr(std::logic_error("index 7 of the password cache"))},
        {"crypto library", std::make_exception_ptr(platform::crypto::CryptoError("HMAC key too long"))},
        {"memory", std::make_exception_ptr(std::bad_alloc())},
        {"not a std::exception", std::make_exception_ptr(NotAnException{})},
        {"nothing", nullptr},
    };
    // Both ways out are checked: the bare text and the payload. The prefix survives, so the caller
    // still learns what was attempted, "Export failed: Unknown error", but not why.
    for (const auto& [name, failure] : cases) {
        EXPECT_EQ(BridgeFailureMapping::localizedDescription(failure), "Unknown error") << name;
        EXPECT_EQ(BridgeFailureMapping::payload(failure, BridgeErrorCode::appUnavailable, "Export failed: "),
                  (BridgeErrorPayload{BridgeErrorCode::appUnavailable, "Export failed: Unknown error",
                                      std::nullopt}))
            << name;
    }
}

// Each failed step names itself before the text of what stopped it, mapped
// as any failure is; the step's error, thrown on, reads the same.
TEST(BridgeFailureMappingTests, AFailedStepSaysWhichBeforeWhatStoppedIt) {
    using Case = BridgeStepFailure::Case;
    // A typed cause whose text may be shown. It has the look of a keychain error but is a plain
    // LocalizedError, so the step's text depends on the description alone.
    const auto typed = std::make_exception_ptr(platform::LocalizedError(1, "Keychain error -25291"));
    // An untyped cause; its text must not appear behind the step's name either.
    const auto untyped = std::make_exception_ptr(std::logic_error("index 7 of the password cache"));
    // Each step has its own opening words, and the cause supplies the rest. For convertPassword
    // with the untyped cause that gives "Failed to convert password: " followed by "Unknown
    // error".
    const std::vector<std::tuple<Case, std::exception_ptr, std::string>> cases{
        {Case::loadItems, typed, "Failed to load items: Keychain error -25291"},
        {Case::convertPassword, untyped, "Failed to convert password: Unknown error"},
        {Case::deleteVaultFolder, typed, "Failed to delete vault folder: Keychain error -25291"},
        {Case::resolveJITPreflightReferences, untyped,
         "Failed to resolve JIT preflight references: Unknown error"},
        {Case::checkJITGrants, typed, "Failed to check JIT grants: Keychain error -25291"},
        {Case::loadJITGrants, typed, "Failed to load JIT grants: Keychain error -25291"},
        {Case::saveJITGrants, untyped, "Failed to save JIT grants: Unknown error"},
        {Case::checkMCPAdmissionGrants, typed, "Failed to check MCP admission grants: Keychain error -25291"},
        {Case::saveMCPAdmissionGrant, untyped, "Failed to save MCP admission grant: Unknown error"},
    };
    for (const auto& [step, cause, text] : cases) {
        const BridgeStepFailure failure(step, cause);
        // The step stays readable as a value, so code can act on it without taking the message
        // apart.
        EXPECT_EQ(failure.failedCase(), step);
        EXPECT_EQ(failure.description(), text);
        // Sent through the mapping as an exception, the step failure keeps its text unchanged.
        // Were it not treated as typed, a rethrown step would shrink to "Unknown error" and lose
        // both the step and the cause.
        EXPECT_EQ(BridgeFailureMapping::localizedDescription(std::make_exception_ptr(failure)), text);
    }
}

} // namespace
} // namespace quorvel
