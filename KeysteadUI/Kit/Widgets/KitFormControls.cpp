/*
 * Gives the kit's buttons, segments, switch, check box, pickers and text fields their own look
 * while Qt's widgets keep supplying state, input and signals. Shared helpers measure a title with
 * its optional symbol and draw it later, so size hints and paint events rest on the same icon size
 * and gaps and have to change together. Colours are read from the current theme at paint time and
 * picked by the enabled, hovered, pressed, checked and focused state. Separately, an event filter
 * can be hung on a line edit so that Return commits there and travels no further.
 */
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCompleter>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// What every kit control dims to while disabled.
constexpr double disabledOpacity = 0.4;
// The height of a one-line control at the small text size.
constexpr int controlHeight = 28;
// A picker's chevron.
constexpr int chevronSize = 12;

// The cast is unchecked, so the caller tests the event type first; key presses and shortcut
// overrides are both QKeyEvents. The keypad flag is masked out before the modifiers are compared,
// so Enter on the number pad counts, while Shift+Return or Ctrl+Return does not.
bool isReturn(const QEvent& event) {
    const auto& key = static_cast<const QKeyEvent&>(event);
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Takes Return from its field before the field lets it go on to the
// dialog, whose default button would otherwise fire as well.
class ReturnClaim final : public QObject {
public:
    // The field becomes the parent, so the filter is deleted with it and the reference held here
    // cannot outlive its target while the filter is at work.
    ReturnClaim(QLineEdit& field, std::function<void()> commit)
        : QObject(&field), field_(field), commit_(std::move(commit)) {
        field.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &field_) {
            return false;
        }
        // One keystroke can arrive twice, first as a shortcut override and then as a press. Both
        // are claimed, and this test also makes the cast in isReturn valid.
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) {
            return false;
        }
        if (!isReturn(*event)) {
            return false;
        }
        // A completer's open list takes Return to pick its entry.
        if (const auto* completer = field_.completer();
            completer != nullptr && completer->popup() != nullptr && completer->popup()->isVisible()) {
            // Returning false leaves the event untouched, so the popup's own handling picks the
            // entry and no commit runs for that keystroke.
            return false;
        }
        // Accepting the override tells Qt to deliver the key as an ordinary press instead of
        // matching it against shortcuts. The press that follows is accepted as well, which keeps
        // it from travelling up to the dialog.
        event->accept();
        // The commit waits for the real press; running it on the override too would commit twice
        // for one keystroke.
        if (event->type() == QEvent::KeyPress) {
            // The commit may rebuild the sheet: keep nothing of this object
            // past it.
            const auto commit = commit_;
            // The local copy keeps the function alive even if the field, and this filter with it,
            // is deleted during the call. No member may be read after this point.
            commit();
        }
        // True stops the field from seeing the key at all, so its own handling of Return,
        // including the returnPressed signal, does not run.
        return true;
    }

private:
    QLineEdit& field_;
    std::function<void()> commit_;
};

// Scales the alpha the colour already has instead of replacing it, so translucent colours stay in
// proportion: 0.5 becomes 0.2 while disabled, and an opaque colour becomes 0.4.
QColor dimmed(QColor color, bool enabled) {
    if (!enabled) {
        color.setAlphaF(color.alphaF() * static_cast<float>(disabledOpacity));
    }
    return color;
}

// A button's text as it reads: "&&" is an ampersand, a lone "&" marks
// the mnemonic and does not show.
QString shownText(const QString& text) {
    // For example "Save && &Close" comes out as "Save & Close". Measuring and drawing both go
    // through here; measuring the raw text would count ampersands that are never drawn.
    QString shown;
    shown.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == u'&') {
            if (at + 1 < text.size() && text[at + 1] == u'&') {
                shown += u'&';
                // Steps over the second half of the pair, which would otherwise be read as the
                // start of another mnemonic.
                ++at;
            }
            continue;
        }
        shown += text[at];
    }
    return shown;
}

// The keyboard focus: a brand hairline just inside the control's shape.
void focusRing(QPainter& painter, const QRectF& area, double cornerRadius) {
    // Saved and restored because callers go on to draw with the same painter, and the ring's pen
    // and empty brush must not leak into that.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(KitTheme::current().color(ColorToken::brand, 0.6), 1.5));
    // The inset is half the 1.5 pen width, so the outer edge of the stroke touches the edge of the
    // area and is not clipped by the widget.
    painter.drawPath(painting::roundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), cornerRadius));
    painter.restore();
}

