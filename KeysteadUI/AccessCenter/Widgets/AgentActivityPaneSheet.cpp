/*
 * Shows one grant's recorded activity in a window-modal dialog, where the person can search it,
 * filter it, expand commands and export it as JSON. What the person has chosen (tab, filters,
 * search text, expanded commands) lives in controller_; pane() combines that with the grant and
 * the model's current data into a fresh value saying what to show. Handlers that change the choice
 * follow one path: update the controller, then call render(), which copies a new pane() into the
 * widgets. The constructor has to build the fixed widgets before its closing render(), while the
 * tab picker and the captions are made during rendering.
 */
#include "KeysteadUI/AccessCenter/Widgets/AgentActivityPaneSheet.hpp"

#include "KeysteadUI/AccessCenter/Models/AgentActivityTexts.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/Log/Log.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

// Named, not anonymous: the unity batches put this file beside others with
// helpers of the same names.
namespace agent_activity_pane_sheet {

// Reads the bytes as UTF-8 and, unlike activityLabel, does not pass them through plainText.
QString toQt(const std::string& text) {
    return QString::fromStdString(text);
}

// The colour and font come from styleLabel. Labels made with an empty string are placeholders that
// render() or showPlaceholder() fills later.
QLabel* activityLabel(const std::string& text, const FontToken& font, ColorToken color, QWidget* parent,
                      bool wraps = false) {
    auto* label = new QLabel(plainText(text), parent);
    // A QLabel guesses the format by default and would render a string that looks like HTML as
    // markup; fixing the format keeps such text literal.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    styleLabel(*label, font, color);
    return label;
}

// Without a value the label is hidden and gives up its place in the layout; its old text stays but
// is not seen. A value that holds an empty string still counts as present, so the label is shown.
void showOptional(QLabel& label, const std::optional<std::string>& text) {
    label.setVisible(text.has_value());
    if (text) {
        label.setText(plainText(*text));
    }
}

// The proxy's scope note: the warning colour, faint, under its text.
class ScopeNote final : public QWidget {
public:
    explicit ScopeNote(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(space::margins(space::md));
        row->setSpacing(space::sm);
        auto* column = new QVBoxLayout();
        column->setSpacing(space::xs);
        column->addWidget(
            activityLabel("Proxy trace scope", Typography::bodyMedium, ColorToken::textPrimary, this));
        column->addWidget(
            activityLabel("Calls and authorization are recorded. Files, network, Process Tree, and "
                          "child-liveness telemetry are not collected for generic MCP children.",
                          Typography::caption, ColorToken::textSecondary, this, true));
        row->addLayout(column, 1);
        setAccessibleName(QStringLiteral("Proxy trace scope"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(painting::roundedRect(QRectF(rect()), DesignSystem::Radius::lg),
                         KitTheme::current().color(ColorToken::warning, 0.1));
    }
};

// What stands for a tab an MCP proxy's grant keeps no evidence for: its
// title with the symbol, the reason under it, on a glass card.
class NotCollectedCard final : public QWidget {
public:
    explicit NotCollectedCard(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(space::margins(space::lg));
        column->setSpacing(space::sm);
        auto* heading = new QHBoxLayout();
        heading->setSpacing(space::xs);
        const auto& theme = KitTheme::current();
        heading->addWidget(symbols::lineLabel("eye.slash", theme.color(ColorToken::textPrimary),
                                              theme.font(Typography::bodyMedium), this));
        title = activityLabel("", Typography::bodyMedium, ColorToken::textPrimary, this);
        title->setObjectName(QStringLiteral("notCollectedTitle"));
        heading->addWidget(title);
        heading->addStretch(1);
        column->addLayout(heading);
        text = activityLabel("", Typography::caption, ColorToken::textSecondary, this, true);
        text->setObjectName(QStringLiteral("notCollectedText"));
        column->addWidget(text);
    }

    // Both labels start out empty, so this has to run before the card is worth showing; render()
    // calls it whenever the body is a NotCollected.
    void showPlaceholder(const AgentActivityPane::NotCollected& placeholder) {
        title->setText(plainText(placeholder.title));
        text->setText(plainText(placeholder.text));
        setAccessibleName(toQt(placeholder.title));
    }

    QLabel* title = nullptr;
    QLabel* text = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the card's edge on pixel centres: a widget 300 wide gets a
        // rect from 0.5 to 299.5, so a one-pixel line along that edge would fall inside the widget
        // instead of being half cut off.
        painting::glass(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), GlassStyle{});
    }
};

} // namespace agent_activity_pane_sheet

