/*
 * Builds the kit's Qt widgets and label helpers, and teaches Qt's accessibility layer how to read
 * them. Text comes in as std::string, is converted and then put into labels that take their font
 * and colour from KitTheme::current() when they are made, while the widgets that paint themselves
 * ask the theme again at each paint. The detail header is assembled from action descriptions into
 * buttons, and it measures those buttons on every resize to choose its arrangement. The
 * accessibility part works through dynamic properties: helpers mark a widget, and one factory
 * reads the marks when Qt asks for an element. That factory has to be installed once, and a mark
 * set late has to drop the element Qt already holds.
 */
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QRadialGradient>
#include <QStringList>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

// The plain text format makes Qt show angle brackets and ampersands as typed instead of guessing
// at markup. The theme colour is copied into the label's palette here, so a later change of theme
// reaches the label only if this is called again.
void styleLabel(QLabel& label, const FontToken& font, ColorToken color) {
    label.setTextFormat(Qt::PlainText);
    KitTheme::current().applyFont(label, font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, KitTheme::current().color(color));
    label.setPalette(palette);
}

// The height cap is computed from the font the label has now, so the font must be set first. With
// a line spacing of 17 and 3 lines the label stops at 51 pixels; a larger font set afterwards
// would show fewer lines.
void limitToLines(QLabel& label, int lines) {
    label.setWordWrap(true);
    // From the top, so that the lines cut off are the last ones, not half
    // of the first and half of the last.
    label.setAlignment((label.alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
    label.setMaximumHeight(QFontMetrics(label.font()).lineSpacing() * lines);
}

// Returns HTML, so the label that shows it must not be in the plain text format that styleLabel()
// sets. Splitting at the backticks puts the code at the odd indexes: "a `b` c" gives "a ", "b" and
// " c", and only "b" is wrapped. A backtick without a partner turns the rest of the text into
// code.
QString withCodeSpans(const QString& plain) {
    const QStringList parts = plain.split(QLatin1Char('`'));
    QString html;
    for (qsizetype index = 0; index < parts.size(); ++index) {
        // Escaping comes first: done later, it would also escape the tags added here and show them
        // as text.
        const QString part = parts[index].toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        html += index % 2 == 1 ? QStringLiteral("<code>") + part + QStringLiteral("</code>") : part;
    }
    return html;
}

// With no parent given, the label gets one when it is added to a layout that sits on a widget, and
// that widget then owns it.
QLabel* makeLabel(const std::string& text, const FontToken& font, ColorToken color, QWidget* parent) {
    auto* label = new QLabel(parent);
    styleLabel(*label, font, color);
    label->setText(plainText(text));
    return label;
}

// EmptyStateView.

EmptyStateView::EmptyStateView(EmptyStateContent placeholder, QWidget* parent)
    : QWidget(parent), placeholder_(std::move(placeholder)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::xxl));
    layout->setSpacing(space::xl);
    layout->addStretch();
    // The icon is copied into the painting function, which runs long after this constructor. The
    // brand colour is looked up at each paint.
    auto* tile =
        new PaintedBox(QSize(64, 64), [icon = placeholder_.icon](QPainter& painter, const QRectF& rect) {
            painting::iconTile(painter, rect, icon, KitTheme::current().color(ColorToken::brand));
        });
    layout->addWidget(tile, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::sm);
    title_ = makeLabel(placeholder_.title, Typography::issuerFont, ColorToken::textPrimary);
    title_->setAlignment(Qt::AlignHCenter);
    description_ = makeLabel(placeholder_.description, Typography::settingCaption, ColorToken::textSecondary);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setWordWrap(true);
    // At most 280 wide, and exactly as wide as a shorter text, so its
    // wrapped height is known.
    description_->setFixedWidth(
        std::min(static_cast<int>(EmptyStateContent::descriptionMaxWidth),
                 description_->fontMetrics().horizontalAdvance(description_->text()) + 4));
    texts->addWidget(title_, 0, Qt::AlignHCenter);
    texts->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addLayout(texts);
    // showsMainButton() has to imply that a title and a callable action are present, since both
    // are used below without a further check. The same holds for the secondary button.
    if (placeholder_.showsMainButton()) {
        auto* button = new GradientButton(EmptyStateContent::mainButtonSymbol,
                                          QString::fromStdString(*placeholder_.actionTitle), 16, {24, 12});
        QObject::connect(button, &QAbstractButton::clicked, [action = placeholder_.action] { action(); });
        main_ = button;
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    if (placeholder_.showsSecondaryButton()) {
        auto* button = new HoverGlassButton(placeholder_.secondarySystemImage,
                                            plainText(*placeholder_.secondaryActionTitle));
        // Without a background and in the brand colour, the second button reads as a link below
        // the filled main one.
        button->setShowsBackground(false);
        button->setForeground(ColorToken::brand);
        QObject::connect(button, &QAbstractButton::clicked,
                         [action = placeholder_.secondaryAction] { action(); });
        secondary_ = button;
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
}

// The mask cuts the widget down to its children, so that the empty space around them neither
// paints nor takes mouse events, and clicks there reach whatever lies behind.
void EmptyStateView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (auto* box = layout()) {
        // The layout normally places its children later, from a posted event. Running it now gives
        // the children their places for the new size; otherwise the mask would be taken from the
        // old ones.
        box->activate();
    }
    setMask(childrenRegion());
}

// CapsuleLabel.

CapsuleLabel* CapsuleLabel::rowChip(const std::string& text, QWidget* parent) {
    auto* chip = new CapsuleLabel(parent);
    chip->text_ = plainText(text);
    // The width is the padding on the left and again on the right, the height the padding above
    // and again below.
    chip->padding_ = {4, 2};
    return chip;
}

CapsuleLabel* CapsuleLabel::statBadge(const std::string& text, ColorToken color, QWidget* parent) {
    auto* badge = new CapsuleLabel(parent);
    badge->text_ = plainText(text);
    badge->color_ = color;
    badge->padding_ = {8, 3};
    // The text is painted rather than held by a child label, so assistive technology would find
    // nothing to read without this name.
    badge->setAccessibleName(badge->text_);
    return badge;
}

CapsuleLabel* CapsuleLabel::statBadge(std::int64_t count, ColorToken color, QWidget* parent) {
    return statBadge(statBadgeText(count), color, parent);
}

// A text 21.3 wide rounds up to 22 and becomes 23 with the spare pixel. With the stat badge's
// padding of 8 and 3 and a font 14 high, the hint is 39 by 20.
QSize CapsuleLabel::sizeHint() const {
    const QFontMetricsF badge(KitTheme::current().font(Typography::badge));
    // Rounded up, and a pixel more: the painter elides a text whose
    // fractional width the integer advance undercounts.
    const int width = static_cast<int>(std::ceil(badge.horizontalAdvance(text_))) + 1;
    const int height = QFontMetrics(KitTheme::current().font(Typography::badge)).height();
    return {width + 2 * padding_.width(), height + 2 * padding_.height()};
}

// The corner radius is half the height, which makes the ends full half circles at any size. Fill
// and text share one colour, the fill at an opacity of 0.12.
void CapsuleLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    painter.fillPath(painting::roundedRect(bounds, bounds.height() / 2),
                     KitTheme::current().color(color_, 0.12));
    const QColor foreground = KitTheme::current().color(color_);
    const QRectF inner =
        bounds.adjusted(padding_.width(), padding_.height(), -padding_.width(), -padding_.height());
    painter.setFont(KitTheme::current().font(Typography::badge));
    painter.setPen(foreground);
    // At the hinted size the text fits whole. Eliding matters when a layout gives the capsule less
    // than it asked for.
    painter.drawText(
        inner, Qt::AlignCenter,
        QFontMetrics(painter.font()).elidedText(text_, Qt::ElideRight, static_cast<int>(inner.width())));
}

