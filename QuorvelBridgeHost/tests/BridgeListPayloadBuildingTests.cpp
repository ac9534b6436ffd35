/*
 * Follows list payloads from a stub vault repository through the factory and then through the
 * filter. The factory carries over the items' metadata and, when given existence tests, records
 * for passwords and API keys whether a secret is there, not there or unknown. The filter tests
 * begin with a metadata-only payload, add an account by hand and narrow the result by a request
 * and a scope. Grants, folder scopes, an automation decision, the caller's kind and the requested
 * command together decide what is left.
 */
#include "TestSupport/Vault/StubVaultRepository.hpp"

#include "QuorvelBridgeHost/List/BridgeListPayloadFactory.hpp"
#include "QuorvelBridgeHost/List/BridgeListPayloadFilter.hpp"

#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/FaultInjectingKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

using namespace testing_support;
using platform::Uuid;

// Takes the title where the item type has one and the name otherwise. The check depends on the
// template parameter, so the branch that does not fit the type is discarded and never has to
// compile. The order of the items is kept, which lets tests compare whole lists.
template <class Item>
std::vector<std::string> namesOf(const std::vector<Item>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) {
        if constexpr (requires { item.title; }) {
            names.push_back(item.title);
        } else {
            names.push_back(item.name);
        }
    }
    return names;
}

// Only the issuer matters to the tests. The id is random on each call, so a test that compares
// accounts must keep the one it made.
BridgeAccount account(std::string issuer) {
    return {Uuid::random(), std::move(issuer), "me", std::nullopt, false, true, false, {}, {}};
}

// Having a secret has three answers here: true, false and an empty optional for "could not be
// told". One password stands for each of them.
TEST(BridgeListPayloadFactoryTests, ListPayloadTellsWhichPasswordsAndKeysHoldASecret) {
    StubVaultRepository repository;
    const auto stored = listPassword({"stored"});
    const auto missing = listPassword({"missing"});
    const auto unknown = listPassword({"unknown"});
    repository.passwordList = {stored, missing, unknown};
    repository.apiKeyList = {listAPIKey({"key"})};
    repository.noteList = {listNote({"note"})};
    repository.sshKeyList = {listSSHKey({"ssh"})};
    repository.certificateList = {listCertificate({"cert"})};
    // The first function answers for passwords, the second for API keys. Throwing for one password
    // must neither end the whole listing nor pass for "no secret".
    const BridgeListPayloadFactory::SecretExistenceTests secrets{[&](const Uuid& id) {
                                                                     if (id == unknown.id()) {
                                                                         throw std::runtime_error(
                                                                             "keychain unavailable");
                                                                     }
                                                                     return id == stored.id();
                                                                 },
                                                                 [](const Uuid&) { return true; }};

    const auto payload = BridgeListPayloadFactory::makeListPayload({account("GitHub")}, repository, secrets);

    ASSERT_EQ(payload.accounts.size(), 1u);
    EXPECT_EQ(payload.accounts[0].issuer, "GitHub");
    // The items come out in the repository's order, which the index checks below rely on.
    EXPECT_EQ(namesOf(payload.passwords), (std::vector<std::string>{"stored", "missing", "unknown"}));
    EXPECT_EQ(payload.passwords[0].hasSecret, true);
    // An empty optional does not compare equal to false, so this proves a definite no and not
    // merely a missing answer.
    EXPECT_EQ(payload.passwords[1].hasSecret, false);
    EXPECT_EQ(payload.passwords[2].hasSecret, std::nullopt);
    EXPECT_EQ(payload.apiKeys.at(0).hasSecret, true);
    EXPECT_EQ(payload.certificates.size(), 1u);
    EXPECT_EQ(payload.notes.size(), 1u);
    EXPECT_EQ(payload.sshKeys.size(), 1u);
}

