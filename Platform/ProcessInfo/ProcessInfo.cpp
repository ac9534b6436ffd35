/*
 * Answers questions about processes by reading their /proc files afresh on each call and handing
 * the text to the procfs parsers. The process methods build a path, read it through readBounded or
 * readLink under the user's own group, and give an empty result when that fails. Start times join
 * the ticks of a stat line with the boot time, the one value kept between calls and shared by all
 * objects. The static methods ask the running system and do not depend on the object's folders.
 */
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include "Platform/Files/FileIO.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel::platform {

namespace {

struct BoundedText {
    std::string text;
    // Set only when the file held more than the limit; a file of exactly that size is whole.
    bool truncated = false;
};

// /proc files report no size, so they are read until their end or the limit.
std::optional<BoundedText> readBounded(const std::string& path, std::size_t limit) {
    const UserGroupReading asUser;
    const files::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.isOpen()) {
        return std::nullopt;
    }
    BoundedText result;
    char buffer[16 * 1024];
    // `<=` makes the loop read once more when the limit is reached exactly, and only that read
    // tells an end from a cut. With a limit of 4096, a file of 4096 bytes returns from inside the
    // loop and one of 4097 leaves it as truncated.
    while (result.text.size() <= limit) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                // A signal interrupted the read before any byte came, so it is simply repeated.
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            return result;
        }
        result.text.append(buffer, static_cast<std::size_t>(count));
    }
    result.text.resize(limit);
    result.truncated = true;
    return result;
}

