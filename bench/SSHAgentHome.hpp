#pragma once

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include "BenchVault.hpp"
#include "SSHAgentTools.hpp"
#include "SSHGrantRecords.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::bench {

// Points the process's home and its XDG folders into `home`, so that every
// file the data layer keeps lands there; before any BenchVault is made.
inline void useScratchHome(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".ssh");
    std::filesystem::create_directories(home / "run");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
}

// Keeps the OpenSSH key pair at `privateKey` (its public half beside it in
// ".pub") in the vault as the SSH key `name`.
inline void addSSHKey(BenchVault& vault, const platform::Uuid& id, const std::string& name,
                      const std::filesystem::path& privateKey, SSHKeyApprovalPolicy policy) {
    const std::string publicKey = text(privateKey.string() + ".pub");
    SSHKeyMetadataFields fields;
    fields.name = name;
    fields.publicKey = publicKey;
    fields.approvalPolicy = policy;
    fields.common.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fields.common.modifiedAt = fields.common.createdAt;
    vault.services.vaultMetadataStore().saveSSHKeys({SSHKeyMetadata(id, fields)});
    vault.services.vaultKeychainStore().saveSSHKeyPair(bytes(publicKey), bytes(text(privateKey)), id);
}

// Quorvel's SSH agent over one vault, one for each grant store size asked
// for: a grant authority over a store of that many other callers' grants of
// `keyID`, or none for 0. Each agent answers its approvals with an
// `Approvals` of its own. The agents end before the vault given.
template <class Approvals>
class GrantStoreAgents {
public:
    GrantStoreAgents(std::filesystem::path folder, std::filesystem::path home, platform::Uuid keyID,
                     std::optional<std::filesystem::path> sshConfiguration = std::nullopt)
        : folder_(std::move(folder)), home_(std::move(home)), keyID_(keyID),
          sshConfiguration_(std::move(sshConfiguration)) {}

    // Started on first use; null when it did not start.
    SSHAgentService* agent(int records, BenchVault& vault) {
        auto& slot = agents_[records];
        if (slot.listener) {
            return slot.listener.get();
        }
        if (records > 0) {
            slot.grants = std::make_unique<StoredGrants>(folder_ / ("grants-" + std::to_string(records)),
                                                         keyID_, records);
        }
        slot.listener = std::make_unique<SSHAgentService>(SSHAgentService::Collaborators{
            .socketPath = folder_ / ("agent-" + std::to_string(records) + ".sock"),
            .metadata = vault.services.vaultMetadataStore(),
            .secrets = vault.services.vaultKeychainStore(),
            .mutationGuard = vault.services.legacyReconciliation(),
            .processes = processes_,
            .homeDirectory = home_,
            .approvalProvider = slot.approvals,
            .passphraseProvider = passphrases_,
            .sshConfiguration = sshConfiguration_,
            .automationGrantFile = folder_ / "ssh-automation-grants.json",
            .sshJITGrantAuthority = slot.grants ? &slot.grants->authority : nullptr});
        if (slot.listener->start("Listener")) {
            slot.listener.reset();
            return nullptr;
        }
        return slot.listener.get();
    }

    const Approvals& approvals(int records) const { return agents_.at(records).approvals; }

    // The records in the store of the agent of `records`, its own among them.
    std::size_t stored(int records) const {
        const auto found = agents_.find(records);
        return found == agents_.end() || !found->second.grants
                   ? 0
                   : found->second.grants->store->allRecords().size();
    }

private:
    struct Agent {
        std::unique_ptr<StoredGrants> grants;
        Approvals approvals;
        std::unique_ptr<SSHAgentService> listener;
    };

    std::filesystem::path folder_;
    std::filesystem::path home_;
    platform::Uuid keyID_;
    std::optional<std::filesystem::path> sshConfiguration_;
    const platform::ProcessInfo processes_;
    UnavailableSSHKeyPassphraseProvider passphrases_;
    std::map<int, Agent> agents_;
};

} // namespace quorvel::bench
