/*
 * Draws the approval panels and the login password dialog with Qt, and ties each one to a request
 * or field id. A presenter builds, sizes and places its window and keeps a raw pointer to it in a
 * map. The windows delete themselves on closing, so the map entry has to go at the same time. A
 * close by the person reports back through a callback, while a close by the program stays silent.
 * Request text shown in these windows goes through visible() before label() adds its wrapping
 * points.
 */
#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/Log/Log.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace quorvel {

namespace {

// The "Wants" word's own column.
constexpr int wantsLabelWidth = 72;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Texts from requests are shown as plain text, with control characters
// made visible so nothing can hide or reorder what the person reads.
QString visible(const std::string& value) {
    QString shown;
    for (const QChar c : text(value)) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

QString breakableText(const QString& content) {
    // A label wraps only between words: a long path, command or key name
    // would push the panel wider than it is and be cut off. In a word too
    // long for a line, a zero-width space after each separator, and within
    // any long run, lets it wrap; shorter words stay as they are.
    static const QString separators = QStringLiteral("/\\._-=,:;@&?+");
    constexpr int longWord = 24;
    QString result;
    result.reserve(content.size() + content.size() / 8);
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = start;
        while (end < content.size() && !content.at(end).isSpace()) {
            ++end;
        }
        const QStringView word = QStringView(content).mid(start, end - start);
        // Words of up to 24 characters are copied as they are.
        if (word.size() <= longWord) {
            result += word;
        } else {
            int run = 0;
            for (qsizetype i = 0; i < word.size(); ++i) {
                const QChar c = word.at(i);
                result += c;
                ++run;
                const bool last = i + 1 == word.size();
                // A separator that opens a run gets no break after it, so in a long path starting
                // "/usr/share" the first break comes after "/usr/", not after the first slash. A
                // word of 30 letters without separators breaks after 24, leaving 6. The last
                // character gets none, since the word ends there anyway.
                if (!last && ((separators.contains(c) && run > 1) || run >= longWord)) {
                    result += QChar(0x200B);
                    run = 0;
                }
            }
        }
        // White space is copied unchanged, so line breaks and repeated spaces in the content
        // survive.
        while (end < content.size() && content.at(end).isSpace()) {
            result += content.at(end);
            ++end;
        }
        start = end;
    }
    return result;
}

// Returns the dialog's top-left corner. The candidates are tried in turn and the first that lies
// wholly inside the area wins. With panels starting at x 1500 and a dialog 360 wide, the first
// candidate is at 1500 - 16 - 360 = 1124.
QPoint passwordDialogPosition(const QSize& dialog, const QRect& panels, const QRect& area) {
    constexpr int gap = 16;
    const auto fits = [&](const QPoint& at) { return area.contains(QRect(at, dialog)); };
    // With nothing to keep clear of, the dialog goes to the middle of the area.
    if (panels.isEmpty()) {
        return area.center() - QPoint(dialog.width() / 2, dialog.height() / 2);
    }
    // Beside the panels, level with their top; else under them; else above.
    const QPoint beside(panels.left() - gap - dialog.width(), panels.top());
    if (fits(beside)) {
        return beside;
    }
    // Lines up the right edges. QRect's right() and bottom() are the last pixel inside, hence the
    // + 1: panels ending at pixel 1899 and a dialog 360 wide give 1900 - 360 = 1540. The smaller
    // of the two edges keeps the dialog from passing the area's right side.
    const QPoint under(std::min(panels.right() + 1, area.right() + 1) - dialog.width(),
                       panels.bottom() + 1 + gap);
    if (fits(under)) {
        return under;
    }
    const QPoint over(under.x(), panels.top() - gap - dialog.height());
    if (fits(over)) {
        return over;
    }
    // No candidate fits, so the dialog sits on the area's bottom edge, as far to the left of the
    // panels as the area's left edge allows.
    return {std::max(area.left(), beside.x()), area.bottom() + 1 - dialog.height()};
}

namespace {

QLabel* label(const QString& content, const QColor& colour, int pixels, QWidget* parent, bool bold = false) {
    auto* result = new QLabel(breakableText(content), parent);
    // Plain text stops QLabel from guessing that content is rich text, so markup in a request is
    // shown as typed.
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    QFont font = result->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

QLabel* caption(const QString& content, const ApprovalPanelTokens& tokens, QWidget* parent,
                bool tracked = false) {
    auto* result = label(content, tokens.textSecondary, tokens.captionPixels, parent);
    if (tracked) {
        // Starts from the font label() has already set, so the spacing is added without losing the
        // pixel size.
        QFont font = result->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
        result->setFont(font);
    }
    return result;
}

} // namespace

ApprovalPanelTokens ApprovalPanelTokens::current() {
    // Dark or light is judged by how light the window colour of the application's palette is.
    // Nothing is cached, so a caller that asks again while painting gets the colours for the
    // palette of that moment.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    if (dark) {
        // The colours are matched to the fields by position, so both lists must keep the order in
        // which the fields are declared.
        return {QColor(0x1f, 0x21, 0x26), QColor(0x2a, 0x2d, 0x33), QColor(0x3a, 0x3e, 0x46),
                QColor(0xf2, 0xf3, 0xf5), QColor(0xa4, 0xa9, 0xb3), QColor(0x5a, 0xa9, 0xff),
                QColor(0x8b, 0x7c, 0xff), QColor(0xff, 0xb3, 0x40), QColor(0x4c, 0xd9, 0x7b)};
    }
    return {QColor(0xff, 0xff, 0xff), QColor(0xf2, 0xf3, 0xf5), QColor(0xdc, 0xdf, 0xe4),
            QColor(0x16, 0x18, 0x1d), QColor(0x5f, 0x65, 0x70), QColor(0x1f, 0x6f, 0xd1),
            QColor(0x5b, 0x4b, 0xe0), QColor(0xb8, 0x6e, 0x00), QColor(0x1e, 0x8e, 0x4a)};
}

QColor ApprovalPanelTokens::accentColor(BridgeApprovalAccent which) const {
    switch (which) {
    case BridgeApprovalAccent::info:
        return info;
    case BridgeApprovalAccent::accent:
        return accent;
    case BridgeApprovalAccent::warning:
        return warning;
    case BridgeApprovalAccent::success:
        return success;
    }
    // Reached only by a value outside the named ones. With no default case, a compiler that warns
    // about unhandled enumerators can point here when one is added.
    return info;
}

TerminalPairingCodeView::TerminalPairingCodeView(const QString& code, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pairingCode"));
    const auto tokens = ApprovalPanelTokens::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::md));
    layout->setSpacing(space::sm);
    layout->addWidget(caption(QStringLiteral("PAIRING CODE"), tokens, this, true));
    code_ = label(code, tokens.textPrimary, 30, this, true);
    QFont font = code_->font();
    // Both the family and the style hint are set, so where no font is called "monospace" Qt is
    // still steered to a fixed-width one.
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 7);
    code_->setFont(font);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_->setAccessibleName(QStringLiteral("Pairing code"));
    // Splitting at the empty string gives the single characters, and joining them with spaces
    // turns "AB12" into "A B 1 2", so a screen reader is given characters rather than one word.
    code_->setAccessibleDescription(code.split(QString(), Qt::SkipEmptyParts).join(QLatin1Char(' ')));
    layout->addWidget(code_);
    layout->addWidget(
        caption(QStringLiteral("Enter this code in the requesting terminal. It expires in 60 seconds."),
                tokens, this));
}

