/*
 * Feeds the list failure mapper a table of exception pointers and checks that each becomes an
 * appUnavailable payload with the expected message and no pairing identifier. Metadata errors and
 * refused keychain access have sentences of their own; the rest read "Failed to list items: " and
 * then the error's text, or "unknown error" where there is none.
 */
#include "QuorvelBridgeHost/List/BridgeListFailureMapper.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// BridgeFailureMappingTests expects these same words from listLoadFailure, so a change of wording
// has to be made in both tables.
const std::string refused = "Quorvel helper is not authorized to read the keychain on this computer. Open "
                            "the Quorvel app once and grant "
                            "keychain access when prompted, or ask your administrator to allow team "
                            "identifier Q7RV4TEAM2 under managed "
                            "keychain access.";

TEST(BridgeListFailureMapperTests, MessagesByKindOfFailure) {
    struct Case {
        std::exception_ptr error;
        std::string message;
    };
    // The status decides whether a KeychainError counts as a refusal: errSecAuthFailed does, while
    // errSecIO keeps its number and reads "Keychain error -36". The last two rows, a thrown int
    // and a null pointer, must still give a complete message.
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
        const BridgeErrorPayload payload = BridgeListFailureMapper::map(entry.error);
        // Checked for each row, since the kind of failure may change the message but not the code.
        EXPECT_EQ(payload.code, BridgeErrorCode::appUnavailable);
        EXPECT_EQ(payload.message, entry.message);
        EXPECT_FALSE(payload.pairingRequestID);
    }
}

} // namespace
} // namespace quorvel
