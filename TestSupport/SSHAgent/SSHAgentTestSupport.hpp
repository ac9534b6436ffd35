#pragma once

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing {

// A key made by OpenSSH's own ssh-keygen, its comment the vault item's name.
struct GeneratedKey {
    std::string name;
    std::filesystem::path privateKey;
    std::filesystem::path publicKey;
    std::string publicKeyText;
};

inline std::optional<std::string> whyNoOpenSSH() {
    for (const char* tool : {"ssh-keygen", "ssh-add"}) {
        if (!platform::findExecutable(tool)) {
            return std::string("needs ") + tool;
        }
    }
    return std::nullopt;
}

inline platform::ProcessResult runTool(const std::string& tool, std::vector<std::string> arguments,
                                       std::vector<std::string> environment = {}, std::string input = {}) {
    environment.push_back("PATH=/usr/bin:/bin");
    environment.push_back("HOME=" + platform::paths::homeDirectory().string());
    std::error_code error;
    auto result =
        platform::runProcess({.executable = platform::findExecutable(tool).value_or(tool),
                              .arguments = std::move(arguments),
                              .environment = std::move(environment)},
                             {.input = std::move(input), .timeout = std::chrono::seconds(60)}, error);
    EXPECT_TRUE(result) << tool << ": " << error.message();
    return result.value_or(platform::ProcessResult{});
}

inline std::string fileText(const std::filesystem::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("");
}

// The wire blob of an OpenSSH public key line.
inline std::vector<std::uint8_t> keyBlob(const std::string& publicKeyText) {
    std::istringstream words(publicKeyText);
    std::string type;
    std::string base64;
    words >> type >> base64;
    return platform::base64::decode(base64).value_or(std::vector<std::uint8_t>{});
}

// ssh-keygen -t type [-b bits] in `folder`, without a passphrase unless
// given one; `extra` goes before the file (such as "-m", "PEM").
inline GeneratedKey generateKey(const std::filesystem::path& folder, const std::string& name,
                                const std::string& type, std::optional<int> bits = std::nullopt,
                                const std::string& passphrase = "", std::vector<std::string> extra = {}) {
    GeneratedKey key{name, folder / name, folder / (name + ".pub"), {}};
    std::vector<std::string> arguments = {"-q", "-t", type, "-N", passphrase, "-C", name};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-f", key.privateKey.string()});
    if (bits) {
        arguments.insert(arguments.end(), {"-b", std::to_string(*bits)});
    }
    const auto made = runTool("ssh-keygen", arguments);
    EXPECT_TRUE(made.termination.succeeded()) << made.standardError;
    key.publicKeyText = fileText(key.publicKey);
    return key;
}

// The data layer of a test home: the vault the agent reads, written here
// directly; or, for an installed agent, the vault in its user's folder.
class TestVault {
public:
    explicit TestVault(const std::filesystem::path& folder = platform::paths::applicationSupportDirectory())
        : keychain_{std::make_shared<platform::EmbeddedKeychainBackend>(folder), platform::systemClock()} {}

    void add(const GeneratedKey& key, platform::Date modifiedAt, bool cliEnabled = true,
             bool storeSecrets = true,
             SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
             std::optional<std::string> folderPath = std::nullopt, std::vector<std::string> boundHosts = {}) {
        const auto id = platform::Uuid::random();
        SSHKeyMetadataFields fields;
        fields.name = key.name;
        fields.publicKey = key.publicKeyText;
        fields.approvalPolicy = approvalPolicy;
        fields.boundHosts = std::move(boundHosts);
        fields.common.folderPath = std::move(folderPath);
        fields.common.createdAt = modifiedAt;
        fields.common.modifiedAt = modifiedAt;
        fields.common.isCliEnabled = cliEnabled;
        records_.emplace_back(id, fields);
        services_.vaultMetadataStore().saveSSHKeys(records_);
        if (storeSecrets) {
            const std::string privateKey = fileText(key.privateKey);
            services_.vaultKeychainStore().saveSSHKeyPair(
                std::span(reinterpret_cast<const std::uint8_t*>(key.publicKeyText.data()),
                          key.publicKeyText.size()),
                std::span(reinterpret_cast<const std::uint8_t*>(privateKey.data()), privateKey.size()), id);
        }
        ids_.push_back(id);
    }

    // Edits the metadata of the key added `index`th.
    void change(std::size_t index, const std::function<void(SSHKeyMetadataFields&)>& edit) {
        edit(records_.at(index));
        services_.vaultMetadataStore().saveSSHKeys(records_);
    }
    // Stores another key's pair under the key added `index`th.
    void replaceKeyPair(std::size_t index, const GeneratedKey& other) {
        const std::string privateKey = fileText(other.privateKey);
        services_.vaultKeychainStore().saveSSHKeyPair(
            std::span(reinterpret_cast<const std::uint8_t*>(other.publicKeyText.data()),
                      other.publicKeyText.size()),
            std::span(reinterpret_cast<const std::uint8_t*>(privateKey.data()), privateKey.size()),
            ids_.at(index));
    }

    const std::vector<platform::Uuid>& ids() const { return ids_; }
    DataServices& services() { return services_; }

private:
    platform::MainExecutor executor_;
    platform::Keychain keychain_;
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults defaults_{"app.quorvel", platform::paths::temporaryDirectory() / "defaults"};
    std::ostringstream log_;
    CoreLogger logger_{log_, platform::systemClock()};
    DataServices services_{
        keychain_, executor_, notifications_, distributed_, defaults_, platform::systemClock(), logger_};
    std::vector<SSHKeyMetadata> records_;
    std::vector<platform::Uuid> ids_;
};

// Records every approval request and answers with the decision it was
// given (denied until told otherwise).
class RecordingApprovals final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalDecision requestApproval(const SSHAgentApprovalRequest& request) override {
        std::function<void()> meanwhile;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
            stillActive_.push_back(request.requestIsActive());
            meanwhile = meanwhile_;
        }
        if (meanwhile) {
            meanwhile();
        }
        const std::lock_guard lock(mutex_);
        return decision_;
    }
    // Runs while the person would decide, before the answer.
    void whileDeciding(std::function<void()> meanwhile) {
        const std::lock_guard lock(mutex_);
        meanwhile_ = std::move(meanwhile);
    }
    void answer(SSHAgentApprovalDecision decision) {
        const std::lock_guard lock(mutex_);
        decision_ = std::move(decision);
    }
    bool validateDecisionRelease(const SSHAgentApprovalDecision&) override {
        const std::lock_guard lock(mutex_);
        ++releaseChecks_;
        return !withdrawnAt_ || releaseChecks_ < *withdrawnAt_;
    }
    // From the `check`th release check on (counting from 1, from now), the
    // approval is withdrawn; none: never.
    void withdrawAtReleaseCheck(std::optional<int> check) {
        const std::lock_guard lock(mutex_);
        releaseChecks_ = 0;
        withdrawnAt_ = check;
    }
    void reportCompletion(const SSHAgentApprovalResolution& resolution) override {
        const std::lock_guard lock(mutex_);
        completions_.push_back(resolution);
    }
    void clearApprovalSessions() override {}

    std::vector<SSHAgentApprovalResolution> completions() const {
        const std::lock_guard lock(mutex_);
        return completions_;
    }
    std::vector<SSHAgentApprovalRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    // What requestIsActive said while each request waited.
    std::vector<bool> stillActive() const {
        const std::lock_guard lock(mutex_);
        return stillActive_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SSHAgentApprovalRequest> requests_;
    std::vector<bool> stillActive_;
    std::vector<SSHAgentApprovalResolution> completions_;
    std::function<void()> meanwhile_;
    int releaseChecks_ = 0;
    std::optional<int> withdrawnAt_;
    SSHAgentApprovalDecision decision_{SSHAgentApprovalDecision::Denied{}};
};

