#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// How a detail header places its identity and actions: the first candidate
// that fits the pane's width, the stacked one when none does.
enum class DetailHeroArrangement { sideBySide, sideBySideIconsOnly, stacked };
DetailHeroArrangement detailHeroArrangement(double availableWidth, double fullWidth, double iconsOnlyWidth);

// A title with a space may take two lines before it shrinks; one without
// stays on one line.
int detailHeroTitleLineLimit(std::string_view title) noexcept;

struct DetailFavoriteButtonText {
    std::string title;
    std::string systemImage;
    std::string toolTip;
    ColorToken color;
};
DetailFavoriteButtonText detailFavoriteButtonText(bool isFavorite);

// One action of a vault detail header, in order.
struct DetailHeaderAction {
    enum class Kind { favorite, edit, moreActions, remove };
    Kind kind = Kind::edit;
    std::string title;
    std::string systemImage;
    bool enabled = true;
    bool iconOnlyAlways = false;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string accessibilityHint;
    std::string toolTip;
    std::function<void()> action;
};

struct VaultDetailHeaderInputs {
    std::string title;
    std::string systemName;
    ColorToken color = ColorToken::password;
    bool editDisabled = false;
    bool deleteDisabled = false;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void()> onConvertToAPIKey;
    std::optional<std::string> subtitle;
    std::optional<platform::Uuid> usageItemID;
    bool isFavorite = false;
    std::function<void()> onToggleFavorite;
};

std::vector<DetailHeaderAction> vaultDetailHeaderActions(const VaultDetailHeaderInputs& inputs);

// The more-actions menu's one command.
struct ConvertToAPIKeyCommand {
    static constexpr const char* title = "Convert to API Key…";
    static constexpr const char* systemImage = "key.horizontal";
};

struct MetadataFooterEntry {
    std::string label;
    std::string value;
};
// Created, then Updated and Expires when present; dates in the locale's
// abbreviated date and short time.
std::vector<MetadataFooterEntry> vaultDetailMetadataFooter(platform::Date createdAt,
                                                           std::optional<platform::Date> modifiedAt,
                                                           std::optional<platform::Date> expiresAt,
                                                           std::string_view localeName);
std::vector<MetadataFooterEntry> vaultDetailMetadataFooter(platform::Date createdAt,
                                                           std::optional<platform::Date> modifiedAt,
                                                           std::optional<platform::Date> expiresAt);

} // namespace quorvel
