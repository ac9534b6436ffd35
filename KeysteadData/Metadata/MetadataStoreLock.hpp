#pragma once

#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvel {

// Serialises every write to one metadata store's keychain items, and the
// read and merge before it, between the threads and the processes that share
// the store (the app, the bridge, the SSH agent), so that two saves at the
// same moment both keep their records.
//
// The store's lock is taken inside the reconciliation lock. A keychain write
// reports its key resolved under that lock, and the reconciliation run calls
// the stores while holding it; one order for both keeps them from waiting on
// each other. A thread that already holds the store's lock just runs its work.
class MetadataStoreLock {
public:
    // `lockFile` is the store's own; `reconcileLockFile` the reconciliation
    // state's.
    MetadataStoreLock(std::filesystem::path lockFile, std::filesystem::path reconcileLockFile);

    // The lock file named `name` in the application-support folder (the
    // temporary folder's "Quorvel" when there is no home).
    static std::filesystem::path defaultLockFile(std::string_view name);

    const std::filesystem::path& lockFile() const noexcept { return lockFile_; }

    // Runs `work` holding both locks, waiting as long as another holder keeps
    // them. Failing to take a lock throws std::system_error before `work`
    // runs.
    template <class Work>
    auto run(Work&& work) -> std::invoke_result_t<Work&> {
        if (isHeldByCurrentThread()) {
            return std::invoke(work);
        }
        return LegacyICloudSyncReconciler::withReconcileLock(reconcileLockFile_, [&]() {
            const Hold hold(lockFile_);
            return std::invoke(work);
        });
    }

    bool isHeldByCurrentThread() const;

    // The write-back of a load: `read` is repeated under the locks, since
    // another process may have written the local copy since the unlocked
    // read, and `write` runs only when the fresh read still asks for it
    // (`needsWriteBack`). Every failure is swallowed: the load keeps what it
    // read and the next load tries again.
    template <class Read, class Write>
    void tryWriteBack(Read&& read, Write&& write) noexcept {
        try {
            run([&] {
                auto again = std::invoke(read);
                if (again.needsWriteBack) {
                    std::invoke(write, again);
                }
            });
        } catch (...) {
        }
    }

private:
    // Holds the store's file lock and marks it held by this thread.
    class Hold {
    public:
        explicit Hold(const std::filesystem::path& lockFile);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::filesystem::path lockFile_;
        platform::FileLock lock_;
    };

    std::filesystem::path lockFile_;
    std::filesystem::path reconcileLockFile_;
};

} // namespace quorvel
