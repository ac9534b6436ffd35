/*
 * Works out which program a process runs and whether its file can be vouched for, through the
 * install's manifest or its place in a system folder. signingOf is the core: it opens the running
 * executable, ties it to a path, compares its digest with the manifest and last asks
 * mayRunForeignCode about the process. boundaryPeer instead starts from an identifier that a peer
 * states and checks the installed file. The manifest and the digests are cached under mutex_,
 * which is released during file reads and hashing.
 */
#include "Platform/CodeSigning/CodeSigning.hpp"

#include "Platform/Files/FileIO.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QUORVEL_INSTALL_PREFIX
#define QUORVEL_INSTALL_PREFIX "/usr/local"
#endif

namespace quorvel::platform {

namespace {

// At this size digest() empties the whole cache before adding an entry, which bounds memory at the
// cost of hashing again.
constexpr std::size_t maximumDigestCacheEntries = 256;

// Variables with which the dynamic loader runs code that is not the file's.
constexpr std::array<std::string_view, 3> loaderVariables = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

bool isUnderSystemFolder(std::string_view path) {
    for (const std::string_view folder : {"/usr/", "/bin/", "/sbin/"}) {
        if (path.starts_with(folder)) {
            return true;
        }
    }
    // /lib, /lib64, /libx32 and the like.
    if (path.starts_with("/lib")) {
        // The search starts at 1 to skip the leading slash. In "/lib64/x" it finds index 6, and 7
        // is below the size of 8; "/lib64/" fails because nothing follows the slash.
        const std::size_t slash = path.find('/', 1);
        return slash != std::string_view::npos && slash + 1 < path.size();
    }
    return false;
}

std::string fileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool sameFile(const struct ::stat& a, const struct ::stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads at its own offset with pread, so the descriptor's position neither matters nor moves. With
// full reads, 150000 bytes arrive as 65536, 65536 and 18928, then a count of 0 ends the loop. Any
// failure gives no digest, never one of a partial file.
std::optional<Sha256Digest> hashFile(int fd) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<char, 64 * 1024> buffer{};
    off_t offset = 0;
    while (true) {
        const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) {
            return std::nullopt;
        }
        offset += count;
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

} // namespace

// A file is hashed again only when its content may have changed.
CodeSigning::FileKey CodeSigning::digestKey(const struct ::stat& info) noexcept {
    return {static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            0,
            0};
}

CodeSigning::CodeSigning(std::filesystem::path manifestPath, std::filesystem::path procRoot)
    : manifestPath_(std::move(manifestPath)), processes_(std::move(procRoot)) {}

std::filesystem::path CodeSigning::installedManifestPath() {
    // The right-hand part must stay relative: with a leading slash, operator/ would drop the
    // prefix.
    return std::filesystem::path(QUORVEL_INSTALL_PREFIX) / "share/quorvel/code-identity.json";
}

std::optional<CodeIdentityManifest> CodeSigning::manifest() const {
    struct ::stat info {};
    if (::lstat(manifestPath_.c_str(), &info) != 0) {
        const std::lock_guard lock(mutex_);
        // The generation rises only when a manifest file was there before, so repeated calls with
        // the file absent do not keep raising it.
        if (manifestKey_) {
            ++manifestGeneration_;
        }
        manifestKey_.reset();
        manifest_.reset();
        return std::nullopt;
    }
    // The change time takes part as well, because a new owner or mode alters it but not the
    // modification time, and either can change whether the manifest is accepted.
    const FileKey key{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size),
                      info.st_mtim.tv_sec,
                      info.st_mtim.tv_nsec,
                      info.st_ctim.tv_sec,
                      info.st_ctim.tv_nsec};
    {
        const std::lock_guard lock(mutex_);
        // A refused manifest is cached too, as an empty manifest_ under its key, so the refusal is
        // logged again only after the file changes.
        if (manifestKey_ == key) {
            return manifest_;
        }
    }
    std::string reason;
    auto loaded = CodeIdentityManifest::loadTrusted(manifestPath_, &reason);
    if (!loaded && info.st_uid != 0) {
        // An install without root: unsigned by design, which is development
        // mode, not a fault.
        log_.notice("The code identity manifest " + manifestPath_.string() +
                    " is not root-owned, so this install is unsigned (development mode)");
    } else if (!loaded) {
        log_.error("The code identity manifest " + manifestPath_.string() + " is not used: " + reason);
    }
    const std::lock_guard lock(mutex_);
    // Another thread may have loaded the same file while the lock was free; comparing again makes
    // one change count once. If the file was replaced after the lstat, the older key is stored,
    // and the next call sees a difference and reloads.
    if (manifestKey_ != key) {
        ++manifestGeneration_;
    }
    manifestKey_ = key;
    manifest_ = std::move(loaded);
    return manifest_;
}

// manifest() runs first for its side effect: it notices a changed file and raises the counter. It
// takes mutex_ itself, so it has to finish before the lock here.
std::uint64_t CodeSigning::trustGeneration() const {
    (void)manifest();
    const std::lock_guard lock(mutex_);
    return manifestGeneration_;
}

std::optional<Sha256Digest> CodeSigning::digest(int fd, const FileKey& key) const {
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = digests_.find(key); found != digests_.end()) {
            return found->second;
        }
    }
    // Hashing runs without the lock, so two threads may hash the same file; emplace then keeps the
    // first result. Failures are not cached and are tried again.
    const auto computed = hashFile(fd);
    if (computed) {
        const std::lock_guard lock(mutex_);
        if (digests_.size() >= maximumDigestCacheEntries) {
            digests_.clear();
        }
        digests_.emplace(key, *computed);
    }
    return computed;
}

