/*
 * Checks the caller rules of AgentJITCallerContext against processes made up as plain values. The
 * builders below give minimal callers and requests, and each test fills in just the fields that
 * its rule reads. The first tests cover how a caller is described and how an agent scope is
 * parsed; the next ones derive a session scope from the reported scope and the processes above the
 * caller. The last two decide whether a terminal pairing covers a request and whether a request is
 * the app's vault import. Time, signature checks and start-time lookups are passed in, so each
 * case sets their answers itself.
 */
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"

#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Context = AgentJITCallerContext;

// A fixed moment, so that expiry can be tested at its exact boundary. It is dereferenced while the
// program starts, so the text must parse.
const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");
// The pairing, the probe and the caller's shell ancestry all use this identifier and start time; a
// pairing matches where they agree on both.
constexpr std::int32_t anchorPID = 5100;
constexpr std::uint64_t anchorStart = 1772350000;

// Path, arguments, signing team and start time stay unset; a test that depends on one of them sets
// it on the result.
ParentProcessInfo process(std::int32_t pid, std::string name,
                          std::optional<std::string> bundle = std::nullopt) {
    ParentProcessInfo info;
    info.pid = pid;
    info.processName = std::move(name);
    info.bundleIdentifier = std::move(bundle);
    return info;
}

// The caller itself is the same everywhere, so differing results come from its parent and host. It
// has no session, terminal or shell ancestry until a test adds them.
CallerIdentity cli(std::optional<ParentProcessInfo> parent,
                   std::optional<ParentProcessInfo> host = std::nullopt) {
    CallerIdentity caller;
    caller.pid = 5200;
    caller.processName = "quorvel";
    caller.bundleIdentifier = "quorvel";
    caller.parentProcess = std::move(parent);
    caller.hostProcess = std::move(host);
    return caller;
}

BridgeRequest requestWithScope(std::optional<std::string> scope) {
    BridgeRequest request;
    request.context.sessionScope = std::move(scope);
    return request;
}

TEST(CallerIdentificationTest, ProcessReferencesNameTheCallerItsParentAndItsHost) {
    EXPECT_TRUE(Context::processReferences(std::nullopt).empty());
    auto parent = process(700, "node");
    // The parent has arguments and no path, the host below a path and no arguments, so both
    // sources of a reference's arguments are covered.
    parent.arguments = std::vector<std::string>{"node", "/opt/claude/cli.js"};
    auto host = process(600, "code");
    host.executablePath = "/usr/share/code/code";
    const auto references = Context::processReferences(cli(parent, host));
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(references.size(), 3U);
    // The order is caller, parent, host. The caller has neither arguments nor a path, so its
    // argument list is empty.
    EXPECT_EQ(references[0], (AgenticProcessReference{"quorvel", "quorvel", {}}));
    EXPECT_EQ(references[1].arguments, (std::vector<std::string>{"node", "/opt/claude/cli.js"}));
    EXPECT_EQ(references[2].arguments, (std::vector<std::string>{"/usr/share/code/code"}));
}

TEST(CallerIdentificationTest, AnAgentScopeNeedsANameWithoutColonsAndAPositiveProcess) {
    struct Case {
        std::string_view scope;
        std::optional<std::string> name;
    };
    // A plus sign is accepted, but zero, a negative number, no number and one too large for 32
    // bits are not. A colon in the name is refused because the text could then be split in more
    // than one way.
    for (const auto& [scope, name] :
         {Case{"agent:foo:pid:77", "foo"}, Case{"agent:foo:pid:+77", "foo"},
          Case{"agent::pid:5", std::nullopt}, Case{"agent:a:b:pid:5", std::nullopt},
          Case{"agent:x:pid:0", std::nullopt}, Case{"agent:x:pid:abc", std::nullopt},
          Case{"agent:x:pid:-3", std::nullopt}, Case{"agent:x:pid:", std::nullopt},
          Case{"agent:x:pid:99999999999", std::nullopt}, Case{"tty:/dev/pts/1", std::nullopt}}) {
        EXPECT_EQ(Context::agentScopeName(scope), name) << scope;
    }
}

