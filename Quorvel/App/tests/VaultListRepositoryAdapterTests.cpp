// The vault list's items over the real vault repository: each kind's item
// holds the texts its description lists that the stored record has, never a
// secret, and the secret is read apart, the one the description names.

#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace testing_support;

class VaultListAdapterKinds : public VaultRepositoryFixture {
protected:
    using Texts = std::vector<std::pair<std::string, std::string>>;

    // Copies the keys into strings so that the pairs compare with the expected ones. The order is
    // kept, so a test that compares the result checks the order of the texts as well.
    Texts texts(const VaultListItem& item) {
        Texts found;
        for (const auto& [key, value] : item.texts) {
            found.emplace_back(std::string(key), value);
        }
        return found;
    }

    VaultListRepositoryAdapter adapter_{*repository_};
};

TEST_F(VaultListAdapterKinds, EachKindsItemHoldsItsDescribedTextsAndTheSecretIsReadApart) {
    // The password and the certificate get the same date, so the different results expected below
    // come from the kind and not from the data.
    const auto expiry = kT0 + std::chrono::hours(24);
    auto password = passwordItem(1, "GitHub");
    password.website = "example.com";
    password.notes = "two-factor on";
    password.expiresAt = expiry;
    repository_->addPassword(password);
    repository_->addAPIKey(apiKeyItem(2, "Stripe"));
    auto certificate = certificateItem(3, "Web");
    certificate.expirationDate = expiry;
    repository_->addCertificate(certificate);
    repository_->addNote(noteItem(4, "Recovery"));
    repository_->addSSHKey(sshKeyItem(5, "Deploy"));
    // The items went straight into repository_, so the adapter is reloaded before its items are
    // read.
    adapter_.reload();

    // What one kind's item must show; n is the number the item was made with, and uuid(n) finds it
    // again.
    struct Case {
        VaultItemType type;
        int n;
        VaultListAdapterKinds::Texts texts;
        std::optional<platform::Date> expirationDate;
        std::string secret;
    };
    const std::vector<Case> cases{
        // A password's expiry is not a certificate's end of validity.
        {VaultItemType::password,
         1,
         {{"name", "GitHub"}, {"username", "user"}, {"website", "example.com"}, {"notes", "two-factor on"}},
         std::nullopt,
         "pw-secret-1"},
        // Texts the record lacks have no entry.
        {VaultItemType::apiKey, 2, {{"name", "Stripe"}}, std::nullopt, "key-secret-2"},
        {VaultItemType::certificate,
         3,
         {{"name", "Web"}, {"issuer", "CA"}, {"subject", "CN=x"}},
         expiry,
         "cert-secret-3"},
        {VaultItemType::secureNote, 4, {{"title", "Recovery"}}, std::nullopt, "note-secret-4"},
        {VaultItemType::sshKey,
         5,
         {{"name", "Deploy"},
          {"publicKey", "ssh-ed25519 AAAAC3Nz5"},
          {"comment", "me@host"},
          {"fingerprint", "SHA256:x"}},
         std::nullopt,
         "sshpriv-secret-5"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(vaultItemKind(each.type).rawValue));
        const auto items = adapter_.items(each.type);
        // Kept in a variable because the iterator found next points into it.
        const auto item = std::ranges::find_if(
            items, [&](const VaultListItem& listed) { return listed.id == uuid(each.n); });
        // Ends the whole test when the item is missing, since the checks below read through the
        // iterator.
        ASSERT_NE(item, items.end());
        EXPECT_EQ(item->type, each.type);
        // The full list is compared, so an extra text fails the test just as a missing one does. A
        // secret that slipped into the texts would show up here.
        EXPECT_EQ(texts(*item), each.texts);
        EXPECT_EQ(item->expirationDate, each.expirationDate);
        EXPECT_EQ(secretText(adapter_.secret(*item)), each.secret);
    }
}

} // namespace
} // namespace quorvel
