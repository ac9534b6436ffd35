// What the vault leaves in the keychain and the command line's snapshot file
// for one item of every kind, pinned entry by entry: the secret entries with
// their accounts and bytes, the metadata and tombstone lists, the snapshot.

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quorvel {
namespace stored_record_pins {

using namespace testing_support;
namespace json = platform::json;
using platform::KeychainPartition;
using platform::SecretBytes;

// Every field set, every shared one away from its default.
VaultItemCommon everyField() {
    return everyCommonField("m-1", {"prod", "dev"});
}

// The one item here with an expiry and autoDestroyOnExpiry set, so both have a non-default value
// to be found in its metadata.
PasswordItem password() {
    return PasswordItem(uuid(1), {.name = "GitHub",
                                  .username = "octo",
                                  .password = SecretBytes(std::string_view("hunter2")),
                                  .website = "github.com",
                                  .notes = "n",
                                  .expiresAt = platform::parseISO8601("2031-01-01T00:00:00Z").value(),
                                  .autoDestroyOnExpiry = true,
                                  .common = everyField()});
}

APIKeyItem apiKey() {
    return APIKeyItem(uuid(2), {.name = "Stripe",
                                .key = SecretBytes(std::string_view("sk_live_1")),
                                .website = "stripe.com",
                                .notes = "n",
                                .common = everyField()});
}

// The private key holds a zero byte, so its length is passed explicitly: 3 + 1 + 5 = 9 bytes.
// Without it the view would end after "key" and the test would not notice a store that cuts
// secrets at a zero. The expiry, 48 hours after kT0, appears as 2024-01-12T08:00:00Z in the
// documents below.
CertificateItem certificate() {
    return CertificateItem(uuid(3), {.name = "TLS",
                                     .certificateData = SecretBytes(std::string_view("cert bytes")),
                                     .privateKeyData = SecretBytes(std::string_view("key\0bytes", 9)),
                                     .expirationDate = kT0 + std::chrono::hours(48),
                                     .issuer = "CA",
                                     .subject = "CN=x",
                                     .notes = "n",
                                     .common = everyField()});
}

SecureNoteItem note() {
    return SecureNoteItem(
        uuid(4),
        {.title = "Codes", .content = SecretBytes(std::string_view("1234")), .common = everyField()});
}

// The public key text ends up in two places, as bytes in its own keychain entry and as a string in
// the metadata list. The passphrase is not part of the item and is saved separately by
// addEveryKind().
SSHKeyItem sshKey() {
    const std::string publicKey = "ssh-ed25519 AAAA me@host";
    return SSHKeyItem(uuid(5), {.name = "Deploy",
                                .publicKey = {publicKey.begin(), publicKey.end()},
                                .privateKey = SecretBytes(std::string_view("private")),
                                .comment = "me@host",
                                .fingerprint = "SHA256:x",
                                .keyType = SSHKeyType::rsa2048,
                                .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                                .boundHosts = {"*.example.com"},
                                .common = everyField()});
}

// Five items make eight entries: the certificate has one more for its private key, and the SSH key
// has three, for the private key, the public key and the passphrase. The account is a prefix for
// the kind of secret followed by the item's id. Changing a prefix would leave entries that are
// already stored out of reach under their old accounts.
const std::map<std::string, std::string> secretEntries{
    {"apikey-00000000-0000-4000-0000-000000000002", "sk_live_1"},
    {"cert-00000000-0000-4000-0000-000000000003", "cert bytes"},
    {"certkey-00000000-0000-4000-0000-000000000003", std::string("key\0bytes", 9)},
    {"note-00000000-0000-4000-0000-000000000004", "1234"},
    {"password-00000000-0000-4000-0000-000000000001", "hunter2"},
    {"sshpass-00000000-0000-4000-0000-000000000005", "open sesame"},
    {"sshpriv-00000000-0000-4000-0000-000000000005", "private"},
    {"sshpub-00000000-0000-4000-0000-000000000005", "ssh-ed25519 AAAA me@host"},
};

// The lists hold no password, key, certificate or note content; those bytes are in secretEntries.
// An unset optional is left out instead of being written as null, as the API key shows by having
// no "expiresAt". The folder document is keyed by kind, and "Work" is listed under all five
// because each item was added with that folder.
const std::map<std::string, std::string_view>
    metadataEntries{
        {VaultMetadataStore::kPasswordsKey,
         R"([{"autoDestroyOnExpiry":true,"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"expiresAt":"2031-01-01T00:00:00Z","folderPath":"Work","id":"00000000-0000-4000-0000-000000000001","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-01-10T08:00:01Z","name":"GitHub","notes":"n","scrapeMachineId":"m-1","scrapeMachineName":"mac","username":"octo","website":"github.com"}])"},
        {VaultMetadataStore::kAPIKeysKey,
         R"([{"autoDestroyOnExpiry":false,"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"folderPath":"Work","id":"00000000-0000-4000-0000-000000000002","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-01-10T08:00:01Z","name":"Stripe","notes":"n","scrapeMachineId":"m-1","scrapeMachineName":"mac","website":"stripe.com"}])"},
        {VaultMetadataStore::kCertificatesKey,
         R"([{"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"expirationDate":"2024-01-12T08:00:00Z","folderPath":"Work","id":"00000000-0000-4000-0000-000000000003","isCliEnabled":false,"isFavorite":true,"isScraped":true,"issuer":"CA","modifiedAt":"2024-01-10T08:00:01Z","name":"TLS","notes":"n","scrapeMachineId":"m-1","scrapeMachineName":"mac","subject":"CN=x"}])"},
        {VaultMetadataStore::kNotesKey,
         R"([{"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"folderPath":"Work","id":"00000000-0000-4000-0000-000000000004","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-01-10T08:00:01Z","scrapeMachineId":"m-1","scrapeMachineName":"mac","title":"Codes"}])"},
        {VaultMetadataStore::kSSHKeysKey, R"([{"approvalPolicy":"alwaysPrompt","boundHosts":["*.example.com"],"comment":"me@host","createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"fingerprint":"SHA256:x","folderPath":"Work","id":"00000000-0000-4000-0000-000000000005","isCliEnabled":false,"isFavorite":true,"isScraped":true,"keyType":"rsa2048","modifiedAt":"2024-01-10T08:00:01Z","name":"Deploy","publicKey":"ssh-ed25519 AAAA me@host","scrapeMachineId":"m-1","scrapeMachineName":"mac"}])"},
        {VaultMetadataStore::kFoldersKey,
         R"({"apiKey":["Work"],"certificate":["Work"],"password":["Work"],"secureNote":["Work"],"sshKey":["Work"]})"},
    };

