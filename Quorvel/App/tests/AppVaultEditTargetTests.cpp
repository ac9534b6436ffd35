/*
 * Stores one item of each of the five kinds and checks that an edit target is found only when a
 * listed entry's kind and identifier belong together.
 */
#include "Quorvel/App/AppVaultBrowser.hpp"
#include "Quorvel/App/AppVaultItemSaving.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace quorvel {
namespace {

using namespace testing_support;

class AppVaultEditTarget : public VaultRepositoryFixture {
protected:
    // Loads the repository before the test body adds to it.
    void SetUp() override { repository_->reload(); }
};

TEST_F(AppVaultEditTarget, OpensTheStoredItemOfTheListedKindAndNothingForAnotherKindsIdentifier) {
    repository_->addPassword(passwordItem(1, "GitHub"));
    repository_->addAPIKey(apiKeyItem(2, "Stripe"));
    repository_->addCertificate(certificateItem(3, "tls"));
    repository_->addNote(noteItem(4, "Recovery"));
    repository_->addSSHKey(sshKeyItem(5, "deploy"));
    VaultItemSavingAdapter vault(*repository_);
    for (const auto type : allVaultItemTypes) {
        SCOPED_TRACE(rawValue(type));
        // The identifiers follow the order of the kinds, so index 0 belongs to uuid(1) and index 4
        // to uuid(5).
        const int n = static_cast<int>(vaultKindIndex(type)) + 1;
        VaultListItem listed;
        listed.type = type;
        listed.id = uuid(n);
        const auto target = vaultItemEditTarget(vault, listed);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->index(), vaultKindIndex(type));
        std::visit([&](const auto& item) { EXPECT_EQ(item.id(), uuid(n)); }, *target);

        // Picks the next kind's identifier: 1 becomes 2, and 5 wraps to 1. That item exists, so
        // only its kind rules it out.
        listed.id = uuid(n % 5 + 1);
        EXPECT_FALSE(vaultItemEditTarget(vault, listed).has_value());
    }
}

} // namespace
} // namespace quorvel
