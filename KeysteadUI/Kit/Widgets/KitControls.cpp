/*
 * Paints and wires a set of small Qt widgets: glass and gradient buttons, menu buttons, icon
 * tiles, a search field, a panel resize handle and a list header that wraps. User events change a
 * flag or value and call update(), and the next paintEvent turns that state into a look through
 * the surfaces, painting and symbols helpers, with colours from KitTheme::current(). Results go
 * back to the caller through std::function callbacks, and menus ask such a callback for their
 * entries as they open. The list header measures its buttons through the same flow layout that
 * later places them, so fitting and placement agree. Window limits for sheets are applied on a
 * later event-loop turn.
 */
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QAccessible>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {} // namespace

PaintedBox::PaintedBox(QSize size, Painter painter, QWidget* parent)
    : QWidget(parent), painter_(std::move(painter)) {
    setFixedSize(size);
    // Clicks and moves pass through to the widget beneath, so a drawn icon never takes input from
    // the control that holds it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PaintedBox::paintEvent(QPaintEvent*) {
    // A box built with an empty callback stays blank. The callback gets the box's own rectangle,
    // starting at (0, 0), and a painter that ends with this event, so it must not keep the
    // painter.
    if (painter_) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter_(painter, QRectF(rect()));
    }
}

// HoverGlassButton.

HoverGlassButton::HoverGlassButton(std::string systemName, QString title, QWidget* parent)
    : QAbstractButton(parent), systemName_(std::move(systemName)) {
    setText(title);
    // The accessible name is a copy of the title taken here. It still names the button when only
    // the icon is drawn, and a later setText() leaves it as it was.
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
}

// Tint and background alter pixels but not sizeHint(), so a repaint is enough and the layout is
// left alone.
void HoverGlassButton::setTint(std::optional<ColorRef> tint) {
    tint_ = tint;
    update();
}
void HoverGlassButton::setShowsBackground(bool shows) {
    showsBackground_ = shows;
    update();
}
void HoverGlassButton::setForeground(std::optional<ColorToken> color) {
    foreground_ = color;
    update();
}
void HoverGlassButton::setFontToken(FontToken token) {
    font_ = token;
    updateGeometry();
}
void HoverGlassButton::setIconOnly(bool iconOnly) {
    iconOnly_ = iconOnly;
    // Dropping the title narrows the size hint as well as changing the picture, so the layout must
    // be told and the button repainted.
    updateGeometry();
    update();
}
// A set size replaces the whole measured hint, padding included; nullopt goes back to measuring
// the font, icon and title.
void HoverGlassButton::setFixedContentSize(std::optional<QSize> size) {
    fixedContent_ = size;
    updateGeometry();
}
void HoverGlassButton::setSystemName(std::string systemName) {
    systemName_ = std::move(systemName);
    update();
}

// Worked out afresh from the live button state, so enabling, pressing, hovering, tint and
// background need no cached look to keep in step.
HoverGlass HoverGlassButton::glassState() const {
    return surfaces::hoverableControl(isEnabled(), isDown(), hovering_, tint_, showsBackground_);
}

QSize HoverGlassButton::sizeHint() const {
    if (fixedContent_) {
        return *fixedContent_;
    }
    const QFontMetrics metrics(KitTheme::current().font(font_));
    // With a font 17 high and a title 50 wide, the icon is 15, the width 16 + 15 + 6 + 50 = 87 and
    // the height 17 + 12 = 29. Icon only, the width is 31. The 6 is the gap between icon and
    // title, and is left out when either is missing.
    const int iconSize = std::max(14, metrics.height() - 2);
    int width = 16;
    if (!systemName_.empty()) {
        width += iconSize;
    }
    if (!iconOnly_ && !text().isEmpty()) {
        width += (systemName_.empty() ? 0 : 6) + metrics.horizontalAdvance(text());
    }
    return {width, std::max(28, metrics.height() + 12)};
}

void HoverGlassButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto state = glassState();
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (state.scale != 1) {
        // Moving the origin to the centre and back makes the button shrink or grow about its
        // middle; scaling alone would pull it towards the top left corner. The transform stays in
        // force, so the glass, icon and title below scale together.
        painter.translate(bounds.center());
        painter.scale(state.scale, state.scale);
        painter.translate(-bounds.center());
    }
    painting::glass(painter, bounds, state.glass);
    const auto& theme = KitTheme::current();
    QColor color = theme.color(foreground_.value_or(ColorToken::textPrimary));
    if (!isEnabled()) {
        color.setAlphaF(0.4f);
    }
    const QFont font = theme.font(font_);
    const QFontMetrics metrics(font);
    // The icon size, the gap and the test for a title repeat those in sizeHint(). Change them in
    // both places, or the content no longer fits the space asked for.
    const int iconSize = std::max(14, metrics.height() - 2);
    const bool showsText = !iconOnly_ && !text().isEmpty();
    const int contentWidth =
        (systemName_.empty() ? 0 : iconSize) +
        (showsText ? (systemName_.empty() ? 0 : 6) + metrics.horizontalAdvance(text()) : 0);
    // Centres icon and title as one block. In the 87-wide example the bounds run from 1 to 86, the
    // centre is 43.5 and the content 71 wide, so x is 8 and the hint's 16 of padding falls evenly
    // on both sides.
    double x = bounds.center().x() - contentWidth / 2.0;
    if (!systemName_.empty()) {
        symbols::paint(painter, QRectF(x, bounds.center().y() - iconSize / 2.0, iconSize, iconSize),
                       systemName_, color);
        x += iconSize + 6;
    }
    if (showsText) {
        painter.setFont(font);
        painter.setPen(color);
        // The text box ends at the right edge of the glass, so a title too long for a squeezed
        // button is cut there.
        painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

void HoverGlassButton::enterEvent(QEnterEvent* event) {
    // glassState() reads this flag at the next paint, so it is set before the repaint is asked
    // for.
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverGlassButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// GradientButton.

GradientButton::GradientButton(std::string systemName, QString title, double cornerRadius, QSize padding,
                               QWidget* parent)
    : QAbstractButton(parent), systemName_(std::move(systemName)), cornerRadius_(cornerRadius),
      padding_(padding) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::TabFocus);
}

QSize GradientButton::sizeHint() const {
    const QFontMetrics metrics(
        KitTheme::current().font(Typography::labelFont.weighted(FontWeight::semibold)));
    const int iconSize = metrics.height();
    const int content = iconSize + 6 + metrics.horizontalAdvance(text());
    // With a font 17 high, a title 60 wide and padding of 12 by 0, the content is 17 + 6 + 60 = 83
    // and the padded width 107; a minimum width of 180 then wins. The height is 34, since 17 falls
    // short of it.
    return {std::max(minimumWidth_, content + 2 * padding_.width()),
            std::max(34, metrics.height() + 2 * padding_.height())};
}

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isDown()) {
        painter.translate(bounds.center());
        // While pressed, the shape, outline, icon and title all shrink about the centre, since the
        // transform is set before any of them is drawn.
        painter.scale(surfaces::scaleButtonScale(true), surfaces::scaleButtonScale(true));
        painter.translate(-bounds.center());
    }
    const auto shape = painting::roundedRect(bounds, cornerRadius_);
    painting::brandGradient(painter, shape);
    // An alpha of 51 out of 255 makes the outline a 20% white line over the gradient.
    painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
    painter.drawPath(shape);
    const QFont font = KitTheme::current().font(Typography::labelFont.weighted(FontWeight::semibold));
    const QFontMetrics metrics(font);
    // These measures mirror sizeHint(); icon, gap and title must add up the same way in both for
    // the block to sit centred with its padding.
    const int iconSize = metrics.height();
    const int content = iconSize + 6 + metrics.horizontalAdvance(text());
    const double x = bounds.center().x() - content / 2.0;
    symbols::paint(painter, QRectF(x, bounds.center().y() - iconSize / 2.0, iconSize, iconSize), systemName_,
                   Qt::white);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(x + iconSize + 6, bounds.top(), content, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
    // The veil goes on last so that it fades the icon and title along with the gradient. Drawn
    // earlier, it would leave them at full strength.
    if (!isEnabled()) {
        painter.fillPath(shape, QColor(255, 255, 255, 110));
    }
}

