/*
 * Seals and opens AES-256-GCM boxes through OpenSSL, laid out as nonce, ciphertext and tag. The
 * free functions check the key and set up a context for one call, while AES256GCMKey keeps two
 * contexts that already hold the key. Both ways meet in sealWith and openWith, where an empty key
 * means that the context has been keyed before. Sealing reports failure by exception; a box that
 * does not open gives no value.
 */
#include "Platform/Crypto/AEAD.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <stdexcept>

namespace quorvel::platform::crypto {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

CipherContext newContext() {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        throw CryptoError("cannot create a cipher context");
    }
    return context;
}

void requireKey(ByteView key) {
    if (key.size() != kAES256GCMKeySize) {
        throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
    }
}

// Fetched once: naming the cipher at every initialisation looks it up in
// the provider tables each time, a good part of opening a small item.
const EVP_CIPHER* aes256GCM() {
    // The static is initialised once even with several threads and is kept for the life of the
    // process. A failed fetch is remembered too, and the built-in cipher then serves every call.
    static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_gcm();
}

// OpenSSL takes lengths as int, so a longer input is refused rather than cut short by the cast.
int lengthOf(ByteView bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("AES-256-GCM input too long");
    }
    return static_cast<int>(bytes.size());
}

} // namespace

Bytes aes256GCMSeal(ByteView key, ByteView plaintext, ByteView associatedData, RandomSource& random) {
    Bytes nonce(kAESGCMNonceSize);
    // The nonce is drawn before the key is checked, so a key of the wrong size still uses up
    // random bytes.
    random.fill(nonce);
    return aes256GCMSeal(key, nonce, plaintext, associatedData);
}

namespace {

// Seals into `context`, which holds the key already when `key` is empty.
Bytes sealWith(EVP_CIPHER_CTX* context, ByteView key, ByteView nonce, ByteView plaintext,
               ByteView associatedData) {
    // OpenSSL gets only a pointer and reads its default GCM nonce length of 12 bytes, so a shorter
    // view would be read past its end.
    if (nonce.size() != kAESGCMNonceSize) {
        throw std::invalid_argument("AES-256-GCM needs a 12-byte nonce");
    }
    const int plaintextLength = lengthOf(plaintext);
    const int associatedLength = lengthOf(associatedData);

    // Sized for all three parts at once: 5 bytes of plaintext give 12 + 5 + 16 = 33, with the
    // ciphertext at offset 12 and the tag at 17.
    Bytes sealed(kAESGCMNonceSize + plaintext.size() + kAESGCMTagSize);
    std::copy(nonce.begin(), nonce.end(), sealed.begin());
    unsigned char* ciphertext = sealed.data() + kAESGCMNonceSize;

    int length = 0;
    // Passing neither cipher nor key keeps those in the context and starts a new message under
    // this nonce.
    bool ok = key.empty() ? EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) == 1
                          : EVP_EncryptInit_ex(context, aes256GCM(), nullptr, key.data(), nonce.data()) == 1;
    // Associated data goes in before any plaintext, and the null output marks it as authenticated
    // only. Empty parts are skipped; the tag is still made.
    if (ok && associatedLength > 0) {
        ok = EVP_EncryptUpdate(context, nullptr, &length, associatedData.data(), associatedLength) == 1;
    }
    if (ok && plaintextLength > 0) {
        ok = EVP_EncryptUpdate(context, ciphertext, &length, plaintext.data(), plaintextLength) == 1;
    }
    // GCM adds no padding, so the final step must write nothing. The tag can be read only after
    // it.
    ok = ok && EVP_EncryptFinal_ex(context, ciphertext + plaintext.size(), &length) == 1 && length == 0;
    ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAESGCMTagSize),
                                   ciphertext + plaintext.size()) == 1;
    if (!ok) {
        throw CryptoError("AES-256-GCM sealing failed");
    }
    return sealed;
}

