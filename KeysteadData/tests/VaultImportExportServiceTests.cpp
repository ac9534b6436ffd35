/*
 * Runs imports and exports between whole vaults and checks the lists, secrets, folders,
 * notifications, log lines and snapshot files that result. Documents come from exporting one
 * vault, from encoding a container or from literal text, and go into the fixture's vault_, into
 * fresh_ or into a vault made for one case. Faults are injected into the keychain through faults_
 * or into the metadata through FaultyVaultMetadataStore. Several tests reload a second repository
 * over the same stores, to compare what one repository holds with what was really stored.
 */
#include "KeysteadData/ImportExport/VaultExportFormat.hpp"
#include "KeysteadData/ImportExport/VaultImportExportService.hpp"
#include "KeysteadData/Vault/VaultListOrdering.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"

#include "VaultImportExportTestSupport.hpp"

#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace quorvel::vault_import_export_service_tests {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace std::chrono_literals;
using testing_support::certificateItem;
using testing_support::EveryKind;
using testing_support::FaultyVaultMetadataStore;
using testing_support::FreshVault;
using testing_support::kT0;
using testing_support::noteItem;
using testing_support::passwordItem;
using testing_support::secretText;
using testing_support::sshKeyItem;
using testing_support::uuid;
using testing_support::VaultRepositoryFixture;
using Policy = VaultImportConflictPolicy;
using ErrorKind = VaultImportExportError::Kind;
using Notifier = VaultExternalChangeNotifier;

// The span is a view and copies nothing, so the text must outlive it; callers pass literals or
// named strings.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The result can be compared directly with an ErrorKind, because an optional equals a plain value
// only when it holds that value.
std::optional<ErrorKind> failureOf(const std::function<void()>& run) {
    return quorvel::testing::kindThrownBy<VaultImportExportError>(run);
}

// The fixture's vault (over the keychain whose faults a test injects) with
// the service, and a fresh vault elsewhere to export from or into.
class VaultImportExportServiceTest : public VaultRepositoryFixture {
protected:
    // The members below are built before this body runs, so vault_ already exists here and its
    // lists are read before a test begins.
    VaultImportExportServiceTest() { vault_->reload(); }

    // The account is built from the secret's prefix and the identifier of item n, and that is what
    // singles out one secret of one item; partition and service are given no value. Other items,
    // and other secrets of the same item, have other accounts.
    void failKeychain(platform::KeychainOperation operation, std::string_view prefix, int n,
                      platform::OSStatus status) {
        faults_->inject({.operation = operation,
                         .status = status,
                         .partition = std::nullopt,
                         .service = std::nullopt,
                         .account = VaultKeychainStore::secretKey(prefix, uuid(n)),
                         .times = std::nullopt});
    }

    // Relies on the prefix that subscription_ puts in front of each message, so the two must keep
    // the same wording. Info lines are left out, since a successful import or export may log those
    // too.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& line : log_) {
            if (line.starts_with("error: ")) {
                out.push_back(line);
            }
        }
        return out;
    }

    // The order of these members matters. The callback in subscription_ appends to log_, so log_
    // is declared first and destroyed after it. In the same way logger_ is given output_, and
    // vault_ is given the address of service_, so each comes after what it is given.
    std::ostringstream output_;
    CoreLogger logger_{output_, clock_};
    std::vector<std::string> log_;
    CoreLogger::Subscription subscription_ =
        logger_.logSubject().subscribe([this](const CoreLogger::LogEntry& entry) {
            // Every entry that is not an error gets the info prefix, whatever its type.
            log_.push_back((entry.type == CoreLogger::LogType::error ? "error: " : "info: ") + entry.message);
        });
    VaultImportExportService service_{logger_, clock_};
    std::unique_ptr<VaultRepository> vault_ = makeRepository(nullptr, &service_);
    FreshVault fresh_{clock_};
};

