/*
 * Builds the one error type that metadata loading reports, with a fixed text for an unavailable
 * keychain and a prefixed detail for undecodable data. fromCurrentException() folds other
 * exceptions into it.
 */
#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"

#include <utility>

namespace quorvel {

namespace {

constexpr const char* kKeychainUnavailableText =
    "Quorvel could not read the keychain on this computer. Open the Quorvel app once and grant keychain "
    "access "
    "when prompted, or ask your administrator to allow team identifier Q7RV4TEAM2 under managed keychain "
    "access.";
constexpr const char* kDecodeFailedPrefix = "Quorvel could not decode the keychain metadata: ";

} // namespace

// The base is initialised first, so the text is built from `detail` before the last initialiser
// moves it away.
MetadataLoadError::MetadataLoadError(Kind kind, std::optional<platform::OSStatus> status, std::string detail)
    : LocalizedError(static_cast<int>(kind), kind == Kind::keychainUnavailable
                                                 ? std::string(kKeychainUnavailableText)
                                                 : kDecodeFailedPrefix + detail),
      kind_(kind), status_(status), detail_(std::move(detail)) {}

MetadataLoadError MetadataLoadError::keychainUnavailable(std::optional<platform::OSStatus> status) {
    return {Kind::keychainUnavailable, status, {}};
}

MetadataLoadError MetadataLoadError::decodeFailed(std::string detail) {
    return {Kind::decodeFailed, std::nullopt, std::move(detail)};
}

MetadataLoadError MetadataLoadError::fromCurrentException() {
    try {
        // Rethrows the exception being handled to sort it by type; with none active, this ends the
        // program through std::terminate.
        throw;
    } catch (const MetadataLoadError& error) {
        return error;
    } catch (const KeychainError& error) {
        // Only the unknown kind passes its status on; other keychain errors give none.
        if (error.kind() == KeychainError::Kind::unknown) {
            return keychainUnavailable(error.status());
        }
        return keychainUnavailable(std::nullopt);
    } catch (...) {
        return keychainUnavailable(std::nullopt);
    }
}

} // namespace quorvel
