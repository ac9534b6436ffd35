// What one remote approval costs this computer beside the library calls it
// cannot do without, in one run, repetitions interleaved:
// - a request: building the descriptor, its canonical bytes and digest, the
//   low-S signature, the envelope and its sealing for the phone, beside the
//   bare OpenSSL calls of the same work (SHA-256 of the descriptor, ECDSA
//   signing of the 78 signed bytes with the DER-to-raw conversion, a nonce,
//   the message key's HKDF and ChaCha20-Poly1305 over the envelope);
// - a decision: opening the phone's sealed answer, decoding and verifying it
//   against the request and the pairing, beside the bare calls (HKDF,
//   ChaCha20-Poly1305 opening, the key's import from its 65 bytes and its
//   SHA-256, the raw-to-DER conversion and ECDSA verification);
// - the record store: one record's atomic modify with its FULL sync in WAL
//   mode, beside one bare SQLite insert and commit with the same sync, the
//   two by turns in one benchmark (small_us the bare insert, large_us the
//   store's modify).
// Targets: at most 1.3x for the request and the decision, 1.5x for the store.
//
// Figures of Release runs on the shared 15-core build machine (load 6 to
// 18), medians of the repetitions: the request 25.4 to 44.5 us beside 22.6
// to 39.3 us bare (1.08x to 1.19x); the decision 65.7 to 102.4 us beside
// 64.5 to 105.0 us bare (0.95x to 1.27x, the bare side parsing the key once
// where the check used to parse it twice); the store's modify 212 to 253 us
// beside 213 to 305 us bare (0.83x to 1.06x). Both writes wait on their
// sync of the write-ahead log, and that wait, not the store's record and
// eight field rows, is most of either: the store's modify and the insert
// each move with what else the disk is doing at that moment. Timed as two
// benchmarks, in repetitions a fifth of a second long, the two sides had
// seen different moments of the disk and the ratio went from 1.25 to 1.64
// between runs; timed by turns, ten writes of each at a time, they see the
// same ones.

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCryptoContext.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalCanonicalCoding.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"

#include "Platform/CloudKit/RecordStore.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/P256.hpp"

#include "AlternatingScale.hpp"
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace crypto = platform::crypto;
using Coding = RemoteJITApprovalCanonicalCoding;
using Verification = RemoteJITApprovalVerification;

constexpr std::int64_t issuedAt = 1'700'000'000'000;

platform::Uuid uuid(std::uint8_t seed) {
    platform::Uuid id;
    id.bytes.fill(seed);
    return id;
}

// A paired computer and phone with a request of usual size and the phone's
// sealed answer to it.
struct Pairing {
    crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    crypto::P256SigningKey phoneKey = crypto::P256SigningKey::generate();
    RemoteJITApprovalPairingBinding binding = RemoteJITApprovalPairingBinding::validated(
        uuid(1), uuid(2), uuid(3), crypto::sha256(macKey.publicKeyX963()),
        crypto::sha256(phoneKey.publicKeyX963()));
    RemoteJITApprovalDescriptorInput input;
    std::unique_ptr<RemoteApprovalCryptoContext> mac;
    std::unique_ptr<RemoteApprovalCryptoContext> phone;
    RemoteApprovalTransportMetadata toPhone;
    RemoteApprovalTransportMetadata toMac;
    RemoteJITApprovalRequest request;
    RemoteApprovalSealedPayload sealedDecision;
    Bytes descriptorBytes;

