#pragma once

#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"

#include "KeysteadTerms/Vault/AdoptedKeyFile.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Which vault SSH keys the agent offers, in which order and under which
// comment, and which key a sign request means. Reads the metadata and asks
// the keychain afresh at every call; never touches a private key.
//
// A key adopted from a file in ~/.ssh keeps out of OpenSSH's way while
// that file still holds the private key itself (no managed marker): OpenSSH
// uses the file directly.
class SSHAgentIdentities {
public:
    static constexpr std::string_view managedMarker = adopted_key_file::managedMarker;

    SSHAgentIdentities(VaultMetadataStoring& metadata, VaultKeychainStoring& secrets,
                       std::filesystem::path homeDirectory);

    // Newest first. With a known target host, an adopted key whose file is
    // still in place and whose bound hosts match that host makes the answer
    // empty, so the client falls back to its own key files.
    std::vector<SSHAgentResponse::Identity> identities(const std::vector<SSHKeyMetadata>& records,
                                                       const std::optional<std::string>& targetHost);
    // The first offered record, in stored order, with that blob.
    std::optional<SSHKeyMetadata> findKey(std::span<const std::uint8_t> keyBlob);

    bool hasUnmanagedKeyFile(const SSHKeyMetadata& record) const;
    static bool isUnmanagedPrivateKeyText(std::string_view text);
    // The decoded second field of a one-line OpenSSH public key.
    static std::optional<std::vector<std::uint8_t>> keyBlob(std::string_view publicKey);

private:
    // Listable at all: CLI access on, both secret parts present, no
    // unmanaged file, a readable blob.
    std::optional<std::vector<std::uint8_t>> offeredBlob(const SSHKeyMetadata& record);

    VaultMetadataStoring& metadata_;
    VaultKeychainStoring& secrets_;
    std::filesystem::path homeDirectory_;
};

} // namespace quorvel
