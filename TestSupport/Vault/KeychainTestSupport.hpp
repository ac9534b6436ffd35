#pragma once

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/FaultInjectingKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace quorvel::testing_support {

inline const std::string kGroup = "Q7RV4TEAM2.app.quorvel";

inline std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The caught KeychainError of `call`, or none when it did not throw one.
inline std::optional<KeychainError> keychainErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KeychainError& error) {
        return error;
    }
    return std::nullopt;
}

// Keeps a copy of every item in the embedded keychain's database and puts it
// back, so that a test can run one operation many times from the same stored
// state. It works beside open keychain connections, as another process
// would.
class KeychainItemsSnapshot {
public:
    explicit KeychainItemsSnapshot(const std::filesystem::path& folder)
        : database_(folder / platform::EmbeddedKeychainBackend::kDatabaseFileName),
          copy_(platform::paths::temporaryDirectory() / "keychain-items-snapshot.db") {}

    void save() {
        run("DROP TABLE IF EXISTS snapshot.items; CREATE TABLE snapshot.items AS SELECT * FROM items");
    }
    void restore() {
        run("BEGIN IMMEDIATE; DELETE FROM items; INSERT INTO items SELECT * FROM snapshot.items; COMMIT");
    }

private:
    void run(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_stmt* attach = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS snapshot", -1, &attach, nullptr), SQLITE_OK);
        sqlite3_bind_text(attach, 1, copy_.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(attach), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(attach);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    std::filesystem::path database_;
    std::filesystem::path copy_;
};

// A keychain fault for the span of one operation: lets `passing` calls
// through, then fails the next with errSecIO, and every later one too when
// `persisting`.
class ArmedKeychainFault {
public:
    ArmedKeychainFault(platform::FaultInjectingKeychainBackend& faults, std::size_t passing, bool persisting)
        : faults_(faults), start_(faults.callCount()), passing_(passing) {
        faults.failCallAfter(passing, platform::errSecIO, persisting);
    }
    ~ArmedKeychainFault() { faults_.clearFaults(); }
    ArmedKeychainFault(const ArmedKeychainFault&) = delete;
    ArmedKeychainFault& operator=(const ArmedKeychainFault&) = delete;

    // Heals the keychain; true when the fault fired.
    bool disarm() {
        const bool fired = faults_.callCount() > start_ + passing_;
        faults_.clearFaults();
        return fired;
    }

private:
    platform::FaultInjectingKeychainBackend& faults_;
    std::size_t start_;
    std::size_t passing_;
};

// Fails each keychain call an operation makes in turn: `round(passing)` sets
// the stored state up, runs the operation under an ArmedKeychainFault after
// `passing` calls, checks what it left and answers whether the fault fired.
// The sweep ends with the first round whose fault never fired: there the
// operation ran to its end untouched.
inline void sweepEveryKeychainCall(const std::function<bool(std::size_t passing)>& round) {
    constexpr std::size_t kMaxRounds = 5000;
    for (std::size_t passing = 0; passing < kMaxRounds; ++passing) {
        SCOPED_TRACE("the keychain fails after " + std::to_string(passing) + " calls");
        if (!round(passing) || ::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    ADD_FAILURE() << "the operation never ran to its end";
}

// The real keychain layer over a private folder, with faults on demand and a
// reconciliation state of the test's own.
class KeychainFixture : public ::testing::Test {
protected:
    enum class Reconciliation { neverEnabled, due, done };

    KeychainFixture()
        : clock_(platform::Date(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1))),
          faults_(std::make_shared<platform::FaultInjectingKeychainBackend>(
              std::make_shared<platform::EmbeddedKeychainBackend>(
                  platform::paths::applicationSupportDirectory()))),
          keychain_(faults_, clock_, {kGroup}),
          defaults_("reconciliation", platform::paths::temporaryDirectory() / "defaults"),
          reconciler_(defaults_, LegacyICloudSyncReconciler::StoreRole::other, lockFile(), false) {}

    static std::filesystem::path lockFile() {
        return platform::paths::temporaryDirectory() / "Quorvel" / "legacy-icloud-reconcile.lock";
    }

    void setReconciliation(Reconciliation state, const std::set<std::string>& unresolved = {}) {
        ASSERT_FALSE(defaults_.set(LegacyICloudSyncReconciler::kSyncEnabledKey,
                                   state != Reconciliation::neverEnabled));
        ASSERT_FALSE(
            defaults_.set(LegacyICloudSyncReconciler::kReconciledKey, state == Reconciliation::done));
        ASSERT_FALSE(reconciler_.setUnresolvedKeys(unresolved));
    }

    void plant(platform::KeychainPartition partition, const std::string& service, const std::string& account,
               std::string_view data, std::chrono::seconds age = std::chrono::seconds(0)) {
        platform::KeychainItem item;
        item.attributes.partition = partition;
        item.attributes.accessGroup = kGroup;
        item.attributes.service = service;
        item.attributes.account = account;
        item.attributes.creationDate = clock_.now() - age;
        item.attributes.modificationDate = clock_.now() - age;
        item.data = platform::SecretBytes(data);
        ASSERT_EQ(keychain_.plant(item), platform::errSecSuccess);
    }

    static platform::KeychainQuery rawQuery(platform::KeychainPartition partition, const std::string& service,
                                            const std::string& account) {
        platform::KeychainQuery query;
        query.service = service;
        query.account = account;
        query.synchronizable = partition == platform::KeychainPartition::synchronizable;
        query.useDataProtectionKeychain = partition == platform::KeychainPartition::dataProtection;
        return query;
    }

    // The item as stored, looked up past every store rule.
    std::optional<platform::KeychainItem> stored(platform::KeychainPartition partition,
                                                 const std::string& service, const std::string& account) {
        platform::KeychainItem item;
        const auto status = keychain_.copyMatching(rawQuery(partition, service, account), item);
        EXPECT_TRUE(status == platform::errSecSuccess || status == platform::errSecItemNotFound) << status;
        return status == platform::errSecSuccess ? std::optional(item) : std::nullopt;
    }

    std::optional<std::string> storedText(platform::KeychainPartition partition, const std::string& service,
                                          const std::string& account) {
        auto item = stored(partition, service, account);
        return item ? std::optional(std::string(item->data.view())) : std::nullopt;
    }

    void fault(platform::KeychainOperation operation, platform::OSStatus status,
               std::optional<platform::KeychainPartition> partition = std::nullopt,
               std::optional<std::string> account = std::nullopt, std::optional<int> times = std::nullopt) {
        faults_->inject({operation, status, partition, std::nullopt, std::move(account), times});
    }

    platform::FixedClock clock_;
    std::shared_ptr<platform::FaultInjectingKeychainBackend> faults_;
    platform::Keychain keychain_;
    platform::UserDefaults defaults_;
    LegacyICloudSyncReconciler reconciler_;
};

} // namespace quorvel::testing_support
