/*
 * Checks how the repository keeps its folder map and how search answers from the item lists. The
 * folder tests act through repository_, then compare its memory with what store_ holds and with
 * the announcements collected by takePosted, which they drain between steps. The fixture's clock
 * is advanced by hand, so a folder state's date tells which save wrote it. The search tests change
 * the lists after a first search to make sure that later answers follow.
 */
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using Notifier = VaultExternalChangeNotifier;
using Type = VaultItemType;

// What takePosted returns after exactly one folder announcement.
const std::vector<std::string> kFoldersPosted{std::string(Notifier::foldersDidChange)};

class VaultRepositoryFolders : public VaultRepositoryFixture {
protected:
    // Faults both operations because a write may create an item or replace one. Reads go on
    // working, so a call that finds nothing to write still succeeds.
    void failEveryWrite() {
        fault(platform::KeychainOperation::add, platform::errSecIO);
        fault(platform::KeychainOperation::update, platform::errSecIO);
    }
};

TEST_F(VaultRepositoryFolders, SavingTheMapRecordsEachRemovedAndAddedFolderOnce) {
    repository_->saveFolders({{Type::password, {"Old"}}});
    clock_.advance(10s);
    // Ten seconds after the first save, so states written by the second save can be told from
    // those of the first by their date.
    const Date changedAt = clock_.now();
    takePosted();

    // " New " is trimmed to "New". " " and "/" normalise to nothing, and a kind left without
    // folders drops out of the map instead of staying with an empty list.
    repository_->saveFolders({{Type::password, {" New "}}, {Type::apiKey, {" ", "/"}}});
    const VaultFolderMap expected{{Type::password, {"New"}}};
    EXPECT_EQ(repository_->folders(), expected);
    EXPECT_EQ(store_.loadFolders(), expected);
    const auto states = store_.loadFolderStates();
    // The last field marks a removal: true for Old, which the new map lacks, and false for New,
    // which it gained.
    EXPECT_NE(std::ranges::find(states, VaultFolderState{Type::password, "Old", changedAt, true}),
              states.end());
    EXPECT_NE(std::ranges::find(states, VaultFolderState{Type::password, "New", changedAt, false}),
              states.end());
    EXPECT_EQ(takePosted(), kFoldersPosted);

    clock_.advance(10s);
    // The clock has moved on, so a state written again would carry a new date and fail the
    // comparison. The announcement is still posted for an unchanged map.
    repository_->saveFolders(expected);
    EXPECT_EQ(store_.loadFolderStates(), states) << "an unchanged map records no state";
    EXPECT_EQ(takePosted(), kFoldersPosted);
}

