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

} // namespace quorvel::platform::paths
