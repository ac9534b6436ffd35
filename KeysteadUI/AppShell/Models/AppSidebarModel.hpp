#pragma once

#include "KeysteadUI/AppShell/Models/AppSection.hpp"
#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The colour of a row's badge.
enum class SidebarTint { accent, password, apiKey, certificate, note, sshKey };

// One row of the sidebar: a section, or a vault kind under the Vault row
// (no kind: "All").
struct AppSidebarRow {
    enum class Kind { section, category };

    Kind kind = Kind::section;
    AppSection section = AppSection::authenticator;
    std::optional<VaultItemType> category;
    // The section's raw value, or the kind's key ("all" for All).
    std::string key;
    // What the hover state holds: the section's raw value, or "cat-" + key.
    std::string identifier;
    std::string title;
    std::string symbol;
    SidebarTint tint = SidebarTint::accent;
    std::string accessibilityLabel;

    friend bool operator==(const AppSidebarRow&, const AppSidebarRow&) = default;
};

// The left column of the main window: the sections as large rows, the vault
// kinds nested under the Vault row, Settings and, when an update waits, the
// update button. It only changes the two selection bindings and calls its
// two callbacks.
class AppSidebarModel {
public:
    static constexpr std::string_view pillIdentifier = "sidebarPill";
    static constexpr std::string_view settingsTitle = "Settings";
    static constexpr std::string_view settingsSymbol = "gearshape";
    static constexpr std::string_view updateLabel = "Update Quorvel";
    static constexpr std::string_view updateSymbol = "arrow.down";

    struct Inputs {
        shellkit::Binding<AppSection> selectedSection;
        shellkit::Binding<std::optional<VaultItemType>> selectedVaultCategory;
        std::function<void()> onSettings;
        std::function<bool()> isUpdateAvailable;
        std::function<void()> onUpdate;
    };

    explicit AppSidebarModel(Inputs inputs);

    // Every row in the order shown: each section, and the kinds right after
    // the Vault row.
    static const std::vector<AppSidebarRow>& rows();

    // "vault-" + the selected kind's key while the vault is selected
    // ("vault-all" for all kinds), else the section's raw value.
    std::string selectionKey() const;
    bool isSelected(const AppSidebarRow& row) const;
    // The one pill: never on the Vault row itself, which hands it to the
    // selected kind.
    bool showsPill(const AppSidebarRow& row) const;
    bool isHovered(const AppSidebarRow& row) const;
    // The section badge follows the selection (the Vault row's while any kind
    // is selected); a kind's badge keeps its tint.
    bool badgeUsesAccent(const AppSidebarRow& row) const;
    // The row that carries the pill.
    std::size_t pillRow() const;
    bool showsUpdateButton() const { return inputs_.isUpdateAvailable(); }

    void activate(const AppSidebarRow& row);
    // Up and Down: the row before or after the pill's.
    void moveSelection(int step);
    void hover(const AppSidebarRow& row, bool entered);
    void openSettings() { inputs_.onSettings(); }
    void startUpdate() { inputs_.onUpdate(); }

    const std::optional<AppSection>& hoveredSection() const noexcept { return hoveredSection_; }
    const std::optional<std::string>& hoveredCategory() const noexcept { return hoveredCategory_; }

private:
    Inputs inputs_;
    std::optional<AppSection> hoveredSection_;
    std::optional<std::string> hoveredCategory_;
};

} // namespace quorvel
