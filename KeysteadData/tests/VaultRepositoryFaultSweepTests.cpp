#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

#include "Platform/Files/Json.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace quorvel {
namespace {

using namespace testing_support;
using platform::Uuid;
using Secrets = VaultKeychainStore;
using Type = VaultItemType;
namespace json = platform::json;

// One item as a process reading the vault finds it: the record without the
// date of its last change (a move and its undo date what they write), and
// the text of each of its secrets, none when it cannot be read.
struct SeenItem {
    Type type;
    std::string record;
    std::vector<std::optional<std::string>> secrets;

    friend bool operator==(const SeenItem&, const SeenItem&) = default;
};

std::ostream& operator<<(std::ostream& out, const SeenItem& item) {
    out << item.record;
    for (const auto& secret : item.secrets) {
        out << " / " << secret.value_or("(unreadable)");
    }
    return out;
}

// Items new to the vault have random identifiers, so they are compared by
// everything else.
struct SeenVault {
    std::map<Uuid, SeenItem> items;
    std::multiset<std::string> newItems;
    VaultFolderMap folders;
};

struct Lists {
    std::vector<PasswordMetadata> passwords;
    std::vector<APIKeyMetadata> apiKeys;
    std::vector<CertificateMetadata> certificates;
    std::vector<SecureNoteMetadata> notes;
    std::vector<SSHKeyMetadata> sshKeys;
};

Lists listsOf(const VaultRepository& repository) {
    return {repository.passwords(), repository.apiKeys(), repository.certificates(), repository.notes(),
            repository.sshKeys()};
}

Lists listsOf(VaultMetadataStore& store) {
    return {store.loadPasswords(), store.loadAPIKeys(), store.loadCertificates(), store.loadNotes(),
            store.loadSSHKeys()};
}

// The records of every kind as JSON text, in stored order.
std::vector<std::string> recordTexts(const Lists& lists) {
    std::vector<std::string> out;
    const auto add = [&](const auto& records) {
        for (const auto& record : records) {
            out.push_back(json::dump(record.toJson()));
        }
    };
    add(lists.passwords);
    add(lists.apiKeys);
    add(lists.certificates);
    add(lists.notes);
    add(lists.sshKeys);
    return out;
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown exception";
    }
}

bool isRestoreFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const VaultWorkspaceConversionError& error) {
        return error.kind() == VaultWorkspaceConversionError::Kind::restoreFailed;
    } catch (...) {
        return false;
    }
}

// A failed round reports the keychain's fault as the stores pass it on, or
// the move's report that its undo failed too.
void expectTheInjectedFault(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KeychainError& error) {
        EXPECT_TRUE(error.isUnknown(platform::errSecIO)) << error.description();
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error.status(), platform::errSecIO) << error.description();
    } catch (const VaultWorkspaceConversionError& error) {
        EXPECT_EQ(error.kind(), VaultWorkspaceConversionError::Kind::restoreFailed) << error.description();
    } catch (...) {
        ADD_FAILURE() << "unexpected failure: " << describe(std::current_exception());
    }
}

struct SweepOptions {
    // Every later call fails too, so an undo fails as well.
    bool persisting = false;
    // A failure leaves the vault as it was, unless the undo failed.
    bool undoesFailures = false;
};

class VaultRepositoryFaultSweep : public VaultRepositoryFixture {
protected:
    using Operation = std::function<void(VaultRepository&)>;

    struct Sweep {
        std::size_t rounds = 0;
        std::size_t restoreFailures = 0;
    };

    // Items of every kind, most in Work and its subfolder Work/API, and two
    // folders without items.
    void seed() {
        repository_->addPassword(passwordItem(1, "work", kT0, "Work"));
        repository_->addPassword(passwordItem(2, "api", kT0, "Work/API"));
        repository_->addPassword(passwordItem(3, "home", kT0, "Home"));
        auto key = apiKeyItem(4, "key");
        key.common.folderPath = "Work";
        repository_->addAPIKey(key);
        auto certificate = certificateItem(5, "certificate");
        certificate.common.folderPath = "Work/API";
        repository_->addCertificate(certificate);
        repository_->addNote(noteItem(6, "note"));
        auto sshKey = sshKeyItem(7, "deploy");
        sshKey.common.folderPath = "Work";
        repository_->addSSHKey(sshKey);
        repository_->addFolder("Work", Type::secureNote);
        repository_->addFolder("Empty", Type::certificate);
    }