std::optional<std::string> readLink(const std::string& path) {
    const UserGroupReading asUser;
    std::vector<char> buffer(PATH_MAX);
    while (buffer.size() <= 64 * 1024) {
        const ssize_t count = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (count < 0) {
            return std::nullopt;
        }
        // readlink neither ends the text with a NUL nor reports a cut. Only a count below the
        // buffer's size proves the text is whole; otherwise the buffer doubles, from 4096 up to 64
        // KiB, before giving up.
        if (static_cast<std::size_t>(count) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(count));
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

struct FolderCloser {
    void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

// realpath allocates its result with malloc, so it must go back through free and not delete.
struct MemoryFreer {
    void operator()(char* memory) const noexcept { std::free(memory); }
};

// Shared by every ProcessInfo of the program, so `values` may be touched only with the mutex held.
struct BootTimeCache {
    std::mutex mutex;
    // Keyed by the /proc folder and the boot's identifier.
    std::map<std::string, std::uint64_t> values;
};

BootTimeCache& bootTimeCache() {
    // Made on first use, which C++ guarantees happens once even when threads meet here; other
    // static objects can therefore use it while they are being built.
    static BootTimeCache cache;
    return cache;
}

// The running system's, 0 until read.
std::atomic<std::uint64_t>& runningSystemBootTime() {
    static std::atomic<std::uint64_t> value{0};
    return value;
}

std::uint64_t ticksPerSecond() noexcept {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    // sysconf answers -1 on failure; the fallback also keeps the divisions by this value away from
    // 0.
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

} // namespace

// Makes the calling thread's file accesses count as the user's real group for as long as the
// object lives. The setting belongs to the thread, so the object has to be destroyed on the thread
// that made it. Nested objects work when they end in reverse order: with real group 1000 and
// effective group 50, the outer one restores 50 and the inner one 1000.
UserGroupReading::UserGroupReading() noexcept {
    // Both groups from one call: every read of another process's files
    // passes here.
    gid_t user = 0;
    gid_t effective = 0;
    gid_t saved = 0;
    if (::getresgid(&user, &effective, &saved) != 0) {
        user = ::getgid();
        effective = ::getegid();
    }
    // With equal groups nothing is changed and restore_ stays empty, so the destructor makes no
    // system call either.
    if (effective != user) {
        // setfsgid answers with the group the thread had before.
        restore_ = static_cast<gid_t>(::setfsgid(user));
    }
}

UserGroupReading::~UserGroupReading() {
    if (restore_) {
        ::setfsgid(*restore_);
    }
}

ProcessInfo::ProcessInfo(std::filesystem::path procRoot, std::filesystem::path deviceRoot)
    : procRoot_(std::move(procRoot)), deviceRoot_(std::move(deviceRoot)) {}

// Composed as text: the callers read several files of every process they
// look at, and a path object's parsing cost more than the reads' setup.
std::string ProcessInfo::procFile(std::string_view relative) const {
    // `relative` must not begin with a slash: the one separator comes from here, whether or not
    // the root ends in one.
    std::string file = procRoot_.native();
    if (!file.ends_with('/')) {
        file += '/';
    }
    file += relative;
    return file;
}

std::string ProcessInfo::processFile(ProcessID pid, const char* name) const {
    std::string file = procFile(std::to_string(pid));
    file += '/';
    file += name;
    return file;
}

// The base of the parent, session, terminal, start and image queries. Each call reads the file
// again, so a caller that needs two facts about the same process should take both from one result,
// as startAndParent does.
std::optional<procfs::ProcessStat> ProcessInfo::stat(ProcessID pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto text = readBounded(processFile(pid, "stat"), procfs::maximumStatSize);
    // A cut line could end inside a number and still parse, so it is refused whole.
    if (!text || text->truncated) {
        return std::nullopt;
    }
    const auto parsed = procfs::parseStat(text->text);
    // The file of another process never describes this one.
    if (!parsed || parsed->pid != pid) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string> ProcessInfo::processLink(ProcessID pid, const char* name) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    auto link = readLink(processFile(pid, name));
    if (!link || link->empty()) {
        return std::nullopt;
    }
    // The path returned may therefore name a file that is gone or has been replaced since the
    // process started it.
    return procfs::withoutDeletedSuffix(std::move(*link));
}

std::optional<std::string> ProcessInfo::executablePath(ProcessID pid) const {
    return processLink(pid, "exe");
}

// An unreadable process and one without arguments both give an empty list; the caller cannot tell
// them apart by it.
ProcessArguments ProcessInfo::arguments(ProcessID pid) const {
    if (pid <= 0) {
        return {};
    }
    const auto record = readBounded(processFile(pid, "cmdline"), procfs::maximumArgumentRecordSize);
    if (!record) {
        return {};
    }
    return {std::nullopt, procfs::parseArguments(record->text, record->truncated)};
}

// Gives no value for any process, so callers have to be ready to do without one.
std::optional<std::string> ProcessInfo::recordedExecutablePath(ProcessID) const {
    return std::nullopt;
}

std::optional<ProcessEnvironment> ProcessInfo::environment(ProcessID pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto record = readBounded(processFile(pid, "environ"), procfs::maximumArgumentRecordSize);
    // No value means the record could not be read; a readable but empty record gives an empty
    // environment instead.
    if (!record) {
        return std::nullopt;
    }
    return procfs::parseEnvironment(record->text, record->truncated);
}

std::optional<bool> ProcessInfo::environmentNamesAny(ProcessID pid,
                                                     std::span<const std::string_view> names) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto record = readBounded(processFile(pid, "environ"), procfs::maximumArgumentRecordSize);
    // Keeps "could not look" apart from `false`, which says the record was read and has none of
    // the names.
    if (!record) {
        return std::nullopt;
    }
    return procfs::environmentNamesAny(record->text, record->truncated, names);
}

ProcessEnvironment ProcessInfo::currentEnvironment() {
    ProcessEnvironment result;
    // `environ` itself can be null, after clearenv for example. No other thread may change the
    // environment during the walk, as the strings are read in place.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos) {
            // The first of two entries of one name is the one getenv answers.
            result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    return result;
}

std::optional<ProcessID> ProcessInfo::parentProcessID(ProcessID pid) const {
    const auto info = stat(pid);
    return info ? std::optional(info->parent) : std::nullopt;
}

std::optional<ProcessID> ProcessInfo::sessionID(ProcessID pid) const {
    const auto info = stat(pid);
    return info ? std::optional(info->session) : std::nullopt;
}

std::optional<std::string> ProcessInfo::controllingTerminal(ProcessID pid) const {
    const auto info = stat(pid);
    // 0 stands for no terminal, and UINT32_MAX is what parseStat makes of a -1 in the file.
    if (!info || info->terminalDevice == 0 || info->terminalDevice == UINT32_MAX) {
        return std::nullopt;
    }
    return terminalName(info->terminalDevice);
}

std::optional<std::uint64_t> ProcessInfo::startTime(ProcessID pid) const {
    const auto info = stat(pid);
    if (!info) {
        return std::nullopt;
    }
    const auto boot = bootTime();
    if (!boot) {
        return std::nullopt;
    }
    // The division drops the part of a second: at 100 ticks a second, 12345 ticks after a boot at
    // 1700000000 give 1700000123. Processes started within the same second get equal times.
    return *boot + info->startTicks / ticksPerSecond();
}

// The image holds the start tick of the stat file it was read from.
std::optional<std::uint64_t> ProcessInfo::imageStartTime(const ProcessImage& image) const {
    const auto boot = bootTime();
    if (!boot) {
        return std::nullopt;
    }
    // The same arithmetic as in startTime, so the two agree for the same process and can be
    // compared.
    return *boot + image.start / ticksPerSecond();
}

// Both values come from one stat line. Two separate calls could straddle the end of the process
// and the reuse of its number, and pair the start of one process with the parent of another.
std::optional<ProcessTable::StartAndParent> ProcessInfo::startAndParent(ProcessID pid) const {
    const auto info = stat(pid);
    const auto boot = bootTime();
    if (!info || !boot) {
        return std::nullopt;
    }
    return StartAndParent{*boot + info->startTicks / ticksPerSecond(), info->parent};
}

std::optional<std::string> ProcessInfo::workingDirectory(ProcessID pid) const {
    return processLink(pid, "cwd");
}

// Asks the running system, whatever folder procRoot_ names.
bool ProcessInfo::exists(ProcessID pid) const {
    return processExists(pid);
}

std::optional<RegularFileIdentity> ProcessInfo::regularFileIdentity(const std::string& path) const {
    struct ::stat info {};
    // lstat does not follow a link, so a symbolic link gives no value even when it leads to a
    // regular file.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return RegularFileIdentity{static_cast<std::uint64_t>(info.st_dev),
                               static_cast<std::uint64_t>(info.st_ino),
                               static_cast<std::uint64_t>(info.st_nlink)};
}

std::optional<std::string> ProcessInfo::resolvedPath(const std::string& path) const {
    // With a null second argument realpath allocates the result itself. It needs the path to exist
    // and fails otherwise, which gives no value.
    const std::unique_ptr<char, MemoryFreer> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// The file before the line: a process that exec()s or ends in between then
// shows the new layout or start beside the old file, which no image seen
// before can equal, so what was remembered of the old image is never
// handed to the new one.
std::optional<ProcessImage> ProcessInfo::image(ProcessID pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    // `struct ::stat` is spelled out because the member function stat hides the system's name
    // inside this class.
    struct ::stat file {};
    {
        const UserGroupReading asUser;
        // Follows the exe link to the file itself, which works even after that file was deleted. A
        // kernel thread has no such file and so no image.
        if (::stat(processFile(pid, "exe").c_str(), &file) != 0) {
            return std::nullopt;
        }
    }
    const auto info = stat(pid);
    // Without the layout, two runs of the same file in one process would look alike, as exec()
    // keeps the pid and the start tick. No image is better than one that could be mistaken for
    // another.
    if (!info || info->imageLayout == std::array<std::uint64_t, 7>{}) {
        return std::nullopt;
    }
    // The size and both times are part of the identity because a file rewritten in place keeps its
    // device and inode.
    return ProcessImage{info->parent,
                        info->startTicks,
                        info->imageLayout,
                        {static_cast<std::int64_t>(file.st_dev), static_cast<std::int64_t>(file.st_ino),
                         static_cast<std::int64_t>(file.st_size), file.st_mtim.tv_sec, file.st_mtim.tv_nsec,
                         file.st_ctim.tv_sec, file.st_ctim.tv_nsec}};
}

std::optional<ProcessID> ProcessInfo::tracer(ProcessID pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto status = readBounded(processFile(pid, "status"), procfs::maximumStatusSize);
    if (!status) {
        return std::nullopt;
    }
    // 0 means that nothing traces the process, while no value means that this could not be found
    // out.
    return procfs::parseTracerPid(status->text);
}

std::optional<std::uint64_t> ProcessInfo::bootTime() const {
    // This process lives within one boot of the system whose /proc it
    // reads: that boot's value, once kept, needs no second look at boot_id.
    // Another folder may be another system's record, told apart by its own.
    const bool runningSystem = procRoot_ == "/proc";
    if (runningSystem) {
        if (const auto kept = runningSystemBootTime().load(std::memory_order_acquire); kept != 0) {
            return kept;
        }
    }
    const auto bootID = readBounded(procFile("sys/kernel/random/boot_id"), 256);
    if (!bootID || bootID->truncated || bootID->text.empty()) {
        return std::nullopt;
    }
    // The folder is part of the key so that two roots never share an entry, and the boot's
    // identifier so that a root showing a later boot gets a new one.
    const std::string key = procRoot_.string() + '\n' + bootID->text;
    BootTimeCache& cache = bootTimeCache();
    // Held across the read of the stat file, so threads that arrive together wait for one read and
    // then all get the value it stored.
    const std::lock_guard lock(cache.mutex);
    if (const auto found = cache.values.find(key); found != cache.values.end()) {
        return found->second;
    }
    const auto systemStat = readBounded(procFile("stat"), procfs::maximumSystemStatSize);
    if (!systemStat) {
        return std::nullopt;
    }
    const auto boot = procfs::parseBootTime(systemStat->text);
    // Only a value that was read is kept; after a failure the next call tries again.
    if (boot) {
        cache.values.emplace(key, *boot);
        if (runningSystem) {
            // From here on, calls for "/proc" return before they reach the file or the lock.
            runningSystemBootTime().store(*boot, std::memory_order_release);
        }
    }
    return boot;
}

// Tries three ways, cheapest first: pseudo-terminals are named by arithmetic alone, then the link
// under char is followed, and last the device folder is searched. The name is relative to
// deviceRoot_, as in "pts/3" or "tty1".
std::optional<std::string> ProcessInfo::terminalName(std::uint64_t device) const {
    if (auto pseudoTerminal = procfs::pseudoTerminalName(device)) {
        return pseudoTerminal;
    }
    // st_rdev holds the C library's form of a device number, so the kernel's form is split and put
    // together again before the two are compared.
    const dev_t wanted = ::makedev(procfs::deviceMajor(device), procfs::deviceMinor(device));
    const auto isWanted = [&](const std::filesystem::path& path) {
        struct ::stat info {};
        // The device node itself, never a link such as /dev/stdin.
        return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == wanted;
    };
    // udev links every character device under /dev/char by its numbers.
    const std::string numbers =
        std::to_string(procfs::deviceMajor(device)) + ':' + std::to_string(procfs::deviceMinor(device));
    if (const auto link = readLink((deviceRoot_ / "char" / numbers).string())) {
        // The link is relative to its own folder. For 4:1 the text "../tty1" gives
        // /dev/char/../tty1, which normalises to /dev/tty1 and leaves "tty1" relative to the root.
        const auto target = (deviceRoot_ / "char" / *link).lexically_normal();
        const auto relative = target.lexically_relative(deviceRoot_);
        // A target outside the device folder is not accepted, and isWanted confirms that the node
        // still has these numbers. If either fails, the search below takes over.
        if (!relative.empty() && *relative.begin() != ".." && isWanted(target)) {
            return relative.string();
        }
    }
    const std::unique_ptr<DIR, FolderCloser> folder(::opendir(deviceRoot_.c_str()));
    if (!folder) {
        return std::nullopt;
    }
    // Looks at the folder's own entries only, not into its subfolders.
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && isWanted(deviceRoot_ / name)) {
            return name;
        }
    }
    return std::nullopt;
}

