/*
 * Exercises how a temporary workspace ends: by a periodic sweep, by its hard expiry, by the person
 * deleting it, or by its values being kept. The fixture wires a teardown to a vault, a record
 * store, a grant list held in memory and a clock the tests move by hand, and collects audit
 * records and end notices in vectors. A typical test binds vault items, stores a record that names
 * them, adds grants, then sweeps or calls the teardown and checks all of these places. The record
 * has to be stored before a sweep, because the sweep works from the store and not from the
 * fixture's own copy. Later tests cover the folder and phase rules, the store's merging and the
 * notification texts without the fixture.
 */
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceEndNotice.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceTeardown.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

namespace quorvel {
namespace {

using testing_support::VaultRepositoryFixture;
using Reason = TemporaryWorkspaceTeardownReason;

// Grants live in a public vector, so a test can plant, edit or clear them directly. Revoking swaps
// the entry in place, which keeps the index of a grant stable: the tests read the first one back
// with saved.at(0) after a teardown.
class GrantList final : public NoAgentJITGrants {
public:
    std::vector<AgentJITGrant> grants() override { return saved; }
    // The hook runs before the lookup, so whatever it changes is already in place when the caller
    // gets its revoked grant back. An ID that is not in the list falls through to the base class.
    AgentJITGrant revoke(const platform::Uuid& id, platform::Date at) override {
        if (onRevoke) {
            onRevoke();
        }
        for (auto& grant : saved) {
            if (grant.id == id) {
                grant = grant.revoked(at);
                return grant;
            }
        }
        return NoAgentJITGrants::revoke(id, at);
    }
    std::vector<AgentJITGrant> saved;
    // What happens elsewhere while a grant is revoked.
    std::function<void()> onRevoke;
};

class TemporaryWorkspaceTeardownTest : public VaultRepositoryFixture {
protected:
    // The members, teardown_ included, are already built when this body runs, so the teardown is
    // created before the repository is loaded and before record_ has its real value. Tests may
    // therefore still change record_ freely; what counts is the copy they put in the store.
    TemporaryWorkspaceTeardownTest() {
        repository_->reload();
        record_ =
            TemporaryWorkspaceRecord::makeNew("/work/app", "claude", clock_.now(), platform::Uuid::random());
    }

    // Puts a real API key in the vault and returns the binding that points at it, so tests can
    // check whether the item itself survives. The item takes its expiry from record_ at the time
    // of the call; changing record_.hardExpiresAt later does not alter it. Passing a folder other
    // than the record's, with adopted left false, gives an item that looks made for the agent but
    // was moved away.
    TemporaryWorkspaceBinding bind(const std::string& envName, std::optional<std::string> folder,
                                   bool adopted = false) {
        const auto id = platform::Uuid::random();
        repository_->addAPIKey(APIKeyItem(id, {.name = envName,
                                               .key = platform::SecretBytes("v-" + envName),
                                               .expiresAt = record_.hardExpiresAt,
                                               .autoDestroyOnExpiry = true,
                                               .common = {.folderPath = folder}}));
        // The folder is moved from only here, after the item above has taken its copy.
        return {.envName = envName,
                .kind = TemporaryWorkspaceBinding::Kind::apiKey,
                .itemID = id,
                .itemName = envName,
                .folderPath = std::move(folder),
                .adopted = adopted,
                .field = std::nullopt};
    }

    // Stores one copy of the grant and returns another. A change to the returned grant does not
    // reach the list; to alter what a sweep sees, edit grants_.saved. The default directory lies
    // inside the record's root, /work/app, and the lifetime counts from the clock's present time.
    AgentJITGrant grantOn(const TemporaryWorkspaceBinding& binding, std::chrono::seconds lifetime,
                          std::string workingDirectory = "/work/app/src") {
        AgentJITCallerFingerprint fingerprint;
        fingerprint.processName = "node";
        fingerprint.workingDirectory = std::move(workingDirectory);
        auto grant = AgentJITGrant::make({.id = platform::Uuid::random(),
                                          .agentName = "claude",
                                          .callerFingerprint = fingerprint,
                                          .resourceScope = AgentJITResourceScope{AgentJITResourceScope::Items{
                                              AgentJITItemIdentity("api-key", binding.itemID)}},
                                          .capabilities = {AgentJITCapability::exec},
                                          .createdAt = clock_.now(),
                                          .expiresAt = clock_.now() + lifetime});
        grants_.saved.push_back(grant);
        return grant;
    }

