// One keystroke of the Access Center's grant filters with 10,000 grants
// listed: the whole list made again for a new workspace choice (sorting,
// the focus, source, workspace and session filters, the live and history
// halves, one page each with the session headings). Beside it, in
// alternating steps of one run, the same grants narrowed to the same
// workspace with a plain std::ranges::filter into a vector: the work any
// filter must do at the least. Target: at most 16 ms a keystroke.
#include "BenchMain.hpp"

#include "KeysteadUI/AccessCenter/Models/AgentGrantList.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ranges>
#include <string>
#include <vector>

namespace quorvel::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int grantCount = 10'000;
constexpr int workspaceCount = 50;

struct Rows {
    std::vector<AgentJITGrant> grants;
    std::map<platform::Uuid, std::string> workspaces;
    std::vector<MCPProxyWorkspaceChip> chips;
    platform::Date now = std::chrono::system_clock::now();

    Rows() {
        for (int n = 0; n < workspaceCount; ++n) {
            chips.push_back({"~/project-" + std::to_string(n), "project-" + std::to_string(n)});
        }
        for (int n = 0; n < grantCount; ++n) {
            AgentJITCallerFingerprint caller;
            caller.workingDirectory = "/home/dev/project-" + std::to_string(n % workspaceCount);
            auto grant = AgentJITGrant::make({
                .id = platform::Uuid::random(),
                .agentName = "Claude",
                .callerFingerprint = caller,
                .folderScope = AgentJITFolderScope::folder("team"),
                .capabilities = {AgentJITCapability::exec},
                .createdAt = now - std::chrono::seconds(n),
                // A quarter of them ended.
                .expiresAt = now + (n % 4 == 0 ? -1min : 1h),
                .agentRuntimeContext =
                    AgentRuntimeContext("claude", "session-" + std::to_string(n % 20), std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt),
            });
            workspaces[grant.id] = chips[static_cast<std::size_t>(n % workspaceCount)].id;
            grants.push_back(std::move(grant));
        }
    }
};

void AgentGrantListKeystroke(benchmark::State& state) {
    const Rows rows;
    const std::vector<SSHJITPendingRequest> pending;
    const std::vector<SSHJITGrant> ssh;
    const std::vector<SSHJITTerminalAttempt> attempts;
    const std::vector<MCPHTTPGrantSummary> http;
    const std::set<platform::Uuid> flagged;
    const std::vector<AgentLineageRecord> lineage;
    const std::optional<AccessInsightFocus> focus;
    Clock::duration listTime{}, filterTime{};
    std::size_t steps = 0;
    std::size_t kept = 0;
    int keystroke = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        // A new workspace each keystroke, so no step repeats the last.
        const std::string workspace = rows.chips[static_cast<std::size_t>(keystroke++ % workspaceCount)].id;
        const auto list = [&] {
            const AgentGrantList made({rows.grants, pending, ssh, attempts, http, flagged, lineage,
                                       rows.chips, rows.workspaces, focus, false, false,
                                       MCPGrantSourceFilter::all, workspace, "all-sessions", 20, 20,
                                       "/home/dev", rows.now});
            benchmark::DoNotOptimize(made.visibleActiveRows.data());
            kept = made.filteredAgentGrants.size();
        };
        const auto filter = [&] {
            std::vector<AgentJITGrant> copied;
            std::copy_if(rows.grants.begin(), rows.grants.end(), std::back_inserter(copied),
                         [&](const AgentJITGrant& grant) {
                             const auto found = rows.workspaces.find(grant.id);
                             return found != rows.workspaces.end() && found->second == workspace;
                         });
            benchmark::DoNotOptimize(copied.data());
        };
        const auto timed = [](auto& step, Clock::duration& total) {
            const auto begun = Clock::now();
            step();
            total += Clock::now() - begun;
        };
        if (steps % 2 == 0) {
            timed(list, listTime);
            timed(filter, filterTime);
        } else {
            timed(filter, filterTime);
            timed(list, listTime);
        }
        ++steps;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    if (steps == 0) {
        return;
    }
    const auto mean = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(steps);
    };
    state.counters["grant_list_ms"] = mean(listTime);
    state.counters["ranges_filter_ms"] = mean(filterTime);
    state.counters["ratio"] = mean(listTime) / mean(filterTime);
    state.counters["kept_grants"] = static_cast<double>(kept);
}
BENCHMARK(AgentGrantListKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

const bool limited = limitedTo("AgentGrantListKeystroke", 16, "grant_list_ms");

} // namespace
} // namespace quorvel::bench
