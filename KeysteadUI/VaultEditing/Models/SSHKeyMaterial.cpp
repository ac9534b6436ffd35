/*
 * Reads a private key by handing it to deriveSSHPublicKey and repacks the answer for the forms,
 * with the key type detected from the public line.
 */
#include "KeysteadUI/VaultEditing/Models/SSHKeyMaterial.hpp"

#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"

#include <utility>

namespace quorvel {

SSHPrivateKeyReader::SSHPrivateKeyReader(std::optional<std::filesystem::path> sshKeygen)
    : program_(sshKeygen ? std::move(sshKeygen) : findSSHKeygen()) {}

SSHPrivateKeyReading SSHPrivateKeyReader::read(std::string_view privateKey,
                                               std::optional<std::string_view> passphrase) const {
    auto derived = deriveSSHPublicKey(program_, privateKey, passphrase);
    SSHPrivateKeyReading reading{.outcome = derived.outcome, .half = std::nullopt};
    if (derived.key) {
        // publicKey is copied, not moved, because detect still reads it for the next member.
        // Without a derived key, half stays empty and just the outcome is passed on.
        reading.half = SSHPublicHalf{
            .publicKey = derived.key->publicKey,
            .keyType = SSHKeyTypeDetector::detect(derived.key->publicKey),
            .fingerprint = std::move(derived.key->fingerprint),
            .comment = std::move(derived.key->comment),
        };
    }
    return reading;
}

} // namespace quorvel
