/*
 * Paints a grey outline of the detail pane with a light band sweeping over it. The constructor
 * draws the outline once just to learn its height and sets the widget to that. After that
 * paintEvent keeps one outline per size in cached_ and lays the band over a copy of it for each
 * frame. The sweep_ animation drives phase_ from 0 to 1 and asks for a repaint at each step; it
 * starts when the widget is shown and stops when it is hidden.
 */
#include "KeysteadUI/VaultDetail/Widgets/VaultItemDetailPane.hpp"

#include "KeysteadUI/Kit/Models/FormComponents.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Vault/Models/VaultScrapeProvenance.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Text/DateFormat.hpp"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

// The placeholder a detail pane shows while its item loads.
namespace quorvel {

// Types without a case of their own, the API key among them, share the password outline.
VaultDetailSkeletonView::Layout VaultDetailSkeletonView::layoutFor(VaultItemType type) {
    switch (type) {
    case VaultItemType::certificate:
        return Layout::certificate;
    case VaultItemType::sshKey:
        return Layout::sshKey;
    case VaultItemType::secureNote:
        return Layout::secureNote;
    default:
        return Layout::password;
    }
}

VaultDetailSkeletonView::VaultDetailSkeletonView(Layout layout, QWidget* parent)
    : QWidget(parent), layout_(layout), sweep_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("DetailSkeleton"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    sweep_->setStartValue(0.0);
    sweep_->setEndValue(1.0);
    sweep_->setDuration(1500);
    sweep_->setLoopCount(-1);
    sweep_->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toDouble();
        update();
    });
    // The height depends on layout_ alone, so it can be set once. layout_ has to be initialized
    // before this, since sizeHint draws the outline.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

// Test hook: screenshots hold the sweep at one phase.
void VaultDetailSkeletonView::setPhase(double phase) {
    sweep_->stop();
    phase_ = phase;
    update();
}

// Test hook: tests see whether the sweep runs.
bool VaultDetailSkeletonView::isAnimating() const {
    return sweep_->state() == QAbstractAnimation::Running;
}

void VaultDetailSkeletonView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts a fresh sweep, so a phase held by setPhase has to be set after the
    // widget is shown. The motion setting is read only here; with reduced motion the band stands
    // still at phase 0.
    phase_ = 0;
    if (!KitTheme::current().reduceMotion()) {
        sweep_->start();
    }
}

void VaultDetailSkeletonView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sweep_->stop();
}

// Measures by drawing: outline notes its final y in the image's text, and that number does not
// depend on the image's size. The password layout gives 578: 146 after the header, 352 after the
// fields, 510 after the notes, then 68 for the footer.
QSize VaultDetailSkeletonView::sizeHint() const {
    return {480, outline(QSize(480, 2000)).text(QStringLiteral("height")).toInt()};
}