TEST(CallerIdentificationTest, TheEffectiveScopeIsPinnedToTheAgentThatReallyCalls) {
    // These stand in for the signature check. A case that gets an agent scope under the refusing
    // one shows that this agent is recognised without it.
    const auto never = [](std::int32_t, std::string_view) { return false; };
    const auto always = [](std::int32_t, std::string_view) { return true; };
    // As a host this bundled app does not replace the terminal's scope, while the unbundled claude
    // host below does, giving process 650.
    auto bundled = process(600, "Cursor", "com.todesktop.230313mzl4w4u92");
    bundled.executablePath = "/Applications/Cursor.app/Contents/MacOS/Cursor";
    auto agentHost = process(650, "claude");
    agentHost.executablePath = "/usr/local/bin/claude";
    // Parent and host carry the same team in both antigravity cases, so the answer of the check
    // alone decides. The scope then names the parent, 820, and not the host, 810.
    auto antigravityParent = process(820, "language_server", "language_server");
    antigravityParent.signingTeamId = "EQHXZ8M8AV";
    auto antigravityHost = process(810, "Antigravity", "com.google.antigravity");
    antigravityHost.signingTeamId = "EQHXZ8M8AV";
    const std::string terminal = "tty:/dev/pts/4:sid:4100";
    struct Case {
        const char* name;
        std::optional<std::string> scope;
        CallerIdentity caller;
        Context::RequirementCheck check;
        std::optional<std::string> expected;
    };
    // For the cursor plugin the reported name is kept and its process replaced: foo with 77
    // becomes foo with 812. Under a host with another bundle identifier the reported scope stays
    // as it was.
    const Case cases[] = {
        {"agent parent", terminal, cli(process(4242, "claude")), never, "agent:claude-code:pid:4242"},
        {"agent parent as process 1", terminal, cli(process(1, "claude")), never, terminal},
        {"agent host tool", terminal, cli(process(700, "bash"), agentHost), never,
         "agent:claude-code:pid:650"},
        {"bundled host", terminal, cli(process(700, "bash"), bundled), never, terminal},
        {"cursor plugin", "agent:foo:pid:77", cli(process(812, "Cursor Helper (Plugin)"), bundled), never,
         "agent:foo:pid:812"},
        {"cursor plugin elsewhere", "agent:foo:pid:77",
         cli(process(812, "Cursor Helper (Plugin)"), process(600, "Cursor", "com.example.other")), never,
         "agent:foo:pid:77"},
        {"antigravity", terminal, cli(antigravityParent, antigravityHost), always,
         "agent:antigravity:pid:820"},
        {"antigravity unsigned", terminal, cli(antigravityParent, antigravityHost), never, terminal},
        {"person", terminal, cli(process(700, "bash")), never, terminal},
    };
    for (const auto& [name, scope, caller, check, expected] : cases) {
        EXPECT_EQ(Context::effectiveSessionScope(requestWithScope(scope), caller, check), expected) << name;
    }
}

// An agent runs its tools through pipes: the tool reports no scope, and
// the scope is the known agent's own process the kernel shows above it,
// else the session the tool runs in.
TEST(CallerIdentificationTest, ACallerWithoutATerminalIsScopedToItsAgentsProcessElseItsSession) {
    const auto never = [](std::int32_t, std::string_view) { return false; };
    // The name "node" says nothing of an agent; the script path in its arguments does.
    auto node = process(4300, "node");
    node.arguments = std::vector<std::string>{"node", "/usr/lib/node_modules/claude/cli.js"};
    auto agentHost = process(650, "claude");
    agentHost.executablePath = "/usr/local/bin/claude";
    // Takes the caller by value and returns the changed copy. Cases that do not use it have no
    // session to fall back on.
    const auto inSession = [](CallerIdentity caller, std::int32_t session) {
        caller.sessionID = session;
        return caller;
    };
    struct Case {
        const char* name;
        CallerIdentity caller;
        std::optional<std::string> expected;
    };
    // A known agent wins over the session: with both present the scope names process 4242, not
    // session 4100. The fallback bears the tool's own name, quorvel, not that of the python3 above
    // it. Process 1 as parent does not spoil the fallback, but session 1 gives no scope at all.
    const Case cases[] = {
        {"an agent tool above it", cli(process(4242, "claude")), "agent:claude-code:pid:4242"},
        {"an agent its parent's arguments name", cli(node), "agent:claude-code:pid:4300"},
        {"an agent hosting a program above it", cli(process(700, "python3"), agentHost),
         "agent:claude-code:pid:650"},
        // One of the programs a person or a script starts in turn: their
        // session, so the next of them is covered by the same grant.
        {"a program of its own", inSession(cli(process(4400, "python3")), 4100), "agent:quorvel:sid:4100"},
        {"the same program in another session", inSession(cli(process(4400, "python3")), 4200),
         "agent:quorvel:sid:4200"},
        // A known agent's own process outlives each of its commands, and
        // tells it from another agent in the same session.
        {"a known agent in a session", inSession(cli(process(4242, "claude")), 4100),
         "agent:claude-code:pid:4242"},
        {"a program of its own outside a session", cli(process(4401, "my tool: v2")), std::nullopt},
        {"no parent but its session", inSession(cli(std::nullopt), 4100), "agent:quorvel:sid:4100"},
        {"a parent of process 1 and its session", inSession(cli(process(1, "python3")), 4100),
         "agent:quorvel:sid:4100"},
        {"the first process's session", inSession(cli(std::nullopt), 1), std::nullopt},
        {"nothing known", cli(std::nullopt), std::nullopt},
    };
    for (const auto& [name, caller, expected] : cases) {
        const auto scope = Context::effectiveSessionScope(requestWithScope(std::nullopt), caller, never);
        EXPECT_EQ(scope, expected) << name;
        if (expected) {
            // The session form must also be readable as an agent scope, so a sid scope has to
            // yield a number here just as a pid scope does.
            EXPECT_NE(TerminalSessionScope::agentProcessID(*scope), std::nullopt) << name;
        }
    }
    // A scope the tool reported is the tool's own, kept as it was.
    EXPECT_EQ(
        Context::effectiveSessionScope(requestWithScope("ci-runner"), cli(process(4400, "python3")), never),
        "ci-runner");
}

