/*
 * Builds the values a remote approval passes through (descriptor, request, decision payload,
 * decision) and throws when a length or time rule is broken. A new descriptor comes from an input
 * and a pairing, while fromFields takes one whose fields are all given; both send the input part
 * through RemoteJITApprovalDescriptorInput::make and then copy the normal form in with
 * takeNormalInput. The functions share no state. Signatures are checked here for length alone;
 * RemoteJITApprovalVerification decides whether they verify.
 */
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include <set>

namespace quorvel {

namespace {

using Case = RemoteJITApprovalValidationError::Case;

// In milliseconds since 1970, and exclusive: the last time accepted is one less,
// 253,402,300,799,999.
constexpr std::int64_t firstInstantAfterYear9999 = 253'402'300'800'000;
constexpr std::size_t contextTextLimit = 128;

[[noreturn]] void refuse(Case kind) {
    throw RemoteJITApprovalValidationError(kind);
}

void require32(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 32) {
        refuse(Case::invalidLength);
    }
}

// At most the phone's byte limit, cut where a character starts.
std::optional<std::string> cutToLimit(const std::optional<std::string>& text) {
    // The limit counts UTF-8 bytes, not characters. An absent text stays absent, and one of
    // exactly 128 bytes is kept whole.
    if (!text || text->size() <= contextTextLimit) {
        return text;
    }
    // The text is longer than 128 bytes here, so reading the byte at index 128 is in range. While
    // that first dropped byte is a continuation byte, the cut moves back. With 127 ASCII bytes and
    // then a two-byte character, byte 128 is its second half, so the end moves to 127 and the
    // whole character goes.
    std::size_t end = contextTextLimit;
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text->substr(0, end);
}

// The context as the phone reads it back, or none when nothing of it is sent.
std::optional<AgentRuntimeContext> encodableContext(const std::optional<AgentRuntimeContext>& context) {
    if (!context) {
        return std::nullopt;
    }
    // The constructor trims again what the cut left at the end.
    AgentRuntimeContext cut(cutToLimit(context->platform()), cutToLimit(context->sessionID()),
                            cutToLimit(context->turnID()), cutToLimit(context->agentID()),
                            cutToLimit(context->agentType()), cutToLimit(context->toolUseID()),
                            context->attributionConfidence(), context->caller());
    // Tested after the cut, because trimming can leave a field with nothing in it.
    if (!RemoteJITApprovalDescriptor::hasEncodableValue(cut)) {
        return std::nullopt;
    }
    return cut;
}

// The request's own fields from the input in normal form, which it keeps.
void takeNormalInput(RemoteJITApprovalDescriptor& d, RemoteJITApprovalDescriptorInput normal) {
    // The fields are copied first and the input is moved last. Moving it earlier would leave the
    // copies reading emptied strings and vectors.
    d.bridgeRequestID = normal.bridgeRequestID;
    d.requestIssuedAtMilliseconds = normal.requestIssuedAtMilliseconds;
    d.callerFingerprint = normal.callerFingerprint;
    d.capabilities = normal.capabilities;
    d.folderScope = normal.folderScope;
    d.environmentScope = normal.environmentScope;
    d.requestedItems = normal.requestedItems;
    d.grantExpiresAtMilliseconds = normal.grantExpiresAtMilliseconds;
    d.normalizedInput = std::move(normal);
}

} // namespace

RemoteJITApprovalPairedIPhoneSource
RemoteJITApprovalPairedIPhoneSource::make(platform::Uuid pairingGenerationID,
                                          std::vector<std::uint8_t> fingerprint) {
    require32(fingerprint);
    return {pairingGenerationID, std::move(fingerprint)};
}

// A caller alone does not count, and neither does a confidence other than ambiguous. A context
// with nothing else is treated as no context.
bool RemoteJITApprovalDescriptor::hasEncodableValue(const AgentRuntimeContext& context) noexcept {
    return context.platform() || context.sessionID() || context.turnID() || context.agentID() ||
           context.agentType() || context.toolUseID() ||
           context.attributionConfidence() == AgentAttributionConfidence::ambiguous;
}

