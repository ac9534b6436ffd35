// The HTTP authority's checks of one tool call under a grant the session
// already has: `authorize` of an allowed tool, which reuses the grant
// without asking anyone, and the `validate` the proxy sends before it
// forwards the call. The authority is the real one, on a keychain and a
// lock file of its own in a scratch folder, with one enrolled client whose
// live grants (one per session, all unexpired) number 10 or 128, the most
// the authority keeps; the session's own grant was made last, so a walk of
// the list passes every other one first.
//
// Beside them, two parts of the checks' cost that do not grow with the
// grants: the two commands' lock-file holds alone (what every command takes
// and lets go of whatever it does) and the three lookups of the server's
// definition in the workspace file; and per call the reads and writes of
// the stored record. The target: the checks among 128 live grants at
// most 1.5 times the checks among 10, the two timed in turn in one run
// (MCPAuthorityToolCallAt128LiveBeside10).
#include "AlternatingScale.hpp"
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAuthority.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel::bench {
namespace {

namespace fs = std::filesystem;
using Command = MCPHTTPAuthorityCommand;

// The keychain record, counting what the authority asks of it.
class CountedRecord final : public AuthorityBlobStoring {
public:
    explicit CountedRecord(platform::Keychain& keychain) : record_(keychain) {}

    std::optional<platform::SecretBytes> read() override {
        ++reads;
        return record_.read();
    }
    void write(std::span<const std::uint8_t> bytes) override {
        ++writes;
        record_.write(bytes);
    }

    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

private:
    MCPHTTPAuthorityBlob record_;
};

void writeWorkspace(const fs::path& root) {
    fs::create_directories(root / ".quorvel");
    const platform::json::Json upstream = {{"name", "docs"},
                                           {"transport", "http"},
                                           {"url", "http://127.0.0.1:9100/mcp"},
                                           {"tools", {{"allow", {"search"}}}}};
    const platform::json::Json file = {{"schemaVersion", 3},
                                       {"workspace", {{"name", "Bench"}, {"quorvelFolder", "Bench"}}},
                                       {"mcpUpstreams", {upstream}}};
    std::ofstream(root / ".quorvel" / "workspace.json") << platform::json::dump(file);
}

// An authority holding `live` live grants of one enrolled client, each of
// its own session, made through its own commands.
struct AuthorityFixture {
    explicit AuthorityFixture(int live)
        : keychain(std::make_shared<platform::EmbeddedKeychainBackend>(scratch.path() / "keychain"),
                   platform::systemClock()) {
        const fs::path workspace = scratch.path() / "workspace";
        writeWorkspace(workspace);
        const MCPServerIdentity identity{MCPWorkspaceStore::resolvedRoot(workspace).string(), "docs"};

        auto storage = std::make_unique<CountedRecord>(keychain);
        record = storage.get();
        MCPHTTPAuthority::Dependencies parts;
        parts.storage = std::move(storage);
        parts.lockFile = lockFile();
        parts.definition = [memo = std::make_shared<MCPWorkspaceDefinitionMemo>()](const std::string& path,
                                                                                   const std::string& name) {
            return MCPWorkspaceStore::definition(path, name, *memo);
        };
        parts.items = [](const std::vector<MCPUpstreamCredentialHeader>&) {
            return std::vector<MCPHTTPResolvedItem>{};
        };
        parts.secret = [](const MCPHTTPResolvedItem&) -> std::string {
            throw std::runtime_error("the upstream has no credentials");
        };
        parts.approve = [](const MCPServerDefinition&, const MCPHTTPPrincipal&, const std::string&,
                           const std::vector<MCPHTTPResolvedItem>&,
                           const MCPHTTPAdmissionAsker&) { return true; };
        parts.recordAdmission = [](const MCPHTTPGrantSummary&) {};
        parts.recordLifecycle = [](const MCPHTTPGrantAuditEvent&) {};
        parts.enabled = [] { return true; };
        parts.clock = [] { return platform::systemClock().now(); };
        parts.ttl = [](bool) { return 1800.0; };
        authority = std::make_unique<MCPHTTPAuthority>(std::move(parts));

        const MCPHTTPAssociationBinding binding{MCPWorkspaceStore::serverID(identity), identity,
                                                MCPClientConfigSource::codex};
        const auto ticket = authority->apply({Command::PrepareEnrollment{binding}}).enrollment.value();
        toolCall.principal = authority->apply({Command::CommitEnrollment{ticket.id}}).principal.value();
        toolCall.revision =
            MCPWorkspaceStore::definition(identity.workspacePath, identity.upstreamName).revision;
        toolCall.tool = "search";
        for (int n = 0; n < live; ++n) {
            toolCall.sessionID = platform::Uuid::random().uppercaseString();
            grantID = authority->apply({Command::Authorize{toolCall}}).lease.value().grant.id;
        }
        if (authority->apply({Command::Snapshot{}}).grants.value().size() != static_cast<std::size_t>(live)) {
            throw std::runtime_error("the fixture did not store its grants");
        }
    }

    fs::path lockFile() const {
        return scratch.path() / "locks" / std::string(MCPHTTPAuthority::lockFileName);
    }

    // The grant checks of one tool call; false when the grant did not hold.
    bool checkOnce() {
        const auto lease = authority->apply({Command::Authorize{toolCall}}).lease;
        if (!lease || lease->grant.id != grantID) {
            return false;
        }
        return authority
            ->apply({Command::Validate{grantID, toolCall.principal, toolCall.sessionID, toolCall.revision}})
            .valid;
    }

    ScratchFolder scratch;
    platform::Keychain keychain;
    CountedRecord* record = nullptr;
    std::unique_ptr<MCPHTTPAuthority> authority;
    Command::ToolCall toolCall;
    platform::Uuid grantID;
};

void BM_MCPAuthorityToolCallChecks(benchmark::State& state) {
    AuthorityFixture fixture(static_cast<int>(state.range(0)));
    const std::uint64_t reads = fixture.record->reads;
    const std::uint64_t writes = fixture.record->writes;
    for (auto _ : state) {
        if (!fixture.checkOnce()) {
            state.SkipWithError("the grant did not hold");
            return;
        }
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["record_reads_per_call"] = static_cast<double>(fixture.record->reads - reads) / calls;
    state.counters["record_writes_per_call"] = static_cast<double>(fixture.record->writes - writes) / calls;
}

// What the two commands of a call spend on the lock file alone: taken,
// its stamp read, let go, twice.
void BM_BareCommandLocks(benchmark::State& state) {
    ScratchFolder scratch;
    const fs::path path = scratch.path() / std::string(MCPHTTPAuthority::lockFileName);
    std::array<std::uint64_t, 2> stamp{};
    for (auto _ : state) {
        for (int command = 0; command < 2; ++command) {
            std::error_code error;
            auto lock = platform::FileLock::acquire(path, platform::FileLock::Mode::exclusive,
                                                    MCPHTTPAuthority::lockTimeout,
                                                    std::chrono::milliseconds(10), error);
            if (!lock) {
                state.SkipWithError("the lock file could not be taken");
                return;
            }
            benchmark::DoNotOptimize(::pread(lock->descriptor(), stamp.data(), sizeof stamp, 0));
        }
    }
}

// What the call spends on finding its server's definition alone: the
// workspace file read and its identity resolved, three times (twice for
// `authorize`, once for `validate`).
void BM_BareDefinitionLookups(benchmark::State& state) {
    ScratchFolder scratch;
    writeWorkspace(scratch.path() / "workspace");
    const std::string root = MCPWorkspaceStore::resolvedRoot(scratch.path() / "workspace").string();
    MCPWorkspaceDefinitionMemo memo;
    for (auto _ : state) {
        for (int lookup = 0; lookup < 3; ++lookup) {
            benchmark::DoNotOptimize(MCPWorkspaceStore::definition(root, "docs", memo));
        }
    }
}

void BM_MCPAuthorityToolCallAt128LiveBeside10(benchmark::State& state) {
    AuthorityFixture few(10);
    AuthorityFixture many(static_cast<int>(MCPHTTPAuthority::maximumLiveGrants));
    if (!few.checkOnce() || !many.checkOnce()) {
        state.SkipWithError("the grant did not hold");
        return;
    }
    alternateScales(
        state, 50, [&] { return few.checkOnce(); }, [&] { return many.checkOnce(); }, 1.5,
        "the grant did not hold");
}

BENCHMARK(BM_MCPAuthorityToolCallChecks)->Arg(10)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCommandLocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDefinitionLookups)->Unit(benchmark::kMicrosecond);
const bool locksCompared =
    quorvel::bench::besideBaseline("BM_MCPAuthorityToolCallChecks/", "BM_BareCommandLocks");
const bool lookupsCompared =
    quorvel::bench::besideBaseline("BM_MCPAuthorityToolCallChecks/", "BM_BareDefinitionLookups");
const bool scaleCompared =
    quorvel::bench::besideBaseline("BM_MCPAuthorityToolCallChecks/128", "BM_MCPAuthorityToolCallChecks/10");
// The target, both scales timed in turn.
const bool checkLimited = quorvel::bench::limitedTo("BM_MCPAuthorityToolCallAt128LiveBeside10", 1.5, "ratio");
BENCHMARK(BM_MCPAuthorityToolCallAt128LiveBeside10)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::bench
