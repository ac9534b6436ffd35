/*
 * Calls the bridge service's MCP methods over fixture connections and checks who may register,
 * fetch or clear the manager endpoint and who may send HTTP and audit records. A test first sets
 * the identity the service will see, then sends a selector and expects either data or a coded
 * error with its exact message. The identity belongs to the fixture and not to a connection, so
 * one open connection can speak as the app and then as the tool, and the order of these switches
 * matters. A registered endpoint stays in the service between calls, so later steps build on
 * earlier ones. The last test needs no service and compares prompt texts.
 */
#include "BridgeServiceTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAdmissionPrompt.hpp"
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "KeysteadBridge/MCP/Management/MCPManagerEndpoint.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace testing;
using platform::SecretBytes;
using platform::json::Json;

// Both messages are compared whole, so rewording a refusal in the service has to be matched here.
constexpr std::string_view registrationRestricted = "MCP manager registration is restricted to Quorvel.app";
constexpr std::string_view accessRestricted =
    "MCP manager access is restricted to Quorvel.app and the Quorvel CLI";

// The pid is the same for callers made here, so they differ by identifier alone unless a test
// overwrites the pid afterwards.
CallerIdentity callerWithIdentifier(std::optional<std::string> identifier) {
    CallerIdentity caller;
    caller.pid = 4321;
    caller.processName = "caller";
    caller.bundleIdentifier = std::move(identifier);
    return caller;
}

// The nonce is a fixed fill of the required size, so two endpoints built from the same path
// compare equal and a mismatch in a test points to the path.
MCPManagerEndpoint endpointAt(std::string path) {
    return {std::move(path), SecretBytes(std::vector<std::uint8_t>(MCPManagerEndpoint::nonceSize, 7))};
}

// Expects a reply that is purely an error. The ASSERT lines keep the optionals from being
// dereferenced when empty, but they return from this helper only: the calling test is marked
// failed and carries on.
void expectBridgeError(const platform::XPCResult& result, BridgeErrorCode code, std::string_view message) {
    EXPECT_FALSE(result.data);
    ASSERT_TRUE(result.error);
    const auto read = BridgeTransportError::read(*result.error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code, code);
    EXPECT_EQ(read->message, message);
}

class MCPRequestTests : public BridgeServiceFixture {
protected:
    void SetUp() override {
        BridgeServiceFixture::SetUp();
        // Hands out a copy made under the mutex, so a request served on another thread cannot see
        // a half-written caller. It is installed before serve() so that the service starts with it
        // in place.
        callerIdentity_ = [this] {
            const std::lock_guard lock(callerMutex_);
            return caller_;
        };
        serve();
    }

    // Changes the caller for the requests that follow, on connections already open as well. Until
    // the first call the caller is an empty optional, which is the state in which some tests open
    // their connection.
    void callAs(std::optional<std::string> identifier) {
        const std::lock_guard lock(callerMutex_);
        caller_ = callerWithIdentifier(std::move(identifier));
    }

    // Selectors with one colon are sent here without a payload, while those with two carry one.
    platform::XPCResult fetchEndpoint(platform::XPCConnection& connection) {
        return callAndWait(connection, "mcpManagerEndpoint:");
    }

    std::mutex callerMutex_;
    std::optional<CallerIdentity> caller_;
};

