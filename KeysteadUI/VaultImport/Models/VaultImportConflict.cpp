#include "KeysteadUI/VaultImport/Models/VaultImportConflict.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

std::vector<VaultImportExistingItem> importExistingItems(const VaultListViewModel& list) {
    std::vector<VaultImportExistingItem> out;
    for (const VaultItemType type : {VaultItemType::password, VaultItemType::apiKey, VaultItemType::sshKey}) {
        for (const VaultListItem& item : list.items(type)) {
            out.push_back(
                {item.id, item.name(), type, item.folderPath(), item.isCliEnabled(), item.environments()});
        }
    }
    return out;
}

std::string VaultImportConflictMatcher::key(VaultItemType kind, std::string_view name,
                                            const std::optional<std::string>& folder) {
    std::string out(1, static_cast<char>('0' + static_cast<int>(kind)));
    out += platform::text::caseFold(platform::text::trimWhitespace(name));
    out += '\0';
    // No folder and a folder are told apart by the marker, never by text.
    if (const auto normalized =
            normalizedFolderPath(folder ? std::optional<std::string_view>(*folder) : std::nullopt)) {
        out += '/';
        out += *normalized;
    }
    return out;
}

VaultImportConflictMatcher::VaultImportConflictMatcher(std::vector<VaultImportExistingItem> items)
    : items_(std::move(items)) {
    for (std::size_t index = 0; index < items_.size(); ++index) {
        const auto& item = items_[index];
        index_[key(item.kind, item.name, item.folder)].push_back(index);
    }
}

std::vector<const VaultImportExistingItem*>
VaultImportConflictMatcher::matchingExistingItems(const VaultImportPreviewItem& row, VaultImportMode mode,
                                                  std::string_view folderText,
                                                  const VaultImportViewModel& model) const {
    std::optional<VaultItemType> kind;
    if (mode == VaultImportMode::ssh) {
        kind = VaultItemType::sshKey;
    } else if (const auto category = model.category(row)) {
        kind = *category == VaultImportCategory::password ? VaultItemType::password : VaultItemType::apiKey;
    }
    std::vector<const VaultImportExistingItem*> out;
    if (!kind) {
        return out;
    }
    const auto found = index_.find(key(*kind, row.name, std::string(folderText)));
    if (found == index_.end()) {
        return out;
    }
    const std::vector<std::string> rowEnvironments = model.environments(row);
    for (const std::size_t index : found->second) {
        if (VaultEnvironmentTags::overlaps(rowEnvironments, items_[index].environments)) {
            out.push_back(&items_[index]);
        }
    }
    return out;
}

VaultImportRowPresentation presentImportRow(const VaultImportPreviewItem& row,
                                            const VaultImportViewModel& model,
                                            const VaultImportConflictMatcher& matcher, VaultImportMode mode,
                                            const std::string& folderText) {
    VaultImportRowPresentation out;
    out.selected = model.isSelected(row.id);
    out.selectionAccessibilityLabel = "Import " + row.name + " from " + row.source;
    out.showsCategoryPicker = row.category.has_value();
    out.category = model.category(row);
    out.categoryAccessibilityLabel = "Vault category for " + row.name;
    out.showsEnvironmentPicker = mode == VaultImportMode::scrape;
    out.environments = model.environments(row);
    out.hasOwnEnvironment = model.environmentOverrides().contains(row.id);

    const auto matches = matcher.matchingExistingItems(row, mode, folderText, model);
    if (!matches.empty()) {
        out.conflictTitle =
            "Existing item in " + (folderText.empty() ? std::string("Vault root") : folderText);
    }
    if (matches.size() > 1) {
        out.conflict = VaultImportRowPresentation::Conflict::multiple;
        out.conflictText = std::string(VaultImportRowPresentation::multipleMatchesText);
    } else if (matches.size() == 1 && !matches.front()->isCliEnabled) {
        out.conflict = VaultImportRowPresentation::Conflict::cliDisabled;
        out.conflictText = std::string(VaultImportRowPresentation::cliDisabledText);
    } else if (matches.size() == 1) {
        const platform::Uuid& target = matches.front()->id;
        out.conflict = VaultImportRowPresentation::Conflict::overwrite;
        out.overwriteCandidate = target;
        const auto current = model.overwriteItemIDs().find(row.id);
        out.overwriteOn = current != model.overwriteItemIDs().end() && current->second == target;
        out.overwriteAccessibilityLabel = "Overwrite existing value for " + row.name;
        const auto* claimant = model.overwriteClaimant(target, row.id);
        out.overwriteEnabled = out.selected && claimant == nullptr;
        out.conflictText = claimant ? "Overwrite is already selected from " + claimant->source +
                                          ". Choose one source for this vault item."
                                    : std::string(VaultImportRowPresentation::unclaimedOverwriteText);
    }

    if (mode == VaultImportMode::scrape) {
        const auto others = model.duplicates(row);
        if (!others.empty()) {
            std::string title = "Also selected from ";
            for (std::size_t index = 0; index < others.size(); ++index) {
                title += (index ? ", " : "") + others[index]->source;
            }
            out.duplicateTitle = std::move(title);
            out.duplicateText = std::string(VaultImportRowPresentation::duplicateExplanation);
        }
    }

    if (!model.replaceOriginals()) {
        out.changeText = std::string(VaultImportRowPresentation::keepOriginalChange);
    } else {
        out.changeText = row.change;
        const auto chosen = model.categories().find(row.id);
        if (chosen != model.categories().end() && row.changesByCategory) {
            if (const auto text = row.changesByCategory->find(chosen->second);
                text != row.changesByCategory->end()) {
                out.changeText = text->second;
            }
        }
    }
    return out;
}

} // namespace quorvel
