/*
 * Builds three widgets: a painted row for one audit entry, a sheet with that entry's details, and
 * the dialog that lists the log. The dialog loads when first shown, reading the log and checking
 * its hash chain on a background pool. Each answer goes into the screen model, and the widgets are
 * then refreshed from the model. A render picks one of four stacked pages, and the list page is
 * rebuilt whole whenever it is rendered. Pool callbacks reach the dialog through a shared flag and
 * a guarded pointer, as it may be closed before they arrive.
 */
#include "KeysteadUI/AuditLog/Widgets/AuditLogView.hpp"

#include "KeysteadUI/AuditLog/Models/AuditLogLabels.hpp"

#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "Platform/Log/Log.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <future>

namespace quorvel {

namespace audit_log_view {

QString qs(const std::string& text) {
    // Reads the bytes as UTF-8, so one character may take several bytes of the std::string but
    // fewer units in the result.
    return QString::fromStdString(text);
}

// What the sheet shows, in words: the texts from the log in it are already
// made safe to show.
const platform::Log& viewerLog() {
    // Built on the first call and shared by both dialogs from then on.
    static const platform::Log log("AuditLog");
    return log;
}

// A one-point line in the border colour, indented on its leading side.
class Hairline final : public QWidget {
public:
    Hairline(int indent, QWidget* parent) : QWidget(parent), indent_(indent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The left edge moves in by the indent while the right edge stays, so an indent of 12 in a
        // 100-wide widget paints 88. The colour is looked up at each paint, so a changed theme
        // shows at the next repaint.
        painter.fillRect(rect().adjusted(indent_, 0, 0, 0), KitTheme::current().color(ColorToken::separator));
    }

private:
    int indent_;
};

// A bar above the content: the elevated surface under a hairline.
class HeaderBar final : public QWidget {
public:
    explicit HeaderBar(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), KitTheme::current().color(ColorToken::surfaceElevated, 0.85));
    }
};

// The whole sheet's backdrop.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), KitTheme::current().color(ColorToken::background));
    }
};

// Our own text with backticked commands, as rich text: the commands in
// code, the rest escaped, lines kept.
QString inlineCode(const std::string& text, const QColor& color) {
    // Splitting at the backticks puts plain text at even positions and commands at odd ones: "run
    // `x` now" gives "run ", "x", " now", and just "x" at index 1 becomes code. Backticks must
    // therefore come in pairs, or the tail after the last one is taken for a command.
    const QStringList parts = qs(text).split(QLatin1Char('`'));
    QString html;
    for (qsizetype index = 0; index < parts.size(); ++index) {
        const QString escaped =
            parts[index].toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // The part was escaped before its newlines became <br>; the other way round the break
        // itself would be escaped and shown as text.
        html += index % 2 == 1 ? QStringLiteral("<code>") + escaped + QStringLiteral("</code>") : escaped;
    }
    // arg() runs on the opening tag alone, before the text is joined on, so a "%1" inside the text
    // is left as it is.
    return QStringLiteral("<span style=\"color:%1\">").arg(color.name()) + html + QStringLiteral("</span>");
}

QWidget* tile(const std::string& symbol, ColorToken color, double size, QWidget* parent) {
    return new VaultItemIconTile(symbol, color, size, parent);
}

// An empty or failed state: a large tile over its title and message.
QWidget* statePage(const std::string& symbol, ColorToken color, const std::string& title, QLabel*& message,
                   QWidget* parent) {
    // The page is laid out once. The caller gets the message label back through the reference and
    // fills in its text when the state comes up.
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(space::margins(space::xxl));
    column->setSpacing(space::md);
    // This stretch and the one at the end share the spare height, which keeps the tile and texts
    // in the middle.
    column->addStretch();
    column->addWidget(tile(symbol, color, 64, page), 0, Qt::AlignHCenter);
    auto* titleLabel = makeLabel(title, Typography::title3Bold, ColorToken::textPrimary, page);
    titleLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(titleLabel);
    message = makeLabel("", Typography::caption2Bold, ColorToken::textSecondary, page);
    message->setAlignment(Qt::AlignHCenter);
    message->setWordWrap(true);
    column->addWidget(message);
    column->addStretch();
    return page;
}