RemoteJITApprovalDescriptor
RemoteJITApprovalDescriptor::make(platform::Uuid approvalID, std::vector<std::uint8_t> approvalNonce,
                                  const RemoteJITApprovalDescriptorInput& input,
                                  const RemoteJITApprovalPairingBinding& binding,
                                  const std::optional<AgentRuntimeContext>& context) {
    const std::int64_t issued = input.requestIssuedAtMilliseconds;
    require32(approvalNonce);
    require32(binding.macSigningKeyFingerprint);
    require32(binding.iphoneSigningKeyFingerprint);
    // Normalised again: an input built some other way is taken only in the
    // form the phone reads.
    RemoteJITApprovalDescriptorInput normal = RemoteJITApprovalDescriptorInput::make(
        input.bridgeRequestID, issued, input.callerFingerprint, input.capabilities, input.folderScope,
        input.environmentScope, input.requestedItems, input.grantExpiresAtMilliseconds);
    // Added only after the input's make has bounded the issue time, so a huge value is refused
    // before it can overflow this sum.
    const std::int64_t expires = issued + requestLifetimeMilliseconds;
    if (expires >= firstInstantAfterYear9999 || normal.requestIssuedAtMilliseconds != issued) {
        refuse(Case::invalidTime);
    }
    RemoteJITApprovalDescriptor d;
    d.approvalID = approvalID;
    d.approvalNonce = std::move(approvalNonce);
    d.pairingGenerationID = binding.pairingGenerationID;
    d.macDeviceID = binding.macDeviceID;
    d.iphoneDeviceID = binding.iphoneDeviceID;
    d.macSigningKeyFingerprint = binding.macSigningKeyFingerprint;
    d.iphoneSigningKeyFingerprint = binding.iphoneSigningKeyFingerprint;
    d.requestExpiresAtMilliseconds = expires;
    // The grant's period starts when the request is issued, not when it is approved. fromFields
    // insists on the same equality.
    d.grantIssuedAtMilliseconds = issued;
    // Context texts that are too long are shortened rather than refused, unlike the caller's texts
    // in the input, which throw when over their limit.
    d.agentRuntimeContext = encodableContext(context);
    takeNormalInput(d, std::move(normal));
    return d;
}

// Takes expiry and grant start as given and checks them against the issue time, where make derives
// them. The context's texts are not cut here.
RemoteJITApprovalDescriptor RemoteJITApprovalDescriptor::fromFields(Fields f) {
    require32(f.approvalNonce);
    require32(f.macSigningKeyFingerprint);
    require32(f.iphoneSigningKeyFingerprint);
    RemoteJITApprovalDescriptorInput normal = RemoteJITApprovalDescriptorInput::make(
        f.bridgeRequestID, f.requestIssuedAtMilliseconds, f.callerFingerprint, f.capabilities, f.folderScope,
        f.environmentScope, std::move(f.requestedItems), f.grantExpiresAtMilliseconds);
    // The input's make has already bounded the issue time, so the addition works on a checked
    // value.
    if (f.requestExpiresAtMilliseconds >= firstInstantAfterYear9999 ||
        f.requestExpiresAtMilliseconds != f.requestIssuedAtMilliseconds + requestLifetimeMilliseconds ||
        f.grantIssuedAtMilliseconds != f.requestIssuedAtMilliseconds) {
        refuse(Case::invalidTime);
    }
    // Taken out before the fields are moved as a whole, so the test below reads the real context.
    // Both branches then set the descriptor's own, which replaces what the move left there.
    std::optional<AgentRuntimeContext> context = std::move(f.agentRuntimeContext);
    RemoteJITApprovalDescriptor d;
    static_cast<RemoteJITApprovalDescriptorFields&>(d) = std::move(f);
    if (context && hasEncodableValue(*context)) {
        d.agentRuntimeContext = std::move(context);
    } else {
        d.agentRuntimeContext.reset();
    }
    // Must follow the assignment above: it overwrites the input's fields with their normal form
    // and refills the requested items, which were moved out of f earlier.
    takeNormalInput(d, std::move(normal));
    return d;
}