using agent_activity_pane_sheet::activityLabel;
using agent_activity_pane_sheet::showOptional;
using agent_activity_pane_sheet::toQt;

// The title, whose grant and who used it, and the export.
QHBoxLayout* AgentActivityPaneSheet::makeHeading() {
    // The layout has no parent until the constructor adds it to the column, but its widgets
    // already belong to the dialog. The four labels under the title stay empty until render()
    // fills them, and three of those are hidden when the pane has no value for them.
    auto* heading = new QHBoxLayout();
    heading->setSpacing(space::md);
    auto* block = new QVBoxLayout();
    block->setSpacing(space::xs);
    block->addWidget(activityLabel("Agent activity", Typography::bodyMedium, ColorToken::textPrimary, this));
    agentName_ = activityLabel("", Typography::caption, ColorToken::textSecondary, this);
    usedBy_ = activityLabel("", Typography::caption, ColorToken::textSecondary, this, true);
    lineage_ = activityLabel("", Typography::caption, ColorToken::textSecondary, this);
    lineage_->setObjectName(QStringLiteral("activityLineage"));
    wrappedCalls_ = activityLabel("", Typography::caption, ColorToken::textSecondary, this, true);
    block->addWidget(agentName_);
    block->addWidget(usedBy_);
    block->addWidget(lineage_);
    block->addWidget(wrappedCalls_);
    heading->addLayout(block, 1);
    heading->addSpacing(space::md);
    export_ =
        new KitButton(QStringLiteral("Export JSON"), "square.and.arrow.up", KitButtonStyle::primary, this);
    export_->setObjectName(QStringLiteral("exportActivity"));
    connect(export_, &QPushButton::clicked, this, [this] { exportActivity(); });
    // Aligned to the top so that the button stays level with the title when the wrapping lines
    // beside it make the block taller.
    heading->addWidget(export_, 0, Qt::AlignTop);
    return heading;
}

// One picker serves two filters. Which one a click changes depends on the tab selected at that
// moment, and renderFilter() sets the checked segment back from the pane after each change.
QWidget* AgentActivityPaneSheet::makeFilterRow() {
    filterRow_ = new QWidget(this);
    auto* filterLayout = new QHBoxLayout(filterRow_);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(space::md);
    filter_ = new KitSegmentedPicker(filterRow_);
    // The segment ids are the enum's own values: the click handler casts the id back to the enum,
    // and renderFilter() finds the button by the same number.
    filter_->addSegment(QStringLiteral("All"), static_cast<int>(CommandHistoryFilter::all));
    filter_->addSegment(QStringLiteral("Flagged"), static_cast<int>(CommandHistoryFilter::flagged));
    filter_->setMaximumWidth(220);
    connect(filter_->group(), &QButtonGroup::idClicked, this, [this](int id) {
        const auto chosen = static_cast<CommandHistoryFilter>(id);
        // Clicking "Flagged" on the network tab goes to the network filter; the same click on
        // another tab goes to the command filter.
        if (controller_.state().selectedView == AgentActivityView::network) {
            controller_.setNetworkFilter(chosen);
        } else {
            controller_.setCommandFilter(chosen);
        }
        render();
    });
    filterLayout->addWidget(filter_);
    filterLayout->addWidget(
        activityLabel("Review and Warning", Typography::monoCaption, ColorToken::textSecondary, filterRow_));
    filterLayout->addStretch(1);
    return filterRow_;
}