    Pairing() {
        AgentJITCallerFingerprint caller;
        caller.processName = "claude";
        caller.parentProcessName = "zsh";
        caller.hostProcessName = "Terminal";
        caller.sessionScope = "session";
        caller.workingDirectory = "/home/me/project";
        input = RemoteJITApprovalDescriptorInput::make(
            uuid(9), issuedAt, caller, {AgentJITCapability::list, AgentJITCapability::exec},
            AgentJITFolderScope::folder("Work"), EnvironmentAccessScope::named("staging"),
            {RemoteJITApprovalItemReference::make(uuid(7), RemoteJITApprovalItemKind::apiKey, "Deploy key",
                                                  "Work")},
            issuedAt + 3'600'000);

        RemoteApprovalStoredPairing stored;
        stored.generationID = binding.pairingGenerationID;
        stored.macDeviceID = binding.macDeviceID;
        stored.iphoneDeviceID = binding.iphoneDeviceID;
        stored.macSigningKeyFingerprint = binding.macSigningKeyFingerprint;
        stored.iphoneSigningKeyFingerprint = binding.iphoneSigningKeyFingerprint;
        stored.macSigningPublicKeyX963 = macKey.publicKeyX963();
        stored.iphoneSigningPublicKeyX963 = phoneKey.publicKeyX963();
        stored.transcriptDigest = crypto::randomBytes(32);
        stored.routingTag = crypto::randomBytes(16);
        stored.macToIPhoneRoot = platform::SecretBytes(crypto::randomBytes(32));
        stored.iphoneToMacRoot = platform::SecretBytes(crypto::randomBytes(32));
        mac = std::make_unique<RemoteApprovalCryptoContext>(RemoteApprovalRole::mac, stored);
        phone = std::make_unique<RemoteApprovalCryptoContext>(RemoteApprovalRole::iPhone, stored);

        toPhone.state = RemoteApprovalTransportMetadata::State::pending;
        toPhone.recordID = uuid(5);
        toPhone.routingTag = stored.routingTag;
        toPhone.expiresAtMilliseconds = issuedAt + 90'000;
        toMac = toPhone;
        toMac.state = RemoteApprovalTransportMetadata::State::responded;
        toMac.sender = RemoteApprovalRole::iPhone;
        toMac.recipient = RemoteApprovalRole::mac;

        request = buildRequest();
        descriptorBytes = Coding::descriptorBytes(request.descriptor);
        const auto& d = request.descriptor;
        auto payload = RemoteJITApprovalDecisionPayload::make(
            d.approvalID, d.approvalNonce, request.requestDigest, d.pairingGenerationID, d.macDeviceID,
            d.iphoneDeviceID, RemoteJITApprovalDecisionValue::approve, d.requestExpiresAtMilliseconds);
        auto signature =
            Verification::lowSNormalizedSignature(phoneKey.sign(Verification::decisionSigningBytes(payload)));
        const Bytes envelope = Coding::decisionEnvelope(
            RemoteJITApprovalDecision::make(std::move(payload), std::move(signature)));
        sealedDecision = phone->seal(envelope, toMac);
    }

    RemoteJITApprovalRequest buildRequest() const {
        auto descriptor =
            RemoteJITApprovalDescriptor::make(uuid(5), Bytes(32, 0x42), input, binding, std::nullopt);
        auto signature =
            Verification::lowSNormalizedSignature(macKey.sign(Verification::requestSigningBytes(descriptor)));
        auto digest = Verification::requestDigest(descriptor);
        return RemoteJITApprovalRequest::make(std::move(descriptor), std::move(digest), std::move(signature));
    }
};

Pairing& pairing() {
    return bench::SharedFixtures::get<Pairing>("pairing", [] { return std::make_unique<Pairing>(); });
}

void BM_RemoteApprovalRequestBuildSignSeal(benchmark::State& state) {
    auto& p = pairing();
    for (auto _ : state) {
        const auto request = p.buildRequest();
        auto sealed = p.mac->seal(Coding::requestEnvelope(request), p.toPhone);
        benchmark::DoNotOptimize(sealed);
    }
}

void BM_RemoteApprovalDecisionOpenVerify(benchmark::State& state) {
    auto& p = pairing();
    const std::int64_t now = issuedAt + 1'000;
    const Bytes phoneKey = p.phoneKey.publicKeyX963();
    for (auto _ : state) {
        const auto opened = p.mac->open(p.sealedDecision, p.toMac);
        const auto decision = Coding::decodeDecision(opened.span());
        const auto result = Verification::verifyDecision(decision, p.request, phoneKey, p.binding, now);
        if (result) {
            state.SkipWithError("the decision did not verify");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

// --- the bare library calls ------------------------------------------------

struct Bare {
    EVP_PKEY* macKey = nullptr;
    Bytes phonePublicKey;
    EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_CIPHER* chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    Bytes root = crypto::randomBytes(32);
    Bytes salt = crypto::randomBytes(68);
    Bytes associatedData = crypto::randomBytes(79);
    Bytes phoneSignedBytes;
    Bytes phoneRawSignature;
    Bytes sealedDecision;
    Bytes decisionNonce = crypto::randomBytes(12);
    Bytes envelopeSize;

    Bare() {
        auto& p = pairing();
        macKey = EVP_EC_gen("P-256");
        phonePublicKey = p.phoneKey.publicKeyX963();
        phoneSignedBytes = Bytes(188, 7);
        phoneRawSignature = Verification::lowSNormalizedSignature(p.phoneKey.sign(phoneSignedBytes));
        envelopeSize.assign(Coding::requestEnvelope(p.request).size(), 1);
        const Bytes key = messageKey();
        chachaCall(true, key, decisionNonce, Bytes(Coding::decisionEnvelopeSize, 3), sealedDecision);
    }
    ~Bare() {
        EVP_PKEY_free(macKey);
        EVP_KDF_free(hkdf);
        EVP_CIPHER_free(chacha);
    }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    Bytes messageKey() const {
        static char digest[] = "SHA256";
        Bytes info(87, 9);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(root.data()),
                                              root.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                              salt.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
            OSSL_PARAM_construct_end()};
        EVP_KDF_CTX* context = EVP_KDF_CTX_new(hkdf);
        Bytes key(32);
        EVP_KDF_derive(context, key.data(), key.size(), params);
        EVP_KDF_CTX_free(context);
        return key;
    }

    bool chachaCall(bool encrypt, const Bytes& key, const Bytes& nonce, const Bytes& in, Bytes& out) const {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        int ok = EVP_CipherInit_ex2(context, chacha, key.data(), nonce.data(), encrypt ? 1 : 0, nullptr);
        ok = ok && EVP_CipherUpdate(context, nullptr, &length, associatedData.data(),
                                    static_cast<int>(associatedData.size()));
        const std::size_t body = encrypt ? in.size() : in.size() - 16;
        out.resize(body + (encrypt ? 16 : 0));
        if (!encrypt) {
            ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16,
                                           const_cast<std::uint8_t*>(in.data() + body));
        }
        ok = ok && EVP_CipherUpdate(context, out.data(), &length, in.data(), static_cast<int>(body));
        ok = ok && EVP_CipherFinal_ex(context, out.data() + length, &length);
        if (encrypt) {
            ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + body);
        }
        EVP_CIPHER_CTX_free(context);
        return ok == 1;
    }
};