QLabel* valueLabel(const AuditDetailRow& row, QWidget* parent) {
    auto* value = makeLabel(row.value, row.monospaced ? Typography::monoCaption : Typography::caption,
                            ColorToken::textPrimary, parent);
    // A short value stays on its line: a wrapping label asks for the height
    // of its narrowest width.
    value->setWordWrap(row.value.size() > 64);
    // The wrap limit above counts bytes, not characters, so a value in a non-Latin script starts
    // to wrap at fewer than 64 visible characters.
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Four lines at most; a longer value still selects and copies whole.
    const int lines = QFontMetrics(value->font()).lineSpacing();
    // With a line spacing of 15 this allows 62 pixels: four lines and two spare pixels. The limit
    // uses the label's own font, so monospaced and plain values each get their four lines.
    value->setMaximumHeight(lines * 4 + 2);
    value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return value;
}

QWidget* detailSection(const AuditDetailSection& section, QWidget* parent) {
    auto* card = new FormCard(section.title, parent);
    auto* rows = card->cardLayout();
    // The card's own margins go to zero so that the dividers are indented by their own amount;
    // each row brings its padding itself.
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const auto& row : section.rows) {
        if (row.dividerBefore) {
            rows->addWidget(new Hairline(space::md, card));
        }
        auto* line = new QWidget(card);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(space::margins(space::md, space::sm));
        layout->setSpacing(space::md);
        auto* label = makeLabel(row.label, Typography::caption, ColorToken::textSecondary, line);
        // One fixed width for the labels makes the values of all rows start at the same place,
        // across sections too.
        label->setFixedWidth(96);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(label, 0, Qt::AlignTop);
        layout->addWidget(valueLabel(row, line), 1, Qt::AlignTop);
        // The name carries the row's label, so a row labelled "Item" is found as "detailRow:Item".
        line->setObjectName(qs("detailRow:" + row.label));
        rows->addWidget(line);
    }
    if (section.endsWithDivider) {
        rows->addWidget(new Hairline(space::md, card));
    }
    return card;
}

} // namespace audit_log_view

// Row.

AuditEntryRow::AuditEntryRow(const AuditEntryInfo& entry, platform::Date now, QWidget* parent)
    : QAbstractButton(parent), content_(auditRowContent(entry, now)) {
    // The content was worked out once, in the initializer, from the time passed in. A row's
    // relative time therefore stands still until the list is rebuilt with new rows.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Asks Qt to repaint the row when the pointer enters or leaves, which the hover fill in
    // paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    // The row paints its texts itself and sets no button text, so assistive tools need this name.
    // It joins title, caller, item and approval with commas and leaves out the parts that are
    // absent.
    setAccessibleName(audit_log_view::qs(content_.title + (content_.who ? ", " + *content_.who : "") +
                                         (content_.what ? ", " + *content_.what : "") + ", " +
                                         content_.approvalLabel));
}

// The vertical policy is Fixed, so this height is the one the row gets, while 400 is just a
// starting width. It must stay in step with paintEvent: the same two fonts, the 38-point tile and
// the same padding above and below.
QSize AuditEntryRow::sizeHint() const {
    const auto& theme = KitTheme::current();
    const int lines = QFontMetrics(theme.font(Typography::bodyMedium)).height() + space::hairline +
                      QFontMetrics(theme.font(Typography::caption2Bold)).height();
    // The taller of the tile and the two text lines decides: lines of 36 in all still give 38 plus
    // padding, lines of 44 give 44 plus padding.
    return {400, std::max(38, lines) + 2 * space::sm};
}