// Fills the rounded box behind the labels by hand; the colour is looked up at each paint.
void TerminalPairingCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(path, ApprovalPanelTokens::current().surfaceMuted);
}

namespace {

// Each detail's name at the start of its row, its value at the end.
void addDetailRows(QVBoxLayout* content, const BridgeApprovalPresentationContext& context,
                   const ApprovalPanelTokens& tokens, QWidget* parent) {
    // Leaving before the layout is made means an empty list adds no extra gap between the sections
    // around it.
    if (context.details.empty()) {
        return;
    }
    auto* rows = new QVBoxLayout();
    rows->setSpacing(space::sm);
    for (const auto& detail : context.details) {
        auto* row = new QHBoxLayout();
        row->setSpacing(space::lg);
        // Label and value are both escaped, since both come from the request.
        row->addWidget(caption(visible(detail.label), tokens, parent), 0, Qt::AlignTop);
        row->addStretch(1);
        auto* value = label(visible(detail.value), tokens.textPrimary, tokens.bodyPixels, parent);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // The object name is built from the escaped label, so a lookup by name has to use the
        // escaped form as well.
        value->setObjectName(QStringLiteral("detail:") + visible(detail.label));
        // The value gets three parts of the spare width to the stretch's one, so long values have
        // room before they wrap while short ones stay at the right edge.
        row->addWidget(value, 3);
        rows->addLayout(row);
    }
    content->addLayout(rows);
}

// The request's own words, one sentence a line, on a muted box.
void addPromptBox(QVBoxLayout* content, const BridgeApprovalPresentationContext& context,
                  const ApprovalPanelTokens& tokens, QWidget* parent) {
    auto* promptBox = new QWidget(parent);
    promptBox->setObjectName(QStringLiteral("prompt"));
    // Without this the palette's window colour would not be painted, and the muted box would not
    // show.
    promptBox->setAutoFillBackground(true);
    QPalette boxPalette = promptBox->palette();
    boxPalette.setColor(QPalette::Window, tokens.surfaceMuted);
    promptBox->setPalette(boxPalette);
    auto* sentences = new QVBoxLayout(promptBox);
    sentences->setContentsMargins(space::margins(space::md));
    sentences->setSpacing(space::sm);
    for (const auto& sentence : promptSentences(context.prompt)) {
        sentences->addWidget(label(visible(sentence), tokens.textPrimary, tokens.bodyPixels, promptBox));
    }
    content->addWidget(promptBox);
}

void addConfirmationHint(QVBoxLayout* content, const QColor& hintColour, const ApprovalPanelTokens& tokens,
                         QWidget* parent) {
    // The login password confirms: its symbol leads the hint, as on the
    // temporary secret sheet.
    auto* hintLine = new QHBoxLayout();
    hintLine->setSpacing(space::xs);
    // The length is passed explicitly because a string_view does not promise a terminating zero.
    auto* hint = label(QString::fromUtf8(confirmationHint.data(), static_cast<int>(confirmationHint.size())),
                       hintColour, tokens.captionPixels, parent);
    hint->setObjectName(QStringLiteral("hint"));
    // The hint is built first because the symbol takes its font, although the symbol is the first
    // of the two in the line.
    auto* symbol = symbols::lineLabel("lock.shield", hintColour, hint->font(), parent);
    symbol->setObjectName(QStringLiteral("hintSymbol"));
    hintLine->addWidget(symbol);
    hintLine->addWidget(hint, 1);
    content->addLayout(hintLine);
}

} // namespace

