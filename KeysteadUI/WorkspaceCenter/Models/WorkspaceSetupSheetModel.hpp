#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/VaultImport/Models/VaultImportWizard.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceWizardFrameContent.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceSetupFlow.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The project setup wizard's sheet as data: the plan under review, drawn
// again from the wizard state after every edit, and the edits themselves,
// each made through the review's operations on the plan. It never writes a
// file or runs the tool: Refresh preview and Apply go to its host, which
// runs the tool and hands the results to the setup flow.
namespace quorvel {

// What the review says to do about one conflict between env files.
std::string setupConflictAdvice(const WorkspaceSetupEnvironmentConflict& conflict, bool includesAllValues);

class WorkspaceSetupSheetModel {
public:
    struct Host {
        std::function<WorkspaceSetupReview::Wizard&()> wizard;
        std::function<const WorkspaceVaultReferenceIndex*()> index;
        std::function<void()> refreshPreview;
        std::function<void()> apply;
        // Where the clipboard panel's menu is, which the guide for adding
        // secrets after setup names; none: the tray icon's.
        std::function<StoreClipboardPlace()> storeClipboardPlace = {};
    };

    // The table's columns, the check box's first.
    enum Column { include, key, file, type, environment, action, status, columnCount };
    static constexpr std::array<std::string_view, columnCount> columnTitles{
        "Include", "Key", "File", "Type", "Environment", "Action", "Status"};

    // The font a cell's text is drawn in: the table's own, the small
    // monospaced one of keys and paths, the caption, or the bold caption
    // of the status words and marks.
    enum class CellFont { table, code, caption, boldCaption };

    struct Cell {
        std::string text;
        std::string toolTip;
        // What assistive technology reads for a cell that opens a menu.
        std::string accessibleText;
        // The text's colour; none: the table's primary text colour.
        std::optional<ColorToken> color{};
        CellFont font = CellFont::table;
        // A long key or path keeps its start and end.
        bool elidesInMiddle = false;
        // A word after the text, in the bold caption ("Low confidence").
        std::string mark{};
        ColorToken markColor = ColorToken::warning;
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    struct Row {
        std::string id;
        // A row of a detected secret, which its check box includes or
        // skips; one that only shows an existing reference has none.
        bool checkable = false;
        bool included = false;
        // By column, the check box's own cell empty.
        std::array<Cell, columnCount> cells;
        friend bool operator==(const Row&, const Row&) = default;
    };

    struct Folder {
        // Update mode: "Vault folder: …" in the header.
        std::optional<std::string> caption;
        bool showsControl = false;
        // Set-up mode's title, path and Change….
        bool showsChooser = false;
        std::string path;
        std::string changeTitle;
        bool changeEnabled = true;
        bool showsEditor = false;
        std::string namePlaceholder;
        std::string name;
        std::string nameDescription;
        bool updatePreviewEnabled = false;
        bool needsRefresh = false;
        // "Removed managed env files: …"; empty for none.
        std::string removedFiles;
        friend bool operator==(const Folder&, const Folder&) = default;
    };

    struct Conflicts {
        bool shown = false;
        std::string text;
        bool showsShowConflicts = false;
        // The conflicts no row of the table shows.
        std::string outsideNotice;
        bool showsIncludeAllValues = false;
        std::string advice;
        friend bool operator==(const Conflicts&, const Conflicts&) = default;
    };

    struct Filter {
        WorkspaceSetupSecretFilter filter = WorkspaceSetupSecretFilter::all;
        std::string title;
        bool checked = false;
        bool enabled = false;
        friend bool operator==(const Filter&, const Filter&) = default;
    };

    struct EnvFile {
        std::string path;
        bool managed = false;
        bool filtered = false;
        std::string summary;
        std::string filterToolTip;
        // "N variables are also defined in another env file"; empty for none.
        std::string conflictNotice;
        // "Use <environment> (suggested)" and its tool tip; none when the
        // file already uses its suggestion.
        std::optional<std::string> suggestion;
        std::string suggestionToolTip;
        // The file's own environments, which its picker shows; empty for
        // the Default environment.
        std::vector<std::string> environments;
        friend bool operator==(const EnvFile&, const EnvFile&) = default;
    };

