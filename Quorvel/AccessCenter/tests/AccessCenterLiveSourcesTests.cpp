// The loader over the real journal stores, as the app binds them.

#include "Quorvel/AccessCenter/AccessCenterLiveSources.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quorvel {
namespace access_center_live_sources_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class NoAgentGrants final : public AgentJITGrantControlling {
public:
    AgentJITGrantSnapshotPayload snapshot() override { return {}; }
    void revoke(const platform::Uuid&) override {}
    void revokeAll() override {}
    AgentJITGrant renew(const platform::Uuid&) override { throw std::runtime_error("no grant"); }
};

class NoSSHGrants final : public SSHJITGrantControlling {
public:
    SSHJITGrantSnapshotPayload snapshot() override {
        throw std::runtime_error("The SSH agent is not running.");
    }
    void revoke(const platform::Uuid&) override {}
    void cancelPendingRequest(const platform::Uuid&) override {}
    void revokeAll() override {}
};

TEST(AccessCenterLiveSources, APassReadsTheJournalsAndTheNextSeesWhatWasAppendedSince) {
    const auto folder = platform::paths::temporaryDirectory() / "access-center-live";
    fs::remove_all(folder);
    AccessCenterJournalFiles files{folder / "commands.jsonl",      folder / "file-activity.jsonl",
                                   folder / "trees.jsonl",         folder / "network.jsonl",
                                   folder / "network-active.json", folder / "lineage.jsonl",
                                   folder / "audit.log",           folder / "ssh-agent-session.json"};
    fs::create_directories(folder);
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto command = [&](const std::string& text) {
        AgentCommandEvent event;
        event.id = platform::Uuid::random();
        event.recordedAt = now - 1min;
        event.agentPlatform = "claude-code";
        event.command = text;
        event.arguments = {text};
        return event;
    };
    AgentCommandHistoryStore(files.commandEvents).append(command("ls"));
    AgentFileActivityEvent read;
    read.id = platform::Uuid::random();
    read.recordedAt = now - 1min;
    read.path = "/home/dev/project/.env";
    AgentFileActivityStore(files.fileActivity).append(read);

    NoAgentGrants agents;
    NoSSHGrants ssh;
    AccessCenterSnapshotLoader loader(accessCenterLiveDependencies(
        {agents, ssh, files, {}, {}, [](const std::vector<AgentJITGrant>&, platform::Date) {
             return std::vector<AgentCommandEvent>{};
         }}));
    const auto first = loader.load(true, now);
    ASSERT_EQ(first.commandEvents.size(), 1u);
    EXPECT_EQ(first.commandEvents[0].command, "ls");
    EXPECT_GE(first.fileActivityEvents.size(), 1u);
    EXPECT_FALSE(first.insightLoadError) << *first.insightLoadError;
    EXPECT_EQ(first.sshGrantLoadError, "SSH grants could not be refreshed. The SSH agent is not running.");

    AgentCommandHistoryStore(files.commandEvents).append(command("cat .env"));
    const auto second = loader.load(false, now);
    ASSERT_EQ(second.commandEvents.size(), 2u);
    EXPECT_EQ(second.commandEvents[1].command, "cat .env");
}

} // namespace access_center_live_sources_tests
} // namespace quorvel