// An import names each folder once per item; the folders it ensures, held
// and stored, are the ones adding the same items one by one ensures.
TEST_F(VaultImportExportServiceTest, AnImportEnsuresTheFoldersThatAddingItsItemsOneByOneDoes) {
    VaultExportAllContainer container;
    container.exportedAt = kT0;
    // Work/Team occurs four times, once with outer slashes that normalisation must remove, and one
    // item has no folder at all.
    const std::vector<std::optional<std::string>> paths = {"Work/Team",  "Work/Team", "/Work/Team/", "Home",
                                                           std::nullopt, "Work/Team", "Home/Bills"};
    for (std::size_t n = 0; n < paths.size(); ++n) {
        container.passwords.push_back(
            passwordItem(static_cast<int>(n) + 1, "password " + std::to_string(n), kT0, paths[n]));
    }
    // The same path under a second kind shows that a folder already ensured for passwords still
    // has to be ensured for API keys.
    auto apiKey = testing_support::apiKeyItem(50, "key");
    apiKey.common.folderPath = "Work/Team";
    container.apiKeys.push_back(apiKey);
    const auto document = VaultExportFormat::encodeAllExport(container);

    // Seven passwords and one API key give eight; the item without a folder counts like the rest.
    EXPECT_EQ(fresh_.repository.importData(document.span(), Policy::keepExisting),
              static_cast<std::int64_t>(paths.size()) + 1);
    FreshVault oneByOne(clock_, "one by one");
    for (const auto& item : container.passwords) {
        oneByOne.repository.addPassword(item);
    }
    oneByOne.repository.addAPIKey(apiKey);

    EXPECT_EQ(fresh_.repository.folders(), oneByOne.repository.folders());
    EXPECT_EQ(fresh_.metadata.loadFolders(), oneByOne.metadata.loadFolders());
    // Without this, two vaults that both ended with no folders would pass as equal.
    EXPECT_FALSE(fresh_.repository.folders().empty());
}

TEST_F(VaultImportExportServiceTest, EveryKindRoundTripsIntoAFreshVaultWithOneNotificationPerKind) {
    const auto items = EveryKind::make();
    items.storeIn(*vault_);
    const auto all = vault_->exportAllItemsData();

    std::vector<std::string> announced;
    [[maybe_unused]] const auto observer =
        fresh_.local.addObserver(std::nullopt, std::nullopt, {},
                                 [&](const platform::Notification& n) { announced.push_back(n.name); });
    EXPECT_EQ(fresh_.repository.importData(all.span(), Policy::keepExisting), 5);
    // The vectors are compared whole, so the order of the kinds is fixed here as well as their
    // number.
    EXPECT_EQ(announced, (std::vector<std::string>{std::string(Notifier::passwordsDidChange),
                                                   std::string(Notifier::apiKeysDidChange),
                                                   std::string(Notifier::certificatesDidChange),
                                                   std::string(Notifier::notesDidChange),
                                                   std::string(Notifier::sshKeysDidChange)}))
        << "one notification per kind, not per item";
    auto& target = fresh_.repository;
    ASSERT_EQ(target.totalItemCount(), 5);
    // Looking an item up by its list record gives the full item with its secret, so these
    // comparisons reach past the lists into the keychain.
    EXPECT_EQ(target.password(target.passwords().at(0)), items.password);
    EXPECT_EQ(target.apiKey(target.apiKeys().at(0)), items.apiKey);
    EXPECT_EQ(target.certificate(target.certificates().at(0)), items.certificate);
    EXPECT_EQ(target.note(target.notes().at(0)), items.note);
    EXPECT_EQ(target.sshKey(target.sshKeys().at(0)), items.sshKey);
    // The snapshot is written by work waiting on the executor, which a test has to run by hand.
    // The peek below gives EOF for a missing file as well as for an empty one.
    fresh_.executor.runPending();
    EXPECT_NE(std::ifstream(fresh_.snapshots.fileURL()).peek(), EOF) << "the snapshot was written at the end";

    // Each one-kind document imports into a vault of its own as well.
    for (const auto type : allVaultItemTypes) {
        FreshVault other(clock_, "other-" + std::string(rawValue(type)));
        const auto one = vault_->exportItemsData(type);
        EXPECT_EQ(other.repository.detectImportPayloadKind(one.span()), VaultImportPayloadKind::item(type));
        EXPECT_EQ(other.repository.importData(one.span(), Policy::keepExisting), 1) << rawValue(type);
        EXPECT_EQ(other.repository.totalItemCount(), 1);
    }
}

