/*
 * Tests how accounts are exported to JSON and imported again, using two repositories over separate
 * keychains. The fixture fills the source repository with two accounts and leaves the target
 * empty; tests pass the source's export to the target, or hand-written documents to either.
 * Results are checked through the stored accounts, the captured log lines and a counter of change
 * notifications. The remaining tests cover previews, file access and damaged input.
 */
#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Accounts/ImportExportService.hpp"
#include "KeysteadData/ImportExport/ExportContainer.hpp"
#include "KeysteadData/ImportExport/ImportExportError.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include "AccountTestSupport.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

#include <sys/stat.h>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::Uuid;
namespace json = platform::json;
namespace fs = std::filesystem;
using json::Json;
using Policy = AccountImportConflictPolicy;

// The microseconds are there to be lost: an export writes milliseconds, so .678912 has to come
// back as .678.
const Date kCreated =
    *platform::parseISO8601("2024-01-02T03:04:05.678912Z", platform::FractionalSeconds::accepted);

// Byte 6 carries the version digit 4, and n goes into the last byte, so values from 0 to 255 give
// different identifiers.
Uuid uuid(int n) {
    Uuid id;
    id.bytes[6] = 0x40;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

std::vector<std::uint8_t> secretBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The span does not own the bytes. A temporary string may be passed as long as the call using the
// span ends in the same expression.
std::span<const std::uint8_t> spanOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A second keychain of its own: an empty repository elsewhere.
struct OtherKeychain {
    // The paths differ from those of the fixture's own keychain, so an account seen here came
    // through an import or was added here.
    explicit OtherKeychain(const platform::Clock& clock)
        : keychain(std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::temporaryDirectory() /
                                                                       "elsewhere"),
                   clock, {kGroup}),
          suite("elsewhere", platform::paths::temporaryDirectory() / "elsewhere-defaults"),
          reconciler(suite, LegacyICloudSyncReconciler::StoreRole::other,
                     platform::paths::temporaryDirectory() / "elsewhere" / "reconcile.lock", false) {}

    // The reconciler is built from the suite and has to be declared after it.
    platform::Keychain keychain;
    platform::UserDefaults suite;
    LegacyICloudSyncReconciler reconciler;
};

class AccountImportExportTest : public KeychainFixture {
protected:
    // The TOTP account is added first, and the tests rely on that order when they index the
    // accounts or the exported items. The observer listens to the target's notifications, so
    // changes to the source are not counted in posted_.
    AccountImportExportTest() {
        source_.repository.addAccount(totp_);
        source_.repository.addAccount(hotp_);
        changes_ = target_.notifications.addObserver(ImportExportService::kAccountsDidChangeNotification,
                                                     std::nullopt, {},
                                                     [this](const platform::Notification&) { ++posted_; });
    }

    // What the export of `account` imports back as.
    Account importedForm(Account account) const {
        // An export writes whole seconds, so the 30.9 of totp_ comes back as 30.
        account.period = std::trunc(account.period);
        // The repository holds what its metadata store gives back: dates as
        // stored, in seconds since 2001 as a double.
        const auto asStored = [](Date date) {
            // The trip through a double can change the last digits of a date, so the expected
            // value has to take it too for an exact comparison.
            return platform::dateFromSecondsSinceReferenceDate(platform::secondsSinceReferenceDate(date));
        };
        // The cut to milliseconds comes first, as in the exported text, and the stored form is
        // taken from the result.
        account.createdAt = asStored(std::chrono::floor<std::chrono::milliseconds>(account.createdAt));
        // The time of last use is not exported, and an imported account gets the time of the
        // import. The expected form must therefore be made before the clock moves again.
        account.lastUsed = asStored(clock_.now());
        // Neither this flag nor the next is among the exported keys, so an import sets them to the
        // same values whatever the source held.
        account.isCliEnabled = true;
        account.isScraped = false;
        // An empty list is left out of the export and so comes back as no list; hotp_ has one to
        // show this.
        if (account.hosts && account.hosts->empty()) {
            account.hosts.reset();
        }
        return account;
    }

    // The text is copied because the view belongs to a temporary that ends with this statement.
    // Each call makes a new export.
    std::string exported() { return std::string(source_.repository.exportAccountsData().view()); }

