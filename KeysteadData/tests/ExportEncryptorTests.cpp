/*
 * Seals payloads under a password, opens them again and pins down the JSON envelope in between,
 * whose salt, nonce (`iv`), ciphertext and tag are Base64 text. The failure tests take an envelope
 * that opens, change one part of it through `changed`, and compare the kind that `decryptFailure`
 * reports. Faults of form must give invalidEnvelope, while a well-formed file with wrong bytes or
 * a wrong password must give decryptionFailed. Payloads of 400,000 bytes and more have tests of
 * their own, since reading them takes other steps than reading the small envelope the suite
 * shares.
 */
#include "KeysteadData/ImportExport/ExportEncryptor.hpp"

#include "Platform/Crypto/AEAD.hpp"
#include "Platform/Crypto/KeyDerivation.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"

#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::export_encryptor_tests {
namespace {

namespace json = platform::json;
namespace crypto = platform::crypto;
using Kind = ExportEncryptionError::Kind;

constexpr std::string_view kPassword = "correct horse battery staple";

crypto::ByteView bytesOf(std::string_view text) {
    return crypto::bytesOf(text);
}

std::string textOf(const crypto::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The same byte everywhere, or nothing at all.
class FixedRandom final : public crypto::RandomSource {
public:
    // With no byte given, `fill` throws, which stands for a generator that has failed.
    explicit FixedRandom(std::optional<std::uint8_t> byte) : byte_(byte) {}
    void fill(std::span<std::uint8_t> out) override {
        // Throws before anything is written, so the caller gets no partly filled salt or nonce.
        if (!byte_) {
            throw crypto::CryptoError("no entropy");
        }
        std::fill(out.begin(), out.end(), *byte_);
    }

private:
    std::optional<std::uint8_t> byte_;
};

std::optional<Kind> failureOf(const std::function<void()>& open) {
    return quorvel::testing::kindThrownBy<ExportEncryptionError>(open);
}

// The plaintext is dropped, as callers want only the kind of failure. The password defaults to the
// right one, so a case that names none tests the envelope alone.
std::optional<Kind> decryptFailure(std::string_view envelope, std::string_view password = kPassword) {
    return failureOf([&] { ExportEncryptor::decrypt(bytesOf(envelope), password); });
}

// An envelope document with one member changed (`change` gets the object).
std::string changed(const crypto::Bytes& envelope, const std::function<void(json::Json&)>& change) {
    // The document is parsed, changed and written anew, so the result is well-formed JSON whatever
    // `change` did. A fault that must break the JSON itself, such as a cut, has to be made on the
    // text instead.
    auto document = json::parse(textOf(envelope));
    change(document);
    return json::dump(document);
}

class ExportEncryptorTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share this envelope and must only
    // read it. Those that need a damaged one work on the copy that `changed` returns.
    static void SetUpTestSuite() {
        envelope_ = new crypto::Bytes(ExportEncryptor::encrypt(bytesOf("{\"items\": []}"), kPassword));
    }
    static void TearDownTestSuite() {
        delete envelope_;
        envelope_ = nullptr;
    }

    // One envelope sealed once for the suite: each derivation takes a few
    // tenths of a second.
    static crypto::Bytes* envelope_;
};

// The static member needs this definition outside the class. It stays null until SetUpTestSuite
// runs, so it can't be used to build other objects at namespace scope.
crypto::Bytes* ExportEncryptorTest::envelope_ = nullptr;

TEST_F(ExportEncryptorTest, SealsWithAFreshSaltAndNonceAndOpensWithThePassword) {
    // The same payload and password as the shared envelope, so whatever differs between the two
    // comes from the random salt and nonce.
    const auto again = ExportEncryptor::encrypt(bytesOf("{\"items\": []}"), kPassword);
    const auto first = EncryptedExportEnvelope::read(*envelope_);
    const auto second = EncryptedExportEnvelope::read(again);
    // Stops the test here if either envelope can't be read, since the lines below dereference
    // both.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->salt, second->salt);
    EXPECT_NE(first->iv, second->iv);
    EXPECT_NE(first->ciphertext, second->ciphertext);
    // Base64 writes 4 characters for each 3 bytes begun: a 32-byte salt takes 44, a 12-byte nonce
    // 16 and a 16-byte tag 24.
    EXPECT_EQ(first->salt.size(), 44U);
    EXPECT_EQ(first->iv.size(), 16U);
    EXPECT_EQ(first->tag.size(), 24U);
    // GCM adds no padding, so the 13 bytes of the payload give 13 bytes of ciphertext. The tag is
    // kept in a member of its own and doesn't count here.
    EXPECT_EQ(platform::base64::decode(first->ciphertext)->size(), 13U) << "as long as the payload";
    EXPECT_EQ(first->version, 1);
    EXPECT_EQ(first->format, "quorvel-encrypted-export");
    EXPECT_EQ(first->kdf, "pbkdf2-sha256");
    EXPECT_EQ(first->kdfIterations, 600000);

    EXPECT_EQ(ExportEncryptor::decrypt(*envelope_, kPassword).view(), "{\"items\": []}");
    EXPECT_EQ(ExportEncryptor::decrypt(again, kPassword).view(), "{\"items\": []}");
    EXPECT_TRUE(ExportEncryptor::isEncryptedExport(*envelope_));
}

TEST_F(ExportEncryptorTest, WritesSortedKeysAndEscapedSlashesOtherReadersOpen) {
    // Salt and nonce of 0xFF bytes are Base64 "/" runs.
    FixedRandom slashes(0xFF);
    // An empty payload leaves the ciphertext as "", so the start of the file is fixed and can be
    // compared as text below.
    const auto envelope = ExportEncryptor::encrypt({}, "p", slashes);
    const std::string text = textOf(envelope);
    EXPECT_TRUE(text.starts_with("{\n  \"ciphertext\": \"\",\n  \"format\": ")) << text;
    EXPECT_NE(text.find(R"("salt": "\/\/\/\/)"), std::string::npos) << text;
    // The index `at - 1` can't go below zero, because the text was just shown to start with a
    // brace.
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
        ASSERT_EQ(text[at - 1], '\\') << "an unescaped slash at " << at;
    }
    EXPECT_FALSE(text.ends_with("\n"));
    std::vector<std::string> keys;
    const auto parsed = json::parse(text);
    for (const auto& [key, value] : parsed.items()) {
        keys.emplace_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ciphertext", "format", "iv", "kdf", "kdfIterations", "salt",
                                              "tag", "version"}));
    // The first key stands after the brace, the line break and two blanks, at position 4, so
    // starting from 0 lets it pass the "greater than" check.
    std::size_t last = 0;
    for (const auto& key : keys) {
        // The quotes are part of what is searched for. Without them "kdf" would also be found
        // inside "kdfIterations", and "iv" could turn up inside some other text.
        const auto at = text.find("\"" + key + "\"");
        EXPECT_GT(at, last) << key << " out of order";
        last = at;
    }

    // An empty payload has an empty ciphertext and opens to nothing; the
    // key is PBKDF2 over the password's own bytes.
    EXPECT_TRUE(ExportEncryptor::decrypt(envelope, "p").empty());
    // From here the envelope is opened without ExportEncryptor, which shows that the file needs
    // nothing but PBKDF2 and AES-GCM. The salt is known to be 32 bytes of 0xFF because the fixed
    // generator supplied it.
    const auto read = EncryptedExportEnvelope::read(envelope);
    const auto key = crypto::pbkdf2HmacSha256(bytesOf("p"), crypto::Bytes(32, 0xFF), 600000, 32);
    // The opening call takes nonce, ciphertext and tag laid end to end. The ciphertext is empty
    // here, so the tag follows the nonce directly and the whole is 12 + 16 = 28 bytes.
    crypto::Bytes combined = *platform::base64::decode(read->iv);
    const auto tag = *platform::base64::decode(read->tag);
    combined.insert(combined.end(), tag.begin(), tag.end());
    EXPECT_TRUE(crypto::aes256GCMOpen(key->span(), combined, {}));
}

