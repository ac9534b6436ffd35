/*
 * Builds the fixed list of sidebar rows and works out, from the two selection bindings, which row
 * is selected, carries the pill or moves next. The selection itself is not stored here: the
 * queries read the bindings afresh, and activate writes them. Only the hover state belongs to the
 * model. Rows and selection meet through text keys, so the key made for a row and the one made by
 * selectionKey must keep the same form.
 */
#include "KeysteadUI/AppShell/Models/AppSidebarModel.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <array>

namespace quorvel {

namespace {

std::string_view sectionSymbol(AppSection section) {
    switch (section) {
    case AppSection::authenticator:
        return "lock.shield";
    case AppSection::vault:
        return "key.viewfinder";
    case AppSection::workspace:
        return "folder.badge.gearshape";
    case AppSection::accessCenter:
        return "person.crop.circle.badge.checkmark";
    }
    return {};
}

AppSidebarRow sectionRow(AppSection section) {
    AppSidebarRow row;
    row.kind = AppSidebarRow::Kind::section;
    row.section = section;
    row.key = std::string(rawValue(section));
    row.identifier = row.key;
    row.title = std::string(title(section));
    row.symbol = std::string(sectionSymbol(section));
    row.accessibilityLabel = row.title;
    return row;
}

// No category stands for "All", with the key "all" and the identifier "cat-all".
AppSidebarRow categoryRow(std::optional<VaultItemType> category, std::string_view title,
                          std::string_view symbol, SidebarTint tint) {
    AppSidebarRow row;
    row.kind = AppSidebarRow::Kind::category;
    row.section = AppSection::vault;
    row.category = category;
    row.key = category ? std::string(rawValue(*category)) : std::string("all");
    row.identifier = "cat-" + row.key;
    row.title = std::string(title);
    row.symbol = std::string(symbol);
    row.tint = tint;
    row.accessibilityLabel = row.title + " category";
    return row;
}

// The vault categories' tints, in the kinds' order.
constexpr std::array<SidebarTint, 5> categoryTints{SidebarTint::password, SidebarTint::apiKey,
                                                   SidebarTint::certificate, SidebarTint::note,
                                                   SidebarTint::sshKey};
// Checks the count only; reordering the kinds still needs the tints reordered by hand.
static_assert(categoryTints.size() == vaultItemKinds.size(), "one tint per kind");

// Gives ten rows: the first section at 0, Vault at 1, "All" at 2, the five kinds at 3 to 7, and
// the last two sections at 8 and 9. moveSelection depends on a section standing before Vault.
std::vector<AppSidebarRow> makeRows() {
    std::vector<AppSidebarRow> rows;
    for (const AppSection section : allAppSections) {
        rows.push_back(sectionRow(section));
        if (section == AppSection::vault) {
            rows.push_back(categoryRow(std::nullopt, "All", "square.grid.2x2", SidebarTint::accent));
            for (const VaultItemKind& kind : vaultItemKinds) {
                rows.push_back(categoryRow(kind.type, kind.pluralName, kind.iconName,
                                           categoryTints[vaultKindIndex(kind.type)]));
            }
        }
    }
    return rows;
}

} // namespace

AppSidebarModel::AppSidebarModel(Inputs inputs) : inputs_(std::move(inputs)) {}

const std::vector<AppSidebarRow>& AppSidebarModel::rows() {
    static const std::vector<AppSidebarRow> all = makeRows();
    return all;
}

std::string AppSidebarModel::selectionKey() const {
    const AppSection section = inputs_.selectedSection.get();
    if (section != AppSection::vault) {
        return std::string(rawValue(section));
    }
    const auto category = inputs_.selectedVaultCategory.get();
    return "vault-" + (category ? std::string(rawValue(*category)) : std::string("all"));
}

// While the vault is open two rows are selected at once, the Vault row and one kind; showsPill
// picks just one.
bool AppSidebarModel::isSelected(const AppSidebarRow& row) const {
    const AppSection section = inputs_.selectedSection.get();
    if (row.kind == AppSidebarRow::Kind::section) {
        return section == row.section;
    }
    return section == AppSection::vault && inputs_.selectedVaultCategory.get() == row.category;
}

bool AppSidebarModel::showsPill(const AppSidebarRow& row) const {
    const std::string key = selectionKey();
    // The Vault row's key is "vault" while the selection reads "vault-all" or another kind, so
    // that row never matches.
    return row.kind == AppSidebarRow::Kind::section ? key == row.key : key == "vault-" + row.key;
}

bool AppSidebarModel::isHovered(const AppSidebarRow& row) const {
    return row.kind == AppSidebarRow::Kind::section ? hoveredSection_ == row.section
                                                    : hoveredCategory_ == row.identifier;
}

bool AppSidebarModel::badgeUsesAccent(const AppSidebarRow& row) const {
    return row.kind == AppSidebarRow::Kind::section ? isSelected(row) : row.tint == SidebarTint::accent;
}

std::size_t AppSidebarModel::pillRow() const {
    const auto& all = rows();
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (showsPill(all[index])) {
            return index;
        }
    }
    // Falls back to the first row when no row matches the selection.
    return 0;
}

void AppSidebarModel::activate(const AppSidebarRow& row) {
    if (row.kind == AppSidebarRow::Kind::section) {
        // The category is left alone, so the Vault row reopens the vault on the kind chosen last.
        inputs_.selectedSection.set(row.section);
        return;
    }
    inputs_.selectedSection.set(AppSection::vault);
    inputs_.selectedVaultCategory.set(row.category);
}

// Only the sign of step counts: 5 moves one row, like 1. At either end the selection stays put
// rather than wrapping round.
void AppSidebarModel::moveSelection(int step) {
    if (step == 0) {
        return;
    }
    const auto& all = rows();
    const long next = static_cast<long>(pillRow()) + (step > 0 ? 1 : -1);
    if (next < 0 || next >= static_cast<long>(all.size())) {
        return;
    }
    const auto& row = all[static_cast<std::size_t>(next)];
    // The Vault row hands the pill to the kind the vault shows: coming down
    // onto it opens the vault on that kind; coming up from the kinds steps
    // over it, where the pill would not move.
    if (row.kind == AppSidebarRow::Kind::section && row.section == AppSection::vault && step < 0) {
        // From "All" at row 2, up gives next = 1, the Vault row, so row 0 is activated instead.
        // Activating Vault would leave the pill on row 2.
        activate(all[static_cast<std::size_t>(next - 1)]);
        return;
    }
    activate(row);
}

void AppSidebarModel::hover(const AppSidebarRow& row, bool entered) {
    if (row.kind == AppSidebarRow::Kind::section) {
        hoveredSection_ = entered ? std::optional(row.section) : std::nullopt;
    } else {
        // Held by identifier because "All" has no category, and an empty value here already means
        // that no kind is hovered.
        hoveredCategory_ = entered ? std::optional(row.identifier) : std::nullopt;
    }
}

} // namespace quorvel
