#pragma once

#include "KeysteadSSHKeys/SSHPublicKeyDerivation.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What a private key gives away without its passphrase being kept: the
// one-line OpenSSH public key, its algorithm and its SHA256 fingerprint.
struct SSHPublicHalf {
    std::string publicKey;
    SSHKeyType keyType = SSHKeyType::ed25519;
    std::string fingerprint;
    // The comment the public line carries; empty for forms that have none.
    std::string comment;
    friend bool operator==(const SSHPublicHalf&, const SSHPublicHalf&) = default;
};

struct SSHPrivateKeyReading {
    using Outcome = SSHPublicKeyDerivation::Outcome;
    Outcome outcome = Outcome::unreadable;
    std::optional<SSHPublicHalf> half;
};

// The form's reader: `deriveSSHPublicKey`, with the key's type told from the
// public line as the bridge tells it.
class SSHPrivateKeyReader {
public:
    // `sshKeygen`: the program; /usr/bin/ssh-keygen, else the one on PATH.
    explicit SSHPrivateKeyReader(std::optional<std::filesystem::path> sshKeygen = std::nullopt);
    virtual ~SSHPrivateKeyReader() = default;

    virtual SSHPrivateKeyReading read(std::string_view privateKey,
                                      std::optional<std::string_view> passphrase = std::nullopt) const;
    // Whether OpenSSH can be asked at all: false without ssh-keygen, where
    // every key reads as unreadable.
    virtual bool canRead() const { return program_.has_value(); }

private:
    std::optional<std::filesystem::path> program_;
};

} // namespace quorvel
