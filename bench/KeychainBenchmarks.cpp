// What the keychain layer costs over the database that holds its items: the
// add, update and read of one generic password through the keychain, beside
// the same row operations on a bare SQLite table of the same shape with the
// same journal (write-ahead log) and sync (FULL) settings, and the AES-256-GCM
// seal and open the keychain adds to every write and read. Writes wait for
// the disk, so every database figure is wall-clock time.

#include "Platform/Crypto/AEAD.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace quorvel::platform;
namespace fs = std::filesystem;

// bindKey hands the bytes of this string and of kService to SQLite without a copy, so both must
// stay unchanged for the whole run.
const std::string kGroup = "Q7RV4TEAM2.app.quorvel";
const std::string kService = "bench.service";
// 33 bytes of text; the length decides how much is sealed and how large the bare rows are.
constexpr std::string_view kSecret = "correct horse battery staple 0123";

// A view, not a copy: the text behind it must outlive the call that takes the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using quorvel::bench::ScratchFolder;

// Builds a new query for each call, so the timed loops also pay for its strings.
KeychainQuery query(std::string account) {
    KeychainQuery query;
    query.service = kService;
    query.account = std::move(account);
    query.useDataProtectionKeychain = true;
    return query;
}

// The folder is declared first because the keychain's initializer reads its path; it is also
// destroyed last, after the keychain that uses it.
struct KeychainUnderTest {
    ScratchFolder folder;
    Keychain keychain{std::make_shared<EmbeddedKeychainBackend>(folder.path()), systemClock(), {kGroup}};
};

