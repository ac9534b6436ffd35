/*
 * Tests the journals of agent activity, from the cleaning of a single text up to files written by
 * several processes at once. Raw events pass through sanitized(), which trims, bounds and masks
 * them; the stores append them as JSON lines and read them back; grant matching, session grouping
 * and the process monitor work on events in memory. Tests that write files use the
 * AgentJournalFolder fixture, which gives them a folder of their own and an installed value mask.
 * The last tests fork, and there the order of locks, pipe bytes and waits is part of what is
 * tested.
 */
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandProcessMonitor.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Activity/AgentSessionGrouping.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/PathComponent.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace quorvel::activity_journal_tests {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::nullopt;
using Text = std::optional<std::string>;

// Passed in wherever the code under test takes the current time, so expiry is judged against a
// fixed moment and not the machine's clock.
const platform::Date now = platform::dateFromSecondsSince1970(1'740'821'400); // 2025-03-01T09:30:00Z

// A grant valid from an hour before `now` to an hour after it. Tests fill in only the part whose
// rule they check: the context for session, turn and tool ids, the scope for the terminal, the
// directory for the folder.
AgentJITGrant grantWith(std::optional<AgentRuntimeContext> context,
                        std::optional<std::string> scope = nullopt,
                        std::optional<std::string> directory = nullopt, std::string agentName = "Claude") {
    AgentJITCallerFingerprint caller;
    caller.processName = "quorvel";
    caller.sessionScope = std::move(scope);
    caller.workingDirectory = std::move(directory);
    return AgentJITGrant::make({.id = platform::Uuid::random(),
                                .agentName = std::move(agentName),
                                .callerFingerprint = std::move(caller),
                                .createdAt = now - 1h,
                                .expiresAt = now + 1h,
                                .agentRuntimeContext = std::move(context),
                                .approvedBy = "panel"});
}

// All six parameters are the same optional text, so a swapped pair still compiles. The order is
// platform, session, turn, agent, type, tool.
AgentRuntimeContext contextOf(Text platform, Text session, Text turn = nullopt, Text agent = nullopt,
                              Text type = nullopt, Text tool = nullopt) {
    return AgentRuntimeContext(std::move(platform), std::move(session), std::move(turn), std::move(agent),
                               std::move(type), std::move(tool));
}

// Gives the keys in the object's own iteration order. The expected lists in the tests are
// alphabetical, so the comparisons depend on the object yielding its keys sorted.
std::vector<std::string> keysOf(const json::Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.emplace_back(key);
    }
    return keys;
}

// Fixture for the tests that write journals or need a folder on disk. Its folder is cleared before
// a test as well as after it, since a run that was killed never reaches TearDown.
class AgentJournalFolder : public ::testing::Test {
protected:
    // The process id and the test's name together keep two runs, or two tests of one run, out of
    // each other's files.
    fs::path folder =
        fs::path(::testing::TempDir()) / ("journals-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    AgentInjectedValueMask injected;
    // Members are destroyed in reverse order, so this installation ends before the mask it was
    // made from. It has to stay declared after `injected`.
    platform::ProcessWideInstallation masking = AgentInjectedValueMask::install(injected);
    // Clears the folder but does not create it: the stores have to make their own, which the
    // checks of folder modes rely on. A test that puts files there first creates it itself.
    void SetUp() override { fs::remove_all(folder); }
    void TearDown() override { fs::remove_all(folder); }
    // A file that cannot be opened reads as empty text, so a check that something is absent from a
    // journal proves nothing without a second check that something was written.
    static std::string text(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Gives the permission bits alone, or 0 when the file cannot be examined. No expected mode is
    // 0, so a missing file fails the comparison.
    static unsigned modeOf(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777u : 0u;
    }
};

TEST(AgentCommandEventBuilding, TextsAreBoundedAndArgumentsRedacted) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    // A sensitive word anywhere in the name of a two-dash flag masks the argument after it, so
    // even "--footprint" hides its value; the single-dash "-p" does not. In a pair only the part
    // after "=" is masked, and a flag that comes last has nothing to mask. A blank argument
    // becomes empty but is not removed, so the arguments after it keep their positions.
    const std::vector<Case> cases{
        {"value after a sensitive flag", {"--token", "abc", "next"}, {"--token", "[REDACTED]", "next"}},
        {"sensitive flag last", {"run", "--token"}, {"run", "--token"}},
        {"sensitive pair",
         {"--api_key=xyz", "DB_PASSWORD=p"},
         {"--api_key=[REDACTED]", "DB_PASSWORD=[REDACTED]"}},
        {"single dash flag", {"-p", "secret"}, {"-p", "secret"}},
        {"substring words",
         {"--footprint", "a", "--seed-file", "b"},
         {"--footprint", "[REDACTED]", "--seed-file", "[REDACTED]"}},
        {"plain pairs", {"color=red", "--verbose", "x"}, {"color=red", "--verbose", "x"}},
        {"blank keeps its place", {"  ", "a"}, {"", "a"}},
        {"bearer in one argument",
         {"-H", "Authorization: Bearer s3cr3t"},
         {"-H", "Authorization: Bearer [REDACTED]"}},
        {"bearer as a word", {"Bearer", "s3cr3t"}, {"Bearer", "[REDACTED]"}},
        {"URL password", {"postgres://u:p4ss@db/x"}, {"postgres://u:[REDACTED]@db/x"}},
        {"user and password", {"-u", "me:p4ss", "-u", "me"}, {"-u", "me:[REDACTED]", "-u", "me"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentCommandRedactor::redactedArguments(c.arguments), c.expected);
    }
    // The command text is split at blanks and joined again with single ones, so the double blank
    // after "curl" goes. The closing quote belongs to the word that is masked and goes with it.
    EXPECT_EQ(AgentCommandRedactor::redactedCommand(
                  std::string("curl  -H \"Authorization: Bearer abc\" --token t x")),
              Text("curl -H \"Authorization: Bearer [REDACTED] --token [REDACTED] x"));

    AgentCommandEvent raw;
    raw.agentPlatform = std::string("  \aclaude\n");
    raw.sessionID = std::string(600, 's');
    raw.processIdentifier = std::string("812:955");
    raw.toolUseID = std::string(" \a ");
    raw.command = std::string(9000, 'c');
    // Outer blanks and control characters go, which turns "  \aclaude\n" into "claude". A text
    // with nothing left becomes none, not empty, and the session id of 600 characters is cut to
    // 512.
    const AgentCommandEvent built = AgentCommandEvent::sanitized(raw);
    EXPECT_EQ(built.agentPlatform, Text("claude"));
    EXPECT_EQ(built.sessionID, Text(std::string(512, 's')));
    EXPECT_EQ(built.toolUseID, nullopt);
    // Cut to 8192 characters, then as one word to an argument's 4096.
    EXPECT_EQ(built.command->size(), 4096u);
    // Only the four required keys for an event without optionals.
    AgentCommandEvent bare;
    bare.id = platform::Uuid::random();
    bare.recordedAt = now;
    const std::vector<std::string> keys = keysOf(bare.toJson());
    EXPECT_EQ(keys, (std::vector<std::string>{"arguments", "captureSource", "id", "recordedAt"}));
}

TEST(AgentCommandEventBuilding, PlatformsAndProxyContextsNormalise) {
    EXPECT_EQ(normalizedAgentPlatform(Text(" Claude ")), Text("claude-code"));
    EXPECT_EQ(normalizedAgentPlatform(Text("GitHub Copilot")), Text("copilot"));
    EXPECT_EQ(normalizedAgentPlatform(Text("Cursor")), Text("cursor"));
    EXPECT_EQ(normalizedAgentPlatform(Text("  ")), nullopt);
    // The observed form keeps "github copilot" where the other one shortens it to "copilot", yet
    // it does map "agy". A key made with one of them can therefore not be looked up with the
    // other.
    EXPECT_EQ(normalizedObservedAgentPlatform(Text("GitHub Copilot")), Text("github copilot"));
    EXPECT_EQ(normalizedObservedAgentPlatform(Text("agy")), Text("antigravity"));
    // Either argument is enough by itself, a session id beginning with "mcp:" or the proxy's type
    // name, and capitals do not matter. With both missing the context is not a proxy's.
    EXPECT_TRUE(isMCPProxyContext(nullopt, Text("MCP:abc")));
    EXPECT_TRUE(isMCPProxyContext(Text("Quorvel-MCP "), nullopt));
    EXPECT_FALSE(isMCPProxyContext(nullopt, nullopt));
    AgentCommandEvent first;
    first.captureSource = AgentCommandCaptureSource::process;
    first.command = "npm test";
    first.terminalSessionScope = "tty:/dev/pts/3";
    first.processIdentifier = "812:955";
    AgentCommandEvent second = first;
    // The exit status is left out of the identity key, so the same process seen again with its
    // status counts as the same command.
    second.exitStatus = 1;
    EXPECT_EQ(first.identityKey(), second.identityKey());
}

TEST(AgentCommandGrantMatchingTests, EachRuleTakesItsEvents) {
    // One grant for each way of matching: `plain` has a terminal and no context, `session` an
    // ordinary session id, and `proxy` a session id beginning with "mcp:" along with a turn and a
    // tool use.
    const AgentJITGrant plain = grantWith(nullopt, "tty:/dev/pts/3", nullopt, "claude");
    const AgentJITGrant session = grantWith(contextOf(Text("claude"), Text("s-1")));
    const AgentJITGrant proxy = grantWith(
        contextOf(Text("claude-code"), Text("mcp:1"), Text("t-1"), nullopt, nullopt, Text("tool-1")));
    // Builds an event with an id, a time and a command alone, so that a case sets just the fields
    // its rule reads. The callback gets the event by reference and changes it before the copy is
    // returned.
    const auto event = [](auto&& change) {
        AgentCommandEvent out;
        out.id = platform::Uuid::random();
        out.recordedAt = now;
        out.command = "ls";
        change(out);
        return out;
    };
    struct Case {
        const char* name;
        const AgentJITGrant* grant;
        AgentCommandEvent event;
        bool matches;
    };
    const std::vector<Case> cases{
        {"names the grant", &plain, event([&](auto& e) {
             // A grant id named by the event outranks the platform: this event matches although it
             // says codex and the grant belongs to claude.
             e.agentJITGrantID = plain.id;
             e.agentPlatform = "codex";
         }),
         true},
        {"proxy grant list", &plain, event([&](auto& e) {
             // The grant need not come first in the proxy's list; being in it is enough.
             e.mcpProxyGrantIDs = std::vector{platform::Uuid::random(), plain.id};
         }),
         true},
        {"same session, claude and claude-code", &session, event([](auto& e) {
             // The platforms are compared normalised, so the event's "claude-code" meets the
             // grant's "claude". The next case shows that an equal session id does not make up for
             // a different platform.
             e.agentPlatform = "claude-code";
             e.sessionID = "s-1";
         }),
         true},
        {"same session, other platform", &session, event([](auto& e) {
             e.agentPlatform = "codex";
             e.sessionID = "s-1";
         }),
         false},
        {"proxy: tool use alone", &proxy, event([](auto& e) {
             e.agentPlatform = "claude";
             // The grant also has a session and a turn, but an event that lacks both still matches
             // by its tool use.
             e.toolUseID = "tool-1";
         }),
         true},
        {"proxy: turn differs", &proxy, event([](auto& e) {
             e.agentPlatform = "claude";
             e.sessionID = "mcp:1";
             // The session agrees here, but an identifier given on both sides has to agree as
             // well, and turn "t-2" against "t-1" rules the event out.
             e.turnID = "t-2";
         }),
         false},
        {"proxy: no identifiers", &proxy, event([](auto& e) { e.agentPlatform = "claude"; }), false},
        {"process in the caller's terminal", &plain, event([](auto& e) {
             e.captureSource = AgentCommandCaptureSource::process;
             e.agentPlatform = "claude";
             // Blanks around the scope are ignored in the comparison with the grant's terminal.
             e.terminalSessionScope = " tty:/dev/pts/3 ";
         }),
         true},
        {"process with a blank terminal", &plain, event([](auto& e) {
             e.captureSource = AgentCommandCaptureSource::process;
             e.agentPlatform = "claude";
             // A blank scope counts as no terminal, so the matching platform alone does not tie
             // the process to the grant.
             e.terminalSessionScope = " ";
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event is matched alone, so the size of the result, 1 or 0, is the answer for this
        // case.
        const std::vector<AgentCommandEvent> events{c.event};
        EXPECT_EQ(AgentCommandHistoryStore::eventPointersMatchingGrant(*c.grant, events).size(),
                  c.matches ? 1u : 0u);
    }
    // Index 7 is the case "process in the caller's terminal", whose event has the process capture
    // source. A case inserted before it would make this pick another event without any error.
    AgentCommandEvent recorded = cases[7].event;
    AgentCommandEvent candidate = recorded;
    recorded.processIdentifier = candidate.processIdentifier = "812:955";
    candidate.exitStatus = 3;
    candidate.recordedAt += 5s;
    AgentCommandEvent hook = candidate;
    hook.captureSource = AgentCommandCaptureSource::hook;
    // The candidate is the recorded process seen five seconds later with an exit status, so it
    // counts as recorded and is left out. The hook's copy agrees in all but the capture source and
    // stays, which leaves one; with nothing recorded both stay.
    EXPECT_EQ(AgentCommandHistoryQuery::unrecordedEvents({candidate, hook}, {recorded}).size(), 1u);
    EXPECT_EQ(AgentCommandHistoryQuery::unrecordedEvents({candidate, hook}, {}).size(), 2u);
}

// Events go through sanitized(), where the path relative to the workspace is worked out. A test
// that assigns `path` or `workspaceRoot` to the result does not get that value worked out again.
AgentFileActivityEvent fileEvent(std::string path, std::optional<std::string> root = nullopt) {
    AgentFileActivityEvent raw;
    raw.id = platform::Uuid::random();
    raw.recordedAt = now;
    raw.path = std::move(path);
    raw.workspaceRoot = std::move(root);
    return AgentFileActivityEvent::sanitized(std::move(raw));
}

TEST(AgentFileActivityEvents, RelativePathsAndExportForms) {
    EXPECT_EQ(fileEvent("/work/app/src/main.c", "/work/app").workspaceRelativePath, Text("src/main.c"));
    EXPECT_EQ(fileEvent("/work/app", "/work/app").workspaceRelativePath, Text("."));
    // A path outside the root has no relative form; it is not expressed with "..".
    EXPECT_EQ(fileEvent("/work/other/x", "/work/app").workspaceRelativePath, nullopt);
    // Path and root are both normalised first: "/work/app/./a/../b" becomes "/work/app/b", the
    // root loses its last slash, and "b" remains.
    EXPECT_EQ(fileEvent("/work/app/./a/../b", "/work/app/").workspaceRelativePath, Text("b"));
    EXPECT_EQ(fileEvent("/x").workspaceRelativePath, nullopt);
    // A blank path becomes empty text rather than none, because `path` is among the keys that are
    // written for an event without optionals.
    EXPECT_EQ(fileEvent("   ").path, "");

    const std::vector<std::string> keys = keysOf(fileEvent("").toJson());
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "captureSource", "confidence", "id", "kind", "path",
                                              "recordedAt", "status"}));
    json::Json noPath = fileEvent("a").toJson();
    noPath.erase("path");
    // The journal form needs "path" and refuses the object, while the export form reads the same
    // object and leaves its path none.
    EXPECT_THROW((void)AgentFileActivityEvent::fromJson(noPath), json::JsonError);
    EXPECT_EQ(AgentFileActivityExportEvent::fromJson(noPath).path, nullopt);
    json::Json write = fileEvent("a").toJson();
    write["action"] = "write";
    // An action that is not one of the known ones is refused, not replaced by a default.
    EXPECT_THROW((void)AgentFileActivityEvent::fromJson(write), json::JsonError);

    AgentFileActivityEvent inside = fileEvent("/work/app/src/a.txt", "/work/app");
    inside.workingDirectory = "/work/app";
    const json::Json exported = AgentFileActivityExportEvent(inside).toJson();
    // An event inside its workspace gives out none of the three absolute paths. "/etc/hosts" lies
    // outside the root, has no relative path to stand for it, and so keeps `path`.
    EXPECT_FALSE(exported.contains("path") || exported.contains("workspaceRoot") ||
                 exported.contains("workingDirectory"));
    EXPECT_TRUE(AgentFileActivityExportEvent(fileEvent("/etc/hosts", "/work/app")).toJson().contains("path"));
}

TEST(AgentFileActivityEvents, GrantMatchingRules) {
    // The grant has both a session and a terminal but no working directory. Its platform text,
    // with capitals and a trailing blank, has to match a plain "claude".
    const AgentJITGrant grant = grantWith(contextOf(Text("Claude Code "), Text("s-1")), "tty:/dev/pts/3");
    const auto matching = [&](auto&& change) {
        AgentFileActivityEvent event = fileEvent("/x");
        change(event);
        const std::vector<AgentFileActivityEvent> events{event};
        return AgentFileActivityStore::eventPointersMatchingGrant(grant, events).size() == 1;
    };
    EXPECT_TRUE(matching([&](auto& e) { e.agentJITGrantID = grant.id; }));
    EXPECT_TRUE(matching([](auto& e) {
        e.agentPlatform = "claude";
        e.sessionID = "s-1";
    }));
    // The platform without a session or any other identifier is not enough to tie a change to the
    // grant.
    EXPECT_FALSE(matching([](auto& e) { e.agentPlatform = "claude"; }));
    // A change seen in the caller's terminal needs a folder on both sides.
    EXPECT_FALSE(matching([](auto& e) {
        e.captureSource = AgentFileActivitySource::workspaceDiff;
        e.agentPlatform = "claude";
        e.terminalSessionScope = "tty:/dev/pts/3";
    }));
    EXPECT_FALSE(matching([](auto& e) {
        e.captureSource = AgentFileActivitySource::command;
        e.agentPlatform = "claude";
        e.terminalSessionScope = "tty:/dev/pts/3";
        // The event has a folder but the grant has none, so the rule on folders still fails; the
        // case before it lacks the folder on both sides.
        e.workingDirectory = "/x";
    }));
    AgentFileActivityEvent newer = fileEvent("/b");
    newer.agentJITGrantID = grant.id;
    AgentFileActivityEvent older = newer;
    // The copy needs an id of its own, or the last check could not tell the two events apart.
    older.id = platform::Uuid::random();
    older.recordedAt -= 1h;
    const std::vector<AgentFileActivityEvent> events{newer, older};
    // The events go in newest first, and the older one comes out in front: matches are returned in
    // order of time, not of input.
    EXPECT_EQ(AgentFileActivityStore::eventPointersMatchingGrant(grant, events).front()->id, older.id);
}

TEST_F(AgentJournalFolder, FileActivityJournalCollapsesHookRepeatsAndSetsBadLinesAside) {
    const fs::path file = folder / "Quorvel" / std::string(AgentFileActivityStore::fileName);
    const AgentFileActivityStore store(file);
    // No journal is there yet, so loading gives an empty list and no error. Afterwards the folder
    // and the lock file exist, open to their owner alone.
    EXPECT_TRUE(store.loadEvents().empty());
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(fs::path(file.string() + ".lock")), 0600u);
    AgentFileActivityEvent requested = fileEvent("/w/a");
    requested.toolUseID = "tool-1";
    requested.recordedAt = now - 1s;
    AgentFileActivityEvent succeeded = requested;
    succeeded.id = platform::Uuid::random();
    succeeded.recordedAt = now;
    succeeded.status = AgentFileActivityStatus::succeeded;
    AgentFileActivityEvent otherPath = fileEvent("/w/b");
    otherPath.toolUseID = "tool-1";
    // It has the same path and tool use as `requested` but was captured from a command, not a
    // hook. It must survive the collapsing, as must `otherPath`, which shares the tool use but not
    // the path.
    AgentFileActivityEvent inferred = requested;
    inferred.id = platform::Uuid::random();
    inferred.captureSource = AgentFileActivitySource::command;
    // The newer state is written first and the older one after it, so keeping whichever line comes
    // last would give the wrong event. Only `succeeded` may remain of the two.
    store.append(succeeded);
    store.append(requested);
    { std::ofstream(file, std::ios::app) << "\n{\"broken\n"; }
    store.append(otherPath);
    store.append(inferred);
    const std::vector<AgentFileActivityEvent> loaded = store.loadEvents();
    ASSERT_EQ(loaded.size(), 3u);
    // Events come back oldest first: `inferred` has the time of `requested`, a second before
    // `now`, and stands in front although it was appended last.
    EXPECT_EQ(loaded.front().id, inferred.id);
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), succeeded), 1);
    // The broken line is moved to a file of its own, where its text can still be read, and the
    // events around it load. The empty line written before it is not copied there.
    EXPECT_EQ(text(fs::path(file.string() + ".rejected")), "{\"broken\n");
    // The mode is loosened from outside, and the next append has to bring it back to owner only.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    store.append(inferred);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(text(file).back(), '\n');
}

