#pragma once

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Result/LocalizedError.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Why an export could not be sealed or opened, with the text the user sees.
// A wrong password and a damaged file read alike.
class ExportEncryptionError : public platform::LocalizedError {
public:
    enum class Kind {
        unsupportedVersion,
        encryptionFailed,
        decryptionFailed,
        invalidEnvelope,
        keyDerivationFailed
    };

    static ExportEncryptionError unsupportedVersion(std::int64_t version);
    static ExportEncryptionError encryptionFailed();
    static ExportEncryptionError decryptionFailed();
    static ExportEncryptionError invalidEnvelope();
    static ExportEncryptionError keyDerivationFailed();

    Kind kind() const noexcept { return kind_; }
    // The version read, for unsupportedVersion; 0 otherwise.
    std::int64_t version() const noexcept { return version_; }

    const std::string& description() const noexcept { return localizedDescription(); }

private:
    ExportEncryptionError(Kind kind, std::int64_t version, std::string description);

    Kind kind_;
    std::int64_t version_;
};

// The password-protected wrapping of an export file: one JSON object with
// exactly these eight keys, the byte fields as standard Base64.
struct EncryptedExportEnvelope {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view formatName = "quorvel-encrypted-export";
    static constexpr std::string_view kdfName = "pbkdf2-sha256";
    static constexpr std::int64_t iterations = 600000;

    std::int64_t version = currentVersion;
    std::string format{formatName};
    std::string kdf{kdfName};
    std::int64_t kdfIterations = iterations;
    std::string salt;
    std::string iv;
    std::string ciphertext;
    std::string tag;

    friend bool operator==(const EncryptedExportEnvelope&, const EncryptedExportEnvelope&) = default;

    // The fields of a document that has all eight keys with their JSON
    // types (any order, unknown keys ignored); none otherwise.
    static std::optional<EncryptedExportEnvelope> read(std::span<const std::uint8_t> bytes) noexcept;
};

// Seals an export payload under a password (PBKDF2-HMAC-SHA256 into an
// AES-256-GCM key) and opens it again. Holds no state and touches no file;
// every call may run on any thread. Each call derives its key anew, which
// costs a few tenths of a second: callers run it off the UI thread.
namespace ExportEncryptor {

inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kKeySize = 32;
// Larger envelopes are refused unread.
inline constexpr std::size_t kMaxEnvelopeBytes = 512 * 1024 * 1024;

// The UTF-8 JSON text of a new envelope around `payload` (pretty-printed,
// keys sorted, "/" escaped, no final line break), with a fresh salt and
// nonce from `random`. The password's bytes are taken as given. Throws
// ExportEncryptionError (encryptionFailed, keyDerivationFailed; an empty
// password is keyDerivationFailed).
platform::crypto::Bytes encrypt(std::span<const std::uint8_t> payload, std::string_view password,
                                platform::crypto::RandomSource& random = platform::crypto::systemRandom());

// The authenticated payload, or ExportEncryptionError: invalidEnvelope for
// anything that is not an envelope (its format, kdf and iterations are
// read but not consulted), unsupportedVersion, keyDerivationFailed,
// decryptionFailed for a wrong password or changed bytes.
platform::SecretBytes decrypt(std::span<const std::uint8_t> envelope, std::string_view password);

// Whether the bytes are an envelope of this format and version; salt,
// nonce, ciphertext and tag are not examined. Never throws.
bool isEncryptedExport(std::span<const std::uint8_t> bytes) noexcept;

} // namespace ExportEncryptor

} // namespace quorvel
