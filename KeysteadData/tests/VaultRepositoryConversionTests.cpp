/*
 * Covers the two ways the repository makes a new item from an existing one: converting a password
 * to an API key, which removes the password, and duplicating, which leaves the original in place.
 * Each case reads the result back through the repository with its secret, so a copy of the
 * metadata alone would fail. Both operations give the result a new identifier, and an unknown
 * identifier yields an empty result without posting anything.
 */
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::Uuid;
using Notifier = VaultExternalChangeNotifier;
using Secrets = VaultKeychainStore;

// Returns a reference into the given vector, and the identifier has to be in it. When the vector
// is a temporary, the reference is good only until the end of the full expression, so callers use
// it at once.
template <class Record>
const Record& recordOf(const std::vector<Record>& records, const Uuid& id) {
    const auto found = std::ranges::find_if(records, [&](const Record& r) { return r.id() == id; });
    EXPECT_NE(found, records.end());
    return *found;
}

// What a copy must share with its original, and what it must not.
struct Copied {
    std::string name;
    // For a certificate this joins the certificate data and its private key, so losing either one
    // breaks the comparison.
    std::string secret;
    std::optional<std::string> folderPath;
    Date createdAt;
    Date modifiedAt;

    // Compares all five fields, dates included, so an expected value needs its dates and folder
    // set before it is compared.
    friend bool operator==(const Copied&, const Copied&) = default;
};

// GoogleTest finds this by argument lookup when a comparison fails. It leaves out the dates, so
// two values that print alike differ in those.
void PrintTo(const Copied& c, std::ostream* out) {
    *out << c.name << " " << c.secret << " " << c.folderPath.value_or("(none)");
}

using VaultRepositoryConversion = VaultRepositoryFixture;

