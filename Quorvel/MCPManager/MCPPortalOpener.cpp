/*
 * Hands a link to the desktop opener by way of a short-lived HTML page. Opening runs in a fixed
 * order: check the link, prepare the folder, write the page, launch the opener, then record the
 * page with its expiry. A background thread sleeps until the earliest expiry and deletes what is
 * due; the mutex guards the list and the stop flag it shares with the callers. Destruction stops
 * that thread first and then deletes the remaining pages.
 */
#include "Quorvel/MCPManager/MCPPortalOpener.hpp"

#include "Platform/DesktopLaunch/DesktopLaunch.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Process/Process.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

const platform::Log& openerLog() {
    static const platform::Log log("MCPManager");
    return log;
}

// A JavaScript string literal that no HTML parser can end early.
std::string scriptString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed, and a byte above 0x7f would then be negative and pass for a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'' || byte < 0x20 ||
            byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool isLoopbackLink(const std::string& link) {
    static constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!link.starts_with(prefix) || link.size() > 4096) {
        return false;
    }
    // Bytes 0x21 to 0x7e pass; spaces, control characters and anything outside ASCII are refused.
    for (const char c : link) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
            return false;
        }
    }
    return true;
}

std::error_code writePage(const fs::path& path, const std::string& text) {
    // O_EXCL refuses a name that already exists, and the mode given at creation means the page is
    // at no moment readable by others. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return {errno, std::system_category()};
    }
    // Made by an app that runs with the install's group, it is still the
    // user's own file.
    platform::files::restoreUserGroup(fd);
    std::size_t written = 0;
    while (written < text.size()) {
        const auto count = ::write(fd, text.data() + written, text.size() - written);
        // A write may take only part of the text, so the loop continues from the count so far; an
        // interrupted call is simply repeated.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // Taken before close and unlink, either of which may overwrite errno.
            const std::error_code error(errno, std::system_category());
            ::close(fd);
            ::unlink(path.c_str());
            return error;
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::error_code error(errno, std::system_category());
        ::unlink(path.c_str());
        return error;
    }
    return {};
}

// The folder, ours alone; made when missing.
std::error_code prepareFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return error;
    }
    struct ::stat info {};
    // lstat looks at the name itself, so a link in the folder's place fails the directory test
    // below even if it leads to a directory.
    if (::lstat(folder.c_str(), &info) != 0) {
        return {errno, std::system_category()};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::make_error_code(std::errc::permission_denied);
    }
    // Only folders with group or other bits are changed: 0755 leaves 055 under the mask and is set
    // to 0700, while 0700 leaves nothing and is not touched.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

} // namespace

MCPPortalOpener::MCPPortalOpener(Options options) : options_(std::move(options)) {
    // Started in the body, when the mutex, the condition and the list the thread uses already
    // exist.
    remover_ = std::thread([this] { removeExpired(); });
}

MCPPortalOpener::~MCPPortalOpener() {
    {
        // Set under the mutex so that the thread cannot miss the change between testing the flag
        // and starting to wait.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    remover_.join();
    // After the join no other thread of this object uses the list, so it is read without the lock.
    for (const auto& kept : kept_) {
        std::error_code ignored;
        fs::remove(kept.page, ignored);
    }
}

MCPPortalOpener::Options MCPPortalOpener::defaultOptions() {
    Options options;
    options.folder = platform::paths::runtimeDirectory();
    options.program = platform::DesktopLaunch::desktopOpener();
    return options;
}

// location.replace puts the link in place of the page in the browser's history, so going back does
// not run the redirect again.
std::string MCPPortalOpener::redirectPage(const std::string& link) {
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"referrer\" content=\"no-referrer\"><title>Quorvel MCP Manager</title>"
           "<script>location.replace(" +
           scriptString(link) + ");</script></head><body></body></html>\n";
}

std::error_code MCPPortalOpener::open(const std::string& link) {
    if (!isLoopbackLink(link)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (const auto error = prepareFolder(options_.folder)) {
        return error;
    }
    // A random name gives each call its own page, which the exclusive creation in writePage relies
    // on.
    const fs::path page =
        options_.folder / ("mcp-portal-" + platform::Uuid::random().lowercaseString() + ".html");
    if (const auto error = writePage(page, redirectPage(link))) {
        return error;
    }
    std::error_code error;
    // Dropped at once: the opener runs on, and is reaped when it ends.
    const auto opener = platform::Process::launch({.executable = options_.program,
                                                   .arguments = {page.string()},
                                                   .standardInput = platform::StandardStream::null,
                                                   .standardOutput = platform::StandardStream::null},
                                                  error);
    if (!opener) {
        // The page is not on the list yet, so nothing else would delete it.
        std::error_code ignored;
        fs::remove(page, ignored);
        openerLog().error("Cannot start " + options_.program.string() +
                          " to open the MCP portal: " + error.message());
        return error;
    }
    {
        const std::lock_guard lock(mutex_);
        // The keeping time counts from after the launch. The notification below is needed because
        // the thread may be waiting with no deadline at all.
        kept_.push_back({page, std::chrono::steady_clock::now() + options_.keep});
    }
    changed_.notify_all();
    return {};
}

void MCPPortalOpener::removeExpired() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        // One pass deletes the due pages and finds the earliest expiry among the rest. With
        // expiries at 10 and 40 seconds and a wake-up at 12, the first page goes and the next wait
        // lasts until 40.
        for (auto entry = kept_.begin(); entry != kept_.end();) {
            if (entry->until <= now) {
                std::error_code ignored;
                fs::remove(entry->page, ignored);
                entry = kept_.erase(entry);
            } else {
                next = std::min(next, entry->until);
                ++entry;
            }
        }
        // The maximum stands for an empty list. Both waits release the mutex, so open can add a
        // page meanwhile, and any wake-up, even a spurious one, just runs the pass again.
        if (next == std::chrono::steady_clock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, next);
        }
    }
}

} // namespace quorvel