TEST_F(VaultImportExportServiceTest, KeepingExistingItemsSkipsOnlyThoseWhoseSecretIsStillThere) {
    // Stored here: a password with its secret, one whose secret is gone,
    // one the keychain will not answer for, and an SSH key without its
    // private half.
    vault_->addPassword(passwordItem(1, "kept"));
    vault_->addPassword(passwordItem(2, "secret gone"));
    vault_->addPassword(passwordItem(3, "unanswered"));
    vault_->addSSHKey(sshKeyItem(4, "half"));
    secrets_.deletePassword(uuid(2));
    // Goes around the repository, so the SSH key stays listed while its private half is gone. The
    // assertion makes sure there was an entry to remove, as otherwise the case would test nothing.
    ASSERT_EQ(keychain_.remove(
                  rawQuery(platform::KeychainPartition::dataProtection, VaultKeychainStore::kService,
                           VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPrivateKeyPrefix, uuid(4)))),
              platform::errSecSuccess);
    // This status says that the keychain would not answer, not that the secret is missing. Item 3
    // must therefore count as still there, or an import into a locked keychain would replace good
    // items.
    failKeychain(platform::KeychainOperation::copyMatching, VaultKeychainStore::kPasswordPrefix, 3,
                 platform::errSecInteractionNotAllowed);

    // The same identifiers elsewhere, renamed.
    fresh_.repository.addPassword(passwordItem(1, "new 1"));
    fresh_.repository.addPassword(passwordItem(2, "new 2"));
    fresh_.repository.addPassword(passwordItem(3, "new 3"));
    fresh_.repository.addSSHKey(sshKeyItem(4, "new 4"));
    const auto document = fresh_.repository.exportAllItemsData();

    // Four items are in the document and two of them, 1 and 3, count as already here. Items 2 and
    // 4 have lost a secret, so they are open to replacement, and the import below brings in
    // exactly those two.
    EXPECT_EQ(vault_->previewImport(document.span()), (VaultImportPreview{4, 2}));
    EXPECT_EQ(vault_->importData(document.span(), Policy::keepExisting), 2);
    // Cleared only now, because the preview and the import both have to meet the unanswered
    // lookup.
    faults_->clearFaults();
    std::map<std::string, std::string> names;
    for (const auto& record : vault_->passwords()) {
        names[record.id().uppercaseString()] = record.name;
    }
    EXPECT_EQ(names[uuid(1).uppercaseString()], "kept");
    EXPECT_EQ(names[uuid(2).uppercaseString()], "new 2");
    EXPECT_EQ(names[uuid(3).uppercaseString()], "unanswered");
    EXPECT_EQ(vault_->sshKeys().at(0).name, "new 4");

    // Overwriting replaces them all.
    EXPECT_EQ(vault_->importData(document.span(), Policy::overwriteExisting), 4);
    for (const auto& record : vault_->passwords()) {
        EXPECT_TRUE(record.name.starts_with("new ")) << record.name;
    }
}

TEST_F(VaultImportExportServiceTest, AnOverwriteIsDatedAfterTheStoredCopyAndRepeatedIdentifiersMeetTheFirst) {
    // An hour ahead of the clock, so that neither the present time nor the date in the document is
    // later than the stored copy of item 1.
    const auto future = platform::floorToWholeSeconds(clock_.now()) + 3600s;
    vault_->addPassword(passwordItem(1, "stored", future));
    vault_->addPassword(passwordItem(2, "stored", kT0));
    fresh_.repository.addPassword(passwordItem(1, "imported", kT0));
    fresh_.repository.addPassword(passwordItem(2, "imported", kT0));
    const auto document = fresh_.repository.exportItemsData(VaultItemType::password);

    EXPECT_EQ(vault_->importData(document.span(), Policy::overwriteExisting), 2);
    const auto& records = vault_->passwords();
    // Searches the list anew on each call and hands back a copy of the record. The item must be in
    // the list, since the result of the search is used without a check.
    const auto of = [&](int n) {
        return *std::ranges::find_if(records, [&](const auto& r) { return r.id() == uuid(n); });
    };
    EXPECT_EQ(of(1).name, "imported");
    EXPECT_EQ(of(1).common.modifiedAt, future) << "a millisecond later, stored in whole seconds";
    // Item 2 is expected at the clock's time cut to whole seconds. Only item 1, whose stored copy
    // lies ahead of the clock, needs a date derived from that copy.
    EXPECT_EQ(of(2).common.modifiedAt, platform::floorToWholeSeconds(clock_.now()));

    // One new identifier twice in a document.
    auto twice = json::parse(std::string(fresh_.repository.exportItemsData(VaultItemType::password).view()));
    // Both records get the same identifier and only the second gets another name, so the name
    // tells later which of the two ended up in the vault.
    twice["items"][0]["id"] = uuid(9).uppercaseString();
    twice["items"][1]["id"] = uuid(9).uppercaseString();
    twice["items"][1]["name"] = "second";
    const std::string doubled = json::dump(twice);
    // The preview sets each record against the vault and not against the other records, so it
    // reports two items and no conflict. The import that follows counts one, because by then the
    // second record meets the first.
    EXPECT_EQ(vault_->previewImport(bytesOf(doubled)), (VaultImportPreview{2, 0}));
    EXPECT_EQ(vault_->importData(bytesOf(doubled), Policy::keepExisting), 1);
    EXPECT_EQ(of(9).name, "imported");
    // When overwriting, both records count and the later one wins, whereas keepExisting let the
    // first one stand.
    EXPECT_EQ(vault_->importData(bytesOf(doubled), Policy::overwriteExisting), 2);
    EXPECT_EQ(of(9).name, "second");
}