Bare& bare() {
    return bench::SharedFixtures::get<Bare>("bare", [] { return std::make_unique<Bare>(); });
}

void BM_BareOpenSSLRequestCalls(benchmark::State& state) {
    auto& b = bare();
    const auto& descriptor = pairing().descriptorBytes;
    const BIGNUM* order = EC_GROUP_get0_order(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    for (auto _ : state) {
        std::uint8_t digest[32];
        unsigned digestLength = 0;
        EVP_Digest(descriptor.data(), descriptor.size(), digest, &digestLength, EVP_sha256(), nullptr);
        Bytes signedBytes(46, 1);
        signedBytes.insert(signedBytes.end(), digest, digest + 32);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::uint8_t der[80];
        std::size_t derLength = sizeof der;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, b.macKey);
        EVP_DigestSign(context, der, &derLength, signedBytes.data(), signedBytes.size());
        EVP_MD_CTX_free(context);
        const std::uint8_t* cursor = der;
        ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength));
        Bytes raw(64);
        BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
        BIGNUM* s = BN_dup(ECDSA_SIG_get0_s(signature));
        BIGNUM* half = BN_dup(order);
        BN_rshift1(half, half);
        if (BN_cmp(s, half) > 0) {
            BN_sub(s, order, s);
        }
        BN_bn2binpad(s, raw.data() + 32, 32);
        BN_free(half);
        BN_free(s);
        ECDSA_SIG_free(signature);
        Bytes nonce(12);
        RAND_bytes(nonce.data(), 12);
        const Bytes key = b.messageKey();
        Bytes sealed;
        if (!b.chachaCall(true, key, nonce, b.envelopeSize, sealed)) {
            state.SkipWithError("sealing failed");
            return;
        }
        benchmark::DoNotOptimize(sealed);
        benchmark::DoNotOptimize(raw);
    }
}

void BM_BareOpenSSLDecisionCalls(benchmark::State& state) {
    auto& b = bare();
    for (auto _ : state) {
        const Bytes key = b.messageKey();
        Bytes opened;
        if (!b.chachaCall(false, key, b.decisionNonce, b.sealedDecision, opened)) {
            state.SkipWithError("opening failed");
            return;
        }
        std::uint8_t fingerprint[32];
        unsigned fingerprintLength = 0;
        EVP_Digest(b.phonePublicKey.data(), b.phonePublicKey.size(), fingerprint, &fingerprintLength,
                   EVP_sha256(), nullptr);
        char group[] = "prime256v1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                               OSSL_PARAM_construct_octet_string(
                                   OSSL_PKEY_PARAM_PUB_KEY, b.phonePublicKey.data(), b.phonePublicKey.size()),
                               OSSL_PARAM_construct_end()};
        EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* publicKey = nullptr;
        EVP_PKEY_fromdata_init(fromData);
        EVP_PKEY_fromdata(fromData, &publicKey, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(fromData);
        ECDSA_SIG* signature = ECDSA_SIG_new();
        ECDSA_SIG_set0(signature, BN_bin2bn(b.phoneRawSignature.data(), 32, nullptr),
                       BN_bin2bn(b.phoneRawSignature.data() + 32, 32, nullptr));
        std::uint8_t* der = nullptr;
        const int derLength = i2d_ECDSA_SIG(signature, &der);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, publicKey);
        const int verified = EVP_DigestVerify(context, der, static_cast<std::size_t>(derLength),
                                              b.phoneSignedBytes.data(), b.phoneSignedBytes.size());
        EVP_MD_CTX_free(context);
        OPENSSL_free(der);
        ECDSA_SIG_free(signature);
        EVP_PKEY_free(publicKey);
        if (verified != 1) {
            state.SkipWithError("the signature did not verify");
            return;
        }
        benchmark::DoNotOptimize(opened);
    }
}

