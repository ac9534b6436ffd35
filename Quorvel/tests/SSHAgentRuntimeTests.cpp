#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

class ScriptedGrants final : public SSHJITGrantInvalidating {
public:
    std::vector<SSHJITGrantEnd> invalidateStaleGrantsAtStartup(const platform::Date& now) override {
        calledAt.push_back(now);
        if (fails) {
            throw std::runtime_error("grant store unreadable");
        }
        return stale;
    }

    std::vector<SSHJITGrantEnd> stale;
    bool fails = false;
    std::vector<platform::Date> calledAt;
};

class RecordedAudit final : public SSHLifecycleAuditing {
public:
    void recordSSHLifecycleAudit(const std::vector<SSHJITGrantEnd>& ended,
                                 const platform::Uuid& generation) override {
        records.push_back({ended, generation});
    }

    struct Record {
        std::vector<SSHJITGrantEnd> ended;
        platform::Uuid generation;
    };
    std::vector<Record> records;
};

class SSHAgentRuntimeTest : public ::testing::Test {
protected:
    SSHAgentRuntime::Collaborators collaborators() {
        return {defaults_,
                grants_,
                audit_,
                clock_,
                4242,
                [](platform::ProcessID) { return std::optional<std::uint64_t>(1700000000); },
                platform::paths::dotQuorvelDirectory() / "agent.sock"};
    }

    // The marker's generation and process, as other processes read them.
    std::pair<std::string, std::int64_t> marker() {
        const auto data = defaults_.value<platform::DefaultsData>(BridgeSettings::sshRuntimeMarkerKey);
        if (!data) {
            return {"<none>", 0};
        }
        const auto json = platform::json::parse(std::string(data->begin(), data->end()));
        return {json.at("generation").get<std::string>(), json.at("processID").get<std::int64_t>()};
    }

    platform::UserDefaults defaults_{"app.quorvel"};
    ScriptedGrants grants_;
    RecordedAudit audit_;
    platform::FixedClock clock_{platform::Date(std::chrono::seconds(1800000000))};
};

TEST_F(SSHAgentRuntimeTest, EachStartMarksANewGenerationAndAuditsTheGrantsItEnds) {
    SSHJITGrantEnd leftOver{platform::Uuid::random(), platform::Uuid::random(), "deploy key", std::nullopt,
                            SSHJITGrantEndReason::expired};
    grants_.stale = {leftOver, leftOver};
    grants_.stale[1].grantID = platform::Uuid::random();

    SSHAgentRuntime first(collaborators());
    EXPECT_EQ(marker(), std::make_pair(first.runtimeGeneration().uppercaseString(), std::int64_t{4242}));
    ASSERT_EQ(audit_.records.size(), 1u);
    EXPECT_EQ(audit_.records[0].generation, first.runtimeGeneration());
    ASSERT_EQ(audit_.records[0].ended.size(), 2u);
    for (const auto& ended : audit_.records[0].ended) {
        EXPECT_EQ(ended.reason, SSHJITGrantEndReason::runtimeInvalidated);
    }
    EXPECT_EQ(grants_.calledAt, std::vector<platform::Date>{clock_.now()});

    // A restart: a new generation, and nothing audited when nothing ended.
    grants_.stale.clear();
    SSHAgentRuntime second(collaborators());
    EXPECT_NE(second.runtimeGeneration(), first.runtimeGeneration());
    EXPECT_EQ(marker().first, second.runtimeGeneration().uppercaseString());
    EXPECT_EQ(audit_.records.size(), 1u);
}

TEST_F(SSHAgentRuntimeTest, AnUnreadableGrantStoreEndsNothingAndStartRunsOnce) {
    grants_.fails = true;
    SSHAgentRuntime runtime(collaborators());
    EXPECT_TRUE(audit_.records.empty());
    EXPECT_EQ(marker().first, runtime.runtimeGeneration().uppercaseString());
    EXPECT_EQ(runtime.listener().state(), SSHAgentListener::State::stopped);
    runtime.start();
    runtime.start();
    EXPECT_TRUE(runtime.isStarted());
}

} // namespace
} // namespace quorvel
