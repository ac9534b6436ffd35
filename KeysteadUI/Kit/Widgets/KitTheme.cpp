/*
 * Turns design tokens into Qt colours, fonts and a palette for the whole process, and passes on
 * each change. A setter stores its value and calls announce(), which updates the application, then
 * the widgets registered through applyFont, and last the observers. Colours are looked up while
 * painting, so a repaint renews them, but a widget holds its font and has to be given a new one.
 * systemAppearance() just reports a preference, which takes effect when passed to setAppearance().
 * Until apply() has run, announce() leaves the application's palette and font alone.
 */
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "KeysteadUI/Kit/Widgets/KitPaintingCaches.hpp"
#include "KeysteadUI/Kit/Widgets/SessionBus.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvel {

KitTheme& KitTheme::current() {
    // Never deleted, so widgets destroyed late in the exit still find it, as do the handlers
    // applyFont connects with a captured this.
    static KitTheme* theme = new KitTheme();
    return *theme;
}

KitTheme::KitTheme() : caches_(std::make_unique<KitPaintingCaches>()) {}

// Defined here because the header only declares KitPaintingCaches, and unique_ptr needs the full
// type to delete it.
KitTheme::~KitTheme() = default;

AppInterfaceTextSize::Size KitTheme::textSize() const {
    // Asks the source at each call and keeps no copy, so after the source's value changes,
    // textSizeChanged() is needed to renew the fonts already given out.
    return textSizeSource_ ? textSizeSource_() : AppInterfaceTextSize::Size::small;
}

void KitTheme::setAppearance(Appearance appearance) {
    if (appearance_ == appearance) {
        return;
    }
    appearance_ = appearance;
    announce();
}

void KitTheme::setTextSizeSource(std::function<AppInterfaceTextSize::Size()> source) {
    textSizeSource_ = std::move(source);
    announce();
}

void KitTheme::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    announce();
}

void KitTheme::textSizeChanged() {
    announce();
}

void KitTheme::announce() {
    if (applied_ != nullptr) {
        // The application goes first: font() builds on QApplication::font(), so the widgets' fonts
        // below start from the updated one.
        applied_->setPalette(palette());
        applied_->setFont(font(Typography::labelFont.resolve(textSize())));
    }
    // A copy: a widget's font change may build or drop widgets that take
    // tokens of their own.
    std::vector<QWidget*> widgets;
    for (const auto& entry : fontTokens_) {
        widgets.push_back(entry.first);
    }
    for (QWidget* widget : widgets) {
        // Looked up again because an earlier setFont may have destroyed this widget. Its entry is
        // then gone, and the stale pointer is never followed.
        if (const auto found = fontTokens_.find(widget); found != fontTokens_.end()) {
            auto& [token, given] = found->second;
            QFont next = font(token);
            // For example, a token gave 13 pixels regular and the screen made it bold; at a new
            // size of 15 the widget gets 15 pixels bold. The token's plain font is what is stored,
            // so the two still differ next time and the bold is kept again.
            if (widget->font() != given) {
                // The screen adjusted the font (a family, a weight): keep
                // that and change only the size.
                QFont adjusted = widget->font();
                adjusted.setPixelSize(next.pixelSize());
                given = next;
                widget->setFont(adjusted);
                continue;
            }
            // Stored before setFont, which may run code that erases this entry and leaves the
            // reference dangling.
            given = next;
            widget->setFont(next);
        }
    }
    if (applied_ != nullptr) {
        for (QWidget* widget : QApplication::allWidgets()) {
            widget->update();
        }
    }
    // A copy: an observer may remove itself.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        observer();
    }
}

void KitTheme::applyFont(QWidget& widget, const FontToken& token) {
    const QFont given = font(token);
    widget.setFont(given);
    // A second call for the same widget replaces its token without connecting again. The handler
    // uses the pointer just as a key, since the widget is already being destroyed.
    const auto [place, added] = fontTokens_.insert_or_assign(&widget, std::pair(token, given));
    if (added) {
        QObject::connect(&widget, &QObject::destroyed, [this, gone = &widget] { fontTokens_.erase(gone); });
    }
}

int KitTheme::addObserver(std::function<void()> observer) {
    // Tokens count up from 1 and are not reused, so removing one twice does nothing.
    const int token = nextObserver_++;
    observers_[token] = std::move(observer);
    return token;
}

void KitTheme::removeObserver(int token) {
    observers_.erase(token);
}

