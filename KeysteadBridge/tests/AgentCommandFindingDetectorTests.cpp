#include "KeysteadBridge/Findings/AgentCommandFindingDetector.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <span>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quorvel::finding_detector_tests {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
namespace Detector = AgentCommandFindingDetector;
using namespace std::chrono_literals;
using std::nullopt;
using Text = std::optional<std::string>;
using Type = AgentCommandFindingType;
using platform::Uuid;

const platform::Date now = platform::dateFromSecondsSince1970(1'740'821'400);

AgentJITGrant grantWith(std::optional<AgentRuntimeContext> context, Text scope = nullopt,
                        Text directory = nullopt, std::string agentName = "Claude") {
    AgentJITCallerFingerprint caller;
    caller.processName = "quorvel";
    caller.sessionScope = std::move(scope);
    caller.workingDirectory = std::move(directory);
    return AgentJITGrant::make({.id = Uuid::random(),
                                .agentName = std::move(agentName),
                                .callerFingerprint = std::move(caller),
                                .createdAt = now - 1h,
                                .expiresAt = now + 1h,
                                .agentRuntimeContext = std::move(context),
                                .approvedBy = "panel"});
}

AgentRuntimeContext contextOf(Text platform, Text session, Text type = nullopt) {
    return AgentRuntimeContext(std::move(platform), std::move(session), nullopt, nullopt, std::move(type),
                               nullopt);
}

template <class Change>
AgentCommandEvent command(Change&& change) {
    AgentCommandEvent event;
    event.id = Uuid::random();
    event.recordedAt = now;
    change(event);
    return event;
}

AgentCommandEvent commandLine(std::string line) {
    return command([&](auto& e) { e.command = std::move(line); });
}

std::vector<Type> typesOf(const std::vector<AgentCommandFinding>& findings) {
    std::vector<Type> types;
    for (const AgentCommandFinding& finding : findings) {
        types.push_back(finding.type);
    }
    return types;
}

TEST(AgentCommandFindings, IdentifiersFollowTheEvidenceAndRoundTheTime) {
    const Uuid grant = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
    const Uuid one = *Uuid::parse("00000000-0000-4000-8000-0000000000AA");
    const Uuid two = *Uuid::parse("00000000-0000-4000-8000-0000000000BB");
    struct Case {
        std::optional<Uuid> grant;
        std::vector<Uuid> events, files, network;
        double seconds;
        std::string id;
    };
    const std::string g = grant.uppercaseString();
    const std::vector<Case> cases{
        {nullopt, {}, {}, {}, 1.5, "processOnlyCapture:no-grant::2"},
        {grant,
         {},
         {one, two},
         {two},
         2.5,
         "processOnlyCapture:" + g + ":" + one.uppercaseString() + "," + two.uppercaseString() + ":3"},
        {grant, {two}, {one}, {}, 2.4999, "processOnlyCapture:" + g + ":" + two.uppercaseString() + ":2"},
        {grant, {}, {}, {one}, -0.5, "processOnlyCapture:" + g + ":" + one.uppercaseString() + ":-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const AgentCommandFinding finding = AgentCommandFinding::make(
            nullopt, AgentCommandFindingSeverity::info, Type::processOnlyCapture, c.grant, c.events, c.files,
            c.network, platform::dateFromSecondsSince1970(c.seconds), "t", "d", "a");
        EXPECT_EQ(finding.id, c.id);
    }

    AgentCommandFinding noGrant =
        AgentCommandFinding::make(nullopt, AgentCommandFindingSeverity::review, Type::sensitiveFileActivity,
                                  nullopt, {}, {}, {}, now, "t", "d", "a");
    json::Json written = noGrant.toJson();
    EXPECT_FALSE(written.contains("agentJITGrantID"));
    EXPECT_TRUE(written["fileEvidenceEventIDs"].is_array() && written["fileEvidenceEventIDs"].empty());
    written.erase("fileEvidenceEventIDs");
    written.erase("networkEvidenceRecordIDs");
    written["id"] = "kept as stored";
    noGrant.id = "kept as stored";
    EXPECT_EQ(AgentCommandFinding::fromJson(written), noGrant);
    written.erase("evidenceEventIDs");
    EXPECT_THROW(AgentCommandFinding::fromJson(written), json::JsonError);

    AgentCommandFinding other = noGrant;
    other.detail = "another detail";
    EXPECT_NE(other, noGrant);
}

TEST(AgentCommandFindings, CatalogueSummaryOrderAndTokens) {
    const Uuid grant = Uuid::random();
    AgentCommandEvent event = commandLine("rm -rf .");
    const AgentCommandFinding plain = AgentCommandFinding::mediatedResponse(event, grant);
    EXPECT_EQ(plain.severity, AgentCommandFindingSeverity::review);
    EXPECT_EQ(plain.title, "Mediated tool risk observed");
    EXPECT_EQ(plain.recommendedAction, "Review the tool action and workspace response mode.");
    event.responseOutcome = AgentLeakResponseOutcome::revokeAndDeny;
    event.responsePreventedAction = true;
    const AgentCommandFinding stopped = AgentCommandFinding::mediatedResponse(event, grant);
    EXPECT_EQ(stopped.severity, AgentCommandFindingSeverity::warning);
    EXPECT_EQ(stopped.title, "Mediated tool action stopped");
    EXPECT_EQ(stopped.recommendedAction, "Review the incident before creating new agent authority.");
    EXPECT_EQ(stopped.evidenceEventIDs, std::vector{event.id});

    const AgentCommandFinding subAgent =
        AgentCommandFinding::usedByUnapprovedSubagentType("tester", grant, {event.id}, now);
    EXPECT_EQ(subAgent.title, "Used by a sub-agent type not present at approval (`tester`)");
    EXPECT_EQ(subAgent.detail,
              "A later read or command used sub-agent type tester, which was not the type "
              "reported when this grant was approved. Display only; the grant is unchanged.");

    const AgentCommandFinding late = AgentCommandFinding::commandAfterGrantEnded(event, grant);
    const AgentCommandFinding process = AgentCommandFinding::processOnlyCapture(event, grant);
    AgentCommandFinding network = process;
    network.id = "networkAfterGrantEnded:x";
    EXPECT_TRUE(AgentCommandFinding::isOrderedBefore(network, process));
    const AgentCommandFindingSummary summary({late, process, plain, subAgent, stopped});
    EXPECT_EQ(summary.infoCount, 2);
    EXPECT_EQ(summary.reviewCount, 1);
    EXPECT_EQ(summary.warningCount, 2);
    EXPECT_EQ(summary.totalCount, 5);
    EXPECT_EQ(AgentCommandFindingSummary::fromJson(summary.toJson()), summary);
    EXPECT_EQ(AgentCommandFindingSummary(std::vector<AgentCommandFinding>{}).totalCount, 0);

    EXPECT_EQ(commandTokens("  git   status\t-s\n"), (std::vector<std::string>{"git", "status", "-s"}));
    EXPECT_TRUE(commandTokens(" \t\n ").empty());
    EXPECT_EQ(commandTokens("a\r\nb"), std::vector<std::string>{"a\r\nb"});
    EXPECT_EQ(commandTokens("x \xCC\x81y"), std::vector<std::string>{"x \xCC\x81y"});
}

TEST(AgentSecretPathPolicyTests, NamesThatHoldSecrets) {
    const std::vector<std::pair<std::string, bool>> cases{
        {".env", true},
        {"/home/u/project/.env.local", true},
        {"/home/u/project/.env.example", false},
        {".env.sample", false},
        {".env.example.local", true},
        {".envrc", true},
        {".netrc", true},
        {"project/.envrc.bak", false},
        {"certs/client.p12", true},
        {"tls/server.PEM", true},
        {"KEY.PFX", true},
        {"notes.pem.txt", false},
        {"~/.ssh/id_ed25519", true},
        {"id_ecdsa", true},
        {"~/.ssh/id_ed25519.pub", false},
        {"id_dsa", false},
        {"/tmp/.env/", true},
        {".environment", false},
        {"netrc", false},
        {"my_id_rsa", false},
        {".ENV.Local", true},
        {"/keys/ÉTÉ.PEM", true},
        {"/keys/Ключ.pem.bak", false},
        {"/tmp/" + std::string(70, 'a') + ".PEM", true},
    };
    for (const auto& [path, secret] : cases) {
        EXPECT_EQ(AgentSecretPathPolicy::isSecretPath(path), secret) << path;
    }
    EXPECT_FALSE(AgentSecretPathPolicy::isEnvironmentFileName(".ENV"));
}

TEST(AgentCommandClassifiers, SecretReadsAndEnvironmentExposures) {
    struct Case {
        const char* name;
        AgentCommandEvent event;
        bool secretRead;
        bool exposure;
    };
    const auto args = [](std::vector<std::string> words, Text executable = nullopt) {
        return command([&](auto& e) {
            e.arguments = words;
            e.executable = executable;
        });
    };
    const std::vector<Case> cases{
        {"nothing", command([](auto&) {}), false, false},
        {"quorvel get", commandLine("quorvel get API_KEY"), true, false},
        {"path and upper-case verb", commandLine("/opt/bin/quorvel READ x"), true, false},
        {"quorvel list", commandLine("quorvel list"), false, false},
        {"quorvel alone", commandLine("quorvel"), false, false},
        {"quoted arguments", args({"\"quorvel\"", "\"Get\""}), true, false},
        {"empty first argument", args({"\"\"", "get"}, Text("/usr/local/bin/quorvel")), false, false},
        {"verb is the second argument", args({"get", "X"}, Text("/usr/local/bin/quorvel")), false, false},
        {"printenv executable", args({"anything"}, Text("/usr/bin/printenv")), false, true},
        {"env", commandLine("env"), false, true},
        {"printenv HOME", commandLine("printenv HOME"), false, true},
        {"env runs a program", commandLine("/usr/bin/env FOO=1 node app.js"), false, true},
        {"cat .env", commandLine("cat .env"), false, true},
        {"dot sources", commandLine(". ./.env.local"), false, true},
        {"source", commandLine("source config/.env.production"), false, true},
        {"bat with an option", commandLine("bat -p .env"), false, true},
        {"cat a full path", commandLine("cat /srv/app/.env.local"), false, true},
        {"cat .envrc", commandLine("cat .envrc"), false, false},
        {"cat a template", commandLine("cat .env.sample"), false, false},
        {"grep", commandLine("grep KEY .env"), false, false},
        {"sudo cat", commandLine("sudo cat .env"), false, false},
        {"echo", commandLine("echo $HOME"), false, false},
        {"git status", commandLine("git status"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Detector::isDirectSecretReadCommand(c.event), c.secretRead);
        EXPECT_EQ(Detector::isEnvironmentExposureCommand(c.event), c.exposure);
    }
    BridgeAuditRecord record;
    record.requestedCommand = " get ";
    EXPECT_TRUE(Detector::isDirectSecretReadAudit(record));
    record.requestedCommand = "list";
    record.fullCommand = "quorvel inject run";
    EXPECT_TRUE(Detector::isDirectSecretReadAudit(record));
    record.fullCommand = "npx quorvel get X";
    EXPECT_FALSE(Detector::isDirectSecretReadAudit(record));
}

TEST(AgentCommandGrantAttribution, RulesAndHookCorroboration) {
    const fs::path root = fs::path(::testing::TempDir()) / ("attribution-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "repo" / "sub");
    fs::create_directories(root / "plain" / "sub");
    fs::create_directories(root / "repo" / ".quorvel");
    std::ofstream(root / "repo" / ".quorvel" / "workspace.json") << "{}";

    const AgentJITGrant session =
        grantWith(contextOf(Text("claude"), Text("abc")), Text("tty:1"), (root / "repo").string());
    const AgentJITGrant plain = grantWith(nullopt, Text("tty:1"), (root / "plain").string());
    const AgentJITGrant open = grantWith(nullopt, Text("tty:1"));
    const auto in = [](Text scope, Text directory, Text platform = nullopt, Text sessionID = nullopt) {
        return command([&](auto& e) {
            e.command = "ls";
            e.terminalSessionScope = scope;
            e.workingDirectory = directory;
            e.agentPlatform = platform;
            e.sessionID = sessionID;
        });
    };
    struct Case {
        const char* name;
        const AgentJITGrant* grant;
        AgentCommandEvent event;
        bool belongs;
    };
    const std::vector<Case> cases{
        {"the grant's id", &plain, command([&](auto& e) {
             e.agentJITGrantID = plain.id;
             e.agentPlatform = "codex";
             e.terminalSessionScope = "elsewhere";
         }),
         true},
        {"Claude Code and claude, session with spaces", &session,
         in(nullopt, nullopt, Text("Claude Code"), Text(" abc ")), true},
        {"no context: session says nothing", &plain, in(nullopt, nullopt, Text("claude"), Text("abc")),
         false},
        {"same terminal, no folder", &plain, in(Text("tty:1"), nullopt), true},
        {"grant without a folder", &open, in(Text("tty:1"), Text("/anywhere")), true},
        {"below a workspace root", &session, in(Text("tty:1"), (root / "repo" / "sub").string()), true},
        {"below a folder without a workspace file", &plain,
         in(Text("tty:1"), (root / "plain" / "sub").string()), false},
        {"the same folder spelled with dots", &plain,
         in(Text("tty:1"), (root / "plain" / "sub" / "..").string()), true},
        {"another terminal", &plain, in(Text("tty:2"), (root / "plain").string()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Detector::eventBelongsToGrant(c.event, Detector::GrantMatchKey(*c.grant)), c.belongs);
    }

    AgentCommandEvent process = in(Text("tty:1"), nullopt);
    process.captureSource = AgentCommandCaptureSource::process;
    process.command = "npm test";
    process.executable = "/usr/bin/npm";
    process.arguments = {"npm", "test"};
    const auto hookAt = [&](std::chrono::milliseconds offset, bool withCommand) {
        AgentCommandEvent hook = process;
        hook.id = Uuid::random();
        hook.captureSource = AgentCommandCaptureSource::hook;
        hook.recordedAt = process.recordedAt - offset;
        if (!withCommand) {
            hook.command.reset();
            hook.arguments = {"\"npm\"", " test "};
        }
        return hook;
    };
    const Detector::GrantMatchKey key(plain);
    for (const auto& [hooks, corroborated] : std::vector<std::pair<std::vector<AgentCommandEvent>, bool>>{
             {{hookAt(10s, true)}, true},
             {{hookAt(10500ms, true)}, false},
             {{hookAt(3s, false)}, true},
             {{}, false},
         }) {
        EXPECT_EQ(Detector::hasCorroboratingHookEvent(process, key, Detector::HookEventIndex(hooks)),
                  corroborated);
    }
    AgentCommandEvent codex = process;
    codex.agentPlatform = "codex";
    EXPECT_FALSE(Detector::hasHookCapableClient(codex, grantWith(nullopt, nullopt, nullopt, "copilot")));
    EXPECT_TRUE(Detector::hasHookCapableClient(process, session));
    fs::remove_all(root);
}

TEST(AgentLeakResponsePolicyTests, ClassifierOfCommandLines) {
    using E = AgentLeakEvidence;
    const std::optional<E> dump = E::directEnvironmentDump;
    const std::optional<E> file = E::environmentFileRead;
    const std::vector<std::pair<std::optional<std::string>, std::optional<E>>> cases{
        {nullopt, nullopt},
        {"", nullopt},
        {" ;| ", nullopt},
        {"echo hello", nullopt},
        {"env", dump},
        {"printenv PATH", dump},
        {"/usr/bin/env", dump},
        {"ENV | grep TOKEN", dump},
        {"env FOO=1 node app.js", dump},
        {"cat .env", file},
        {"cat '.env'", file},
        {"less ./.ENV", file},
        {"source .envrc", file},
        {". .env", file},
        {"head -n 5 /srv/app/.env.production", file},
        {"tail .env.example", file},
        {"grep .env README", file},
        {"ls; cat .env", file},
        {"ls || cat .env", file},
        {"true && cat .env", file},
        {"printenv; cat .env", dump},
        {"cd app && cat ./config/.env.local", file},
        {"cat prod.env", nullopt},
        {"cat .environment", nullopt},
        {"cat env", nullopt},
        {"vim .env", nullopt},
        {"cat<.env", nullopt},
        {"ls\ncat .env", nullopt},
        {"sudo cat .env", nullopt},
        {"FOO=1 cat .env", nullopt},
        {"git status", nullopt},
        // A word of quotes alone names a command with an empty name.
        {"'' env", nullopt},
        {"\"\" printenv", nullopt},
        {"''", nullopt},
        {"'' ; env", dump},
        {"cat '' .env", file},
    };
    for (const auto& [line, evidence] : cases) {
        SCOPED_TRACE(line.value_or("(none)"));
        EXPECT_EQ(AgentLeakResponsePolicy::evidence(line), evidence);
        const AgentLeakResponseDecision answer =
            AgentLeakResponsePolicy::decision(line, nullopt, AgentLeakResponseMode::block);
        EXPECT_EQ(answer.evidence, evidence);
        if (!evidence) {
            EXPECT_EQ(answer.outcome, AgentLeakResponseOutcome::allow);
            EXPECT_EQ(answer.hookPermissionDecision, AgentLeakHookPermissionDecision::allow);
            EXPECT_EQ(answer.reason, "No mediated leak-risk rule matched.");
        }
    }
    for (const char* name : {"PostToolUse", "POSTTOOL", "  posttooluse \n"}) {
        EXPECT_EQ(AgentLeakResponsePolicy::phase(std::string(name)), AgentLeakHookPhase::postTool) << name;
    }
    for (const char* name : {"PreToolUse", "Post-Tool", ""}) {
        EXPECT_EQ(AgentLeakResponsePolicy::phase(std::string(name)), AgentLeakHookPhase::preTool) << name;
    }
    EXPECT_EQ(AgentLeakResponsePolicy::phase(nullopt), AgentLeakHookPhase::preTool);
}

TEST(AgentLeakResponsePolicyTests, DecisionTable) {
    using Mode = AgentLeakResponseMode;
    using Outcome = AgentLeakResponseOutcome;
    using Answer = AgentLeakHookPermissionDecision;
    using Phase = AgentLeakHookPhase;
    const std::string suffix = " The tool had already completed, so this record does not claim prevention.";
    struct Case {
        Phase phase;
        Mode mode;
        AgentLeakEvidence evidence;
        Outcome outcome;
        std::optional<Answer> answer;
        bool prevented;
        bool revoke;
    };
    const auto dump = AgentLeakEvidence::directEnvironmentDump;
    const auto mismatch = AgentLeakEvidence::callerBindingMismatch;
    const std::vector<Case> cases{
        {Phase::preTool, Mode::observe, mismatch, Outcome::warn, Answer::allow, false, false},
        {Phase::preTool, Mode::confirm, dump, Outcome::warn, Answer::ask, true, false},
        {Phase::preTool, Mode::block, dump, Outcome::deny, Answer::deny, true, false},
        {Phase::preTool, Mode::block, mismatch, Outcome::revokeAndDeny, Answer::deny, true, true},
        {Phase::postTool, Mode::confirm, dump, Outcome::warn, nullopt, false, false},
        {Phase::postTool, Mode::block, dump, Outcome::warn, nullopt, false, false},
        {Phase::postTool, Mode::block, mismatch, Outcome::revokeAndDeny, nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.phase)) + " " + std::string(rawValue(c.mode)) + " " +
                     std::string(rawValue(c.evidence)));
        const AgentLeakResponseDecision d = AgentLeakResponsePolicy::decision(c.evidence, c.phase, c.mode);
        EXPECT_EQ(d.outcome, c.outcome);
        EXPECT_EQ(d.hookPermissionDecision, c.answer);
        EXPECT_EQ(d.preventedAction, c.prevented);
        EXPECT_EQ(d.shouldRevokeAuthority, c.revoke);
        EXPECT_EQ(d.evidence, c.evidence);
        const std::string reason =
            c.evidence == dump
                ? "Quorvel detected a direct environment dump while agent access may be active."
                : "Quorvel detected use from a caller that does not match the approved identity.";
        EXPECT_EQ(d.reason, c.phase == Phase::postTool ? reason + suffix : reason);
        EXPECT_EQ(AgentLeakResponseDecision::fromJson(d.toJson()), d);
    }
    const AgentLeakResponseDecision none =
        AgentLeakResponsePolicy::decision(Text("ls"), Text("PostToolUse"), AgentLeakResponseMode::block);
    const json::Json written = none.toJson();
    EXPECT_FALSE(written.contains("evidence"));
    EXPECT_FALSE(written.contains("hookPermissionDecision"));
    EXPECT_EQ(AgentLeakResponseDecision::fromJson(written), none);
}

TEST(AgentAttributionTexts, NamesSymbolsAndLines) {
    namespace A = AgentAttributionPresentation;
    for (const char* claude : {"Claude", "claude", "CLAUDE-CODE"}) {
        EXPECT_EQ(A::clientDisplayName(Text(claude)), Text("Claude Code")) << claude;
    }
    EXPECT_EQ(A::clientDisplayName(Text("Windsurf")), Text("Devin Desktop"));
    EXPECT_EQ(A::clientDisplayName(Text("Zed")), Text("Zed"));
    EXPECT_EQ(A::clientDisplayName(nullopt), nullopt);
    EXPECT_EQ(A::clientSymbolName(nullopt), "app.dashed");
    EXPECT_EQ(A::clientSymbolName(Text("zed")), "app.dashed");
    EXPECT_EQ(A::clientInitial(Text("zed"), nullopt), "Z");
    EXPECT_EQ(A::clientInitial(nullopt, nullopt), "A");
    EXPECT_EQ(A::clientInitial(Text("cursor"), nullopt), "");
    const std::vector<std::pair<std::string, Text>> clients{
        {"Claude Code via MCP", Text("claude")},
        {"Visual Studio Code - Insiders", Text("vscode")},
        {"VS Code", Text("vscode")},
        {"vs", nullopt},
        {"Visual Studio", nullopt},
        {"Windsurf", Text("devin")},
    };
    for (const auto& [name, platform] : clients) {
        EXPECT_EQ(agentPlatformForClientName(name), platform) << name;
    }
    const std::string agent(36, 'a');
    const AgentRuntimeContext codex(std::string("codex"), nullopt, nullopt, agent, std::string("reviewer"),
                                    nullopt);
    EXPECT_EQ(A::inlineAttributionText(codex),
              Text("Codex · reviewer (" + agent.substr(0, 12) + ") (reported by hook)"));
    EXPECT_EQ(A::compactAttributionText(codex),
              Text("Codex / reviewer (" + agent.substr(0, 12) + ") (reported by hook)"));
    EXPECT_EQ(
        A::inlineAttributionText(AgentRuntimeContext(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt)),
        nullopt);
    EXPECT_EQ(shortSessionIdentifier("abc"), "abc");
    EXPECT_EQ(shortSessionIdentifier("0123456789"), "0123…89");
    EXPECT_EQ(agentGrantCountText(Text("claude"), "abc", 1, 0),
              "Claude Code · session abc · 1 grant · 0 sub-agents");
    const platform::Date ended = platform::dateFromSecondsSince1970(1'740'821'400); // 09:30 UTC
    EXPECT_EQ(processLineageText(Text(" reviewer "), nullopt, ended, "UTC"), Text("reviewer · ended 09:30"));
    EXPECT_EQ(processLineageText(Text(" reviewer "), nullopt, nullopt, "Europe/Berlin"), Text("reviewer"));
    EXPECT_EQ(processLineageText(Text("x"), ended, nullopt, "Europe/Berlin"), Text("x · started 10:30"));
}

// One grant's recorded walk: a script that prints its secret, writes it to a
// file, sends it to a server and runs git status, beside the rules of time,
// capture source, files and sub-agents.
TEST(AgentCommandFindingDetectorTests, EachRuleRaisesItsFindings) {
    AgentJITGrant grant =
        grantWith(contextOf(Text("claude"), Text("s-1"), Text("reviewer")), Text("tty:1"), Text("/repo"));
    const auto tied = [&](std::string line, auto&& change) {
        return command([&](auto& e) {
            e.agentJITGrantID = grant.id;
            e.command = std::move(line);
            e.captureSource = AgentCommandCaptureSource::injectedTree;
            change(e);
        });
    };
    const auto none = [](auto&) {};
    const AgentCommandEvent printed = tied("printenv TOKEN", none);
    const AgentCommandEvent read = tied("quorvel get TOKEN", [](auto& e) {
        e.captureSource = AgentCommandCaptureSource::hook;
        e.responseOutcome = AgentLeakResponseOutcome::warn;
    });
    const AgentCommandEvent status = tied("git status", [](auto& e) {
        e.captureSource = AgentCommandCaptureSource::hook;
        e.responseOutcome = AgentLeakResponseOutcome::allow;
    });
    const AgentCommandEvent atExpiry = tied("curl http://localhost", [&](auto& e) {
        e.captureSource = AgentCommandCaptureSource::hook;
        e.recordedAt = grant.expiresAt;
    });
    const AgentCommandEvent lateUntied = command([&](auto& e) {
        e.command = "cat .env";
        e.agentPlatform = "claude";
        e.sessionID = "s-1";
        e.captureSource = AgentCommandCaptureSource::process;
        e.recordedAt = grant.expiresAt + 1s;
    });
    const AgentCommandEvent tester = command([&](auto& e) {
        e.command = "cat .env";
        e.agentPlatform = "claude";
        e.sessionID = "s-1";
        e.agentType = "tester";
        e.captureSource = AgentCommandCaptureSource::process;
        e.executable = "/usr/bin/cat";
        e.arguments = {"cat", ".env"};
    });
    BridgeAuditRecord audit;
    audit.agentJITGrantID = grant.id;
    audit.timestamp = now - 10min;
    audit.requestedCommand = "get";
    audit.agentRuntimeContext = contextOf(Text("claude"), Text("s-1"), Text("planner"));

    const auto file = [&](std::string path, AgentFileActivitySource source, Text detail,
                          bool tiedToGrant = true) {
        AgentFileActivityEvent event;
        event.id = Uuid::random();
        event.recordedAt = now + 1min;
        event.path = std::move(path);
        event.workspaceRoot = "/repo";
        event.captureSource = source;
        event.detail = std::move(detail);
        if (tiedToGrant) {
            event.agentJITGrantID = grant.id;
        }
        return event;
    };
    const std::vector<AgentFileActivityEvent> files{
        file("/repo/.env", AgentFileActivitySource::hook, nullopt),
        file("/etc/hosts", AgentFileActivitySource::hook, nullopt),
        file("../other/file", AgentFileActivitySource::hook, nullopt),
        file("/repo/out.txt", AgentFileActivitySource::injectedExec, Text("secret-detected")),
        file("/repo/.env", AgentFileActivitySource::injectedExec, Text("remediation-failed")),
        file("/repo/x", AgentFileActivitySource::injectedExec, Text("scrubbed"), false),
    };

    const std::vector<AgentCommandFinding> found = Detector::findings(
        {grant}, {printed, read, status, atExpiry, lateUntied, tester}, files, {audit}, now);
    const auto count = [&](Type type, std::optional<Uuid> evidence = nullopt) {
        return std::count_if(found.begin(), found.end(), [&](const AgentCommandFinding& f) {
            return f.type == type &&
                   (!evidence || (!f.evidenceEventIDs.empty() && f.evidenceEventIDs[0] == *evidence));
        });
    };
    EXPECT_EQ(count(Type::injectedTreeCapture, printed.id), 1);
    EXPECT_EQ(count(Type::possibleEnvironmentExposure, printed.id), 1);
    EXPECT_EQ(count(Type::deniedDirectSecretRead, read.id), 1);
    EXPECT_EQ(count(Type::mediatedResponse, read.id), 1);
    EXPECT_EQ(count(Type::commandAfterGrantEnded, atExpiry.id), 1);
    // The untied command after the end gives nothing; the tester's only its
    // capture source, never the tied rules.
    EXPECT_EQ(count(Type::processOnlyCapture), 1);
    EXPECT_EQ(count(Type::possibleEnvironmentExposure), 1);
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [&](const AgentCommandFinding& f) {
                                return std::find(f.evidenceEventIDs.begin(), f.evidenceEventIDs.end(),
                                                 status.id) != f.evidenceEventIDs.end();
                            }),
              0);
    EXPECT_EQ(count(Type::deniedDirectSecretRead), 2); // the command and the audit record
    EXPECT_EQ(count(Type::sensitiveFileActivity), 1);
    EXPECT_EQ(count(Type::outsideWorkspaceFileActivity), 2);
    EXPECT_EQ(count(Type::secretDetectedInFile), 1);
    EXPECT_EQ(count(Type::secretFileCleanupIncomplete), 1);
    EXPECT_EQ(count(Type::secretFileScrubbed), 0);
    EXPECT_EQ(count(Type::usedByUnapprovedSubagentType), 2);
    const auto planner = std::find_if(found.begin(), found.end(), [](const AgentCommandFinding& f) {
        return f.title.find("`planner`") != std::string::npos;
    });
    ASSERT_NE(planner, found.end());
    EXPECT_TRUE(planner->evidenceEventIDs.empty());
    EXPECT_EQ(planner->recordedAt, audit.timestamp);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), &AgentCommandFinding::isOrderedBefore));

    // Age: an expiry 31 days back is left out, a revocation 29 days back kept;
    // before its revocation a revoked grant is not active.
    AgentJITGrant old = grant;
    old.expiresAt = now - 31 * 24h;
    EXPECT_TRUE(Detector::findings({old}, {read}, {}, now).empty());
    EXPECT_FALSE(Detector::findings(old, {read}, {}, {}).empty());
    AgentJITGrant revoked = grant;
    revoked.revokedAt = now + 5min;
    const std::vector<Type> beforeRevocation =
        typesOf(Detector::findings({revoked}, {printed, read}, {}, now + 29 * 24h));
    EXPECT_EQ(std::count(beforeRevocation.begin(), beforeRevocation.end(), Type::possibleEnvironmentExposure),
              0);
    EXPECT_EQ(std::count(beforeRevocation.begin(), beforeRevocation.end(), Type::deniedDirectSecretRead), 1);

    AgentJITGrant other = grant;
    other.id = Uuid::random();
    const std::vector<AgentCommandFinding> both = Detector::findings({grant, other}, {tester}, {}, now);
    EXPECT_EQ(std::count_if(both.begin(), both.end(),
                            [](const auto& f) { return f.type == Type::processOnlyCapture; }),
              2);
}