// The outline, drawn top to bottom: placeholders in the secondary text
// colour at 0.2, cards in the surface colour; its height rides along.
QImage VaultDetailSkeletonView::outline(QSize size) const {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = KitTheme::current().color(ColorToken::textSecondary, 0.2);
    const QColor card = KitTheme::current().color(ColorToken::surfaceElevated);
    const double width = size.width();
    constexpr double inset = 16;
    const auto bar = [&](double x, double y, double w, double h) {
        painter.fillPath(painting::roundedRect(QRectF(x, y, w, h), 4), fill);
    };
    const auto cardAt = [&](double y, double h) {
        painter.fillPath(painting::roundedRect(QRectF(inset, y, width - 2 * inset, h), 20), card);
    };
    const auto box = [&](double y, double h) {
        // The box's card, then the box inset in it.
        cardAt(y, h + 2 * inset);
        painter.fillPath(painting::roundedRect(QRectF(2 * inset, y + inset, width - 4 * inset, h), 8), fill);
        return y + h + 2 * inset;
    };
    double y = 20;
    // Header: a circle above a bar.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(width / 2 - 35, y, 70, 70));
    y += 70 + 8;
    bar(width / 2 - 75, y, 150, 24);
    y += 24 + 24;
    const auto fieldCard = [&](bool withSquare) {
        // Two bars of 10 and 16 with a gap of 2, plus 16 above and below, make a row of 60. Three
        // rows and two one-pixel separators make a card of 182.
        constexpr double rowHeight = 10 + 2 + 16 + 2 * inset;
        cardAt(y, 3 * rowHeight + 2);
        for (int row = 0; row < 3; ++row) {
            const double top = y + row * (rowHeight + 1);
            bar(2 * inset, top + inset, 60, 10);
            bar(2 * inset, top + inset + 12, 120, 16);
            if (withSquare) {
                bar(width - 2 * inset - 24, top + (rowHeight - 24) / 2, 24, 24);
            }
            if (row < 2) {
                painter.fillRect(QRectF(2 * inset, top + rowHeight, width - 4 * inset, 1),
                                 KitTheme::current().color(ColorToken::separator));
            }
        }
        y += 3 * rowHeight + 2 + 24;
    };
    const auto notes = [&] {
        bar(inset + 16, y, 50, 14);
        y = box(y + 14 + 8, 80) + 24;
    };
    const auto headedBox = [&](double titleWidth, bool privateKey, double boxHeight) {
        bar(inset + 16, y, titleWidth, 12);
        if (privateKey) {
            bar(width - inset - 16 - 24 - 12 - 50, y - 6, 50, 24);
        }
        // Starting 6 higher centres the 24 high square on the 12 high title. It ends at y + 18,
        // from where the box keeps a gap of 8.
        bar(width - inset - 16 - 24, y - 6, 24, 24);
        y = box(y + 18 + 8, boxHeight) + 24;
    };
    switch (layout_) {
    case Layout::password:
        fieldCard(true);
        notes();
        break;
    case Layout::certificate:
        fieldCard(false);
        notes();
        bar(inset + 16, y + 8, 100, 12);
        bar(width - inset - 16 - 80 - 8 - 60, y, 60, 28);
        bar(width - inset - 16 - 80, y, 80, 28);
        y = box(y + 28 + 12, 120) + 24;
        break;
    case Layout::sshKey: {
        cardAt(y, 2 * inset + 16 + 12 + 16);
        for (int line = 0; line < 2; ++line) {
            const double top = y + inset + line * (16 + 12);
            bar(2 * inset, top, 90, 12);
            bar(2 * inset + 90 + 8, top, width - 4 * inset - 98, 16);
        }
        y += 2 * inset + 16 + 12 + 16 + 24;
        headedBox(80, false, 80);
        headedBox(80, true, 80);
        break;
    }
    case Layout::secureNote:
        headedBox(60, false, 120);
        break;
    }
    // Footer: two bars on the left.
    bar(inset, y, 200, 12);
    bar(inset, y + 16, 200, 12);
    y += 28 + 40;
    painter.end();
    // The value sizeHint reads back. Any change to y above changes the widget's height.
    image.setText(QStringLiteral("height"), QString::number(static_cast<int>(y)));
    return image;
}

void VaultDetailSkeletonView::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) {
        return;
    }
    // The first paint always draws, as an empty image has size 0 by 0. Later frames of the same
    // size reuse the outline and cost one copy and one gradient.
    if (cached_.size() != size()) {
        cached_ = outline(size());
    }
    // Painting on frame makes it detach from cached_, so the kept outline stays free of the band.
    QImage frame = cached_;
    {
        // The band, only where the outline draws and as strongly as it does.
        QPainter band(&frame);
        // This mode keeps the alpha of what lies below: clear parts stay clear and the band shows
        // only on bars and cards.
        band.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        const auto sweep = shimmerBand(width(), phase_);
        // By the declared formula, 480 wide at phase 0.25 gives a band from -240 to 720, with its
        // brightest point, alpha 77 of 255, at 240.
        QLinearGradient gradient(sweep.x, 0, sweep.x + sweep.width, 0);
        gradient.setColorAt(0, QColor(255, 255, 255, 0));
        gradient.setColorAt(0.5, QColor(255, 255, 255, 77));
        gradient.setColorAt(1, QColor(255, 255, 255, 0));
        if (sweep.width > 0) {
            band.fillRect(QRectF(sweep.x, 0, sweep.width, height()), gradient);
        }
    }
    QPainter painter(this);
    painter.drawImage(0, 0, frame);
}

} // namespace quorvel
