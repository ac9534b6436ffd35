/*
 * Works out an install's prefix from the names in an executable's path alone, without looking at
 * the disk.
 */
#include "Quorvel/Runtime/InstalledLayout.hpp"

namespace quorvel {

InstalledLayout InstalledLayout::forExecutable(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    if (executable.filename() == "quorvel-app" && folder.filename() == "bin") {
        return {folder.parent_path()};
    }
    const auto name = executable.filename();
    const bool helper = name == "quorvel-headless" || name == "quorvel-bridge-panels" ||
                        name == "quorvel-ssh-agent" || name == "quorvel-ssh-agent-panels";
    // /usr/libexec/quorvel/quorvel-headless gives /usr; the same name in /build/out falls through
    // and gives /build/out.
    if (helper && folder.filename() == "quorvel" && folder.parent_path().filename() == "libexec") {
        return {folder.parent_path().parent_path()};
    }
    return {folder};
}

} // namespace quorvel
