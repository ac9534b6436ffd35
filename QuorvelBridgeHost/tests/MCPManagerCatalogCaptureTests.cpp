/*
 * Checks how an MCP server's tool catalog is captured, from the decision taken before anything is
 * started, through the sorting of a failed command's output into an error case, to the run of the
 * helper process itself. The first two are fed tables of inputs; the process tests put shell
 * scripts in the command's place, and the last one runs the built command-line tool against
 * scripted servers. Results are compared as MCPManagementError cases, with an empty optional
 * standing for success. Files, modes, links and signals are real ones under a temporary directory.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPManagerCatalogCapture.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Case = MCPManagementError::Case;
using namespace std::chrono_literals;

void writeFile(const fs::path& path, std::string_view text, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is written
    // out before the mode is set and before a test runs the file. chmod then sets the mode
    // exactly, whatever the umask withheld at creation.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

std::optional<Case> captureFailureOf(const std::function<void()>& run) {
    return testing::kindThrownBy<MCPManagementError>(run);
}

class MCPCatalogReadiness : public ::testing::Test {
protected:
    // bin/away lies in the workspace by name but leads to a file outside it. That file is
    // executable, so a refusal can only come from where it lies. bin/plain lacks the execute bits
    // that bin/server has.
    void SetUp() override {
        writeFile(workspace_ / "bin/server", "#!/bin/sh\n", 0755);
        writeFile(workspace_ / "bin/plain", "", 0644);
        fs::create_directories(workspace_ / "bin/folder");
        writeFile(outside_ / "server", "#!/bin/sh\n", 0755);
        fs::create_symlink(outside_ / "server", workspace_ / "bin/away");
        writeFile(home_ / ".local/bin/homeserver", "#!/bin/sh\n", 0755);
    }

    // Resolved first because the temporary directory may itself be reached through a link, which
    // would blur the inside-or-outside checks. The paths below are built from it, so it has to
    // stay declared ahead of them.
    fs::path base_ = fs::weakly_canonical(platform::paths::temporaryDirectory());
    fs::path workspace_ = base_ / "shop";
    fs::path outside_ = base_ / "elsewhere";
    fs::path home_ = base_ / "home";
};

TEST_F(MCPCatalogReadiness, DecidesWithoutStartingAnything) {
    const auto stdio = [](std::string command) {
        return MCPUpstreamConfig::stdio("docs", std::move(command), {});
    };
    // Built field by field so that a row can leave the url out altogether.
    const auto http = [](std::optional<std::string> url) {
        MCPUpstreamConfig upstream;
        upstream.name = "docs";
        upstream.transport = MCPUpstreamTransport::http;
        upstream.url = std::move(url);
        return upstream;
    };
    // The command exists and is executable, so the env entry alone can cause the refusal.
    auto withEnv = stdio("bin/server");
    withEnv.env = {{"MODE", "test"}};
    // The command does not exist, yet the row expects readiness: once a url is set, the command is
    // not looked up.
    auto stdioWithURL = stdio("bin/missing");
    stdioWithURL.url = "http://localhost:9000/mcp";
    struct Row {
        std::string label;
        MCPUpstreamConfig server;
        int environmentCount;
        std::string path;
        std::optional<Case> expected;
    };
    // Two rows pin down an order. "client entries with variables" names a command found nowhere,
    // yet expects catalogEnvironmentRequired, so variables are judged before the command.
    // "homeserver" is not on the given /usr/bin and is found only because home_/.local/bin is
    // searched as well.
    const Row rows[] = {
        {"a path inside the workspace", stdio("bin/server"), 0, "", std::nullopt},
        {"a name on the given PATH", stdio("sh"), 0, "/bin:/usr/bin", std::nullopt},
        {"a name only in the home overlay", stdio("homeserver"), 0, "/usr/bin", std::nullopt},
        {"a name found nowhere", stdio("no-such-server-anywhere"), 0, "/usr/bin",
         Case::catalogExecutableMissing},
        {"a link out of the workspace", stdio("bin/away"), 0, "", Case::catalogExecutableMissing},
        {"a climb out of the workspace", stdio("../elsewhere/server"), 0, "", Case::catalogExecutableMissing},
        {"a folder", stdio("bin/folder"), 0, "", Case::catalogExecutableMissing},
        {"a file without execute permission", stdio("bin/plain"), 0, "", Case::catalogExecutableMissing},
        {"no command", stdio(""), 0, "", Case::catalogExecutableMissing},
        {"an env entry before the command", withEnv, 0, "", Case::catalogEnvironmentRequired},
        {"client entries with variables", stdio("no-such-server-anywhere"), 2, "",
         Case::catalogEnvironmentRequired},
        {"HTTP without url", http(std::nullopt), 0, "", Case::invalidRequest},
        {"HTTP on the proxy's port", http("http://127.0.0.1:8788/mcp"), 0, "", Case::invalidRequest},
        {"HTTP on a local port", http("http://localhost:9000/mcp"), 0, "", std::nullopt},
        {"a url decides for stdio too", stdioWithURL, 0, "", std::nullopt},
    };
    for (const auto& row : rows) {
        // The error is handed back, not thrown, so an empty result means that the capture may go
        // ahead.
        const auto result = MCPManagerCatalogCapture::readiness(row.server, workspace_, row.environmentCount,
                                                                row.path, home_);
        EXPECT_EQ(result ? std::optional<Case>(result->kind()) : std::nullopt, row.expected) << row.label;
    }
}

TEST(MCPCatalogFailure, ThePhrasesOfTheCatalogCommandNameTheCase) {
    // Phrases match in either letter case and next to bytes that are not valid UTF-8. Only the
    // last 65,536 bytes count: the phrase with its newline is 20 bytes, so 65,536 bytes after it
    // push it out completely, while the same filler in front leaves it in view. Anything
    // unrecognised, empty output included, becomes catalogStartupFailed.
    const std::pair<std::string, Case> rows[] = {
        {"quorvel: MCP Integrations is OFF.", Case::catalogAccessDisabled},
        {"server Docs DECLARES ENVIRONMENT VALUES, so", Case::catalogEnvironmentRequired},
        {"quorvel: MCP server docs advertised no tools.", Case::catalogEmpty},
        {"node: not found", Case::catalogStartupFailed},
        {"", Case::catalogStartupFailed},
        {std::string("advertised no tools\n") + std::string(65'536, 'x'), Case::catalogStartupFailed},
        {std::string(65'536, 'x') + "advertised no tools", Case::catalogEmpty},
        {"\xff\xfe mcp integrations is off", Case::catalogAccessDisabled},
    };
    for (const auto& [output, expected] : rows) {
        EXPECT_EQ(MCPManagerCatalogCapture::classifyFailure(output).kind(), expected) << output.substr(0, 60);
    }
}

// Small programs in the catalog command's place.
class MCPCatalogHelperRun : public ::testing::Test {
protected:
    fs::path script(std::string_view name, std::string_view body) {
        const fs::path path = folder_ / name;
        writeFile(path, "#!/bin/sh\n" + std::string(body), 0755);
        return path;
    }
    // The helper gets just these two variables instead of the test's own environment, which makes
    // the PATH it ends up with predictable. The default limit is long enough that the scripts
    // which end by themselves do not reach it.
    std::optional<Case> run(const fs::path& tool, std::chrono::milliseconds limit = 60s) {
        return captureFailureOf([&] {
            runMCPCatalogHelper(tool, "docs", workspace_,
                                {{"HOME", home_.string()}, {"PATH", "/usr/bin:/bin"}}, home_, limit);
        });
    }
    // A file that cannot be opened reads as empty text, so a missing file shows up as a failed
    // comparison.
    std::string read(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path base_ = fs::weakly_canonical(platform::paths::temporaryDirectory());
    fs::path folder_ = base_ / "tools";
    fs::path workspace_ = base_ / "shop";
    fs::path home_ = base_ / "home";
    // The workspace has to exist because the scripts run in it, and .quorvel because an ofstream
    // creates no folders when workspace.json is written there.
    void SetUp() override { fs::create_directories(workspace_ / ".quorvel"); }
};

TEST_F(MCPCatalogHelperRun, RunsTheCatalogCommandInTheWorkspaceWithTheOverlaidPath) {
    const auto tool = script("ok", "printf '%s\\n' \"$PWD\" \"$PATH\" \"$@\" > seen\n"
                                   "echo 'advertised no tools' >&2\n");
    // The script writes a phrase that would otherwise mean catalogEmpty but exits with 0: output
    // is looked at only when the command fails.
    EXPECT_EQ(run(tool), std::nullopt);
    // The relative name "seen" lands here only if the working directory is the workspace. The
    // extra folders come after the caller's PATH, so a program found on that PATH keeps
    // precedence.
    EXPECT_EQ(read(workspace_ / "seen"), workspace_.string() + "\n/usr/bin:/bin:" + home_.string() +
                                             "/.local/bin:/opt/homebrew/bin:/usr/local/bin\n"
                                             "mcp\ncatalog\n--server\ndocs\n--workspace\n" +
                                             workspace_.string() + "\n--write\n");
}

TEST_F(MCPCatalogHelperRun, AFailureIsClassifiedByWhatTheCommandWrote) {
    // The exit code itself makes no difference, as 1 and 3 both lead to the text being examined.
    // The last row dies by a signal without writing anything and counts as a failed startup.
    const std::pair<std::string, std::optional<Case>> rows[] = {
        {"echo 'quorvel: MCP integrations is off.' >&2; exit 1", Case::catalogAccessDisabled},
        {"echo 'quorvel: MCP server docs declares environment values' >&2; exit 1",
         Case::catalogEnvironmentRequired},
        {"echo 'quorvel: MCP server docs advertised no tools' >&2; exit 1", Case::catalogEmpty},
        {"echo 'something else' >&2; exit 3", Case::catalogStartupFailed},
        // Only the newest 64 KiB count: the phrase is pushed out.
        {"echo 'advertised no tools' >&2; head -c 70000 /dev/zero | tr '\\0' x >&2; exit 1",
         Case::catalogStartupFailed},
        {"kill -9 $$", Case::catalogStartupFailed},
    };
    int index = 0;
    for (const auto& [body, expected] : rows) {
        EXPECT_EQ(run(script("fails" + std::to_string(index++), body + "\n")), expected) << body;
    }
    // A tool that cannot be started at all has a case of its own, apart from one that starts and
    // then fails.
    EXPECT_EQ(run(folder_ / "absent"), Case::catalogHelperUnavailable);
}

TEST_F(MCPCatalogHelperRun, ACommandPastItsLimitIsAskedToStopThenKilled) {
    // The first ignores the request to stop and is killed after the grace;
    // the second stops when asked. Neither's output is examined.
    const auto stubborn = script("stubborn", "trap 'echo term > " + (base_ / "stubborn-term").string() +
                                                 "' TERM\necho 'advertised no tools' >&2\n"
                                                 "while :; do sleep 0.1; done\n");
    // The shell needs to have set its trap before the limit passes, or TERM would simply end it
    // and leave no file. It runs the trap once the current sleep is over, hence the short 0.1
    // second steps.
    EXPECT_EQ(run(stubborn, 1s), Case::catalogTimedOut);
    // The trap overwrites the file each time, so this shows that TERM arrived, not how often.
    EXPECT_EQ(read(base_ / "stubborn-term"), "term\n");
    // exec replaces the shell with sleep, so the signal reaches sleep itself and not a shell
    // waiting for a child.
    const auto polite = script("polite", "exec sleep 30\n");
    EXPECT_EQ(run(polite, 300ms), Case::catalogTimedOut);
}

// The app's run of the real command-line tool, against servers that answer
// its fixed request ids.
TEST_F(MCPCatalogHelperRun, TheToolsCatalogCommandRecordsTheCatalogOrNamesWhyNot) {
    // The script answers by position, not by content: one line read, the init reply, two more
    // lines read, the list reply. In MCP these lines are the initialize request, the initialized
    // notification and the tools/list request. The closing cat keeps the server alive until its
    // input is closed.
    const auto server = [&](std::string_view name, std::string_view tools) {
        writeFile(
            workspace_ / "bin" / name,
            "#!/bin/sh\nread line\n"
            R"(echo '{"jsonrpc":"2.0","id":"quorvel-catalog-init","result":{"protocolVersion":"2025-11-25"}}')"
            "\nread line\nread line\n"
            R"(echo '{"jsonrpc":"2.0","id":"quorvel-catalog-list-1","result":{"tools":)" +
                std::string(tools) + "}}'\ncat > /dev/null\n",
            0755);
    };
    server("search-server", R"([{"name":"search","description":"finds"}])");
    server("empty-server", "[]");
    // "secretive" runs the same working script as "search", so its env entry is the only reason
    // for a different outcome.
    std::ofstream(workspace_ / ".quorvel/workspace.json", std::ios::trunc)
        << R"({"schemaVersion":1,"workspace":{"name":"shop","quorvelFolder":"shop"},"mcpUpstreams":[
              {"name":"search","command":"bin/search-server"},
              {"name":"empty","command":"bin/empty-server"},
              {"name":"secretive","command":"bin/search-server","env":{"MODE":"test"}}]})";
    // The tool is a separate process and sees the access switch only through the stored settings,
    // so it is set there and not in memory.
    platform::UserDefaults settings{std::string(MCPAccessSettings::suiteName)};
    ASSERT_FALSE(MCPAccessSettings::setEnabled(true, settings));
    // As the app does: its own environment.
    std::map<std::string, std::string> environment;
    // Each entry is split at its first equals sign, so "A=b=c" gives the name A and the value
    // "b=c".
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        environment.emplace(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
    }
    const fs::path tool = fs::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel";
    const auto capture = [&](std::string_view name) {
        return captureFailureOf(
            [&] { runMCPCatalogHelper(tool, name, workspace_, environment, home_, 60s); });
    };

    EXPECT_EQ(capture("search"), std::nullopt);
    // Read back from disk, since the tool records the catalog in the workspace's own definitions.
    // "search" is declared first, so front() is its entry.
    const auto recorded = MCPWorkspaceStore::loadDefinitions(workspace_).front().upstream;
    ASSERT_EQ(recorded.catalog.size(), 1U);
    EXPECT_EQ(recorded.catalog[0].description, "finds");
    // Nothing was allowed in the file beforehand; the capture also fills the allow list with the
    // tools it found.
    EXPECT_EQ(recorded.tools.allow, std::vector<std::string>{"search"});

    EXPECT_EQ(capture("empty"), Case::catalogEmpty);
    EXPECT_EQ(capture("secretive"), Case::catalogEnvironmentRequired);
    // No server of this name is declared, and the tool's message holds none of the known phrases,
    // so the general case applies.
    EXPECT_EQ(capture("undeclared"), Case::catalogStartupFailed);
    ASSERT_FALSE(MCPAccessSettings::setEnabled(false, settings));
    // The same server was captured successfully above, so only the switch can explain the refusal.
    EXPECT_EQ(capture("search"), Case::catalogAccessDisabled);
}

} // namespace
} // namespace quorvel