TEST_F(MCPRequestTests, EndpointRegistrationIsTheAppsAndTheToolMayOnlyFetchIt) {
    auto app = connect();
    const SecretBytes endpoint =
        endpointAt("/run/user/1000/quorvel/app.quorvel.mcp-manager.4321.sock").encoded();

    callAs("quorvel");
    expectBridgeError(callAndWait(*app, "registerMCPManagerEndpoint::", endpoint),
                      BridgeErrorCode::policyDenied, registrationRestricted);
    // Also shows that the refused registration stored nothing, since a stored endpoint would not
    // be reported as a manager that is not running.
    expectBridgeError(fetchEndpoint(*app), BridgeErrorCode::appUnavailable,
                      "Quorvel MCP Manager is not running");

    callAs("app.quorvel");
    // Success is an empty reply, with neither data nor error, so both have to be checked.
    const auto registered = callAndWait(*app, "registerMCPManagerEndpoint::", endpoint);
    EXPECT_FALSE(registered.error);
    EXPECT_FALSE(registered.data);
    // The app is allowed to register, so this refusal concerns the content and has another code.
    // The good endpoint must survive it, because the table below still fetches that one.
    expectBridgeError(
        callAndWait(*app, "registerMCPManagerEndpoint::", SecretBytes(std::string_view("../x"))),
        BridgeErrorCode::invalidRequest, "Invalid MCP manager endpoint");

    struct Case {
        std::optional<std::string> identifier;
        bool cliAccess;
        bool allowed;
    };
    // The app is served even with CLI access off, while the two tool identifiers need it on.
    // "app.quorvel.headless" begins like the app's identifier and is still refused with access on,
    // so a prefix match would fail here.
    const std::vector<Case> cases = {
        {"app.quorvel", false, true},      {"quorvel", true, true},
        {"com.quorvel.cli", true, true},   {"quorvel", false, false},
        {"com.quorvel.cli", false, false}, {"app.quorvel.headless", true, false},
        {std::nullopt, true, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.identifier.value_or("<none>") + (entry.cliAccess ? " with" : " without") +
                     " CLI access");
        // The setting is changed while the service runs and has to take effect on the very next
        // fetch.
        defaults_.set(BridgeSettings::cliAccessEnabledKey, entry.cliAccess);
        callAs(entry.identifier);
        const auto fetched = fetchEndpoint(*app);
        if (entry.allowed) {
            EXPECT_FALSE(fetched.error);
            EXPECT_EQ(MCPManagerEndpoint::decode(fetched.data),
                      endpointAt("/run/user/1000/quorvel/app.quorvel.mcp-manager.4321.sock"));
        } else {
            expectBridgeError(fetched, BridgeErrorCode::policyDenied, accessRestricted);
        }
    }
}

TEST_F(MCPRequestTests, ARegistrationLastsAsLongAsTheConnectionThatMadeIt) {
    callAs("app.quorvel");
    // Both connections have the same identity, so only the connection itself can tell whose
    // registration is whose.
    auto first = connect();
    auto second = connect();
    ASSERT_FALSE(
        callAndWait(*first, "registerMCPManagerEndpoint::", endpointAt("/run/first.sock").encoded()).error);
    // Replaces the first registration: there is one current endpoint, not one for each connection.
    ASSERT_FALSE(
        callAndWait(*second, "registerMCPManagerEndpoint::", endpointAt("/run/second.sock").encoded()).error);

    // The first connection can clear only its own registration, and its end
    // leaves the second's in place.
    EXPECT_FALSE(callAndWait(*first, "clearMCPManagerEndpoint:").error);
    first->invalidate();
    // A third connection that registered nothing, so its reads do not depend on either owner and
    // it can still ask after both have ended.
    auto reader = connect();
    EXPECT_EQ(MCPManagerEndpoint::decode(fetchEndpoint(*reader).data), endpointAt("/run/second.sock"));

    // The tool is refused even on the connection that holds the registration, so owning it does
    // not replace the identity check.
    callAs("quorvel");
    expectBridgeError(callAndWait(*second, "clearMCPManagerEndpoint:"), BridgeErrorCode::policyDenied,
                      registrationRestricted);
    callAs("app.quorvel");
    // The identity is back to the app before the connection ends, so the fetches below are refused
    // for the missing endpoint and not for the caller.
    second->invalidate();
    // The handler hears of the end on the listener's side; wait for it.
    for (int attempt = 0; attempt < 600; ++attempt) {
        // Stops at the first error of whatever kind; the check after the loop decides whether it
        // was the right one. 600 attempts of 50 ms give the service about 30 seconds before the
        // test fails.
        if (fetchEndpoint(*reader).error) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    expectBridgeError(fetchEndpoint(*reader), BridgeErrorCode::appUnavailable,
                      "Quorvel MCP Manager is not running");
}

// A development install's app and tool carry no identifier: the bridge
// knows them as it knows its other clients there, and the MCP methods take
// them as they take the signed ones.
TEST_F(MCPRequestTests, TheClientsTheBridgeRecognisesAreTakenWithoutAnIdentifier) {
    constexpr std::int32_t app = 4321;
    constexpr std::int32_t tool = 4322;
    // The first predicate recognises the app and the second the tool. Both test the optional
    // before reading the pid, as a caller may be absent.
    mcpClients_ = {[](const auto& caller) { return caller && caller->pid == app; },
                   [](const auto& caller) { return caller && caller->pid == tool; }};
    // Leaves the identifier empty, so the pid is all that can set these callers apart. Both writes
    // happen under one lock, so the service never sees the new caller with the default pid.
    const auto callAsProcess = [this](std::int32_t pid) {
        const std::lock_guard lock(callerMutex_);
        caller_ = callerWithIdentifier(std::nullopt);
        caller_->pid = pid;
    };
    auto connection = connect();
    const auto where = endpointAt("/home/ada/.quorvel/run/app.quorvel.mcp-manager.4321.sock");
    const auto snapshot = SecretBytes(platform::json::dump(Json{{"snapshot", Json::object()}}));
    const struct {
        const char* name;
        std::int32_t pid;
        bool isApp;
        bool fetches;
    } callers[] = {{"an unknown process", 999, false, false},
                   {"the tool", tool, false, true},
                   {"the app", app, true, true}};
    // CLI access has not been turned on by this test yet, and registering does not need it. The
    // app's successful registration here is the endpoint that the second loop fetches.
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.name);
        callAsProcess(caller.pid);
        const auto registered = callAndWait(*connection, "registerMCPManagerEndpoint::", where.encoded());
        const auto authority = callAndWait(*connection, "mcpHTTPAuthority::", snapshot);
        if (caller.isApp) {
            EXPECT_FALSE(registered.error);
            EXPECT_TRUE(authority.data) << "answered as a command of the app";
        } else {
            expectBridgeError(registered, BridgeErrorCode::policyDenied, registrationRestricted);
            expectBridgeError(authority, BridgeErrorCode::policyDenied,
                              "HTTP authority is restricted to Quorvel.app");
        }
    }
    // The tool may fetch only with this setting on; the unknown process must stay refused in spite
    // of it.
    defaults_.set(BridgeSettings::cliAccessEnabledKey, true);
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.name);
        callAsProcess(caller.pid);
        const auto fetched = fetchEndpoint(*connection);
        if (caller.fetches) {
            EXPECT_EQ(MCPManagerEndpoint::decode(fetched.data), where);
        } else {
            expectBridgeError(fetched, BridgeErrorCode::policyDenied, accessRestricted);
        }
    }
}

