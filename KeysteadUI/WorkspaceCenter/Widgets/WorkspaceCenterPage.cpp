/*
 * Shows the list of project workspaces and keeps its widgets in step with a WorkspaceCenterModel.
 * The constructor builds the fixed widgets once; render() then reads the model and sets their
 * texts, visibility, cards, popovers and sheets. Control runs in a loop: a click calls the model,
 * the model calls onChange, and onChange queues a render from the event loop. Menus and sheets
 * follow the same path, as they open because the model holds a matching state and are not opened
 * twice for it. A timer asks the model to refresh while the page is visible.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCenterPage.hpp"

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCardDetailsView.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Makes the labels of this page and its sheets, owned by `parent`. Callers pass an empty text for
// labels that render() or an update fills later, and switch off wrapping where a label must stay
// on one line.
QLabel* textLabel(const std::string& text, const FontToken& font, ColorToken color, QWidget* parent) {
    // Names, paths and messages come from projects and agents: never markup,
    // and every control and invisible mark of them shown.
    auto* label = new QLabel(plainText(text), parent);
    // QLabel otherwise guesses the format from the text, and a folder name that contains a tag
    // would be drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    KitTheme::current().applyFont(*label, font);
    // palette() hands out the label's palette to copy, so the changed colour takes effect only
    // when it is set back. Only the text role changes; the other roles stay as inherited.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, KitTheme::current().color(color));
    label->setPalette(palette);
    return label;
}

// Used both as the sheet's fixed width and as the width its height is measured for. If the two
// differed, wrapped lines would be counted for another width and the height would be wrong.
constexpr int conversionSheetWidth = 560;

// The conversion sheet keeps its width and grows or shrinks with its text:
// a long path or an error wraps onto lines the sheet makes room for.
void fitConversionSheet(QDialog& sheet) {
    auto* layout = sheet.layout();
    // Showing, hiding or rewriting a label leaves sizes cached in the layout. They are dropped and
    // the layout is run again first, so that the measurement below sees the present text.
    layout->invalidate();
    layout->activate();
    // Wrapped labels make the height depend on the width, so the plain size hint would not do: a
    // path that needs three lines at this width must count as three. The hint serves only a layout
    // that has no such label.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(conversionSheetWidth)
                                                   : layout->totalSizeHint().height();
    sheet.setFixedHeight(height);
}

// The selected-folder panel's two buttons share one width.
constexpr int selectedActionWidth = 184;

void setText(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
}

} // namespace

// Builds the widgets from top to bottom, as the order of the addWidget calls is the order on the
// page. The model must not be null. The first render() comes last because it touches widgets from
// each of the add… helpers.
WorkspaceCenterPage::WorkspaceCenterPage(std::unique_ptr<WorkspaceCenterModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), presenter_(std::make_unique<SheetPresenter>(this)) {
    setObjectName(QStringLiteral("workspaceCenter"));
    setAccessibleName(QStringLiteral("Workspace"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(space::xl, space::lg));
    column->setSpacing(space::md);

    column->addWidget(textLabel("Workspace", Typography::largeTitle, ColorToken::textPrimary, this));
    column->addWidget(textLabel("Manage project secrets, environments, and agent integrations.",
                                Typography::caption, ColorToken::textSecondary, this));

    addToolbar(*column);

    loadError_ = textLabel({}, Typography::caption, ColorToken::warning, this);
    loadError_->setObjectName(QStringLiteral("loadError"));
    loadError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    loadError_->hide();
    column->addWidget(loadError_);

    temporarySection_ = new QWidget(this);
    temporarySection_->setObjectName(QStringLiteral("temporaryWorkspaces"));
    temporaryRows_ = new QVBoxLayout(temporarySection_);
    temporaryRows_->setContentsMargins(0, 0, 0, 0);
    temporaryRows_->setSpacing(space::sm);
    temporarySection_->hide();
    column->addWidget(temporarySection_);

    addSelectedFolderPanel(*column);
    addListHeader(*column);
    addListStates(*column);

    cards_ = new CardListView(this);
    cards_->setObjectName(QStringLiteral("workspaceCards"));
    // The cards only report what was clicked; the model decides what it means. Nothing is drawn
    // here, so a card is not replaced while it is still handling its own click.
    cards_->onAction = [this](const std::string& root, const std::string& action) {
        model_->performCardAction(root, action);
    };
    cards_->onActivate = [this](const std::string& root) { model_->toggleWorkspaceExpansion(root); };
    cards_->onDisclosure = [this](const std::string& root) { model_->toggleWorkspaceExpansion(root); };
    column->addWidget(cards_, 1);

    addListFooter(*column);

    // Takes the height the card list leaves while there is none.
    filler_ = new QWidget(this);
    column->addWidget(filler_, 1);

    // Created stopped: showEvent starts it and hideEvent stops it, so a hidden page does no
    // polling. A tick that falls into a running refresh is skipped and the next one, 5 seconds
    // later, tries again.
    timer_ = new QTimer(this);
    timer_->setInterval(5000);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (!model_->isRefreshing()) {
            model_->refreshWorkspaces(false);
        }
    });

    // The draw is queued, not run in place, for two reasons. The model may be in the middle of a
    // change, and the button whose click caused it may sit in a row that the draw deletes. With
    // the page as the timer's context, a queued draw is dropped if the page is destroyed first.
    model_->onChange = [this] {
        // Changes made while drawing are drawn by the render that runs.
        if (!rendering_) {
            QTimer::singleShot(0, this, [this] { render(); });
        }
    };
    render();
}

// The section's own actions and its status line.
void WorkspaceCenterPage::addToolbar(QVBoxLayout& column) {
    auto* bar = new QHBoxLayout();
    bar->setSpacing(space::md);
    auto* setUp =
        new KitButton(QStringLiteral("Set up a project"), "plus", KitButtonStyle::surfaceProminent, this);
    setUp->setObjectName(QStringLiteral("setUpProject"));
    connect(setUp, &QPushButton::clicked, this,
            [this] { model_->chooseWorkspaceFolder(std::nullopt, true); });
    bar->addWidget(setUp);
    defaults_ =
        new KitButton(QStringLiteral("Defaults"), "slider.horizontal.3", KitButtonStyle::surface, this);
    defaults_->setObjectName(QStringLiteral("workspaceDefaults"));
    defaults_->setAccessibleName(QStringLiteral("Workspace defaults"));
    connect(defaults_, &QPushButton::clicked, this, [this] { showDefaults(); });
    bar->addWidget(defaults_);
    guide_ = new KitButton(QStringLiteral("How workspaces work"), "questionmark.circle",
                           KitButtonStyle::surface, this);
    guide_->setObjectName(QStringLiteral("workspaceGuide"));
    connect(guide_, &QPushButton::clicked, this, [this] { showGuide(); });
    bar->addWidget(guide_);
    temporarySwitch_ = new KitCheckBox(QStringLiteral("Temporary"), this);
    temporarySwitch_->setObjectName(QStringLiteral("temporarySwitch"));
    temporarySwitch_->setToolTip(QStringLiteral(
        "Show secrets coding agents asked you to store for a project without workspace setup"));
    // Draws at once, so the section appears or goes with the click. render() sets the same switch
    // from the model and blocks its signals while it does, which keeps this handler from calling
    // itself.
    connect(temporarySwitch_, &QCheckBox::toggled, this, [this](bool on) {
        model_->setShowsTemporaryWorkspaces(on);
        render();
    });
    bar->addWidget(temporarySwitch_);
    bar->addStretch();
    status_ = textLabel({}, Typography::caption, ColorToken::textSecondary, this);
    status_->setObjectName(QStringLiteral("statusMessage"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    limitToLines(*status_, 2);
    bar->addWidget(status_, 1);
    column.addLayout(bar);
}

// The folder chosen that is not yet a workspace, with its two actions.
void WorkspaceCenterPage::addSelectedFolderPanel(QVBoxLayout& column) {
    // The panel is built once and reused for whichever folder is selected. render() fills in the
    // path and decides whether it shows.
    selectedPanel_ = new QWidget(this);
    selectedPanel_->setObjectName(QStringLiteral("selectedFolder"));
    auto* selected = new QVBoxLayout(selectedPanel_);
    selected->setContentsMargins(space::margins(space::lg));
    selected->setSpacing(space::xs);
    auto* selectedRow = new QHBoxLayout();
    selectedRow->setSpacing(space::md);
    auto* selectedText = new QVBoxLayout();
    selectedText->setSpacing(space::xs);
    selectedText->addWidget(
        textLabel("Selected folder", Typography::bodyMedium, ColorToken::textPrimary, selectedPanel_));
    selectedPath_ = textLabel({}, Typography::monoCaption, ColorToken::textSecondary, selectedPanel_);
    selectedPath_->setObjectName(QStringLiteral("selectedPath"));
    selectedPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    limitToLines(*selectedPath_, 2);
    selectedText->addWidget(selectedPath_);
    selectedRow->addLayout(selectedText, 1);
    auto* selectedActions = new QWidget(selectedPanel_);
    selectedActions->setObjectName(QStringLiteral("newWorkspaceActions"));
    selectedActions->setAccessibleName(QStringLiteral("New workspace actions"));
    auto* actionsColumn = new QVBoxLayout(selectedActions);
    actionsColumn->setContentsMargins(0, 0, 0, 0);
    actionsColumn->setSpacing(space::xs);
    // The folder opens as a card's project does, from the same popover.
    selectedOpen_ =
        new KitButton(QStringLiteral("Open"), "terminal", KitButtonStyle::surface, selectedActions);
    selectedOpen_->setObjectName(QStringLiteral("selectedFolderOpen"));
    selectedOpen_->setAccessibleName(QStringLiteral("Open workspace"));
    selectedOpen_->setFixedWidth(selectedActionWidth);
    // The root is asked for at the click and not captured, since the panel may stand for another
    // folder by then. If the selection has gone in the meantime, the click does nothing.
    connect(selectedOpen_, &QPushButton::clicked, this, [this] {
        if (const auto root = model_->selectedFolderPanelRoot()) {
            model_->presentOpenActions(*root);
        }
    });
    actionsColumn->addWidget(selectedOpen_, 0, Qt::AlignRight);
    selectedSetup_ = new KitButton(QStringLiteral("Setup"), "checklist", KitButtonStyle::surfaceProminent,
                                   selectedActions);
    selectedSetup_->setObjectName(QStringLiteral("selectedFolderSetup"));
    selectedSetup_->setAccessibleName(QStringLiteral("Set up workspace"));
    selectedSetup_->setToolTip(QStringLiteral("Set up workspace"));
    selectedSetup_->setFixedWidth(selectedActionWidth);
    connect(selectedSetup_, &QPushButton::clicked, this, [this] { model_->startSelectedFolderSetup(); });
    actionsColumn->addWidget(selectedSetup_, 0, Qt::AlignRight);
    selectedRow->addWidget(selectedActions, 0, Qt::AlignTop);
    selected->addLayout(selectedRow);
    selected->addWidget(
        textLabel("Project setup includes secret import, environment choices, and agent rules in "
                  "one review. After Apply, use quorvel workspace run for project commands and "
                  "Open → Agent tools for agents.",
                  Typography::caption, ColorToken::textSecondary, selectedPanel_));
    selectedPanel_->hide();
    column.addWidget(selectedPanel_);
}

// The list's title, the way to Access Center and the search.
void WorkspaceCenterPage::addListHeader(QVBoxLayout& column) {
    auto* listHeader = new QHBoxLayout();
    listTitle_ =
        textLabel("Pinned and recent workspaces", Typography::bodyMedium, ColorToken::textPrimary, this);
    // The title shares its row with the link and the search field, so it stays on one line and
    // keeps its natural width.
    listTitle_->setWordWrap(false);
    listHeader->addWidget(listTitle_);
    accessLink_ =
        new KitButton(QStringLiteral("Revoke live access in Access Center"), KitButtonStyle::plain, this);
    accessLink_->setToolTip(QStringLiteral("Open Access Center"));
    // The page can't open Access Center itself; its owner supplies the callback. Without one the
    // link does nothing.
    connect(accessLink_, &QPushButton::clicked, this, [this] {
        if (onShowAccessCenter) {
            onShowAccessCenter();
        }
    });
    listHeader->addWidget(accessLink_);
    listHeader->addStretch();
    search_ = new KitTextField(this);
    search_->setObjectName(QStringLiteral("workspaceSearch"));
    search_->setPlaceholderText(QStringLiteral("Search workspaces"));
    search_->setAccessibleName(QStringLiteral("Search workspaces by name, vault folder, or path"));
    search_->setMaximumWidth(200);
    // textEdited fires for the user's typing only. When render() copies the model's search into
    // the field, no signal comes back here, so the two can't drive each other in a circle.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setWorkspaceListSearch(text.toStdString()); });
    listHeader->addWidget(search_);
    column.addLayout(listHeader);
}

// What shows in place of the cards: no workspaces yet, or none that match.
void WorkspaceCenterPage::addListStates(QVBoxLayout& column) {
    emptyState_ = new QWidget(this);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(space::margins(space::lg));
    empty->setSpacing(space::sm);
    empty->addWidget(
        textLabel("No recent workspaces", Typography::bodyMedium, ColorToken::textPrimary, emptyState_));
    empty->addWidget(
        textLabel("Choose Set up a project to import its secrets and configure Quorvel in one review. "
                  "Run project commands with quorvel workspace run -- <command>. Launch an agent from "
                  "Open → Agent tools.",
                  Typography::caption, ColorToken::textSecondary, emptyState_));
    column.addWidget(emptyState_);

    noMatch_ = new QWidget(this);
    auto* noMatchRow = new QHBoxLayout(noMatch_);
    noMatchRow->setContentsMargins(0, 0, 0, 0);
    noMatchText_ = textLabel({}, Typography::caption, ColorToken::textSecondary, noMatch_);
    noMatchRow->addWidget(noMatchText_);
    auto* clear = new KitButton(QStringLiteral("Clear search"), KitButtonStyle::surface, noMatch_);
    // Clearing the field from code sends no textEdited, so the model would keep the old search if
    // it were not told separately. Without the second call the next render would even write the
    // old text back into the field.
    connect(clear, &QPushButton::clicked, this, [this] {
        search_->clear();
        model_->clearWorkspaceSearch();
    });
    noMatchRow->addWidget(clear);
    noMatchRow->addStretch();
    column.addWidget(noMatch_);
}

// Paging through the cards, and the synced workspaces hidden here.
void WorkspaceCenterPage::addListFooter(QVBoxLayout& column) {
    paging_ = new QWidget(this);
    auto* pagingRow = new QHBoxLayout(paging_);
    pagingRow->setContentsMargins(0, 0, 0, 0);
    pagingRow->setSpacing(space::sm);
    pagingText_ = textLabel({}, Typography::caption, ColorToken::textSecondary, paging_);
    pagingRow->addWidget(pagingText_);
    pagingRow->addStretch();
    // The accessible name states a step of 10, while the number of cards added is up to the
    // model's showMoreWorkspaces. Whoever changes that step must change this text too.
    auto* more = new KitButton(QStringLiteral("Show more"), "chevron.down", KitButtonStyle::surface, paging_);
    more->setObjectName(QStringLiteral("showMoreWorkspaces"));
    more->setAccessibleName(QStringLiteral("Show 10 more workspaces"));
    more->setFixedWidth(152);
    connect(more, &QPushButton::clicked, this, [this] { model_->showMoreWorkspaces(); });
    pagingRow->addWidget(more);
    auto* all = new KitButton(QStringLiteral("Show all"), "line.3.horizontal.decrease.circle",
                              KitButtonStyle::surface, paging_);
    all->setAccessibleName(QStringLiteral("Show all workspaces"));
    all->setFixedWidth(124);
    connect(all, &QPushButton::clicked, this, [this] { model_->showAllWorkspaces(); });
    pagingRow->addWidget(all);
    column.addWidget(paging_);

    hiddenRow_ = new QWidget(this);
    auto* hiddenLayout = new QHBoxLayout(hiddenRow_);
    hiddenLayout->setContentsMargins(0, 0, 0, 0);
    hiddenText_ = textLabel({}, Typography::caption, ColorToken::textSecondary, hiddenRow_);
    hiddenLayout->addWidget(hiddenText_);
    auto* showHidden = new KitButton(QStringLiteral("Show hidden"), KitButtonStyle::surface, hiddenRow_);
    connect(showHidden, &QPushButton::clicked, this, [this] { model_->showHiddenSyncedWorkspaces(); });
    hiddenLayout->addWidget(showHidden);
    hiddenLayout->addStretch();
    column.addWidget(hiddenRow_);
}

// onChange captures this page. The model is a member and is destroyed after this body, so the
// callback is cut first: a change reported during that teardown would otherwise reach widgets that
// are being taken apart.
WorkspaceCenterPage::~WorkspaceCenterPage() {
    model_->onChange = nullptr;
}

// Refreshes right away, because the first timer tick comes only 5 seconds after the start and the
// list may be out of date after a time hidden. Starting a timer that already runs just restarts
// its interval.
void WorkspaceCenterPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->refreshWorkspaces(true);
    timer_->start();
}

void WorkspaceCenterPage::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

// Only hands the request to the model. The sheet itself is made by renderSheets() in a later draw,
// once folderConversion is set.
void WorkspaceCenterPage::requestFolderConversion(const std::string& source) {
    model_->requestFolderConversion(source);
}

// Brings the page in line with the model and may be called at any time, also when nothing changed.
// The order matters in three places: the temporary rows are filled before their section shows,
// card details are measured before the cards are updated, and popovers and sheets come after the
// cards, whose geometry places the menus.
void WorkspaceCenterPage::render() {
    rendering_ = true;
    auto& model = *model_;
    setText(status_, model.statusMessage().value_or(std::string()));
    if (model.loadError()) {
        setText(loadError_, *model.loadError());
        loadError_->show();
    } else {
        loadError_->hide();
    }
    defaults_->setAccessibleDescription(QString::fromStdString(model.defaultsAccessibilityValue()));
    temporarySwitch_->setText(QString::fromStdString(model.temporarySwitchTitle()));
    {
        // setChecked would send toggled, whose handler writes to the model and calls render()
        // again in the middle of this one.
        const QSignalBlocker quiet(temporarySwitch_);
        temporarySwitch_->setChecked(model.showsTemporaryWorkspaces());
    }
    if (model.showsTemporaryWorkspaces()) {
        renderTemporarySection();
    }
    temporarySection_->setVisible(model.showsTemporaryWorkspaces());

    // The panel has a root only while the chosen folder is to be shown here and not as a card. The
    // path below is read from selectedWorkspaceRoot, so the model must have that set whenever it
    // reports a panel root.
    const bool selectedWithoutSummary = model.selectedFolderPanelRoot().has_value();
    selectedPanel_->setVisible(selectedWithoutSummary);
    if (selectedWithoutSummary) {
        setText(selectedPath_, *model.selectedWorkspaceRoot());
        selectedOpen_->setAccessibleDescription(QString::fromStdString(model.launchNames()));
    }

    const bool empty = model.showsEmptyState();
    // A search in progress counts as listed even when it matches nothing. With the search "api"
    // and no matching workspace, the title stays and the field may stay, so the user can edit the
    // text; with no search and no workspace, the whole header goes.
    const bool listed = !model.visibleWorkspaceSummaries().empty() || !model.workspaceListSearch().empty();
    emptyState_->setVisible(empty);
    listTitle_->setVisible(listed);
    accessLink_->setVisible(listed && model.hasLiveAgentAccess());
    search_->setVisible(listed && model.showsSearchField());
    // Writing the text moves the cursor to the end and drops the undo history, so a field that
    // already holds the model's text is left alone. During typing the two are normally equal, and
    // the write serves searches changed by the model.
    if (search_->text().toStdString() != model.workspaceListSearch()) {
        search_->setText(QString::fromStdString(model.workspaceListSearch()));
    }
    const auto noMatch = model.noMatchText();
    noMatch_->setVisible(noMatch.has_value());
    if (noMatch) {
        setText(noMatchText_, *noMatch);
    }
    // Exactly one of the card list and the filler is visible. Both were added with stretch 1 and a
    // layout gives hidden widgets no room, so the rest of the page keeps its place when the list
    // comes or goes.
    cards_->setVisible(listed);
    filler_->setVisible(!listed);
    auto cards = model.cards();
    // Must run before updateCards: it writes the height of the details into the expanded card's
    // description, and the list needs that to leave room for them.
    placeCardDetails(cards);
    const int replaced = cards_->updateCards(std::move(cards));
    // A negative result stands for a full rebuild and counts as each card now in the list. With 12
    // cards, a result of -1 adds 12, while a result of 2 adds 2 and a result of 0 adds nothing.
    repaintedCards_ += replaced < 0 ? static_cast<std::int64_t>(cards_->cards().cards().size()) : replaced;
    // The model names at most one expanded root, so this opens that card and closes the others.
    // With no expanded root, the comparison is false for each card and they all close.
    for (const auto& card : cards_->cards().cards()) {
        cards_->setExpanded(card.id, model.expandedWorkspaceRootPath() == card.id);
    }
    const auto paging = model.pagingText();
    paging_->setVisible(paging.has_value());
    if (paging) {
        setText(pagingText_, *paging);
    }
    const auto hidden = model.hiddenSyncedWorkspaceCount();
    hiddenRow_->setVisible(hidden >= 1);
    if (hidden >= 1) {
        setText(hiddenText_, hiddenSyncedWorkspacesText(hidden));
    }
    // Cleared before the popovers and sheets, so a change to the model that they cause is not
    // swallowed by onChange but queues another draw.
    rendering_ = false;
    renderPopover();
    renderSheets();
    renderTemporaryConfirmations();
    if (onCardsPainted) {
        // The callback is copied and run from the event loop after this draw has returned. The
        // copy stays valid even if onCardsPainted is replaced or cleared before then.
        const auto painted = onCardsPainted;
        QTimer::singleShot(0, this, [painted] { painted(); });
    }
}

// Puts the details view into the expanded card and records its height in `cards`. detailsRoot_
// names the card that holds the view, so at most one card has one at a time.
void WorkspaceCenterPage::placeCardDetails(std::vector<CardDescription>& cards) {
    const auto& expanded = model_->expandedWorkspaceRootPath();
    const auto details = expanded ? model_->cardDetails(*expanded) : std::nullopt;
    // Takes the view out of its card when that card closed, when another one opened, or when the
    // model has no details for it any more. This comes before the new view is placed, while
    // detailsRoot_ still names the old card.
    if (detailsRoot_ && (!details || detailsRoot_ != expanded)) {
        cards_->setEmbeddedWidget(*detailsRoot_, nullptr);
        detailsRoot_.reset();
    }
    if (!details) {
        return;
    }
    // The view already in the card is used again, so its search field keeps focus and cursor while
    // updates arrive. The cast gives null when the card holds no view yet, and a new one is made.
    auto* view = dynamic_cast<WorkspaceCardDetailsView*>(cards_->embeddedWidget(*expanded));
    if (view == nullptr) {
        view = new WorkspaceCardDetailsView();
        // The callbacks below live as long as the view, while `expanded` refers to a value in the
        // model that changes with the next click. Each callback therefore keeps a copy of the root
        // it belongs to.
        const std::string root = *expanded;
        view->onAction = [this, root](const WorkspaceDetailAction& action) {
            // Access Center lies outside the model, so this one action goes to the page's owner.
            // The others go to the model together with the card's root.
            if (action.kind == WorkspaceDetailAction::Kind::showAccessCenter) {
                if (onShowAccessCenter) {
                    onShowAccessCenter();
                }
                return;
            }
            model_->performDetailAction(root, action);
        };
        view->onFilter = [this, root](WorkspaceEnvironmentFilter filter) {
            model_->setEnvironmentFilter(root, filter);
        };
        view->onSearch = [this, root](const std::string& text) { model_->setEnvironmentSearch(root, text); };
        cards_->setEmbeddedWidget(root, view);
        detailsRoot_ = root;
    }
    // The height depends on the details drawn and on the width the card gives them, so the details
    // must be set before measuring. If the card is not in the list at present, for example because
    // a search leaves it out, the loop below finds nothing to set.
    view->setDetails(*details);
    const int height = view->heightForWidth(static_cast<int>(cards_->embeddedWidth()));
    for (auto& card : cards) {
        if (card.id == *expanded) {
            card.embeddedHeight = height;
        }
    }
}

void WorkspaceCenterPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The details' text wraps anew, and their card grows or shrinks.
    if (detailsRoot_ && event->size().width() != event->oldSize().width()) {
        render();
    }
}

// Test hook: tests find a card's details.
WorkspaceCardDetailsView* WorkspaceCenterPage::cardDetailsView() const {
    return detailsRoot_ ? dynamic_cast<WorkspaceCardDetailsView*>(cards_->embeddedWidget(*detailsRoot_))
                        : nullptr;
}

// Rebuilds the rows from scratch, but only when what they show has changed. The draw comes round
// with each refresh, and rebuilding each time would take focus and a half-done click away from the
// buttons.
void WorkspaceCenterPage::renderTemporarySection() {
    auto& model = *model_;
    // Holds what the rows are drawn from, so comparing it with the last one tells whether they are
    // still right. A value newly used in a row below must be added here too, or a change of it
    // alone would not be drawn.
    TemporaryShown shown{model.temporaryWorkspaces(), model.workingTemporaryRecordID(),
                         model.workingTemporaryMessage(), model.temporaryStatusMessage()};
    if (shownTemporary_ && *shownTemporary_ == shown) {
        return;
    }
    shownTemporary_ = shown;
    // takeAt only detaches the item from the layout; the widget and the item are separate objects
    // and both have to be deleted. Deleting directly is possible because model changes are drawn
    // from the event loop, not within a row button's click.
    while (auto* item = temporaryRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* header = new QWidget(temporarySection_);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(space::xs);
    headerColumn->addWidget(
        textLabel("Temporary", Typography::bodySemibold, ColorToken::textPrimary, header));
    headerColumn->addWidget(textLabel("Secrets a coding agent asked you to store. Quorvel deletes them after "
                                      "the agent stops; items you already had are never deleted.",
                                      Typography::caption, ColorToken::textSecondary, header));
    temporaryRows_->addWidget(header);
    if (shown.records.empty()) {
        temporaryRows_->addWidget(textLabel(
            "No temporary workspaces. One appears here when a coding agent asks you to store a secret.",
            Typography::caption, ColorToken::textSecondary, temporarySection_));
    }
    for (const auto& record : shown.records) {
        auto* row = new QFrame(temporarySection_);
        row->setObjectName(QString::fromStdString("temporary-" + record.id));
        row->setAccessibleName(QString::fromStdString(record.displayName));
        // While one record is being worked on, the rows of all records are disabled, so no second
        // keep or delete can be started from here until it ends.
        row->setEnabled(!shown.working);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(space::sm);
        auto* texts = new QWidget(row);
        // A tooltip decides by itself whether its text is markup. The path is escaped so that a
        // folder named like a tag is not taken for one.
        texts->setToolTip(QString::fromStdString(record.repoRoot).toHtmlEscaped());
        auto* column = new QVBoxLayout(texts);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(space::xs);
        auto* titleRow = new QHBoxLayout();
        titleRow->setSpacing(space::sm);
        auto* name = textLabel(record.displayName, Typography::bodySemibold, ColorToken::textPrimary, texts);
        name->setWordWrap(false);
        titleRow->addWidget(name);
        titleRow->addWidget(CapsuleLabel::statBadge("Temporary", ColorToken::warning, texts));
        titleRow->addStretch();
        column->addLayout(titleRow);
        auto* bindings =
            textLabel(record.bindingsText, Typography::monoCaption, ColorToken::textSecondary, texts);
        bindings->setObjectName(QStringLiteral("temporaryBindings"));
        limitToLines(*bindings, 2);
        column->addWidget(bindings);
        auto* phase = textLabel(record.phaseText, Typography::caption,
                                record.isInGrace ? ColorToken::warning : ColorToken::textSecondary, texts);
        phase->setObjectName(QStringLiteral("temporaryPhase"));
        column->addWidget(phase);
        line->addWidget(texts, 1);
        // The record being worked on shows its progress in place of the buttons; the others keep
        // their buttons, greyed out with the row.
        if (shown.working == record.id) {
            auto* progress = new QProgressBar(row);
            // A range from 0 to 0 makes the bar show that something is running without a
            // percentage, as there is no measure of how far the work has come.
            progress->setRange(0, 0);
            progress->setMaximumWidth(60);
            progress->setAccessibleName(
                QString::fromStdString(shown.workingMessage.value_or("Updating temporary secrets")));
            line->addWidget(progress);
            line->addWidget(textLabel(shown.workingMessage.value_or("Updating…"), Typography::caption,
                                      ColorToken::textSecondary, row));
        } else {
            // The id is copied for the button handlers because the record belongs to a local value
            // that is gone by the time of a click. Both handlers only ask; the confirmation comes
            // from renderTemporaryConfirmations().
            const auto id = record.id;
            if (record.canKeep) {
                auto* keep = new KitButton(QStringLiteral("Keep"), KitButtonStyle::plain, row);
                keep->setObjectName(QStringLiteral("keepTemporary"));
                connect(keep, &QPushButton::clicked, this,
                        [this, id] { model_->askToKeepTemporaryWorkspace(id); });
                line->addWidget(keep);
            }
            auto* remove = new KitButton(QStringLiteral("Delete now"), KitButtonStyle::plain, row);
            remove->setObjectName(QStringLiteral("deleteTemporary"));
            connect(remove, &QPushButton::clicked, this,
                    [this, id] { model_->askToDeleteTemporaryWorkspace(id); });
            line->addWidget(remove);
        }
        temporaryRows_->addWidget(row);
    }
    if (shown.status) {
        auto* status =
            textLabel(*shown.status, Typography::caption, ColorToken::textSecondary, temporarySection_);
        status->setObjectName(QStringLiteral("temporaryStatus"));
        temporaryRows_->addWidget(status);
    }
}

// Matches the two confirmations to the model's one pending action: an alert for deleting, a sheet
// for keeping. `identity` is empty when nothing is pending, and otherwise tells whether the open
// sheet still belongs to the pending action.
void WorkspaceCenterPage::renderTemporaryConfirmations() {
    auto& model = *model_;
    const auto& pending = model.pendingTemporaryAction;
    const auto identity = pending ? pending->identity() : std::string();
    // Closes a sheet whose action was dropped or replaced. The identity is cleared first: should a
    // draw run during the dismissal with nothing pending, empty equals empty and the sheet is not
    // dismissed a second time.
    if (keepSheet_ && keepSheetIdentity_ != identity) {
        keepSheetIdentity_.clear();
        presenter_->dismiss("keepTemporary");
    }
    if (!pending) {
        if (presenter_->isPresenting("deleteTemporary")) {
            presenter_->dismiss("deleteTemporary");
        }
        return;
    }
    // The draw comes here again and again while the question is open, so the alert is presented
    // only if it is not up already.
    if (pending->kind == PendingTemporaryAction::Kind::remove) {
        if (auto alert = model.pendingTemporaryDeletionAlert();
            alert && !presenter_->isPresenting("deleteTemporary")) {
            presenter_->presentAlert("deleteTemporary", std::move(*alert));
        }
        return;
    }
    // The open sheet is left as it is, so the folder name being typed is not overwritten by the
    // next draw.
    if (keepSheet_) {
        return;
    }
    auto* sheet = new KitSheet("Keep these secrets?", "Keep", this);
    sheet->setObjectName(QStringLiteral("keepTemporarySheet"));
    auto* body = sheet->body();
    body->setSpacing(space::lg);
    body->addWidget(
        textLabel("Quorvel moves them to Workspaces/ and the folder name you enter, stops deleting "
                  "them, and creates .quorvel/workspace.json in the project so it keeps using "
                  "them. Env files and agent rule files are not changed. The agent's access to "
                  "them ends now.",
                  Typography::bodyMedium, ColorToken::textSecondary, sheet));
    auto* field = new KitTextField(sheet);
    field->setObjectName(QStringLiteral("keepFolderName"));
    field->setPlaceholderText(QStringLiteral("Folder name"));
    field->setAccessibleName(QStringLiteral("Folder name"));
    field->setText(QString::fromStdString(model.keepFolderName));
    body->addWidget(field);
    // Each edit goes straight into the model's keepFolderName and starts no draw. The field was
    // filled from the same value, so an unedited name is kept as suggested.
    connect(field, &QLineEdit::textEdited, sheet,
            [this](const QString& text) { model_->keepFolderName = text.toStdString(); });
    // `pending` refers into the model and may have changed or gone when the user confirms, so the
    // id is copied now.
    const auto id = pending->record.id;
    // The identity is cleared before the sheet closes and before the model starts work. When the
    // pending action then goes, a draw finds both identities empty and does not dismiss a sheet
    // that is already on its way out.
    sheet->onConfirm = [this, id, sheet] {
        keepSheetIdentity_.clear();
        sheet->accept();
        model_->keepTemporaryWorkspace(id);
    };
    claimReturn(*field, [sheet] { sheet->onConfirm(); });
    sheet->setMinimumWidth(480);
    // Recorded before presenting, so a draw that runs during the presentation finds the sheet and
    // does not build another.
    keepSheet_ = sheet;
    keepSheetIdentity_ = identity;
    presenter_->presentSheet("keepTemporary", sheet, [this] { model_->cancelTemporaryAction(); });
}

// Opens the menu of one action of one workspace. Without an `anchor` widget the place is worked
// out from the card, since a card's buttons are painted areas found through geometryOf and not
// through a widget passed in.
void WorkspaceCenterPage::showMenuAt(const std::string& root, const std::string& actionID,
                                     const MenuContent& menu, QWidget* anchor) {
    // Names the action and the workspace together, such as "open:/work/app". The same key with a
    // menu still open means there is nothing to do, so a draw neither closes nor rebuilds the menu
    // the user is looking at.
    const auto key = actionID + ":" + root;
    if (popover_ && popoverKey_ == key) {
        return;
    }
    if (popover_) {
        popover_->close();
    }
    // Set after the old menu was closed, not before: closing it runs its aboutToHide handler,
    // which clears popoverKey_ and would wipe the new key.
    popoverKey_ = key;
    auto* popup = new QMenu(this);
    popup->setObjectName(QString::fromStdString(actionID + "Popover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    populateMenu(*popup, menu);
    popover_ = popup;
    connect(popup, &QMenu::aboutToHide, this, [this, root, popup] {
        // A menu that hides after another took its place must leave the key alone, as that now
        // belongs to the newer menu.
        if (popover_ == popup) {
            popoverKey_.clear();
        }
        // The chosen entry runs after the menu hid: close the state then.
        QTimer::singleShot(0, this, [this, root] { model_->popoverClosed(root); });
    });
    // The fallback place is the top left corner of the list, used when there is no anchor and the
    // card or its action can't be found.
    QPoint at = cards_->viewport()->mapToGlobal(QPoint(0, 0));
    if (anchor != nullptr) {
        at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    } else if (const auto geometry = cards_->geometryOf(root)) {
        const auto& card = cards_->cards().cards();
        const auto found =
            std::find_if(card.begin(), card.end(), [&](const auto& c) { return c.id == root; });
        if (found != card.end()) {
            // Descriptions and geometry hold the actions in the same order, so one index serves
            // both: if "environment" is the third action, its rectangle is the third too. The loop
            // stops at the shorter of the two lists. Rectangles are in viewport coordinates and
            // are mapped to the screen.
            for (std::size_t index = 0; index < found->actions.size() && index < geometry->actions.size();
                 ++index) {
                if (found->actions[index].id == actionID) {
                    at = cards_->viewport()->mapToGlobal(geometry->actions[index].bottomLeft().toPoint());
                }
            }
        }
    }
    popup->popup(at);
}

// Shows the menu the model asks for. Should more than one be asked for, the first in the order
// open, environment, more wins, as only one popover is held at a time.
void WorkspaceCenterPage::renderPopover() {
    auto& model = *model_;
    if (const auto& root = model.openActionsRootPath()) {
        // The panel's folder is never a card while the panel shows.
        showMenuAt(*root, "open", model.openActionsMenu(*root),
                   model.selectedFolderPanelRoot() == *root ? selectedOpen_ : nullptr);
    } else if (const auto& environment = model.environmentActionsRootPath()) {
        showMenuAt(*environment, "environment", model.environmentMenu(*environment));
    } else if (const auto& overflow = model.overflowActionsRootPath()) {
        showMenuAt(*overflow, "more", model.moreActionsMenu(*overflow));
    } else if (popover_ && (popoverKey_.starts_with("open:") || popoverKey_.starts_with("environment:") ||
                            popoverKey_.starts_with("more:"))) {
        popover_->close();
    }
}

// Opened straight from the click and not through the model's state. It still takes popover_ and a
// key of its own, so that a workspace menu opened later closes it first.
void WorkspaceCenterPage::showDefaults() {
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("defaultsPopover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    populateMenu(*popup, model_->defaultsMenu());
    popover_ = popup;
    popoverKey_ = "defaults";
    popup->popup(defaults_->mapToGlobal(QPoint(0, defaults_->height())));
}

// The frame is not stored in popover_, so draws and other menus leave it alone. As a popup window
// it closes on a click outside, and closing deletes it.
void WorkspaceCenterPage::showGuide() {
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("guidePopover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(space::margins(space::lg));
    column->setSpacing(space::md);
    column->addWidget(
        textLabel("How workspaces work", Typography::bodyMedium, ColorToken::textPrimary, popup));
    for (const auto& section : workspaceGuideSections()) {
        column->addWidget(
            textLabel(std::string(section.title), Typography::bodyMedium, ColorToken::textPrimary, popup));
        column->addWidget(
            textLabel(std::string(section.body), Typography::caption, ColorToken::textSecondary, popup));
    }
    // The width is fixed before adjustSize, because the height of the wrapped text follows from
    // it. Size and place are both set before show, so the frame does not jump.
    popup->setFixedWidth(380);
    popup->adjustSize();
    popup->move(guide_->mapToGlobal(QPoint(0, guide_->height())));
    popup->show();
}

// Presents an alert for each question or error the model holds, then deals with the conversion
// sheet. The name given to the presenter is what keeps an alert from being shown again at the next
// draw. The conversion part returns early, so a new alert belongs above it.
void WorkspaceCenterPage::renderSheets() {
    auto& model = *model_;
    if (auto alert = model.pendingDeletionAlert(); alert && !presenter_->isPresenting("deleteWorkspace")) {
        presenter_->presentAlert("deleteWorkspace", std::move(*alert));
    }
    if (auto alert = model.pendingEnvBindingRemovalAlert();
        alert && !presenter_->isPresenting("removeBinding")) {
        presenter_->presentAlert("removeBinding", std::move(*alert));
    }
    if (auto alert = model.conversionRevertAlert(); alert && !presenter_->isPresenting("moveFolderBack")) {
        presenter_->presentAlert("moveFolderBack", std::move(*alert));
    }
    if (auto alert = model.shareErrorAlert(); alert && !presenter_->isPresenting("shareError")) {
        presenter_->presentAlert("shareError", std::move(*alert));
    }
    if (auto alert = model.outsideShareAlert(); alert && !presenter_->isPresenting("outsideShare")) {
        presenter_->presentAlert("outsideShare", std::move(*alert));
    }
    // Four cases: no conversion and no sheet does nothing, no conversion with a sheet closes it,
    // both present updates it, and a conversion without a sheet opens one.
    if (!model.folderConversion) {
        if (conversionSheet_) {
            presenter_->dismiss("convertFolder");
        }
        return;
    }
    if (conversionSheet_) {
        updateConversionSheet();
        return;
    }
    presentConversionSheet();
}

// Needs both the model's conversion and the sheet to be there, which renderSheets() has checked.
// The name field is not written to, so the cursor stays where the user is typing.
void WorkspaceCenterPage::updateConversionSheet() {
    const auto& conversion = *model_->folderConversion;
    // The labels are found by the object names given in presentConversionSheet(). A label renamed
    // there only would silently stop being updated, as a search without a result is skipped.
    if (auto* project = conversionSheet_->findChild<QLabel*>(QStringLiteral("conversionProject"))) {
        setText(project, conversion.projectRoot.value_or(std::string()));
        project->setVisible(conversion.projectRoot.has_value());
    }
    if (auto* error = conversionSheet_->findChild<QLabel*>(QStringLiteral("conversionError"))) {
        setText(error, conversion.errorMessage.value_or(std::string()));
        error->setVisible(conversion.errorMessage.has_value());
    }
    if (auto* preview = conversionSheet_->findChild<QLabel*>(QStringLiteral("conversionDestination"))) {
        setText(preview, conversion.destinationPreview());
    }
    conversionSheet_->confirmButton()->setEnabled(conversion.canConvert());
    // Comes last, since the project path and the error above may have appeared, gone or wrapped
    // onto another number of lines.
    fitConversionSheet(*conversionSheet_);
}

void WorkspaceCenterPage::presentConversionSheet() {
    // A reference into the model, good only while the sheet is being built. The handlers below go
    // through model_ again, because the conversion may be replaced or gone when they run.
    const auto& conversion = *model_->folderConversion;
    auto* sheet = new KitSheet("Convert to workspace", "Move and review setup", this);
    sheet->setObjectName(QStringLiteral("convertToWorkspace"));
    auto* body = sheet->body();
    body->setContentsMargins(space::margins(space::xl));
    body->setSpacing(space::lg);
    body->addWidget(
        textLabel("Move this vault folder and all its subfolders and secret types under Workspaces, "
                  "then review project setup.",
                  Typography::bodyMedium, ColorToken::textSecondary, sheet));
    auto* naming = new QVBoxLayout();
    naming->setSpacing(space::sm);
    naming->addWidget(
        textLabel("From: " + conversion.source, Typography::caption, ColorToken::textPrimary, sheet));
    auto* name = new KitTextField(sheet);
    name->setObjectName(QStringLiteral("workspaceName"));
    name->setPlaceholderText(QStringLiteral("Workspace name"));
    name->setAccessibleName(QStringLiteral("Workspace name"));
    name->setText(QString::fromStdString(conversion.workspaceName));
    naming->addWidget(name);
    auto* destination =
        textLabel(conversion.destinationPreview(), Typography::monoCaption, ColorToken::textSecondary, sheet);
    destination->setObjectName(QStringLiteral("conversionDestination"));
    naming->addWidget(destination);
    naming->addWidget(
        textLabel("If this name is already in use, choose another name. Existing folders will not be "
                  "merged.",
                  Typography::caption, ColorToken::textSecondary, sheet));
    body->addLayout(naming);
    auto* projectSection = new QVBoxLayout();
    projectSection->setSpacing(space::sm);
    auto* choose = new KitButton(QStringLiteral("Choose project folder…"), sheet);
    choose->setObjectName(QStringLiteral("chooseProjectFolder"));
    projectSection->addWidget(choose);
    auto* project = textLabel({}, Typography::monoCaption, ColorToken::textSecondary, sheet);
    project->setObjectName(QStringLiteral("conversionProject"));
    project->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden labels take no room, so the sheet opens without gaps. updateConversionSheet() shows
    // this label and the error once they have a text.
    project->hide();
    projectSection->addWidget(project);
    projectSection->addWidget(
        textLabel("Your project stays in its current location. Project files change only when you "
                  "apply setup. Existing folder-based secret references must use the new vault path.",
                  Typography::caption, ColorToken::textSecondary, sheet));
    body->addLayout(projectSection);
    auto* error = textLabel({}, Typography::caption, ColorToken::destructive, sheet);
    error->setObjectName(QStringLiteral("conversionError"));
    error->hide();
    body->addWidget(error);
    sheet->confirmButton()->setEnabled(conversion.canConvert());
    // Updates the sheet right after the edit, so the destination and the confirm button match the
    // name with each key. The check is needed because the sheet can outlast the conversion for a
    // moment while it closes.
    connect(name, &QLineEdit::textEdited, sheet, [this](const QString& text) {
        if (model_->folderConversion) {
            model_->folderConversion->workspaceName = text.toStdString();
            renderSheets();
        }
    });
    connect(choose, &QPushButton::clicked, sheet, [this] { model_->chooseConversionProject(); });
    // onConfirm is looked up when the handler runs, not now, which is why it can be assigned a few
    // lines further down.
    claimReturn(*name, [sheet] { sheet->onConfirm(); });
    // The sheet opens for typing its name: left on the header's first
    // button, Cancel, the keys meant for the name would go to the buttons.
    name->setFocus(Qt::OtherFocusReason);
    // A failed conversion leaves the sheet open, so the user can change the name and try again.
    // After a successful one the sheet may already have been closed by a draw, so it is checked
    // before it is accepted.
    sheet->onConfirm = [this] {
        if (model_->convertFolder()) {
            if (conversionSheet_) {
                conversionSheet_->accept();
            }
        }
    };
    sheet->setFixedWidth(conversionSheetWidth);
    // The first measurement comes after the whole content is in place and before the sheet is
    // presented; later ones follow with each update.
    fitConversionSheet(*sheet);
    // Stored before presenting, so that a draw in the meantime takes the update path and does not
    // open a second sheet.
    conversionSheet_ = sheet;
    presenter_->presentSheet("convertFolder", sheet, [this] {
        // A conversion still set when the sheet closes was not carried out, so it is cancelled.
        // Left in the model, it would make the next draw open the sheet again.
        if (model_->folderConversion) {
            model_->cancelFolderConversion();
        }
        // The setup of a converted project opens only once this sheet has
        // gone; a sheet closed without converting opens nothing.
        model_->openSetupAfterConversion();
    });
}

} // namespace quorvel
