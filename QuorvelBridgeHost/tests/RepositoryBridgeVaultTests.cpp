#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/SessionTestSupport.hpp"
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/Preflight/AgentJITPreflightResolver.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/VaultAccess/RepositoryBridgeVault.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing_support::noteItem;
using testing_support::passwordItem;
using testing_support::uuid;
using ChromeAutofillPasswordList = std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords>;

std::vector<std::string> passwordNames(const BridgeListPayload& payload) {
    std::vector<std::string> names;
    for (const auto& password : payload.passwords) {
        names.push_back(password.name);
    }
    return names;
}

class RepositoryBridgeVaultTest : public testing_support::VaultRepositoryFixture {
protected:
    // `work` asked from a request's task while this thread serves as the
    // main thread, as the bridge runs it.
    template <class Work>
    auto fromTask(Work work) {
        auto answer = std::async(std::launch::async, std::move(work));
        while (answer.wait_for(0ms) != std::future_status::ready) {
            if (executor_.runPending() == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        return answer.get();
    }

    static BridgeRequest workspaceRequest(std::string command) {
        BridgeRequest request;
        request.type = BridgeRequestType::workspaceMetadata;
        request.context.requestedCommand = std::move(command);
        return request;
    }

    std::ostringstream log_;
    CoreLogger logger_{log_, clock_};
    KeychainStore accountKeychain_{keychain_, reconciler_};
    MetadataStore accounts_{accountKeychain_, reconciler_, logger_,
                            platform::paths::applicationSupportDirectory() / MetadataStore::kLockFileName};
    RepositoryBridgeVault vault_{{*repository_, accounts_, store_, secrets_, snapshots_, accountKeychain_},
                                 executor_};
};

// The repository is read only on its own thread, so a list from a task that
// sees another writer's item proves the reload ran there; workspace
// metadata comes from the store until the repository has loaded once, and
// from the store for the commands that act on what they find.
TEST_F(RepositoryBridgeVaultTest, ATasksListReloadsOnTheMainThreadAndSeesAnotherWritersItems) {
    auto writer = makeRepository();
    writer->reload();
    writer->addPassword(passwordItem(1, "Mail"));

    const auto beforeLoad =
        fromTask([this] { return vault_.workspaceMetadataPayload(workspaceRequest("list")); });
    EXPECT_EQ(passwordNames(beforeLoad), std::vector<std::string>{"Mail"});
    EXPECT_FALSE(repository_->hasLoadedVaultState());

    const auto listed = fromTask([this] { return vault_.listPayload(); });
    ASSERT_EQ(passwordNames(listed), std::vector<std::string>{"Mail"});
    EXPECT_EQ(listed.passwords.front().hasSecret, true);
    EXPECT_TRUE(repository_->hasLoadedVaultState());

    writer->addPassword(passwordItem(2, "Bank"));
    const auto fromRepository =
        fromTask([this] { return vault_.workspaceMetadataPayload(workspaceRequest("list")); });
    EXPECT_EQ(passwordNames(fromRepository), std::vector<std::string>{"Mail"});
    EXPECT_FALSE(fromRepository.passwords.front().hasSecret);
    const auto fromStore =
        fromTask([this] { return vault_.workspaceMetadataPayload(workspaceRequest("workspace run")); });
    EXPECT_EQ(passwordNames(fromStore), (std::vector<std::string>{"Bank", "Mail"}));

    // Asked on the main thread itself, the list does not wait for itself.
    EXPECT_EQ(passwordNames(vault_.listPayload()), (std::vector<std::string>{"Bank", "Mail"}));
}

// A preflight names items as the vault holds them when it asks: another
// writer's rename is seen by the next one, from a task as on the main
// thread, even one asked in the same words as the one before.
TEST_F(RepositoryBridgeVaultTest, APreflightResolvesAgainstTheVaultAsAnotherWriterLeftIt) {
    auto writer = makeRepository();
    writer->reload();
    writer->addPassword(passwordItem(1, "Mail", testing_support::kT0, "team"));
    const auto asking = [](std::string query) {
        AgentJITPreflightPayload payload;
        payload.requestedCommand = "exec";
        payload.references.push_back({"password", std::move(query), std::nullopt, false});
        return payload;
    };
    const auto names = [](const std::vector<AgentJITScopeResolution>& resolutions) {
        std::vector<std::string> found;
        for (const auto& resolution : resolutions) {
            for (const auto& item : resolution.requestedItems) {
                found.push_back(item.name);
            }
        }
        return found;
    };
    const auto fails = [&](std::string query) {
        try {
            vault_.resolveReferences(asking(std::move(query)));
            return false;
        } catch (const AgentJITPreflightFailure& failure) {
            return failure.code == BridgeErrorCode::notFound;
        }
    };

    EXPECT_EQ(names(fromTask([&] { return vault_.resolveReferences(asking("MAIL")); })),
              std::vector<std::string>{"Mail"});
    writer->updatePassword(passwordItem(1, "Post", testing_support::kT0 + std::chrono::seconds(1), "team"));
    EXPECT_TRUE(fromTask([&] { return fails("MAIL"); }));
    EXPECT_EQ(names(fromTask([&] { return vault_.resolveReferences(asking("post")); })),
              std::vector<std::string>{"Post"});
    EXPECT_TRUE(fails("mail"));
    writer->deletePassword(uuid(1));
    EXPECT_TRUE(fromTask([&] { return fails("post"); }));

    // The same of a change the bridge's own repository makes.
    repository_->addPassword(passwordItem(3, "Desk", testing_support::kT0, "team"));
    EXPECT_EQ(names(vault_.resolveReferences(asking("desk"))), std::vector<std::string>{"Desk"});
    repository_->updatePassword(
        passwordItem(3, "Table", testing_support::kT0 + std::chrono::seconds(2), "team"));
    EXPECT_TRUE(fails("desk"));
    EXPECT_EQ(names(vault_.resolveReferences(asking("table"))), std::vector<std::string>{"Table"});
}

// Off the main thread a preflight gets the resolution the main thread kept,
// and waits for nothing, only while the vault holds the records it was made
// from: after another writer's change or the bridge's own it gets none,
// until the main thread has resolved again.
TEST_F(RepositoryBridgeVaultTest, AKeptResolutionIsGivenOffTheMainThreadOnlyWhileTheVaultIsUnchanged) {
    auto writer = makeRepository();
    writer->reload();
    writer->addPassword(passwordItem(1, "Mail", testing_support::kT0, "team"));
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    payload.references.push_back({"password", "mail", std::nullopt, false});
    // Nothing serves the main thread meanwhile: an answer that needed it
    // would never come.
    const auto keptOffTheMainThread = [&]() -> std::optional<std::vector<std::string>> {
        const auto kept =
            std::async(std::launch::async, [&] { return vault_.keptResolution(payload); }).get();
        if (!kept) {
            return std::nullopt;
        }
        std::vector<std::string> found;
        for (const auto& resolution : *kept) {
            for (const auto& item : resolution.requestedItems) {
                found.push_back(item.name + " in " + item.folderPath.value_or("/"));
            }
        }
        return found;
    };
    const auto resolveOnTheMainThread = [&] {
        (void)vault_.resolveReferences(payload);
        (void)vault_.resolveReferences(payload);
    };

    EXPECT_FALSE(keptOffTheMainThread());
    resolveOnTheMainThread();
    EXPECT_EQ(keptOffTheMainThread(), std::vector<std::string>{"Mail in team"});
    payload.references.front().query = "MAIL";
    EXPECT_FALSE(keptOffTheMainThread()) << "other words are resolved afresh";
    payload.references.front().query = "mail";
    EXPECT_EQ(keptOffTheMainThread(), std::vector<std::string>{"Mail in team"});

    writer->updatePassword(passwordItem(1, "Mail", testing_support::kT0 + std::chrono::seconds(1), "ops"));
    EXPECT_FALSE(keptOffTheMainThread()) << "another writer's move is seen at once";
    resolveOnTheMainThread();
    EXPECT_EQ(keptOffTheMainThread(), std::vector<std::string>{"Mail in ops"});

    repository_->addPassword(passwordItem(2, "Desk", testing_support::kT0, "team"));
    EXPECT_FALSE(keptOffTheMainThread()) << "the bridge's own change counts as well";
    resolveOnTheMainThread();
    EXPECT_EQ(keptOffTheMainThread(), std::vector<std::string>{"Mail in ops"});
}

// Forwards to the bridge's vault and counts the list loads, which a read
// answered from what an earlier one kept does not make.
class CountingVault final : public BridgeSecretVault {
public:
    explicit CountingVault(BridgeSecretVault& vault) : vault_(vault) {}

    int listLoads = 0;

    std::vector<AccountMetadata> otpAccounts() override { return vault_.otpAccounts(); }
    std::optional<VaultCLIMetadataSnapshot> cliSnapshot() override { return vault_.cliSnapshot(); }
    std::vector<PasswordMetadata> passwords() override { return counted(&BridgeSecretVault::passwords); }
    std::vector<APIKeyMetadata> apiKeys() override { return counted(&BridgeSecretVault::apiKeys); }
    std::vector<CertificateMetadata> certificates() override {
        return counted(&BridgeSecretVault::certificates);
    }
    std::vector<SecureNoteMetadata> notes() override { return counted(&BridgeSecretVault::notes); }
    std::vector<SSHKeyMetadata> sshKeys() override { return counted(&BridgeSecretVault::sshKeys); }
    std::shared_ptr<const std::vector<PasswordMetadata>> sharedPasswords() override {
        return counted(&BridgeSecretVault::sharedPasswords);
    }
    std::shared_ptr<const std::vector<APIKeyMetadata>> sharedAPIKeys() override {
        return counted(&BridgeSecretVault::sharedAPIKeys);
    }
    std::shared_ptr<const std::vector<CertificateMetadata>> sharedCertificates() override {
        return counted(&BridgeSecretVault::sharedCertificates);
    }
    std::shared_ptr<const std::vector<SecureNoteMetadata>> sharedNotes() override {
        return counted(&BridgeSecretVault::sharedNotes);
    }
    std::shared_ptr<const std::vector<SSHKeyMetadata>> sharedSSHKeys() override {
        return counted(&BridgeSecretVault::sharedSSHKeys);
    }
    VaultListStamp listStamp(VaultItemType type) override { return vault_.listStamp(type); }
    std::optional<VaultCLIMetadataSnapshotStore::Revision> cliSnapshotRevision() override {
        return vault_.cliSnapshotRevision();
    }
    platform::SecretBytes otpSecret(const platform::Uuid& id) override { return vault_.otpSecret(id); }
    platform::SecretBytes password(const platform::Uuid& id) override { return vault_.password(id); }
    platform::SecretBytes apiKey(const platform::Uuid& id) override { return vault_.apiKey(id); }
    CertificateSecrets certificate(const platform::Uuid& id) override { return vault_.certificate(id); }
    platform::SecretBytes note(const platform::Uuid& id) override { return vault_.note(id); }
    SSHKeyPairSecrets sshKeyPair(const platform::Uuid& id) override { return vault_.sshKeyPair(id); }
    platform::SecretBytes sshPassphrase(const platform::Uuid& id) override {
        return vault_.sshPassphrase(id);
    }

private:
    template <class List>
    List counted(List (BridgeSecretVault::*list)()) {
        ++listLoads;
        return (vault_.*list)();
    }

    BridgeSecretVault& vault_;
};

// The other process, as the app would be: on each command, changes the
// vault through a repository of its own.
[[noreturn]] void changeVaultInChild(int commands, int replies) {
    using namespace testing_support;
    try {
        for (std::string command = receive(commands);
             command == "rename" || command == "gap" || command == "delete"; command = receive(commands)) {
            if (command == "gap") {
                // A record only the command line's snapshot holds so far.
                VaultCLIMetadataSnapshotStore(platform::paths::applicationSupportDirectory())
                    .save(
                        VaultCLIMetadataSnapshot::make(kT0, {passwordRecord(9, "Gap")}, {}, {}, {}, {}, {}));
            } else {
                // Gone, snapshot written, before the parent hears of it.
                ProcessVault vault;
                vault.repository.reload();
                if (command == "rename") {
                    vault.repository.updatePassword(passwordItem(1, "Post", kT0 + 1h));
                    vault.repository.updateNote(noteItem(2, "Playbook", kT0 + 1h));
                } else {
                    vault.repository.deletePassword(uuid(1));
                    vault.repository.deleteNote(uuid(2));
                }
                vault.repository.flushCLIMetadataSnapshot();
            }
            send(replies, "done");
        }
    } catch (const std::exception& error) {
        send(replies, std::string("failed: ") + error.what());
    }
    ::_exit(0);
}

// As a snapshot written a while ago, whose times alone name it.
void backdate(const std::filesystem::path& file) {
    timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The reads keep what they made of the lists while the vault names the same
// records, and see what another process changed since at once: a rename, a
// record only the snapshot holds, a deletion. So does a preflight asked
// again in the same words. Both of a snapshot written a while ago and of
// one written this moment, which the next replacement could give the same
// times.
class RepositoryBridgeVaultReads : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(SnapshotAge, RepositoryBridgeVaultReads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "writtenAWhileAgo" : "writtenThisMoment";
                         });

TEST_P(RepositoryBridgeVaultReads, AReadSeesWhatAnotherProcessChangedSinceTheLastRead) {
    using namespace testing_support;
    const bool backdated = GetParam();
    using Type = BridgeRequestType;
    const auto [child, commands, replies] = forkChild(changeVaultInChild);

    ProcessVault vault;
    vault.repository.reload();
    vault.repository.addPassword(passwordItem(1, "Mail"));
    vault.repository.addNote(noteItem(2, "Runbook"));
    vault.repository.flushCLIMetadataSnapshot();
    std::ostringstream log;
    CoreLogger logger{log, platform::systemClock()};
    KeychainStore accountKeychain{vault.keychain, vault.reconciler};
    MetadataStore accounts{accountKeychain, vault.reconciler, logger,
                           platform::paths::applicationSupportDirectory() / MetadataStore::kLockFileName};
    RepositoryBridgeVault bridgeVault{
        {vault.repository, accounts, vault.metadata, vault.secrets, vault.snapshots, accountKeychain},
        vault.executor};
    CountingVault counting(bridgeVault);

    testing::SessionManagerParts parts{platform::systemClock().now()};
    ASSERT_FALSE(parts.defaults.set(BridgeSettings::cliAccessEnabledKey, true));
    auto sessions = parts.makeManager();
    std::ostringstream auditOutput;
    testing::HandlerContextStandIns standIns;
    SecretReadRequests reads(
        standIns.context({.clock = &parts.clock,
                          .sharedDefaults = &parts.defaults,
                          .auditFailureOutput = &auditOutput,
                          .sessions = &sessions}),
        {.vault = counting,
         .automationCredentialValidationProvider = {},
         .kindDecision =
             [](const BridgeRequest&, std::string_view, const SecretReadRequests::Caller&) {
                 return SecretReadRequests::Decision::allowed("session", false);
             },
         .itemDecision =
             [](const SecretReadRequests::ItemReference&, const BridgeRequest&,
                const AutomationAuthorizationDecision&, const SecretReadRequests::Caller&) {
                 return SecretReadRequests::Decision::allowed("session", false);
             },
         .requireTerminalPairing = {},
         .terminalPairing = {},
         .environmentScopeOfGrant = {},
         .appBundlePath = {},
         .currentSigningTeamIdentifier = {}});
    // The secret read, or the message of the refusal.
    const auto read = [&](Type type, const std::string& query) -> std::string {
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.type = type;
        request.query = query;
        request.context.requestedCommand = "get";
        const auto outcome = reads.read(type, BridgeCall{request, std::nullopt});
        if (!outcome.data) {
            return "no reply";
        }
        const auto reply = platform::json::Json::parse(outcome.data->view());
        if (reply.contains("error")) {
            return reply["error"]["message"];
        }
        return reply["payload"][type == Type::getPassword ? "password" : "content"];
    };

    struct Read {
        Type type;
        std::string query;
        // What the answer begins with.
        std::string answer;
    };
    // A preflight of one password, asked the same way before and after each
    // change: the item it names, or the refusal's message.
    const auto preflight = [&](const std::string& query) -> std::string {
        AgentJITPreflightPayload payload;
        payload.requestedCommand = "exec";
        payload.references.push_back({"password", query, std::nullopt, false});
        try {
            const auto resolutions = bridgeVault.resolveReferences(payload);
            return resolutions.at(0).requestedItems.at(0).name;
        } catch (const AgentJITPreflightFailure& failure) {
            return failure.message;
        }
    };
    struct Step {
        std::string change;
        std::vector<Read> reads;
        // Query and what the preflight gives.
        std::vector<std::pair<std::string, std::string>> preflights;
        // The names autofill matches against.
        std::vector<std::string> autofill;
    };
    const auto autofillNames = [](const ChromeAutofillPasswordList& passwords) {
        std::vector<std::string> names;
        for (const auto& password : passwords->passwords()) {
            names.push_back(password.name);
        }
        return names;
    };
    const std::vector<Step> steps = {
        {"",
         {{Type::getPassword, "Mail", "pw-secret-1"}, {Type::getNote, "Runbook", "note-secret-2"}},
         {{"Mail", "Mail"}, {"Post", "No matching password found"}},
         {"Mail"}},
        {"rename",
         {{Type::getPassword, "Mail", "No matching password found"},
          {Type::getPassword, "Post", "pw-secret-1"},
          {Type::getNote, "Runbook", "No matching note found"},
          {Type::getNote, "Playbook", "note-secret-2"}},
         {{"Mail", "No matching password found"}, {"Post", "Post"}},
         {"Post"}},
        // Found, and without a secret to read.
        {"gap",
         {{Type::getPassword, "Gap", "Failed to retrieve password: "}},
         {{"Post", "Post"}},
         {"Post", "Gap"}},
        {"delete",
         {{Type::getPassword, "Post", "No matching password found"},
          {Type::getNote, "Playbook", "No matching note found"}},
         {{"Post", "No matching password found"}},
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        if (!step.change.empty()) {
            send(commands, step.change);
            ASSERT_EQ(receive(replies), "done");
        }
        if (backdated) {
            backdate(vault.snapshots.fileURL());
        }
        ChromeAutofillPasswordList firstAutofill;
        for (int round = 0; round < 2; ++round) {
            const auto autofill = bridgeVault.autofillPasswords();
            EXPECT_EQ(autofillNames(autofill), step.autofill);
            if (round == 0) {
                firstAutofill = autofill;
            } else if (backdated) {
                EXPECT_EQ(autofill, firstAutofill) << "an unchanged vault's autofill summaries are kept";
            }
            const int loads = counting.listLoads;
            for (const Read& entry : step.reads) {
                EXPECT_EQ(read(entry.type, entry.query).substr(0, entry.answer.size()), entry.answer)
                    << entry.query;
            }
            if (round == 1) {
                EXPECT_EQ(counting.listLoads, loads) << "a read of an unchanged vault loads no list";
            }
            for (const auto& [query, answer] : step.preflights) {
                EXPECT_EQ(preflight(query), answer) << query;
            }
        }
    }
    send(commands, "end");
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace quorvel