QWidget* AgentActivityPaneSheet::makeEmptyState() {
    // The empty text and its "Clear search" stand together in the middle of
    // the space the list would take, the button just under the sentence.
    emptyState_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->setSpacing(space::sm);
    emptyColumn->addStretch(1);
    empty_ = activityLabel("", Typography::caption, ColorToken::textSecondary, emptyState_, true);
    empty_->setObjectName(QStringLiteral("emptyText"));
    empty_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(empty_);
    notCollected_ = new agent_activity_pane_sheet::NotCollectedCard(emptyState_);
    notCollected_->hide();
    emptyColumn->addWidget(notCollected_);
    clearSearch_ = new KitButton(QStringLiteral("Clear search"), emptyState_);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    // Clearing the field emits textChanged, whose handler empties the controller's search text and
    // renders, so nothing more is needed here. The field is created after the constructor's
    // heading but before this row, and is read through the member at the time of the click.
    connect(clearSearch_, &QPushButton::clicked, this, [this] { search_->clear(); });
    emptyColumn->addWidget(clearSearch_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    return emptyState_;
}

// The controller's first state is computed from grant_, since the grant parameter has been moved
// from by then. Members are initialised in the order of their declaration, so grant_ has to be
// declared before controller_. The requested tab, if there is one, is handed to opened() together
// with the grant.
AgentActivityPaneSheet::AgentActivityPaneSheet(AccessCenterViewModel& model, AgentJITGrant grant,
                                               std::optional<AgentActivityView> requested, QWidget* parent)
    : QDialog(parent), model_(model), grant_(std::move(grant)),
      controller_(AgentActivityPane::opened(grant_, model.grants(), model.state().dismissedCommandFindingIDs,
                                            requested)) {
    setObjectName(QStringLiteral("agentActivityPane"));
    setWindowTitle(QStringLiteral("Agent activity"));
    // Blocks input to the window this dialog belongs to, while unrelated windows of the app stay
    // usable.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 420);
    resize(760, 620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(space::xxl));
    column->setSpacing(space::lg);

    column->addLayout(makeHeading());

    scopeNote_ = new agent_activity_pane_sheet::ScopeNote(this);
    column->addWidget(scopeNote_);
    // An empty row that holds the picker's place in the column. renderTabs() can delete the picker
    // and make another, and the new one lands here instead of at the bottom of the dialog.
    tabRow_ = new QHBoxLayout();
    column->addLayout(tabRow_);

    search_ = new KitTextField(this);
    search_->setObjectName(QStringLiteral("activitySearch"));
    search_->setMaximumWidth(320);
    // textChanged fires for changes made by code as well as for typing, which is what "Clear
    // search" relies on.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        controller_.setSearchText(text.toStdString());
        render();
    });
    column->addWidget(search_);

    column->addWidget(makeFilterRow());

    captions_ = new QWidget(this);
    captionRow_ = new QHBoxLayout(captions_);
    captionRow_->setContentsMargins(0, 0, 0, 0);
    captionRow_->setSpacing(space::sm);
    column->addWidget(captions_);

    // This and the list below have the same stretch. render() shows exactly one of the two, so the
    // visible one gets all the spare height.
    column->addWidget(makeEmptyState(), 1);

    list_ = new CardListView(this);
    list_->setObjectName(QStringLiteral("activityList"));
    list_->onAction = [this](const std::string& card, const std::string& action) {
        cardAction(card, action);
    };
    // Opening a card by its disclosure is turned into the toggle action, so both ways in end in
    // cardAction() and the controller stays the one place that knows which commands are expanded.
    list_->onDisclosure = [this](const std::string& card) {
        cardAction(card, std::string(agentActivityToggleAction));
    };
    column->addWidget(list_, 1);
    showMore_ = new KitButton(QStringLiteral("Show 20 more"), this);
    showMore_->setObjectName(QStringLiteral("showMore"));
    connect(showMore_, &QPushButton::clicked, this, [this] {
        controller_.showMore();
        render();
    });
    column->addWidget(showMore_, 0, Qt::AlignHCenter);
    // render() does not touch this label, so the message of a failed export stays up while the
    // person searches or changes tabs.
    error_ = activityLabel("", Typography::caption, ColorToken::destructive, this, true);
    column->addWidget(error_);
    error_->hide();

    // Kept as a callable member so that exportActivity() does not depend on the file dialog
    // itself. Qt returns an empty path when the person cancels, which becomes nullopt here.
    chooseExportPath = [this](const std::string& proposed) -> std::optional<std::string> {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export JSON"), toQt(proposed),
                                                          QStringLiteral("JSON (*.json)"));
        return path.isEmpty() ? std::nullopt : std::optional(path.toStdString());
    };
    // Has to come last: it writes to the widgets built above.
    render();
}

// Built anew on each call and not cached, so it reflects the model's grants, dismissed findings
// and clock at that moment. Callers that need several values from it should take one pane and read
// them all from that, as render() does, so that the values agree.
AgentActivityPane AgentActivityPaneSheet::pane() const {
    return AgentActivityPane(grant_, model_.grants(), model_.state().dismissedCommandFindingIDs,
                             controller_.state(), model_.now());
}

