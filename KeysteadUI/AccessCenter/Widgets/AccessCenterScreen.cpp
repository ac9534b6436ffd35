/*
 * Lays out the Access Center once and then keeps it in step with its view model. The constructor
 * builds a fixed skeleton of panels, columns and buttons, hooks the model's change callback to
 * render(), and starts the model. From then on render() asks the model for plain content values,
 * compares them with the copies last shown, and rebuilds the parts that differ, so repeated calls
 * with unchanged content leave widgets and logs alone. Clicks call methods of the model, whose
 * change callback brings the result back through render(). Alerts and sheets follow the model's
 * pending requests in the same way, and their finished handlers report back to it, so the order of
 * disconnecting, closing and clearing pointers matters.
 */
#include "KeysteadUI/AccessCenter/Widgets/AccessCenterScreen.hpp"

#include "KeysteadUI/AccessCenter/Widgets/AgentActivityPaneSheet.hpp"

#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Text/Text.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Reads the string as UTF-8, which is what QString::fromStdString does, so names with accents or
// other scripts come through whole.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A label that does not wrap gets the Ignored width policy: its text length then puts no demand on
// the layout, and a long name is cut rather than widening the page. The cost is that it shrinks to
// nothing beside a stretching neighbour, so callers that need the full text shown set the policy
// back to Preferred or Fixed. A wrapping label keeps QLabel's own policy.
QLabel* textLabel(const std::string& text, const FontToken& font, ColorToken color, QWidget* parent,
                  bool wraps = false) {
    auto* label = new QLabel(plainText(text), parent);
    // Names come from grants, files and sessions; without this QLabel would guess the format, and
    // a name holding something like <b> could be drawn as markup instead of as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    styleLabel(*label, font, color);
    if (!wraps) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    return label;
}

// Empties a layout of widgets, nested layouts and spacers, leaving the layout itself in place for
// refilling. takeAt hands ownership of the item to the caller, which is why each one is deleted
// here; a spacer matches neither branch and is simply deleted.
void clearLayout(QLayout& layout) {
    while (auto* item = layout.takeAt(0)) {
        if (auto* widget = item->widget()) {
            // Deferred, because a rebuild can start inside a click on a button that stands in this
            // very layout: an insight row changes the focus, the model reports a change, and the
            // card is rebuilt while the button is still emitting. Until the event loop runs, the
            // old widgets remain children of their parent.
            widget->deleteLater();
        } else if (auto* inner = item->layout()) {
            clearLayout(*inner);
        }
        // For a nested layout the item and the layout are the same object, so this deletes the
        // inner layout after the recursion has emptied it. Widgets are not owned by their items
        // and were handled above.
        delete item;
    }
}

// Tells of each change of the watched widget's width: a card list's
// wrapped lines and stacked buttons take the rows its width leaves them.
class ListWidthWatcher final : public QObject {
public:
    // Made a child of the widget it watches, so it needs no owner of its own and the callback goes
    // away with that widget. Callers may create it with a bare new.
    ListWidthWatcher(QWidget& watched, std::function<void()> changed)
        : QObject(&watched), changed_(std::move(changed)) {
        watched.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const auto* resized = static_cast<QResizeEvent*>(event);
            // Height changes are ignored on purpose: the callback sets the list's fixed height,
            // which resizes the viewport again, and answering that would feed on itself. A change
            // from 600x200 to 600x340 passes by; one from 600x340 to 580x340 calls the callback.
            if (resized->size().width() != resized->oldSize().width()) {
                changed_();
            }
        }
        // The resize is observed, not consumed; the watched widget must still receive it to lay
        // itself out.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> changed_;
};

// A glass surface under its children.
class GlassPanel final : public QWidget {
public:
    explicit GlassPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn half a pixel inside the widget on each side, so a 100 by 40 panel gets a 99 by 39
        // rectangle. A one-pixel outline centred on such an edge covers whole pixels instead of
        // being smeared over two.
        painting::glass(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), GlassStyle{});
    }
};

