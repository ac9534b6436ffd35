#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/Result/LocalizedError.hpp"

namespace quorvel {

namespace {

// The statuses with which the keychain refuses this process rather than
// failing.
bool isRefusal(platform::OSStatus status) noexcept {
    return status == platform::errSecMissingEntitlement || status == platform::errSecInteractionNotAllowed ||
           status == platform::errSecAuthFailed || status == platform::errSecUserCanceled;
}

} // namespace

std::string BridgeFailureMapping::localizedDescription(const std::exception_ptr& error,
                                                       std::string_view unknown) {
    if (!error) {
        return std::string(unknown);
    }
    try {
        std::rethrow_exception(error);
    } catch (const platform::LocalizedError& failure) {
        return failure.localizedDescription();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return std::string(unknown);
    }
}

BridgeErrorPayload BridgeFailureMapping::payload(const std::exception_ptr& error, BridgeErrorCode code,
                                                 std::string_view prefix, std::string_view unknown) {
    return {code, std::string(prefix) + localizedDescription(error, unknown), std::nullopt};
}

BridgeErrorPayload BridgeFailureMapping::listLoadFailure(const std::exception_ptr& error) {
    constexpr auto code = BridgeErrorCode::appUnavailable;
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const MetadataLoadError& failure) {
        if (failure.kind() == MetadataLoadError::Kind::decodeFailed) {
            return {code, "Quorvel could not decode keychain metadata: " + failure.detail(), std::nullopt};
        }
        return {code, failure.localizedDescription(), std::nullopt};
    } catch (const KeychainError& failure) {
        if (failure.kind() == KeychainError::Kind::unknown && isRefusal(failure.status())) {
            return {code, std::string(keychainRefusedMessage), std::nullopt};
        }
    } catch (...) {
    }
    return payload(error, code, "Failed to list items: ", "unknown error");
}

} // namespace quorvel
