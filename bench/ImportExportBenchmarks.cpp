// What the encrypted export and import of a large vault cost, each beside a
// bare OpenSSL loop that does the same key derivation and the same AES-GCM
// over the same bytes; each pair alternates inside one iteration, so both
// meet the same machine. Then the whole export and import of a 10,000-item
// vault through its real keychain (the figures a person waits for, beside
// the same bare loop), what storing an import as one change saves against
// storing it item by item.

#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/ImportExport/VaultExportFormat.hpp"
#include "KeysteadData/ImportExport/VaultImportExportService.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Crypto/AEAD.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include "BareRows.hpp"
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"
#include "VaultStack.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
namespace crypto = platform::crypto;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kItems = 10'000;
constexpr std::string_view kPassword = "correct horse battery staple";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pair's figures per iteration: ours, the bare loop's, and their ratio.
void reportPair(benchmark::State& state, double ours, double bare) {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / runs;
    state.counters["bare_s"] = bare / runs;
    state.counters["ratio"] = ours / bare;
}

// The bare loop's pieces: PKCS5_PBKDF2_HMAC at the envelope's cost, and
// AES-256-GCM straight through EVP, sealing or opening what sealing made.
crypto::Bytes bareKey(crypto::ByteView salt) {
    crypto::Bytes key(32);
    PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), salt.data(),
                      static_cast<int>(salt.size()), 600000, EVP_sha256(), 32, key.data());
    return key;
}

std::size_t bareSeal(crypto::ByteView key, crypto::ByteView nonce, crypto::ByteView plaintext,
                     crypto::Bytes& out) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    out.resize(plaintext.size() + 16);
    int length = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(context, out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(context, out.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
    EVP_CIPHER_CTX_free(context);
    return out.size();
}

bool bareOpen(crypto::ByteView key, crypto::ByteView nonce, crypto::ByteView sealed, crypto::Bytes& out) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const std::size_t body = sealed.size() - 16;
    out.resize(body);
    int length = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_DecryptUpdate(context, out.data(), &length, sealed.data(), static_cast<int>(body));
    crypto::Bytes tag(sealed.end() - 16, sealed.end());
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_DecryptFinal_ex(context, out.data() + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

PasswordItem passwordItem(std::int64_t n) {
    const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
    return PasswordItem(platform::Uuid::random(),
                        {.name = "service " + std::to_string(n),
                         .username = "user" + std::to_string(n) + "@example.com",
                         .password = platform::SecretBytes("pw-" + std::to_string(n * 7919) + "-Zq8!xT2#"),
                         .website = "https://example.com/login/" + std::to_string(n),
                         .notes = "imported from the old manager",
                         .common = {.folderPath = "Work/Team " + std::to_string(n % 20),
                                    .createdAt = now,
                                    .modifiedAt = now,
                                    .environments = {"prod"}}});
}

// A document of 10,000 passwords and its envelope, made once.
struct Documents {
    VaultExportAllContainer container;
    platform::SecretBytes document;
    crypto::Bytes envelope;
    // The envelope's own salt, nonce and ciphertext with tag, for the bare
    // opening.
    crypto::Bytes salt;
    crypto::Bytes nonce;
    crypto::Bytes sealed;

    static Documents& shared() {
        return bench::SharedFixtures::get<Documents>("documents", [] {
            auto made = std::make_unique<Documents>();
            made->container.exportedAt = platform::systemClock().now();
            for (std::int64_t n = 0; n < kItems; ++n) {
                made->container.passwords.push_back(passwordItem(n));
            }
            made->document = VaultExportFormat::encodeAllExport(made->container);
            made->envelope = ExportEncryptor::encrypt(made->document.span(), kPassword);
            const auto fields = EncryptedExportEnvelope::read(made->envelope).value();
            made->salt = *platform::base64::decode(fields.salt);
            made->nonce = *platform::base64::decode(fields.iv);
            made->sealed = *platform::base64::decode(fields.ciphertext);
            const auto tag = *platform::base64::decode(fields.tag);
            made->sealed.insert(made->sealed.end(), tag.begin(), tag.end());
            return made;
        });
    }
};

// The export file of 10,000 records, from the records to the envelope's
// bytes, beside the bare derivation and sealing of the same document.
void VaultExportFile(benchmark::State& state) {
    auto& documents = Documents::shared();
    double ours = 0;
    double bare = 0;
    crypto::Bytes scratch;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto document = VaultExportFormat::encodeAllExport(documents.container);
        const auto envelope = ExportEncryptor::encrypt(document.span(), kPassword);
        benchmark::DoNotOptimize(envelope.data());
        ours += secondsSince(start);

        start = Clock::now();
        const auto key = bareKey(documents.salt);
        bareSeal(key, documents.nonce, documents.document.span(), scratch);
        benchmark::DoNotOptimize(scratch.data());
        bare += secondsSince(start);
    }
    reportPair(state, ours, bare);
    state.counters["document_MB"] = static_cast<double>(documents.document.size()) / 1e6;
}

// The import of that file up to every record decoded, beside the bare
// derivation and opening of the same envelope.
void VaultImportFile(benchmark::State& state) {
    auto& documents = Documents::shared();
    double ours = 0;
    double bare = 0;
    crypto::Bytes scratch;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto document = ExportEncryptor::decrypt(documents.envelope, kPassword);
        const auto container = VaultExportFormat::decodeAllContainer(document.span());
        benchmark::DoNotOptimize(container.passwords.data());
        ours += secondsSince(start);

        start = Clock::now();
        const auto key = bareKey(documents.salt);
        if (!bareOpen(key, documents.nonce, documents.sealed, scratch)) {
            state.SkipWithError("the bare loop could not open the envelope");
        }
        benchmark::DoNotOptimize(scratch.data());
        bare += secondsSince(start);
    }
    reportPair(state, ours, bare);
}

