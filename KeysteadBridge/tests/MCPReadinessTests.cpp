/*
 * Checks the texts and decisions that tell a user whether a client really reaches a server through
 * Quorvel. Small builders make a configuration entry, an activity record and a server snapshot
 * that are in good order, and table rows then spoil one or more details. The first tests fix the
 * setup steps, which the per-client readiness tests reuse as expected values; the last ones fix
 * the server checklist, its next step and the grading of a tool catalog. Times are offsets from
 * one fixed moment, so nothing depends on the clock.
 */
#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"
#include "KeysteadBridge/MCP/Activity/MCPReadinessProjection.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientActionSupport.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"

#include <gtest/gtest.h>

#include <chrono>

// A namespace of its own: its aliases meet those of the other files of its
// compile batch.
namespace quorvel::mcp_readiness_tests {
namespace {

using Source = MCPClientConfigSource;
using Scope = MCPClientConfigScope;
using Status = MCPClientServerAdmissionStatus;
using Precedence = MCPClientConfigPrecedence;
using State = MCPClientReadiness::State;
using Outcome = MCPHTTPActivityOutcome;
using Steps = std::vector<std::string>;

// Derived from the workspace path and the server name. The same value is the snapshot's id and the
// last part of a routed HTTP endpoint, which is how an entry is tied to this server.
const std::string serverID = mcpStableID("/w/app", "docs");
const platform::Date t0 = platform::Date(std::chrono::sys_days(std::chrono::year(2026) / 5 / 1));

// An entry with nothing wrong: wrapped, effective and in a project. Rows change only what their
// rule looks at. The "~/app" label must agree with the one passed to setupSteps, since it appears
// in Cursor's first step.
MCPClientServerFinding entry(Source source, Status status = Status::admittedWrapped) {
    MCPClientServerFinding made;
    made.source = source;
    made.serverName = "docs";
    made.status = status;
    made.configScope = Scope::project;
    made.precedence = Precedence::effective;
    made.workspacePathLabel = "~/app";
    return made;
}

// Names the server in a deliberately awkward way: a foreign serverID, a path with a trailing slash
// and a name in capitals. Rows that expect a call to count therefore also require that none of
// these keeps it from being matched with "docs" in "/w/app".
MCPActivityRecord call(std::string client, Outcome outcome, int second = 0, std::string evidence = "recorded",
                       MCPActivityEventKind kind = MCPActivityEventKind::toolCall) {
    MCPActivityRecord record;
    record.kind = kind;
    record.recordedAt = t0 + std::chrono::seconds(second);
    record.workspacePath = "/w/app/";
    record.serverID = "another";
    record.serverName = "DOCS";
    record.clientLabel = std::move(client);
    record.outcome = outcome;
    record.evidenceStatus = std::move(evidence);
    return record;
}

TEST(MCPClientGuidance, SetupStepsPerClient) {
    // Without a workspace label the first step falls back to "selected in Quorvel"; the same call
    // with "~/app" further down names that folder.
    EXPECT_EQ(
        MCPClientActionSupport::setupSteps(Source::cursor, Scope::project, std::nullopt, "docs"),
        (Steps{
            "In Cursor, open Customize > Manage scope and select workspace selected in Quorvel (not User).",
            "Open MCP > docs > Configure. Enable the Workspace source.",
            "Click Reload and confirm its tools appear. For startup errors, open Show Output.",
            "Call an allowed tool through that source, handle any native JIT request, then refresh "
            "Quorvel."}));
    // The label is passed here as well but must not show, because the user scope belongs to no
    // workspace.
    const Steps user = MCPClientActionSupport::setupSteps(Source::cursor, Scope::userGlobal, "~/app", "docs");
    EXPECT_EQ(user[0], "In Cursor, open Customize > Manage scope and select User (not a workspace).");
    EXPECT_EQ(user[1], "Open MCP > docs > Configure. Enable the User source.");
    EXPECT_EQ(MCPClientActionSupport::setupSteps(Source::cursor, Scope::project, "~/app", "docs")[0],
              "In Cursor, open Customize > Manage scope and select workspace ~/app (not User).");
    // Uses at() so that a list with fewer steps fails with an exception instead of reading past
    // its end.
    EXPECT_EQ(MCPClientActionSupport::setupSteps(Source::vscode, Scope::project, std::nullopt, "docs").at(1),
              "In Visual Studio Code, run MCP: List Servers and restart docs.");
    EXPECT_EQ(
        MCPClientActionSupport::setupSteps(Source::antigravity, Scope::project, std::nullopt, "docs").at(1),
        "In Antigravity, open Additional Options (...) > MCP Servers and confirm docs and its allowed tools "
        "appear.");
    // A client without a walkthrough of its own gets one general step. For such a client the
    // switch warning is that step alone, with no Cursor text before it.
    const std::string codex =
        "Enable this server in Codex, reload the client, and call an allowed tool through "
        "Quorvel. Refresh here to check the result.";
    EXPECT_EQ(cursorSourceSwitchWarning(Source::codex, Scope::userGlobal, std::nullopt, "docs"), codex);
    EXPECT_EQ(
        MCPClientActionSupport::setupSteps(Source::claudeDesktop, Scope::userGlobal, std::nullopt, "x"),
        Steps{"Enable this server in Claude Desktop, reload the client, and call an allowed tool through "
              "Quorvel. Refresh here to check the result."});
    const std::string cursor =
        cursorSourceSwitchWarning(Source::cursor, Scope::userGlobal, std::nullopt, "docs");
    // Callers join the warning directly to the next sentence, so the length is pinned: a lost or
    // added character, even a space at the end, would show in the finished message.
    EXPECT_EQ(MCPClientActionSupport::cursorWarning.size(), 56U);
    // The steps are joined by spaces, but nothing is put between the warning and the first step.
    // The warning was built without a label and the steps with "~/app", and they still agree
    // because of the user scope.
    EXPECT_EQ(cursor, std::string(MCPClientActionSupport::cursorWarning) + user[0] + " " + user[1] + " " +
                          user[2] + " " + user[3]);
}

TEST(MCPClientGuidance, EnrollmentNotesNameTheClient) {
    for (const Source source : allMCPClientConfigSources) {
        const auto note = MCPClientActionSupport::enrollmentUnsupportedNote(source);
        // The note and the writer exclude each other: a client has a note exactly when Quorvel
        // cannot enroll it.
        EXPECT_EQ(note.has_value(), !MCPClientActionSupport::hasHTTPEnrollmentWriter(source));
        if (note) {
            EXPECT_EQ(*note,
                      "Quorvel can show this " + std::string(displayName(source)) +
                          " HTTP entry, but it has no automatic enrollment writer. Configure the protected "
                          "localhost endpoint in the client.");
        }
    }
    // The loop only shows that two functions agree, and both could be wrong together. These lines
    // fix the answer for one client on each side.
    EXPECT_TRUE(MCPClientActionSupport::enrollmentUnsupportedNote(Source::vscode));
    EXPECT_FALSE(MCPClientActionSupport::enrollmentUnsupportedNote(Source::antigravity));
}

// Rules are tried in a fixed order and the first that fits gives the state, the text, the time and
// the steps. Rows in which several rules would fit are the ones that guard that order, so moving a
// rule can change the answer without any wording having changed.
TEST(MCPClientReadinessEvaluation, FirstRuleThatAppliesDecides) {
    const Steps claudeSteps =
        MCPClientActionSupport::setupSteps(Source::claude, Scope::project, "~/app", "docs");
    const Steps cursorSteps =
        MCPClientActionSupport::setupSteps(Source::cursor, Scope::project, "~/app", "docs");
    const std::string warning(MCPClientActionSupport::cursorWarning);
    // Starts from a fresh good entry, so a change made for one row cannot leak into another.
    const auto make = [](Source source, auto&& change) {
        MCPClientServerFinding made = entry(source);
        change(made);
        return made;
    };
    const auto same = [](MCPClientServerFinding&) {};
    struct Case {
        std::string name;
        MCPClientServerFinding finding;
        // The latest call decides: for Cursor a success at second 1 and a failure at second 2 give
        // callFailed with the time t0 + 2. With equal times the record listed first wins, so a
        // success before a denial at second 3 gives callSucceeded. Lifecycle records and the calls
        // of another client count for nothing.
        std::vector<MCPActivityRecord> records;
        // Says that the entry lacks a workspace binding. An overridden entry ignores it, and the
        // repair text differs between Visual Studio Code and Cursor.
        bool repair;
        // Holds the state, the message, the time of the deciding call and the setup steps. The
        // time is absent unless a call decided. Steps are absent where setup is not the remedy, as
        // for an overridden entry, a repair or a pending call.
        MCPClientReadiness expected;
    };
    const std::vector<Case> cases = {
        {"overridden beats disabled and repair",
         make(Source::vscode,
              [](auto& f) {
                  // Three rules could apply to this row: overridden, disabled and repair. The
                  // first one wins, because fixing an entry that another one hides would change
                  // nothing for the client.
                  f.precedence = Precedence::overridden;
                  f.status = Status::disabled;
              }),
         {},
         true,
         {State::overridden,
          "Another configuration overrides this entry. Open the effective entry for this client.",
          std::nullopt, std::nullopt}},
        {"a disabled proxy launch of Cursor",
         make(Source::cursor,
              [](auto& f) {
                  // A disabled entry that launches the proxy is still a protected route, so the
                  // user gets steps to enable it. The plain disabled row further down lacks the
                  // proxy flag and is told to keep the entry off until protection is configured.
                  f.status = Status::disabled;
                  f.isQuorvelProxyLaunch = true;
              }),
         {},
         false,
         {State::disabled, "This protected route is disabled. " + warning, std::nullopt, cursorSteps}},
        {"a disabled proxy launch of Claude ends with a space",
         make(Source::claude,
              [](auto& f) {
                  // The sentence ends in a space because Cursor's warning may follow it; Claude
                  // has no warning, and the space remains. The comparison is exact, so trimming it
                  // would fail here.
                  f.status = Status::disabled;
                  f.isQuorvelProxyLaunch = true;
              }),
         {},
         false,
         {State::disabled, "This protected route is disabled. ", std::nullopt, claudeSteps}},
        {"a disabled direct launch",
         make(Source::claude, [](auto& f) { f.status = Status::disabled; }),
         {},
         false,
         {State::disabled,
          "This disabled entry is not routed through Quorvel. Keep it disabled and configure protection "
          "before "
          "enabling or calling tools.",
          std::nullopt, std::nullopt}},
        {"a repair of Visual Studio Code",
         entry(Source::vscode),
         {},
         true,
         {State::repairRequired,
          "This Visual Studio Code route needs a project workspace binding. Repair configures the selected "
          "project's MCP entry; the global fallback stays unpinned and tool policy stays unchanged.",
          std::nullopt, std::nullopt}},
        {"a repair of Cursor",
         entry(Source::cursor),
         {},
         true,
         {State::repairRequired,
          "This Cursor project route has no concrete workspace binding. Repair binds only this project entry "
          "to "
          "the selected workspace; global settings and tool policy stay unchanged.",
          std::nullopt, std::nullopt}},
        {"an HTTP entry of another server",
         make(Source::claude,
              [](auto& f) {
                  // A direct entry may still reach Quorvel over HTTP, which the end of its
                  // endpoint decides. Here it ends in "other" and not in this server's id, so the
                  // entry counts as not routed.
                  f.status = Status::directBypass;
                  f.localHTTPEndpoint = "http://127.0.0.1:8788/mcp/other";
              }),
         {},
         false,
         {State::awaitingClient,
          "This entry is not routed through Quorvel. Configure protection before enabling or calling tools.",
          std::nullopt, std::nullopt}},
        {"only a lifecycle record",
         make(Source::claude, same),
         {call("claude", Outcome::succeeded, 0, "recorded", MCPActivityEventKind::serverLifecycle)},
         false,
         {State::awaitingClient, "No successful call from this client is recorded. ", std::nullopt,
          claudeSteps}},
        {"another client's call",
         make(Source::claude, same),
         {call("codex", Outcome::succeeded)},
         false,
         {State::awaitingClient, "No successful call from this client is recorded. ", std::nullopt,
          claudeSteps}},
        {"a routed HTTP entry with a call in capitals",
         make(Source::claude,
              [](auto& f) {
                  // The same status as in the row for another server, but the endpoint now ends in
                  // this server's id, which makes it a routed entry whose calls count. The label
                  // also shows that capitals do not matter and that "claude-code" belongs to
                  // Claude.
                  f.status = Status::directBypass;
                  f.localHTTPEndpoint = "http://127.0.0.1:8788/mcp/" + serverID;
              }),
         {call("CLAUDE-CODE", Outcome::succeeded, 5)},
         false,
         {State::callSucceeded,
          "The last observed call from this client succeeded. This is historical evidence, not a live "
          "connection "
          "check.",
          t0 + std::chrono::seconds(5), std::nullopt}},
        {"a failed latest call",
         make(Source::cursor, same),
         {call("cursor", Outcome::succeeded, 1), call("cursor-vscode", Outcome::failed, 2)},
         false,
         {State::callFailed,
          "The last observed call from this client did not succeed. Open Activity for the failure details. " +
              warning,
          t0 + std::chrono::seconds(2), cursorSteps}},
        {"a failed call with incomplete evidence",
         make(Source::claude, same),
         {call("claude", Outcome::failed, 2, "incomplete")},
         false,
         {State::callPending,
          "No completed result is recorded for the latest call from this client. Check Activity and any "
          "pending "
          "approval before retrying.",
          t0 + std::chrono::seconds(2), std::nullopt}},
        {"a started call",
         make(Source::claude, same),
         {call("claude", Outcome::started, 2)},
         false,
         {State::callPending,
          "No completed result is recorded for the latest call from this client. Check Activity and any "
          "pending "
          "approval before retrying.",
          t0 + std::chrono::seconds(2), std::nullopt}},
        {"the earlier of two at the same time",
         make(Source::claude, same),
         {call("claude", Outcome::succeeded, 3), call("claude", Outcome::denied, 3)},
         false,
         {State::callSucceeded,
          "The last observed call from this client succeeded. This is historical evidence, not a live "
          "connection "
          "check.",
          t0 + std::chrono::seconds(3), std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument for the only route is left at its default here; the next test passes it
        // explicitly.
        EXPECT_EQ(MCPClientReadiness::evaluate(c.finding, serverID, c.records, c.repair), c.expected);
    }
}

// A client that does not name itself (the stock SDK client, a script) is
// credited to the one entry that routes the server, so its calls there are
// not "No successful call"; with two routes, or a call another known client
// made, nothing is credited.
TEST(MCPClientReadinessEvaluation, AnUnnamedClientsCallCountsForTheOnlyRoute) {
    const Steps claudeSteps =
        MCPClientActionSupport::setupSteps(Source::claude, Scope::project, "~/app", "docs");
    // Carries second 7, the later of the two calls at 3 and 7, so crediting the wrong one would
    // show in the time.
    const MCPClientReadiness succeeded{
        State::callSucceeded,
        "The last observed call from this client succeeded. This is historical evidence, not a live "
        "connection check.",
        t0 + std::chrono::seconds(7), std::nullopt};
    const MCPClientReadiness none{State::awaitingClient, "No successful call from this client is recorded. ",
                                  std::nullopt, claudeSteps};
    const struct {
        std::string name;
        std::vector<MCPActivityRecord> records;
        // Being the only route is not enough: the last two rows set it, yet "codex" and
        // "quorvel-catalog" are known names and stay uncredited. Only the label "unknown" is
        // treated as a client without a name.
        bool onlyRoute;
        MCPClientReadiness expected;
    } cases[] = {
        {"two successful unnamed calls, the only route",
         {call("unknown", Outcome::succeeded, 3), call("unknown", Outcome::succeeded, 7)},
         true,
         succeeded},
        {"an unnamed call beside another route", {call("unknown", Outcome::succeeded, 7)}, false, none},
        {"another known client's call", {call("codex", Outcome::succeeded, 7)}, true, none},
        {"the manager's own catalog capture", {call("quorvel-catalog", Outcome::succeeded, 7)}, true, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            MCPClientReadiness::evaluate(entry(Source::claude), serverID, c.records, false, c.onlyRoute),
            c.expected);
    }
}

// A snapshot with a launch command, a revision, a captured catalog and a policy that covers its
// one tool. It has no client associations, so rows about the client route add their own.
MCPServerSnapshot server() {
    MCPServerSnapshot made;
    made.id = serverID;
    made.identity = {"/w/app", "docs"};
    made.displayName = "docs";
    made.transport = MCPUpstreamTransport::stdio;
    made.launchCommand = "npx";
    made.authorizationRevision = "rev";
    made.policy.allow = {"search"};
    made.catalog = {{"search", "Searches", defaultMCPToolInputSchema()}};
    made.catalogCapturedAt = t0;
    return made;
}

MCPClientAssociation association(Status status, std::optional<State> state = std::nullopt) {
    MCPClientAssociation made;
    made.id = "a";
    made.source = Source::cursor;
    made.status = status;
    // Readiness is left unset unless a state is given, which lets a row tell an association that
    // was never evaluated from one that needs repair. The text "Repair this." comes back as the
    // detail of the suggested action.
    if (state) {
        made.readiness = MCPClientReadiness{*state, "Repair this.", std::nullopt, std::nullopt};
    }
    return made;
}

// An unknown id gives "none", which no row expects as a state, so a missing fact shows up as a
// failed comparison.
std::string factState(const MCPServerReadiness& readiness, std::string_view id) {
    for (const MCPReadinessFact& fact : readiness.facts) {
        if (fact.id == id) {
            return fact.state;
        }
    }
    return "none";
}

TEST(MCPServerReadinessChecklist, SevenFactsAndTheNextStep) {
    // The block reason reaches the checklist as text. This description makes the launch fact
    // unknown and leads to "Edit server", while the row with "No tools were returned." leads to
    // "Edit tool policy".
    const std::string missing(
        MCPManagementError(MCPManagementError::Case::catalogExecutableMissing).description());
    const auto with = [](auto&& change) {
        MCPServerSnapshot made = server();
        change(made);
        return made;
    };
    struct Case {
        std::string name;
        MCPServerSnapshot server;
        std::vector<MCPActivityRecord> records;
        // Only the facts named here are compared, so a row lists those it is about; the last row
        // names none and checks just the next step.
        std::map<std::string, std::string> facts;
        // Empty when nothing is left to do, as for a wrapped client with a successful call.
        std::optional<MCPReadinessAction> next;
    };
    const std::vector<Case> cases = {
        {"wrapped, no call yet",
         with([](auto& s) { s.clientAssociations = {association(Status::admittedWrapped)}; }),
         {},
         {{"clientRoute", "protected config"}, {"runtime", "not observed"}, {"evidence", "unavailable"}},
         MCPReadinessAction{"observe", "Reload the client and make a permitted call",
                            "Configuration is not proof of protected use."}},
        {"wrapped, with a successful call",
         with([](auto& s) { s.clientAssociations = {association(Status::admittedWrapped)}; }),
         {call("cursor", Outcome::succeeded)},
         {{"runtime", "successful call observed"}, {"evidence", "available"}},
         std::nullopt},
        {"a repair pending",
         with([](auto& s) {
             // One association that needs repair outweighs the wrapped one beside it, so the route
             // reads "unknown". The call that timed out counts as a failure here although its
             // evidence is incomplete, whereas the client's own readiness treats a failed call
             // with incomplete evidence as pending.
             s.clientAssociations = {association(Status::admittedWrapped),
                                     association(Status::admittedWrapped, State::repairRequired)};
         }),
         {call("cursor", Outcome::timedOut, 0, "incomplete")},
         {{"clientRoute", "unknown"}, {"runtime", "failure"}, {"evidence", "incomplete"}},
         MCPReadinessAction{"wrap", "Repair Cursor", "Repair this."}},
        {"the executable is missing",
         with([&](auto& s) { s.catalogBlockReason = missing; }),
         {},
         {{"launch", "unknown"}},
         MCPReadinessAction{"configure", "Edit server", missing}},
        {"nothing is known of the tools",
         with([](auto& s) {
             // Both sources of tool names have to go: a policy that permits a tool would by itself
             // make the catalog "name-only" instead of "missing".
             s.catalog.clear();
             s.policy = {};
             s.catalogCapturedAt.reset();
         }),
         {},
         {{"catalog", "missing"}, {"policy", "no permitted tools"}},
         MCPReadinessAction{"catalog", "Record catalog", "Record or name the tools this server may expose."}},
        {"no tools, and the catalog cannot be recorded",
         with([](auto& s) {
             // The catalog is missing as in the row before, but the block reason says that
             // recording it did not work. The next step is therefore to name the tools in the
             // policy, with that reason as its detail.
             s.catalog.clear();
             s.policy = {};
             s.catalogBlockReason = "No tools were returned.";
         }),
         {},
         {{"catalog", "missing"}},
         MCPReadinessAction{"policy", "Edit tool policy", "No tools were returned."}},
        {"an unclassified tool",
         with([](auto& s) {
             // The policy allows "search" and says nothing of "delete". One undecided tool is
             // enough to put the policy step ahead of protecting a client.
             s.catalog.push_back({"delete", "", defaultMCPToolInputSchema()});
         }),
         {},
         {{"policy", "unclassified"}},
         MCPReadinessAction{"policy", "Edit tool policy",
                            "Review unclassified catalog tools before protecting a client."}},
        {"a direct launch",
         with([](auto& s) { s.clientAssociations = {association(Status::directBypass)}; }),
         {},
         {{"clientRoute", "direct"}},
         MCPReadinessAction{"wrap", "Protect connection", "Route a supported client through Quorvel."}},
        {"an HTTP server without associations",
         with([](auto& s) {
             // With no client entry on record the route is unknown rather than direct, and the
             // step offered is enrollment instead of the wrapping that a stdio server gets.
             s.transport = MCPUpstreamTransport::http;
             s.endpointLabel = "http://127.0.0.1:9000/mcp";
         }),
         {},
         {{"clientRoute", "unknown"}, {"launch", "available"}},
         MCPReadinessAction{"enrollHTTP", "Protect connection",
                            "Point a supported client at the protected localhost endpoint."}},
        {"an HTTP server whose client cannot be enrolled",
         with([](auto& s) {
             // The same HTTP server as in the row above, now with an unadmitted client entry. The
             // step changes from "enrollHTTP" to setting the endpoint by hand.
             s.transport = MCPUpstreamTransport::http;
             s.endpointLabel = "http://127.0.0.1:9000/mcp";
             s.clientAssociations = {association(Status::unadmitted)};
         }),
         {},
         {},
         MCPReadinessAction{"observe", "Configure the client endpoint",
                            "This HTTP client has no automatic enrollment writer."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MCPServerReadiness readiness = MCPServerReadiness::checklist(c.server, c.records, t0);
        // The ids are compared as a list, so a missing, extra or moved fact fails. The next test
        // reads facts by position and depends on this order.
        std::vector<std::string> ids;
        for (const MCPReadinessFact& fact : readiness.facts) {
            ids.push_back(fact.id);
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"declaration", "launch", "catalog", "policy", "clientRoute",
                                                 "runtime", "evidence"}));
        for (const auto& [id, state] : c.facts) {
            EXPECT_EQ(factState(readiness, id), state) << id;
        }
        EXPECT_EQ(readiness.next, c.next);
        EXPECT_EQ(readiness.checkedAt, t0);
    }
}

TEST(MCPServerReadinessChecklist, FactDetailsAndCompleteness) {
    // The launch command and the revision stay, so the loss of the tools is the only thing that
    // can turn a fact incomplete through the snapshot.
    MCPServerSnapshot empty = server();
    empty.catalog.clear();
    empty.policy = {};
    empty.catalogCapturedAt.reset();
    const MCPServerReadiness readiness = MCPServerReadiness::checklist(empty, {}, t0);
    EXPECT_EQ(readiness.facts[0],
              (MCPReadinessFact{"declaration", "valid", "Workspace declaration is present.", true}));
    EXPECT_EQ(readiness.facts[1],
              (MCPReadinessFact{"launch", "available", "Launch target is recorded.", true}));
    // The revision sentence appears because "rev" is still set. It is missing from the text for
    // the named server below, whose revision is cleared.
    EXPECT_EQ(readiness.facts[2], (MCPReadinessFact{"catalog", "missing",
                                                    "No catalog or permitted tool names are recorded. Launch "
                                                    "revision is recorded.",
                                                    false}));
    // With no known tools the sentence about explicit decisions holds trivially, yet the fact is
    // not complete, because nothing is permitted.
    EXPECT_EQ(readiness.facts[3], (MCPReadinessFact{"policy", "no permitted tools",
                                                    "Every known tool has an explicit decision.", false}));
    EXPECT_EQ(readiness.facts[5],
              (MCPReadinessFact{"runtime", "not observed",
                                "Ask the client to reload, then make an explicit permitted call.", false}));
    // Complete although there is no activity: a lack of evidence does not hold up the checklist,
    // while the runtime fact just before it does stay incomplete.
    EXPECT_EQ(
        readiness.facts[6],
        (MCPReadinessFact{
            "evidence", "unavailable",
            "Activity is redacted command-history evidence, not HMAC verification of another log.", true}));
    MCPServerSnapshot named = empty;
    // A tool that needs approval counts as permitted, so its name alone lifts the catalog from
    // "missing" to "name-only" and completes the fact.
    named.policy.approve = {"search"};
    named.authorizationRevision.clear();
    EXPECT_EQ(
        MCPServerReadiness::checklist(named, {}, t0).facts[2],
        (MCPReadinessFact{
            "catalog", "name-only",
            "Tool names are known; descriptors or schemas may be missing. Capture time is unknown.", true}));
    EXPECT_EQ(MCPServerReadiness::checklist(server(), {}, t0).facts[2].detail,
              "1 tool descriptor(s) recorded. Capture time is recorded. Launch revision is recorded.");
}

TEST(MCPServerReadinessChecklist, CatalogQuality) {
    // The property list is empty, but its presence already sets this schema apart from the default
    // one and makes a tool without a description count as recorded.
    const MCPJSONValue withProperties = MCPJSONValue::object({{"properties", MCPJSONValue::object({})}});
    const MCPUpstreamToolPolicy none;
    // In the policies the first list holds permitted names and the third denied ones. A denied
    // name does not count as knowledge of the tools, so it leaves the catalog missing. One tool
    // with a description or a schema of its own is enough for the whole catalog to be recorded, as
    // "a" is beside the bare "b".
    const std::vector<std::tuple<std::string, std::vector<MCPUpstreamToolDescriptor>, MCPUpstreamToolPolicy,
                                 MCPCatalogQuality>>
        cases = {
            {"nothing", {}, none, MCPCatalogQuality::missing},
            {"only denied names", {}, {{}, {}, {"x"}}, MCPCatalogQuality::missing},
            {"permitted names", {}, {{"x"}, {}, {}}, MCPCatalogQuality::nameOnly},
            {"one described tool",
             {{"a", "Does a", defaultMCPToolInputSchema()}, {"b", "", defaultMCPToolInputSchema()}},
             none,
             MCPCatalogQuality::recorded},
            {"names alone",
             {{"a", "", defaultMCPToolInputSchema()}, {"b", "", defaultMCPToolInputSchema()}},
             none,
             MCPCatalogQuality::nameOnly},
            {"a schema with properties", {{"a", "", withProperties}}, none, MCPCatalogQuality::recorded},
        };
    for (const auto& [name, catalog, policy, quality] : cases) {
        EXPECT_EQ(MCPServerReadinessProjection::catalogQuality(catalog, policy), quality) << name;
    }
}

} // namespace
} // namespace quorvel::mcp_readiness_tests
