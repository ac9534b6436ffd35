#include "KeysteadData/ImportExport/VaultExportFormat.hpp"
#include "KeysteadData/ImportExport/VaultImportExportService.hpp"
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace testing_support;
using Notifier = VaultExternalChangeNotifier;

bool lists(const VaultRepository& repository, const platform::Uuid& id) {
    return std::ranges::find(repository.passwords(), id, &PasswordMetadata::id) !=
           repository.passwords().end();
}

// Counts received external changes by whether this process sent them.
std::string ownAndForeign(const std::vector<platform::Notification>& received) {
    int own = 0;
    int foreign = 0;
    for (const auto& notification : received) {
        ++(Notifier::isOwnNotification(notification) ? own : foreign);
    }
    return "own=" + std::to_string(own) + " foreign=" + std::to_string(foreign);
}

// The other process: adds an item on "add"; on "stale" reports what it sees
// of that item after the parent deleted it, also after writing its stale
// list back and trying to update the item.
[[noreturn]] void runRepositoryChild(int commands, int replies) {
    const auto id = uuid(7);
    std::string command = receive(commands);
    std::ostringstream out;
    try {
        ProcessVault vault;
        vault.repository.reload();
        vault.repository.addPassword(passwordItem(7, "from the child"));
        send(replies, ownAndForeign(vault.external.take(1)));

        command = receive(commands);
        const auto received = ownAndForeign(vault.external.take(1));
        const auto stale = vault.repository.passwords();
        vault.repository.reload();
        out << received << " listed=" << lists(vault.repository, id);
        vault.repository.saveAllMetadata(stale, {}, {}, {}, {}, {});
        vault.repository.reload();
        out << " listedAfterWriteBack=" << lists(vault.repository, id);
        try {
            vault.repository.updatePassword(passwordItem(7, "stale update"));
            out << " update=accepted";
        } catch (const KeychainError& error) {
            out << " update=" << error.description();
        }
        send(replies, out.str());
    } catch (const std::exception& error) {
        send(replies, std::string("failed: ") + error.what());
    }
    ::_exit(0);
}

