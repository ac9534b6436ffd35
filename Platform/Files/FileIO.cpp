/*
 * Reads whole files, creates files and folders with a mode the umask does not narrow, and replaces
 * files by renaming a finished temporary over them. A replacement has a fixed order: create the
 * temporary exclusively beside the target, write and flush it, rename it, then flush the folder.
 * Reads check the type and size of the open descriptor before taking its bytes. The low-level
 * steps report errno as a std::error_code; replaceAtomically turns that into a filesystem_error,
 * and replaceFile turns the exception back into a code. What is created goes to the real group
 * before its mode is set.
 */
#include "Platform/Files/FileIO.hpp"

#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform::files {

namespace {

// Has to run straight after the failed call: a later close or unlink may overwrite errno.
std::error_code lastError() noexcept {
    return {errno, std::generic_category()};
}

[[noreturn]] void fail(const char* step, const std::filesystem::path& path, std::error_code error) {
    throw std::filesystem::filesystem_error(step, path, error);
}

// Writes the parts one after another, flushes the open temporary file and
// closes it in every case.
std::error_code writeAndClose(int fd, std::span<const std::span<const std::uint8_t>> parts) {
    // Takes over fd, so a caller must not close it again. The first error is the one returned:
    // after a failed write the remaining parts and the flush are skipped, and a failing close
    // counts only when nothing failed before it.
    std::error_code error;
    for (const auto part : parts) {
        if (error) {
            break;
        }
        error = writeAll(fd, part);
    }
    // Flushing before the caller renames keeps a crash from leaving the target's name on contents
    // that never reached the disk.
    if (!error && ::fsync(fd) != 0) {
        error = lastError();
    }
    if (::close(fd) != 0 && !error) {
        error = lastError();
    }
    return error;
}

std::error_code writeAndClose(int fd, std::span<const std::uint8_t> contents) {
    const std::span<const std::uint8_t> parts[] = {contents};
    return writeAndClose(fd, parts);
}

// Used both to build temporary names and, in writerOf, to recognise them, so the two stay in step.
constexpr std::string_view kTemporarySuffix = ".tmp";

// Holds the target's whole file name, so the clean-up for one target passes over the temporaries
// of its neighbours. For "notes.json" it is ".notes.json.quorvel-".
std::string temporaryPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".quorvel-";
}

// The process named in a temporary file's name ("<prefix><pid>-<id>.tmp").
std::optional<pid_t> writerOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) {
        return std::nullopt;
    }
    // With the prefix gone the process id comes first and ends at the first dash; the id after it
    // may hold dashes of its own. ".notes.json.quorvel-412-<id>.tmp" gives 412.
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (dash == std::string_view::npos || error != std::errc() || end != name.data() + dash || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// Removes the temporaries of the target's earlier writes whose writer has
// ended: a crash between writing and renaming leaves one behind. Best effort;
// a live process of another user counts as live.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& prefix) noexcept {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const auto writer = writerOf(name, prefix);
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it
        // has ended; a refusal for lack of rights leaves the file alone. writerOf yields only
        // positive ids, which matters because kill takes zero and negative numbers as process
        // groups. If the id has been reused, the leftover stays until a later write finds that
        // process gone.
        if (writer && ::kill(*writer, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove(entries->path(), ignored);
        }
    }
}

std::error_code makeDirectory(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        restoreUserGroup(path);
        // mkdir applies the umask; the folder gets exactly the mode asked for.
        if (::chmod(path.c_str(), mode) != 0) {
            return lastError();
        }
        return {};
    }
    // Saved because the stat below may overwrite errno.
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0) {
        // A folder that is already there counts as success and keeps its mode and group. stat
        // follows links, so a link to a folder is accepted too; a dangling link fails the stat and
        // comes back as EEXIST.
        return S_ISDIR(info.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
    }
    return {error, std::generic_category()};
}

} // namespace

Descriptor::~Descriptor() {
    // A negative value marks a failed open, so the readers below can wrap the result of open first
    // and test it afterwards.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::error_code createDirectories(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::filesystem::path current;
    // Works from the outermost folder inwards, since mkdir makes one level at a time. "/srv/data/"
    // gives "/", which is skipped as the root, then "/srv" and "/srv/data"; the trailing slash
    // yields an empty component, skipped as well. Folders already made stay when a later one
    // fails.
    for (const auto& component : path.lexically_normal()) {
        if (component.empty()) {
            continue;
        }
        current /= component;
        if (component == current.root_path() || component == "." || component == "..") {
            continue;
        }
        if (auto error = makeDirectory(current, mode)) {
            return error;
        }
    }
    return {};
}

