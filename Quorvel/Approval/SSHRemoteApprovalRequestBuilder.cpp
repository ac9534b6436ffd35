/*
 * Makes one signed request for the phone. The pairing is checked first, then the nonce is drawn,
 * the offered session is cut to whole seconds, and the descriptor holding all of this is signed
 * and digested. The last step validates the three together. Between calls only the collaborators
 * are kept, and the constructor fills in those that were left empty.
 */
#include "Quorvel/Approval/SSHRemoteApprovalRequestBuilder.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double longestSessionSeconds = 86400;

std::vector<std::uint8_t> systemRandomBytes(std::size_t count) {
    return platform::crypto::randomBytes(count);
}

} // namespace

SSHRemoteApprovalRequestBuilder::SSHRemoteApprovalRequestBuilder(Collaborators collaborators)
    : c_(std::move(collaborators)) {
    if (!c_.randomBytes) {
        c_.randomBytes = systemRandomBytes;
    }
    if (!c_.nowMilliseconds) {
        c_.nowMilliseconds = remoteApprovalWallClockMilliseconds;
    }
}

SSHJITRemoteApprovalRequest
SSHRemoteApprovalRequestBuilder::makeRequest(const SSHAgentApprovalRequest& request,
                                             const SSHJITAuthorizationContext& context, bool allowsSession,
                                             double offeredDurationSeconds) const {
    const auto mac =
        validatedRemoteApprovalMacContext(*c_.identityStore, RemoteApprovalPeerCapability::sshJIT);
    std::vector<std::uint8_t> nonce;
    // Whatever the generator throws becomes the same error, so callers have one failure to handle.
    try {
        nonce = c_.randomBytes(32);
    } catch (...) {
        throw RemoteApprovalRequestBuilderError(
            RemoteApprovalRequestBuilderError::Case::randomGenerationFailed);
    }
    if (nonce.size() != 32) {
        throw RemoteApprovalRequestBuilderError(
            RemoteApprovalRequestBuilderError::Case::randomGenerationFailed);
    }
    // Stays empty when no session is allowed, which keeps that case apart from an offer of 0.
    std::optional<std::int64_t> offered;
    if (allowsSession) {
        // A duration that is not a number offers nothing, which the
        // descriptor refuses.
        const double capped = std::min(offeredDurationSeconds, longestSessionSeconds);
        // 90.7 gives 90 and 100000 gives 86400. Positive infinity has already been cut to 86400 by
        // the minimum, while NaN passes through it and becomes 0 here.
        offered = std::isfinite(capped) ? static_cast<std::int64_t>(std::trunc(capped)) : 0;
    }
    auto descriptor = SSHJITRemoteApprovalDescriptor::make(
        request.requestID, std::move(nonce), mac.binding, c_.nowMilliseconds(), context.keyID,
        context.keyName, context.publicKeyFingerprint, context.destination, context.caller,
        context.authenticationPayloadDigest, allowsSession, offered, context.observedOperation);
    auto signature = RemoteJITApprovalVerification::lowSNormalizedSignature(
        mac.identity.signingKey.sign(SSHJITRemoteApprovalCoding::requestSigningInput(descriptor)));
    // Signature and digest both have to be computed before the descriptor is moved away below.
    auto digest = SSHJITRemoteApprovalCoding::requestDigest(descriptor);
    return SSHJITRemoteApprovalRequest::validate(std::move(descriptor), std::move(digest),
                                                 std::move(signature));
}

} // namespace quorvel