    // What a process that starts now finds. Its load must find nothing to
    // repair: one that drops no item writes no list, so every later load
    // finds the same and no deleted item comes back.
    SeenVault seenByANewProcess(const std::set<Uuid>& known) {
        const auto stored = recordTexts(listsOf(store_));
        const auto repository = makeRepository(nullptr, nullptr, false);
        repository->reload();
        EXPECT_EQ(recordTexts(listsOf(*repository)), stored)
            << "the load dropped items whose secrets are gone";
        return seenBy(*repository, known);
    }

    SeenVault seenBy(const VaultRepository& repository, const std::set<Uuid>& known) {
        SeenVault seen;
        seen.folders = repository.folders();
        const auto add = [&](Type type, const auto& records,
                             std::initializer_list<std::string_view> prefixes) {
            for (const auto& record : records) {
                auto object = record.toJson();
                object.erase("modifiedAt");
                SeenItem item{type, {}, {}};
                for (const auto prefix : prefixes) {
                    try {
                        item.secrets.emplace_back(
                            std::string(secrets_.readSecret(Secrets::secretKey(prefix, record.id())).view()));
                    } catch (const KeychainError&) {
                        item.secrets.emplace_back();
                    }
                }
                EXPECT_TRUE(item.secrets.front().has_value()) << "a listed item lost its secret";
                if (known.contains(record.id())) {
                    item.record = json::dump(object);
                    EXPECT_TRUE(seen.items.emplace(record.id(), std::move(item)).second);
                } else {
                    object.erase("id");
                    item.record = json::dump(object);
                    std::ostringstream text;
                    text << item;
                    seen.newItems.insert(text.str());
                }
            }
        };
        add(Type::password, repository.passwords(), {Secrets::kPasswordPrefix});
        add(Type::apiKey, repository.apiKeys(), {Secrets::kAPIKeyPrefix});
        add(Type::certificate, repository.certificates(),
            {Secrets::kCertificatePrefix, Secrets::kCertificatePrivateKeyPrefix});
        add(Type::secureNote, repository.notes(), {Secrets::kNotePrefix});
        add(Type::sshKey, repository.sshKeys(),
            {Secrets::kSSHPublicKeyPrefix, Secrets::kSSHPrivateKeyPrefix});
        return seen;
    }

    static std::optional<SeenItem> itemOf(const SeenVault& vault, const Uuid& id) {
        const auto found = vault.items.find(id);
        return found == vault.items.end() ? std::nullopt : std::optional(found->second);
    }

    // Each item is as it was or as the operation leaves it, never lost
    // half-way nor brought back; the new items are all there or none; the
    // folders are the old or the new ones unless the undo failed.
    static void expectBeforeOrAfter(const SeenVault& seen, const SeenVault& before, const SeenVault& after,
                                    bool checkFolders) {
        std::set<Uuid> ids;
        for (const auto* vault : {&seen, &before, &after}) {
            for (const auto& [id, item] : vault->items) {
                ids.insert(id);
            }
        }
        for (const auto& id : ids) {
            const auto now = itemOf(seen, id);
            EXPECT_TRUE(now == itemOf(before, id) || now == itemOf(after, id))
                << id.uppercaseString() << " is "
                << (now ? ::testing::PrintToString(*now) : std::string("gone"));
        }
        EXPECT_TRUE(seen.newItems.empty() || seen.newItems == after.newItems);
        if (checkFolders) {
            EXPECT_TRUE(seen.folders == before.folders || seen.folders == after.folders);
        }
    }