SplitBrowseCreateControl::SplitBrowseCreateControl(const std::string& title, const std::string& systemName,
                                                   std::function<void()> action, QWidget* parent)
    : QWidget(parent),
      button_(new GradientButton(systemName, QString::fromStdString(title), 8, {12, 0}, this)) {
    // Short titles still give a button 180 wide, while a title whose padded content is wider makes
    // it grow.
    button_->setMinimumContentWidth(180);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);
    // The fixed policy holds the control at its size hint, so a roomy row does not stretch the
    // button.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The lambda owns the action, which therefore lives as long as the connection, and that ends
    // with button_. An empty action is allowed and makes a click do nothing.
    QObject::connect(button_, &QAbstractButton::clicked, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

// OptionsMenu.

OptionsMenu::OptionsMenu(std::string systemName, std::function<MenuContent()> content, QWidget* parent)
    : QToolButton(parent), systemName_(std::move(systemName)), content_(std::move(content)) {
    // The menu opens on press, without waiting for a click.
    setPopupMode(QToolButton::InstantPopup);
    setAccessibleName(QStringLiteral("Actions"));
    setAttribute(Qt::WA_Hover);
    setFixedSize(36, 34);
    auto* menu = new QMenu(this);
    setMenu(menu);
    // Entries are built each time the menu is about to open, so they show the state of that
    // moment. Without clear() the entries of earlier openings would pile up. An empty content_
    // leaves the menu empty.
    QObject::connect(menu, &QMenu::aboutToShow, [this, menu] {
        menu->clear();
        if (content_) {
            populateMenu(*menu, content_());
        }
    });
}

void OptionsMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto glass = surfaces::liquidGlassControl(std::nullopt, hovering_);
    // At rest there is no glass, just the symbol in the secondary colour; hovering adds the glass
    // and turns the symbol to the brand colour.
    if (hovering_) {
        painting::glass(painter, QRectF(rect()).adjusted(1, 1, -1, -1), glass);
    }
    const auto color = KitTheme::current().color(hovering_ ? ColorToken::brand : ColorToken::textSecondary);
    // QRect::center() works in whole pixels: for this 36 by 34 button it gives (17, 16), so the
    // 17-pixel symbol starts at (8.5, 7.5).
    symbols::paint(painter, QRectF(rect().center().x() - 8.5, rect().center().y() - 8.5, 17, 17), systemName_,
                   color);
}

void OptionsMenu::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QToolButton::enterEvent(event);
}

void OptionsMenu::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QToolButton::leaveEvent(event);
}

OptionsMenuLabel::OptionsMenuLabel(std::string systemName, QWidget* parent)
    : QWidget(parent), systemName_(std::move(systemName)) {
    // The same size, symbol box and hover look as OptionsMenu, but with no menu behind it. A
    // change to the look of one has to be made in the other for the two to match.
    setFixedSize(36, 34);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QStringLiteral("Actions"));
}

void OptionsMenuLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) {
        painting::glass(painter, QRectF(rect()).adjusted(1, 1, -1, -1),
                        surfaces::liquidGlassControl(std::nullopt, true));
    }
    symbols::paint(painter, QRectF(rect().center().x() - 8.5, rect().center().y() - 8.5, 17, 17), systemName_,
                   KitTheme::current().color(hovering_ ? ColorToken::brand : ColorToken::textSecondary));
}

void OptionsMenuLabel::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void OptionsMenuLabel::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

