/*
 * Decides whether a prompt's outcome lets a request go ahead, testing in an order that leaves only
 * two ways to be allowed. evaluate settles outcomes without a decider first, then refusals, then
 * approvals given on this computer, and last those from the phone, which must match what was
 * published; whatever falls through is denied. The strings label builds become the result's text,
 * and refusalMessage compares that text, so the wording ties the functions together.
 */
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <algorithm>

namespace quorvel::RemoteJITApprovalAuthorizationPolicy {

using SourceKind = RemoteJITApprovalSource::Kind;
using OutcomeKind = RemoteJITApprovalOutcome::Kind;

// Six bytes give 12 digits, so the label is 23 characters long; the high half of each byte comes
// first, 0x3F giving "3f".
std::string pairedIPhoneLabel(const RemoteJITApprovalPairedIPhoneSource& source) {
    std::vector<std::uint8_t> input(source.pairingGenerationID.bytes.begin(),
                                    source.pairingGenerationID.bytes.end());
    input.insert(input.end(), source.signingKeyFingerprint.begin(), source.signingKeyFingerprint.end());
    const auto digest = platform::crypto::sha256(input);
    static constexpr char digits[] = "0123456789abcdef";
    std::string label = "ios-remote:";
    for (std::size_t index = 0; index < 6; ++index) {
        label += digits[digest[index] >> 4];
        label += digits[digest[index] & 0x0F];
    }
    return label;
}

std::string label(const RemoteJITApprovalSource& source) {
    switch (source.kind) {
    case SourceKind::macBiometric:
        return "biometric";
    case SourceKind::macPanel:
        return "mac-panel";
    case SourceKind::pairedIPhone:
        break;
    }
    // A phone source without its details is labelled from a default-constructed one, so the empty
    // optional does not throw.
    return pairedIPhoneLabel(source.pairedIPhone.value_or(RemoteJITApprovalPairedIPhoneSource{}));
}

namespace {

// Both must agree: the same signing key under another pairing generation does not match.
bool matches(const RemoteJITApprovalRequest& request, const RemoteJITApprovalPairedIPhoneSource& source) {
    return request.descriptor.pairingGenerationID == source.pairingGenerationID &&
           request.descriptor.iphoneSigningKeyFingerprint == source.signingKeyFingerprint;
}

Result deniedBy(const RemoteJITApprovalSource& source) {
    return Result::denied("denied:" + label(source));
}

} // namespace

Result evaluate(const RemoteJITApprovalOutcome& outcome, BridgeRequestType requestType,
                std::span<const RemoteJITApprovalRequest> published) {
    switch (outcome.kind) {
    case OutcomeKind::superseded:
        return Result::denied("denied:superseded");
    case OutcomeKind::timedOut:
        return Result::denied("denied:timeout");
    case OutcomeKind::denied:
    case OutcomeKind::approved:
        break;
    }
    // An approved or denied outcome always names its source; one that does
    // not is treated as a denial from the panel, never as an approval.
    const RemoteJITApprovalSource source = outcome.source.value_or(RemoteJITApprovalSource::macPanel());
    if (outcome.kind == OutcomeKind::denied || !outcome.source) {
        return deniedBy(source);
    }
    const bool isPreflight = requestType == BridgeRequestType::agentJITPreflight;
    // Once requests were published for anything but a preflight, even an approval given on this
    // computer is denied.
    if (!isPreflight && !published.empty()) {
        return deniedBy(source);
    }
    if (source.kind != SourceKind::pairedIPhone) {
        return Result::allowed(source, label(source));
    }
    // all_of is true for an empty range, hence the separate test for published below. The optional
    // is tested first because the lambda dereferences it.
    const bool allMatch =
        source.pairedIPhone && std::ranges::all_of(published, [&](const RemoteJITApprovalRequest& request) {
            return matches(request, *source.pairedIPhone);
        });
    if (isPreflight && !published.empty() && allMatch) {
        return Result::allowed(source, label(source));
    }
    return deniedBy(source);
}

std::string refusalMessage(const Result& decision, std::string_view refusal) {
    std::string message(refusal);
    // An exact comparison with what deniedBy builds: changing the prefix in one place only would
    // silently drop the note.
    if (decision.text == "denied:" + label(RemoteJITApprovalSource::macBiometric())) {
        message += passwordRefusedNote;
    }
    return message;
}

// The request type has no effect here, since a denial returns before it is looked at.
std::string nobodyApproved() {
    return evaluate(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel()),
                    BridgeRequestType::unlock)
        .text;
}

} // namespace quorvel::RemoteJITApprovalAuthorizationPolicy