// Opens with `context`, which holds the key already when `key` is empty.
std::optional<SecretBytes> openWith(EVP_CIPHER_CTX* context, ByteView key, ByteView sealed,
                                    ByteView associatedData) {
    // The shortest box is 28 bytes, nonce and tag around an empty plaintext. Anything less would
    // make the subtraction below wrap around.
    if (sealed.size() < kAESGCMNonceSize + kAESGCMTagSize) {
        return std::nullopt;
    }
    const ByteView nonce = sealed.first(kAESGCMNonceSize);
    const ByteView ciphertext =
        sealed.subspan(kAESGCMNonceSize, sealed.size() - kAESGCMNonceSize - kAESGCMTagSize);
    std::array<std::uint8_t, kAESGCMTagSize> tag{};
    std::copy(sealed.end() - static_cast<std::ptrdiff_t>(kAESGCMTagSize), sealed.end(), tag.begin());
    const int ciphertextLength = lengthOf(ciphertext);
    const int associatedLength = lengthOf(associatedData);

    SecretBytes plaintext(ciphertext.size());
    int length = 0;
    bool ok = key.empty() ? EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) == 1
                          : EVP_DecryptInit_ex(context, aes256GCM(), nullptr, key.data(), nonce.data()) == 1;
    if (ok && associatedLength > 0) {
        ok = EVP_DecryptUpdate(context, nullptr, &length, associatedData.data(), associatedLength) == 1;
    }
    if (ok && ciphertextLength > 0) {
        ok = EVP_DecryptUpdate(context, plaintext.data(), &length, ciphertext.data(), ciphertextLength) == 1;
    }
    // The expected tag must be set before the final step, which compares it. Until then the
    // decrypted bytes are unauthenticated.
    ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAESGCMTagSize),
                                   tag.data()) == 1;
    // A failed final step is a failed authentication: the plaintext is wiped
    // with `plaintext` and never handed out.
    ok = ok && EVP_DecryptFinal_ex(context, plaintext.data() + ciphertext.size(), &length) == 1;
    // A library failure and a rejected tag look the same to the caller.
    if (!ok) {
        return std::nullopt;
    }
    return plaintext;
}

} // namespace

Bytes aes256GCMSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
    requireKey(key);
    const auto context = newContext();
    return sealWith(context.get(), key, nonce, plaintext, associatedData);
}

std::optional<SecretBytes> aes256GCMOpen(ByteView key, ByteView sealed, ByteView associatedData) {
    requireKey(key);
    const auto context = newContext();
    return openWith(context.get(), key, sealed, associatedData);
}

// Sealing and opening keep a context each: a context set up for one
// direction is set again only with a nonce, never with the key.
struct AES256GCMKey::Contexts {
    CipherContext sealing = newContext();
    CipherContext opening = newContext();
};

AES256GCMKey::AES256GCMKey(ByteView key) : contexts_(std::make_unique<Contexts>()) {
    // This check also keeps an empty key out, which matters because seal and open pass an empty
    // key to mean the one set here.
    requireKey(key);
    // The key schedule lives in the contexts from here on; OpenSSL wipes it
    // when they are freed.
    if (EVP_EncryptInit_ex(contexts_->sealing.get(), aes256GCM(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(contexts_->opening.get(), aes256GCM(), nullptr, key.data(), nullptr) != 1) {
        throw CryptoError("cannot set up an AES-256-GCM key");
    }
}

// Defined here because Contexts is incomplete in the header, and unique_ptr needs the whole type
// to delete it.
AES256GCMKey::~AES256GCMKey() = default;

Bytes AES256GCMKey::seal(ByteView plaintext, ByteView associatedData, RandomSource& random) {
    std::array<std::uint8_t, kAESGCMNonceSize> nonce{};
    random.fill(nonce);
    // Each call changes the kept context, so two threads must not seal through one object at the
    // same time.
    return sealWith(contexts_->sealing.get(), {}, nonce, plaintext, associatedData);
}

std::optional<SecretBytes> AES256GCMKey::open(ByteView sealed, ByteView associatedData) {
    return openWith(contexts_->opening.get(), {}, sealed, associatedData);
}

} // namespace quorvel::platform::crypto
