/*
 * Checks how a failure becomes the code and message that a bridge caller gets. Both tests put
 * failures into a table as std::exception_ptr, pass each to bridgeErrorPayload and compare the
 * payload it returns. The first covers typed errors, where code and text depend on the error; the
 * second covers failures without such a type, which must all give appUnavailable and one fixed
 * message. An error type that is to keep its own text therefore needs a mapping of its own and a
 * row in the first table.
 */
#include "KeysteadBridge/RequestPolicy/BridgeErrorMapping.hpp"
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

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

using Code = BridgeErrorCode;

// One failure with the payload it must produce. The exception_ptr lets unrelated error types share
// a table and keeps the concrete type of each, which the mapping needs to choose a code. message
// is the complete text, compared for equality.
struct Case {
    const char* name;
    std::exception_ptr failure;
    Code code;
    std::string message;
};

// Rows with a literal message pin the wording itself. Rows that call description() only require
// the mapping to pass that description on unchanged, so its wording can change without an edit
// here.
TEST(BridgeErrorMappingTest, EveryTypedErrorHasItsCodeAndDescription) {
    const auto keychainRefused = KeychainError::unknown(-25308);
    // A save failure carries its cause twice, as an exception_ptr and as text. The row below
    // expects the code and description of the outer error, so the mapping must not unwrap it and
    // answer for the keychain error inside.
    const auto vaultItemSave = VaultImportExportError::itemSaveFailed(
        VaultItemType::password, std::make_exception_ptr(keychainRefused), keychainRefused.description());
    // The code follows the case of an error, not just its class. VaultWorkspaceConversionError
    // gives invalidRequest when the destination exists, notFound when the source is missing and
    // appUnavailable when the rollback failed. A credential token that does not parse gives
    // notAuthorized, one that cannot be built appUnavailable. A bare JsonError keeps its place in
    // the message, as in "Invalid request: references[2].itemType: unknown item type", but wrapped
    // in BridgeBodyError::invalid it yields just "Invalid request body".
    const std::vector<Case> cases{
        {"missing body", std::make_exception_ptr(BridgeBodyError::missing()), Code::invalidRequest,
         "Missing request body"},
        {"body that does not decode",
         std::make_exception_ptr(BridgeBodyError::invalid(JsonError("name", "not a string"))),
         Code::invalidRequest, "Invalid request body"},
        {"JSON", std::make_exception_ptr(JsonError("references[2].itemType", "unknown item type")),
         Code::invalidRequest, "Invalid request: references[2].itemType: unknown item type"},
        {"Base32", std::make_exception_ptr(Base32Error::invalidCharacter("1")), Code::invalidRequest,
         Base32Error::invalidCharacter("1").description()},
        {"otpauth link", std::make_exception_ptr(OTPAuthError::missingSecret()), Code::invalidRequest,
         OTPAuthError::missingSecret().description()},
        {"token that does not parse",
         std::make_exception_ptr(
             AutomationCredentialTokenError(AutomationCredentialTokenError::Case::invalidFormat)),
         Code::notAuthorized, "The access credential token is not well formed."},
        {"token that cannot be built",
         std::make_exception_ptr(
             AutomationCredentialTokenError(AutomationCredentialTokenError::Case::invalidRandomLength)),
         Code::appUnavailable, "An access credential token needs exactly 32 random bytes."},
        {"account import JSON", std::make_exception_ptr(ImportExportError::invalidJSON()),
         Code::invalidRequest, "Invalid JSON format"},
        {"account import identifier", std::make_exception_ptr(ImportExportError::invalidUUID("x-1")),
         Code::invalidRequest, "Invalid UUID format: x-1"},
        {"account export file",
         std::make_exception_ptr(
             ImportExportError::fileWriteError(std::make_error_code(std::errc::no_space_on_device))),
         Code::appUnavailable,
         ImportExportError::fileWriteError(std::make_error_code(std::errc::no_space_on_device))
             .description()},
        {"vault import version", std::make_exception_ptr(VaultImportExportError::unsupportedVersion(9)),
         Code::invalidRequest, "Unsupported vault export version: 9"},
        {"vault import kind",
         std::make_exception_ptr(
             VaultImportExportError::typeMismatch(VaultItemType::secureNote, VaultItemType::sshKey)),
         Code::invalidRequest,
         VaultImportExportError::typeMismatch(VaultItemType::secureNote, VaultItemType::sshKey)
             .description()},
        {"vault import save", std::make_exception_ptr(vaultItemSave), Code::appUnavailable,
         vaultItemSave.description()},
        {"folder move destination",
         std::make_exception_ptr(VaultWorkspaceConversionError::destinationExists("Work")),
         Code::invalidRequest, VaultWorkspaceConversionError::destinationExists("Work").description()},
        {"folder move source", std::make_exception_ptr(VaultWorkspaceConversionError::missingSource()),
         Code::notFound, VaultWorkspaceConversionError::missingSource().description()},
        {"folder move rollback", std::make_exception_ptr(VaultWorkspaceConversionError::restoreFailed()),
         Code::appUnavailable, VaultWorkspaceConversionError::restoreFailed().description()},
        {"keychain item missing", std::make_exception_ptr(KeychainError::itemNotFound()), Code::notFound,
         "Keychain item not found"},
        {"keychain refused", std::make_exception_ptr(keychainRefused), Code::appUnavailable,
         "Keychain error -25308"},
        {"keychain duplicate", std::make_exception_ptr(KeychainError::duplicateEntry()), Code::appUnavailable,
         "Keychain item already exists"},
        {"metadata unreadable", std::make_exception_ptr(MetadataLoadError::keychainUnavailable(-25308)),
         Code::appUnavailable, MetadataLoadError::keychainUnavailable(-25308).description()},
        {"metadata undecodable", std::make_exception_ptr(MetadataLoadError::decodeFailed("[0].id: missing")),
         Code::appUnavailable, MetadataLoadError::decodeFailed("[0].id: missing").description()},
        {"legacy move due",
         std::make_exception_ptr(LegacyICloudSyncReconciliationError::deferred(
             std::make_exception_ptr(KeychainError::unknown(-25308)))),
         Code::appUnavailable,
         LegacyICloudSyncReconciliationError::deferred(
             std::make_exception_ptr(KeychainError::unknown(-25308)))
             .description()},
        {"legacy file", std::make_exception_ptr(LegacyMetadataMigrationError::undecodableFile()),
         Code::appUnavailable, LegacyMetadataMigrationError::undecodableFile().description()},
        {"session token", std::make_exception_ptr(BridgeSession::SessionError::cryptographyFailure()),
         Code::appUnavailable, "Session creation failed"},
        {"no home", std::make_exception_ptr(platform::paths::MissingHomeError("HOME is not set")),
         Code::appUnavailable, "HOME is not set"},
    };
    for (const Case& c : cases) {
        const BridgeErrorPayload payload = bridgeErrorPayload(c.failure);
        EXPECT_EQ(payload.code, c.code) << c.name;
        EXPECT_EQ(payload.message, c.message) << c.name;
        // None of these failures comes from pairing, so the optional id must stay empty.
        EXPECT_FALSE(payload.pairingRequestID) << c.name;
    }
}