// Whether a file event of the grant lies outside its workspace root: plain
// paths compare as text, others once trimmed and standardised.
TEST(AgentCommandFindingDetectorTests, FileActivityOutsideItsWorkspace) {
    const AgentJITGrant grant = grantWith(nullopt, nullopt, Text("/repo"));
    struct Case {
        std::string path;
        std::string root;
        bool outside;
    };
    const std::vector<Case> cases{
        {"/repo/src/a.cpp", "/repo", false},
        {"/repo", "/repo", false},
        {"/repository/a", "/repo", true},
        {"/etc/hosts", "/repo", true},
        {"/repo/a", "/", false},
        {"/repo/a", "/repo/", false},
        {"/repo/./src/../a", "/repo", false},
        {"/repo/../etc/passwd", "/repo", true},
        {"'/repo/quoted'", "/repo", false},
        {" /elsewhere/x ", "\"/repo\"", true},
        {"src/a.cpp", "/repo", false},
        {"../other/file", "/repo", true},
        {"/r\xc3\xa9po/a", "/r\xc3\xa9po", false},
    };
    for (const auto& [path, root, outside] : cases) {
        SCOPED_TRACE(path + " in " + root);
        AgentFileActivityEvent event;
        event.id = Uuid::random();
        event.recordedAt = now;
        event.path = path;
        event.workspaceRoot = root;
        event.captureSource = AgentFileActivitySource::hook;
        event.agentJITGrantID = grant.id;
        const auto types = typesOf(Detector::findings(grant, {}, {event}, {}, {}));
        EXPECT_EQ(std::count(types.begin(), types.end(), Type::outsideWorkspaceFileActivity),
                  outside ? 1 : 0);
    }
}

