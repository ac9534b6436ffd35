/*
 * Draws a workspace card's details as stacked sections: status checks, project details under a
 * toggle, the effective environment and the secret bindings. setDetails is the way in: it ignores
 * details equal to those drawn, then has each render method discard its old widgets and build new
 * ones. The toggle and the environment's picker, search field and table are kept across updates.
 * Presses change nothing here by themselves; they leave through onAction, onFilter and onSearch,
 * and the view changes when setDetails is called again.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCardDetailsView.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTable.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceGuidanceAction.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace card_details_view {

// linkedText puts this before a step's raw value, and a pressed link is handed whole to
// WorkspaceGuidanceActions::fromLink, so the two have to agree on it.
constexpr std::string_view actionScheme = "quorvel-workspace-action://";

QLabel* label(const std::string& text, const FontToken& font, ColorToken color, QWidget* parent,
              bool wraps = true) {
    // Names, paths and keys come from projects: the kit's label never reads
    // them as markup.
    auto* made = makeLabel(text, font, color, parent);
    // Callers pass false for short texts that share a row with a stretch, where a wrapping label
    // could be squeezed into several lines.
    made->setWordWrap(wraps);
    return made;
}

QLabel* icon(const std::string& symbol, ColorToken color, int size, QWidget* parent) {
    auto* made = new QLabel(parent);
    // The pixmap is made for the screen's pixel ratio and takes its colour from the theme now, so
    // a later theme does not recolour an icon already made.
    made->setPixmap(
        symbols::pixmap(symbol, KitTheme::current().color(color), size, made->devicePixelRatioF()));
    // Four more than the symbol leaves two around it on each side: a symbol of 16 gets a square of
    // 20.
    made->setFixedSize(size + 4, size + 4);
    made->setAlignment(Qt::AlignCenter);
    made->setAccessibleName({});
    return made;
}

// The Project details toggle: one line whose whole rectangle is pressable,
// a chevron, the title and, while closed, the hint of what opens.
class ProjectDetailsToggle final : public QAbstractButton {
public:
    explicit ProjectDetailsToggle(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("projectDetailsToggle"));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        KitTheme::current().applyFont(*this, Typography::caption);
        setAccessibleName(QString::fromUtf8(projectDetailsTitle.data(),
                                            static_cast<qsizetype>(projectDetailsTitle.size())));
    }
    // Sets the state that is drawn and spoken. A click does not call this itself: it sends an
    // action, and the state changes when the next details arrive. The accessible name stays the
    // title while the description carries the state and the hint.
    void setOpen(bool open) {
        open_ = open;
        const auto value = projectDetailsAccessibilityValue(open);
        const auto hint = projectDetailsAccessibilityHint(open);
        setAccessibleDescription(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())) +
                                 QStringLiteral(". ") +
                                 QString::fromUtf8(hint.data(), static_cast<qsizetype>(hint.size())));
        update();
    }
    bool isOpen() const noexcept { return open_; }
    // The closed hint is not counted in the width, because paintEvent shortens it to whatever room
    // is left.
    QSize sizeHint() const override {
        const QFontMetrics metrics(KitTheme::current().font(Typography::caption), this);
        return {metrics.horizontalAdvance(QStringLiteral("Project details")) + 3 * space::md,
                metrics.height() + 2 * space::xs};
    }
    // The width may shrink far below the title's so that a narrow card is not held open; the
    // height stays that of one full line.
    QSize minimumSizeHint() const override { return {space::xl, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = KitTheme::current();
        const QFont font = theme.font(Typography::caption);
        const QFontMetricsF metrics(font);
        const QColor secondary = theme.color(ColorToken::textSecondary);
        // The chevron's square is four fifths of the line height in whole pixels: a height of 17
        // gives 13.
        const double icon = std::floor(metrics.height() * 0.8);
        const QRectF area = QRectF(rect());
        // x is the left edge of whatever is drawn next and moves right past the chevron, the title
        // and then the gap before the hint.
        double x = area.left();
        symbols::paint(painter, QRectF(x, area.center().y() - icon / 2, icon, icon),
                       open_ ? "chevron.down" : "chevron.right", secondary);
        x += icon + space::xs;
        const QString title =
            QString::fromUtf8(projectDetailsTitle.data(), static_cast<qsizetype>(projectDetailsTitle.size()));
        painter.setFont(font);
        painter.setPen(secondary);
        // The inner maximum keeps the width from going negative when the toggle is narrower than
        // the chevron. The title is cut at the right edge, and the extra pixel in the rectangle
        // below makes room for rounding.
        const double titleWidth = std::min(metrics.horizontalAdvance(title), std::max(0.0, area.right() - x));
        painter.drawText(QRectF(x, area.top(), titleWidth + 1, area.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
        x += titleWidth + space::sm;
        // An open toggle has no hint to give, and without room left the elided text would get a
        // negative width.
        if (!open_ && x < area.right()) {
            const QString hint = QString::fromUtf8(projectDetailsClosedHint.data(),
                                                   static_cast<qsizetype>(projectDetailsClosedHint.size()));
            painter.setPen(theme.color(ColorToken::textTertiary));
            painter.drawText(QRectF(x, area.top(), area.right() - x, area.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(hint, Qt::ElideRight, area.right() - x));
        }
    }

private:
    bool open_ = false;
};

// Escaped text in which each title of `steps` links to its step.
QString linkedText(const std::string& text, const std::vector<WorkspaceGuidanceStep>& steps) {
    // The text is escaped before any link goes in, as escaping later would destroy the anchors.
    // Titles are escaped the same way so that they still match: "Keys & files" is searched for as
    // "Keys &amp; files".
    QString html = plainText(text).toHtmlEscaped();
    // Each step makes one pass over the result of the passes before it, so the order of steps
    // counts. With "Sync vault" before "Sync", the longer title gets its link and the shorter one
    // skips it; the other way round, the first anchor splits "Sync vault" and it is no longer
    // found.
    for (const auto& step : steps) {
        const QString title = plainText(step.title).toHtmlEscaped();
        // An empty title would match at every position without moving forward, and the loop below
        // would never end.
        if (title.isEmpty()) {
            continue;
        }
        // The scheme is a string view, so it is converted with its length and not as text ending
        // in a zero.
        const QString anchor =
            QStringLiteral("<a href=\"%1%2\">%3</a>")
                .arg(QString::fromUtf8(actionScheme.data(), static_cast<int>(actionScheme.size())),
                     QString::fromStdString(step.rawValue).toHtmlEscaped(), title);
        // All of html before from has already been copied into linked. For "Sync now" and the
        // title "Sync", the match at 0 adds the anchor and sets from to 4; the next search fails
        // and adds " now".
        QString linked;
        int from = 0;
        // Earlier anchors are skipped over: a title is searched in the text
        // only, never in a link made before it.
        while (true) {
            const int at = html.indexOf(title, from);
            if (at < 0) {
                linked += html.mid(from);
                break;
            }
            // A match lies inside an anchor when the last opening tag before it comes after the
            // last closing one. That covers the address as well as the link's text. With no
            // closing tag yet, close is -1 and the first anchor is still recognised.
            const int open = html.lastIndexOf(QStringLiteral("<a "), at);
            const int close = html.lastIndexOf(QStringLiteral("</a>"), at);
            if (open >= 0 && open > close) {
                // Copies everything through the anchor's end, 4 being the length of the closing
                // tag, and searches on from there.
                const int end = html.indexOf(QStringLiteral("</a>"), at) + 4;
                linked += html.mid(from, end - from);
                from = end;
                continue;
            }
            linked += html.mid(from, at - from) + anchor;
            from = at + static_cast<int>(title.size());
        }
        html = linked;
    }
    return html;
}

// Takes a section's widget away in two steps. It is hidden at once, so the layout gives it no
// room, but deleted only from the event loop, because the click being handled may have come from a
// button inside it. The slot is emptied so that the caller can build a new widget or leave none.
void clear(QWidget*& slot) {
    if (slot != nullptr) {
        slot->hide();
        slot->deleteLater();
        slot = nullptr;
    }
}

} // namespace card_details_view

using namespace card_details_view;

WorkspaceCardDetailsView::WorkspaceCardDetailsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("workspaceCardDetails"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(space::md);

    // The effective environment's controls and table stay across updates,
    // so a search being typed keeps its field and its place.
    environment_ = new TintedPanel(ColorToken::controlFill, 0.18, 16, this);
    environment_->setObjectName(QStringLiteral("effectiveEnvironment"));
    auto* environment = new QVBoxLayout(environment_);
    environment->setContentsMargins(space::margins(space::md));
    environment->setSpacing(space::sm);
    auto* controls = new QHBoxLayout();
    controls->setSpacing(space::sm);
    filter_ = new KitSegmentedPicker(environment_);
    filter_->setObjectName(QStringLiteral("environmentFilter"));
    filter_->setAccessibleName(QStringLiteral("Show entries"));
    // The segment ids 0 to 3 are the values of WorkspaceEnvironmentFilter, as the click below
    // casts the id back to it. The labels stay empty until renderEnvironment fills them.
    for (int filter = 0; filter < 4; ++filter) {
        filter_->addSegment(QString(), filter);
    }
    connect(filter_->group(), &QButtonGroup::idClicked, this, [this](int filter) {
        if (!rendering_ && onFilter) {
            onFilter(static_cast<WorkspaceEnvironmentFilter>(filter));
        }
    });
    controls->addWidget(filter_);
    controls->addStretch();
    search_ = new SearchField("Filter keys", environment_);
    search_->setObjectName(QStringLiteral("environmentSearch"));
    search_->setMaximumWidth(200);
    search_->lineEdit()->setAccessibleName(QStringLiteral("Filter environment entries by key"));
    // renderEnvironment may write into this field; without the rendering_ check that text would
    // come back to the owner as if it had been typed.
    search_->onTextChanged = [this](const std::string& text) {
        if (!rendering_ && onSearch) {
            onSearch(text);
        }
    };
    controls->addWidget(search_);
    table_ = new KitTable(0, 5, environment_);
    table_->setObjectName(QStringLiteral("environmentEntries"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Vault item"),
                                       QStringLiteral("Source"), QStringLiteral("Environment"),
                                       QStringLiteral("Status")});
    table_->horizontalHeaderItem(3)->setToolTip(escapedToolTip(std::string(environmentScopeHelpText)));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // fillEnvironmentTable makes the table as tall as all its rows, so it has nothing to scroll by
    // itself.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->verticalHeader()->hide();
    auto* header = table_->horizontalHeader();
    // Key and Vault item share what the three fixed columns leave, which is the width less 400: a
    // table 1000 wide gives each 300. With Vault item hidden, Key takes it all.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    for (const auto& [column, width] : {std::pair{2, 150}, std::pair{3, 140}, std::pair{4, 110}}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        table_->setColumnWidth(column, width);
    }
    environment->addLayout(controls);
    environment->addWidget(table_);
    // The panel is a child but in no layout yet; renderEnvironment adds it once there is an
    // environment to show.
    environment_->hide();
}

// Wrapped labels grow taller as the card gets narrower, so the height has to be asked of the
// layout for a given width.
int WorkspaceCardDetailsView::heightForWidth(int width) const {
    return layout_->heightForWidth(width);
}

// Links, buttons and the project toggle all report through here; without an onAction they do
// nothing.
void WorkspaceCardDetailsView::act(const WorkspaceDetailAction& action) {
    if (onAction) {
        onAction(action);
    }
}

void WorkspaceCardDetailsView::setDetails(const WorkspaceCardDetails& details) {
    // drawn_ is needed for the first call: details equal to a default value would otherwise count
    // as already shown and leave the view empty.
    if (drawn_ && details == details_) {
        return;
    }
    details_ = details;
    drawn_ = true;
    // Held while the widgets are filled, so that the filter and search callbacks can tell these
    // changes from a person's.
    rendering_ = true;
    // The order of these calls sets the order of the sections. The checks go to the top and the
    // toggle to place 1 on the first run; the environment is appended when it is not in the
    // layout, and the bindings are appended last each time.
    renderChecks();
    renderProject();
    renderEnvironment();
    renderBindings();
    // A widget made under a shown one stays hidden until the next turn of
    // the event loop, and the layout gives no height for it: the card would
    // be measured without the sections just drawn.
    for (auto* child : findChildren<QWidget*>()) {
        // Only widgets that nobody has shown or hidden on purpose are shown here. The sections
        // just cleared, the environment panel without details and the table without rows were
        // hidden explicitly and stay hidden.
        if (child->isHidden() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            child->show();
        }
    }
    rendering_ = false;
    // Tells the parent's layout to ask for the size again, since the new sections may need another
    // height.
    updateGeometry();
}

void WorkspaceCardDetailsView::renderChecks() {
    clear(checks_);
    // These pointers lead into the panel just cleared, so they are dropped with it and filled
    // again below.
    checkLines_.clear();
    const auto& checks = details_.checks;
    auto* panel = new TintedPanel(ColorToken::controlFill, 0.18, 16, this);
    checks_ = panel;
    panel->setObjectName(QStringLiteral("workspaceChecks"));
    panel->setAccessibleName(QStringLiteral("Workspace status"));
    panel->setAccessibleDescription(plainText(checks.accessibilityValue));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(space::margins(space::md));
    row->setSpacing(space::sm);
    // Level 0 is drawn as success and 1 as a warning; any other value falls to the last pair, the
    // download symbol in the info colour.
    const auto level = checks.level == 0   ? std::pair{"checkmark.seal.fill", ColorToken::success}
                       : checks.level == 1 ? std::pair{"exclamationmark.triangle.fill", ColorToken::warning}
                                           : std::pair{"icloud.and.arrow.down", ColorToken::info};
    row->addWidget(icon(level.first, level.second, 16, panel), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(space::xs);
    const auto linked = [&](const std::string& text, ColorToken color) {
        auto* line = label(text, Typography::caption, color, panel);
        // The label helper sets plain text, so the format is switched before the linked version
        // goes in; linkedText has escaped everything but its own anchors.
        line->setTextFormat(Qt::RichText);
        line->setText(linkedText(text, checks.steps));
        // Only our own addresses are followed; anything else is dropped.
        line->setOpenExternalLinks(false);
        line->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(line, &QLabel::linkActivated, this, [this](const QString& link) {
            // The step is sent on by its raw value, which the owner gets as the action's text.
            if (const auto step = WorkspaceGuidanceActions::fromLink(link.toStdString())) {
                act({WorkspaceDetailAction::Kind::guidanceStep,
                     std::string(WorkspaceGuidanceActions::rawValue(*step))});
            }
        });
        lines->addWidget(line);
        checkLines_.push_back(line);
    };
    linked(checks.primary, ColorToken::textPrimary);
    if (checks.secondary) {
        linked(*checks.secondary, ColorToken::textSecondary);
    }
    if (!checks.issueSummary.empty()) {
        auto* summary = label(checks.issueSummary, Typography::caption, ColorToken::textTertiary, panel);
        summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(summary);
        checkLines_.push_back(summary);
    }
    row->addLayout(lines, 1);
    // Place 0 puts the new panel above the old one, which may still be in the layout, hidden,
    // until it is deleted.
    layout_->insertWidget(0, panel);
}

void WorkspaceCardDetailsView::renderProject() {
    clear(project_);
    // Made once and kept, so the button that was just pressed is not replaced under the person and
    // keeps its keyboard focus. On the first run the layout holds only the checks, which makes 1
    // the place right after them.
    if (projectToggle_ == nullptr) {
        auto* toggle = new ProjectDetailsToggle(this);
        connect(toggle, &QAbstractButton::clicked, this,
                [this] { act({WorkspaceDetailAction::Kind::toggleProjectDetails}); });
        projectToggle_ = toggle;
        layout_->insertWidget(1, toggle);
    }
    // The cast holds because the slot is filled only above, with this class.
    static_cast<ProjectDetailsToggle*>(projectToggle_)->setOpen(details_.isProjectDetailsExpanded);
    // The rows and tiles decide whether the section is drawn, not the expanded flag. With neither,
    // project_ stays null and the toggle stands alone.
    if (details_.projectRows.empty() && details_.tiles.empty()) {
        return;
    }
    project_ = new QWidget(this);
    project_->setObjectName(QStringLiteral("projectDetails"));
    auto* column = new QVBoxLayout(project_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::sm);
    for (const auto& projectRow : details_.projectRows) {
        // Each row on a panel of its own, read out as one element: its
        // title, then the path.
        auto* box = new TintedPanel(ColorToken::controlFill, 0.18, 16, project_);
        box->setObjectName(QStringLiteral("projectRow"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(space::md, space::sm, space::md, space::sm);
        row->setSpacing(space::sm);
        auto* symbol = icon(projectRow.symbol, ColorToken::brand, 18, box);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        text->setSpacing(space::xs);
        auto* title = label(projectRow.title, Typography::bodyMedium, ColorToken::textPrimary, box);
        text->addWidget(title);
        auto* path = label(projectRow.path, Typography::monoCaption, ColorToken::textSecondary, box);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long path takes at most two lines, so one deep folder cannot stretch the card.
        limitToLines(*path, 2);
        text->addWidget(path);
        row->addLayout(text, 1);
        for (auto* part : {symbol, title, path}) {
            leaveOutOfAccessibility(*part);
        }
        // Named once its parts are left out: naming it makes its
        // accessible element, which then lists the children it has.
        box->setAccessibleName(plainText(projectRow.title + " " + projectRow.path));
        column->addWidget(box);
    }
    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(space::sm);
    for (const auto& tile : details_.tiles) {
        auto* box = new TintedPanel(ColorToken::controlFill, 0.18, 16, project_);
        box->setAccessibleName(plainText(tile.accessibilityLabel));
        if (!tile.help.empty()) {
            box->setToolTip(escapedToolTip(tile.help));
        }
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(space::lg, space::sm, space::lg, space::sm);
        row->setSpacing(space::sm);
        row->addWidget(icon(tile.symbol, ColorToken::textSecondary, 14, box), 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        text->setSpacing(space::hairline);
        text->addWidget(label(tile.title, Typography::caption, ColorToken::textSecondary, box));
        if (tile.link) {
            // The action is copied, because details_ is overwritten by the next setDetails while
            // the link may still exist until the event loop deletes it. The links and paging
            // buttons further down do the same.
            const auto action = tile.link->action;
            text->addWidget(new CrossScreenLink(
                tile.link->title, tile.link->help, [this, action] { act(action); }, box));
        } else {
            auto* value =
                label(tile.value, Typography::caption,
                      tile.isValueSecondary ? ColorToken::textSecondary : ColorToken::textPrimary, box);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->addWidget(value);
        }
        row->addLayout(text, 1);
        // Equal stretch gives the tiles equal widths, a third each for three, and the top
        // alignment lets each keep its own height.
        tiles->addWidget(box, 1, Qt::AlignTop);
    }
    if (!details_.tiles.empty()) {
        column->addLayout(tiles);
    }
    // Right after the toggle: the panels being replaced still stand in the
    // layout, hidden, until they are deleted.
    layout_->insertWidget(layout_->indexOf(projectToggle_) + 1, project_);
}

// Rebuilds what stands above and below the table while the panel, controls and table stay. Without
// environment details the panel is hidden and taken out of the layout but remains a child, ready
// to be added again.
void WorkspaceCardDetailsView::renderEnvironment() {
    clear(environmentTop_);
    clear(environmentFoot_);
    if (!details_.environment) {
        environment_->hide();
        layout_->removeWidget(environment_);
        return;
    }
    const auto& shown = *details_.environment;
    environment_->setAccessibleName(plainText(shown.accessibilityLabel));
    // The constructor gave the panel this layout, so the cast holds as long as it is made there as
    // a vertical box.
    auto* column = static_cast<QVBoxLayout*>(environment_->layout());
    environmentTop_ = new QWidget(environment_);
    auto* top = new QVBoxLayout(environmentTop_);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(space::xs);
    auto* title = new QHBoxLayout();
    title->setSpacing(space::xs);
    title->addWidget(icon("checkmark.seal", ColorToken::textSecondary, 12, environmentTop_));
    title->addWidget(
        label(shown.title, Typography::caption, ColorToken::textSecondary, environmentTop_, false));
    title->addStretch();
    auto* chip = CapsuleLabel::statBadge(shown.activeEnvironment, ColorToken::info, environmentTop_);
    chip->setObjectName(QStringLiteral("activeEnvironment"));
    title->addWidget(chip);
    top->addLayout(title);
    top->addWidget(label(shown.summaryText, Typography::caption, ColorToken::textSecondary, environmentTop_));
    // The hint comes with ways forward: a link to the vault and a button for adding bindings, each
    // drawn only when the details offer it.
    if (shown.noEnvironmentsHint) {
        top->addWidget(label(*shown.noEnvironmentsHint, Typography::caption, ColorToken::textSecondary,
                             environmentTop_));
        auto* links = new QHBoxLayout();
        links->setSpacing(space::md);
        if (shown.openVault) {
            const auto action = shown.openVault->action;
            links->addWidget(new CrossScreenLink(
                shown.openVault->title, shown.openVault->help, [this, action] { act(action); },
                environmentTop_));
        }
        if (shown.offersAddBindings) {
            auto* add = new KitButton(QStringLiteral("Add secret bindings"), KitButtonStyle::surface,
                                      environmentTop_);
            add->setFontToken(Typography::caption);
            connect(add, &QPushButton::clicked, this,
                    [this] { act({WorkspaceDetailAction::Kind::addBindings}); });
            links->addWidget(add);
        }
        links->addStretch();
        top->addLayout(links);
    }
    if (shown.issueText) {
        auto* issue = new QHBoxLayout();
        issue->setSpacing(space::xs);
        issue->addWidget(icon("exclamationmark.triangle.fill", ColorToken::warning, 12, environmentTop_));
        issue->addWidget(label(*shown.issueText, Typography::caption, ColorToken::warning, environmentTop_),
                         1);
        top->addLayout(issue);
    }
    // Goes in front of the controls and the table, which keep their places; the foot is appended
    // after them further down.
    column->insertWidget(0, environmentTop_);

    // An option's filter must be one of the ids made in the constructor, since the group returns
    // null for an id it does not know.
    for (const auto& option : shown.filterOptions) {
        auto* segment = filter_->group()->button(static_cast<int>(option.filter));
        segment->setText(plainText(option.label));
        segment->setChecked(option.isSelected);
    }
    // Writing the same text again would move the cursor to the end. When "api" is typed and comes
    // back as the search, the field is left alone and the person can go on editing in the middle
    // of it.
    if (search_->lineEdit()->text().toStdString() != shown.search) {
        search_->setText(shown.search);
    }

    fillEnvironmentTable(shown);

    environmentFoot_ = new QWidget(environment_);
    auto* foot = new QVBoxLayout(environmentFoot_);
    foot->setContentsMargins(0, 0, 0, 0);
    // Shown when the filter or search leaves no entries; the button only asks for the filters to
    // be cleared, and the picker and field follow with the next details.
    if (shown.showsEmptyState) {
        auto* empty = new QHBoxLayout();
        empty->setSpacing(space::sm);
        empty->addWidget(label("No entries match this filter.", Typography::caption,
                               ColorToken::textSecondary, environmentFoot_, false));
        auto* clearFilters =
            new KitButton(QStringLiteral("Clear filters"), KitButtonStyle::surface, environmentFoot_);
        clearFilters->setObjectName(QStringLiteral("clearEnvironmentFilters"));
        clearFilters->setFontToken(Typography::caption);
        connect(clearFilters, &QPushButton::clicked, this,
                [this] { act({WorkspaceDetailAction::Kind::clearEnvironmentFilters}); });
        empty->addWidget(clearFilters);
        empty->addStretch();
        foot->addLayout(empty);
    }
    if (shown.paging) {
        foot->addWidget(pagingRow(*shown.paging, environmentFoot_));
    }
    column->addWidget(environmentFoot_);
    // Appended only when it is missing from the layout; otherwise it keeps its place.
    // renderBindings runs afterwards and appends its panel below.
    if (layout_->indexOf(environment_) < 0) {
        layout_->addWidget(environment_);
    }
    environment_->show();
}

// Refills the table from nothing and then fixes its height to the sum of its parts. Its rows need
// not match shown.rows one to one, because an entry's issue takes a row of its own.
void WorkspaceCardDetailsView::fillEnvironmentTable(const WorkspaceCardDetails::Environment& shown) {
    table_->setColumnHidden(1, !shown.showsItemColumn);
    // Spans belong to row numbers, so one left from an earlier issue line would merge the cells of
    // whatever entry lands there next. Setting the row count to 0 then drops the old items and
    // links.
    table_->clearSpans();
    table_->setRowCount(0);
    const auto& theme = KitTheme::current();
    // Adds one text cell, which the table then owns, and returns it for further changes. The tool
    // tip carries the full text, as a narrow column may cut it short.
    const auto cell = [&](int row, int column, const std::string& text, ColorToken color,
                          const FontToken& font) {
        auto* item = new QTableWidgetItem(plainText(text));
        item->setForeground(theme.color(color));
        item->setFont(theme.font(font));
        item->setToolTip(escapedToolTip(text));
        table_->setItem(row, column, item);
        return item;
    };
    for (const auto& entry : shown.rows) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        auto* key = cell(row, 0, entry.key, ColorToken::textPrimary, Typography::monoCaption);
        // The key's cell speaks for the entry: its name is the key and its description the summary
        // from the details.
        key->setData(Qt::AccessibleTextRole, plainText(entry.key));
        key->setData(Qt::AccessibleDescriptionRole, plainText(entry.accessibilityValue));
        // A linked item is a widget on the cell, not a table item, so item(row, 1) is null on such
        // rows.
        if (entry.itemLink) {
            const auto action = entry.itemLink->action;
            // The link draws from its top: a holder centres it in the row and
            // lines it up with the column's texts.
            auto* holder = new QWidget(table_);
            auto* line = new QHBoxLayout(holder);
            line->setContentsMargins(space::sm, 0, space::sm, 0);
            line->addWidget(
                new CrossScreenLink(
                    entry.itemLink->title, entry.itemLink->help, [this, action] { act(action); }, holder),
                0, Qt::AlignVCenter);
            line->addStretch();
            table_->setCellWidget(row, 1, holder);
        } else {
            cell(row, 1, entry.itemText, ColorToken::textSecondary, Typography::caption);
        }
        cell(row, 2, entry.source, ColorToken::textSecondary, Typography::monoCaption);
        // Replaces the tool tip of the cell's own text with the explanation that the column's
        // header also has.
        cell(row, 3, entry.environment, ColorToken::textSecondary, Typography::caption)
            ->setToolTip(escapedToolTip(std::string(environmentScopeHelpText)));
        cell(row, 4, entry.status, entry.statusColor, Typography::caption2Bold);
        // The issue gets a row under its entry, across all five columns. With two entries of which
        // the first has an issue, the table has three rows and the second entry is at row 2.
        if (entry.issueDetail) {
            const int detail = table_->rowCount();
            table_->insertRow(detail);
            cell(detail, 0, *entry.issueDetail, ColorToken::warning, Typography::caption);
            table_->setSpan(detail, 0, 1, 5);
        }
    }
    // Rows must have their final heights before they are added up. A header of 28, a frame of 1
    // and three rows of 24 make 28 + 2 + 72 = 102.
    table_->resizeRowsToContents();
    int height = table_->horizontalHeader()->height() + 2 * table_->frameWidth();
    for (int row = 0; row < table_->rowCount(); ++row) {
        height += table_->rowHeight(row);
    }
    table_->setFixedHeight(height);
    // An explicit hide, which setDetails respects when it shows the new widgets.
    table_->setVisible(!shown.rows.empty());
}

// The row under both the environment's table and the binding chips: the count's text on the left,
// and the two buttons pushed to the right by the stretch.
QWidget* WorkspaceCardDetailsView::pagingRow(const WorkspaceDetailPaging& paging, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::sm);
    layout->addWidget(label(paging.text, Typography::caption, ColorToken::textSecondary, row, false));
    layout->addSpacing(space::md);
    layout->addStretch();
    auto* more = new KitButton(QStringLiteral("Show more"), "chevron.down", KitButtonStyle::surface, row);
    more->setAccessibleName(plainText(paging.moreAccessibilityLabel));
    more->setFixedWidth(152);
    // The button keeps its own copy of the action, since paging refers to details that may be
    // replaced before the button is gone.
    connect(more, &QPushButton::clicked, this, [this, action = paging.more] { act(action); });
    layout->addWidget(more);
    auto* all = new KitButton(QStringLiteral("Show all"), "line.3.horizontal.decrease.circle",
                              KitButtonStyle::surface, row);
    all->setAccessibleName(plainText(paging.allAccessibilityLabel));
    all->setFixedWidth(124);
    connect(all, &QPushButton::clicked, this, [this, action = paging.all] { act(action); });
    layout->addWidget(all);
    return row;
}

void WorkspaceCardDetailsView::renderBindings() {
    clear(bindings_);
    // The remove buttons die with the old panel, so their pointers are dropped even when no new
    // bindings follow.
    chipRemoves_.clear();
    if (!details_.bindings) {
        return;
    }
    const auto& shown = *details_.bindings;
    // On the card's faint panel, as the checks and the environment are.
    bindings_ = new TintedPanel(ColorToken::controlFill, 0.18, 16, this);
    bindings_->setObjectName(QStringLiteral("secretBindings"));
    bindings_->setAccessibleName(plainText(shown.accessibilityLabel));
    auto* column = new QVBoxLayout(bindings_);
    column->setContentsMargins(space::md, space::sm, space::md, space::sm);
    column->setSpacing(space::sm);
    auto* header = new QHBoxLayout();
    header->setSpacing(space::xs);
    header->addWidget(icon("curlybraces", ColorToken::textSecondary, 12, bindings_));
    header->addWidget(
        label("Workspace secret bindings", Typography::caption, ColorToken::textSecondary, bindings_, false));
    // The cast gives the badge a signed 64-bit number; the active environment's badge takes a text
    // instead.
    header->addWidget(CapsuleLabel::statBadge(static_cast<std::int64_t>(shown.count),
                                              ColorToken::textSecondary, bindings_));
    header->addStretch();
    auto* add = new KitButton(QStringLiteral("Add"), "plus", KitButtonStyle::surface, bindings_);
    add->setObjectName(QStringLiteral("addSecretBinding"));
    add->setAccessibleName(QStringLiteral("Add secret binding"));
    add->setToolTip(escapedToolTip(shown.addHelp));
    add->setEnabled(shown.isAddEnabled);
    add->setFontToken(Typography::caption);
    connect(add, &QPushButton::clicked, this, [this] { act({WorkspaceDetailAction::Kind::addBindings}); });
    header->addWidget(add);
    column->addLayout(header);
    // The note for an empty list stands between the header and the grid; Add above it stays in
    // place whether or not there are bindings.
    if (shown.emptyText) {
        column->addWidget(label(*shown.emptyText, Typography::caption, ColorToken::textSecondary, bindings_));
    }
    auto* chips = new QGridLayout();
    chips->setHorizontalSpacing(space::xs);
    chips->setVerticalSpacing(space::xs);
    // Both columns stretch alike, so chips keep half the width each however long their names are.
    chips->setColumnStretch(0, 1);
    chips->setColumnStretch(1, 1);
    for (std::size_t position = 0; position < shown.chips.size(); ++position) {
        const auto& chip = shown.chips[position];
        auto* box = new TintedPanel(chip.isMissing ? ColorToken::warning : ColorToken::textSecondary, 0.12, 8,
                                    bindings_);
        box->setObjectName(QStringLiteral("secretBindingChip"));
        if (!chip.help.empty()) {
            box->setToolTip(escapedToolTip(chip.help));
        }
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(space::sm, space::xs, space::sm, space::xs);
        row->setSpacing(space::xs);
        auto* name = label(chip.name, Typography::monoCaption,
                           chip.isMissing ? ColorToken::warning : ColorToken::textPrimary, box, false);
        name->setAccessibleName(plainText(chip.accessibilityLabel));
        row->addWidget(name);
        // An arrow pointing up and to the right follows the name of a binding that the details
        // mark as outside.
        if (chip.isOutside) {
            auto* outside = label("\u2197", Typography::caption2Bold, ColorToken::textSecondary, box, false);
            outside->setAccessibleName({});
            row->addWidget(outside);
        }
        row->addStretch();
        auto* remove = new QToolButton(box);
        remove->setObjectName(QStringLiteral("removeSecretBinding"));
        remove->setAutoRaise(true);
        remove->setIcon(symbols::icon("xmark", KitTheme::current().color(ColorToken::textSecondary), 10));
        remove->setToolTip(
            QStringLiteral("Remove this secret binding from the workspace. The vault item stays in place."));
        remove->setAccessibleName(plainText(chip.removeAccessibilityLabel));
        // The binding is named by chip.index and not by its place in the grid, so the action does
        // not depend on which chips are drawn.
        connect(remove, &QToolButton::clicked, this, [this, index = chip.index] {
            act({WorkspaceDetailAction::Kind::removeBinding, std::to_string(index)});
        });
        row->addWidget(remove);
        // Buttons are kept in the order of shown.chips, one for each chip.
        chipRemoves_.push_back(remove);
        // The grid fills row by row, two to a row: positions 0 and 1 make the first row, and
        // position 4 starts the third.
        chips->addWidget(box, static_cast<int>(position / 2), static_cast<int>(position % 2));
    }
    column->addLayout(chips);
    if (shown.paging) {
        column->addWidget(pagingRow(*shown.paging, bindings_));
    }
    for (const auto& line : shown.legend) {
        column->addWidget(label(line, Typography::caption, ColorToken::textSecondary, bindings_));
    }
    // Appended on every draw, which keeps the bindings below an environment panel that was added a
    // moment before.
    layout_->addWidget(bindings_);
}

} // namespace quorvel
