/*
 * Fills a fixture repository with entries that differ in one respect at a time, then checks which
 * references resolve, what a resolved item pins and when its value is still released. Work goes in
 * two steps: resolveItems turns headers into items from metadata, and resolve later takes one item
 * and yields the value or a management error. A counting source sits between resolver and
 * repository, so a test can tell a reload from a secret read. Entry numbers tie the identifiers to
 * the expected values. The last test needs no repository and covers just the JSON form of an item.
 */
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPVaultResolver.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing_support::uuid;
using testing_support::VaultRepositoryFixture;
using Failure = MCPManagementError::Case;

// Name and format are fixed, so two calls with the same reference give equal headers. Tests rely
// on that when they compare an item's header with one built afresh.
MCPUpstreamCredentialHeader header(std::string reference) {
    return {"Authorization", std::move(reference), MCPUpstreamCredentialHeaderFormat::bearer};
}

// The management error `operation` fails with; none when it succeeds or
// fails otherwise.
std::optional<Failure> failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const MCPManagementError& error) {
        return error.kind();
    } catch (...) {
        // Records the failure without ending the test. The function then returns nullopt, which by
        // itself would look like success to the caller.
        ADD_FAILURE() << "failed with something other than a management error";
    }
    return std::nullopt;
}

// The bridge's repository as the resolver sees it, counting the reloads and
// the secret reads that pass through.
class CountingSource final : public MCPHTTPVaultSource {
public:
    explicit CountingSource(VaultRepositoryProviding& repository) : adapter_(repository) {}

    const std::vector<PasswordMetadata>& passwords() const override { return adapter_.passwords(); }
    const std::vector<APIKeyMetadata>& apiKeys() const override { return adapter_.apiKeys(); }
    const std::vector<SecureNoteMetadata>& notes() const override { return adapter_.notes(); }
    void reload() override {
        // Counted ahead of the call, so a reload that throws is counted as well.
        ++reloads;
        adapter_.reload();
    }
    PasswordItem password(const PasswordMetadata& metadata) override {
        // The three calls that return a whole item add to this counter, while the list accessors
        // above leave it alone. Looking at metadata therefore does not show up as a secret read.
        ++secretReads;
        return adapter_.password(metadata);
    }
    APIKeyItem apiKey(const APIKeyMetadata& metadata) override {
        ++secretReads;
        return adapter_.apiKey(metadata);
    }
    SecureNoteItem note(const SecureNoteMetadata& metadata) override {
        ++secretReads;
        return adapter_.note(metadata);
    }

    // Public so that a test can set the counters back to zero and measure one step alone. Entries
    // the fixture adds go straight to the repository and do not pass through here.
    int reloads = 0;
    int secretReads = 0;

private:
    MCPHTTPRepositoryAdapter adapter_;
};