TEST_F(MCPRequestTests, TheAppsRecordsAreCheckedAndAnsweredAsUnavailable) {
    auto app = connect();
    const auto document = [](const Json& json) { return SecretBytes(platform::json::dump(json)); };
    const std::string exactlyMaximum = [] {
        // {"snapshot":{"padding":"xxx…"}} of exactly the largest accepted
        // size: a command, whose unknown keys are ignored.
        std::string text = "{\"snapshot\":{\"padding\":\"";
        // Fills up to the limit, less the three closing characters added below. The opening text
        // is 24 characters long, so the total is 24 + (maximum - 24 - 3) + 3, exactly the maximum.
        text.append(MCPRequestChecks::maximumAuthorityCommandSize - text.size() - 3, 'x');
        return text + "\"}}";
    }();

    callAs("app.quorvel");
    const auto authority = callAndWait(*app, "mcpHTTPAuthority::", document({{"snapshot", Json::object()}}));
    ASSERT_TRUE(authority.data);
    const auto reply = platform::json::parse(authority.data->view());
    // An unavailable authority is reported as data with "valid" false, not as a bridge error,
    // which sets an accepted command apart from a refused one.
    EXPECT_EQ(reply, (Json{{"valid", false}, {"failure", "unavailable"}}));
    EXPECT_TRUE(callAndWait(*app, "mcpHTTPAuthority::", SecretBytes(exactlyMaximum)).data);
    // A trailing space is still valid JSON, so the one byte over the limit is the only reason for
    // this refusal.
    expectBridgeError(callAndWait(*app, "mcpHTTPAuthority::", SecretBytes(exactlyMaximum + " ")),
                      BridgeErrorCode::policyDenied, "HTTP authority is restricted to Quorvel.app");
    // The caller is the app here, yet a bad command gets the same code and message as a wrong
    // caller, so the reply does not tell which check failed.
    expectBridgeError(callAndWait(*app, "mcpHTTPAuthority::", document({{"unknownCommand", 1}})),
                      BridgeErrorCode::policyDenied, "HTTP authority is restricted to Quorvel.app");
    // A known command name whose payload is not that command's.
    expectBridgeError(callAndWait(*app, "mcpHTTPAuthority::", document({{"snapshot", "x"}})),
                      BridgeErrorCode::policyDenied, "HTTP authority is restricted to Quorvel.app");

    // A tool name alone is no event.
    expectBridgeError(callAndWait(*app, "mcpHTTPRecordActivity::", document({{"toolName", "search"}})),
                      BridgeErrorCode::policyDenied, "HTTP audit is restricted to Quorvel.app");
    // The hex escape ends after "01" because "r" is not a hex digit, so the name holds one control
    // character between "sea" and "rch".
    for (const std::string& toolName :
         std::vector<std::string>{" search", "sea\x01rch", std::string(129, 't'), ""}) {
        expectBridgeError(callAndWait(*app, "mcpHTTPRecordActivity::", document({{"toolName", toolName}})),
                          BridgeErrorCode::policyDenied, "HTTP audit is restricted to Quorvel.app");
    }
    // Not an event: it lacks every other key an event needs.
    expectBridgeError(callAndWait(*app, "mcpManagementRecordActivity::", document({{"schemaVersion", 1}})),
                      BridgeErrorCode::policyDenied, "Management audit is restricted to Quorvel.app");

    callAs("quorvel");
    // The same document was answered when the app sent it above, so here the caller alone causes
    // the refusal.
    expectBridgeError(callAndWait(*app, "mcpHTTPAuthority::", document({{"snapshot", Json::object()}})),
                      BridgeErrorCode::policyDenied, "HTTP authority is restricted to Quorvel.app");
    expectBridgeError(callAndWait(*app, "mcpHTTPRecordActivity::", document({{"toolName", "search"}})),
                      BridgeErrorCode::policyDenied, "HTTP audit is restricted to Quorvel.app");
    expectBridgeError(callAndWait(*app, "mcpManagementRecordActivity::", document({{"schemaVersion", 1}})),
                      BridgeErrorCode::policyDenied, "Management audit is restricted to Quorvel.app");
}