// The paths taken as they are, without normalising them, are exactly those
// normalising leaves alone.
TEST(AgentJournalLines, PlainAbsolutePathsAreThoseNormalisingLeavesAlone) {
    // Dots are plain inside a longer component, as in "..b", "c." and ".env". A component that is
    // just "." or "..", a doubled slash, a trailing slash or a missing first one makes the path
    // not plain.
    for (const auto& [path, plain] :
         std::vector<std::pair<std::string, bool>>{{"/home/dev/project/src/a.cpp", true},
                                                   {"/a", true},
                                                   {"/a/.env", true},
                                                   {"/a/..b/c.", true},
                                                   {"/", false},
                                                   {"", false},
                                                   {"a/b", false},
                                                   {"/a/", false},
                                                   {"//a", false},
                                                   {"/a//b", false},
                                                   {"/a/./b", false},
                                                   {"/a/../b", false},
                                                   {"/a/.", false},
                                                   {"/a/..", false}}) {
        EXPECT_EQ(platform::paths::isPlainAbsolutePath(path), plain) << path;
        // Plain paths are also compared with what the standard library's normalising gives, which
        // proves that skipping that step changes nothing for them.
        if (plain) {
            EXPECT_EQ(fs::path(path).lexically_normal().string(), path);
        }
    }
}

