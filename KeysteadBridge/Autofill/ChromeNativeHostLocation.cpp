#include "KeysteadBridge/Autofill/ChromeNativeHostLocation.hpp"

#include <system_error>

namespace quorvel::ChromeNativeHostLocation {

std::optional<std::filesystem::path> executableURL(const std::filesystem::path& appBundle) {
    if (appBundle.empty()) {
        return std::nullopt;
    }
    auto location = appBundle / relativePath;
    std::error_code error;
    // A dangling link is nothing a process could have been started from.
    if (!std::filesystem::exists(location, error)) {
        return std::nullopt;
    }
    return location;
}

} // namespace quorvel::ChromeNativeHostLocation