// CrossScreenLink.

CrossScreenLink::CrossScreenLink(const std::string& title, const std::string& help,
                                 std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setText(plainText(title));
    // A Qt tooltip takes text that looks like markup for rich text, so the help is escaped for it.
    // The accessible description shows no markup and gets the plain form.
    setToolTip(escapedToolTip(help));
    setAccessibleDescription(plainText(help));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth() only when the policy has this flag. Without it a wrapped
    // title would get the height of one line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QObject::connect(this, &QAbstractButton::clicked, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

QSize CrossScreenLink::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
}

// The 10000 is only a bound too tall to matter, so that the width alone decides where the text
// wraps. The wrap flag must match the one in paintEvent(), or the reserved height would not suit
// the drawn lines.
int CrossScreenLink::heightForWidth(int width) const {
    return QFontMetrics(font()).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text()).height();
}

void CrossScreenLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(KitTheme::current().color(ColorToken::brand));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
}

// DelayedLoadingSkeletonView.

DelayedLoadingSkeletonView::DelayedLoadingSkeletonView(Scheduler& scheduler, std::uint64_t delayNanoseconds,
                                                       QWidget* skeleton, QWidget* parent)
    : QWidget(parent), model_(scheduler, delayNanoseconds), skeleton_(skeleton) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(skeleton_);
    // A child hidden explicitly stays hidden when its parent is shown, so the skeleton waits for
    // the model's signal.
    skeleton_->hide();
    model_.onReveal = [this] {
        // A fade needs a running animation; reduce motion shows it at once.
        skeleton_->show();
    };
}

// Hiding comes before appear(), so each new appearance starts blank, and a reveal made at once
// inside appear() would not be undone. Qt can also send show and hide events when a window is
// restored or minimised, and the wait then starts again.
void DelayedLoadingSkeletonView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    skeleton_->hide();
    model_.appear();
}

void DelayedLoadingSkeletonView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.disappear();
}

// Forms.

FormScreen::FormScreen(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(content);
    layout_->setContentsMargins(space::margins(space::xl));
    layout_->setSpacing(space::xl);
    // Spare height stays below the content instead of being spread between the cards.
    layout_->setAlignment(Qt::AlignTop);
    // QScrollArea needs the content to have its layout before it is handed over, and owns the
    // content from here on.
    setWidget(content);
    viewport()->setAutoFillBackground(false);
}

MacOSItemEditorScreen::MacOSItemEditorScreen(const std::string& title, const std::string& subtitle,
                                             QWidget* parent)
    : QScrollArea(parent), column_(new QWidget()) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* outer = new QWidget();
    auto* centring = new QHBoxLayout(outer);
    centring->setContentsMargins(0, 0, 0, 0);
    // An item with an alignment gets its size hint rather than the full cell, so the column's
    // width has to be fixed by resizeEvent().
    centring->addWidget(column_, 1, Qt::AlignHCenter | Qt::AlignTop);
    layout_ = new QVBoxLayout(column_);
    layout_->setContentsMargins(space::margins(space::xl, space::xxl));
    layout_->setSpacing(space::xl);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(space::xs);
    auto* titleLabel = makeLabel(title, Typography::issuerFont, ColorToken::textPrimary);
    titleLabel->setAccessibleDescription(QStringLiteral("heading"));
    heading->addWidget(titleLabel);
    heading->addWidget(makeLabel(subtitle, Typography::settingCaption, ColorToken::textSecondary));
    layout_->addLayout(heading);
    setWidget(outer);
}

// The width is taken from the viewport, which leaves out a vertical scroll bar that takes up
// space, so the column is centred in what is really visible. It is set anew on each resize because
// a fixed width does not follow the window.
void MacOSItemEditorScreen::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    column_->setFixedWidth(static_cast<int>(editorColumn(viewport()->width()).width));
}

// The caption sits above surface_, and rows go into card_, the layout inside it. card_ is built on
// surface_, so the class must declare surface_ first: members are initialised in the order of
// their declaration.
FormCard::FormCard(std::optional<std::string> title, QWidget* parent)
    : QWidget(parent), surface_(new QWidget(this)), card_(new QVBoxLayout(surface_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::sm);
    if (title) {
        caption_ = makeLabel(formCardCaption(*title), Typography::sectionHeader, ColorToken::textSecondary);
        // The font is read back after makeLabel() has applied the theme's, so that only the letter
        // spacing changes. Absolute spacing is counted in pixels.
        QFont font = caption_->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        caption_->setFont(font);
        layout->addWidget(caption_);
    }
    card_->setContentsMargins(space::margins(space::lg));
    card_->setSpacing(space::md);
    layout->addWidget(surface_);
}