class MCPHTTPVaultResolverTest : public VaultRepositoryFixture {
protected:
    MCPHTTPVaultResolverTest() {
        // Entry n gets identifier uuid(n) and the secret "key-n", so a table row needs just the
        // number to say which entry it expects. Auto-destroy is off because some entries carry an
        // expiry date and must be refused for their age, not for being gone.
        const auto apiKey = [&](int n, std::string name, std::optional<std::string> folder,
                                std::optional<platform::Date> expiresAt = std::nullopt,
                                bool cliEnabled = true) {
            repository_->addAPIKey(
                APIKeyItem(uuid(n), {.name = std::move(name),
                                     .key = platform::SecretBytes("key-" + std::to_string(n)),
                                     .expiresAt = expiresAt,
                                     .autoDestroyOnExpiry = false,
                                     .common = {.folderPath = std::move(folder),
                                                .createdAt = testing_support::kT0,
                                                .modifiedAt = testing_support::kT0,
                                                .isCliEnabled = cliEnabled}}));
        };
        apiKey(1, "GitHub", "Work");
        // Two entries share a name in folders A and B: the bare name is ambiguous, and a folder in
        // the reference settles it.
        apiKey(2, "Twin", "A");
        apiKey(3, "Twin", "B");
        // This pair fixes the expiry boundary. An entry that expires exactly at the clock's
        // present time already counts as expired, while one second later is still usable.
        apiKey(4, "Expires now", std::nullopt, clock_.now());
        apiKey(5, "Expires in a second", std::nullopt, clock_.now() + 1s);
        apiKey(6, "Not for the command line", std::nullopt, std::nullopt, false);
        // One entry has no folder and its namesake is in X. An empty folder in the reference must
        // pick the first, so it means "no folder" and not "any folder".
        apiKey(7, "Loose", std::nullopt);
        apiKey(8, "Loose", "X");
        // Named with the identifier of the next one.
        apiKey(9, uuid(10).uppercaseString(), std::nullopt);
        // A reference written with this identifier fits entry 9 by name and entry 10 by
        // identifier. It has to be refused as ambiguous, while the name "Shadowed" still reaches
        // this entry.
        apiKey(10, "Shadowed", std::nullopt);
        // Expired one second ago. The table asks for its user name, which is not secret, and still
        // expects a refusal: expiry closes the whole entry.
        repository_->addPassword(PasswordItem(
            uuid(20), {.name = "Bot",
                       .username = "bot-user",
                       .password = platform::SecretBytes(std::string_view("bot-password")),
                       .expiresAt = clock_.now() - 1s,
                       .autoDestroyOnExpiry = false,
                       .common = {.createdAt = testing_support::kT0, .modifiedAt = testing_support::kT0}}));
        // The empty user name must come back as an empty value and not as a failure, and the
        // spaces around the password must survive untrimmed.
        repository_->addPassword(PasswordItem(
            uuid(21), {.name = "Service",
                       .username = "",
                       .password = platform::SecretBytes(std::string_view(" spaced value ")),
                       .common = {.createdAt = testing_support::kT0, .modifiedAt = testing_support::kT0}}));
        repository_->addNote(SecureNoteItem(
            uuid(30), {.title = "Token note",
                       .content = platform::SecretBytes(std::string_view("line one\nline two")),
                       .common = {.createdAt = testing_support::kT0, .modifiedAt = testing_support::kT0}}));
        // The byte 0xff cannot occur in UTF-8, so this content cannot be read as text.
        const std::vector<std::uint8_t> notUTF8 = {'a', 0xff, 'b'};
        repository_->addNote(SecureNoteItem(
            uuid(31), {.title = "Binary note",
                       .content = platform::SecretBytes(std::span<const std::uint8_t>(notUTF8)),
                       .common = {.createdAt = testing_support::kT0, .modifiedAt = testing_support::kT0}}));
        // The certificate exists under the name the table asks for, so that reference is refused
        // for its kind and not because nothing was found.
        repository_->addCertificate(testing_support::certificateItem(40, "Client certificate"));
    }

    // The order matters: members are built as declared, and the resolver takes the source. Both
    // exist before the constructor body adds its entries.
    CountingSource source_{*repository_};
    MCPHTTPVaultResolver resolver_{source_, clock_};
};

