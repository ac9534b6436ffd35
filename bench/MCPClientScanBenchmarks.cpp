// The scan of a home folder's AI client files: a ~/.claude.json of 1 MiB
// with 200 projects, and three workspaces with a project file per client.
// Beside it, Python parsing each of the same files once with its own json
// and tomllib modules, timed inside Python so its start-up does not count.
// The scan is meant to stay within twice Python's time.
#include "BenchMain.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorvel::MCPClientConfigLocation;
using quorvel::MCPClientConfigScanner;

// Creates the missing parent folders, then replaces the file's content. The stream is a temporary,
// so the file is closed and complete when this returns, and a process started next reads all of
// it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns one JSON member, "name": {...}, without outer braces or a comma; callers supply both.
// Nothing is escaped, so both arguments must be plain text.
std::string server(const std::string& name, const std::string& package) {
    return "\"" + name + "\": {\"command\": \"npx\", \"args\": [\"-y\", \"" + package +
           "\"], \"env\": {\"API_TOKEN\": \"t\"}}";
}

struct Home {
    quorvel::bench::ScratchFolder folder;
    // Initialised from folder, so it has to stay declared after it.
    fs::path home = folder.path() / "home";
    std::vector<fs::path> workspaces;
    std::vector<fs::path> files;

    Home() {
        for (int index = 0; index < 3; ++index) {
            workspaces.push_back(home / "work" / ("app" + std::to_string(index)));
        }
        // ~/.claude.json: what the client keeps per project (its history
        // makes up most of the size) and a few servers.
        std::string claude = "{\"numStartups\": 412, \"mcpServers\": {" + server("memory", "server-memory") +
                             ", " + server("github", "server-github") + "}, \"projects\": {";
        // 200 histories of 4,900 characters give 980,000, and keys and servers add the rest. The
        // text must stay within the 1,048,576 limit below, because a cut would take the closing
        // braces and leave invalid JSON.
        const std::string history(4900, 'h');
        for (int project = 0; project < 200; ++project) {
            // The first three projects are the workspaces, so their entries match folders the scan
            // is given: project 2 is work/app2, project 3 is src/p3. The src folders appear as
            // keys only.
            const std::string key = project < 3 ? workspaces[static_cast<std::size_t>(project)].string()
                                                : (home / "src" / ("p" + std::to_string(project))).string();
            claude += (project == 0 ? "\"" : ", \"") + key + "\": {\"history\": [{\"display\": \"" + history +
                      "\"}], \"disabledMcpjsonServers\": [\"docs\"], \"mcpServers\": {" +
                      server("local" + std::to_string(project), "pkg") + "}}";
        }
        claude += "}}";
        claude.resize(std::min<std::size_t>(claude.size(), 1'048'576));
        write(home / ".claude.json", claude);
        files.push_back(home / ".claude.json");
        // Records each path as it is written, so Python parses the same set: three files in the
        // home and four in each workspace, 15 in all.
        const auto add = [&](const fs::path& path, const std::string& text) {
            write(path, text);
            files.push_back(path);
        };
        add(home / ".codex/config.toml",
            "[mcp_servers.context7]\ncommand = \"npx\"\nargs = [\"-y\", \"c7\"]\n\n"
            "[mcp_servers.context7.env]\nKEY = \"v\"\n");
        add(home / ".cursor/mcp.json", "{\"mcpServers\": {" + server("github", "server-github") + "}}");
        for (const fs::path& workspace : workspaces) {
            add(workspace / ".mcp.json", "{\"mcpServers\": {" + server("docs", "docs-mcp") + "}}");
            add(workspace / ".cursor/mcp.json",
                "{\"mcpServers\": {" + server("github", "server-github") + "}}");
            add(workspace / ".vscode/mcp.json", "{\"servers\": {" + server("fetch", "fetch") + "}}");
            add(workspace / ".codex/config.toml",
                "[mcp_servers.docs]\ncommand = \"uvx\"\nargs = [\"docs\"]\n");
        }
    }
};

// Both benchmarks fetch the fixture under this one key, so they are compared on the same files.
Home& sharedHome() {
    return quorvel::bench::SharedFixtures::get<Home>("home", [] { return std::make_unique<Home>(); });
}

void scan(benchmark::State& state) {
    Home& home = sharedHome();
    std::vector<MCPClientConfigLocation> locations =
        MCPClientConfigScanner::userGlobalLocations(home.home, home.home / ".config");
    for (auto& location : MCPClientConfigScanner::projectLocations(home.workspaces, home.home)) {
        locations.push_back(location);
    }
    // Built, like the locations, before the loop, so the timing covers scan() alone.
    const MCPClientConfigScanner scanner(MCPClientConfigScanner::installedCommandCheck({}));
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanner.scan({}, locations, true));
    }
}
// The initialiser runs before main. Its strings repeat the two function names and must follow a
// rename.
const bool compared = quorvel::bench::besideBaseline("scan", "pythonParsesEachFileOnce");

BENCHMARK(scan)->Unit(benchmark::kMillisecond);

void pythonParsesEachFileOnce(benchmark::State& state) {
    Home& home = sharedHome();
    // The first once() is untimed and warms the file cache. Each print is flushed because output
    // to a pipe is otherwise held back in a buffer. The script must contain no single quote, since
    // the shell command wraps it in them.
    std::string script = "import json, sys, time, tomllib\nfiles = sys.argv[1:]\n"
                         "def once():\n"
                         "    for f in files:\n"
                         "        with open(f, \"rb\") as h:\n"
                         "            (tomllib.load(h) if f.endswith(\".toml\") else json.load(h))\n"
                         "once()\nn = int(sys.stdin.readline())\nfor _ in range(n):\n"
                         "    t = time.perf_counter(); once(); print(time.perf_counter() - t, flush=True)\n";
    std::string command = "python3 -c '" + script + "'";
    for (const fs::path& file : home.files) {
        command += " '" + file.string() + "'";
    }
    // One Python process answers every iteration: it is told how many and
    // prints each one's time (no more, or its last print meets a closed pipe).
    std::string fifo = (home.folder.path() / "count").string();
    // An ordinary file that becomes Python's standard input, so it must exist before the shell
    // starts. With the 200 iterations registered below it holds "200".
    write(fifo, std::to_string(state.max_iterations) + "\n");
    // Null means that the shell or pipe could not be created. A missing python3 shows up later, as
    // end of file in the first fgets.
    FILE* python = ::popen((command + " < " + fifo).c_str(), "r");
    if (python == nullptr) {
        state.SkipWithError("python3 cannot be started");
        return;
    }
    std::array<char, 64> line{};
    for (auto _ : state) {
        if (std::fgets(line.data(), line.size(), python) == nullptr) {
            state.SkipWithError("python3 stopped");
            break;
        }
        // Both sides use seconds: a line "0.0125" is reported as 12.5 ms. stod ignores the
        // trailing newline.
        state.SetIterationTime(std::stod(line.data()));
    }
    ::pclose(python);
}
// Manual time leaves out the wait on the pipe. The fixed count avoids trial runs, each of which
// would start another Python.
BENCHMARK(pythonParsesEachFileOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