// The events read back are those written, and a folder or path that
// repeats from line to line is one text in memory.
TEST_F(AgentJournalFolder, JournalReadsShareRepeatedTexts) {
    AgentCommandHistoryStore commands(folder / "commands.jsonl");
    std::vector<AgentCommandEvent> run;
    for (const std::string executable : {"/usr/bin/git", "/usr/bin/make", "/usr/bin/git"}) {
        AgentCommandEvent event;
        event.id = platform::Uuid::random();
        // The times rise by a second with each event, so the order of reading equals the order of
        // writing and the lists can be compared whole.
        event.recordedAt = now + std::chrono::seconds(run.size());
        event.workingDirectory = std::string("/home/dev/project");
        event.executable = executable;
        run.push_back(AgentCommandEvent::sanitized(std::move(event)));
        commands.append(run.back());
    }
    const std::vector<AgentCommandEvent> ran = commands.loadEvents();
    ASSERT_EQ(ran, run);
    // Equal texts would not prove sharing, so the storage itself is compared. Runs 0 and 2 are
    // both git and share it; run 1 is make and shows that different texts are kept apart.
    EXPECT_TRUE(ran[0].executable.sharesStorageWith(ran[2].executable));
    EXPECT_FALSE(ran[0].executable.sharesStorageWith(ran[1].executable));
    EXPECT_TRUE(ran[0].workingDirectory.sharesStorageWith(ran[1].workingDirectory));

    const AgentFileActivityStore store(folder / "activity.jsonl");
    std::vector<AgentFileActivityEvent> written;
    for (const std::string path : {"/w/a.cpp", "/w/b.cpp", "/w/a.cpp"}) {
        AgentFileActivityEvent event = fileEvent(path);
        event.workingDirectory = std::string("/w");
        event.recordedAt = now + std::chrono::seconds(written.size());
        written.push_back(event);
        store.append(event);
    }
    const std::vector<AgentFileActivityEvent> loaded = store.loadEvents();
    ASSERT_EQ(loaded, written);
    // The same holds for file events: paths 0 and 2 are equal and share one text, while the folder
    // "/w" is shared even by events with different paths.
    EXPECT_TRUE(loaded[0].path.sharesStorageWith(loaded[2].path));
    EXPECT_FALSE(loaded[0].path.sharesStorageWith(loaded[1].path));
    EXPECT_TRUE(loaded[0].workingDirectory.sharesStorageWith(loaded[1].workingDirectory));
}

