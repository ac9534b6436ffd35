/*
 * Picks the folder from the environment, creates it if missing, then checks what stands at that
 * path, since creation alone proves nothing about a folder that was already there.
 */
#include "Platform/Files/PrivateTemporaryDirectory.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel::platform::paths {

std::filesystem::path privateTemporaryDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Unset, empty and relative values all take the fallback; a relative one would depend on the
    // working directory.
    const std::filesystem::path folder = runtime != nullptr && *runtime == '/'
                                             ? std::filesystem::path(runtime) / "quorvel" / "tmp"
                                             : dotQuorvelDirectory() / "run" / "tmp";
    if (const std::error_code error = files::createDirectories(folder, 0700)) {
        throw std::system_error(error, "create private temporary folder");
    }
    struct stat info {};
    // lstat does not follow a symbolic link at the final name, so a link fails S_ISDIR below.
    if (::lstat(folder.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "inspect private temporary folder");
    }
    // Mode 0750 fails, as 0750 & 077 is 050; 0700 leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                "private temporary folder is not private");
    }
    return folder;
}

} // namespace quorvel::platform::paths