// Client names match on the exact identifier: "claude-desktop" is known and "claudeDesktop" gives
// nothing. In the prompt, line breaks inside a name become spaces, so "doc\nTool: none" cannot add
// a false Tool line.
TEST(MCPHTTPAdmissionPromptTests, NamesTheClientToolEndpointAndCredentials) {
    using MCPHTTPAdmissionPrompt::clientDisplayName;
    EXPECT_EQ(clientDisplayName("claude-desktop"), "Claude Desktop");
    EXPECT_EQ(clientDisplayName("quorvel-catalog"), "Quorvel manager");
    EXPECT_EQ(clientDisplayName("vscode"), "Visual Studio Code");
    EXPECT_EQ(clientDisplayName("claudeDesktop"), std::nullopt);

    EXPECT_EQ(MCPHTTPAdmissionPrompt::text("Codex", "github", "search_issues", "https://mcp.example/v1",
                                           {{"apiKey", "GitHub token"}, {"password", "Bot"}}),
              "Allow Codex to use local MCP github?\nTool: search_issues\nEndpoint: https://mcp.example/v1\n"
              "Credentials: apiKey: GitHub token, password: Bot\n"
              "Approval covers this endpoint, not a verified server executable.");
    // With no endpoint the label stays and its value is empty, whereas an empty credential list is
    // spelled out as "None".
    EXPECT_EQ(MCPHTTPAdmissionPrompt::text("Cursor", "local", "run", std::nullopt, {}),
              "Allow Cursor to use local MCP local?\nTool: run\nEndpoint: \nCredentials: None\n"
              "Approval covers this endpoint, not a verified server executable.");
    // Texts from a workspace file keep to their own line.
    EXPECT_EQ(MCPHTTPAdmissionPrompt::text("Claude", "doc\nTool: none", "search", "http://127.0.0.1:9000/mcp",
                                           {{"api-key", "Docs\rkey"}}),
              "Allow Claude to use local MCP doc Tool: none?\nTool: search\n"
              "Endpoint: http://127.0.0.1:9000/mcp\nCredentials: api-key: Docs key\n"
              "Approval covers this endpoint, not a verified server executable.");
}

} // namespace
} // namespace quorvel