RemoteJITApprovalRequest RemoteJITApprovalRequest::make(RemoteJITApprovalDescriptor descriptor,
                                                        std::vector<std::uint8_t> requestDigest,
                                                        std::vector<std::uint8_t> requestSignature) {
    // Lengths alone: a 32-byte digest and a 64-byte signature. Whether the digest belongs to the
    // descriptor is not compared here; verifyRequest and verifyDecision do that.
    if (requestDigest.size() != 32 || requestSignature.size() != 64) {
        refuse(Case::invalidLength);
    }
    return {std::move(descriptor), std::move(requestDigest), std::move(requestSignature)};
}

// Tells whether the requests can stand as parts of one bridge request: each has its own approval
// ID, while caller, capabilities, environment, times and pairing equal those of the first. Folder
// scope, items and agent context may differ, so one bridge request can be split over several
// folders. An empty batch is consistent.
bool isConsistentApprovalBatch(const std::vector<RemoteJITApprovalRequest>& requests) {
    if (requests.empty()) {
        return true;
    }
    const RemoteJITApprovalDescriptor& first = requests.front().descriptor;
    std::set<platform::Uuid> approvals;
    for (const auto& request : requests) {
        const RemoteJITApprovalDescriptor& d = request.descriptor;
        // The insert fails on an approval ID already seen. The first request is also compared with
        // itself, which passes and records its ID.
        if (!approvals.insert(d.approvalID).second || d.bridgeRequestID != first.bridgeRequestID ||
            d.requestIssuedAtMilliseconds != first.requestIssuedAtMilliseconds ||
            d.requestExpiresAtMilliseconds != first.requestExpiresAtMilliseconds ||
            d.callerFingerprint != first.callerFingerprint || d.capabilities != first.capabilities ||
            d.environmentScope != first.environmentScope ||
            d.grantIssuedAtMilliseconds != first.grantIssuedAtMilliseconds ||
            d.grantExpiresAtMilliseconds != first.grantExpiresAtMilliseconds ||
            d.pairingGenerationID != first.pairingGenerationID || d.macDeviceID != first.macDeviceID ||
            d.iphoneDeviceID != first.iphoneDeviceID ||
            d.macSigningKeyFingerprint != first.macSigningKeyFingerprint ||
            d.iphoneSigningKeyFingerprint != first.iphoneSigningKeyFingerprint) {
            return false;
        }
    }
    return true;
}

// Raw values such as 0 or 3 give no value instead of an exception, which leaves the choice of
// error to the caller.
std::optional<RemoteJITApprovalDecisionValue> remoteJITApprovalDecisionValue(std::uint8_t raw) noexcept {
    if (raw == 1 || raw == 2) {
        return static_cast<RemoteJITApprovalDecisionValue>(raw);
    }
    return std::nullopt;
}

RemoteJITApprovalDecisionPayload
RemoteJITApprovalDecisionPayload::make(platform::Uuid approvalID, std::vector<std::uint8_t> approvalNonce,
                                       std::vector<std::uint8_t> requestDigest,
                                       platform::Uuid pairingGenerationID, platform::Uuid macDeviceID,
                                       platform::Uuid iphoneDeviceID, RemoteJITApprovalDecisionValue value,
                                       std::int64_t requestExpiresAtMilliseconds) {
    require32(approvalNonce);
    require32(requestDigest);
    // The cast folds both bounds into one test: a negative time such as -1 becomes a huge unsigned
    // number and is refused along with times past year 9999.
    if (static_cast<std::uint64_t>(requestExpiresAtMilliseconds) >=
        static_cast<std::uint64_t>(firstInstantAfterYear9999)) {
        refuse(Case::invalidTime);
    }
    return {approvalID,
            std::move(approvalNonce),
            std::move(requestDigest),
            pairingGenerationID,
            macDeviceID,
            iphoneDeviceID,
            value,
            requestExpiresAtMilliseconds};
}

RemoteJITApprovalDecision RemoteJITApprovalDecision::make(RemoteJITApprovalDecisionPayload payload,
                                                          std::vector<std::uint8_t> decisionSignature) {
    // Length alone; verifyDecision checks the signature against the phone's key.
    if (decisionSignature.size() != 64) {
        refuse(Case::invalidLength);
    }
    return {std::move(payload), std::move(decisionSignature)};
}

} // namespace quorvel
