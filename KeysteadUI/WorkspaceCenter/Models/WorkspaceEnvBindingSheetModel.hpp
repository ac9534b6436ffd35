#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceWizardFrameContent.hpp"

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingWizardState.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The "Add secret bindings" sheet as data: drawn again from its one state
// value after every edit, which it changes only through the state's
// operations. Applying and closing are its host's.
namespace quorvel {

class WorkspaceEnvBindingSheetModel {
public:
    struct Host {
        std::function<WorkspaceEnvBindingWizardState*()> state;
        std::function<const WorkspaceVaultReferenceIndex*()> index;
        std::function<void(bool confirmed)> apply;
    };

    // A caption of a row, in the warning colour when it warns.
    struct Note {
        std::string text;
        bool warns = false;
        friend bool operator==(const Note&, const Note&) = default;
    };

    struct Row {
        platform::Uuid id;
        std::string itemName;
        bool selected = false;
        bool checkEnabled = false;
        // A selected row not bound yet names its variable in a field.
        bool namesVariable = false;
        std::string envName;
        std::string kindAndName;
        std::string folder;
        // The environment association's editor, for a selected or bound
        // row; otherwise the environments as a caption.
        bool editsEnvironments = false;
        std::string environments;
        std::string associationTitle;
        bool newEnvironmentOpen = false;
        std::string newEnvironmentName;
        std::optional<std::string> tagWarning;
        std::vector<Note> notes;
        friend bool operator==(const Row&, const Row&) = default;
    };

    struct Content {
        WorkspaceWizardFrameContent frame;
        std::string workspaceName;
        std::string activeEnvironment;
        bool otherFolders = false;
        std::size_t itemKind = 0;
        std::string search;
        // Scope, folder, kind and search are fixed while a run or a copy
        // batch is under way.
        bool filtersEnabled = true;
        bool showsFolderMenu = false;
        std::string folderMenuTitle;
        std::string folderMenuDescription;
        std::vector<Row> rows;
        bool rowsEnabled = true;
        // "Showing N of M" and Show more; empty while every row is shown.
        std::string paging;
        std::size_t listedCount = 0;
        // Why no row is listed; empty with rows.
        std::vector<std::string> emptyLines;
        bool showsClearFilters = false;
        bool editsEnabled = true;
        std::string error;
        std::optional<std::string> retryNote;
        friend bool operator==(const Content&, const Content&) = default;
    };

    static constexpr std::string_view title = "Add secret bindings";
    static constexpr std::array<std::string_view, 3> itemKindTitles{"All", "API key", "Password"};

    explicit WorkspaceEnvBindingSheetModel(Host host);

    // None while the sheet's state is gone.
    std::optional<Content> content() const;
    bool canClose() const;
    // Folder › All folders, Unfiled and each folder of other folders.
    MenuContent folderMenu();
    // A row's environment association: Default, the offered environments
    // and New environment….
    MenuContent environmentMenu(const platform::Uuid& id);

    void setOtherFolders(bool otherFolders);
    void setItemKind(std::size_t kind);
    void setSearch(const std::string& typed);
    void setSelected(const platform::Uuid& id, bool selected);
    void setEnvName(const platform::Uuid& id, const std::string& typed);
    // Kept without drawing the rows again, so the field keeps its focus.
    void setNewEnvironmentName(const std::string& typed);
    void commitNewEnvironment(const platform::Uuid& id);
    void cancelNewEnvironment();
    void showMore();
    void clearFilters();
    void apply();

    // Called after every change the model made itself; `rows` says whether
    // the rows are to be drawn again or only the footer.
    std::function<void(bool rows)> onChange;

private:
    void edit(const std::function<void(WorkspaceEnvBindingWizardState&)>& change);
    const WorkspaceEnvBindingWizardState::Row*
    visibleRow(const platform::Uuid& id, std::vector<WorkspaceEnvBindingWizardState::Row>& rows) const;

    Host host_;
};

} // namespace quorvel