BridgeApprovalContextPanel::BridgeApprovalContextPanel(BridgeApprovalPresentationContext context,
                                                       QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      context_(std::move(context)) {
    // Brought up without taking the keyboard from what the person is
    // doing; a click gives it focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Leaves the corners outside the rounded shape drawn by paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing the panel also deletes it, so whoever holds a pointer must drop it when the panel
    // closes.
    setAttribute(Qt::WA_DeleteOnClose);
    // Focus is needed for Escape to reach keyPressEvent().
    setFocusPolicy(Qt::ClickFocus);
    setFixedWidth(panelWidth);
    setWindowTitle(QStringLiteral("Quorvel approval"));
    const auto tokens = ApprovalPanelTokens::current();
    const auto style = visualStyle(context_.visualKind);

    // What does not fit on the screen scrolls: a long import list keeps
    // its hint within reach.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setAutoFillBackground(false);
    // The scroll area and its viewport both leave their background unpainted; otherwise they would
    // cover the rounded surface that paintEvent() draws.
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);
    body_ = new QWidget(scroll_);
    auto* content = new QVBoxLayout(body_);
    content->setContentsMargins(space::margins(space::xl));
    content->setSpacing(space::lg);

    auto* header = new QVBoxLayout();
    header->setSpacing(space::xs);
    header->addWidget(
        caption(QString::fromUtf8(style.headerLabel.data(), static_cast<int>(style.headerLabel.size())),
                tokens, this, true));
    auto* title = label(visible(context_.title), tokens.textPrimary, tokens.bodyPixels + 2, this, true);
    title->setObjectName(QStringLiteral("title"));
    title->setAccessibleName(visible(context_.title));
    // Gives a screen reader the panel's summary together with its title.
    title->setAccessibleDescription(visible(contextPanelAccessibilitySummary(context_)));
    header->addWidget(title);
    header->addWidget(caption(visible(context_.subtitle), tokens, this));
    content->addLayout(header);

    addDetailRows(content, context_, tokens, this);
    addWants(content, tokens);
    if (context_.pairingCode) {
        content->addWidget(new TerminalPairingCodeView(visible(*context_.pairingCode), this));
    }

    addPromptBox(content, context_, tokens, this);
    addConfirmationHint(content, tokens.accentColor(style.accent), tokens, this);
    // Called once the body's layout is filled, as QScrollArea expects. It also turns on the body's
    // background filling, so the line that turns it off has to come afterwards.
    scroll_->setWidget(body_);
    // The panel paints its own rounded surface behind the content.
    body_->setAutoFillBackground(false);
}

