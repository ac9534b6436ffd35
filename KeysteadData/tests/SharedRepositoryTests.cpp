#include "KeysteadData/CLI/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel {
namespace {

// The process-wide instances are wired from the real stores of this test's
// own home, so one round trip shows that composition holds together.
TEST(SharedRepositoryTest, ProcessWideVaultRepositoryWritesThroughTheRealStores) {
    auto& repository = VaultRepository::shared();
    repository.reload();
    EXPECT_TRUE(repository.passwords().empty());

    repository.addPassword(testing_support::passwordItem(1, "Deploy"));
    ASSERT_EQ(repository.passwords().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(VaultCLIMetadataSnapshotStore::shared().fileURL()));

    repository.reload();
    ASSERT_EQ(repository.passwords().size(), 1u);
    EXPECT_EQ(repository.passwords().front().name, "Deploy");
}

} // namespace
} // namespace quorvel