TEST_F(AgentJournalFolder, FileActivityJournalIsCompactedPastItsBound) {
    const fs::path file = folder / "activity.jsonl";
    const AgentFileActivityStore store(file, 4096, 5);
    // Sixty lines, each with a UUID and at least eight named fields, do not fit into 4096 bytes,
    // so staying within the bound proves that older lines were dropped on the way.
    for (int index = 0; index < 60; ++index) {
        AgentFileActivityEvent event = fileEvent("/w/" + std::to_string(index));
        event.recordedAt = now + std::chrono::seconds(index);
        store.append(event);
    }
    EXPECT_LE(fs::file_size(file), 4096u);
    const std::vector<AgentFileActivityEvent> kept = store.loadEvents();
    ASSERT_FALSE(kept.empty());
    // How many events survive is left open; what counts is that the newest one is still there and
    // comes last.
    EXPECT_EQ(kept.back().path, "/w/59");
}

// Texts are already cleaned when the record is returned. It expires an hour after `now`, so
// compaction at `now` does not drop it for its age, and a test on expiry sets `expiresAt` itself.
AgentLineageRecord record(Text session, Text agent, std::optional<platform::Date> started = nullopt,
                          std::optional<platform::Date> ended = nullopt, Text platformName = nullopt) {
    AgentLineageRecord raw;
    raw.id = platform::Uuid::random();
    raw.sessionID = std::move(session);
    raw.agentID = std::move(agent);
    raw.startedAt = started;
    raw.endedAt = ended;
    raw.platform = std::move(platformName);
    raw.expiresAt = now + 1h;
    return AgentLineageRecord::sanitized(std::move(raw));
}

