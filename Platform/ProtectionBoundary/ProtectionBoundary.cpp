/*
 * Works out where an install draws its protection boundary and whether this process stands behind
 * it, then prepares folders accordingly. The executable's location leads to a manifest, the
 * manifest to a group and folders, and holding that group yields a ProtectionBoundary; the result
 * is computed once and shared through current(). Data goes to a folder per user inside the
 * protected folder when there is a boundary, and to the application support folder otherwise. The
 * folder checks return false with a reason in an optional string, and choosing a data directory
 * does not create it, so prepareDataFolder has to run before use.
 */
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include "Platform/CodeSigning/CodeIdentityManifest.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

const Log& boundaryLog() {
    static const Log log("ProtectionBoundary");
    return log;
}

std::string octal(mode_t mode) {
    // The mask drops the file type and keeps the permission and special bits: 040700 prints as
    // "0700", and with the set-group-ID bit as "2700".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Always returns false, so a check can report its reason and fail in one statement. A null
// `problem` drops the reason.
bool refuse(std::string* problem, std::string why) {
    if (problem != nullptr) {
        *problem = std::move(why);
    }
    return false;
}

std::string systemError(int error) {
    return std::generic_category().message(error);
}

std::optional<gid_t> groupNamed(const std::string& name) {
    std::vector<char> buffer(16 * 1024);
    group entry{};
    group* found = nullptr;
    while (true) {
        const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. The buffer grows fourfold from 16 KiB to 64 KiB, 256
        // KiB and 1 MiB; an entry too large even for that is treated as no group.
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return entry.gr_gid;
    }
}

bool holdsGroup(gid_t wanted) {
    // The effective group is checked by itself because getgroups() need not include it, and it is
    // the one a set-group-ID program gains.
    if (::getegid() == wanted) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // The first call only asked for the count. Should this one fail, it returns -1, the loop does
    // not run and the group counts as not held.
    const int listed = ::getgroups(count, groups.data());
    for (int index = 0; index < listed; ++index) {
        if (groups[static_cast<std::size_t>(index)] == wanted) {
            return true;
        }
    }
    return false;
}

// The protected folder as an install leaves it: only root can change what
// is in it, and no one outside the group reaches into it.
bool checkProtectedFolder(const ProtectionBoundary& boundary, std::string* problem) {
    const fs::path& folder = boundary.folder();
    struct ::stat info {};
    // lstat() does not follow a link in the last part of the path, so a link in place of the
    // folder fails the folder test below.
    if (::lstat(folder.c_str(), &info) != 0) {
        // Kept at once, since building the message may change errno.
        const int error = errno;
        if (error == ENOENT) {
            return refuse(problem, "the protected folder " + folder.string() +
                                       " is missing; install Quorvel again as root to make it");
        }
        return refuse(problem,
                      "cannot examine the protected folder " + folder.string() + ": " + systemError(error));
    }
    if (!S_ISDIR(info.st_mode)) {
        return refuse(problem, "the protected folder " + folder.string() + " is not a folder");
    }
    // All three conditions must hold: with the right owner and group, mode 0750 passes and 0755 is
    // refused because others could still read and enter.
    if (info.st_uid != 0 || info.st_gid != boundary.groupID() || (info.st_mode & S_IRWXO) != 0) {
        return refuse(problem, "the protected folder " + folder.string() +
                                   " must belong to root and the group " + boundary.group() +
                                   " and be closed to others (it is owned by " + std::to_string(info.st_uid) +
                                   ":" + std::to_string(info.st_gid) + ", mode " + octal(info.st_mode) + ")");
    }
    return true;
}

bool prepareUserFolder(const fs::path& folder, const ProtectionBoundary& boundary, std::string* problem) {
    // The parent is checked before anything is created in it.
    if (!checkProtectedFolder(boundary, problem)) {
        return false;
    }
    // An existing folder is not an error: it goes through the same checks below as one just made,
    // which also settles two programs creating it at once.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The protected folder's set-group-ID bit is inherited; the user's
        // folder needs neither that nor anything the umask left out.
        if (::chmod(folder.c_str(), 0700) != 0) {
            // Saved before rmdir() can overwrite it. Removing the folder lets the next start try
            // again from the beginning.
            const int error = errno;
            ::rmdir(folder.c_str());
            return refuse(problem, "cannot make " + folder.string() + " private: " + systemError(error));
        }
    } else if (errno != EEXIST) {
        return refuse(problem, "cannot create " + folder.string() + ": " + systemError(errno));
    }
    struct ::stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return refuse(problem, "cannot examine " + folder.string() + ": " + systemError(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return refuse(problem, folder.string() + " is not a folder");
    }
    if (info.st_uid != ::getuid()) {
        return refuse(problem, folder.string() + " belongs to the user with id " +
                                   std::to_string(info.st_uid) + ", not to this user");
    }
    // The first start of a user's programs makes the folder in several of
    // them at once: one that finds it made by another may find it before
    // that one took the inherited set-group-ID bit off. Only the group's
    // programs reach into the protected folder, so the folder is one of
    // ours and is finished here.
    if ((info.st_mode & 07777) == (S_ISGID | 0700) && ::chmod(folder.c_str(), 0700) == 0) {
        // Keeps the copy in step with the chmod() just made, 02700 becoming 0700, so the check
        // below passes without examining the folder again. If chmod() fails, the bit stays and the
        // folder is refused.
        info.st_mode &= ~static_cast<mode_t>(S_ISGID);
    }
    if ((info.st_mode & 07777) != 0700) {
        return refuse(problem, folder.string() + " has mode " + octal(info.st_mode) + ", not 0700");
    }
    return true;
}

bool prepareOtherFolder(const fs::path& folder, std::string* problem) {
    if (const auto error = files::createDirectories(folder, 0700)) {
        return refuse(problem, "cannot create " + folder.string() + ": " + error.message());
    }
    struct ::stat info {};
    // Follows a link, unlike the check of the user folder, so a data folder may be a link to a
    // folder of this user.
    if (::stat(folder.c_str(), &info) != 0) {
        return refuse(problem, "cannot examine " + folder.string() + ": " + systemError(errno));
    }
    if (info.st_uid != ::getuid()) {
        return refuse(problem, folder.string() + " belongs to the user with id " +
                                   std::to_string(info.st_uid) + ", not to this user");
    }
    // A looser mode is corrected rather than refused: an existing 0755 folder becomes 0700. The
    // owner is checked first, so another user's folder is reported as such.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return refuse(problem, "cannot make " + folder.string() + " private: " + systemError(errno));
    }
    return true;
}

} // namespace

