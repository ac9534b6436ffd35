#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Records/VaultImportPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::decodeAfter;
using testing::roundTrip;
using testing::uuid;

const platform::Uuid idA = uuid("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const platform::Uuid idB = uuid("3F2504E0-4F89-11D3-9A0C-0305E82C3302");
const platform::Uuid target = uuid("3F2504E0-4F89-11D3-9A0C-0305E82C33FF");

// MARK: vault import

VaultImportPayload::Item importItem(platform::Uuid id,
                                    VaultImportPayload::Kind kind = VaultImportPayload::Kind::password) {
    VaultImportPayload::Item item{.id = id,
                                  .kind = kind,
                                  .name = "DB_PASSWORD",
                                  .value = platform::SecretBytes("s3cret"),
                                  .source = "/work/app/.env"};
    if (kind == VaultImportPayload::Kind::ssh) {
        item.privateKey = platform::SecretBytes("-----BEGIN OPENSSH PRIVATE KEY-----");
        item.fingerprint = "SHA256:abc";
    }
    return item;
}

VaultImportPayload importPayload() {
    return {.machineName = "mac",
            .machineID = "M1",
            .hostname = "host",
            .items = {importItem(idA), importItem(idB)}};
}

TEST(VaultImportPayloadTest, CrossesTheWireWithEveryFieldAndLeavesAbsentOnesOut) {
    VaultImportPayload payload = importPayload();
    payload.folder = "Work";
    payload.replaceOriginals = true;
    payload.backups = {{"/work/app/.env", platform::SecretBytes("DB_PASSWORD=s3cret\n")}};
    payload.items[1] = importItem(idB, VaultImportPayload::Kind::ssh);
    payload.items[1].keyType = SSHKeyType::rsa4096;
    payload.items[1].boundHosts = std::vector<std::string>{"github.com"};
    payload.items[1].overwriteItemID = target;
    payload.items[1].environments = std::vector<std::string>{"dev"};
    EXPECT_EQ(roundTrip(payload), payload);

    const Json item = Json::parse(BridgeCoder::encode(importPayload()))["items"][0];
    for (const char* key :
         {"privateKey", "fingerprint", "keyType", "boundHosts", "overwriteItemID", "environments"}) {
        EXPECT_FALSE(item.contains(key)) << key;
    }
    EXPECT_FALSE(Json::parse(BridgeCoder::encode(importPayload())).contains("folder"));

    const VaultImportResult result{{{idA, target, VaultImportResult::Outcome::updated},
                                    {idB, std::nullopt, VaultImportResult::Outcome::skipped}}};
    EXPECT_EQ(roundTrip(result), result);
    EXPECT_FALSE(Json::parse(BridgeCoder::encode(result))["items"][1].contains("itemID"));
}

TEST(VaultImportPayloadTest, RequiresItsKeysAndKnowsOnlyItsKinds) {
    const auto payload = importPayload();
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> broken = {
        {"no backups", [](Json& body) { body.erase("backups"); }},
        {"no replaceOriginals", [](Json& body) { body.erase("replaceOriginals"); }},
        {"kind in other case", [](Json& body) { body["items"][0]["kind"] = "Password"; }},
        {"unknown kind", [](Json& body) { body["items"][0]["kind"] = "otp"; }},
        {"unknown key type", [](Json& body) { body["items"][0]["keyType"] = "dsa"; }},
        {"bad id", [](Json& body) { body["items"][0]["id"] = "not-a-uuid"; }},
    };
    for (const auto& [name, change] : broken) {
        EXPECT_FALSE(decodeAfter(payload, change)) << name;
    }
    EXPECT_TRUE(decodeAfter(payload, [](Json& body) { body["folder"] = nullptr; }));
}

TEST(VaultImportPayloadTest, AcceptsOnlyASelectionTheBridgeCanStoreAsOne) {
    using Change = std::function<void(VaultImportPayload&)>;
    const auto backup = [](std::string path) {
        return WorkspaceMigrationPayload::Backup{std::move(path), platform::SecretBytes("A=1")};
    };
    const std::vector<std::tuple<std::string, Change, bool>> cases = {
        {"as built", [](VaultImportPayload&) {}, true},
        {"no items", [](VaultImportPayload& p) { p.items.clear(); }, false},
        {"repeated id", [](VaultImportPayload& p) { p.items[1].id = idA; }, false},
        {"two overwrite the same item",
         [](VaultImportPayload& p) { p.items[0].overwriteItemID = p.items[1].overwriteItemID = target; },
         false},
        {"one overwrite target", [](VaultImportPayload& p) { p.items[0].overwriteItemID = target; }, true},
        {"backups without replacing", [&](VaultImportPayload& p) { p.backups = {backup("/a")}; }, false},
        {"backups with replacing",
         [&](VaultImportPayload& p) {
             p.replaceOriginals = true;
             p.backups = {backup("/a"), backup("/work/app/.env")};
         },
         true},
        {"replacing a password whose file has no backup",
         [&](VaultImportPayload& p) {
             p.replaceOriginals = true;
             p.backups = {backup("/a")};
         },
         false},
        {"replacing an API key whose file has no backup",
         [&](VaultImportPayload& p) {
             p.replaceOriginals = true;
             p.items = {importItem(idA, VaultImportPayload::Kind::apiKey)};
         },
         false},
        {"replacing leaves SSH keys and certificates unbacked",
         [&](VaultImportPayload& p) {
             p.replaceOriginals = true;
             p.items = {importItem(idA, VaultImportPayload::Kind::ssh),
                        importItem(idB, VaultImportPayload::Kind::certificate)};
         },
         true},
        {"repeated backup path",
         [&](VaultImportPayload& p) {
             p.replaceOriginals = true;
             p.backups = {backup("/a"), backup("/a")};
         },
         false},
        {"relative backup path",
         [&](VaultImportPayload& p) {
             p.replaceOriginals = true;
             p.backups = {backup("app/.env")};
         },
         false},
        {"backup path with a control character",
         [&](VaultImportPayload& p) {
             p.replaceOriginals = true;
             p.backups = {backup("/a\x1b[2J")};
         },
         false},
        {"blank name", [](VaultImportPayload& p) { p.items[1].name = " \n\t"; }, false},
        {"ssh item complete",
         [](VaultImportPayload& p) { p.items[1] = importItem(idB, VaultImportPayload::Kind::ssh); }, true},
        {"ssh item without fingerprint",
         [](VaultImportPayload& p) {
             p.items[1] = importItem(idB, VaultImportPayload::Kind::ssh);
             p.items[1].fingerprint.reset();
         },
         false},
        {"ssh item with empty private key",
         [](VaultImportPayload& p) {
             p.items[1] = importItem(idB, VaultImportPayload::Kind::ssh);
             p.items[1].privateKey = platform::SecretBytes();
         },
         false},
    };
    for (const auto& [name, change, accepted] : cases) {
        VaultImportPayload payload = importPayload();
        change(payload);
        EXPECT_EQ(payload.isAcceptable(), accepted) << name;
    }
}

// MARK: workspace migration

WorkspaceMigrationPayload migrationPayload() {
    using P = WorkspaceMigrationPayload;
    return {
        .backups = {},
        .hostname = "host",
        .folder = "Workspaces/app",
        .machineName = "mac",
        .machineID = "M1",
        .items = {
            {idA, P::Kind::apiKey, "API_KEY", platform::SecretBytes("k"), P::Action::create, {"dev"}, ""},
            {idB, P::Kind::password, "DB_PASSWORD", platform::SecretBytes("p"), P::Action::reuse, {}, "n"}}};
}

TEST(WorkspaceMigrationPayloadTest, EveryKeyIsRequiredAndEveryEnumerationExact) {
    auto payload = migrationPayload();
    payload.backups = {{"/work/app/.env", platform::SecretBytes("API_KEY=k\n")}};
    EXPECT_EQ(roundTrip(payload), payload);
    const WorkspaceMigrationResult result{{{idA, target, WorkspaceMigrationResult::Outcome::reused}}};
    EXPECT_EQ(roundTrip(result), result);

    const std::vector<std::pair<std::string, std::function<void(Json&)>>> broken = {
        {"no backups", [](Json& body) { body.erase("backups"); }},
        {"no notes", [](Json& body) { body["items"][0].erase("notes"); }},
        {"kind in other case", [](Json& body) { body["items"][0]["kind"] = "APIKey"; }},
        {"unknown action", [](Json& body) { body["items"][0]["action"] = "replace"; }},
    };
    for (const auto& [name, change] : broken) {
        EXPECT_FALSE(decodeAfter(payload, change)) << name;
    }
}

TEST(WorkspaceMigrationPayloadTest, AcceptsItemsWithNamesInAFolder) {
    using Change = std::function<void(WorkspaceMigrationPayload&)>;
    const std::vector<std::tuple<std::string, Change, bool>> cases = {
        {"as built", [](WorkspaceMigrationPayload&) {}, true},
        {"no items even with backups",
         [](WorkspaceMigrationPayload& p) {
             p.items.clear();
             p.backups = {{"/a", platform::SecretBytes("x")}};
         },
         false},
        {"blank folder", [](WorkspaceMigrationPayload& p) { p.folder = "  \n "; }, false},
        {"untidy folder", [](WorkspaceMigrationPayload& p) { p.folder = " Workspaces //app/ "; }, true},
        {"same id in other case",
         [](WorkspaceMigrationPayload& p) { p.items[1].id = *platform::Uuid::parse(idA.lowercaseString()); },
         false},
        {"blank name", [](WorkspaceMigrationPayload& p) { p.items[0].name = "\n"; }, false},
        {"blank machine and value",
         [](WorkspaceMigrationPayload& p) {
             p.machineID = "";
             p.items[0].value = platform::SecretBytes();
         },
         true},
        {"backups of two files",
         [](WorkspaceMigrationPayload& p) {
             p.backups = {{"/w/.env", platform::SecretBytes("x")},
                          {"/w/.env.local", platform::SecretBytes("y")}};
         },
         true},
        {"the same file backed up twice",
         [](WorkspaceMigrationPayload& p) {
             p.backups = {{"/w/.env", platform::SecretBytes("x")}, {"/w/.env", platform::SecretBytes("y")}};
         },
         false},
        {"a relative backup path",
         [](WorkspaceMigrationPayload& p) {
             p.backups = {{".env", platform::SecretBytes("x")}};
         },
         false},
        {"a backup path with a line break",
         [](WorkspaceMigrationPayload& p) {
             p.backups = {{"/w/.env\n/etc/x", platform::SecretBytes("x")}};
         },
         false},
    };
    for (const auto& [name, change, accepted] : cases) {
        auto payload = migrationPayload();
        change(payload);
        EXPECT_EQ(payload.isAcceptable(), accepted) << name;
    }
}

// MARK: workspace restore

TEST(WorkspaceRestorePayloadTest, AcceptsAbsoluteDistinctPathsOrReferencesFromANamedMachine) {
    using Ref = WorkspaceRestorePayload::Reference;
    using Change = std::function<void(WorkspaceRestorePayload&)>;
    const Ref ref{WorkspaceMigrationPayload::Kind::password, "DB_PASSWORD", std::nullopt};
    const std::vector<std::tuple<std::string, Change, bool>> cases = {
        {"one path", [](WorkspaceRestorePayload&) {}, true},
        {"nothing asked", [](WorkspaceRestorePayload& p) { p.paths.clear(); }, false},
        {"empty references only",
         [](WorkspaceRestorePayload& p) {
             p.paths.clear();
             p.references = std::vector<Ref>{};
         },
         false},
        {"a path and empty references", [](WorkspaceRestorePayload& p) { p.references = std::vector<Ref>{}; },
         true},
        {"references only",
         [&](WorkspaceRestorePayload& p) {
             p.paths.clear();
             p.references = std::vector<Ref>{ref};
         },
         true},
        {"same path twice", [](WorkspaceRestorePayload& p) { p.paths.push_back(p.paths[0]); }, false},
        {"relative path", [](WorkspaceRestorePayload& p) { p.paths = {"app/.env"}; }, false},
        {"tab in path", [](WorkspaceRestorePayload& p) { p.paths = {"/app/\t.env"}; }, false},
        {"line break in path", [](WorkspaceRestorePayload& p) { p.paths = {"/app/.env\n"}; }, false},
        {"line separator in path", [](WorkspaceRestorePayload& p) { p.paths = {"/app/\u2028.env"}; }, false},
        {"blank machine", [](WorkspaceRestorePayload& p) { p.machineID = " "; }, false},
        {"blank host", [](WorkspaceRestorePayload& p) { p.hostname = ""; }, true},
        {"scrape revert with a path", [](WorkspaceRestorePayload& p) { p.scrapeRevert = true; }, false},
        {"scrape revert alone",
         [&](WorkspaceRestorePayload& p) {
             p.paths.clear();
             p.references = std::vector<Ref>{ref};
             p.scrapeRevert = true;
         },
         true},
        {"scrape revert previewed",
         [&](WorkspaceRestorePayload& p) {
             p.paths.clear();
             p.references = std::vector<Ref>{ref};
             p.scrapeRevert = true;
             p.preview = true;
         },
         false},
        {"scrape revert in a workspace",
         [&](WorkspaceRestorePayload& p) {
             p.paths.clear();
             p.references = std::vector<Ref>{ref};
             p.scrapeRevert = true;
             p.workspaceFolder = "Workspaces/app";
         },
         false},
        {"no scrape revert imposes nothing",
         [](WorkspaceRestorePayload& p) {
             p.scrapeRevert = false;
             p.preview = true;
             p.workspaceFolder = "W";
         },
         true},
    };
    for (const auto& [name, change, accepted] : cases) {
        WorkspaceRestorePayload payload{.paths = {"/work/app/.env"}, .machineID = "M1", .hostname = "host"};
        change(payload);
        EXPECT_EQ(payload.isAcceptable(), accepted) << name;
    }
}

TEST(WorkspaceRestorePayloadTest, LeavesAbsentValuesAndContentOut) {
    const WorkspaceRestorePayload payload{.paths = {"/a"},
                                          .machineID = "M1",
                                          .hostname = "h",
                                          .references =
                                              std::vector<WorkspaceRestorePayload::Reference>{
                                                  {WorkspaceMigrationPayload::Kind::apiKey, "K", "Work"}},
                                          .workspaceFolder = "Work",
                                          .scrapeRevert = false};
    EXPECT_EQ(roundTrip(payload), payload);
    EXPECT_FALSE(decodeAfter(payload, [](Json& body) { body["references"][0]["kind"] = "ssh"; }));

    const WorkspaceRestoreResult preview{{{"/a", true, std::nullopt}, {"/b", false, std::nullopt}},
                                         std::nullopt};
    const Json encoded = Json::parse(BridgeCoder::encode(preview));
    EXPECT_FALSE(encoded.contains("values"));
    EXPECT_FALSE(encoded["files"][0].contains("content"));
    EXPECT_EQ(roundTrip(preview), preview);

    const WorkspaceRestoreResult full{{{"/a", true, platform::SecretBytes("A=1\n")}},
                                      std::vector<WorkspaceRestoreResult::Value>{
                                          {true, platform::SecretBytes("v")}, {false, std::nullopt}}};
    EXPECT_EQ(roundTrip(full), full);
}

} // namespace
} // namespace quorvel
