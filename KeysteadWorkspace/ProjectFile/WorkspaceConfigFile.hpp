#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

// The project file .quorvel/workspace.json that ties a project folder to a
// vault folder. It is committed with the project, so it holds references,
// never values, and it comes from whoever wrote the repository: reading it
// never blocks, never follows it out of the project and never takes more
// than a bounded amount of memory.
namespace quorvel {

struct WorkspaceConfigFile {
    struct Workspace {
        std::string name;
        std::string quorvelFolder;
        friend bool operator==(const Workspace&, const Workspace&) = default;
    };
    struct EnvBinding {
        std::string name;
        std::string reference;
        friend bool operator==(const EnvBinding&, const EnvBinding&) = default;
    };
    struct GuardSettings {
        bool autoTabs = true;
        friend bool operator==(const GuardSettings&, const GuardSettings&) = default;
    };
    struct Agents {
        std::vector<std::string> rules;
        friend bool operator==(const Agents&, const Agents&) = default;
    };

    std::int64_t schemaVersion = 1;
    Workspace workspace;
    std::vector<std::string> managedEnvFiles;
    std::optional<std::map<std::string, std::vector<std::string>>> envFileEnvironments;
    std::optional<std::vector<EnvBinding>> envBindings;
    std::optional<GuardSettings> guardSettings;
    std::optional<Agents> agents;

    // The largest project file read; a larger one cannot be read at all.
    static constexpr std::size_t sizeLimit = 1024 * 1024;

    // None when the bytes are not JSON, a required key is missing or a known
    // key holds the wrong type; unknown keys are ignored and null counts as
    // absent for the optional ones.
    static std::optional<WorkspaceConfigFile> decode(std::string_view bytes);

    // Schema 1, 2 or 3, and a name and vault folder that are not blank.
    bool isValid() const;
    // No guard settings means auto-guard on.
    bool autoGuardEnabled() const { return !guardSettings || guardSettings->autoTabs; }
    // Not empty, not absolute, no ".." anywhere: entries that stay inside
    // the project.
    static bool isUsableManagedEnvFile(std::string_view relativePath);

    friend bool operator==(const WorkspaceConfigFile&, const WorkspaceConfigFile&) = default;
};

// Whether `root` can be a workspace's root: an existing folder this user
// owns that is neither "/", the home folder nor a mount point, where a
// project file would make far more than a project one workspace, or another
// user's folder this user's. Links are resolved first.
bool isWorkspaceRootCandidate(const std::filesystem::path& root, const std::filesystem::path& home);
// The same for a root whose links are resolved, beside the home folder's
// resolved as weakly_canonical resolves it.
bool isResolvedWorkspaceRootCandidate(const std::filesystem::path& folder,
                                      const std::filesystem::path& resolvedHome);
// The same beside the folder's attributes, as stat read them.
bool isResolvedWorkspaceRootCandidate(const std::filesystem::path& folder,
                                      const std::filesystem::path& resolvedHome, const struct stat& here);

// root/.quorvel/workspace.json
std::filesystem::path workspaceConfigPath(const std::filesystem::path& projectRoot);

// The project file's bytes: a regular file of at most sizeLimit bytes that
// resolves inside the project root, opened without waiting. The error is
// set when there is no such file (no_such_file_or_directory when absent).
std::optional<std::string> readWorkspaceConfigBytes(const std::filesystem::path& projectRoot,
                                                    std::error_code& error);

// Reads a file the project names (an env file, an agent rule file): regular,
// at most `limit` bytes, never blocking and resolving inside the root.
std::optional<std::string> readProjectFile(const std::filesystem::path& projectRoot,
                                           const std::filesystem::path& file, std::size_t limit,
                                           std::error_code& error);
inline constexpr std::size_t projectFileSizeLimit = 8 * 1024 * 1024;

// Sets "guard"."autoTabs" of the project file, keeping every other key and
// value; the file is rewritten pretty-printed with sorted keys in one atomic
// step, or not at all. Neither .quorvel nor the file is followed through a
// symbolic link. Throws std::system_error; a top level that is not an
// object is std::errc::illegal_byte_sequence ("corrupt file").
void setWorkspaceAutoGuard(bool enabled, const std::filesystem::path& projectRoot);

} // namespace quorvel
