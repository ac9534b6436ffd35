#include "TestSupport/Vault/StubVaultRepository.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

using MinimalRepository = testing_support::StubVaultRepository;

TEST(VaultRepositoryInterfaceTests, FolderDeletionFailsWhereARepositoryHasNone) {
    MinimalRepository repository;
    int calls = 0;
    std::exception_ptr failure;
    repository.deleteFolder("Work/Old", VaultItemType::password, [&](std::exception_ptr error) {
        ++calls;
        failure = error;
    });
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const VaultRepositoryProvidingError& error) {
        EXPECT_EQ(VaultRepositoryProvidingError::domain, "VaultRepositoryProviding");
        EXPECT_EQ(static_cast<int>(error.code()), 1);
        EXPECT_EQ(error.description(), "Folder deletion is not supported by this repository.");
    }
}

TEST(VaultRepositoryInterfaceTests, TheSecondReloadEntryReloads) {
    MinimalRepository repository;
    EXPECT_FALSE(repository.hasLoadedVaultState());
    repository.refresh();
    EXPECT_EQ(repository.reloads, 1);
    EXPECT_TRUE(repository.hasLoadedVaultState());
}

} // namespace
} // namespace quorvel
