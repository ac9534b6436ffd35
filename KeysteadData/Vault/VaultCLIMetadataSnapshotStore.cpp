#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Longer than any file system's timestamp tick (FAT's is two seconds).
constexpr std::int64_t kSettledNanoseconds = 3'000'000'000;

std::int64_t nanosecondsOf(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Whether two texts differ at most in the ranges given, the value of
// "savedAt" in each: comparing the texts costs far less than keeping a copy
// of the whole snapshot to compare with.
bool sameApartFrom(std::string_view a, std::pair<std::size_t, std::size_t> inA, std::string_view b,
                   std::pair<std::size_t, std::size_t> inB) {
    return a.substr(0, inA.first) == b.substr(0, inB.first) && a.substr(inA.second) == b.substr(inB.second);
}

VaultCLIMetadataSnapshotStore::Revision revisionOf(const struct stat& status) {
    return {true,
            static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size),
            nanosecondsOf(status.st_mtim),
            nanosecondsOf(status.st_ctim),
            0};
}

[[noreturn]] void fail(const char* step, const fs::path& path, std::error_code error) {
    throw fs::filesystem_error(step, path, error);
}

} // namespace

// The application-support folder of this system is "Quorvel" inside the
// user's data folder; the snapshot path names "Quorvel" itself.
VaultCLIMetadataSnapshotStore::VaultCLIMetadataSnapshotStore()
    : VaultCLIMetadataSnapshotStore(platform::paths::applicationSupportDirectory().parent_path()) {}

VaultCLIMetadataSnapshotStore::VaultCLIMetadataSnapshotStore(fs::path applicationSupportDirectory)
    : applicationSupportDirectory_(std::move(applicationSupportDirectory)) {}

fs::path VaultCLIMetadataSnapshotStore::fileURL() const {
    return applicationSupportDirectory_ / "Quorvel" / "CLI" / "vault_metadata_snapshot.json";
}

void VaultCLIMetadataSnapshotStore::save(const VaultCLIMetadataSnapshot& snapshot) {
    const std::lock_guard lock(textsMutex_);
    auto text = snapshot.toJsonText(texts_);
    write(std::move(text), texts_.savedAtRange());
}

void VaultCLIMetadataSnapshotStore::saveLists(const VaultCLIMetadataSnapshotLists& lists) {
    const std::lock_guard lock(textsMutex_);
    spliced_.update(lists);
    const fs::path path = fileURL();
    const auto revision = spliced_.revision();
    // Only the time would change: the file written last says the same.
    if (writtenRevision_ == revision && fs::exists(path)) {
        return;
    }
    prepareFolder(path.parent_path());
    // The parts are written where they lie: joining a long snapshot first
    // would cost as much as writing it.
    const auto parts = spliced_.parts();
    std::vector<std::span<const std::uint8_t>> bytes;
    bytes.reserve(parts.size());
    for (const auto part : parts) {
        bytes.push_back(platform::crypto::bytesOf(part));
    }
    lastText_.reset();
    writtenRevision_.reset();
    files::replaceAtomically(path, bytes, {.mode = kFileMode});
    writtenRevision_ = revision;
}

bool VaultCLIMetadataSnapshotStore::prepareLists(const VaultCLIMetadataSnapshotLists& lists) {
    const std::lock_guard lock(textsMutex_);
    spliced_.update(lists);
    return true;
}

void VaultCLIMetadataSnapshotStore::prepareFolder(const fs::path& folder) {
    if (const auto error = files::createDirectories(folder, kFolderMode)) {
        fail("create folder", folder, error);
    }
    // A folder left wider by an older version is closed before anything is
    // written into it; failing to do so is not worth failing the save.
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
}

void VaultCLIMetadataSnapshotStore::write(std::string text, std::pair<std::size_t, std::size_t> savedAt) {
    const fs::path path = fileURL();
    // Only the time would change: the file written last says the same.
    if (lastText_ && sameApartFrom(*lastText_, lastSavedAt_, text, savedAt) && fs::exists(path)) {
        return;
    }
    prepareFolder(path.parent_path());
    // Whatever mode an older file had does not carry over.
    lastText_.reset();
    writtenRevision_.reset();
    files::replaceAtomically(path, platform::crypto::bytesOf(text), {.mode = kFileMode});
    lastText_ = std::move(text);
    lastSavedAt_ = savedAt;
}

VaultCLIMetadataSnapshotStore::HeldFile::~HeldFile() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

std::optional<VaultCLIMetadataSnapshotStore::Revision> VaultCLIMetadataSnapshotStore::revision() const {
    const fs::path path = fileURL();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Revision{};
        }
        return std::nullopt;
    }
    const std::lock_guard lock(heldMutex_);
    // The file held is still there, as it was when it was first held.
    if (held_.descriptor >= 0) {
        Revision found = revisionOf(status);
        found.heldFile = held_.revision.heldFile;
        if (found == held_.revision) {
            return held_.revision;
        }
    }
    // Another file, or the one held changed: held from now on under a name
    // of its own, named by what was opened rather than by the path's look
    // a moment before.
    if (held_.descriptor >= 0) {
        ::close(held_.descriptor);
        held_.descriptor = -1;
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened {};
    if (descriptor >= 0 && ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode)) {
        held_.descriptor = descriptor;
        held_.revision = revisionOf(opened);
        held_.revision.heldFile = ++heldFiles_;
        return held_.revision;
    }
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    // Not held: the times alone name it, once no later write can share them.
    // The clock the file system stamps with, read after the file: a write
    // later than this reads a later time.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const Revision revision = revisionOf(status);
    // Every write of the document stamps its modification time; the
    // change time only adds to the name.
    if (nanosecondsOf(now) - revision.modifiedNanoseconds < kSettledNanoseconds) {
        return std::nullopt;
    }
    return revision;
}

std::optional<VaultCLIMetadataSnapshot> VaultCLIMetadataSnapshotStore::load() const {
    const fs::path path = fileURL();
    std::error_code error;
    const auto text = files::readTextFile(path, error);
    if (!text) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            return std::nullopt;
        }
        fail("read snapshot", path, error);
    }
    return VaultCLIMetadataSnapshot::fromJson(platform::json::parse(*text));
}

} // namespace quorvel
