/*
 * Checks how the MCP settings of client programs are located, read and judged. The scanner lists
 * candidate locations, reads each as JSON or Codex TOML, and turns the servers it finds into
 * findings with a status; small TOML helpers do the splitting and unquoting for the Codex side.
 * Further tests cover the rules applied to what was read: whether a launch may be wrapped, how it
 * is recorded and restored, how workspaces are identified and which HTTP endpoints are accepted.
 * Scan tests work on the files of a ClientFixture, reader tests on literal text.
 */
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using mcptest::ClientFixture;
using mcptest::readText;
using mcptest::writeText;
using Scanner = MCPClientConfigScanner;
using Source = MCPClientConfigSource;

using Keys = std::vector<std::string>;

// Splitting keeps the quotes in the pieces, so unquoting is a separate, later step. A trailing
// separator yields a final empty piece and empty text yields one empty piece, whereas a quote left
// open makes the whole split fail.
TEST(MCPCodexToml, SplitsAndUnquotesKeys) {
    EXPECT_EQ(splitOutsideQuotes(R"(a."b.c".d)", '.'), (Keys{"a", "\"b.c\"", "d"}));
    EXPECT_EQ(splitOutsideQuotes("a.", '.'), (Keys{"a", ""}));
    EXPECT_EQ(splitOutsideQuotes(R"(a."b)", '.'), std::nullopt);
    EXPECT_EQ(splitOutsideQuotes(R"("b\)", '.'), std::nullopt);
    EXPECT_EQ(splitOutsideQuotes("", '.'), (Keys{""}));
    EXPECT_EQ(unquotedTOMLKey(" 'x' "), "x");
    EXPECT_EQ(unquotedTOMLKey(R"("\u0041")"), "A");
    EXPECT_EQ(unquotedTOMLKey(R"( "open)"), "\"open");
}

TEST(MCPCodexToml, ReadsTableHeaders) {
    struct Case {
        std::string line;
        std::optional<Keys> keys;
    };
    // A header must start in the first column and may be followed by a comment but not by other
    // text. Double brackets are not taken as a table header. An empty segment, as in a..b, is kept
    // as an empty key and does not fail the line.
    const Case cases[] = {
        {"[mcp_servers.docs] # the docs", Keys{"mcp_servers", "docs"}},
        {R"([mcp_servers."a.b"])", Keys{"mcp_servers", "a.b"}},
        {"[mcp_servers.docs.env]", Keys{"mcp_servers", "docs", "env"}},
        {" [mcp_servers.docs]", std::nullopt},
        {"[[mcp_servers.docs]]", std::nullopt},
        {"[mcp_servers.docs] x", std::nullopt},
        {"[a..b]", Keys{"a", "", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(tomlTableHeaderPath(c.line), c.keys);
    }
}

TEST(MCPCodexToml, ReadsInlineTablesAndValues) {
    const auto entries = tomlInlineTableEntries(R"({ A = "x", B = 'y' })");
    ASSERT_TRUE(entries);
    // Values come back as raw text with their quotes on, so the kind of quoting is still known
    // when the string is decoded afterwards.
    EXPECT_EQ(entries->at("A"), "\"x\"");
    EXPECT_EQ(entries->at("B"), "'y'");
    // A repeated key or a key without a value rejects the whole table, not just that entry.
    EXPECT_EQ(tomlInlineTableEntries("{ A = 1, A = 2 }"), std::nullopt);
    EXPECT_EQ(tomlInlineTableEntries("{ A }"), std::nullopt);
    EXPECT_EQ(tomlInlineTableEntries("{}")->size(), 0u);
    EXPECT_EQ(tomlStringValue(R"("a\"b")"), "a\"b");
    // Single quotes mark a literal string, so the backslash stays. In the double-quoted case
    // above, the escaped quote is decoded.
    EXPECT_EQ(tomlStringValue("'c:\\x'"), "c:\\x");
    EXPECT_EQ(tomlStringValue(R"("x" # note)"), std::nullopt);
    // A trailing comma is allowed in an array, but single-quoted elements are refused. The Codex
    // test further down gets an empty argument list for that reason.
    EXPECT_EQ(tomlStringArrayValue(R"(["a", "b",])"), (Keys{"a", "b"}));
    EXPECT_EQ(tomlStringArrayValue("['a']"), std::nullopt);
}

TEST(MCPCodexToml, FindsDuplicateServerDefinitions) {
    // Names are compared after unquoting, so a and "a" are the same server. An inline env and a
    // separate env table define the same thing twice. The same key under two different servers is
    // no duplicate, and tables outside mcp_servers are not considered.
    const std::pair<std::string, bool> cases[] = {
        {"[mcp_servers.a]\ncommand = \"x\"\n[mcp_servers.a]\n", true},
        {"[mcp_servers.a]\n[mcp_servers.\"a\"]\n", true},
        {"[mcp_servers.a]\ncommand = \"x\"\ncommand = \"y\"\n", true},
        {"[mcp_servers.a]\nenv = { K = \"v\" }\n[mcp_servers.a.env]\n", true},
        {"[mcp_servers.a]\ncommand = \"x\"\n[mcp_servers.b]\ncommand = \"x\"\n", false},
        {"[other]\nx = 1\nx = 2\n", false},
    };
    for (const auto& [text, duplicate] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hasDuplicateCodexServerDefinitions(text), duplicate);
    }
}

TEST(MCPClientLocations, NineUserGlobalAndSixPerWorkspace) {
    const fs::path home = "/home/u";
    const auto global = Scanner::userGlobalLocations(home, "/home/u/.config");
    ASSERT_EQ(global.size(), 9u);
    EXPECT_EQ(global[0].displayPath, "~/.codex/config.toml");
    EXPECT_EQ(global[5].displayPath, "~/.config/Code/User/mcp.json");
    EXPECT_EQ(global[8].source, MCPClientConfigSource::claudeDesktop);
    EXPECT_EQ(global[8].fileURL, "/home/u/.config/Claude/claude_desktop_config.json");
    // A configuration folder outside the home folder is shown in full; the tilde replaces the home
    // prefix and nothing else.
    EXPECT_EQ(Scanner::userGlobalLocations(home, "/xdg")[6].displayPath,
              "/xdg/Code - Insiders/User/mcp.json");

    // The second path differs from the first by a trailing slash and is folded into it, which
    // leaves two workspaces with six locations each: indexes 0 to 5 and 6 to 11.
    const auto project = Scanner::projectLocations({"/home/u/work/app", "/home/u/work/app/", "/srv/x"}, home);
    ASSERT_EQ(project.size(), 12u);
    EXPECT_EQ(project[1].displayPath, "~/work/app/.mcp.json");
    // The local scope lives in the file in the home folder, so the display path cannot tell which
    // workspace it stands for. The workspace label below carries that.
    EXPECT_EQ(project[5].displayPath, "~/.claude.json (local scope)");
    EXPECT_EQ(project[5].rank, MCPClientConfigLocation::Rank::claudeLocalScope);
    EXPECT_EQ(project[5].workspacePathLabel, "~/work/app");
    EXPECT_EQ(project[7].displayPath, "/srv/x/.mcp.json");
}

// The scan of the fixture home and its two workspaces, as the test tool
// prints it, against the reviewed expectation.
TEST(MCPClientScan, FixtureFindingsMatchExpectation) {
    ClientFixture fixture;
    // One byte over the limit: skipped as too large.
    writeText(fixture.home / ".gemini/config/mcp_config.json", std::string(1'048'577, ' '));
    // Runs the scan tool as a separate process, so its argument handling and printed JSON are
    // covered along with the scan.
    const auto result =
        mcptest::run({QUORVEL_MCP_SCAN_TOOL, "--home", fixture.home.string(), "--config-home",
                      fixture.configHome.string(), "--tool", fixture.tool.string(), "--workspace",
                      fixture.app.string(), "--workspace", fixture.service.string(), "--include-disabled"});
    ASSERT_EQ(result.status, 0);
    // The fixture's root is put in place of @ROOT@ so that the stored expectation fits wherever
    // the fixture was created.
    const std::string expected =
        mcptest::replaceAll(readText(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-scan-expected.json"), "@ROOT@",
                            fixture.root.string());
    const json::Json actualFindings = json::parse(result.output);
    const json::Json expectedFindings = json::parse(expected);
    // The sizes must agree before the loop indexes both arrays by the same counter.
    ASSERT_EQ(actualFindings.size(), expectedFindings.size()) << result.output;
    for (std::size_t index = 0; index < actualFindings.size(); ++index) {
        SCOPED_TRACE(index);
        // Both sides are decoded first, so key order and spacing play no part, and keys left out
        // for their default values compare equal.
        EXPECT_EQ(MCPClientServerFinding::fromJson(actualFindings[index]),
                  MCPClientServerFinding::fromJson(expectedFindings[index]))
            << json::dump(actualFindings[index], json::Style::pretty);
    }
}

TEST(MCPClientScan, DisabledEntriesLeftOutUnlessAsked) {
    ClientFixture fixture;
    const Scanner scanner(Scanner::installedCommandCheck({fixture.tool}));
    auto locations = Scanner::userGlobalLocations(fixture.home, fixture.configHome);
    for (auto& location : Scanner::projectLocations({fixture.app}, fixture.home)) {
        locations.push_back(location);
    }
    // Joins name and status because the check is about the pair: a server of the same name with
    // another status must not be counted.
    const auto names = [&](bool includeDisabled) {
        std::vector<std::string> out;
        for (const auto& finding : scanner.scan({}, locations, includeDisabled)) {
            out.push_back(finding.serverName + "/" + std::string(rawValue(finding.status)));
        }
        return out;
    };
    const auto without = names(false);
    const auto with = names(true);
    EXPECT_EQ(std::count(without.begin(), without.end(), "docs/disabled"), 0);
    EXPECT_EQ(std::count(without.begin(), without.end(), "paused/disabled"), 0);
    EXPECT_EQ(std::count(with.begin(), with.end(), "docs/disabled"), 1);
    EXPECT_EQ(std::count(with.begin(), with.end(), "paused/disabled"), 1);
}

// A FIFO or a link to a device must not stall the scan: both come back at
// once as unparsable.
TEST(MCPClientScan, FifoAndDeviceLinkAreUnparsable) {
    ClientFixture fixture;
    const fs::path cursor = fixture.service / ".cursor/mcp.json";
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "/dev/zero");
        // The path has to be free before mkfifo or create_symlink can use it. On the second pass
        // this removes the FIFO made by the first.
        fs::remove(cursor);
        if (fifo) {
            // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
            // plain blocking open would hang the test.
            ASSERT_EQ(::mkfifo(cursor.c_str(), 0600), 0);
        } else {
            // /dev/zero never reports an end of file, so a reader that goes on until the end would
            // not return.
            fs::create_symlink("/dev/zero", cursor);
        }
        const Scanner scanner(Scanner::installedCommandCheck({}));
        const auto location = Scanner::projectLocations({fixture.service}, fixture.home)[2];
        // Confirms that index 2 is the Cursor file. If the order of locations changed, the test
        // would otherwise read a different file.
        ASSERT_EQ(location.fileURL, cursor);
        const auto read = scanner.readLocation(location);
        ASSERT_TRUE(std::holds_alternative<Scanner::Failed>(read));
        EXPECT_EQ(std::get<Scanner::Failed>(read).reason, "unparsable");
    }
}

TEST(MCPClientScan, SizeLimitIsInclusive) {
    ClientFixture fixture;
    const fs::path file = fixture.home / ".cursor/mcp.json";
    std::string body = R"({"mcpServers": {"a": {"command": "uvx"}}})";
    const auto location = Scanner::userGlobalLocations(fixture.home, fixture.configHome)[2];
    const Scanner scanner(Scanner::installedCommandCheck({}));
    // Trailing spaces leave the JSON valid, so the two texts differ in length alone: 1,048,576
    // bytes are read and one byte more is refused.
    writeText(file, body + std::string(1'048'576 - body.size(), ' '));
    EXPECT_TRUE(std::holds_alternative<Scanner::Servers>(scanner.readLocation(location)));
    writeText(file, body + std::string(1'048'577 - body.size(), ' '));
    ASSERT_TRUE(std::holds_alternative<Scanner::Failed>(scanner.readLocation(location)));
    EXPECT_EQ(std::get<Scanner::Failed>(scanner.readLocation(location)).reason, "too large");
}

TEST(MCPClientScan, ReadsJSONEntries) {
    MCPClientConfigLocation location;
    location.source = MCPClientConfigSource::antigravity;
    // Six entries give four servers, ordered by name: http, launch, off, remote. "blank" is
    // dropped because its url is empty once trimmed, and "badArgs" because an argument is not a
    // string.
    const auto servers = Scanner::jsonServers(R"({"mcpServers": {
        "http": {"url": "  http://127.0.0.1:9/mcp "},
        "blank": {"url": " "},
        "remote": {"serverUrl": "http://localhost:1/x"},
        "off": {"command": "a", "enabled": true, "disabled": true},
        "launch": {"command": "a", "env": {"QUORVEL_MCP_LAUNCH": 3, "K": "v"}, "cwd": "/x"},
        "badArgs": {"command": "a", "args": [1]}
    }})",
                                              location);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 4u);
    EXPECT_EQ((*servers)[0].name, "http");
    EXPECT_EQ((*servers)[0].endpoint, "http://127.0.0.1:9/mcp");
    // The launch variable holds a number where text is expected, which gives an empty recovery
    // value and does not drop the server. It is left out of the environment count, so K alone
    // makes 1.
    EXPECT_EQ((*servers)[1].recoveryValue, "");
    EXPECT_EQ((*servers)[1].unsupportedKeys, Keys{"cwd"});
    EXPECT_EQ((*servers)[1].childEnvironmentCount, 1);
    // "disabled": true wins over "enabled": true when an entry has both.
    EXPECT_TRUE((*servers)[2].isDisabled);
    EXPECT_EQ((*servers)[3].endpoint, "http://localhost:1/x");
    location.source = MCPClientConfigSource::vscode;
    // VS Code entries sit under "servers", so a file with just "mcpServers" is valid but empty.
    // Text that does not parse gives no value at all, which keeps the two outcomes apart.
    EXPECT_EQ(Scanner::jsonServers(R"({"mcpServers": {"a": {"command": "x"}}})", location)->size(), 0u);
    EXPECT_EQ(Scanner::jsonServers(R"({"servers": {"a": {"command": "x"},}})", location), std::nullopt);
}

