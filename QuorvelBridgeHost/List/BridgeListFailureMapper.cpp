/*
 * Turns whatever a failed list load threw into the one error payload sent back. The exception is
 * rethrown inside map so that ordinary catch clauses can sort it by type, and only the message
 * differs between the outcomes.
 */
#include "QuorvelBridgeHost/List/BridgeListFailureMapper.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "Platform/Keychain/KeychainStatus.hpp"

namespace quorvel {

namespace {

// The statuses with which the keychain refuses this process rather than
// failing.
bool isRefusal(platform::OSStatus status) noexcept {
    return status == platform::errSecMissingEntitlement || status == platform::errSecInteractionNotAllowed ||
           status == platform::errSecAuthFailed || status == platform::errSecUserCanceled;
}

BridgeErrorPayload unavailable(std::string message) {
    return {BridgeErrorCode::appUnavailable, std::move(message), std::nullopt};
}

} // namespace

BridgeErrorPayload BridgeListFailureMapper::map(const std::exception_ptr& error) {
    // Rethrowing a null exception pointer is undefined behaviour, so the empty case must leave
    // before the try.
    if (!error) {
        return unavailable("Failed to list items: unknown error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const MetadataLoadError& failure) {
        if (failure.kind() == MetadataLoadError::Kind::decodeFailed) {
            return unavailable("Quorvel could not decode keychain metadata: " + failure.detail());
        }
        return unavailable(failure.description());
    } catch (const KeychainError& failure) {
        // The status counts only for the unknown kind. A status outside the refusal set, or
        // another kind, gets the general message with the failure's own description.
        if (failure.kind() == KeychainError::Kind::unknown && isRefusal(failure.status())) {
            return unavailable(std::string(keychainRefusedMessage));
        }
        // Handlers are tried in order, so the std::exception one must stay below the specific
        // ones, or it would take failures derived from it.
        return unavailable("Failed to list items: " + failure.description());
    } catch (const std::exception& failure) {
        return unavailable(std::string("Failed to list items: ") + failure.what());
    } catch (...) {
        return unavailable("Failed to list items: unknown error");
    }
}

} // namespace quorvel