// The card paints the background for its child surface_, using that child's geometry, so the
// caption above it stays on the bare background.
void FormCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(painting::roundedRect(QRectF(surface_->geometry()), DesignSystem::Radius::lg),
                     KitTheme::current().color(ColorToken::surfaceElevated));
}

QLabel* fieldLabel(const std::string& text, QWidget* parent) {
    return makeLabel(text, Typography::labelFont, ColorToken::textSecondary, parent);
}

// The field is taken over by the row: adding it to the layout makes it a child, deleted with the
// row.
QWidget* formRow(const std::string& label, QWidget* field, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::sm);
    layout->addWidget(fieldLabel(label));
    layout->addWidget(field);
    return row;
}

EditorTile::EditorTile(double minHeight, QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setMinimumHeight(static_cast<int>(minHeight) + 16);
    setViewportMargins(space::margins(space::sm + space::hairline, space::sm));
    viewport()->setAutoFillBackground(false);
    setBackgroundVisible(false);
    // The transparent base and the viewport without a fill let the glass from paintEvent() show
    // through; an opaque base would cover it when the viewport is drawn.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

// Draws the glass first and the text over it. The glass rectangle is the viewport grown by the
// margins set in the constructor, so the two sets of numbers must change together.
void EditorTile::paintEvent(QPaintEvent* event) {
    {
        // The block ends this painter before the base class opens its own on the viewport, as a
        // paint device takes only one active painter at a time.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painting::glass(
            painter,
            QRectF(viewport()->rect())
                .adjusted(-(space::sm + space::hairline), -space::sm, space::sm + space::hairline, space::sm),
            surfaces::liquidGlassControl(std::nullopt, false));
    }
    QPlainTextEdit::paintEvent(event);
}

ValueFieldRow::ValueFieldRow(const std::string& label, const std::string& value, Options options,
                             QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
    // One call decides the text to show, its colour and the accessible wording, so that what is
    // seen and what is read out come from the same inputs.
    const auto shown = valueFieldRowText(label, value, options.placeholder, options.valueColor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(options.contentInsets);
    row->setSpacing(space::md);
    auto* labelText = makeLabel(label, Typography::settingCaption, ColorToken::textSecondary);
    // With an elide mode the value stays on one line, and the scale of 1.0 means it is cut without
    // shrinking first. Otherwise it is an ordinary label that may wrap.
    value_ = options.singleLineElide
                 ? fittingLabel(shown.shown, options.valueFont, shown.color, 1.0, *options.singleLineElide)
                 : makeLabel(shown.shown, options.valueFont, shown.color);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value_->setWordWrap(!options.singleLineElide);
    // This comes after the wrap setting on purpose of order: limitToLines() turns wrapping on
    // itself, so a line limit wins over the line above.
    if (options.valueLineLimit) {
        limitToLines(*value_, *options.valueLineLimit);
    }
    // Stacked, the value sits under its label and the pair takes the spare width. In the other
    // layout a stretch between them pushes the value to the right edge.
    if (options.layout == ValueFieldRowLayout::stacked) {
        auto* stack = new QVBoxLayout();
        stack->setSpacing(space::hairline);
        stack->addWidget(labelText);
        stack->addWidget(value_);
        row->addLayout(stack, 1);
        row->addSpacing(space::md);
    } else {
        row->addWidget(labelText);
        row->addSpacing(space::lg);
        row->addStretch();
        value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value_);
    }
    if (accessory != nullptr) {
        row->addWidget(accessory);
    }
    setAccessibleName(QString::fromStdString(shown.accessibilityLabel));
}

// An empty action is allowed and gives a button that does nothing when clicked. The visible title
// and the accessible name are separate, so a short title can have a fuller spoken one.
HoverGlassButton* valueActionTextButton(const std::string& title, const std::string& accessibilityLabel,
                                        std::function<void()> action, QWidget* parent) {
    auto* button = new HoverGlassButton({}, plainText(title), parent);
    button->setShowsBackground(false);
    button->setForeground(ColorToken::textSecondary);
    button->setFontToken(Typography::settingCaption);
    button->setAccessibleName(plainText(accessibilityLabel));
    button->setFixedHeight(28);
    QObject::connect(button, &QAbstractButton::clicked, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    return button;
}

HoverGlassButton* valueActionIconButton(const std::string& systemName, const std::string& accessibilityLabel,
                                        std::optional<std::string> accessibilityHint,
                                        std::function<void()> action, QWidget* parent) {
    auto* button = new HoverGlassButton(systemName, {}, parent);
    button->setShowsBackground(false);
    button->setForeground(ColorToken::textSecondary);
    button->setIconOnly(true);
    button->setFixedContentSize(QSize(28, 28));
    button->setAccessibleName(plainText(accessibilityLabel));
    button->setAccessibleDescription(plainText(accessibilityHint.value_or("")));
    // A copy button says it copied: a check mark for a moment, then its own
    // symbol again.
    const bool copies = systemName == valueCopySymbol;
    // The caller's action runs first and the check mark follows. The action returns nothing, so
    // the mark confirms the click, not the outcome of the copy.
    QObject::connect(button, &QAbstractButton::clicked, button, [button, copies, action = std::move(action)] {
        if (action) {
            action();
        }
        if (!copies) {
            return;
        }
        button->setSystemName(valueCopiedSymbol);
        button->setForeground(ColorToken::success);
        button->setToolTip(QStringLiteral("Copied"));
        // Each click takes the next number, starting at 1 because an unset property reads as 0. If
        // a second click comes before the first timer ends, the property holds 2 when that timer
        // fires with 1, so it leaves the mark alone and the second timer restores the button after
        // its full time.
        const auto generation = button->property("quorvelCopies").toInt() + 1;
        button->setProperty("quorvelCopies", generation);
        // Passing the button as context drops the pending call if the button is deleted first, so
        // the captured pointer is not used after that.
        QTimer::singleShot(static_cast<int>(valueCopiedSeconds * 1000), button, [button, generation] {
            if (button->property("quorvelCopies").toInt() != generation) {
                return;
            }
            button->setSystemName(valueCopySymbol);
            button->setForeground(ColorToken::textSecondary);
            button->setToolTip({});
        });
    });
    return button;
}

// DetailHero.

namespace {

// A QFont is sized either in points or in pixels, and the unit not in use reads as -1, so the one
// in use is scaled. Pixel sizes are whole and are rounded down, 13 at 0.7 giving 9, and they stay
// at 1 or more because Qt refuses a size of zero.
QFont scaledFont(const QFont& font, double scale) {
    QFont smaller = font;
    if (font.pointSizeF() > 0) {
        smaller.setPointSizeF(font.pointSizeF() * scale);
    } else if (font.pixelSize() > 0) {
        smaller.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * scale))));
    }
    return smaller;
}