TEST(MCPClientScan, ReadsCodexTables) {
    const auto servers = Scanner::codexServers(R"([mcp_servers.a]
command = "node"
args = ['x']
env = { K = "v", QUORVEL_MCP_UPSTREAM = "a" }
cwd = "/srv"
enabled = false # off

[mcp_servers.a.env]
L = "w"

[mcp_servers.b]
url = "http://127.0.0.1:3/mcp"
)",
                                               MCPClientConfigLocation{});
    // The table mcp_servers.a.env belongs to server a and does not count as a third server.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].command, "node");
    // The single-quoted element makes the array unreadable; the server is kept with no arguments.
    EXPECT_TRUE(servers[0].arguments.empty());
    EXPECT_EQ(servers[0].upstreamEnvironmentName, "a");
    // K from the inline table and L from the env table make 2. QUORVEL_MCP_UPSTREAM is reported in
    // its own field and not counted.
    EXPECT_EQ(servers[0].childEnvironmentCount, 2);
    EXPECT_EQ(servers[0].unsupportedKeys, Keys{"cwd"});
    EXPECT_FALSE(servers[0].isDisabled);
    EXPECT_EQ(servers[1].command, "");
    EXPECT_EQ(servers[1].endpoint, "http://127.0.0.1:3/mcp");
}