    // Has a folder, an icon, a host and a fractional period, so that the optional keys are written
    // and the period has something to lose.
    Account totp_{uuid(1),
                  "GitHub",
                  "me@example.com",
                  "Work/Banks",
                  platform::SecretBytes(secretBytes("totp secret")),
                  OTPAlgorithm::sha256,
                  8,
                  OTPType::totp,
                  30.9,
                  0,
                  kCreated,
                  kCreated + 1h,
                  true,
                  false,
                  true,
                  "github",
                  std::vector<std::string>{"github.com"},
                  true};
    // The counterpart of totp_: no folder or icon, an empty host list, and a counter of 42 that
    // only this type exports.
    Account hotp_{uuid(2),
                  "Bank",
                  "you",
                  std::nullopt,
                  platform::SecretBytes(secretBytes("hotp secret")),
                  OTPAlgorithm::sha512,
                  6,
                  OTPType::hotp,
                  30,
                  42,
                  kCreated,
                  kCreated + 1h,
                  false,
                  true,
                  false,
                  std::nullopt,
                  std::vector<std::string>{},
                  false};

    // Declaration order matters here: target_ is built on elsewhere_, and must be declared after
    // it and destroyed before it.
    AccountStack source_{keychain_, reconciler_, clock_};
    OtherKeychain elsewhere_{clock_};
    AccountStack target_{elsewhere_.keychain, elsewhere_.reconciler, clock_};
    platform::ObserverToken changes_;
    int posted_ = 0;
};

TEST_F(AccountImportExportTest, ExportImportsBackIntoAnEmptyRepositoryWithEveryFieldEqual) {
    // Moves the clock after the accounts were added, so that the time of the import differs from
    // the time of adding.
    clock_.advance(72h);
    EXPECT_EQ(target_.repository.importAccounts(spanOf(exported()), Policy::keepExisting), 2);

    ASSERT_EQ(target_.repository.accounts().size(), 2u);
    EXPECT_EQ(target_.repository.account(target_.repository.accounts()[0]), importedForm(totp_));
    EXPECT_EQ(target_.repository.account(target_.repository.accounts()[1]), importedForm(hotp_));
    EXPECT_EQ(target_.lines("info: Import summary:"),
              std::vector<std::string>{
                  "info: Import summary:\n- Imported: 2\n- Skipped (duplicates): 0\n- Failed: 0"});
    // Two accounts came in, but the change is announced once for the whole import.
    EXPECT_EQ(posted_, 1);
}

