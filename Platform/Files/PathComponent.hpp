#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform::paths {

// The name a path ends in, trailing slashes ignored: "/usr/bin/" is "bin",
// "/" stays "/", a name without a slash is itself. Text only: nothing on
// disk is asked.
inline std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// Whether the path is absolute, below the root, with no empty, "." or ".."
// part and no trailing slash: one that lexical normalisation gives back
// unchanged. Lets a reader of a hundred thousand journal paths skip
// building a path object for each one that needs nothing done.
inline bool isPlainAbsolutePath(std::string_view path) noexcept {
    if (path.size() < 2 || path.front() != '/') {
        return false;
    }
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t found = path.find('/', start);
        const std::size_t end = found == std::string_view::npos ? path.size() : found;
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace quorvel::platform::paths