// Answers passphrase requests from a script, one answer each, then none.
class ScriptedPassphrases final : public SSHKeyPassphraseProviding {
public:
    std::optional<std::string> requestPassphrase(const SSHKeyPassphraseRequest& request) override {
        const std::lock_guard lock(mutex_);
        asked_.push_back(request);
        if (answers_.empty()) {
            return std::nullopt;
        }
        auto answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    void script(std::vector<std::string> answers) {
        const std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
    }
    std::vector<SSHKeyPassphraseRequest> asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
    std::vector<SSHKeyPassphraseRequest> asked_;
};

// A vault, an agent over it at `socket` and a recorder of its approvals.
struct AgentUnderTest {
    explicit AgentUnderTest(std::filesystem::path socket = platform::paths::dotQuorvelDirectory() /
                                                           "agent.sock",
                            SSHNestedAgentPlace signingPlace = {},
                            std::optional<std::filesystem::path> sshConfiguration = std::nullopt,
                            // Adds what a test needs beyond the vault and the two deciders.
                            const std::function<void(SSHAgentService::Collaborators&)>& extend = {})
        : listener(collaborators(std::move(socket), std::move(signingPlace), std::move(sshConfiguration),
                                 extend)) {}

    SSHAgentService::Collaborators
    collaborators(std::filesystem::path socket, SSHNestedAgentPlace signingPlace,
                  std::optional<std::filesystem::path> sshConfiguration,
                  const std::function<void(SSHAgentService::Collaborators&)>& extend) {
        SSHAgentService::Collaborators made{.socketPath = std::move(socket),
                                            .metadata = vault.services().vaultMetadataStore(),
                                            .secrets = vault.services().vaultKeychainStore(),
                                            .mutationGuard = vault.services().legacyReconciliation(),
                                            .processes = processes,
                                            .homeDirectory = platform::paths::homeDirectory(),
                                            .approvalProvider = approvals,
                                            .passphraseProvider = passphrases,
                                            .signingPlace = std::move(signingPlace),
                                            .sshConfiguration = std::move(sshConfiguration)};
        if (extend) {
            extend(made);
        }
        return made;
    }

    TestVault vault;
    const platform::ProcessInfo processes;
    RecordingApprovals approvals;
    ScriptedPassphrases passphrases;
    SSHAgentService listener;
};

} // namespace quorvel::testing
