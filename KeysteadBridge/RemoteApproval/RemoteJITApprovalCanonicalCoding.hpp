#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include <cstdint>
#include <span>
#include <vector>

// The one byte form of approval requests and decisions that both devices
// compute: big-endian integers, 4-byte length-prefixed UTF-8 texts, UUIDs
// as their 16 bytes, each form opened by a label ending in a zero byte.
// Decoders take only that form: whatever they read is validated again,
// encoded again and compared byte for byte with the input, so one value has
// one encoding, which the digests and signatures rely on. Every failure is a
// RemoteJITApprovalValidationError.
namespace quorvel {

struct RemoteJITApprovalCanonicalCoding {
    using Bytes = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;

    static constexpr std::uint16_t descriptorLayoutVersion = 2;
    static constexpr std::uint16_t descriptorLayoutVersionWithAgentContext = 3;
    static constexpr std::uint16_t codingVersion = 2;
    static constexpr std::size_t descriptorSizeLimit = 1'000'000;
    static constexpr std::size_t envelopeSizeLimit = 1'048'576;
    static constexpr std::size_t decisionPayloadSize = 141;
    static constexpr std::size_t decisionEnvelopeSize = 251;

    // "Quorvel.RemoteJITApproval.Descriptor.V1" and its zero byte (40 bytes).
    static const Bytes& descriptorLabel();
    // "Quorvel.RemoteJITApproval.RequestEnvelope.V1" and its zero byte (45).
    static const Bytes& requestEnvelopeLabel();
    // "Quorvel.RemoteJITApproval.DecisionEnvelope.V1" and its zero byte (46).
    static const Bytes& decisionEnvelopeLabel();

    static Bytes descriptorBytes(const RemoteJITApprovalDescriptor& descriptor);
    // The descriptor bytes with their digest and the signature; the request's
    // digest must be that of its descriptor (inconsistentBinding).
    static Bytes requestEnvelope(const RemoteJITApprovalRequest& request);
    static RemoteJITApprovalDescriptor decodeDescriptor(ByteView bytes);
    // Does not verify the signature.
    static RemoteJITApprovalRequest decodeRequest(ByteView bytes);

    static Bytes decisionPayloadBytes(const RemoteJITApprovalDecisionPayload& payload);
    static Bytes decisionEnvelope(const RemoteJITApprovalDecision& decision);
    static RemoteJITApprovalDecision decodeDecision(ByteView bytes);
};

} // namespace quorvel