// A title with an optional symbol before it from `x` to the end of `area`,
// on one line that ends in an ellipsis when it does not fit.
void paintTitleFrom(QPainter& painter, const QRectF& area, double x, const QString& title,
                    const std::string& systemName, const QIcon& icon, const QFont& font,
                    const QFontMetrics& metrics, const QColor& color) {
    // The symbol follows the text height but never drops below 14: a font 20 high gives 18, one 15
    // high gives 14. The same formula stands in paintTitle, titleSize and KitButton::sizeHint;
    // changing one alone makes the hint disagree with the drawing.
    const int iconSize = std::max(14, metrics.height() - 2);
    if (!systemName.empty() || !icon.isNull()) {
        const QRectF iconArea(x, area.center().y() - iconSize / 2.0, iconSize, iconSize);
        // A named symbol wins over a QIcon when both are set. It is also painted in the text
        // colour, so it dims with the title, while the QIcon is painted without that colour.
        if (!systemName.empty()) {
            symbols::paint(painter, iconArea, systemName, color);
        } else {
            icon.paint(&painter, iconArea.toRect());
        }
        // Moves the text start past the symbol and its gap; the elision width below is taken from
        // the new x, so a symbol shortens the room for the title.
        x += iconSize + space::xs + 2;
    }
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(title, Qt::ElideRight, static_cast<int>(area.right() - x)));
}

// A title with an optional symbol before it, centred in `area`.
void paintTitle(QPainter& painter, const QRectF& area, const QString& text, const std::string& systemName,
                const QIcon& icon, const QFont& font, const QColor& color) {
    const QString title = shownText(text);
    const QFontMetrics metrics(font);
    const int iconSize = std::max(14, metrics.height() - 2);
    const bool hasSymbol = !systemName.empty() || !icon.isNull();
    const int textWidth = metrics.horizontalAdvance(title);
    // The gap counts only when there is both a symbol and a title; otherwise a lone symbol would
    // sit off centre.
    const int content =
        (hasSymbol ? iconSize : 0) + (hasSymbol && !title.isEmpty() ? space::xs + 2 : 0) + textWidth;
    // Content wider than the area is treated as exactly as wide, so it starts at the left edge and
    // loses its end. In an area 100 wide, content of 60 starts 20 in; content of 140 starts at 0
    // and is elided.
    const double x = area.center().x() - std::min<double>(content, area.width()) / 2.0;
    paintTitleFrom(painter, area, x, title, systemName, icon, font, metrics, color);
}

// The surface styles' measures: their inner margins, corner, icon control
// and border strengths.
constexpr int surfaceMarginX = surface_control::marginX;
constexpr int surfaceMarginY = surface_control::marginY;
constexpr double surfaceCorner = surface_control::corner;
constexpr QSize surfaceIconSize{surface_control::iconWidth, surface_control::iconHeight};
constexpr double surfaceBorderActive = surface_control::borderActive;
constexpr double surfaceBorderQuiet = surface_control::borderQuiet;
constexpr double prominentSurfaceOpacity = surface_control::prominentFill;

// These two styles have their own margins, corner and size hint, a title at the leading edge, and
// permission to shrink below that title. paintEvent handles them in a case that returns early.
bool isSurfaceStyle(KitButtonStyle style) {
    return style == KitButtonStyle::surface || style == KitButtonStyle::surfaceProminent;
}

// A title with an optional symbol before it from the leading edge of
// `area`, on one line that ends in an ellipsis when it does not fit.
void paintLeadingTitle(QPainter& painter, const QRectF& area, const QString& text,
                       const std::string& systemName, const QIcon& icon, const QFont& font,
                       const QColor& color) {
    // Measured as the painter draws it, on the widget itself.
    const QFontMetrics metrics(font, painter.device());
    paintTitleFrom(painter, area, area.left(), shownText(text), systemName, icon, font, metrics, color);
}

// Measures what paintTitle will lay out, without margins, which the callers add. The height is the
// font's alone; a symbol can be taller than a very small font, and callers put their own floor
// under the result.
QSize titleSize(const QString& text, bool hasSymbol, const QFont& font) {
    const QString title = shownText(text);
    const QFontMetrics metrics(font);
    const int iconSize = std::max(14, metrics.height() - 2);
    const int content = (hasSymbol ? iconSize : 0) + (hasSymbol && !title.isEmpty() ? space::xs + 2 : 0) +
                        metrics.horizontalAdvance(title);
    return {content, metrics.height()};
}

} // namespace