FolderIconView::FolderIconView(double size, FolderIconKind kind, QWidget* parent)
    : QWidget(parent), kind_(kind) {
    // Rounds to the nearest whole pixel, with halves going up: 19.5 gives a 20 by 20 widget.
    setFixedSize(static_cast<int>(std::lround(size)), static_cast<int>(std::lround(size)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FolderIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painting::folderIcon(painter, QRectF(rect()), kind_);
}

VaultItemIconTile::VaultItemIconTile(std::string systemName, ColorToken color, double size, QWidget* parent)
    : QWidget(parent), systemName_(std::move(systemName)), color_(color) {
    setFixedSize(static_cast<int>(std::lround(size)), static_cast<int>(std::lround(size)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VaultItemIconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is kept as a token and looked up at each paint, so a repaint after a theme change
    // picks up the new colour.
    painting::iconTile(painter, QRectF(rect()), systemName_, KitTheme::current().color(color_));
}

void configureResizableSheet(QWidget& sheet, std::optional<QSize> minSize, std::optional<QSize> maxSize) {
    // The timer drops the call if the sheet is destroyed first, as the sheet is its context
    // object; the guarded pointer also avoids capturing a bare reference that would have to
    // outlive this function.
    QPointer<QWidget> guarded = &sheet;
    // On a later turn, once the sheet has its window; a sheet without one
    // stays as it is.
    QTimer::singleShot(0, &sheet, [guarded, minSize, maxSize] {
        // window() returns the widget itself just when that widget is a window. A sheet embedded
        // in another widget gets its ancestor here and is left alone.
        if (!guarded || guarded->window() != guarded.data()) {
            return;
        }
        QWidget& window = *guarded;
        if (minSize) {
            window.setMinimumSize(*minSize);
        }
        // With a minimum alone the work ends here, and the window is not moved or given a new
        // frame.
        if (!maxSize) {
            return;
        }
        // Set before the geometry is read, because lowering the maximum can shrink the window at
        // once and the target must be worked out from the size it then has.
        window.setMaximumSize(*maxSize);
        const QRect frame = window.geometry();
        std::optional<SheetRect> parent;
        if (auto* owner = window.parentWidget()) {
            // The owner may be a widget deep inside its window, with a position relative to its
            // own parent. Its window's geometry is on the same terms as the sheet's, so the two
            // rectangles can be compared.
            const QRect area = owner->window()->geometry();
            parent =
                SheetRect{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
        }
        if (const auto target = resizableSheetTarget(
                {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
                SheetSize{double(maxSize->width()), double(maxSize->height())}, parent)) {
            // The casts drop fractions, so an x of 100.9 becomes 100. With no target the window
            // keeps its frame.
            window.setGeometry(QRect(static_cast<int>(target->x), static_cast<int>(target->y),
                                     static_cast<int>(target->width), static_cast<int>(target->height)));
        }
    });
}

void applyVaultDetailFrame(QWidget& detail, bool embedded) {
    const auto frame = vaultDetailMacFrame(embedded);
    // An embedded detail fills the pane it is given and may shrink with it, so its minimum width
    // is cleared. Otherwise the detail gets the sheet's minimum and ideal sizes.
    if (!frame.resizableSheet) {
        detail.setMinimumWidth(0);
        detail.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return;
    }
    detail.setMinimumSize(static_cast<int>(frame.minWidth), static_cast<int>(frame.minHeight));
    // vaultDetailMacFrame() must supply both ideal sizes whenever it sets resizableSheet, since
    // they are dereferenced here.
    detail.resize(static_cast<int>(*frame.idealWidth), static_cast<int>(*frame.idealHeight));
    // The minimum is applied again once the sheet is a window. With no maximum given,
    // configureResizableSheet() then leaves its position alone.
    configureResizableSheet(
        detail, QSize(static_cast<int>(frame.minWidth), static_cast<int>(frame.minHeight)), std::nullopt);
}

TitledMenuButton::TitledMenuButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    // Hides the arrow that the style draws for a button with a menu, and gives its width back to
    // the title.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(this);
    setMenu(menu);
    // content_ is read when the menu opens, not now, so it can be set or replaced at any time
    // after construction.
    QObject::connect(menu, &QMenu::aboutToShow, [this, menu] {
        menu->clear();
        if (content_) {
            populateMenu(*menu, content_());
        }
    });
}

// SearchField.

SearchField::SearchField(const std::string& prompt, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), clear_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(space::margins(space::md, space::sm));
    layout->setSpacing(space::sm);
    const auto& theme = KitTheme::current();
    // The magnifying glass follows the caption font: 11 pixels of text give a 15-pixel icon.
    const int iconSize = theme.font(Typography::settingCaption).pixelSize() + 4;
    auto* icon = new PaintedBox(QSize(iconSize, iconSize), [](QPainter& painter, const QRectF& rect) {
        symbols::paint(painter, rect, "magnifyingglass", KitTheme::current().color(ColorToken::textTertiary));
    });
    layout->addWidget(icon);
    edit_->setFrame(false);
    edit_->setPlaceholderText(QString::fromStdString(prompt));
    KitTheme::current().applyFont(*edit_, Typography::labelFont);
    edit_->setAccessibleName(QString::fromStdString(prompt));
    QPalette palette = edit_->palette();
    // The edit must not paint its own background, or it would cover the glass that paintEvent()
    // draws on the field behind it.
    palette.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(palette);
    edit_->setAutoFillBackground(false);
    layout->addWidget(edit_, 1);
    clear_->setAutoRaise(true);
    clear_->setIcon(symbols::icon("xmark.circle.fill", theme.color(ColorToken::textTertiary), 14));
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    clear_->setToolTip(QStringLiteral("Clear search"));
    clear_->setCursor(Qt::ArrowCursor);
    // The field starts empty, so there is nothing to clear yet; the textChanged handler below
    // shows and hides the button from here on.
    clear_->setVisible(false);
    layout->addWidget(clear_);
    // Typing, setText() and the clear button all end up here. The field's own look is updated
    // before onTextChanged runs, so a callback that reads the field finds it in step with the
    // text.
    QObject::connect(edit_, &QLineEdit::textChanged, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        update();
        if (onTextChanged) {
            onTextChanged(text.toStdString());
        }
    });
    // Clearing emits textChanged, which hides this button and passes the empty string to
    // onTextChanged, so nothing more is needed here.
    QObject::connect(clear_, &QToolButton::clicked, [this] { edit_->clear(); });
}

void SearchField::setText(const std::string& text) {
    const auto value = QString::fromStdString(text);
    // QLineEdit::setText() moves the cursor to the end and clears the undo history even for equal
    // text, so writing back what the user just typed must be skipped. A different value does reach
    // onTextChanged; a callback that sets the same text again stops at this test.
    if (edit_->text() != value) {
        edit_->setText(value);
    }
}

void SearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Text in the field counts as the active state that the menu buttons use for hovering, so a
    // running search stands out after the pointer has left.
    painting::glass(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                    surfaces::liquidGlassControl(std::nullopt, !edit_->text().isEmpty()));
    if (!edit_->text().isEmpty()) {
        painter.fillPath(
            painting::roundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), DesignSystem::Radius::md),
            KitTheme::current().color(ColorToken::surfaceHover, 0.45));
    }
}