    static std::exception_ptr failureOf(const Operation& operation, VaultRepository& repository) {
        try {
            operation(repository);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Runs `operation` on a loaded repository once for every keychain call
    // it makes, failing that call, and checks after each round what a new
    // process finds.
    Sweep sweep(const Operation& operation, SweepOptions options = {}) {
        if (!seeded_) {
            seed();
            snapshot_.save();
            seeded_ = true;
        }
        snapshot_.restore();
        std::set<Uuid> known;
        for (int n = 1; n <= 7; ++n) {
            known.insert(uuid(n));
        }
        const auto before = seenByANewProcess(known);
        const auto clean = makeRepository();
        clean->reload();
        operation(*clean);
        const auto after = seenByANewProcess(known);
        EXPECT_FALSE(after.items == before.items && after.folders == before.folders) << "nothing to sweep";

        Sweep result;
        sweepEveryKeychainCall([&](std::size_t passing) {
            snapshot_.restore();
            // The command-line snapshot is a plain file, outside the sweep.
            const auto repository = makeRepository(nullptr, nullptr, false);
            repository->reload();
            ArmedKeychainFault fault(*faults_, passing, options.persisting);
            const auto failure = failureOf(operation, *repository);
            const bool fired = fault.disarm();
            const bool restoreFailed = failure && isRestoreFailure(failure);

            const auto seen = seenByANewProcess(known);
            if (failure) {
                expectTheInjectedFault(failure);
                expectBeforeOrAfter(seen, before, after, !restoreFailed);
                if (options.undoesFailures && !restoreFailed) {
                    EXPECT_EQ(seen.items, before.items) << "the failed operation was not undone";
                    EXPECT_TRUE(seen.newItems.empty());
                    EXPECT_EQ(seen.folders, before.folders);
                }
            } else {
                EXPECT_EQ(seen.items, after.items) << "the operation reported success";
                EXPECT_EQ(seen.newItems, after.newItems);
                EXPECT_EQ(seen.folders, after.folders);
            }
            ++result.rounds;
            result.restoreFailures += restoreFailed ? 1 : 0;
            return fired;
        });
        return result;
    }

    KeychainItemsSnapshot snapshot_{platform::paths::applicationSupportDirectory()};
    bool seeded_ = false;
};

TEST_F(VaultRepositoryFaultSweep, MovingAFolderIsWhollyDoneOrUndone) {
    const auto sweep =
        this->sweep([](VaultRepository& repository) { repository.moveFolder("Work", "Projects"); },
                    {.undoesFailures = true});
    EXPECT_GT(sweep.rounds, 10u);
    EXPECT_EQ(sweep.restoreFailures, 0u) << "one failing call never breaks the undo";
}

TEST_F(VaultRepositoryFaultSweep, AMoveWhoseUndoFailsSaysSo) {
    const auto sweep =
        this->sweep([](VaultRepository& repository) { repository.moveFolder("Work", "Projects"); },
                    {.persisting = true, .undoesFailures = true});
    EXPECT_GT(sweep.restoreFailures, 0u);
}

TEST_F(VaultRepositoryFaultSweep, WorkspaceConversionsAreWhollyDoneOrUndone) {
    const auto sweep =
        this->sweep([](VaultRepository& repository) { repository.createWorkspaceFolder("Work/API", "Demo"); },
                    {.undoesFailures = true});
    EXPECT_EQ(sweep.restoreFailures, 0u);
}

TEST_F(VaultRepositoryFaultSweep, ErasingEverythingLosesNothingHalfWay) {
    sweep([](VaultRepository& repository) { repository.deleteAllItems(); });
}

TEST_F(VaultRepositoryFaultSweep, DeletingAFolderOfPasswordsLosesNothingHalfWay) {
    sweep([this](VaultRepository& repository) {
        if (const auto failure = deleteFolder(repository, "Work", Type::password)) {
            std::rethrow_exception(failure);
        }
    });
}

TEST_F(VaultRepositoryFaultSweep, DeletingAFolderOfSSHKeysLosesNothingHalfWay) {
    sweep([this](VaultRepository& repository) {
        if (const auto failure = deleteFolder(repository, "Work", Type::sshKey)) {
            std::rethrow_exception(failure);
        }
    });
}

TEST_F(VaultRepositoryFaultSweep, ConvertingAPasswordLosesNothingHalfWay) {
    sweep([this](VaultRepository& repository) {
        ASSERT_TRUE(repository.convertPasswordToAPIKey(uuid(2), clock_.now()));
    });
}

} // namespace
} // namespace quorvel
