// The workspace readers at their sizes: a 10,000-line .env file parsed
// beside python-dotenv's parser on the same text, the resolution of a
// workspace of 100 candidates, and the goal guard over a 1 MiB goal.
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadCore/Workspace/AgentGoalSecretGuard.hpp"
#include "KeysteadCore/Workspace/WorkspaceEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// Every form the rules read: plain values, comments after them, both
// quotes, export, blank and comment lines, CRLF.
const std::string& envText() {
    static const std::string text = [] {
        std::string out;
        for (int line = 0; line < 10'000; ++line) {
            const auto n = std::to_string(line);
            switch (line % 8) {
            case 0:
                out += "API_KEY_" + n + "=sk_test_" + n + "abcdefghijklmnop\n";
                break;
            case 1:
                out += "export DATABASE_URL_" + n + "=postgres://user:pw@db.example:5432/app?x=" + n + "\n";
                break;
            case 2:
                out += "QUOTED_" + n + "=\"a value with spaces " + n + "\" # its comment\n";
                break;
            case 3:
                out += "SINGLE_" + n + "='kept  as written " + n + "'\n";
                break;
            case 4:
                out += "# a comment line about the next value " + n + "\n";
                break;
            case 5:
                out += "PLAIN_" + n + " = value-" + n + "   # trailing note\r\n";
                break;
            case 6:
                out += "\n";
                break;
            default:
                out += "REFERENCE_" + n + "=quorvel://api-key/0F8C2A51-6A33-4B8E-9F61-1A2B3C4D5E6F/key\n";
                break;
            }
        }
        return out;
    }();
    return text;
}

void EnvFileParse10000Lines(benchmark::State& state) {
    const auto& text = envText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(EnvFileParser::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(EnvFileParse10000Lines)->Unit(benchmark::kMillisecond);
const bool parseCompared = bench::besideBaseline("EnvFileParse", "PythonDotenvParse", {}, 0.2);

// python-dotenv's parser itself (no interpolation, as the rules do none)
// over the same text in memory; one process times every iteration.
void PythonDotenvParse10000Lines(benchmark::State& state) {
    const bench::ScratchFolder folder;
    const auto file = folder.path() / "bench.env";
    std::ofstream(file, std::ios::binary) << envText();
    const std::string script = "import io, sys, time\nfrom dotenv.parser import parse_stream\n"
                               "text = open(sys.argv[1], encoding=\"utf-8\").read()\n"
                               "n = int(sys.argv[2])\nfor _ in range(n):\n"
                               "    t = time.perf_counter(); list(parse_stream(io.StringIO(text)))\n"
                               "    print(time.perf_counter() - t, flush=True)\n";
    const std::string command = "/usr/bin/python3 -c '" + script + "' '" + file.string() + "' " +
                                std::to_string(state.max_iterations);
    FILE* python = ::popen(command.c_str(), "r");
    if (python == nullptr) {
        state.SkipWithError("python3 cannot be started");
        return;
    }
    std::array<char, 64> line{};
    for (auto _ : state) {
        if (std::fgets(line.data(), line.size(), python) == nullptr) {
            state.SkipWithError("python3 with python3-dotenv stopped");
            break;
        }
        state.SetIterationTime(std::stod(line.data()));
    }
    ::pclose(python);
}
BENCHMARK(PythonDotenvParse10000Lines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// 100 candidates of 40 variables: references tagged for several
// environments, catch-alls, literals from scoped env files and one-run
// values, so every step of the resolution has work.
std::vector<WorkspaceEnvironmentCandidate> workspaceCandidates() {
    std::vector<WorkspaceEnvironmentCandidate> out;
    const std::array<std::vector<std::string>, 4> tags{
        std::vector<std::string>{"staging"}, {"All"}, {"prod"}, {"staging", "dev"}};
    for (int n = 0; n < 100; ++n) {
        const auto variable = "VARIABLE_" + std::to_string(n % 40);
        const auto id = "source-" + std::to_string(n / 3) + "#" + std::to_string(n);
        const bool literal = n % 5 == 0;
        out.emplace_back(id, variable,
                         n % 17 == 0 ? WorkspaceCandidateSourceTier::explicitOneRun
                                     : WorkspaceCandidateSourceTier::configured,
                         literal ? std::nullopt : std::optional<std::string>("password"),
                         literal ? std::nullopt : std::optional(platform::Uuid::random()),
                         literal ? std::nullopt : std::optional<std::string>("password"),
                         literal ? std::nullopt : std::optional("Item " + std::to_string(n)),
                         literal ? std::nullopt : std::optional<std::string>(n % 2 ? "Team/Prod" : "Team"),
                         n % 3 == 0 ? std::optional<std::string>(n % 2 ? "services/api" : ".") : std::nullopt,
                         n % 4 == 0 ? std::vector<std::string>{"staging"} : std::vector<std::string>{},
                         literal ? std::vector<std::string>{} : tags[n % tags.size()], n % 11 != 0, literal,
                         literal ? std::optional("literal-" + std::to_string(n)) : std::nullopt);
    }
    return out;
}

void ResolveWorkspace100Candidates(benchmark::State& state) {
    const auto candidates = workspaceCandidates();
    const std::vector<std::string> known{"staging", "prod", "dev", "qa"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(WorkspaceEnvironmentResolver::resolve(candidates, "staging", known));
    }
}
BENCHMARK(ResolveWorkspace100Candidates)->Unit(benchmark::kMillisecond);
const bool resolveLimited = bench::limitedTo("ResolveWorkspace100Candidates", 5);

// A 1 MiB goal of prose and code without a secret, with the near misses
// the patterns must look at and pass over; a time-out would be reported as
// a secret, so the run fails if the goal is refused.
void GoalGuard1MiB(benchmark::State& state) {
    std::string goal;
    const std::string paragraph =
        "Refactor the sk-short handler and the ghp_ helper; AKIA lowercase akiaexample, xoxb- note, "
        "-----BEGIN PUBLIC KEY----- stays, AIza too short, hf_x. Then run the tests in services/api.\n";
    while (goal.size() < (std::size_t{1} << 20)) {
        goal += paragraph;
    }
    goal.resize(std::size_t{1} << 20);
    for (auto _ : state) {
        if (AgentGoalSecretGuard::validate(goal)) {
            state.SkipWithError("the goal was refused: a pattern ran out of its time limit");
            break;
        }
    }
}
BENCHMARK(GoalGuard1MiB)->Unit(benchmark::kMillisecond);
const bool guardLimited = bench::limitedTo("GoalGuard1MiB", 1000);

} // namespace
