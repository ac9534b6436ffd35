#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The environment tags of the items a person has selected, summarised for
// the menu that changes them all at once.
struct VaultEnvironmentBulkSelection {
    // How many of the selected items meet a condition.
    struct Coverage {
        enum class Kind { none, partial, all };
        Kind kind = Kind::none;
        std::int64_t matching = 0;
        std::int64_t total = 0;

        // "All selected items", "None of the selected items", "2 of 5 selected items".
        std::string accessibilityText() const;
        friend bool operator==(const Coverage&, const Coverage&) = default;
    };

    std::int64_t itemCount = 0;
    // Per item, its tags in storage form: empty for the default environment.
    std::vector<std::vector<std::string>> itemEnvironments;
    // The named tags offered, normalised and ordered, never the catch-all.
    std::vector<std::string> availableNamedTags;

    VaultEnvironmentBulkSelection() = default;
    VaultEnvironmentBulkSelection(const std::vector<std::vector<std::string>>& selectedTags,
                                  const std::vector<std::string>& knownTags);

    Coverage defaultCoverage() const;
    Coverage allCoverage() const;
    Coverage coverage(std::string_view tag) const;
    // Every item carries exactly this one tag.
    bool isExactly(std::string_view tag) const;
    // "No items selected", the shared tags, "Default environment" or
    // "Mixed environments".
    std::string summaryText() const;

    friend bool operator==(const VaultEnvironmentBulkSelection&,
                           const VaultEnvironmentBulkSelection&) = default;
};

// What a new tag named in the create sheet does to the selection.
enum class VaultEnvironmentBulkCreateIntent { replace, add };

std::string_view rawValue(VaultEnvironmentBulkCreateIntent intent) noexcept;
VaultEnvironmentBulkMutation mutationForTag(VaultEnvironmentBulkCreateIntent intent, const std::string& tag);

// The menu section that changes the selection's tags: it only reports the
// change or the wish for a new tag; the screen applies them.
struct VaultEnvironmentBulkMenuItems {
    VaultEnvironmentBulkSelection selection;
    std::function<void(const VaultEnvironmentBulkMutation&)> onMutate;
    std::function<void(VaultEnvironmentBulkCreateIntent)> onCreate;

    // The section's header line, then "Set All Selected To", "Add Tag" and,
    // when any item has a tag, "Remove Tag".
    MenuContent content() const;
};

// A folder path's trimmed, non-empty components; none gives none.
std::vector<std::string> vaultFolderPathComponents(const std::optional<std::string>& path);
// "Workspaces/<name>" for a path inside a workspace; none otherwise.
std::optional<std::string> workspaceFolderBadgeText(const std::optional<std::string>& path);
// The workspaces of the paths when every path lies in one, else nothing.
std::set<std::string> workspaceFolderRoots(const std::vector<std::optional<std::string>>& paths);

} // namespace quorvel