void AgentActivityPaneSheet::renderTabs(const std::vector<AgentActivityPane::Tab>& tabs) {
    // The picker is rebuilt only when the list of tabs differs from the one shown; otherwise it is
    // kept and just its checked segment is updated below. Deleting the old picker also takes it
    // out of tabRow_.
    if (tabs != shownTabs_) {
        delete tabs_;
        tabs_ = new KitSegmentedPicker(this);
        tabs_->setObjectName(QStringLiteral("activityTabs"));
        tabs_->setAccessibleName(QStringLiteral("Agent activity view"));
        tabs_->setMaximumWidth(600);
        for (const auto& tab : tabs) {
            tabs_->addSegment(toQt(tab.title), static_cast<int>(tab.view));
        }
        connect(tabs_->group(), &QButtonGroup::idClicked, this, [this](int id) {
            controller_.selectView(static_cast<AgentActivityView>(id));
            render();
        });
        tabRow_->addWidget(tabs_, 0, Qt::AlignLeft);
        shownTabs_ = tabs;
    }
    // The controller decides which tab is checked. setChecked() does not emit idClicked, so this
    // cannot start another render.
    if (auto* button = tabs_->group()->button(static_cast<int>(controller_.state().selectedView))) {
        button->setChecked(true);
    } else if (auto* checked = tabs_->group()->checkedButton()) {
        // A tab the picker does not offer still shows its body.
        tabs_->group()->setExclusive(false);
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // this one call and then restored.
        checked->setChecked(false);
        tabs_->group()->setExclusive(true);
    }
}

// Without a filter row the picker is hidden and keeps its last segment. With one, the checked
// segment comes from the pane, so moving between tabs shows the filter that belongs to the new
// tab.
void AgentActivityPaneSheet::renderFilter(const std::optional<AgentActivityPane::FilterRow>& filter) {
    filterRow_->setVisible(filter.has_value());
    if (filter) {
        filter_->setAccessibleName(toQt(filter->pickerTitle));
        if (auto* button = filter_->group()->button(static_cast<int>(filter->selected))) {
            button->setChecked(true);
        }
    }
}