// Lays the text out as it would wrap at this width and returns the lines. Measuring and drawing
// both use it, so they agree on the breaks. A word wider than the line is broken inside rather
// than left to stick out.
QStringList wrappedLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line has no length until its width is set, so this must come before the text is read.
        // The width is at least 1 even for a label squeezed to nothing, and trimming removes the
        // space left at a break.
        line.setLineWidth(std::max(width, 1));
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

FittedLabelText fittedLabelText(const QString& text, const QFont& font, int width, double minimumScale,
                                Qt::TextElideMode mode) {
    const int full = QFontMetrics(font).horizontalAdvance(text);
    // The second test catches an empty text and keeps the division below away from zero.
    if (full <= width || full <= 0) {
        return {font, text};
    }
    const double scale = std::max(minimumScale, static_cast<double>(std::max(width, 0)) / full);
    const QFont smaller = scaledFont(font, scale);
    // Eliding runs even when the scale should be enough, as a font's widths do not shrink in exact
    // proportion. A text that fits comes back unchanged.
    return {smaller, QFontMetrics(smaller).elidedText(text, mode, std::max(width, 0))};
}

// Tries the full size, then smaller sizes, and cuts only at the smallest one. With one line or
// fewer it hands over to the single-line version, which can compute its scale directly instead of
// searching.
FittedLabelText fittedLabelText(const QString& text, const QFont& font, int width, int maxLines,
                                double minimumScale, Qt::TextElideMode mode) {
    if (maxLines <= 1) {
        return fittedLabelText(text, font, width, minimumScale, mode);
    }
    const auto fits = [&](const QString& shown, const QFont& at) {
        return wrappedLines(shown, at, width).size() <= maxLines;
    };
    if (fits(text, font)) {
        return {font, text};
    }
    // Shrinks in steps of 5 % before anything is cut.
    QFont smaller = font;
    // Whole percents keep the steps exact. A minimum of 0.7 tries 95, 90, 85, 80, 75 and 70; a
    // minimum of 1.0 tries none, and the text goes straight to cutting at full size.
    for (int percent = 95; percent >= static_cast<int>(std::ceil(minimumScale * 100)); percent -= 5) {
        smaller = scaledFont(font, percent / 100.0);
        if (fits(text, smaller)) {
            return {smaller, text};
        }
    }
    // The minimum is set again because it need not be a multiple of 5: with 0.72 the loop ends at
    // 75.
    smaller = scaledFont(font, minimumScale);
    // The longest cut that still wraps onto the lines allowed.
    const QFontMetrics metrics(smaller);
    // The shortest cut is the starting answer, so there is a result even when no candidate fits.
    QString best = metrics.elidedText(text, mode, 0);
    int low = 0;
    int high = metrics.horizontalAdvance(text);
    // A binary search over the pixel width granted to the elided text, relying on a larger grant
    // not giving a shorter text. From 0 to 600 it tries 300; if that fits it goes on with 301 to
    // 600, otherwise with 0 to 299. About ten layouts settle it, where trying every width would
    // take hundreds.
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const QString candidate = metrics.elidedText(text, mode, middle);
        if (fits(candidate, smaller)) {
            best = candidate;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return {smaller, best};
}

namespace {

// A label that gives up width by shrinking its text and then eliding it,
// instead of being cut off mid-letter by its layout; wrapping, it holds to
// its lines.
class FittingLabel final : public QLabel {
public:
    // Fewer than one line counts as one. More than one switches wrapping on, and the other methods
    // choose between the two modes by maxLines_ alone.
    FittingLabel(double minimumScale, Qt::TextElideMode mode, int maxLines)
        : minimumScale_(minimumScale), mode_(mode), maxLines_(std::max(maxLines, 1)) {
        setWordWrap(maxLines_ > 1);
    }

    // A minimum width of zero lets the layout squeeze the label, which is what makes paintEvent()
    // shrink and cut the text. QLabel's own minimum would hold the layout open.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override {
        if (maxLines_ == 1) {
            return QLabel::sizeHint();
        }
        const QMargins margins = contentsMargins();
        // Asks for the whole text on one line. A wrapping QLabel would instead suggest a narrower
        // block of several lines, and so wrap where there is room.
        const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
        return {width, heightForWidth(width)};
    }
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    // Repeats the fitting that paintLines() does, so the reserved height matches the lines and the
    // possibly smaller font that get drawn. Without lines it still returns the height of one.
    int heightForWidth(int width) const override {
        if (maxLines_ == 1) {
            return QLabel::heightForWidth(width);
        }
        const QMargins margins = contentsMargins();
        const int inner = width - margins.left() - margins.right();
        const auto fitted = fittedLabelText(text(), font(), inner, maxLines_, minimumScale_, mode_);
        const auto lines = wrappedLines(fitted.text, fitted.font, inner).size();
        return static_cast<int>(std::max<qsizetype>(lines, 1)) * QFontMetrics(fitted.font).lineSpacing() +
               margins.top() + margins.bottom();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect area = contentsRect();
        if (maxLines_ > 1) {
            paintLines(area);
            return;
        }
        // A text that fits is left to QLabel, which also draws its selection.
        if (QFontMetrics(font()).horizontalAdvance(text()) <= area.width()) {
            QLabel::paintEvent(event);
            return;
        }
        // Only the drawing is shortened. text() keeps the full string, so each new width is fitted
        // from the original and not from an earlier cut.
        const auto fitted = fittedLabelText(text(), font(), area.width(), minimumScale_, mode_);
        QPainter painter(this);
        painter.setFont(fitted.font);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, fitted.text);
    }

private:
    void paintLines(const QRect& area) {
        const auto fitted = fittedLabelText(text(), font(), area.width(), maxLines_, minimumScale_, mode_);
        const auto lines = wrappedLines(fitted.text, fitted.font, area.width());
        const int lineHeight = QFontMetrics(fitted.font).lineSpacing();
        // In a very narrow label even the shortest cut may need more lines than allowed, and the
        // surplus is not drawn.
        const auto count = static_cast<int>(std::min<qsizetype>(lines.size(), maxLines_));
        QPainter painter(this);
        painter.setFont(fitted.font);
        painter.setPen(palette().color(QPalette::WindowText));
        // Centres the block of lines: two lines of 20 in an area 60 high start 10 down. If the
        // area is too low the offset stays at 0, so the first line is kept and the last ones are
        // cut.
        int y = area.top() + std::max(0, (area.height() - count * lineHeight) / 2);
        for (int index = 0; index < count; ++index) {
            // Each line is drawn as a single line, so Qt does not wrap it a second time. The
            // label's horizontal alignment is kept, while the vertical place comes from y.
            painter.drawText(QRect(area.left(), y, area.width(), lineHeight),
                             static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter |
                                 Qt::TextSingleLine,
                             lines[index]);
            y += lineHeight;
        }
    }

    double minimumScale_;
    Qt::TextElideMode mode_;
    int maxLines_;
};

} // namespace