AdaptiveBrowseSearchField::AdaptiveBrowseSearchField(const std::string& prompt,
                                                     AdaptiveSearchWidthInputs reserves, QWidget* parent)
    : SearchField(prompt, parent), inputs_(reserves) {
    // Sets the width before the first layout, from the reserves passed in.
    applyWidth();
}

void AdaptiveBrowseSearchField::setDetailPaneWidth(double width) {
    inputs_.detailPaneWidth = width;
    applyWidth();
}

void AdaptiveBrowseSearchField::setAppSidebarCollapsed(bool collapsed) {
    inputs_.isAppSidebarCollapsed = collapsed;
    applyWidth();
}

// The width is fixed, so the surrounding layout can't stretch or squeeze the field. A method that
// changes inputs_ has to call this afterwards, or the field keeps its old width.
void AdaptiveBrowseSearchField::applyWidth() {
    setFixedWidth(static_cast<int>(std::lround(targetWidth())));
}

// ResizableHandleWidget.

ResizableHandleWidget::ResizableHandleWidget(WidthRange range, std::function<double()> width,
                                             std::function<void(double)> setWidth,
                                             std::function<void(double)> onCommit, QWidget* parent)
    : QWidget(parent), range_(range), width_(std::move(width)), setWidth_(std::move(setWidth)),
      onCommit_(std::move(onCommit)), grab_(new QWidget()) {
    // The accessible properties come first: the first accessibility event
    // (the name's) makes the element a screen reader keeps, with its value
    // and the increase and decrease actions that make this handle's
    // adjustments.
    grab_->setProperty(accessibleAdjustableProperty, QVariant::fromValue<QObject*>(this));
    refreshAccessibility();
    // The widget itself is just the thin line. The wider area that takes the mouse is grab_, a
    // separate widget that placeGrabArea() lays over it as a sibling, because a child would be
    // clipped to the line.
    setFixedWidth(static_cast<int>(ResizableHandle::lineWidth));
    grab_->setObjectName(QStringLiteral("ResizeGrabArea"));
    grab_->setCursor(Qt::SplitHCursor);
    grab_->setAttribute(Qt::WA_NoSystemBackground);
    grab_->setAccessibleName(QStringLiteral("Resize panel"));
    // grab_ has no handlers of its own; its mouse events are dealt with in eventFilter().
    grab_->installEventFilter(this);
}

ResizableHandleWidget::~ResizableHandleWidget() {
    // The grab area joins the handle's parent once the handle is first
    // placed, and that parent then owns it; a handle never placed still
    // holds it alone.
    if (grab_->parent() == nullptr) {
        delete grab_;
    }
}

void ResizableHandleWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::current().color(ColorToken::separator, 0.5));
}

// Keeps grab_ centred over the line. Until the handle has a parent there is nowhere to put it, so
// the call does nothing and a later move, resize or show event tries again.
void ResizableHandleWidget::placeGrabArea() {
    if (parentWidget() == nullptr) {
        return;
    }
    if (grab_->parentWidget() != parentWidget()) {
        grab_->setParent(parentWidget());
        // An element made for the parent before the handle joined it lists
        // the drawn line: the next reader's question makes it afresh, one
        // that leaves the line out.
        if (QAccessible::isActive()) {
            auto* host = QAccessible::queryAccessibleInterface(parentWidget());
            auto* line = QAccessible::queryAccessibleInterface(this);
            if (host != nullptr && line != nullptr && host->indexOfChild(line) >= 0) {
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(host));
            }
        }
    }
    // Half of the extra width goes on the left, rounded to the nearest pixel by adding 0.5 before
    // the cast. A 10-point area over a 1-point line would give 4.5 + 0.5 = 5.
    const int overhang = static_cast<int>((ResizableHandle::hitWidth - ResizableHandle::lineWidth) / 2 + 0.5);
    // Both widgets share a parent, so the handle's own x() and y() can be used unchanged.
    grab_->setGeometry(x() - overhang, y(), static_cast<int>(ResizableHandle::hitWidth), height());
    // The area reaches over the panels on both sides, which would take the mouse there if they lay
    // above it.
    grab_->raise();
    // setParent() hides a widget, so the area has to be shown again, and just when the line itself
    // is visible.
    grab_->setVisible(isVisible());
}

