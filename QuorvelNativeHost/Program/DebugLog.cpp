/*
 * Appends one timestamped line per message to a log file, and gives up quietly when logging is off
 * or a step fails. The environment is read once, when the object is built; after that, log goes
 * the whole way for each message: make and check the folder, open the file through that folder's
 * descriptor, write. The object keeps only the switch and the path, so a folder removed between
 * two messages is simply made again.
 */
#include "DebugLog.hpp"

#include "QuorvelNativeHostCore/CodeIdentity.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Makes `folder` and its missing parents, each new one 0700; the folder
// itself must be a directory of this user's, not a link.
FileDescriptor openFolder(const fs::path& folder) {
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // Parts that already exist answer EEXIST, as / and /home do for /home/ada/.local, and the
        // walk goes on.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return FileDescriptor();
        }
    }
    // The owner is read from the open descriptor, not from the path, so the check and the later
    // openat concern the same folder.
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct ::stat info {};
    if (!descriptor.isOpen() || ::fstat(descriptor.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        return FileDescriptor();
    }
    return descriptor;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

DebugLog DebugLog::fromEnvironment() {
    const bool enabled = std::getenv(std::string(variable).c_str()) != nullptr;
    return DebugLog(enabled, enabled ? defaultFolder() : std::nullopt);
}

DebugLog::DebugLog(bool enabled, std::optional<fs::path> folder)
    : enabled_(enabled), folder_(std::move(folder)) {}

std::optional<fs::path> DebugLog::defaultFolder() {
    // An empty or relative value falls through to the home folder: an empty one starts with the
    // terminator, not a slash.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return fs::path(state) / "quorvel";
    }
    if (const auto home = ToolLocation::homeFolder()) {
        return *home / ".local" / "state" / "quorvel";
    }
    return std::nullopt;
}

void DebugLog::log(std::string_view message) const noexcept {
    if (!enabled_ || !folder_) {
        return;
    }
    try {
        const auto folder = openFolder(*folder_);
        if (!folder.isOpen()) {
            return;
        }
        const FileDescriptor file(::openat(folder.get(), std::string(fileName).c_str(),
                                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) {
            return;
        }
        const std::string line = "[" + timestamp() + "] " + std::string(message) + "\n";
        std::size_t written = 0;
        // write may take only part of the line, so the next call starts at written; an interrupted
        // call is tried again.
        while (written < line.size()) {
            const ssize_t count = ::write(file.get(), line.data() + written, line.size() - written);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            written += static_cast<std::size_t>(count);
        }
    } catch (...) {
        // A log that cannot be written never changes a reply.
    }
}

} // namespace quorvel