// The existence answers from the vault keychain: a place the keychain cannot
// list is asked per item, and an item it cannot answer for stays unknown
// without taking the others' answers with it.
TEST(BridgeListPayloadFactoryTests, KeychainAnswersComeFromOneListingOrPerItemWhereItFails) {
    // A random folder name keeps test runs at the same time from sharing a keychain.
    const auto folder =
        platform::paths::temporaryDirectory() / ("list-secrets-" + Uuid::random().uppercaseString());
    // Wraps a working keychain stored in the folder. The test holds on to this pointer so that it
    // can inject a fault after the keychain and the store have been built on top of it.
    auto faults = std::make_shared<platform::FaultInjectingKeychainBackend>(
        std::make_shared<platform::EmbeddedKeychainBackend>(folder / "keychain"));
    platform::Keychain keychain{faults, platform::systemClock()};
    platform::UserDefaults reconcilerDefaults{"reconciliation", folder / "reconciliation"};
    // The store cannot be built without a reconciler. Its defaults and lock file sit in the same
    // folder, so the cleanup at the end takes them along.
    LegacyICloudSyncReconciler reconciler{reconcilerDefaults, LegacyICloudSyncReconciler::StoreRole::other,
                                          folder / "legacy.lock", false};
    VaultKeychainStore store{keychain, reconciler};

    StubVaultRepository repository;
    const auto stored = listPassword({"stored"});
    const auto missing = listPassword({"missing"});
    const auto storedKey = listAPIKey({"stored key"});
    const auto failingKey = listAPIKey({"failing key"});
    repository.passwordList = {stored, missing};
    repository.apiKeyList = {storedKey, failingKey};
    // One byte will do, because the test asks whether a secret exists and not what it holds. The
    // password "missing" is deliberately never saved.
    const std::array<std::uint8_t, 1> secret{'x'};
    store.savePassword(secret, stored.id());
    store.saveAPIKey(secret, storedKey.id());
    store.saveAPIKey(secret, failingKey.id());

    // The pass without the fault must come first: the injected fault is never taken back, so it
    // would spoil a later clean pass.
    for (const bool failing : {false, true}) {
        if (failing) {
            platform::KeychainFault fault;
            fault.status = platform::errSecInteractionNotAllowed;
            // Ties the fault to the account of a single key. The other API key still has to answer
            // true in the second pass, although both share a prefix.
            fault.account = VaultKeychainStore::secretKey(VaultKeychainStore::kAPIKeyPrefix, failingKey.id());
            faults->inject(fault);
        }
        // A store of its own for each pass: a store keeps what it listed
        // while the keychain stays unchanged, and a fault changes nothing.
        VaultKeychainStore listed{keychain, reconciler};
        const auto payload = BridgeListPayloadFactory::makeListPayload(
            {}, repository, BridgeListPayloadFactory::SecretExistenceTests::of(listed));
        EXPECT_EQ(payload.passwords.at(0).hasSecret, true) << failing;
        EXPECT_EQ(payload.passwords.at(1).hasSecret, false) << failing;
        EXPECT_EQ(payload.apiKeys.at(0).hasSecret, true) << failing;
        // With the fault, the key's secret is still stored but can't be confirmed, so the answer
        // is unknown, not false. The true is wrapped in an optional because std::nullopt and a
        // plain bool have no common type for the conditional.
        EXPECT_EQ(payload.apiKeys.at(1).hasSecret, failing ? std::nullopt : std::optional(true));
    }
    std::error_code ignored;
    // This overload reports trouble through the error code instead of throwing, so a failed
    // cleanup does not fail the test.
    std::filesystem::remove_all(folder, ignored);
}

TEST(BridgeListPayloadFactoryTests, MetadataPayloadHasNoAccountsAndLeavesSecretsUnchecked) {
    StubVaultRepository repository;
    repository.passwordList = {listPassword({"a"})};
    repository.apiKeyList = {listAPIKey({"b"})};
    const auto payload = BridgeListPayloadFactory::makeVaultMetadataPayload(repository);
    EXPECT_TRUE(payload.accounts.empty());
    // Unset, not false: nobody asked the keychain, and a reader must not take that for a missing
    // secret.
    EXPECT_EQ(payload.passwords.at(0).hasSecret, std::nullopt);
    EXPECT_EQ(payload.apiKeys.at(0).hasSecret, std::nullopt);
}