// Not a plain copy of the metadata lists: "notes" texts and "autoDestroyOnExpiry" are absent here
// though the lists above carry them. The folders differ in shape too, a flat array in which a kind
// is followed by its list of paths. "savedAt" is the same moment that the tombstones in the
// deletion test carry as "deletedAt".
constexpr std::string_view snapshotFile =
    R"({"apiKeys":[{"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"folderPath":"Work","id":"00000000-0000-4000-0000-000000000002","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-01-10T08:00:01Z","name":"Stripe","scrapeMachineId":"m-1","scrapeMachineName":"mac","website":"stripe.com"}],"certificates":[{"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"expirationDate":"2024-01-12T08:00:00Z","folderPath":"Work","id":"00000000-0000-4000-0000-000000000003","isCliEnabled":false,"isFavorite":true,"isScraped":true,"issuer":"CA","modifiedAt":"2024-01-10T08:00:01Z","name":"TLS","scrapeMachineId":"m-1","scrapeMachineName":"mac","subject":"CN=x"}],"folders":["password",["Work"],"apiKey",["Work"],"certificate",["Work"],"secureNote",["Work"],"sshKey",["Work"]],"notes":[{"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"folderPath":"Work","id":"00000000-0000-4000-0000-000000000004","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-01-10T08:00:01Z","scrapeMachineId":"m-1","scrapeMachineName":"mac","title":"Codes"}],"passwords":[{"createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"expiresAt":"2031-01-01T00:00:00Z","folderPath":"Work","id":"00000000-0000-4000-0000-000000000001","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-01-10T08:00:01Z","name":"GitHub","scrapeMachineId":"m-1","scrapeMachineName":"mac","username":"octo","website":"github.com"}],"savedAt":"2024-03-01T00:00:00Z","sshKeys":[{"approvalPolicy":"alwaysPrompt","boundHosts":["*.example.com"],"comment":"me@host","createdAt":"2024-01-10T08:00:00Z","environments":["dev","prod"],"fingerprint":"SHA256:x","folderPath":"Work","id":"00000000-0000-4000-0000-000000000005","isCliEnabled":false,"isFavorite":true,"isScraped":true,"keyType":"rsa2048","modifiedAt":"2024-01-10T08:00:01Z","name":"Deploy","publicKey":"ssh-ed25519 AAAA me@host","scrapeMachineId":"m-1","scrapeMachineName":"mac"}]})";

class VaultStoredRecords : public VaultRepositoryFixture {
protected:
    void addEveryKind() {
        repository_->addPassword(password());
        repository_->addAPIKey(apiKey());
        repository_->addCertificate(certificate());
        repository_->addNote(note());
        repository_->addSSHKey(sshKey());
        // Goes straight to the keychain layer, since the SSH key item has no field for a
        // passphrase. It is stored under the id of the key added just before, which is what lets
        // the deletion test check that it leaves with the key.
        secrets_.saveSSHPassphrase(testing_support::bytes("open sesame"), uuid(5));
    }

    // Every secret entry of the vault's service, by account.
    std::map<std::string, std::string> storedSecrets() {
        // The helper wants an account, but the listing needs all of them, so the account is
        // cleared and the query is left bound to the partition and service.
        platform::KeychainQuery query =
            rawQuery(KeychainPartition::dataProtection, VaultKeychainStore::kService, "");
        query.account.reset();
        std::vector<std::string> accounts;
        // The deletion test calls this with nothing left in the service, so an empty listing has
        // to answer with success as well. EXPECT is used because ASSERT cannot return from a
        // function that yields a value.
        EXPECT_EQ(keychain_.accounts(query, accounts), platform::errSecSuccess);
        std::map<std::string, std::string> entries;
        for (const auto& account : accounts) {
            // An account that is listed but cannot be read gets an empty value, which keeps it
            // visible in the comparison instead of dropping it.
            entries[account] =
                storedText(KeychainPartition::dataProtection, VaultKeychainStore::kService, account)
                    .value_or("");
        }
        return entries;
    }
};

TEST_F(VaultStoredRecords, EveryKindsEntriesAreKeptAsBefore) {
    addEveryKind();
    EXPECT_EQ(storedSecrets(), secretEntries);
    for (const auto& [key, document] : metadataEntries) {
        SCOPED_TRACE(key);
        // Both sides are parsed before they are compared, so this pins names and values but not
        // the spacing of the text. The raw text is printed on failure.
        const auto stored = local(key);
        // Stops the test here when the list is missing, because the next line dereferences it.
        ASSERT_TRUE(stored);
        EXPECT_EQ(json::parse(*stored), json::parse(document)) << *stored;
    }
    // Asks for the snapshot to be written now, so that the read below does not depend on when the
    // repository would write it by itself.
    repository_->flushCLIMetadataSnapshot();
    EXPECT_EQ(json::parse(snapshotText()), json::parse(snapshotFile)) << snapshotText();

    // What reads them back is what was added.
    const auto other = makeRepository();
    // A second repository is used because the first could answer from what it holds in memory.
    // This one has to rebuild the items from the stores: the metadata from the lists, then the
    // secrets for the entry it is asked about.
    other->reload();
    // at(0) throws on an empty list, which fails the test instead of reading past the end.
    EXPECT_EQ(other->password(other->passwords().at(0)), password());
    EXPECT_EQ(other->apiKey(other->apiKeys().at(0)), apiKey());
    EXPECT_EQ(other->certificate(other->certificates().at(0)), certificate());
    EXPECT_EQ(other->note(other->notes().at(0)), note());
    EXPECT_EQ(other->sshKey(other->sshKeys().at(0)), sshKey());
}

TEST_F(VaultStoredRecords, DeletionsLeaveTheirTombstonesAndNoSecret) {
    addEveryKind();
    // The ids are the numbers used by the item builders above. Two of these calls have to remove
    // more than one entry: the certificate's also takes its private key, and the SSH key's takes
    // the public key and the separately saved passphrase. One entry left behind would show by
    // account in the comparison that follows.
    repository_->deletePassword(uuid(1));
    repository_->deleteAPIKey(uuid(2));
    repository_->deleteCertificate(uuid(3));
    repository_->deleteNote(uuid(4));
    repository_->deleteSSHKey(uuid(5));
    EXPECT_EQ(storedSecrets(), (std::map<std::string, std::string>{}));
    // Pairs each tombstone list with the number of the item deleted from it. A list must hold just
    // that one id, so a tombstone filed under the wrong kind fails twice, by being missing in one
    // list and extra in another.
    const std::pair<const char*, int> tombstones[] = {
        {VaultMetadataStore::kPasswordTombstonesKey, 1},    {VaultMetadataStore::kAPIKeyTombstonesKey, 2},
        {VaultMetadataStore::kCertificateTombstonesKey, 3}, {VaultMetadataStore::kNoteTombstonesKey, 4},
        {VaultMetadataStore::kSSHKeyTombstonesKey, 5},
    };
    for (const auto& [key, n] : tombstones) {
        SCOPED_TRACE(key);
        // A list that was not written is read as JSON null, which differs from the expected array
        // and fails the comparison without dereferencing an empty optional.
        EXPECT_EQ(json::parse(local(key).value_or("null")),
                  json::parse(R"([{"deletedAt":"2024-03-01T00:00:00Z","id":")" + uuid(n).uppercaseString() +
                              "\"}]"));
    }
    // Removing the last item leaves an empty array, not an absent key. The text is compared as it
    // stands, so a missing value fails here too.
    for (const char* key : {VaultMetadataStore::kPasswordsKey, VaultMetadataStore::kAPIKeysKey,
                            VaultMetadataStore::kCertificatesKey, VaultMetadataStore::kNotesKey,
                            VaultMetadataStore::kSSHKeysKey}) {
        EXPECT_EQ(local(key), "[]") << key;
    }
}

} // namespace stored_record_pins
} // namespace quorvel
