#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalDescriptorInput.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// What an approval prompt answers, and who answered it.
namespace quorvel {

// The paired phone that decided: its pairing generation and the
// fingerprint of its signing key.
struct RemoteJITApprovalPairedIPhoneSource {
    platform::Uuid pairingGenerationID;
    std::vector<std::uint8_t> signingKeyFingerprint;

    friend bool operator==(const RemoteJITApprovalPairedIPhoneSource&,
                           const RemoteJITApprovalPairedIPhoneSource&) = default;
};

// Who decided: the paired phone, the user's authentication on this
// computer, or the approval panel on this computer.
struct RemoteJITApprovalSource {
    enum class Kind { pairedIPhone, macBiometric, macPanel };

    Kind kind = Kind::macPanel;
    // Only for pairedIPhone.
    std::optional<RemoteJITApprovalPairedIPhoneSource> pairedIPhone;

    static RemoteJITApprovalSource macBiometric() { return {Kind::macBiometric, std::nullopt}; }
    static RemoteJITApprovalSource macPanel() { return {Kind::macPanel, std::nullopt}; }
    static RemoteJITApprovalSource phone(RemoteJITApprovalPairedIPhoneSource source) {
        return {Kind::pairedIPhone, std::move(source)};
    }

    friend bool operator==(const RemoteJITApprovalSource&, const RemoteJITApprovalSource&) = default;
};

struct RemoteJITApprovalOutcome {
    enum class Kind { approved, denied, superseded, timedOut };

    Kind kind = Kind::denied;
    // The deciding source of approved and denied.
    std::optional<RemoteJITApprovalSource> source;

    static RemoteJITApprovalOutcome approved(RemoteJITApprovalSource by) {
        return {Kind::approved, std::move(by)};
    }
    static RemoteJITApprovalOutcome denied(RemoteJITApprovalSource by) {
        return {Kind::denied, std::move(by)};
    }
    static RemoteJITApprovalOutcome superseded() { return {Kind::superseded, std::nullopt}; }
    static RemoteJITApprovalOutcome timedOut() { return {Kind::timedOut, std::nullopt}; }

    friend bool operator==(const RemoteJITApprovalOutcome&, const RemoteJITApprovalOutcome&) = default;
};

// The signed content of a request published to the paired phone, as far as
// the approval policy reads it.
struct RemoteJITApprovalDescriptor {
    platform::Uuid pairingGenerationID;
    std::vector<std::uint8_t> iphoneSigningKeyFingerprint;
    // What the bridge asked for, in normal form; the approval is checked
    // against it again before grants are made.
    RemoteJITApprovalDescriptorInput normalizedInput{};

    friend bool operator==(const RemoteJITApprovalDescriptor&, const RemoteJITApprovalDescriptor&) = default;
};

struct RemoteJITApprovalRequest {
    RemoteJITApprovalDescriptor descriptor;

    friend bool operator==(const RemoteJITApprovalRequest&, const RemoteJITApprovalRequest&) = default;
};

} // namespace quorvel