// Doubt counts as yes: an unknown tracer or an environment that cannot be read both give true.
// getauxval describes only the calling process, which is why that shortcut is tied to the current
// process ID.
bool CodeSigning::mayRunForeignCode(std::int32_t pid) const {
    const auto tracer = processes_.tracer(pid);
    if (!tracer || *tracer != 0) {
        return true;
    }
    // A set-group-ID process runs in the loader's secure mode, which ignores
    // these variables; its /proc environment still shows them.
    if (pid == ProcessInfo::currentProcessID() && ::getauxval(AT_SECURE) != 0) {
        return false;
    }
    return processes_.environmentNamesAny(pid, loaderVariables).value_or(true);
}

std::optional<SigningInformation> CodeSigning::signingInformation(std::int32_t pid) const {
    return signingOf(pid, nullptr);
}

std::optional<SigningInformation>
CodeSigning::signingInformationSighted(std::int32_t pid, const ExecutableSighting& seen) const {
    return signingOf(pid, &seen);
}

// No value means the process or its executable could not be looked up; a default
// SigningInformation means it was found but nothing vouches for it. `seen` may be null, and then
// the path is read from the process.
std::optional<SigningInformation> CodeSigning::signingOf(std::int32_t pid,
                                                         const ExecutableSighting* seen) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    // The lambda limits asUser to the open itself, so it is gone before the manifest is read.
    const files::Descriptor fd = [&] {
        const UserGroupReading asUser;
        return files::Descriptor(::open((processes_.procRoot() / std::to_string(pid) / "exe").c_str(),
                                        O_RDONLY | O_CLOEXEC | O_NOCTTY));
    }();
    if (!fd.isOpen()) {
        return std::nullopt;
    }
    // A link read before the open names, should the process have run an
    // exec() in between, the file it ran before: the check below then
    // finds that path no longer names the file that runs.
    const auto path = seen != nullptr ? std::optional(seen->path) : processes_.executablePath(pid);
    struct ::stat running {};
    if (!path || ::fstat(fd.get(), &running) != 0) {
        return std::nullopt;
    }
    // The path must still name the file that runs, and no one but root may
    // be able to change that file.
    if (!S_ISREG(running.st_mode) || !isRootOwnedAndProtected(running.st_uid, running.st_mode)) {
        return SigningInformation{};
    }
    // A sighting brings its own path, so its recorded device and inode must match the running
    // file; without a recorded file nothing ties the two together. Otherwise the path is looked up
    // now, with lstat, so that a symbolic link does not pass for its target.
    if (seen != nullptr) {
        if (!seen->file || seen->file->device != static_cast<std::uint64_t>(running.st_dev) ||
            seen->file->inode != static_cast<std::uint64_t>(running.st_ino)) {
            return SigningInformation{};
        }
    } else if (struct ::stat named{}; ::lstat(path->c_str(), &named) != 0 || !sameFile(named, running)) {
        return SigningInformation{};
    }
    std::optional<SigningInformation> signing;
    if (const auto manifest = this->manifest()) {
        if (const auto* entry = manifest->executable(*path)) {
            // The digest is taken from the open descriptor, so it covers the file that runs. A
            // failed hash is an empty optional, which never equals the recorded digest.
            if (digest(fd.get(), digestKey(running)) == entry->sha256) {
                signing = SigningInformation{entry->identifier, manifest->teamIdentifier,
                                             manifest->signingIdentity, false};
            }
        }
    }
    if (!signing && isUnderSystemFolder(*path)) {
        signing = SigningInformation{fileName(*path), std::nullopt, std::nullopt, true};
    }
    // Comes last and covers both manifest and system programs: a genuine file does not speak for a
    // process that is traced or started with loader variables.
    if (!signing || mayRunForeignCode(pid)) {
        return SigningInformation{};
    }
    return signing;
}

std::optional<SigningInformation> CodeSigning::ownSigningInformation() const {
    return signingInformation(ProcessInfo::currentProcessID());
}

std::optional<BoundaryPeer> CodeSigning::boundaryPeer(std::uint32_t groupID,
                                                      std::string_view statedIdentifier) const {
    // Group 0 is root's, never a boundary of ours.
    if (groupID == 0) {
        return std::nullopt;
    }
    const auto manifest = this->manifest();
    if (!manifest) {
        return std::nullopt;
    }
    // The stated identifier only selects an entry; the answer rests on the checks of the installed
    // file that follow.
    const auto* entry = manifest->executableWithIdentifier(statedIdentifier);
    if (entry == nullptr) {
        return std::nullopt;
    }
    const files::Descriptor fd(::open(entry->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    struct ::stat info {};
    if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !isRootOwnedAndProtected(info.st_uid, info.st_mode) || (info.st_mode & S_ISGID) == 0 ||
        info.st_gid != groupID) {
        return std::nullopt;
    }
    // Owner, mode and group are tested before this, so a file that fails them is not hashed.
    if (digest(fd.get(), digestKey(info)) != entry->sha256) {
        return std::nullopt;
    }
    return BoundaryPeer{entry->path, SigningInformation{entry->identifier, manifest->teamIdentifier,
                                                        manifest->signingIdentity, false}};
}

} // namespace quorvel::platform