TEST(AgentLineageRecords, BuildingCleansAndCompactionMerges) {
    AgentLineageRecord raw = record(Text(" s "), Text("a\x07"));
    raw.kind = "sub\tagent";
    raw.workingDirectory = std::string("/a\nb");
    // An id that holds a control character is refused whole, since dropping the character could
    // turn it into another id. The kind and the folder merely lose it: "sub\tagent" becomes
    // "subagent" and "/a\nb" becomes "/ab".
    const AgentLineageRecord built = AgentLineageRecord::sanitized(raw);
    EXPECT_EQ(built.kind, "subagent");
    EXPECT_EQ(built.sessionID, Text("s"));
    EXPECT_EQ(built.agentID, nullopt);
    EXPECT_EQ(built.workingDirectory, Text("/ab"));
    AgentLineageRecord minimal;
    minimal.id = platform::Uuid::random();
    minimal.expiresAt = now;
    const std::vector<std::string> keys = keysOf(minimal.toJson());
    EXPECT_EQ(keys, (std::vector<std::string>{"expiresAt", "id", "kind"}));

    // Two records of the same sub-agent, one with its start and platform and the other with its
    // end, as two separate reports of one run would give.
    const AgentLineageRecord first = record(Text("s"), Text("a"), now - 10min, nullopt, Text("claude"));
    const AgentLineageRecord second = record(Text("s"), Text("a"), nullopt, now);
    AgentLineageRecord expired = record(Text("s"), Text("b"));
    // An expiry equal to the current time already counts as expired.
    expired.expiresAt = now;
    AgentLineageRecord other = record(Text("s"), Text("c"));
    other.kind = "tool";
    const auto kept = AgentLineageStore::compacted(
        {first, second, expired, other, record(Text("s"), nullopt), record(Text("s"), nullopt)}, now);
    ASSERT_EQ(kept.size(), 3u);
    // The pair is found under the first record's id, which the merged record keeps. What one
    // record lacks is filled from the other, so it ends up with both the start and the end.
    const auto merged =
        std::find_if(kept.begin(), kept.end(), [&](const auto& r) { return r.id == first.id; });
    ASSERT_NE(merged, kept.end());
    EXPECT_EQ(merged->startedAt, first.startedAt);
    EXPECT_EQ(merged->endedAt, second.endedAt);
    EXPECT_EQ(merged->platform, Text("claude"));
}

TEST_F(AgentJournalFolder, LineageJournalKeepsTheNewestFiveHundredAndRefusesAStrangePath) {
    const fs::path file = folder / "Quorvel" / "AgentRuntimeContext" / "lineage.jsonl";
    // The clock is passed in as a function, so the store judges expiry by `now` and the records
    // stay valid whenever the test runs.
    const AgentLineageStore store(file, [] { return now; });
    // Five hundred sub-agents already there (written as another writer
    // would), then one more appended.
    store.append(record(Text("s"), Text("agent-0"), now - 1000s));
    {
        std::ofstream out(file, std::ios::app);
        // With agent-0 this makes five hundred lines. The start times rise from 1000 seconds
        // before `now` to 501, so agent-0 is the oldest and agent-500, added below at 500 seconds,
        // the newest.
        for (int index = 1; index < 500; ++index) {
            out << json::dump(record(Text("s"), Text("agent-" + std::to_string(index)),
                                     now - std::chrono::seconds(1000 - index))
                                  .toJson())
                << '\n';
        }
    }
    store.append(record(Text("s"), Text("agent-500"), now - 500s));
    const std::vector<AgentLineageRecord> loaded = store.load();
    ASSERT_EQ(loaded.size(), 500u);
    // The 501st record pushed out the oldest one, agent-0, and the list therefore begins with
    // agent-1.
    EXPECT_EQ(loaded.front().agentID, Text("agent-1"));
    EXPECT_EQ(modeOf(file), 0600u);
    { std::ofstream(file, std::ios::app) << "not json\n"; }
    // A line that is not JSON is skipped in reading and costs none of the records.
    EXPECT_EQ(store.load().size(), 500u);

    // A hook's path that names a shell's rc file, a link or a relative path
    // is not taken; a path with a trailing space is, as it is.
    fs::create_directories(folder / "home");
    { std::ofstream(folder / "home" / ".bashrc") << "export A=1\n"; }
    // The link's own name looks like that of a journal, so the name alone must not be enough to
    // have it taken.
    fs::create_symlink(folder / "home" / ".bashrc", folder / "home" / "link.jsonl");
    // What the function gives without a path; the refused paths below have to lead to this same
    // place.
    const fs::path fallback = agentLineageJournalURL(nullopt);
    for (const std::string& refused :
         {(folder / "home" / ".bashrc").string(), (folder / "home" / "link.jsonl").string(),
          std::string("relative.jsonl"), std::string("   ")}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(agentLineageJournalURL(refused), fallback);
    }
    // The file does not exist yet, which is no reason to refuse the path.
    const std::string taken = (folder / "home" / "hook.jsonl").string();
    EXPECT_EQ(agentLineageJournalURL(taken), fs::path(taken));
}

