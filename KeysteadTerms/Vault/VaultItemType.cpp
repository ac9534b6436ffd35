/*
 * Turns item kinds, SSH key types and approval policies into their stored texts and back. The
 * words of an item kind are looked up in its VaultItemKind entry, while those of the two SSH
 * enumerations come from switches here. Parsing has no table of its own: it tries the values of
 * the header's lists against rawValue, so both directions share one spelling. The JSON functions
 * sit on top, and nlohmann finds them by argument-dependent lookup, so they must stay in the
 * namespace of the enumerations.
 */
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Json.hpp"

#include <string>

namespace quorvel {

namespace {

// Compares raw texts one value at a time, so a new enumerator parses once it is in the header's
// list as well as in rawValue. For "rsa3072" two values fail to match and the third is returned.
template <class Enum, std::size_t count>
std::optional<Enum> fromRawValue(const std::array<Enum, count>& all, std::string_view text) noexcept {
    for (const Enum value : all) {
        if (rawValue(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

template <class Enum>
void readRawValue(const platform::json::Json& json, Enum& result,
                  std::optional<Enum> (*parse)(std::string_view) noexcept, std::string_view what) {
    const std::string text = platform::json::asString(json, "");
    const auto value = parse(text);
    if (!value) {
        throw platform::json::JsonError("", "unknown " + std::string(what) + " \"" + text + "\"");
    }
    // Reached only after a successful parse: when the throw above fires, the caller's value keeps
    // what it held.
    result = *value;
}

// A value outside the enumeration has no words.
std::string_view wordOf(VaultItemType type, std::string_view VaultItemKind::*word) noexcept {
    // The member pointer picks the word to return, so one null check serves all three callers.
    const VaultItemKind* kind = findVaultItemKind(type);
    return kind != nullptr ? kind->*word : std::string_view();
}

} // namespace

std::string_view rawValue(VaultItemType type) noexcept {
    return wordOf(type, &VaultItemKind::rawValue);
}

std::optional<VaultItemType> vaultItemTypeFromRawValue(std::string_view text) noexcept {
    return fromRawValue(allVaultItemTypes, text);
}

std::string_view displayName(VaultItemType type) noexcept {
    return wordOf(type, &VaultItemKind::pluralName);
}

std::string_view iconName(VaultItemType type) noexcept {
    return wordOf(type, &VaultItemKind::iconName);
}

std::string_view rawValue(SSHKeyType type) noexcept {
    switch (type) {
    case SSHKeyType::ed25519:
        return "ed25519";
    case SSHKeyType::rsa2048:
        return "rsa2048";
    case SSHKeyType::rsa3072:
        return "rsa3072";
    case SSHKeyType::rsa4096:
        return "rsa4096";
    }
    // Reached by a number cast to the enumeration that matches no case. With no default label,
    // compilers can warn about an unhandled enumerator.
    return {};
}

std::optional<SSHKeyType> sshKeyTypeFromRawValue(std::string_view text) noexcept {
    return fromRawValue(allSSHKeyTypes, text);
}

std::string_view rawValue(SSHKeyApprovalPolicy policy) noexcept {
    switch (policy) {
    case SSHKeyApprovalPolicy::alwaysPrompt:
        return "alwaysPrompt";
    case SSHKeyApprovalPolicy::sessionBased:
        return "sessionBased";
    case SSHKeyApprovalPolicy::autoApprove:
        return "autoApprove";
    }
    return {};
}

std::optional<SSHKeyApprovalPolicy> sshKeyApprovalPolicyFromRawValue(std::string_view text) noexcept {
    return fromRawValue(allSSHKeyApprovalPolicies, text);
}

void to_json(platform::json::Json& json, VaultItemType type) {
    json = rawValue(type);
}
void from_json(const platform::json::Json& json, VaultItemType& type) {
    readRawValue(json, type, vaultItemTypeFromRawValue, "item kind");
}
void to_json(platform::json::Json& json, SSHKeyType type) {
    json = rawValue(type);
}
void from_json(const platform::json::Json& json, SSHKeyType& type) {
    readRawValue(json, type, sshKeyTypeFromRawValue, "SSH key type");
}
void to_json(platform::json::Json& json, SSHKeyApprovalPolicy policy) {
    json = rawValue(policy);
}
void from_json(const platform::json::Json& json, SSHKeyApprovalPolicy& policy) {
    readRawValue(json, policy, sshKeyApprovalPolicyFromRawValue, "SSH key approval policy");
}

} // namespace quorvel
