#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using EndpointCase = MCPLocalHTTPEndpointValidationError::Case;

TEST(MCPAccessSwitch, OffUntilWrittenOnAndRequireFollowsTheFlag) {
    const fs::path folder = fs::path(::testing::TempDir()) / ("mcp-access-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    platform::UserDefaults defaults(std::string(MCPAccessSettings::suiteName), folder);
    EXPECT_FALSE(MCPAccessSettings::isEnabled(defaults));
    ASSERT_FALSE(defaults.set(MCPAccessSettings::key, "yes"));
    EXPECT_FALSE(MCPAccessSettings::isEnabled(defaults));
    ASSERT_FALSE(MCPAccessSettings::setEnabled(true, defaults));
    EXPECT_TRUE(MCPAccessSettings::isEnabled(defaults));
    ASSERT_FALSE(MCPAccessSettings::setEnabled(false, defaults));
    EXPECT_FALSE(MCPAccessSettings::isEnabled(defaults));

    platform::UserDefaults otherProcessView(std::string(MCPAccessSettings::suiteName), folder);
    ASSERT_FALSE(MCPAccessSettings::setEnabled(true, otherProcessView));
    EXPECT_TRUE(MCPAccessSettings::isEnabled(defaults));
    fs::remove_all(folder);

    EXPECT_EQ(MCPManagementError(MCPManagementError::Case::mcpAccessDisabled).description(),
              MCPAccessSettings::disabledMessage);
}

TEST(MCPLocalHTTPEndpointChecks, FirstFailingCheckDecides) {
    struct Row {
        std::string endpoint;
        std::optional<EndpointCase> error;
        std::string normalised;
    };
    const std::vector<Row> rows = {
        {"http://localhost:3000/mcp", {}, "http://127.0.0.1:3000/mcp"},
        {"http://LOCALHOST:3000/a/b", {}, "http://127.0.0.1:3000/a/b"},
        {"http://[::1]:3000/mcp", {}, "http://[::1]:3000/mcp"},
        {"http://127.0.0.1:9/" + std::string(300, 'p'), {}, "http://127.0.0.1:9/" + std::string(300, 'p')},
        {"https://127.0.0.1:3000/", EndpointCase::unsupportedScheme, ""},
        {"ftp://example.com:21/", EndpointCase::unsupportedScheme, ""},
        {"http://192.168.1.2:3000/", EndpointCase::nonLoopbackHost, ""},
        {"http://example.com:80/", EndpointCase::nonLoopbackHost, ""},
        {"http://localhost.example.com:80/", EndpointCase::nonLoopbackHost, ""},
        {"http://127.0.0.2:80/", EndpointCase::nonLoopbackHost, ""},
        {"http://127.0.0.1/", EndpointCase::missingPort, ""},
        {"http://127.0.0.1:0/", EndpointCase::missingPort, ""},
        {"http://127.0.0.1:65536/mcp", EndpointCase::missingPort, ""},
        {"http://[::1]:9999999999", EndpointCase::missingPort, ""},
        {"http://127.0.0.1:65535/", {}, "http://127.0.0.1:65535/"},
        {"https://127.0.0.1:65536/", EndpointCase::unsupportedScheme, ""},
        {"http://example.com:65536/", EndpointCase::nonLoopbackHost, ""},
        {"http://127.0.0.1:65a/", EndpointCase::invalidURL, ""},
        {"http://u@127.0.0.1:3/", EndpointCase::credentialsNotAllowed, ""},
        {"http://@127.0.0.1:3/", EndpointCase::credentialsNotAllowed, ""},
        {"http://u:p@127.0.0.1:3/", EndpointCase::credentialsNotAllowed, ""},
        {"http://127.0.0.1:3/?q=1", EndpointCase::queryOrFragmentNotAllowed, ""},
        {"http://127.0.0.1:3/?", EndpointCase::queryOrFragmentNotAllowed, ""},
        {"http://127.0.0.1:3/#top", EndpointCase::queryOrFragmentNotAllowed, ""},
        {"http://localhost:8787/", EndpointCase::managerEndpointNotAllowed, ""},
        {"http://[::1]:8788/", EndpointCase::managerEndpointNotAllowed, ""},
        {"", EndpointCase::invalidURL, ""},
        {"http://127.0.0.1:3/\t", EndpointCase::invalidURL, ""},
        {"http://127.0.0.1:3/a\nb", EndpointCase::invalidURL, ""},
        {"not a url", EndpointCase::invalidURL, ""},
        {"/relative/path", EndpointCase::invalidURL, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.endpoint);
        try {
            const std::string normalised = MCPLocalHTTPEndpointValidator::validate(row.endpoint);
            EXPECT_FALSE(row.error);
            EXPECT_EQ(normalised, row.normalised);
        } catch (const MCPLocalHTTPEndpointValidationError& error) {
            ASSERT_TRUE(row.error);
            EXPECT_EQ(error.kind(), *row.error);
        }
    }
}

TEST(MCPManagerControlJSON, PayloadsKeepOptionalKeysOutAndRefuseWhatTheyDoNotKnow) {
    const MCPManagerStatusPayload stopped;
    const json::Json encoded = encodeMCPManagerStatusPayload(stopped);
    EXPECT_FALSE(encoded.contains("portalURL"));
    EXPECT_FALSE(encoded.contains("failureCode"));
    EXPECT_EQ(decodeMCPManagerStatusPayload(encoded), stopped);
    const MCPManagerStatusPayload running{
        MCPManagerRunState::running, "http://127.0.0.1:8787", true, true, true, {}};
    EXPECT_EQ(decodeMCPManagerStatusPayload(encodeMCPManagerStatusPayload(running)), running);
    json::Json paused = encoded;
    paused["state"] = "paused";
    EXPECT_THROW(decodeMCPManagerStatusPayload(paused), json::JsonError);

    const MCPManagerControlRequest request{platform::Uuid::random(), true};
    EXPECT_EQ(parseMCPManagerControlRequest(json::dump(encodeMCPManagerControlRequest(request))), request);
    const std::string id = request.id.uppercaseString();
    for (const std::string& document :
         {R"({"id":")" + id + R"("})", std::string(R"({"id":"nope","openPortal":true})"),
          R"({"id":")" + id + R"(","openPortal":true})" + std::string(4096, ' '), std::string("[")}) {
        try {
            (void)parseMCPManagerControlRequest(document);
            ADD_FAILURE() << document.substr(0, 60);
        } catch (const MCPManagementError& error) {
            EXPECT_EQ(error, MCPManagementError(MCPManagementError::Case::invalidRequest));
        }
    }
}

TEST(AgentTextCleaning, ControlCharactersGoAndLineFeedsStayOnlyWhenAsked) {
    struct Row {
        std::string text;
        bool keepLineFeed;
        std::string stripped;
    };
    for (const Row& row : {Row{"", true, ""}, Row{"a\nb\r\tc", true, "a\nbc"}, Row{"a\nb\r\tc", false, "abc"},
                           Row{"zero\u200Bwidth\u0007", false, "zerowidth"}, Row{"é ü", false, "é ü"}}) {
        EXPECT_EQ(stripControlCharacters(row.text, row.keepLineFeed), row.stripped) << row.text;
    }
    EXPECT_EQ(AgentCommandRedactor::bounded(std::nullopt, 10), std::nullopt);
    EXPECT_EQ(AgentCommandRedactor::bounded("  \n ", 10), std::nullopt);
    EXPECT_EQ(AgentCommandRedactor::bounded(" \u0007\u200B ", 10), std::nullopt);
    EXPECT_EQ(AgentCommandRedactor::bounded("  ab\ncdef  ", 3), "abc");
}

} // namespace
} // namespace quorvel