TEST(MCPCommandRules, WrapLaunchAndBlockReasons) {
    using Status = MCPClientServerAdmissionStatus;
    // Fixes the name, status and last flag to values that permit wrapping, so a refusal comes from
    // the command or its arguments.
    const auto launch = [](std::string command, Keys arguments) {
        return Scanner::wrapLaunch("srv", command, arguments, Status::unadmitted, false);
    };
    // A command with spaces is split into words; the first becomes the command and the others go
    // ahead of the separate arguments.
    ASSERT_TRUE(launch("npx -y pkg", {"--flag"}));
    EXPECT_EQ(launch("npx -y pkg", {"--flag"})->command, "npx");
    EXPECT_EQ(launch("npx -y pkg", {"--flag"})->arguments, (Keys{"-y", "pkg", "--flag"}));
    EXPECT_FALSE(launch("npx pkg; rm", {}));
    EXPECT_FALSE(launch("/usr/bin/npx", {"pkg"}));
    EXPECT_FALSE(launch("bash", {"-c", "x"}));
    // The limit of 64 arguments is inclusive, so 65 is the first count to be refused.
    EXPECT_FALSE(launch("node", Keys(65, "a")));
    EXPECT_TRUE(launch("node", Keys(64, "a")));
    // The scheme is recognised in capitals too. The next case refuses a launch that is already a
    // proxy launch, and the one after it a server name beginning with a digit.
    EXPECT_FALSE(launch("node", {"QUORVEL://login/x"}));
    EXPECT_FALSE(launch("/opt/quorvel", {"mcp", "proxy"}));
    EXPECT_FALSE(Scanner::wrapLaunch("9bad", "node", {}, Status::unadmitted, false));
    EXPECT_EQ(MCPUpstreamCommandRules::wrapBlockReason("/usr/bin/npx", {}),
              MCPClientWrapBlockReason::packageLauncher);
    // The check looks past env to the program it starts, so bash is found as the first argument.
    // The flag alone is not the reason: node with -c has no block reason.
    EXPECT_EQ(MCPUpstreamCommandRules::wrapBlockReason("env", {"bash", "-lc", "x"}),
              MCPClientWrapBlockReason::shell);
    EXPECT_EQ(MCPUpstreamCommandRules::wrapBlockReason("node", {"-c"}), std::nullopt);
}

