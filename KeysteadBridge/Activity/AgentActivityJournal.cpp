/*
 * Appends records as single lines to shared journal files and reads them back by byte offset. A
 * writer takes the exclusive lock, builds the text with lineOf and hands it to appendLine or
 * KeptJournal::append; both use the size fstat reports as the point to cut back to, so the lock
 * must be held across the call. A reader opens the file with openForReading and passes its
 * descriptor to readRange or forEachLineStartingIn. Lines that did not decode go to keepRejected,
 * which rebuilds the sibling file through rewrite. Failures to open or write are thrown as
 * std::system_error, but keepRejected swallows them.
 */
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"

#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <span>
#include <system_error>

namespace quorvel::agent_journal {

namespace fs = std::filesystem;

namespace {

// With the line limit below, this holds the rejected file to about 16 MiB (256 times 64 KiB),
// before masking changes any length.
constexpr std::size_t keptRejectedLines = 256;
constexpr std::size_t rejectedLineLimit = 64 * 1024;

[[noreturn]] void fail(int number, const std::string& what) {
    throw std::system_error(number, std::generic_category(), what);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The journal open for appending, a regular file, with what fstat says of
// it; throws otherwise, the descriptor closed.
int openForAppending(const fs::path& journal, struct stat& info) {
    // The look at the last byte of an append would otherwise stamp the
    // access time, a second inode write per append; only the owner may ask.
    constexpr int flags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // Appending alone would not need read access; startsLine reads the last byte through this
    // descriptor.
    int fd = ::open(journal.c_str(), flags | O_NOATIME, 0600);
    if (fd < 0 && errno == EPERM) {
        fd = ::open(journal.c_str(), flags, 0600);
    }
    if (fd < 0) {
        fail(errno, "open agent journal " + journal.string());
    }
    if (::fstat(fd, &info) != 0) {
        // Saved first, since close may overwrite errno.
        const int number = errno;
        ::close(fd);
        fail(number, "open agent journal");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(EINVAL, "agent journal " + journal.string() + " is not a regular file");
    }
    return fd;
}

} // namespace

fs::path journalFolder() {
    return platform::protectedDataDirectory();
}

bool isBehindBoundary() {
    return platform::ProtectionBoundary::current().has_value();
}

void ensureFolder(const fs::path& folder, bool tighten) {
    // Owner and mode are checked and set through this descriptor, not the path, so they concern
    // the very folder that was opened. A symbolic link fails with an error other than ENOENT and
    // is not mistaken for a missing folder.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (const std::error_code error = platform::files::createDirectories(folder, 0700)) {
            throw std::system_error(error, "create agent journal folder " + folder.string());
        }
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        fail(errno, "open agent journal folder " + folder.string());
    }
    const platform::files::Descriptor held(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(errno, "open agent journal folder");
    }
    if (info.st_uid != ::geteuid()) {
        fail(EPERM, "agent journal folder " + folder.string() + " belongs to another user");
    }
    // The mask 07777 covers the set-id and sticky bits too, so a folder at 02700 is also set back
    // to 0700.
    if (tighten && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        fail(errno, "set agent journal folder permissions");
    }
}

fs::path lockPathOf(const fs::path& journal) {
    fs::path path = journal;
    // += extends the file name itself, where /= would add a path component: "a/b" becomes
    // "a/b.lock".
    path += ".lock";
    return path;
}

fs::path rejectedPathOf(const fs::path& journal) {
    fs::path path = journal;
    path += ".rejected";
    return path;
}

platform::FileLock lock(const fs::path& journal, platform::FileLock::Mode mode) {
    std::error_code error;
    platform::FileLock held = platform::FileLock::acquire(lockPathOf(journal), mode, error);
    if (error || !held.isHeld()) {
        // The lock can be missing without an error being reported; io_error then keeps the
        // exception from carrying a code that means success.
        throw std::system_error(error ? error : std::make_error_code(std::errc::io_error),
                                "lock agent journal");
    }
    struct stat info {};
    if (::fstat(held.descriptor(), &info) == 0 && (info.st_mode & 07777) != 0600 &&
        ::fchmod(held.descriptor(), 0600) != 0) {
        fail(errno, "set agent journal lock permissions");
    }
    return held;
}

OpenJournal::OpenJournal(OpenJournal&& other) noexcept : fd(other.fd), info(other.info) {
    // The source must forget the descriptor, or its destructor would close the one just handed
    // over.
    other.fd = -1;
}