TEST(AgentSessionGroupingTests, KeysGroupsOptionsAndSummaries) {
    AgentCallerIdentity ambiguous;
    ambiguous.sessionID = "parent";
    ambiguous.attributionConfidence = AgentAttributionConfidence::ambiguous;
    AgentCallerIdentity sure = ambiguous;
    sure.attributionConfidence = AgentAttributionConfidence::high;
    sure.agentType = "reviewer";
    EXPECT_EQ(AgentSessionGrouping::sessionKey(contextOf(Text("claude"), Text("  "))), nullopt);
    EXPECT_EQ(AgentSessionGrouping::sessionKey(contextOf(Text("claude"), Text("MCP:abc"))), nullopt);
    EXPECT_EQ(AgentSessionGrouping::sessionKey(
                  contextOf(Text("claude"), Text("s"), nullopt, nullopt, Text(" Quorvel-MCP "))),
              nullopt);
    // The context has a usable session of its own, but its caller identity is marked ambiguous,
    // and that alone leaves it without a key. The event is not credited to a session that may be
    // the wrong one.
    EXPECT_EQ(AgentSessionGrouping::sessionKey(
                  AgentRuntimeContext(Text("claude"), Text("own"), nullopt, nullopt, nullopt, nullopt,
                                      AgentAttributionConfidence::high, ambiguous)),
              nullopt);
    // A long session id is cut to 128 characters, not refused.
    EXPECT_EQ(AgentSessionGrouping::sessionKey(contextOf(Text("claude"), Text(std::string(300, 'k')))),
              Text(std::string(128, 'k')));

    // The agent type "B" is there as a trap: it must not be read as a session, and the grant
    // belongs to "A".
    const AgentJITGrant a1 = grantWith(contextOf(Text("claude"), Text("A"), nullopt, nullopt, Text("B")));
    const AgentJITGrant b = grantWith(contextOf(nullopt, Text("B-session-long")), nullopt, nullopt, "Zed");
    // Its own session is a proxy's and gives no key, so the caller identity decides: session A,
    // the same as for `a1`. That identity also names agent X.
    const AgentJITGrant a2 = grantWith(AgentRuntimeContext(
        Text("claude"), Text("mcp:x"), nullopt, Text("X"), nullopt, nullopt, AgentAttributionConfidence::high,
        AgentCallerIdentity{Text("A"), Text("X"), Text("a"), nullopt, AgentAttributionConfidence::high}));
    const AgentJITGrant none = grantWith(nullopt);
    const std::vector<AgentJITGrant> grants{a1, b, a2, none};
    const auto options = AgentSessionGrouping::sessionFilterOptions(grants);
    // Four grants give two sessions: `a1` and `a2` share A, and `none` has no session to offer.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label, "Claude Code \u00B7 A");
    EXPECT_EQ(options[1].label, "Zed \u00B7 B-se\u2026ng");
    // The filter for all sessions lets through even a grant that has no session; a filter for a
    // named session does not.
    EXPECT_TRUE(AgentSessionGrouping::grantMatchesSessionFilter(none, std::string("all-sessions")));
    EXPECT_FALSE(AgentSessionGrouping::grantMatchesSessionFilter(none, std::string("A")));

    std::vector<AgentLineageRecord> lineage{record(Text("A"), Text("X")), record(Text("A"), Text("Y")),
                                            record(Text("B"), Text("X"))};
    lineage[0].agentType = "A";
    // `a2` names agent X and gets only X's record within session A; the X of session B is not
    // taken. `a1` names no agent and gets both records of A.
    EXPECT_EQ(AgentSessionGrouping::lineageRecords(a2.agentRuntimeContext, lineage).size(), 1u);
    EXPECT_EQ(AgentSessionGrouping::lineageRecords(a1.agentRuntimeContext, lineage).size(), 2u);
    const auto groups = AgentSessionGrouping::sessionGroups(grants, lineage);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].grants.size(), 2u);
    EXPECT_EQ(groups[0].title, "Claude Code \u00B7 session A \u00B7 2 grants \u00B7 3 sub-agents");

    AgentCommandEvent command;
    // No grant has session C, so its summary can come only from the command. The copy made below
    // moves to a proxy's session, which must add no summary.
    command.sessionID = "C";
    command.agentPlatform = "codex";
    command.agentType = " tester ";
    AgentCommandEvent proxied = command;
    proxied.sessionID = "MCP:1";
    const auto summaries = AgentSessionGrouping::exportSummaries({b, a1}, {command, proxied}, lineage);
    // The summaries are A, B-session-long and C, although `b` was passed before `a1`, so the order
    // does not follow the input. The lineage record of session "B" adds none by itself.
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].sessionID, "A");
    EXPECT_EQ(summaries[0].platform, Text("claude"));
    EXPECT_EQ(summaries[1].sessionID, "B-session-long");
    // The platform stays none when the context has none. Here the agent's name, "Zed", is not put
    // in its place as it is in the labels.
    EXPECT_EQ(summaries[1].platform, nullopt);
    EXPECT_EQ(summaries[2].grantCount, 0);
    // The command's type " tester " is trimmed before it is listed.
    EXPECT_EQ(summaries[2].subAgentTypes, (std::vector<std::string>{"tester"}));
    EXPECT_FALSE(summaries[1].toJson().contains("platform"));
    EXPECT_EQ(AgentSessionExportSummary::fromJson(summaries[2].toJson()), summaries[2]);
}