TEST(MCPProxyLaunch, RecordsAndRestoresLaunches) {
    // The record is a JSON array with the server name first, then the command split into words,
    // then the arguments. No record is made for a token flag, an absolute command path or quorvel
    // itself.
    EXPECT_EQ(MCPProxyClientLaunch::launchRecord("docs", "npx -y docs-mcp", {"--port", "3"}, std::nullopt),
              R"(["docs","npx","-y","docs-mcp","--port","3"])");
    EXPECT_EQ(MCPProxyClientLaunch::launchRecord("docs", "node", {"--token", "x"}, std::nullopt),
              std::nullopt);
    EXPECT_EQ(MCPProxyClientLaunch::launchRecord("docs", "/usr/bin/node", {}, std::nullopt), std::nullopt);
    EXPECT_EQ(MCPProxyClientLaunch::launchRecord("docs", "quorvel", {}, std::nullopt), std::nullopt);
    // Compact, with the solidus escaped; it reads back as it was.
    const auto withPaths = MCPProxyClientLaunch::launchRecord(
        "docs", "npx", {"-y", "@acme/docs-mcp", "/srv/docs"}, std::nullopt);
    EXPECT_EQ(withPaths, R"(["docs","npx","-y","@acme\/docs-mcp","\/srv\/docs"])");
    const auto restored = MCPProxyClientLaunch::upstreamFromLaunchRecord(withPaths, "docs");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->command, "npx");
    EXPECT_EQ(restored->args, (Keys{"-y", "@acme/docs-mcp", "/srv/docs"}));
    // The name in the record is compared without regard to case, so DOCS serves docs. A record
    // made for another name is refused, which keeps one server's launch from being restored under
    // a different entry.
    const auto upstream =
        MCPProxyClientLaunch::upstreamFromLaunchRecord(R"(["DOCS","node","srv.js"])", "docs");
    ASSERT_TRUE(upstream);
    EXPECT_EQ(upstream->command, "node");
    EXPECT_EQ(upstream->args, Keys{"srv.js"});
    EXPECT_FALSE(MCPProxyClientLaunch::upstreamFromLaunchRecord(R"(["other","node"])", "docs"));
    EXPECT_EQ(MCPProxyClientLaunch::removingWorkspaceArgument({"mcp", "proxy", "--workspace", "/w"}),
              (Keys{"mcp", "proxy"}));
    // If nothing is left after removing the flag and its value, there is no result at all, not an
    // empty list.
    EXPECT_EQ(MCPProxyClientLaunch::removingWorkspaceArgument({"--workspace", "/w"}), std::nullopt);
    EXPECT_TRUE(MCPProxyClientLaunch::isProxyLaunchArguments({"mcp", "proxy", "--upstream", "x"}));
    EXPECT_FALSE(MCPProxyClientLaunch::isProxyLaunchArguments({"mcp", "serve"}));
}

