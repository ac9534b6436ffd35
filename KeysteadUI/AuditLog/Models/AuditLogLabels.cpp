#include "KeysteadUI/AuditLog/Models/AuditLogLabels.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace audit_log_labels {

using C = DesignSystem::Colors;

struct CommandLook {
    std::string_view command;
    std::string_view label;
    std::string_view symbol;
    ColorToken tint;
};

// Sorted by command, for the lookup below.
constexpr std::array<CommandLook, 28> commandLooks{{
    {"addAPIKey", "Add API Key", "key", C::apiKey},
    {"addCertificate", "Add Certificate", "checkmark.seal", C::certificate},
    {"addNote", "Add Note", "note.text", C::note},
    {"addPassword", "Add Password", "key", C::password},
    {"addSSH", "Add SSH Key", "terminal", C::sshKey},
    {"auditVerify", "Verify Audit Log", "checkmark.shield.fill", C::textSecondary},
    {"convertPasswordToAPIKey", "Convert Password to API Key", "arrow.triangle.2.circlepath", C::apiKey},
    {"deleteAPIKey", "Delete API Key", "trash", C::danger},
    {"deleteCertificate", "Delete Certificate", "trash", C::danger},
    {"deleteNote", "Delete Note", "trash", C::danger},
    {"deletePassword", "Delete Password", "trash", C::danger},
    {"deleteSSH", "Delete SSH Key", "trash", C::danger},
    {"exportAccounts", "Export Accounts", "square.and.arrow.up.fill", C::brandStrong},
    {"getAPIKey", "Read API Key", "key.fill", C::apiKey},
    {"getCertificate", "Read Certificate", "checkmark.seal.fill", C::certificate},
    {"getNote", "Read Note", "note.text", C::note},
    {"getOTP", "Read OTP Code", "shield.fill", C::accent},
    {"getPassword", "Read Password", "key.fill", C::password},
    {"getSSH", "Read SSH Key", "terminal.fill", C::sshKey},
    {"list", "List Items", "list.bullet", C::textSecondary},
    {"ping", "Ping", "antenna.radiowaves.left.and.right", C::textSecondary},
    {"sshAgentSign", "SSH Agent Sign", "signature", C::sshKey},
    {"unlock", "Unlock App", "lock.open.fill", C::password},
    {"updateAPIKey", "Update API Key", "key", C::apiKey},
    {"updateCertificate", "Update Certificate", "checkmark.seal", C::certificate},
    {"updateNote", "Update Note", "note.text", C::note},
    {"updatePassword", "Update Password", "key", C::password},
    {"updateSSH", "Update SSH Key", "terminal", C::sshKey},
}};
static_assert(std::is_sorted(commandLooks.begin(), commandLooks.end(),
                             [](const CommandLook& a, const CommandLook& b) {
                                 return a.command < b.command;
                             }));

const CommandLook* lookOf(std::string_view command) {
    const auto found =
        std::lower_bound(commandLooks.begin(), commandLooks.end(), command,
                         [](const CommandLook& look, std::string_view key) { return look.command < key; });
    return found != commandLooks.end() && found->command == command ? &*found : nullptr;
}

struct SourceLook {
    std::string_view source;
    std::string_view label;
    ColorToken tint;
};

constexpr std::array<SourceLook, 7> sourceLooks{{
    {"automation", "Automation", C::brandStrong},
    {"biometric", "Login password", C::success},
    {"session", "Session", C::accent},
    {"ssh-session", "SSH Session", C::accent},
    {"key-policy", "Key Policy", C::textSecondary},
    {"jit", "JIT", C::textSecondary},
    {"denied", "Denied", C::danger},
}};

const SourceLook* sourceOf(std::string_view source) {
    const std::string lower = platform::text::lowercased(source);
    const auto found = std::find_if(sourceLooks.begin(), sourceLooks.end(),
                                    [&](const SourceLook& look) { return look.source == lower; });
    return found != sourceLooks.end() ? &*found : nullptr;
}

} // namespace audit_log_labels

std::string auditCommandLabel(std::string_view command) {
    const auto* look = audit_log_labels::lookOf(command);
    return std::string(look != nullptr ? look->label : command);
}

std::string auditCommandSymbol(std::string_view command) {
    const auto* look = audit_log_labels::lookOf(command);
    return std::string(look != nullptr ? look->symbol : std::string_view("circle.fill"));
}

ColorToken auditCommandTint(std::string_view command) {
    const auto* look = audit_log_labels::lookOf(command);
    return look != nullptr ? look->tint : DesignSystem::Colors::textSecondary;
}

std::string auditApprovalSourceLabel(std::string_view source) {
    if (const auto* look = audit_log_labels::sourceOf(source)) {
        return std::string(look->label);
    }
    // Each word: its first character in upper case, the rest in lower case.
    std::string label;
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