TEST_F(VaultRepositoryConversion, APasswordBecomesAnAPIKeyWithItsUserNameInTheNotes) {
    // User names are trimmed, and blank ones add no line. Blank notes count as none, so "bob" gets
    // no leading empty lines, while real notes are kept and followed by a blank line. With
    // neither, the notes stay unset.
    const struct {
        const char* username;
        std::optional<std::string> notes;
        std::optional<std::string> expected;
    } cases[] = {
        {"alice", "one line", "one line\n\nConverted from password username: alice"},
        {"  alice  ", std::nullopt, "Converted from password username: alice"},
        {"bob", "  \n ", "Converted from password username: bob"},
        {"", "kept as it is", "kept as it is"},
        {" \t", std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username);
        // Each row uses a fresh identifier, because the password converted before it has left a
        // tombstone.
        ++n;
        auto password = passwordItem(n, "Token " + std::to_string(n), kT0, "Team");
        password.username = c.username;
        password.notes = c.notes;
        password.common.isFavorite = true;
        password.common.environments = {"prod"};
        repository_->addPassword(password);
        takePosted();

        // An hour ahead of the clock, so the check on modifiedAt tells the date passed in from the
        // current time. The creation date stays the password's own.
        const Date convertedAt = clock_.now() + 1h;
        const auto key = repository_->convertPasswordToAPIKey(uuid(n), convertedAt);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->notes, c.expected);
        EXPECT_NE(key->id(), uuid(n));
        EXPECT_EQ(key->name, password.name);
        EXPECT_EQ(key->common.createdAt, kT0);
        EXPECT_EQ(key->common.modifiedAt, convertedAt);
        EXPECT_TRUE(key->common.isFavorite);
        EXPECT_EQ(key->common.environments, std::vector<std::string>{"prod"});
        EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(Notifier::apiKeysDidChange),
                                                          std::string(Notifier::passwordsDidChange)}));

        // The secret must have moved to the key before the password's was deleted; both ends are
        // checked here.
        EXPECT_EQ(secretText(repository_->apiKey(recordOf(store_.loadAPIKeys(), key->id())).key),
                  "pw-secret-" + std::to_string(n));
        EXPECT_TRUE(store_.loadPasswords().empty());
        EXPECT_EQ(existence(Secrets::kPasswordPrefix, n), SecretExistence::missing);
        EXPECT_EQ(store_.loadPasswordTombstones().back().id, uuid(n));
        // Later rows put more keys into "Team", yet the folder is listed once.
        EXPECT_EQ(repository_->folders().at(VaultItemType::apiKey), std::vector<std::string>{"Team"});
    }

    EXPECT_FALSE(repository_->convertPasswordToAPIKey(uuid(99), clock_.now()));
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(VaultRepositoryConversion, DuplicatesOfEveryKindAreNewItemsInTheNormalisedFolder) {
    repository_->addPassword(passwordItem(1, "p"));
    repository_->addAPIKey(apiKeyItem(2, "k"));
    repository_->addCertificate(certificateItem(3, "c"));
    repository_->addNote(noteItem(4, "n"));
    repository_->addSSHKey(sshKeyItem(5, "s"));
    // Makes the copy's dates differ from the original's. The clock then stands still, so one value
    // of now serves every duplicate.
    clock_.advance(1h);
    const Date now = clock_.now();
    auto& r = *repository_;

    // Each reader looks up the record by identifier and then loads the full item, so the same
    // function serves for the original and its copies.
    const struct {
        int n;
        std::string_view posted;
        std::function<Copied(const Uuid&)> read;
    } kinds[] = {
        {1, Notifier::passwordsDidChange,
         [&](const Uuid& id) {
             const auto item = r.password(recordOf(r.passwords(), id));
             return Copied{item.name, secretText(item.password), item.common.folderPath,
                           item.common.createdAt, item.common.modifiedAt};
         }},
        {2, Notifier::apiKeysDidChange,
         [&](const Uuid& id) {
             const auto item = r.apiKey(recordOf(r.apiKeys(), id));
             return Copied{item.name, secretText(item.key), item.common.folderPath, item.common.createdAt,
                           item.common.modifiedAt};
         }},
        {3, Notifier::certificatesDidChange,
         [&](const Uuid& id) {
             const auto item = r.certificate(recordOf(r.certificates(), id));
             return Copied{item.name, secretText(item.certificateData) + secretText(*item.privateKeyData),
                           item.common.folderPath, item.common.createdAt, item.common.modifiedAt};
         }},
        {4, Notifier::notesDidChange,
         [&](const Uuid& id) {
             const auto item = r.note(recordOf(r.notes(), id));
             return Copied{item.title, secretText(item.content), item.common.folderPath,
                           item.common.createdAt, item.common.modifiedAt};
         }},
        {5, Notifier::sshKeysDidChange,
         [&](const Uuid& id) {
             const auto item = r.sshKey(recordOf(r.sshKeys(), id));
             return Copied{item.name, secretText(item.privateKey), item.common.folderPath,
                           item.common.createdAt, item.common.modifiedAt};
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.posted);
        takePosted();
        // Taken from the original before it is duplicated; only the dates and the folder are
        // replaced, so the name and the secret must carry over unchanged.
        auto expected = kind.read(uuid(kind.n));
        expected.createdAt = now;
        expected.modifiedAt = now;

        const auto copy = repository_->duplicateItem(uuid(kind.n), " Team / Infra ");
        ASSERT_TRUE(copy);
        EXPECT_NE(*copy, uuid(kind.n));
        expected.folderPath = "Team/Infra";
        EXPECT_EQ(kind.read(*copy), expected);
        EXPECT_EQ(takePosted(), std::vector<std::string>{std::string(kind.posted)});

        // A path of only spaces and separators normalises to no folder at all, not to an empty
        // name.
        const auto unfiled = repository_->duplicateItem(uuid(kind.n), "  /  ");
        ASSERT_TRUE(unfiled);
        expected.folderPath = std::nullopt;
        EXPECT_EQ(kind.read(*unfiled), expected);
    }
    // Five originals and two copies of each: 5 + 5 * 2 = 15.
    EXPECT_EQ(repository_->totalItemCount(), 15);

    takePosted();
    EXPECT_FALSE(repository_->duplicateItem(uuid(99), "Team"));
    EXPECT_TRUE(takePosted().empty());
    EXPECT_EQ(repository_->totalItemCount(), 15);
}

} // namespace
} // namespace quorvel