TEST(MCPWorkspaceIdentity, StableIDsAndProjectKeys) {
    // printf 'ws\0name' | sha256sum
    EXPECT_EQ(mcpStableID("/w", "docs").size(), 32u);
    // The ID is the first 32 hex digits of the SHA-256 over path, zero byte and name. The length 7
    // is needed because a string built from the bare literal would end at the zero byte: two bytes
    // for the path, one separator, four for the name.
    EXPECT_EQ(mcpStableID("/w", "docs"), sha256Hex(std::string("/w\0docs", 7)).substr(0, 32));
    const fs::path root = mcptest::scratchFolder();
    fs::create_directories(root / "real");
    fs::create_symlink(root / "real", root / "link");
    const std::string canonical = (root / "real").string();
    EXPECT_EQ(canonicalWorkspacePath((root / "link").string()), canonical);
    // The folder x does not exist, so resolving a path has to cope with missing parts and still
    // remove the dots.
    EXPECT_EQ(canonicalWorkspacePath((root / "real/./x/..").string()), canonical);
    const Keys keys{(root / "real/").string(), (root / "link").string(), canonical,
                    (root / "realx").string()};
    // The canonical spelling comes first, then the spelling that was asked for, then other
    // spellings of the same folder, whatever the input order. realx shares the prefix but is
    // another folder and is left out.
    EXPECT_EQ(matchingProjectKeys(keys, (root / "link").string()),
              (Keys{canonical, (root / "link").string(), (root / "real/").string()}));
}

