// What one change to a large vault costs: add, update and delete of one
// password, a cold load of the whole vault (with and without deletion
// markers of earlier items) and a search of the lists held, at 100, 1,000
// and 10,000 items, beside the same change to one row of a bare SQLite table
// of as many rows with the keychain's journal and sync settings. The vault
// runs over the real keychain, metadata store and snapshot file, as a
// process builds them. Writes wait for the disk, so every figure is
// wall-clock time.

#include "KeysteadData/CLI/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
using platform::Uuid;
namespace fs = std::filesystem;

const std::string kGroup = "Q7RV4TEAM2.app.quorvel";

// One process's vault stack over `folder`, as the app or the bridge builds
// it; the constructing thread is its main thread.
struct VaultStack {
    explicit VaultStack(const fs::path& folder)
        : keychain(std::make_shared<platform::EmbeddedKeychainBackend>(folder / "keychain"),
                   platform::systemClock(), {kGroup}),
          defaults("reconciliation", folder / "defaults"),
          reconciler(defaults, LegacyICloudSyncReconciler::StoreRole::other, folder / "reconcile.lock",
                     false),
          secrets(keychain, reconciler), metadataKeychain(keychain, reconciler),
          metadata(metadataKeychain, reconciler, std::nullopt, folder / VaultMetadataStore::kLockFileName),
          snapshots(folder / "support"), distributed(folder / "notifications"),
          repository(secrets, metadata, &snapshots, VaultExternalChangeNotifier(local, distributed),
                     platform::systemClock(), executor) {}

    platform::Keychain keychain;
    platform::UserDefaults defaults;
    LegacyICloudSyncReconciler reconciler;
    VaultKeychainStore secrets;
    SecurityVaultMetadataKeychainStore metadataKeychain;
    VaultMetadataStore metadata;
    VaultCLIMetadataSnapshotStore snapshots;
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed;
    platform::MainExecutor executor;
    VaultRepository repository;
};

PasswordItem passwordItem(const Uuid& id, std::int64_t n) {
    return PasswordItem(id, {.name = "item " + std::to_string(n * 7919 % 100003),
                             .username = "user" + std::to_string(n),
                             .password = platform::SecretBytes("secret-" + std::to_string(n)),
                             .website = "https://example.com/" + std::to_string(n),
                             .common = {.createdAt = platform::systemClock().now(),
                                        .modifiedAt = platform::systemClock().now()}});
}

// A vault of `size` passwords with their secrets, loaded, kept for every
// benchmark of that size; `markers` deletion markers of earlier items too.
class FilledVault {
public:
    static FilledVault& ofSize(std::int64_t size, std::int64_t markers = 0) {
        static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<FilledVault>> vaults;
        auto& vault = vaults[{size, markers}];
        if (!vault) {
            vault.reset(new FilledVault(size, markers));
        }
        return *vault;
    }

    const fs::path& folder() const noexcept { return scratch_.path(); }
    VaultStack& stack() { return *stack_; }
    std::int64_t nextNumber() { return next_++; }

private:
    FilledVault(std::int64_t size, std::int64_t markers) : stack_(std::make_unique<VaultStack>(folder())) {
        std::vector<PasswordMetadata> records;
        for (std::int64_t n = 0; n < size; ++n) {
            const auto item = passwordItem(Uuid::random(), nextNumber());
            stack_->secrets.savePassword(item.password.span(), item.id());
            records.push_back(PasswordMetadata::make(item));
        }
        stack_->repository.saveAllMetadata(std::move(records), {}, {}, {}, {}, {});
        std::vector<PasswordDeletionTombstone> tombstones;
        for (std::int64_t n = 0; n < markers; ++n) {
            tombstones.push_back(
                {Uuid::random(), platform::floorToWholeSeconds(platform::systemClock().now())});
        }
        if (!tombstones.empty()) {
            stack_->metadata.recordPasswordTombstones(tombstones);
        }
        stack_->repository.reload();
    }

    quorvel::bench::ScratchFolder scratch_;
    std::unique_ptr<VaultStack> stack_;
    std::int64_t next_ = 0;
};

void VaultAdd(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    for (auto _ : state) {
        repository.addPassword(passwordItem(Uuid::random(), vault.nextNumber()));
    }
}

void VaultUpdate(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    std::size_t index = 0;
    for (auto _ : state) {
        const auto& record = repository.passwords().at(index++ % repository.passwords().size());
        auto item = record.makeItem(platform::SecretBytes("changed"));
        item.name = "changed " + std::to_string(vault.nextNumber());
        item.common.modifiedAt = platform::systemClock().now();
        repository.updatePassword(item);
    }
}