int createExclusive(const std::filesystem::path& path, mode_t mode, std::error_code& error) {
    error.clear();
    // O_EXCL makes an existing name an error, even when it is a link, so a file already there is
    // never opened or truncated. On success the caller owns the descriptor.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = lastError();
        return -1;
    }
    restoreUserGroup(fd);
    // open applies the umask; the mode is what the caller asked for, no less.
    if (::fchmod(fd, mode) != 0) {
        // Read before close and unlink, which may change errno. The file is removed so that a
        // failure leaves nothing behind.
        error = lastError();
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than offered, so each round starts after those already taken:
        // if 6 of 10 go out first, the next call offers the last 4. An interrupted call wrote
        // nothing and is simply repeated.
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        written += static_cast<std::size_t>(result);
    }
    return {};
}

namespace {

// The size of the open file, which must be a regular one.
std::optional<std::size_t> regularFileSize(const Descriptor& fd, std::error_code& error) {
    // Asks the descriptor and not the path, so the answer is about the very file that is read
    // next, even if the name is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument);
        return std::nullopt;
    }
    return static_cast<std::size_t>(info.st_size);
}

} // namespace

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = lastError();
        return std::nullopt;
    }
    const auto size = regularFileSize(fd, error);
    if (!size) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> contents;
    // Only saves reallocations; the loop reads until end of file, whatever size was reported. An
    // empty file gives an empty vector, not a missing value.
    contents.reserve(*size);
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t result = ::read(fd.get(), buffer, sizeof buffer);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = lastError();
            return std::nullopt;
        }
        if (result == 0) {
            break;
        }
        contents.insert(contents.end(), buffer, buffer + result);
    }
    return contents;
}

std::optional<SecretBytes> readBoundedFile(const std::filesystem::path& path, std::size_t limit,
                                           std::error_code& error) {
    error.clear();
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both kinds are then refused by regularFileSize.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        error = lastError();
        return std::nullopt;
    }
    const auto size = regularFileSize(fd, error);
    if (!size) {
        return std::nullopt;
    }
    if (*size > limit) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    // The size read at open is a hint only: the file may grow meanwhile,
    // so reading stops one byte past the limit whatever it said.
    const std::size_t capacity = limit == SIZE_MAX ? limit : limit + 1;
    // Read over at once: no zero-filling first.
    SecretStorage contents;
    // The spare byte lets a file of unchanged size reach end of file without growing the buffer.
    // With a limit of 100 and a file of 100 bytes the buffer is 101: one read fills 100 and the
    // next returns 0. If the file has grown, byte 101 arrives, the loop stops at capacity and the
    // check after it reports file_too_large.
    contents.resize(std::min(*size + 1, capacity));
    std::size_t filled = 0;
    const auto failWith = [&](std::error_code code) -> std::optional<SecretBytes> {
        // Part of the secret may already have been read, so the buffer is wiped on failure too.
        secureWipe(contents);
        error = code;
        return std::nullopt;
    };
    while (true) {
        if (filled == contents.size()) {
            if (contents.size() == capacity) {
                break;
            }
            // Grown past its size at open: make room, wiping what is left.
            SecretStorage larger;
            larger.resize(std::min(capacity, contents.size() * 2 + 4096));
            std::copy(contents.begin(), contents.end(), larger.begin());
            // The old buffer is wiped before the move replaces it, so the copied bytes do not
            // linger in released memory.
            secureWipe(contents);
            contents = std::move(larger);
        }
        const ssize_t result = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failWith(lastError());
        }
        if (result == 0) {
            break;
        }
        filled += static_cast<std::size_t>(result);
    }
    if (filled > limit) {
        return failWith(std::make_error_code(std::errc::file_too_large));
    }
    // Shrinking keeps the storage, which the secret then owns and wipes.
    contents.resize(filled);
    return SecretBytes(std::move(contents));
}

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::error_code& error) {
    auto bytes = readFile(path, error);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit,
                                           std::error_code& error) {
    // The same bounded read as a secret's; what is read here is no secret,
    // so it is handed out as plain text.
    const auto contents = readBoundedFile(path, limit, error);
    if (!contents) {
        return std::nullopt;
    }
    return std::string(contents->view());
}

std::error_code replaceFile(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    try {
        replaceAtomically(path, {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()},
                          {.mode = mode});
    } catch (const std::filesystem::filesystem_error& failure) {
        // Keeps the code but drops the step and path. Other exceptions, such as a failed
        // allocation, still reach the caller.
        return failure.code();
    }
    return {};
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new entry
// to survive a crash.
std::error_code syncDirectory(const std::filesystem::path& directory) {
    Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return lastError();
    }
    if (::fsync(fd.get()) != 0) {
        return lastError();
    }
    return {};
}