// One item of every kind in each of these folders, the first three with the
// command-line flag on.
class BridgeListPayloadFilterTests : public ::testing::Test {
protected:
    BridgeListPayloadFilterTests() {
        StubVaultRepository repository;
        // The tests pick items by position (0 work, 1 sub, 2 top, 3 hidden, 4 bench), so new
        // shapes belong at the end. " Work//Sub " has stray spaces and a doubled slash to show
        // that folder paths are tidied before they are compared, and "Workbench" shares its first
        // letters with "Work" without lying inside it.
        const std::vector<ListItemShape> shapes = {{"work", "Work"},
                                                   {"sub", " Work//Sub "},
                                                   {"top", std::nullopt},
                                                   {"hidden", "Work", false},
                                                   {"bench", "Workbench"}};
        for (const auto& shape : shapes) {
            repository.passwordList.push_back(listPassword(shape));
            repository.apiKeyList.push_back(listAPIKey(shape));
            repository.certificateList.push_back(listCertificate(shape));
            repository.noteList.push_back(listNote(shape));
            repository.sshKeyList.push_back(listSSHKey(shape));
        }
        payload = BridgeListPayloadFactory::makeVaultMetadataPayload(repository);
        // Added by hand because a metadata payload has no accounts; without one, the checks that
        // accounts are withheld would prove nothing.
        payload.accounts = {account("GitHub")};
        // A command other than "list", because an agent without grants is treated differently when
        // it asks for the list.
        request.context.requestedCommand = "exec";
    }

    // Reads the fixture's payload and request at the time of the call, so a test may replace
    // either one first. The payload itself is left untouched and can be filtered again.
    BridgeListPayload filtered(const BridgeListPayloadFilter::Scope& scope) const {
        return BridgeListPayloadFilter::filter(payload, request, scope);
    }

    // Makes a grant with just the list capability. Without a second argument its environment scope
    // stays unset.
    static AgentJITGrant grant(AgentJITResourceScope scope,
                               std::optional<EnvironmentAccessScope> environments = std::nullopt) {
        return AgentJITGrant::make({.id = Uuid::random(),
                                    .resourceScope = std::move(scope),
                                    .capabilities = {AgentJITCapability::list},
                                    .environmentScope = std::move(environments)});
    }

    BridgeListPayload payload;
    BridgeRequest request;
};

// " Work//Sub " counts as Work/Sub and so lies in the tree. Left out are "bench" for its folder,
// "top" for having none, and "hidden", which is in Work but has its flag off. The same result is
// expected of the five kinds of item.
TEST_F(BridgeListPayloadFilterTests, AFolderGrantCoversItsTreeButNotASiblingOrTheTopLevel) {
    BridgeListPayloadFilter::Scope scope{.callerIsAgent = true};
    scope.agentGrants = {grant({AgentJITFolderScope::folder("Work")})};
    const auto result = filtered(scope);
    EXPECT_TRUE(result.accounts.empty());
    const std::vector<std::string> expected{"work", "sub"};
    EXPECT_EQ(namesOf(result.passwords), expected);
    EXPECT_EQ(namesOf(result.apiKeys), expected);
    EXPECT_EQ(namesOf(result.certificates), expected);
    EXPECT_EQ(namesOf(result.notes), expected);
    EXPECT_EQ(namesOf(result.sshKeys), expected);
}