// --- the record store ------------------------------------------------------

namespace cloudkit = platform::cloudkit;

// An approval record as the transport writes one: eight fields, the sealed
// request the largest.
cloudkit::Record approvalRecord(std::int64_t n) {
    cloudkit::Record r;
    r.recordType = "RemoteJITApprovalV1";
    r.id = {"record-" + std::to_string(n), {"RemoteJITApprovalsV1"}};
    r.fields["schemaVersion"] = cloudkit::Value::signedInteger(1);
    r.fields["state"] = cloudkit::Value::string("pending");
    r.fields["sender"] = cloudkit::Value::string("mac");
    r.fields["routingTag"] = cloudkit::Value::bytes(Bytes(16, 1));
    r.fields["expiresAt"] = cloudkit::Value::date(1.7e9);
    r.fields["nonce"] = cloudkit::Value::bytes(Bytes(12, 2));
    r.fields["ciphertext"] = cloudkit::Value::bytes(Bytes(670, 3));
    r.fields["notify"] = cloudkit::Value::signedInteger(1);
    return r;
}

// One bare SQLite insert and commit, in WAL mode with the FULL sync the
// store uses: the least a durable write of one record can cost.
class BareSQLiteTable {
public:
    explicit BareSQLiteTable(const std::filesystem::path& file) {
        sqlite3_open(file.c_str(), &db_);
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE records(seq INTEGER PRIMARY KEY, name TEXT UNIQUE, body BLOB)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO records(name, body) VALUES(?, ?)", -1, &insert_, nullptr);
    }
    ~BareSQLiteTable() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    BareSQLiteTable(const BareSQLiteTable&) = delete;
    BareSQLiteTable& operator=(const BareSQLiteTable&) = delete;

    bool insertOne() {
        const std::string name = "record-" + std::to_string(++n_);
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert_, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert_, 2, body_.data(), static_cast<int>(body_.size()), SQLITE_STATIC);
        const int stepped = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        return stepped == SQLITE_DONE && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    const Bytes body_ = Bytes(670 + 16 + 12 + 64, 3);
    std::int64_t n_ = 0;
};

// The store's modify and the bare insert by turns, ten of each at a time,
// the order swapped every iteration, so both wait on the same disk.
void BM_RecordStoreModifyOneBesideBareInsert(benchmark::State& state) {
    bench::ScratchFolder folder;
    cloudkit::RecordStore store(folder.path() / "store.sqlite");
    store.modifyZones({{"RemoteJITApprovalsV1"}}, {});
    BareSQLiteTable bare(folder.path() / "bare.sqlite");
    std::int64_t n = 0;
    const auto modifyOne = [&] {
        const auto result = store.modifyRecords({approvalRecord(++n)}, {}, true);
        return std::holds_alternative<cloudkit::Record>(result.saved.at(0).second);
    };
    if (!modifyOne() || !bare.insertOne()) {
        state.SkipWithError("the first save failed");
        return;
    }
    bench::alternateScales(
        state, 10, [&] { return bare.insertOne(); }, modifyOne, 1.5, "a save failed");
}

BENCHMARK(BM_RemoteApprovalRequestBuildSignSeal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpenSSLRequestCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteApprovalDecisionOpenVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpenSSLDecisionCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordStoreModifyOneBesideBareInsert)->Unit(benchmark::kMicrosecond)->UseManualTime();

const bool requestCompared =
    bench::besideBaseline("BM_RemoteApprovalRequestBuildSignSeal", "BM_BareOpenSSLRequestCalls", {}, 1.3);
const bool decisionCompared =
    bench::besideBaseline("BM_RemoteApprovalDecisionOpenVerify", "BM_BareOpenSSLDecisionCalls", {}, 1.3);
// small_us is the bare insert, large_us the store's modify.
const bool storeLimited = bench::limitedTo("BM_RecordStoreModifyOneBesideBareInsert", 1.5, "ratio");

} // namespace
} // namespace quorvel