TEST(MCPLocalHTTPEndpoint, AcceptsOnlyExplicitLoopbackPorts) {
    // localhost is rewritten to the numeric address, so two spellings of one endpoint end up
    // equal.
    EXPECT_EQ(MCPLocalHTTPEndpointValidator::validate("http://localhost:3000/mcp"),
              "http://127.0.0.1:3000/mcp");
    EXPECT_TRUE(MCPLocalHTTPEndpointValidator::isValid("http://[::1]:3000/mcp"));
    // Refused in turn: another scheme, a missing port, port 8788 even on loopback, a host that is
    // not loopback, a user name and a query string.
    for (const char* refused :
         {"https://127.0.0.1:3000/", "http://127.0.0.1/", "http://127.0.0.1:8788/", "http://example.com:80/",
          "http://u@127.0.0.1:3/", "http://127.0.0.1:3/?q=1"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(MCPLocalHTTPEndpointValidator::isValid(refused));
    }
}

// Every truncation and every flipped byte of real client files reads or
// fails cleanly.
TEST(MCPClientScan, MutationSweepOfClientFiles) {
    const fs::path data = fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-clients";
    for (const char* relative :
         {"home/.claude.json", "home/.codex/config.toml", "home/work/app/.vscode/mcp.json"}) {
        const std::string good = readText(data / relative);
        // Feeds a text to both formats' readers whatever file it came from, so the TOML code also
        // meets JSON and the reverse. Results are thrown away; the point is that no reader crashes
        // or lets an exception escape on damaged input.
        const auto readAll = [](std::string_view text) {
            MCPClientConfigLocation location;
            for (const Source source : {Source::claude, Source::vscode, Source::antigravity}) {
                location.source = source;
                (void)Scanner::jsonServers(text, location);
            }
            (void)Scanner::codexServers(text, location);
            (void)hasDuplicateCodexServerDefinitions(text);
        };
        mcptest::sweepMutations(good, readAll);
    }
}

TEST(MCPFindingJSON, DefaultsAreLeftOutAndReadBack) {
    MCPClientServerFinding finding;
    finding.serverName = "a";
    finding.commandLabel = "node";
    finding.configPathLabel = "~/.codex/config.toml";
    const json::Json encoded = finding.toJson();
    EXPECT_FALSE(encoded.contains("hasAdvertisedCatalog"));
    EXPECT_FALSE(encoded.contains("canRecordCatalog"));
    // The id joins its parts with colons. The first part is empty here, hence the leading colon,
    // and "codex" appears although no source was set, so it is the default.
    EXPECT_EQ(encoded.at("id"), ":codex:a:~/.codex/config.toml");
    // Keys left out of the JSON must be read back as their defaults, or this comparison would
    // fail.
    EXPECT_EQ(MCPClientServerFinding::fromJson(encoded), finding);
}

} // namespace
} // namespace quorvel
