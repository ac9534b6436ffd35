/*
 * Builds the whole data layer as a program would, installs it process-wide, and checks that the
 * shared accessors lead to that one graph. The fixture owns the parts and the installation
 * handles, so the accessors answer from its construction until the handles are dropped. The tests
 * cover a write and reload through the real stores, the identity of each shared object, failure
 * before an install and after its end, and refusal of a second install. The last two check that
 * the repositories work only on the main thread, with the executor as the way there.
 */
#include "KeysteadData/Services/DataServices.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include "TestSupport/ProcessWideChecks.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using testing_support::logicErrorOf;

// What a program's main builds and installs before anything touches the
// data layer, over this test's own home.
class ProcessCompositionTest : public ::testing::Test {
protected:
    // Returns the handles that keep the installations in force. They must be stored, since
    // dropping one ends its installation.
    std::vector<platform::ProcessWideInstallation> installEverything() {
        std::vector<platform::ProcessWideInstallation> installations;
        installations.push_back(platform::MainExecutor::install(executor_));
        installations.push_back(platform::Keychain::install(keychain_));
        installations.push_back(platform::NotificationCenter::install(notifications_));
        installations.push_back(platform::DistributedNotificationCenter::install(distributed_));
        installations.push_back(platform::UserDefaults::installStandard(standard_));
        installations.push_back(CoreLogger::install(logger_));
        installations.push_back(DataServices::install(services_));
        return installations;
    }

    // The order of these members matters. Each is built after the ones it is given, so the log
    // stream comes before the logger and the services come after everything they use. The handles
    // stand last: their initializer installs all the members above, and on destruction they go
    // first, so no accessor is left pointing at a destroyed object.
    platform::MainExecutor executor_;
    platform::Keychain keychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock()};
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults standard_{std::string(platform::UserDefaults::kSharedSuiteName)};
    std::ostringstream logOutput_;
    CoreLogger logger_{logOutput_, platform::systemClock()};
    DataServices services_{
        keychain_, executor_, notifications_, distributed_, standard_, platform::systemClock(), logger_};
    std::vector<platform::ProcessWideInstallation> installations_ = installEverything();
};

// The process-wide instances are wired from the real stores of this test's
// own home, so one round trip shows that composition holds together.
TEST_F(ProcessCompositionTest, ProcessWideVaultRepositoryWritesThroughTheRealStores) {
    auto& repository = VaultRepository::shared();
    repository.reload();
    EXPECT_TRUE(repository.passwords().empty());

    repository.addPassword(testing_support::passwordItem(1, "Deploy"));
    ASSERT_EQ(repository.passwords().size(), 1u);
    // The snapshot is flushed before its file is looked for, so the check does not depend on when
    // it would otherwise be written.
    repository.flushCLIMetadataSnapshot();
    EXPECT_TRUE(std::filesystem::exists(VaultCLIMetadataSnapshotStore::shared().fileURL()));

    // Reading everything again makes the checks below speak for what was stored, not for the list
    // that addPassword left in memory.
    repository.reload();
    ASSERT_EQ(repository.passwords().size(), 1u);
    EXPECT_EQ(repository.passwords().front().name, "Deploy");
}

// Addresses are compared, not contents, so an accessor that answered with an equal but separate
// object would fail here.
TEST_F(ProcessCompositionTest, EveryAccessorAnswersWithOnePartOfTheInstalledGraph) {
    EXPECT_EQ(&DataServices::shared(), &services_);
    EXPECT_EQ(&CoreLogger::shared(), &logger_);
    EXPECT_EQ(&LegacyICloudSyncReconciler::shared(), &services_.legacyReconciler());
    EXPECT_EQ(&KeychainStore::shared(), &services_.keychainStore());
    EXPECT_EQ(&MetadataStore::shared(), &services_.metadataStore());
    EXPECT_EQ(&VaultKeychainStore::shared(), &services_.vaultKeychainStore());
    EXPECT_EQ(&VaultMetadataStore::shared(), &services_.vaultMetadataStore());
    EXPECT_EQ(&LegacyICloudSyncReconciliation::shared(), &services_.legacyReconciliation());
    EXPECT_EQ(&ImportExportService::shared(), &services_.importExportService());
    EXPECT_EQ(&VaultCLIMetadataSnapshotStore::shared(), &services_.cliMetadataSnapshotStore());
    EXPECT_EQ(&AccountRepository::shared(), &services_.accountRepository());
    EXPECT_EQ(&VaultRepository::shared(), &services_.vaultRepository());

    // Both repositories sit on the process's own stores, not copies of them.
    EXPECT_EQ(&AccountRepository::shared().keychain(),
              static_cast<AccountKeychainStoring*>(&KeychainStore::shared()));
    // The cast gives both sides the same pointer type and moves the address to the interface's
    // part of the object, which need not lie at its start.
    EXPECT_EQ(&VaultRepository::shared().keychain(),
              static_cast<VaultKeychainStoring*>(&VaultKeychainStore::shared()));
    EXPECT_EQ(&LegacyICloudSyncReconciliation::shared().settings(), &LegacyICloudSyncReconciler::shared());
}

