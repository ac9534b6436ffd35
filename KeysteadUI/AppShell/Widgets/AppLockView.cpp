/*
 * Draws the lock screen, a card centred by stretches on a plain background, and passes the unlock
 * button's clicks to the lock service. The service owns the failure text; the view copies it when
 * built and whenever the matching change bit arrives. Colours and fonts are applied in setTheme(),
 * which the constructor also runs, so every label and button must exist before that call. Each
 * showing checks again whether authentication is available and may start an unlock by itself.
 */
#include "KeysteadUI/AppShell/Widgets/AppLockView.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quorvel {

namespace {

using shellkit::Colors;

// The card the stack stands on: the glass surface painted, nothing behind
// it blurred.
class GlassCard final : public QWidget {
public:
    // Keeps a reference to the view's own theme, not a copy, so the card paints with new colours
    // once setTheme() has assigned them.
    GlassCard(const ShellTheme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A 1-wide pen is centred on its path, so the half-unit inset puts the stroke between 0
        // and 1 instead of cutting it off at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.fillPath(shape, theme_.color(Colors::surfaceElevated, 0.75));
        QPen stroke(theme_.color(Colors::separator));
        stroke.setWidthF(1);
        painter.strokePath(shape, stroke);
        QPainterPath highlight;
        // Lies directly inside the outer stroke, covering 1 to 2; the radius drops from 20 to 19
        // with the inset so the two curves stay parallel.
        highlight.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 19, 19);
        QPen inner(QColor(255, 255, 255, theme_.appearance == shellkit::Appearance::dark ? 18 : 120));
        inner.setWidthF(1);
        painter.strokePath(highlight, inner);
    }

private:
    const ShellTheme& theme_;
};

// A coloured tile with its symbol, as the vault's item icons are drawn.
QPixmap iconTile(std::string_view symbol, const QColor& color, int size, qreal ratio) {
    // Allocated in device pixels but painted in logical ones: size 72 at ratio 2 gives a 144 by
    // 144 pixmap, while the drawing below still works in 72 units.
    QPixmap tile(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    tile.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and the corners outside the rounded tile are never
    // painted.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color;
    fill.setAlphaF(0.14F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.28, size * 0.28);
    // At size 72 the symbol is 36 wide and starts at 18, which centres it.
    const qreal glyph = size * 0.5;
    ShellSymbols::paint(painter, symbol, color, QRectF((size - glyph) / 2, (size - glyph) / 2, glyph, glyph));
    return tile;
}

} // namespace

