/*
 * Checks that this computer's stored identity still fits the active pairing, then uses its signing
 * key to turn descriptor inputs into signed requests. One validated context serves a whole batch,
 * so its requests share one key and one binding. Each request gets its own UUID and nonce, and the
 * results are handed back only once the last one is signed. Failures are logged by kind and thrown
 * on to the caller.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <algorithm>

namespace quorvel {

namespace {

using BuilderFailure = RemoteApprovalRequestBuilderError::Case;

// Turns whatever the platform generator throws into this builder's own error, so makeRequests can
// sort the failure by its kind.
std::vector<std::uint8_t> systemRandomBytes(std::size_t count) {
    try {
        return platform::crypto::randomBytes(count);
    } catch (...) {
        throw RemoteApprovalRequestBuilderError(BuilderFailure::randomGenerationFailed);
    }
}

} // namespace

ValidatedRemoteApprovalMacContext
validatedRemoteApprovalMacContext(const RemoteApprovalIdentityStore& store,
                                  std::optional<RemoteApprovalPeerCapability> capability) {
    const auto pairing = store.loadActivePairing();
    // An empty capability asks for a pairing and nothing more; a given one must also be held by
    // the peer, and its absence reads the same as no pairing.
    if (!pairing || (capability && !pairing->hasCapability(*capability))) {
        throw RemoteApprovalRequestBuilderError(BuilderFailure::notPaired);
    }
    RemoteApprovalMacIdentity identity = store.loadOrCreateMacIdentity();
    const auto publicKey = identity.signingKey.publicKeyX963();
    // The device ID, the public key and its SHA-256 must each match the pairing. An identity
    // replaced since pairing would sign requests with a key that the pairing does not name.
    if (identity.deviceID != pairing->macDeviceID || publicKey != pairing->macSigningPublicKeyX963 ||
        platform::crypto::sha256(publicKey) != pairing->macSigningKeyFingerprint) {
        throw RemoteApprovalRequestBuilderError(BuilderFailure::pairingIdentityMismatch);
    }
    auto binding = RemoteJITApprovalPairingBinding::validated(
        pairing->generationID, pairing->macDeviceID, pairing->iphoneDeviceID,
        pairing->macSigningKeyFingerprint, pairing->iphoneSigningKeyFingerprint);
    return {std::move(identity), std::move(binding)};
}

RemoteApprovalRequestBuilder::RemoteApprovalRequestBuilder(Collaborators collaborators)
    : c_(std::move(collaborators)) {
    // A caller that leaves the generator empty gets the system one, so makeRequests can call it
    // without a check.
    if (!c_.randomBytes) {
        c_.randomBytes = systemRandomBytes;
    }
}

std::vector<RemoteJITApprovalRequest>
RemoteApprovalRequestBuilder::makeRequests(const std::vector<RemoteJITApprovalDescriptorInput>& inputs,
                                           const std::optional<AgentRuntimeContext>& context) const {
    if (inputs.empty()) {
        return {};
    }
    try {
        const auto mac = validatedRemoteApprovalMacContext(*c_.identityStore, std::nullopt);
        std::vector<RemoteJITApprovalRequest> out;
        for (const auto& input : inputs) {
            auto nonce = c_.randomBytes(32);
            // A generator may report failure by returning a wrong count, so 31 bytes are refused
            // just as a throw would be.
            if (nonce.size() != 32) {
                throw RemoteApprovalRequestBuilderError(BuilderFailure::randomGenerationFailed);
            }
            auto descriptor = RemoteJITApprovalDescriptor::make(c_.makeUUID(), std::move(nonce), input,
                                                                mac.binding, context);
            auto digest = RemoteJITApprovalVerification::requestDigest(descriptor);
            // The signature covers bytes derived from the finished descriptor, so the descriptor
            // must not change between here and the move below.
            const auto signed_ = RemoteJITApprovalVerification::requestSigningBytes(descriptor);
            auto signature =
                RemoteJITApprovalVerification::lowSNormalizedSignature(mac.identity.signingKey.sign(signed_));
            out.push_back(RemoteJITApprovalRequest::make(std::move(descriptor), std::move(digest),
                                                         std::move(signature)));
        }
        c_.diagnostics(RemoteApprovalDiagnosticEvent::requestBuildSucceeded);
        return out;
    } catch (const RemoteApprovalRequestBuilderError& error) {
        switch (error.kind()) {
        case BuilderFailure::notPaired:
            c_.diagnostics(RemoteApprovalDiagnosticEvent::requestBuildNotPaired);
            break;
        case BuilderFailure::pairingIdentityMismatch:
            c_.diagnostics(RemoteApprovalDiagnosticEvent::requestBuildIdentityMismatch);
            break;
        case BuilderFailure::randomGenerationFailed:
            c_.diagnostics(RemoteApprovalDiagnosticEvent::requestBuildFailed);
            break;
        }
        // Rethrows the same exception, so callers still see its kind after the event is logged.
        throw;
    } catch (...) {
        c_.diagnostics(RemoteApprovalDiagnosticEvent::requestBuildFailed);
        throw;
    }
}

} // namespace quorvel
