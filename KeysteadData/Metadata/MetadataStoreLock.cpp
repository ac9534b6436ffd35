/*
 * Takes a store's exclusive file lock and notes its path in a per-thread list, which a nested run
 * checks to skip locking. A Hold ties the two together for one scope. Other threads don't see the
 * note, so they go to the file lock itself.
 */
#include "KeysteadData/Metadata/MetadataStoreLock.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace quorvel {

namespace {

// Lock files this thread holds; flock would make a second descriptor of the
// same file wait for this very thread.
thread_local std::vector<std::filesystem::path> tHeldLockFiles;

platform::FileLock takeLock(const std::filesystem::path& lockFile) {
    // The lock file's folder must exist first; 0700 gives access to its owner alone.
    if (auto error = platform::files::createDirectories(lockFile.parent_path(), 0700)) {
        throw std::system_error(error, "Cannot create the folder of the metadata lock");
    }
    std::error_code error;
    auto lock = platform::FileLock::acquire(lockFile, platform::FileLock::Mode::exclusive, error);
    if (error) {
        throw std::system_error(error, "Cannot take the metadata lock");
    }
    return lock;
}

} // namespace

MetadataStoreLock::MetadataStoreLock(std::filesystem::path lockFile, std::filesystem::path reconcileLockFile)
    : lockFile_(std::move(lockFile)), reconcileLockFile_(std::move(reconcileLockFile)) {}

std::filesystem::path MetadataStoreLock::defaultLockFile(std::string_view name) {
    try {
        return platform::paths::applicationSupportDirectory() / name;
    } catch (const platform::paths::MissingHomeError&) {
        return platform::paths::temporaryDirectory() / "Quorvel" / name;
    }
}

bool MetadataStoreLock::isHeldByCurrentThread() const {
    // Paths compare as spelled, so a second spelling of the same file doesn't count as held.
    return std::ranges::find(tHeldLockFiles, lockFile_) != tHeldLockFiles.end();
}

MetadataStoreLock::Hold::Hold(const std::filesystem::path& lockFile)
    : lockFile_(lockFile), lock_(takeLock(lockFile)) {
    // Reached only once the lock is taken: if takeLock throws, no path is noted and the destructor
    // doesn't run.
    tHeldLockFiles.push_back(lockFile_);
}

MetadataStoreLock::Hold::~Hold() {
    const auto found = std::ranges::find(tHeldLockFiles, lockFile_);
    if (found != tHeldLockFiles.end()) {
        tHeldLockFiles.erase(found);
    }
}

} // namespace quorvel