// Shows a single item as one line. Several items get a button that switches between a one-line
// summary and the full list; itemsButton_, itemsSummary_ and itemLines_ are created only in that
// case.
void BridgeApprovalContextPanel::addWants(QVBoxLayout* content, const ApprovalPanelTokens& tokens) {
    if (context_.requestedItems.empty()) {
        return;
    }
    // The word in a column of its own; what is wanted reads from the
    // left across the rest of the width.
    auto* wants = new QHBoxLayout();
    wants->setSpacing(space::md);
    auto* word = caption(QStringLiteral("Wants"), tokens, this);
    word->setObjectName(QStringLiteral("wants"));
    word->setFixedWidth(wantsLabelWidth);
    wants->addWidget(word, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(space::sm);
    const auto leadingAligned = [](QLabel* line) {
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return line;
    };
    if (context_.requestedItems.size() == 1) {
        column->addWidget(leadingAligned(label(visible(requestedItemLine(context_.requestedItems.front())),
                                               tokens.textPrimary, tokens.bodyPixels, this)));
    } else {
        itemsButton_ = new QPushButton(this);
        itemsButton_->setFlat(true);
        // Its label starts where the single item's line would.
        itemsButton_->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
        itemsButton_->setAccessibleName(QStringLiteral("Wants"));
        connect(itemsButton_, &QPushButton::clicked, this, [this] { toggleItems(); });
        column->addWidget(itemsButton_, 0, Qt::AlignLeft);
        // An absent summary becomes an empty line rather than an error.
        itemsSummary_ = leadingAligned(
            caption(visible(requestedItemsSummary(context_.requestedItems).value_or("")), tokens, this));
        column->addWidget(itemsSummary_);
        itemLines_ = new QWidget(this);
        auto* lines = new QVBoxLayout(itemLines_);
        lines->setContentsMargins(0, 0, 0, 0);
        for (const auto& item : context_.requestedItems) {
            lines->addWidget(leadingAligned(
                label(visible(requestedItemLine(item)), tokens.textPrimary, tokens.bodyPixels, itemLines_)));
        }
        // Hidden from the start, since the list begins folded.
        itemLines_->hide();
        column->addWidget(itemLines_);
    }
    wants->addLayout(column, 1);
    content->addLayout(wants);
    // Sets the first state through toggleItems() itself: starting from true, the call flips it to
    // folded and fills in the button's text and accessible description. It must come after the
    // summary and the list exist, because toggleItems() uses both without checking.
    if (itemsButton_ != nullptr) {
        expanded_ = true;
        toggleItems();
    }
}

// Flips the state, then brings the texts, the visible part and the panel's size into line with it.
// It may run only when there are several items, since the widgets it touches do not exist
// otherwise.
void BridgeApprovalContextPanel::toggleItems() {
    expanded_ = !expanded_;
    const auto count = QString::number(context_.requestedItems.size());
    itemsButton_->setText(count + QStringLiteral(" items ") +
                          (expanded_ ? QStringLiteral("▾") : QStringLiteral("▸")));
    itemsButton_->setAccessibleDescription(
        expanded_ ? count + QStringLiteral(" items, expanded")
                  : count + QStringLiteral(" items, ") +
                        visible(requestedItemsSummary(context_.requestedItems).value_or("")));
    // Exactly one of the summary and the list is switched on at a time.
    itemsSummary_->setVisible(!expanded_);
    itemLines_->setVisible(expanded_);
    // Before the panel is on screen, as during construction, there is no position to keep, so it
    // just takes its size hint.
    if (!isWindow() || !isVisible()) {
        adjustSize();
        return;
    }
    // Grown or shrunk from its top edge, within the screen and its margin
    // off its bottom edge.
    int height = fittingHeight();
    QRect frame = geometry();
    // Falls back to the primary screen when the panel has none; with no screen at all only the
    // height changes.
    if (const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen()) {
        const QRect area = shown->availableGeometry();
        height = heightOnScreen(height, area);
        frame.setHeight(height);
        // The panel moves up only when its bottom would pass the margin. Suppose the area starts
        // at 0 and ends at 1080, the margin is 20 and the height 600: the lowest top allowed is
        // 460, so a panel at 500 moves to 460 and one at 100 stays. The outer maximum keeps the
        // top edge on the screen when the two limits conflict.
        frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - screenMargin - height)));
        // Likewise moved left only when its right edge would come closer to the screen's edge than
        // the margin.
        frame.moveLeft(std::min(frame.left(), area.right() + 1 - panelWidth - screenMargin));
    } else {
        frame.setHeight(height);
    }
    setGeometry(frame);
}

