#include "KeysteadBridge/MCP/Clients/MCPHTTPClientConfiguration.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Config = MCPHTTPClientConfiguration;
using Source = MCPClientConfigSource;
using mcptest::readText;
using mcptest::writeText;

struct HTTPFixture {
    fs::path home = mcptest::scratchFolder();
    fs::path workspace = home / "work/app";

    MCPHTTPAssociationBinding binding(Source client, std::string name = "docs") const {
        return {mcpStableID(workspace.string(), name), {workspace.string(), name}, client};
    }
    std::string proxyURL(std::string name = "docs") const {
        return "http://127.0.0.1:8788/mcp/" + mcpStableID(workspace.string(), name);
    }
};

MCPManagementError::Case failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const MCPManagementError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no management error";
    return MCPManagementError::Case::unsupported;
}

TEST(MCPHTTPEnrollment, NewFilesHoldOnlyTheEntry) {
    HTTPFixture fixture;
    const auto claude =
        Config::prepareEnrollment(fixture.binding(Source::claude), "preview", fixture.home, std::nullopt);
    EXPECT_EQ(claude.original, std::nullopt);
    EXPECT_EQ(claude.fileURL, fixture.home / ".claude.json");
    const json::Json entry = json::parse(claude.replacement)
                                 .at("projects")
                                 .at(std::string_view(fixture.workspace.string()))
                                 .at("mcpServers")
                                 .at("docs");
    EXPECT_EQ(entry, json::parse(R"({"type": "http", "url": ")" + fixture.proxyURL() +
                                 R"(", "headers": {"Authorization": "Bearer preview"}})"));
    EXPECT_NE(claude.replacement.find("http://127.0.0.1"), std::string::npos) << "slashes stay plain";

    const auto codex =
        Config::prepareEnrollment(fixture.binding(Source::codex), "tok_1", fixture.home, std::nullopt);
    EXPECT_EQ(codex.replacement, "\n[mcp_servers.docs]\nurl = \"" + fixture.proxyURL() +
                                     "\"\nhttp_headers = { Authorization = \"Bearer tok_1\" }\n");
    for (const std::string_view token : {"a\nb", "a\x01b", "", "a\x7f"}) {
        EXPECT_EQ(failure([&] {
                      (void)Config::prepareEnrollment(fixture.binding(Source::codex), token, fixture.home,
                                                      {});
                  }),
                  MCPManagementError::Case::invalidRequest);
    }
    EXPECT_EQ(failure([&] {
                  (void)Config::prepareEnrollment(fixture.binding(Source::vscode), "t", fixture.home, {});
              }),
              MCPManagementError::Case::unsupported);
    auto wrongID = fixture.binding(Source::cursor);
    wrongID.serverID = "0";
    EXPECT_EQ(failure([&] { (void)Config::prepareEnrollment(wrongID, "t", fixture.home, {}); }),
              MCPManagementError::Case::invalidRequest);
}