AppLockView::AppLockView(AppLockService& service, ShellTheme theme, QWidget* parent)
    : QWidget(parent), service_(service), theme_(theme) {
    setObjectName(QStringLiteral("appLockView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(space::margins(space::xl));
    outer->addStretch();
    auto* centre = new QHBoxLayout();
    centre->addStretch();
    // Given the member and not the parameter, because the card keeps the reference after the
    // constructor's argument is gone.
    card_ = new GlassCard(theme_, this);
    auto* stack = new QVBoxLayout(card_);
    stack->setContentsMargins(space::margins(space::xl));
    stack->setSpacing(space::lg);
    tile_ = new QLabel(card_);
    tile_->setAlignment(Qt::AlignCenter);
    tile_->setAccessibleName(QString());
    title_ = new QLabel(QString::fromUtf8(title.data(), title.size()), card_);
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setAccessibleName(QString::fromUtf8(title.data(), title.size()));
    unlock_ = new QPushButton(QString::fromUtf8(unlockTitle.data(), unlockTitle.size()), card_);
    unlock_->setObjectName(QStringLiteral("unlockButton"));
    unlock_->setAccessibleName(QString::fromUtf8(unlockAccessibilityLabel.data(),
                                                 static_cast<qsizetype>(unlockAccessibilityLabel.size())));
    unlock_->setAccessibleDescription(
        QString::fromUtf8(unlockHint.data(), static_cast<qsizetype>(unlockHint.size())));
    unlock_->setDefault(true);
    unlock_->setCursor(Qt::PointingHandCursor);
    connect(unlock_, &QPushButton::clicked, this, [this] { service_.unlock(); });
    unavailable_ = new QLabel(
        QString::fromUtf8(unavailableNote.data(), static_cast<qsizetype>(unavailableNote.size())), card_);
    unavailable_->setTextFormat(Qt::PlainText);
    unavailable_->setAlignment(Qt::AlignCenter);
    unavailable_->setWordWrap(true);
    stack->addWidget(tile_, 0, Qt::AlignHCenter);
    stack->addWidget(title_, 0, Qt::AlignHCenter);
    stack->addWidget(unlock_, 0, Qt::AlignHCenter);
    failure_ = new QLabel(card_);
    failure_->setObjectName(QStringLiteral("unlockFailure"));
    // The text comes from the service, so plain format keeps any markup-like characters in it from
    // being interpreted.
    failure_->setTextFormat(Qt::PlainText);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    stack->addWidget(unavailable_, 0, Qt::AlignHCenter);
    stack->addWidget(failure_, 0, Qt::AlignHCenter);
    centre->addWidget(card_);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addStretch();
    setTheme(theme);
    // Covers a failure that was set before this view began to observe; the observer reports only
    // later changes.
    showFailure();
    observation_ = service_.observe([this](unsigned changed) {
        // The service sends a mask of changed fields, and the other bits do not concern this
        // label.
        if (changed & AppLockService::unlockFailureField) {
            showFailure();
        }
    });
}

AppLockView::~AppLockView() {
    // The callback captures this, and the service is only referenced, so it must not keep the
    // callback after the view is gone.
    service_.removeObserver(observation_);
}

void AppLockView::showFailure() {
    const auto& failure = service_.unlockFailure();
    failure_->setText(QString::fromStdString(failure));
    failure_->setAccessibleName(QString::fromStdString(failure));
    // Hidden while there is no failure, so the empty label takes no room in the card's layout.
    failure_->setVisible(!failure.empty());
}

void AppLockView::setTheme(ShellTheme theme) {
    // Assigned in place because the card reads this same object when it paints.
    theme_ = theme;
    // The tile is a bitmap with its colour and pixel ratio fixed in it, so it has to be drawn anew
    // for each theme.
    tile_->setPixmap(iconTile("lock.fill", theme_.color(Colors::accent), 72, devicePixelRatioF()));
    tile_->setFixedSize(72, 72);
    title_->setFont(theme_.font(Typography::title3Bold));
    QPalette titlePalette = title_->palette();
    // Changes one role in a copy of the label's palette, leaving its other colours as they were.
    titlePalette.setColor(QPalette::WindowText, theme_.color(Colors::textPrimary));
    title_->setPalette(titlePalette);
    unlock_->setFont(theme_.font(Typography::bodyMedium));
    unlock_->setIcon(ShellSymbols::icon("faceid", Qt::white, 18));
    unlock_->setIconSize(QSize(18, 18));
    unlock_->setMinimumHeight(36);
    const QColor accent = theme_.color(Colors::accent);
    // The colours are written into the sheet as text, so a theme change must build it again.
    // Pressed is the accent with its brightness divided by 1.15, so 230 becomes 200.
    unlock_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: "
                       "8px; padding: 6px 18px; } QPushButton:pressed { background: %2; }")
            .arg(accent.name(), accent.darker(115).name()));
    unavailable_->setFont(theme_.font(Typography::caption));
    QPalette notePalette = unavailable_->palette();
    notePalette.setColor(QPalette::WindowText, theme_.color(Colors::textSecondary));
    unavailable_->setPalette(notePalette);
    unavailable_->setVisible(!service_.authenticator().canAuthenticate());
    failure_->setFont(theme_.font(Typography::caption));
    QPalette failurePalette = failure_->palette();
    failurePalette.setColor(QPalette::WindowText, theme_.color(Colors::destructive));
    failure_->setPalette(failurePalette);
    // The background and the card are painted by hand from the theme, and assigning the theme does
    // not repaint them.
    update();
}

void AppLockView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Availability can change while the view is hidden, so the answer from the last setTheme() is
    // not relied on.
    unavailable_->setVisible(!service_.authenticator().canAuthenticate());
    unlock_->setFocus(Qt::OtherFocusReason);
    // Asked after the view is ready and focused. A true answer starts the same unlock as the
    // button; otherwise the screen waits for a click.
    if (service_.consumePromptOnAppear()) {
        service_.unlock();
    }
}

void AppLockView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theme_.color(Colors::background));
}

} // namespace quorvel
