/*
 * Brings vault folder paths to one form and tests whether one lies within another, by plain text
 * comparison without touching a file system.
 */
#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel::VaultFolderPath {

std::optional<std::string> normalized(std::optional<std::string_view> optionalPath) {
    if (!optionalPath) {
        return std::nullopt;
    }
    const std::string_view path = *optionalPath;
    std::string result;
    std::size_t start = 0;
    // `<=` lets one last, empty component through after a final "/", which is then dropped: " Work
    // // Mail/" gives "Work/Mail".
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string component = platform::text::trimWhitespace(path.substr(start, slash - start));
        if (!component.empty()) {
            if (!result.empty()) {
                result += '/';
            }
            result += component;
        }
        start = slash + 1;
    }
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

// The "/" test keeps "Workshop" from counting as under "Work"; the size test before it keeps the
// index in range.
bool isAtOrUnder(std::string_view path, std::string_view folder) noexcept {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

} // namespace quorvel::VaultFolderPath