    struct MixedWorkspace {
        TemporaryWorkspaceBinding made;
        TemporaryWorkspaceBinding picked;
        TemporaryWorkspaceBinding moved;
    };
    // A value made for the agent (bound twice), an item the person picked
    // and one they moved out of the folder, stored; the agent holds a grant
    // on the made value.
    MixedWorkspace storeMixedWorkspace() {
        MixedWorkspace workspace{bind("MADE", record_.vaultFolder), bind("PICKED", "Work", true),
                                 bind("MOVED", "Elsewhere")};
        // The made value is listed twice, so every teardown of this workspace meets an item ID it
        // has already dealt with and must neither fail nor act on it a second time.
        record_.bindings = {workspace.made, workspace.picked, workspace.moved, workspace.made};
        store_.upsertRecord(record_);
        grantOn(workspace.made, std::chrono::minutes(5));
        return workspace;
    }

    // Liveness answers closed for any session, so with these dependencies a grant stops holding
    // its workspace as soon as it expires. Tests about running sessions replace that one function.
    // The callbacks capture the fixture, so a teardown built from them must not outlive it.
    TemporaryWorkspaceTeardown::Dependencies dependencies() {
        return {
            .store = store_,
            .vault = *repository_,
            .grants = grants_,
            .mainExecutor = executor_,
            .clock = clock_,
            .liveness = [](const auto&) { return TerminalSessionLiveness::closed; },
            .grantsChanged = {},
            .audit = [this](const BridgeAuditRecord& record, bool) { audited_.push_back(record); },
            .onDeleted = [this](const auto& record, Reason reason) { ended_.emplace_back(record, reason); },
        };
    }

    // The one grant's revocation is in the log as the grant controls write
    // it: under the command that made it, with no request behind it.
    void expectRevocationRecorded() const {
        // Exactly one entry is expected, even where the granted item is bound twice. The
        // comparison uses the grant in the list, which the revocation has replaced, so its
        // revokedAt is set by now.
        ASSERT_EQ(audited_.size(), 1U);
        const auto& grant = grants_.saved.at(0);
        EXPECT_EQ(audited_[0].command, BridgeRequestType::agentJITPreflight);
        EXPECT_EQ(audited_[0].approvedBy, "revoked");
        EXPECT_EQ(audited_[0].itemId, grant.id.uppercaseString());
        EXPECT_EQ(audited_[0].agentJITGrantID, grant.id);
        EXPECT_EQ(audited_[0].timestamp, grant.revokedAt);
        EXPECT_EQ(audited_[0].callerWorkingDirectory, grant.callerFingerprint.workingDirectory);
        EXPECT_FALSE(audited_[0].caller);
    }