// KitButton.

KitButton::KitButton(const QString& title, KitButtonStyle style, QWidget* parent)
    : KitButton(title, std::string(), style, parent) {}

KitButton::KitButton(const QString& title, std::string systemName, KitButtonStyle style, QWidget* parent)
    : QPushButton(title, parent), style_(style), systemName_(std::move(systemName)) {
    // Hover tracking makes Qt repaint on enter and leave. The paint event reads underMouse() and
    // would otherwise keep showing the old state.
    setAttribute(Qt::WA_Hover);
    // Inside a QDialog push buttons are auto-default unless told otherwise, and a focused one
    // would then become the dialog's default button and answer Return.
    setAutoDefault(false);
    KitTheme::current().applyFont(*this, font_);
}

void KitButton::setButtonStyle(KitButtonStyle style) {
    style_ = style;
    update();
}

void KitButton::setSystemName(std::string systemName) {
    systemName_ = std::move(systemName);
    // A symbol changes the width as well as the picture, so the layout is asked to measure again
    // in addition to the repaint.
    updateGeometry();
    update();
}

void KitButton::setFontToken(FontToken token) {
    font_ = token;
    KitTheme::current().applyFont(*this, font_);
    updateGeometry();
}

// Only the surface styles drop their title for this; the others go on measuring and drawing it.
void KitButton::setIconOnly(bool iconOnly) {
    iconOnly_ = iconOnly;
    // With the title hidden, a screen reader still needs a name. It is taken from the title
    // without mnemonic marks, and a name set earlier is left alone.
    if (iconOnly_ && accessibleName().isEmpty()) {
        setAccessibleName(shownText(text()));
    }
    updateGeometry();
    update();
}

QSize KitButton::sizeHint() const {
    if (isSurfaceStyle(style_)) {
        if (iconOnly_) {
            return surfaceIconSize;
        }
        const QFont font = KitTheme::current().font(font_);
        const QFontMetrics metrics(font, this);
        const int iconSize = std::max(14, metrics.height() - 2);
        const bool hasSymbol = !systemName_.empty() || !icon().isNull();
        // An advance of 52.3 gives 53 from the rounding and 54 with the spare pixel.
        const QString title = shownText(text());
        // The title's exact advance, rounded up: the whole-pixel one can be
        // short by a fraction, which elision pays for with letters.
        const int titleWidth =
            static_cast<int>(std::ceil(QFontMetricsF(font, this).horizontalAdvance(title))) + 1;
        const int content =
            (hasSymbol ? iconSize : 0) + (hasSymbol && !title.isEmpty() ? space::xs + 2 : 0) + titleWidth;
        // The side margins are the ones paintEvent takes off again before drawing, so at this
        // width the title gets all the room measured for it.
        return {content + 2 * surfaceMarginX, metrics.height() + 2 * surfaceMarginY};
    }
    // These two styles are painted semibold, so they are measured semibold; the regular weight
    // would usually come out narrower and cost the title its last letters.
    const QFont font = KitTheme::current().font(style_ == KitButtonStyle::primary ||
                                                        style_ == KitButtonStyle::destructiveProminent
                                                    ? font_.weighted(FontWeight::semibold)
                                                    : font_);
    const QSize content = titleSize(text(), !systemName_.empty() || !icon().isNull(), font);
    // Small fonts still give a control 28 high; a larger font pushes the height past that.
    return {content.width() + 2 * space::md, std::max(controlHeight, content.height() + 2 * space::xs + 2)};
}

QSize KitButton::minimumSizeHint() const {
    // A surface label given a width narrower than its title elides it.
    if (isSurfaceStyle(style_) && !iconOnly_) {
        // The width can shrink to the margins alone, but the height stays that of the full hint,
        // since the text remains on one line.
        return {2 * surfaceMarginX, sizeHint().height()};
    }
    return sizeHint();
}

// The whole rectangle takes the press, including the corners outside the rounded shape.
bool KitButton::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void KitButton::focusInEvent(QFocusEvent* event) {
    // The ring is meant for keyboard users. Focus that comes from Tab or Backtab sets the flag; a
    // click or a plain setFocus() clears it, even though the button has focus just the same.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QPushButton::focusInEvent(event);
}

void KitButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = KitTheme::current();
    const bool enabled = isEnabled();
    const bool hovering = enabled && underMouse();
    // A checked button keeps the pressed colours after the mouse is released, but the shrinking
    // further down follows isDown() alone.
    const bool pressed = isDown() || (isCheckable() && isChecked());
    // The half-pixel inset centres a one-pixel stroke on whole pixels: a button 100 wide is
    // outlined from 0.5 to 99.5, and the line covers its outermost pixels without being cut off.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Capped at half the height, so a low surface control ends in a clean half circle.
    const double corner =
        isSurfaceStyle(style_) ? std::min(surfaceCorner, area.height() / 2) : DesignSystem::Radius::sm;
    if (isDown()) {
        const double scale = surfaces::scaleButtonScale(true);
        // Moving the origin to the centre and back makes the button shrink towards its middle
        // rather than its top left corner. The transform stays on, so the focus ring, symbol and
        // title shrink with the shape.
        painter.translate(area.center());
        painter.scale(scale, scale);
        painter.translate(-area.center());
    }
    const auto shape = painting::roundedRect(area, corner);
    QColor foreground;
    FontToken font = font_;
    switch (style_) {
    case KitButtonStyle::primary:
        if (enabled) {
            painting::brandGradient(painter, shape);
            if (hovering || pressed) {
                // The white veil is stronger under the pointer (36 of 255, about 14%) than while
                // pressed (20, about 8%), so pressing visibly darkens a hovered button.
                painter.fillPath(shape, QColor(255, 255, 255, pressed ? 20 : 36));
            }
        } else {
            // Disabled shows in the fill alone: the gradient gives way to a flat, faint brand
            // colour while the title stays white.
            painter.fillPath(shape, theme.color(ColorToken::brand, 0.35));
        }
        painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
        painter.drawPath(shape);
        foreground = Qt::white;
        font = font_.weighted(FontWeight::semibold);
        break;
    case KitButtonStyle::destructiveProminent:
        painter.fillPath(shape, theme.color(ColorToken::destructive, enabled ? 1.0 : 0.35));
        if (enabled && (hovering || pressed)) {
            painter.fillPath(shape, QColor(255, 255, 255, pressed ? 20 : 36));
        }
        painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
        painter.drawPath(shape);
        foreground = Qt::white;
        font = font_.weighted(FontWeight::semibold);
        break;
    case KitButtonStyle::secondary: {
        GlassStyle glass = surfaces::liquidGlassControl(std::nullopt, hovering || pressed);
        glass.cornerRadius = corner;
        if (hovering || pressed) {
            // Overrides the tint that came with the control glass, so pressed (0.9) and hovered
            // (0.45) can be told apart; without either, the glass keeps its own.
            glass.tint = ColorRef::of(ColorToken::surfaceHover, pressed ? 0.9 : 0.45);
        }
        painting::glass(painter, area, glass);
        foreground = dimmed(theme.color(ColorToken::textPrimary), enabled);
        break;
    }
    case KitButtonStyle::destructive:
        // Hover raises the tint from 0.1 to 0.16; there is no separate strength for pressed, which
        // shows by the shrinking.
        painter.fillPath(shape, theme.color(ColorToken::destructive, !enabled   ? 0.05
                                                                     : hovering ? 0.16
                                                                                : 0.1));
        painter.setPen(QPen(theme.color(ColorToken::destructive, enabled ? 0.35 : 0.15), 1));
        painter.drawPath(shape);
        foreground = dimmed(theme.color(ColorToken::destructive), enabled);
        break;
    case KitButtonStyle::plain:
    case KitButtonStyle::disclosure:
        if (hovering || pressed) {
            painter.fillPath(shape, theme.color(ColorToken::surfaceHover, 0.7));
        }
        foreground = dimmed(
            theme.color(style_ == KitButtonStyle::plain ? ColorToken::brand : ColorToken::textSecondary),
            enabled);
        break;
    case KitButtonStyle::surface:
    case KitButtonStyle::surfaceProminent: {
        const bool prominent = style_ == KitButtonStyle::surfaceProminent;
        // A prominent control draws the stronger border.
        const bool active = prominent;
        painter.fillPath(shape, prominent ? theme.color(DesignSystem::Colors::accent, prominentSurfaceOpacity)
                                          : theme.color(DesignSystem::Colors::controlFill));
        if (hovering || pressed) {
            painter.fillPath(shape, theme.color(ColorToken::surfaceHover, pressed ? 0.5 : 0.3));
        }
        painter.setPen(QPen(
            theme.color(surface_control::outline, active ? surfaceBorderActive : surfaceBorderQuiet), 1));
        painter.drawPath(shape);
        // Only a titled prominent control takes the accent colour. An icon-only one keeps the
        // primary text colour on its accent fill.
        foreground = dimmed(theme.color(prominent && !iconOnly_ ? DesignSystem::Colors::accent
                                                                : DesignSystem::Colors::textPrimary),
                            enabled);
        // Drawn here because this case returns before the shared ring at the end of the function.
        if (hasFocus() && keyboardFocus_) {
            focusRing(painter, area, corner);
        }
        if (iconOnly_) {
            // An empty title leaves just the symbol, centred. The font is still passed, as the
            // symbol's size is derived from it.
            paintTitle(painter, area, QString(), systemName_, icon(), theme.font(font), foreground);
        } else {
            // From the widget's own edges, not the stroke's: the title has
            // exactly the width its size hint measured.
            paintLeadingTitle(painter, QRectF(rect()).adjusted(surfaceMarginX, 0, -surfaceMarginX, 0), text(),
                              systemName_, icon(), theme.font(font), foreground);
        }
        return;
    }
    }
    // Plain buttons get no ring even with keyboard focus; the other styles that reach this point
    // do.
    if (hasFocus() && keyboardFocus_ && style_ != KitButtonStyle::plain) {
        focusRing(painter, area, corner);
    }
    paintTitle(painter, area.adjusted(space::sm, 0, -space::sm, 0), text(), systemName_, icon(),
               theme.font(font), foreground);
}