TEST_F(ExportEncryptorTest, RefusesWhatIsNoEnvelopeBeforeDerivingAnything) {
    const struct {
        const char* name;
        std::string envelope;
        Kind expected;
    } cases[] = {
        {"not JSON", "quorvel", Kind::invalidEnvelope},
        {"an array", "[1]", Kind::invalidEnvelope},
        {"missing tag", changed(*envelope_, [](json::Json& d) { d.erase("tag"); }), Kind::invalidEnvelope},
        {"version as text", changed(*envelope_, [](json::Json& d) { d["version"] = "1"; }),
         Kind::invalidEnvelope},
        {"version as a fraction", changed(*envelope_, [](json::Json& d) { d["version"] = 1.0; }),
         Kind::invalidEnvelope},
        {"iterations as text", changed(*envelope_, [](json::Json& d) { d["kdfIterations"] = "600000"; }),
         Kind::invalidEnvelope},
        {"a line break in the salt",
         changed(*envelope_,
                 [](json::Json& d) {
                     // The break goes in after 20 of the 44 characters, between two groups of
                     // four. Both halves are sound Base64 on their own, so only a decoder that
                     // refuses line breaks turns this down.
                     auto salt = json::asString(d["salt"], "salt");
                     d["salt"] = salt.substr(0, 20) + "\n" + salt.substr(20);
                 }),
         Kind::invalidEnvelope},
        {"URL-safe Base64 in the tag",
         changed(*envelope_, [](json::Json& d) { d["tag"] = "AAAAAAAAAAAAAAAAAAAA-_=="; }),
         Kind::invalidEnvelope},
        {"version 2", changed(*envelope_, [](json::Json& d) { d["version"] = 2; }), Kind::unsupportedVersion},
        {"version 0", changed(*envelope_, [](json::Json& d) { d["version"] = 0; }), Kind::unsupportedVersion},
        {"fewer than 28 bytes",
         changed(*envelope_,
                 [](json::Json& d) {
                     // "AAAA" decodes to 3 bytes, which with no ciphertext and a 16-byte tag makes
                     // 19, short of the 28 that a nonce and a tag need. Each member is still valid
                     // Base64, so the file counts as an envelope and fails only at decryption.
                     d["iv"] = "AAAA";
                     d["ciphertext"] = "";
                 }),
         Kind::decryptionFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decryptFailure(c.envelope), c.expected) << c.name;
    }
    try {
        ExportEncryptor::decrypt(bytesOf(changed(*envelope_, [](json::Json& d) { d["version"] = 2; })),
                                 kPassword);
    } catch (const ExportEncryptionError& error) {
        // The error carries the version that was read, which is how its description can name the
        // 2.
        EXPECT_EQ(error.version(), 2);
        EXPECT_EQ(error.description(), "Unsupported export version: 2.");
    }
    // Every cut of the file is no envelope at all.
    const std::string whole = textOf(*envelope_);
    // The file ends with its closing brace and no line break, so even the longest cut lacks that
    // brace and isn't JSON. Size 0 covers the empty file.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        ASSERT_EQ(decryptFailure(std::string_view(whole).substr(0, size)), Kind::invalidEnvelope) << size;
    }
}

