#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What a private key gives away without its passphrase being kept: the
// one-line OpenSSH public key and its SHA256 fingerprint.
struct SSHDerivedPublicKey {
    std::string publicKey;
    std::string fingerprint;
    // The comment the public line carries; empty for forms that have none.
    std::string comment;
    friend bool operator==(const SSHDerivedPublicKey&, const SSHDerivedPublicKey&) = default;
};

struct SSHPublicKeyDerivation {
    enum class Outcome {
        read,
        // Encrypted: ask for the passphrase and read again.
        needsPassphrase,
        wrongPassphrase,
        // Not a private key OpenSSH can load, or ssh-keygen is missing.
        unreadable,
    };
    Outcome outcome = Outcome::unreadable;
    std::optional<SSHDerivedPublicKey> key;
};

// /usr/bin/ssh-keygen, else the one on PATH.
std::optional<std::filesystem::path> findSSHKeygen();

// The private key's text as OpenSSH's own key files hold it: LF line ends
// (from CR LF or CR), no blanks at the end of a line or around the key, and
// one final line end, without which OpenSSH's PEM reader refuses it. Empty
// for a text of blanks only.
std::string normalizedSSHPrivateKeyText(std::string_view privateKey);

// Derives the public half of a private key in any form OpenSSH loads (its
// own, PEM or PKCS#8, encrypted or not) with `ssh-keygen -y`, so the key the
// agent later serves is exactly the one OpenSSH sees. The key, as
// normalizedSSHPrivateKeyText gives it, is written to a 0600 file inside a
// 0700 folder of its own that is removed before this returns; a passphrase
// reaches ssh-keygen through its askpass hook, read from a pipe in that
// folder, never through an argument or the environment.
SSHPublicKeyDerivation deriveSSHPublicKey(const std::optional<std::filesystem::path>& sshKeygen,
                                          std::string_view privateKey,
                                          std::optional<std::string_view> passphrase = std::nullopt);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key's blob, as
// `ssh-keygen -l` prints it; none when the text is no OpenSSH public key.
std::optional<std::string> sshPublicKeyFingerprint(std::string_view publicKeyText);

} // namespace quorvel