TEST_F(MCPHTTPVaultResolverTest, AReferenceResolvesToExactlyOneUsableEntry) {
    // For a refused row `entry` is empty and `failure` set. An empty `value` does not mark a
    // refusal, since a user name may be empty.
    struct Case {
        std::string reference;
        // The entry and value it resolves to, or the failure.
        std::optional<int> entry;
        std::string value;
        std::optional<Failure> failure;
    };
    // Identifiers match in either letter case: lowercase here, uppercase in later tests. Names do
    // not, as the refused "github" row shows.
    const std::string lowerID = uuid(1).lowercaseString();
    // The two failures split the refusals. A well-formed reference that does not lead to exactly
    // one usable entry is denied. An unsupported kind, a field the kind lacks or a foreign scheme
    // is an invalid request, whatever the vault holds.
    const std::vector<Case> cases = {
        {"quorvel://api-key/GitHub", 1, "key-1", std::nullopt},
        {"quorvel://api-key/GitHub/key?folder=Work", 1, "key-1", std::nullopt},
        {"quorvel://api-key/" + lowerID, 1, "key-1", std::nullopt},
        {"quorvel://api-key/github", std::nullopt, "", Failure::denied},
        {"quorvel://api-key/GitHub?folder=Home", std::nullopt, "", Failure::denied},
        {"quorvel://api-key/Missing", std::nullopt, "", Failure::denied},
        {"quorvel://api-key/Twin", std::nullopt, "", Failure::denied},
        {"quorvel://api-key/Twin?folder=B", 3, "key-3", std::nullopt},
        {"quorvel://api-key/Loose?folder=", 7, "key-7", std::nullopt},
        {"quorvel://api-key/Loose?folder=X", 8, "key-8", std::nullopt},
        {"quorvel://api-key/" + uuid(10).uppercaseString(), std::nullopt, "", Failure::denied},
        {"quorvel://api-key/Shadowed", 10, "key-10", std::nullopt},
        {"quorvel://api-key/Expires%20now", std::nullopt, "", Failure::denied},
        {"quorvel://api-key/Expires%20in%20a%20second", 5, "key-5", std::nullopt},
        {"quorvel://api-key/Not%20for%20the%20command%20line", std::nullopt, "", Failure::denied},
        // Another kind's entry of that name is not looked at.
        {"quorvel://password/GitHub", std::nullopt, "", Failure::denied},
        {"quorvel://password/Bot/username", std::nullopt, "", Failure::denied},
        {"quorvel://password/Service", 21, " spaced value ", std::nullopt},
        {"quorvel://password/Service/username", 21, "", std::nullopt},
        {"quorvel://note/Token%20note", 30, "line one\nline two", std::nullopt},
        {"quorvel://cert/Client%20certificate", std::nullopt, "", Failure::invalidRequest},
        {"quorvel://api-key/GitHub/password", std::nullopt, "", Failure::invalidRequest},
        {"quorvel://secret/GitHub", std::nullopt, "", Failure::invalidRequest},
        {"https://example.com/GitHub", std::nullopt, "", Failure::invalidRequest},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.reference);
        std::vector<MCPHTTPResolvedItem> items;
        const auto failure = failureOf([&] { items = resolver_.resolveItems({header(entry.reference)}); });
        EXPECT_EQ(failure, entry.failure);
        // Refused rows end here, as they have no item to look at.
        if (!entry.entry) {
            continue;
        }
        // The assertion guards the indexing below. When it fails it leaves the whole test, so the
        // rows after it do not run.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].id, uuid(*entry.entry));
        EXPECT_EQ(items[0].header, header(entry.reference));
        // A SHA-256 digest has 32 bytes, written as two hex digits each, which gives 64
        // characters.
        EXPECT_EQ(items[0].revision.size(), 64u);
        std::optional<platform::SecretBytes> value;
        // The value is carried out through the capture because failureOf returns just the failure.
        // An empty optional reads as false, so this line demands success.
        EXPECT_FALSE(failureOf([&] { value = resolver_.resolve(items[0]); }));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->view(), entry.value);
    }
}