TEST_F(AccountImportExportTest, ExportWritesOnlyTheKeysAnAccountNeedsInAscendingOrder) {
    source_.keychainStore.saveSecret(secretBytes("gone"), uuid(3));
    source_.repository.addAccount(Account(
        uuid(3), "Unreadable", "x", std::nullopt, platform::SecretBytes(secretBytes("s")), OTPAlgorithm::sha1,
        6, OTPType::totp, 30, 0, kCreated, kCreated, false, true, false, std::nullopt, std::nullopt, false));
    // Deleting the secret directly leaves the repository with an account whose secret cannot be
    // found. The export has to log it and go on with the other two.
    source_.keychainStore.deleteSecret(uuid(3));

    const std::string text = exported();
    const Json document = json::parse(text);
    const Json& items = document.at("items");
    ASSERT_EQ(items.size(), 2u) << "the account without a secret is left out";
    EXPECT_EQ(source_.lines("error: "),
              std::vector<std::string>{"error: Failed to export account " + uuid(3).uppercaseString() +
                                       ": Keychain item not found"});

    const auto keysOf = [](const Json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) {
            keys.emplace_back(key);
        }
        return keys;
    };
    // The TOTP item has no counter; the HOTP item below has one but lacks the five keys for values
    // that hotp_ leaves unset, empty or false.
    EXPECT_EQ(keysOf(items[0]),
              (std::vector<std::string>{"account", "added", "algorithm", "digits", "favorite", "folderPath",
                                        "hosts", "icon", "isExcludedFromWatch", "issuer", "period", "primary",
                                        "secret", "type"}));
    EXPECT_EQ(keysOf(items[1]),
              (std::vector<std::string>{"account", "added", "algorithm", "counter", "digits", "issuer",
                                        "period", "primary", "secret", "type"}));
    // Cut and not rounded: rounding .678912 would give .679.
    EXPECT_EQ(items[0].at("added"), "2024-01-02T03:04:05.678Z");
    EXPECT_EQ(items[0].at("period"), 30);
    EXPECT_EQ(items[0].at("algorithm"), "sha256");
    EXPECT_EQ(items[0].at("primary"), uuid(1).uppercaseString());
    EXPECT_EQ(items[1].at("type"), "hotp");
    EXPECT_EQ(items[1].at("counter"), 42);
    // The Base64 form of the bytes "hotp secret".
    EXPECT_EQ(items[1].at("secret"), "aG13tROjUYNuKRB=");

    // The file itself lists keys in ascending order and escapes slashes.
    std::vector<std::string> written;
    const std::regex key(R"re("(\w+)": )re");
    // No object is nested in an item, so the first closing brace ends the first one. The part
    // starts at the beginning of the document, which is why "items" leads the expected list.
    const auto firstItem = text.substr(0, text.find('}'));
    for (auto it = std::sregex_iterator(firstItem.begin(), firstItem.end(), key);
         it != std::sregex_iterator(); ++it) {
        written.push_back((*it)[1]);
    }
    EXPECT_EQ(written,
              (std::vector<std::string>{"items", "account", "added", "algorithm", "digits", "favorite",
                                        "folderPath", "hosts", "icon", "isExcludedFromWatch", "issuer",
                                        "period", "primary", "secret", "type"}));
    // Looked for in the raw text, since parsing would turn the escaped slash back into a plain
    // one.
    EXPECT_NE(text.find(R"("Work\/Banks")"), std::string::npos);
}

