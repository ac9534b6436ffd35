/*
 * Checks that moving a vault folder carries its subtree along in every item kind, and that turning
 * folders into workspaces and back follows the same path. Refused moves must throw a typed error
 * and leave the stored text unchanged. A write that fails midway must trigger a restore, whose
 * order is read from a call log kept by a store wrapper that also injects the failures. Most
 * checks read the underlying store directly, then compare the repository's memory with it.
 */
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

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
using Store = VaultMetadataStore;
using Type = VaultItemType;
using Error = VaultWorkspaceConversionError;

// The error `call` threw, or none.
std::optional<Error> conversionErrorOf(const std::function<void()>& call) {
    // Only the conversion error is turned into a value. Another exception type passes through and
    // fails the calling test, so it cannot be mistaken for a refusal.
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Keyed by record name, so names must be unique within a list: a second record of the same name
// would overwrite the first. An empty optional stands for a record without a folder.
template <class Record>
std::map<std::string, std::optional<std::string>> foldersByName(const std::vector<Record>& records) {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& record : records) {
        out[record.name] = record.common.folderPath;
    }
    return out;
}

// The filling step takes the repository as a parameter because one test builds its own on top of a
// failing store.
class VaultRepositoryFolderMoves : public VaultRepositoryFixture {
protected:
    // Passwords in Work, Work/API and Workshop, an SSH key in Work/API and
    // an empty note folder Work.
    void fillWork(VaultRepository& repository) {
        repository.addPassword(passwordItem(1, "work", kT0, "Work"));
        repository.addPassword(passwordItem(2, "api", kT0, "Work/API"));
        repository.addPassword(passwordItem(3, "workshop", kT0, "Workshop"));
        auto sshKey = sshKeyItem(4, "deploy");
        sshKey.common.folderPath = "Work/API";
        repository.addSSHKey(sshKey);
        // A folder with no items exists only in the folder list, so it shows that a move handles
        // that list and not just the records.
        repository.addFolder("Work", Type::secureNote);
        takePosted();
    }

    // Everything a refused move must leave untouched.
    std::vector<std::optional<std::string>> storedState() {
        // Comparing the raw stored text catches even a rewrite that changes nothing but a date.
        return {local(Store::kPasswordsKey), local(Store::kSSHKeysKey), local(Store::kFoldersKey),
                local(Store::kFolderStatesKey)};
    }

    // The order is part of the expectation, since it is compared as a vector. A move announces
    // every kind, including those without items in the folder.
    const std::vector<std::string> everything_{
        std::string(Notifier::passwordsDidChange),    std::string(Notifier::apiKeysDidChange),
        std::string(Notifier::certificatesDidChange), std::string(Notifier::notesDidChange),
        std::string(Notifier::sshKeysDidChange),      std::string(Notifier::foldersDidChange)};
};

TEST_F(VaultRepositoryFolderMoves, AMoveRewritesTheSubtreeInEveryKindAndRecordsItsFolders) {
    fillWork(*repository_);
    // Moves time on so that the date of the move can be told from the dates written while filling.
    clock_.advance(1h);
    const Date movedAt = clock_.now();

    repository_->moveFolder(" Work / ", " Projects ");

    // The source prefix is replaced and the rest kept: Work/API becomes Projects/API. Workshop
    // merely starts with the same letters and stays.
    const std::map<std::string, std::optional<std::string>> expected{
        {"work", "Projects"}, {"api", "Projects/API"}, {"workshop", "Workshop"}};
    EXPECT_EQ(foldersByName(store_.loadPasswords()), expected);
    EXPECT_EQ(foldersByName(repository_->passwords()), expected) << "memory is read back from the store";
    // Only moved records get a new date; the untouched one keeps kT0.
    for (const auto& record : store_.loadPasswords()) {
        EXPECT_EQ(record.common.modifiedAt, record.name == "workshop" ? kT0 : movedAt) << record.name;
    }
    EXPECT_EQ(store_.loadSSHKeys().at(0).common.folderPath, "Projects/API");

    // The single SSH key lies in Projects/API, yet its parent Projects is listed too. Kinds
    // without folders have no entry in the map.
    const VaultFolderMap folders{{Type::password, {"Projects", "Projects/API", "Workshop"}},
                                 {Type::secureNote, {"Projects"}},
                                 {Type::sshKey, {"Projects", "Projects/API"}}};
    EXPECT_EQ(store_.loadFolders(), folders);
    EXPECT_EQ(repository_->folders(), folders);
    const auto states = store_.loadFolderStates();
    // Each old path leaves a deletion state and each new path gains a live one, both with the date
    // of the move.
    for (const auto& state : {VaultFolderState{Type::password, "Work", movedAt, true},
                              VaultFolderState{Type::password, "Work/API", movedAt, true},
                              VaultFolderState{Type::password, "Projects", movedAt, false},
                              VaultFolderState{Type::password, "Projects/API", movedAt, false}}) {
        EXPECT_NE(std::ranges::find(states, state), states.end()) << state.path;
    }
    EXPECT_EQ(takePosted(), everything_);
}