TEST(VaultRepositoryProcesses, TwoProcessesSeeEachOthersChangesAndIgnoreTheirOwnAnnouncements) {
    // The child starts before this process runs any thread of its own, and
    // builds everything it uses itself.
    const auto [child, commands, replies] = forkChild(runRepositoryChild);

    const auto id = uuid(7);
    {
        ProcessVault vault;
        vault.repository.reload();

        send(commands, "add");
        EXPECT_EQ(receive(replies), "own=1 foreign=0") << "the child skips its own announcement";
        const auto fromChild = vault.external.take(1);
        ASSERT_EQ(fromChild.size(), 1U) << "one cross-process notification per mutation";
        EXPECT_EQ(fromChild[0].integerUserInfo("pid"), child);
        EXPECT_FALSE(Notifier::isOwnNotification(fromChild[0]));

        vault.repository.reload();
        ASSERT_TRUE(lists(vault.repository, id));
        EXPECT_EQ(secretText(vault.repository.password(vault.repository.passwords().at(0)).password),
                  "pw-secret-7");

        vault.repository.deletePassword(id);
        const auto own = vault.external.take(1);
        ASSERT_EQ(own.size(), 1U);
        EXPECT_TRUE(Notifier::isOwnNotification(own[0]));

        send(commands, "stale");
        EXPECT_EQ(receive(replies),
                  "own=0 foreign=1 listed=0 listedAfterWriteBack=0 update=Keychain item not found");
        EXPECT_TRUE(vault.external.take(0).empty()) << "refused and wholesale writes announce nothing";

        vault.repository.reload();
        EXPECT_FALSE(lists(vault.repository, id));
        vault.repository.flushCLIMetadataSnapshot();
        EXPECT_EQ(vault.snapshots.load().value().passwords.size(), 0U);
    }

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The other process of the list check: one change of item 8 per command, or
// the neighbour it shares the list with.
[[noreturn]] void runWriter(int commands, int replies) {
    try {
        ProcessVault vault;
        vault.repository.reload();
        for (auto command = receive(commands); command != "done" && !command.empty();
             command = receive(commands)) {
            if (command == "neighbour") {
                vault.repository.addPassword(passwordItem(9, "neighbour"));
            } else if (command == "add") {
                vault.repository.addPassword(passwordItem(8, "added"));
            } else if (command == "change") {
                vault.repository.updatePassword(passwordItem(8, "changed", kT0 + std::chrono::seconds(5)));
            } else if (command == "retitle") {
                // The stored list keeps its length and every other byte.
                vault.repository.updatePassword(passwordItem(8, "CHANGED", kT0 + std::chrono::seconds(5)));
            } else {
                vault.repository.deletePassword(uuid(8));
            }
            send(replies, "ok");
        }
    } catch (const std::exception& error) {
        send(replies, std::string("failed: ") + error.what());
    }
    ::_exit(0);
}

std::string nameOf(const VaultRepository& repository, const platform::Uuid& id) {
    const auto found = std::ranges::find(repository.passwords(), id, &PasswordMetadata::id);
    return found == repository.passwords().end() ? "none" : found->name;
}

std::string nameOfEight(const VaultRepository& repository) {
    return nameOf(repository, uuid(8));
}

TEST(VaultRepositoryProcesses, TheCheckBeforeAListSeesEveryChangeOfAnotherProcess) {
    const auto [child, commands, replies] = forkChild(runWriter);
    {
        ProcessVault vault;
        vault.repository.reloadIfChanged();
        vault.repository.reloadIfChanged();
        EXPECT_EQ(nameOfEight(vault.repository), "none");
        for (const auto& [command, expected] :
             std::vector<std::pair<std::string, std::string>>{{"neighbour", "none"},
                                                              {"add", "added"},
                                                              {"change", "changed"},
                                                              {"retitle", "CHANGED"},
                                                              {"delete", "none"},
                                                              {"add", "added"}}) {
            send(commands, command);
            ASSERT_EQ(receive(replies), "ok");
            vault.repository.reloadIfChanged();
            EXPECT_EQ(nameOfEight(vault.repository), expected) << "after " << command;
            EXPECT_EQ(vault.repository.passwords().size(), expected == "none" ? 1U : 2U)
                << "after " << command;
        }
        send(commands, "done");
    }

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The other process after an import: changes one imported item and adds
// one of its own.
[[noreturn]] void runImportNeighbour(int commands, int replies) {
    try {
        ProcessVault vault;
        vault.repository.reload();
        if (receive(commands) == "change") {
            vault.repository.updatePassword(
                passwordItem(3, "changed by the other", kT0 + std::chrono::seconds(5)));
            vault.repository.addPassword(passwordItem(9, "the other's own"));
        }
        send(replies, "ok");
    } catch (const std::exception& error) {
        send(replies, std::string("failed: ") + error.what());
    }
    ::_exit(0);
}

// The list an import leaves held is the stored one (whole seconds, item
// order), taken in at the end of the import; the check before the next list
// still sees what another process wrote after it.
TEST(VaultRepositoryProcesses, AnImportedListIsTheStoredOneAndStillSeesAnotherProcessAfterIt) {
    const auto [child, commands, replies] = forkChild(runImportNeighbour);
    {
        std::ostringstream log;
        CoreLogger logger(log, platform::systemClock());
        VaultImportExportService service(logger, platform::systemClock());
        ProcessVault vault({.folder = std::nullopt, .clock = nullptr, .service = &service});
        vault.repository.reload();
        vault.repository.addPassword(passwordItem(1, "m held before"));
        VaultExportAllContainer container;
        container.exportedAt = kT0;
        for (const auto& [n, name] : std::vector<std::pair<int, std::string>>{
                 {2, "z imported"}, {3, "b imported"}, {4, "k imported"}, {1, "a replaces"}}) {
            container.passwords.push_back(passwordItem(n, name, kT0 + std::chrono::milliseconds(1500)));
        }
        EXPECT_EQ(vault.repository.importData(VaultExportFormat::encodeAllExport(container).span(),
                                              VaultImportConflictPolicy::overwriteExisting),
                  4);
        const auto held = vault.repository.passwords();
        std::vector<std::string> names;
        for (const auto& record : held) {
            names.push_back(record.name);
            EXPECT_EQ(record.common.modifiedAt, platform::floorToWholeSeconds(record.common.modifiedAt))
                << record.name;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"a replaces", "b imported", "k imported", "z imported"}));
        {
            ProcessVault reader;
            reader.repository.reload();
            EXPECT_EQ(reader.repository.passwords(), held);
        }

        send(commands, "change");
        ASSERT_EQ(receive(replies), "ok");
        vault.repository.reloadIfChanged();
        EXPECT_EQ(nameOf(vault.repository, uuid(3)), "changed by the other");
        EXPECT_EQ(nameOf(vault.repository, uuid(9)), "the other's own");
        EXPECT_EQ(vault.repository.passwords().size(), 5U);
    }

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace quorvel