TEST_F(MCPHTTPVaultResolverTest, AnItemNamesItsEntryFieldLabelAndMetadataFingerprint) {
    const auto items =
        resolver_.resolveItems({header("quorvel://password/Service/username"),
                                header("quorvel://password/Service"), header("quorvel://note/Token%20note")});
    ASSERT_EQ(items.size(), 3u);
    // The reference points into the source's list, so it is used here without another resolver
    // call in between that could reload that list.
    const PasswordMetadata& service = *std::find_if(source_.passwords().begin(), source_.passwords().end(),
                                                    [](const auto& entry) { return entry.id() == uuid(21); });
    EXPECT_EQ(items[0],
              (MCPHTTPResolvedItem{header("quorvel://password/Service/username"), uuid(21), "password",
                                   "username", "Service", MCPHTTPVaultResolver::revision(service)}));
    EXPECT_EQ(items[1].field, "password");
    // Both items come from one entry and share its fingerprint: the revision depends on the
    // entry's metadata, not on the field asked for.
    EXPECT_EQ(items[1].revision, items[0].revision);
    EXPECT_EQ(items[2].type, "note");
    EXPECT_EQ(items[2].field, "content");
    EXPECT_EQ(items[2].label, "Token note");

    // The fingerprint is of the metadata as sorted JSON with dates in
    // seconds since 2001: here worked out by hand from the record's keys.
    const double t0 = platform::secondsSinceReferenceDate(testing_support::kT0);
    // The entry has no folder and no expiry date, and neither key appears, not even as null. The
    // empty user name does appear. A change in which keys are written would alter the fingerprint
    // of an unchanged entry.
    platform::json::Json expected = {
        {"id", uuid(21).uppercaseString()},
        {"name", "Service"},
        {"username", ""},
        {"createdAt", t0},
        {"modifiedAt", t0},
        {"isFavorite", false},
        {"isCliEnabled", true},
        {"isScraped", false},
        {"environments", platform::json::Json::array()},
        {"autoDestroyOnExpiry", false},
    };
    EXPECT_EQ(MCPHTTPVaultResolver::revision(service), sha256Hex(platform::json::dump(expected)));
}

TEST_F(MCPHTTPVaultResolverTest, TheUserNameIsReadWithoutTouchingASecret) {
    const auto item = resolver_.resolveItems({header("quorvel://password/Service/username")}).front();
    // Reset after resolveItems, so the count covers resolve alone.
    source_.secretReads = 0;
    EXPECT_EQ(resolver_.resolve(item).view(), "");
    EXPECT_EQ(source_.secretReads, 0);

    const auto password = resolver_.resolveItems({header("quorvel://password/Service")}).front();
    EXPECT_EQ(resolver_.resolve(password).view(), " spaced value ");
    // Still counted from the reset above, so resolving the password item and reading its value
    // took one secret read in total.
    EXPECT_EQ(source_.secretReads, 1);
}

TEST_F(MCPHTTPVaultResolverTest, BatchesAreWholeAndAnEmptyOneReadsNothing) {
    source_.reloads = 0;
    EXPECT_TRUE(resolver_.resolveItems({}).empty());
    EXPECT_EQ(source_.reloads, 0);

    std::vector<MCPHTTPResolvedItem> items;
    // The first reference is good and the second is not. The batch fails as a whole and the good
    // item is not delivered.
    EXPECT_EQ(failureOf([&] {
                  items = resolver_.resolveItems(
                      {header("quorvel://api-key/GitHub"), header("quorvel://api-key/Missing")});
              }),
              Failure::denied);
    EXPECT_TRUE(items.empty());
    // One reload served both headers, and it took place although the batch failed.
    EXPECT_EQ(source_.reloads, 1);

    items =
        resolver_.resolveItems({header("quorvel://api-key/GitHub"), header("quorvel://api-key/Shadowed")});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, uuid(1));
    EXPECT_EQ(items[1].id, uuid(10));
    // The second batch adds one reload for two headers, so the vault is reloaded per batch and not
    // per header. The identifiers above also show that items keep the order of their headers.
    EXPECT_EQ(source_.reloads, 2);
}