// A program whose main forgot to install something finds out at its first
// use, by name, instead of quietly getting a default over the real files.
TEST(ProcessComposition, EveryAccessorFailsLoudlyBeforeInstall) {
    // A plain TEST builds no fixture, so nothing is installed while these run. Each entry pairs a
    // call with the name that its error has to contain.
    testing_support::expectEachFailsNamingItself({
        {"DataServices::shared()", [] { DataServices::shared(); }},
        {"CoreLogger::shared()", [] { CoreLogger::shared(); }},
        {"LegacyICloudSyncReconciler::shared()", [] { LegacyICloudSyncReconciler::shared(); }},
        {"KeychainStore::shared()", [] { KeychainStore::shared(); }},
        {"MetadataStore::shared()", [] { MetadataStore::shared(); }},
        {"VaultKeychainStore::shared()", [] { VaultKeychainStore::shared(); }},
        {"VaultMetadataStore::shared()", [] { VaultMetadataStore::shared(); }},
        {"LegacyICloudSyncReconciliation::shared()", [] { LegacyICloudSyncReconciliation::shared(); }},
        {"ImportExportService::shared()", [] { ImportExportService::shared(); }},
        {"VaultCLIMetadataSnapshotStore::shared()", [] { VaultCLIMetadataSnapshotStore::shared(); }},
        {"AccountRepository::shared()", [] { AccountRepository::shared(); }},
        {"VaultRepository::shared()", [] { VaultRepository::shared(); }},
    });
}

// The second graph shares every part with the first and differs only in its own services. Building
// it installs nothing, so the accessors go on answering with the first until that one has ended.
TEST_F(ProcessCompositionTest, ASecondInstallIsRefusedAndAnEndedOneLeavesNothingBehind) {
    DataServices second(keychain_, executor_, notifications_, distributed_, standard_,
                        platform::systemClock(), logger_);
    const std::string message = logicErrorOf([&] { (void)DataServices::install(second); });
    EXPECT_NE(message.find("DataServices::shared()"), std::string::npos) << message;
    EXPECT_EQ(&VaultRepository::shared(), &services_.vaultRepository()) << "the first stays installed";

    // Dropping the handles ends all the installations at once, the executor's among them, and the
    // accessors go back to throwing.
    installations_.clear();
    EXPECT_THROW(VaultRepository::shared(), std::logic_error);
    EXPECT_THROW(platform::MainExecutor::shared(), std::logic_error);

    // The handle needs a name to last to the end of the test. Declared after the second graph, it
    // is destroyed before it. Only the services are installed again here, not the executor or the
    // keychain.
    const auto installation = DataServices::install(second);
    EXPECT_EQ(&VaultRepository::shared(), &second.vaultRepository());
}

TEST_F(ProcessCompositionTest, TheRepositoriesBelongToTheMainExecutorsThread) {
    std::thread([] {
        EXPECT_THROW(VaultRepository::shared().reload(), std::logic_error);
        EXPECT_THROW(AccountRepository::shared().load(), std::logic_error);
    }).join();

    // The way there from another thread is the main executor.
    std::future<std::size_t> count;
    // The work is only queued on this thread. Joining it first ensures that the future has been
    // assigned and the task is waiting before the executor runs.
    std::thread io([&] {
        count = platform::MainExecutor::shared().runOnMain([] {
            auto& repository = VaultRepository::shared();
            repository.reload();
            return repository.passwords().size();
        });
    });
    io.join();
    // Runs the one queued task here, on the main thread. It has to come before get(), which would
    // otherwise wait for a result that nobody produces.
    EXPECT_EQ(executor_.runPending(), 1u);
    EXPECT_EQ(count.get(), 0u);
}

// Adds nothing to the fixture and only gives the test a suite name of its own.
class VaultRepositoryConfinementTest : public testing_support::VaultRepositoryFixture {};

TEST_F(VaultRepositoryConfinementTest, OnlyTheMainThreadMayUseIt) {
    using testing_support::passwordItem;
    std::thread([&] {
        EXPECT_THROW(repository_->reload(), std::logic_error);
        EXPECT_THROW(repository_->addPassword(passwordItem(1, "One")), std::logic_error);
        EXPECT_THROW(repository_->addFolder("Work", VaultItemType::password), std::logic_error);
        EXPECT_THROW(repository_->search("One"), std::logic_error);
        // The refusal is thrown from the call itself and does not arrive through the completion
        // handler, which is why the handler can be empty.
        EXPECT_THROW(repository_->deleteFolder("Work", VaultItemType::password, [](std::exception_ptr) {}),
                     std::logic_error);
    }).join();
    // A refused call must stop before its first effect: no secret for item 1, no folder and no
    // posted notification.
    EXPECT_EQ(existence(VaultKeychainStore::kPasswordPrefix, 1), SecretExistence::missing);
    EXPECT_TRUE(store_.loadFolders().empty());
    EXPECT_TRUE(takePosted().empty());
}

} // namespace
} // namespace quorvel