// The authority's tokens are Base64 of random bytes, so "+", "/" and a
// closing "=" are usual; what Codex reads back must be the token itself.
TEST(MCPHTTPEnrollment, CodexTakesRealTokens) {
    if (mcptest::run({"python3", "-c", "import tomllib"}).status != 0) {
        GTEST_SKIP() << "Python's tomllib is needed to read the written file";
    }
    const std::string tokens[] = {
        "q8/Vn+0xZ2Lr4b9kTQ1mYc3sWJpAeHd7uXfN6oGiKtE=", "Zm9vYmFy+/Pz8/Pz8w==", "quote\"and\\backslash"};
    for (const std::string& token : tokens) {
        SCOPED_TRACE(token);
        HTTPFixture fixture;
        const fs::path file = fixture.home / ".codex/config.toml";
        writeText(file, "[mcp_servers.other]\ncommand = \"x\"\n");
        const auto appended =
            Config::prepareEnrollment(fixture.binding(Source::codex), token, fixture.home, std::nullopt);
        writeText(file, appended.replacement);
        // The server's Authorization header and URL as Python's TOML reader
        // sees them.
        const auto readBack = [&] {
            return mcptest::run(
                {"python3", "-c",
                 "import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb'))['mcp_servers']['docs'];"
                 "print(d['http_headers']['Authorization'] + ' ' + d['url'], end='')",
                 file.string()});
        };
        const auto read = readBack();
        ASSERT_EQ(read.status, 0) << appended.replacement;
        EXPECT_EQ(read.output, "Bearer " + token + " " + fixture.proxyURL());

        writeText(file, "[mcp_servers.docs]\nurl = \"http://127.0.0.1:3000/mcp\"\n");
        const auto edited = Config::prepareEnrollment(fixture.binding(Source::codex), token, fixture.home,
                                                      "http://127.0.0.1:3000/mcp");
        writeText(file, edited.replacement);
        const auto reread = readBack();
        ASSERT_EQ(reread.status, 0) << edited.replacement;
        EXPECT_EQ(reread.output, "Bearer " + token + " " + fixture.proxyURL());

        // Codex itself, where its program runs offline.
        const fs::path codex = fs::path(QUORVEL_NPM_PEERS_BIN) / "codex";
        if (!fs::exists(codex)) {
            continue;
        }
        const auto got = mcptest::run(
            {codex.string(), "mcp", "get", "docs", "--json"},
            {"HOME=" + fixture.home.string(), "CODEX_HOME=" + (fixture.home / ".codex").string()},
            fixture.home);
        if (got.status == 0) {
            EXPECT_EQ(json::parse(got.output).at("transport").at("http_headers").at("Authorization"),
                      "Bearer " + token)
                << got.output;
        }
    }
}

