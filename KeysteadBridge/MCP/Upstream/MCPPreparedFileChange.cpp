/*
 * Swaps one configuration file from a known text to a replacement, and back again, refusing when
 * the disk no longer holds the text the change expects. validate compares the file with the
 * original; apply runs it before and after writing the replacement to a temporary file, then
 * renames that file into place and reads the result back. revert works only while the file still
 * holds the replacement. apply and revert share one process-wide mutex, while validate takes no
 * lock, so apply can call it with the mutex held.
 */
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Uuid.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <span>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;
namespace files = platform::files;
using ManagementError = MCPManagementError;

namespace {

std::mutex& fileChangeLock() {
    static std::mutex lock;
    return lock;
}

// Reads errno when called, so it must come straight after the failing call, before any cleanup
// that could overwrite it.
std::system_error lastFileError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The folder of the file, opened so that a link swapped in for it is not
// followed; every name below is then taken relative to it.
int openFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw lastFileError("open folder of MCP configuration file");
    }
    return fd;
}

// Access bits for the written file: those of the file it replaces, or 0600
// for a new one; never group or other bits while a token is in it.
mode_t modeFor(int folder, const std::string& name, bool replacing, bool holdsBearerToken) {
    mode_t mode = 0600;
    struct stat info {};
    if (replacing && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        mode = info.st_mode & 0777;
    }
    // With a token, 0644 becomes 0600 and 0750 becomes 0700; without one the bits stay as they
    // were.
    return holdsBearerToken ? (mode & 0700) : mode;
}

} // namespace

void MCPPreparedFileChange::validate() const {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fileURL, error).lexically_normal();
    // A path that runs through a symbolic link resolves to a different path and is refused.
    // weakly_canonical tolerates a missing tail, so a file yet to be created can pass.
    if (error || resolved != fileURL.lexically_normal()) {
        throw ManagementError(ManagementError::Case::invalidRequest);
    }
    std::optional<std::string> current;
    if (fs::exists(fileURL, error)) {
        current = readMCPConfigFile(fileURL);
    }
    // An absent file leaves current unset, which matches only a change without an original. An
    // existing but empty file is a different state and counts as stale there.
    if (current != original) {
        throw ManagementError(ManagementError::Case::stale);
    }
}

void MCPPreparedFileChange::apply() const {
    const std::lock_guard guard(fileChangeLock());
    validate();
    if (const std::error_code error = files::createDirectories(fileURL.parent_path(), 0755)) {
        throw std::system_error(error, "create folder of MCP configuration file");
    }
    const files::Descriptor folder(openFolder(fileURL.parent_path()));
    const std::string name = fileURL.filename().string();
    // The temporary file sits in the target's own folder, so the rename stays within one directory
    // and replaces the name in one step.
    const std::string temporary = ".quorvel-" + platform::Uuid::random().uppercaseString() + ".tmp";
    const mode_t mode = modeFor(folder.get(), name, original.has_value(), holdsBearerToken);
    const int fd =
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw ManagementError(ManagementError::Case::unavailable);
    }
    const auto removeTemporary = [&] { (void)::unlinkat(folder.get(), temporary.c_str(), 0); };
    files::restoreUserGroup(fd);
    std::error_code written = files::writeAll(fd, bytesOf(replacement));
    // The mode is set only after the content is complete, and fsync runs before the rename so that
    // the final name does not point at data still unwritten.
    if (!written && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
        written = {errno, std::generic_category()};
    }
    ::close(fd);
    if (written) {
        removeTemporary();
        throw ManagementError(ManagementError::Case::unavailable);
    }
    try {
        // The mutex holds back only threads of this process, so this second look catches an edit
        // another program made during the write.
        validate();
    } catch (...) {
        removeTemporary();
        throw;
    }
    // For a new file, a target that appeared since the check makes the rename fail with EEXIST
    // instead of being overwritten.
    const unsigned flags = original ? 0u : RENAME_NOREPLACE;
    if (::renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(), flags) != 0) {
        // Built before removeTemporary, whose unlinkat may change errno.
        const std::system_error failure = lastFileError("replace MCP configuration file");
        removeTemporary();
        throw failure;
    }
    (void)::fsync(folder.get());
    if (readMCPConfigFile(fileURL) != replacement) {
        throw ManagementError(ManagementError::Case::unavailable);
    }
}

void MCPPreparedFileChange::revert() const {
    const std::lock_guard guard(fileChangeLock());
    if (readMCPConfigFile(fileURL) != replacement) {
        throw ManagementError(ManagementError::Case::stale);
    }
    const files::Descriptor folder(openFolder(fileURL.parent_path()));
    const std::string name = fileURL.filename().string();
    // Without an original the file came from apply, so undoing the change means deleting it.
    if (!original) {
        if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
            throw lastFileError("remove MCP configuration file");
        }
        return;
    }
    const mode_t mode = modeFor(folder.get(), name, true, false);
    if (const std::error_code error =
            files::replaceAtomicallyAt(folder.get(), name, bytesOf(*original), mode)) {
        throw std::system_error(error, "restore MCP configuration file");
    }
}

} // namespace quorvel