TEST_F(AgentJournalFolder, InjectedValuesAppearInNoJournal) {
    // The slash and the quote matter: JSON writes a quote with a backslash before it, so the value
    // looks different in a journal line than in memory, and it has to be masked all the same.
    const std::string secret = "tok-9f8e7d6c/with\"quote";
    // Added before any event is built or written, so the value is known at both stages.
    injected.add(platform::SecretBytes(secret));
    const AgentCommandHistoryStore history(folder / "history.jsonl");
    AgentCommandEvent raw;
    raw.id = platform::Uuid::random();
    raw.recordedAt = now;
    raw.arguments = {"sh", "-c", "echo " + secret};
    raw.command = "echo " + secret + " > out.txt";
    const_cast<AgentCommandHistoryStore&>(history).append(AgentCommandEvent::sanitized(raw));
    AgentFileActivityEvent file = fileEvent("/w/" + secret);
    AgentFileActivityStore(folder / "files.jsonl").append(file);
    AgentLineageStore(folder / "lineage.jsonl", [] {
        return now;
    }).append(record(Text("s"), Text("a"), nullopt, nullopt, Text(secret)));
    for (const char* name : {"history.jsonl", "files.jsonl", "lineage.jsonl"}) {
        SCOPED_TRACE(name);
        const std::string written = text(folder / name);
        // Only the part before the slash is searched for, because JSON leaves those characters as
        // they are and a leak would show in either form.
        EXPECT_EQ(written.find("tok-9f8e7d6c"), std::string::npos);
        // The placeholder shows that the value came this far and was masked. Without this check an
        // empty or missing file would pass.
        EXPECT_NE(written.find("[REDACTED]"), std::string::npos);
    }
    // Nor in an export.
    EXPECT_EQ(agentJournalExportText(AgentCommandEvent::sanitized(raw).toJson()).find("tok-9f8e7d6c"),
              std::string::npos);
}

TEST(AgentCommandProcessMonitorTests, SnapshotsBecomeEventsOfTheirCallersGrant) {
    // Both grants have the same terminal; the first is limited to "/repo" and the second to no
    // folder. Which of them a command goes to is therefore decided by the folder.
    const AgentJITGrant first = grantWith(nullopt, "tty:/dev/pts/3:sid:40", "/repo");
    const AgentJITGrant second = grantWith(nullopt, "tty:/dev/pts/3:sid:40");
    AgentJITGrant expired = grantWith(nullopt, "tty:/dev/pts/9");
    expired.expiresAt = now;
    const AgenticProcessReference agent{"claude", nullopt, {"claude"}};
    // The base snapshot is a git command below a shell below an agent. The ancestry begins with
    // the process itself and goes up, so its last entry is the agent.
    const auto snapshot = [&](auto&& change) {
        AgentCommandProcessSnapshot out;
        out.pid = 812;
        out.processStartTime = 955;
        out.processName = "git";
        out.arguments = {"git", "push", "--token", "abc"};
        out.terminalSessionScope = " tty:/dev/pts/3:sid:40 ";
        out.ancestry = {{"git", nullopt, out.arguments}, {"zsh", nullopt, {}}, agent};
        change(out);
        return out;
    };
    struct Case {
        const char* name;
        AgentCommandProcessSnapshot snapshot;
        const AgentJITGrant* grant; // none: no event
    };
    // The base snapshot has no folder, and the first grant takes it despite its limit to "/repo":
    // an unknown folder does not count as one outside.
    const std::vector<Case> cases{
        {"below the agent in the caller's terminal", snapshot([](auto&) {}), &first},
        {"the agent itself", snapshot([&](auto& s) {
             // An agent started by another agent is still an agent, not a command, so no event
             // comes of it although one stands above it.
             s.processName = "claude";
             s.arguments = {"claude"};
             s.ancestry = {agent, agent};
         }),
         nullptr},
        {"no agent above", snapshot([](auto& s) { s.ancestry.pop_back(); }), nullptr},
        {"no terminal", snapshot([](auto& s) { s.terminalSessionScope.reset(); }), nullptr},
        {"another terminal", snapshot([](auto& s) { s.terminalSessionScope = "tty:/dev/pts/9"; }), nullptr},
        {"a folder outside the first grant's", snapshot([](auto& s) { s.workingDirectory = "/elsewhere"; }),
         &second},
    };
    // Hands all the cases' snapshots over at once, as the process table would.
    const AgentCommandProcessMonitor monitor{[&] {
        std::vector<AgentCommandProcessSnapshot> all;
        for (const Case& c : cases) {
            all.push_back(c.snapshot);
        }
        return all;
    }};
    const std::vector<const AgentJITGrant*> active{&first, &second};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AgentCommandEvent> event =
            AgentCommandProcessMonitor::commandEvent(c.snapshot, active, now);
        ASSERT_EQ(event.has_value(), c.grant != nullptr);
        if (event) {
            EXPECT_EQ(event->agentJITGrantID, c.grant->id);
            EXPECT_EQ(event->agentPlatform, Text("claude-code"));
            // The start time is joined to the pid, as the system gives a pid to a new process once
            // the old one is gone.
            EXPECT_EQ(event->processIdentifier, Text("812:955"));
            EXPECT_EQ(event->command, Text("git push --token [REDACTED]"));
            EXPECT_EQ(event->captureSource, AgentCommandCaptureSource::process);
            // The event takes over the expiry of the grant it was matched with.
            EXPECT_EQ(event->contextExpiresAt, c.grant->expiresAt);
        }
    }
    // Of the six snapshots only the first and the last belong to a grant, which gives two events.
    EXPECT_EQ(monitor.commandEvents({first, second}, now).size(), 2u);
    bool asked = false;
    const AgentCommandProcessMonitor unasked{[&] {
        asked = true;
        return std::vector<AgentCommandProcessSnapshot>{};
    }};
    // With no grant still valid there is nothing to match, so the snapshots are not even asked for
    // and `asked` stays false.
    EXPECT_TRUE(unasked.commandEvents({expired}, now).empty());
    EXPECT_FALSE(asked);
    // Without arguments the command is the process name, and without a start time there is no
    // identifier, as a pid alone would not tell two processes apart.
    AgentCommandProcessSnapshot bare = snapshot([](auto& s) {
        s.arguments.clear();
        s.processStartTime.reset();
    });
    const std::optional<AgentCommandEvent> named =
        AgentCommandProcessMonitor::commandEvent(bare, active, now);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->command, Text("git"));
    EXPECT_FALSE(named->processIdentifier);
}

