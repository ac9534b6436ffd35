#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/Imports/VaultImportItemMerger.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing_support::VaultRepositoryFixture;
using ImportKind = VaultImportPayload::Kind;
using Outcome = VaultImportResult::Outcome;

constexpr std::string_view kPrivateKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----";

// An item already in the vault before the import.
struct Existing {
    ImportKind kind = ImportKind::password;
    std::string name = "DB_PASSWORD";
    std::string secret = "s3cret";
    std::optional<std::string> folder = "Work";
    std::vector<std::string> environments{};
    bool cliEnabled = true;
    // SSH keys only.
    std::string privateKey{kPrivateKey};
    std::string fingerprint = "SHA256:abc";
};

constexpr int kNone = -1;
constexpr int kNew = -2;

struct Row {
    std::string name;
    std::vector<Existing> existing;
    VaultImportPayload::Item item;
    // Index into `existing` of the overwrite target, or kNone.
    int overwrite = kNone;
    std::optional<std::string> folder = "Work";
    bool replaceOriginals = true;
    Outcome outcome = Outcome::skipped;
    // The reported item: kNone, kNew, or an index into `existing`.
    int reported = kNone;
};

VaultImportPayload::Item importOf(ImportKind kind, std::string value = "s3cret",
                                  std::string name = "DB_PASSWORD") {
    VaultImportPayload::Item item{.id = platform::Uuid::random(),
                                  .kind = kind,
                                  .name = std::move(name),
                                  .value = platform::SecretBytes(value),
                                  .notes = "from .env",
                                  .source = "/work/app/.env"};
    if (kind == ImportKind::ssh) {
        item.privateKey = platform::SecretBytes(kPrivateKey);
        item.fingerprint = "SHA256:abc";
    }
    return item;
}

template <class Change>
VaultImportPayload::Item importOf(ImportKind kind, std::string value, Change change) {
    auto item = importOf(kind, std::move(value));
    change(item);
    return item;
}

class VaultImportItemMergerTest : public VaultRepositoryFixture {
protected:
    VaultImportItemMergerTest() { repository_->reload(); }

    platform::Uuid add(const Existing& existing) {
        const auto id = platform::Uuid::random();
        const VaultItemCommon common{.folderPath = existing.folder,
                                     .createdAt = clock_.now(),
                                     .modifiedAt = clock_.now(),
                                     .isCliEnabled = existing.cliEnabled,
                                     .environments = existing.environments};
        const platform::SecretBytes secret(existing.secret);
        switch (existing.kind) {
        case ImportKind::password:
            repository_->addPassword(PasswordItem(
                id, {.name = existing.name, .username = "u", .password = secret, .common = common}));
            break;
        case ImportKind::apiKey:
            repository_->addAPIKey(APIKeyItem(id, {.name = existing.name, .key = secret, .common = common}));
            break;
        case ImportKind::certificate:
            repository_->addCertificate(
                CertificateItem(id, {.name = existing.name, .certificateData = secret, .common = common}));
            break;
        case ImportKind::note:
            repository_->addNote(
                SecureNoteItem(id, {.title = existing.name, .content = secret, .common = common}));
            break;
        case ImportKind::ssh:
            repository_->addSSHKey(SSHKeyItem(id, {.name = existing.name,
                                                   .publicKey = {secret.view().begin(), secret.view().end()},
                                                   .privateKey = platform::SecretBytes(existing.privateKey),
                                                   .comment = "kept comment",
                                                   .fingerprint = existing.fingerprint,
                                                   .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                                                   .boundHosts = {"github.com"},
                                                   .common = common}));
            break;
        }
        return id;
    }

    // Every item's record and secret as the stores hold them, read through
    // a repository of its own.
    std::map<platform::Uuid, std::string> stored() {
        auto fresh = makeRepository();
        fresh->reload();
        std::map<platform::Uuid, std::string> out;
        const auto record = [](const auto& metadata, std::string_view secret) {
            return platform::json::dump(metadata.toJson()) + " | " + std::string(secret);
        };
        for (const auto& m : fresh->passwords()) {
            out[m.id()] = record(m, fresh->password(m).password.view());
        }
        for (const auto& m : fresh->apiKeys()) {
            out[m.id()] = record(m, fresh->apiKey(m).key.view());
        }
        for (const auto& m : fresh->certificates()) {
            const auto item = fresh->certificate(m);
            out[m.id()] = record(m, std::string(item.certificateData.view()) + " | " +
                                        std::string(item.privateKeyData ? item.privateKeyData->view() : ""));
        }
        for (const auto& m : fresh->notes()) {
            out[m.id()] = record(m, fresh->note(m).content.view());
        }
        for (const auto& m : fresh->sshKeys()) {
            out[m.id()] = record(m, fresh->sshKey(m).privateKey.view());
        }
        return out;
    }
};