TEST(CallerIdentificationTest, APairingVouchesOnlyForItsOwnLiveAnchorShellInItsTerminal) {
    const TerminalPairing pairing{
        platform::Uuid::random(), "pts/4", anchorPID, anchorStart, "/home/dev", now - 10s, now + 10s};
    // Tells the start time of the anchor as it is now, and knows no other process.
    const auto probe = [](std::int32_t pid) -> std::optional<std::uint64_t> {
        return pid == anchorPID ? std::optional(anchorStart) : std::nullopt;
    };
    // The anchor is the second shell above the caller, so a match has to look past the nearest
    // one. The start time given here is the one the ancestry shows, apart from what the probe
    // answers.
    const auto shellsCaller = [](std::optional<std::uint64_t> anchorSeen) {
        auto caller = cli(process(5150, "bash"));
        caller.controllingTerminal = "pts/4";
        auto anchor = process(anchorPID, "zsh");
        anchor.startTimeSeconds = anchorSeen;
        caller.shellAncestryPrefix = std::vector<ParentProcessInfo>{process(5150, "bash"), anchor};
        return caller;
    };
    BridgeRequest plain;
    BridgeRequest agentReported;
    // An empty object is enough: the presence of an agent's context rules the pairing out,
    // whatever it holds.
    agentReported.context.agentRuntimeContext = Json::object();
    auto otherTerminal = shellsCaller(anchorStart);
    otherTerminal.controllingTerminal = "pts/5";
    // Terminal, anchor and start time still fit; the agent as parent is the one difference.
    auto agentParent = shellsCaller(anchorStart);
    agentParent.parentProcess = process(4242, "claude");

    struct Case {
        const char* name;
        // Held by reference, so the requests must outlive the table of cases.
        const BridgeRequest& request;
        std::optional<CallerIdentity> caller;
        TerminalPairing pairing;
        bool matches;
    };
    // The restarted anchor differs by 5 seconds in the ancestry while the probe still gives the
    // paired start, so the ancestry's value must be compared too. A pairing whose expiry equals
    // the current moment has already expired.
    const Case cases[] = {
        {"its shell", plain, shellsCaller(anchorStart), pairing, true},
        {"restarted anchor", plain, shellsCaller(anchorStart + 5), pairing, false},
        {"expired", plain, shellsCaller(anchorStart), pairing.withExpiry(now), false},
        {"other terminal", plain, otherTerminal, pairing, false},
        {"agent context", agentReported, shellsCaller(anchorStart), pairing, false},
        {"agent relative", plain, agentParent, pairing, false},
        {"no caller", plain, std::nullopt, pairing, false},
    };
    for (const auto& [name, request, caller, candidate, matches] : cases) {
        EXPECT_EQ(Context::hasMatchingTerminalPairing(request, caller, {candidate}, now, probe), matches)
            << name;
    }
    // The converse of the restarted anchor: the ancestry shows the right start, but the anchor no
    // longer runs, so the pairing must not match.
    const auto gone = [](std::int32_t) -> std::optional<std::uint64_t> { return std::nullopt; };
    EXPECT_FALSE(Context::hasMatchingTerminalPairing(plain, shellsCaller(anchorStart), {pairing}, now, gone));
}

TEST(CallerIdentificationTest, OnlyAVaultImportNamingTheHelperSessionExactlyIsTheAppsImport) {
    struct Case {
        BridgeRequestType type;
        std::optional<std::string> command;
        bool isImport;
    };
    // The command is compared as it stands, without trimming or folding case, and the right
    // command under another request type does not count.
    for (const auto& [type, command, isImport] :
         {Case{BridgeRequestType::vaultImport, "vault-import-session", true},
          Case{BridgeRequestType::vaultImport, std::nullopt, false},
          Case{BridgeRequestType::vaultImport, "", false},
          Case{BridgeRequestType::vaultImport, "VAULT-IMPORT-SESSION", false},
          Case{BridgeRequestType::vaultImport, "vault-import-session ", false},
          Case{BridgeRequestType::list, "vault-import-session", false}}) {
        BridgeRequest request;
        request.type = type;
        request.context.requestedCommand = command;
        // A missing command is printed as a word of its own, to tell its failure from that of the
        // empty command.
        EXPECT_EQ(Context::isAppVaultImportRequest(request), isImport) << command.value_or("(none)");
    }
}

} // namespace
} // namespace quorvel
