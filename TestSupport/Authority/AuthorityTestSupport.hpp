#pragma once

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Authority/AuthorityBlobStoring.hpp"
#include "KeysteadBridge/Authority/AuthorityRecord.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::testing {

using namespace std::chrono_literals;

inline const platform::Date issueTime = date("2026-03-01T09:00:00Z");

inline platform::Uuid recordID(int n) {
    platform::Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

inline AuthorityRecord authorityRecord(int n, AuthorityRecordType type = AuthorityRecordType::agentJITGrant) {
    AuthorityRecord record;
    record.type = type;
    record.id = recordID(n);
    record.createdAt = issueTime;
    record.expiresAt = issueTime + 1h;
    record.maximumUses = 3;
    record.bindingDigest = {0xB1, static_cast<std::uint8_t>(n)};
    record.displayMetadata = {{"name", "record " + std::to_string(n)}};
    return record;
}

// An envelope in memory that counts what the store asks of it.
class MemoryBlob final : public AuthorityBlobStoring {
public:
    struct State {
        std::optional<std::string> bytes;
        int reads = 0;
        int writes = 0;
    };

    explicit MemoryBlob(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<platform::SecretBytes> read() override {
        ++state_->reads;
        return state_->bytes ? std::optional(platform::SecretBytes(*state_->bytes)) : std::nullopt;
    }
    void write(std::span<const std::uint8_t> bytes) override {
        ++state_->writes;
        state_->bytes = std::string(bytes.begin(), bytes.end());
    }

private:
    std::shared_ptr<State> state_;
};

// Where every process of a test keeps its keychain and lock files.
inline std::filesystem::path lockFolder() {
    return platform::paths::applicationSupportDirectory() / "locks";
}

// One process's keychain over the test home's keychain files.
struct ProcessKeychain {
    platform::FixedClock clock{issueTime};
    platform::Keychain keychain{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        clock,
        {"Q7RV4TEAM2.app.quorvel"}};
};

// The bytes of the main store's keychain item, past the store.
inline SecurityAuthorityBlobStore mainBlob(platform::Keychain& keychain) {
    return SecurityAuthorityBlobStore(keychain, std::string(KeychainAuthorityStore::defaultAccount));
}

// The AuthorityStoreError `call` throws, or none.
inline std::optional<AuthorityStoreError> storeErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AuthorityStoreError& error) {
        return error;
    }
    return std::nullopt;
}

// Runs `child` in a forked process and gives its exit status. Fork before
// this process starts threads of its own; the child builds what it uses.
inline pid_t forkRunning(const std::function<int()>& child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 1;
        try {
            status = child();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

inline int exitStatusOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace quorvel::testing
