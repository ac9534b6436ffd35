// What one change to a large vault costs: add, update and delete of one
// password, a cold load of the whole vault (with and without deletion
// markers of earlier items) and a search of the lists held, at 100, 1,000
// and 10,000 items, beside the same change to one row of a bare SQLite table
// of as many rows with the keychain's journal and sync settings; a change at
// 10,000 items beside the bare write of a file the size of its snapshot and
// the change at 1,000, in turn; and the
// check before every list of the bridge, with nothing changed and after
// another process's change. The vault
// runs over the real keychain, metadata store and snapshot file, as a
// process builds them. Writes wait for the disk, so every figure is
// wall-clock time.

#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include "BareRows.hpp"
#include "BenchMain.hpp"
#include "KeychainFoundation.hpp"
#include "ScratchFolder.hpp"
#include "TimedRuns.hpp"
#include "VaultStack.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quorvel;
using platform::Uuid;
using Clock = std::chrono::steady_clock;
using quorvel::bench::BareRowDelete;
using quorvel::bench::BareRowInsert;
using quorvel::bench::BareRowUpdate;
namespace fs = std::filesystem;

using quorvel::bench::VaultStack;

// Dates in whole seconds, as storage keeps them: a vault set up with
// finer ones would read back changed, and the first timed change would
// write every record again instead of one.
PasswordItem passwordItem(const Uuid& id, std::int64_t n) {
    const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
    return PasswordItem(id, {.name = "item " + std::to_string(n * 7919 % 100003),
                             .username = "user" + std::to_string(n),
                             .password = platform::SecretBytes("secret-" + std::to_string(n)),
                             .website = "https://example.com/" + std::to_string(n),
                             .common = {.createdAt = now, .modifiedAt = now}});
}

// A vault of `size` passwords with their secrets, loaded, kept for every
// benchmark of that size; `markers` deletion markers of earlier items too.
class FilledVault {
public:
    static FilledVault& ofSize(std::int64_t size, std::int64_t markers = 0) {
        return quorvel::bench::SharedFixtures::get<FilledVault>(
            std::to_string(size) + "/" + std::to_string(markers),
            [&] { return std::unique_ptr<FilledVault>(new FilledVault(size, markers)); });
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
        // The first change after the fill writes the command-line snapshot
        // and the stored list for the first time, whole (about 70 ms at
        // 10,000 items): made here, so that the first benchmark of a size
        // does not pay for the fixture's set-up in its mean.
        if (size > 0) {
            auto item = stack_->repository.passwords().front().makeItem(platform::SecretBytes("settled"));
            item.common.modifiedAt = platform::floorToWholeSeconds(platform::systemClock().now());
            stack_->repository.updatePassword(item);
            stack_->executor.runPending();
        }
    }

    quorvel::bench::ScratchFolder scratch_;
    std::unique_ptr<VaultStack> stack_;
    std::int64_t next_ = 0;
};

// Each change is a burst of its own: its snapshot is written before the
// next, as when a person makes one change at a time.
void VaultAdd(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    for (auto _ : state) {
        repository.addPassword(passwordItem(Uuid::random(), vault.nextNumber()));
        vault.stack().executor.runPending();
    }
}

// Ten adds in one burst, as an import or a script makes them: one snapshot.
void VaultAddBurstOfTen(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    for (auto _ : state) {
        for (int n = 0; n < 10; ++n) {
            repository.addPassword(passwordItem(Uuid::random(), vault.nextNumber()));
        }
        vault.stack().executor.runPending();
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
        vault.stack().executor.runPending();
    }
}