// No layout knows of grab_, so moving, resizing and showing the handle each have to put it back in
// place. The base class runs first.
void ResizableHandleWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeGrabArea();
}

void ResizableHandleWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeGrabArea();
}

void ResizableHandleWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeGrabArea();
}

// Returning true ends an event here, while false lets grab_ handle it as usual. The drag needs
// width_ and setWidth_ to be callable; onCommit_ may be empty.
bool ResizableHandleWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != grab_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The position is global because grab_ moves with the panel during a drag, and local
            // positions would shift along with it. Pressing at 500 and moving to 530 gives a
            // translation of 30, however far the handle has already followed.
            pressX_ = mouse->globalPosition().x();
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->buttons() & Qt::LeftButton) {
            // Measured from the press, not from the previous move, so steps do not add up rounding
            // errors.
            const double translation = mouse->globalPosition().x() - pressX_;
            // A drag starts once it has moved a point.
            if (handle_.isDragging() || std::abs(translation) >= 1) {
                if (const auto applied = handle_.dragChanged(translation, range_, width_())) {
                    // The new width is stored first, since refreshAccessibility() reads it back
                    // through width_().
                    setWidth_(*applied);
                    refreshAccessibility();
                }
            }
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A click that never became a drag commits nothing, and its release goes on to grab_.
        if (mouse->button() == Qt::LeftButton && handle_.isDragging()) {
            const double committed = handle_.dragEnded(width_());
            if (onCommit_) {
                onCommit_(committed);
            }
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

// One step up or down without the mouse. No release follows to end it, so each step commits at
// once. When no new width comes back, the present one is announced and committed again.
void ResizableHandleWidget::adjust(ResizableHandle::Adjustment adjustment) {
    if (const auto applied = ResizableHandle::adjusted(adjustment, range_, width_())) {
        setWidth_(*applied);
    }
    refreshAccessibility();
    if (onCommit_) {
        onCommit_(width_());
    }
}

void ResizableHandleWidget::refreshAccessibility() {
    const auto value = QString::fromStdString(ResizableHandle::accessibilityValue(width_ ? width_() : 0));
    // The text is stored before the event goes out, so a screen reader that asks in response gets
    // the new value. A missing width_ counts as 0.
    grab_->setProperty("quorvelAccessibleValue", value);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(grab_, currentWidth());
        QAccessible::updateAccessibility(&changed);
    }
}

// BrowseHeaderFlow.

BrowseHeaderFlow::BrowseHeaderFlow(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), model_(spacing, lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

BrowseHeaderFlow::~BrowseHeaderFlow() {
    // A layout owns its items, and QLayout does not delete them for a subclass. Deleting an item
    // leaves its widget alone, as that belongs to its parent widget. takeAt() returns null once
    // the list is empty, which ends the loop.
    while (auto* item = takeAt(0)) {
        delete item;
    }
}

void BrowseHeaderFlow::addItem(QLayoutItem* item) {
    items_.append(item);
}
int BrowseHeaderFlow::count() const {
    return static_cast<int>(items_.size());
}
QLayoutItem* BrowseHeaderFlow::itemAt(int index) const {
    // value() gives null for an index out of range, which is how Qt's walks over a layout know
    // where to stop.
    return items_.value(index);
}
QLayoutItem* BrowseHeaderFlow::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// The size methods and setGeometry() all go through here, so the height asked for matches the
// lines that are placed. Items that report themselves empty, such as hidden widgets, take no room
// and get no frame.
FlowArrangement BrowseHeaderFlow::arrangement(std::optional<double> width) const {
    std::vector<QLayoutItem*> visible;
    for (auto* item : items_) {
        if (!item->isEmpty()) {
            visible.push_back(item);
        }
    }
    return model_.arrange(width, visible.size(), [&](std::size_t index, std::optional<double> proposed) {
        auto* item = visible[index];
        const QSize ideal = item->sizeHint();
        if (!proposed) {
            return FlowSize{static_cast<double>(ideal.width()), static_cast<double>(ideal.height())};
        }
        const double minimum = item->minimumSize().width();
        // The proposed width is held between the item's minimum and its ideal. With a minimum of
        // 60 and an ideal of 120, a proposal of 90 gives 90, 40 gives 60 and 200 gives 120.
        const double used = std::max(minimum, std::min(*proposed, static_cast<double>(ideal.width())));
        const double height =
            item->hasHeightForWidth() ? item->heightForWidth(static_cast<int>(used)) : ideal.height();
        return FlowSize{used, height};
    });
}

int BrowseHeaderFlow::heightForWidth(int width) const {
    const auto margins = contentsMargins();
    // Margins come off before arranging and go back on after. Rounding up keeps a height of 32.2
    // from losing its last row of pixels: it becomes 33.
    return static_cast<int>(std::ceil(arrangement(width - margins.left() - margins.right()).size.height)) +
           margins.top() + margins.bottom();
}

QSize BrowseHeaderFlow::sizeHint() const {
    // No width is passed, so every item is measured at its ideal size.
    const auto size = arrangement(std::nullopt).size;
    const auto margins = contentsMargins();
    return {static_cast<int>(std::ceil(size.width)) + margins.left() + margins.right(),
            static_cast<int>(std::ceil(size.height)) + margins.top() + margins.bottom()};
}

QSize BrowseHeaderFlow::minimumSize() const {
    int width = 0;
    for (auto* item : items_) {
        // The layout can wrap, so it needs to be no narrower than its widest single item; the
        // height is then the one for that narrowest width.
        width = std::max(width, item->minimumSize().width());
    }
    const auto margins = contentsMargins();
    width += margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

void BrowseHeaderFlow::setGeometry(const QRect& rect) {
    // Must come first: contentsRect() is worked out from the rectangle stored here.
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    const auto placed = arrangement(area.width());
    std::size_t index = 0;
    for (auto* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        // frames holds entries for the non-empty items alone, in list order, so index moves on
        // just for those. The test above has to match the one in arrangement(), or items would get
        // each other's frames.
        const auto& frame = placed.frames[index++];
        item->setGeometry(QRect(area.x() + static_cast<int>(frame.x), area.y() + static_cast<int>(frame.y),
                                static_cast<int>(std::ceil(frame.width)),
                                static_cast<int>(std::ceil(frame.height))));
    }
}

// SplitBrowseListHeader.

SplitBrowseListHeader::SplitBrowseListHeader(QWidget* parent)
    : QWidget(parent), surface_(new QWidget(this)), title_(new QLabel(surface_)),
      flow_(new BrowseHeaderFlow(8, 4, surface_)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(space::sm, space::xs, space::sm, 0);
    outer->addWidget(surface_);
    flow_->setContentsMargins(space::margins(space::md, space::sm));
    // Characters such as < and & in a title are shown as typed, not read as markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setObjectName(QStringLiteral("ListHeaderTitle"));
    flow_->addWidget(title_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapping makes the header taller as it gets narrower. Both the surface and the header need
    // this flag for the outer layouts to ask for a height to suit the width.
    policy.setHeightForWidth(true);
    surface_->setSizePolicy(policy);
    setSizePolicy(policy);
}

void SplitBrowseListHeader::setTitle(const std::string& title) {
    const auto& theme = KitTheme::current();
    KitTheme::current().applyFont(*title_, Typography::sectionHeader);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, theme.color(ColorToken::textPrimary));
    title_->setPalette(palette);
    title_->setText(plainText(title));
    // As tall as the buttons beside it, its text centred in that height.
    title_->setMinimumHeight(28);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Measured after the font and text are set, since both change the hint. The title may give up
    // 15% of its width: a hint of 200 allows 170.
    title_->setMinimumWidth(static_cast<int>(title_->sizeHint().width() * 0.85));
}

// Takes ownership of the buttons and disposes of the previous ones. The new list must not repeat a
// button from the old one, which is already due for deletion.
void SplitBrowseListHeader::setActions(const std::vector<QWidget*>& actions) {
    for (auto* action : actions_) {
        flow_->removeWidget(action);
        // deleteLater() waits for the event loop, so the old button is hidden now to keep it from
        // lingering beside the new ones.
        action->hide();
        action->deleteLater();
    }
    actions_ = actions;
    for (auto* action : actions_) {
        action->setParent(surface_);
        flow_->addWidget(action);
        // Changing its parent hid the button, and the flow skips hidden items when fitActions()
        // measures.
        action->show();
    }
    compact_ = false;
    fitActions();
    flow_->invalidate();
    updateGeometry();
}

void SplitBrowseListHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitActions();
}

// Decides whether the title and all buttons fit on one line with their titles shown, and drops to
// icons if not.
void SplitBrowseListHeader::fitActions() {
    const auto outer = layout()->contentsMargins();
    const auto inner = flow_->contentsMargins();
    const int width = this->width() - outer.left() - outer.right() - inner.left() - inner.right();
    // Before the first layout there may be no usable width; resizeEvent() calls again once there
    // is.
    if (width <= 0 || actions_.empty()) {
        return;
    }
    // Measured with the titles shown, so a wider column shows them again,
    // and with the style's own sizes, which new actions take when polished.
    const bool wasCompact = compact_;
    for (auto* action : actions_) {
        action->ensurePolished();
    }
    setCompact(false);
    const auto placed = flow_->arrangement(width);
    // The first frame is the header title's. If it runs from 0 to 28, buttons that start above 28
    // share its line, while a second line starts at 32, after the spacing of 4, and makes the
    // header compact.
    const double firstLineEnd =
        placed.frames.empty() ? 0 : placed.frames.front().y + placed.frames.front().height;
    const bool oneLine = std::ranges::all_of(
        placed.frames, [firstLineEnd](const FlowFrame& frame) { return frame.y < firstLineEnd; });
    setCompact(!oneLine);
    // Compared with the mode before the trial above, so a resize that ends in the same mode does
    // not ask the parent for a new layout.
    if (compact_ != wasCompact) {
        flow_->invalidate();
        updateGeometry();
    }
}

void SplitBrowseListHeader::setCompact(bool compact) {
    compact_ = compact;
    for (auto* action : actions_) {
        // Just buttons that have both a symbol and a title change. One without a symbol would have
        // nothing left to show, so it keeps its title even in compact mode.
        if (auto* glass = dynamic_cast<HoverGlassButton*>(action);
            glass != nullptr && !glass->systemName().empty() && !glass->text().isEmpty()) {
            glass->setIconOnly(compact);
        } else if (auto* tool = qobject_cast<QToolButton*>(action);
                   tool != nullptr && !tool->icon().isNull()) {
            tool->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        }
    }
}

void SplitBrowseListHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // surface_ has its geometry in the header's coordinates, so the card is drawn inside the outer
    // margins, beneath the title and buttons. The half-pixel inset keeps the 1-wide outline within
    // the surface.
    const QRectF area = QRectF(surface_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    const auto shape = painting::roundedRect(area, 16);
    painter.fillPath(shape, KitTheme::current().color(ColorToken::surfaceElevated, 0.82));
    painter.setPen(QPen(KitTheme::current().color(ColorToken::separator), 1));
    painter.drawPath(shape);
}

void ListPaneBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::current().color(ColorToken::listBackground));
}