void VaultDelete(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    for (auto _ : state) {
        state.PauseTiming();
        const auto item = passwordItem(Uuid::random(), vault.nextNumber());
        repository.addPassword(item);
        state.ResumeTiming();
        repository.deletePassword(item.id());
    }
}

// A process starting over the vault: a new stack, nothing read yet.
void loadCold(benchmark::State& state, FilledVault& vault) {
    for (auto _ : state) {
        state.PauseTiming();
        auto stack = std::make_unique<VaultStack>(vault.folder());
        state.ResumeTiming();
        stack->repository.reload();
        benchmark::DoNotOptimize(stack->repository.passwords().data());
        state.PauseTiming();
        if (stack->repository.passwords().size() < static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the load lost items");
        }
        stack.reset();
        state.ResumeTiming();
    }
}

void VaultLoad(benchmark::State& state) {
    loadCold(state, FilledVault::ofSize(state.range(0)));
}

void VaultLoadWithDeletionMarkers(benchmark::State& state) {
    loadCold(state, FilledVault::ofSize(state.range(0), state.range(0)));
}

// What every list of the bridge pays before it reads the repository: a
// reload of a vault that nothing changed since the last one.
void VaultReloadUnchanged(benchmark::State& state) {
    auto& repository = FilledVault::ofSize(state.range(0)).stack().repository;
    for (auto _ : state) {
        repository.reload();
        benchmark::DoNotOptimize(repository.passwords().data());
    }
    if (repository.passwords().size() < static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the reload lost items");
    }
}

void VaultSearch(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    for (auto _ : state) {
        auto results = repository.search("Item 42");
        benchmark::DoNotOptimize(results.passwords.data());
    }
}

// One row per item in a table of the keychain's shape, with its journal and
// sync settings: what storing one item costs the database alone.
class BareRows {
public:
    explicit BareRows(std::int64_t size) {
        const auto path = folder_.path() / "bare.db";
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot open the bare database");
        }
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = FULL");
        exec("CREATE TABLE items (id INTEGER PRIMARY KEY, account TEXT NOT NULL UNIQUE, modified INTEGER, "
             "row BLOB NOT NULL)");
        exec("BEGIN");
        for (std::int64_t n = 0; n < size; ++n) {
            insert(n);
        }
        exec("COMMIT");
        next_ = size;
    }
    ~BareRows() { sqlite3_close(db_); }
    BareRows(const BareRows&) = delete;
    BareRows& operator=(const BareRows&) = delete;

    std::int64_t next() { return next_++; }

    void insert(std::int64_t n) { run("INSERT INTO items (account, modified, row) VALUES (?1, 0, ?2)", n); }
    void update(std::int64_t n) {
        run("UPDATE items SET modified = modified + 1, row = ?2 WHERE account = ?1", n);
    }
    void remove(std::int64_t n) {
        run("DELETE FROM items WHERE account = ?1 AND length(?2) > 0", n);
        if (sqlite3_changes(db_) != 1) {
            throw std::runtime_error("no row to delete");
        }
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }
    void run(const char* sql, std::int64_t n) {
        auto& statement = statements_[sql];
        if (statement == nullptr && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        static const std::vector<std::uint8_t> row(300, 0x5a);
        const auto account = std::to_string(n);
        sqlite3_bind_text(statement, 1, account.data(), static_cast<int>(account.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (result != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }

    quorvel::bench::ScratchFolder folder_;
    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> statements_;
    std::int64_t next_ = 0;
};

void BareRowInsert(benchmark::State& state) {
    BareRows rows(state.range(0));
    for (auto _ : state) {
        rows.insert(rows.next());
    }
}

void BareRowUpdate(benchmark::State& state) {
    BareRows rows(state.range(0));
    std::int64_t n = 0;
    for (auto _ : state) {
        rows.update(n++ % state.range(0));
    }
}

void BareRowDelete(benchmark::State& state) {
    BareRows rows(state.range(0));
    std::int64_t n = 0;
    for (auto _ : state) {
        rows.remove(n++);
    }
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    // Few rounds: before this vault kept its lists, one change at the
    // largest size took most of a second.
    benchmark->Arg(100)->Arg(1'000)->Arg(10'000)->Iterations(10)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}

BENCHMARK(VaultAdd)->Apply(sizes);
BENCHMARK(BareRowInsert)->Apply(sizes);
BENCHMARK(VaultUpdate)->Apply(sizes);
BENCHMARK(BareRowUpdate)->Apply(sizes);
BENCHMARK(VaultDelete)->Apply(sizes);
BENCHMARK(BareRowDelete)->Apply(sizes);
BENCHMARK(VaultLoad)->Apply(sizes);
BENCHMARK(VaultLoadWithDeletionMarkers)
    ->Arg(10'000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(VaultReloadUnchanged)->Apply(sizes);
BENCHMARK(VaultSearch)->Apply(sizes);

} // namespace