int BridgeApprovalContextPanel::fittingHeight() const {
    // The body's layout can be measured at the full panel width because the outer layout has no
    // margins.
    const auto* content = body_->layout();
    // Wrapped lines are measured at the panel's width: the size hint
    // measures them at a guessed width, taller than they are here, and that
    // slack would spread between the sections.
    return content->hasHeightForWidth() ? content->totalHeightForWidth(panelWidth)
                                        : body_->sizeHint().height();
}

// adjustSize() works from this, so the panel's natural size follows whether the list is open or
// folded.
QSize BridgeApprovalContextPanel::sizeHint() const {
    return {panelWidth, fittingHeight()};
}

void BridgeApprovalContextPanel::paintEvent(QPaintEvent*) {
    const auto tokens = ApprovalPanelTokens::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moved in by half a pixel on each side so that the one-pixel border runs along pixel centres;
    // on the edge itself half of it would be cut off and the rest blurred.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    painter.fillPath(path, tokens.surface);
    painter.setPen(QPen(tokens.border, 1));
    painter.drawPath(path);
}

void BridgeApprovalContextPanel::keyPressEvent(QKeyEvent* event) {
    // Uses the ordinary close(), so Escape counts as the person dismissing the panel and the
    // dismiss handler runs.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BridgeApprovalContextPanel::closeEvent(QCloseEvent* event) {
    // The handler is moved out and cleared before it is called, so a second close event cannot run
    // it again, and its captured values stay alive in the local copy even if the call changes this
    // panel's handler.
    if (!quiet_ && dismissed_) {
        auto dismissed = std::move(dismissed_);
        dismissed_ = nullptr;
        dismissed();
    }
    QWidget::closeEvent(event);
}

void BridgeApprovalContextPanel::closeQuietly() {
    // The flag has to be set before close(), because closeEvent() reads it during that call.
    quiet_ = true;
    close();
}

QtContextPanelPresenter::~QtContextPanelPresenter() {
    // Closed quietly because the dismiss handler erases from panels_, which would invalidate this
    // loop, and would call out from an object being destroyed. The panels are deleted later by the
    // event loop, not inside close().
    for (auto& [id, panel] : panels_) {
        panel->closeQuietly();
    }
}