OpenJournal::~OpenJournal() {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::optional<OpenJournal> openForReading(const fs::path& journal) {
    // Owns the descriptor as soon as it is open, so the throws below close it while unwinding.
    OpenJournal open;
    open.fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (open.fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail(errno, "open agent journal " + journal.string());
    }
    if (::fstat(open.fd, &open.info) != 0) {
        fail(errno, "read agent journal");
    }
    if (!S_ISREG(open.info.st_mode)) {
        fail(EINVAL, "agent journal " + journal.string() + " is not a regular file");
    }
    if ((open.info.st_mode & 07777) != 0600 && ::fchmod(open.fd, 0600) != 0) {
        fail(errno, "set agent journal permissions");
    }
    return open;
}

// Gives fewer bytes than asked when the file ends before `to`, and an empty string when `to` is
// not past `from`. pread leaves the file position alone, so threads can share the descriptor.
std::string readRange(int fd, std::uint64_t from, std::uint64_t to) {
    std::string text(to > from ? to - from : 0, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count =
            ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(from + done));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "read agent journal");
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    // Drops the zero bytes that were never read over.
    text.resize(done);
    return text;
}

bool startsLine(int fd, std::uint64_t offset) {
    if (offset == 0) {
        return true;
    }
    char before = 0;
    // A failed read, or an offset beyond the end, counts as not starting a line; the appenders
    // then put a line feed in front.
    return ::pread(fd, &before, 1, static_cast<off_t>(offset - 1)) == 1 && before == '\n';
}

// Pieces that meet at a boundary hand out each line once. With "ab\ncd\nef\n" cut at 4, the piece
// [0, 4) gives "ab" and "cd", reading past 4 to finish "cd", and stops at the line starting at 6.
// The piece [4, 9) begins inside "cd", skips to the feed at 5 and gives "ef".
void forEachLineStartingIn(int fd, std::uint64_t begin, std::uint64_t end, std::uint64_t to, bool beginsLine,
                           const std::function<void(std::string_view)>& each) {
    // A quarter of a megabyte stays in the cache from one read to the next.
    std::string buffer(std::size_t{1} << 18, '\0');
    // Between reads, buffer[0] is the file's byte `heldAt`, and `next` equals `heldAt` + `held`.
    std::size_t held = 0;
    // Where in the file the buffer begins, and the next byte to read.
    std::uint64_t heldAt = begin;
    std::uint64_t next = begin;
    bool skipping = !beginsLine;
    for (;;) {
        // A full buffer would also make the next read ask for zero bytes, which would look like
        // the end of the file.
        if (held == buffer.size()) {
            // A line longer than the buffer.
            buffer.resize(buffer.size() * 2);
        }
        std::size_t got = 0;
        while (next < to) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - held, to - next));
            const ssize_t count = ::pread(fd, buffer.data() + held, want, static_cast<off_t>(next));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(errno, "read agent journal");
            }
            got = static_cast<std::size_t>(count);
            break;
        }
        next += got;
        held += got;
        std::size_t start = 0;
        while (const void* feed = std::memchr(buffer.data() + start, '\n', held - start)) {
            const auto stop = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data());
            if (skipping) {
                skipping = false;
            } else if (heldAt + start >= end) {
                // This line belongs to the next piece, whose `begin` is this `end`.
                return;
            } else if (stop > start) {
                // The view points into the buffer and is overwritten by later reads, so `each`
                // must copy what it keeps.
                each(std::string_view(buffer.data() + start, stop - start));
            }
            start = stop + 1;
        }
        if (got == 0) {
            // The file ends (or the range does) within a line.
            if (!skipping && held > start && heldAt + start < end) {
                each(std::string_view(buffer.data() + start, held - start));
            }
            return;
        }
        // Moves the unfinished line to the front, so that the next read continues it.
        std::memmove(buffer.data(), buffer.data() + start, held - start);
        heldAt += start;
        held -= start;
    }
}

// The caller holds the exclusive lock. The result is the old size, even when a line feed is put in
// front: a torn 120-byte journal gives 120, while the record begins at 121.
std::uint64_t appendLine(const fs::path& journal, std::string line) {
    struct stat info {};
    const platform::files::Descriptor file(openForAppending(journal, info));
    const int fd = file.get();
    if (!startsLine(fd, static_cast<std::uint64_t>(info.st_size))) {
        line.insert(line.begin(), '\n');
    }
    if (const std::error_code error = platform::files::writeAll(fd, bytesOf(line))) {
        // The lock is still held: nobody wrote after this part of a line.
        // A cut that fails leaves a torn line, which readers set aside.
        if (::ftruncate(fd, info.st_size) != 0) {
        }
        throw std::system_error(error, "write agent journal");
    }
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        fail(errno, "set agent journal permissions");
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// The lock path is taken from journal_, since the parameter has been moved from; this relies on
// journal_ being declared before lock_.
KeptJournal::KeptJournal(fs::path journal)
    : journal_(std::move(journal)), lock_(std::make_unique<platform::KeptFileLock>(lockPathOf(journal_))) {}

KeptJournal::~KeptJournal() {
    close();
}

void KeptJournal::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // The known end described the file just closed and says nothing about the one opened next.
    knownEnd_.reset();
}

