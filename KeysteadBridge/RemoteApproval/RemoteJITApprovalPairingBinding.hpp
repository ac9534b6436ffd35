#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalDescriptorInput.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <vector>

namespace quorvel {

// The active pairing every remote approval message is bound to; the
// fingerprints are SHA-256 of the devices' X9.63 signing keys.
struct RemoteJITApprovalPairingBinding {
    platform::Uuid pairingGenerationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    std::vector<std::uint8_t> macSigningKeyFingerprint;
    std::vector<std::uint8_t> iphoneSigningKeyFingerprint;

    // invalidLength for a fingerprint that is not 32 bytes.
    static RemoteJITApprovalPairingBinding validated(platform::Uuid pairingGenerationID,
                                                     platform::Uuid macDeviceID,
                                                     platform::Uuid iphoneDeviceID,
                                                     std::vector<std::uint8_t> macSigningKeyFingerprint,
                                                     std::vector<std::uint8_t> iphoneSigningKeyFingerprint) {
        if (macSigningKeyFingerprint.size() != 32 || iphoneSigningKeyFingerprint.size() != 32) {
            throw RemoteJITApprovalValidationError(RemoteJITApprovalValidationError::Case::invalidLength);
        }
        return {pairingGenerationID, macDeviceID, iphoneDeviceID, std::move(macSigningKeyFingerprint),
                std::move(iphoneSigningKeyFingerprint)};
    }

    friend bool operator==(const RemoteJITApprovalPairingBinding&,
                           const RemoteJITApprovalPairingBinding&) = default;
};

} // namespace quorvel