TEST_F(ExportEncryptorTest, AnyChangedByteOrWrongPasswordFailsAuthentication) {
    // The byte is flipped in the decoded data and encoded again, so the member stays valid Base64
    // of the same length. The file therefore passes the reading stage, and the failure has to come
    // from authentication.
    const auto flipOne = [](std::string_view field, std::size_t at) {
        return changed(*envelope_, [&](json::Json& d) {
            const json::JsonString key(field);
            auto bytes = *platform::base64::decode(json::asString(d[key], field));
            bytes[at] ^= 0x01;
            d[key] = platform::base64::encode(bytes);
        });
    };
    EXPECT_EQ(decryptFailure(flipOne("ciphertext", 3)), Kind::decryptionFailed);
    EXPECT_EQ(decryptFailure(flipOne("iv", 0)), Kind::decryptionFailed);
    EXPECT_EQ(decryptFailure(flipOne("tag", 15)), Kind::decryptionFailed);
    // The salt isn't part of the sealed data. Changing its last byte gives another key, and the
    // tag doesn't match under that key.
    EXPECT_EQ(decryptFailure(flipOne("salt", 31)), Kind::decryptionFailed);
    // One letter added to the end, which also shows that a password isn't compared by its
    // beginning.
    EXPECT_EQ(decryptFailure(textOf(*envelope_), "correct horse battery stapler"), Kind::decryptionFailed);
    // A nonce of 11 bytes is cut again at 12, and the tag check fails.
    EXPECT_EQ(decryptFailure(changed(*envelope_, [](json::Json& d) { d["iv"] = "AAAAAAAAAAAAAAA="; })),
              Kind::decryptionFailed);
    try {
        ExportEncryptor::decrypt(bytesOf(flipOne("tag", 0)), kPassword);
    } catch (const ExportEncryptionError& error) {
        EXPECT_EQ(error.description(), "Failed to decrypt \u2014 wrong password or corrupted file.");
    }
}

