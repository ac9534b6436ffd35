/*
 * Checks the sidebar model against a small record of the main window's selection. The model gets
 * closures that read and write that record, so a test can change the state through the model or
 * directly, and then look at the other side. Rows come from one static list, are looked up by
 * title and are handed back to the model to activate, hover or query. Selection is compared as a
 * single key, such as "vault-apiKey", made from the section and, inside the vault, the kind.
 */
#include "KeysteadUI/AppShell/Models/AppSidebarModel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The main window's selection, as the sidebar reads and writes it.
struct SidebarSelection {
    AppSection section = AppSection::authenticator;
    // No value stands for the All row: with the vault open, the selection key is then "vault-all".
    std::optional<VaultItemType> category;
    int settingsOpened = 0;
    int updatesStarted = 0;
    bool updateAvailable = false;

    // The closures capture this, so the selection must stay in place and outlive the model; the
    // tests declare it before the model for that reason.
    AppSidebarModel model() {
        return AppSidebarModel({
            .selectedSection = {[this] { return section; }, [this](AppSection s) { section = s; }},
            .selectedVaultCategory = {[this] { return category; },
                                      [this](std::optional<VaultItemType> c) { category = c; }},
            .onSettings = [this] { ++settingsOpened; },
            .isUpdateAvailable = [this] { return updateAvailable; },
            .onUpdate = [this] { ++updatesStarted; },
        });
    }
};

// Hands out a reference into the static list, so callers can pass it on without a copy. An unknown
// title throws, which fails the test at the lookup instead of checking some other row.
const AppSidebarRow& sidebarRow(const std::string& title) {
    for (const auto& each : AppSidebarModel::rows()) {
        if (each.title == title) {
            return each;
        }
    }
    throw std::logic_error("no row " + title);
}

// Gathers all rows that show the pill instead of stopping at the first, so comparing with a
// one-element list also proves that no second row shows it.
std::vector<std::string> sidebarPillRows(const AppSidebarModel& model) {
    std::vector<std::string> titles;
    for (const auto& each : AppSidebarModel::rows()) {
        if (model.showsPill(each)) {
            titles.push_back(each.title);
        }
    }
    return titles;
}

TEST(AppSidebarModel, ListsTheSectionsWithTheVaultKindsUnderTheVaultRow) {
    struct Expected {
        const char* title;
        const char* identifier;
        const char* symbol;
        const char* accessibility;
        SidebarTint tint;
    };
    const Expected expected[] = {
        {"Codes", "authenticator", "lock.shield", "Codes", SidebarTint::accent},
        {"Vault", "vault", "key.viewfinder", "Vault", SidebarTint::accent},
        {"All", "cat-all", "square.grid.2x2", "All category", SidebarTint::accent},
        {"Passwords", "cat-password", "key.fill", "Passwords category", SidebarTint::password},
        {"API Keys", "cat-apiKey", "key.horizontal.fill", "API Keys category", SidebarTint::apiKey},
        {"Certificates", "cat-certificate", "checkmark.seal.fill", "Certificates category",
         SidebarTint::certificate},
        {"Notes", "cat-secureNote", "note.text", "Notes category", SidebarTint::note},
        {"SSH Keys", "cat-sshKey", "terminal", "SSH Keys category", SidebarTint::sshKey},
        {"Workspace", "workspace", "folder.badge.gearshape", "Workspace", SidebarTint::accent},
        {"Access Center", "accessCenter", "person.crop.circle.badge.checkmark", "Access Center",
         SidebarTint::accent},
    };
    const auto& rows = AppSidebarModel::rows();
    // This must stop the test on a mismatch: the loop runs to rows.size() and would read past the
    // expected array if the model had more rows.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(expected[index].title);
        EXPECT_EQ(rows[index].title, expected[index].title);
        EXPECT_EQ(rows[index].identifier, expected[index].identifier);
        EXPECT_EQ(rows[index].symbol, expected[index].symbol);
        EXPECT_EQ(rows[index].accessibilityLabel, expected[index].accessibility);
        EXPECT_EQ(rows[index].tint, expected[index].tint);
    }
}

