/*
 * Works out what a vault detail header and its metadata footer contain, as plain values for a view
 * to draw. The layout choice and the title's line limit depend on their arguments alone. The
 * action list is built from one inputs struct: its callbacks decide which optional actions exist,
 * its flags decide what is enabled, and the favourite's wording comes from the same helper that
 * supplies its colour. The footer turns dates into labelled text in one locale.
 */
#include "KeysteadUI/Kit/Models/DetailHeroModel.hpp"

#include "Platform/Text/DateFormat.hpp"

namespace quorvel {

// Candidates are tried from widest to narrowest, and an exact fit counts as fitting. With 500
// available, a full width of 620 and an icons-only width of 480, the first test fails and the
// second gives sideBySideIconsOnly; with 479 available the result is stacked.
DetailHeroArrangement detailHeroArrangement(double availableWidth, double fullWidth, double iconsOnlyWidth) {
    if (fullWidth <= availableWidth) {
        return DetailHeroArrangement::sideBySide;
    }
    if (iconsOnlyWidth <= availableWidth) {
        return DetailHeroArrangement::sideBySideIconsOnly;
    }
    return DetailHeroArrangement::stacked;
}

// Looks for the ASCII space character alone, so a tab or a non-breaking space leaves the limit at
// 1, while a single trailing space is enough to make it 2.
int detailHeroTitleLineLimit(std::string_view title) noexcept {
    return title.find(' ') == std::string_view::npos ? 1 : 2;
}

DetailFavoriteButtonText detailFavoriteButtonText(bool isFavorite) {
    if (isFavorite) {
        return {"Unfavorite", "star.fill", "Remove from Favorites", ColorToken::folder};
    }
    return {"Favorite", "star", "Add to Favorites", ColorToken::textSecondary};
}

namespace {

// Sets just the three fields all actions share; the rest keep the struct's defaults, so an action
// is enabled, shows its title and has no accessibility texts until the caller fills them in.
DetailHeaderAction headerAction(DetailHeaderAction::Kind kind, std::string title, std::string systemImage) {
    DetailHeaderAction action;
    action.kind = kind;
    action.title = std::move(title);
    action.systemImage = std::move(systemImage);
    return action;
}

} // namespace

// The order of the pushes is the order of the result: favorite, edit, moreActions, remove. Edit
// and remove are present even when disabled or when their callback is empty, and an empty callback
// is copied as it is, so check it before calling.
std::vector<DetailHeaderAction> vaultDetailHeaderActions(const VaultDetailHeaderInputs& inputs) {
    std::vector<DetailHeaderAction> actions;
    if (inputs.onToggleFavorite) {
        const auto text = detailFavoriteButtonText(inputs.isFavorite);
        auto favorite = headerAction(DetailHeaderAction::Kind::favorite, text.title, text.systemImage);
        favorite.iconOnlyAlways = true;
        favorite.accessibilityLabel = text.title;
        favorite.toolTip = text.toolTip;
        favorite.action = inputs.onToggleFavorite;
        actions.push_back(std::move(favorite));
    }
    auto edit = headerAction(DetailHeaderAction::Kind::edit, "Edit", "pencil");
    edit.enabled = !inputs.editDisabled;
    edit.accessibilityLabel = "Edit item";
    edit.accessibilityValue = inputs.editDisabled ? "Unavailable" : "Available";
    edit.action = inputs.onEdit;
    actions.push_back(std::move(edit));
    // Without a conversion callback the menu would have nothing to offer, so the whole action is
    // left out.
    if (inputs.onConvertToAPIKey) {
        auto more = headerAction(DetailHeaderAction::Kind::moreActions, "More actions", "ellipsis");
        more.iconOnlyAlways = true;
        more.accessibilityLabel = "More actions";
        more.toolTip = "More actions";
        more.action = inputs.onConvertToAPIKey;
        actions.push_back(std::move(more));
    }
    auto remove = headerAction(DetailHeaderAction::Kind::remove, "Delete", "trash");
    remove.enabled = !inputs.deleteDisabled;
    remove.accessibilityLabel = "Delete item";
    remove.accessibilityValue = inputs.deleteDisabled ? "Unavailable" : "Available";
    remove.accessibilityHint = "Permanently removes this item after confirmation";
    remove.action = inputs.onDelete;
    actions.push_back(std::move(remove));
    return actions;
}

std::vector<MetadataFooterEntry> vaultDetailMetadataFooter(platform::Date createdAt,
                                                           std::optional<platform::Date> modifiedAt,
                                                           std::optional<platform::Date> expiresAt,
                                                           std::string_view localeName) {
    // Captures the locale name by reference, which is fine because the lambda is used just within
    // this call.
    const auto written = [&](platform::Date date) {
        return platform::text::formatDate(platform::secondsSince1970(date), "yMMMdjmm", localeName);
    };
    std::vector<MetadataFooterEntry> entries{{"Created", written(createdAt)}};
    if (modifiedAt) {
        entries.push_back({"Updated", written(*modifiedAt)});
    }
    if (expiresAt) {
        entries.push_back({"Expires", written(*expiresAt)});
    }
    return entries;
}

std::vector<MetadataFooterEntry> vaultDetailMetadataFooter(platform::Date createdAt,
                                                           std::optional<platform::Date> modifiedAt,
                                                           std::optional<platform::Date> expiresAt) {
    return vaultDetailMetadataFooter(createdAt, modifiedAt, expiresAt,
                                     platform::text::processDateLocaleName());
}

} // namespace quorvel
