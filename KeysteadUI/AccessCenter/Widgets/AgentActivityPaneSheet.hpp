#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"
#include "KeysteadUI/AccessCenter/Models/AgentActivityPane.hpp"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QWidget;
class QHBoxLayout;

namespace quorvel {

class CardListView;
class KitButton;
namespace agent_activity_pane_sheet {
class NotCollectedCard;
}
class KitSegmentedPicker;

// The activity of one agent grant, as a window-modal sheet over the Access
// Center: its heading and export, the tab picker, the search and filter
// and the selected tab's cards. It reads the Access Center's loaded lists
// through the screen's model at every rendering, so a refresh shows in an
// open sheet.
class AgentActivityPaneSheet final : public QDialog {
public:
    AgentActivityPaneSheet(AccessCenterViewModel& model, AgentJITGrant grant,
                           std::optional<AgentActivityView> requested, QWidget* parent);

    void render();
    const AgentActivityPaneController& controller() const noexcept { return controller_; }
    AgentActivityPane pane() const;
    CardListView* list() const noexcept { return list_; }
    // Where the export goes; none: the person cancelled. A save dialog by
    // default.
    std::function<std::optional<std::string>(const std::string& proposedName)> chooseExportPath;

private:
    QHBoxLayout* makeHeading();
    QWidget* makeFilterRow();
    // The empty text and its "Clear search", where the list would stand.
    QWidget* makeEmptyState();
    void exportActivity();
    void cardAction(const std::string& card, const std::string& action);
    void renderTabs(const std::vector<AgentActivityPane::Tab>& tabs);
    void renderFilter(const std::optional<AgentActivityPane::FilterRow>& filter);

    AccessCenterViewModel& model_;
    AgentJITGrant grant_;
    AgentActivityPaneController controller_;
    QLabel* agentName_ = nullptr;
    QLabel* usedBy_ = nullptr;
    QLabel* lineage_ = nullptr;
    QLabel* wrappedCalls_ = nullptr;
    KitButton* export_ = nullptr;
    QWidget* scopeNote_ = nullptr;
    QHBoxLayout* tabRow_ = nullptr;
    KitSegmentedPicker* tabs_ = nullptr;
    std::vector<AgentActivityPane::Tab> shownTabs_;
    QLineEdit* search_ = nullptr;
    QWidget* filterRow_ = nullptr;
    KitSegmentedPicker* filter_ = nullptr;
    QWidget* captions_ = nullptr;
    QHBoxLayout* captionRow_ = nullptr;
    QWidget* emptyState_ = nullptr;
    // The card of a tab an MCP proxy's grant keeps nothing for.
    agent_activity_pane_sheet::NotCollectedCard* notCollected_ = nullptr;
    QLabel* empty_ = nullptr;
    KitButton* clearSearch_ = nullptr;
    CardListView* list_ = nullptr;
    KitButton* showMore_ = nullptr;
    QLabel* error_ = nullptr;
    std::string loggedSummary_;
};

} // namespace quorvel