TEST_F(AccountImportExportTest, ImportSkipsCountsAndLogsEachItemByPolicy) {
    source_.repository.load();
    const std::string stored = uuid(1).uppercaseString();
    const std::string fresh = uuid(10).uppercaseString();
    const std::string later = uuid(11).uppercaseString();
    // Eight items, in order: a stored identifier; the issuer and name of totp_ in other letter
    // case; the secret of hotp_ under a new identifier; a malformed identifier; a malformed
    // secret; a new account; the same new identifier again; and the identifier of the malformed
    // secret once more, with the new account's issuer and name.
    const std::string file =
        R"({"items": [
        {"primary": ")" +
        stored + R"(", "account": "me@example.com", "issuer": "GitHub",
         "secret": "dG18eRGmGEUvRJH=", "period": 30, "added": "2024-01-02T03:04:05.678Z"},
        {"primary": "00000000-0000-4000-8000-0000000000AA", "account": "ME@EXAMPLE.COM", "issuer": "github",
         "secret": "b3RoZXI=", "period": 30, "added": "x"},
        {"primary": "00000000-0000-4000-8000-0000000000BB", "account": "b", "issuer": "Same secret",
         "secret": "aG13tROjUYNuKRB=", "period": 30, "added": "x"},
        {"primary": "not-a-uuid", "account": "y", "issuer": "X", "secret": "AA==", "period": 30, "added": "x"},
        {"primary": ")" +
        later + R"(", "account": "y", "issuer": "Z", "secret": "***", "period": 30, "added": "x"},
        {"primary": ")" +
        fresh + R"(", "account": "new", "issuer": "New", "secret": "bmV3", "period": 60,
         "added": "2024-05-06T07:08:09Z", "algorithm": "SHA256", "type": "HOTP", "unknown": [1]},
        {"primary": ")" +
        fresh + R"(", "account": "again", "issuer": "Again", "secret": "YWdhaW4=", "period": 30,
         "added": "x"},
        {"primary": ")" +
        later + R"(", "account": "new", "issuer": "New", "secret": "bGF0ZXI=", "period": 30,
         "added": "not a date"}
    ]})";
    // Both policies give the same two failures, because neither item gets as far as being compared
    // with the stored accounts.
    const std::vector<std::string> failures = {
        "error: Failed to import account X - y: Invalid UUID format: not-a-uuid",
        "error: Failed to import account Z - y: Invalid Base64 encoded secret"};
    // The counts add up to the eight items: 2 + 4 + 2 when keeping and 4 + 2 + 2 when overwriting.
    // Overwriting applies to a matching identifier; a match by name or by secret is skipped under
    // both policies.
    const struct {
        Policy policy;
        std::int64_t imported;
        std::vector<std::string> skips;
        std::string summary;
    } cases[] = {
        {Policy::keepExisting,
         2,
         {"info: Skipping duplicate account ID: " + stored,
          "info: Skipping duplicate account: github - ME@EXAMPLE.COM",
          "info: Skipping duplicate account: Same secret - b",
          "info: Skipping duplicate account ID: " + fresh},
         "info: Import summary:\n- Imported: 2\n- Skipped (duplicates): 4\n- Failed: 2"},
        {Policy::overwriteExisting,
         4,
         {"info: Skipping duplicate account: github - ME@EXAMPLE.COM",
          "info: Skipping duplicate account: Same secret - b"},
         "info: Import summary:\n- Imported: 4\n- Skipped (duplicates): 2\n- Failed: 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        OtherKeychain keychain(clock_);
        AccountStack stack(keychain.keychain, keychain.reconciler, clock_);
        stack.repository.addAccount(totp_);
        stack.repository.addAccount(hotp_);
        // Drops the lines logged while the accounts were added, so that the checks see those of
        // the import.
        stack.log.clear();

        EXPECT_EQ(stack.repository.importAccounts(spanOf(file), c.policy), c.imported);

        EXPECT_EQ(stack.lines("error: "), failures);
        EXPECT_EQ(stack.lines("info: Skipping"), c.skips);
        EXPECT_EQ(stack.lines("info: Import summary:"), std::vector<std::string>{c.summary});
        const auto added = std::ranges::find(stack.repository.accounts(), uuid(10), &AccountMetadata::id);
        ASSERT_NE(added, stack.repository.accounts().end());
        // This item shares its issuer and name with uuid(10) from the same file and is still
        // imported. Its identifier is free because the earlier item that used it failed.
        const auto addedLater =
            std::ranges::find(stack.repository.accounts(), uuid(11), &AccountMetadata::id);
        ASSERT_NE(addedLater, stack.repository.accounts().end())
            << "content matches count only stored accounts";
        // Its date cannot be read, which does not fail the item: the time of the import is used
        // instead.
        EXPECT_EQ(addedLater->createdAt, clock_.now());
        // When overwriting, the second item with this identifier has replaced the first, so the
        // first one's values can be checked under this policy alone.
        if (c.policy == Policy::keepExisting) {
            // The file says "SHA256" and "HOTP" in capitals. Those spellings are not recognised,
            // and the defaults apply without a failure.
            EXPECT_EQ(added->algorithm, OTPAlgorithm::sha1);
            EXPECT_EQ(added->type, OTPType::totp);
            EXPECT_EQ(added->digits, 6);
            EXPECT_EQ(added->period, 60);
            EXPECT_EQ(added->createdAt, *platform::parseISO8601("2024-05-06T07:08:09Z"));
        }
    }
}

