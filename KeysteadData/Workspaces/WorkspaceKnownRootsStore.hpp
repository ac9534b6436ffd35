#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct WorkspaceKnownRootsSnapshot {
    std::int64_t schemaVersion = 1;
    // Most recently added first.
    std::vector<std::string> roots;

    friend bool operator==(const WorkspaceKnownRootsSnapshot&, const WorkspaceKnownRootsSnapshot&) = default;
};

// A file or coding failure, or a file written by a newer version
// (unsupportedSchema).
class WorkspaceKnownRootsStoreError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    static WorkspaceKnownRootsStoreError unsupportedSchema(std::int64_t version);
    std::optional<std::int64_t> unsupportedSchemaVersion() const { return unsupportedSchemaVersion_; }

private:
    std::optional<std::int64_t> unsupportedSchemaVersion_;
};

// The project folders the app knows as workspaces, in known_roots.json of
// the Workspaces folder. Every change holds the instance's lock and a flock
// on the file's lock sibling across its read-change-write, so the app's
// windows and processes adding and removing roots at once lose none of
// their changes. The folder is 0700 and the file 0600 from their creation.
class WorkspaceKnownRootsStore {
public:
    static constexpr std::int64_t schemaVersion = 1;

    // The file lies in Workspaces/ of `applicationSupportDirectory`.
    explicit WorkspaceKnownRootsStore(std::filesystem::path applicationSupportDirectory = defaultDirectory());
    static std::filesystem::path defaultDirectory();
    const std::filesystem::path& fileURL() const { return file_; }

    // Trimmed, absolute and standard, no trailing slash; links are not
    // resolved. "" for a blank path.
    static std::string normalizedRoot(std::string_view path);
    // Normalised, blanks and repeats dropped, first occurrences kept.
    static std::vector<std::string> normalizedRoots(const std::vector<std::string>& paths);

    std::vector<std::string> load() const;
    // Makes the root the first one.
    void addRoot(std::string_view path);
    // Appends the roots not yet known.
    void mergeRoots(const std::vector<std::string>& paths);
    // Removes the root, and always rewrites the file.
    void removeRoot(std::string_view path);
    void save(const std::vector<std::string>& roots);

private:
    template <class Work>
    auto locked(Work&& work) const;
    std::vector<std::string> read() const;
    void write(const std::vector<std::string>& roots) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace quorvel
