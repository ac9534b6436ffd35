#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

const std::string refused = "Quorvel helper is not authorized to read the keychain on this computer. Open "
                            "the Quorvel app once and grant "
                            "keychain access when prompted, or ask your administrator to allow team "
                            "identifier Q7RV4TEAM2 under managed "
                            "keychain access.";

TEST(BridgeFailureMappingTests, ListLoadMessagesByKindOfFailure) {
    struct Case {
        std::exception_ptr error;
        std::string message;
    };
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
        EXPECT_EQ(payload.code, BridgeErrorCode::appUnavailable);
        EXPECT_EQ(payload.message, entry.message);
        EXPECT_FALSE(payload.pairingRequestID);
    }
}

// A typed error is shown by its own text, whatever the code it is answered
// with; only what carries no text of its own falls back to the message or
// the family's word for an unknown failure.
TEST(BridgeFailureMappingTests, CallersReadTheErrorsLocalizedDescriptionAfterTheFamilysWords) {
    struct Case {
        std::exception_ptr error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(platform::LocalizedError(7, "The vault is locked")),
         "Failed to add note: The vault is locked"},
        {std::make_exception_ptr(KeychainError::duplicateEntry()),
         "Failed to add note: Keychain item already exists"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "Failed to add note: disk full"},
        {std::make_exception_ptr(42), "Failed to add note: Unknown error"},
        {std::exception_ptr(), "Failed to add note: Unknown error"},
    };
    for (const Case& entry : cases) {
        for (const auto code : {BridgeErrorCode::invalidRequest, BridgeErrorCode::notFound}) {
            const auto payload = BridgeFailureMapping::payload(entry.error, code, "Failed to add note: ");
            EXPECT_EQ(payload, (BridgeErrorPayload{code, entry.message, std::nullopt}));
        }
    }
    EXPECT_EQ(BridgeFailureMapping::localizedDescription(std::make_exception_ptr(42), "unknown error"),
              "unknown error");
}

} // namespace
} // namespace quorvel
