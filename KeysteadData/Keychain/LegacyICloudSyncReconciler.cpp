/*
 * Answers whether legacy synchronizable copies still need settling, and keeps the set of keys not
 * yet settled in the user defaults. The two yes-or-no queries look at the thread's override first,
 * then at whether the store is a quiet shared one, then at the stored flags. Changes to the set
 * read, modify and write it, under the reconciliation lock when the role is shared. An open
 * ResolvedTogether gathers the resolved keys of its thread, and apply removes them from the set in
 * one change.
 */
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <sys/stat.h>
#include <vector>

namespace quorvel {

namespace {

thread_local LegacyICloudSyncReconciler::TaskValues tTaskValues;
// Set while this thread holds the reconcile lock: a second flock on a new
// descriptor of the same file would wait for this very thread.
thread_local bool tHoldsReconcileLock = false;

// One mutex for the whole process, whichever lock file is named, so its threads queue here before
// going on to the file lock.
std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

// The values replaced here come back on destruction, so scopes can nest. They must end in reverse
// order, on the thread that opened them, because the values are thread-local.
LegacyICloudSyncReconciler::TaskScope::TaskScope(TaskValues values) : previous_(tTaskValues) {
    tTaskValues = values;
}

LegacyICloudSyncReconciler::TaskScope::~TaskScope() {
    tTaskValues = previous_;
}

const LegacyICloudSyncReconciler::TaskValues& LegacyICloudSyncReconciler::currentTaskValues() noexcept {
    return tTaskValues;
}

std::filesystem::path LegacyICloudSyncReconciler::lockFileURL() {
    try {
        return platform::paths::applicationSupportDirectory() / kLockFileName;
    } catch (const platform::paths::MissingHomeError&) {
        return platform::paths::temporaryDirectory() / "Quorvel" / kLockFileName;
    }
}

bool LegacyICloudSyncReconciler::isRunningUnderTestHost() {
    return platform::paths::isTestHost();
}

LegacyICloudSyncReconciler::LegacyICloudSyncReconciler(platform::UserDefaults& store, StoreRole role,
                                                       std::filesystem::path lockFile, bool underTestHost)
    : store_(store), role_(role), lockFile_(std::move(lockFile)), underTestHost_(underTestHost) {}

bool LegacyICloudSyncReconciler::needsReconciliation() const {
    // The test is on the optional, not the bool inside, so an override of false is an answer too.
    if (const auto answer = currentTaskValues().needsReconciliationOverride) {
        return *answer;
    }
    if (isQuietSharedStore()) {
        return false;
    }
    // With sync enabled and no reconciled flag stored this is true && !false, so true. With
    // neither flag stored it is false.
    return store_.value<bool>(kSyncEnabledKey).value_or(false) &&
           !store_.value<bool>(kReconciledKey).value_or(false);
}

bool LegacyICloudSyncReconciler::isReconciled() const {
    if (const auto answer = currentTaskValues().isReconciledOverride) {
        return *answer;
    }
    if (isQuietSharedStore()) {
        return false;
    }
    return store_.value<bool>(kReconciledKey).value_or(false);
}

std::set<std::string> LegacyICloudSyncReconciler::unresolvedKeys() const {
    if (isQuietSharedStore()) {
        return {};
    }
    const auto keys = store_.stringArray(kUnresolvedKeysKey);
    return keys ? std::set<std::string>(keys->begin(), keys->end()) : std::set<std::string>();
}

std::error_code LegacyICloudSyncReconciler::setUnresolvedKeys(const std::set<std::string>& keys) const {
    if (isQuietSharedStore()) {
        return {};
    }
    // An empty set is stored as no entry at all, which unresolvedKeys reads back as empty.
    if (keys.empty()) {
        return store_.removeObject(kUnresolvedKeysKey);
    }
    // A std::set iterates in plain byte order, the order the list is kept in.
    return store_.set(kUnresolvedKeysKey, std::vector<std::string>(keys.begin(), keys.end()));
}

void LegacyICloudSyncReconciler::changeUnresolvedKeys(
    const std::function<void(std::set<std::string>&)>& change) const {
    if (isQuietSharedStore()) {
        return;
    }
    const auto update = [&] {
        // The set is read inside the update, so under the shared role a change made by an earlier
        // lock holder is kept, not overwritten by an older reading.
        auto keys = unresolvedKeys();
        const auto before = keys;
        change(keys);
        if (keys != before) {
            setUnresolvedKeys(keys);
        }
    };
    try {
        if (role_ == StoreRole::shared) {
            withReconcileLock(lockFile_, update);
        } else {
            update();
        }
    } catch (const std::exception&) {
        // The set may keep a key that no longer needs it, at the cost of one
        // extra read; nothing is lost.
    }
}

namespace {

// The keys a thread's open ResolvedTogether keeps aside, and whose they are.
struct KeptResolutions {
    const LegacyICloudSyncReconciler* reconciler = nullptr;
    std::vector<std::string>* keys = nullptr;
};
thread_local KeptResolutions tKeptResolutions;

} // namespace

void LegacyICloudSyncReconciler::markKeyResolved(std::string_view key) const {
    // While a batch of this very object is open on this thread the key is only noted, and the
    // stored set still lists it until apply.
    if (tKeptResolutions.reconciler == this) {
        tKeptResolutions.keys->emplace_back(key);
        return;
    }
    changeUnresolvedKeys([key](std::set<std::string>& keys) { keys.erase(std::string(key)); });
}

LegacyICloudSyncReconciler::ResolvedTogether::ResolvedTogether(const LegacyICloudSyncReconciler& reconciler)
    : reconciler_(reconciler), outermost_(tKeptResolutions.reconciler == nullptr) {
    // Inside another batch of this reconciler its keys go to that one;
    // inside another reconciler's, they are marked one by one.
    if (outermost_) {
        tKeptResolutions = {&reconciler_, &keys_};
    }
}

LegacyICloudSyncReconciler::ResolvedTogether::~ResolvedTogether() {
    // Reached without apply, as when an exception unwinds the batch, this drops the noted keys and
    // they stay unresolved. After apply the pointers no longer match and nothing is left to undo.
    if (outermost_ && tKeptResolutions.keys == &keys_) {
        tKeptResolutions = {};
    }
}

void LegacyICloudSyncReconciler::ResolvedTogether::apply() {
    if (!outermost_ || tKeptResolutions.keys != &keys_) {
        return;
    }
    // The batch closes before the write, so a second apply returns at once and later resolved keys
    // go straight to the store.
    tKeptResolutions = {};
    if (keys_.empty()) {
        return;
    }
    reconciler_.changeUnresolvedKeys([this](std::set<std::string>& keys) {
        for (const auto& key : keys_) {
            keys.erase(key);
        }
    });
}

void LegacyICloudSyncReconciler::markKeysUnresolved(const std::set<std::string>& keys) const {
    if (keys.empty()) {
        return;
    }
    if (tKeptResolutions.reconciler == this) {
        // A key unsettled after it was kept aside as resolved stays unsettled.
        std::erase_if(*tKeptResolutions.keys, [&keys](const std::string& key) { return keys.contains(key); });
    }
    // With A and B noted in the batch, marking B leaves only A there and adds B to the stored set,
    // so a later apply erases A and keeps B.
    changeUnresolvedKeys(
        [&keys](std::set<std::string>& current) { current.insert(keys.begin(), keys.end()); });
}

LegacyICloudSyncReconciler::ReconcileLock::ReconcileLock(const std::filesystem::path& lockFile)
    : nested_(tHoldsReconcileLock) {
    if (nested_) {
        return;
    }
    // The mutex comes first and the flag is set last. If a step in between throws, the flag stays
    // false and the members already built release what they hold.
    processLock_ = std::unique_lock(processLock());
    const auto folder = lockFile.parent_path();
    if (auto error = platform::files::createDirectories(folder, 0700)) {
        throw std::system_error(error, "Cannot create the folder of the reconciliation lock");
    }
    ::chmod(folder.c_str(), 0700);
    std::error_code error;
    auto lock = platform::FileLock::acquire(lockFile, platform::FileLock::Mode::exclusive, error);
    if (error) {
        throw std::system_error(error, "Cannot take the reconciliation lock");
    }
    fileLock_.emplace(std::move(lock));
    tHoldsReconcileLock = true;
}

LegacyICloudSyncReconciler::ReconcileLock::~ReconcileLock() {
    if (nested_) {
        return;
    }
    // The file lock goes while the mutex is still held; processLock_ unlocks only after this body,
    // once the flag is cleared.
    fileLock_.reset();
    tHoldsReconcileLock = false;
}

} // namespace quorvel
