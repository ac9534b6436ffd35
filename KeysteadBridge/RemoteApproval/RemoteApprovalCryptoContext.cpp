/*
 * Turns a pairing transcript and a one-time key into the pairing's keys, and seals and opens
 * messages with them. The transcript is first checked and encoded to fixed bytes; key agreement
 * and HKDF then yield one key per purpose, which come out alike on both devices because nothing in
 * the derivation depends on the role. A context can also be rebuilt from a stored pairing, with
 * the roots, digest and tag that messages need. Sealing and opening share one path: check the
 * direction, encode the header, derive the message key from it, then run the cipher.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCryptoContext.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalLabel.hpp"

#include "Platform/Crypto/AEAD.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/KeyDerivation.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace quorvel {

namespace {

using Context = RemoteApprovalCryptoContext;
using Bytes = Context::Bytes;
using ByteView = Context::ByteView;
using CryptoCase = RemoteApprovalCryptoError::Case;
namespace crypto = platform::crypto;

[[noreturn]] void raise(CryptoCase kind) {
    throw RemoteApprovalCryptoError(kind);
}

bool isNil(const platform::Uuid& id) {
    return id == platform::Uuid{};
}

void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

RemoteApprovalRole otherRole(RemoteApprovalRole role) {
    return role == RemoteApprovalRole::mac ? RemoteApprovalRole::iPhone : RemoteApprovalRole::mac;
}

} // namespace

const Bytes& Context::cryptoLabel() {
    static const Bytes bytes = remoteApprovalLabel("Quorvel.RemoteJITApproval.Crypto.V1");
    return bytes;
}

// Every field has a fixed width, so no lengths are written: 36 label + 1 + 4 × 16 for identifiers
// + 4 × 65 for keys + 32 nonce = 393 bytes. Both devices must produce the same bytes, since the
// digest and all derived keys depend on them; reordering the fields would break pairing with a
// peer that keeps this order.
Bytes Context::canonicalEncoding(const RemoteApprovalPairingTranscript& t) {
    if (t.nonce.size() != 32 || isNil(t.generationID) || isNil(t.challengeID) ||
        t.generationID == t.challengeID || isNil(t.macDeviceID) || isNil(t.iphoneDeviceID) ||
        t.macDeviceID == t.iphoneDeviceID) {
        raise(CryptoCase::invalidTranscript);
    }
    const std::vector<const Bytes*> keys{&t.macSigningPublicKeyX963, &t.iphoneSigningPublicKeyX963,
                                         &t.macEphemeralPublicKeyX963, &t.iphoneEphemeralPublicKeyX963};
    // Compares all six pairs, so no key can stand in two places, such as one device's key repeated
    // for the other or a signing key reused as the one-time key.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (*keys[i] == *keys[j]) {
                raise(CryptoCase::invalidTranscript);
            }
        }
    }
    for (const Bytes* key : keys) {
        if (!crypto::p256IsPublicKey(*key)) {
            raise(CryptoCase::invalidTranscript);
        }
    }
    Bytes out;
    out.reserve(transcriptSize);
    append(out, cryptoLabel());
    out.push_back(0x01);
    for (const auto* id : {&t.generationID, &t.challengeID, &t.macDeviceID, &t.iphoneDeviceID}) {
        append(out, id->bytes);
    }
    for (const Bytes* key : keys) {
        append(out, *key);
    }
    append(out, t.nonce);
    return out;
}

// Hashes the transcript with a four-byte big-endian counter and reduces the first four bytes of
// the MAC to six digits. The counter moves on only when a value is refused, so both devices reach
// the same code. A value of 5,000,042 gives "000042", with its leading zeros kept.
std::string Context::confirmationCode(ByteView pairingCodeKey, ByteView transcriptEncoding) {
    crypto::HmacKey key(crypto::HashAlgorithm::sha256, pairingCodeKey);
    for (std::uint32_t counter = 0;; ++counter) {
        const std::uint8_t counterBytes[4] = {
            static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
            static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        const ByteView parts[] = {transcriptEncoding, counterBytes};
        std::uint8_t mac[32];
        key.mac(parts, mac);
        const std::uint32_t value = (std::uint32_t{mac[0]} << 24) | (std::uint32_t{mac[1]} << 16) |
                                    (std::uint32_t{mac[2]} << 8) | mac[3];
        // Values at and above the last whole million would favour low codes.
        if (value < 4'294'000'000u) {
            char code[8];
            std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(value % 1'000'000));
            return code;
        }
    }
}

Context::RemoteApprovalCryptoContext(RemoteApprovalRole role,
                                     const RemoteApprovalPairingTranscript& transcript,
                                     const crypto::P256KeyAgreementKey& ephemeralKey)
    : role_(role) {
    // Comes first because it validates the transcript, including the peer's public key that goes
    // into the key agreement below.
    const Bytes encoding = canonicalEncoding(transcript);
    const Bytes& own = role == RemoteApprovalRole::mac ? transcript.macEphemeralPublicKeyX963
                                                       : transcript.iphoneEphemeralPublicKeyX963;
    const Bytes& peer = role == RemoteApprovalRole::mac ? transcript.iphoneEphemeralPublicKeyX963
                                                        : transcript.macEphemeralPublicKeyX963;
    // Catches a one-time key that belongs to another pairing attempt or to the other role before
    // any secret is derived from it.
    if (ephemeralKey.publicKeyX963() != own) {
        raise(CryptoCase::invalidTranscript);
    }
    const platform::SecretBytes shared = ephemeralKey.sharedSecret(peer);
    // Set before the derivations because each of them uses it as the HKDF salt.
    transcriptDigest_ = crypto::sha256(encoding);
    // The key label is the only input that differs between calls, and it is what makes the six
    // keys distinct. Changing a label changes that key, and the peer would no longer agree.
    const auto derive = [&](std::string_view keyLabel) {
        Bytes info = cryptoLabel();
        append(info, remoteApprovalLabel(keyLabel));
        append(info, encoding);
        return crypto::hkdfSha256(shared.span(), transcriptDigest_, info, 32);
    };
    macToIPhoneRoot_ = derive("mac-to-iphone-root");
    iphoneToMacRoot_ = derive("iphone-to-mac-root");
    routingKey_ = derive("routing");
    confirmationKey_ = derive("pairing-confirmation");
    pairingCodeKey_ = derive("pairing-code");
    revocationKey_ = derive("revocation");
    const Bytes tag = crypto::hmac(crypto::HashAlgorithm::sha256, routingKey_->span(), encoding);
    // Keeps the first 16 of the HMAC's 32 bytes, the length the stored pairing and the message
    // header use.
    routingTag_.assign(tag.begin(), tag.begin() + 16);
    confirmationCode_ = confirmationCode(pairingCodeKey_->span(), encoding);
}

// Checks stored data as strictly as fresh data before taking it over: exact lengths, distinct
// devices, valid keys, and fingerprints recomputed from the public keys. The signing keys are
// checked here but not kept in the context.
Context::RemoteApprovalCryptoContext(RemoteApprovalRole role, const RemoteApprovalStoredPairing& p)
    : role_(role) {
    if (p.macToIPhoneRoot.size() != 32 || p.iphoneToMacRoot.size() != 32 || p.transcriptDigest.size() != 32 ||
        p.routingTag.size() != 16 || p.macSigningKeyFingerprint.size() != 32 ||
        p.iphoneSigningKeyFingerprint.size() != 32 || p.macSigningPublicKeyX963.size() != 65 ||
        p.iphoneSigningPublicKeyX963.size() != 65 ||
        crypto::sha256(p.macSigningPublicKeyX963) != p.macSigningKeyFingerprint ||
        crypto::sha256(p.iphoneSigningPublicKeyX963) != p.iphoneSigningKeyFingerprint ||
        isNil(p.generationID) || isNil(p.macDeviceID) || isNil(p.iphoneDeviceID) ||
        p.macDeviceID == p.iphoneDeviceID || !crypto::p256IsPublicKey(p.macSigningPublicKeyX963) ||
        !crypto::p256IsPublicKey(p.iphoneSigningPublicKeyX963)) {
        raise(CryptoCase::invalidTranscript);
    }
    macToIPhoneRoot_ = p.macToIPhoneRoot;
    iphoneToMacRoot_ = p.iphoneToMacRoot;
    routingTag_ = p.routingTag;
    transcriptDigest_ = p.transcriptDigest;
}

// Encodes the header as 36 label + 3 single bytes + 16 record identifier + 16 routing tag + 8
// expiry = 79 bytes. Both seal and open go through it, so a header with another pairing's routing
// tag is refused before a key is derived.
Bytes Context::associatedData(const RemoteApprovalTransportMetadata& m) const {
    if (m.sender == m.recipient || m.routingTag != routingTag_ || m.expiresAtMilliseconds < 0 ||
        isNil(m.recordID)) {
        raise(CryptoCase::invalidMetadata);
    }
    Bytes out;
    out.reserve(associatedDataSize);
    append(out, cryptoLabel());
    out.push_back(static_cast<std::uint8_t>(m.state));
    out.push_back(static_cast<std::uint8_t>(m.sender));
    out.push_back(static_cast<std::uint8_t>(m.recipient));
    append(out, m.recordID.bytes);
    append(out, m.routingTag);
    // A negative expiry was refused above, so the cast keeps the value. It is written high byte
    // first: 1000 ends in 03 E8 after six zero bytes.
    const auto expiry = static_cast<std::uint64_t>(m.expiresAtMilliseconds);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(expiry >> shift));
    }
    return out;
}

// The root follows the sender, not this device's role, so sealing on one side and opening on the
// other pick the same one. The salt ties the key to this pairing's transcript.
platform::SecretBytes Context::messageKey(const RemoteApprovalTransportMetadata& m, ByteView ad) const {
    const platform::SecretBytes& root =
        m.sender == RemoteApprovalRole::mac ? macToIPhoneRoot_ : iphoneToMacRoot_;
    Bytes salt = cryptoLabel();
    append(salt, transcriptDigest_);
    Bytes info = remoteApprovalLabel("message");
    append(info, ad);
    return crypto::hkdfSha256(root.span(), salt, info, 32);
}

RemoteApprovalSealedPayload Context::seal(ByteView plaintext,
                                          const RemoteApprovalTransportMetadata& m) const {
    // Empty input is refused under the same error as input over the limit; exactly 1,048,576 bytes
    // are accepted.
    if (plaintext.empty() || plaintext.size() > plaintextLimit) {
        raise(CryptoCase::oversizedPlaintext);
    }
    if (m.sender != role_ || m.recipient != otherRole(role_)) {
        raise(CryptoCase::invalidDirection);
    }
    const Bytes ad = associatedData(m);
    const platform::SecretBytes key = messageKey(m, ad);
    crypto::SystemRandom random;
    RemoteApprovalSealedPayload out;
    // A fresh random nonce for each call, sent with the ciphertext because the peer can't derive
    // it. The header isn't put into the payload here, so the opener has to supply the same
    // metadata.
    out.nonce = random.bytes(crypto::kChaCha20Poly1305NonceSize);
    out.ciphertextAndTag = crypto::chaCha20Poly1305Seal(key.span(), out.nonce, plaintext, ad);
    return out;
}

platform::SecretBytes Context::open(const RemoteApprovalSealedPayload& payload,
                                    const RemoteApprovalTransportMetadata& m) const {
    if (m.recipient != role_ || m.sender != otherRole(role_)) {
        raise(CryptoCase::invalidDirection);
    }
    // Sizes are checked before any derivation or decryption; the largest payload accepted is the
    // plaintext limit plus the tag.
    if (payload.nonce.size() != crypto::kChaCha20Poly1305NonceSize ||
        payload.ciphertextAndTag.size() < crypto::kChaCha20Poly1305TagSize ||
        payload.ciphertextAndTag.size() > plaintextLimit + crypto::kChaCha20Poly1305TagSize) {
        raise(CryptoCase::invalidPayload);
    }
    const Bytes ad = associatedData(m);
    const platform::SecretBytes key = messageKey(m, ad);
    auto plain = crypto::chaCha20Poly1305Open(key.span(), payload.nonce, payload.ciphertextAndTag, ad);
    // A wrong key, a changed header and an altered payload all end in this one error, and no
    // plaintext is returned.
    if (!plain) {
        raise(CryptoCase::authenticationFailed);
    }
    return std::move(*plain);
}

} // namespace quorvel
