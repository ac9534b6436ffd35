#include "Platform/XPC/XPCServiceSocket.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/XPC/detail/XPCSocket.hpp"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform::XPCServiceSocket {

namespace {

constexpr std::size_t maximumServiceNameLength = 100;

bool isNameCharacter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

bool isValidServiceName(std::string_view name) noexcept {
    if (name.empty() || name.size() > maximumServiceNameLength || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        if (!isNameCharacter(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::filesystem::path> path(std::string_view serviceName, std::error_code& error) {
    if (!isValidServiceName(serviceName)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    std::filesystem::path folder;
    try {
        folder = paths::runtimeDirectory();
    } catch (const paths::MissingHomeError&) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    std::filesystem::path result = folder / (std::string(serviceName) + ".sock");
    if (!detail::socketAddress(result)) {
        error = std::make_error_code(std::errc::filename_too_long);
        return std::nullopt;
    }
    return result;
}

std::optional<std::filesystem::path>
protectedPath(std::string_view serviceName, const std::filesystem::path& folder, std::error_code& error) {
    if (!isValidServiceName(serviceName)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    std::filesystem::path result =
        folder / (std::string(serviceName) + "." + std::to_string(::getuid()) + ".sock");
    if (!detail::socketAddress(result)) {
        error = std::make_error_code(std::errc::filename_too_long);
        return std::nullopt;
    }
    return result;
}

std::error_code prepareFolder(const std::filesystem::path& folder) {
    if (auto error = files::createDirectories(folder, 0700)) {
        return error;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return detail::lastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    // Anyone else's folder could hand our callers to a listener of theirs.
    if (info.st_uid != ::getuid()) {
        return std::make_error_code(std::errc::permission_denied);
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return detail::lastError();
    }
    return {};
}

} // namespace quorvel::platform::XPCServiceSocket
