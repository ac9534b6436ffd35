#pragma once

#include "Platform/Files/FileLock.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace quorvel {

// The state of the one-time move of legacy iCloud-synchronizable keychain
// items into local ones, kept in the shared settings suite: whether the move
// is due or done, and which keys it left unsettled. The keychain stores ask
// it on every read which copy of an item to look at first.
class LegacyICloudSyncReconciler {
public:
    static constexpr std::string_view kSyncEnabledKey = "iCloudKeychainSyncEnabled";
    static constexpr std::string_view kReconciledKey = "legacyICloudKeychainSyncReconciled";
    static constexpr std::string_view kUnresolvedKeysKey = "legacyICloudKeychainSyncUnresolvedKeys";
    static constexpr std::string_view kLockFileName = "legacy-icloud-reconcile.lock";

    // The process-wide store is the one every caller passes; only it is
    // quiet under the test host, and only its changes take the lock.
    enum class StoreRole { shared, other };

    // Values that hold for the work that sets them (and the work it hands
    // on), never for other threads.
    struct TaskValues {
        std::optional<bool> needsReconciliationOverride;
        std::optional<bool> isReconciledOverride;
        bool failFastKeychainReads = false;
    };

    // Sets the task values of the current thread while it lives. Work moved
    // to another thread carries `currentTaskValues()` into a scope there.
    class TaskScope {
    public:
        explicit TaskScope(TaskValues values);
        ~TaskScope();
        TaskScope(const TaskScope&) = delete;
        TaskScope& operator=(const TaskScope&) = delete;

    private:
        TaskValues previous_;
    };

    static const TaskValues& currentTaskValues() noexcept;
    static bool failFastKeychainReads() noexcept { return currentTaskValues().failFastKeychainReads; }

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static LegacyICloudSyncReconciler& shared();
    // "legacy-icloud-reconcile.lock" in the application-support folder (the
    // temporary folder's "Quorvel" when there is no home).
    static std::filesystem::path lockFileURL();
    static bool isRunningUnderTestHost();

    LegacyICloudSyncReconciler(platform::UserDefaults& store, StoreRole role,
                               std::filesystem::path lockFile = lockFileURL(),
                               bool underTestHost = isRunningUnderTestHost());

    const std::filesystem::path& lockFile() const noexcept { return lockFile_; }

    bool needsReconciliation() const;
    bool isReconciled() const;
    std::set<std::string> unresolvedKeys() const;
    // Stores the set sorted; an empty set removes the key.
    std::error_code setUnresolvedKeys(const std::set<std::string>& keys) const;
    // Failures are ignored: a key left in the set costs one extra read.
    void markKeyResolved(std::string_view key) const;

    // While one lives on a thread, that thread's keys marked resolved with
    // this reconciler are kept aside: `apply` marks them all with one read
    // and at most one write of the set, for writes that became durable
    // together; keys not applied stay unresolved, which costs only a read.
    // One opened inside another of the same reconciler leaves the keys to
    // the outer one.
    class ResolvedTogether {
    public:
        explicit ResolvedTogether(const LegacyICloudSyncReconciler& reconciler);
        ~ResolvedTogether();
        ResolvedTogether(const ResolvedTogether&) = delete;
        ResolvedTogether& operator=(const ResolvedTogether&) = delete;

        void apply();

    private:
        const LegacyICloudSyncReconciler& reconciler_;
        bool outermost_;
        // In the order marked, a key as often as it was: an import keeps one
        // key per item aside, and each was a hashed insert of its own.
        std::vector<std::string> keys_;
    };
    void markKeysUnresolved(const std::set<std::string>& keys) const;

    // Runs `work` holding the process lock and an exclusive advisory lock on
    // `lockFile`, waiting as long as another holder keeps it. A lock failure
    // throws std::system_error before the work runs. A call nested in work
    // that already holds the lock on this thread just runs its work.
    template <class Work>
    static auto withReconcileLock(const std::filesystem::path& lockFile, Work&& work)
        -> std::invoke_result_t<Work&> {
        ReconcileLock lock(lockFile);
        return std::invoke(work);
    }

private:
    class ReconcileLock {
    public:
        explicit ReconcileLock(const std::filesystem::path& lockFile);
        ~ReconcileLock();
        ReconcileLock(const ReconcileLock&) = delete;
        ReconcileLock& operator=(const ReconcileLock&) = delete;

    private:
        bool nested_;
        std::unique_lock<std::mutex> processLock_;
        std::optional<platform::FileLock> fileLock_;
    };

    bool isQuietSharedStore() const noexcept { return role_ == StoreRole::shared && underTestHost_; }
    void changeUnresolvedKeys(const std::function<void(std::set<std::string>&)>& change) const;

    platform::UserDefaults& store_;
    StoreRole role_;
    std::filesystem::path lockFile_;
    bool underTestHost_;
};

} // namespace quorvel
