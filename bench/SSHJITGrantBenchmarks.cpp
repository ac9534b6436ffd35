// The grant side of one SSH signature (finding, revalidating and re-stamping
// the caller's grant) against 10, 100 and 1,000 stored SSH grant records,
// beside a bare read of the same record. "History" keeps 10 live grants
// among N made, as an agent that has served for months does (grants that
// ended more than 30 days ago are pruned when a grant is issued). "AllLive"
// keeps all N live, for other callers, up to 10,000. The target: the check
// among 10,000 live grants at most 1.5 times the check among 10, the two
// timed in turn in one run (SSHGrantCheckAt10000LiveBeside10).
#include "AlternatingScale.hpp"
#include "BenchMain.hpp"
#include "KeychainFoundation.hpp"
#include "SSHGrantRecords.hpp"
#include "ScratchFolder.hpp"

#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"

#include "Platform/Files/Uptime.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace quorvel::bench {
namespace {

using namespace std::chrono_literals;

// A store holding `count` SSH grant records, of which `live` are live; the
// others ended 40 days ago. The caller's own grant is issued last.
struct GrantFixture {
    GrantFixture(int count, int live)
        : foundation(scratch.path()),
          store(KeychainAuthorityStore::makeSSHJIT(foundation.keychain, scratch.path() / "locks")),
          authority(*store, generation, platform::systemUptime, [] {}), caller(grantContext(4242)) {
        const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
        std::vector<AuthorityRecord> records;
        for (int n = 0; n < count; ++n) {
            const bool isLive = n >= count - live;
            records.push_back(storedGrant(grantContext(10'000 + n), generation,
                                          isLive ? now - 1min : now - 41 * 24h,
                                          isLive ? now + 12h : now - 40 * 24h));
        }
        store->upsertAll(records);
        const auto source =
            SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::macPanel, std::nullopt, std::nullopt);
        target = authority.issueGrant(caller, platform::Uuid::random(), source, std::nullopt, std::nullopt,
                                      3600, false, std::chrono::system_clock::now());
    }

    ScratchFolder scratch;
    KeychainFoundation foundation;
    const platform::Uuid generation = platform::Uuid::random();
    std::unique_ptr<KeychainAuthorityStore> store;
    SSHJITGrantAuthority authority;
    SSHJITAuthorizationContext caller;
    SSHJITGrant target;
};

void check(benchmark::State& state, int live) {
    const int count = static_cast<int>(state.range(0));
    GrantFixture fixture(count, std::min(live, count));
    for (auto _ : state) {
        auto grant = fixture.authority.reusableGrant(fixture.caller, true, std::nullopt,
                                                     std::chrono::system_clock::now(), 1800);
        if (!grant) {
            state.SkipWithError("the grant did not serve the signature");
            return;
        }
        benchmark::DoNotOptimize(grant);
    }
    state.counters["stored"] = static_cast<double>(fixture.store->allRecords().size());
}

bool checkOnce(GrantFixture& fixture) {
    auto grant = fixture.authority.reusableGrant(fixture.caller, true, std::nullopt,
                                                 std::chrono::system_clock::now(), 1800);
    benchmark::DoNotOptimize(grant);
    return grant.has_value();
}

void BM_SSHGrantCheckAt10000LiveBeside10(benchmark::State& state) {
    GrantFixture few(10, 10);
    GrantFixture many(10'000, 10'000);
    alternateScales(
        state, 50, [&] { return checkOnce(few); }, [&] { return checkOnce(many); }, 1.5,
        "the grant did not serve the signature");
}

void bareRead(benchmark::State& state, int live) {
    const int count = static_cast<int>(state.range(0));
    GrantFixture fixture(count, std::min(live, count));
    for (auto _ : state) {
        auto record = fixture.store->fetch(fixture.target.id, std::chrono::system_clock::now());
        benchmark::DoNotOptimize(record);
    }
    state.counters["stored"] = static_cast<double>(fixture.store->allRecords().size());
}

void BM_SSHGrantCheckHistory(benchmark::State& state) {
    check(state, 10);
}
void BM_BareSSHRecordReadHistory(benchmark::State& state) {
    bareRead(state, 10);
}
void BM_SSHGrantCheckAllLive(benchmark::State& state) {
    check(state, 1'000'000);
}
void BM_BareSSHRecordReadAllLive(benchmark::State& state) {
    bareRead(state, 1'000'000);
}

BENCHMARK(BM_SSHGrantCheckHistory)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSSHRecordReadHistory)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSHGrantCheckAllLive)->Arg(10)->Arg(100)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSSHRecordReadAllLive)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10'000)
    ->Unit(benchmark::kMicrosecond);
// The target, both scales timed in turn.
const bool checkLimited = quorvel::bench::limitedTo("BM_SSHGrantCheckAt10000LiveBeside10", 1.5, "ratio");
BENCHMARK(BM_SSHGrantCheckAt10000LiveBeside10)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::bench