// A vault stack over a folder of its own, with the import and export
// service.
struct ServedVault {
    explicit ServedVault(const std::filesystem::path& folder) : stack(folder, &service) {
        stack.repository.reload();
    }

    std::ostringstream log;
    CoreLogger logger{log, platform::systemClock()};
    VaultImportExportService service{logger, platform::systemClock()};
    bench::VaultStack stack;
};

// A vault of 10,000 passwords with their secrets, loaded.
struct FilledVault {
    bench::ScratchFolder scratch;
    std::unique_ptr<ServedVault> vault = std::make_unique<ServedVault>(scratch.path());
    // Every item's secret as the keychain seals it, for the bare loop.
    std::vector<crypto::Bytes> sealedSecrets;

    static FilledVault& shared() {
        return bench::SharedFixtures::get<FilledVault>("vault", [] {
            auto made = std::make_unique<FilledVault>();
            std::vector<PasswordMetadata> records;
            const auto key = crypto::randomBytes(32);
            for (std::int64_t n = 0; n < kItems; ++n) {
                const auto item = passwordItem(n);
                made->vault->stack.secrets.savePassword(item.password.span(), item.id());
                records.push_back(PasswordMetadata::make(item));
                made->sealedSecrets.push_back(
                    crypto::aes256GCMSeal(key, item.password.span(), {}, crypto::systemRandom()));
            }
            made->vault->stack.repository.saveAllMetadata(std::move(records), {}, {}, {}, {}, {});
            made->vault->stack.repository.reload();
            return made;
        });
    }
};

// The whole encrypted export of the vault as the Data tab makes it (every
// secret read from the keychain, the document, the envelope), beside the
// bare derivation, one opening per item secret and the document's sealing.
void VaultExportFromTheKeychain(benchmark::State& state) {
    auto& vault = FilledVault::shared();
    double ours = 0;
    double bare = 0;
    std::size_t documentSize = 0;
    crypto::Bytes scratch;
    const auto itemKey = crypto::randomBytes(32);
    for (auto _ : state) {
        auto start = Clock::now();
        const auto document = vault.vault->stack.repository.exportAllItemsData();
        const auto envelope = ExportEncryptor::encrypt(document.span(), kPassword);
        benchmark::DoNotOptimize(envelope.data());
        ours += secondsSince(start);
        documentSize = document.size();

        start = Clock::now();
        const auto key = bareKey(itemKey);
        for (const auto& sealed : vault.sealedSecrets) {
            benchmark::DoNotOptimize(crypto::aes256GCMOpen(itemKey, sealed, {}));
        }
        crypto::Bytes plain(documentSize, 'x');
        bareSeal(key, crypto::ByteView(itemKey).first(12), plain, scratch);
        benchmark::DoNotOptimize(scratch.data());
        bare += secondsSince(start);
    }
    reportPair(state, ours, bare);
}