// The keychain's table without the keychain: the same columns and unique
// key, the same pragmas, statements prepared once, no sealing.
class BareTable {
public:
    BareTable() {
        const auto path = folder_.path() / "bare.db";
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot open the bare database");
        }
        exec("PRAGMA journal_mode = WAL");
        // In WAL mode FULL syncs the log at every commit, while NORMAL would leave that to
        // checkpoints. With no explicit transaction each write commits by itself, so each one pays
        // for a sync.
        exec("PRAGMA synchronous = FULL");
        // There is no IF NOT EXISTS, so this needs a database without the table. The UNIQUE key
        // also gives SQLite the index that the update and the read look rows up by.
        exec("CREATE TABLE items (id INTEGER PRIMARY KEY, part INTEGER NOT NULL, access_group TEXT NOT NULL, "
             "service TEXT NOT NULL, account TEXT NOT NULL, label TEXT, created INTEGER NOT NULL, "
             "modified INTEGER NOT NULL, sealed BLOB NOT NULL, UNIQUE (part, access_group, service, "
             "account))");
        // Both writing statements number their parameters alike: 1 to 3 the key, 4 the time, 5 the
        // sealed bytes. That lets write() bind either one; here ?4 fills created and modified
        // together.
        insert_ =
            prepare("INSERT INTO items (part, access_group, service, account, label, created, modified, "
                    "sealed) VALUES (0, ?1, ?2, ?3, NULL, ?4, ?4, ?5)");
        update_ = prepare("UPDATE items SET sealed = ?5, modified = ?4 WHERE part = 0 AND access_group = ?1 "
                          "AND service = ?2 AND account = ?3");
        // The unique key allows one match at most. The order of the columns matters, as read()
        // takes sealed by its position.
        select_ = prepare("SELECT id, part, access_group, service, account, label, created, modified, sealed "
                          "FROM items WHERE part = 0 AND access_group = ?1 AND service = ?2 AND account = ?3 "
                          "ORDER BY id LIMIT 1");
    }
    ~BareTable() {
        // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
        // still open.
        for (auto* statement : {insert_, update_, select_}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(db_);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    BareTable(const BareTable&) = delete;
    BareTable& operator=(const BareTable&) = delete;

    // False on any failed step, including an account already in the table, which breaks the unique
    // key.
    bool insert(const std::string& account, std::span<const std::uint8_t> row) {
        return write(insert_, account, row);
    }
    bool update(const std::string& account, std::span<const std::uint8_t> row) {
        // An UPDATE that matches no row still ends in SQLITE_DONE, so the count of changed rows is
        // what tells a missing account from a real update.
        return write(update_, account, row) && sqlite3_changes(db_) == 1;
    }
    // Gives an empty vector when no row matches.
    std::vector<std::uint8_t> read(const std::string& account) {
        bindKey(select_, account);
        std::vector<std::uint8_t> out;
        if (sqlite3_step(select_) == SQLITE_ROW) {
            // Columns count from 0, so 8 is the ninth, sealed. The pointer belongs to the
            // statement and ends with its reset, so the bytes are copied out first.
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(select_, 8));
            out.assign(data, data + sqlite3_column_bytes(select_, 8));
        }
        sqlite3_reset(select_);
        return out;
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }
    // The caller owns the statement; those kept in the members are finalized by the destructor.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        return statement;
    }
    void bindKey(sqlite3_stmt* statement, const std::string& account) {
        sqlite3_bind_text(statement, 1, kGroup.data(), static_cast<int>(kGroup.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, kService.data(), static_cast<int>(kService.size()), SQLITE_STATIC);
        // TRANSIENT makes SQLite copy the account, as callers pass short-lived strings; the group
        // and service above live as long as the program.
        sqlite3_bind_text(statement, 3, account.data(), static_cast<int>(account.size()), SQLITE_TRANSIENT);
    }
    bool write(sqlite3_stmt* statement, const std::string& account, std::span<const std::uint8_t> row) {
        bindKey(statement, account);
        // A counter in place of the time: the first write stores 1, the next 2, with no system
        // clock read.
        sqlite3_bind_int64(statement, 4, ++clock_);
        // The row is borrowed, not copied, and must live until the step is done. The binding
        // survives the reset, but the next write replaces it before stepping again.
        sqlite3_bind_blob(statement, 5, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        // Reset after failure too, or the statement could not be bound again for the next write;
        // the outcome is already kept in done.
        sqlite3_reset(statement);
        return done;
    }

    ScratchFolder folder_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    std::int64_t clock_ = 0;
};

// A row as large as the keychain stores for the secret: nonce, the secret's
// bytes and the tag.
std::vector<std::uint8_t> rowOfSealedSize() {
    // With a 12-byte nonce and a 16-byte tag, the 33-byte secret makes a row of 61 bytes. The
    // filler is never opened, so only its size matters.
    return std::vector<std::uint8_t>(crypto::kAESGCMNonceSize + kSecret.size() + crypto::kAESGCMTagSize,
                                     0x5a);
}

void KeychainAdd(benchmark::State& state) {
    KeychainUnderTest under;
    // Each call of this function starts with a new folder, so numbering from 0 cannot meet an
    // account of an earlier call.
    std::int64_t next = 0;
    for (auto _ : state) {
        if (under.keychain.add(query("account-" + std::to_string(next++)), bytesOf(kSecret)) !=
            errSecSuccess) {
            // SkipWithError does not leave the loop by itself, so the break must follow it.
            state.SkipWithError("the keychain refused an add");
            break;
        }
    }
}

void BareSQLiteInsert(benchmark::State& state) {
    BareTable table;
    const auto row = rowOfSealedSize();
    std::int64_t next = 0;
    for (auto _ : state) {
        if (!table.insert("account-" + std::to_string(next++), row)) {
            state.SkipWithError("the insert failed");
            break;
        }
    }
}

void KeychainUpdate(benchmark::State& state) {
    KeychainUnderTest under;
    // Stored before the loop, so the add is not timed and every update finds its item.
    if (under.keychain.add(query("account"), bytesOf(kSecret)) != errSecSuccess) {
        state.SkipWithError("the keychain refused an add");
        return;
    }
    for (auto _ : state) {
        if (under.keychain.update(query("account"), bytesOf(kSecret)) != errSecSuccess) {
            state.SkipWithError("the keychain refused an update");
            break;
        }
    }
}

void BareSQLiteUpdate(benchmark::State& state) {
    BareTable table;
    const auto row = rowOfSealedSize();
    if (!table.insert("account", row)) {
        state.SkipWithError("the insert failed");
        return;
    }
    for (auto _ : state) {
        if (!table.update("account", row)) {
            state.SkipWithError("the update failed");
            break;
        }
    }
}

void KeychainRead(benchmark::State& state) {
    KeychainUnderTest under;
    if (under.keychain.add(query("account"), bytesOf(kSecret)) != errSecSuccess) {
        state.SkipWithError("the keychain refused an add");
        return;
    }
    for (auto _ : state) {
        // Declared inside the loop, so making and destroying the item count towards the read.
        KeychainItem item;
        if (under.keychain.copyMatching(query("account"), item) != errSecSuccess) {
            state.SkipWithError("the keychain refused a read");
            break;
        }
        benchmark::DoNotOptimize(item.data.span().data());
    }
}

void BareSQLiteRead(benchmark::State& state) {
    BareTable table;
    if (!table.insert("account", rowOfSealedSize())) {
        state.SkipWithError("the insert failed");
        return;
    }
    for (auto _ : state) {
        auto row = table.read("account");
        benchmark::DoNotOptimize(row.data());
    }
}

// What the keychain's read and insert cannot avoid: the row operation plus
// one AES-256-GCM open or seal.
void BareSQLiteReadAndOpen(benchmark::State& state) {
    BareTable table;
    const auto key = crypto::randomBytes(crypto::kAES256GCMKeySize);
    // GCM authenticates this text with the secret: open must get the same bytes as seal, or the
    // tag does not match. It is built once, outside the timing.
    const std::string associated = "quorvel.keychain.item.v1 0 " + kGroup + " " + kService + " account";
    if (!table.insert("account", crypto::aes256GCMSeal(key, bytesOf(kSecret), bytesOf(associated),
                                                       crypto::systemRandom()))) {
        state.SkipWithError("the insert failed");
        return;
    }
    for (auto _ : state) {
        auto opened = crypto::aes256GCMOpen(key, table.read("account"), bytesOf(associated));
        if (!opened) {
            state.SkipWithError("a sealed secret did not open");
            break;
        }
        benchmark::DoNotOptimize(opened->span().data());
    }
}

void BareSQLiteInsertAndSeal(benchmark::State& state) {
    BareTable table;
    const auto key = crypto::randomBytes(crypto::kAES256GCMKeySize);
    // One text serves every row although the accounts differ, because nothing here opens them
    // again.
    const std::string associated = "quorvel.keychain.item.v1 0 " + kGroup + " " + kService + " account";
    std::int64_t next = 0;
    for (auto _ : state) {
        const auto sealed =
            crypto::aes256GCMSeal(key, bytesOf(kSecret), bytesOf(associated), crypto::systemRandom());
        if (!table.insert("account-" + std::to_string(next++), sealed)) {
            state.SkipWithError("the insert failed");
            break;
        }
    }
}

// No database takes part, so this is the cost of the cryptography alone.
void SealAndOpen(benchmark::State& state) {
    const auto key = crypto::randomBytes(crypto::kAES256GCMKeySize);
    const std::string associated = "quorvel.keychain.item.v1 0 " + kGroup + " " + kService + " account";
    for (auto _ : state) {
        const auto sealed =
            crypto::aes256GCMSeal(key, bytesOf(kSecret), bytesOf(associated), crypto::systemRandom());
        auto opened = crypto::aes256GCMOpen(key, sealed, bytesOf(associated));
        if (!opened) {
            state.SkipWithError("a sealed secret did not open");
            break;
        }
        benchmark::DoNotOptimize(opened->span().data());
    }
}

const bool addCompared = quorvel::bench::besideBaseline("KeychainAdd", "BareSQLiteInsert");
const bool updateCompared = quorvel::bench::besideBaseline("KeychainUpdate", "BareSQLiteUpdate");
// UseRealTime adds "/real_time" to the registered name, so the slash fits BareSQLiteRead and not
// BareSQLiteReadAndOpen.
const bool readCompared = quorvel::bench::besideBaseline("KeychainRead", "BareSQLiteRead/");

// By default the library reports CPU time, which leaves out the time a thread sleeps while the
// disk syncs.
BENCHMARK(KeychainAdd)->UseRealTime();
BENCHMARK(BareSQLiteInsert)->UseRealTime();
BENCHMARK(BareSQLiteInsertAndSeal)->UseRealTime();
BENCHMARK(KeychainUpdate)->UseRealTime();
BENCHMARK(BareSQLiteUpdate)->UseRealTime();
BENCHMARK(KeychainRead)->UseRealTime();
BENCHMARK(BareSQLiteRead)->UseRealTime();
BENCHMARK(BareSQLiteReadAndOpen)->UseRealTime();
// Pure computation, so CPU time is the right measure here.
BENCHMARK(SealAndOpen);

} // namespace