DetailPanePlaceholder::DetailPanePlaceholder(std::string icon, const std::string& title,
                                             const std::string& hint, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), title_(new QLabel(this)), hint_(new QLabel(this)) {
    const auto& theme = KitTheme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(space::lg);
    // This stretch and the one at the end share the spare height, which keeps the tile and texts
    // in the vertical middle.
    layout->addStretch();
    // The callback reads icon_ through this at each paint. That holds because the layout makes the
    // tile a child of the placeholder, so the tile does not outlive it.
    auto* tile = new PaintedBox(QSize(64, 64), [this](QPainter& painter, const QRectF& rect) {
        painter.setOpacity(0.7);
        painting::iconTile(painter, rect, icon_, KitTheme::current().color(ColorToken::textTertiary));
    });
    layout->addWidget(tile, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::xs);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(plainText(title));
    KitTheme::current().applyFont(*title_, Typography::heroLabel);
    title_->setAlignment(Qt::AlignHCenter);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setText(plainText(hint));
    KitTheme::current().applyFont(*hint_, Typography::settingCaption);
    hint_->setAlignment(Qt::AlignHCenter);
    hint_->setWordWrap(true);
    // One palette serves both labels: the title takes its copy with the secondary colour before
    // the entry is overwritten with the tertiary colour for the hint. The order of these steps
    // matters.
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, theme.color(ColorToken::textSecondary));
    title_->setPalette(palette);
    palette.setColor(QPalette::WindowText, theme.color(ColorToken::textTertiary));
    hint_->setPalette(palette);
    texts->addWidget(title_);
    texts->addWidget(hint_);
    layout->addLayout(texts);
    layout->addStretch();
    setAccessibleName(QString::fromStdString(title));
}

void DetailPanePlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::current().color(ColorToken::detailBackground, 0.92));
}

} // namespace quorvel
