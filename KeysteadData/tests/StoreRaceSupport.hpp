#pragma once

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"

#include "Platform/Files/FileLock.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quorvel::testing_support {

// Runs another process's change at one moment inside an operation. When the
// store's lock is free at that moment the change runs to its end right
// there (on the calling thread), as another process slipping in would; when
// the lock is held the change waits for it on a thread of its own, which
// finish() joins.
class LockRace {
public:
    explicit LockRace(std::filesystem::path lockFile) : lockFile_(std::move(lockFile)) {}
    ~LockRace() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    LockRace(const LockRace&) = delete;
    LockRace& operator=(const LockRace&) = delete;

    void run(std::function<void()> change) {
        ++runs;
        std::error_code error;
        if (platform::FileLock::tryAcquire(lockFile_, platform::FileLock::Mode::exclusive, error)) {
            change();
            return;
        }
        thread_ = std::thread([this, change = std::move(change)] {
            try {
                change();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }

    // Waits for the change; its failure passes on.
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
    }

    int runs = 0;

private:
    std::filesystem::path lockFile_;
    std::thread thread_;
    std::exception_ptr failure_;
};

// Fires once: on the first read of `readKey`, after a write of `afterWriteOf`
// when one is named.
struct RaceTrigger {
    std::optional<std::string> afterWriteOf;
    std::string readKey;
    std::function<void()> race;

    void read(const std::string& key) {
        if (race && !afterWriteOf && key == readKey) {
            std::exchange(race, {})();
        }
    }
    void wrote(const std::string& key) {
        if (afterWriteOf == key) {
            afterWriteOf.reset();
        }
    }
};

// A vault metadata keychain that runs its trigger right after the read.
class RacingVaultMetadataKeychain final : public VaultMetadataKeychainStoring {
public:
    explicit RacingVaultMetadataKeychain(VaultMetadataKeychainStoring& inner) : inner_(inner) {}

    std::vector<KeychainDataCandidate> readKeychainCandidates(const std::string& key) override {
        auto candidates = inner_.readKeychainCandidates(key);
        trigger.read(key);
        return candidates;
    }
    void writeKeychainValue(std::span<const std::uint8_t> data, const std::string& key) override {
        inner_.writeKeychainValue(data, key);
        trigger.wrote(key);
    }

    RaceTrigger trigger;

private:
    VaultMetadataKeychainStoring& inner_;
};

// The same for the account metadata keychain.
class RacingAccountMetadataKeychain final : public MetadataKeychainStoring {
public:
    explicit RacingAccountMetadataKeychain(MetadataKeychainStoring& inner) : inner_(inner) {}

    platform::SecretBytes readSecretRecord(const std::string& key) override {
        return inner_.readSecretRecord(key);
    }
    std::vector<KeychainDataCandidate> readCandidates(const std::string& key) override {
        auto candidates = inner_.readCandidates(key);
        trigger.read(key);
        return candidates;
    }
    void save(std::span<const std::uint8_t> data, const std::string& key) override {
        inner_.save(data, key);
        trigger.wrote(key);
    }

    RaceTrigger trigger;

private:
    MetadataKeychainStoring& inner_;
};

} // namespace quorvel::testing_support
