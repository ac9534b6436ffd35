// quorvel-bench-fill-vault COUNT
//
// Fills the vault of the process's home with COUNT passwords, each with its
// secret, and the command line's metadata snapshot of them, as a vault that
// has been used for a while holds them; written in one go, so that a
// benchmark of 10,000 items does not spend its time filling. Run before the
// bridge starts. Built only with the benchmarks and never installed.

#include "BenchVault.hpp"

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quorvel;
    if (argc != 2) {
        std::cerr << "usage: quorvel-bench-fill-vault COUNT\n";
        return 2;
    }
    try {
        const auto count = std::stoll(argv[1]);
        bench::BenchVault vault;
        const auto now = platform::systemClock().now();
        std::vector<PasswordMetadata> passwords;
        passwords.reserve(static_cast<std::size_t>(count));
        for (std::int64_t n = 0; n < count; ++n) {
            const auto number = std::to_string(n);
            passwords.emplace_back(
                platform::Uuid::random(),
                PasswordMetadataFields{.name = "filler " + number,
                                       .username = "user" + number + "@example.com",
                                       .website = "https://filler" + number + ".example",
                                       .common = {.folderPath = "Filler/" + std::to_string(n % 20),
                                                  .createdAt = now,
                                                  .modifiedAt = now}});
        }
        auto& services = vault.services;
        services.vaultMetadataStore().savePasswords(passwords);
        for (const auto& password : passwords) {
            const std::string secret = "secret of " + password.name;
            services.vaultKeychainStore().savePassword(
                {reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()}, password.id());
        }
        services.cliMetadataSnapshotStore().save(
            VaultCLIMetadataSnapshot::make(now, passwords, {}, {}, {}, {}, {}));
    } catch (const std::exception& error) {
        std::cerr << "quorvel-bench-fill-vault: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