std::optional<mode_t> permissions(const std::filesystem::path& path) {
    struct stat info {};
    // Follows links, and gives no value for any failure, not just for a missing file.
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mode & 07777;
}

void restoreUserGroup(int fd) noexcept {
    // The real and effective groups differ in a set-group-ID program, whose new files could
    // otherwise belong to the program's group. An owner of -1 leaves the owner unchanged.
    const gid_t user = ::getgid();
    if (::getegid() != user) {
        // A refusal leaves the process's group, to which the owner-only mode
        // of what we make gives no rights.
        [[maybe_unused]] const int refused = ::fchown(fd, static_cast<uid_t>(-1), user);
    }
}

void restoreUserGroup(const std::filesystem::path& path) noexcept {
    const gid_t user = ::getgid();
    if (::getegid() != user) {
        // AT_SYMLINK_NOFOLLOW changes a link itself and not what it points to.
        [[maybe_unused]] const int refused =
            ::fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(-1), user, AT_SYMLINK_NOFOLLOW);
    }
}

void replaceAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                       const ReplaceOptions& options) {
    const std::span<const std::uint8_t> parts[] = {contents};
    replaceAtomically(path, std::span<const std::span<const std::uint8_t>>(parts), options);
}

void replaceAtomically(const std::filesystem::path& path,
                       std::span<const std::span<const std::uint8_t>> parts, const ReplaceOptions& options) {
    namespace fs = std::filesystem;
    // A bare file name has an empty parent, which cannot be opened as a folder. The temporary
    // shares the target's folder because rename does not work across file systems.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // A fresh name each time, so concurrent writers never share a temporary
    // file; the writer's process in it tells a crashed writer's leftover
    // from a live writer's file.
    const std::string prefix = temporaryPrefix(path);
    removeStaleTemporaries(folder, prefix);
    std::string name = prefix;
    name += std::to_string(::getpid());
    name += '-';
    name += Uuid::random().uppercaseString();
    name += kTemporarySuffix;
    const fs::path temporary = folder / name;

    const std::optional<mode_t> existing = options.keepExistingMode ? permissions(path) : std::nullopt;
    // Falls back to the mode in the options when the target is missing or its mode is not to be
    // kept. The mask drops the set-ID and sticky bits: an existing 04755 becomes 0755.
    const mode_t mode = existing.value_or(options.mode) & 0777;

    std::error_code error;
    const int fd = createExclusive(temporary, mode, error);
    if (error) {
        fail("create temporary file", temporary, error);
    }
    error = writeAndClose(fd, parts);
    if (error) {
        std::error_code ignored;
        // The descriptor is already closed here, whatever failed, so only the name is left to
        // remove.
        fs::remove(temporary, ignored);
        fail("write temporary file", temporary, error);
    }
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("replace file", path, error);
    }
    // The new contents are in place by now. An exception from this step means that the rename may
    // not outlast a crash, not that the old file is still there.
    error = syncDirectory(folder);
    if (error) {
        fail("flush folder", folder, error);
    }
}

// Works relative to an open folder, which stays the same one even if its path is renamed
// meanwhile. The descriptor remains the caller's and is not closed. The mode is applied as given,
// without looking at an existing file's.
std::error_code replaceAtomicallyAt(int folder, std::string_view name, std::span<const std::uint8_t> contents,
                                    mode_t mode) {
    std::string temporary = "." + std::string(name) + "." + std::to_string(::getpid()) + "-" +
                            Uuid::random().uppercaseString() + std::string(kTemporarySuffix);
    const int fd =
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    restoreUserGroup(fd);
    // umask narrowed the mode the file was created with.
    std::error_code error =
        ::fchmod(fd, mode & 0777) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
    // writeAndClose closes fd itself, so only the branch that skips it has to.
    if (!error) {
        error = writeAndClose(fd, contents);
    } else {
        ::close(fd);
    }
    if (!error && ::renameat(folder, temporary.c_str(), folder, std::string(name).c_str()) != 0) {
        error = {errno, std::generic_category()};
    }
    // One clean-up serves a failed mode change, write or rename; the error was stored earlier, so
    // unlinkat cannot disturb it.
    if (error) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    }
    // As in replaceAtomically, an error here comes after the rename and leaves the new file in
    // place.
    if (::fsync(folder) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

} // namespace quorvel::platform::files