void QtContextPanelPresenter::show(const BridgeApprovalPresentationContext& context,
                                   const platform::Uuid& requestID) {
    // A request has at most one panel: an earlier one with the same id is closed quietly before
    // the new one is built.
    close(requestID);
    // Which program asked for what, for the journal; panels show no
    // secrets, and the command lines they show may carry one an agent put
    // there itself, so this line masks them as the activity journals do.
    std::string shown = "Approval panel: " + context.title;
    for (const auto& detail : context.details) {
        // If the redactor returns nothing, the value is logged as empty instead of in its raw
        // form.
        shown +=
            "; " + detail.label + ": " + AgentCommandRedactor::redactedCommand(detail.value).value_or("");
    }
    log_.notice(shown);
    auto* panel = new BridgeApprovalContextPanel(context);
    // The id is captured by value because the caller's reference may be gone when the person
    // closes the panel. The entry is erased before dismissed_ is called, so the callback already
    // finds no panel for this request.
    panel->setDismissHandler([this, requestID] {
        panels_.erase(requestID);
        if (dismissed_) {
            dismissed_(requestID);
        }
    });
    panel->adjustSize();
    // Wrapped lines need the height they take at the panel's width, which
    // the size hint does not know.
    int height = std::max(panel->fittingHeight(), 1);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // The height is fitted to the available area; content beyond it is reached by scrolling.
        height = BridgeApprovalContextPanel::heightOnScreen(height, area);
        panel->resize(BridgeApprovalContextPanel::panelWidth, height);
        // On X11 we place it; a Wayland compositor places it itself.
        panel->move(area.right() + 1 - BridgeApprovalContextPanel::panelWidth -
                        BridgeApprovalContextPanel::screenMargin,
                    area.top() + BridgeApprovalContextPanel::screenMargin);
    } else {
        panel->resize(BridgeApprovalContextPanel::panelWidth, height);
    }
    panel->setWindowOpacity(1.0);
    panel->show();
    panel->raise();
    // The map does not own the panel, which deletes itself on closing. The entry is removed by the
    // dismiss handler when the person closes it, or by close() when the program does.
    panels_[requestID] = panel;
}

void QtContextPanelPresenter::close(const platform::Uuid& requestID) {
    const auto found = panels_.find(requestID);
    if (found == panels_.end()) {
        return;
    }
    auto* panel = found->second;
    // Erased before the panel closes, so panel() does not hand out one that is going away. The
    // close is quiet, so dismissed_ is not told about something the program did itself; an unknown
    // id is simply ignored.
    panels_.erase(found);
    panel->closeQuietly();
}

BridgeApprovalContextPanel* QtContextPanelPresenter::panel(const platform::Uuid& requestID) const {
    const auto found = panels_.find(requestID);
    return found == panels_.end() ? nullptr : found->second;
}

LoginPasswordDialog::LoginPasswordDialog(const QString& reason, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Quorvel"));
    // The dialog deletes itself once closed, so the typed text has to be read while finished is
    // being handled.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* why = new QLabel(reason, this);
    // The reason is shown literally, with no markup interpreted.
    why->setTextFormat(Qt::PlainText);
    why->setWordWrap(true);
    layout->addWidget(why);
    layout->addWidget(new QLabel(QStringLiteral("Enter your login password to allow this."), this));
    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setObjectName(QStringLiteral("password"));
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(360);
    // Key events go to the widget with the focus, so the filter sits on the dialog and on each
    // child. This has to come after the layout is complete, since findChildren() sees only widgets
    // that already exist.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

// Holds back Return, Enter and Escape when they are repeats of a key still held down, so a key
// pressed for something else does not answer the dialog as it appears. Other keys and events go on
// to QDialog untouched.
bool LoginPasswordDialog::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool answers =
        key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape;
    if (!answers) {
        return QDialog::eventFilter(watched, event);
    }
    if (type == QEvent::KeyRelease) {
        // Kept per key, so releasing Enter has no bearing on a later Escape.
        lastReleases_[key->key()] = key->timestamp();
        return QDialog::eventFilter(watched, event);
    }
    // The X server repeats a held key as a release and a press of the same
    // time; the toolkit marks the press only when both reached it together,
    // so the times are compared here as well.
    const auto released = lastReleases_.find(key->key());
    // A release at time 5000 followed by a press at 5000 is a repeat, while a press at 5120 is a
    // new one. A timestamp of 0 carries no time, so such a press is judged by the auto-repeat mark
    // alone.
    const bool repeated = key->isAutoRepeat() || (key->timestamp() != 0 && released != lastReleases_.end() &&
                                                  released->second == key->timestamp());
    if (!repeated) {
        return QDialog::eventFilter(watched, event);
    }
    // Logged once per dialog, because a held key would otherwise write a line for each repeat.
    if (!repeatLogged_) {
        repeatLogged_ = true;
        platform::Log("Approvals")
            .notice("The password dialog takes no key that was held down before it came up");
    }
    // Both steps are needed: returning true keeps the key from the watched widget, and accepting
    // it keeps Qt from offering it to the parent widget next.
    event->accept();
    return true;
}

