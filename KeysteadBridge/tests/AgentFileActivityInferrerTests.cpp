#include "KeysteadBridge/Activity/AgentFileActivityInferrer.hpp"

#include <gtest/gtest.h>

namespace quorvel::file_inference_tests {
namespace {

using namespace std::chrono_literals;
using std::nullopt;
using Action = AgentFileActivityAction;
namespace Inferrer = AgentFileActivityInferrer;

const platform::Date t0 = platform::dateFromSecondsSince1970(1'740'821'400);

AgentCommandEvent commandOf(std::string line, std::optional<std::int32_t> exit = 0, platform::Date at = t0,
                            std::optional<platform::Uuid> grant = nullopt,
                            std::vector<std::string> arguments = {},
                            std::optional<std::string> executable = nullopt) {
    AgentCommandEvent event;
    event.id = platform::Uuid::random();
    event.recordedAt = at;
    event.agentJITGrantID = grant;
    event.workingDirectory = "/work/repo";
    event.command = std::move(line);
    event.arguments = std::move(arguments);
    event.executable = std::move(executable);
    event.exitStatus = exit;
    return event;
}

std::vector<std::string> pathsOf(const std::vector<AgentFileActivityEvent>& events) {
    std::vector<std::string> paths;
    for (const AgentFileActivityEvent& event : events) {
        paths.push_back(std::string(rawValue(event.action)) + " " + event.path);
    }
    return paths;
}

TEST(AgentFileActivityInferrer, FileCommandsNameTheFilesTheyTouch) {
    const std::string home = std::getenv("HOME");
    struct Case {
        AgentCommandEvent command;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {commandOf("cat README.md"), {"read /work/repo/README.md"}},
        {commandOf("ls"), {}},
        {commandOf("ls src"), {"list /work/repo/src"}},
        {commandOf("ls ."), {}},
        {commandOf("ls .."), {}},
        {commandOf("cp a.txt b.txt"), {"modify /work/repo/a.txt", "modify /work/repo/b.txt"}},
        {commandOf("rm -rf build"), {"delete /work/repo/build"}},
        {commandOf("", 0, t0, nullopt, {"/bin/cat", "x"}, "/bin/cat"), {"read /work/repo/x"}},
        {commandOf("", 0, t0, nullopt, {"x"}, "/bin/cat"), {"read /work/repo/x"}},
        {commandOf("/usr/bin/CAT '/etc/hosts'"), {"read /etc/hosts"}},
        {commandOf("git status"), {}},
        {commandOf("grep key file"), {}},
        {commandOf("make all"), {}},
        {commandOf("head -n 5 notes.txt"), {"read /work/repo/5", "read /work/repo/notes.txt"}},
        {commandOf("cat ~/notes.txt"), {"read " + home + "/notes.txt"}},
        {commandOf("cat ~"), {"read /work/repo/~"}},
        {commandOf("cat a.txt a.txt ./a.txt"), {"read /work/repo/a.txt"}},
        {commandOf("mkdir ../x/./y/"), {"create /work/x/y"}},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(pathsOf(Inferrer::inferredEvents({entry.command}, {})), entry.expected)
            << entry.command.command.value_or("");
    }
    const auto read = Inferrer::inferredEvents({commandOf("cat README.md")}, {});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].workspaceRelativePath, "README.md");
    EXPECT_EQ(read[0].status, AgentFileActivityStatus::succeeded);
    EXPECT_EQ(read[0].kind, AgentFileActivityKind::file);
    EXPECT_EQ(read[0].confidence, AgentFileActivityConfidence::inferred);
    EXPECT_EQ(read[0].captureSource, AgentFileActivitySource::command);
    EXPECT_EQ(read[0].detail, "Inferred from command cat");
    EXPECT_EQ(Inferrer::inferredEvents({commandOf("ls src")}, {})[0].kind, AgentFileActivityKind::directory);
    EXPECT_EQ(Inferrer::inferredEvents({commandOf("cat x", nullopt)}, {})[0].status,
              AgentFileActivityStatus::inferred);
    EXPECT_EQ(Inferrer::inferredEvents({commandOf("cat x", 2)}, {})[0].status,
              AgentFileActivityStatus::failed);
}

TEST(AgentFileActivityInferrer, RecordedAccessesAndRepeatsCoverInferredOnes) {
    AgentFileActivityEvent recorded;
    recorded.id = platform::Uuid::random();
    recorded.recordedAt = t0 + 20s;
    recorded.path = "/work/repo/f";
    recorded.action = Action::modify;
    const platform::Uuid grant = platform::Uuid::random();
    const platform::Uuid other = platform::Uuid::random();
    EXPECT_TRUE(Inferrer::inferredEvents({commandOf("cat f")}, {recorded}).empty());
    recorded.recordedAt = t0 + 31s;
    EXPECT_EQ(Inferrer::inferredEvents({commandOf("cat f")}, {recorded}).size(), 1u);
    // Within one 30-second bucket and grant, one; under two grants, two.
    const platform::Date bucket = platform::dateFromSecondsSince1970(1'740'821'400 - 1'740'821'400 % 30);
    EXPECT_EQ(Inferrer::inferredEvents(
                  {commandOf("cat f", 0, bucket, grant), commandOf("cat f", 0, bucket + 5s, grant)}, {})
                  .size(),
              1u);
    EXPECT_EQ(Inferrer::inferredEvents(
                  {commandOf("cat f", 0, bucket, grant), commandOf("cat f", 0, bucket + 5s, other)}, {})
                  .size(),
              2u);
    EXPECT_TRUE(Inferrer::merge({}, {}).empty());
    AgentFileActivityEvent later = recorded;
    later.id = platform::Uuid::random();
    later.recordedAt = t0;
    const auto merged = Inferrer::merge({}, {recorded, later});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].recordedAt, t0);
}

TEST(AgentFileActivityInferrer, KeysAndIdentifiersAreStable) {
    EXPECT_EQ(
        Inferrer::inferenceKey(nullopt, "/tmp/a.txt", Action::read, platform::dateFromSecondsSince1970(60)),
        "|/tmp/a.txt|read|2");
    EXPECT_EQ(Inferrer::stableEventID("abc").uppercaseString(), "C2626363-0000-4500-8000-000000000000");
    const auto first = Inferrer::inferredEvents({commandOf("cat f")}, {});
    const auto again = Inferrer::inferredEvents({commandOf("cat f")}, {});
    EXPECT_EQ(first[0].id, again[0].id);
}

} // namespace
} // namespace quorvel::file_inference_tests
