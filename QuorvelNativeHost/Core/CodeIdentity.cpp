#include "QuorvelNativeHostCore/CodeIdentity.hpp"

#include "QuorvelNativeHostCore/CLIErrors.hpp"
#include "QuorvelNativeHostCore/ToolProcess.hpp"

// OpenSSL's own SHA-256, without its provider machinery: the host links
// that digest alone, into itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <nss.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view manifestRelativePath = "share/quorvel/code-identity.json";

std::optional<Sha256Digest> digestFromHex(std::string_view text) {
    if (text.size() != 64) {
        return std::nullopt;
    }
    Sha256Digest digest{};
    for (std::size_t index = 0; index < digest.size(); ++index) {
        const int high = HostJson::hexDigitValue(text[2 * index]);
        const int low = HostJson::hexDigitValue(text[2 * index + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[index] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

// Owned by root and writable by no one else: a file the user's own programs
// cannot change.
bool isRootOwnedAndProtected(const struct ::stat& info) {
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool sameFile(const struct ::stat& a, const struct ::stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The loader was told to run code of someone else's choosing, or a tracer
// may change what runs: the process's bytes are not the file's.
bool mayRunForeignCode() {
    for (const char* variable : {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"}) {
        if (std::getenv(variable) != nullptr) {
            return true;
        }
    }
    const FileDescriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    const auto text = status.isOpen() ? readAll(status.get(), 64 * 1024) : std::nullopt;
    if (!text) {
        return true;
    }
    constexpr std::string_view field = "\nTracerPid:";
    const auto start = text->find(field);
    if (start == std::string::npos) {
        return true;
    }
    const auto value = start + field.size();
    const auto end = std::min(text->find('\n', value), text->size());
    const auto traced = text->find_first_not_of(" \t0", value);
    return traced != std::string::npos && traced < end;
}

// The path of the file open at `descriptor`, as the kernel names it: absolute,
// every link resolved.
std::optional<std::string> openedPath(int descriptor) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

int FileDescriptor::release() noexcept {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

std::optional<Sha256Digest> sha256OfFile(int descriptor) {
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1) {
        return std::nullopt;
    }
    struct ::stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return std::nullopt;
    }
    // Hashed where the page cache holds it: copying the tool and the host
    // out first cost half as much again as hashing them. Only root can
    // change these files (the running host cannot be written at all), so
    // none shrinks under the mapping.
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
        if (mapped == MAP_FAILED) {
            return std::nullopt;
        }
        const bool hashed = SHA256_Update(&context, mapped, size) == 1;
        ::munmap(mapped, size);
        if (!hashed) {
            return std::nullopt;
        }
    }
    Sha256Digest digest{};
    if (SHA256_Final(digest.data(), &context) != 1) {
        return std::nullopt;
    }
    return digest;
}

std::string fileIdentity(const struct ::stat& info) {
    // Nine digits of nanoseconds, written out by hand: the formatted
    // printing a "%09ld" needs is code the host's start touches nowhere else.
    const auto time = [](const struct ::timespec& at) {
        std::string nanoseconds = std::to_string(static_cast<long>(at.tv_nsec));
        if (nanoseconds.size() < 9 && at.tv_nsec >= 0) {
            nanoseconds.insert(0, 9 - nanoseconds.size(), '0');
        }
        return std::to_string(static_cast<long long>(at.tv_sec)) + "." + nanoseconds;
    };
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(info.st_ino)) + " " +
           std::to_string(static_cast<long long>(info.st_size)) + " " + time(info.st_mtim) + " " +
           time(info.st_ctim);
}

bool IdentityManifest::Executable::holdsRecordedBytes(int descriptor, const struct ::stat& info) const {
    // Hashing the host and the tool was most of what the host added to a
    // request; the install already hashed this very file.
    if (file && *file == fileIdentity(info)) {
        return true;
    }
    return sha256OfFile(descriptor) == sha256;
}

const IdentityManifest::Executable* IdentityManifest::executable(std::string_view path) const noexcept {
    for (const auto& entry : executables) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

IdentityManifest IdentityManifest::fromText(std::string_view text) {
    // Read in place at every start of the host: of the record's keys only
    // these count, and building the whole document was the largest part of
    // what the host's own checks cost.
    HostJson::Scanner in(text);
    std::optional<std::string> team;
    std::optional<std::vector<Executable>> listed;
    const auto entry = [&in] {
        std::optional<std::string> path;
        std::optional<std::string> identifier;
        std::optional<std::string> sha256;
        std::optional<std::string> file;
        in.object("An executable of the code identity record", [&](const std::string& key) {
            if (key == "path") {
                path = in.optionalString(key);
            } else if (key == "identifier") {
                identifier = in.optionalString(key);
            } else if (key == "sha256") {
                sha256 = in.optionalString(key);
            } else if (key == "file") {
                file = in.optionalString(key);
            } else {
                in.skip();
            }
        });
        const auto digest = sha256 ? digestFromHex(*sha256) : std::nullopt;
        if (!path || !identifier || !digest || identifier->empty() || !path->starts_with('/')) {
            throw HostJsonError("An executable of the code identity record is not well-formed.");
        }
        return Executable{std::move(*path), *digest, std::move(*identifier), std::move(file)};
    };
    in.object("The code identity record", [&](const std::string& key) {
        if (key == "teamIdentifier") {
            team = in.optionalString(key);
        } else if (key == "executables") {
            listed.reset();
            if (in.nextIsNull()) {
                return;
            }
            listed.emplace();
            in.array("The code identity record's executables", [&] {
                if (listed->size() == maximumExecutables) {
                    throw HostJsonError("The code identity record lists too many executables.");
                }
                listed->push_back(entry());
            });
        } else {
            in.skip();
        }
    });
    in.finish();
    if (!team || team->empty()) {
        throw HostJsonError("The code identity record names no team.");
    }
    if (!listed) {
        throw HostJsonError("The code identity record lists no executables.");
    }
    return IdentityManifest{std::move(*team), std::move(*listed)};
}

std::optional<IdentityManifest> IdentityManifest::loadTrusted(const fs::path& path) {
    const FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    struct ::stat info {};
    if (!descriptor.isOpen() || ::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !isRootOwnedAndProtected(info) || static_cast<std::size_t>(info.st_size) > maximumSize) {
        return std::nullopt;
    }
    const auto text = readAll(descriptor.get(), maximumSize, static_cast<std::size_t>(info.st_size));
    if (!text) {
        return std::nullopt;
    }
    try {
        return fromText(*text);
    } catch (const HostJsonError&) {
        return std::nullopt;
    }
}

const HostInstallation& HostInstallation::current() {
    // An exec() ends the process, so what the link names is read once: the
    // origin check and every request then share it.
    static const HostInstallation running = [] {
        // Read as the link it is, with no look at it first.
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        std::string text = length > 0 && static_cast<std::size_t>(length) < sizeof buffer
                               ? std::string(buffer, static_cast<std::size_t>(length))
                               : std::string();
        constexpr std::string_view deleted = " (deleted)";
        if (text.ends_with(deleted)) {
            text.erase(text.size() - deleted.size());
        }
        return HostInstallation(fs::path(text), "/proc/self/exe", true);
    }();
    return running;
}

HostInstallation::HostInstallation(fs::path executable) : HostInstallation(executable, executable, false) {}

namespace {

std::optional<fs::path> prefixOf(const fs::path& executable) {
    if (!executable.is_absolute() || executable.filename() != HostInstallation::hostIdentifier) {
        return std::nullopt;
    }
    const auto helpers = executable.parent_path();
    const auto libexec = helpers.parent_path();
    if (helpers.filename() != "quorvel" || libexec.filename() != "libexec") {
        return std::nullopt;
    }
    return libexec.parent_path();
}

} // namespace

HostInstallation::HostInstallation(fs::path executable, fs::path runningFile, bool isRunning)
    : executable_(std::move(executable)), runningFile_(std::move(runningFile)), isRunning_(isRunning),
      prefix_(prefixOf(executable_)) {}

std::optional<IdentityManifest> HostInstallation::manifest() const {
    const auto& root = prefix();
    if (!root) {
        return std::nullopt;
    }
    return IdentityManifest::loadTrusted(*root / manifestRelativePath);
}

std::optional<std::string> HostInstallation::currentTeamIdentifier() const {
    const auto record = manifest();
    if (!record) {
        return std::nullopt;
    }
    return currentTeamIdentifier(*record);
}

std::optional<std::string> HostInstallation::currentTeamIdentifier(const IdentityManifest& record) const {
    const auto* entry = record.executable(executable_.string());
    if (entry == nullptr || entry->identifier != hostIdentifier) {
        return std::nullopt;
    }
    const FileDescriptor running(::open(runningFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct ::stat runningInfo {};
    struct ::stat namedInfo {};
    if (!running.isOpen() || ::fstat(running.get(), &runningInfo) != 0 || !S_ISREG(runningInfo.st_mode) ||
        !isRootOwnedAndProtected(runningInfo) || ::lstat(executable_.c_str(), &namedInfo) != 0 ||
        !sameFile(runningInfo, namedInfo)) {
        return std::nullopt;
    }
    if (!entry->holdsRecordedBytes(running.get(), runningInfo)) {
        return std::nullopt;
    }
    if (isRunning_ && mayRunForeignCode()) {
        return std::nullopt;
    }
    return record.teamIdentifier;
}

std::optional<fs::path> HostInstallation::appExecutable() const {
    const auto& root = prefix();
    if (!root) {
        return std::nullopt;
    }
    return *root / "bin" / "quorvel-app";
}

namespace ToolLocation {

std::vector<fs::path> candidatePaths(const std::optional<fs::path>& prefix,
                                     const std::optional<fs::path>& home) {
    std::vector<fs::path> candidates;
    if (prefix) {
        candidates.push_back(*prefix / "bin" / "quorvel");
    }
    candidates.emplace_back("/usr/local/bin/quorvel");
    if (home) {
        candidates.push_back(*home / ".local" / "bin" / "quorvel");
    }
    return candidates;
}

std::optional<fs::path> homeOfAccountEntry(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    // name:password:uid:gid:comment:home:shell
    std::size_t start = 0;
    for (int field = 0; field < 5; ++field) {
        const auto colon = line.find(':', start);
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        start = colon + 1;
    }
    const auto end = line.find(':', start);
    if (end == std::string_view::npos || line.find('\n') != std::string_view::npos) {
        return std::nullopt;
    }
    const fs::path home(line.substr(start, end - start));
    if (!home.is_absolute()) {
        return std::nullopt;
    }
    return home;
}

std::optional<fs::path> homeFromAccountLookup(uid_t user) {
    constexpr const char* lookup = "/usr/bin/getent";
    TrustedTool program{FileDescriptor(::open(lookup, O_RDONLY | O_CLOEXEC | O_NOCTTY)), lookup};
    if (!program.descriptor.isOpen()) {
        return std::nullopt;
    }
    try {
        const auto run = runTool(program, {"passwd", std::to_string(user)}, {64 * 1024, 4 * 1024});
        return run.status == 0 ? homeOfAccountEntry(run.standardOutput.text()) : std::nullopt;
    } catch (const CLIToolFailure&) {
        return std::nullopt;
    }
}

std::optional<fs::path> homeFolder() {
    if (const char* home = std::getenv("HOME")) {
        return fs::path(home);
    }
#ifdef QUORVEL_STATIC_C_LIBRARY
    // A static C library cannot load the system's account modules (systemd's
    // on Debian): one loaded beside it crashes the host. Its own reading of
    // the account files answers first, and an account kept elsewhere is
    // asked of getent, a program that loads those modules as any does.
    static const bool filesOnly = ::__nss_configure_lookup("passwd", "files") == 0;
    if (!filesOnly) {
        return homeFromAccountLookup(::getuid());
    }
#endif
    struct ::passwd entry {};
    struct ::passwd* found = nullptr;
    std::string buffer(16 * 1024, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return fs::path(found->pw_dir);
    }
#ifdef QUORVEL_STATIC_C_LIBRARY
    return homeFromAccountLookup(::getuid());
#else
    return std::nullopt;
#endif
}

std::optional<TrustedTool> resolveExecutable(const HostInstallation& installation,
                                             const std::optional<fs::path>& home) {
    // One reading of the record stands for both the host's and the tool's
    // identity: it is root's, and a second read could only see root's change.
    const auto record = installation.manifest();
    if (!record || !installation.currentTeamIdentifier(*record)) {
        return std::nullopt;
    }
    for (const auto& candidate : candidatePaths(installation.prefix(), home)) {
        // Opened through its links and known by what was opened: the file
        // checked is the one that runs, and no walk of the path's folders
        // one by one comes first.
        FileDescriptor descriptor(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        const auto path = descriptor.isOpen() ? openedPath(descriptor.get()) : std::nullopt;
        if (!path) {
            continue;
        }
        const auto* entry = record->executable(*path);
        if (entry == nullptr || entry->identifier != HostInstallation::toolIdentifier) {
            continue;
        }
        struct ::stat info {};
        if (::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || !isRootOwnedAndProtected(info) ||
            ::access(path->c_str(), X_OK) != 0) {
            continue;
        }
        if (!entry->holdsRecordedBytes(descriptor.get(), info)) {
            continue;
        }
        return TrustedTool{std::move(descriptor), *path};
    }
    return std::nullopt;
}

} // namespace ToolLocation

std::optional<std::string> readAll(int descriptor, std::size_t limit, std::optional<std::size_t> knownSize) {
    std::string text;
    if (knownSize && *knownSize < limit) {
        // Asked for a byte more than it holds, a file that gives exactly
        // its size has given all of it: no second read to find its end.
        text.resize(*knownSize + 1);
        ssize_t count = 0;
        do {
            count = ::read(descriptor, text.data(), text.size());
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            return std::nullopt;
        }
        text.resize(static_cast<std::size_t>(count));
        if (text.size() == *knownSize) {
            return text;
        }
    }
    char buffer[8192];
    while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return text;
        }
        if (text.size() + static_cast<std::size_t>(count) > limit) {
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace quorvel