// A ciphertext long enough to be decoded in runs over the cores opens as the
// text decoded whole does, and a fault in any run (padding where a run ends
// among them) refuses the file as the whole text's decoding would.
TEST_F(ExportEncryptorTest, ALargeCiphertextReadsAsOneTextWhereverItIsCut) {
    // 1,200,000 is divisible by 3, so the Base64 is 1,600,000 characters with no padding. A "="
    // placed anywhere in it is therefore a fault, and the positions used below all lie inside the
    // text.
    std::string payload(1'200'000, '\0');
    for (std::size_t at = 0; at < payload.size(); ++at) {
        // 7919 leaves 15 when divided by 26, so the letters go a, p, e and on through the whole
        // alphabet before repeating. With a single repeated letter, runs put together in the wrong
        // order would go unnoticed.
        payload[at] = static_cast<char>('a' + at * 7919 % 26);
    }
    const auto large = ExportEncryptor::encrypt(bytesOf(payload), kPassword);
    EXPECT_EQ(ExportEncryptor::decrypt(large, kPassword).view(), payload);
    // Written in runs too, yet the text is the whole ciphertext's.
    const auto read = EncryptedExportEnvelope::read(large);
    ASSERT_TRUE(read);
    const auto ciphertext = platform::base64::decode(read->ciphertext);
    ASSERT_TRUE(ciphertext);
    EXPECT_EQ(ciphertext->size(), payload.size());
    // Encoding the decoded bytes in one call must give the very text of the file, so no padding or
    // gap was left where two runs meet.
    EXPECT_EQ(platform::base64::encode(*ciphertext), read->ciphertext);

    // Each edit works on the unescaped ciphertext of a fresh copy, so positions count Base64
    // characters, and one case can't affect the next.
    const auto withCiphertext = [&](const std::function<void(std::string&)>& edit) {
        return changed(large, [&](json::Json& d) {
            auto text = json::asString(d["ciphertext"], "ciphertext");
            edit(text);
            d["ciphertext"] = text;
        });
    };
    // The offsets are built around multiples of 1024 to hit the edges and the insides of runs.
    // Leaving out one character makes 1,599,999, which is no multiple of 4, so the text is
    // refused. Leaving out four keeps a valid length but loses 3 bytes, which only the tag check
    // notices.
    const struct {
        const char* name;
        std::function<void(std::string&)> edit;
        Kind expected;
    } cases[] = {
        {"padding where the first run ends", [](std::string& t) { t.replace(1022, 2, "=="); },
         Kind::invalidEnvelope},
        {"padding where a later run ends", [](std::string& t) { t[1024 * 700 - 1] = '='; },
         Kind::invalidEnvelope},
        {"padding inside a run", [](std::string& t) { t[1024 * 300 + 9] = '='; }, Kind::invalidEnvelope},
        {"a URL-safe character in a later run", [](std::string& t) { t[1024 * 900 + 17] = '-'; },
         Kind::invalidEnvelope},
        {"a character left out", [](std::string& t) { t.erase(1024 * 500, 1); }, Kind::invalidEnvelope},
        {"four characters left out", [](std::string& t) { t.erase(1024 * 500, 4); }, Kind::decryptionFailed},
        {"a character changed deep inside",
         [](std::string& t) { t[1024 * 1000 + 5] = t[1024 * 1000 + 5] == 'A' ? 'B' : 'A'; },
         Kind::decryptionFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decryptFailure(withCiphertext(c.edit)), c.expected) << c.name;
    }
}