// KitSegment and KitSegmentedPicker.

KitSegment::KitSegment(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setCheckable(true);
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
    KitTheme::current().applyFont(*this, Typography::caption);
}

void KitSegment::setSystemName(std::string systemName) {
    systemName_ = std::move(systemName);
    updateGeometry();
}

QSize KitSegment::sizeHint() const {
    const QSize content = titleSize(text(), !systemName_.empty() || !icon().isNull(), font());
    // The height leaves out one hairline above and below, which the picker's row margins add back,
    // so a segmented picker matches the 28 of the other one-line controls.
    return {content.width() + 2 * space::md,
            std::max(controlHeight - 2 * space::hairline, content.height() + 2 * space::xs)};
}

QSize KitSegment::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // A segment may shrink to its padding and about four average characters, after which the title
    // is elided. Taking the smaller value keeps a very short title from getting a minimum above
    // its own hint.
    return {std::min(hint.width(), 2 * space::md + fontMetrics().averageCharWidth() * 4), hint.height()};
}

void KitSegment::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = KitTheme::current();
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const auto shape = painting::roundedRect(area, DesignSystem::Radius::xs + 2);
    if (isChecked()) {
        painter.fillPath(shape, theme.color(ColorToken::surfaceElevated));
        painter.setPen(QPen(theme.color(ColorToken::brand, 0.32), 1));
        painter.drawPath(shape);
    } else if (isEnabled() && underMouse()) {
        painter.fillPath(shape, theme.color(ColorToken::surfaceHover, 0.7));
    }
    if (hasFocus()) {
        focusRing(painter, area, DesignSystem::Radius::xs + 2);
    }
    const QColor color =
        dimmed(theme.color(isChecked() ? ColorToken::textPrimary : ColorToken::textSecondary), isEnabled());
    // The chosen segment is set semibold, so it differs from its neighbours by weight as well as
    // by fill and border.
    paintTitle(painter, area.adjusted(space::xs, 0, -space::xs, 0), text(), systemName_, icon(),
               isChecked() ? theme.font(Typography::caption.weighted(FontWeight::semibold)) : font(), color);
}

KitSegmentedPicker::KitSegmentedPicker(QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)), group_(new QButtonGroup(this)) {
    row_->setContentsMargins(space::margins(space::hairline));
    row_->setSpacing(space::xs);
    // Checking one segment unchecks the others. Nothing is checked at first, so the caller picks
    // the initial segment.
    group_->setExclusive(true);
}

// The picker owns the segment, and the returned pointer is only lent. The id is what the button
// group reports for it; passing -1 makes Qt assign a negative one of its own.
KitSegment* KitSegmentedPicker::addSegment(const QString& title, int id, int stretch) {
    auto* segment = new KitSegment(title, this);
    group_->addButton(segment, id);
    row_->addWidget(segment, stretch);
    return segment;
}

void KitSegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = KitTheme::current();
    const auto shape =
        painting::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesignSystem::Radius::sm);
    painter.fillPath(shape, theme.color(ColorToken::controlFill));
    painter.setPen(QPen(theme.color(ColorToken::separator), 1));
    painter.drawPath(shape);
}

// KitSwitch.

KitSwitch::KitSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void KitSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = KitTheme::current();
    // The one-pixel inset leaves room for the focus outline, which runs just outside the track and
    // would otherwise be clipped.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double opacity = isEnabled() ? 1.0 : 0.45;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? theme.color(ColorToken::brand, opacity)
                                 : theme.color(ColorToken::separatorStrong, opacity));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    // The knob keeps 2 pixels from the track on every side. In a switch of 40 x 24 the track is 38
    // x 22 and the knob 18, so it sits at x = 3 when off and x = 19 when on.
    const double x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(QColor(255, 255, 255, static_cast<int>(255 * opacity)));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(theme.color(ColorToken::brand, 0.5), 1));
        painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), track.height() / 2, track.height() / 2);
    }
}

// KitCheckBox.

namespace {

constexpr int checkBoxSize = 16;

} // namespace

KitCheckBox::KitCheckBox(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
    setAttribute(Qt::WA_Hover);
    KitTheme::current().applyFont(*this, Typography::labelFont);
}

QSize KitCheckBox::sizeHint() const {
    const QFontMetrics metrics(font());
    // The same gap stands between box and text in paintEvent, which leaves the text its measured
    // advance plus a hairline at this width.
    const int textWidth = text().isEmpty() ? 0 : space::sm + metrics.horizontalAdvance(shownText(text()));
    return {checkBoxSize + textWidth + space::hairline, std::max(checkBoxSize + space::xs, metrics.height())};
}

QSize KitCheckBox::minimumSizeHint() const {
    return sizeHint();
}

// Qt's own test asks the style where indicator and label are. This control paints its own, so the
// whole rectangle counts, including the space after the text.
bool KitCheckBox::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

// Takes the state as arguments rather than from a widget, so a check box can be drawn where there
// is none. The painter's pen is changed and not restored.
void paintKitCheckBox(QPainter& painter, const QRectF& box, Qt::CheckState state, bool enabled,
                      bool hovered) {
    const auto& theme = KitTheme::current();
    const auto shape = painting::roundedRect(box, DesignSystem::Radius::xs);
    if (state != Qt::Unchecked) {
        painter.fillPath(shape, dimmed(theme.color(ColorToken::brand), enabled));
        const QColor mark = dimmed(Qt::white, enabled);
        // A partly checked box shows a dash, 4 in from either side: in the 15-wide box of
        // KitCheckBox it runs from 4.5 to 11.5, slightly longer with its round caps.
        if (state == Qt::PartiallyChecked) {
            painter.setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(box.left() + 4, box.center().y()),
                             QPointF(box.right() - 4, box.center().y()));
        } else {
            symbols::paint(painter,
                           box.adjusted(space::hairline, space::hairline, -space::hairline, -space::hairline),
                           "checkmark", mark);
        }
    } else {
        painter.fillPath(shape, dimmed(theme.color(hovered && enabled ? ColorToken::surfaceHover
                                                                      : ColorToken::surfaceElevated),
                                       enabled));
        painter.setPen(QPen(dimmed(theme.color(ColorToken::separatorStrong), enabled), 1));
        painter.drawPath(shape);
    }
}

void KitCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = KitTheme::current();
    const bool enabled = isEnabled();
    // Centred vertically and inset by half a pixel for its stroke: at a height of 20 the box
    // starts at y = 2.5 and is 15 x 15.
    const QRectF box(0.5, (height() - checkBoxSize) / 2.0 + 0.5, checkBoxSize - 1, checkBoxSize - 1);
    paintKitCheckBox(painter, box, checkState(), enabled, underMouse());
    if (hasFocus()) {
        focusRing(painter, box.adjusted(-1.5, -1.5, 1.5, 1.5), DesignSystem::Radius::xs + 1);
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(dimmed(theme.color(ColorToken::textPrimary), enabled));
        const QRectF textArea(checkBoxSize + space::sm, 0, width() - checkBoxSize - space::sm, height());
        painter.drawText(
            textArea, Qt::AlignVCenter | Qt::AlignLeft,
            fontMetrics().elidedText(shownText(text()), Qt::ElideRight, static_cast<int>(textArea.width())));
    }
}