// The font is set before the text is first measured. The label has no parent until a layout takes
// it in.
QLabel* fittingLabel(const std::string& text, const FontToken& font, ColorToken color, double minimumScale,
                     Qt::TextElideMode mode, int maxLines) {
    auto* label = new FittingLabel(minimumScale, mode, maxLines);
    styleLabel(*label, font, color);
    label->setText(plainText(text));
    return label;
}

// Takes over the icon, the buttons and the footer through its layouts. The icon and each button
// must be real widgets, while the footer may be null, which also leaves out the divider. What is
// built here is side by side, and arrange() decides anew at each resize.
DetailHero::DetailHero(const std::string& title, std::optional<std::string> subtitle, QWidget* icon,
                       std::vector<HoverGlassButton*> actions, QWidget* footer, QWidget* parent)
    : QWidget(parent),
      // The title may shrink to 70 % of its size and is then cut in its middle.
      title_(fittingLabel(title, Typography::heroLabel, ColorToken::textPrimary, 0.7, Qt::ElideMiddle,
                          detailHeroTitleLineLimit(title))),
      identity_(new QWidget()), actionsBox_(new QWidget()), actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::xl));
    layout->setSpacing(space::lg);
    // Narrower than its side-by-side arrangement is when it stacks.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    top_ = new QBoxLayout(QBoxLayout::LeftToRight);
    top_->setSpacing(space::lg);
    auto* identity = new QHBoxLayout(identity_);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(space::lg);
    icon->setFixedSize(64, 64);
    identity->addWidget(icon);
    auto* column = new QVBoxLayout();
    // The stretches above and below the two texts share the spare height equally.
    column->setSpacing(space::xs);
    // Title and subtitle stay together, centred beside the taller icon.
    column->addStretch(1);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title_->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(title_);
    if (subtitle) {
        subtitle_ = fittingLabel(*subtitle, Typography::settingCaption, ColorToken::textSecondary, 1.0,
                                 Qt::ElideRight);
        column->addWidget(subtitle_);
    }
    column->addStretch(1);
    identity->addLayout(column, 1);
    auto* actionsLayout = new QHBoxLayout(actionsBox_);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(space::sm);
    for (auto* action : actions_) {
        actionsLayout->addWidget(action);
        // Remembers the buttons that came with a label, as arrange() switches only those. A button
        // that should always be an icon must therefore be set so before it is passed in.
        if (!action->isIconOnly()) {
            labelledActions_.push_back(action);
        }
    }
    top_->addWidget(identity_, 1);
    top_->addWidget(actionsBox_, 0);
    layout->addLayout(top_);
    if (footer != nullptr) {
        auto* divider = new QFrame();
        divider->setFrameShape(QFrame::NoFrame);
        divider->setFixedHeight(1);
        // The stylesheet stores the colour as it is now, so this line, unlike the painted
        // background, keeps it when the theme changes.
        divider->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                                   .arg(KitTheme::current().color(ColorToken::separator).name()));
        layout->addWidget(divider);
        layout->addWidget(footer);
    }
}

