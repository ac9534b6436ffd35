#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/VaultImport/Models/VaultImportWizard.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceWizardFrameContent.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceSyncFlow.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The vault sync wizard's sheet as data: the sync plan's rows grouped by
// status, each with its check box, its action and the editor that action
// needs, the bulk menus, and Apply sync. It edits only the plan and the
// typed inputs; the runs and the vault writes are its host's.
namespace quorvel {

class WorkspaceSyncSheetModel {
public:
    struct Host {
        std::function<WorkspaceSyncFlow::Wizard&()> wizard;
        std::function<WorkspaceSyncFlow::Inputs&()> inputs;
        std::function<void()> refreshReview;
        std::function<void()> apply;
        // A bundle file from the person; none when they cancelled.
        std::function<std::optional<std::filesystem::path>()> chooseBundle;
        // Where the clipboard panel's menu is, which the empty review names;
        // none: the tray icon's.
        std::function<StoreClipboardPlace()> storeClipboardPlace = {};
    };

    struct Action {
        WorkspaceSyncAction action = WorkspaceSyncAction::none;
        std::string title;
        bool enabled = true;
        friend bool operator==(const Action&, const Action&) = default;
    };

    struct Row {
        std::string id;
        std::string name;
        bool selected = false;
        // A settled row is read-only.
        bool editable = true;
        // The name, item and folder, then what the references say.
        std::string text;
        // The name, item and folder alone.
        std::string summary;
        // The summary's parts as the row draws them: the item's type and
        // name beside the variable's name, then its folder and environments.
        std::string item;
        std::string place;
        // "Expected: " and "Vault: " with their references, each a line.
        std::vector<std::string> references;
        enum class Editor { none, secretValue, bundle };
        Editor editor = Editor::none;
        // The bundle's file name once one is chosen.
        std::string bundleName;
        std::optional<std::string> editorNote;
        std::vector<Action> actions;
        std::size_t chosenAction = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };

    struct Group {
        WorkspaceSyncStatus status = WorkspaceSyncStatus::missingLocally;
        // The title, and the explanation under it.
        std::string heading;
        std::string title;
        std::optional<std::string> explanation;
        std::string systemImage;
        ColorToken tint = ColorToken::warning;
        std::vector<Row> rows;
        friend bool operator==(const Group&, const Group&) = default;
    };

    struct Content {
        WorkspaceWizardFrameContent frame;
        bool loading = false;
        bool reviewing = false;
        std::string explanation;
        bool selectEnabled = false;
        std::string bulkTitle;
        bool bulkEnabled = false;
        // Why Apply sync waits; empty when it does not. A choice that
        // cannot be applied is a warning; a missing one a pointer.
        std::string validation;
        bool validationIsWarning = false;
        // What stands in the groups' place without rows; empty with rows.
        std::string noRows;
        std::vector<Group> groups;
        friend bool operator==(const Content&, const Content&) = default;
    };

    static constexpr std::string_view title = "Sync workspace vault folder";
    static constexpr std::string_view loadingText =
        "Building sync review\nComparing .quorvel/workspace.json with the vault workspace folder.";

    explicit WorkspaceSyncSheetModel(Host host);

    // None while no wizard is open.
    std::optional<Content> content() const;
    bool canClose() const;
    // Select › a group's rows, and Clear selection.
    MenuContent selectMenu();
    // Set selected action › an action for every selected row.
    MenuContent bulkMenu();

    // What the person typed for a row's replacement, and for the bundle.
    const platform::SecretBytes* typedSecret(const std::string& id) const;
    const platform::SecretBytes& bundlePassword() const;

    void setRowSelected(const std::string& id, bool selected);
    void setRowAction(const std::string& id, WorkspaceSyncAction action);
    void setSecretValue(const std::string& id, platform::SecretBytes value);
    void setBundlePassword(platform::SecretBytes password);
    void chooseBundle();
    void refreshReview();
    void apply();

    // Called after every change the model made itself.
    std::function<void()> onChange;

private:
    void editPlan(const std::function<void(WorkspaceSyncPlanPayload&)>& change);
    void changed() const;

    Host host_;
};

} // namespace quorvel
