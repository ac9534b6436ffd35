/*
 * Writes legacy JSON files into the documents directory, runs the migration over them and checks
 * the reported outcome, the keychain item and whether the file is still there. The fixture
 * supplies one adapter for the account items and one for the vault items, and the job list is
 * built from both. Reports are matched to jobs by position, so the indexes in the checks depend on
 * the order of that list. The last test needs no keychain: it checks directly which bytes count as
 * content.
 */
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Legacy/LegacyMetadataMigration.hpp"

#include "Platform/Files/Paths.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

using namespace testing_support;
using platform::KeychainOperation;
using platform::KeychainPartition;
using Outcome = LegacyMetadataMigrationOutcome;
namespace fs = std::filesystem;

const std::string kAccountStoreService = KeychainStore::kService;

void writeFile(const fs::path& path, std::string_view contents) {
    // An output stream does not create missing directories, so they are made first; the container
    // path written in a later test needs this.
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the migration reads it.
    std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const fs::path& path) {
    // Binary on both sides makes the comparison byte for byte. A file that cannot be opened reads
    // as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LegacyMetadataMigrationTest : public VaultStoreFixture {
protected:
    // By default the container folders are left out, so positions 0 to 6 hold one job per file.
    std::vector<LegacyMetadataMigrationJob> jobs(bool includeContainers = false) {
        return LegacyMetadataMigration::jobs(accounts_, vault_, documents_, includeContainers);
    }

    // The item as the account side stores it.
    std::optional<std::string> accountItem(const std::string& key) {
        // Looks the item up by partition, service and key instead of asking accountStore_, so a
        // wrong place of storage shows up too.
        return storedText(KeychainPartition::dataProtection, kAccountStoreService, key);
    }

    fs::path documents_ = platform::paths::documentsDirectory();
    // Keep this above accounts_: members are initialized in declaration order and that adapter is
    // built on this store.
    KeychainStore accountStore_{keychain_, reconciler_};
    std::shared_ptr<LegacyMetadataMigrationKeychain> accounts_ =
        std::make_shared<MetadataKeychainAdapter>(accountStore_);
    std::shared_ptr<LegacyMetadataMigrationKeychain> vault_ =
        std::make_shared<VaultMetadataKeychainAdapter>(keychainStore_);
};

// Each row runs one job on its own. A filled item wins over whatever the file holds, even text
// that cannot be decoded, and the file goes; with no filled item, undecodable text fails the job
// and the file stays.
TEST_F(LegacyMetadataMigrationTest, EachFileMovesOnlyWhatItsItemCanRead) {
    const std::string folders = R"(["Work", "Banks"])";
    const struct Case {
        const char* name;
        // An item of "{}" counts as not filled: its row expects the file's folders to replace it.
        std::optional<std::string> item; // the keychain item before
        std::string file;
        std::optional<Outcome> outcome; // none: the job fails
        std::optional<std::string> itemAfter;
        bool fileStays;
    } cases[] = {
        {"moved unchanged", std::nullopt, folders, Outcome::migrated, folders, false},
        {"empty list", std::nullopt, " [ ] \n", Outcome::nothingToDo, std::nullopt, false},
        {"only white space", std::nullopt, "\t\r\n ", Outcome::nothingToDo, std::nullopt, false},
        {"item already filled", R"(["Home"])", folders, Outcome::alreadyMigrated, R"(["Home"])", false},
        {"item holds an empty object", "{}", folders, Outcome::migrated, folders, false},
        {"not JSON", std::nullopt, "Work,Banks", std::nullopt, std::nullopt, true},
        {"another document", std::nullopt, R"({"Work": 1})", std::nullopt, std::nullopt, true},
        {"undecodable beside a filled item", R"(["Home"])", "Work,Banks", Outcome::alreadyMigrated,
         R"(["Home"])", false},
        {"another document beside a filled item", R"(["Home"])", R"([{"id": 1}])", Outcome::alreadyMigrated,
         R"(["Home"])", false},
    };
    const fs::path file = documents_ / "accounts_folders.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one keychain, so an item left by the row before would turn this row's
        // outcome into alreadyMigrated.
        accountStore_.deleteKey("account_folders");
        if (c.item) {
            accountStore_.save(bytes(*c.item), "account_folders");
        }
        writeFile(file, c.file);

        const LegacyMetadataMigrationJob job{file, "account_folders", accounts_};
        const auto report = LegacyMetadataMigration::run({job}).at(0);

        EXPECT_EQ(report.outcome, c.outcome);
        // A report carries either an outcome or an error description, never both and never
        // neither.
        EXPECT_EQ(report.errorDescription.has_value(), !c.outcome.has_value());
        EXPECT_EQ(accountItem("account_folders"), c.itemAfter);
        EXPECT_EQ(fs::exists(file), c.fileStays);
        if (c.fileStays) {
            // A file that stays must keep its exact bytes, since after a failed job it is the only
            // copy of the data.
            EXPECT_EQ(readFile(file), c.file);
            EXPECT_EQ(report.errorDescription, LegacyMetadataMigrationError::undecodableFile().description());
        }
    }
}