QColor KitTheme::toQColor(RGB value, double opacity) {
    QColor color(value.red, value.green, value.blue);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor KitTheme::color(ColorToken token, double opacity) const {
    return toQColor(colorValue(token, appearance_), opacity);
}

QColor KitTheme::color(const ColorRef& reference) const {
    switch (reference.kind) {
    case ColorRef::Kind::token:
        return color(reference.token, reference.opacity);
    case ColorRef::Kind::white:
        return toQColor(RGB::hex(0xFFFFFF), reference.opacity);
    case ColorRef::Kind::clear:
        break;
    }
    return QColor(Qt::transparent);
}

QFont KitTheme::font(const ResolvedFont& resolved) const {
    // Family and other traits come from the base font; size and weight are always overwritten, and
    // a missing weight counts as regular.
    QFont font = resolved.design == FontDesign::monospaced
                     ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                     : QApplication::font();
    font.setPixelSize(resolved.pixelSize);
    switch (resolved.weight.value_or(FontWeight::regular)) {
    case FontWeight::regular:
        font.setWeight(QFont::Normal);
        break;
    case FontWeight::medium:
        font.setWeight(QFont::Medium);
        break;
    case FontWeight::semibold:
        font.setWeight(QFont::DemiBold);
        break;
    case FontWeight::bold:
        font.setWeight(QFont::Bold);
        break;
    }
    return font;
}

QFont KitTheme::font(const FontToken& token) const {
    return font(token.resolve(textSize()));
}

QPalette KitTheme::palette() const {
    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, ColorToken token) {
        palette.setColor(QPalette::All, role, color(token));
    };
    set(QPalette::Window, ColorToken::background);
    set(QPalette::WindowText, ColorToken::textPrimary);
    set(QPalette::Base, ColorToken::surfaceElevated);
    set(QPalette::AlternateBase, ColorToken::backgroundSecondary);
    set(QPalette::Text, ColorToken::textPrimary);
    set(QPalette::PlaceholderText, ColorToken::textTertiary);
    set(QPalette::Button, ColorToken::controlFill);
    set(QPalette::ButtonText, ColorToken::textPrimary);
    set(QPalette::Highlight, ColorToken::brand);
    palette.setColor(QPalette::All, QPalette::HighlightedText, Qt::white);
    set(QPalette::ToolTipBase, ColorToken::surfaceElevated);
    set(QPalette::ToolTipText, ColorToken::textPrimary);
    set(QPalette::Link, ColorToken::brand);
    set(QPalette::Mid, ColorToken::separatorStrong);
    set(QPalette::Midlight, ColorToken::separator);
    set(QPalette::Light, ColorToken::surfaceElevated);
    set(QPalette::Dark, ColorToken::separatorStrong);
    // Must follow the calls above: QPalette::All also writes the Disabled group and would undo
    // these three.
    palette.setColor(QPalette::Disabled, QPalette::Text, color(ColorToken::textTertiary));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color(ColorToken::textTertiary));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, color(ColorToken::textTertiary));
    return palette;
}

namespace {

// The portal's colour-scheme: 1 prefers dark, 2 prefers light, 0 says
// nothing. A bus that does not answer soon counts as no answer.
std::optional<Appearance> portalAppearance() {
    const auto connected = connectSessionBus(QStringLiteral("quorvel-appearance"));
    if (!connected) {
        return std::nullopt;
    }
    auto bus = *connected;
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    message << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks the caller for at most 300 milliseconds; a timeout comes back as an error message,
    // which the type test below turns into no answer.
    const auto reply = bus.call(message, QDBus::Block, 300);
    // Closed before the reply is examined, so the early returns below leave no connection behind.
    QDBusConnection::disconnectFromBus(QStringLiteral("quorvel-appearance"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    QVariant value = reply.arguments().first();
    // The value comes wrapped once or twice in a variant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const auto scheme = value.toUInt(&ok);
    if (!ok || scheme == 0) {
        return std::nullopt;
    }
    return scheme == 1 ? Appearance::dark : Appearance::light;
}

} // namespace

Appearance KitTheme::systemAppearance() {
    // Any other text in the variable is ignored, and the portal is asked next.
    if (const char* forced = std::getenv("QUORVEL_APPEARANCE")) {
        if (std::strcmp(forced, "dark") == 0) {
            return Appearance::dark;
        }
        if (std::strcmp(forced, "light") == 0) {
            return Appearance::light;
        }
    }
    if (const auto fromPortal = portalAppearance()) {
        return *fromPortal;
    }
    // Asks the style in place at the time of the call; after apply() that is KitStyle over Fusion.
    // A window colour of 32, 32, 32 has a lightness of about 0.13 and gives dark.
    const QColor window = QApplication::style() != nullptr
                              ? QApplication::style()->standardPalette().color(QPalette::Window)
                              : QColor(Qt::white);
    return window.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

void KitTheme::apply(QApplication& application) {
    // Set before announce(), which skips the palette, the application font and the repaint while
    // this is null. QApplication takes ownership of the style.
    applied_ = &application;
    QApplication::setStyle(new KitStyle());
    announce();
}

KitStyle::KitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void KitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // Dropping the primitive here removes the focus rectangle from each control that draws it
    // through the style.
    if (element == PE_FrameFocusRect) {
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int KitStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_FocusFrameHMargin:
    case PM_FocusFrameVMargin:
        return 0;
    case PM_SmallIconSize:
        return 16;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int KitStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == SH_FocusFrame_AboveWidget) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace quorvel