KeptJournal::Hold KeptJournal::lock() {
    // owner_ starts at -1, so the first call in any process also comes through here.
    if (owner_ != ::getpid()) {
        // The parent's open files stay with the parent: a lock taken on
        // them here would be the one the parent holds.
        close();
        lock_ = std::make_unique<platform::KeptFileLock>(lockPathOf(journal_));
        lockChecked_ = false;
        owner_ = ::getpid();
    }
    std::error_code error;
    if (!lock_->lock(error)) {
        throw std::system_error(error ? error : std::make_error_code(std::errc::io_error),
                                "lock agent journal");
    }
    if (!lockChecked_) {
        struct stat info {};
        if (::fstat(lock_->descriptor(), &info) == 0 && (info.st_mode & 07777) != 0600 &&
            ::fchmod(lock_->descriptor(), 0600) != 0) {
            const int number = errno;
            // No Hold exists yet to release the lock, so it is released by hand, after errno is
            // saved.
            lock_->unlock();
            fail(number, "set agent journal lock permissions");
        }
        lockChecked_ = true;
    }
    return Hold(*this);
}

// Needs a live Hold from lock(), since the size read here must still be the end of the file when
// the line is written.
std::uint64_t KeptJournal::append(std::string line) {
    struct stat info {};
    // A journal renamed over or removed has no link left: the file others
    // open now is another.
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || info.st_nlink == 0)) {
        close();
    }
    if (fd_ < 0) {
        fd_ = openForAppending(journal_, info);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Appends only add to the end and a failed one is cut back: a journal
    // of the size this writer left it at still ends with its line feed.
    if (knownEnd_ != size && !startsLine(fd_, size)) {
        line.insert(line.begin(), '\n');
    }
    // Cleared before writing, so that after a failed write the next append checks the file instead
    // of trusting an old end.
    knownEnd_.reset();
    if (const std::error_code error = platform::files::writeAll(fd_, bytesOf(line))) {
        if (::ftruncate(fd_, info.st_size) != 0) {
        }
        throw std::system_error(error, "write agent journal");
    }
    // Counts a line feed put in front as well: 120 bytes plus an 80-byte line and that feed give
    // 201.
    knownEnd_ = size + line.size();
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) {
        fail(errno, "set agent journal permissions");
    }
    return size;
}

std::string lineOf(platform::json::Json value) {
    // Masking comes before dumping, because escapes in the JSON text could keep a value from
    // matching.
    AgentInjectedValueMask::maskStringsInstalled(value);
    const platform::SecretBytes escaped = platform::json::dumpEscapingSlashes(value);
    std::string line(escaped.view());
    line += '\n';
    return line;
}

void keepRejected(const fs::path& journal, const std::vector<std::string>& lines) noexcept {
    if (lines.empty()) {
        return;
    }
    try {
        const fs::path path = rejectedPathOf(journal);
        std::vector<std::string> kept;
        std::set<std::string> known;
        if (auto existing = openForReading(path)) {
            const std::string text =
                readRange(existing->fd, 0, static_cast<std::uint64_t>(existing->info.st_size));
            std::size_t offset = 0;
            while (offset < text.size()) {
                // find gives npos for a last line without a line feed; min turns that into the end
                // of the text, so the line is still kept.
                const std::size_t end = std::min(text.find('\n', offset), text.size());
                if (end > offset) {
                    kept.push_back(text.substr(offset, end - offset));
                    known.insert(kept.back());
                }
                offset = end + 1;
            }
        }
        bool added = false;
        for (const std::string& line : lines) {
            // Lines are cut and masked before the comparison because that is the form stored. A
            // 100,000-byte line is kept as its first 65,536 bytes, and when it turns up again it
            // is cut the same way and found.
            std::string bounded = line.substr(0, rejectedLineLimit);
            // The torn line of a killed writer may hold an injected value
            // the mask knows.
            AgentInjectedValueMask::maskInstalled(bounded);
            if (known.insert(bounded).second) {
                kept.push_back(std::move(bounded));
                added = true;
            }
        }
        // A line that fails to decode at each read would otherwise rewrite the file each time.
        if (!added) {
            return;
        }
        if (kept.size() > keptRejectedLines) {
            // New lines sit at the end, so the oldest go first: 250 kept and 10 new make 260, and
            // the first 4 are dropped.
            kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(keptRejectedLines));
        }
        std::string content;
        for (const std::string& line : kept) {
            content += line;
            content += '\n';
        }
        rewrite(path, content);
    } catch (...) {
    }
}

// A caller that builds `content` from the journal must hold the exclusive lock from reading to
// replacing, or a line appended in between is lost. A KeptJournal still holding the old file
// notices at its next append that no link is left.
void rewrite(const fs::path& journal, std::string_view content) {
    // A symbolic link in the journal's place is replaced, never followed.
    platform::files::replaceAtomically(journal, bytesOf(content),
                                       platform::files::ReplaceOptions{0600, false});
}

} // namespace quorvel::agent_journal