// An import is all or nothing: a failure at any point, an item's secret
// midway or the lists' one write at the end, leaves the vault as it was, in
// this repository and for any other reading the stores, announces nothing,
// and the same import after the fault succeeds whole.
TEST_F(VaultImportExportServiceTest, AFailedImportLeavesTheVaultAsItWas) {
    EveryKind::make().storeIn(fresh_.repository);
    const auto all = fresh_.repository.exportAllItemsData();
    const struct {
        const char* name;
        std::function<void(FaultyVaultMetadataStore&)> fault;
        // Empty for the metadata faults, whose exception is expected to pass through as it is and
        // not as a VaultImportExportError; the second catch below takes those.
        std::optional<ErrorKind> error;
        const char* logged;
    } cases[] = {
        {"the certificate's secret",
         [this](auto&) {
             failKeychain(platform::KeychainOperation::add, VaultKeychainStore::kCertificatePrefix, 3,
                          platform::errSecIO);
         },
         ErrorKind::itemSaveFailed, "error: Failed to import certificate item "},
        {"the notes' list at the end", [](auto& store) { store.failOn("mergeNotes"); }, std::nullopt,
         nullptr},
        {"the folder list at the end", [](auto& store) { store.failOn("mergeFolders"); }, std::nullopt,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with a successful import, so the next one has to empty the vault first.
        // Item 20 in Home is then the content that must survive the failure.
        vault_->deleteAllItems();
        vault_->addPassword(passwordItem(20, "kept", kT0, "Home"));
        FaultyVaultMetadataStore faulty(store_);
        // This repository reaches its lists through faulty, while the one made further down does
        // not and so stands for an outside reader of the same stores.
        const auto through = makeRepository(nullptr, &service_, true, &faulty);
        through->reload();
        const auto before = through->passwords();
        // Drops what the set-up logged and posted, so that the later checks see only what the
        // import itself did.
        log_.clear();
        takePosted();
        // The fault goes in last because the set-up and the reload above need working stores.
        c.fault(faulty);

        bool threw = false;
        try {
            through->importData(all.span(), Policy::keepExisting);
        } catch (const VaultImportExportError& error) {
            threw = true;
            // The kind is wrapped in an optional so that it can be compared with an empty
            // expectation: a metadata failure that arrived as this error type would fail here.
            EXPECT_EQ(std::optional(error.kind()), c.error);
            if (c.error) {
                EXPECT_TRUE(error.description().starts_with(
                    "Failed to save imported Certificates item to Keychain: "))
                    << error.description();
                EXPECT_TRUE(error.underlying());
            }
        } catch (const std::exception& error) {
            threw = true;
            EXPECT_FALSE(c.error) << error.what();
        }
        EXPECT_TRUE(threw) << "the import went through";

        faults_->clearFaults();
        faulty.heal();
        const auto other = makeRepository();
        // Both repositories read the stores again, so these checks are about what the failed
        // import left stored.
        for (VaultRepository* repository : {through.get(), other.get()}) {
            repository->reload();
            EXPECT_EQ(repository->passwords(), before);
            EXPECT_TRUE(repository->apiKeys().empty());
            EXPECT_TRUE(repository->certificates().empty());
            EXPECT_TRUE(repository->notes().empty());
            EXPECT_TRUE(repository->sshKeys().empty());
            EXPECT_EQ(repository->folders().count(VaultItemType::apiKey), 0U);
        }
        // Items 1 and 2 are the password and the API key, whose secrets may have been written
        // before the failure and must be gone again. Item 20 had its secret before the import and
        // must keep it.
        EXPECT_EQ(existence(VaultKeychainStore::kPasswordPrefix, 1), SecretExistence::missing);
        EXPECT_EQ(existence(VaultKeychainStore::kAPIKeyPrefix, 2), SecretExistence::missing);
        EXPECT_EQ(existence(VaultKeychainStore::kPasswordPrefix, 20), SecretExistence::present);
        EXPECT_TRUE(takePosted().empty());
        const auto errorLines = errors();
        if (c.logged) {
            ASSERT_EQ(errorLines.size(), 1U);
            EXPECT_TRUE(errorLines[0].starts_with(c.logged + uuid(3).uppercaseString() + ": "))
                << errorLines[0];
        }

        // The same repository takes the same document once the fault is gone. Its one password
        // joins item 20, which makes two, and the other kinds hold one item each.
        EXPECT_EQ(through->importData(all.span(), Policy::keepExisting), 5);
        EXPECT_EQ(through->passwords().size(), 2U);
        EXPECT_EQ(through->sshKeys().size(), 1U);
        EXPECT_EQ(existence(VaultKeychainStore::kCertificatePrefix, 3), SecretExistence::present);
    }
}

// A long import adds its new items together, their records made beside the
// keychain's writes: the lists end as the adds one by one would leave them
// (a replacement between two runs of adds, a deleted item's return dated
// past its tombstone, every item once and in item order), and a secret that
// fails midway leaves the vault as it was, naming that item.
TEST_F(VaultImportExportServiceTest, ALongImportListsItsItemsAsSingleAddsWouldAndFailsWhole) {
    constexpr int kFirst = 100;
    constexpr int kCount = 150;
    vault_->addPassword(passwordItem(7, "returning"));
    // Adding item 7 and deleting it leaves the tombstone that its return in the document has to
    // get past.
    vault_->deletePassword(uuid(7));
    vault_->addPassword(passwordItem(20, "kept", kT0, "Home"));
    VaultExportAllContainer container;
    container.exportedAt = kT0;
    // 37 and 150 share no factor, so the 150 names are all different but scattered: n = 100, 101
    // and 102 give password 100, password 137 and password 24. The remainder by 3 spreads the
    // items over three folders.
    for (int n = kFirst; n < kFirst + kCount; ++n) {
        // Names out of item order, so that the lists must be put in order.
        container.passwords.push_back(passwordItem(n, "password " + std::to_string((n * 37) % kCount), kT0,
                                                   "Team " + std::to_string(n % 3)));
        // Item 175 is the 76th of the run. After it come the replacement of item 20 and the return
        // of item 7, then the other 74 items, which makes 152 in the document.
        if (n == kFirst + kCount / 2) {
            container.passwords.push_back(passwordItem(20, "replaced", kT0, "Home"));
            container.passwords.push_back(passwordItem(7, "returning"));
        }
    }
    const auto document = VaultExportFormat::encodeAllExport(container);
    const auto before = vault_->passwords();
    takePosted();

    // Integer division makes this item 137, which has 37 items before it, so the failure falls
    // inside the first run of adds and well before the replacement of item 20.
    constexpr int kFailing = kFirst + kCount / 4;
    failKeychain(platform::KeychainOperation::add, VaultKeychainStore::kPasswordPrefix, kFailing,
                 platform::errSecIO);
    EXPECT_EQ(failureOf([&] { vault_->importData(document.span(), Policy::overwriteExisting); }),
              ErrorKind::itemSaveFailed);
    faults_->clearFaults();
    const auto errorLines = errors();
    ASSERT_EQ(errorLines.size(), 1U);
    EXPECT_TRUE(errorLines[0].starts_with("error: Failed to import password item " +
                                          uuid(kFailing).uppercaseString() + ": "))
        << errorLines[0];
    const auto other = makeRepository();
    other->reload();
    // vault_ is not reloaded here, so its lists are checked as the failed import left them in
    // memory, while the other repository has just read the stores.
    for (VaultRepository* repository : {vault_.get(), other.get()}) {
        EXPECT_EQ(repository->passwords(), before);
    }
    // These are the first item, the last one before the failure, the failing item and the last in
    // the document. None may keep a secret, whether or not its write had been reached.
    for (const int n : {kFirst, kFailing - 1, kFailing, kFirst + kCount - 1}) {
        EXPECT_EQ(existence(VaultKeychainStore::kPasswordPrefix, n), SecretExistence::missing) << n;
    }
    EXPECT_TRUE(takePosted().empty());

    EXPECT_EQ(vault_->importData(document.span(), Policy::overwriteExisting), kCount + 2);
    const auto held = vault_->passwords();
    other->reload();
    EXPECT_EQ(held, other->passwords());
    ASSERT_EQ(held.size(), static_cast<std::size_t>(kCount + 2));
    EXPECT_TRUE(VaultListOrdering::isInItemOrder(held));
    // The size alone would not notice one item listed twice while another is absent; counting the
    // distinct identifiers does.
    std::set<platform::Uuid> ids;
    for (const auto& record : held) {
        ids.insert(record.id());
    }
    EXPECT_EQ(ids.size(), held.size());
    const auto of = [&](int n) {
        return *std::ranges::find_if(held, [&](const auto& record) { return record.id() == uuid(n); });
    };
    EXPECT_EQ(of(20).name, "replaced");
    // The margin of one second allows for the fraction that a stored date loses: the present time
    // cut to whole seconds is still later than the present time less one second.
    EXPECT_GT(of(7).common.modifiedAt, clock_.now() - 1s);
    EXPECT_EQ(of(kFailing).common.folderPath, "Team " + std::to_string(kFailing % 3));
    for (const int n : {7, kFirst, kFailing, kFirst + kCount - 1}) {
        // Reads back the secrets of the returning item and of items at both ends and at the
        // earlier point of failure, to show that each secret went under its own identifier.
        EXPECT_EQ(secretText(vault_->password(of(n)).password), "pw-secret-" + std::to_string(n)) << n;
    }
    // Home from item 20, together with Team 0, Team 1 and Team 2.
    EXPECT_EQ(vault_->folders().at(VaultItemType::password).size(), 4U);

    // A run with nothing between its adds hands its records' stored form
    // (whole seconds) on to the list's write, which keeps what a read gives.
    VaultExportAllContainer more;
    more.exportedAt = kT0;
    for (int n = 400; n < 400 + kCount; ++n) {
        // The 1500ms leave half a second in every date. A held record that kept it would differ
        // from the same record read back from the store, and the comparison below would fail.
        more.passwords.push_back(passwordItem(n, "more " + std::to_string((n * 37) % kCount), kT0 + 1500ms));
    }
    EXPECT_EQ(vault_->importData(VaultExportFormat::encodeAllExport(more).span(), Policy::keepExisting),
              kCount);
    other->reload();
    EXPECT_EQ(vault_->passwords(), other->passwords());
    // The 152 items from before and the 150 new ones make 302.
    EXPECT_EQ(vault_->passwords().size(), static_cast<std::size_t>(2 * kCount + 2));
    for (const auto& record : vault_->passwords()) {
        EXPECT_EQ(record.common.modifiedAt, platform::floorToWholeSeconds(record.common.modifiedAt));
    }
}

// A long import of every kind saves its items' secrets as one run: each
// reads back as the item gave it (a certificate without a private key
// stores none), and a secret left over under an identifier the vault does
// not list is written over as a single add writes it.
TEST_F(VaultImportExportServiceTest, ALongImportOfEveryKindStoresEachSecretAsItsAddWould) {
    constexpr int kEach = 70;
    VaultExportAllContainer container;
    container.exportedAt = kT0;
    // Each kind has its own range of identifiers, so none is shared. 31 and 70 have no common
    // factor, so the 70 names are all used once, out of order: item 0, item 31, item 62, item 23
    // and so on.
    for (int n = 0; n < kEach; ++n) {
        const auto name = "item " + std::to_string((n * 31) % kEach);
        container.passwords.push_back(passwordItem(1000 + n, name));
        container.apiKeys.push_back(apiKeyItem(2000 + n, name));
        // Even n get a private key and odd n do not, which gives 35 certificates of each sort for
        // the check at the end.
        container.certificates.push_back(certificateItem(3000 + n, name, n % 2 == 0));
        container.secureNotes.push_back(noteItem(4000 + n, name));
        container.sshKeys.push_back(sshKeyItem(5000 + n, name));
    }
    // Identifiers 1005 and 5040 are those of the password with n = 5 and the SSH key with n = 40.
    // Only their secrets exist and no list names them, so keepExisting has no item to keep, and
    // the new secrets must take the place of the old.
    const std::string_view leftOver = "left over";
    secrets_.savePassword(bytesOf(leftOver), uuid(1005));
    secrets_.saveSSHKeyPair(bytesOf(leftOver), bytesOf(leftOver), uuid(5040));
    const auto document = VaultExportFormat::encodeAllExport(container);

    // All 350 items count, including the two whose identifiers already had a secret.
    EXPECT_EQ(vault_->importData(document.span(), Policy::keepExisting), 5 * kEach);
    const auto other = makeRepository();
    other->reload();
    for (VaultRepository* repository : {vault_.get(), other.get()}) {
        ASSERT_EQ(repository->totalItemCount(), 5 * kEach);
        // The lists are kept in item order and not in the document's order, so each record is
        // looked up by its identifier and not by its position.
        const auto find = [](const auto& records, const auto& item) {
            return *std::ranges::find_if(records,
                                         [&](const auto& record) { return record.id() == item.id(); });
        };
        for (int n = 0; n < kEach; ++n) {
            const auto at = static_cast<std::size_t>(n);
            EXPECT_EQ(repository->password(find(repository->passwords(), container.passwords[at])),
                      container.passwords[at]);
            EXPECT_EQ(repository->apiKey(find(repository->apiKeys(), container.apiKeys[at])),
                      container.apiKeys[at]);
            EXPECT_EQ(repository->certificate(find(repository->certificates(), container.certificates[at])),
                      container.certificates[at]);
            EXPECT_EQ(repository->note(find(repository->notes(), container.secureNotes[at])),
                      container.secureNotes[at]);
            EXPECT_EQ(repository->sshKey(find(repository->sshKeys(), container.sshKeys[at])),
                      container.sshKeys[at]);
            EXPECT_EQ(existence(VaultKeychainStore::kCertificatePrivateKeyPrefix, 3000 + n),
                      n % 2 == 0 ? SecretExistence::present : SecretExistence::missing);
        }
    }
}

// A long change's snapshot text is made while the change commits and
// handed on to the write after it: each file written then says what a text
// made whole from the held lists says, through later changes too.
TEST_F(VaultImportExportServiceTest, ALongImportsSnapshotIsTheOneMadeWholeAfterIt) {
    // Writes vault_'s held lists with a store created for this one call, in a folder emptied
    // first, so nothing made for an earlier snapshot can slip in. The saved time comes from
    // clock_, and the vault's own file has to agree with that too.
    const auto wholeText = [&] {
        const auto folder = platform::paths::temporaryDirectory() / "whole-snapshot";
        fs::remove_all(folder);
        VaultCLIMetadataSnapshotStore whole(folder);
        whole.saveLists({.savedAt = clock_.now(),
                         .passwords = vault_->passwords(),
                         .apiKeys = vault_->apiKeys(),
                         .certificates = vault_->certificates(),
                         .notes = vault_->notes(),
                         .sshKeys = vault_->sshKeys(),
                         .folders = vault_->folders()});
        std::ifstream in(whole.fileURL());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The identifiers start at first, so calling this again with the same first names the same 150
    // items. The third step relies on that to replace what the first one imported.
    const auto longImport = [&](int first, const std::string& name, Policy policy) {
        VaultExportAllContainer container;
        container.exportedAt = kT0;
        for (int n = first; n < first + 150; ++n) {
            container.passwords.push_back(passwordItem(n, name + " " + std::to_string((n * 37) % 150), kT0,
                                                       "Team " + std::to_string(n % 3)));
        }
        EXPECT_EQ(vault_->importData(VaultExportFormat::encodeAllExport(container).span(), policy), 150);
    };
    // Each step starts from the vault that the one before it left, so their order matters.
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"a long import into an empty vault", [&] { longImport(100, "first", Policy::keepExisting); }},
        {"one item changed after it",
         [&] { vault_->updatePassword(passwordItem(120, "renamed", kT0 + 2s, "Elsewhere")); }},
        {"a long import over the same items", [&] { longImport(100, "second", Policy::overwriteExisting); }},
        {"another process's change, then a long import",
         [&] {
             // This change reaches the stores through another repository, so any text vault_ made
             // earlier no longer describes them. The long import that follows must produce a
             // snapshot that includes these items as well.
             const auto other = makeRepository();
             other->reload();
             EveryKind::make().storeIn(*other);
             longImport(400, "third", Policy::keepExisting);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Without this the write would still be waiting, and the file would show the state before
        // the step.
        executor_.runPending();
        const auto written = snapshotText();
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(written, wholeText());
    }
}

TEST_F(VaultImportExportServiceTest, FolderExportsTakeTheSubtreeAndLeaveOutWhatCannotBeRead) {
    vault_->addPassword(passwordItem(1, "api", kT0, "Work/API"));
    vault_->addPassword(passwordItem(2, "deep", kT0, "Work/API/v2"));
    vault_->addPassword(passwordItem(3, "work", kT0, "Work"));
    // Workshop only begins with the same letters as Work and is no part of its subtree; the item
    // after it has no folder. Neither may appear in an export of Work.
    vault_->addPassword(passwordItem(4, "shop", kT0, "Workshop"));
    vault_->addPassword(passwordItem(5, "top"));
    // A document of one kind keeps its records under "items", while one of every kind has a list
    // for each kind, so the caller says which list to read. The names come back in the order of
    // the document.
    const auto names = [](const platform::SecretBytes& document, std::string_view list) {
        std::vector<std::string> out;
        const auto parsed = json::parse(document.view());
        for (const auto& record : parsed.at(json::JsonString(list))) {
            out.push_back(json::asString(record.at("name"), "name"));
        }
        return out;
    };
    // The path is normalised to Work/API before it is matched. The export takes the item in
    // Work/API/v2 along but not the one in the parent folder Work.
    EXPECT_EQ(names(vault_->exportFolderItemsData(" Work / API ", VaultItemType::password), "items"),
              (std::vector<std::string>{"api", "deep"}));
    EXPECT_EQ(names(service_.exportFolderData("Work", std::nullopt, *vault_), "passwords"),
              (std::vector<std::string>{"api", "deep", "work"}));
    // The repository hands every kind of a folder on as the service makes it.
    EXPECT_EQ(names(vault_->exportFolderItemsData("Work", std::nullopt), "passwords"),
              (std::vector<std::string>{"api", "deep", "work"}));
    // A path that normalises to nothing is an error and is not taken as a request for the whole
    // vault.
    EXPECT_EQ(failureOf([&] { vault_->exportFolderItemsData(" / /", VaultItemType::password); }),
              ErrorKind::invalidFolderPath);

    // A certificate without its private key goes without it, silently; an
    // SSH key whose private half cannot be read stays out, with a log line.
    vault_->addCertificate(certificateItem(6, "no key", false));
    vault_->addSSHKey(sshKeyItem(7, "locked"));
    vault_->addSSHKey(sshKeyItem(8, "open"));
    failKeychain(platform::KeychainOperation::copyMatching, VaultKeychainStore::kSSHPrivateKeyPrefix, 7,
                 platform::errSecIO);
    const auto certificates = json::parse(vault_->exportItemsData(VaultItemType::certificate).view());
    EXPECT_FALSE(certificates.at("items").at(0).contains("privateKeyData"));
    EXPECT_EQ(names(vault_->exportItemsData(VaultItemType::sshKey), "items"),
              std::vector<std::string>{"open"});
    // errors() covers the whole test, so finding a single line also shows that the certificate
    // without a private key was exported without logging an error.
    const auto errorLines = errors();
    ASSERT_EQ(errorLines.size(), 1U);
    EXPECT_TRUE(
        errorLines[0].starts_with("error: Failed to export SSH key item " + uuid(7).uppercaseString() + ": "))
        << errorLines[0];
}

TEST_F(VaultImportExportServiceTest, AnUnreadableDocumentFailsBeforeTheVaultIsRead) {
    // No fault is set on this store; it serves to record calls. The takeCalls below drops those
    // made while the repository was set up, so the last check sees only what the failing requests
    // did.
    FaultyVaultMetadataStore watched(store_);
    auto vault = makeRepository(nullptr, &service_, true, &watched);
    watched.takeCalls();
    EXPECT_EQ(failureOf([&] { vault->importData(bytesOf("not JSON"), Policy::keepExisting); }),
              ErrorKind::invalidJSON);
    // A document of every kind is decoded whole before the vault is read.
    EXPECT_EQ(failureOf([&] {
                  // The text is valid JSON and names a format and a version, and what is wrong
                  // lies deeper: the list of API keys is absent and the only password has a number
                  // as its identifier. This still counts as invalidJSON.
                  vault->importData(bytesOf(R"({"format": "quorvel.vault.export.all", "version": 1,
                      "exportedAt": "2025-03-04T05:06:07Z", "passwords": [{"id": 1}], "certificates": [],
                      "secureNotes": [], "sshKeys": []})"),
                                    Policy::keepExisting);
              }),
              ErrorKind::invalidJSON);
    // Valid JSON with an unknown format gets a kind of its own, which tells it apart from text
    // that cannot be decoded.
    EXPECT_EQ(failureOf([&] { vault->previewImport(bytesOf(R"({"format": "x", "version": 1})")); }),
              ErrorKind::unsupportedFormat);
    EXPECT_EQ(failureOf([&] { vault->exportFolderItemsData("", VaultItemType::apiKey); }),
              ErrorKind::invalidFolderPath);
    EXPECT_TRUE(watched.takeCalls().empty());
}

TEST_F(VaultImportExportServiceTest, FilesAreWrittenPrivatelyAndReadThroughTheBoundedRead) {
    vault_->addNote(noteItem(1, "n"));
    const fs::path file = platform::paths::temporaryDirectory() / "notes.json";
    // The stream is a temporary, so the file is written and closed before its mode is changed. The
    // export then meets an existing file that others may read, and must not take over that mode.
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms(0644));
    vault_->exportItems(file, VaultItemType::secureNote);
    EXPECT_EQ(platform::files::permissions(file), 0600U) << "an export never keeps a wider mode";
    EXPECT_EQ(log_.back(), "info: Exported secureNote items to " + file.string());

    EXPECT_EQ(fresh_.repository.previewImport(file, VaultItemType::secureNote), (VaultImportPreview{1, 0}));
    EXPECT_EQ(fresh_.repository.importItems(file, VaultItemType::secureNote, Policy::keepExisting), 1);
    // fresh_ keeps a log of its own, so the line about its import is looked for there and not in
    // log_.
    const auto written = fresh_.log.str();
    EXPECT_NE(written.find("Importing secureNote items from " + file.string()), std::string::npos) << written;

    // A FIFO is refused at once instead of blocking the import.
    const fs::path fifo = platform::paths::temporaryDirectory() / "pipe.json";
    // Nothing opens the other end of this FIFO, so an ordinary blocking open for reading would
    // wait for a writer and hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failureOf([&] {
                  fresh_.repository.importItems(fifo, VaultItemType::secureNote, Policy::keepExisting);
              }),
              ErrorKind::fileReadError);
    // The parent folder does not exist and the export does not create it; the failure is reported
    // as a write error.
    EXPECT_EQ(failureOf([&] {
                  vault_->exportItems(file.parent_path() / "missing" / "x.json", VaultItemType::secureNote);
              }),
              ErrorKind::fileWriteError);
}

} // namespace
} // namespace quorvel::vault_import_export_service_tests
