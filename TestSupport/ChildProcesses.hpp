#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// A spawn returns once the child's new image is mapped, a moment before the
// kernel has laid out its arguments, so a test that reads another process's
// arguments right away can see none on a busy machine. Waits until they show,
// the process is gone, or ten seconds pass.
inline bool hasEnded(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    char text[512] = {};
    const ssize_t count = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const std::string stat(text, count > 0 ? static_cast<std::size_t>(count) : 0);
    const auto end = stat.rfind(')');
    return end == std::string::npos || stat.compare(end, 3, ") Z") == 0 || stat.compare(end, 3, ") X") == 0;
}

inline void waitForArguments(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        char byte = 0;
        const ssize_t count = ::read(fd, &byte, 1);
        ::close(fd);
        if (count != 0 || hasEnded(pid)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What process `pid` holds open of the files whose paths begin with
// `prefix`, as the kernel names them: a file unlinked while a descriptor of
// it stays open shows as "... (deleted)".
inline std::vector<std::string> openFilesOf(pid_t pid, const std::string& prefix) {
    std::vector<std::string> held;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code unreadable;
        auto target = std::filesystem::read_symlink(entry->path(), unreadable).string();
        if (!unreadable && target.starts_with(prefix)) {
            held.push_back(std::move(target));
        }
    }
    return held;
}

} // namespace quorvel::testing
