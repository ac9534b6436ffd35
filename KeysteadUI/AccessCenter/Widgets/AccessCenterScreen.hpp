#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QLabel;
class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class CardListView;
class KitButton;
class KitCheckBox;
class KitMenuPicker;
class KitSegmentedPicker;
class AgentActivityPaneSheet;

// The Access Center section: the header, the message rows, the "Access
// Insights" card and the live-access cards, with the all-insights sheet
// and the two confirmations. A thin view over its model; `keepAlive` holds
// what the model's dependencies point into (the grant model), released
// after the model.
class AccessCenterScreen final : public QWidget {
public:
    AccessCenterScreen(std::unique_ptr<AccessCenterViewModel> model, std::shared_ptr<void> keepAlive,
                       QWidget* parent = nullptr);
    ~AccessCenterScreen() override;

    AccessCenterViewModel& model() noexcept { return *model_; }
    // Re-renders from the model; the model's `changed` calls it.
    void render();

    QWidget* insightCard() const noexcept { return card_; }
    CardListView* cardList(int section) const;
    QDialog* insightListSheet() const noexcept { return sheet_; }
    QMessageBox* openAlert() const noexcept { return alert_; }
    QWidget* localMCPStrip() const noexcept { return mcpStrip_; }
    // The AI clients' MCP entries and the two sheets their actions open.
    CardListView* mcpEntryList() const noexcept { return mcpEntryList_; }
    QDialog* mcpDeclareSheet() const noexcept { return mcpDeclareSheet_; }
    QDialog* mcpUnprotectSheet() const noexcept { return mcpUnprotectSheet_; }

    // A grant card's Activity button, with the grant's id; the screen opens
    // the activity pane for it unless the app routes it elsewhere.
    std::function<void(const QString& grantId)> activityRequested;
    // A grant card's flags button: the pane opens at its flags.
    std::function<void(const QString& grantId)> flagsRequested;

    // The pane of a grant of the loaded list, on the tab asked for or the
    // one the grant opens on; a second call replaces an open pane.
    void openActivityPane(const std::string& grantId,
                          std::optional<AgentActivityView> requested = std::nullopt);
    AgentActivityPaneSheet* activityPane() const;

private:
    QLayout* heading(QWidget* content);
    QWidget* localMCPStrip(QWidget* content);
    void makeListButtons();
    void addSectionBox(const AccessCenterViewModel::Section& section, QVBoxLayout& into);
    QWidget* mcpClientEntries(QWidget* content);
    void renderCard();
    QLayout* insightHeader(const AccessInsightCardContent& content, QWidget* parent);
    QWidget* investigationFlags(const AccessInsightCardContent& content, QWidget* parent);
    QLayout* breakdownLists(const AccessInsightCardContent& content, QWidget* parent);
    void renderSections();
    void rebuildSections(const std::vector<AccessCenterViewModel::Section>& sections);
    // What the cards read out, in the log, so a change on screen shows there too.
    void logShownCards();
    void renderControls();
    void renderMCPStrip();
    void presentDialogs();
    void renderMCPEntries();
    void presentMCPSheets();
    QDialog* makeMCPDeclareSheet(const PendingMCPWorkspaceDeclare& pending);
    QDialog* makeMCPUnprotectSheet(const PendingMCPUnprotect& pending);

    std::unique_ptr<AccessCenterViewModel> model_;
    std::shared_ptr<void> keepAlive_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* messages_ = nullptr;
    // Under the insights: the lists' load message, the empty state, then
    // the notes of what narrows the lists.
    QVBoxLayout* loadNotes_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyStateTitle_ = nullptr;
    QLabel* emptyStateText_ = nullptr;
    QWidget* emptyStateClear_ = nullptr;
    QVBoxLayout* notes_ = nullptr;
    QWidget* mcpStrip_ = nullptr;
    QLabel* mcpStripText_ = nullptr;
    KitButton* mcpStripButton_ = nullptr;
    std::optional<AccessCenterViewModel::LocalMCPStrip> shownStrip_;
    QWidget* card_ = nullptr;
    QBoxLayout* sections_ = nullptr;
    // The list area's two columns: the agent grants with their history,
    // and the direct CLI sessions with the people's activity.
    QWidget* agentColumn_ = nullptr;
    QWidget* directColumn_ = nullptr;
    KitCheckBox* includeCLI_ = nullptr;
    KitButton* revokeAll_ = nullptr;
    KitSegmentedPicker* sourcePicker_ = nullptr;
    KitMenuPicker* workspaceMenu_ = nullptr;
    KitMenuPicker* sessionMenu_ = nullptr;
    // The row under the heading that holds the two menus while either shows.
    QWidget* menuRow_ = nullptr;
    KitButton* moreLive_ = nullptr;
    KitButton* historyToggle_ = nullptr;
    KitButton* moreHistory_ = nullptr;
    KitButton* moreHuman_ = nullptr;
    std::optional<AccessCenterViewModel::GrantListControls> shownControls_;
    std::vector<CardListView*> lists_;
    std::vector<AccessCenterViewModel::Message> shownMessages_;
    std::vector<AccessCenterViewModel::Message> shownNotes_;
    std::optional<std::string> loggedFilterLine_;
    std::optional<AccessInsightCardContent> shownCard_;
    std::vector<AccessCenterViewModel::Section> shownSections_;
    std::string loggedSummary_;
    std::string loggedAdmissions_;
    std::string loggedHTTPGrants_;
    std::string loggedListing_;
    QPointer<QDialog> sheet_;
    QPointer<QMessageBox> alert_;
    QPointer<QDialog> activityPane_;
    QWidget* mcpEntries_ = nullptr;
    QLabel* mcpEntriesEmpty_ = nullptr;
    CardListView* mcpEntryList_ = nullptr;
    std::optional<std::vector<CardDescription>> shownMCPEntries_;
    std::string loggedMCPEntries_;
    QPointer<QDialog> mcpDeclareSheet_;
    QPointer<QDialog> mcpUnprotectSheet_;
    std::uint64_t shownDeclareSerial_ = 0;
    std::uint64_t shownUnprotectSerial_ = 0;
};

} // namespace quorvel