// A large file's key is derived while the file is read, from the salt found
// from its end; the file still opens with the salt its document holds, and
// reports what it reported before, wherever another "salt" stands.
TEST_F(ExportEncryptorTest, ALargeFileOpensWithTheSaltItsDocumentHolds) {
    const std::string payload(400'000, 'q');
    const auto large = ExportEncryptor::encrypt(bytesOf(payload), kPassword);
    // The value is moved into the document, which works because `changed` calls its function just
    // once.
    const auto withMember = [&](std::string_view key, json::Json value) {
        return changed(large, [&](json::Json& d) { d[json::JsonString(key)] = std::move(value); });
    };
    // A valid salt of the right length, but the wrong one. If it were used instead of the
    // document's own, the key would be wrong and the file wouldn't open.
    json::Json decoySalt = json::Json::object();
    decoySalt["salt"] = platform::base64::encode(crypto::Bytes(32, 7));
    // An `expected` of nullopt means that the file must open. The member "zz" sorts after "salt"
    // and "version", so what it holds stands nearer the end than the real salt, where a search
    // from the end meets it first.
    const struct {
        const char* name;
        std::string envelope;
        std::string_view password;
        std::optional<Kind> expected;
    } cases[] = {
        {"as written", textOf(large), kPassword, std::nullopt},
        {"another salt nested after the real one", withMember("zz", decoySalt), kPassword, std::nullopt},
        {"a salt that is no Base64 nested after the real one",
         withMember("zz", json::parse(R"({"salt": "not base64!"})")), kPassword, std::nullopt},
        {"the word salt as a value after the real one", withMember("zz", "salt"), kPassword, std::nullopt},
        {"the tag missing", changed(large, [](json::Json& d) { d.erase("tag"); }), kPassword,
         Kind::invalidEnvelope},
        {"the salt changed", withMember("salt", platform::base64::encode(crypto::Bytes(32, 9))), kPassword,
         Kind::decryptionFailed},
        {"the wrong password", textOf(large), "correct horse battery stapler", Kind::decryptionFailed},
        {"an empty password", textOf(large), "", Kind::keyDerivationFailed},
        {"version 2", withMember("version", 2), kPassword, Kind::unsupportedVersion},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(decryptFailure(c.envelope, c.password), c.expected) << c.name;
        } else {
            EXPECT_EQ(ExportEncryptor::decrypt(bytesOf(c.envelope), c.password).view(), payload) << c.name;
        }
    }
}

