/*
 * Runs one vault from two processes and checks that a folder deleted or moved by the child reaches
 * the parent. The test forks first, then both sides take strict turns: runChild blocks on the
 * commands channel, does one step and answers on the replies channel. After each answer the parent
 * drains the announcement, reloads its repository and compares records and folder list. An
 * exception in the child travels back as reply text, so it shows up as a mismatch in the parent.
 */
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace testing_support;
using Type = VaultItemType;

std::map<std::string, std::optional<std::string>>
foldersByName(const std::vector<PasswordMetadata>& records) {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& record : records) {
        out[record.name] = record.common.folderPath;
    }
    return out;
}

// The other process: loads the vault the parent filled, then deletes the
// folder Old and moves the folder Work to Projects when told.
[[noreturn]] void runChild(int commands, int replies) {
    // Waits before building the ProcessVault, so that the child opens the vault after the parent
    // has filled it.
    receive(commands);
    try {
        ProcessVault vault;
        vault.repository.reload();
        send(replies, "loaded " + std::to_string(vault.repository.passwords().size()));

        receive(commands);
        const auto outcome = deleteFolderAndWait(vault.executor, vault.repository, "Old", Type::password);
        // An empty outcome means the deletion did not finish; a finished one holding a value is a
        // failure. "deleted" therefore needs a finished outcome with nothing in it.
        send(replies, !outcome ? "unfinished" : *outcome ? "failed" : "deleted");

        receive(commands);
        vault.repository.moveFolder("Work", "Projects");
        send(replies, "moved");
    } catch (const std::exception& error) {
        send(replies, std::string("failed: ") + error.what());
    }
    ::_exit(0);
}

TEST(VaultRepositoryFolderProcesses, AFolderDeletedOrMovedInOneProcessIsGoneOrMovedInTheOther) {
    // Forks before either side has a ProcessVault, so the child inherits no open vault from the
    // parent.
    const auto [child, commands, replies] = forkChild(runChild);

    {
        ProcessVault vault;
        auto& repository = vault.repository;
        repository.reload();
        repository.addPassword(passwordItem(1, "old", kT0, "Old"));
        repository.addPassword(passwordItem(2, "work", kT0, "Work"));
        repository.addPassword(passwordItem(3, "api", kT0, "Work/API"));
        repository.addFolder("Old/Empty", Type::password);
        // Three passwords and one folder make four changes. Draining their announcements here
        // leaves the later take(1) to see the child's.
        vault.external.take(4);

        send(commands, "load");
        EXPECT_EQ(receive(replies), "loaded 3");

        send(commands, "delete");
        EXPECT_EQ(receive(replies), "deleted");
        EXPECT_EQ(vault.external.take(1).size(), 1U) << "the other process announces the deletion";
        repository.reload();
        // The password in Old went with its folder, and the empty subfolder Old/Empty is gone from
        // the list as well.
        EXPECT_EQ(foldersByName(repository.passwords()),
                  (std::map<std::string, std::optional<std::string>>{{"work", "Work"}, {"api", "Work/API"}}));
        EXPECT_EQ(repository.folders().at(Type::password), (std::vector<std::string>{"Work", "Work/API"}));
        EXPECT_EQ(vault.secrets.secretExistence(
                      VaultKeychainStore::secretKey(VaultKeychainStore::kPasswordPrefix, uuid(1))),
                  SecretExistence::missing);

        send(commands, "move");
        EXPECT_EQ(receive(replies), "moved");
        vault.external.take(1);
        repository.reload();
        EXPECT_EQ(foldersByName(repository.passwords()), (std::map<std::string, std::optional<std::string>>{
                                                             {"work", "Projects"}, {"api", "Projects/API"}}));
        EXPECT_EQ(repository.folders().at(Type::password),
                  (std::vector<std::string>{"Projects", "Projects/API"}));
        // "pw-secret-" is ten characters long, so the comparison stops before the item's number.
        EXPECT_EQ(secretText(repository.password(repository.passwords().at(0)).password).substr(0, 10),
                  "pw-secret-")
            << "a move leaves the secrets alone";
    }

    // runChild exits with 0 even after a caught exception, so this check is about a child that
    // crashed or was killed by a signal.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace quorvel
