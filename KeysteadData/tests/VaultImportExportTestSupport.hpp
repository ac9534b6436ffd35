#pragma once

#include "KeysteadData/ImportExport/VaultImportExportService.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing_support {

// A whole second vault with its import and export service, over a folder
// of its own: another machine's, or a fresh home. Built and used on the
// test's thread.
struct FreshVault : ProcessVault {
    explicit FreshVault(const platform::Clock& clock, const std::string& name = "fresh")
        : ProcessVault({emptied(platform::paths::temporaryDirectory() / name), &clock, &service}),
          logger(log, clock), service(logger, clock) {
        repository.reload();
    }

    // Tests of one program share a temporary folder: what an earlier test
    // left there is not this vault's.
    static std::filesystem::path emptied(std::filesystem::path path) {
        std::filesystem::remove_all(path);
        return path;
    }

    std::ostringstream log;
    CoreLogger logger;
    VaultImportExportService service;
};

// Items of all five kinds with every member a record carries set, as
// storage keeps them (whole-second dates).
struct EveryKind {
    PasswordItem password;
    APIKeyItem apiKey;
    CertificateItem certificate;
    SecureNoteItem note;
    SSHKeyItem sshKey;

    static EveryKind make() {
        using namespace std::chrono_literals;
        const VaultItemCommon common{.folderPath = "Work/API",
                                     .createdAt = kT0,
                                     .modifiedAt = kT0 + 5s,
                                     .isFavorite = true,
                                     .isCliEnabled = false,
                                     .isScraped = true,
                                     .scrapeMachineName = "studio",
                                     .scrapeMachineId = "M1",
                                     .environments = {"Prod", "dev"}};
        const std::string publicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 me@host";
        return {
            PasswordItem(uuid(1), {.name = "GitHub",
                                   .username = "octo",
                                   .password = platform::SecretBytes("pa/ss+word"),
                                   .website = "https://github.com/login",
                                   .notes = "two lines\nof notes",
                                   .expiresAt = kT0 + 48000h,
                                   .autoDestroyOnExpiry = false,
                                   .common = common}),
            APIKeyItem(uuid(2), {.name = "Stripe",
                                 .key = platform::SecretBytes("sk_live_\x01\xff"),
                                 .website = "https://stripe.com",
                                 .notes = "billing",
                                 // Not yet due: a reload destroys an item past its day.
                                 .expiresAt = kT0 + 24000h,
                                 .autoDestroyOnExpiry = true,
                                 .common = common}),
            CertificateItem(uuid(3), {.name = "TLS",
                                      .certificateData = platform::SecretBytes("-----BEGIN CERTIFICATE-----"),
                                      .privateKeyData = platform::SecretBytes("-----BEGIN PRIVATE KEY-----"),
                                      .expirationDate = kT0 + 720h,
                                      .issuer = "CA",
                                      .subject = "CN=example.com",
                                      .notes = "renew",
                                      .common = common}),
            SecureNoteItem(uuid(4), {.title = "Recovery codes",
                                     .content = platform::SecretBytes("1111 2222 3333"),
                                     .common = common}),
            SSHKeyItem(uuid(5), {.name = "deploy",
                                 .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                                 .privateKey = platform::SecretBytes("-----BEGIN OPENSSH PRIVATE KEY-----"),
                                 .comment = "me@host",
                                 .fingerprint = "SHA256:abc",
                                 .keyType = SSHKeyType::rsa4096,
                                 .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                                 .boundHosts = {"github.com", "*.example.com"},
                                 .common = common})};
    }

    void storeIn(VaultRepository& repository) const {
        repository.addPassword(password);
        repository.addAPIKey(apiKey);
        repository.addCertificate(certificate);
        repository.addNote(note);
        repository.addSSHKey(sshKey);
    }
};

} // namespace quorvel::testing_support
