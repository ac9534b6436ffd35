// The authorizer's check for one secret read against 10, 100 and 1,000
// stored grants, beside a bare read of the same authority record. "History"
// keeps 10 live grants among N made, as a bridge that has served for months
// does (grants that ended more than 30 days ago are pruned when grants are
// saved). "AllLive" keeps all N live, up to 10,000. The target: the check
// among 10,000 live grants at most 1.5 times the check among 10, the two
// timed in turn in one run (AuthorizerCheckAt10000LiveBeside10); each
// check stamps its grant's last use, as a read does. The store's first check,
// which decodes every grant once, is not timed.
#include "AlternatingScale.hpp"
#include "BenchMain.hpp"
#include "KeychainFoundation.hpp"
#include "ScratchFolder.hpp"

#include "QuorvelBridgeHost/Grants/AgentJITGrantAuthorizer.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"

#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace quorvel::bench {
namespace {

using namespace std::chrono_literals;

AgentJITCallerFingerprint caller() {
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = "quorvel";
    fingerprint.parentProcessName = "claude";
    fingerprint.workingDirectory = "/nonexistent/project";
    return fingerprint;
}

AgentJITGrant grant(platform::Date createdAt, platform::Date expiresAt) {
    const auto item = platform::Uuid::random();
    return AgentJITGrant::make({.id = platform::Uuid::random(),
                                .agentName = "Claude",
                                .callerFingerprint = caller(),
                                .folderScope = AgentJITFolderScope::folder("team"),
                                .capabilities = {AgentJITCapability::exec, AgentJITCapability::list},
                                .createdAt = createdAt,
                                .expiresAt = expiresAt,
                                .requestedItems = {{"password", item.uppercaseString(), "db", "team"}},
                                .approvedBy = "mac-panel"});
}

// A store holding `count` grant records, of which `live` are live; the
// others ended 40 days ago.
struct GrantFixture {
    explicit GrantFixture(int count, int live)
        : foundation(scratch.path()),
          authority(KeychainAuthorityStore::makeDefault(foundation.keychain, scratch.path() / "locks")),
          store(*authority, scratch.path() / "agent-jit-grants.json"), authorizer(store) {
        const auto now = std::chrono::system_clock::now();
        std::vector<AgentJITGrant> grants;
        for (int n = 0; n < count - live; ++n) {
            grants.push_back(grant(now - 41 * 24h, now - 40 * 24h));
        }
        // The last one is the grant the read asks for: the whole list is
        // walked before it.
        for (int n = 0; n < live; ++n) {
            grants.push_back(grant(now - 1min, now + 12h));
        }
        std::vector<AuthorityRecord> records;
        for (const auto& g : grants) {
            records.push_back(AgentJITGrantStore::record(g));
        }
        authority->upsertAll(records);
        if (static_cast<int>(authority->allRecords().size()) != count) {
            throw std::runtime_error("the fixture did not store its grants");
        }
        target = grants.back();
        // One grant saved by a preflight, as happens all the time.
        store.save(grant(now, now + 12h));
        use.capability = AgentJITCapability::exec;
        use.items =
            target.resourceScope.items() ? *target.resourceScope.items() : AgentJITResourceScope::Items{};
        use.folderPath = "team";
        use.callerFingerprint = caller();
    }

    ScratchFolder scratch;
    KeychainFoundation foundation;
    std::unique_ptr<KeychainAuthorityStore> authority;
    AgentJITGrantStore store;
    AgentJITGrantAuthorizer authorizer;
    AgentJITGrant target;
    AgentJITGrantUse use;
};

void check(benchmark::State& state, int live) {
    const int count = static_cast<int>(state.range(0));
    GrantFixture fixture(count, std::min(live, count));
    // The first check of a store decodes every grant, as a bridge's does
    // once after it starts: it is left out of the timing.
    fixture.use.at = std::chrono::system_clock::now();
    (void)fixture.authorizer.authorizedGrant(fixture.use);
    for (auto _ : state) {
        fixture.use.at = std::chrono::system_clock::now();
        auto grant = fixture.authorizer.authorizedGrant(fixture.use);
        if (!grant) {
            state.SkipWithError("the grant did not authorise the read");
            return;
        }
        benchmark::DoNotOptimize(grant);
    }
    state.counters["stored"] = static_cast<double>(fixture.authority->allRecords().size());
}

bool checkOnce(GrantFixture& fixture) {
    fixture.use.at = std::chrono::system_clock::now();
    auto grant = fixture.authorizer.authorizedGrant(fixture.use);
    benchmark::DoNotOptimize(grant);
    return grant.has_value();
}

void BM_AuthorizerCheckAt10000LiveBeside10(benchmark::State& state) {
    GrantFixture few(10, 10);
    GrantFixture many(10'000, 10'000);
    if (!checkOnce(few) || !checkOnce(many)) {
        state.SkipWithError("the grant did not authorise the read");
        return;
    }
    alternateScales(
        state, 50, [&] { return checkOnce(few); }, [&] { return checkOnce(many); }, 1.5,
        "the grant did not authorise the read");
}

void bareRead(benchmark::State& state, int live) {
    const int count = static_cast<int>(state.range(0));
    GrantFixture fixture(count, std::min(live, count));
    for (auto _ : state) {
        auto record = fixture.authority->fetch(fixture.target.id, std::chrono::system_clock::now());
        benchmark::DoNotOptimize(record);
    }
    state.counters["stored"] = static_cast<double>(fixture.authority->allRecords().size());
}

void BM_AuthorizerCheckHistory(benchmark::State& state) {
    check(state, 10);
}
void BM_BareRecordReadHistory(benchmark::State& state) {
    bareRead(state, 10);
}
void BM_AuthorizerCheckAllLive(benchmark::State& state) {
    check(state, 1'000'000);
}
void BM_BareRecordReadAllLive(benchmark::State& state) {
    bareRead(state, 1'000'000);
}

const bool historyCompared =
    quorvel::bench::besideBaseline("BM_AuthorizerCheckHistory/", "BM_BareRecordReadHistory/");
const bool liveCompared =
    quorvel::bench::besideBaseline("BM_AuthorizerCheckAllLive/", "BM_BareRecordReadAllLive/");

BENCHMARK(BM_AuthorizerCheckHistory)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRecordReadHistory)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthorizerCheckAllLive)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRecordReadAllLive)->Arg(10)->Arg(100)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
const bool scaleCompared =
    quorvel::bench::besideBaseline("BM_AuthorizerCheckAllLive/10000", "BM_AuthorizerCheckAllLive/10");
// The target, both scales timed in turn.
const bool checkLimited = quorvel::bench::limitedTo("BM_AuthorizerCheckAt10000LiveBeside10", 1.5, "ratio");
BENCHMARK(BM_AuthorizerCheckAt10000LiveBeside10)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::bench
