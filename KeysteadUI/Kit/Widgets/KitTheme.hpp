#pragma once

#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

class QApplication;

namespace quorvel {

struct KitPaintingCaches;

// The token table turned into Qt: colours for the current appearance, fonts
// for the current text size, the palette and the style. Widgets read it
// while they paint; a change of appearance or text size is announced once
// and every kit widget repaints.
class KitTheme final {
public:
    // The process's theme. Until the app configures it, it is light, small
    // text and motion on, which is what the tests draw.
    static KitTheme& current();

    Appearance appearance() const noexcept { return appearance_; }
    AppInterfaceTextSize::Size textSize() const;
    bool reduceMotion() const noexcept { return reduceMotion_; }

    void setAppearance(Appearance appearance);
    // Where the text size comes from (the cached setting in the app).
    void setTextSizeSource(std::function<AppInterfaceTextSize::Size()> source);
    void setReduceMotion(bool reduce);
    // Asks the source again and repaints, after the setting changed.
    void textSizeChanged();

    QColor color(ColorToken token, double opacity = 1) const;
    QColor color(const ColorRef& reference) const;
    static QColor toQColor(RGB value, double opacity = 1);
    QFont font(const FontToken& token) const;
    // Gives `widget` the token's font and gives it again at each change of
    // text size, for as long as the widget lives.
    void applyFont(QWidget& widget, const FontToken& token);
    QFont font(const ResolvedFont& resolved) const;
    QPalette palette() const;

    // The light or dark appearance the desktop prefers: QUORVEL_APPEARANCE
    // ("light" or "dark") when set, else the portal's colour-scheme setting,
    // else the lightness of the platform's own palette.
    static Appearance systemAppearance();

    // Fusion under our palette and metrics, with the app's font; follows
    // the theme's changes from then on.
    void apply(QApplication& application);

    // Called after every change; the token removes the observer.
    int addObserver(std::function<void()> observer);
    void removeObserver(int token);

    // What the kit's painters keep between paints.
    KitPaintingCaches& paintingCaches() const noexcept { return *caches_; }

private:
    KitTheme();
    ~KitTheme();
    void announce();

    Appearance appearance_ = Appearance::light;
    std::function<AppInterfaceTextSize::Size()> textSizeSource_;
    bool reduceMotion_ = false;
    QApplication* applied_ = nullptr;
    std::map<int, std::function<void()>> observers_;
    // Each widget's token and the font last given from it.
    std::unordered_map<QWidget*, std::pair<FontToken, QFont>> fontTokens_;
    int nextObserver_ = 1;
    std::unique_ptr<KitPaintingCaches> caches_;
};

// Fusion without focus frames (our controls draw their own highlight).
class KitStyle final : public QProxyStyle {
public:
    KitStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace quorvel