void VaultDelete(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    for (auto _ : state) {
        state.PauseTiming();
        const auto item = passwordItem(Uuid::random(), vault.nextNumber());
        repository.addPassword(item);
        vault.stack().executor.runPending();
        state.ResumeTiming();
        repository.deletePassword(item.id());
        vault.stack().executor.runPending();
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

// The same through the check the bridge's lists use: with nothing changed
// it reads only the keychain's change stamps.
void VaultReloadIfChangedUnchanged(benchmark::State& state) {
    auto& repository = FilledVault::ofSize(state.range(0)).stack().repository;
    repository.reload();
    for (auto _ : state) {
        repository.reloadIfChanged();
        benchmark::DoNotOptimize(repository.passwords().data());
    }
    if (repository.passwords().size() < static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the check lost items");
    }
}

// The check after another process renamed one password: the full reload,
// which must show the new name.
void VaultReloadIfChangedAfterForeignChange(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    VaultStack other(vault.folder());
    other.repository.reload();
    repository.reload();
    for (auto _ : state) {
        state.PauseTiming();
        auto item = other.repository.password(other.repository.passwords().front());
        item.name = "changed " + std::to_string(vault.nextNumber());
        item.common.modifiedAt = platform::systemClock().now();
        other.repository.updatePassword(item);
        other.executor.runPending();
        state.ResumeTiming();
        repository.reloadIfChanged();
        state.PauseTiming();
        if (std::ranges::find(repository.passwords(), item.name, &PasswordMetadata::name) ==
            repository.passwords().end()) {
            state.SkipWithError("the change was not seen");
            break;
        }
        state.ResumeTiming();
    }
}

// A search keystroke over the lists held. The first search after a load
// folds every text, which the later ones keep: the median and 99th
// percentile are of each search timed by itself, the first among them. The
// target at 10,000 items: a median under 1 ms.
void VaultSearch(benchmark::State& state) {
    auto& vault = FilledVault::ofSize(state.range(0));
    auto& repository = vault.stack().repository;
    quorvel::bench::TimedRuns searches(state, "ms");
    std::size_t found = 0;
    searches.timeEach(
        [&] {
            auto results = repository.search("Item 42");
            found = results.passwords.size();
            benchmark::DoNotOptimize(results.passwords.data());
            return true;
        },
        "");
    searches.report();
    state.counters["found"] = static_cast<double>(found);
    if (state.range(0) >= 10'000) {
        state.counters["target_p50_ms"] = 1.0;
    }
}

// One rename of a password, as VaultUpdate makes it.
void renameOnePassword(FilledVault& vault, std::size_t index) {
    auto& repository = vault.stack().repository;
    const auto& record = repository.passwords().at(index % repository.passwords().size());
    auto item = record.makeItem(platform::SecretBytes("changed"));
    item.name = "changed " + std::to_string(vault.nextNumber());
    item.common.modifiedAt = platform::systemClock().now();
    repository.updatePassword(item);
    vault.stack().executor.runPending();
}

// What the snapshot's format leaves as the floor of a change: writing a file
// of its size anew, syncing it, renaming it over the old one and syncing the
// folder, with nothing else done.
class BareSnapshotWrite {
public:
    BareSnapshotWrite(const fs::path& folder, std::size_t size) : folder_(folder), text_(size, 'x') {}

    bool write() {
        const fs::path temporary = folder_ / "snapshot.tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        bool ok =
            ::write(fd, text_.data(), text_.size()) == static_cast<ssize_t>(text_.size()) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temporary.c_str(), (folder_ / "snapshot.json").c_str()) == 0;
        const int directory = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && directory >= 0 && ::fsync(directory) == 0;
        if (directory >= 0) {
            ::close(directory);
        }
        return ok;
    }

private:
    fs::path folder_;
    std::string text_;
};

// One change at 10,000 items beside its floor and the change at 1,000,
// measured in turn in every run (which goes first alternates): the bare
// write, sync and rename of a file the size of the 10,000-item snapshot,
// and a rename of one password at 1,000 items. The target: the change at
// 10,000 items at most the bare write plus 1.2 times the change at 1,000
// (medians).
void VaultChangeBesideSnapshotFloor(benchmark::State& state) {
    auto& large = FilledVault::ofSize(10'000);
    auto& small = FilledVault::ofSize(1'000);
    const auto snapshot = large.stack().snapshots.fileURL();
    std::error_code error;
    const auto size = fs::file_size(snapshot, error);
    if (error) {
        state.SkipWithError("the 10,000-item vault has no snapshot");
        return;
    }
    quorvel::bench::ScratchFolder scratch;
    BareSnapshotWrite bare(scratch.path(), static_cast<std::size_t>(size));
    quorvel::bench::TimedRuns changes(state, "ms");
    std::vector<double> floors;
    std::vector<double> smallChanges;
    const auto milliseconds = [](Clock::duration elapsed) {
        return std::chrono::duration<double, std::milli>(elapsed).count();
    };
    std::size_t index = 0;
    for (auto _ : state) {
        const auto others = [&] {
            auto started = Clock::now();
            const bool wrote = bare.write();
            floors.push_back(milliseconds(Clock::now() - started));
            started = Clock::now();
            renameOnePassword(small, index);
            smallChanges.push_back(milliseconds(Clock::now() - started));
            return wrote;
        };
        bool wrote = true;
        if (index % 2 == 1) {
            wrote = others();
        }
        const auto started = Clock::now();
        renameOnePassword(large, index);
        changes.add(Clock::now() - started);
        if (index % 2 == 0) {
            wrote = others();
        }
        ++index;
        if (!wrote) {
            state.SkipWithError("the bare snapshot write failed");
            return;
        }
    }
    changes.report();
    const auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double floor = median(floors);
    const double small1000 = median(smallChanges);
    const double target = floor + 1.2 * small1000;
    state.counters["snapshot_bytes"] = static_cast<double>(size);
    state.counters["bare_write_p50_ms"] = floor;
    state.counters["change_1000_p50_ms"] = small1000;
    state.counters["target_p50_ms"] = target;
    state.counters["ratio_to_target"] = state.counters["p50_ms"].value / target;
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    // Few rounds: before this vault kept its lists, one change at the
    // largest size took most of a second.
    benchmark->Arg(100)->Arg(1'000)->Arg(10'000)->Iterations(10)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}

const bool addCompared = quorvel::bench::besideBaseline("VaultAdd/", "BareRowInsert/");
const bool updateCompared = quorvel::bench::besideBaseline("VaultUpdate/", "BareRowUpdate/");
const bool deleteCompared = quorvel::bench::besideBaseline("VaultDelete/", "BareRowDelete/");
// A search keystroke at 10,000 items, and a change there against its floor.
const bool searchLimited = quorvel::bench::limitedTo("VaultSearch/10000", 1.0);
const bool changeLimited =
    quorvel::bench::limitedTo("VaultChangeBesideSnapshotFloor", 1.0, "ratio_to_target");

BENCHMARK(VaultAdd)->Apply(sizes);
BENCHMARK(VaultAddBurstOfTen)->Arg(10'000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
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
BENCHMARK(VaultReloadIfChangedUnchanged)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(VaultReloadIfChangedAfterForeignChange)->Apply(sizes);
BENCHMARK(VaultChangeBesideSnapshotFloor)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VaultSearch)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
