#include "KeysteadData/ImportExport/ExportEncryptor.hpp"

#include "KeysteadData/Metadata/RecordsOverCores.hpp"

#include "Platform/Crypto/AEAD.hpp"
#include "Platform/Crypto/KeyDerivation.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {

namespace json = platform::json;
namespace crypto = platform::crypto;
using Kind = ExportEncryptionError::Kind;

ExportEncryptionError::ExportEncryptionError(Kind kind, std::int64_t version, std::string description)
    : platform::LocalizedError(static_cast<int>(kind), std::move(description)), kind_(kind),
      version_(version) {}

ExportEncryptionError ExportEncryptionError::unsupportedVersion(std::int64_t version) {
    return {Kind::unsupportedVersion, version,
            "Unsupported export version: " + std::to_string(version) + "."};
}
ExportEncryptionError ExportEncryptionError::encryptionFailed() {
    return {Kind::encryptionFailed, 0, "Failed to encrypt export data."};
}
ExportEncryptionError ExportEncryptionError::decryptionFailed() {
    return {Kind::decryptionFailed, 0, "Failed to decrypt — wrong password or corrupted file."};
}
ExportEncryptionError ExportEncryptionError::invalidEnvelope() {
    return {Kind::invalidEnvelope, 0, "Invalid encrypted export format."};
}
ExportEncryptionError ExportEncryptionError::keyDerivationFailed() {
    return {Kind::keyDerivationFailed, 0, "Failed to derive encryption key from password."};
}

namespace {

// The envelope's fields in place inside its parsed document.
struct EnvelopeFields {
    std::int64_t version = 0;
    std::string_view format;
    std::string_view kdf;
    std::int64_t kdfIterations = 0;
    std::string_view salt;
    std::string_view iv;
    std::string_view ciphertext;
    std::string_view tag;
};

// The parsed document: one Base64 text of about the file's size, so it may
// take little more than the file.
std::optional<json::Json> parseEnvelope(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() > ExportEncryptor::kMaxEnvelopeBytes) {
        return std::nullopt;
    }
    return json::tryParse(platform::text::bytesAsText(bytes), 2 * bytes.size() + 64 * 1024);
}

std::string_view stringMember(const json::Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        throw json::JsonError(std::string(key), "expected a string");
    }
    return found->get_ref<const json::JsonString&>();
}