ProtectionBoundarySettings ProtectionBoundarySettings::ofInstall(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    std::optional<fs::path> prefix;
    // Two layouts are recognised, and both lead to the same prefix: "/usr/bin/app" and
    // "/usr/libexec/quorvel/app" each give "/usr". From another place, such as a build folder, the
    // default settings are returned.
    if (folder.filename() == "bin") {
        prefix = folder.parent_path();
    } else if (folder.filename() == "quorvel" && folder.parent_path().filename() == "libexec") {
        prefix = folder.parent_path().parent_path();
    }
    if (!prefix) {
        return {};
    }
    const auto manifest = CodeIdentityManifest::loadTrusted(*prefix / "share/quorvel/code-identity.json");
    // The manifest counts only if it lists this very executable and names both the group and the
    // protected folder; a partial one is ignored as a whole. The socket folder is optional.
    if (!manifest || manifest->executable(executable.string()) == nullptr || !manifest->boundaryGroup ||
        !manifest->protectedFolder) {
        return {};
    }
    ProtectionBoundarySettings settings{*manifest->boundaryGroup, *manifest->protectedFolder};
    if (manifest->socketFolder) {
        settings.socketFolder = *manifest->socketFolder;
    }
    return settings;
}

ProtectionBoundary::ProtectionBoundary(std::string group, std::uint32_t groupID, fs::path folder,
                                       std::optional<fs::path> socketFolder)
    : group_(std::move(group)), groupID_(groupID), folder_(std::move(folder)),
      socketFolder_(std::move(socketFolder)) {}

std::optional<ProtectionBoundary>
ProtectionBoundary::forSettings(const ProtectionBoundarySettings& settings) {
    const auto groupID = groupNamed(settings.group);
    // An unknown group and one this process does not hold give the same result, no boundary.
    if (!groupID || !holdsGroup(*groupID)) {
        return std::nullopt;
    }
    return ProtectionBoundary(settings.group, *groupID, settings.folder, settings.socketFolder);
}