void AuditEntryRow::paintEvent(QPaintEvent*) {
    const auto& theme = KitTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // isDown also covers a press from the keyboard, when the pointer may be elsewhere.
    if (underMouse() || isDown()) {
        painter.fillRect(rect(), theme.color(ColorToken::listRowHover));
    }
    const QRectF inner = QRectF(rect()).adjusted(space::md, space::sm, -space::md, -space::sm);
    // 19 is half the tile's 38, so the tile stays centred even when large fonts make the row
    // taller.
    const QRectF tileRect(inner.left(), inner.center().y() - 19, 38, 38);
    painting::iconTile(painter, tileRect, content_.symbol, theme.color(content_.tint));

    // The trailing column: when, and how it was approved.
    const QFont small = theme.font(Typography::caption2Bold);
    const QFontMetricsF smallMetrics(small);
    const QString when = audit_log_view::qs(content_.relativeTime);
    const QString badge = audit_log_view::qs(content_.approvalLabel);
    // The extra 12 leaves 6 on each side of the text, and the 4 added to the height leaves 2 above
    // and below.
    const double badgeWidth = painting::textWidth(badge, small) + 12;
    const double badgeHeight = smallMetrics.height() + 4;
    // The wider of time and badge sets the column. With a time 50 wide and a badge text 60 wide,
    // the badge is 72 and so is the column, and the title ends before both.
    const double trailingWidth = std::max(painting::textWidth(when, small), badgeWidth);
    const double trailingHeight = smallMetrics.height() + space::xs + badgeHeight;
    const double trailingTop = inner.center().y() - trailingHeight / 2;
    const QColor secondary = theme.color(ColorToken::textSecondary);
    painting::text(painter,
                   QRectF(inner.right() - trailingWidth, trailingTop, trailingWidth, smallMetrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, when, small, secondary);
    const QRectF badgeRect(inner.right() - badgeWidth, trailingTop + smallMetrics.height() + space::xs,
                           badgeWidth, badgeHeight);
    const QColor tint = theme.color(content_.approvalTint);
    // A radius of half the height rounds the ends fully, giving a capsule at any font size.
    const auto capsule = painting::roundedRect(badgeRect, badgeHeight / 2);
    painter.fillPath(capsule, theme.color(content_.approvalTint, 0.12));
    QPen outline(theme.color(content_.approvalTint, 0.2));
    outline.setWidthF(1);
    painter.strokePath(capsule, outline);
    painting::text(painter, badgeRect, Qt::AlignCenter, badge, small, tint);

    // The title over who asked and for what.
    const double textLeft = tileRect.right() + space::md;
    // The trailing column is measured before the texts are placed, since its width decides where
    // they must end.
    const double textRight = inner.right() - trailingWidth - space::md;
    const QFont titleFont = theme.font(Typography::bodyMedium);
    const double titleHeight = QFontMetricsF(titleFont).height();
    const double top = inner.center().y() - (titleHeight + space::hairline + smallMetrics.height()) / 2;
    painting::text(painter, QRectF(textLeft, top, textRight - textLeft, titleHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, audit_log_view::qs(content_.title), titleFont,
                   theme.color(ColorToken::textPrimary));
    double x = textLeft;
    const double subtitleTop = top + titleHeight + space::hairline;
    if (content_.who) {
        const QString who = audit_log_view::qs(*content_.who + " ·");
        // The caller gets at most half of the room, so a long process name can't push the item off
        // the line. With 300 free, a caller 200 wide is held to 150, and the item starts after
        // that plus a small gap.
        const double width = std::min(painting::textWidth(who, small), (textRight - x) / 2);
        painting::text(painter, QRectF(x, subtitleTop, width, smallMetrics.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, who, small, secondary);
        x += width + space::xs;
    }
    // Skips the item when nothing is left to the right of x, as its rectangle would have no width
    // or a negative one.
    if (content_.what && x < textRight) {
        const QFont font = content_.whatIsIdentifier ? theme.font(Typography::monoCaption) : small;
        painting::text(painter, QRectF(x, subtitleTop, textRight - x, smallMetrics.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, audit_log_view::qs(*content_.what), font, secondary);
    }
}

// Detail.

AuditEntryDetailView::AuditEntryDetailView(const AuditEntryInfo& entry, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("auditEntryDetail"));
    setWindowTitle(QStringLiteral("Audit Entry"));
    setWindowModality(Qt::WindowModal);
    auto* backdrop = new audit_log_view::Backdrop(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The outer layout holds just the backdrop, without margins, so its paint covers the whole
    // sheet and everything else sits on it.
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The raw command is the key from which symbol, tint and label are all looked up, which keeps
    // the three in agreement.
    const std::string command(rawValue(entry.record.command));
    auto* header = new audit_log_view::HeaderBar(backdrop);
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(space::margins(space::lg));
    bar->setSpacing(space::md);
    bar->addWidget(audit_log_view::tile(auditCommandSymbol(command), auditCommandTint(command), 44, header),
                   0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(space::xs);
    titles->addWidget(
        makeLabel(auditCommandLabel(command), Typography::sectionHeader, ColorToken::textPrimary, header));
    titles->addWidget(makeLabel(auditDetailTimestamp(entry.record.timestamp), Typography::caption2Bold,
                                ColorToken::textSecondary, header));
    bar->addLayout(titles);
    bar->addStretch();
    auto* done = new KitButton(QStringLiteral("Done"), KitButtonStyle::secondary, header);
    done->setObjectName(QStringLiteral("done"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
    // press Done.
    done->setAutoDefault(false);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    bar->addWidget(done, 0, Qt::AlignTop);
    done_ = done;
    // Control-Escape closes the detail; Escape alone does not.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Escape), this);
    // The shortcut works wherever the focus is inside the sheet; keyPressEvent handles the same
    // keys when they reach the dialog as a plain key event.
    connect(shortcut, &QShortcut::activated, this, &QDialog::accept);
    column->addWidget(header);
    column->addWidget(new audit_log_view::Hairline(0, backdrop));

    auto* scroll = new QScrollArea(backdrop);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is there all the time keeps the width for the texts the same whether or not the
    // sections overflow, so wrapped values don't shift.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* sections = new QWidget(scroll);
    sections->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(sections);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::md);
    // Collects one line for the log while the widgets are built, in the order shown: a section "A"
    // with a row "B" of value "c" gives "A | B: c".
    std::string spoken;
    for (const auto& section : auditDetailSections(entry)) {
        stack->addWidget(audit_log_view::detailSection(section, sections));
        spoken += (spoken.empty() ? "" : " | ") + section.title;
        for (const auto& row : section.rows) {
            // The item's name and identifier stay on the screen.
            const bool item = row.label == "Item" || row.label == "Item ID";
            // For the two item rows the label is written without its value, so the line tells that
            // the row was shown but not what it held. The test goes by the label's text, so
            // renaming either label means changing it here as well.
            spoken += " | " + row.label + (item ? std::string() : ": " + row.value);
        }
    }
    audit_log_view::viewerLog().info("The audit entry detail shows " + spoken);
    stack->addStretch();
    // The sections are handed over with their layout already in place, as QScrollArea asks; a
    // layout added afterwards would leave them invisible.
    scroll->setWidget(sections);
    column->addWidget(scroll, 1);

    setMinimumSize(680, 600);
    resize(780, 680);
}

void AuditEntryDetailView::keyPressEvent(QKeyEvent* event) {
    // QDialog itself closes on Escape, so the key is taken here before it gets there. The
    // modifiers must be exactly Control: Control-Shift-Escape is swallowed too but closes nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (event->modifiers() == Qt::ControlModifier) {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

// The viewer.

AuditLogView::AuditLogView(std::optional<platform::Uuid> itemID, std::optional<std::string> itemName,
                           AuditLogViewDependencies dependencies, platform::MainExecutor& executor,
                           QWidget* parent)
    : QDialog(parent),
      model_(itemID ? std::optional(AuditLogItemFilter{.itemID = *itemID, .itemName = std::move(itemName)})
                    : std::nullopt),
      dependencies_(std::move(dependencies)), executor_(executor) {
    setObjectName(QStringLiteral("auditLogView"));
    setWindowTitle(QStringLiteral("Audit Log"));
    setWindowModality(Qt::WindowModal);
    auto* backdrop = new audit_log_view::Backdrop(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new audit_log_view::HeaderBar(backdrop);
    header_->setObjectName(QStringLiteral("auditLogHeader"));
    auto* bar = new QHBoxLayout(header_);
    bar->setContentsMargins(space::md, space::md, space::md, space::sm);
    auto* group = new QHBoxLayout;
    group->setSpacing(space::sm);
    group->addWidget(
        audit_log_view::tile("doc.text.magnifyingglass", DesignSystem::Colors::accent, 32, header_));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(space::hairline);
    titles->addWidget(makeLabel("Audit Log", Typography::sectionHeader, ColorToken::textPrimary, header_));
    // The line is read once, here. The filter is given to the model at construction, so
    // filterLine_ is made in a one-item viewer if the model has a line for it, and needs no update
    // later.
    if (const auto line = model_.filterLine()) {
        filterLine_ = makeLabel(*line, Typography::caption2Bold, ColorToken::textSecondary, header_);
        filterLine_->setObjectName(QStringLiteral("filterLine"));
        titles->addWidget(filterLine_);
    }
    group->addLayout(titles);
    bar->addLayout(group);
    bar->addStretch();
    refresh_ =
        new KitButton(QStringLiteral("Refresh"), "arrow.clockwise", KitButtonStyle::secondary, header_);
    refresh_->setObjectName(QStringLiteral("refresh"));
    refresh_->setFontToken(Typography::caption);
    connect(refresh_, &QAbstractButton::clicked, this, [this] { loadEntries(); });
    bar->addWidget(refresh_);
    // The whole log can be cleared, a single item's view can't, so there clear_ and its separator
    // are not made. Code that uses clear_ must allow for null, as the loop below and render do.
    if (model_.showsClearLog()) {
        clear_ = new KitButton(QStringLiteral("Clear Log"), "trash", KitButtonStyle::destructive, header_);
        clear_->setObjectName(QStringLiteral("clearLog"));
        clear_->setFontToken(Typography::caption);
        connect(clear_, &QAbstractButton::clicked, this, [this] { requestClear(); });
        bar->addWidget(clear_);
        bar->addSpacing(space::xs);
        clearSeparator_ = new audit_log_view::Hairline(0, header_);
        // The fixed size replaces the one-point height set by Hairline, turning the line upright:
        // 1 wide, 16 high.
        clearSeparator_->setFixedSize(1, 16);
        bar->addWidget(clearSeparator_);
        bar->addSpacing(space::xs);
    }
    done_ = new KitButton(QStringLiteral("Done"), KitButtonStyle::primary, header_);
    done_->setObjectName(QStringLiteral("done"));
    done_->setFontToken(Typography::caption);
    connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
    bar->addWidget(done_);
    // The casts give the list one element type. None of the buttons may become the default one, or
    // Return would press it, Clear Log included.
    for (auto* button : {static_cast<QPushButton*>(refresh_), static_cast<QPushButton*>(clear_),
                         static_cast<QPushButton*>(done_)}) {
        if (button != nullptr) {
            button->setAutoDefault(false);
        }
    }
    column->addWidget(header_);
    headerLine_ = new audit_log_view::Hairline(0, backdrop);
    column->addWidget(headerLine_);

    // The order in which pages are added is their index: 0 loading, 1 failed, 2 list, 3 empty.
    // render switches by these numbers, so a new page goes at the end or render changes with it.
    content_ = new QStackedWidget(backdrop);
    auto* loading = new QWidget(content_);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch();
    auto* spinner = new QProgressBar(loading);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingColumn->addWidget(makeLabel("Loading…", Typography::caption, ColorToken::textSecondary, loading),
                             0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    content_->addWidget(loading);
    content_->addWidget(audit_log_view::statePage("exclamationmark.triangle.fill",
                                                  DesignSystem::Colors::warning, "Failed to load audit log",
                                                  errorText_, content_));
    scroll_ = new QScrollArea(content_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->viewport()->setAutoFillBackground(false);
    content_->addWidget(scroll_);
    content_->addWidget(audit_log_view::statePage("doc.text.magnifyingglass", DesignSystem::Colors::accent,
                                                  "No Audit Entries", emptyMessage_, content_));
    // The two labels exist from here on, because statePage set them through its reference
    // parameter.
    errorText_->setObjectName(QStringLiteral("errorText"));
    emptyMessage_->setObjectName(QStringLiteral("emptyMessage"));
    column->addWidget(content_, 1);

    setMinimumSize(800, 620);
    resize(920, 700);
    // Comes last because render touches the header, the buttons and the pages. The model starts
    // out as loading, so the first picture is page 0 with the header hidden.
    render();
}

AuditLogView::~AuditLogView() {
    *alive_ = false;
}

// Test hook: tests press the refresh button.
QAbstractButton* AuditLogView::refreshButton() const {
    return refresh_;
}
// Test hook: tests press the clear button.
QAbstractButton* AuditLogView::clearButton() const {
    // Null in a viewer opened for one item.
    return clear_;
}
void AuditLogView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again, but only the first one starts a
    // load. Later loads come from Refresh or from a failed clear.
    if (!started_) {
        started_ = true;
        loadEntries();
    }
}

void AuditLogView::loadEntries() {
    // Without a loader the model is left as it was, so the viewer doesn't enter a loading state
    // that nothing would end.
    if (!dependencies_.load) {
        return;
    }
    // Set here as well, so a load asked for before the dialog is first shown isn't repeated by
    // showEvent.
    started_ = true;
    // Rendering right after beginLoad shows the loading page and hides the header with its Refresh
    // button while the pool works.
    model_.beginLoad();
    render();
    // A long log is read off the main thread, on the pool the executor
    // finishes before it goes; the answer comes back only to a viewer still
    // open.
    if (dependencies_.verify) {
        executor_.runOnPool(dependencies_.verify, [alive = alive_, view = QPointer<AuditLogView>(this)](
                                                      std::future<AuditChainCheck> check) {
            // The flag is read first: it goes down at the start of the destructor, while the
            // guarded pointer is cleared later, in the base class. The callback holds its own
            // share of the flag, so reading it is valid after the dialog is gone.
            if (*alive && view) {
                view->model_.finishVerification(check.get());
                view->showChainCheck();
            }
        });
    }
    executor_.runOnPool(dependencies_.load, [alive = alive_, view = QPointer<AuditLogView>(this)](
                                                std::future<AuditLogLoad> result) {
        if (*alive && view) {
            // The check and the load may finish in either order. If the check is first, its answer
            // waits in the model and renderList picks it up; if the load is first, the list starts
            // with the model's current state and showChainCheck corrects it.
            view->model_.finishLoad(result.get());
            view->render();
        }
    });
}

// Changes just the line and the shield of a list already built, leaving its rows and scroll
// position alone. Before the first list there is neither, and the answer is only logged and kept
// in the model.
void AuditLogView::showChainCheck() {
    const auto chain = auditChainSummary(model_.chainCheck());
    audit_log_view::viewerLog().info("The audit log's chain: " + chain.text);
    if (chainLine_) {
        chainLine_->setText(plainText(chain.text));
        styleLabel(*chainLine_, Typography::caption2Bold, chain.tint);
    }
    if (chainShield_) {
        // Symbol and tint are given to the tile when it is made, so a new answer takes a new tile
        // in the old one's place.
        auto* fresh = audit_log_view::tile(chain.symbol, chain.tint, 44, chainShield_->parentWidget());
        fresh->setObjectName(QStringLiteral("chainShield"));
        fresh->setAccessibleName(QString::fromStdString(chain.text));
        if (auto* layout = chainShield_->parentWidget()->layout()) {
            // replaceWidget hands back the old layout item, which the caller owns. Deleting it
            // frees the item, not the old tile.
            delete layout->replaceWidget(chainShield_, fresh);
        }
        // deleteLater keeps the old tile alive until control returns to the event loop. Without
        // its name, a search for "chainShield" finds the new tile alone.
        chainShield_->setObjectName(QString());
        chainShield_->deleteLater();
        chainShield_ = fresh;
    }
}

void AuditLogView::loadOlderEntries() {
    // The model raises the number of visible entries, then the list is rebuilt from it; nothing is
    // read from disk again.
    model_.loadOlderEntries();
    renderList();
}

void AuditLogView::requestClear() {
    // Holds the same conditions as the button's visibility and enabled state, so a call from
    // elsewhere can't open the question over an empty or loading log.
    if (!model_.showsClearLog() || !model_.clearLogEnabled()) {
        return;
    }
    AlertContent alert{.title = "Clear Audit Log?",
                       .message = model_.clearConfirmationMessage(),
                       .buttons = {{.title = "Cancel", .role = AlertButton::Role::cancel, .action = {}},
                                   {.title = "Clear",
                                    .role = AlertButton::Role::destructive,
                                    .action =
                                        [this] {
                                            if (!dependencies_.confirmOwner) {
                                                clearLog();
                                                return;
                                            }
                                            // The owner's answer may come after the dialog is
                                            // closed, so the callback holds a guarded pointer
                                            // instead of this. A refusal leaves the log as it is.
                                            dependencies_.confirmOwner(
                                                "delete the audit log",
                                                [view = QPointer<AuditLogView>(this)](bool confirmed) {
                                                    if (view && confirmed) {
                                                        view->clearLog();
                                                    }
                                                });
                                        }}},
                       .onDismiss = {}};
    auto* box = makeAlertBox(alert, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and the local alert ends with this method, so the handler keeps its
    // own copy of it. With this as context, the connection ends with the viewer.
    connect(box, &QMessageBox::buttonClicked, this, [alert](QAbstractButton* clicked) {
        for (const auto& button : alert.buttons) {
            // The clicked button is matched by object name against the titles, so titles within
            // one alert must differ. Cancel has no action and just closes the box.
            if (clicked->objectName() == audit_log_view::qs(button.title) && button.action) {
                button.action();
            }
        }
    });
    alert_ = box;
    box->open();
}

// A value returned by the clear dependency is the text of a failure; an empty result means the log
// was deleted, and the model is then emptied without another read.
void AuditLogView::clearLog() {
    if (dependencies_.clear) {
        // A log that could not be deleted is still there: showing it empty
        // would report the failure as done, so it is said and read again.
        if (auto failure = dependencies_.clear()) {
            AlertContent alert{.title = "Could Not Clear Audit Log",
                               .message = *failure,
                               .buttons = {{.title = "OK", .role = AlertButton::Role::cancel, .action = {}}},
                               .onDismiss = {}};
            auto* box = makeAlertBox(alert, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            alert_ = box;
            box->open();
            loadEntries();
            return;
        }
    }
    model_.cleared();
    render();
}

void AuditLogView::openDetail(const AuditEntryInfo& entry) {
    // One detail sheet at a time: an earlier one is closed, and deletes itself by its attribute,
    // before the new one takes its place in detail_.
    if (detail_) {
        detail_->close();
    }
    // The constructor turns the entry into labels and keeps no reference to it, so a later reload
    // doesn't disturb an open sheet.
    detail_ = new AuditEntryDetailView(entry, this);
    detail_->setAttribute(Qt::WA_DeleteOnClose);
    detail_->open();
}

std::vector<AuditEntryRow*> AuditLogView::rows() const {
    std::vector<AuditEntryRow*> rows;
    for (const auto& row : rows_) {
        // Skips pointers that have become null.
        if (row) {
            rows.push_back(row);
        }
    }
    return rows;
}

void AuditLogView::render() {
    const bool header = model_.headerShown();
    header_->setVisible(header);
    headerLine_->setVisible(header);
    refresh_->setEnabled(model_.refreshEnabled());
    if (clear_ != nullptr) {
        clear_->setEnabled(model_.clearLogEnabled());
    }
    // The order of the tests matters. A failed load keeps the earlier entries, so the error is
    // tested before them: with 50 entries loaded and a refresh that fails, page 1 shows and the 50
    // stay in the model.
    if (model_.isLoading()) {
        content_->setCurrentIndex(0);
    } else if (model_.loadError()) {
        errorText_->setText(plainText(*model_.loadError()));
        content_->setCurrentIndex(1);
        audit_log_view::viewerLog().info("The audit log shows Failed to load audit log");
    } else if (!model_.entries().empty()) {
        // The list is filled before its page is brought up, so an outdated list isn't shown first.
        renderList();
        content_->setCurrentIndex(2);
    } else {
        // Our own lines; the item's name in them is already made safe.
        emptyMessage_->setText(audit_log_view::qs(model_.emptyMessage()));
        content_->setCurrentIndex(3);
        audit_log_view::viewerLog().info("The audit log shows No Audit Entries");
    }
}

void AuditLogView::renderList() {
    // Read before the rebuild, as the new list would otherwise start from the top after each "Load
    // Older Entries".
    const int scrolled = scroll_->verticalScrollBar() != nullptr ? scroll_->verticalScrollBar()->value() : 0;
    list_ = new QWidget(scroll_);
    list_->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(list_);
    stack->setContentsMargins(space::margins(space::md));
    stack->setSpacing(space::md);

    auto* summary = new FormCard(std::nullopt, list_);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(space::md);
    summary->cardLayout()->setContentsMargins(space::margins(space::md));
    summary->cardLayout()->addLayout(summaryRow);
    // The shield says what the check of the chain answered, never more.
    const auto chain = auditChainSummary(model_.chainCheck());
    auto* shield = audit_log_view::tile(chain.symbol, chain.tint, 44, summary);
    shield->setObjectName(QStringLiteral("chainShield"));
    shield->setAccessibleName(QString::fromStdString(chain.text));
    summaryRow->addWidget(shield);
    // Together with chainLine_ below, this points showChainCheck at the new list's widgets; both
    // must be set again at each rebuild, since the old ones go with the old list.
    chainShield_ = shield;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(space::hairline);
    auto* title = makeLabel(model_.summaryTitle(), Typography::bodyMedium, ColorToken::textPrimary, summary);
    title->setObjectName(QStringLiteral("summaryTitle"));
    texts->addWidget(title);
    if (const auto range = model_.dateRange()) {
        auto* dates = makeLabel(*range, Typography::caption2Bold, ColorToken::textSecondary, summary);
        dates->setObjectName(QStringLiteral("dateRange"));
        texts->addWidget(dates);
    }
    auto* chainLine = makeLabel(chain.text, Typography::caption2Bold, chain.tint, summary);
    chainLine->setObjectName(QStringLiteral("chainState"));
    chainLine->setWordWrap(true);
    texts->addWidget(chainLine);
    chainLine_ = chainLine;
    summaryRow->addLayout(texts);
    summaryRow->addStretch();
    // The one text of this screen written by us with markup: the command
    // shows as code.
    const auto& theme = KitTheme::current();
    auto* hint = new QLabel(summary);
    hint->setObjectName(QStringLiteral("verifyHint"));
    hint->setTextFormat(Qt::RichText);
    KitTheme::current().applyFont(*hint, Typography::caption2Bold);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The colour is written into the markup, so a list keeps the colour it was built with until
    // the next rebuild.
    hint->setText(audit_log_view::inlineCode("To verify chain integrity, run\n`quorvel audit verify`",
                                             theme.color(ColorToken::textSecondary)));
    summaryRow->addWidget(hint);
    stack->addWidget(summary);

    auto* entries = new FormCard(std::nullopt, list_);
    auto* rows = entries->cardLayout();
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The old rows go with the old list, so their pointers are dropped before the new ones are
    // collected.
    rows_.clear();
    const auto positions = model_.visiblePositions();
    // Read once for the whole list, so that all rows count their relative times from the same
    // moment. The dependency, when given, replaces the system clock.
    const auto now = dependencies_.now ? dependencies_.now() : platform::systemClock().now();
    for (std::size_t index = 0; index < positions.size(); ++index) {
        // The entries are stored oldest first and the positions run newest first: with three
        // entries they are 2, 1, 0, so the top row is the last entry.
        const auto& entry = model_.entries()[positions[index]];
        auto* row = new AuditEntryRow(entry, now, entries);
        connect(row, &QAbstractButton::clicked, this,
                [this, hash = entry.entryHash, position = positions[index]] {
                    // Rows go by position; the detail by the entry's identity.
                    if (position < model_.entries().size() && model_.entries()[position].entryHash == hash) {
                        // The row keeps a position and a hash, not a reference, because a reload
                        // can replace the entries while the old rows still exist. If another entry
                        // now stands at that position, the click does nothing rather than open the
                        // wrong one.
                        openDetail(model_.entries()[position]);
                    }
                });
        rows->addWidget(row);
        rows_.emplace_back(row);
        // Lines go between rows and not after the last: three rows get two lines.
        if (index + 1 < positions.size()) {
            rows->addWidget(new audit_log_view::Hairline(60, entries));
        }
    }
    // Stays null when no older entries remain, so it doesn't point at a button of the previous
    // list.
    loadOlder_ = nullptr;
    if (model_.remaining() >= 1) {
        rows->addWidget(new audit_log_view::Hairline(60, entries));
        auto* older = new KitButton(QStringLiteral("Load Older Entries") + QStringLiteral("   ") +
                                        audit_log_view::qs(model_.remainingText()),
                                    "clock.arrow.circlepath", KitButtonStyle::plain, entries);
        older->setObjectName(QStringLiteral("loadOlder"));
        older->setFontToken(Typography::caption);
        older->setAccessibleName(QStringLiteral("Load older audit log entries"));
        older->setAccessibleDescription(audit_log_view::qs(model_.remainingText()));
        connect(older, &QAbstractButton::clicked, this, [this] { loadOlderEntries(); });
        rows->addWidget(older, 0, Qt::AlignHCenter);
        rows->addSpacing(space::md);
        loadOlder_ = older;
    }
    stack->addWidget(entries);
    stack->addStretch();
    // The scroll area deletes the previous list here and takes over the new one, which is complete
    // with its layout by now.
    scroll_->setWidget(list_);
    // Each row's command, caller and approval, never the item it names.
    std::string spoken = model_.summaryTitle();
    for (const auto& row : rows_) {
        const auto& shown = row->content();
        spoken += " | " + shown.title + (shown.who ? ", " + *shown.who : "") + ", " + shown.approvalLabel;
    }
    audit_log_view::viewerLog().info("The audit log shows " + spoken);
    if (scroll_->verticalScrollBar() != nullptr) {
        // The bar holds the value within its range, so an offset beyond the end of a shorter list
        // stops at that end.
        scroll_->verticalScrollBar()->setValue(scrolled);
    }
}

} // namespace quorvel
