#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"
#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using Kind = AgentActivityEvent::Kind;

AgentActivityReport fullReport() {
    AgentActivityReport report;
    report.runID = platform::Uuid::random();
    report.grantIDs = {platform::Uuid::random(), platform::Uuid::random()};
    report.sequence = 3;
    report.processes = AgentActivityCapture::traced;
    report.connections = AgentActivityCapture::sampled;
    report.partial = true;
    // A fraction of a second survives the way.
    report.startedAt = platform::dateFromSecondsSince1970(1'700'000'000.25);
    report.rootPID = 4711;
    report.rootArguments = {"sh", "-c", "curl https://x/"};
    report.workingDirectory = "/home/dev/project";
    AgentActivityEvent spawned{Kind::spawned, report.startedAt, 4712, 1'700'000'000};
    spawned.parent = 4711;
    AgentActivityEvent executed{Kind::executed, report.startedAt, 4712, 1'700'000'000};
    executed.arguments = {"curl", "-d", "@-", "http://127.0.0.1:8080/"};
    executed.workingDirectory = "/tmp";
    executed.executable = "/usr/bin/curl";
    AgentActivityEvent connected{Kind::connected, report.startedAt, 4712, 1'700'000'000};
    connected.descriptor = 5;
    connected.generation = 1;
    connected.address = "127.0.0.1";
    connected.port = 8080;
    connected.datagram = false;
    AgentActivityEvent exited{Kind::exited, report.startedAt, 4712, 1'700'000'000};
    exited.status = 7;
    report.events = {spawned, executed, connected, exited};
    report.files = {{report.startedAt, "/home/dev/project/out.txt"}};
    report.ending = AgentActivityReport::Ending{report.startedAt, 0, {"4713:1700000001"}};
    return report;
}

TEST(AgentActivityReportTests, EveryFieldCrossesTheWireAndWhatNamesNoProcessIsRefused) {
    const AgentActivityReport report = fullReport();
    ASSERT_TRUE(report.isAcceptable());
    const auto decoded = BridgeCoder::tryDecode<AgentActivityReport>(report.toJson().dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, report);

    const std::vector<std::pair<std::string, std::function<void(AgentActivityReport&)>>> refused = {
        {"no grant", [](AgentActivityReport& r) { r.grantIDs.clear(); }},
        {"no root", [](AgentActivityReport& r) { r.rootPID = 0; }},
        {"no root arguments", [](AgentActivityReport& r) { r.rootArguments.clear(); }},
        {"an event of no process", [](AgentActivityReport& r) { r.events[1].pid = 0; }},
        {"a connection without its address", [](AgentActivityReport& r) { r.events[2].address.reset(); }},
        {"too many events",
         [](AgentActivityReport& r) {
             r.events.resize(AgentActivityReport::maximumEvents + 1, r.events[0]);
         }},
        {"too many files",
         [](AgentActivityReport& r) { r.files.resize(AgentActivityReport::maximumFiles + 1, r.files[0]); }},
    };
    for (const auto& [why, spoil] : refused) {
        AgentActivityReport spoilt = report;
        spoil(spoilt);
        EXPECT_FALSE(spoilt.isAcceptable()) << why;
    }
    const std::string written(report.toJson().dump());
    const auto replaced = [&](std::string_view part, std::string_view with) {
        std::string text = written;
        return text.replace(text.find(part), part.size(), with);
    };
    for (const std::string& text :
         {std::string(R"({"runID":"x"})"), replaced("traced", "ptrace"),
          replaced("\"spawned\"", "\"forked\""), replaced("1700000000.25", "11700000000.25")}) {
        EXPECT_FALSE(BridgeCoder::tryDecode<AgentActivityReport>(text)) << text;
    }
}

// The runner and the bridge are built apart: the form a report takes on the
// wire is pinned, an event's empty arguments and absent values left out.
TEST(AgentActivityReportTests, TheWireFormIsTheOneBothEndsRead) {
    AgentActivityReport report;
    report.runID = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
    report.grantIDs = {*platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000002")};
    report.sequence = 2;
    report.processes = AgentActivityCapture::traced;
    report.startedAt = platform::dateFromSecondsSince1970(1'700'000'000.5);
    report.rootPID = 40;
    report.rootArguments = {"make"};
    AgentActivityEvent connected{Kind::connected, report.startedAt, 41, 1'700'000'000};
    connected.descriptor = 3;
    connected.generation = 9;
    connected.address = "10.0.0.1";
    connected.port = 443;
    connected.datagram = true;
    AgentActivityEvent exited{Kind::exited, report.startedAt, 41, 1'700'000'000};
    report.events = {connected, exited};
    report.ending = AgentActivityReport::Ending{report.startedAt, std::nullopt, {}};
    const std::string_view expected =
        R"({"connections":"sampled","ending":{"at":1700000000.5,"survivors":[]},)"
        R"("events":[{"address":"10.0.0.1","at":1700000000.5,"datagram":true,"descriptor":3,)"
        R"("generation":9,"kind":"connected","pid":41,"port":443,"startTime":1700000000},)"
        R"({"at":1700000000.5,"kind":"exited","pid":41,"startTime":1700000000}],"files":[],)"
        R"("grantIDs":["0A1B2C3D-0000-4000-8000-000000000002"],"partial":false,"processes":"traced",)"
        R"("rootArguments":["make"],"rootPID":40,"runID":"0A1B2C3D-0000-4000-8000-000000000001",)"
        R"("sequence":2,"startedAt":1700000000.5})";
    EXPECT_EQ(report.toJson().dump(), expected);
    const auto decoded = BridgeCoder::tryDecode<AgentActivityReport>(std::string(expected));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, report);
    EXPECT_EQ(AgentActivityResultPayload{true}.toJson().dump(), R"({"recorded":true})");
}

TEST(AgentActivityReportTests, AReplyNamesTheJournalsItCouldNotWriteAndAnOldReplyNamesNone) {
    const AgentActivityResultPayload failed{true, {"process tree", "network"}, "No space left on device"};
    const std::string text = platform::json::dump(failed.toJson());
    EXPECT_EQ(text, R"({"recorded":true,"unwrittenJournals":["process tree","network"],)"
                    R"("writeFailure":"No space left on device"})");
    EXPECT_EQ(AgentActivityResultPayload::fromJson(platform::json::parse(text)), failed);
    const auto old = AgentActivityResultPayload::fromJson(platform::json::parse(R"({"recorded":true})"));
    EXPECT_TRUE(old.recorded);
    EXPECT_TRUE(old.unwrittenJournals.empty());
    EXPECT_FALSE(old.writeFailure);
}

TEST(AgentArgumentMaskingTests, InjectedValuesAndWhatSensitiveOptionsCarryNeverLeaveMasked) {
    InjectedValues injected;
    injected.add(platform::SecretBytes(std::string_view("sk_live_9f3a")));
    injected.add(platform::SecretBytes(std::string_view("9f3a")));
    injected.add(platform::SecretBytes(std::string_view("")));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        // The value wherever it stands, the longer one first.
        {{"quorvel", "exec", "api-key:stripe", "--", "curl", "-H", "X-Key: sk_live_9f3a"},
         "quorvel exec api-key:stripe -- curl -H X-Key: [REDACTED]"},
        {{"echo", "a9f3ab"}, "echo a[REDACTED]b"},
        // What the names say is secret, whatever it holds.
        {{"tool", "--api-key", "plain", "next"}, "tool --api-key [REDACTED] next"},
        {{"tool", "DB_PASSWORD=hunter2", "color=red"}, "tool DB_PASSWORD=[REDACTED] color=red"},
        {{"curl", "-u", "me:hunter2", "https://me:pw@host/x"},
         "curl -u me:[REDACTED] https://me:[REDACTED]@host/x"},
        {{"curl", "-H", "Authorization: Bearer abc.def"}, "curl -H Authorization: Bearer [REDACTED]"},
        // The Kelvin sign lower-cases to k: "private-Key" spelt with it.
        {{"tool",
          "--private-\xE2\x84\xAA"
          "ey",
          "pem"},
         "tool --private-\xE2\x84\xAA"
         "ey [REDACTED]"},
        {{"tool", "-p", "x", "--verbose"}, "tool -p x --verbose"},
        // Control characters go, and the arguments keep their number.
        {{"tool",
          "a\x07"
          "b",
          "  "},
         "tool ab "},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(maskedCommandLine(arguments, injected), expected);
    }
    std::string text = "token sk_live_9f3a and 9f3a";
    EXPECT_TRUE(injected.mask(text));
    EXPECT_EQ(text, "token [REDACTED] and [REDACTED]");
    EXPECT_FALSE(InjectedValues().mask(text));
}

} // namespace
} // namespace quorvel
