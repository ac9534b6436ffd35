/*
 * Converts vault records and account metadata into the wire form of a list. The repository's lists
 * and those read directly from the metadata store both end in vaultPayload, which fills the five
 * vault kinds and leaves the accounts empty. makeListPayload builds on that result, adding the
 * accounts and then asking the existence tests about each password and API key. Autofill takes a
 * separate path that merges the stored passwords with a snapshot and keeps just the fields it
 * matches on.
 */
#include "QuorvelBridgeHost/List/BridgeListPayloadFactory.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>

namespace quorvel {

namespace {

// Callers name Summary and the compiler deduces Metadata, so a new kind needs only a fromMetadata
// that accepts its record. Accounts go through here as well.
template <class Summary, class Metadata>
std::vector<Summary> summaries(const std::vector<Metadata>& records) {
    std::vector<Summary> out;
    out.reserve(records.size());
    for (const auto& record : records) {
        out.push_back(Summary::fromMetadata(record));
    }
    return out;
}

// A failed test leaves the answer unknown rather than failing the list.
template <class Test>
std::optional<bool> secretExists(Test test) {
    try {
        return test();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

BridgeListPayload vaultPayload(const std::vector<PasswordMetadata>& passwords,
                               const std::vector<APIKeyMetadata>& apiKeys,
                               const std::vector<CertificateMetadata>& certificates,
                               const std::vector<SecureNoteMetadata>& notes,
                               const std::vector<SSHKeyMetadata>& sshKeys) {
    BridgeListPayload payload;
    payload.passwords = summaries<BridgePassword>(passwords);
    payload.apiKeys = summaries<BridgeAPIKey>(apiKeys);
    payload.certificates = summaries<BridgeCertificate>(certificates);
    payload.notes = summaries<BridgeNote>(notes);
    payload.sshKeys = summaries<BridgeSSHKey>(sshKeys);
    return payload;
}

} // namespace

BridgeListPayloadFactory::SecretExistenceTests
BridgeListPayloadFactory::SecretExistenceTests::of(VaultKeychainStoring& secrets) {
    // Asked once per item, the keychain took a query or more for each
    // password and API key of a list; listed once, it takes one per place.
    // What the listing cannot tell is asked per item, as before.
    auto listing = std::make_shared<std::unique_ptr<VaultSecretListing>>();
    // Both tests copy the same shared pointer, so whichever runs first fills the listing for the
    // other. The extra pointer layer also keeps the lambdas copyable, which std::function requires
    // and a captured unique_ptr would prevent. The store is held by reference and must outlive the
    // tests.
    const auto test = [&secrets, listing](std::string_view prefix,
                                          bool (VaultKeychainStoring::*probe)(const platform::Uuid&)) {
        return [&secrets, listing, prefix, probe](const platform::Uuid& id) {
            // If listSecrets throws, the slot stays empty and the next test tries the listing
            // again.
            if (!*listing) {
                *listing = secrets.listSecrets();
            }
            switch ((*listing)->existence(VaultKeychainStore::secretKey(prefix, id))) {
            case SecretExistence::present:
                return true;
            case SecretExistence::missing:
                return false;
            case SecretExistence::unavailable:
                break;
            }
            // Reached only for unavailable, so a key the listing could not settle is never
            // reported as missing without a direct query.
            return (secrets.*probe)(id);
        };
    };
    return {test(VaultKeychainStore::kPasswordPrefix, &VaultKeychainStoring::passwordExists),
            test(VaultKeychainStore::kAPIKeyPrefix, &VaultKeychainStoring::apiKeyExists)};
}

BridgeListPayload BridgeListPayloadFactory::makeListPayload(std::vector<BridgeAccount> accounts,
                                                            const VaultRepositoryProviding& repository,
                                                            const SecretExistenceTests& secrets) {
    BridgeListPayload payload = makeVaultMetadataPayload(repository);
    payload.accounts = std::move(accounts);
    // With three passwords and two API keys this makes five tests. When they come from
    // SecretExistenceTests::of, the first lists the keychain and the other four read that listing,
    // with a query of their own only where it answers unavailable.
    for (auto& password : payload.passwords) {
        password.hasSecret = secretExists([&] { return secrets.password(password.id); });
    }
    for (auto& apiKey : payload.apiKeys) {
        apiKey.hasSecret = secretExists([&] { return secrets.apiKey(apiKey.id); });
    }
    return payload;
}

BridgeListPayload
BridgeListPayloadFactory::makeVaultMetadataPayload(const VaultRepositoryProviding& repository) {
    return vaultPayload(repository.passwords(), repository.apiKeys(), repository.certificates(),
                        repository.notes(), repository.sshKeys());
}

BridgeListPayload BridgeListPayloadFactory::loadAllVaultMetadata(VaultMetadataStoring& store) {
    // Separate statements fix the order of the loads. If passwords and notes both fail, the
    // passwords' failure is the one reported; as arguments of one call, the order would be
    // unspecified.
    auto passwords = store.loadPasswords();
    auto apiKeys = store.loadAPIKeys();
    auto certificates = store.loadCertificates();
    auto notes = store.loadNotes();
    auto sshKeys = store.loadSSHKeys();
    return vaultPayload(passwords, apiKeys, certificates, notes, sshKeys);
}

bool BridgeListPayloadFactory::needsStoredVaultMetadata(const BridgeRequest& request) {
    static constexpr std::string_view storedCommands[] = {"workspace sync preview", "workspace env validate",
                                                          "workspace env use", "workspace env list",
                                                          "workspace run"};
    // A preflight qualifies whatever its command is. Other requests need an exact match, so
    // "workspace status" or an absent command gives false.
    const auto& command = request.context.requestedCommand;
    return request.type == BridgeRequestType::directCLIPreflight ||
           (command && std::find(std::begin(storedCommands), std::end(storedCommands), *command) !=
                           std::end(storedCommands));
}

std::vector<ChromeAutofillPasswordMetadata>
BridgeListPayloadFactory::loadAutofillPasswords(VaultMetadataStoring& store,
                                                const VaultCLIMetadataSnapshotStore& snapshots) {
    std::optional<VaultCLIMetadataSnapshot> snapshot;
    try {
        snapshot = snapshots.load();
    } catch (const std::exception&) {
        snapshot.reset();
    }
    // The store is read outside the try, so its failure reaches the caller while a snapshot
    // failure does not. A null pointer stands for no snapshot; otherwise the pointer refers into
    // the local snapshot, which must live until the merge returns.
    const auto merged = VaultCLIMetadataSnapshot::passwordSummaries(
        store.loadPasswords(), snapshot ? &snapshot->passwords : nullptr);
    std::vector<ChromeAutofillPasswordMetadata> out;
    out.reserve(merged.size());
    for (const auto& password : merged) {
        out.push_back({password.id(), password.name, password.username, password.website});
    }
    return out;
}

std::vector<BridgeAccount> BridgeListPayloadFactory::loadAccounts(MetadataStore& store) {
    return summaries<BridgeAccount>(store.loadAccountMetadata());
}

} // namespace quorvel