// Works out the widths needed with labels and with icons only, lets detailHeroArrangement()
// choose, and applies the choice. A hero 700 wide offers 652; with a subtitle 300 wide, the
// labelled form needs 380 for the identity, 16 for the gap and the width of the labelled buttons.
void DetailHero::arrange(int width) {
    const int available = width - 48;
    // The icon, the gap and the title column at its ideal width, whatever
    // the title's length.
    constexpr int identityWidth = 64 + space::lg + 160;
    // The subtitle takes one line at its own size: the labels give way
    // before it is cut (it is cut, not stacked, when icons leave too little).
    int labelledIdentityWidth = identityWidth;
    if (subtitle_ != nullptr) {
        labelledIdentityWidth = std::max(labelledIdentityWidth,
                                         subtitle_->fontMetrics().horizontalAdvance(subtitle_->text()) + 80);
    }
    // The box can report a width only for the state its buttons are in, so they are switched to
    // labels, measured, switched to icons and measured again. This relies on setIconOnly() making
    // the layout discard its cached size.
    for (auto* action : labelledActions_) {
        action->setIconOnly(false);
    }
    const int full = labelledIdentityWidth + 16 + actionsBox_->sizeHint().width();
    for (auto* action : labelledActions_) {
        action->setIconOnly(true);
    }
    // This sum uses the plain identity width, without the subtitle, so a long subtitle can cost
    // the buttons their labels but does not cause stacking.
    const int iconsOnly = identityWidth + 16 + actionsBox_->sizeHint().width();
    arrangement_ = detailHeroArrangement(available, full, iconsOnly);
    // The measuring left these buttons as icons, so their state is set again here. Labels come
    // back only side by side; the stacked form uses icons too.
    for (auto* action : labelledActions_) {
        action->setIconOnly(arrangement_ != DetailHeroArrangement::sideBySide);
    }
    top_->setDirection(arrangement_ == DetailHeroArrangement::stacked ? QBoxLayout::TopToBottom
                                                                      : QBoxLayout::LeftToRight);
    // The actions keep their own size in every arrangement.
    top_->setAlignment(actionsBox_,
                       arrangement_ == DetailHeroArrangement::stacked ? Qt::AlignLeft : Qt::AlignVCenter);
}

// The layout's own minimum width would be that of the current arrangement, and the pane could then
// not become narrow enough for the next one. The fixed 160 leaves the choice to arrange().
QSize DetailHero::minimumSizeHint() const {
    return {160, QWidget::minimumSizeHint().height()};
}

// The choice depends on the width and the contents, not on the arrangement before it, so growing
// and shrinking back to one width ends in the same form.
void DetailHero::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width());
}

void DetailHero::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto shape = painting::roundedRect(QRectF(rect()), 20);
    painter.fillPath(shape, KitTheme::current().color(ColorToken::surfaceElevated));
    // The glow starts at the top left corner at an opacity of 0.24, falls to 0.06 at 260 pixels
    // and is gone at 520. Filling the same rounded shape keeps it inside the corners.
    QRadialGradient glow(QPointF(0, 0), 520);
    glow.setColorAt(0, KitTheme::current().color(ColorToken::brand, 0.24));
    glow.setColorAt(0.5, KitTheme::current().color(ColorToken::brand, 0.06));
    glow.setColorAt(1, Qt::transparent);
    painter.fillPath(shape, glow);
}

// The state is read once, when the button is made. A click runs the action but does not change the
// symbol, so a new state needs a new button.
HoverGlassButton* detailFavoriteButton(bool isFavorite, std::function<void()> action, QWidget* parent) {
    const auto text = detailFavoriteButtonText(isFavorite);
    auto* button = new HoverGlassButton(text.systemImage, QString::fromStdString(text.title), parent);
    button->setIconOnly(true);
    button->setForeground(text.color);
    button->setToolTip(QString::fromStdString(text.toolTip));
    button->setAccessibleName(QString::fromStdString(text.title));
    QObject::connect(button, &QAbstractButton::clicked, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    return button;
}

// Turns each action description into a button, in the order given, and passes them on with an icon
// and a footer. The favourite has its own maker because its symbol and colour depend on the state.
DetailHero* vaultDetailHeader(const VaultDetailHeaderInputs& inputs, QWidget* parent, QWidget* usageStrip) {
    std::vector<HoverGlassButton*> buttons;
    for (const auto& action : vaultDetailHeaderActions(inputs)) {
        HoverGlassButton* button = nullptr;
        if (action.kind == DetailHeaderAction::Kind::favorite) {
            button = detailFavoriteButton(inputs.isFavorite, action.action);
        } else {
            button = new HoverGlassButton(action.systemImage, QString::fromStdString(action.title));
            button->setEnabled(action.enabled);
            // This must be settled before DetailHero is built, since its constructor sorts the
            // buttons by it.
            button->setIconOnly(action.iconOnlyAlways);
            button->setAccessibleName(QString::fromStdString(action.accessibilityLabel));
            // The property is set even for an empty value, and the accessibility factory asks only
            // whether it is set, so these buttons get the element that reports a value.
            button->setProperty("quorvelAccessibleValue", QString::fromStdString(action.accessibilityValue));
            button->setAccessibleDescription(QString::fromStdString(action.accessibilityHint));
            button->setToolTip(QString::fromStdString(action.toolTip));
            if (action.kind == DetailHeaderAction::Kind::remove) {
                button->setForeground(ColorToken::destructive);
            }
            if (action.kind == DetailHeaderAction::Kind::moreActions) {
                // Both are copied for the click handler, which runs long after the loop variable
                // and the inputs are gone.
                const bool editDisabled = inputs.editDisabled;
                auto run = action.action;
                QObject::connect(button, &QAbstractButton::clicked, [button, editDisabled, run] {
                    // The menu is built at each click and lives only while exec() waits for it to
                    // close. It opens at the button's lower left corner.
                    QMenu menu(button);
                    populateMenu(
                        menu, {MenuEntry::button(ConvertToAPIKeyCommand::title,
                                                 ConvertToAPIKeyCommand::systemImage, run, !editDisabled)});
                    menu.exec(button->mapToGlobal(QPoint(0, button->height())));
                });
            } else if (action.action) {
                QObject::connect(button, &QAbstractButton::clicked, [run = action.action] { run(); });
            }
        }
        buttons.push_back(button);
    }
    // The inputs are captured by value because the tile is painted again and again after this
    // function has returned.
    auto* icon = new PaintedBox(QSize(64, 64), [inputs](QPainter& painter, const QRectF& rect) {
        painting::iconTile(painter, rect, inputs.systemName, KitTheme::current().color(inputs.color));
    });
    // A strip passed in wins over one made from the item's ID. With neither, an empty widget
    // stands in, so the footer is not null and the divider is drawn in each case.
    QWidget* footer = usageStrip != nullptr ? usageStrip
                      : inputs.usageItemID
                          ? static_cast<QWidget*>(new VaultItemUsageStrip(*inputs.usageItemID))
                          : new QWidget();
    return new DetailHero(inputs.title, inputs.subtitle, icon, std::move(buttons), footer, parent);
}

VaultItemUsageStrip::VaultItemUsageStrip(platform::Uuid itemID, QWidget* parent)
    : QWidget(parent), itemID_(itemID) {
    setObjectName(QStringLiteral("VaultItemUsageStrip"));
}

namespace {

// A date that asks for its width on one line and wraps only when the pane
// has less: a wrapping label alone guesses a quarter of eighty characters,
// which broke a date with a two-digit hour in the widest pane.
class FooterDateLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const QSize wrapped = QLabel::sizeHint();
        const QMargins margins = contentsMargins();
        const int oneLine =
            fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
        // The height is asked for at the width returned. The base hint's height belongs to its
        // narrower shape and could reserve a second line that stays empty.
        return {std::max(wrapped.width(), oneLine), heightForWidth(std::max(wrapped.width(), oneLine))};
    }
};

} // namespace

