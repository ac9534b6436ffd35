#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/VaultAccess/RepositoryBridgeVault.hpp"

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing_support::passwordItem;

std::vector<std::string> passwordNames(const BridgeListPayload& payload) {
    std::vector<std::string> names;
    for (const auto& password : payload.passwords) {
        names.push_back(password.name);
    }
    return names;
}

class RepositoryBridgeVaultTest : public testing_support::VaultRepositoryFixture {
protected:
    // `work` asked from a request's task while this thread serves as the
    // main thread, as the bridge runs it.
    template <class Work>
    auto fromTask(Work work) {
        auto answer = std::async(std::launch::async, std::move(work));
        while (answer.wait_for(0ms) != std::future_status::ready) {
            if (executor_.runPending() == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        return answer.get();
    }

    static BridgeRequest workspaceRequest(std::string command) {
        BridgeRequest request;
        request.type = BridgeRequestType::workspaceMetadata;
        request.context.requestedCommand = std::move(command);
        return request;
    }

    std::ostringstream log_;
    CoreLogger logger_{log_, clock_};
    KeychainStore accountKeychain_{keychain_, reconciler_};
    MetadataStore accounts_{accountKeychain_, reconciler_, logger_,
                            platform::paths::applicationSupportDirectory() / MetadataStore::kLockFileName};
    RepositoryBridgeVault vault_{{*repository_, accounts_, store_, secrets_, snapshots_, accountKeychain_},
                                 executor_};
};

// The repository is read only on its own thread, so a list from a task that
// sees another writer's item proves the reload ran there; workspace
// metadata comes from the store until the repository has loaded once, and
// from the store for the commands that act on what they find.
TEST_F(RepositoryBridgeVaultTest, ATasksListReloadsOnTheMainThreadAndSeesAnotherWritersItems) {
    auto writer = makeRepository();
    writer->reload();
    writer->addPassword(passwordItem(1, "Mail"));

    const auto beforeLoad =
        fromTask([this] { return vault_.workspaceMetadataPayload(workspaceRequest("list")); });
    EXPECT_EQ(passwordNames(beforeLoad), std::vector<std::string>{"Mail"});
    EXPECT_FALSE(repository_->hasLoadedVaultState());

    const auto listed = fromTask([this] { return vault_.listPayload(); });
    ASSERT_EQ(passwordNames(listed), std::vector<std::string>{"Mail"});
    EXPECT_EQ(listed.passwords.front().hasSecret, true);
    EXPECT_TRUE(repository_->hasLoadedVaultState());

    writer->addPassword(passwordItem(2, "Bank"));
    const auto fromRepository =
        fromTask([this] { return vault_.workspaceMetadataPayload(workspaceRequest("list")); });
    EXPECT_EQ(passwordNames(fromRepository), std::vector<std::string>{"Mail"});
    EXPECT_FALSE(fromRepository.passwords.front().hasSecret);
    const auto fromStore =
        fromTask([this] { return vault_.workspaceMetadataPayload(workspaceRequest("workspace run")); });
    EXPECT_EQ(passwordNames(fromStore), (std::vector<std::string>{"Bank", "Mail"}));

    // Asked on the main thread itself, the list does not wait for itself.
    EXPECT_EQ(passwordNames(vault_.listPayload()), (std::vector<std::string>{"Bank", "Mail"}));
}

} // namespace
} // namespace quorvel