// The network pass: coverage, surviving descendants, and each record's time
// and port.
TEST(AgentCommandFindingDetectorNetwork, NetworkRunsGiveTheirFindings) {
    const AgentJITGrant grant = grantWith(nullopt);
    const auto record = [&](std::string address, std::uint16_t port, platform::Date at) {
        AgentNetworkSocketObservation observation = AgentNetworkSocketObservation::make(
            {"c", at, 5, 1, "curl", 1, std::move(address), port, AgentNetworkProtocol::tcp});
        return AgentNetworkActivityRecord::made(Uuid::random(), Uuid::random(), {grant.id}, observation);
    };
    const auto cleartext = record("10.0.0.8", 80, now);
    const auto late = record("203.0.113.9", 443, grant.expiresAt + 1min);
    const AgentNetworkActivityRunSnapshot partial =
        AgentNetworkActivityRunSnapshot::make({Uuid::random(),
                                               {grant.id},
                                               AgentNetworkCaptureCoverage::partial,
                                               now,
                                               nullopt,
                                               {"7:1", "8:1"},
                                               {cleartext, late, record("127.0.0.1", 80, now),
                                                record("10.0.0.8", 25, now), record("8.8.8.8", 443, now)},
                                               {}});
    const AgentNetworkActivityRunSnapshot unavailable = AgentNetworkActivityRunSnapshot::make(
        {Uuid::random(), {grant.id}, AgentNetworkCaptureCoverage::unavailable, now, now, {}, {}, {}});
    const AgentNetworkActivityRunSnapshot otherGrant = AgentNetworkActivityRunSnapshot::make(
        {Uuid::random(), {Uuid::random()}, AgentNetworkCaptureCoverage::partial, now, now, {"9:1"}, {}, {}});
    const auto found = Detector::findings(grant, {}, {}, {partial, unavailable, otherGrant}, {});
    std::multiset<std::string> types;
    for (const AgentCommandFinding& finding : found) {
        types.insert(std::string(rawValue(finding.type)));
        if (finding.type == Type::potentialCleartextNetwork) {
            EXPECT_EQ(finding.networkEvidenceRecordIDs, std::vector<Uuid>{cleartext.id});
        }
        if (finding.type == Type::networkAfterGrantEnded) {
            EXPECT_EQ(finding.networkEvidenceRecordIDs, std::vector<Uuid>{late.id});
            EXPECT_EQ(finding.recordedAt, late.lastSeenAt);
        }
        if (finding.type == Type::networkDescendantSurvived) {
            EXPECT_EQ(finding.recordedAt, partial.updatedAt) << "a run not ended takes its update";
            EXPECT_EQ(finding.networkEvidenceRecordIDs.size(), 5u);
        }
        if (finding.type == Type::networkInspectionUnavailable) {
            EXPECT_TRUE(finding.networkEvidenceRecordIDs.empty());
        }
    }
    EXPECT_EQ(types, (std::multiset<std::string>{"networkInspectionPartial", "networkDescendantSurvived",
                                                 "potentialCleartextNetwork", "networkAfterGrantEnded",
                                                 "networkInspectionUnavailable"}));
    for (const std::uint16_t port : {20, 21, 23, 80, 110, 143, 389}) {
        EXPECT_TRUE(Detector::isCleartextServicePort(port)) << port;
    }
    EXPECT_FALSE(Detector::isCleartextServicePort(443));
}