QWidget* vaultDetailMetadataFooterView(platform::Date createdAt, std::optional<platform::Date> modifiedAt,
                                       std::optional<platform::Date> expiresAt, QWidget* parent) {
    auto* footer = new QWidget(parent);
    auto* layout = new QVBoxLayout(footer);
    layout->setSpacing(space::lg);
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                               .arg(KitTheme::current().color(ColorToken::separator).name()));
    layout->addWidget(divider);
    auto* row = new QHBoxLayout();
    row->setSpacing(space::xxl);
    for (const auto& entry : vaultDetailMetadataFooter(createdAt, modifiedAt, expiresAt)) {
        auto* column = new QVBoxLayout();
        column->setSpacing(space::xs);
        auto* label = makeLabel(entry.label, Typography::settingCaption, ColorToken::textSecondary);
        auto* value = new FooterDateLabel();
        styleLabel(*value, Typography::labelFont, ColorToken::textPrimary);
        value->setText(plainText(entry.value));
        // A date written on one line would set the pane's narrowest width by
        // its text: "10:12" is wider than "6:20", and the pane grew past the
        // window's edge as the day went on.
        value->setWordWrap(true);
        // The caption becomes the name and the date the value, so a screen reader gets both from
        // this one label. The property is what accessibleValueFactory() looks for.
        value->setAccessibleName(QString::fromStdString(entry.label));
        value->setProperty("quorvelAccessibleValue", QString::fromStdString(entry.value));
        column->addWidget(label);
        column->addWidget(value);
        row->addLayout(column);
    }
    row->addStretch();
    layout->addLayout(row);
    return footer;
}

// DebugLogView.

DebugLogView::DebugLogView(UILogger& logger, QWidget* parent)
    : QWidget(parent), logger_(logger), list_(new QListWidget(this)) {
    setWindowTitle(QStringLiteral("Debug Logs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    list_->setWordWrap(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // The logger has room for one callback, so one view at a time can follow it, and a second view
    // would take the place of the first. The logger is held by reference and must outlive the
    // view.
    logger_.onChange = [this] { reload(); };
    reload();
}

DebugLogView::~DebugLogView() {
    // The callback captures this view, so it is cleared before the view goes; a later log entry
    // would otherwise call into a deleted object.
    logger_.onChange = nullptr;
}

// Rebuilds the whole list from the logger's entries at each change. It touches widgets, so the
// logger must call it on the GUI thread.
void DebugLogView::reload() {
    list_->clear();
    for (const auto& entry : logger_.logs()) {
        // Qt counts in milliseconds, so 1.5 seconds becomes 1500. Only the local time of day is
        // shown, without the date.
        const auto time = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(platform::secondsSince1970(entry.timestamp) * 1000));
        auto* item = new QListWidgetItem(QLocale().toString(time.time(), QLocale::ShortFormat) +
                                         QStringLiteral("  ") + plainText(entry.message));
        item->setForeground(KitTheme::current().color(logEntryColor(entry.type)));
        item->setFont(KitTheme::current().font(Typography::settingCaption));
        list_->addItem(item);
    }
}

TintedPanel::TintedPanel(ColorToken color, double opacity, double radius, QWidget* parent)
    : QWidget(parent), color_(color), opacity_(opacity), radius_(radius) {}

// The panel reads its colour when it paints, so a change needs a repaint, which update()
// schedules.
void TintedPanel::setTint(ColorToken color) {
    color_ = color;
    update();
}

void TintedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each side is drawn in by half a pixel, so a panel of 100 by 40 fills 99 by 39.
    painter.fillPath(painting::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_),
                     KitTheme::current().color(color_, opacity_));
}

// Accessible values.

namespace {

// Serves two kinds of widget. One with only the value property reads that text out and keeps its
// usual role. One that also names a resize handle acts as a slider, with a number, a range and
// step actions, all passed on to the handle.
class AccessibleValueWidget final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleValueWidget(QWidget* widget) : QAccessibleWidget(widget) {}
    QAccessible::Role role() const override {
        return adjustable() != nullptr ? QAccessible::Slider : QAccessibleWidget::role();
    }
    // The cast is needed because the class has two bases, and the value part sits at a different
    // address from the element itself. It is offered only with a handle, so a text value is not
    // presented as a number.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && adjustable() != nullptr) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    // An adjustable element's width, as a number within its range.
    QVariant currentValue() const override {
        const auto* handle = adjustable();
        return handle != nullptr ? QVariant(handle->currentWidth()) : QVariant();
    }
    // The width changes through the increase and decrease actions alone,
    // a step at a time, as a drag changes it.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override {
        const auto* handle = adjustable();
        return handle != nullptr ? QVariant(handle->range().upper) : QVariant();
    }
    QVariant minimumValue() const override {
        const auto* handle = adjustable();
        return handle != nullptr ? QVariant(handle->range().lower) : QVariant();
    }
    QVariant minimumStepSize() const override { return ResizableHandle::accessibilityStep; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            // The property is read at each query, so a new value shows without a new element.
            return widget()->property("quorvelAccessibleValue").toString();
        }
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (adjustable() != nullptr) {
            names << increaseAction() << decreaseAction();
        }
        return names;
    }
    // The two step actions go to the handle, and any other name falls through to the usual widget
    // actions, such as setting the focus.
    void doAction(const QString& name) override {
        if (auto* handle = adjustable()) {
            if (name == increaseAction() || name == decreaseAction()) {
                handle->adjust(name == increaseAction() ? ResizableHandle::Adjustment::increment
                                                        : ResizableHandle::Adjustment::decrement);
                return;
            }
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // Yields null when the property is unset or holds something other than a resize handle, and
    // the callers treat that as not adjustable. The property stores a plain pointer, so the handle
    // has to live as long as the widget that names it.
    ResizableHandleWidget* adjustable() const {
        return dynamic_cast<ResizableHandleWidget*>(
            widget()->property(accessibleAdjustableProperty).value<QObject*>());
    }
};

constexpr const char* accessibleHiddenProperty = "quorvelAccessibleHidden";
constexpr const char* accessibleHeadingProperty = "quorvelAccessibleHeading";

// A label read as a heading: its text is its name.
class AccessibleHeading final : public QAccessibleWidget {
public:
    explicit AccessibleHeading(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Heading) {}
    QString text(QAccessible::Text kind) const override {
        // An accessible name set on the widget takes precedence. Only without one does the label's
        // text serve as the name.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) {
                return label->text();
            }
        }
        return QAccessibleWidget::text(kind);
    }
};
constexpr const char* accessibleHostProperty = "quorvelAccessibleHost";

