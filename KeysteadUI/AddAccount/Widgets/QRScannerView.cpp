/*
 * Paints a centred card with a notice and one button that hands a fixed example link to the
 * caller's callback. The constructor builds the whole widget tree and moves the callback into the
 * button's click handler, so the view has no field for it. Both paint methods read the theme's
 * colours at each repaint, while the symbol's picture is made once, at construction.
 */
#include "KeysteadUI/AddAccount/Widgets/QRScannerView.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

class Card final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1-point pen straddles its path, so the half-point inset keeps the whole stroke inside
        // the widget: at a width of 100 the path runs from 0.5 to 99.5 and the line covers 0 to 1
        // and 99 to 100.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.fillPath(painting::roundedRect(area, 24),
                         KitTheme::current().color(ColorToken::surfaceElevated));
        painter.setPen(QPen(KitTheme::current().color(ColorToken::separator), 1));
        painter.drawPath(painting::roundedRect(area, 24));
    }
};

} // namespace

QRScannerView::QRScannerView(std::function<void(const std::string&)> onCodeFound, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(space::margins(space::xl));
    auto* card = new Card();
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(space::margins(space::xl));
    column->setSpacing(space::lg);
    auto* symbol = new QLabel();
    symbol->setPixmap(symbols::pixmap("qrcode.viewfinder", KitTheme::current().color(ColorToken::brand), 64));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* text = makeLabel("Camera Scanning not supported on macOS/Simulator", Typography::bodyMedium,
                           ColorToken::textPrimary);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    simulate_ = new QPushButton(QStringLiteral("Simulate Scan"));
    QObject::connect(simulate_, &QPushButton::clicked, this, [onCodeFound = std::move(onCodeFound)] {
        // An empty callback is allowed and makes the button do nothing; calling an empty
        // std::function would throw.
        if (onCodeFound) {
            onCodeFound(exampleLink);
        }
    });
    column->addWidget(simulate_, 0, Qt::AlignHCenter);
    // The card was made without a parent; adding it to this view's layout makes the view its
    // owner.
    outer->addWidget(card, 0, Qt::AlignCenter);
}

void QRScannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::current().color(ColorToken::background));
}

} // namespace quorvel
