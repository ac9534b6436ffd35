#pragma once

#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace quorvel {

class CardListView;
class WorkspaceCardDetailsView;
class KitButton;

// The Workspace Center section: the header and action bar, the temporary
// workspaces, the selected folder, the list of workspace cards with its
// search and paging, and the popovers, sheets and confirmations the cards
// open. It draws the model and forwards events to it; a card is described
// again, and repainted, only when its inputs changed.
class WorkspaceCenterPage final : public QWidget {
public:
    WorkspaceCenterPage(std::unique_ptr<WorkspaceCenterModel> model, QWidget* parent);
    ~WorkspaceCenterPage() override;

    WorkspaceCenterModel& model() noexcept { return *model_; }
    CardListView* cardList() const noexcept { return cards_; }
    QLabel* statusLabel() const noexcept { return status_; }
    QLabel* loadErrorLabel() const noexcept { return loadError_; }
    QMenu* openPopover() const noexcept { return popover_; }
    KitSheet* conversionSheet() const noexcept { return conversionSheet_; }
    KitSheet* keepSheet() const noexcept { return keepSheet_; }
    SheetPresenter& presenter() noexcept { return *presenter_; }
    // Cards replaced in the list since the page was made (a reset counts
    // every card it shows).
    std::int64_t repaintedCardCount() const noexcept { return repaintedCards_; }

    // Shows the conversion sheet for a vault folder, as a request from the
    // vault's folder menu does.
    void requestFolderConversion(const std::string& source);
    // Called once the cards of a render are painted (for measuring).
    std::function<void()> onCardsPainted;
    // "Revoke live access in Access Center".
    std::function<void()> onShowAccessCenter;

    // The panels of the expanded card; none while no card is expanded.
    WorkspaceCardDetailsView* cardDetailsView() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The page's parts, top to bottom, each added to `column`.
    void addToolbar(QVBoxLayout& column);
    void addSelectedFolderPanel(QVBoxLayout& column);
    void addListHeader(QVBoxLayout& column);
    void addListStates(QVBoxLayout& column);
    void addListFooter(QVBoxLayout& column);
    void render();
    // The expanded card's panels, in its card, as high as they draw.
    void placeCardDetails(std::vector<CardDescription>& cards);
    void renderPopover();
    void renderSheets();
    // The open conversion sheet's texts follow the model.
    void updateConversionSheet();
    void presentConversionSheet();
    void renderTemporarySection();
    void renderTemporaryConfirmations();
    // Below `anchor` when given, else below the card's button.
    void showMenuAt(const std::string& root, const std::string& actionID, const MenuContent& menu,
                    QWidget* anchor = nullptr);
    void showGuide();
    void showDefaults();

    std::unique_ptr<WorkspaceCenterModel> model_;
    QLabel* status_ = nullptr;
    QLabel* loadError_ = nullptr;
    QCheckBox* temporarySwitch_ = nullptr;
    QWidget* temporarySection_ = nullptr;
    QVBoxLayout* temporaryRows_ = nullptr;
    QWidget* selectedPanel_ = nullptr;
    QLabel* selectedPath_ = nullptr;
    KitButton* selectedOpen_ = nullptr;
    KitButton* selectedSetup_ = nullptr;
    QLabel* listTitle_ = nullptr;
    QPushButton* accessLink_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* filler_ = nullptr;
    QWidget* noMatch_ = nullptr;
    QLabel* noMatchText_ = nullptr;
    CardListView* cards_ = nullptr;
    std::optional<std::string> detailsRoot_;
    QWidget* paging_ = nullptr;
    QLabel* pagingText_ = nullptr;
    QWidget* hiddenRow_ = nullptr;
    QLabel* hiddenText_ = nullptr;
    QPushButton* defaults_ = nullptr;
    QPushButton* guide_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<QMenu> popover_;
    std::string popoverKey_;
    QPointer<KitSheet> conversionSheet_;
    std::unique_ptr<SheetPresenter> presenter_;
    // What the temporary section was last drawn from.
    struct TemporaryShown {
        std::vector<TemporaryWorkspaceContent> records;
        std::optional<std::string> working;
        std::optional<std::string> workingMessage;
        std::optional<std::string> status;
        friend bool operator==(const TemporaryShown&, const TemporaryShown&) = default;
    };
    std::optional<TemporaryShown> shownTemporary_;
    QPointer<KitSheet> keepSheet_;
    std::string keepSheetIdentity_;
    std::int64_t repaintedCards_ = 0;
    bool rendering_ = false;
};

} // namespace quorvel