// Has no std::exception base, so a handler for const std::exception& does not catch it; the
// mapping needs a catch-all to reach the fixed message.
struct NotAnException {};

// Failures without a typed error may name paths, keys or internals; none of
// that reaches the caller.
TEST(BridgeErrorMappingTest, UnknownFailuresKeepTheirTextToThemselves) {
    // The last row is a null exception_ptr. std::rethrow_exception requires a pointer that is not
    // null, so the mapping has to deal with this case before it rethrows anything to learn the
    // type.
    const std::vector<std::pair<const char*, std::exception_ptr>> cases{
        {"file system", std::make_exception_ptr(std::filesystem::filesystem_error(
                            "cannot open", "/home/dev/.quorvel/secret-file",
                            std::make_error_code(std::errc::permission_denied)))},
        {"logic", std::make_exception_ptr(std::logic_error("index 7 of the password cache"))},
        {"crypto library", std::make_exception_ptr(platform::crypto::CryptoError("HMAC key too long"))},
        {"memory", std::make_exception_ptr(std::bad_alloc())},
        {"not a std::exception", std::make_exception_ptr(NotAnException{})},
        {"nothing", nullptr},
    };
    for (const auto& [name, failure] : cases) {
        const BridgeErrorPayload payload = bridgeErrorPayload(failure);
        EXPECT_EQ(payload.code, Code::appUnavailable) << name;
        // Equality with the fixed text is stricter than a search for single words: neither the
        // path in the filesystem_error nor "index 7 of the password cache" can appear, not even
        // appended to the message.
        EXPECT_EQ(payload.message, bridgeInternalFailureMessage) << name;
    }
}

} // namespace
} // namespace quorvel