// The whole encrypted import into an empty vault (the envelope opened, every
// record added through the repository in one change batch), beside its
// floor: the bare derivation, the envelope's opening and the document's
// read, then the item secrets as the keychain seals them inserted into a
// bare table of rows with the keychain's journal and sync, in one
// transaction with one commit. The two alternate which goes first. Beside
// the times, what each one's commit wrote to its database's log.
void VaultImportIntoTheKeychain(benchmark::State& state) {
    auto& documents = Documents::shared();
    double ours = 0;
    double bare = 0;
    crypto::Bytes scratch;
    const auto itemKey = crypto::randomBytes(32);
    std::vector<crypto::Bytes> sealedSecrets;
    for (const auto& item : documents.container.passwords) {
        sealedSecrets.push_back(
            crypto::aes256GCMSeal(itemKey, item.password.span(), {}, crypto::systemRandom()));
    }
    bool oursFirst = true;
    // What each one's commit wrote to its database's log.
    std::uintmax_t ourLog = 0;
    std::uintmax_t bareLog = 0;
    for (auto _ : state) {
        const auto ourImport = [&] {
            bench::ScratchFolder folder;
            ServedVault empty(folder.path());
            const auto start = Clock::now();
            const auto document = ExportEncryptor::decrypt(documents.envelope, kPassword);
            const auto imported =
                empty.stack.repository.importData(document.span(), VaultImportConflictPolicy::keepExisting);
            empty.stack.executor.runPending();
            ours += secondsSince(start);
            if (imported != kItems) {
                state.SkipWithError("the import stored fewer items");
            }
            std::error_code error;
            ourLog = std::filesystem::file_size(
                folder.path() / "keychain" /
                    (std::string(platform::EmbeddedKeychainBackend::kDatabaseFileName) + "-wal"),
                error);
        };
        const auto bareImport = [&] {
            bench::BareRows rows(0);
            const auto start = Clock::now();
            const auto key = bareKey(documents.salt);
            if (!bareOpen(key, documents.nonce, documents.sealed, scratch)) {
                state.SkipWithError("the bare loop could not open the envelope");
            }
            const auto container = VaultExportFormat::decodeAllContainer(scratch);
            benchmark::DoNotOptimize(container.passwords.data());
            rows.begin();
            for (std::size_t n = 0; n < sealedSecrets.size(); ++n) {
                rows.insert(static_cast<std::int64_t>(n), sealedSecrets[n]);
            }
            rows.commit();
            bare += secondsSince(start);
            bareLog = rows.logBytes();
        };
        if (oursFirst) {
            ourImport();
            bareImport();
        } else {
            bareImport();
            ourImport();
        }
        oursFirst = !oursFirst;
    }
    reportPair(state, ours, bare);
    state.counters["ours_log_MB"] = static_cast<double>(ourLog) / 1e6;
    state.counters["bare_log_MB"] = static_cast<double>(bareLog) / 1e6;
}

// What one change saves an import: the first `range(0)` passwords of the
// document added one by one through the repository inside a change batch
// (each with its own write of the stored list and its own durable commit
// of the keychain, as imports were stored before), beside the same adds as
// one all-or-nothing change (one write of the list and one commit at its
// end), each into an empty vault of its own.
void VaultImportItemByItem(benchmark::State& state) {
    auto& documents = Documents::shared();
    const auto count = static_cast<std::size_t>(state.range(0));
    double oneByOne = 0;
    double oneChange = 0;
    const auto addAll = [&](VaultRepository& repository) {
        for (std::size_t n = 0; n < count; ++n) {
            repository.addPassword(documents.container.passwords[n]);
        }
    };
    for (auto _ : state) {
        {
            bench::ScratchFolder folder;
            ServedVault empty(folder.path());
            auto& repository = empty.stack.repository;
            const auto start = Clock::now();
            {
                const VaultRepository::ChangeBatch batch(repository);
                addAll(repository);
            }
            empty.stack.executor.runPending();
            oneByOne += secondsSince(start);
        }
        {
            bench::ScratchFolder folder;
            ServedVault empty(folder.path());
            auto& repository = empty.stack.repository;
            const auto start = Clock::now();
            repository.changeAllOrNothing([&] { addAll(repository); });
            empty.stack.executor.runPending();
            oneChange += secondsSince(start);
            if (repository.passwords().size() != count) {
                state.SkipWithError("the change stored fewer items");
            }
        }
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["item_by_item_s"] = oneByOne / runs;
    state.counters["one_change_s"] = oneChange / runs;
    state.counters["ratio"] = oneByOne / oneChange;
}

} // namespace

BENCHMARK(VaultExportFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(VaultImportFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(VaultExportFromTheKeychain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(VaultImportIntoTheKeychain)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(VaultImportItemByItem)->Arg(1'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each export and import within 1.5 times its bare loop.
const bool exportFileLimited = quorvel::bench::limitedTo("VaultExportFile", 1.5, "ratio");
const bool importFileLimited = quorvel::bench::limitedTo("VaultImportFile", 1.5, "ratio");
const bool exportKeychainLimited = quorvel::bench::limitedTo("VaultExportFromTheKeychain", 1.5, "ratio");
const bool importKeychainLimited = quorvel::bench::limitedTo("VaultImportIntoTheKeychain", 1.5, "ratio");