// The live table: a command below a process the detector takes for an agent.
TEST_F(AgentJournalFolder, TheLiveTableShowsACommandBelowAnAgent) {
    fs::create_directories(folder);
    const fs::path agent = folder / "codex";
    // A copy of the shell under the name "codex" gives a process that looks like an agent without
    // needing a real one.
    fs::copy_file("/bin/sh", agent);
    // The child's "; true" after the sleep is needed: a shell may replace itself with its last
    // command, and then no "codex" would stand above "sleep".
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(agent.c_str(), "codex", "-c", "sleep 30; true", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::optional<AgentCommandProcessSnapshot> sleeper;
    // The child needs some time to reach its sleep. The table is read afresh at each attempt, up
    // to 500 times with 10 milliseconds between, about five seconds in all.
    for (int attempt = 0; attempt < 500 && !sleeper; ++attempt) {
        const platform::ProcessInfo table;
        for (AgentCommandProcessSnapshot& snapshot : agentProcessAncestry(table)) {
            // Entry 0 is the process itself and entry 1 its parent, so the length is checked
            // before entry 1 is read.
            if (snapshot.processName == "sleep" && snapshot.ancestry.size() >= 2 &&
                snapshot.ancestry[1].processName == "codex") {
                sleeper = std::move(snapshot);
            }
        }
        if (!sleeper) {
            ::usleep(10'000);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Asserted only after the child has been killed and reaped, because a failed assertion leaves
    // the test at once and would leave the shell running.
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(sleeper->arguments, (std::vector<std::string>{"sleep", "30"}));
    EXPECT_TRUE(sleeper->processStartTime);
    EXPECT_EQ(AgentCommandProcessMonitor::ancestryAgentPlatform(sleeper->ancestry), Text("codex"));
}

// Eight writers at once, each its own process, lose no event; a writer
// killed within its line leaves every earlier line readable.
TEST_F(AgentJournalFolder, ConcurrentWritersLoseNothingAndAKilledWriterSpoilsNothingBefore) {
    const fs::path file = folder / "Quorvel" / std::string(AgentCommandHistoryStore::fileName);
    constexpr int writers = 8;
    constexpr int each = 1000;
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child has to end with _exit. If it returned, it would go on with the parent's part
        // of the test and then TearDown, which removes the folder the other writers are using.
        if (child == 0) {
            // The store is made after the fork, so no writer inherits another's open file. The
            // bound of 8001 is one above the 8000 events written, so none is lost to trimming.
            AgentCommandHistoryStore store(file, writers * each + 1);
            for (int index = 0; index < each; ++index) {
                AgentCommandEvent event;
                event.id = platform::Uuid::random();
                event.recordedAt = now;
                // The command names its writer and its number, such as "3:17", which makes the
                // 8000 events distinct.
                event.command = std::to_string(writer) + ":" + std::to_string(index);
                store.append(event);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    // Every writer has to be finished before the journal is counted, and a writer that failed
    // shows up here by its status.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The bound of 8010 leaves room for the two events appended further down.
    AgentCommandHistoryStore reader(file, writers * each + 10);
    EXPECT_EQ(reader.loadEvents().size(), static_cast<std::size_t>(writers * each));
    // The reader's own append first: the torn line below comes after the
    // end this writer knows.
    AgentCommandEvent before;
    before.id = platform::Uuid::random();
    before.recordedAt = now;
    before.command = "before";
    reader.append(before);

    // A writer that dies between the bytes of its line: the lock goes with
    // it, and the torn line is all that is lost.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        // Takes the lock file that belongs to this journal, so the process dies holding it. The
        // system releases the lock with the process, and the reader's next append can go on.
        const platform::FileLock held = [&] {
            std::error_code error;
            return platform::FileLock::acquire(fs::path(file.string() + ".lock"),
                                               platform::FileLock::Mode::exclusive, error);
        }();
        // The half line is flushed before the byte goes into the pipe, so once the parent has the
        // byte the torn text is in the file.
        std::ofstream(file, std::ios::app) << "{\"id\":\"" << std::flush;
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Waits for the child's byte; a kill before it could come when no torn line was there yet, and
    // the test would prove nothing.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(killed, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ::close(ready[0]);
    ::close(ready[1]);
    AgentCommandEvent after;
    after.id = platform::Uuid::random();
    // A second later than the others, so that it is the last one when the events are read in order
    // of time.
    after.recordedAt = now + 1s;
    after.command = "after";
    // The file now ends within a line. The new event has to begin on a line of its own, or it
    // would join the torn text and be lost with it.
    reader.append(after);
    // A fresh store reads the file itself, so nothing the earlier reader remembers can hide a
    // loss. The count is 8000 from the writers plus "before" and "after".
    const std::vector<AgentCommandEvent> loaded =
        AgentCommandHistoryStore(file, writers * each + 10).loadEvents();
    EXPECT_EQ(loaded.size(), static_cast<std::size_t>(writers * each + 2));
    EXPECT_EQ(loaded.back().command, Text("after"));
}

// A writer keeps its journal open between appends; what another writer
// did meanwhile (a compaction that put a new file in its place, the file
// removed) never makes it write into a file nobody reads.
TEST_F(AgentJournalFolder, AWriterAppendsToTheJournalThatIsThereNow) {
    const fs::path file = folder / "Quorvel" / std::string(AgentCommandHistoryStore::fileName);
    AgentCommandHistoryStore kept(file, 100);
    // Compacts at every append: its appends replace the file.
    AgentCommandHistoryStore compacting(file, 100, AgentCommandHistoryStore::standardRetentionSeconds, 1);
    // The events all have the same time, so the order in which they are read back is that of the
    // writes and not of their times.
    const auto append = [&](AgentCommandHistoryStore& store, const std::string& command) {
        AgentCommandEvent event;
        event.id = platform::Uuid::random();
        event.recordedAt = now;
        event.command = command;
        store.append(event);
    };
    // The second append puts a new file in place of the one `kept` has open, so the third already
    // has to notice the change.
    append(kept, "1");
    append(compacting, "2");
    append(kept, "3");
    // This takes events 1 to 3 with it. Event 4 starts a new file, 5 replaces that one, and 6 must
    // go into the replacement; written to the file opened for 4, it would be missing below.
    fs::remove(file);
    append(kept, "4");
    append(compacting, "5");
    append(kept, "6");
    std::vector<std::string> commands;
    for (const AgentCommandEvent& event : AgentCommandHistoryStore(file, 100).loadEvents()) {
        commands.push_back(event.command.value_or(""));
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"4", "5", "6"}));
    // The file that took the old one's place must be as private as the one it replaced.
    EXPECT_EQ(modeOf(file), 0600u);
}

} // namespace
} // namespace quorvel::activity_journal_tests