TEST_F(VaultRepositoryFolders, AddFolderNormalisesAndEnsureFolderChangesMemoryFirst) {
    // A blank path ends before any effect: no folder, no state record and no announcement.
    repository_->addFolder("  ", Type::password);
    EXPECT_TRUE(repository_->folders().empty());
    EXPECT_TRUE(store_.loadFolderStates().empty());
    EXPECT_TRUE(takePosted().empty());

    repository_->addFolder(" Work / API ", Type::apiKey);
    const VaultFolderMap expected{{Type::apiKey, {"Work/API"}}};
    EXPECT_EQ(repository_->folders(), expected);
    EXPECT_EQ(store_.loadFolders(), expected);
    EXPECT_EQ(takePosted(), kFoldersPosted);

    failEveryWrite();
    EXPECT_NO_THROW(repository_->ensureFolder("Work/API", Type::apiKey)) << "a listed folder writes nothing";
    // The failure comes from the store after the list in memory has changed, so Keys stays listed
    // although it was not saved, and nothing is announced.
    EXPECT_ANY_THROW(repository_->ensureFolder(" Keys ", Type::sshKey));
    EXPECT_EQ(repository_->folders().at(Type::sshKey), std::vector<std::string>{"Keys"});
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(VaultRepositoryFolders, ItemFoldersAreListedWhenStoredAndWhenLoaded) {
    // The item's folder is normalised and enters the map in memory and in the store, yet only the
    // password change is announced, not a folder change.
    repository_->addPassword(passwordItem(1, "p", kT0, " Team / Infra "));
    EXPECT_EQ(repository_->folders().at(Type::password), std::vector<std::string>{"Team/Infra"});
    EXPECT_EQ(store_.loadFolders().at(Type::password), std::vector<std::string>{"Team/Infra"});
    EXPECT_EQ(takePosted(), std::vector<std::string>{std::string(Notifier::passwordsDidChange)});

    // An item stored by an older writer with a folder the map lacks.
    auto orphan = SSHKeyMetadata::make(sshKeyItem(2, "s"));
    orphan.common.folderPath = "Orphan";
    // Writes past the repository, so the folder map does not learn of Orphan until the reload
    // collects it from the record.
    store_.saveSSHKeys({orphan});
    // Gives the record its secrets, so the reload has no reason to treat it as an item that lost
    // them.
    secrets_.saveSSHKeyPair(bytes("pub"), bytes("priv"), uuid(2));

    repository_->reload();
    EXPECT_EQ(repository_->folders().at(Type::sshKey), std::vector<std::string>{"Orphan"});
    EXPECT_EQ(repository_->loadFolders().at(Type::sshKey), std::vector<std::string>{"Orphan"});
}

TEST_F(VaultRepositoryFolders, SearchLooksAtNamesAndAFewTextsButNeverAtSSHKeys) {
    auto mail = passwordItem(1, "Mail");
    mail.website = "mail.example";
    repository_->addPassword(mail);
    repository_->addPassword(passwordItem(2, "GitHub"));
    auto deploy = apiKeyItem(3, "Deploy");
    deploy.website = "api.github.com";
    repository_->addAPIKey(deploy);
    auto certificate = certificateItem(4, "TLS");
    certificate.subject = "CN=git.example";
    repository_->addCertificate(certificate);
    repository_->addNote(noteItem(5, "Digital"));
    repository_->addSSHKey(sshKeyItem(6, "git"));

    // Case is ignored and the text may sit anywhere: GitHub matches by name, Deploy by its website
    // api.github.com, TLS by its subject and Digital by the "git" in its middle. Mail has no such
    // text in its name or website.
    const auto found = repository_->search("GIT");
    EXPECT_EQ(namesOf(found.passwords), std::vector<std::string>{"GitHub"});
    EXPECT_EQ(namesOf(found.apiKeys), std::vector<std::string>{"Deploy"});
    EXPECT_EQ(namesOf(found.certificates), std::vector<std::string>{"TLS"});
    ASSERT_EQ(found.notes.size(), 1U);
    EXPECT_EQ(found.notes[0].title, "Digital");

    const auto none = repository_->search("nothing like it");
    EXPECT_TRUE(none.passwords.empty() && none.apiKeys.empty() && none.certificates.empty() &&
                none.notes.empty());
}

TEST_F(VaultRepositoryFolders, SearchFollowsEveryChangeOfTheListsAfterAnEarlierSearch) {
    repository_->addPassword(passwordItem(1, "Alpha"));
    repository_->addPassword(passwordItem(2, "Beta"));
    // Searching before the changes makes sure that anything kept from a search already exists when
    // the lists change.
    ASSERT_EQ(namesOf(repository_->search("alpha").passwords), std::vector<std::string>{"Alpha"});

    auto renamed = passwordItem(1, "Gamma");
    repository_->updatePassword(renamed);
    repository_->addPassword(passwordItem(3, "Alphabet"));
    repository_->deletePassword(uuid(2));
    // Alphabet was added after the first search and matches, while item 1 is now Gamma and no
    // longer does.
    EXPECT_EQ(namesOf(repository_->search("ALPHA").passwords), std::vector<std::string>{"Alphabet"})
        << "the renamed item's old name no longer matches";
    EXPECT_EQ(namesOf(repository_->search("gamma").passwords), std::vector<std::string>{"Gamma"});
    EXPECT_TRUE(repository_->search("beta").passwords.empty());

    // Another process's rename reaches search through the next reload.
    const auto other = makeRepository();
    other->reload();
    auto again = passwordItem(1, "Delta");
    other->updatePassword(again);
    // Until this reload repository_ still holds the name Gamma; afterwards the new name must match
    // and the old one must not.
    repository_->reload();
    EXPECT_EQ(namesOf(repository_->search("delta").passwords), std::vector<std::string>{"Delta"});
    EXPECT_TRUE(repository_->search("gamma").passwords.empty());
}

} // namespace
} // namespace quorvel
