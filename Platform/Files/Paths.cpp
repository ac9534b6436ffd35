/*
 * Works out the user's folders from environment variables, falling back to fixed places below the
 * home folder. Each call reads the environment again and keeps nothing, so a changed variable
 * shows in the next answer. Most fallbacks go through homeDirectory, which throws when HOME is
 * unset or empty, so a caller may meet that error even when asking for another folder.
 */
#include "Platform/Files/Paths.hpp"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform::paths {

namespace {

// A set, non-empty variable; XDG variables must also be absolute paths
// (relative ones are ignored, as the XDG base-directory rules say).
std::optional<std::filesystem::path> variable(const char* name, bool mustBeAbsolute) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (mustBeAbsolute && !path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> xdg(const char* name) {
    return variable(name, true);
}

// Uses lstat so that a symbolic link fails the folder test instead of being followed. Mode 0755
// passes; 0775 does not, because the group could write there.
bool isPrivateFolderOwnedByUs(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::filesystem::path homeDirectory() {
    if (auto home = variable("HOME", false)) {
        return *home;
    }
    throw MissingHomeError("HOME is not set, so there is no folder to keep Quorvel's files in");
}

std::optional<std::filesystem::path> expandingOwnHome(std::string_view path) {
    if (!path.starts_with('~')) {
        return std::filesystem::path(path);
    }
    const auto slash = path.find('/');
    // For "~ana/notes" the slash is at 4, so the name is the 3 characters "ana"; for "~" and
    // "~/notes" it is empty and the lookup is skipped.
    const std::string_view name = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
    if (!name.empty()) {
        // Our own login name, looked up by our uid, not by the typed name.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when it knows no limit, hence the fallback size. The entry's strings
        // live in this buffer, so it must outlast the name comparison.
        std::string buffer(static_cast<std::size_t>(size > 0 ? size : 16384), '\0');
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
            name != std::string_view(found->pw_name)) {
            return std::nullopt;
        }
    }
    // "~name" also ends at $HOME, not at the folder in the password entry.
    const std::filesystem::path home = homeDirectory();
    if (slash == std::string_view::npos) {
        return home;
    }
    std::string_view rest = path.substr(slash + 1);
    // Joining an empty rest would leave a trailing slash on the home path, so "~/" gives the same
    // result as "~".
    return rest.empty() ? home : home / rest;
}

std::filesystem::path applicationSupportDirectory() {
    if (auto data = xdg("XDG_DATA_HOME")) {
        return *data / "Quorvel";
    }
    // Asked ahead of homeDirectory so that the error names both variables.
    if (!variable("HOME", false)) {
        throw MissingHomeError(
            "Neither XDG_DATA_HOME nor HOME is set, so Quorvel has no folder for its data");
    }
    return homeDirectory() / ".local" / "share" / "Quorvel";
}

std::filesystem::path configDirectory() {
    if (auto config = xdg("XDG_CONFIG_HOME")) {
        // The shared base itself: unlike the data folder, no "Quorvel" part is added.
        return *config;
    }
    return homeDirectory() / ".config";
}

std::filesystem::path documentsDirectory() {
    if (auto documents = xdg("XDG_DOCUMENTS_DIR")) {
        return *documents;
    }
    return homeDirectory() / "Documents";
}

std::string abbreviatingHome(const std::filesystem::path& path) {
    const auto home = homeDirectory();
    // Compares text only. With home "/home/ana", "/home/ana/a.txt" gives "a.txt", "/home/bob"
    // gives "../bob" and home itself gives ".", which stays unabbreviated.
    const auto relative = path.lexically_relative(home);
    if (!home.empty() && !relative.empty() && relative != "." && !relative.string().starts_with("..")) {
        return "~/" + relative.string();
    }
    return path.string();
}

std::filesystem::path fileDialogDirectory() {
    auto documents = documentsDirectory();
    std::error_code error;
    // With the error code passed in, a missing or unreadable folder counts as false instead of
    // throwing.
    if (std::filesystem::is_directory(documents, error)) {
        return documents;
    }
    return homeDirectory();
}

std::filesystem::path dotQuorvelDirectory() {
    return homeDirectory() / ".quorvel";
}

std::filesystem::path runtimeDirectory() {
    if (auto runtime = xdg("XDG_RUNTIME_DIR")) {
        return *runtime / "quorvel";
    }
    const std::filesystem::path userRuntime = std::filesystem::path("/run/user") / std::to_string(::getuid());
    if (isPrivateFolderOwnedByUs(userRuntime)) {
        return userRuntime / "quorvel";
    }
    return dotQuorvelDirectory() / "run";
}

std::filesystem::path temporaryDirectory() {
    // A relative TMPDIR is ignored, just as an empty one is.
    if (auto temporary = variable("TMPDIR", true)) {
        return *temporary;
    }
    return "/tmp";
}

bool isTestHost() {
    const char* value = std::getenv("QUORVEL_TEST_HOST");
    return value != nullptr && std::string_view(value) == "1";
}

} // namespace quorvel::platform::paths