    bool exists(const platform::Uuid& id) const { return key(id) != nullptr; }
    // The result points into the repository's list and is null when no key has the ID. Look it up
    // again after each change to the vault instead of holding on to it.
    const APIKeyMetadata* key(const platform::Uuid& id) const {
        const auto& keys = repository_->apiKeys();
        const auto found =
            std::find_if(keys.begin(), keys.end(), [&](const auto& each) { return each.id() == id; });
        return found == keys.end() ? nullptr : &*found;
    }
    // Gives back the kind of teardown error the work throws. Any other exception passes through
    // and fails the test. When nothing is thrown, the failure is recorded first, so the default
    // value returned cannot make a test pass by chance.
    static TemporaryWorkspaceTeardownError::Case failure(const std::function<void()>& work) {
        try {
            work();
        } catch (const TemporaryWorkspaceTeardownError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no teardown error";
        return {};
    }

    TemporaryWorkspaceStore store_{platform::paths::applicationSupportDirectory()};
    GrantList grants_;
    std::vector<std::pair<TemporaryWorkspaceRecord, Reason>> ended_;
    std::vector<BridgeAuditRecord> audited_;
    TemporaryWorkspaceRecord record_;
    // Declared last on purpose: its initializer uses the store and the grants, which must exist by
    // then, and it is destroyed before the vectors its callbacks write to.
    TemporaryWorkspaceTeardown teardown_{dependencies()};
};

TEST_F(TemporaryWorkspaceTeardownTest, AnAgentThatLetGoGetsGraceThenItsValuesGo) {
    const auto [made, picked, moved] = storeMixedWorkspace();

    teardown_.sweep();
    EXPECT_FALSE(store_.records().at(0).graceUntil) << "attached while the agent holds its grant";

    // At minute 6 the five-minute grant has run out and its session counts as closed, so the sweep
    // starts a grace period that lasts until minute 21. Nothing is deleted yet.
    clock_.advance(std::chrono::minutes(6));
    teardown_.sweep();
    EXPECT_EQ(store_.records().at(0).graceUntil, clock_.now() + std::chrono::minutes(15));
    EXPECT_TRUE(exists(made.itemID));

    // This is minute 21, exactly graceUntil. The deadline itself already counts as past, so this
    // sweep deletes.
    clock_.advance(std::chrono::minutes(15));
    teardown_.sweep();
    EXPECT_TRUE(store_.records().empty());
    EXPECT_FALSE(exists(made.itemID));
    EXPECT_TRUE(exists(picked.itemID)) << "an item the person picked stays";
    EXPECT_TRUE(exists(moved.itemID)) << "an item moved out of the folder stays";
    ASSERT_EQ(ended_.size(), 1U);
    EXPECT_EQ(ended_[0].second, Reason::agentEnded);
}

TEST_F(TemporaryWorkspaceTeardownTest, TheHardExpiryEndsAnAttachedWorkspaceAndRevokesItsGrant) {
    const auto made = bind("MADE", record_.vaultFolder);
    record_.bindings = {made};
    record_.hardExpiresAt = clock_.now() + std::chrono::minutes(1);
    store_.upsertRecord(record_);
    // The grant would last an hour, but the record's limit falls after one minute. The limit wins
    // over an attached agent, and again the exact moment is enough.
    grantOn(made, std::chrono::hours(1));
    clock_.advance(std::chrono::minutes(1));
    teardown_.sweep();
    EXPECT_TRUE(store_.records().empty());
    EXPECT_FALSE(exists(made.itemID));
    EXPECT_EQ(grants_.saved.at(0).status(clock_.now()), AgentJITGrantStatus::revoked);
    expectRevocationRecorded();
    EXPECT_EQ(ended_.at(0).second, Reason::hardTTL);
}

TEST_F(TemporaryWorkspaceTeardownTest, APassQueuedBeforeStopNeverRunsAfterIt) {
    store_.upsertRecord(record_);
    // A teardown of its own on the heap, so the test can destroy it while the executor and the
    // store live on.
    auto teardown = std::make_unique<TemporaryWorkspaceTeardown>(dependencies());
    teardown->start();
    // The first pass is queued at once; the main thread never gets to it
    // before the teardown goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The queued pass can still be in the executor when its teardown is destroyed. Running the
    // queue afterwards must not reach the destroyed object or change the store.
    teardown.reset();
    clock_.advance(std::chrono::hours(2));
    executor_.runPending();
    EXPECT_EQ(store_.records().size(), 1U);
    EXPECT_TRUE(ended_.empty());
}

TEST_F(TemporaryWorkspaceTeardownTest, GrantsThatDoNotReachTheWorkspaceDoNotKeepIt) {
    const auto made = bind("MADE", record_.vaultFolder);
    record_.bindings = {made};
    struct Case {
        std::string name;
        std::function<void(AgentJITGrant&)> change;
        bool keeps;
    };
    // Each case alters one thing in a grant that would otherwise hold the workspace. Two of them
    // catch plain prefix matching: /work/app2 begins with /work/app but is not inside it, and the
    // folder Work is not a parent of Workspaces. A scope on an enclosing folder does reach the
    // item.
    const std::vector<Case> cases = {
        {"exec on the item", [](AgentJITGrant&) {}, true},
        {"without exec", [](AgentJITGrant& grant) { grant.capabilities = {AgentJITCapability::list}; },
         false},
        {"no directory", [](AgentJITGrant& grant) { grant.callerFingerprint.workingDirectory.reset(); },
         false},
        {"sibling directory",
         [](AgentJITGrant& grant) { grant.callerFingerprint.workingDirectory = "/work/app2"; }, false},
        {"other folder",
         [](AgentJITGrant& grant) { grant.resourceScope = {AgentJITFolderScope::folder("Work")}; }, false},
        {"outer folder",
         [](AgentJITGrant& grant) { grant.resourceScope = {AgentJITFolderScope::folder("Workspaces")}; },
         true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        grants_.saved.clear();
        auto grant = grantOn(made, std::chrono::minutes(5));
        each.change(grant);
        EXPECT_EQ(TemporaryWorkspaceTeardown::grantsOf(record_, {grant}).size(), each.keeps ? 1U : 0U);
    }
}

// An expired grant keeps its workspace while the agent's session lives, and
// the many expired grants of one session have it looked at once a pass: a
// session whose leader has gone is looked for among every process.
TEST_F(TemporaryWorkspaceTeardownTest, AnExpiredGrantKeepsItsWorkspaceWhileItsSessionLives) {
    const auto made = bind("MADE", record_.vaultFolder);
    record_.bindings = {made};
    store_.upsertRecord(record_);
    const std::optional<std::string> running = "agent:claude:sid:4242";
    const std::optional<std::string> ended = "agent:claude:sid:5151";
    for (const auto& scope : {running, running, running, ended}) {
        grantOn(made, std::chrono::minutes(5));
        // The scope is set on the stored grant, since the one grantOn returns is a separate copy.
        grants_.saved.back().callerFingerprint.sessionScope = scope;
    }
    // Both variables are captured by reference, so flipping runs later ends the session for a
    // teardown that is already built.
    bool runs = true;
    std::map<std::optional<std::string>, int> asked;
    auto withSessions = dependencies();
    withSessions.liveness = [&](const std::optional<std::string>& scope) {
        ++asked[scope];
        return scope == running && runs ? TerminalSessionLiveness::active : TerminalSessionLiveness::closed;
    };
    TemporaryWorkspaceTeardown teardown(withSessions);

    // All four grants expired at minute 5, so from here only the session's liveness can keep the
    // workspace. Three grants share the running scope, yet each distinct scope is asked about
    // once.
    clock_.advance(std::chrono::minutes(30));
    teardown.sweep();
    EXPECT_FALSE(store_.records().at(0).graceUntil) << "attached through the running session's grants";
    EXPECT_EQ(asked, (std::map<std::optional<std::string>, int>{{running, 1}, {ended, 1}}));

    // Grace starts at the sweep that first finds the session gone, not at the grants' expiry: it
    // runs to minute 45, although the grants ended at minute 5.
    runs = false;
    teardown.sweep();
    EXPECT_EQ(store_.records().at(0).graceUntil, clock_.now() + std::chrono::minutes(15));
    EXPECT_TRUE(exists(made.itemID));
}

TEST_F(TemporaryWorkspaceTeardownTest, ATamperedFolderIsNeverEmptied) {
    // The item is not adopted and sits in the very folder the record names, so neither the picked
    // rule nor the moved rule protects it. What keeps it is that Work lies outside the folder tree
    // for temporary workspaces. The record is still removed.
    const auto planted = bind("PLANTED", "Work");
    record_.vaultFolder = "Work";
    record_.bindings = {planted};
    store_.upsertRecord(record_);
    teardown_.tearDown(record_, Reason::userDeleted);
    EXPECT_TRUE(store_.records().empty());
    EXPECT_TRUE(exists(planted.itemID));
    teardown_.tearDown(record_, Reason::userDeleted);
    EXPECT_EQ(ended_.size(), 1U) << "a record already gone ends quietly";
}

TEST_F(TemporaryWorkspaceTeardownTest, ThePersonDeletesAWorkspaceItsAgentStillUses) {
    const auto made = bind("MADE", record_.vaultFolder);
    const auto picked = bind("PICKED", "Work", true);
    record_.bindings = {made, picked};
    store_.upsertRecord(record_);
    grantOn(made, std::chrono::minutes(5));

    // A deletion by the person does not wait for the agent or grant it any grace. The grant is
    // still active here and is revoked as part of the call.
    teardown_.deleteTemporaryWorkspace(record_.id);
    EXPECT_EQ(grants_.saved.at(0).status(clock_.now()), AgentJITGrantStatus::revoked);
    expectRevocationRecorded();
    EXPECT_TRUE(store_.records().empty());
    EXPECT_FALSE(exists(made.itemID));
    EXPECT_TRUE(exists(picked.itemID));
    ASSERT_EQ(ended_.size(), 1U);
    EXPECT_EQ(ended_[0].second, Reason::userDeleted);
    // Asking by ID for a workspace that is gone is an error, unlike handing tearDown a record that
    // has already been removed.
    EXPECT_EQ(failure([&] { teardown_.deleteTemporaryWorkspace(record_.id); }),
              TemporaryWorkspaceTeardownError::Case::notFound);
}

TEST_F(TemporaryWorkspaceTeardownTest, ADeletionThatLosesTheRaceEndsQuietly) {
    const auto made = bind("MADE", record_.vaultFolder);
    record_.bindings = {made};
    store_.upsertRecord(record_);
    grantOn(made, std::chrono::minutes(5));
    // The bridge's sweep ends the workspace while the app revokes.
    grants_.onRevoke = [&] { store_.removeRecord(record_.id); };
    // Removing the record decides who finishes the job. Here the hook removes it during
    // revocation, so this call finds it has lost: it sends no end notice, leaves the item to the
    // winner and does not throw.
    teardown_.deleteTemporaryWorkspace(record_.id);
    EXPECT_TRUE(ended_.empty());
    EXPECT_TRUE(exists(made.itemID)) << "the one that removed the record deletes the values";
}

TEST_F(TemporaryWorkspaceTeardownTest, KeptValuesMoveAndBecomePermanent) {
    // A login made for the agent: its password and its username, one item.
    const auto loginID = platform::Uuid::random();
    repository_->addPassword(PasswordItem(loginID, {.name = "DB_PASSWORD",
                                                    .username = "app",
                                                    .password = platform::SecretBytes("hunter2"),
                                                    .expiresAt = record_.hardExpiresAt,
                                                    .autoDestroyOnExpiry = true,
                                                    .common = {.folderPath = record_.vaultFolder}}));
    const TemporaryWorkspaceBinding password{.envName = "DB_PASSWORD",
                                             .kind = TemporaryWorkspaceBinding::Kind::password,
                                             .itemID = loginID,
                                             .itemName = "DB_PASSWORD",
                                             .folderPath = record_.vaultFolder,
                                             .adopted = false,
                                             .field = std::nullopt};
    // Both bindings carry the same item ID, and the field is what sets the username apart. Keeping
    // the workspace must move that login once and still report both names.
    auto username = password;
    username.envName = "DB_USER";
    username.field = TemporaryWorkspaceBinding::Field::username;
    const auto [made, picked, movedAway] = storeMixedWorkspace();
    store_.attachBindings(record_, {password, username});
    // The bindings were merged into the stored record, so the fixture's copy is read again.
    record_ = store_.records().at(0);

    // The destination is trimmed to Workspaces/Shop before use. The result leaves out the item
    // that was moved away but includes the picked one, which belongs to the workspace even though
    // it stays in its own folder with its settings unchanged.
    const auto kept = teardown_.keepTemporaryWorkspace(record_.id, "  Workspaces/Shop \n");
    EXPECT_EQ(kept, (std::vector<TemporaryWorkspaceBinding>{password, username, made, made, picked}))
        << "the bindings sorted by name";
    const auto& passwords = repository_->passwords();
    ASSERT_EQ(passwords.size(), 1U);
    EXPECT_EQ(passwords[0].common.folderPath, "Workspaces/Shop");
    EXPECT_FALSE(passwords[0].expiresAt);
    EXPECT_EQ(repository_->password(passwords[0]).password, platform::SecretBytes("hunter2"));
    ASSERT_NE(key(made.itemID), nullptr);
    EXPECT_EQ(key(made.itemID)->common.folderPath, "Workspaces/Shop");
    EXPECT_FALSE(key(made.itemID)->expiresAt);
    EXPECT_FALSE(key(made.itemID)->autoDestroyOnExpiry);
    EXPECT_EQ(key(picked.itemID)->common.folderPath, "Work");
    EXPECT_EQ(key(movedAway.itemID)->common.folderPath, "Elsewhere");
    EXPECT_TRUE(key(movedAway.itemID)->expiresAt) << "an item the person moved away is not touched";
    EXPECT_EQ(grants_.saved.at(0).status(clock_.now()), AgentJITGrantStatus::revoked);
    expectRevocationRecorded();
    EXPECT_TRUE(store_.records().empty());
    EXPECT_TRUE(ended_.empty()) << "nothing was deleted";
}

TEST_F(TemporaryWorkspaceTeardownTest, KeepRefusesAFolderThatWouldNotKeepTheValues) {
    const auto made = bind("MADE", record_.vaultFolder);
    record_.bindings = {made};
    store_.upsertRecord(record_);
    grantOn(made, std::chrono::minutes(5));
    // The first destination is empty once trimmed, the second lies within the temporary tree, and
    // the third is the root of that tree once the extra slashes are ignored. Each must be refused
    // before anything is touched, so the grant is still active afterwards.
    for (const std::string destination : {" \t\n", "Workspaces/Temporary/other", "/Workspaces//Temporary/"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(failure([&] { teardown_.keepTemporaryWorkspace(record_.id, destination); }),
                  TemporaryWorkspaceTeardownError::Case::invalidDestination);
    }
    EXPECT_EQ(store_.records(), std::vector<TemporaryWorkspaceRecord>{record_}) << "nothing changed";
    EXPECT_EQ(grants_.saved.at(0).status(clock_.now()), AgentJITGrantStatus::active);
    EXPECT_EQ(key(made.itemID)->common.folderPath, record_.vaultFolder);
    // The destination is a valid one here, so the unknown ID is the sole reason for the refusal.
    EXPECT_EQ(failure([&] { teardown_.keepTemporaryWorkspace(platform::Uuid::random(), "Work"); }),
              TemporaryWorkspaceTeardownError::Case::notFound);
}

// An agent in another working tree of the workspace's git repository holds
// it; one in a repository of its own, even inside the workspace's folder
// tree, does not.
TEST_F(TemporaryWorkspaceTeardownTest, AnAgentInAnotherWorktreeOfTheRepositoryKeepsItsWorkspace) {
    namespace fs = std::filesystem;
    // Links in the temporary path are resolved first, because git records absolute paths for
    // linked worktrees and those have to match the paths used here.
    const fs::path folder = fs::canonical(platform::paths::temporaryDirectory()) /
                            ("repositories-" + platform::Uuid::random().uppercaseString());
    // Name, email and default branch are passed on the command line, so the commit works on a
    // machine with no git configuration. Zero means success.
    const auto git = [](const std::string& arguments) {
        return std::system(("git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main " +
                            arguments + " >/dev/null 2>&1")
                               .c_str());
    };
    const fs::path checkout = folder / "checkout";
    const fs::path linked = folder / "linked";
    const fs::path nested = checkout / "vendor" / "lib";
    const fs::path other = folder / "other";
    for (const auto& each : {checkout / "src", nested, other}) {
        fs::create_directories(each);
    }
    ASSERT_EQ(git("-C " + checkout.string() + " init -q"), 0);
    // A new worktree needs a commit to check out, and an empty one will do.
    ASSERT_EQ(git("-C " + checkout.string() + " commit -q --allow-empty -m first"), 0);
    ASSERT_EQ(git("-C " + checkout.string() + " worktree add -q " + linked.string()), 0);
    // Made only after the worktree exists, since git refuses to add one in a directory that
    // already has something in it.
    fs::create_directories(linked / "lib");
    ASSERT_EQ(git("-C " + nested.string() + " init -q"), 0);
    ASSERT_EQ(git("-C " + other.string() + " init -q"), 0);

    const auto made = bind("MADE", std::nullopt);
    // The grant names the item itself, so the directory alone decides the answer. The record is
    // passed straight to grantsOf and does not need to be stored.
    const auto holds = [&](const fs::path& root, const fs::path& directory) {
        auto record = TemporaryWorkspaceRecord::makeNew(root.string(), "claude", clock_.now(),
                                                        platform::Uuid::random());
        record.bindings = {made};
        grants_.saved.clear();
        return !TemporaryWorkspaceTeardown::grantsOf(
                    record, {grantOn(made, std::chrono::minutes(5), directory.string())})
                    .empty();
    };
    struct Case {
        fs::path root;
        fs::path directory;
        bool holds;
    };
    // A directory holds a root if it lies beneath it or belongs to another worktree of the same
    // repository, in either direction. The nested repository therefore holds checkout by its
    // location alone, while checkout/src does not hold nested: it is neither below it nor in its
    // repository. The common parent folder holds nothing.
    const std::vector<Case> cases = {
        {checkout, checkout / "src", true}, {checkout, linked / "lib", true},
        {linked, checkout / "src", true},   {checkout, nested, true},
        {nested, checkout / "src", false},  {checkout, other, false},
        {checkout, folder, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.root.string() + " held from " + each.directory.string());
        EXPECT_EQ(holds(each.root, each.directory), each.holds);
    }
    fs::remove_all(folder);
}

TEST(TemporaryWorkspacePolicyTest, FoldersAndPhases) {
    const auto id = *platform::Uuid::parse("3F9C2A1B-0000-4000-8000-000000000001");
    // The name comes from the last part of the root, with unsuitable characters turned into
    // hyphens and none left at the end, followed by the first eight digits of the ID in lower
    // case. The root directory has no last part, so it falls back to the word workspace.
    EXPECT_EQ(TemporaryWorkspacePolicy::vaultFolder("/work/My Shop!", id),
              "Workspaces/Temporary/My-Shop-3f9c2a1b");
    EXPECT_EQ(TemporaryWorkspacePolicy::vaultFolder("/", id), "Workspaces/Temporary/workspace-3f9c2a1b");
    // Whole path components are compared, starting from the first one. Extra slashes do not
    // matter, and the tree's root counts as temporary itself.
    for (const auto& [folder, temporary] :
         std::vector<std::pair<std::string, bool>>{{"Workspaces/Temporary", true},
                                                   {"/Workspaces//Temporary/app-1/", true},
                                                   {"Workspaces/TemporaryX", false},
                                                   {"Work/Workspaces/Temporary", false}}) {
        EXPECT_EQ(TemporaryWorkspacePolicy::isTemporaryWorkspaceFolder(folder), temporary) << folder;
    }

    using namespace TemporaryWorkspacePolicy;
    const platform::Date now{std::chrono::hours(1000)};
    TemporaryWorkspaceRecord record;
    record.hardExpiresAt = now + std::chrono::minutes(10);
    struct Case {
        std::optional<platform::Date> graceUntil;
        bool attached;
        platform::Date at;
        Phase phase;
    };
    // Without a stored grace, a detached workspace gets fifteen minutes from the time asked,
    // capped by the hard expiry: asked at now, that would be now plus 15, but the limit at now
    // plus 10 cuts it short. An hour earlier the cap is far off, so grace ends at now minus 45. A
    // stored grace is used as it stands, and reaching either deadline means expired.
    const std::vector<Case> cases = {
        {std::nullopt, true, now, Attached{}},
        {std::nullopt, false, now, Grace{record.hardExpiresAt}},
        {std::nullopt, false, now - std::chrono::hours(1), Grace{now - std::chrono::minutes(45)}},
        {now + std::chrono::minutes(1), false, now, Grace{now + std::chrono::minutes(1)}},
        {now, false, now, Expired{}},
        {std::nullopt, true, record.hardExpiresAt, Expired{}},
    };
    for (const auto& each : cases) {
        record.graceUntil = each.graceUntil;
        EXPECT_EQ(phase(record, each.attached, each.at), each.phase);
    }
}

TEST(TemporaryWorkspaceStoreTest, BindingsMergeAndARecordIsRemovedOnce) {
    TemporaryWorkspaceStore store(platform::paths::applicationSupportDirectory() / "merge");
    auto record =
        TemporaryWorkspaceRecord::makeNew("/work/app", "claude", platform::Date{}, platform::Uuid::random());
    record.graceUntil = platform::Date{} + std::chrono::minutes(5);
    TemporaryWorkspaceBinding first;
    first.envName = "A";
    first.itemID = platform::Uuid::random();
    auto second = first;
    second.envName = "B";
    // The record was not stored beforehand; attaching bindings creates it.
    store.attachBindings(record, {first, second});
    // Puts a grace on the stored copy, so that the next attach has one to clear.
    store.updateRecord(record.id, [](auto& stored) { stored.graceUntil = platform::Date{}; });
    auto replaced = first;
    replaced.itemID = platform::Uuid::random();
    const auto stored = store.attachBindings(record, {replaced});
    // Bindings are matched by variable name: the new A takes the old one's place and position, and
    // B stays although the second call did not mention it.
    EXPECT_EQ(stored.bindings, (std::vector<TemporaryWorkspaceBinding>{replaced, second}));
    EXPECT_FALSE(stored.graceUntil) << "an agent that binds again is attached";
    EXPECT_EQ(store.records(), std::vector<TemporaryWorkspaceRecord>{stored}) << "read back as written";
    // Only the first removal reports true. A teardown can tell from this whether it is the one
    // that ended the workspace.
    EXPECT_TRUE(store.removeRecord(record.id));
    EXPECT_FALSE(store.removeRecord(record.id));
}

TEST(TemporaryWorkspaceEndNoticeTest, SaysWhatHappenedToTheSecrets) {
    struct Case {
        Reason reason;
        std::string repoRoot;
        std::vector<bool> adopted;
        std::optional<std::pair<std::string, std::string>> text;
    };
    // Adopted items are left out of the deleted names, so VAR_1 is missing from the first text.
    // When every item is adopted nothing was deleted, and both title and text change to say so.
    // The shop name is found despite a trailing slash, and a deletion the person asked for gives
    // no text.
    const std::vector<Case> cases = {
        {Reason::agentEnded,
         "/work/shop",
         {false, true},
         std::pair{"Temporary secrets deleted", "The coding agent stopped. Deleted VAR_0 from shop."}},
        {Reason::hardTTL,
         "/work/shop/",
         {true},
         std::pair{
             "Temporary access ended",
             "The 24-hour limit passed. The agent's access in shop ended; your items were not changed."}},
        {Reason::hardTTL,
         "/work/shop",
         {false, false},
         std::pair{"Temporary secrets deleted", "The 24-hour limit passed. Deleted VAR_0, VAR_1 from shop."}},
        {Reason::userDeleted, "/work/shop", {false}, std::nullopt},
    };
    for (const auto& each : cases) {
        TemporaryWorkspaceRecord record;
        record.id = *platform::Uuid::parse("0000000A-0000-4000-8000-000000000001");
        record.repoRoot = each.repoRoot;
        for (std::size_t index = 0; index < each.adopted.size(); ++index) {
            TemporaryWorkspaceBinding binding;
            binding.envName = "VAR_" + std::to_string(index);
            binding.adopted = each.adopted[index];
            record.bindings.push_back(binding);
        }
        EXPECT_EQ(temporaryWorkspaceEndedNotificationText(record, each.reason), each.text);
        EXPECT_EQ(temporaryWorkspaceNotificationIdentifier(record),
                  "quorvel-temporary-workspace-0000000A-0000-4000-8000-000000000001");
    }
}

// A second notice of one workspace takes the place of the first; another
// workspace's stands beside it.
TEST(TemporaryWorkspaceEndNoticeTests, ASecondNoticeOfAWorkspaceReplacesTheFirst) {
    std::vector<std::string> replaced;
    std::uint32_t next = 40;
    // Stands in for the command that shows a notice. It records the argument naming the notice to
    // replace and hands out the IDs 41, 42 and 43 in turn.
    TemporaryWorkspaceNotices notices([&](const std::vector<std::string>& arguments) {
        replaced.push_back(arguments.at(1));
        return std::optional(++next);
    });
    TemporaryWorkspaceRecord shop;
    shop.id = platform::Uuid::random();
    TemporaryWorkspaceRecord other;
    other.id = platform::Uuid::random();
    EXPECT_TRUE(notices.post("Temporary access ended", "first", shop));
    EXPECT_TRUE(notices.post("Temporary access ended", "other", other));
    EXPECT_TRUE(notices.post("Temporary secrets deleted", "second", shop));
    // Zero means there is nothing to replace. The first notice of shop got 41, so its second one
    // passes 41, while the other workspace's 42 is left alone.
    EXPECT_EQ(replaced, (std::vector<std::string>{"0", "0", "41"}));

    // With no ID in reply, the notice counts as not shown and post returns false.
    TemporaryWorkspaceNotices silent([](const auto&) { return std::optional<std::uint32_t>(); });
    EXPECT_FALSE(silent.post("Temporary access ended", "nobody answers", shop));
}

} // namespace
} // namespace quorvel
