/*
 * Turns the stored text of a credential's folder scope into a Normalized value, and back, and
 * decides whether an item's folder lies within it. Input goes through parse, which picks global,
 * one folder or several; allows then tests the item against each entry. Throughout, a missing
 * stored text means no restriction, while a blank one means no valid scope, and the two must not
 * be confused. Paths are brought to the vault's normal form before they are compared.
 */
#include "KeysteadWire/Records/AutomationCredentialScope.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel::AutomationCredentialScope {

namespace json = platform::json;

namespace {

bool scopeEntryAllows(const std::string& entry, const std::optional<std::string>& itemPath) {
    const auto scopePath = VaultFolderPath::normalized(entry);
    // An entry or item path without a normal form matches nothing, so only a global scope admits
    // such an item.
    return scopePath && itemPath && VaultFolderPath::isAtOrUnder(*itemPath, *scopePath);
}

// The paths of a "folders:v1:" payload, or nothing when it is not strict
// Base64 of a JSON array of texts.
std::optional<std::vector<std::string>> decodeFolderList(std::string_view payload) {
    const auto bytes = platform::base64::decode(payload);
    if (!bytes) {
        return std::nullopt;
    }
    const auto value =
        json::tryParse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& element : *value) {
        // One element that is not a text rejects the whole list, so a partly read scope is never
        // returned.
        if (!element.is_string()) {
            return std::nullopt;
        }
        paths.push_back(element.get<std::string>());
    }
    return paths;
}

} // namespace

std::optional<Normalized> Normalized::fromFolders(const std::vector<std::string>& folders) {
    auto paths = normalizedPaths(folders);
    if (paths.empty()) {
        return std::nullopt;
    }
    // A single path becomes the folder kind, so it equals a scope built with folder(); operator==
    // compares the kind as well as the paths.
    if (paths.size() == 1) {
        return folder(std::move(paths.front()));
    }
    return Normalized::folders(std::move(paths));
}

std::optional<std::string> Normalized::storedValue() const {
    switch (kind_) {
    case Kind::global:
        return std::nullopt;
    case Kind::folder:
        return paths_.empty() ? std::string() : paths_.front();
    case Kind::folders: {
        // Normalised again because folders() takes its paths as given. Two entries with the same
        // normal form shrink to one here and are stored as a plain path.
        const auto paths = normalizedPaths(paths_);
        if (paths.empty()) {
            return std::string();
        }
        if (paths.size() == 1) {
            return paths.front();
        }
        const std::string list = json::dump(json::Json(paths));
        return std::string(foldersPrefix) +
               platform::base64::encode({reinterpret_cast<const std::uint8_t*>(list.data()), list.size()});
    }
    }
    // Blank and not std::nullopt, since std::nullopt would read back as global.
    return std::string();
}

bool Normalized::allows(const std::optional<std::string>& folderPath) const {
    if (kind_ == Kind::global) {
        return true;
    }
    const auto itemPath = VaultFolderPath::normalized(folderPath);
    // With no paths, any_of is false, so an empty folder list allows nothing.
    return std::any_of(paths_.begin(), paths_.end(),
                       [&](const std::string& entry) { return scopeEntryAllows(entry, itemPath); });
}

std::string Normalized::displayText() const {
    if (kind_ == Kind::global) {
        return "all";
    }
    std::string text;
    for (const auto& path : paths_) {
        if (!text.empty()) {
            text += ", ";
        }
        text += path;
    }
    return text;
}

std::optional<Normalized> parse(const std::optional<std::string>& stored) {
    if (!stored) {
        return Normalized::global();
    }
    const std::string trimmed = platform::text::trimWhitespace(*stored);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // A payload that fails to decode, or leaves no folder, drops out of this block, and the whole
    // text, prefix included, is then tried as a folder path.
    if (trimmed.starts_with(foldersPrefix)) {
        if (const auto list = decodeFolderList(std::string_view(trimmed).substr(foldersPrefix.size()))) {
            if (auto scope = Normalized::fromFolders(*list)) {
                return scope;
            }
        }
    }
    if (auto path = VaultFolderPath::normalized(trimmed)) {
        return Normalized::folder(std::move(*path));
    }
    return std::nullopt;
}

std::optional<std::string> normalizedFolder(const std::optional<std::string>& folder) {
    // Absent gives nothing here, whereas parse reads an absent scope as global.
    if (!folder) {
        return std::nullopt;
    }
    const std::string trimmed = platform::text::trimWhitespace(*folder);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return VaultFolderPath::normalized(trimmed);
}

std::vector<std::string> normalizedPaths(const std::vector<std::string>& folders) {
    std::vector<std::string> paths;
    for (const auto& folder : folders) {
        auto path = VaultFolderPath::normalized(folder);
        // Repeats are found by normal form, not by spelling. The search is linear, which keeps the
        // first-seen order without a second container.
        if (path && std::find(paths.begin(), paths.end(), *path) == paths.end()) {
            paths.push_back(std::move(*path));
        }
    }
    return paths;
}

std::string displayText(const std::optional<std::string>& stored) {
    if (const auto scope = parse(stored)) {
        return scope->displayText();
    }
    // The dereference relies on parse giving global for an absent text: this line is reached only
    // when `stored` has a value.
    return *stored;
}

} // namespace quorvel::AutomationCredentialScope