TEST(MCPHTTPEnrollment, TakesOverOnlyADirectEntry) {
    HTTPFixture fixture;
    const std::string upstream = "http://127.0.0.1:3000/mcp";
    struct Case {
        Source client;
        std::string entry;
        bool accepted;
    };
    const Case cases[] = {
        {Source::cursor, R"({"url": " http://127.0.0.1:3000/mcp ", "env": {"A": "b"}})", true},
        {Source::cursor, R"({"url": "HTTP://127.0.0.1:3000/mcp"})", false},
        {Source::cursor, R"({"serverUrl": "http://127.0.0.1:3000/mcp"})", false},
        {Source::antigravity, R"({"serverUrl": "http://127.0.0.1:3000/mcp"})", true},
        {Source::cursor, R"({"url": "http://127.0.0.1:3000/mcp", "headers": {}})", false},
        {Source::cursor, R"({"url": "http://127.0.0.1:8788/mcp/x"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const fs::path file = fixture.home / (c.client == Source::cursor ? ".cursor/mcp.json"
                                                                         : ".gemini/config/mcp_config.json");
        writeText(file, R"({"mcpServers": {"docs": )" + c.entry + "}}");
        if (!c.accepted) {
            EXPECT_EQ(failure([&] {
                          (void)Config::prepareEnrollment(fixture.binding(c.client), "t", fixture.home,
                                                          upstream);
                      }),
                      MCPManagementError::Case::stale);
            continue;
        }
        const auto change = Config::prepareEnrollment(fixture.binding(c.client), "t", fixture.home, upstream);
        EXPECT_EQ(change.original, readText(file));
        const json::Json entry = json::parse(change.replacement).at("mcpServers").at("docs");
        EXPECT_EQ(entry.at("url"), fixture.proxyURL());
        EXPECT_FALSE(entry.contains("serverUrl"));
        EXPECT_EQ(entry.contains("env"), c.client == Source::cursor);
    }
    writeText(fixture.workspace / ".cursor/mcp.json", R"({"mcpServers": {"docs": {"command": "x"}}})");
    EXPECT_EQ(failure([&] {
                  (void)Config::prepareEnrollment(fixture.binding(Source::cursor), "t", fixture.home,
                                                  upstream);
              }),
              MCPManagementError::Case::stale);
}

// Enrolling a client again for the same server: the entry the earlier
// enrolment wrote gets the new token and keeps everything else; an entry
// with headers of the person's own is still not taken over.
TEST(MCPHTTPEnrollment, AnEarlierEnrolmentsEntryGetsTheNewToken) {
    HTTPFixture fixture;
    const std::string upstream = "http://127.0.0.1:3000/mcp";
    const auto enrol = [&](Source client, std::string_view token) {
        const auto change = Config::prepareEnrollment(fixture.binding(client), token, fixture.home, upstream);
        writeText(change.fileURL, change.replacement);
        return change;
    };
    for (const Source client : {Source::codex, Source::claude, Source::cursor, Source::antigravity}) {
        SCOPED_TRACE(std::string(displayName(client)));
        const std::string first = enrol(client, "old-token").replacement;
        const auto again = enrol(client, "new-token");
        EXPECT_EQ(again.original, first);
        EXPECT_EQ(again.replacement.find("old-token"), std::string::npos) << again.replacement;
        std::string expected = first;
        expected.replace(expected.find("old-token"), 9, "new-token");
        EXPECT_EQ(again.replacement, expected);
    }

    // Codex's table keeps its other lines where they were.
    const fs::path codex = fixture.home / ".codex/config.toml";
    writeText(codex, "[mcp_servers.docs]\nurl = \"" + fixture.proxyURL() +
                         "\"\nhttp_headers = { Authorization = \"Bearer a\" }\nstartup_timeout_sec = 5\n"
                         "[mcp_servers.docs.env]\nA = \"b\"\n");
    EXPECT_EQ(enrol(Source::codex, "b").replacement,
              "[mcp_servers.docs]\nurl = \"" + fixture.proxyURL() +
                  "\"\nhttp_headers = { Authorization = \"Bearer b\" }\nstartup_timeout_sec = 5\n"
                  "[mcp_servers.docs.env]\nA = \"b\"\n");

    struct Refused {
        Source client;
        std::string text;
    };
    const std::string proxy = fixture.proxyURL();
    const std::string otherProxy = fixture.proxyURL("other");
    const Refused refused[] = {
        {Source::cursor, R"({"mcpServers": {"docs": {"url": ")" + proxy +
                             R"(", "headers": {"Authorization": "Bearer a", "X-Team": "t"}}}})"},
        {Source::cursor,
         R"({"mcpServers": {"docs": {"url": ")" + proxy + R"(", "headers": {"Authorization": "Basic a"}}}})"},
        {Source::cursor, R"({"mcpServers": {"docs": {"url": ")" + proxy +
                             R"(", "headers": {"Authorization": "Bearer a"}, "headersHelper": "x"}}})"},
        {Source::cursor, R"({"mcpServers": {"docs": {"url": ")" + otherProxy +
                             R"(", "headers": {"Authorization": "Bearer a"}}}})"},
        {Source::codex,
         "[mcp_servers.docs]\nurl = \"" + proxy +
             "\"\nhttp_headers = { Authorization = \"Bearer a\" }\nbearer_token_env_var = \"T\"\n"},
        {Source::codex, "[mcp_servers.docs]\nurl = \"" + proxy +
                            "\"\nhttp_headers = { Authorization = \"Bearer a\", X = \"y\" }\n"},
        {Source::codex, "[mcp_servers.docs]\nurl = \"" + otherProxy +
                            "\"\nhttp_headers = { Authorization = \"Bearer a\" }\n"},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.text);
        writeText(fixture.home / (row.client == Source::codex ? ".codex/config.toml" : ".cursor/mcp.json"),
                  row.text);
        EXPECT_EQ(failure([&] {
                      (void)Config::prepareEnrollment(fixture.binding(row.client), "t", fixture.home,
                                                      upstream);
                  }),
                  MCPManagementError::Case::stale);
    }
}