TEST_F(MCPHTTPVaultResolverTest, ValuesStopWhenTheEntryChangesAfterAdmission) {
    const auto byName = resolver_.resolveItems({header("quorvel://api-key/GitHub")}).front();
    const auto byID =
        resolver_.resolveItems({header("quorvel://api-key/" + uuid(1).uppercaseString())}).front();
    // Edits go to the repository directly, behind the resolver's back. The repository is reloaded
    // first so that the entry comes from a current list, and the whole item is read because the
    // update takes a whole item.
    const auto edit = [&](const std::function<void(APIKeyItem&)>& change) {
        repository_->reload();
        const auto& listed = *std::find_if(repository_->apiKeys().begin(), repository_->apiKeys().end(),
                                           [](const auto& entry) { return entry.id() == uuid(1); });
        APIKeyItem item = repository_->apiKey(listed);
        change(item);
        repository_->updateAPIKey(item);
    };

    // The resolver reloads: a change made by the vault's other users
    // reaches it.
    edit([](APIKeyItem& item) { item.common.environments = {"production"}; });
    // Just the environments changed, while the name and the secret stayed. That alters the
    // fingerprint, so both items are stale even though their references still find the entry.
    EXPECT_EQ(failureOf([&] { resolver_.resolve(byName); }), Failure::stale);
    EXPECT_EQ(failureOf([&] { resolver_.resolve(byID); }), Failure::stale);

    // Items taken after the edit carry the new fingerprint and work again, so staleness belongs to
    // the item and not to the entry.
    const auto beforeRename = resolver_.resolveItems({header("quorvel://api-key/GitHub")}).front();
    const auto beforeRenameByID =
        resolver_.resolveItems({header("quorvel://api-key/" + uuid(1).uppercaseString())}).front();
    EXPECT_EQ(resolver_.resolve(beforeRename).view(), "key-1");
    edit([](APIKeyItem& item) { item.name = "GitHub (old)"; });
    // After the rename the name finds nothing, which is denied. The identifier still finds the
    // entry, but with another fingerprint, which is stale.
    EXPECT_EQ(failureOf([&] { resolver_.resolve(beforeRename); }), Failure::denied);
    EXPECT_EQ(failureOf([&] { resolver_.resolve(beforeRenameByID); }), Failure::stale);

    const auto beforeSwitchOff =
        resolver_.resolveItems({header("quorvel://api-key/" + uuid(1).uppercaseString())}).front();
    edit([](APIKeyItem& item) { item.common.isCliEnabled = false; });
    // Switching the entry off also changes its metadata, yet the answer is denied and not stale:
    // whether the entry is usable takes precedence over the comparison of revisions.
    EXPECT_EQ(failureOf([&] { resolver_.resolve(beforeSwitchOff); }), Failure::denied);

    const auto note = resolver_.resolveItems({header("quorvel://note/Token%20note")}).front();
    repository_->deleteNote(uuid(30));
    EXPECT_EQ(failureOf([&] { resolver_.resolve(note); }), Failure::denied);
}

TEST_F(MCPHTTPVaultResolverTest, ASecretThatIsNotUTF8IsNotHandedOut) {
    // Resolving the reference succeeds, since the content plays no part until the value is asked
    // for. The refusal comes from resolve.
    const auto binary = resolver_.resolveItems({header("quorvel://note/Binary%20note")}).front();
    EXPECT_EQ(failureOf([&] { resolver_.resolve(binary); }), Failure::invalidRequest);
}

TEST(MCPHTTPResolvedItemTests, CodesAllSixFieldsAndRequiresEach) {
    const MCPHTTPResolvedItem item{
        {"X-Api-Key", "quorvel://api-key/GitHub", MCPUpstreamCredentialHeaderFormat::raw},
        uuid(1),
        "api-key",
        "key",
        "GitHub",
        std::string(64, 'a')};
    const platform::json::Json encoded = encodeMCPHTTPResolvedItem(item);
    EXPECT_EQ(decodeMCPHTTPResolvedItem(encoded), item);
    EXPECT_EQ(encoded.at("id"), uuid(1).uppercaseString());
    EXPECT_EQ(encoded.at("header"), (platform::json::Json{{"headerName", "X-Api-Key"},
                                                          {"reference", "quorvel://api-key/GitHub"},
                                                          {"format", "raw"}}));
    // Each round removes one key from a fresh copy, so a decoding error can be due to that key
    // alone.
    for (const char* key : {"header", "id", "type", "field", "label", "revision"}) {
        SCOPED_TRACE(key);
        platform::json::Json missing = encoded;
        missing.erase(key);
        EXPECT_THROW(decodeMCPHTTPResolvedItem(missing), platform::json::JsonError);
    }
}

} // namespace
} // namespace quorvel