ProcessID ProcessInfo::currentProcessID() noexcept {
    return ::getpid();
}

bool ProcessInfo::processExists(ProcessID pid) noexcept {
    // 0 and negative identifiers name process groups, never one process.
    if (pid <= 0) {
        return false;
    }
    errno = 0;
    // Signal 0 delivers nothing and only checks. EPERM means that the process is there but may not
    // be signalled by this user, so it counts as existing.
    if (::kill(pid, 0) != 0 && errno != EPERM) {
        return false;
    }
    // A signal still reaches a zombie, which has exited all the same.
    const auto text = readBounded("/proc/" + std::to_string(pid) + "/stat", procfs::maximumStatSize);
    if (!text || text->truncated) {
        // kill has already found the process, so an unreadable stat file is no reason to deny it.
        // Only a line that parses, carries this pid and shows the state Z or X does that.
        return true;
    }
    const auto parsed = procfs::parseStat(text->text);
    return !parsed || parsed->pid != pid || !parsed->hasExited();
}

bool ProcessInfo::isTerminal(int fd) noexcept {
    return ::isatty(fd) == 1;
}

std::optional<std::string> ProcessInfo::terminalPath(int fd) {
    char buffer[PATH_MAX];
    // Fails when the descriptor is closed or is no terminal, and returns its error directly
    // instead of setting errno.
    if (::ttyname_r(fd, buffer, sizeof buffer) != 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

namespace {

// One field of the user's entry in the user database; none without an
// entry or with the field empty.
std::optional<std::string> passwordField(uid_t uid, char* passwd::*field) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // The suggested size is only a hint and may be -1, in which case 16 KiB is the start.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16 * 1024);
    while (buffer.size() <= 1024 * 1024) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // The entry's strings did not fit. The buffer doubles and the lookup is repeated, up to 1
        // MiB, after which the user counts as having no entry.
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing user is no error to getpwuid_r: it returns 0 and leaves `found` null, so both
        // have to be tested.
        if (error != 0 || found == nullptr || found->*field == nullptr || (found->*field)[0] == '\0') {
            return std::nullopt;
        }
        // The field points into `buffer`, which ends with this function, so the text is copied
        // out.
        return std::string(found->*field);
    }
    return std::nullopt;
}

} // namespace

// Taken from the user database and not from the HOME variable, so it also answers for users other
// than the current one.
std::optional<std::filesystem::path> ProcessInfo::homeDirectory(uid_t uid) {
    if (auto home = passwordField(uid, &passwd::pw_dir)) {
        return std::filesystem::path(std::move(*home));
    }
    return std::nullopt;
}

std::optional<std::string> ProcessInfo::userName(uid_t uid) {
    return passwordField(uid, &passwd::pw_name);
}

} // namespace quorvel::platform