TEST(MCPHTTPEnrollment, ClaudeEntryMovesToTheCanonicalKey) {
    HTTPFixture fixture;
    fs::create_directories(fixture.workspace);
    const std::string slash = fixture.workspace.string() + "/";
    writeText(fixture.home / ".claude.json",
              R"({"projects": {")" + slash +
                  R"(": {"mcpServers": {"docs": {"url": "http://127.0.0.1:3000/mcp"}}}}})");
    const auto change = Config::prepareEnrollment(fixture.binding(Source::claude), "t", fixture.home,
                                                  "http://127.0.0.1:3000/mcp");
    const json::Json projects = json::parse(change.replacement).at("projects");
    EXPECT_EQ(projects.at(std::string_view(fixture.workspace.string())).at("mcpServers").at("docs").at("url"),
              fixture.proxyURL());
    EXPECT_FALSE(projects.at(std::string_view(slash)).at("mcpServers").contains("docs"));

    writeText(fixture.home / ".claude.json", change.replacement);
    const auto removal = Config::prepareMCPClientConfigChanges(fixture.binding(Source::claude), fixture.home);
    EXPECT_NE(removal.replacement.find("\\/"), std::string::npos);
    EXPECT_FALSE(json::parse(removal.replacement)
                     .at("projects")
                     .at(std::string_view(fixture.workspace.string()))
                     .at("mcpServers")
                     .contains("docs"));
}

TEST(MCPHTTPEnrollment, CodexTablesEditedAsText) {
    HTTPFixture fixture;
    const fs::path file = fixture.home / ".codex/config.toml";
    const std::string before =
        "# mine\n[mcp_servers.docs]\nurl = 'http://127.0.0.1:3000/mcp'\n\n[mcp_servers.docs.env]\n"
        "A = \"b\"\n\n[profiles.x]\nmodel = \"m\"\n";
    writeText(file, before);
    const auto change = Config::prepareEnrollment(fixture.binding(Source::codex), "tok", fixture.home,
                                                  "http://127.0.0.1:3000/mcp");
    EXPECT_EQ(change.replacement,
              "# mine\n[mcp_servers.docs]\nurl = \"" + fixture.proxyURL() +
                  "\"\n\n\nhttp_headers = { Authorization = \"Bearer tok\" }\n[mcp_servers.docs.env]\n"
                  "A = \"b\"\n\n[profiles.x]\nmodel = \"m\"\n");
    writeText(file, change.replacement);
    const auto removal = Config::prepareMCPClientConfigChanges(fixture.binding(Source::codex), fixture.home);
    EXPECT_EQ(removal.replacement, "# mine\n[profiles.x]\nmodel = \"m\"\n");

    EXPECT_FALSE(Config::tableHeaderLines("a = \"open\n"));
    EXPECT_FALSE(Config::tableHeaderLines("a = [1\n"));
    EXPECT_FALSE(Config::tableHeaderLines("[a] x\n"));
    EXPECT_EQ(Config::tableHeaderLines("s = \"\"\"\n[not]\n\"\"\"\n[yes]\n")->size(), 1u);
    EXPECT_TRUE(Config::containsServerTable("  [ mcp_servers . 'docs' . env ]", "docs"));
    EXPECT_FALSE(Config::containsServerTable("[\"mcp_servers\".docs]", "docs"));
}

TEST(MCPHTTPRemoval, RefusesAnythingButTheProxyEntry) {
    HTTPFixture fixture;
    EXPECT_THROW((void)Config::prepareMCPClientConfigChanges(fixture.binding(Source::cursor), fixture.home),
                 std::system_error);
    writeText(fixture.home / ".cursor/mcp.json",
              R"({"mcpServers": {"docs": {"url": "http://127.0.0.1:3000/mcp"}}})");
    EXPECT_EQ(failure([&] {
                  (void)Config::prepareMCPClientConfigChanges(fixture.binding(Source::cursor), fixture.home);
              }),
              MCPManagementError::Case::stale);
    writeText(fixture.home / ".cursor/mcp.json", std::string(1'048'577, ' '));
    EXPECT_EQ(failure([&] {
                  (void)Config::prepareMCPClientConfigChanges(fixture.binding(Source::cursor), fixture.home);
              }),
              MCPManagementError::Case::invalidRequest);
}

} // namespace
} // namespace quorvel
