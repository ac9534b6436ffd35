/*
 * Maps the raw request type and approval source of a log record to the words, symbol and colour
 * the viewer shows. Commands go through descriptionOf, which parses the bridge's spelling and
 * finds its description; sources go through sourceOf, which searches a fixed table without regard
 * to letter case. Both lookups give a null pointer for text they do not know, and each public
 * function then picks its own fallback, so a record with an unfamiliar value still gets a label
 * and a colour. Nothing here keeps state between calls.
 */
#include "KeysteadUI/AuditLog/Models/AuditLogLabels.hpp"

#include "KeysteadWire/Envelope/BridgeRequestDescription.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace audit_log_labels {

using C = DesignSystem::Colors;

// What the audit log shows of the request type spelled `command`, exactly
// as the bridge spells it; none for any other text.
const BridgeRequestDescription* descriptionOf(std::string_view command) {
    const auto type = bridgeRequestTypeFromRawValue(command);
    return type ? &bridgeRequestDescription(*type) : nullptr;
}

// The switch has no default, so a compiler that checks enum switches can point out a tone added
// without a colour.
ColorToken toneColor(BridgeRequestTone tone) noexcept {
    switch (tone) {
    case BridgeRequestTone::neutral:
        return C::textSecondary;
    case BridgeRequestTone::otpCode:
        return C::accent;
    case BridgeRequestTone::password:
        return C::password;
    case BridgeRequestTone::apiKey:
        return C::apiKey;
    case BridgeRequestTone::certificate:
        return C::certificate;
    case BridgeRequestTone::note:
        return C::note;
    case BridgeRequestTone::sshKey:
        return C::sshKey;
    case BridgeRequestTone::destructive:
        return C::danger;
    case BridgeRequestTone::exporting:
        return C::brandStrong;
    }
    // Reached only by a value that matches no case; it gets the neutral colour.
    return C::textSecondary;
}

// The views point at string literals, which last as long as the program, so a row can be handed
// out by pointer.
struct SourceLook {
    std::string_view source;
    std::string_view label;
    ColorToken tint;
};

// Sources must be spelled in lower case here, because sourceOf lowers its input before comparing.
// The array size must equal the number of rows: a larger one would add a blank row at the end, and
// an empty source would then match it.
constexpr std::array<SourceLook, 8> sourceLooks{{
    {"automation", "Automation", C::brandStrong},
    {"biometric", "Login password", C::success},
    // The bridge's name for this computer's approval panel.
    {"mac-panel", "Approval panel", C::success},
    {"session", "Session", C::accent},
    {"ssh-session", "SSH Session", C::accent},
    {"key-policy", "Key Policy", C::textSecondary},
    {"jit", "JIT", C::textSecondary},
    {"denied", "Denied", C::danger},
}};

const SourceLook* sourceOf(std::string_view source) {
    std::string lower = platform::text::lowercased(source);
    // The bridge writes a refusal as "denied:" and why ("denied:timeout",
    // "denied:mac-panel"): a refusal all the same.
    if (lower.starts_with("denied:")) {
        lower = "denied";
    }
    // The match is on the whole text: "SSH-Session" finds "ssh-session", while "ssh-session-2"
    // finds nothing and returns null.
    const auto found = std::find_if(sourceLooks.begin(), sourceLooks.end(),
                                    [&](const SourceLook& look) { return look.source == lower; });
    return found != sourceLooks.end() ? &*found : nullptr;
}

} // namespace audit_log_labels

std::string auditCommandLabel(std::string_view command) {
    const auto* description = audit_log_labels::descriptionOf(command);
    return std::string(description != nullptr ? description->auditLabel : command);
}

std::string auditCommandSymbol(std::string_view command) {
    const auto* description = audit_log_labels::descriptionOf(command);
    return std::string(description != nullptr ? description->symbol : std::string_view("circle.fill"));
}

// An unknown command gets the same colour as a neutral one, so only its label and symbol can tell
// them apart.
ColorToken auditCommandTint(std::string_view command) {
    const auto* description = audit_log_labels::descriptionOf(command);
    return description != nullptr ? audit_log_labels::toneColor(description->tone)
                                  : DesignSystem::Colors::textSecondary;
}

std::string auditApprovalSourceLabel(std::string_view source) {
    if (const auto* look = audit_log_labels::sourceOf(source)) {
        return std::string(look->label);
    }
    // Each word: its first character in upper case, the rest in lower case.
    std::string label;
    // Steps by whole scalars, so a letter of several bytes reaches the case mapping in one piece.
    // Only the four blanks tested below start a new word: "remote HOST-key" becomes "Remote
    // Host-key". Blanks are copied as they are, and an empty source gives an empty label.
    std::size_t index = 0;
    bool wordStart = true;
    while (index < source.size()) {
        const auto scalar = platform::text::decodeScalar(source, index);
        const auto character = source.substr(index, scalar.length);
        const bool isSpace =
            scalar.scalar == ' ' || scalar.scalar == '\t' || scalar.scalar == '\n' || scalar.scalar == '\r';
        if (isSpace) {
            label += character;
            wordStart = true;
        } else {
            label +=
                wordStart ? platform::text::uppercased(character) : platform::text::lowercased(character);
            wordStart = false;
        }
        index += scalar.length;
    }
    return label;
}

ColorToken auditApprovalSourceTint(std::string_view source) {
    const auto* look = audit_log_labels::sourceOf(source);
    return look != nullptr ? look->tint : DesignSystem::Colors::textSecondary;
}

} // namespace quorvel