// Ten thousand grants' findings are worked out in parts over indexes of the
// events and records. A call over a few grants that match their events by
// id, by agent context (a session; an MCP call's ids) and by terminal and
// workspace, hidden among two thousand quiet grants and three thousand
// quiet commands, gives each finding of each grant once, in the order of
// time (ties by id) that the grants' own passes give.
TEST(AgentCommandFindingDetectorTests, ManyGrantsGiveTheirFindingsInOrder) {
    std::map<std::string, std::string> labels;
    const auto id = [&](const std::string& label) {
        const std::size_t number = labels.size() + 1;
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zX", number);
        labels[text] = label;
        return *Uuid::parse(text);
    };
    const auto grant = [&](const std::string& label, std::optional<AgentRuntimeContext> context, Text scope,
                           Text directory, platform::Date expires) {
        AgentJITGrant made = grantWith(std::move(context), std::move(scope), std::move(directory));
        made.id = id(label);
        made.createdAt = now - 3h;
        made.expiresAt = expires;
        return made;
    };
    std::vector<AgentJITGrant> grants;
    for (int quiet = 0; quiet < 1000; ++quiet) {
        grants.push_back(grant("quiet", nullopt, nullopt, Text("/quiet"), now + 1h));
    }
    // By id: an ended grant.
    grants.push_back(grant("byID", nullopt, nullopt, Text("/repo1"), now - 1h));
    // By its agent's session, and by an MCP call's ids.
    grants.push_back(grant("bySession", contextOf(Text("claude"), Text("s-2"), Text("reviewer")), nullopt,
                           Text("/repo2"), now + 1h));
    grants.push_back(grant("byMCPCall",
                           AgentRuntimeContext(Text("claude"), Text("mcp:s-3"), Text("turn-3"), nullopt,
                                               Text("quorvel-mcp"), Text("tool-3")),
                           nullopt, Text("/repo3"), now + 1h));
    // By terminal and working folder.
    grants.push_back(grant("byTerminal", nullopt, Text("tty:4"), Text("/repo4"), now + 1h));
    // Ended too long ago to be looked at.
    grants.push_back(grant("old", nullopt, nullopt, Text("/repo5"), now - 40 * 24h));
    for (int quiet = 0; quiet < 1000; ++quiet) {
        grants.push_back(grant("quiet", nullopt, nullopt, Text("/quiet"), now + 1h));
    }
    const Uuid byID = grants[1000].id, bySession = grants[1001].id, byMCPCall = grants[1002].id;
    const Uuid old = grants[1004].id;

    std::vector<AgentCommandEvent> commands;
    const auto add = [&](const std::string& label, platform::Date at, auto&& change) {
        commands.push_back(command([&](AgentCommandEvent& e) {
            e.id = id(label);
            e.recordedAt = at;
            change(e);
        }));
    };
    for (int quiet = 0; quiet < 3000; ++quiet) {
        add("quietCommand", now - 2h + std::chrono::seconds(quiet), [&](auto& e) {
            e.agentJITGrantID = grants[static_cast<std::size_t>(quiet % 1000)].id;
            e.command = "git status";
        });
    }
    add("readSecret", now - 2h, [&](auto& e) {
        e.agentJITGrantID = byID;
        e.command = "quorvel get TOKEN";
    });
    add("printed", now - 90min, [&](auto& e) {
        e.agentJITGrantID = byID;
        e.command = "printenv";
        e.captureSource = AgentCommandCaptureSource::injectedTree;
    });
    add("afterEnd", now - 30min, [&](auto& e) {
        e.agentJITGrantID = byID;
        e.command = "ls";
        e.responseOutcome = AgentLeakResponseOutcome::warn;
    });
    add("oldRead", now - 40 * 24h - 1h, [&](auto& e) {
        e.agentJITGrantID = old;
        e.command = "quorvel get TOKEN";
    });
    add("sessionAlone", now - 50min, [&](auto& e) {
        e.agentPlatform = "claude-code";
        e.sessionID = "s-2";
        e.command = "cat notes";
        e.captureSource = AgentCommandCaptureSource::process;
        e.agentType = "tester";
    });
    add("sessionSeen", now - 40min, [&](auto& e) {
        e.agentPlatform = "claude";
        e.sessionID = "s-2";
        e.command = "make test";
        e.captureSource = AgentCommandCaptureSource::process;
    });
    add("sessionHook", now - 40min + 5s, [&](auto& e) {
        e.agentPlatform = "claude";
        e.sessionID = "s-2";
        e.command = "make test";
    });
    add("mcpCall", now - 35min, [&](auto& e) {
        e.agentPlatform = "claude";
        e.turnID = "turn-3";
        e.toolUseID = "tool-3";
        e.command = "env";
        e.captureSource = AgentCommandCaptureSource::injectedTree;
    });
    add("otherMCPCall", now - 34min, [&](auto& e) {
        e.agentPlatform = "claude";
        e.turnID = "turn-3";
        e.toolUseID = "tool-9";
        e.captureSource = AgentCommandCaptureSource::injectedTree;
    });
    add("terminal", now - 20min, [&](auto& e) {
        e.agentPlatform = "codex";
        e.terminalSessionScope = "tty:4";
        e.workingDirectory = "/repo4/./";
        e.command = "cargo build";
        e.captureSource = AgentCommandCaptureSource::process;
    });
    add("otherTerminal", now - 19min, [&](auto& e) {
        e.agentPlatform = "codex";
        e.terminalSessionScope = "tty:4";
        e.workingDirectory = "/elsewhere";
        e.captureSource = AgentCommandCaptureSource::process;
    });

    std::vector<AgentFileActivityEvent> files;
    const auto file = [&](const std::string& label, platform::Date at, std::string path, std::string root,
                          auto&& change) {
        AgentFileActivityEvent event;
        event.id = id(label);
        event.recordedAt = at;
        event.path = std::move(path);
        event.workspaceRoot = std::move(root);
        change(event);
        files.push_back(std::move(event));
    };
    for (int quiet = 0; quiet < 5000; ++quiet) {
        file("quietFile", now - 2h, "/quiet/src/" + std::to_string(quiet % 50) + ".cpp", "/quiet",
             [&](auto& e) { e.agentJITGrantID = grants[static_cast<std::size_t>(1005 + quiet % 1000)].id; });
    }
    file("envFile", now - 100min, "/repo1/.env", "/repo1", [&](auto& e) { e.agentJITGrantID = byID; });
    file("hosts", now - 100min, "/etc/hosts", "/repo1", [&](auto& e) { e.agentJITGrantID = byID; });
    file("detected", now - 95min, "/repo1/out.txt", "/repo1", [&](auto& e) {
        e.agentJITGrantID = byID;
        e.captureSource = AgentFileActivitySource::injectedExec;
        e.detail = "secret-detected";
    });
    file("sessionFile", now - 45min, "/tmp/x", "/repo2", [](auto& e) {
        e.agentPlatform = "claude";
        e.sessionID = "s-2";
    });
    file("workspaceChange", now - 15min, "/other/y", "/repo4", [](auto& e) {
        e.agentPlatform = "claude";
        e.terminalSessionScope = "tty:4";
        e.workingDirectory = "/repo4";
        e.captureSource = AgentFileActivitySource::workspaceDiff;
    });

    std::vector<BridgeAuditRecord> audits;
    const auto audit = [&](Uuid grantID, platform::Date at, Text requested, Text agentType) {
        BridgeAuditRecord record;
        record.agentJITGrantID = grantID;
        record.timestamp = at;
        record.requestedCommand = std::move(requested);
        if (agentType) {
            record.agentRuntimeContext = contextOf(Text("claude"), Text("s-2"), std::move(agentType));
        }
        audits.push_back(std::move(record));
    };
    for (int quiet = 0; quiet < 150; ++quiet) {
        audit(grants[static_cast<std::size_t>(quiet)].id, now - 2h, Text("status"), nullopt);
    }
    audit(byID, now - 110min, Text("get"), nullopt);
    audit(bySession, now - 55min, Text("list"), Text("planner"));
    audit(bySession, now - 54min, Text("list"), Text("reviewer"));

    const auto record = [&](const std::string& label, Uuid grantID, std::uint16_t port, platform::Date at) {
        const auto observation = AgentNetworkSocketObservation::make(
            {"c", at, 5, 1, "curl", 1, "10.0.0.8", port, AgentNetworkProtocol::tcp});
        return AgentNetworkActivityRecord::made(id(label), id("run"), {grantID}, observation);
    };
    const std::vector<AgentNetworkActivityRunSnapshot> network{
        AgentNetworkActivityRunSnapshot::make(
            {id("lateRun"),
             {byID, byID},
             AgentNetworkCaptureCoverage::observed,
             now - 80min,
             now - 10min,
             {},
             {record("cleartext", byID, 80, now - 80min), record("late", byID, 443, now - 10min)},
             {}}),
        AgentNetworkActivityRunSnapshot::make({id("partialRun"),
                                               {bySession, byMCPCall},
                                               AgentNetworkCaptureCoverage::partial,
                                               now - 60min,
                                               nullopt,
                                               {"7:1"},
                                               {},
                                               {}}),
    };

    const std::vector<AgentCommandFinding> all =
        Detector::findings(grants, commands, files, network, audits, now);
    std::vector<std::string> found;
    for (const AgentCommandFinding& finding : all) {
        std::string text = finding.id;
        for (const auto& [uuid, label] : labels) {
            for (std::size_t at = text.find(uuid); at != std::string::npos; at = text.find(uuid)) {
                text.replace(at, uuid.size(), label);
            }
        }
        found.push_back(text);
    }
    const std::vector<std::string> expected{
        "deniedDirectSecretRead:byID:readSecret:1740814200",
        "deniedDirectSecretRead:byID::1740814800",
        "outsideWorkspaceFileActivity:byID:hosts:1740815400",
        "sensitiveFileActivity:byID:envFile:1740815400",
        "secretDetectedInFile:byID:detected:1740815700",
        "injectedTreeCapture:byID:printed:1740816000",
        "possibleEnvironmentExposure:byID:printed:1740816000",
        "potentialCleartextNetwork:byID:cleartext:1740816600",
        "networkDescendantSurvived:bySession::1740817800",
        "networkDescendantSurvived:byMCPCall::1740817800",
        "networkInspectionPartial:bySession::1740817800",
        "networkInspectionPartial:byMCPCall::1740817800",
        "usedByUnapprovedSubagentType:bySession::1740818100",
        "processOnlyCapture:bySession:sessionAlone:1740818400",
        "usedByUnapprovedSubagentType:bySession:sessionAlone:1740818400",
        "outsideWorkspaceFileActivity:bySession:sessionFile:1740818700",
        "injectedTreeCapture:byMCPCall:mcpCall:1740819300",
        "commandAfterGrantEnded:byID:afterEnd:1740819600",
        "mediatedResponse:byID:afterEnd:1740819600",
        "processFallbackUsed:byTerminal:terminal:1740820200",
        "outsideWorkspaceFileActivity:byTerminal:workspaceChange:1740820500",
        "networkAfterGrantEnded:byID:late:1740820800",
    };
    EXPECT_EQ(found, expected);
    // Each grant alone gives its own share of them, in the same order.
    for (const AgentJITGrant& one : std::span(grants).subspan(1000, 4)) {
        std::vector<std::string> ids;
        for (const AgentCommandFinding& finding : Detector::findings(one, commands, files, network, audits)) {
            ids.push_back(finding.id);
        }
        std::vector<std::string> shared;
        for (const AgentCommandFinding& finding : all) {
            if (finding.agentJITGrantID == one.id) {
                shared.push_back(finding.id);
            }
        }
        EXPECT_EQ(ids, shared) << labels[one.id.uppercaseString()];
    }
}

} // namespace
} // namespace quorvel::finding_detector_tests