// All eight keys with their JSON types, or none.
std::optional<EnvelopeFields> fieldsOf(const json::Json& document) noexcept {
    try {
        const auto& object = json::requireObject(document);
        return EnvelopeFields{
            json::requireInt64(object, "version"), stringMember(object, "format"),
            stringMember(object, "kdf"),           json::requireInt64(object, "kdfIterations"),
            stringMember(object, "salt"),          stringMember(object, "iv"),
            stringMember(object, "ciphertext"),    stringMember(object, "tag")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The key of a password and salt; the iteration count is fixed by the
// format's version, never read from a file.
platform::SecretBytes deriveKey(std::string_view password, crypto::ByteView salt) {
    // An empty password would seal a file anyone opens.
    if (password.empty()) {
        throw ExportEncryptionError::keyDerivationFailed();
    }
    auto key = crypto::pbkdf2HmacSha256(crypto::bytesOf(password), salt,
                                        static_cast<std::uint32_t>(EncryptedExportEnvelope::iterations),
                                        ExportEncryptor::kKeySize);
    if (!key) {
        throw ExportEncryptionError::keyDerivationFailed();
    }
    return std::move(*key);
}

// Other platforms' decoders accept non-zero bits after the last byte, so
// files they wrote are read the same here.
std::optional<std::vector<std::uint8_t>> decodeField(std::string_view text) {
    return platform::base64::decode(text, platform::base64::UnusedBits::ignored);
}

// Characters of Base64 decoded as one run: whole groups, so that the runs
// decode apart from one another.
constexpr std::size_t kBase64Run = 1024;

// `before`, the decoded `text` and `after` into `out`, or false when `text`
// does not decode. A large ciphertext is decoded a run at a time over the
// cores, each run straight into its place. Only the last run may end in
// padding: one before it that does is padding in the middle of the text,
// which the text decoded whole refuses too.
bool decodeJoined(std::string_view text, crypto::ByteView before, crypto::ByteView after,
                  std::vector<std::uint8_t>& out) {
    const std::size_t runs = text.empty() ? 0 : (text.size() - 1) / kBase64Run;
    const auto last = decodeField(text.substr(runs * kBase64Run));
    if (!last) {
        return false;
    }
    const std::size_t decodedRun = kBase64Run / 4 * 3;
    out.assign(before.size() + runs * decodedRun + last->size() + after.size(), 0);
    std::ranges::copy(before, out.begin());
    std::atomic<bool> decoded{true};
    forEachRecordIndex(runs, [&](std::size_t index) {
        const auto run = text.substr(index * kBase64Run, kBase64Run);
        const auto bytes = run.back() == '=' ? std::nullopt : decodeField(run);
        if (!bytes) {
            decoded.store(false, std::memory_order_relaxed);
            return;
        }
        std::ranges::copy(*bytes,
                          out.begin() + static_cast<std::ptrdiff_t>(before.size() + index * decodedRun));
    });
    if (!decoded.load()) {
        return false;
    }
    const auto tail =
        std::ranges::copy(*last, out.end() - static_cast<std::ptrdiff_t>(last->size() + after.size()));
    std::ranges::copy(after, tail.out);
    return true;
}

// From this size on, reading the envelope costs enough beside the
// derivation that the two are worth running side by side.
constexpr std::size_t kOverlapFromBytes = 256 * 1024;

// Far longer than the text of any salt this format writes: a guess past it
// is no salt.
constexpr std::size_t kLongestSaltText = 1024;

// The salt as it seems to stand in `text`: the value of the last "salt"
// key, found from the end, where this format writes it after the long
// ciphertext. Only a guess at what the parsed document holds: a derivation
// started from it is used only when the parsed salt is the same.
std::optional<crypto::Bytes> saltFoundFromTheEnd(std::string_view text) {
    constexpr std::string_view key = "\"salt\"";
    const auto at = text.rfind(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    auto rest = text.substr(at + key.size());
    const auto skipSpace = [&] {
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\n' || rest[0] == '\r' || rest[0] == '\t')) {
            rest.remove_prefix(1);
        }
    };
    skipSpace();
    if (rest.empty() || rest[0] != ':') {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    skipSpace();
    if (rest.empty() || rest[0] != '"') {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    // The writer escapes every "/" of Base64 as "\/", which a random salt
    // holds as often as not; any other escape makes it no salt to guess.
    std::string salt;
    std::size_t index = 0;
    for (; index < rest.size() && rest[index] != '"'; ++index) {
        if (rest[index] == '\\') {
            if (index + 1 >= rest.size() || rest[index + 1] != '/') {
                return std::nullopt;
            }
            ++index;
        }
        salt += rest[index];
        if (salt.size() > kLongestSaltText) {
            return std::nullopt;
        }
    }
    if (index >= rest.size()) {
        return std::nullopt;
    }
    return decodeField(salt);
}

void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Bytes of a ciphertext encoded as one run: whole groups of three, so that
// the runs' texts joined are the text of the whole.
constexpr std::size_t kEncodedRun = kBase64Run / 4 * 3;

// Base64 of `bytes` with every "/" written "\/", straight into `out`. A
// large ciphertext is encoded a run at a time over the cores, twice: once
// to learn each run's escaped length, then into its place, so that no
// second copy of a large text is made.
void appendEscapedBase64(std::vector<std::uint8_t>& out, crypto::ByteView bytes) {
    const std::size_t runs = (bytes.size() + kEncodedRun - 1) / kEncodedRun;
    const auto runOf = [&](std::size_t index) {
        return bytes.subspan(index * kEncodedRun, std::min(kEncodedRun, bytes.size() - index * kEncodedRun));
    };
    std::vector<std::size_t> ends(runs);
    forEachRecordIndex(runs, [&](std::size_t index) {
        const std::string encoded = platform::base64::encode(runOf(index));
        ends[index] = encoded.size() + static_cast<std::size_t>(std::ranges::count(encoded, '/'));
    });
    const std::size_t at = out.size();
    std::size_t total = 0;
    for (auto& end : ends) {
        total += end;
        end = total;
    }
    out.resize(at + total);
    forEachRecordIndex(runs, [&](std::size_t index) {
        const std::string encoded = platform::base64::encode(runOf(index));
        std::uint8_t* next = out.data() + at + (index == 0 ? 0 : ends[index - 1]);
        for (const char character : encoded) {
            if (character == '/') {
                *next++ = '\\';
            }
            *next++ = static_cast<std::uint8_t>(character);
        }
    });
}

void appendMember(std::vector<std::uint8_t>& out, std::string_view key, crypto::ByteView base64Of) {
    append(out, "  \"");
    append(out, key);
    append(out, "\": \"");
    appendEscapedBase64(out, base64Of);
    append(out, "\",\n");
}

} // namespace

std::optional<EncryptedExportEnvelope>
EncryptedExportEnvelope::read(std::span<const std::uint8_t> bytes) noexcept {
    try {
        const auto document = parseEnvelope(bytes);
        const auto fields = document ? fieldsOf(*document) : std::nullopt;
        if (!fields) {
            return std::nullopt;
        }
        return EncryptedExportEnvelope{fields->version,
                                       std::string(fields->format),
                                       std::string(fields->kdf),
                                       fields->kdfIterations,
                                       std::string(fields->salt),
                                       std::string(fields->iv),
                                       std::string(fields->ciphertext),
                                       std::string(fields->tag)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace ExportEncryptor {

crypto::Bytes encrypt(std::span<const std::uint8_t> payload, std::string_view password,
                      crypto::RandomSource& random) {
    crypto::Bytes salt(kSaltSize);
    crypto::Bytes nonce(crypto::kAESGCMNonceSize);
    try {
        random.fill(salt);
    } catch (const std::exception&) {
        throw ExportEncryptionError::encryptionFailed();
    }
    const auto key = deriveKey(password, salt);
    crypto::Bytes sealed;
    try {
        random.fill(nonce);
        sealed = crypto::aes256GCMSeal(key.span(), nonce, payload, {});
    } catch (const std::exception&) {
        throw ExportEncryptionError::encryptionFailed();
    }
    // The combined form: nonce, ciphertext, tag.
    const crypto::ByteView combined(sealed);
    const auto ciphertext = combined.subspan(
        crypto::kAESGCMNonceSize, combined.size() - crypto::kAESGCMNonceSize - crypto::kAESGCMTagSize);
    const auto tag = combined.last(crypto::kAESGCMTagSize);

    // Written by hand rather than through a JSON value: the keys are fixed
    // and sorted, and a large ciphertext is encoded once, into the output.
    crypto::Bytes out;
    out.reserve(ciphertext.size() / 3 * 4 + ciphertext.size() / 24 + 512);
    append(out, "{\n");
    appendMember(out, "ciphertext", ciphertext);
    append(out, "  \"format\": \"");
    append(out, EncryptedExportEnvelope::formatName);
    append(out, "\",\n");
    appendMember(out, "iv", combined.first(crypto::kAESGCMNonceSize));
    append(out, "  \"kdf\": \"");
    append(out, EncryptedExportEnvelope::kdfName);
    append(out, "\",\n  \"kdfIterations\": ");
    append(out, std::to_string(EncryptedExportEnvelope::iterations));
    append(out, ",\n");
    appendMember(out, "salt", salt);
    appendMember(out, "tag", tag);
    append(out, "  \"version\": ");
    append(out, std::to_string(EncryptedExportEnvelope::currentVersion));
    append(out, "\n}");
    return out;
}

platform::SecretBytes decrypt(std::span<const std::uint8_t> envelope, std::string_view password) {
    // The derivation needs only the salt, so for a large file it starts on
    // the salt found from the end while the whole file is read. Its outcome
    // is taken only once the file has read as an envelope and only when the
    // salt read is the same; the future is waited for on every way out, so
    // nothing outlives the password.
    std::optional<crypto::Bytes> earlySalt;
    std::future<platform::SecretBytes> earlyKey;
    if (!password.empty() && envelope.size() >= kOverlapFromBytes &&
        envelope.size() <= ExportEncryptor::kMaxEnvelopeBytes) {
        earlySalt = saltFoundFromTheEnd(platform::text::bytesAsText(envelope));
        try {
            if (earlySalt) {
                earlyKey = std::async(std::launch::async, [password, salt = crypto::ByteView(*earlySalt)] {
                    return deriveKey(password, salt);
                });
            }
        } catch (const std::system_error&) {
            // No thread to spare: the key is derived after the reading.
        }
    }
    std::vector<std::uint8_t> combined;
    crypto::Bytes salt;
    {
        const auto document = parseEnvelope(envelope);
        const auto fields = document ? fieldsOf(*document) : std::nullopt;
        if (!fields) {
            throw ExportEncryptionError::invalidEnvelope();
        }
        if (fields->version != EncryptedExportEnvelope::currentVersion) {
            throw ExportEncryptionError::unsupportedVersion(fields->version);
        }
        auto decodedSalt = decodeField(fields->salt);
        auto nonce = decodedSalt ? decodeField(fields->iv) : std::nullopt;
        auto tag = nonce ? decodeField(fields->tag) : std::nullopt;
        // Joined and cut again at the fixed sizes: a nonce of another length
        // only moves where the ciphertext seems to begin, and the tag check
        // fails.
        if (!tag || !decodeJoined(fields->ciphertext, *nonce, *tag, combined)) {
            throw ExportEncryptionError::invalidEnvelope();
        }
        salt = std::move(*decodedSalt);
    }
    if (combined.size() < crypto::kAESGCMNonceSize + crypto::kAESGCMTagSize) {
        throw ExportEncryptionError::decryptionFailed();
    }
    const auto key = earlyKey.valid() && *earlySalt == salt ? earlyKey.get() : deriveKey(password, salt);
    std::optional<platform::SecretBytes> opened;
    try {
        // The plaintext is written before the tag is checked; the layer
        // wipes it when the check fails and never hands it out.
        opened = crypto::aes256GCMOpen(key.span(), combined, {});
    } catch (const std::exception&) {
        opened.reset();
    }
    if (!opened) {
        throw ExportEncryptionError::decryptionFailed();
    }
    return std::move(*opened);
}

bool isEncryptedExport(std::span<const std::uint8_t> bytes) noexcept {
    try {
        const auto document = parseEnvelope(bytes);
        const auto fields = document ? fieldsOf(*document) : std::nullopt;
        return fields && fields->format == EncryptedExportEnvelope::formatName &&
               fields->version == EncryptedExportEnvelope::currentVersion;
    } catch (...) {
        return false;
    }
}

} // namespace ExportEncryptor

} // namespace quorvel