QtPasswordField::~QtPasswordField() {
    for (auto& [field, dialog] : dialogs_) {
        // Disconnected first because close() can emit finished, whose handler erases from dialogs_
        // during this loop and calls the caller's callbacks.
        dialog->disconnect();
        dialog->close();
    }
}

bool QtPasswordField::canPresent() const {
    // Widgets need a QApplication; with no application object, or with only a core or GUI one, the
    // cast gives null and the answer is false.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Shows a dialog for the field and returns at once. The answer comes later through at most one of
// the two callbacks, and through neither if close() or the destructor ends the dialog first.
void QtPasswordField::open(std::uint64_t field, const std::string& reason,
                           std::function<void(platform::SecretBytes)> submitted,
                           std::function<void()> dismissed) {
    auto* dialog = new LoginPasswordDialog(visible(reason));
    dialogs_[field] = dialog;
    // The dialog is also the context object, so the connection and the callbacks it holds go away
    // with it.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [this, field, dialog, submitted = std::move(submitted),
                      dismissed = std::move(dismissed)](int result) {
                         // Nothing erased means close() has already taken the field back, so the
                         // result is dropped without a callback.
                         if (dialogs_.erase(field) == 0) {
                             return;
                         }
                         if (result == QDialog::Accepted) {
                             // The order matters: the bytes must be taken before the field is
                             // cleared, and the SecretBytes built from them before the array is
                             // overwritten with zeros.
                             QByteArray typed = dialog->field()->text().toUtf8();
                             dialog->field()->clear();
                             platform::SecretBytes password(
                                 std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())));
                             typed.fill(0);
                             submitted(std::move(password));
                         } else {
                             // Anything but acceptance ends here, including Cancel, Escape and
                             // closing the window.
                             dismissed();
                         }
                     });
    dialog->adjustSize();
    // Beside the approval panels, never over them: the person reads the
    // panel while typing the password.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect panels;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && dynamic_cast<BridgeApprovalContextPanel*>(window) != nullptr) {
                // Grows the rectangle to take in each visible panel; it starts out null, so the
                // first union is just that panel's frame.
                panels |= window->frameGeometry();
            }
        }
        // The owner is asked for only when no approval panel is on screen; otherwise the panels
        // decide the place.
        QWidget* owner = panels.isEmpty() && owner_ ? owner_() : nullptr;
        if (owner != nullptr && owner->isVisible()) {
            QWidget* window = owner->window();
            // Asking for the id makes Qt create the native window now. Before that windowHandle()
            // is null, and there would be nothing to set the transient parent on.
            dialog->winId();
            if (dialog->windowHandle() != nullptr && window->windowHandle() != nullptr) {
                dialog->windowHandle()->setTransientParent(window->windowHandle());
            }
            // The owner widget takes the part of the panels here, and the area is its window cut
            // to the primary screen, so a place beside, under or above it is sought within that
            // window.
            const QRect avoided(owner->mapToGlobal(QPoint(0, 0)), owner->size());
            const QRect area = window->frameGeometry().intersected(screen->availableGeometry());
            dialog->move(passwordDialogPosition(dialog->frameGeometry().size(), avoided, area));
        } else {
            // If there are no panels either, the rectangle is empty and the dialog is centred on
            // the screen.
            dialog->move(
                passwordDialogPosition(dialog->frameGeometry().size(), panels, screen->availableGeometry()));
        }
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Puts the cursor in the password field so the person can type straight away.
    dialog->field()->setFocus();
}

void QtPasswordField::close(std::uint64_t field) {
    const auto found = dialogs_.find(field);
    if (found == dialogs_.end()) {
        return;
    }
    auto* dialog = found->second;
    // Erased before closing, so the finished handler finds no entry and calls neither callback.
    // The pointer was copied out first because the erase invalidates the iterator.
    dialogs_.erase(found);
    dialog->close();
}

LoginPasswordDialog* QtPasswordField::dialog(std::uint64_t field) const {
    const auto found = dialogs_.find(field);
    return found == dialogs_.end() ? nullptr : found->second;
}

} // namespace quorvel