TEST_F(BridgeListPayloadFilterTests, GrantScopesOfEveryShape) {
    // These references point into the fixture's payload, so it must not be replaced while they are
    // in use.
    const auto& sshKey = payload.sshKeys[0];
    const auto& hiddenNote = payload.notes[3];
    struct Case {
        const char* name;
        AgentJITResourceScope scope;
        std::vector<std::string> passwords;
        std::vector<std::string> sshKeys;
        std::vector<std::string> notes;
    };
    // The root scope means items without a folder, not the whole vault, so it yields "top" alone.
    // " / " has no folder name left once tidied and matches nothing; it must not slip over into
    // meaning the root. In the last row the type "SSH-Key" still finds the SSH key, while the
    // note, though named by its id, stays out because its flag is off.
    const std::vector<Case> cases = {
        {"root", {AgentJITFolderScope::root()}, {"top"}, {"top"}, {"top"}},
        {"a blank folder", {AgentJITFolderScope::folder(" / ")}, {}, {}, {}},
        {"named items, the flag decides",
         {AgentJITResourceScope::Items{{"SSH-Key", sshKey.id}, {"note", hiddenNote.id}}},
         {},
         {"work"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = filtered({.callerIsAgent = true, .agentGrants = {grant(c.scope)}});
        EXPECT_EQ(namesOf(result.passwords), c.passwords);
        EXPECT_EQ(namesOf(result.sshKeys), c.sshKeys);
        EXPECT_EQ(namesOf(result.notes), c.notes);
    }
}

TEST_F(BridgeListPayloadFilterTests, AGrantsEnvironmentScopeWithholdsOtherEnvironments) {
    StubVaultRepository repository;
    repository.passwordList = {listPassword({"plain", "Work"}), listPassword({"all", "Work", true, {"all"}}),
                               listPassword({"staging", "Work", true, {"staging"}})};
    // The new payload replaces the fixture's, so that the folder is the same for the three items
    // and their environments alone make the difference.
    payload = BridgeListPayloadFactory::makeVaultMetadataPayload(repository);
    const auto result = filtered({.agentGrants = {grant({AgentJITFolderScope::folder("Work")},
                                                        EnvironmentAccessScope::defaultOnly())}});
    // The item with no environment and the one marked "all" pass a default-only scope; the one
    // bound to staging does not.
    EXPECT_EQ(namesOf(result.passwords), (std::vector<std::string>{"plain", "all"}));
}

TEST_F(BridgeListPayloadFilterTests, NamedGrantsOutrankFolderScopes) {
    BridgeListPayloadFilter::Scope scope{.callerIsAgent = true};
    scope.grantFolderScopes = {AgentJITFolderScope::folder("Work")};
    EXPECT_EQ(namesOf(filtered(scope).passwords), (std::vector<std::string>{"work", "sub"}));

    // Position 2 is "top", which lies outside Work. If the two scopes were added together the
    // result would be three names; just "top" shows that the grant takes the place of the folder
    // scope.
    scope.agentGrants = {grant({AgentJITResourceScope::Items{{"password", payload.passwords[2].id}}})};
    EXPECT_EQ(namesOf(filtered(scope).passwords), (std::vector<std::string>{"top"}));
}

TEST_F(BridgeListPayloadFilterTests, AnAutomationCredentialSeesItsFolderTreeInEveryEnvironment) {
    StubVaultRepository repository;
    // One item should pass and two should not: "off" lies in the folder with its flag off, and
    // "top" has no folder.
    repository.passwordList = {listPassword({"staging", "Work/Sub", true, {"staging"}}),
                               listPassword({"off", "Work", false}), listPassword({"top", std::nullopt})};
    payload = BridgeListPayloadFactory::makeVaultMetadataPayload(repository);
    payload.accounts = {account("GitHub")};
    BridgeListPayloadFilter::Scope scope{.automation = AutomationAuthorizationDecision::allowWithoutApproval(
                                             AutomationCredentialScope::Normalized::folder("Work"))};
    auto result = filtered(scope);
    // The account was put in above, so an empty list means that the filter removed it: a
    // credential for a folder does not reach accounts.
    EXPECT_TRUE(result.accounts.empty());
    EXPECT_EQ(namesOf(result.passwords), (std::vector<std::string>{"staging"}));

    // Until now no environment scope was set, and the staging item passed. Naming production shuts
    // it out, which leaves nothing.
    scope.automationEnvironmentScope = EnvironmentAccessScope::named("production");
    EXPECT_TRUE(filtered(scope).passwords.empty());
}

TEST_F(BridgeListPayloadFilterTests, WithoutGrantsOrCredentialOnlyAPersonOrAnAgentsListSeesEverything) {
    // The payload comes back whole for a person, with the account and even the items whose flag is
    // off.
    EXPECT_EQ(filtered({.callerIsAgent = false}), payload);
    // The fixture's command is "exec" here. An agent with no grants gets an empty payload for it,
    // and the whole payload once the command becomes "list".
    EXPECT_EQ(filtered({.callerIsAgent = true}), BridgeListPayload{});
    request.context.requestedCommand = "list";
    EXPECT_EQ(filtered({.callerIsAgent = true}), payload);

    // The command is still "list", which has just given an agent everything. A denied credential
    // empties the result all the same, for a person as well, so the denial has to be weighed
    // before those allowances.
    for (const bool agent : {false, true}) {
        EXPECT_EQ(
            filtered({.callerIsAgent = agent, .automation = AutomationAuthorizationDecision::deny("no")}),
            BridgeListPayload{});
    }
}

} // namespace
} // namespace quorvel