// A message row: the caption text in its colour on a glass card.
QWidget* paddedText(const AccessCenterViewModel::Message& message, QWidget* parent) {
    auto* panel = new GlassPanel(parent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(space::margins(space::lg));
    layout->addWidget(textLabel(message.text, Typography::caption, message.color, panel, true));
    return panel;
}

// The usage trend: one bar a day, bottom-aligned.
class TrendBarsView final : public QWidget {
public:
    // The bars are painted, not built from widgets, so the accessible name and description are the
    // sole account of them that a screen reader gets. The description is made from counts_, since
    // the parameter has already been moved from.
    TrendBarsView(std::vector<std::int64_t> counts, QWidget* parent)
        : QWidget(parent), counts_(std::move(counts)) {
        setFixedHeight(static_cast<int>(trendStripHeight));
        setAccessibleName(QStringLiteral("Usage trend"));
        setAccessibleDescription(qt(trendAccessibilityValue(counts_)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = KitTheme::current();
        double left = 0;
        for (const auto& bar : trendBars(counts_)) {
            // Painting coordinates grow downwards, so the top is the strip's height less the
            // bar's: in a strip of 40, a bar of 10 starts at 30 and ends at the bottom edge.
            const QRectF shape(left, trendStripHeight - bar.height, trendBarWidth, bar.height);
            // The corner radius is at most half the bar's height, so low bars stay well-formed: a
            // bar 6 high gets a radius of 3, one 20 high gets 4. A bar marked empty takes the
            // neutral fill in place of the brand colour.
            painter.fillPath(painting::roundedRect(shape, std::min(4.0, bar.height / 2)),
                             theme.color(bar.isEmpty ? ColorToken::controlFill : ColorToken::brand));
            left += trendBarWidth + trendBarSpacing;
        }
    }

private:
    std::vector<std::int64_t> counts_;
};

// An agent platform's row: its name, the meter against the largest count,
// the count.
class PlatformRowView final : public QWidget {
public:
    // The row's texts are painted by hand, so name and count are repeated as accessible texts. The
    // height is fixed from the caption font as it is at construction, with a small margin above
    // and below; paintEvent centres everything within it.
    PlatformRowView(AccessInsightCardContent::PlatformRow row, QWidget* parent)
        : QWidget(parent), row_(std::move(row)) {
        const auto font = KitTheme::current().font(Typography::caption2Bold);
        setFixedHeight(QFontMetrics(font).height() + 2 * space::xs);
        setToolTip(escapedToolTip(row_.toolTip));
        setAccessibleName(qt(row_.label));
        setAccessibleDescription(QString::number(row_.count));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = KitTheme::current();
        constexpr double identityWidth = 200;
        constexpr double countWidth = 44;
        constexpr double meterHeight = 6;
        painter.setFont(theme.font(Typography::caption2Bold));
        painter.setPen(theme.color(ColorToken::textPrimary));
        const QRectF identity(0, 0, identityWidth, height());
        painter.drawText(identity, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(plainText(row_.label), Qt::ElideRight,
                                                          static_cast<int>(identityWidth)));
        // The meter takes what the fixed columns leave: 200 for the name, 44 for the count, and a
        // small gap on both sides. In a row 600 wide that is 356 less the two gaps. In a very
        // narrow row the difference turns negative, and the max keeps the track at zero width.
        const double trackLeft = identityWidth + space::sm;
        const double trackWidth = std::max(0.0, width() - trackLeft - countWidth - space::sm);
        const QRectF track(trackLeft, (height() - meterHeight) / 2, trackWidth, meterHeight);
        painter.fillPath(painting::roundedRect(track, meterHeight / 2), theme.color(ColorToken::separator));
        const double fill = platformMeterFillWidth(row_.count, row_.maxCount, trackWidth, meterHeight);
        // A row whose fill comes out as zero shows the bare track; no rounded shape is drawn for
        // it.
        if (fill > 0) {
            painter.fillPath(
                painting::roundedRect(QRectF(track.left(), track.top(), fill, meterHeight), meterHeight / 2),
                theme.color(ColorToken::brand, row_.count == row_.maxCount ? 1.0 : 0.45));
        }
        painter.setFont(theme.font(Typography::monoCaption));
        painter.setPen(theme.color(ColorToken::textSecondary));
        painter.drawText(QRectF(width() - countWidth, 0, countWidth, height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(row_.count));
    }

private:
    AccessInsightCardContent::PlatformRow row_;
};

// A folder or item row: a plain button of title over detail, with the count.
class BreakdownRowButton final : public QAbstractButton {
public:
    // The fixed height is the sum of what paintEvent stacks: a margin, the title line, 2 pixels,
    // the detail line, a margin. The offsets there repeat these numbers, so a change to one needs
    // the same change in the other, or the detail line is cut. The button's text is set although
    // painting reads row_ directly.
    BreakdownRowButton(AccessInsightCardContent::BreakdownRow row, QWidget* parent)
        : QAbstractButton(parent), row_(std::move(row)) {
        const auto& theme = KitTheme::current();
        setFixedHeight(QFontMetrics(theme.font(Typography::caption2Bold)).height() +
                       QFontMetrics(theme.font(Typography::monoCaption)).height() + 2 + 2 * space::xs);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(qt(row_.accessibilityLabel));
        setAccessibleDescription(QString::number(row_.count) + QStringLiteral(" events"));
        setText(qt(row_.title));
    }
    const AccessInsightCardContent::BreakdownRow& row() const noexcept { return row_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto& theme = KitTheme::current();
        if (underMouse()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(painting::roundedRect(QRectF(rect()), 6), theme.color(ColorToken::surfaceHover));
        }
        const QFont titleFont = theme.font(Typography::caption2Bold);
        const QFont detailFont = theme.font(Typography::monoCaption);
        // The count's column is as wide as its digits plus a gap, and the texts end one further
        // gap before it. With a count 20 pixels wide in a row of 300, title and detail get 280
        // less two gaps and are elided there, so they never run under the count.
        const int countWidth =
            QFontMetrics(detailFont).horizontalAdvance(QString::number(row_.count)) + space::sm;
        const int textWidth = std::max(0, width() - countWidth - space::sm);
        const int titleHeight = QFontMetrics(titleFont).height();
        painter.setFont(titleFont);
        painter.setPen(theme.color(ColorToken::textPrimary));
        // Unclipped: a bold underscore reaches below the line's descent,
        // and "STRIPE_SECRET_KEY" would read as three words.
        painter.drawText(QRect(0, space::xs, textWidth, titleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                         painter.fontMetrics().elidedText(plainText(row_.title), Qt::ElideRight, textWidth));
        painter.setFont(detailFont);
        painter.setPen(theme.color(ColorToken::textSecondary));
        painter.drawText(QRect(0, space::xs + titleHeight + 2, textWidth, QFontMetrics(detailFont).height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(plainText(row_.detail), Qt::ElideRight, textWidth));
        // Drawn over the row's full height, so the count is centred against both lines together
        // rather than sitting on the title's line.
        painter.drawText(QRect(width() - countWidth, 0, countWidth, height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(row_.count));
    }
    // The hover background is decided in paintEvent from underMouse(), so entering and leaving
    // must each request a repaint; otherwise the highlight would appear late or stay behind.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    AccessInsightCardContent::BreakdownRow row_;
};

KitButton* smallButton(const std::string& title, const std::string& symbol, KitButtonStyle style,
                       QWidget* parent) {
    auto* button = new KitButton(qt(title), symbol, style, parent);
    button->setFontToken(Typography::caption2Bold);
    return button;
}

// The title takes the spare width and may be cut; the trailing caption stands at the right edge. A
// tooltip is set just when one is given, so the lists without an explanation show none.
QHBoxLayout* listHeader(const std::string& title, const std::string& trailing, QWidget* parent,
                        const std::string& trailingToolTip = {}) {
    auto* row = new QHBoxLayout();
    row->setSpacing(space::sm);
    row->addWidget(textLabel(title, Typography::caption2Bold, ColorToken::textSecondary, parent), 1);
    auto* events = textLabel(trailing, Typography::caption2Bold, ColorToken::textTertiary, parent);
    // textLabel gave this label the Ignored width, and with no stretch of its own it would
    // collapse beside the title. Preferred restores its natural width.
    events->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (!trailingToolTip.empty()) {
        events->setToolTip(escapedToolTip(trailingToolTip));
    }
    row->addWidget(events);
    return row;
}

// A plain QFrame draws no frame by default; the line is its background, one pixel high. The
// separator colour goes into a copy of the palette that is set on this widget, and it is read
// once, when the divider is made.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, KitTheme::current().color(ColorToken::separator));
    line->setPalette(palette);
    return line;
}

// The direct CLI sessions, alone in the list area, read as one column of
// this width at most.
constexpr int directCLIColumnWidth = 420;

// The height at which a list shows its cards without scrolling: a margin at top and bottom plus
// each card's height at the viewport's current width, in its current view state. The lists in the
// page have their scroll bars off, so a value too small would hide the last card. It must be asked
// again whenever cards, their state or the width change.
int contentHeight(const CardListView& list) {
    int height = 2 * space::sm;
    for (const auto& card : list.cards().cards()) {
        // Rounded up card by card, so fractions cannot add up to a cut last card: 80.2 and 64
        // count as 81 and 64, giving 145 plus the margins.
        height += static_cast<int>(std::ceil(cardHeight(card, list.viewState().state(card.id),
                                                        static_cast<double>(list.viewport()->width()))));
    }
    return height;
}

// The card's figures, each under its label.
QLayout* metricTiles(const AccessInsightCardContent& content, QWidget* parent) {
    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(space::lg);
    for (const auto& metric : content.metrics) {
        auto* tile = new QVBoxLayout();
        tile->setSpacing(space::xs);
        tile->addWidget(textLabel(metric.label, Typography::caption, ColorToken::textSecondary, parent));
        auto* value = textLabel(metric.value, Typography::bodyMedium, ColorToken::textPrimary, parent);
        // The tiles share the row equally and the value label may be narrower than its text, so
        // the tooltip carries label and value in full.
        value->setToolTip(escapedToolTip(metric.label + ": " + metric.value));
        value->setAccessibleName(qt(metric.label));
        tile->addWidget(value);
        metrics->addLayout(tile, 1);
    }
    return metrics;
}

// One line per kind of activity: its label and what was seen.
QLayout* activityLineRows(const AccessInsightCardContent& content, QWidget* parent) {
    auto* lines = new QVBoxLayout();
    lines->setSpacing(space::xs);
    for (const auto& line : content.activityLines) {
        auto* row = new QHBoxLayout();
        row->setSpacing(space::sm);
        auto* label = textLabel(line.label, Typography::caption, ColorToken::textSecondary, parent);
        // The label keeps its natural width and the detail, added with the stretch, takes the
        // rest; a long detail is the part that gets cut, and its tooltip has the whole of it.
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        row->addWidget(label);
        auto* detail = textLabel(line.detail, Typography::caption, ColorToken::textPrimary, parent);
        detail->setToolTip(escapedToolTip(line.detail));
        detail->setAccessibleName(qt(line.accessibilityLabel));
        row->addWidget(detail, 1);
        lines->addLayout(row);
    }
    return lines;
}

// The card's last line: the latest access, cut to the row's width.
QWidget* latestAccessRow(const AccessInsightCardContent::LatestRow& latest, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("latestAccess"));
    row->setAccessibleName(QStringLiteral("Latest access insight"));
    row->setAccessibleDescription(qt(latest.accessibilityValue));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(space::sm);
    // Two width rules for the parts of this line: fixed ones keep their text's width, shrinking
    // ones may be squeezed. Captions, dots and the time are fixed, so a narrow row costs the
    // title, the item name and the attribution first.
    const auto fixed = [](QLabel* label) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        return label;
    };
    // As wide as its text, narrower when the row is short: a long title
    // or name is cut on its line and the time stays at the end.
    const auto shrinking = [](QLabel* label) {
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        label->setMinimumWidth(0);
        return label;
    };
    line->addWidget(fixed(textLabel("Latest", Typography::caption2Bold, ColorToken::textTertiary, row)));
    line->addWidget(
        shrinking(textLabel(latest.activityTitle, Typography::caption2Bold, ColorToken::textPrimary, row)));
    line->addWidget(fixed(textLabel("·", Typography::caption2Bold, ColorToken::textSecondary, row)));
    auto* item = textLabel(latest.itemName, Typography::caption2Bold, ColorToken::textSecondary, row);
    item->setToolTip(escapedToolTip(latest.itemToolTip));
    line->addWidget(shrinking(item));
    // The dot and the attribution are added together, so an access without one leaves no dangling
    // separator.
    if (latest.attribution) {
        line->addWidget(fixed(textLabel("·", Typography::caption2Bold, ColorToken::textSecondary, row)));
        auto* attribution =
            textLabel(*latest.attribution, Typography::caption2Bold, ColorToken::textSecondary, row);
        attribution->setToolTip(escapedToolTip("Reported by the agent's hook; not verified by Quorvel."));
        line->addWidget(shrinking(attribution));
    }
    // The stretch can shrink to nothing in a full row; the fixed spacing after it still keeps the
    // time apart from the text before it.
    line->addStretch(1);
    line->addSpacing(space::sm);
    line->addWidget(
        fixed(textLabel(latest.relativeTime, Typography::monoCaption, ColorToken::textSecondary, row)));
    return row;
}

} // namespace

// Order matters throughout: heading() creates the filter bar that is placed into the scrolled
// column later, the two list columns must exist before makeListButtons() parents buttons to them,
// and the model's callbacks are set before it starts. The model is owned by the screen; keepAlive_
// is an opaque handle held until after the model has been destroyed.
AccessCenterScreen::AccessCenterScreen(std::unique_ptr<AccessCenterViewModel> model,
                                       std::shared_ptr<void> keepAlive, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), keepAlive_(std::move(keepAlive)) {
    setObjectName(QStringLiteral("accessCenter"));
    setAccessibleName(QStringLiteral("Access Center"));
    // These are the default answers: both open the activity pane on this screen, the second one at
    // its flags view. They are read at the moment of a request, so a host that assigns its own
    // callbacks later is the one that gets told.
    activityRequested = [this](const QString& grantId) { openActivityPane(grantId.toStdString()); };
    flagsRequested = [this](const QString& grantId) {
        openActivityPane(grantId.toStdString(), AgentActivityView::flags);
    };
    // The header and the message lines stay in place; the live access
    // under them scrolls on its own.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(space::margins(space::xl));
    outer->setSpacing(space::lg);
    outer->addLayout(heading(this));
    // The message lines answer what the person just did: they stand under
    // the header, before the live access the filter bar begins.
    messages_ = new QVBoxLayout();
    messages_->setSpacing(space::sm);
    outer->addLayout(messages_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("liveAccess"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The live access takes the view's width and never scrolls sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_, 1);
    // With the live access hidden (a load error), the header and its
    // message keep their place at the top.
    outer->addStretch(0);
    auto* content = new QWidget(scroll_);
    scroll_->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, space::xs, 0, space::xs);
    column->setSpacing(space::md);
    // Adding the bar here moves it from the screen, where heading() made it, into the scrolled
    // content, so it scrolls with the lists it filters.
    column->addWidget(menuRow_);

    column->addWidget(localMCPStrip(content));
    card_ = new GlassPanel(content);
    card_->setObjectName(QStringLiteral("accessInsights"));
    // Left empty here and filled by renderCard(), which casts the card's layout back to
    // QVBoxLayout; it has to stay that type.
    new QVBoxLayout(card_);
    column->addWidget(card_);
    // Under the insights: the lists' own load message, the empty state
    // when nothing at all is listed, and the notes that say what narrows
    // the lists, right above the lists they speak of.
    // Each a child of the live access's stack: 12 apart, as its others.
    loadNotes_ = new QVBoxLayout();
    loadNotes_->setSpacing(space::md);
    column->addLayout(loadNotes_);
    emptyState_ = new GlassPanel(content);
    emptyState_->setObjectName(QStringLiteral("liveAccessEmptyState"));
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->setContentsMargins(space::margins(space::lg));
    emptyColumn->setSpacing(space::sm);
    emptyStateTitle_ = textLabel("", Typography::bodyMedium, ColorToken::textPrimary, emptyState_, true);
    emptyColumn->addWidget(emptyStateTitle_);
    emptyStateText_ = textLabel("", Typography::caption, ColorToken::textSecondary, emptyState_, true);
    emptyColumn->addWidget(emptyStateText_);
    auto* clearFilters =
        new KitButton(QStringLiteral("Clear filters"), KitButtonStyle::secondary, emptyState_);
    clearFilters->setObjectName(QStringLiteral("emptyStateClearFilters"));
    connect(clearFilters, &QPushButton::clicked, this, [this] { model_->clearGrantFilters(); });
    emptyColumn->addWidget(clearFilters, 0, Qt::AlignLeft);
    emptyStateClear_ = clearFilters;
    emptyState_->hide();
    column->addWidget(emptyState_);
    notes_ = new QVBoxLayout();
    notes_->setSpacing(space::md);
    column->addLayout(notes_);
    // The list area: the agent grants and the direct CLI content, each in a
    // column of its own; side by side while both have something to show.
    sections_ = new QBoxLayout(QBoxLayout::TopToBottom);
    sections_->setSpacing(space::md);
    column->addLayout(sections_);
    // Fills both member pointers in one pass. Each column gets a QVBoxLayout, which
    // rebuildSections() relies on when it casts the columns' layouts back to that type.
    for (auto** cell : {&agentColumn_, &directColumn_}) {
        *cell = new QWidget(content);
        // Equal shares of the row, whatever their cards would ask for.
        (*cell)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* cellColumn = new QVBoxLayout(*cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        cellColumn->setSpacing(space::md);
        sections_->addWidget(*cell);
    }
    agentColumn_->setObjectName(QStringLiteral("agentGrantColumn"));
    directColumn_->setObjectName(QStringLiteral("directCLIColumn"));
    makeListButtons();

    column->addWidget(mcpClientEntries(content));
    column->addStretch();

    // Every widget that render() touches exists by now, so the model may report changes as early
    // as during start(). The explicit render() after it draws the first state even if start()
    // reported nothing.
    model_->changed = [this] { render(); };
    model_->activityRequested = [this](const platform::Uuid& grant, bool flags) {
        // Looked up on each request rather than captured, so a callback replaced after
        // construction takes effect. An empty one is skipped instead of being called, which would
        // throw.
        const auto& tell = flags ? flagsRequested : activityRequested;
        if (tell) {
            tell(QString::fromStdString(grant.uppercaseString()));
        }
    };
    model_->start();
    render();
}

// The heading: the title, what the screen is for, and a row of its two
// controls; it makes the agent grants' filter bar shown under it, its
// menus only with a choice to make.
QLayout* AccessCenterScreen::heading(QWidget* content) {
    auto* heading = new QVBoxLayout();
    heading->setSpacing(space::xs);
    heading->addWidget(textLabel("Access Center", Typography::largeTitle, ColorToken::textPrimary, content));
    heading->addWidget(textLabel("Who can read your vault, what they used, and what needs review.",
                                 Typography::caption, ColorToken::textSecondary, content, true));
    auto* controls = new QHBoxLayout();
    controls->setSpacing(space::md);
    includeCLI_ = new KitCheckBox(QStringLiteral("Include direct CLI sessions"), content);
    KitTheme::current().applyFont(*includeCLI_, Typography::caption);
    // toggled also fires when code changes the box, not just on a click. renderControls()
    // therefore blocks the signal while it copies the model's value into the box.
    connect(includeCLI_, &QCheckBox::toggled, this, [this](bool on) { model_->setIncludeHumanSessions(on); });
    controls->addWidget(includeCLI_);
    controls->addStretch(1);
    // A minimum gap: the stretch before it may shrink to zero in a narrow window, and the checkbox
    // would then touch the destructive button.
    controls->addSpacing(space::md);
    revokeAll_ = new KitButton(QStringLiteral("Revoke all"), "xmark.circle.fill", KitButtonStyle::destructive,
                               content);
    revokeAll_->setObjectName(QStringLiteral("revokeAll"));
    connect(revokeAll_, &QPushButton::clicked, this, [this] { model_->requestRevokeAll(); });
    controls->addWidget(revokeAll_);
    heading->addLayout(controls);

    // The agent grants' filter bar, part of the live access: a load error
    // hides it with the rest.
    menuRow_ = new QWidget(content);
    menuRow_->setObjectName(QStringLiteral("agentGrantFilterBar"));
    auto* menus = new QHBoxLayout(menuRow_);
    menus->setContentsMargins(0, 0, 0, 0);
    menus->setSpacing(space::md);
    // The bar's title names the list under it, which has none of its own.
    auto* grantsTitle =
        textLabel("Agent grants", Typography::sectionHeader, ColorToken::textSecondary, menuRow_);
    grantsTitle->setObjectName(QStringLiteral("agentGrantsTitle"));
    grantsTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    menus->addWidget(grantsTitle);
    menus->addStretch(1);
    menus->addSpacing(space::md);
    // Makes one picker for the bar. It starts hidden with an empty menu that the picker owns;
    // renderControls() fills that menu and shows the picker when the model says there is a choice
    // to make. The maximum width stops one long workspace or session name from taking over the
    // bar.
    const auto menu = [&](const char* name) {
        auto* picker = new KitMenuPicker(menuRow_);
        picker->setAccessibleName(QString::fromLatin1(name));
        KitTheme::current().applyFont(*picker, Typography::caption2Bold);
        picker->setBorderless(true);
        // It gives way to its shortest before the page grows wider.
        picker->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        picker->setMaximumWidth(280);
        picker->setMenu(new QMenu(picker));
        picker->setVisible(false);
        menus->addWidget(picker);
        return picker;
    };
    workspaceMenu_ = menu("Workspace");
    sessionMenu_ = menu("Session");
    auto* sourceCaption = textLabel("Grant source", Typography::caption, ColorToken::textSecondary, menuRow_);
    // The picker carries the same name: the caption is not read twice.
    leaveOutOfAccessibility(*sourceCaption);
    // Never cut: the row gives way at its stretch.
    sourceCaption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    menus->addWidget(sourceCaption);
    sourcePicker_ = new KitSegmentedPicker(menuRow_);
    sourcePicker_->setObjectName(QStringLiteral("grantSource"));
    sourcePicker_->setAccessibleName(QStringLiteral("Grant source"));
    sourcePicker_->setToolTip(
        QStringLiteral("Quorvel MCP: agents using Quorvel's MCP server. MCP proxy: MCP servers "
                       "that Quorvel proxies. Direct agents: agents calling the Quorvel CLI."));
    sourcePicker_->setMaximumWidth(480);
    for (const auto source : {MCPGrantSourceFilter::all, MCPGrantSourceFilter::quorvelMCP,
                              MCPGrantSourceFilter::mcpProxy, MCPGrantSourceFilter::directAgents}) {
        // The enum's integer value becomes the segment's id in the button group. renderControls()
        // finds the segment to check by the same cast, so the two must stay alike.
        auto* segment = sourcePicker_->addSegment(qt(std::string(label(source))), static_cast<int>(source));
        // clicked comes from the person alone, while setChecked() in renderControls() does not
        // emit it. Setting the segment from the model therefore does not echo back into the model,
        // and no signal blocker is needed there.
        connect(segment, &QPushButton::clicked, this, [this, source] { model_->setGrantSource(source); });
    }
    menus->addWidget(sourcePicker_);
    menuRow_->setVisible(false);
    return heading;
}

// Builds the strip hidden and without texts; renderMCPStrip() fills and shows it once the model
// has a status. The wrapped text has the stretch, so a long status grows downwards while the title
// and button keep their widths.
QWidget* AccessCenterScreen::localMCPStrip(QWidget* content) {
    mcpStrip_ = new GlassPanel(content);
    mcpStrip_->setObjectName(QStringLiteral("localMCPStatus"));
    mcpStrip_->setAccessibleName(QStringLiteral("Local MCP status"));
    auto* strip = new QHBoxLayout(mcpStrip_);
    strip->setContentsMargins(space::margins(space::md));
    strip->setSpacing(space::md);
    auto* stripTitle = textLabel("Local MCP", Typography::bodyMedium, ColorToken::textPrimary, mcpStrip_);
    stripTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* stripLabel = new QHBoxLayout();
    stripLabel->setSpacing(space::xs);
    stripLabel->addWidget(symbols::lineLabel("point.3.connected.trianglepath.dotted",
                                             KitTheme::current().color(ColorToken::textPrimary),
                                             KitTheme::current().font(Typography::bodyMedium), mcpStrip_));
    stripLabel->addWidget(stripTitle);
    strip->addLayout(stripLabel, 0);
    mcpStripText_ = textLabel("", Typography::caption, ColorToken::textSecondary, mcpStrip_, true);
    mcpStripText_->setObjectName(QStringLiteral("localMCPStatusText"));
    strip->addWidget(mcpStripText_, 1);
    strip->addSpacing(space::sm);
    mcpStripButton_ = new KitButton(QString(), KitButtonStyle::secondary, mcpStrip_);
    mcpStripButton_->setObjectName(QStringLiteral("localMCPAction"));
    connect(mcpStripButton_, &QPushButton::clicked, this, [this] {
        // One button with two meanings. It goes by shownStrip_, the status now on screen, so a
        // click does what the button's present title says even if the model has moved on since the
        // last render.
        if (shownStrip_ && shownStrip_->integrationsOn) {
            model_->openMCPManager();
        } else {
            model_->turnOnMCPIntegrations();
        }
    });
    strip->addWidget(mcpStripButton_, 0, Qt::AlignVCenter);
    mcpStrip_->setVisible(false);
    return mcpStrip_;
}

// The list's paging and history buttons; each section rebuild sets them
// in among the sections, where each belongs.
void AccessCenterScreen::makeListButtons() {
    // The buttons are parented and hidden but put in no layout; rebuildSections() places them.
    // They are made once and reused, since the members pointing to them have to outlive each
    // rebuild of the boxes around them.
    const auto listButton = [&](const char* title, std::function<void()> action) {
        auto* button = new KitButton(QString::fromUtf8(title), KitButtonStyle::secondary, agentColumn_);
        connect(button, &QPushButton::clicked, this, std::move(action));
        button->hide();
        return button;
    };
    moreLive_ = listButton("Show 20 more", [this] { model_->showMoreAgentGrants(); });
    historyToggle_ = listButton("Show history", [this] { model_->toggleInactiveGrants(); });
    historyToggle_->setObjectName(QStringLiteral("historyToggle"));
    moreHistory_ = listButton("Show 20 more", [this] { model_->showMoreInactiveGrants(); });
    moreHistory_->setObjectName(QStringLiteral("moreHistory"));
    moreHuman_ = listButton("Show 20 more", [this] { model_->showMoreHumanActivity(); });
    // The helper parents to the agent column, but this button belongs to the people's column and
    // has to be shown and hidden with it. The new parent is set before the button is hidden again,
    // as reparenting resets a widget's shown state.
    moreHuman_->setParent(directColumn_);
    moreHuman_->hide();
    moreHuman_->setObjectName(QStringLiteral("moreHumanActivity"));
}

// Builds the block under the lists, hidden until renderMCPEntries() shows it. The card list and
// the line saying there are none are both made here; that method shows one or the other. Card
// buttons go to the same performCardAction() as the grant cards, told apart by the card's id.
QWidget* AccessCenterScreen::mcpClientEntries(QWidget* content) {
    mcpEntries_ = new QWidget(content);
    mcpEntries_->setObjectName(QStringLiteral("mcpClientEntries"));
    auto* entries = new QVBoxLayout(mcpEntries_);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(space::xs);
    entries->addWidget(
        textLabel("MCP client entries", Typography::bodyMedium, ColorToken::textPrimary, mcpEntries_));
    entries->addWidget(
        textLabel("The MCP servers the AI clients' files start, and whether each starts through "
                  "the Quorvel MCP proxy. Protecting or declaring one is confirmed in MCP "
                  "Manager's window.",
                  Typography::caption, ColorToken::textSecondary, mcpEntries_, true));
    mcpEntriesEmpty_ = textLabel("No AI client file starts an MCP server a workspace could govern.",
                                 Typography::caption, ColorToken::textSecondary, mcpEntries_);
    entries->addWidget(mcpEntriesEmpty_);
    mcpEntryList_ = new CardListView(mcpEntries_);
    mcpEntryList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mcpEntryList_->onAction = [this](const std::string& card, const std::string& action) {
        model_->performCardAction(card, action);
    };
    // The list cannot scroll, so it must be as tall as its content at all times. Opening or
    // closing a card changes its height without new cards arriving, which is why the model's own
    // signals are followed too. The list is the connection's context, so the handlers end with it.
    const auto resizeEntries = [list = mcpEntryList_] { list->setFixedHeight(contentHeight(*list)); };
    connect(mcpEntryList_->model(), &QAbstractItemModel::dataChanged, mcpEntryList_, resizeEntries);
    connect(mcpEntryList_->model(), &QAbstractItemModel::modelReset, mcpEntryList_, resizeEntries);
    connect(mcpEntryList_->model(), &QAbstractItemModel::layoutChanged, mcpEntryList_, resizeEntries);
    entries->addWidget(mcpEntryList_);
    mcpEntries_->setVisible(false);
    return mcpEntries_;
}

// The order is the point here. Alert and sheets go first, disconnected, because their finished
// handlers use model_ and members of this screen. Then the model's callbacks are emptied, so
// nothing it does while being destroyed can call render() on a screen that is coming apart. The
// model goes next, and keepAlive_ last, so what it holds outlives the model.
AccessCenterScreen::~AccessCenterScreen() {
    if (alert_) {
        // Removes all connections of the dialog's signals, not just those to this screen, so
        // deleting an open dialog runs no handler. Deletion is immediate rather than deferred,
        // since the model goes away a few lines further on.
        alert_->disconnect();
        delete alert_.data();
    }
    if (sheet_) {
        sheet_->disconnect();
        delete sheet_.data();
    }
    for (const auto& sheet : {mcpDeclareSheet_, mcpUnprotectSheet_}) {
        if (sheet) {
            sheet->disconnect();
            delete sheet.data();
        }
    }
    model_->changed = {};
    model_->activityRequested = {};
    model_.reset();
    keepAlive_.reset();
}

// Test hook: tests and walks find a section's painted list.
CardListView* AccessCenterScreen::cardList(int section) const {
    // The index follows the order of the sections last built. The sign and the size are checked
    // before the cast to an unsigned type, so -1 and an index equal to the size both give a null
    // pointer.
    return section >= 0 && section < static_cast<int>(lists_.size())
               ? lists_[static_cast<std::size_t>(section)]
               : nullptr;
}

// Opens the pane for one grant, at the requested view if one is given. An identifier that does not
// parse, or one that is no longer in the current snapshot, is dropped without a message: a request
// may name a grant that a newer snapshot has lost.
void AccessCenterScreen::openActivityPane(const std::string& grantId,
                                          std::optional<AgentActivityView> requested) {
    const auto id = platform::Uuid::parse(grantId);
    if (!id) {
        return;
    }
    const auto& grants = model_->grants().snapshot.grants;
    const auto found =
        std::find_if(grants.begin(), grants.end(), [&](const auto& grant) { return grant.id == *id; });
    if (found == grants.end()) {
        return;
    }
    // One pane at a time: the earlier one is closed before the member is pointed at the new one,
    // and the same attribute set below deletes it after closing. open() returns at once, so the
    // pane lives on beside the screen.
    if (activityPane_) {
        activityPane_->close();
    }
    auto* pane = new AgentActivityPaneSheet(*model_, *found, requested, this);
    pane->setAttribute(Qt::WA_DeleteOnClose);
    activityPane_ = pane;
    pane->open();
}

// The member is kept under a base type; the cast holds because openActivityPane() stores nothing
// but this type in it. With no pane open the result is null.
AgentActivityPaneSheet* AccessCenterScreen::activityPane() const {
    return static_cast<AgentActivityPaneSheet*>(activityPane_.data());
}

void AccessCenterScreen::renderMCPStrip() {
    auto strip = model_->localMCPStatusStrip();
    // The comparison covers the absent status as well. The strip was built hidden, which matches
    // an empty shownStrip_, so a model without a status leaves it untouched.
    if (strip == shownStrip_) {
        return;
    }
    mcpStrip_->setVisible(strip.has_value());
    if (strip) {
        mcpStripText_->setText(plainText(strip->text));
        mcpStrip_->setAccessibleDescription(plainText(strip->text));
        mcpStripButton_->setText(qt(strip->buttonTitle()));
        mcpStripButton_->setButtonStyle(strip->integrationsOn ? KitButtonStyle::secondary
                                                              : KitButtonStyle::primary);
    }
    // Moved last, after the texts have been read from the local copy. The strip button's click
    // handler depends on this value.
    shownStrip_ = std::move(strip);
}

// The one path from model to widgets, called after each reported change. Each part compares
// against what it last showed, so calling it often is cheap and keeps focus, scroll position and
// opened cards. The open activity pane is refreshed first, then the strip, notes and messages,
// then the live access; the dialogs come last and are handled whether or not live access is shown.
void AccessCenterScreen::render() {
    if (auto* pane = activityPane()) {
        pane->render();
    }
    renderMCPStrip();
    if (auto notes = model_->narrowingNotes(); notes != shownNotes_) {
        // What narrows the list, as the screen says it; names of projects
        // only, as the workspace menu's own line.
        if (auto filters = model_->grantFilterLine(); filters != loggedFilterLine_) {
            if (filters) {
                static const platform::Log log("AccessCenter");
                log.info("The Access Center says: " + *filters);
            }
            loggedFilterLine_ = std::move(filters);
        }
        clearLayout(*loadNotes_);
        clearLayout(*notes_);
        for (const auto& note : notes) {
            // The load message is a padded row; the notes are plain
            // captions.
            if (note.color == ColorToken::warning) {
                // The colour is what tells the two kinds apart: a warning goes to the layout
                // directly under the insights as a card, anything else to the captions above the
                // lists. A new kind of note in the warning colour would land among the load
                // messages.
                loadNotes_->addWidget(paddedText(note, loadNotes_->parentWidget()));
            } else {
                auto* line =
                    textLabel(note.text, Typography::caption, note.color, notes_->parentWidget(), true);
                // A long name without spaces (a session's, a folder's) is
                // cut at the edge rather than widening the page.
                line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                notes_->addWidget(line);
            }
        }
        shownNotes_ = std::move(notes);
    }
    const auto messages = model_->messages();
    if (messages != shownMessages_) {
        shownMessages_ = messages;
        clearLayout(*messages_);
        for (const auto& message : messages) {
            messages_->addWidget(paddedText(message, messages_->parentWidget()));
        }
    }
    revokeAll_->setEnabled(model_->canRevokeAll());
    const bool live = model_->showsLiveAccess();
    // A load error stands alone under the header.
    scroll_->setVisible(live);
    card_->setVisible(live);
    menuRow_->setVisible(live);
    if (live) {
        // Shown again after a load error, whether or not the lists changed.
        for (auto* list : lists_) {
            // renderSections() returns early when the sections are unchanged, so it cannot be
            // relied on to undo the hiding done in the other branch.
            list->parentWidget()->setVisible(true);
        }
        renderCard();
        renderSections();
        renderControls();
    } else {
        for (auto* list : lists_) {
            list->parentWidget()->setVisible(false);
        }
        // The list's buttons go with it until the next snapshot.
        for (auto* button : {moreLive_, historyToggle_, moreHistory_, moreHuman_}) {
            button->hide();
        }
        // The buttons were hidden behind the back of renderControls(). Forgetting the last
        // controls makes it run in full when live access returns; with equal controls still
        // remembered it would return early and leave the buttons hidden.
        shownControls_.reset();
    }
    // Runs in both cases, as it checks for live access itself and hides its block when there is
    // none.
    renderMCPEntries();
    presentDialogs();
    presentMCPSheets();
}

// The card is rebuilt whole when any value in its content differs, so nothing in it keeps state
// between rebuilds. Each click handler inside leads to the model, and the result comes back as new
// content. The comparison is what keeps hover and tooltips steady over renders that change nothing
// here.
void AccessCenterScreen::renderCard() {
    auto content = model_->insightCard();
    if (shownCard_ && *shownCard_ == content) {
        return;
    }
    // A copy, not a move: the content is read all the way down to build the widgets.
    shownCard_ = content;
    auto* column = static_cast<QVBoxLayout*>(card_->layout());
    clearLayout(*column);
    column->setContentsMargins(space::margins(space::lg));
    column->setSpacing(space::md);
    QWidget* parent = card_;

    column->addLayout(insightHeader(content, parent));
    column->addLayout(metricTiles(content, parent));
    column->addLayout(activityLineRows(content, parent));

    // Agent insights.
    if (!content.platformRows.empty()) {
        column->addWidget(divider(parent));
        column->addLayout(
            listHeader("Agent insights", "Events + grants", parent,
                       "Audit events in the loaded history plus grants, including inactive ones."));
        for (const auto& row : content.platformRows) {
            column->addWidget(new PlatformRowView(row, parent));
        }
        // The button appears when the model has cut the rows; showAllPlatforms() asks the model
        // for the full list, which presentDialogs() then opens as a sheet.
        if (content.showsAllPlatforms) {
            auto* all = smallButton("View all", "list.bullet", KitButtonStyle::secondary, parent);
            all->setAccessibleName(QStringLiteral("View all agent insights"));
            connect(all, &QPushButton::clicked, this, [this] { model_->showAllPlatforms(); });
            column->addWidget(all, 0, Qt::AlignLeft);
        }
    }

    // Investigation flags.
    column->addWidget(divider(parent));
    column->addWidget(investigationFlags(content, parent));

    // Usage trend.
    column->addWidget(divider(parent));
    column->addWidget(
        textLabel("Usage trend · 14 days", Typography::caption2Bold, ColorToken::textSecondary, parent));
    column->addWidget(new TrendBarsView(content.dailyCounts, parent));
    if (content.insightError) {
        auto* error =
            textLabel(*content.insightError, Typography::caption2Bold, ColorToken::warning, parent, true);
        // Room for two lines and a little more: at a line spacing of 16 that is 34 pixels. A
        // longer error wraps but is cut there, so it cannot push the rest of the card down.
        error->setMaximumHeight(2 * error->fontMetrics().lineSpacing() + 2);
        column->addWidget(error);
    }
    if (content.insightNote) {
        auto* note = textLabel(*content.insightNote, Typography::caption2Bold, ColorToken::textSecondary,
                               parent, true);
        note->setObjectName(QStringLiteral("insightNote"));
        column->addWidget(note);
    }

    // Folders and items side by side.
    column->addLayout(breakdownLists(content, parent));

    // The last line.
    if (content.latest) {
        column->addWidget(latestAccessRow(*content.latest, parent));
    } else if (content.emptyText) {
        column->addWidget(
            textLabel(*content.emptyText, Typography::caption2Bold, ColorToken::textSecondary, parent));
    }
}

QLayout* AccessCenterScreen::insightHeader(const AccessInsightCardContent& content, QWidget* parent) {
    auto* header = new QHBoxLayout();
    header->setSpacing(space::md);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(space::xs);
    auto* title = new QHBoxLayout();
    title->setSpacing(space::sm);
    auto* icon = new QLabel(parent);
    icon->setPixmap(
        symbols::pixmap("chart.bar.xaxis", KitTheme::current().color(ColorToken::textPrimary), 16));
    title->addWidget(icon);
    title->addWidget(textLabel("Access Insights", Typography::bodyMedium, ColorToken::textPrimary, parent),
                     1);
    titles->addLayout(title);
    // The scope line wraps while it has the header to itself. With the clear button beside it, it
    // becomes a single line that may be cut, so the button keeps its place and the header its
    // height.
    titles->addWidget(textLabel(content.scopeLine, Typography::caption, ColorToken::textSecondary, parent,
                                !content.showsClearFocus));
    header->addLayout(titles, 1);
    if (content.showsClearFocus) {
        auto* clear = smallButton("Clear focus", "xmark.circle", KitButtonStyle::secondary, parent);
        connect(clear, &QPushButton::clicked, this, [this] { model_->clearInsightFocus(); });
        header->addWidget(clear, 0, Qt::AlignTop);
    }
    return header;
}

// Title, summary and up to two buttons on one line, the counts on a second. The summary has the
// stretch, so the title keeps its width and the buttons sit at the right edge. The summary is
// repeated as the block's accessible description.
QWidget* AccessCenterScreen::investigationFlags(const AccessInsightCardContent& content, QWidget* parent) {
    auto* flags = new QWidget(parent);
    flags->setObjectName(QStringLiteral("investigationFlags"));
    flags->setAccessibleName(QStringLiteral("Investigation flags"));
    flags->setAccessibleDescription(qt(content.flags.summaryText));
    auto* flagsColumn = new QVBoxLayout(flags);
    flagsColumn->setContentsMargins(0, 0, 0, 0);
    flagsColumn->setSpacing(space::xs);
    auto* flagsHeader = new QHBoxLayout();
    flagsHeader->setSpacing(space::sm);
    auto* flagIcon = new QLabel(flags);
    flagIcon->setPixmap(symbols::pixmap("flag", KitTheme::current().color(ColorToken::textSecondary), 12));
    flagsHeader->addWidget(flagIcon);
    auto* flagsTitle =
        textLabel("Investigation flags", Typography::caption2Bold, ColorToken::textSecondary, flags);
    flagsTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    flagsHeader->addWidget(flagsTitle);
    auto* flagSummary =
        textLabel(content.flags.summaryText, Typography::monoCaption, content.flags.summaryColor, flags);
    flagSummary->setObjectName(QStringLiteral("flagSummary"));
    flagsHeader->addWidget(flagSummary, 1);
    // An absent title means there is nothing to filter by, and then no button is made at all. The
    // model words the title, so the same button can read differently while the filter is on.
    if (content.flags.filterTitle) {
        auto* filter = smallButton(*content.flags.filterTitle, "line.3.horizontal.decrease.circle",
                                   KitButtonStyle::plain, flags);
        filter->setObjectName(QStringLiteral("flagFilter"));
        filter->setToolTip(escapedToolTip(content.flags.filterToolTip));
        connect(filter, &QPushButton::clicked, this, [this] { model_->toggleFlaggedGrantsOnly(); });
        flagsHeader->addWidget(filter);
    }
    if (content.flags.showsClearAll) {
        auto* clearAll = smallButton("Clear all", "checkmark.circle", KitButtonStyle::plain, flags);
        clearAll->setObjectName(QStringLiteral("clearFlags"));
        clearAll->setAccessibleName(QStringLiteral("Clear all investigation flags"));
        // This only asks: the request sets up a confirmation alert in the model, which
        // presentDialogs() picks up on the next render.
        connect(clearAll, &QPushButton::clicked, this, [this] { model_->requestClearFlags(); });
        flagsHeader->addWidget(clearAll);
    }
    flagsColumn->addLayout(flagsHeader);
    auto* counts = new QHBoxLayout();
    counts->setSpacing(space::md);
    for (const auto& part : content.flags.countsLine) {
        auto* label = textLabel(part, Typography::monoCaption, ColorToken::textSecondary, flags);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        counts->addWidget(label);
    }
    counts->addStretch();
    flagsColumn->addLayout(counts);
    return flags;
}

QLayout* AccessCenterScreen::breakdownLists(const AccessInsightCardContent& content, QWidget* parent) {
    auto* lists = new QHBoxLayout();
    lists->setSpacing(space::lg);
    // Builds one of the two columns: a header, the rows or the text for none, and the button for
    // the full list. Both columns get the same stretch, so folders and items share the width
    // equally however long their names are.
    const auto addList = [&](const std::string& titleText, const std::string& emptyText,
                             const std::vector<AccessInsightCardContent::BreakdownRow>& rows, bool showsAll,
                             std::function<void()> viewAll) {
        auto* list = new QVBoxLayout();
        list->setSpacing(space::xs);
        list->addLayout(listHeader(titleText, "Events", parent));
        if (rows.empty()) {
            list->addWidget(
                textLabel(emptyText, Typography::caption2Bold, ColorToken::textSecondary, parent));
        }
        for (const auto& row : rows) {
            auto* button = new BreakdownRowButton(row, parent);
            connect(button, &QAbstractButton::clicked, this,
                    [this, focus = row.focus] { model_->toggleInsightFocus(focus); });
            list->addWidget(button);
        }
        if (showsAll) {
            auto* all = smallButton("View all", "list.bullet", KitButtonStyle::secondary, parent);
            connect(all, &QPushButton::clicked, this, std::move(viewAll));
            list->addWidget(all, 0, Qt::AlignLeft);
        }
        // A shorter list keeps to the top beside a longer one instead of spreading its rows over
        // the height.
        list->setAlignment(Qt::AlignTop);
        lists->addLayout(list, 1);
    };
    addList("Folder insights", "No folder grants", content.folderRows, content.showsAllFolders,
            [this] { model_->showAllFolders(); });
    addList("Vault item insights", "No item activity", content.itemRows, content.showsAllItems,
            [this] { model_->showAllItems(); });
    return lists;
}

// A box per section: its title, its empty texts and the list of its cards.
void AccessCenterScreen::rebuildSections(const std::vector<AccessCenterViewModel::Section>& sections) {
    auto& agents = static_cast<QVBoxLayout&>(*agentColumn_->layout());
    auto& direct = static_cast<QVBoxLayout&>(*directColumn_->layout());
    // The list's buttons outlive the sections' boxes.
    const std::initializer_list<KitButton*> buttons{moreLive_, historyToggle_, moreHistory_, moreHuman_};
    // Has to come before the clearing: clearLayout() would schedule any button it finds for
    // deletion, leaving the members pointing at dead widgets. removeWidget does nothing for a
    // widget that is not in the layout, so each button can be taken from both columns without
    // tracking where it stood.
    for (auto* button : buttons) {
        agents.removeWidget(button);
        direct.removeWidget(button);
    }
    clearLayout(agents);
    clearLayout(direct);
    // The lists are children of the boxes just scheduled for deletion. addSectionBox() fills this
    // vector again in the order of the sections.
    lists_.clear();
    using Group = AccessCenterViewModel::Section::Group;
    // The agent grant section's live rows with their paging, then the
    // history toggle and the history's rows; the people's sections in the
    // other column.
    auto next = sections.begin();
    const auto addButton = [](QVBoxLayout& column, KitButton* button) {
        column.addWidget(button, 0, Qt::AlignLeft);
    };
    // Takes the run of sections of one group from the shared position `next`, so the calls below
    // walk the list once. The sections must arrive as live grants, history, people: with two live,
    // one history and one people section, boxes 0 and 1 come before the paging buttons, 2 after
    // them, and 3 goes to the other column. renderSections() depends on lists_[i] belonging to
    // sections[i].
    const auto addGroup = [&](Group group, QVBoxLayout& column) {
        for (; next != sections.end() && next->group == group; ++next) {
            addSectionBox(*next, column);
        }
    };
    addGroup(Group::liveGrants, agents);
    addButton(agents, moreLive_);
    addButton(agents, historyToggle_);
    addGroup(Group::history, agents);
    addButton(agents, moreHistory_);
    addGroup(Group::people, direct);
    addButton(direct, moreHuman_);
    // Top-aligned: a shorter column leaves its spare room at its foot.
    agents.addStretch(1);
    direct.addStretch(1);
    const bool listsAgents =
        std::ranges::any_of(sections, [](const auto& section) { return section.group != Group::people; });
    const bool listsPeople =
        std::ranges::any_of(sections, [](const auto& section) { return section.group == Group::people; });
    // With both kinds present the columns stand side by side and share the width evenly. With one
    // kind the layout turns vertical, the other column is hidden, and the remaining one has the
    // full width.
    const bool sideBySide = listsAgents && listsPeople;
    sections_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    sections_->setSpacing(sideBySide ? space::lg : space::md);
    for (auto* cell : {agentColumn_, directColumn_}) {
        sections_->setStretchFactor(cell, sideBySide ? 1 : 0);
    }
    agentColumn_->setVisible(listsAgents);
    directColumn_->setVisible(listsPeople);
}

// Makes a section's box with everything it might need, the empty text and its two buttons
// included, and leaves the choice of what is visible to renderSections(). That way a kept box can
// change between empty and filled without a rebuild. The box becomes a child of the column that
// `into` lays out.
void AccessCenterScreen::addSectionBox(const AccessCenterViewModel::Section& section, QVBoxLayout& into) {
    auto* box = new QWidget(into.parentWidget());
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::xs);
    // The titles in the secondary colour, a session's header smaller
    // still; each keeps the height the body font gave it, so the
    // cards under it keep their places.
    auto* title = textLabel(section.title,
                            section.isSessionHeader ? Typography::caption2Bold : Typography::sectionHeader,
                            ColorToken::textSecondary, box);
    title->setMinimumHeight(QFontMetrics(KitTheme::current().font(Typography::bodyMedium)).height());
    title->setObjectName(QStringLiteral("sectionTitle"));
    if (section.isSessionHeader) {
        readAsHeading(*title);
    }
    // The agent grants' title stands first in the filter bar above.
    const bool titledAbove =
        section.group == AccessCenterViewModel::Section::Group::liveGrants && !section.isSessionHeader;
    title->setVisible(!section.title.empty() && !titledAbove);
    column->addWidget(title);
    auto* empty = textLabel(section.emptyText, Typography::caption, ColorToken::textSecondary, box);
    // renderSections() finds this label and the two buttons below by their object names, so the
    // names have to match there. A mismatch would compile and simply leave the widget unmanaged.
    empty->setObjectName(QStringLiteral("emptyText"));
    column->addWidget(empty);
    auto* emptyButtons = new QHBoxLayout();
    emptyButtons->setSpacing(space::sm);
    auto* clear = new KitButton(QStringLiteral("Clear filters"), KitButtonStyle::secondary, box);
    clear->setObjectName(QStringLiteral("emptyClearFilters"));
    connect(clear, &QPushButton::clicked, this, [this] { model_->clearGrantFilters(); });
    clear->hide();
    emptyButtons->addWidget(clear, 0, Qt::AlignVCenter);
    auto* manager = new KitButton(QStringLiteral("Open MCP Manager"), KitButtonStyle::secondary, box);
    manager->setObjectName(QStringLiteral("emptyOpenMCPManager"));
    connect(manager, &QPushButton::clicked, this, [this] { model_->openMCPManager(); });
    manager->hide();
    emptyButtons->addWidget(manager, 0, Qt::AlignVCenter);
    emptyButtons->addStretch(1);
    column->addLayout(emptyButtons);
    auto* list = new CardListView(box);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->onAction = [this](const std::string& card, const std::string& action) {
        model_->performCardAction(card, action);
    };
    const auto resize = [list] { list->setFixedHeight(contentHeight(*list)); };
    connect(list->model(), &QAbstractItemModel::dataChanged, list, resize);
    connect(list->model(), &QAbstractItemModel::modelReset, list, resize);
    connect(list->model(), &QAbstractItemModel::layoutChanged, list, resize);
    // Wrapped text makes cards taller as the width shrinks, and no signal of the list's model
    // reports that. The watcher covers this case and belongs to the viewport, so it goes with the
    // list.
    new ListWidthWatcher(*list->viewport(), resize);
    column->addWidget(list);
    // Top-leading: room the page has to spare goes below the cards,
    // not between a title and its list.
    column->addStretch(1);
    into.addWidget(box);
    // The position in this vector is the link between a section and its list, both for
    // renderSections() and for cardList().
    lists_.push_back(list);
}

// Reads shownSections_, so it must run after renderSections() has stored the new ones. It builds
// two texts afresh and logs each only when it differs from the one logged before.
void AccessCenterScreen::logShownCards() {
    // Each live MCP admission's status as its card reads it out, so that a
    // renewal's new end shows in the log as it does on screen.
    std::string admissions;
    for (const auto& section : shownSections_) {
        for (const auto& card : section.cards) {
            // The card's action named "renew" is what identifies an admission here; the card's
            // title and section play no part.
            const auto renewable = std::any_of(card.actions.begin(), card.actions.end(),
                                               [](const CardAction& action) { return action.id == "renew"; });
            if (renewable) {
                admissions += "The Access Center shows an MCP admission: " + card.accessibilityLabel + "\n";
            }
        }
    }
    if (admissions != loggedAdmissions_) {
        static const platform::Log log("AccessCenter");
        // The last newline is taken off for the log and then put back, so that the stored text
        // equals the one built next time. Without putting it back the comparison would fail on
        // each pass and the same lines would be logged again. The check for empty guards pop_back,
        // which must not be called on an empty string.
        if (!admissions.empty()) {
            admissions.pop_back();
            log.info(admissions);
            admissions += '\n';
        }
        loggedAdmissions_ = std::move(admissions);
    }
    // Each MCP HTTP grant's card as its detail reads, so that its calls and
    // its revocation show in the log as they do on screen. The session is
    // left out: with the client's token it reaches the upstream.
    std::string httpGrants;
    for (const auto& section : shownSections_) {
        for (const auto& card : section.cards) {
            if (!card.id.starts_with("http:")) {
                continue;
            }
            httpGrants += "The Access Center shows an HTTP grant: " + card.title;
            for (const auto& badge : card.badges) {
                httpGrants += " · " + badge.text;
            }
            for (std::size_t index = 0; index < card.detailLines.size(); ++index) {
                // A row as it reads: its name, then its value.
                const std::string label = index < card.lineStyles.size() ? card.lineStyles[index].label : "";
                const std::string line =
                    label.empty() ? card.detailLines[index] : label + ": " + card.detailLines[index];
                // Tested on the finished text, so a session is left out whether it comes as a
                // label "Session" with a value or as one line already beginning "Session: ".
                // Anyone renaming that label has to change this test with it, or the value would
                // enter the log.
                if (!line.starts_with("Session: ")) {
                    httpGrants += " | " + line;
                }
            }
            httpGrants += '\n';
        }
    }
    if (httpGrants != loggedHTTPGrants_) {
        if (!httpGrants.empty()) {
            static const platform::Log log("AccessCenter");
            // A view without the last newline is logged while the stored string keeps it, which
            // serves the comparison as above. A grant reads as its title, its badges set off by
            // dots, then its lines set off by bars.
            log.info(std::string_view(httpGrants).substr(0, httpGrants.size() - 1));
        }
        loggedHTTPGrants_ = std::move(httpGrants);
    }
}

// Brings the list area up to date in two steps: boxes are rebuilt only when the sections' shape
// changes, then each list gets its cards, size and empty texts. After that come the log lines,
// compared with what was last logged.
void AccessCenterScreen::renderSections() {
    auto sections = model_->liveAccessSections();
    if (sections == shownSections_) {
        return;
    }
    // The lists are kept while the sections stay the same, so each card
    // keeps what the person opened on it.
    const bool sameShape =
        sections.size() == shownSections_.size() &&
        std::equal(sections.begin(), sections.end(), shownSections_.begin(),
                   [](const auto& a, const auto& b) { return a.title == b.title && a.group == b.group; });
    if (!sameShape) {
        rebuildSections(sections);
    }
    // Nothing listed at all: the empty state stands above the notes for
    // the whole list area.
    const AccessCenterViewModel::Section* emptyState = nullptr;
    for (const auto& section : sections) {
        if (section.cards.empty() && !section.emptyTitle.empty()) {
            emptyState = &section;
        }
    }
    emptyState_->setVisible(emptyState != nullptr);
    if (emptyState != nullptr) {
        emptyStateTitle_->setText(plainText(emptyState->emptyTitle));
        emptyStateText_->setText(plainText(emptyState->emptyText));
        emptyStateText_->setVisible(!emptyState->emptyText.empty());
        emptyStateClear_->setVisible(emptyState->offersClearFilters);
    }
    for (std::size_t index = 0; index < sections.size(); ++index) {
        auto* list = lists_[index];
        list->parentWidget()->setVisible(true);
        // A kept box may go from standing alone to standing beside others, so the limit is set on
        // each pass: 420 when the direct CLI sessions are alone, otherwise Qt's maximum, which
        // amounts to no limit.
        list->parentWidget()->setMaximumWidth(sections[index].directCLIAlone ? directCLIColumnWidth
                                                                             : QWIDGETSIZE_MAX);
        list->setCards(sections[index].cards);
        // Measured after the cards are in place, as the height depends on them. An empty list
        // would still measure its two margins, which is why it is hidden on the next line.
        list->setFixedHeight(contentHeight(*list));
        list->setVisible(!sections[index].cards.empty());
        // The empty state's texts stand above, not in the section.
        const bool empty = sections[index].cards.empty() && sections[index].emptyTitle.empty();
        if (auto* text = list->parentWidget()->findChild<QLabel*>(QStringLiteral("emptyText"))) {
            // A kept list's empty text follows the filters.
            text->setText(plainText(sections[index].emptyText));
            text->setVisible(empty && !sections[index].emptyText.empty());
        }
        if (auto* manager =
                list->parentWidget()->findChild<QAbstractButton*>(QStringLiteral("emptyOpenMCPManager"))) {
            manager->setVisible(empty && sections[index].offersMCPManager);
        }
        if (auto* clear =
                list->parentWidget()->findChild<QAbstractButton*>(QStringLiteral("emptyClearFilters"))) {
            clear->setVisible(empty && sections[index].offersClearFilters);
        }
    }
    static const platform::Log log("AccessCenter");
    // Made from the sections while they are still here; the move that follows leaves the local
    // list without them.
    if (auto listing = AccessCenterViewModel::liveAccessListing(sections); listing != loggedListing_) {
        log.info(listing);
        loggedListing_ = std::move(listing);
    }
    shownSections_ = std::move(sections);
    if (auto summary = model_->liveAccessSummary(); summary != loggedSummary_) {
        log.info(summary);
        loggedSummary_ = std::move(summary);
    }
    logShownCards();
}

void AccessCenterScreen::renderControls() {
    if (includeCLI_->isChecked() != model_->state().includeHumanSessions) {
        // setChecked() emits toggled, which would call setIncludeHumanSessions() with the value
        // just read from the model. Blocking the signal keeps this update one-way.
        const QSignalBlocker quiet(includeCLI_);
        includeCLI_->setChecked(model_->state().includeHumanSessions);
    }
    // button() gives null when no segment carries that id, and then the picker stays as it is.
    // Checking one segment of an exclusive group unchecks the previous one.
    if (auto* checked =
            sourcePicker_->group()->button(static_cast<int>(model_->state().selectedGrantSource))) {
        checked->setChecked(true);
    }
    auto controls = model_->grantListControls();
    if (shownControls_ == controls) {
        return;
    }
    // Fills either picker; `select` is the model's method to call with the chosen entry's id.
    // clear() deletes the old actions together with their connections, so earlier handlers do not
    // pile up. The id is captured by value, as the entries are moved away at the end.
    const auto fill = [this](KitMenuPicker& picker, const auto& entries, const std::string& current,
                             bool shown, auto select) {
        picker.setVisible(shown);
        picker.setText(qt(current));
        picker.setAccessibleDescription(qt(current));
        auto* menu = picker.menu();
        menu->clear();
        for (const auto& entry : entries) {
            connect(menu->addAction(qt(entry.label)), &QAction::triggered, this,
                    [this, id = entry.id, select] { (model_.get()->*select)(id); });
        }
    };
    fill(*workspaceMenu_, controls.workspaceEntries, controls.workspaceLabel, controls.showsWorkspaceMenu,
         &AccessCenterViewModel::selectGrantWorkspace);
    fill(*sessionMenu_, controls.sessionEntries, controls.sessionLabel, controls.showsSessionMenu,
         &AccessCenterViewModel::selectGrantSession);
    // Logged when the menu is shown and its entries or its current label changed, not for changes
    // of the other controls. It compares with the previous shownControls_, which is therefore
    // replaced at the very end. After a load error there is no previous value, and the line is
    // logged again.
    if (controls.showsWorkspaceMenu &&
        (!shownControls_ || shownControls_->workspaceEntries != controls.workspaceEntries ||
         shownControls_->workspaceLabel != controls.workspaceLabel)) {
        std::vector<std::string> labels;
        for (const auto& entry : controls.workspaceEntries) {
            labels.push_back(entry.label);
        }
        static const platform::Log log("AccessCenter");
        log.info("The Access Center's workspace menu shows " + controls.workspaceLabel + " of " +
                 platform::text::joined(labels, ", "));
    }
    moreLive_->setVisible(controls.showsMoreLive);
    historyToggle_->setVisible(controls.historyToggle.has_value());
    if (controls.historyToggle) {
        historyToggle_->setText(qt(*controls.historyToggle));
        historyToggle_->setSystemName(model_->state().showInactiveGrants ? "chevron.up" : "chevron.down");
    }
    moreHistory_->setVisible(controls.showsMoreHistory);
    moreHuman_->setVisible(controls.showsMoreHumanActivity);
    shownControls_ = std::move(controls);
}

// Turns the model's pending requests into dialogs without blocking. One alert stands at a time;
// the revoke confirmation comes first, then the clearing of flags, then the notice of a change not
// applied. While one is open the others are not even asked for, and wait for a render after it has
// closed.
void AccessCenterScreen::presentDialogs() {
    if (!alert_) {
        auto alert = model_->revokeAllAlert();
        if (!alert) {
            alert = model_->clearFlagsAlert();
        }
        if (!alert) {
            alert = model_->mcpChangeNotAppliedAlert();
            if (alert) {
                // What the person is told, in the app's log too, for
                // whoever helps them: names from the files, never a value.
                static const platform::Log log("AccessCenter");
                log.info("The Access Center says: " + alert->title + ": " + alert->message.value_or(""));
            }
        }
        if (alert) {
            // open() returns at once, so the content has to outlive this function: both handlers
            // below share it, and it is freed when the box and its connections are gone.
            auto shared = std::make_shared<AlertContent>(std::move(*alert));
            auto* box = makeAlertBox(*shared, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            connect(box, &QMessageBox::buttonClicked, this, [shared](QAbstractButton* clicked) {
                for (const auto& button : shared->buttons) {
                    // The clicked button is matched by its object name against the titles, and the
                    // first match wins, so titles within one alert need to differ. The action runs
                    // while alert_ is still set, so a render it causes opens no second alert over
                    // this one.
                    if (clicked->objectName() == qt(button.title)) {
                        if (button.action) {
                            button.action();
                        }
                        break;
                    }
                }
            });
            // Closing it by any means clears its request.
            connect(box, &QDialog::finished, this, [this, shared] {
                // Cleared before the model is told, so a render set off by onDismiss sees no alert
                // and can present the next request straight away.
                alert_ = nullptr;
                if (shared->onDismiss) {
                    shared->onDismiss();
                }
            });
            alert_ = box;
            box->open();
        }
    }
    const auto& list = model_->state().selectedInsightList;
    // The sheet follows the model's selected list: a list with no sheet opens one, a sheet with no
    // list is closed. Its rows are built once, from the list as it is at opening.
    if (list && !sheet_) {
        const auto content = AccessInsightListSheetContent::make(*list);
        auto* sheet = new QDialog(this);
        sheet->setObjectName(QStringLiteral("insightListSheet"));
        sheet->setWindowTitle(qt(content.title));
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setMinimumSize(520, 420);
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(space::margins(space::xl));
        column->setSpacing(space::md);
        auto* header = new QHBoxLayout();
        header->addWidget(textLabel(content.title, Typography::bodyMedium, ColorToken::textPrimary, sheet),
                          1);
        auto* done = new KitButton(QStringLiteral("Done"), KitButtonStyle::secondary, sheet);
        connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
        header->addWidget(done);
        column->addLayout(header);
        auto* scroll = new QScrollArea(sheet);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto* rows = new QWidget(scroll);
        auto* rowsColumn = new QVBoxLayout(rows);
        // The counts keep clear of the scroll bar beside them.
        rowsColumn->setContentsMargins(0, 0, space::md, 0);
        rowsColumn->setSpacing(space::xs);
        for (auto row : content.breakdownRows) {
            // Taken before the row is moved into the button. The loop copies each row because its
            // accessible label is replaced here by the plain title.
            const auto focus = row.focus;
            row.accessibilityLabel = row.title;
            auto* button = new BreakdownRowButton(std::move(row), rows);
            connect(button, &QAbstractButton::clicked, this, [this, focus] {
                if (focus) {
                    model_->selectInsightListRow(*focus);
                }
            });
            rowsColumn->addWidget(button);
        }
        for (const auto& row : content.platformRows) {
            rowsColumn->addWidget(new PlatformRowView(row, rows));
        }
        rowsColumn->addStretch();
        scroll->setWidget(rows);
        column->addWidget(scroll, 1);
        connect(sheet, &QDialog::finished, this, [this] {
            // The check tells a close by the person, where the model still holds the list and has
            // to drop it, from one where the model has dropped it already.
            if (model_->state().selectedInsightList) {
                model_->closeInsightList();
            }
        });
        sheet_ = sheet;
        sheet->open();
    } else if (!list && sheet_) {
        // Cuts just the connections to this screen, so a close that the model caused is not
        // reported back to it. The sheet deletes itself on closing, so the pointer is cleared
        // here.
        sheet_->disconnect(this);
        sheet_->close();
        sheet_ = nullptr;
    }
}

void AccessCenterScreen::renderMCPEntries() {
    const bool shown = model_->showsLiveAccess() && model_->showsMCPClientEntries();
    // Set before the early return, because visibility also depends on the load state, which can
    // change while the cards stay the same.
    mcpEntries_->setVisible(shown);
    auto cards = model_->mcpClientEntryCards();
    if (shownMCPEntries_ == cards) {
        return;
    }
    mcpEntryList_->setCards(cards);
    mcpEntryList_->setFixedHeight(contentHeight(*mcpEntryList_));
    mcpEntryList_->setVisible(!cards.empty());
    mcpEntriesEmpty_->setVisible(cards.empty());
    std::string listing;
    for (const auto& card : cards) {
        // Gives "title: subtitle" pairs parted by commas; the first has no comma before it.
        listing += (listing.empty() ? "" : ", ") + card.title + ": " + card.subtitle;
    }
    if (shown && listing != loggedMCPEntries_) {
        static const platform::Log log("AccessCenter");
        log.info("The Access Center shows MCP client entries (" + listing + ")");
        loggedMCPEntries_ = listing;
    }
    shownMCPEntries_ = std::move(cards);
}

// Matches two sheets, declare and unprotect, to the model's pending requests by serial number.
// With serial 4 on screen, further renders of request 4 do nothing; request 5 closes that sheet
// and opens a new one; no request closes it. Edits in an open sheet therefore survive renders.
void AccessCenterScreen::presentMCPSheets() {
    const auto& state = model_->state();
    // Each pending request opens its sheet afresh; its end closes it.
    if (state.pendingMCPDeclare &&
        (!mcpDeclareSheet_ || shownDeclareSerial_ != state.pendingMCPDeclare->serial)) {
        if (mcpDeclareSheet_) {
            // Needed before closing: the old sheet's finished handler asks merely whether some
            // request is pending, not which one. Still connected, it would clear the pointer and
            // cancel the new request.
            mcpDeclareSheet_->disconnect(this);
            mcpDeclareSheet_->close();
        }
        shownDeclareSerial_ = state.pendingMCPDeclare->serial;
        mcpDeclareSheet_ = makeMCPDeclareSheet(*state.pendingMCPDeclare);
        mcpDeclareSheet_->open();
    } else if (!state.pendingMCPDeclare && mcpDeclareSheet_) {
        mcpDeclareSheet_->disconnect(this);
        mcpDeclareSheet_->close();
        mcpDeclareSheet_ = nullptr;
    }
    if (state.pendingMCPUnprotect &&
        (!mcpUnprotectSheet_ || shownUnprotectSerial_ != state.pendingMCPUnprotect->serial)) {
        // The same rule as for the declare sheet: disconnect first, or the closing sheet would
        // cancel the request that replaces it.
        if (mcpUnprotectSheet_) {
            mcpUnprotectSheet_->disconnect(this);
            mcpUnprotectSheet_->close();
        }
        shownUnprotectSerial_ = state.pendingMCPUnprotect->serial;
        mcpUnprotectSheet_ = makeMCPUnprotectSheet(*state.pendingMCPUnprotect);
        mcpUnprotectSheet_->open();
    } else if (!state.pendingMCPUnprotect && mcpUnprotectSheet_) {
        mcpUnprotectSheet_->disconnect(this);
        mcpUnprotectSheet_->close();
        mcpUnprotectSheet_ = nullptr;
    }
}

namespace {

// A sheet of the Access Center's: window-modal, deleted once closed, its
// content 12 points apart within 24 of padding.
QDialog* accessCenterSheet(const char* name, const std::string& title, QWidget* parent,
                           QVBoxLayout*& column) {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(QString::fromUtf8(name));
    sheet->setWindowTitle(qt(title));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setMinimumSize(520, 360);
    column = new QVBoxLayout(sheet);
    column->setContentsMargins(space::margins(space::xl));
    column->setSpacing(space::md);
    column->addWidget(textLabel(title, Typography::bodyMedium, ColorToken::textPrimary, sheet, true));
    return sheet;
}

// Cancel rejects the sheet, which ends in its finished handler. Confirm is handed back unconnected
// through the parameter, and it does not close the sheet by itself: the sheet goes once the model
// drops the pending request and presentMCPSheets() sees that.
QHBoxLayout* sheetButtons(QDialog* sheet, const std::string& confirmTitle, KitButtonStyle style,
                          KitButton*& confirm) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new KitButton(QStringLiteral("Cancel"), KitButtonStyle::secondary, sheet);
    cancel->setObjectName(QStringLiteral("cancel"));
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    row->addWidget(cancel);
    confirm = new KitButton(qt(confirmTitle), style, sheet);
    confirm->setObjectName(QStringLiteral("confirm"));
    row->addWidget(confirm);
    return row;
}

} // namespace

// Builds the sheet from the pending request and from the choices and texts the model already
// holds, and each edit goes straight back to the model. Confirming therefore passes nothing along.
// In the write-only mode there is nothing to choose, and one sentence takes the place of the
// fields.
QDialog* AccessCenterScreen::makeMCPDeclareSheet(const PendingMCPWorkspaceDeclare& pending) {
    using Mode = PendingMCPWorkspaceDeclare::Mode;
    QVBoxLayout* column = nullptr;
    auto* sheet = accessCenterSheet("mcpDeclareSheet", mcpDeclareSheetTitle(pending), this, column);
    const auto& finding = pending.finding;
    for (const std::string& line :
         {"File: " + finding.configPathLabel,
          "Workspace of the entry: " + finding.workspacePathLabel.value_or("none")}) {
        column->addWidget(textLabel(line, Typography::caption, ColorToken::textSecondary, sheet, true));
    }
    if (pending.mode != Mode::writeOnly) {
        column->addWidget(
            textLabel("Declare it in", Typography::bodySemibold, ColorToken::textPrimary, sheet));
        // With no known workspace the sheet still opens and says why there is nothing to tick, and
        // the command fields follow as usual.
        if (pending.candidates.empty()) {
            column->addWidget(
                textLabel("No workspace is known yet. Set one up in the Workspace Center first.",
                          Typography::caption, ColorToken::warning, sheet, true));
        }
        for (const auto& candidate : pending.candidates) {
            auto* box = new KitCheckBox(plainText(candidate.displayName + " · " +
                                                  (candidate.root / ".quorvel/workspace.json").string()),
                                        sheet);
            box->setObjectName(qt(candidate.root.string()));
            // Set before the connection below. The handler ignores the box's value and has the
            // model flip its own entry for that root, so the two agree only if they start alike
            // and this first setting does not count as a flip.
            box->setChecked(
                model_->state().selectedMCPDeclareWorkspacePaths.contains(candidate.root.string()));
            // A copy for the handler, since the pending request the candidate belongs to may be
            // gone while the sheet is still closing.
            const std::string root = candidate.root.string();
            connect(box, &QCheckBox::toggled, this,
                    [this, root](bool) { model_->toggleMCPDeclareWorkspace(root); });
            column->addWidget(box);
        }
        column->addWidget(textLabel("Command", Typography::bodySemibold, ColorToken::textPrimary, sheet));
        auto* command = new KitTextField(sheet);
        command->setObjectName(QStringLiteral("command"));
        // The text goes in before the connection, so filling the field is not reported to the
        // model as an edit.
        command->setText(qt(model_->state().mcpDeclareCommand));
        connect(command, &QLineEdit::textChanged, this,
                [this](const QString& text) { model_->setMCPDeclareCommand(text.toStdString()); });
        column->addWidget(command);
        column->addWidget(
            textLabel("Arguments, one a line", Typography::bodySemibold, ColorToken::textPrimary, sheet));
        auto* arguments = new QPlainTextEdit(sheet);
        arguments->setObjectName(QStringLiteral("arguments"));
        arguments->setPlainText(qt(model_->state().mcpDeclareArguments));
        arguments->setMinimumHeight(64);
        // This signal carries no text, unlike the one of the line edit above, so the handler reads
        // the field. The field is the sender itself and thus alive whenever the handler runs.
        connect(arguments, &QPlainTextEdit::textChanged, this, [this, arguments] {
            model_->setMCPDeclareArguments(arguments->toPlainText().toStdString());
        });
        column->addWidget(arguments, 1);
    } else {
        column->addWidget(
            textLabel("The entry will start through the Quorvel MCP proxy, under the workspace's "
                      "policy for " +
                          finding.declaredUpstreamName.value_or(finding.serverName) + ".",
                      Typography::caption, ColorToken::textSecondary, sheet, true));
        column->addStretch(1);
    }
    column->addWidget(textLabel("MCP Manager shows the change in its confirmation window; nothing is written "
                                "before you apply it there.",
                                Typography::caption, ColorToken::textSecondary, sheet, true));
    KitButton* confirm = nullptr;
    column->addLayout(
        sheetButtons(sheet, mcpDeclareConfirmTitle(pending.mode), KitButtonStyle::primary, confirm));
    connect(confirm, &QPushButton::clicked, this, [this] { model_->confirmMCPDeclare(); });
    connect(sheet, &QDialog::finished, this, [this] {
        // Cleared first, so a render caused by the cancellation finds neither a request nor a
        // sheet and does not try to close this one again. The check after it skips the
        // cancellation when the request has already ended, for instance through confirming.
        mcpDeclareSheet_ = nullptr;
        if (model_->state().pendingMCPDeclare) {
            model_->cancelMCPDeclare();
        }
    });
    return sheet;
}

// Shows the prepared change as read-only text, so unlike the declare sheet it sends no edits to
// the model. The plan stays with the model's pending request; confirming refers to it without
// passing anything.
QDialog* AccessCenterScreen::makeMCPUnprotectSheet(const PendingMCPUnprotect& pending) {
    QVBoxLayout* column = nullptr;
    const auto& finding = pending.plan.finding;
    auto* sheet = accessCenterSheet("mcpUnprotectSheet",
                                    "Remove protection of " + finding.serverName + " in " +
                                        std::string(displayName(finding.source)),
                                    this, column);
    auto* preview = new QPlainTextEdit(sheet);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setReadOnly(true);
    preview->setPlainText(qt(pending.preview));
    column->addWidget(preview, 1);
    column->addWidget(textLabel("MCP Manager shows the change in its confirmation window; nothing is written "
                                "before you apply it there.",
                                Typography::caption, ColorToken::textSecondary, sheet, true));
    KitButton* confirm = nullptr;
    column->addLayout(sheetButtons(sheet, "Remove Protection", KitButtonStyle::destructive, confirm));
    connect(confirm, &QPushButton::clicked, this, [this] { model_->confirmMCPUnprotect(); });
    connect(sheet, &QDialog::finished, this, [this] {
        // Same order as in the declare sheet: drop the pointer, then cancel if the request still
        // stands. This runs when the person closes the sheet; a close by presentMCPSheets() has
        // been disconnected from it beforehand.
        mcpUnprotectSheet_ = nullptr;
        if (model_->state().pendingMCPUnprotect) {
            model_->cancelMCPUnprotect();
        }
    });
    return sheet;
}

} // namespace quorvel