TEST_F(AccountImportExportTest, UnreadableFilesImportNothing) {
    target_.repository.addAccount(totp_);
    const std::string item =
        R"("primary": "00000000-0000-4000-8000-0000000000AA", "account": "a", "issuer": "b",
        "secret": "AA==", "added": "x")";
    // Each refused with what is wrong and where, as the reader found it.
    const std::pair<std::string, std::string> documents[] = {
        {R"({"items": [{)" + item + R"(}]})", "items[0].period: missing"},
        {R"({"items": [{)" + item + R"(, "period": "30"}]})", "items[0].period: expected an integer"},
        {R"({"items": [{)" + item + R"(, "period": 30.5}]})", "items[0].period: expected an integer"},
        {R"({"items": [{)" + item + R"(, "period": 30, "digits": null, "favorite": 1}]})",
         "items[0].favorite: expected a boolean"},
        {R"({"items": [{)" + item + R"(, "period": 30}])",
         "document: invalid JSON at line 2, column 55: expected ',' or '}'"},
        {R"({"items": {}})", "items: expected an array"},
        {"[]", "document: expected an object"},
        {"", "document: invalid JSON at line 1, column 1: unexpected end of input"},
    };
    for (const auto& [document, detail] : documents) {
        SCOPED_TRACE(document);
        // Cleared for each document, so that exactly one error line can be expected below.
        target_.log.clear();
        try {
            target_.repository.importAccounts(spanOf(document), Policy::keepExisting);
            // Reached when the import did not throw. It records a failure without throwing, so the
            // handler below does not hide it.
            ADD_FAILURE() << "imported";
        } catch (const ImportExportError& error) {
            EXPECT_EQ(error.kind(), ImportExportError::Kind::invalidJSON);
            EXPECT_EQ(error.description(), "Invalid JSON format: " + detail);
        }
        ASSERT_EQ(target_.lines("error: ").size(), 1u);
        EXPECT_TRUE(target_.lines("error: ")[0].starts_with("error: Failed to decode JSON: "));
        // The account added at the start is still the only one: a bad item refuses the whole
        // document.
        EXPECT_EQ(target_.repository.accounts().size(), 1u);
        // A preview decodes the document as well and refuses it in the same way.
        EXPECT_THROW(target_.repository.previewImport(spanOf(document)), ImportExportError);
    }
    // Checked after the loop, so it covers every document, and the account added directly at the
    // start too.
    EXPECT_EQ(posted_, 0);
}

TEST_F(AccountImportExportTest, AnEmptyExportImportsNothingAndPostsNothing) {
    // Nothing has been added to the target, and its export is still a complete document with an
    // empty list.
    const std::string empty = std::string(target_.repository.exportAccountsData().view());
    EXPECT_EQ(json::parse(empty), json::parse(R"({"items": []})"));
    EXPECT_EQ(source_.repository.importAccounts(spanOf(empty), Policy::keepExisting), 0);
    // The summary is logged even when there was nothing to import.
    EXPECT_EQ(source_.lines("info: Import summary:"),
              std::vector<std::string>{
                  "info: Import summary:\n- Imported: 0\n- Skipped (duplicates): 0\n- Failed: 0"});

    // Importing its own export again: every identifier is known.
    source_.notifications.addObserver(ImportExportService::kAccountsDidChangeNotification, std::nullopt, {},
                                      [this](const platform::Notification&) { ++posted_; });
    // Both identifiers are stored already, so nothing is imported and, as the next check shows,
    // nothing is announced.
    EXPECT_EQ(source_.repository.importAccounts(spanOf(exported()), Policy::keepExisting), 0);
    EXPECT_EQ(posted_, 0);
    // The same file now replaces both accounts, which counts as two imports and one announcement.
    EXPECT_EQ(source_.repository.importAccounts(spanOf(exported()), Policy::overwriteExisting), 2);
    EXPECT_EQ(posted_, 1);
}

TEST_F(AccountImportExportTest, PreviewCountsStoredIdentifiersWithoutLoading) {
    source_.repository.load();
    // The first identifier is stored and written here in lower case, the second is malformed, and
    // the third is unknown.
    const std::string file = R"({"items": [
        {"primary": ")" + uuid(1).lowercaseString() +
                             R"(", "account": "a", "issuer": "b", "secret": "AA==",
         "period": 30, "added": "x"},
        {"primary": "not-a-uuid", "account": "a", "issuer": "b", "secret": "AA==", "period": 30, "added": "x"},
        {"primary": ")" + uuid(9).uppercaseString() +
                             R"(", "account": "GitHub", "issuer": "me@example.com",
         "secret": "AA==", "period": 30, "added": "x"}]})";
    // All three items count towards the total, the malformed one included, and one identifier is
    // already stored.
    EXPECT_EQ(source_.repository.previewImport(spanOf(file)), (AccountImportPreview{3, 1}));
    // Another repository over the same keychain, not loaded yet.
    AccountStack unloaded(keychain_, reconciler_, clock_);
    // The account is in this keychain too, but the preview compares with what the repository has
    // loaded, which is nothing, and it does not trigger a load.
    EXPECT_EQ(unloaded.repository.previewImport(spanOf(file)), (AccountImportPreview{3, 0}));
    EXPECT_FALSE(unloaded.repository.hasLoadedState());
}