TEST_F(LegacyMetadataMigrationTest, VaultFilesMoveIntoTheVaultMetadataItems) {
    const std::string passwords = VaultMetadataStore::encodeList(std::vector{passwordRecord(1, "Bank")});
    writeFile(documents_ / "vault_passwords_metadata.json", passwords);
    writeFile(documents_ / "vault_folders.json", R"({"password": ["Banks"]})");
    // Valid JSON, but a record without an id is no vault note, so this job has to fail while its
    // neighbours succeed.
    writeFile(documents_ / "vault_notes_metadata.json", R"([{"name": "no id"}])");

    const auto reports = LegacyMetadataMigration::run(jobs());

    // One report per job, in job order: 2 is the passwords file, 4 the notes file and 6 the vault
    // folders file.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports[2].keychainKey, "vault_passwords_metadata");
    EXPECT_EQ(reports[2].outcome, Outcome::migrated);
    EXPECT_EQ(local("vault_passwords_metadata"), passwords);
    EXPECT_EQ(reports[6].outcome, Outcome::migrated);
    EXPECT_EQ(reports[4].keychainKey, "vault_notes_metadata");
    EXPECT_FALSE(reports[4].outcome);
    EXPECT_FALSE(local("vault_notes_metadata"));
    // Equal bytes are not enough; the vault store must also be able to decode the moved item.
    EXPECT_EQ(namesOf(store_.loadPasswords()), std::vector<std::string>{"Bank"});
}

TEST_F(LegacyMetadataMigrationTest, ContainerFoldersAreListedButNeverLookedAt) {
    const auto all = jobs(true);
    // Seven files in four places each, the documents directory and three containers, give 28. The
    // places of one file come together, so 0 to 3 are accounts_metadata.json and 4 starts the next
    // file.
    ASSERT_EQ(all.size(), 28u);
    EXPECT_EQ(all[0].fileURL, documents_ / "accounts_metadata.json");
    EXPECT_EQ(all[1].fileURL, platform::paths::homeDirectory() /
                                  "Library/Containers/app.quorvel/Data/Documents/"
                                  "accounts_metadata.json");
    // Three steps up from the file pass Documents and Data and end at the container's own folder.
    EXPECT_EQ(all[3].fileURL.parent_path().parent_path().parent_path().filename(), "Vontira.Keystead");
    EXPECT_EQ(all[4].keychainKey, "account_folders");
    EXPECT_EQ(all.back().fileURL.filename(), "vault_folders.json");

    // A folder of that name on this computer is not one of ours.
    writeFile(all[1].fileURL, R"(["someone else's"])");
    const auto reports = LegacyMetadataMigration::run(all);
    // Jobs without a file report nothingToDo as well, so the two checks after the loop are what
    // show that the existing container file was left alone.
    for (const auto& report : reports) {
        EXPECT_EQ(report.outcome, Outcome::nothingToDo) << report.fileURL;
    }
    EXPECT_TRUE(fs::exists(all[1].fileURL));
    EXPECT_FALSE(accountItem("account_metadata"));

    // Without a base the Documents folder of the user is used.
    EXPECT_EQ(LegacyMetadataMigration::jobs(accounts_, vault_, std::nullopt, false).at(0).fileURL,
              platform::paths::documentsDirectory() / "accounts_metadata.json");
}

TEST_F(LegacyMetadataMigrationTest, AFailingJobIsReportedAndTheOthersStillRun) {
    writeFile(documents_ / "accounts_folders.json", R"(["Work"])");
    writeFile(documents_ / "vault_folders.json", R"({"password": ["Banks"]})");
    // The fault is tied to one key, so reading account_folders fails while the other items stay
    // readable.
    fault(KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed, std::nullopt,
          "account_folders");

    const auto reports = LegacyMetadataMigration::run(jobs());

    // With its item unreadable, the job cannot tell whether the folders were moved already, so it
    // must neither write nor delete.
    EXPECT_FALSE(reports[1].outcome);
    EXPECT_EQ(reports[1].errorDescription,
              KeychainError::unknown(platform::errSecInteractionNotAllowed).description());
    EXPECT_TRUE(fs::exists(documents_ / "accounts_folders.json")) << "examined again at the next start";
    EXPECT_EQ(reports[6].outcome, Outcome::migrated);
}

// The check does not parse: "[" and "not json" count as content, while brackets with nothing but
// white space between them do not. Vertical tab and form feed are blank here although JSON does
// not allow them as white space.
TEST(LegacyMetadataContent, MeaningfulContentIsAnythingButBlankOrEmpty) {
    const struct {
        std::optional<std::string_view> bytes;
        bool meaningful;
    } cases[] = {
        {std::nullopt, false}, {"", false},        {" \t\r\n\v\f", false}, {"[]", false},
        {"\n{ }\n", false},    {"[0]", true},      {R"({"a":1})", true},   {"null", true},
        {"0", true},           {"\"\"", true},     {"not json", true},     {"[", true},
        {"\xff", true},        {"\u00a0[]", true}, // only ASCII white space is blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.value_or("<none>"));
        EXPECT_EQ(LegacyMetadataMigration::hasMeaningfulContent(c.bytes), c.meaningful);
    }
}

} // namespace
} // namespace quorvel