// Can be called at any time after construction and as often as needed: it sets each part from the
// pane instead of adjusting what was there. One pane is taken at the start, so heading, tabs, body
// and counts describe the same moment.
void AgentActivityPaneSheet::render() {
    const auto shown = pane();
    const auto heading = shown.heading();
    agentName_->setText(plainText(heading.agentName));
    showOptional(*usedBy_, heading.usedBy);
    showOptional(*lineage_, heading.lineage);
    showOptional(*wrappedCalls_, heading.wrappedCallsNote);
    export_->setEnabled(heading.exportEnabled);
    export_->setAccessibleName(toQt(heading.exportAccessibilityLabel));
    scopeNote_->setVisible(shown.showsScopeNote());
    renderTabs(shown.tabs());

    const auto field = shown.searchField();
    search_->setVisible(field.has_value());
    if (field) {
        search_->setPlaceholderText(toQt(field->placeholder));
        search_->setAccessibleName(toQt(field->placeholder));
    }
    renderFilter(shown.filterRow());

    const auto body = shown.body();
    // The body is a variant, and cards is null unless it holds Lines. The checks of cards below
    // therefore also cover the text and placeholder cases.
    const auto* cards = std::get_if<AgentActivityPane::Lines>(&body);
    std::string emptyText;
    if (const auto* text = std::get_if<AgentActivityPane::EmptyText>(&body)) {
        emptyText = text->text;
    } else if (const auto* noMatch = std::get_if<AgentActivityPane::NoMatch>(&body)) {
        emptyText = noMatch->text;
    } else if (cards && cards->emptyText) {
        // Under the captions, in the middle of the space the list leaves.
        emptyText = *cards->emptyText;
    }
    // The exact opposite of the list's condition further down. Twelve cards show the list and hide
    // this; Lines with no cards, a NoMatch, an EmptyText or a NotCollected show this and hide the
    // list.
    emptyState_->setVisible(!cards || cards->cards.empty());
    // Our own sentences; the one query in them was made plain by the model.
    empty_->setText(toQt(emptyText));
    // A NotCollected leaves emptyText empty, so the label is hidden and the card stands alone.
    empty_->setVisible(!emptyText.empty());
    const auto* placeholder = std::get_if<AgentActivityPane::NotCollected>(&body);
    notCollected_->setVisible(placeholder != nullptr);
    if (placeholder) {
        notCollected_->showPlaceholder(*placeholder);
    }
    clearSearch_->setVisible(std::holds_alternative<AgentActivityPane::NoMatch>(body));

    // takeAt() hands over the item without deleting it or its widget, so both are deleted here;
    // the stretch at the end has no widget, and deleting null does nothing. Without this loop each
    // render would add another set of captions after the old ones.
    while (auto* item = captionRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    captions_->setVisible(cards && !cards->captions.empty());
    if (cards) {
        // The same layout serves both arrangements: stacked captions run top to bottom with the
        // tighter spacing, the others run left to right.
        captionRow_->setDirection(cards->stackedCaptions ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        captionRow_->setSpacing(cards->stackedCaptions ? space::xs : space::sm);
        for (const auto& caption : cards->captions) {
            captionRow_->addWidget(
                activityLabel(caption.text, Typography::caption2Bold, caption.color, captions_));
        }
        captionRow_->addStretch(1);
        list_->setCards(cards->cards);
        // Expansion is applied again after each setCards(), from the controller's state and not
        // from what the list last showed.
        for (const auto& card : cards->cards) {
            // A command's box opens as the person asks; every other row
            // shows its lines (a flag's detail, a destination's process
            // and traffic) without a click.
            if (card.id.starts_with("command:")) {
                // The prefix "command:" is 8 characters long, so the id starts at index 8. An id
                // that does not parse leaves the card collapsed.
                const auto id = platform::Uuid::parse(std::string_view(card.id).substr(8));
                list_->setExpanded(card.id, id && controller_.state().expandedCommandIDs.contains(*id));
            } else {
                list_->setExpanded(card.id, true);
            }
        }
    }
    list_->setVisible(cards && !cards->cards.empty());
    showMore_->setVisible(cards && cards->showsMore);

    // What the pane shows, said once each time it changes, for the person
    // following the app's log (and the walks reading it); no recorded text
    // goes into it.
    const auto counts = shown.counts();
    // The row count is that of the cards on screen and is 0 when the body is not Lines; the other
    // numbers come from the pane's own counts.
    std::string summary =
        "The agent activity pane shows its " + std::string(rawValue(controller_.state().selectedView)) +
        " tab with " + std::to_string(cards ? cards->cards.size() : 0) + " rows, of " +
        std::to_string(counts.flags) + " flags, " + std::to_string(counts.commands) + " commands, " +
        std::to_string(counts.files) + " file events, " + std::to_string(counts.networkRecords) +
        " network records and " + std::to_string(counts.processes) + " processes";
    // render() runs on each keystroke in the search field, so the summary is compared with the
    // last one logged. A keystroke that leaves the tab, the row count and the totals as they were
    // writes nothing.
    if (summary != loggedSummary_) {
        static const platform::Log log("AccessCenter");
        log.info(summary);
        loggedSummary_ = std::move(summary);
    }
}

// Takes button actions and disclosures from the list. Opening a tab is handled first because it
// needs no command id and so works from any card; the toggle and copy actions below apply to
// command cards alone.
void AgentActivityPaneSheet::cardAction(const std::string& card, const std::string& action) {
    if (action.starts_with(agentActivityOpenTabAction)) {
        // The action is the constant, one separator character, then the tab's raw name, so the
        // name starts one past the constant's length: after a constant of 8 characters it would
        // start at index 9. A name that matches no tab changes nothing.
        const auto view = agentActivityViewFromRawValue(
            std::string_view(action).substr(agentActivityOpenTabAction.size() + 1));
        if (view) {
            controller_.selectView(*view);
            render();
        }
        return;
    }
    if (!card.starts_with("command:")) {
        return;
    }
    const auto id = platform::Uuid::parse(std::string_view(card).substr(8));
    if (!id) {
        return;
    }
    // The controller just records the change; the card opens or closes when render() applies that
    // state to the list.
    if (action == agentActivityToggleAction) {
        controller_.toggleCommandExpansion(*id);
        render();
    } else if (action == agentActivityCopyAction) {
        // The command is looked up again in a fresh pane, and nothing is copied if it is no longer
        // there. The entries are pointers, so the pane is held in a local until the text has been
        // copied.
        const auto shown = pane();
        const auto& commands = shown.commands();
        const auto found =
            std::ranges::find_if(commands, [&](const auto* event) { return event->id == *id; });
        if (found != commands.end()) {
            ClipboardManager().copy(commandFullText(**found), false);
        }
    }
}

// The document is made before the path is asked for, because the app goes on handling events while
// the file dialog is open and the model may change in the meantime. Cancelling drops the document
// and writes nothing.
void AgentActivityPaneSheet::exportActivity() {
    const auto shown = pane();
    // The bytes are those of the moment of the press; a refresh while the
    // dialog is open does not reach the file.
    const std::string document = shown.exportDocument();
    const auto path = chooseExportPath(shown.exportFileName());
    if (!path) {
        return;
    }
    // A result that tests true is a failure, and its message is shown at the bottom of the dialog,
    // which stays open.
    if (const auto error = writeAgentActivityExport(*path, document)) {
        error_->setText(plainText(error.message()));
        error_->show();
    }
}

} // namespace quorvel
