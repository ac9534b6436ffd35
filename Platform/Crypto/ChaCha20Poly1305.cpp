/*
 * Encrypts and authenticates bytes with ChaCha20-Poly1305 through OpenSSL's EVP interface, and
 * reverses it. Sealed output is the ciphertext, as long as the plaintext, followed by the tag, and
 * opening splits its input at the same point. The nonce is not part of that output: the caller
 * must keep it for opening, and must not seal two messages with the same key and nonce. Sealing
 * reports failure by throwing, opening by an empty optional.
 */
#include "Platform/Crypto/AEAD.hpp"

#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace quorvel::platform::crypto {

namespace {

struct ChaChaContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// Fetched once, as the AES cipher is.
const EVP_CIPHER* chaCha20Poly1305() {
    // If the fetch fails, the null is kept too and each call falls back to the built-in cipher
    // object.
    static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched != nullptr ? fetched : EVP_chacha20_poly1305();
}

// The EVP update calls take their lengths as int, so a larger size would be changed by the casts.
bool fitsInt(ByteView bytes) {
    return bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

} // namespace

Bytes chaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
    if (key.size() != kChaCha20Poly1305KeySize || nonce.size() != kChaCha20Poly1305NonceSize) {
        throw std::invalid_argument("ChaCha20-Poly1305 needs a 32-byte key and a 12-byte nonce");
    }
    if (!fitsInt(plaintext) || !fitsInt(associatedData)) {
        throw std::invalid_argument("ChaCha20-Poly1305 input too long");
    }
    std::unique_ptr<EVP_CIPHER_CTX, ChaChaContextFree> context(EVP_CIPHER_CTX_new());
    Bytes out(plaintext.size() + kChaCha20Poly1305TagSize);
    // `written` stays 0 for an empty plaintext. The associated data goes in before the plaintext,
    // with a null output because it is authenticated but not encrypted. The tag exists only after
    // Final: a 5-byte plaintext gives 21 bytes, ciphertext at 0 to 4 and the tag from 5.
    int length = 0;
    int written = 0;
    if (!context ||
        EVP_EncryptInit_ex2(context.get(), chaCha20Poly1305(), key.data(), nonce.data(), nullptr) != 1 ||
        (!associatedData.empty() && EVP_EncryptUpdate(context.get(), nullptr, &length, associatedData.data(),
                                                      static_cast<int>(associatedData.size())) != 1) ||
        (!plaintext.empty() && EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(),
                                                 static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kChaCha20Poly1305TagSize),
                            out.data() + plaintext.size()) != 1) {
        throw CryptoError("ChaCha20-Poly1305 sealing failed");
    }
    return out;
}

std::optional<SecretBytes> chaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                                                ByteView associatedData) noexcept {
    if (key.size() != kChaCha20Poly1305KeySize || nonce.size() != kChaCha20Poly1305NonceSize ||
        ciphertextAndTag.size() < kChaCha20Poly1305TagSize || !fitsInt(ciphertextAndTag) ||
        !fitsInt(associatedData)) {
        return std::nullopt;
    }
    // Allocating the buffer can throw, which would end the process in a noexcept function. Input
    // that is only a tag has size 0 and, if the tag matches, opens to an empty value, not to
    // nullopt.
    try {
        const std::size_t size = ciphertextAndTag.size() - kChaCha20Poly1305TagSize;
        std::unique_ptr<EVP_CIPHER_CTX, ChaChaContextFree> context(EVP_CIPHER_CTX_new());
        SecretBytes plain(size);
        int length = 0;
        int written = 0;
        // The tag is set before Final, which checks it.
        if (!context ||
            EVP_DecryptInit_ex2(context.get(), chaCha20Poly1305(), key.data(), nonce.data(), nullptr) != 1 ||
            (!associatedData.empty() &&
             EVP_DecryptUpdate(context.get(), nullptr, &length, associatedData.data(),
                               static_cast<int>(associatedData.size())) != 1) ||
            (size > 0 && EVP_DecryptUpdate(context.get(), plain.data(), &written, ciphertextAndTag.data(),
                                           static_cast<int>(size)) != 1) ||
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG,
                                static_cast<int>(kChaCha20Poly1305TagSize),
                                const_cast<std::uint8_t*>(ciphertextAndTag.data() + size)) != 1 ||
            EVP_DecryptFinal_ex(context.get(), plain.data() + written, &length) != 1) {
            return std::nullopt;
        }
        // Reached only once Final has accepted the tag; until then `plain` holds unauthenticated
        // bytes that must not leave this function.
        return plain;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace quorvel::platform::crypto
