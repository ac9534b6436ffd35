#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::platform {

// Where an install draws the protection boundary: the system group its
// set-group-ID programs run with, and the folder only that group reaches.
struct ProtectionBoundarySettings {
    static constexpr std::string_view defaultGroup = "quorvel";
    static constexpr std::string_view defaultFolder = "/var/lib/quorvel";

    std::string group{defaultGroup};
    std::filesystem::path folder{defaultFolder};
    // Where the bridge binds its socket behind the boundary; none for an
    // install that made no such folder, whose bridge binds in the user's
    // runtime folder.
    std::optional<std::filesystem::path> socketFolder{};

    // The settings recorded in the manifest of the install `executable`
    // belongs to (<prefix>/share/quorvel/code-identity.json for an
    // executable in <prefix>/bin or <prefix>/libexec/quorvel) when that
    // manifest is trusted and lists the executable; the built-in ones
    // otherwise, so a manifest the user could write changes nothing.
    static ProtectionBoundarySettings ofInstall(const std::filesystem::path& executable);

    friend bool operator==(const ProtectionBoundarySettings&, const ProtectionBoundarySettings&) = default;
};

// The boundary a process stands behind when it holds the install's group:
// only that group reaches the protected folder, in which each user's data
// lives in a folder named by the user's id. Other processes of the same user
// get neither into that folder nor, since a set-group-ID process is not
// dumpable and runs in the loader's secure mode, into the process.
//
// A process without the group runs in development mode: its protected data
// stays in the application-support folder, open to every program of the
// user.
class ProtectionBoundary {
public:
    ProtectionBoundary(std::string group, std::uint32_t groupID, std::filesystem::path folder,
                       std::optional<std::filesystem::path> socketFolder = std::nullopt);

    // The boundary when this process holds the settings' group, as its
    // effective group or one of its groups; none when it does not, or when
    // no such group exists.
    static std::optional<ProtectionBoundary> forSettings(const ProtectionBoundarySettings& settings);
    // This process's boundary, from the install of its own executable,
    // worked out once.
    static const std::optional<ProtectionBoundary>& current();

    const std::string& group() const noexcept { return group_; }
    std::uint32_t groupID() const noexcept { return groupID_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    const std::optional<std::filesystem::path>& socketFolder() const noexcept { return socketFolder_; }
    // <folder>/<real user id>
    std::filesystem::path userFolder() const;

private:
    std::string group_;
    std::uint32_t groupID_;
    std::filesystem::path folder_;
    std::optional<std::filesystem::path> socketFolder_;
};

// Where a client of the install `executable` belongs to finds the bridge
// when that install draws the boundary: the socket folder its manifest
// names, and the group the bridge must run with. None for an install
// without one (development mode), and when the group does not exist (an
// install staged but never made as root).
struct BoundaryService {
    std::filesystem::path socketFolder;
    std::uint32_t groupID = 0;
};
std::optional<BoundaryService> boundaryServiceOfInstall(const std::filesystem::path& executable);

// The folder of the settings suite the programs behind the boundary share
// (made ready like the user's folder): <user folder>/defaults; none in
// development mode, where the suite stays in the user's configuration
// folder. The bridge's policy settings loosen what other programs of the
// user may get, so no program without the group may change them.
std::optional<std::filesystem::path> protectedDefaultsFolder();

// The folder of the files the boundary protects (the keychain, the audit
// log): the user's folder behind the boundary, else the application-support
// folder, which the first call in a process logs as development mode.
// Throws paths::MissingHomeError as applicationSupportDirectory does.
std::filesystem::path protectedDataDirectory();

// Gets `folder` ready to hold protected data, before every open of its
// files; false, with the reason in `problem`, when it may not be used.
//
// The user's folder behind `boundary` is created (0700) when missing, only
// inside the protected folder as an install made it: a real folder owned by
// root and by the boundary's group, closed to others. The user's folder must
// then be a real folder owned by this user with mode 0700. Any other folder
// is created with its missing parents, must belong to this user, and is made
// 0700.
bool prepareDataFolder(const std::filesystem::path& folder, const std::optional<ProtectionBoundary>& boundary,
                       std::string* problem);
// The same behind this process's boundary.
bool prepareDataFolder(const std::filesystem::path& folder, std::string* problem);

// Whether a file in such a folder may be used: it is missing, or it is a
// regular file (not a symbolic link) owned by this user.
bool isUsableDataFile(const std::filesystem::path& path, std::string* problem);

// For the main of every program that holds secrets: core dumps off, and
// behind the boundary the process stays non-dumpable even where the system
// lets set-group-ID processes dump. Never the other way round.
std::error_code protectProcessSecrets();

} // namespace quorvel::platform