TEST_F(VaultRepositoryFolderMoves, RefusedMovesWriteNothing) {
    fillWork(*repository_);
    // Gives the destination check something to collide with: the parent archive exists only
    // through this subfolder, for a kind that Work does not hold, and in another letter case than
    // the Archive tried below.
    repository_->addFolder("archive/2023", Type::apiKey);
    takePosted();
    const auto before = storedState();

    const std::string_view missing = "This vault folder no longer exists. Refresh the vault and try again.";
    const std::string_view inside =
        "Choose a destination folder that is not empty and not inside the folder being moved.";
    // Comparison ignores letter case, so renaming Work to work counts as an existing destination
    // and work/Sub as inside the source. A destination of only a slash and spaces normalises to
    // nothing and is invalid.
    const struct {
        const char* source;
        const char* destination;
        Error expected;
        std::string_view description;
    } cases[] = {
        {"Missing", "Elsewhere", Error::missingSource(), missing},
        {"Work", "work", Error::destinationExists("work"),
         "work already exists. Choose another name; existing folders will not be merged."},
        {"Work", "Archive", Error::destinationExists("Archive"),
         "Archive already exists. Choose another name; existing folders will not be merged."},
        {"Work", "Work/Sub", Error::invalidDestination(), inside},
        {"Work", "work/Sub", Error::invalidDestination(), inside},
        {"Work", " / ", Error::invalidDestination(), inside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.destination);
        const auto error = conversionErrorOf([&] { repository_->moveFolder(c.source, c.destination); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected);
        EXPECT_EQ(error->description(), c.description);
        // Compared after each case, so the trace names the move that wrote something.
        EXPECT_EQ(storedState(), before);
    }
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(VaultRepositoryFolderMoves, AFailedWriteRestoresWhatTheMoveWroteInReverseOrder) {
    // The repository writes through this wrapper while the checks below read the store beneath it,
    // which keeps them out of the call log and away from the injected failures.
    FaultyVaultMetadataStore metadata(store_);
    const auto repository = makeRepository(nullptr, nullptr, true, &metadata);
    fillWork(*repository);
    const auto foldersBefore = store_.loadFolders();
    clock_.advance(1h);
    // Lets no call pass and fails one, so the move's own folder write fails and the restore's
    // succeeds. It is armed after filling, so that setup cannot use up the failure.
    metadata.failOn("changeFolders", 0, 1);
    // Discards the calls logged during setup.
    metadata.takeCalls();

    const auto error = keychainErrorOf([&] { repository->moveFolder("Work", "Projects"); });
    ASSERT_TRUE(error) << "the failure that started the restore";
    EXPECT_TRUE(error->isUnknown(platform::errSecIO));

    std::vector<std::string> writes;
    // Loads are left out, because only the order of the writes is under test.
    for (auto& call : metadata.takeCalls()) {
        if (!call.starts_with("load")) {
            writes.push_back(call);
        }
    }
    // The first four writes are the move, the fourth being the one that fails; the last four are
    // the restore. Item lists are put back in reverse, SSH keys before passwords, while folder
    // states precede the folders in both directions.
    EXPECT_EQ(writes, (std::vector<std::string>{"mergePasswords", "mergeSSHKeys", "saveFolderStates",
                                                "changeFolders", "saveFolderStates", "changeFolders",
                                                "mergeSSHKeys", "mergePasswords"}));
    const std::map<std::string, std::optional<std::string>> restored{
        {"work", "Work"}, {"api", "Work/API"}, {"workshop", "Workshop"}};
    EXPECT_EQ(foldersByName(store_.loadPasswords()), restored);
    EXPECT_EQ(foldersByName(repository->passwords()), restored);
    // The folder is back but the date is not: the record carries the current time rather than kT0.
    EXPECT_EQ(store_.loadPasswords().at(0).common.modifiedAt, clock_.now())
        << "restored records outdate the moved ones";
    EXPECT_EQ(store_.loadSSHKeys().at(0).common.folderPath, "Work/API");
    EXPECT_EQ(store_.loadFolders(), foldersBefore) << "the restore's states show the old folders again";
    EXPECT_TRUE(takePosted().empty());

    // A restore that fails as well cannot tell the caller what is stored.
    metadata.failOn("changeFolders", 0, 1);
    // One call passes and the next fails: the move's own password write succeeds, and the one that
    // should restore it does not.
    metadata.failOn("mergePasswords", 1, 1);
    const auto failed = conversionErrorOf([&] { repository->moveFolder("Work", "Projects"); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), Error::Kind::restoreFailed);
    EXPECT_EQ(failed->description(),
              "The move could not finish or fully roll back. Refresh the vault and check "
              "both folders before retrying. Secret values were not changed.");
    EXPECT_EQ(store_.loadFolders(), foldersBefore) << "the other restore steps still ran";
    // The passwords are deliberately not compared here, since theirs is the restore step that
    // failed.
    EXPECT_EQ(store_.loadSSHKeys().at(0).common.folderPath, "Work/API");
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(VaultRepositoryFolderMoves, WorkspaceFoldersAreCreatedAndUndoneByMoves) {
    fillWork(*repository_);

    const std::string_view outside = "Choose a vault folder outside Workspaces.";
    const std::string_view badName = "Enter a workspace name without slashes or control characters.";
    // The Workspaces prefix is recognised in any letter case, and names are judged after trimming,
    // so a dot between spaces is still a dot. Tab and 0x7F are the control characters tried; the
    // hex escape ends before the m, which is no hex digit.
    const struct {
        const char* folder;
        const char* name;
        Error expected;
        std::string_view description;
    } refused[] = {
        {"workspaces/x", "Demo", Error::invalidSource(), outside},
        {"  /  ", "Demo", Error::invalidSource(), outside},
        {"Work", "", Error::invalidName(), badName},
        {"Work", " . ", Error::invalidName(), badName},
        {"Work", "..", Error::invalidName(), badName},
        {"Work", "a/b", Error::invalidName(), badName},
        {"Work", "De\tmo", Error::invalidName(), badName},
        {"Work", "De\x7Fmo", Error::invalidName(), badName},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.folder) + "|" + c.name);
        const auto error = conversionErrorOf([&] { repository_->createWorkspaceFolder(c.folder, c.name); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected);
        EXPECT_EQ(error->description(), c.description);
    }

    // Outer spaces are trimmed and the inner one is kept. The returned path is what the reverse
    // conversion below needs as its source.
    EXPECT_EQ(repository_->createWorkspaceFolder("Work", "  My Demo  "), "Workspaces/My Demo");
    EXPECT_EQ(foldersByName(store_.loadPasswords()).at("api"), "Workspaces/My Demo/API");

    // The source must be a direct child of Workspaces in exactly that spelling, and the
    // destination must be a real folder outside it. Each breach, even one in the destination, is
    // reported as an invalid source.
    const struct {
        const char* workspace;
        const char* destination;
    } notWorkspaces[] = {{"Workspaces/My Demo/API", "Clients"},
                         {"workspaces/My Demo", "Clients"},
                         {"Workspaces/My Demo", "Workspaces/Other"},
                         {"Workspaces/My Demo", " / "}};
    for (const auto& c : notWorkspaces) {
        SCOPED_TRACE(std::string(c.workspace) + " to " + c.destination);
        const auto error =
            conversionErrorOf([&] { repository_->convertWorkspaceToFolder(c.workspace, c.destination); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, Error::invalidSource());
    }

    // Runs after the refusals, so it also shows that none of them moved the workspace or left a
    // Clients folder in the way.
    repository_->convertWorkspaceToFolder("Workspaces/My Demo", "Clients/Demo");
    EXPECT_EQ(foldersByName(store_.loadPasswords()),
              (std::map<std::string, std::optional<std::string>>{
                  {"work", "Clients/Demo"}, {"api", "Clients/Demo/API"}, {"workshop", "Workshop"}}));
    // The empty note folder has made both moves. Its new parent Clients is not listed for this
    // kind.
    EXPECT_EQ(store_.loadFolders().at(Type::secureNote), std::vector<std::string>{"Clients/Demo"});
}

} // namespace
} // namespace quorvel