// Does not ask whether this process holds the group, so a program outside the boundary can also
// learn the service's socket folder and group id. An install without a socket folder gives none.
std::optional<BoundaryService> boundaryServiceOfInstall(const fs::path& executable) {
    const auto settings = ProtectionBoundarySettings::ofInstall(executable);
    if (!settings.socketFolder) {
        return std::nullopt;
    }
    const auto groupID = groupNamed(settings.group);
    if (!groupID) {
        return std::nullopt;
    }
    return BoundaryService{*settings.socketFolder, *groupID};
}

namespace {

// Where this process's install draws the boundary, and whether the process
// stands behind it; the executable and the groups of a process stay as they
// are, so this is worked out once.
struct ProcessBoundary {
    ProtectionBoundarySettings settings;
    std::optional<ProtectionBoundary> boundary;
};

const ProcessBoundary& processBoundary() {
    // A function-local static is initialised once even when several threads arrive together, and
    // lives until the program ends, so references handed out by current() stay valid. If the
    // executable's path is not found, the default settings are used.
    static const ProcessBoundary state = [] {
        ProcessBoundary result;
        if (const auto executable = ProcessInfo().executablePath(ProcessInfo::currentProcessID())) {
            result.settings = ProtectionBoundarySettings::ofInstall(*executable);
        }
        result.boundary = ProtectionBoundary::forSettings(result.settings);
        return result;
    }();
    return state;
}

} // namespace

const std::optional<ProtectionBoundary>& ProtectionBoundary::current() {
    return processBoundary().boundary;
}

fs::path ProtectionBoundary::userFolder() const {
    // The folder is named by the numeric real user id, for example "1000". A set-group-ID start
    // leaves that id alone, so programs of one user share one folder.
    return folder_ / std::to_string(::getuid());
}

fs::path protectedDataDirectory() {
    if (const auto& boundary = ProtectionBoundary::current()) {
        return boundary->userFolder();
    }
    fs::path folder = paths::applicationSupportDirectory();
    static std::once_flag logged;
    // The notice is logged once per process, however often the directory is asked for.
    std::call_once(logged, [&] {
        boundaryLog().notice("Development mode: this process does not hold the group " +
                             processBoundary().settings.group + ", so the vault in " + folder.string() +
                             " is not protected from other programs of this user");
    });
    return folder;
}

std::optional<fs::path> protectedDefaultsFolder() {
    const auto& boundary = ProtectionBoundary::current();
    if (!boundary) {
        return std::nullopt;
    }
    std::string problem;
    if (!prepareDataFolder(boundary->userFolder(), *boundary, &problem)) {
        // The settings then cannot be read or written, which leaves every
        // one of them at its default.
        boundaryLog().error("The settings folder cannot be used: " + problem);
    }
    // The path is returned even when preparing the folder failed; none means only that there is no
    // boundary.
    return boundary->userFolder() / "defaults";
}

bool prepareDataFolder(const fs::path& folder, const std::optional<ProtectionBoundary>& boundary,
                       std::string* problem) {
    // The strict checks apply just to the user's own folder behind the boundary. The paths are
    // compared as text, so another spelling that leads there through a link takes the other
    // branch.
    if (boundary && folder == boundary->userFolder()) {
        return prepareUserFolder(folder, *boundary, problem);
    }
    return prepareOtherFolder(folder, problem);
}

bool prepareDataFolder(const fs::path& folder, std::string* problem) {
    return prepareDataFolder(folder, ProtectionBoundary::current(), problem);
}

bool isUsableDataFile(const fs::path& path, std::string* problem) {
    struct ::stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        // A missing file is usable, as it can still be created. Other failures to examine it are
        // refused with the reason.
        return error == ENOENT ||
               refuse(problem, "cannot examine " + path.string() + ": " + systemError(error));
    }
    // As lstat() was used, a symbolic link is refused here even when it leads to a regular file.
    if (!S_ISREG(info.st_mode)) {
        return refuse(problem, path.string() + " is not a regular file");
    }
    if (info.st_uid != ::getuid()) {
        return refuse(problem, path.string() + " belongs to the user with id " + std::to_string(info.st_uid) +
                                   ", not to this user");
    }
    return true;
}

std::error_code protectProcessSecrets() {
    // Both the soft and the hard limit become 0, so the process cannot raise its core dump limit
    // again without privilege. Child processes inherit this.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        return {errno, std::generic_category()};
    }
    // A process that is not dumpable also cannot be attached to with ptrace() by the user's
    // ordinary programs. This is set only behind the boundary, so a development run can still be
    // debugged.
    if (ProtectionBoundary::current() && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

} // namespace quorvel::platform