// For each case: the outcome and item reported, and what the stores hold
// afterwards compared with before: nothing changed for a skip or a reuse,
// exactly one new item holding the imported value for an add, exactly the
// target changed to the imported value for an update.
TEST_F(VaultImportItemMergerTest, MergesEachKindAsTheVaultAlreadyHoldsIt) {
    using K = ImportKind;
    using Item = VaultImportPayload::Item;
    const Existing password{};
    const auto withName = [](Existing e, std::string name) {
        e.name = std::move(name);
        return e;
    };
    const auto inFolder = [](Existing e, std::optional<std::string> folder) {
        e.folder = std::move(folder);
        return e;
    };
    const auto tagged = [](Existing e, std::vector<std::string> tags) {
        e.environments = std::move(tags);
        return e;
    };
    const auto closed = [](Existing e) {
        e.cliEnabled = false;
        return e;
    };
    const auto holding = [](Existing e, std::string secret) {
        e.secret = std::move(secret);
        return e;
    };
    const auto ofKind = [](Existing e, K kind) {
        e.kind = kind;
        return e;
    };
    const auto envs = [](std::vector<std::string> tags) { return [=](Item& i) { i.environments = tags; }; };
    const Existing apiKey = ofKind(password, K::apiKey);
    const Existing sshKey = ofKind(holding(password, "ssh-ed25519 AAAAOLD"), K::ssh);

    const std::vector<Row> rows = {
        // Passwords without an overwrite target.
        {"new password", {}, importOf(K::password), kNone, "Work", true, Outcome::added, kNew},
        {"same secret reused", {password}, importOf(K::password), kNone, "Work", true, Outcome::reused, 0},
        {"same secret saved only",
         {password},
         importOf(K::password),
         kNone,
         "Work",
         false,
         Outcome::skipped,
         kNone},
        {"other secret",
         {password},
         importOf(K::password, "other"),
         kNone,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"duplicate closed to the command line",
         {closed(password)},
         importOf(K::password),
         kNone,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"two duplicates",
         {password, password},
         importOf(K::password),
         kNone,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"name in other case with blanks",
         {withName(password, " db_password\n")},
         importOf(K::password),
         kNone,
         "Work",
         true,
         Outcome::reused,
         0},
        {"untidy folder",
         {inFolder(password, " Work / ")},
         importOf(K::password),
         kNone,
         "Work//",
         true,
         Outcome::reused,
         0},
        {"other folder",
         {inFolder(password, "Other")},
         importOf(K::password),
         kNone,
         "Work",
         true,
         Outcome::added,
         kNew},
        {"no folder against a filed item",
         {password},
         importOf(K::password),
         kNone,
         std::nullopt,
         true,
         Outcome::added,
         kNew},
        {"no folder against an empty folder",
         {inFolder(password, " / ")},
         importOf(K::password),
         kNone,
         std::nullopt,
         true,
         Outcome::reused,
         0},
        {"overlapping tags",
         {tagged(password, {"dev", "prod"})},
         importOf(K::password, "s3cret", envs({"PROD"})),
         kNone,
         "Work",
         true,
         Outcome::reused,
         0},
        {"untagged import against a tagged item",
         {tagged(password, {"dev"})},
         importOf(K::password),
         kNone,
         "Work",
         true,
         Outcome::added,
         kNew},
        {"tagged import against an untagged item",
         {password},
         importOf(K::password, "s3cret", envs({"dev"})),
         kNone,
         "Work",
         true,
         Outcome::added,
         kNew},
        // Passwords and API keys with an overwrite target.
        {"overwrite with a new value",
         {password},
         importOf(K::password, "rotated"),
         0,
         "Work",
         false,
         Outcome::updated,
         0},
        {"overwrite with the same value",
         {password},
         importOf(K::password),
         0,
         "Work",
         true,
         Outcome::reused,
         0},
        {"overwrite target in another folder",
         {inFolder(password, "Other")},
         importOf(K::password, "rotated"),
         0,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"overwrite target beside a second duplicate",
         {password, password},
         importOf(K::password, "rotated"),
         0,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"overwrite target with other tags",
         {tagged(password, {"dev"})},
         importOf(K::password, "rotated", envs({"prod"})),
         0,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"overwrite target closed to the command line",
         {closed(password)},
         importOf(K::password, "rotated"),
         0,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"API key overwritten",
         {apiKey},
         importOf(K::apiKey, "sk_new"),
         0,
         "Work",
         true,
         Outcome::updated,
         0},
        {"API key overwrite already equal",
         {apiKey},
         importOf(K::apiKey),
         0,
         "Work",
         true,
         Outcome::reused,
         0},
        {"new API key", {password}, importOf(K::apiKey), kNone, "Work", true, Outcome::added, kNew},
        // Certificates and notes are only ever added.
        {"new certificate",
         {},
         importOf(K::certificate, "-----BEGIN CERTIFICATE-----",
                  [](Item& i) { i.privateKey = platform::SecretBytes("cert key"); }),
         kNone,
         "Work",
         true,
         Outcome::added,
         kNew},
        {"certificate with an overwrite target",
         {ofKind(password, K::certificate)},
         importOf(K::certificate),
         0,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"certificate with a duplicate",
         {ofKind(password, K::certificate)},
         importOf(K::certificate),
         kNone,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"new note",
         {ofKind(password, K::password)},
         importOf(K::note, "remember this"),
         kNone,
         "Work",
         true,
         Outcome::added,
         kNew},
        {"note with a duplicate",
         {ofKind(password, K::note)},
         importOf(K::note, "other text"),
         kNone,
         "Work",
         false,
         Outcome::skipped,
         kNone},
        // SSH keys, reused only when the stored key material matches.
        {"new SSH key",
         {},
         importOf(K::ssh, "ssh-ed25519 AAAANEW"),
         kNone,
         "Work",
         false,
         Outcome::added,
         kNew},
        {"SSH key stored with other blanks",
         {sshKey},
         importOf(K::ssh, "ssh-ed25519 AAAANEW",
                  [](Item& i) {
                      i.privateKey = platform::SecretBytes("\n  " + std::string(kPrivateKey) + "\n\n");
                  }),
         kNone,
         "Work",
         false,
         Outcome::reused,
         0},
        {"SSH key with another fingerprint",
         {sshKey},
         importOf(K::ssh, "ssh-ed25519 AAAANEW", [](Item& i) { i.fingerprint = "SHA256:zzz"; }),
         kNone,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"SSH duplicate closed to the command line",
         {closed(sshKey)},
         importOf(K::ssh, "ssh-ed25519 AAAANEW"),
         kNone,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"two SSH duplicates",
         {sshKey, sshKey},
         importOf(K::ssh, "ssh-ed25519 AAAANEW"),
         kNone,
         "Work",
         true,
         Outcome::skipped,
         kNone},
        {"SSH overwrite that already verifies",
         {sshKey},
         importOf(K::ssh, "ssh-ed25519 AAAANEW"),
         0,
         "Work",
         true,
         Outcome::reused,
         0},
        {"SSH overwrite with a new key",
         {sshKey},
         importOf(K::ssh, "ssh-ed25519 AAAANEW",
                  [](Item& i) {
                      i.privateKey = platform::SecretBytes("-----BEGIN OPENSSH PRIVATE KEY-----\nBBBB\n");
                      i.fingerprint = "SHA256:new";
                      i.boundHosts = std::vector<std::string>{"ignored.example"};
                  }),
         0,
         "Work",
         true,
         Outcome::updated,
         0},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        repository_->deleteAllItems();
        std::vector<platform::Uuid> ids;
        for (const auto& existing : row.existing) {
            ids.push_back(add(existing));
        }
        auto item = row.item;
        if (row.overwrite != kNone) {
            item.overwriteItemID = ids.at(static_cast<std::size_t>(row.overwrite));
        }
        const VaultImportPayload payload{.folder = row.folder,
                                         .machineName = "mac",
                                         .machineID = "M1",
                                         .hostname = "host",
                                         .items = {item},
                                         .replaceOriginals = row.replaceOriginals};
        const auto before = stored();
        clock_.advance(1min);

        const auto result = VaultImportItemMerger(*repository_, clock_).importVaultItem(item, payload);

        EXPECT_EQ(result.sourceID, item.id);
        EXPECT_EQ(result.outcome, row.outcome);
        const auto after = stored();
        if (row.reported == kNone) {
            EXPECT_FALSE(result.itemID);
        } else if (row.reported >= 0) {
            EXPECT_EQ(result.itemID, ids.at(static_cast<std::size_t>(row.reported)));
        }
        if (row.outcome == Outcome::skipped || row.outcome == Outcome::reused) {
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_TRUE(result.itemID);
        auto unchanged = after;
        unchanged.erase(*result.itemID);
        auto others = before;
        others.erase(*result.itemID);
        EXPECT_EQ(unchanged, others);
        ASSERT_TRUE(after.contains(*result.itemID));
        EXPECT_EQ(row.outcome == Outcome::added, !before.contains(*result.itemID));
    }
}

// What an added or updated item holds when read back, beyond its value.
TEST_F(VaultImportItemMergerTest, StoredItemsReadBackAsImported) {
    VaultImportItemMerger merger(*repository_, clock_);
    auto sshItem = importOf(ImportKind::ssh, "ssh-ed25519 AAAANEW");
    sshItem.boundHosts = std::vector<std::string>{"github.com"};
    sshItem.environments = std::vector<std::string>{"dev", "prod"};
    const VaultImportPayload payload{.folder = " Work/",
                                     .machineName = "mac",
                                     .machineID = "M1",
                                     .hostname = "host",
                                     .items = {sshItem},
                                     .replaceOriginals = false};
    const auto added = merger.importVaultItem(sshItem, payload);
    ASSERT_EQ(added.outcome, Outcome::added);

    auto fresh = makeRepository();
    fresh->reload();
    ASSERT_EQ(fresh->sshKeys().size(), 1U);
    const auto key = fresh->sshKey(fresh->sshKeys().front());
    EXPECT_EQ(key.id(), *added.itemID);
    EXPECT_EQ(key.name, "DB_PASSWORD");
    EXPECT_EQ(std::string(key.publicKey.begin(), key.publicKey.end()), "ssh-ed25519 AAAANEW");
    EXPECT_EQ(key.privateKey.view(), kPrivateKey);
    EXPECT_EQ(key.comment, "from .env");
    EXPECT_EQ(key.keyType, SSHKeyType::ed25519);
    EXPECT_EQ(key.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_EQ(key.boundHosts, std::vector<std::string>{"github.com"});
    EXPECT_EQ(key.common.folderPath, " Work/");
    EXPECT_TRUE(key.common.isScraped);
    EXPECT_TRUE(key.common.isCliEnabled);
    EXPECT_EQ(key.common.scrapeMachineName, "mac");
    EXPECT_EQ(key.common.scrapeMachineId, "M1");
    EXPECT_EQ(key.common.environments, (std::vector<std::string>{"dev", "prod"}));

    // An update replaces the key material only.
    clock_.advance(1h);
    auto rotated = sshItem;
    rotated.id = platform::Uuid::random();
    rotated.overwriteItemID = *added.itemID;
    rotated.value = platform::SecretBytes("ssh-rsa AAAAROTATED");
    rotated.keyType = SSHKeyType::rsa4096;
    rotated.privateKey = platform::SecretBytes("new private key");
    rotated.fingerprint = "SHA256:rotated";
    rotated.boundHosts = std::vector<std::string>{"elsewhere.example"};
    rotated.notes = "new comment";
    ASSERT_EQ(merger.importVaultItem(rotated, payload).outcome, Outcome::updated);
    fresh = makeRepository();
    fresh->reload();
    const auto updated = fresh->sshKey(fresh->sshKeys().front());
    EXPECT_EQ(updated.privateKey.view(), "new private key");
    EXPECT_EQ(updated.fingerprint, "SHA256:rotated");
    EXPECT_EQ(updated.keyType, SSHKeyType::rsa4096);
    EXPECT_EQ(updated.common.modifiedAt, key.common.modifiedAt + 1h);
    EXPECT_EQ(updated.comment, key.comment);
    EXPECT_EQ(updated.boundHosts, key.boundHosts);
    EXPECT_EQ(updated.common.environments, key.common.environments);
    EXPECT_EQ(updated.approvalPolicy, key.approvalPolicy);
}

// A key sent without a type is stored as the type its public key shows.
TEST_F(VaultImportItemMergerTest, AKeyWithoutATypeIsStoredAsItsPublicKeyShows) {
    VaultImportItemMerger merger(*repository_, clock_);
    const std::pair<std::size_t, SSHKeyType> cases[] = {
        {372, SSHKeyType::rsa2048}, {544, SSHKeyType::rsa3072}, {716, SSHKeyType::rsa4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto item = importOf(ImportKind::ssh, "ssh-rsa " + std::string(c.first, 'A') + " me@host",
                             [&](auto& i) { i.name = "RSA" + std::to_string(c.first); });
        const VaultImportPayload payload{.folder = "Work", .items = {item}, .replaceOriginals = false};
        const auto added = merger.importVaultItem(item, payload);
        ASSERT_EQ(added.outcome, Outcome::added);
        auto fresh = makeRepository();
        fresh->reload();
        const auto stored = std::ranges::find(fresh->sshKeys(), *added.itemID, &SSHKeyMetadata::id);
        ASSERT_NE(stored, fresh->sshKeys().end());
        EXPECT_EQ(fresh->sshKey(*stored).keyType, c.second);
    }
}

} // namespace
} // namespace quorvel