// KitPicker.

KitPicker::KitPicker(QWidget* parent) : QComboBox(parent) {
    setAttribute(Qt::WA_Hover);
    KitTheme::current().applyFont(*this, Typography::labelFont);
}

QSize KitPicker::sizeHint() const {
    // The widest of the placeholder and all the items decides, not the current choice, so the
    // picker does not change width when another item is chosen.
    int widest = fontMetrics().horizontalAdvance(placeholderText());
    for (int index = 0; index < count(); ++index) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(index)) +
                                      (itemIcon(index).isNull() ? 0 : iconSize().width() + space::xs + 2));
    }
    // With paintPickerSurface taking its share, the text area is left with the widest entry plus
    // space::xs, less the one pixel lost to the half-pixel insets.
    return {widest + 2 * space::md + space::sm + space::xs + chevronSize,
            std::max(controlHeight, fontMetrics().height() + 2 * space::xs)};
}

QSize KitPicker::minimumSizeHint() const {
    // The width comes from Qt's minimum, so long items may be elided; only the height is held to
    // the kit's 28.
    const QSize base = QComboBox::minimumSizeHint();
    return {base.width(), std::max(controlHeight, base.height())};
}

void KitPicker::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QComboBox::enterEvent(event);
}

void KitPicker::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QComboBox::leaveEvent(event);
}

namespace {

// A picker's glass surface and its chevron; the area left for its title.
QRectF paintPickerSurface(QPainter& painter, const QWidget& picker, bool highlighted) {
    const auto& theme = KitTheme::current();
    const QRectF area = QRectF(picker.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    GlassStyle glass = surfaces::liquidGlassControl(
        highlighted ? std::optional(ColorRef::of(ColorToken::surfaceHover, 0.45)) : std::nullopt,
        highlighted);
    glass.cornerRadius = DesignSystem::Radius::sm;
    painting::glass(painter, area, glass);
    if (picker.hasFocus()) {
        focusRing(painter, area, DesignSystem::Radius::sm);
    }
    // Placed from the right edge, so the chevron stays put whatever the title's length.
    const QRectF chevronArea(area.right() - space::md - chevronSize, area.center().y() - chevronSize / 2.0,
                             chevronSize, chevronSize);
    symbols::paint(painter, chevronArea, "chevron.down",
                   dimmed(theme.color(ColorToken::textSecondary), picker.isEnabled()));
    return QRectF(area.left() + space::md, area.top(),
                  chevronArea.left() - space::sm - area.left() - space::md, area.height());
}

} // namespace

void KitPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = KitTheme::current();
    const bool enabled = isEnabled();
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The highlight also lasts while the list is open, when the pointer has usually moved off the
    // picker and onto the list.
    const QRectF textArea = paintPickerSurface(
        painter, *this, enabled && (hovering_ || (view() != nullptr && view()->isVisible())));
    QString shown = currentText();
    // The placeholder stands in only when nothing is chosen. A chosen item with an empty text
    // stays blank.
    if (shown.isEmpty() && currentIndex() < 0) {
        shown = placeholderText();
    }
    const QIcon icon = currentIndex() >= 0 ? itemIcon(currentIndex()) : QIcon();
    double x = textArea.left();
    if (!icon.isNull()) {
        const QSize size = iconSize();
        icon.paint(&painter,
                   QRect(static_cast<int>(x), static_cast<int>(area.center().y() - size.height() / 2.0),
                         size.width(), size.height()));
        x += size.width() + space::xs + 2;
    }
    painter.setFont(font());
    painter.setPen(dimmed(
        theme.color(currentIndex() < 0 ? ColorToken::textTertiary : ColorToken::textPrimary), enabled));
    painter.drawText(QRectF(x, textArea.top(), textArea.right() - x, textArea.height()),
                     Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(shown, Qt::ElideRight, static_cast<int>(textArea.right() - x)));
}

// KitMenuPicker.

KitMenuPicker::KitMenuPicker(QWidget* parent) : QToolButton(parent) {
    // One press opens the menu straight away, with no delay and no separate arrow part.
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAttribute(Qt::WA_Hover);
    KitTheme::current().applyFont(*this, Typography::labelFont);
}

