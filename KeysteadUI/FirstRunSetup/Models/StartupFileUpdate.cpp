/*
 * Replaces a start-up file's text with what the caller's function makes of it, without ever
 * writing into the file itself. The new text goes to a temporary file in the same folder, is
 * checked by bash if asked, and takes the target's name by a rename only after a backup is kept. A
 * snapshot from the read is compared with the file just before the rename, and a difference starts
 * the work over once. The caller's function can therefore run twice and must depend only on the
 * text it is given. Failures come back as a skipped outcome with a message.
 */
#include "KeysteadUI/FirstRunSetup/Models/StartupFileUpdate.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel::shell_integration {

namespace startup_file {

namespace fs = std::filesystem;

std::string errorText(int error) {
    return std::generic_category().message(error);
}

// What the file was when it was read. The defaults stand for a missing file: empty text and mode
// 0644, with which the new file is then made.
struct Snapshot {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    mode_t mode = 0644;
    uid_t owner = 0;
    gid_t group = 0;
    std::string text;
};

// A save that puts a new file under the name shows up as another inode, and a write in place as
// another size or modification time.
bool sameFile(const Snapshot& a, const struct stat& b) {
    return a.exists && a.device == b.st_dev && a.inode == b.st_ino && a.size == b.st_size &&
           a.modified.tv_sec == b.st_mtim.tv_sec && a.modified.tv_nsec == b.st_mtim.tv_nsec;
}

// Gives none on a read error, which keeps a failed read apart from an empty file, whose text is an
// empty string. A read broken off by a signal is tried again.
std::optional<std::string> readAll(int fd) {
    std::string text;
    char buffer[65536];
    while (true) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// A write may take less than it was offered: if 4 of 10 bytes go out, the loop continues with the
// other 6. A result of zero counts as failure, so the loop cannot spin without progress.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// A file beside `target` holding `text`, of that mode and owner; its path,
// or none with errno set.
std::optional<fs::path> writeBeside(const fs::path& target, std::string_view text, mode_t mode, uid_t owner,
                                    gid_t group) {
    // The temporary file lies in the target's own folder, so the later rename stays within one
    // directory and swaps the file in one step. For ".bashrc" the pattern is
    // "..bashrc.quorvel-XXXXXX"; mkostemp writes the real name over the X's in this string, which
    // is why it serves as the path afterwards.
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".quorvel-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // The mask drops the file type bits that st_mode carries, so 0100644 becomes 0644. A refused
    // change of owner is tolerated unless the process runs as root. The fsync comes last, so that
    // the contents are on disk before any rename gives them the real name.
    const bool ok = writeAll(fd, text) && ::fchmod(fd, mode & 07777) == 0 &&
                    // A set-group-ID app makes files of its own group: the
                    // group goes back to the file's own, or the person's.
                    (::fchown(fd, owner, group) == 0 || ::geteuid() != 0) && ::fsync(fd) == 0;
    // Both close and unlink can overwrite errno, which the caller turns into its message.
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(pattern.c_str());
        errno = saved;
        return std::nullopt;
    }
    return fs::path(pattern);
}

// With -n bash parses the file without running its commands. A bash that cannot start or takes
// longer than two seconds counts as a refusal.
bool bashAccepts(const fs::path& bash, const fs::path& file) {
    platform::ProcessLaunch check;
    check.executable = bash;
    check.arguments = {"-n", file.string()};
    check.standardInput = platform::StandardStream::null;
    platform::ProcessRunOptions options;
    options.maximumOutputSize = 64 * 1024;
    options.timeout = std::chrono::seconds(2);
    std::error_code error;
    const auto result = platform::runProcess(check, options, error);
    return result && !result->timedOut && result->termination.succeeded();
}

StartupFileUpdate skipped(std::string message) {
    return {.outcome = StartupFileUpdate::Outcome::skipped, .message = std::move(message)};
}

} // namespace startup_file

