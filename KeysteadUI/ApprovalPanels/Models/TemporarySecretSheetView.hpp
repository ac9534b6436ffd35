#pragma once

#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetModel.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What the temporary-secret sheet says and the state of its rows' vault
// item pickers, free of Qt: the widgets draw it, the tests read it. Each
// row's search text, folder filter and page size live here, keyed by the
// row's variable name, for as long as the sheet. Main thread only.
class TemporarySecretSheetView {
public:
    static constexpr std::string_view header = "QUORVEL · SECRET REQUEST";
    static constexpr std::string_view noticeTitle = "Your entries are hidden from the agent";
    static constexpr std::string_view noticeText =
        "Values go directly to your Quorvel vault. Only quorvel:// references are returned to the agent.";
    static constexpr std::string_view footerWarning =
        "After approval, the agent can use these secrets in commands. Concealed output cannot prevent a "
        "command from sending a value elsewhere.";
    // How the person confirms once the sheet is done.
    static constexpr std::string_view confirmationLabel = "Your login password";
    static constexpr std::string_view searchPlaceholder = "Search by name";
    static constexpr std::string_view folderFilterName = "Filter by folder";
    static constexpr std::string_view allFolders = "All folders";
    static constexpr std::string_view showMoreLabel = "Show more";
    static constexpr std::string_view nothingMatches = "No items match. Try another folder or search.";
    static constexpr std::string_view clearFiltersLabel = "Clear filters";
    static constexpr std::string_view unfiled = "Unfiled";
    static constexpr std::size_t pageSize = 5;

    // "A coding agent needs " and what the request asks for.
    static std::string headline(const TemporarySecretPromptRequest& request);
    static std::string purposeLine(const TemporarySecretPromptRequest& request);
    static std::string processLine(const TemporarySecretPromptRequest& request);
    // The last component of the project's path.
    static std::string repositoryName(const std::string& repoRoot);
    // Where the new secrets live and for how long, and that picked items
    // stay where they are.
    static std::string lifecycleText(const TemporarySecretPromptRequest& request, std::size_t existingCount);
    static std::string confirmTitle(const TemporarySecretSheetModel& model);
    // "Paste the password" or "Paste the API key".
    static std::string valuePlaceholder(TemporarySecretKind kind);
    static std::string workspaceWarningText(const TemporarySecretPromptRequest& request);

    // Focus keys: the value field is the row's name, its username field and
    // its picker's search field carry a suffix.
    static std::string usernameKey(const std::string& envName) { return envName + "#username"; }
    static std::string searchKey(const std::string& envName) { return envName + "#search"; }
    // The field that still needs the person on a row; none for none.
    static std::optional<std::string> focusTarget(const TemporarySecretSheetModel& model,
                                                  const std::optional<std::string>& envName);

    // The folders of the items, each once, ordered as a file manager
    // orders names: letter case aside, numbers by their value.
    static std::vector<std::string> folderNames(const std::vector<TemporarySecretExistingItem>& items);
    // Every word of the search (split at spaces) occurs in the item's name
    // or folder, letter case aside.
    static bool itemMatches(const TemporarySecretExistingItem& item, std::string_view search);
    // Ordered as folderNames orders them.
    static bool namesAscending(std::string_view a, std::string_view b);

    // One row's picker as it is drawn now.
    struct Page {
        std::vector<const TemporarySecretExistingItem*> shown;
        std::size_t matchCount = 0;
        // The selected item when the page does not show it.
        const TemporarySecretExistingItem* pinned = nullptr;
        std::vector<std::string> folders;
    };
    Page page(const TemporarySecretPromptRow& row, const std::optional<platform::Uuid>& selection) const;
    static std::string hoverKey(const std::string& envName, const platform::Uuid& id);

    std::string search(const std::string& envName) const;
    std::optional<std::string> folderFilter(const std::string& envName) const;
    std::size_t visibleCount(const std::string& envName) const;
    const std::optional<std::string>& hoveredItem() const noexcept { return hoveredItem_; }

    void setSearch(std::string text, const std::string& envName);
    void setFolderFilter(std::optional<std::string> folder, const std::string& envName);
    void clearFilters(const std::string& envName);
    void showMore(const std::string& envName, std::size_t shownCount);
    void updateHover(bool entered, const std::string& key);

private:
    std::map<std::string, std::string> itemSearch_;
    std::map<std::string, std::string> itemFolder_;
    std::map<std::string, std::size_t> visibleItemCount_;
    std::optional<std::string> hoveredItem_;
};

} // namespace quorvel
