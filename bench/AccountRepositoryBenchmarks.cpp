// What one change to a long list of OTP accounts costs: add, update and
// delete of one account at 5,000 accounts, beside the same change to one row
// of a bare SQLite table of as many rows with the keychain's journal and sync
// settings. The repository runs over the real keychain and metadata store, as
// a process builds them. Writes wait for the disk, so every figure is
// wall-clock time.

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Accounts/ImportExportService.hpp"
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include "BareRows.hpp"
#include "BenchMain.hpp"
#include "KeychainFoundation.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
using platform::Uuid;
using quorvel::bench::BareRowDelete;
using quorvel::bench::BareRowInsert;
using quorvel::bench::BareRowUpdate;
namespace fs = std::filesystem;

// One process's account stack over `folder`; the constructing thread is its
// main thread.
struct AccountStack : quorvel::bench::KeychainFoundation {
    // Members are built in the order they are declared below, not in the order of this list, and
    // each takes references to earlier ones. The keychain and the reconciler come from the base,
    // which is complete before any of them.
    explicit AccountStack(const fs::path& folder)
        : KeychainFoundation(folder), logger(log, platform::systemClock()), secrets(keychain, reconciler),
          metadata(secrets, reconciler, logger, folder / MetadataStore::kLockFileName),
          service(logger, notifications, platform::systemClock()),
          repository(secrets, metadata, nullptr, service, platform::systemClock(), executor) {}

    // The stream comes before the logger that writes to it, and the repository comes last.
    // Destruction runs in reverse, so the repository goes while everything it was built from still
    // exists. Keep this order when adding a member.
    std::ostringstream log;
    CoreLogger logger;
    KeychainStore secrets;
    MetadataStore metadata;
    platform::NotificationCenter notifications;
    ImportExportService service;
    platform::MainExecutor executor;
    AccountRepository repository;
};

// Makes account number n. For n = 100 the issuer is "Issuer 3" (100 % 97), the user is user100 and
// there is no folder, since 100 is not a multiple of 3. The number also ends the secret, so no two
// numbers share one.
Account account(const Uuid& id, std::int64_t n) {
    const auto now = platform::systemClock().now();
    return Account(id, "Issuer " + std::to_string(n % 97), "user" + std::to_string(n) + "@example.com",
                   n % 3 == 0 ? std::optional<std::string>("Work") : std::nullopt,
                   platform::SecretBytes("JBFHX9CSUMMI2IFV" + std::to_string(n)), OTPAlgorithm::sha1, 6,
                   OTPType::totp, 30, 0, now, now, false, true, false, std::nullopt, std::nullopt, false);
}

// `size` accounts with their secrets, loaded, kept for every benchmark.
class FilledAccounts {
public:
    static FilledAccounts& ofSize(std::int64_t size) {
        // The size as text is the key, so benchmarks asking for the same size name the same
        // fixture. The plain new is needed because make_unique cannot reach the private
        // constructor, while this lambda can.
        return quorvel::bench::SharedFixtures::get<FilledAccounts>(
            std::to_string(size), [&] { return std::unique_ptr<FilledAccounts>(new FilledAccounts(size)); });
    }

    AccountStack& stack() { return *stack_; }
    // The count only goes up. After a fill of 5,000 the next number is 5000, so accounts and
    // labels made later never repeat an earlier number.
    std::int64_t nextNumber() { return next_++; }

private:
    // The body runs after all members are initialised, so nextNumber() may already be called here
    // even though next_ is declared last.
    explicit FilledAccounts(std::int64_t size) : stack_(std::make_unique<AccountStack>(scratch_.path())) {
        std::vector<Account> accounts;
        for (std::int64_t n = 0; n < size; ++n) {
            accounts.push_back(account(Uuid::random(), nextNumber()));
        }
        stack_->repository.addAccounts(std::move(accounts));
        stack_->repository.load();
    }

    // Declared before stack_, which is opened on its path, so the folder object also outlives the
    // stack.
    quorvel::bench::ScratchFolder scratch_;
    std::unique_ptr<AccountStack> stack_;
    std::int64_t next_ = 0;
};

void AccountAdd(benchmark::State& state) {
    auto& accounts = FilledAccounts::ofSize(state.range(0));
    auto& repository = accounts.stack().repository;
    // Making the account is part of the measured time. Added accounts stay in the fixture, so the
    // list grows a little with each pass.
    for (auto _ : state) {
        repository.addAccount(account(Uuid::random(), accounts.nextNumber()));
    }
}

void AccountUpdate(benchmark::State& state) {
    auto& accounts = FilledAccounts::ofSize(state.range(0));
    auto& repository = accounts.stack().repository;
    std::size_t index = 0;
    for (auto _ : state) {
        // A copy is changed, not the repository's own record. The remainder keeps the index inside
        // the list: ten passes touch rows 0 to 9, and a longer run would start again at the first.
        auto record = repository.accounts().at(index++ % repository.accounts().size());
        // A new number each time makes every update a real change of the stored label.
        record.label = "changed " + std::to_string(accounts.nextNumber());
        record.lastUsed = platform::systemClock().now();
        repository.updateMetadata(record);
    }
}

void AccountDelete(benchmark::State& state) {
    auto& accounts = FilledAccounts::ofSize(state.range(0));
    auto& repository = accounts.stack().repository;
    for (auto _ : state) {
        // The account to delete is made and stored off the clock, so only the delete counts and
        // the list keeps its length.
        state.PauseTiming();
        const auto added = account(Uuid::random(), accounts.nextNumber());
        repository.addAccount(added);
        state.ResumeTiming();
        repository.deleteAccount(added.id());
    }
}

void size(benchmark::internal::Benchmark* benchmark) {
    // The Arg becomes range(0) and part of the name, as in "AccountAdd/5000", which is why the
    // names below end in a slash. The fixed count limits how far the adds lengthen the list.
    benchmark->Arg(5'000)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// These calls run while the program's statics are initialised, before main.
const bool addCompared = quorvel::bench::besideBaseline("AccountAdd/", "BareRowInsert/");
const bool updateCompared = quorvel::bench::besideBaseline("AccountUpdate/", "BareRowUpdate/");
const bool deleteCompared = quorvel::bench::besideBaseline("AccountDelete/", "BareRowDelete/");

BENCHMARK(AccountAdd)->Apply(size);
BENCHMARK(BareRowInsert)->Apply(size);
BENCHMARK(AccountUpdate)->Apply(size);
BENCHMARK(BareRowUpdate)->Apply(size);
BENCHMARK(AccountDelete)->Apply(size);
BENCHMARK(BareRowDelete)->Apply(size);

} // namespace