// The salt found from the end is read through the "\/" the writer puts for
// each "/" of its Base64: a file whose salt holds one opens, as does one
// whose later decoy salt is written with those or with another escape.
TEST_F(ExportEncryptorTest, ALargeFileWhoseSaltHoldsASlashOpens) {
    const std::string payload(400'000, 's');
    // The salt's text as written, found from the end.
    const auto saltText = [](const std::string& text) {
        // The searched text is 9 characters long, so adding 9 lands on the first character of the
        // salt. Base64 holds no quote, so the next one closes the value.
        const auto at = text.rfind(R"("salt": ")") + 9;
        return text.substr(at, text.find('"', at) - at);
    };
    std::optional<crypto::Bytes> slashed;
    // The salt is random, so files are sealed until one fits. 42 of its Base64 characters can be a
    // slash, each with a chance of 1 in 64, so nearly half of all salts hold one, and 64 misses in
    // a row are hardly possible. Each try costs a full key derivation, hence the stop at the first
    // hit.
    for (int attempt = 0; attempt < 64 && !slashed; ++attempt) {
        auto large = ExportEncryptor::encrypt(bytesOf(payload), kPassword);
        if (saltText(textOf(large)).find(R"(\/)") != std::string::npos) {
            slashed = std::move(large);
        }
    }
    ASSERT_TRUE(slashed) << "no salt held a slash";
    // The decoys are added to the file that has the slashed salt, so one file tests both the
    // escapes in the real salt and those in a later one.
    const auto withDecoy = [&](std::string_view text) {
        return changed(*slashed, [&](json::Json& d) { d["zz"] = json::parse(text); });
    };
    const std::string cases[] = {
        textOf(*slashed),
        withDecoy(R"({"salt": ")" + platform::base64::encode(crypto::Bytes(32, 0xff)) + R"("})"),
        withDecoy(R"({"salt": "A\nAA"})"),
    };
    for (const auto& envelope : cases) {
        EXPECT_EQ(ExportEncryptor::decrypt(bytesOf(envelope), kPassword).view(), payload)
            << envelope.substr(0, 80);
    }
}

TEST_F(ExportEncryptorTest, TheFormatKdfAndIterationsAreReadButNotConsulted) {
    // The file was sealed with 600,000 iterations and must still open when it claims 1000, so the
    // count used is fixed in the code. Honouring the member would give another key and a failed
    // decryption.
    const auto iterations = changed(*envelope_, [](json::Json& d) { d["kdfIterations"] = 1000; });
    const auto kdf = changed(*envelope_, [](json::Json& d) { d["kdf"] = "scrypt"; });
    const auto format = changed(*envelope_, [](json::Json& d) { d["format"] = "Quorvel-Encrypted-Export"; });
    const auto extra = changed(*envelope_, [](json::Json& d) { d["note"] = "ignored"; });
    for (const auto& envelope : {iterations, kdf, format, extra}) {
        EXPECT_EQ(ExportEncryptor::decrypt(bytesOf(envelope), kPassword).view(), "{\"items\": []}")
            << envelope;
    }
    EXPECT_TRUE(ExportEncryptor::isEncryptedExport(bytesOf(iterations)));
    EXPECT_TRUE(ExportEncryptor::isEncryptedExport(bytesOf(kdf)));
    // `decrypt` opens this same file, but recognition compares the format exactly, capitals
    // included.
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(bytesOf(format)));
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(
        bytesOf(changed(*envelope_, [](json::Json& d) { d["version"] = 2; }))));
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(
        bytesOf(changed(*envelope_, [](json::Json& d) { d.erase("iv"); }))));
    // Input that is no envelope, from empty text to a byte that isn't valid UTF-8, must give false
    // and not an exception.
    for (const std::string_view other :
         {"", "{\"items\": []}", R"({"format": "quorvel.vault.export.all", "version": 1})", "\xff"}) {
        EXPECT_FALSE(ExportEncryptor::isEncryptedExport(bytesOf(other))) << other;
    }
}

TEST_F(ExportEncryptorTest, AnEmptyPasswordOrAFailingGeneratorSealsNothing) {
    EXPECT_EQ(failureOf([] { ExportEncryptor::encrypt(bytesOf("x"), ""); }), Kind::keyDerivationFailed);
    EXPECT_EQ(decryptFailure(textOf(*envelope_), ""), Kind::keyDerivationFailed);
    // The generator throws a CryptoError of its own, and `encrypt` must turn that into an
    // ExportEncryptionError, so callers have one error type to catch.
    FixedRandom broken(std::nullopt);
    EXPECT_EQ(failureOf([&] { ExportEncryptor::encrypt(bytesOf("x"), kPassword, broken); }),
              Kind::encryptionFailed);
    EXPECT_EQ(ExportEncryptionError::encryptionFailed().description(), "Failed to encrypt export data.");
    EXPECT_EQ(ExportEncryptionError::invalidEnvelope().description(), "Invalid encrypted export format.");
    EXPECT_EQ(ExportEncryptionError::keyDerivationFailed().description(),
              "Failed to derive encryption key from password.");
}

} // namespace
} // namespace quorvel::export_encryptor_tests
