#pragma once

#include "KeysteadUI/VaultImport/Models/VaultImportViewModel.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

class VaultListViewModel;

// An item of the vault that an imported row may overwrite.
struct VaultImportExistingItem {
    platform::Uuid id{};
    std::string name{};
    VaultItemType kind = VaultItemType::password;
    std::optional<std::string> folder{};
    bool isCliEnabled = true;
    std::vector<std::string> environments{};

    friend bool operator==(const VaultImportExistingItem&, const VaultImportExistingItem&) = default;
};

// The passwords, then the API keys, then the SSH keys of the vault list, in
// its order; certificates and notes are never overwritten by an import.
std::vector<VaultImportExistingItem> importExistingItems(const VaultListViewModel& list);

// Finds the existing items a row lands on: same kind, overlapping
// environments, the same folder and the same name without regard to case
// or surrounding white space. The items are indexed once, so a review of
// thousands of rows never compares every row with every item.
class VaultImportConflictMatcher {
public:
    explicit VaultImportConflictMatcher(std::vector<VaultImportExistingItem> items);

    const std::vector<VaultImportExistingItem>& items() const noexcept { return items_; }
    std::vector<const VaultImportExistingItem*>
    matchingExistingItems(const VaultImportPreviewItem& row, VaultImportMode mode,
                          std::string_view folderText, const VaultImportViewModel& model) const;

private:
    static std::string key(VaultItemType kind, std::string_view name,
                           const std::optional<std::string>& folder);

    std::vector<VaultImportExistingItem> items_;
    std::unordered_map<std::string, std::vector<std::size_t>> index_;
};

// Everything one row card shows and offers, from the session's choices.
struct VaultImportRowPresentation {
    enum class Conflict { none, overwrite, cliDisabled, multiple };

    bool selected = false;
    std::string selectionAccessibilityLabel;
    // Only for a row with a proposed category.
    bool showsCategoryPicker = false;
    std::optional<VaultImportCategory> category;
    std::string categoryAccessibilityLabel;
    // Scrape mode only.
    bool showsEnvironmentPicker = false;
    std::vector<std::string> environments;
    bool hasOwnEnvironment = false;

    Conflict conflict = Conflict::none;
    std::string conflictTitle;
    // The overwrite checkbox's caption, or the reason no target can be chosen.
    std::string conflictText;
    std::optional<platform::Uuid> overwriteCandidate;
    bool overwriteOn = false;
    bool overwriteEnabled = false;
    std::string overwriteAccessibilityLabel;

    std::optional<std::string> duplicateTitle;
    std::string duplicateText;

    std::string changeText;

    friend bool operator==(const VaultImportRowPresentation&, const VaultImportRowPresentation&) = default;

    static constexpr std::string_view keepOriginalChange =
        "Store in vault. Leave the original file unchanged.";
    static constexpr std::string_view cliDisabledText =
        "This item's CLI access is disabled. It will be skipped; review its access settings before "
        "importing.";
    static constexpr std::string_view multipleMatchesText =
        "Multiple items match. Resolve the duplicate names in this folder before importing.";
    static constexpr std::string_view unclaimedOverwriteText =
        "Off: keep the saved value and skip conflicts. On: replace it with the value from this file. Other "
        "item "
        "settings are preserved.";
    static constexpr std::string_view duplicateExplanation =
        "These rows save to one vault item. If the values differ, only one is saved and the others are "
        "skipped. "
        "Give each file its own environment, or deselect all but one.";
};

VaultImportRowPresentation presentImportRow(const VaultImportPreviewItem& row,
                                            const VaultImportViewModel& model,
                                            const VaultImportConflictMatcher& matcher, VaultImportMode mode,
                                            const std::string& folderText);

} // namespace quorvel