void KitMenuPicker::setBorderless(bool borderless) {
    borderless_ = borderless;
    updateGeometry();
    update();
}

// A borderless one keeps the place a bordered one takes, its title and
// chevron at its start: the press lands where it always did.
QSize KitMenuPicker::sizeHint() const {
    return {fontMetrics().horizontalAdvance(shownText(text())) + 2 * space::md + space::sm + space::xs +
                chevronSize,
            std::max(controlHeight, fontMetrics().height() + 2 * space::xs)};
}

QSize KitMenuPicker::minimumSizeHint() const {
    const QSize full = sizeHint();
    // A long title may shrink to about eight average characters beside the chevron and padding. A
    // title shorter than that keeps its full width as the minimum.
    const int shortest =
        fontMetrics().averageCharWidth() * 8 + 2 * space::md + space::sm + space::xs + chevronSize;
    return {std::min(full.width(), shortest), full.height()};
}

void KitMenuPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    if (borderless_) {
        const auto& theme = KitTheme::current();
        painter.setFont(font());
        // From its start, where a bordered one's title stands.
        const int room = std::max(0, width() - space::md - space::xs - chevronSize);
        const QString title = fontMetrics().elidedText(shownText(text()), Qt::ElideRight, room);
        painter.setPen(dimmed(theme.color(ColorToken::textPrimary), enabled));
        const QRectF titleArea(space::md, 0, room, height());
        painter.drawText(titleArea, Qt::AlignVCenter | Qt::AlignLeft, title);
        // Measured from the elided title, so the chevron follows the text that is really drawn
        // instead of standing at the right edge as on a bordered picker.
        const double chevronLeft = space::md + fontMetrics().horizontalAdvance(title) + space::xs;
        symbols::paint(painter,
                       QRectF(chevronLeft, height() / 2.0 - chevronSize / 2.0, chevronSize, chevronSize),
                       "chevron.down", dimmed(theme.color(ColorToken::textSecondary), enabled));
        if (hasFocus()) {
            focusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesignSystem::Radius::xs);
        }
        return;
    }
    const QRectF textArea = paintPickerSurface(painter, *this, enabled && (underMouse() || isDown()));
    painter.setFont(font());
    painter.setPen(dimmed(KitTheme::current().color(ColorToken::textPrimary), enabled));
    painter.drawText(
        textArea, Qt::AlignVCenter | Qt::AlignLeft,
        fontMetrics().elidedText(shownText(text()), Qt::ElideRight, static_cast<int>(textArea.width())));
}

// KitTextField and KitSecureField.

KitTextField::KitTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    KitTheme::current().applyFont(*this, Typography::labelFont);
    // Moves text and cursor in from the glass edge; the margins belong to QLineEdit, so its own
    // drawing and mouse hits respect them.
    setTextMargins(space::sm + space::hairline, space::sm, space::sm + space::hairline, space::sm);
    setMinimumHeight(2 * space::lg);
    QPalette palette = this->palette();
    // QLineEdit paints after the glass, and an opaque base colour would cover it.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

QSize KitTextField::sizeHint() const {
    const auto base = QLineEdit::sizeHint();
    return {base.width(), std::max(2 * space::lg, base.height())};
}

void KitTextField::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in its own block because it must be finished before QLineEdit opens
        // another on the same widget; Qt allows one at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painting::glass(painter, area, surfaces::liquidGlassControl(std::nullopt, hasFocus()));
        // A read-only field can still take focus for selecting and copying. It gets the
        // highlighted glass then, but no ring, which is kept for fields that accept typing.
        if (hasFocus() && !isReadOnly()) {
            focusRing(painter, area, DesignSystem::Radius::md);
        }
    }
    QLineEdit::paintEvent(event);
}

KitSecureField::KitSecureField(QWidget* parent) : KitTextField(parent) {
    setEchoMode(QLineEdit::Password);
    // Asks the input method not to predict, capitalise or store what is typed. These are hints to
    // the platform keyboard; the masking on screen comes from the echo mode.
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                        Qt::ImhSensitiveData);
}

void claimReturn(QLineEdit& field, std::function<void()> commit) {
    // Not a leak: the field is the filter's parent and deletes it. If a field is claimed twice,
    // the newer filter runs first and stops the event, so only its commit is called.
    new ReturnClaim(field, std::move(commit));
}

} // namespace quorvel