TEST_F(AccountImportExportTest, FilesAreWrittenPrivatelyAndReadErrorsAreTyped) {
    source_.repository.load();
    const fs::path file = platform::paths::temporaryDirectory() / "accounts.json";
    source_.repository.exportAccounts(file);
    EXPECT_EQ(platform::files::permissions(file), 0600u);
    EXPECT_EQ(source_.lines("info: Exported"),
              std::vector<std::string>{"info: Exported accounts to " + file.string()});

    EXPECT_EQ(target_.repository.importAccountsFromFile(file, Policy::keepExisting), 2);
    EXPECT_EQ(target_.lines("info: Importing"),
              std::vector<std::string>{"info: Importing accounts from " + file.string()});
    // After the import both identifiers in the file are known to the target.
    EXPECT_EQ(target_.repository.previewImportFromFile(file), (AccountImportPreview{2, 2}));

    const fs::path missing = platform::paths::temporaryDirectory() / "missing.json";
    // Cleared so that the check after the loop can show that a missing file leaves no log line,
    // not even the one that announces an import.
    target_.log.clear();
    // Importing and previewing must report a missing file with the same kind and text.
    const std::function<void()> reads[] = {
        [&] { target_.repository.importAccountsFromFile(missing, Policy::keepExisting); },
        [&] { target_.repository.previewImportFromFile(missing); },
    };
    for (const auto& read : reads) {
        try {
            read();
            ADD_FAILURE() << "read a missing file";
        } catch (const ImportExportError& error) {
            EXPECT_EQ(error.kind(), ImportExportError::Kind::fileReadError);
            EXPECT_EQ(error.description(), "Failed to read file: No such file or directory");
        }
    }
    EXPECT_TRUE(target_.log.empty());

    // An export over a file others may read makes it private, and a FIFO is
    // refused at once rather than waited on.
    const fs::path shared = platform::paths::temporaryDirectory() / "shared-accounts.json";
    // The stream is a temporary and closes at the end of the statement, so the file exists before
    // its mode is changed.
    std::ofstream(shared) << "old";
    // Set explicitly, because the mode of a newly created file depends on the umask.
    fs::permissions(shared, fs::perms(0644));
    source_.repository.exportAccounts(shared);
    EXPECT_EQ(platform::files::permissions(shared), 0600u);
    const fs::path fifo = platform::paths::temporaryDirectory() / "accounts.fifo";
    // Nothing opens the other end of this pipe, so an ordinary blocking open for reading would
    // wait for a writer and hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(target_.repository.importAccountsFromFile(fifo, Policy::keepExisting), ImportExportError);

    try {
        // The folder does not exist, and the export has to report that rather than create it.
        source_.repository.exportAccounts(missing.parent_path() / "no folder" / "accounts.json");
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const ImportExportError& error) {
        EXPECT_EQ(error.kind(), ImportExportError::Kind::fileWriteError);
        EXPECT_EQ(error.description(), "Failed to write file: No such file or directory");
    }
}

TEST_F(AccountImportExportTest, DecodingSurvivesEveryTruncationAndFlippedByte) {
    const std::string good = exported();
    // Shows that the undamaged text decodes, without which the refusals below would prove nothing.
    ASSERT_TRUE(ExportContainer::decode(good));
    // The last round drops a single byte. It fails to decode because the export ends with its
    // closing brace; a line break after the brace would make that prefix a complete document.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_FALSE(ExportContainer::decode(std::string_view(good).substr(0, size))) << size;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string flipped = good;
        // XOR with a value other than zero changes every byte: 'a' (0x61) becomes ';' (0x3B).
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        // Some changes still leave a readable document, for example a different letter inside a
        // name. What was decoded must then survive being encoded and decoded again.
        if (const auto decoded = ExportContainer::decode(flipped)) {
            const auto again = ExportContainer::decode(decoded.value().encode().view());
            ASSERT_TRUE(again) << i;
            EXPECT_EQ(again.value(), decoded.value()) << i;
        }
    }
    // One byte more than the limit, the shortest length that exceeds it.
    const std::string oversized(ExportContainer::kMaxDocumentBytes + 1, ' ');
    EXPECT_FALSE(ExportContainer::decode(oversized));
}

} // namespace
} // namespace quorvel