    struct AgentRule {
        std::string title;
        // The rule's files and state.
        std::string detail;
        std::string description;
        bool selected = false;
        friend bool operator==(const AgentRule&, const AgentRule&) = default;
    };

    // The editor of the rows selected in the table.
    struct Selection {
        bool editing = false;
        std::string title;
        bool titleIsKey = false;
        bool includeEnabled = false;
        bool skipEnabled = false;
        bool useFileEnvironmentEnabled = false;
        std::string environmentsTitle;
        std::string environments;
        std::string details;
        friend bool operator==(const Selection&, const Selection&) = default;
    };

    struct Content {
        WorkspaceWizardFrameContent frame;
        bool reviewing = false;
        Folder folder;
        Conflicts conflicts;
        std::vector<Filter> filters;
        std::string search;
        bool includesAllValues = false;
        bool includeAllValuesEnabled = false;
        bool hasPlan = false;
        // "All" and "None" over the env files.
        bool showsManageAll = false;
        // "No env files found…"; empty when there are some.
        std::string noEnvFiles;
        bool everyFileChecked = true;
        std::string everyFileTitle;
        std::string everyFileDescription;
        std::vector<EnvFile> envFiles;
        // What every file's environment picker offers: the environments of
        // the vault's items in the workspace folder, then those the plan's
        // files mention, each once.
        std::vector<std::string> offeredEnvironments;
        std::vector<AgentRule> agentRules;
        std::vector<Row> rows;
        // Why the table's place lists nothing; empty when it lists rows.
        std::string emptyText;
        bool showsTable = true;
        bool bulkEnabled = false;
        bool showsBulkBar = false;
        bool showsWhatWillHappen = false;
        std::string whatWillHappen;
        Selection selection;
        friend bool operator==(const Content&, const Content&) = default;
    };

    explicit WorkspaceSetupSheetModel(Host host);

    // None while no wizard is open.
    std::optional<Content> content() const;
    // The row ids selected among the shown rows, in the table's order.
    std::vector<std::string> selectedRowIDs() const;
    // False while an apply rewrites the project's files.
    bool canClose() const;

    // The menu a table cell offers (the vault type of a detected secret,
    // or Update, Reuse or Skip for one the vault holds); none where it
    // offers none.
    std::optional<MenuContent> cellMenu(std::size_t row, int column);

    void refreshPreview();
    void apply();
    void toggleFolderEditor();
    void setFolderName(const std::string& typed);
    void showConflicts();
    // Asks for a new preview when the value changed.
    void setIncludesAllValues(bool include);
    void setFilter(WorkspaceSetupSecretFilter filter);
    void setSearch(const std::string& typed);
    void setRowIncluded(std::size_t row, bool included);
    void setShownRowsIncluded(bool included);
    // The shown rows at `rows` are the selection now; the content's
    // selection follows, the rest of the sheet is not drawn again.
    void setSelectedRows(const std::vector<std::size_t>& rows);
    void setSelectedRowsIncluded(bool included);
    void useFileEnvironmentForSelectedRows();
    // Tags separated by commas, for every selected row.
    void setSelectedRowsEnvironments(const std::string& typed);
    void setEveryEnvFileManaged(bool managed);
    void setEnvFileManaged(std::size_t file, bool managed);
    void showEveryEnvFile();
    // Shows only the rows of the file, or again every file's.
    void toggleEnvFileFilter(std::size_t file);
    void useSuggestedEnvironment(std::size_t file);
    // The file's picker chose these; "All" among them stores the Default
    // environment.
    void setFileEnvironments(std::size_t file, const std::vector<std::string>& environments);
    void setAgentRuleSelected(std::size_t rule, bool selected);

    // Called after every change the model made itself.
    std::function<void()> onChange;

private:
    using Edit = std::function<void(WorkspaceSetupReview::Wizard&, const WorkspaceVaultReferenceIndex*)>;
    void edit(const Edit& change);
    void changed() const;
    std::vector<WorkspaceSetupSecretRow> allRows() const;
    std::vector<WorkspaceSetupSecretRow> shownRows() const;
    std::vector<WorkspaceSetupSecretRow> selectedRows() const;
    Selection selection(const std::vector<WorkspaceSetupSecretRow>& shown,
                        const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts) const;

    Host host_;
};

} // namespace quorvel
