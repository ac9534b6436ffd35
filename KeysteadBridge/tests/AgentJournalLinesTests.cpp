#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentJournalLines.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::journal_lines_tests {

namespace json = platform::json;
using namespace std::chrono_literals;

const platform::Date now = platform::dateFromSecondsSince1970(1'740'821'400); // 2025-03-01T09:30:00Z
const platform::Uuid eventID = *platform::Uuid::parse("6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F");
const platform::Uuid grantID = *platform::Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// A line, and whether the direct reader reads it itself (or leaves it to
// the generic decoder).
struct Line {
    std::string text;
    bool direct;
};

template <class Record>
std::optional<Record> generically(std::string_view line) {
    try {
        return Record::fromJson(json::parse(line));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every line decodes to what the generic decoder makes of it, and is
// refused exactly when the generic decoder refuses it.
template <class Record>
void expectAsGeneric(const std::vector<Line>& lines,
                     const std::function<std::optional<Record>(std::string_view)>& direct,
                     const std::function<Record(std::string_view)>& decode) {
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        const std::optional<Record> generic = generically<Record>(line.text);
        std::optional<Record> decoded;
        try {
            decoded = decode(line.text);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(decoded.has_value(), generic.has_value());
        if (decoded && generic) {
            EXPECT_TRUE(*decoded == *generic);
        }
        const std::optional<Record> alone = direct(line.text);
        EXPECT_EQ(alone.has_value(), line.direct);
        if (alone) {
            ASSERT_TRUE(generic.has_value());
            EXPECT_TRUE(*alone == *generic);
        }
    }
}

// `base` with `members` added before its closing brace.
std::string with(std::string base, std::string_view members) {
    base.insert(base.size() - 1, members);
    return base;
}

AgentFileActivityEvent fullFileEvent() {
    AgentFileActivityEvent event;
    event.id = eventID;
    event.recordedAt = now;
    event.agentPlatform = "claude-code";
    event.sessionID = "session-1";
    event.turnID = "turn \"7\"";
    event.agentID = "agent\\one";
    event.agentType = "Explore";
    event.toolUseID = "toolu_01";
    event.agentJITGrantID = grantID;
    event.captureSource = AgentFileActivitySource::workspaceDiff;
    event.workingDirectory = "/home/dev/project";
    event.terminalSessionScope = "tty:/dev/pts/3";
    event.workspaceRoot = "/home/dev/project";
    event.path = "/home/dev/project/src/caf\xC3\xA9 \xF0\x9F\x98\x80.cpp";
    event.workspaceRelativePath = "src/caf\xC3\xA9 \xF0\x9F\x98\x80.cpp";
    event.kind = AgentFileActivityKind::file;
    event.action = AgentFileActivityAction::modify;
    event.status = AgentFileActivityStatus::succeeded;
    event.confidence = AgentFileActivityConfidence::confirmed;
    event.detail = "line one\nline two\ttabbed";
    return event;
}

// The required members only, in no particular order.
const std::string fileBase = R"({"path":"\/home\/dev\/a.cpp","kind":"file","id":"6F1C5A9E-2B7D-4C3A-9E8F-)"
                             R"(0A1B2C3D4E5F","status":"succeeded","recordedAt":"2025-03-01T09:30:00Z",)"
                             R"("action":"read","confidence":"direct","captureSource":"hook"})";

TEST(AgentJournalLines, FileActivityLinesDecodeAsTheGenericDecoderDecodesThem) {
    agent_journal::LineReading reading;
    const std::string full = agent_journal::lineOf(fullFileEvent().toJson());
    const std::string noPath = R"({"id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F","recordedAt":)"
                               R"("2025-03-01T09:30:00Z","captureSource":"hook","kind":"file",)"
                               R"("action":"read","status":"succeeded","confidence":"direct"})";
    const std::vector<Line> lines{
        // Every member, as the journal's writer writes it, its line feed cut.
        {full.substr(0, full.size() - 1), true},
        {fileBase, true},
        {" " + fileBase + " \r", true},
        {R"({ "path" : "\/a" , "kind":"file","id":"6f1c5a9e-2b7d-4c3a-9e8f-0a1b2c3d4e5f",)"
         R"("status":"failed","recordedAt":"2025-03-01T09:30:00Z","action":"list",)"
         R"("confidence":"inferred","captureSource":"command"})",
         true},
        // Optional members null, as left out.
        {with(fileBase, R"(,"detail":null,"agentJITGrantID":null,"workspaceRoot":null)"), true},
        // Escapes, decoded as the parser decodes them.
        {with(fileBase, R"(,"detail":"a \"quoted\" \\ back\/slash \b\f\n\r\t end")"), true},
        {with(fileBase, R"(,"detail":"\u00e9\u4E2D \ud83d\ude00 \u0000 nul")"), true},
        {with(fileBase, R"(,"detail":"caf)"
                        "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"
                        R"(")"),
         true},
        {R"({"pa\u0074h":"\/b","kind":"file","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F",)"
         R"("status":"succeeded","recordedAt":"2025-03-01T09:30:00Z","action":"read",)"
         R"("confidence":"direct","captureSource":"hook"})",
         true},
        // A lone surrogate, invalid UTF-8, an overlong form, a raw control
        // character: the parser refuses them all.
        {with(fileBase, R"(,"detail":"\ud83d")"), false},
        {with(fileBase, R"(,"detail":"\ude00 x")"), false},
        {with(fileBase, R"(,"detail":"\ud83d\u0041")"), false},
        {with(fileBase, ",\"detail\":\"\xC3\x28\""), false},
        {with(fileBase, ",\"detail\":\"\xC0\xAF\""), false},
        {with(fileBase, ",\"detail\":\"\xED\xA0\x80\""), false},
        {with(fileBase, ",\"detail\":\"tab\there\""), false},
        {with(fileBase, R"(,"detail":"\x41")"), false},
        // Keys nobody reads: skipped when the reader can check them, read
        // by the parser when not.
        {with(fileBase, R"(,"later":"x","nested":{"a":[true,false,null,{"b":"c"}]})"), true},
        {with(fileBase, R"(,"count":12)"), false},
        {with(fileBase, R"(,"count":1e999)"), false},
        // A key given twice: the parser keeps the last value.
        {with(fileBase, R"(,"kind":"directory")"), false},
        {with(fileBase, R"(,"detail":"one","detail":"two")"), false},
        // Wrong types and unknown values.
        {with(fileBase, R"(,"detail":7)"), false},
        {with(fileBase, R"(,"detail":["x"])"), false},
        {with(fileBase, R"(,"agentJITGrantID":"not-a-uuid")"), false},
        {with(fileBase, R"(,"agentJITGrantID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G")"), false},
        {with(noPath, R"(,"path":null)"), false},
        {with(noPath, R"(,"path":42)"), false},
        {noPath, false},
        {R"({"path":"\/a","kind":"socket","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F",)"
         R"("status":"succeeded","recordedAt":"2025-03-01T09:30:00Z","action":"read",)"
         R"("confidence":"direct","captureSource":"hook"})",
         false},
        {R"({"path":"\/a","kind":"file","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F",)"
         R"("status":"succeeded","recordedAt":"2025-03-01T09:30:00.5Z","action":"read",)"
         R"("confidence":"direct","captureSource":"hook"})",
         false},
        // Truncated, followed by more, not an object, blank.
        {fileBase.substr(0, fileBase.size() - 1), false},
        {fileBase.substr(0, 40), false},
        {fileBase + " x", false},
        {fileBase + "{}", false},
        {"\xEF\xBB\xBF" + fileBase, false},
        {"[" + fileBase + "]", false},
        {"", false},
        {"   ", false},
        {"null", false},
    };
    expectAsGeneric<AgentFileActivityEvent>(
        lines,
        [&](std::string_view line) { return agent_journal::readFileActivityLineDirectly(line, reading); },
        [&](std::string_view line) {
            AgentFileActivityEvent event;
            agent_journal::decodeFileActivityLine(line, reading, event);
            return event;
        });
}

AgentCommandEvent fullCommandEvent() {
    AgentCommandEvent event;
    event.id = eventID;
    event.recordedAt = now;
    event.agentPlatform = "codex";
    event.sessionID = "s";
    event.turnID = "t";
    event.agentID = "a";
    event.agentType = "main";
    event.toolUseID = "call_9";
    event.agentJITGrantID = grantID;
    event.hookEventName = "PreToolUse";
    event.captureSource = AgentCommandCaptureSource::mcpProxy;
    event.contextExpiresAt = now + 1h;
    event.workingDirectory = "/home/dev/\xE4\xB8\xAD";
    event.terminalSessionScope = "tty:/dev/pts/1";
    event.processIdentifier = "4242:1740821400";
    event.executable = "/usr/bin/git";
    event.arguments = {"git", "log", "--format=\"%H\"", "a\\b"};
    event.command = "git log --format=\"%H\" a\\b";
    event.exitStatus = -9;
    event.mcpProxyOutcome = MCPProxyCallOutcome::childExited;
    event.mcpProxyErrorCode = "-32000";
    event.mcpProxyStage = MCPProxyCallStage::forward;
    event.mcpProxyGrantIDs = std::vector<platform::Uuid>{grantID, eventID};
    event.mcpProxyChildExitReason = MCPProxyChildExitReason::revoked;
    event.responseOutcome = AgentLeakResponseOutcome::revokeAndDeny;
    event.responseEvidence = AgentLeakEvidence::environmentFileRead;
    event.responsePreventedAction = true;
    return event;
}

const std::string commandBase =
    R"({"arguments":["ls","-la"],"captureSource":"process","id":)"
    R"("6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F","recordedAt":"2025-03-01T09:30:00Z"})";

TEST(AgentJournalLines, CommandLinesDecodeAsTheGenericDecoderDecodesThem) {
    agent_journal::LineReading reading;
    const std::string full = agent_journal::lineOf(fullCommandEvent().toJson());
    const std::vector<Line> lines{
        {full.substr(0, full.size() - 1), true},
        {commandBase, true},
        {R"({"recordedAt":"2025-03-01T09:30:00Z","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F",)"
         R"("captureSource":"hook","arguments":[]})",
         true},
        {with(commandBase, R"(,"exitStatus":0,"command":"ls -la","responsePreventedAction":false)"), true},
        {with(commandBase, R"(,"exitStatus":-2147483648)"), true},
        {with(commandBase, R"(,"exitStatus":2147483647)"), true},
        {with(commandBase, R"(,"exitStatus":-0)"), true},
        {with(commandBase, R"(,"exitStatus":null,"mcpProxyGrantIDs":null,"contextExpiresAt":null)"), true},
        {with(commandBase, R"(,"mcpProxyGrantIDs":[])"), true},
        {with(commandBase, R"(,"mcpProxyGrantIDs":["0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"])"), true},
        {with(commandBase, R"(,"mcpProxyOutcome":null,"responseOutcome":"warn")"), true},
        // Numbers of other forms, or beyond the range of the field.
        {with(commandBase, R"(,"exitStatus":2147483648)"), false},
        {with(commandBase, R"(,"exitStatus":-2147483649)"), false},
        {with(commandBase, R"(,"exitStatus":1.0)"), false},
        {with(commandBase, R"(,"exitStatus":1e2)"), false},
        {with(commandBase, R"(,"exitStatus":01)"), false},
        {with(commandBase, R"(,"exitStatus":-)"), false},
        {with(commandBase, R"(,"exitStatus":99999999999999999999)"), false},
        {with(commandBase, R"(,"exitStatus":"1")"), false},
        // Wrong types, unknown values, keys given twice.
        {with(commandBase, R"(,"mcpProxyGrantIDs":["x"])"), false},
        {with(commandBase, R"(,"mcpProxyGrantIDs":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")"), false},
        {with(commandBase, R"(,"responsePreventedAction":"yes")"), false},
        {with(commandBase, R"(,"mcpProxyStage":"launch")"), false},
        {with(commandBase, R"(,"contextExpiresAt":"tomorrow")"), false},
        {with(commandBase, R"(,"arguments":["again"])"), false},
        {R"({"arguments":["ls",1],"captureSource":"process","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F",)"
         R"("recordedAt":"2025-03-01T09:30:00Z"})",
         false},
        {R"({"captureSource":"process","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F",)"
         R"("recordedAt":"2025-03-01T09:30:00Z"})",
         false},
        {R"({"arguments":null,"captureSource":"process","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F",)"
         R"("recordedAt":"2025-03-01T09:30:00Z"})",
         false},
        {commandBase.substr(0, commandBase.size() - 3), false},
        // The rest of the second, before or after the whole seconds.
        {with(commandBase, R"(,"recordedAtNanoseconds":250000000)"), true},
        {R"({"recordedAtNanoseconds":999999999,"recordedAt":"2025-03-01T09:30:00Z",)"
         R"("id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F","captureSource":"hook","arguments":[]})",
         true},
        {with(commandBase, R"(,"recordedAtNanoseconds":1000000000)"), false},
        {with(commandBase, R"(,"recordedAtNanoseconds":-1)"), false},
        {with(commandBase, R"(,"recordedAtNanoseconds":"5")"), false},
        {with(commandBase, R"(,"recordedAtNanoseconds":1.5)"), false},
    };
    expectAsGeneric<AgentCommandEvent>(
        lines, [&](std::string_view line) { return agent_journal::readCommandLineDirectly(line, reading); },
        [&](std::string_view line) { return agent_journal::decodeCommandLine(line, reading); });
}

// A record's time is written to the instant and read back so by both
// readers; a line of whole seconds alone reads as the start of its second.
TEST(AgentJournalLines, TimesAreKeptToTheInstantAndWholeSecondLinesStillRead) {
    agent_journal::LineReading reading;
    for (const platform::Date at : {now, now + 1ns, now + 250ms, now + 999'999'999ns}) {
        SCOPED_TRACE(platform::secondsSince1970(at));
        AgentCommandEvent command = fullCommandEvent();
        command.recordedAt = at;
        const std::string commandLine = agent_journal::lineOf(command.toJson());
        EXPECT_EQ(agent_journal::decodeCommandLine(commandLine, reading).recordedAt, at);
        EXPECT_EQ(AgentCommandEvent::fromJson(json::parse(commandLine)).recordedAt, at);
        AgentFileActivityEvent file = fullFileEvent();
        file.recordedAt = at;
        AgentFileActivityEvent decoded;
        agent_journal::decodeFileActivityLine(agent_journal::lineOf(file.toJson()), reading, decoded);
        EXPECT_EQ(decoded.recordedAt, at);
        const auto connection = AgentNetworkActivityRecord::made(
            eventID, grantID, {grantID},
            AgentNetworkSocketObservation::make(
                {"c", at, 5, 1, "curl", 1, "127.0.0.1", 8080, AgentNetworkProtocol::tcp}));
        const auto read = AgentNetworkActivityRecord::fromJson(json::parse(json::dump(connection.toJson())));
        EXPECT_EQ(read.firstSeenAt, at);
        EXPECT_EQ(read.lastSeenAt, at);
    }
    EXPECT_EQ(agent_journal::decodeCommandLine(commandBase, reading).recordedAt, now);
    EXPECT_EQ(agent_journal::readFileActivityLineDirectly(fileBase, reading)->recordedAt, now);
}

TEST(AgentJournalLines, LineageLinesDecodeAsTheGenericDecoderDecodesThem) {
    AgentLineageRecord record;
    record.id = eventID;
    record.platform = "claude-code";
    record.sessionID = "session \"x\"";
    record.agentID = "agent-7";
    record.agentType = "Plan";
    record.workingDirectory = "/home/dev/caf\xC3\xA9";
    record.startedAt = now - 5min;
    record.endedAt = now;
    record.expiresAt = now + 24h;
    const std::string full = agent_journal::lineOf(record.toJson());
    const std::string base = R"({"kind":"subagent","expiresAt":"2025-03-02T09:30:00Z","id":)"
                             R"("6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F"})";
    const std::vector<Line> lines{
        {full.substr(0, full.size() - 1), true},
        {base, true},
        {with(base, R"(,"startedAt":null,"platform":null,"agentType":"\u0045xplore")"), true},
        {with(base, R"(,"kind":"other")"), false},
        {with(base, R"(,"startedAt":"2025-03-02")"), false},
        {with(base, R"(,"agentID":false)"), false},
        {R"({"expiresAt":"2025-03-02T09:30:00Z","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F"})", false},
        {R"({"kind":"subagent","id":"6F1C5A9E-2B7D-4C3A-9E8F-0A1B2C3D4E5F"})", false},
        {base.substr(0, 30), false},
    };
    expectAsGeneric<AgentLineageRecord>(lines, agent_journal::readLineageLineDirectly,
                                        agent_journal::decodeLineageLine);
}

// Through the store: blank lines skipped, refused lines set aside in the
// journal's order, the texts of the events read directly shared as those
// of the lines the generic decoder read.
TEST(AgentJournalLines, TheFileActivityJournalKeepsTheLinesItRefusesAndSharesItsTexts) {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("journal-lines-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path journal = folder / "file-activity.jsonl";
    const std::string refusedFirst = with(fileBase, R"(,"detail":"\ud83d")");
    const std::string refusedLast = fileBase.substr(0, 50);
    const std::string generic = with(fileBase, R"(,"count":3)");
    {
        std::ofstream out(journal, std::ios::binary);
        out << fileBase << "\n\n"
            << refusedFirst << '\n'
            << generic << "\n\n\n"
            << fileBase << '\n'
            << refusedLast;
    }
    const std::vector<AgentFileActivityEvent> events = AgentFileActivityStore(journal).loadEvents();
    ASSERT_EQ(events.size(), 3U);
    const AgentFileActivityEvent expected = *generically<AgentFileActivityEvent>(fileBase);
    for (const AgentFileActivityEvent& event : events) {
        EXPECT_TRUE(event == expected);
    }
    EXPECT_TRUE(events[0].path.sharesStorageWith(events[1].path));
    EXPECT_TRUE(events[0].path.sharesStorageWith(events[2].path));
    std::ifstream kept(agent_journal::rejectedPathOf(journal), std::ios::binary);
    const std::string rejected((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rejected, refusedFirst + '\n' + refusedLast + '\n');
    std::filesystem::remove_all(folder);
}

// The lines of a text as a read of the whole text cuts them.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::vector<std::string> unused;
    agent_journal::decodeLines<int>(
        text,
        [&](std::string_view line) {
            lines.emplace_back(line);
            return 0;
        },
        unused);
    return lines;
}

// A file read in pieces cut anywhere (within a line, at its line feed,
// just after it, inside a line longer than the reader's buffer) gives each
// line once, in order, as one read of the file up to the same end does.
TEST(AgentJournalLines, AJournalReadInPiecesCutAnywhereGivesEveryLineOnce) {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("journal-pieces-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "journal.jsonl";
    std::string text =
        "first\n\nsecond line\n" + std::string(700'000, 'x') + "\nshort\n\n\nlast without feed";
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    std::optional<agent_journal::OpenJournal> open = agent_journal::openForReading(file);
    ASSERT_TRUE(open.has_value());
    const auto read = [&](std::vector<std::uint64_t> cuts, std::uint64_t to) {
        std::vector<std::string> lines;
        std::uint64_t begin = 0;
        cuts.push_back(to);
        for (const std::uint64_t end : cuts) {
            agent_journal::forEachLineStartingIn(open->fd, begin, end, to,
                                                 begin == 0 || agent_journal::startsLine(open->fd, begin),
                                                 [&](std::string_view line) { lines.emplace_back(line); });
            begin = end;
        }
        return lines;
    };
    std::vector<std::uint64_t> places;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' || at == 0 || at == 300'000) {
            for (const std::size_t near : {at, at + 1, at + 2}) {
                if (near > 0 && near < text.size()) {
                    places.push_back(near);
                }
            }
        }
    }
    for (const std::uint64_t cut : places) {
        EXPECT_EQ(read({cut}, text.size()), linesOf(text)) << cut;
        EXPECT_EQ(read({}, cut), linesOf(text.substr(0, cut))) << cut;
        for (const std::uint64_t second : places) {
            if (second > cut) {
                EXPECT_EQ(read({cut, second}, text.size()), linesOf(text)) << cut << ' ' << second;
            }
        }
    }
    // Four megabytes in pieces on threads of their own, the refused lines
    // in the file's order.
    std::string many;
    for (int line = 0; line < 40'000; ++line) {
        many += (line % 7 == 0 ? "s" : "k") + std::to_string(line) + std::string(line % 190, '.') + '\n';
        many += line % 1000 == 0 ? "\n" : "";
    }
    const std::filesystem::path large = folder / "large.jsonl";
    {
        std::ofstream out(large, std::ios::binary);
        out << many;
    }
    std::optional<agent_journal::OpenJournal> opened = agent_journal::openForReading(large);
    ASSERT_TRUE(opened.has_value());
    std::vector<std::string> kept;
    std::vector<std::string> refusedOnce;
    for (const std::string& line : linesOf(many)) {
        (line.starts_with("s") ? refusedOnce : kept).push_back(line);
    }
    // A line the decoder refuses halfway through its record leaves nothing
    // behind.
    std::vector<std::string> refused;
    const std::vector<std::string> filled =
        agent_journal::decodeJournalInParts<std::string>(opened->fd, 0, many.size(), refused, 4, [] {
            return [](std::string_view line, std::string& into) {
                into.assign(line);
                if (line.starts_with("s")) {
                    throw std::runtime_error("refused");
                }
            };
        });
    EXPECT_EQ(filled, kept);
    EXPECT_EQ(refused, refusedOnce);
    std::filesystem::remove_all(folder);
}

} // namespace quorvel::journal_lines_tests