// Returns a default result when there is nothing to do: the file is missing and must not be
// created, or the change gives back the same text.
StartupFileUpdate updateStartupFile(const std::filesystem::path& file,
                                    const std::function<std::string(std::string_view)>& change,
                                    const StartupFileOptions& options) {
    namespace sf = startup_file;
    namespace fs = std::filesystem;
    // Only a file that changed in the meantime reaches the end of the loop body; every other
    // outcome returns from within.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The file to change: the file itself, or the regular file of ours a
        // link leads to.
        fs::path target = file;
        struct stat link {};
        if (::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::error_code error;
            // The link is resolved first because a rename onto the link's own path would replace
            // the link with a plain file. A link that leads nowhere makes canonical fail and is
            // skipped.
            target = fs::canonical(file, error);
            struct stat reached {};
            if (error || ::lstat(target.c_str(), &reached) != 0 || !S_ISREG(reached.st_mode) ||
                reached.st_uid != ::getuid()) {
                return sf::skipped(file.string() + " is a link to something other than a file of yours.");
            }
        }
        sf::Snapshot before;
        // O_NONBLOCK keeps the open from waiting on a named pipe, which the check for a regular
        // file then turns away. O_NOFOLLOW makes the open fail if the last part of the path is a
        // link by now.
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno != ENOENT) {
            return sf::skipped(file.string() + " cannot be read: " + sf::errorText(errno));
        }
        if (fd < 0 && !options.createIfMissing) {
            return {};
        }
        if (fd >= 0) {
            struct stat status {};
            // Asking the open descriptor, not the path, describes the very file that is about to
            // be read. It happens before the read, so a write during the read makes the file
            // differ from the snapshot later.
            if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
                ::close(fd);
                return sf::skipped(file.string() + " is not a regular file.");
            }
            auto text = sf::readAll(fd);
            ::close(fd);
            if (!text) {
                return sf::skipped(file.string() + " cannot be read.");
            }
            before = {.exists = true,
                      .device = status.st_dev,
                      .inode = status.st_ino,
                      .size = status.st_size,
                      .modified = status.st_mtim,
                      .mode = status.st_mode,
                      .owner = status.st_uid,
                      .group = status.st_gid,
                      .text = std::move(*text)};
            if (!platform::text::isValidUTF8(before.text)) {
                return sf::skipped(file.string() + " is not UTF-8 text; it was left as it is.");
            }
        } else {
            // A file made anew belongs to the real user and group, which can differ from the
            // effective ones the process runs with.
            before.owner = ::getuid();
            before.group = ::getgid();
        }
        // A missing file is passed on as empty text, so a change that also returns empty text
        // creates no file.
        const std::string after = change(before.text);
        if (after == before.text) {
            return {};
        }
        const auto written = sf::writeBeside(target, after, before.mode, before.owner, before.group);
        if (!written) {
            return sf::skipped(file.string() + " could not be written: " + sf::errorText(errno));
        }
        // From here on the temporary file exists, and each way out that does not rename it must
        // unlink it.
        if (options.bashToCheckWith && !sf::bashAccepts(*options.bashToCheckWith, *written)) {
            ::unlink(written->c_str());
            return sf::skipped(file.string() + " would no longer be read by bash; it was left as it is.");
        }
        if (before.exists) {
            (void)platform::files::createDirectories(options.backupFolder, 0700);
            ::chmod(options.backupFolder.c_str(), 0700);
            // The backup is also written beside its final name and then renamed, so an earlier
            // backup stays whole until the new one is complete. Its mode is 0600 whatever the
            // original's was. There is one backup per file name, holding the text from before the
            // latest attempt.
            const auto backup = sf::writeBeside(options.backupFolder / file.filename(), before.text, 0600,
                                                ::getuid(), ::getgid());
            if (!backup || ::rename(backup->c_str(), (options.backupFolder / file.filename()).c_str()) != 0) {
                if (backup) {
                    ::unlink(backup->c_str());
                }
                ::unlink(written->c_str());
                return sf::skipped(file.string() + " was left as it is: no backup could be kept.");
            }
        }
        // An editor's save since the read wins; the change is worked out
        // again from what it saved, once.
        const int lock = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (lock >= 0) {
            ::flock(lock, LOCK_EX);
        }
        struct stat now {};
        const bool exists = ::stat(target.c_str(), &now) == 0;
        // A file that was missing at the read must still be missing, or the rename would replace
        // what someone has just created.
        const bool unchanged = before.exists ? (exists && sf::sameFile(before, now)) : !exists;
        const bool renamed = unchanged && ::rename(written->c_str(), target.c_str()) == 0;
        // Kept at once, since unlocking, closing and unlinking can change errno before the message
        // is built.
        const int saved = errno;
        if (lock >= 0) {
            ::flock(lock, LOCK_UN);
            ::close(lock);
        }
        if (renamed) {
            return {.outcome = StartupFileUpdate::Outcome::written, .message = {}};
        }
        ::unlink(written->c_str());
        // Unchanged but not renamed means that the rename itself failed, and that is reported
        // without a second try.
        if (unchanged) {
            return sf::skipped(file.string() + " could not be replaced: " + sf::errorText(saved));
        }
    }
    return sf::skipped(file.string() + " changed while it was being updated; it was left as it is.");
}

} // namespace quorvel::shell_integration