// A widget that holds a divider or children left out: its children without
// the divider's drawn line, which the grab area over it stands for, without
// a grab area that is not shown (the divider of a hidden screen), and
// without those marked to be left out.
class AccessibleFilteringHost final : public QAccessibleWidget {
public:
    explicit AccessibleFilteringHost(QWidget* widget) : QAccessibleWidget(widget) {}
    // Count, child and index all go through listed(), so they share one numbering. Of four
    // children with the second and third left out, the count is 2 and the fourth child has index
    // 1.
    int childCount() const override { return static_cast<int>(listed().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto children = listed();
        return index >= 0 && index < children.size() ? children[index] : nullptr;
    }
    // A child that was left out is not in the list and gives -1, Qt's answer for an unknown child.
    // The const is cast away only to compare pointers.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(listed().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    // The list is made anew at each call, because marks and visibility can change between two
    // queries.
    QList<QAccessibleInterface*> listed() const {
        QList<QAccessibleInterface*> children;
        // The class name in front is essential: the plain virtual calls would come back to this
        // class and recurse through listed() without end.
        for (int index = 0; index < QAccessibleWidget::childCount(); ++index) {
            auto* child = QAccessibleWidget::child(index);
            auto* shown = child != nullptr ? qobject_cast<QWidget*>(child->object()) : nullptr;
            // Children that are not widgets are dropped as well. The visibility test applies only
            // to a widget that names a handle; other hidden children stay in the list, as Qt's own
            // element would have them.
            if (shown == nullptr || dynamic_cast<ResizableHandleWidget*>(shown) != nullptr ||
                shown->property(accessibleHiddenProperty).toBool() ||
                (shown->property(accessibleAdjustableProperty).isValid() && !shown->isVisible())) {
                continue;
            }
            children.push_back(child);
        }
        return children;
    }
};

// Looks at direct children only, so a divider deeper down marks its own parent and not the widgets
// above it.
bool holdsDivider(const QWidget& widget) {
    return std::ranges::any_of(widget.children(), [](const QObject* child) {
        return dynamic_cast<const ResizableHandleWidget*>(child) != nullptr;
    });
}

// The order decides when a widget matches more than once: a value comes before a card list, then a
// heading, then a filtering host. A host that also carries a value therefore gets no filtering.
// Null tells Qt to go on to its other factories and its standard elements.
QAccessibleInterface* accessibleValueFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && widget->property("quorvelAccessibleValue").isValid()) {
        return new AccessibleValueWidget(widget);
    }
    if (auto* cards = widget != nullptr ? accessibleCardList(widget) : nullptr) {
        return cards;
    }
    if (widget != nullptr && widget->property(accessibleHeadingProperty).toBool()) {
        return new AccessibleHeading(widget);
    }
    if (widget != nullptr && (holdsDivider(*widget) || widget->property(accessibleHostProperty).toBool())) {
        return new AccessibleFilteringHost(widget);
    }
    return nullptr;
}

} // namespace

namespace {

// An element made for `object` before it was marked (a widget made while
// assistive technology listens has one at once) is of the plain kind: it
// goes, and the next query makes one of kind `Element`.
template <class Element>
void dropElementMadeBefore(QObject& object) {
    // The query makes an element if there is none yet. As the mark is already set, a fresh one is
    // of the right kind and stays, and only an older one of another kind is deleted. Callers must
    // therefore set their property before they call this.
    if (auto* made = QAccessible::queryAccessibleInterface(&object);
        made != nullptr && dynamic_cast<Element*>(made) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

} // namespace

// The mark matters only to the factory, so installAccessibleValues() must have run before the
// label's next element is made.
void readAsHeading(QLabel& label) {
    label.setProperty(accessibleHeadingProperty, true);
    dropElementMadeBefore<AccessibleHeading>(label);
}

// Marks the child and makes its parent a filtering host, since it is the parent's element that
// lists children. The child must already sit in its final parent: with none, only the child is
// marked, and a parent it gets later is not made a host by this call.
void leaveOutOfAccessibility(QWidget& child) {
    child.setProperty(accessibleHiddenProperty, true);
    auto* parent = child.parentWidget();
    // A parent that is already a host needs nothing more, as listed() reads the child's mark at
    // the next query.
    if (parent == nullptr || parent->property(accessibleHostProperty).toBool()) {
        return;
    }
    parent->setProperty(accessibleHostProperty, true);
    dropElementMadeBefore<AccessibleFilteringHost>(*parent);
}

// Call it on the GUI thread before the marks are needed. Further calls do nothing, so each place
// that needs the factory may call it.
void installAccessibleValues() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(accessibleValueFactory);
        installed = true;
    }
}

} // namespace quorvel
