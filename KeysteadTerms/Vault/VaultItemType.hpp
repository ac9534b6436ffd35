#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <array>
#include <optional>
#include <string_view>

// The item kinds of the vault and the two enumerations of SSH keys. Their raw
// texts appear in stored keys, files and payloads, so they convert to and
// from text only here.
namespace quorvel {

enum class VaultItemType { password, apiKey, certificate, secureNote, sshKey };

inline constexpr std::array<VaultItemType, 5> allVaultItemTypes{
    VaultItemType::password, VaultItemType::apiKey, VaultItemType::certificate, VaultItemType::secureNote,
    VaultItemType::sshKey};

std::string_view rawValue(VaultItemType type) noexcept;
// Only the exact raw texts: no trimming, letter case counts.
std::optional<VaultItemType> vaultItemTypeFromRawValue(std::string_view text) noexcept;
// The plural English heading of the kind.
std::string_view displayName(VaultItemType type) noexcept;
// The symbol image shown for the kind.
std::string_view iconName(VaultItemType type) noexcept;

enum class SSHKeyType { ed25519, rsa2048, rsa3072, rsa4096 };

inline constexpr std::array<SSHKeyType, 4> allSSHKeyTypes{SSHKeyType::ed25519, SSHKeyType::rsa2048,
                                                          SSHKeyType::rsa3072, SSHKeyType::rsa4096};

std::string_view rawValue(SSHKeyType type) noexcept;
std::optional<SSHKeyType> sshKeyTypeFromRawValue(std::string_view text) noexcept;

// How use of a key through the SSH agent is approved.
enum class SSHKeyApprovalPolicy { alwaysPrompt, sessionBased, autoApprove };

inline constexpr std::array<SSHKeyApprovalPolicy, 3> allSSHKeyApprovalPolicies{
    SSHKeyApprovalPolicy::alwaysPrompt, SSHKeyApprovalPolicy::sessionBased,
    SSHKeyApprovalPolicy::autoApprove};

std::string_view rawValue(SSHKeyApprovalPolicy policy) noexcept;
std::optional<SSHKeyApprovalPolicy> sshKeyApprovalPolicyFromRawValue(std::string_view text) noexcept;

// JSON form: the raw text. Reading anything else throws
// platform::json::JsonError. A map keyed by one of these types is written by
// nlohmann as an array of pairs; stores that want a JSON object key their maps
// by the raw texts themselves.
void to_json(platform::json::Json& json, VaultItemType type);
void from_json(const platform::json::Json& json, VaultItemType& type);
void to_json(platform::json::Json& json, SSHKeyType type);
void from_json(const platform::json::Json& json, SSHKeyType& type);
void to_json(platform::json::Json& json, SSHKeyApprovalPolicy policy);
void from_json(const platform::json::Json& json, SSHKeyApprovalPolicy& policy);

} // namespace quorvel