TEST(AppSidebarModel, TheOnePillFollowsTheSelectionKey) {
    SidebarSelection selection;
    auto model = selection.model();
    EXPECT_EQ(model.selectionKey(), "authenticator");
    EXPECT_EQ(sidebarPillRows(model), std::vector<std::string>{"Codes"});

    model.activate(sidebarRow("All"));
    EXPECT_EQ(selection.section, AppSection::vault);
    EXPECT_EQ(selection.category, std::nullopt);
    EXPECT_EQ(model.selectionKey(), "vault-all");
    EXPECT_EQ(sidebarPillRows(model), std::vector<std::string>{"All"});

    // Another section keeps the kind; back in the vault the pill is on the
    // kind, never on the Vault row, whose badge still takes the accent.
    model.activate(sidebarRow("API Keys"));
    // Activating Codes changes the section and leaves the category at apiKey, so two separate
    // values have to be checked here.
    model.activate(sidebarRow("Codes"));
    EXPECT_EQ(selection.category, VaultItemType::apiKey);
    EXPECT_FALSE(model.badgeUsesAccent(sidebarRow("Vault")));
    model.activate(sidebarRow("Vault"));
    EXPECT_EQ(model.selectionKey(), "vault-apiKey");
    EXPECT_EQ(sidebarPillRows(model), std::vector<std::string>{"API Keys"});
    // Being selected and showing the pill are different answers: the Vault row is selected while
    // the pill sits on API Keys.
    EXPECT_TRUE(model.isSelected(sidebarRow("Vault")));
    EXPECT_TRUE(model.badgeUsesAccent(sidebarRow("Vault")));
    EXPECT_FALSE(model.badgeUsesAccent(sidebarRow("Codes")));
}

TEST(AppSidebarModel, HoverFillsOnlyRowsWithoutThePill) {
    SidebarSelection selection;
    auto model = selection.model();
    model.hover(sidebarRow("Codes"), true);
    EXPECT_TRUE(model.isHovered(sidebarRow("Codes")));
    EXPECT_TRUE(model.showsPill(sidebarRow("Codes"))) << "the selected row shows only its pill";
    model.hover(sidebarRow("Notes"), true);
    // The hovered category is held as the row's identifier, not its title, so Notes reads as
    // "cat-secureNote".
    EXPECT_EQ(model.hoveredCategory(), std::optional<std::string>("cat-secureNote"));
    EXPECT_TRUE(model.isHovered(sidebarRow("Notes")));
    EXPECT_FALSE(model.showsPill(sidebarRow("Notes")));
    model.hover(sidebarRow("Notes"), false);
    model.hover(sidebarRow("Codes"), false);
    EXPECT_EQ(model.hoveredCategory(), std::nullopt);
    EXPECT_EQ(model.hoveredSection(), std::nullopt);
}

TEST(AppSidebarModel, TheKeyboardStepsThePillRowByRow) {
    SidebarSelection selection;
    auto model = selection.model();
    std::vector<std::string> visited;
    // Eight steps lead from Codes to Access Center, and the last two stay there because the
    // selection does not wrap. The first step already gives "vault-all", since no kind is set yet.
    for (int step = 0; step < 10; ++step) {
        model.moveSelection(1);
        visited.push_back(model.selectionKey());
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"vault-all", "vault-password", "vault-apiKey", "vault-certificate",
                                        "vault-secureNote", "vault-sshKey", "workspace", "accessCenter",
                                        "accessCenter", "accessCenter"}));
    // From Access Center, seven steps up reach All and the eighth reaches Codes.
    for (int step = 0; step < 8; ++step) {
        model.moveSelection(-1);
    }
    EXPECT_EQ(model.selectionKey(), "authenticator") << "up from All steps over the Vault row";
    // Down onto the Vault row opens the vault on the kind it keeps.
    selection.category = VaultItemType::certificate;
    // The section is still authenticator here, so one step down lands on the kept certificate kind
    // rather than on "vault-all".
    model.moveSelection(1);
    EXPECT_EQ(model.selectionKey(), "vault-certificate");
}

TEST(AppSidebarModel, TheFooterOpensSettingsAndOffersTheUpdateOnlyWhenOneWaits) {
    SidebarSelection selection;
    auto model = selection.model();
    EXPECT_FALSE(model.showsUpdateButton());
    // Changed after the model was built: the button must follow the closure's current answer, not
    // one taken at construction.
    selection.updateAvailable = true;
    EXPECT_TRUE(model.showsUpdateButton());
    model.openSettings();
    model.startUpdate();
    // A count of one each also shows that neither action triggers the other.
    EXPECT_EQ(selection.settingsOpened, 1);
    EXPECT_EQ(selection.updatesStarted, 1);
}

} // namespace
} // namespace quorvel
