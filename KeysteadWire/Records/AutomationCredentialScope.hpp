#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The vault folders an automation credential may reach. A scope is stored as
// an optional text: absent for no restriction, a folder path for one folder,
// or "folders:v1:" and the Base64 of a JSON array of paths for several.
// Folder paths are compared in the vault's normal form.
namespace quorvel::AutomationCredentialScope {

inline constexpr std::string_view foldersPrefix = "folders:v1:";

class Normalized {
public:
    enum class Kind { folder, folders, global };

    static Normalized folder(std::string path) { return {Kind::folder, {std::move(path)}}; }
    static Normalized folders(std::vector<std::string> paths) { return {Kind::folders, std::move(paths)}; }
    static Normalized global() { return {Kind::global, {}}; }
    // One path left after normalising: folder; several: folders; none:
    // nothing.
    static std::optional<Normalized> fromFolders(const std::vector<std::string>& folders);

    Kind kind() const noexcept { return kind_; }
    // The folder's path, or the list of folders; empty for global.
    const std::vector<std::string>& paths() const noexcept { return paths_; }

    // No value for global. A scope that has no folder left after
    // normalising stores a blank text, which parses to no valid scope, so
    // the stored form never widens to global.
    std::optional<std::string> storedValue() const;

    // Whether an item in `folderPath` (none: the top level) lies in the
    // scope. Paths are normalised first and compared exactly. A folder entry
    // that normalises to nothing allows nothing.
    bool allows(const std::optional<std::string>& folderPath) const;

    // "all", the folder, or the folders joined by ", ".
    std::string displayText() const;

    friend bool operator==(const Normalized&, const Normalized&) = default;

private:
    Normalized(Kind kind, std::vector<std::string> paths) : kind_(kind), paths_(std::move(paths)) {}

    Kind kind_;
    std::vector<std::string> paths_;
};

// Absent: global. Blank or without any folder: nothing, which callers treat
// as an invalid scope and refuse. A damaged "folders:v1:" form is read as
// one folder named by the whole text, which matches no real folder.
std::optional<Normalized> parse(const std::optional<std::string>& stored);
inline std::optional<Normalized> normalized(const std::optional<std::string>& stored) {
    return parse(stored);
}

// Absent or blank: nothing; otherwise the normalised path, if any is left.
std::optional<std::string> normalizedFolder(const std::optional<std::string>& folder);

// Each normalised, those with nothing left and repeats dropped, in
// first-seen order.
std::vector<std::string> normalizedPaths(const std::vector<std::string>& folders);

// The scope's display text; a stored text that does not parse is shown
// exactly as stored.
std::string displayText(const std::optional<std::string>& stored);

} // namespace quorvel::AutomationCredentialScope
