/*
 * Builds the scan panel and ties the screen stream, the permission checks and the window's mask
 * together. While streaming, a hole is cut in the host window over the viewfinder, so the user
 * sees, and the stream reads, the screen beneath. The stream reports through onChange to
 * refresh(), which sets every visible state from the manager and hasPermission_ and ends with the
 * mask. Two timers watch the permission: one polls while it is missing, the other runs for a
 * limited time after "Start Preview" and starts the stream once it is granted. Captured frames and
 * import requests leave through the callbacks given to the constructor.
 */
#include "KeysteadUI/AddAccount/Widgets/ScreenScanView.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Shared by the outline's pen and by the inset of the viewfinder's area and of the hole in the
// mask. If they differed, the outline could be cut away or show up in the captured picture.
constexpr int outlineWidth = 2;

// The placeholder's card: the surface with a 1-point border, radius 16.
class PlaceholderCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.fillPath(painting::roundedRect(area, 16),
                         KitTheme::current().color(ColorToken::surfaceElevated));
        painter.setPen(QPen(KitTheme::current().color(ColorToken::separator), 1));
        painter.drawPath(painting::roundedRect(area, 16));
    }
};

// The live state: the window is open here, so what shows is the screen
// beneath, outlined in the accent colour.
class LiveOutline final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(KitTheme::current().color(ColorToken::brand, 0.5), outlineWidth));
        painter.setBrush(Qt::NoBrush);
        // The 2-point pen is centred on a path 1 point inside the edge, so along the sides it
        // covers points 0 to 2, just the strip that the hole leaves standing.
        painter.drawPath(painting::roundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8));
    }
};

// Only paints the target; this class handles no drag events. Whether a drag is over it is asked
// anew at each paint, so a change shows only after refreshDropZone().
class DropZone final : public QWidget {
public:
    explicit DropZone(std::function<bool()> isTargeted) : isTargeted_(std::move(isTargeted)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool targeted = isTargeted_ && isTargeted_();
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.fillPath(painting::roundedRect(area, 16),
                         targeted ? KitTheme::current().color(ColorToken::brand, 0.12)
                                  : KitTheme::current().color(ColorToken::backgroundSecondary));
        QPen border(KitTheme::current().color(targeted ? ColorToken::brand : ColorToken::separator), 1);
        border.setDashPattern({5, 5});
        painter.setPen(border);
        painter.drawPath(painting::roundedRect(area, 16));
    }

private:
    std::function<bool()> isTargeted_;
};

QPushButton* prominentButton(const QString& title, std::string_view symbol) {
    auto* button = new KitButton(title, std::string(symbol), KitButtonStyle::primary);
    button->setFontToken(Typography::bodyMedium);
    button->setMinimumHeight(2 * space::lg + space::hairline);
    // Expanding lets whichever of "Start Preview" and "Capture QR" is visible take the free width
    // of the row.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QPushButton* linkButton(const QString& title, std::optional<std::string_view> symbol) {
    auto* button = new KitButton(title, symbol ? std::string(*symbol) : std::string(), KitButtonStyle::plain);
    button->setCursor(Qt::PointingHandCursor);
    button->setFontToken(Typography::caption);
    return button;
}

// What the viewfinder shows while the first frame is on its way.
QWidget* loadingPreview() {
    auto* loading = new QWidget();
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch();
    auto* busy = new QProgressBar();
    // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(200);
    busy->setAccessibleName(QStringLiteral("Loading preview..."));
    loadingColumn->addWidget(busy);
    loadingColumn->addWidget(makeLabel("Loading preview...", Typography::caption, ColorToken::textSecondary),
                             0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    return loading;
}

} // namespace

ScreenScanView::ScreenScanView(std::function<bool()> isTargeted, std::function<void(const QImage&)> onCapture,
                               std::function<void()> onImport, ScreenCaptureService& service,
                               std::unique_ptr<FrameSource> frames, QWidget* parent)
    : QWidget(parent), isTargeted_(std::move(isTargeted)), onCapture_(std::move(onCapture)),
      onImport_(std::move(onImport)), service_(service), frames_(std::move(frames)),
      manager_(new ScreenStreamManager(*frames_, this)) {
    setObjectName(QStringLiteral("ScreenScanView"));
    // The manager would otherwise read the window's whole frame. Both callbacks are in place
    // before anything can start the stream.
    manager_->viewfinderArea = [this] { return viewfinderArea(); };
    manager_->onChange = [this] { refresh(); };

    auto* column = new QVBoxLayout(this);
    column->setSpacing(space::lg);
    column->setContentsMargins(space::margins(space::lg));

    viewfinder_ = new QWidget();
    viewfinder_->setObjectName(QStringLiteral("Viewfinder"));
    viewfinder_->setMaximumHeight(360);
    viewfinder_->setMinimumHeight(180);
    viewfinderStates_ = new QStackedLayout(viewfinder_);

    makePlaceholder();
    viewfinderStates_->addWidget(placeholder_);

    loading_ = loadingPreview();
    viewfinderStates_->addWidget(loading_);

    live_ = new LiveOutline();
    live_->setAccessibleName(QStringLiteral("Viewfinder"));
    viewfinderStates_->addWidget(live_);
    column->addWidget(viewfinder_, 1);

    error_ = makeLabel("", Typography::caption, ColorToken::destructive);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignHCenter);
    error_->hide();
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(space::lg);
    start_ = prominentButton(QStringLiteral("Start Preview"), "play.fill");
    capture_ = prominentButton(QStringLiteral("Capture QR"), "camera.fill");
    stop_ = new KitButton(QStringLiteral("Stop"), "stop.fill", KitButtonStyle::secondary);
    stop_->setMinimumHeight(2 * space::lg + space::hairline);
    buttons->addWidget(start_);
    buttons->addWidget(capture_);
    buttons->addWidget(stop_);
    column->addLayout(buttons);
    QObject::connect(start_, &QPushButton::clicked, this, [this] { startPreview(); });
    QObject::connect(capture_, &QPushButton::clicked, this, [this] {
        // The copy shares the pixels and keeps them alive, so the callback's picture stays valid
        // even if the stream stops or stores a new frame while the callback runs.
        const QImage frame = manager_->currentFrame();
        if (!frame.isNull() && onCapture_) {
            onCapture_(frame);
        }
    });
    QObject::connect(stop_, &QPushButton::clicked, this, [this] { manager_->stopStreaming(); });

    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    divider->setContentsMargins(space::margins(0, space::xs));
    column->addWidget(divider);

    // The member is passed, not the constructor's parameter, which was moved from in the
    // initialiser list and may be empty by now.
    dropZone_ = new DropZone(isTargeted_);
    dropZone_->setObjectName(QStringLiteral("DropZone"));
    auto* dropColumn = new QVBoxLayout(dropZone_);
    dropColumn->setSpacing(space::sm);
    dropColumn->setContentsMargins(space::margins(space::lg));
    dropColumn->addWidget(
        makeLabel("Or Drag & Drop Image Here", Typography::caption, ColorToken::textSecondary), 0,
        Qt::AlignHCenter);
    import_ = linkButton(QStringLiteral("Import File"), "folder");
    QObject::connect(import_, &QPushButton::clicked, this, [this] {
        if (onImport_) {
            onImport_();
        }
    });
    dropColumn->addWidget(import_, 0, Qt::AlignHCenter);
    column->addWidget(dropZone_);

    // Runs while the permission is missing. The tick that finds it granted updates the panel
    // through refreshPermission(); the tick after that stops the timer.
    permissionPoll_.setInterval(1000);
    QObject::connect(&permissionPoll_, &QTimer::timeout, this, [this] {
        if (hasPermission_) {
            permissionPoll_.stop();
            return;
        }
        refreshPermission();
    });
    // Runs after a press of "Start Preview" without permission. Unlike the poll above, it starts
    // the stream as soon as the permission is there.
    permissionWait_.setInterval(500);
    QObject::connect(&permissionWait_, &QTimer::timeout, this, [this] {
        ++permissionChecks_;
        if (service_.checkPermission()) {
            permissionWait_.stop();
            hasPermission_ = true;
            manager_->startStreaming();
            refresh();
            return;
        }
        // 30 checks at 500 ms give up 15 seconds after the press. The panel then shows the
        // permission as it stands, and another press begins a new wait.
        if (permissionChecks_ >= 30) {
            permissionWait_.stop();
            hasPermission_ = service_.checkPermission();
            refresh();
        }
    });
    // Activation stands for the scene's phase changes.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { refreshPermission(); });
    // Must come last: refresh() uses the viewfinder's pages, the notice, the error label and the
    // buttons made above.
    refresh();
}

// The viewfinder before a preview: where to put the window, and the notice
// that asks for the screen recording permission.
void ScreenScanView::makePlaceholder() {
    placeholder_ = new PlaceholderCard();
    auto* placeholderColumn = new QVBoxLayout(placeholder_);
    placeholderColumn->setSpacing(space::md);
    placeholderColumn->addStretch();
    placeholderColumn->addWidget(new VaultItemIconTile("viewfinder", ColorToken::brand, 64), 0,
                                 Qt::AlignHCenter);
    placeholderColumn->addWidget(
        makeLabel("Position window over QR code", Typography::title3Bold, ColorToken::textPrimary), 0,
        Qt::AlignHCenter);
    placeholderColumn->addWidget(
        makeLabel("This window acts as a viewfinder", Typography::caption, ColorToken::textSecondary), 0,
        Qt::AlignHCenter);
    notice_ = new QWidget();
    auto* noticeColumn = new QVBoxLayout(notice_);
    noticeColumn->setSpacing(space::xs);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    auto* noticeRow = new QHBoxLayout();
    auto* warningIcon = new QLabel();
    warningIcon->setPixmap(
        symbols::pixmap("exclamationmark.triangle", KitTheme::current().color(ColorToken::warning), 12));
    noticeRow->addStretch();
    noticeRow->addWidget(warningIcon);
    noticeRow->addWidget(
        makeLabel("Screen Recording Permission Required", Typography::caption, ColorToken::warning));
    noticeRow->addStretch();
    noticeColumn->addLayout(noticeRow);
    auto* settings = linkButton(QStringLiteral("Open your desktop's settings"), std::nullopt);
    // Asks first, then reads the result, so that refresh() can hide the notice at once if the
    // permission is already there. With the base service the request is itself a check and opening
    // the settings does nothing.
    QObject::connect(settings, &QPushButton::clicked, this, [this] {
        service_.requestPermission();
        hasPermission_ = service_.checkPermission();
        service_.openSystemSettings();
        refresh();
    });
    noticeColumn->addWidget(settings, 0, Qt::AlignHCenter);
    placeholderColumn->addWidget(notice_);
    placeholderColumn->addStretch();
}

ScreenScanView::~ScreenScanView() {
    // The wait and the stream end with the panel.
    permissionWait_.stop();
    // The manager is a child and is deleted only in ~QWidget, after this class's own members are
    // gone, yet its timer reads through frames_. Stopping here ends the grabs while frames_
    // exists. A running stream also calls refresh() from here, which closes the hole, so the test
    // below matters only if a mask is still set.
    manager_->stopStreaming();
    if (masked_ && hostWindow_) {
        hostWindow_->clearMask();
    }
}

// A frame counts before the streaming flag: after a start the state is "loading" until the first
// frame is stored, then "live". Stopping clears the frame, which leads back to "placeholder".
std::string ScreenScanView::viewfinderState() const {
    if (!manager_->currentFrame().isNull()) {
        return "live";
    }
    return manager_->isStreaming() ? "loading" : "placeholder";
}

// The part inside the outline, in desktop coordinates: a viewfinder of 400 x 360 gives 396 x 356,
// starting 2 points right of and below its corner. It must match the hole cut by updateMask(), or
// the stream would read the sheet's own pixels.
QRect ScreenScanView::viewfinderArea() const {
    const QRect inside =
        viewfinder_->rect().adjusted(outlineWidth, outlineWidth, -outlineWidth, -outlineWidth);
    return QRect(viewfinder_->mapToGlobal(inside.topLeft()), inside.size());
}

void ScreenScanView::startPreview() {
    if (service_.checkPermission()) {
        hasPermission_ = true;
        manager_->startStreaming();
        // startStreaming() reports nothing when a stream already runs, so the panel is refreshed
        // here in any case.
        refresh();
        return;
    }
    service_.requestPermission();
    // Pressing again during a wait starts the count and the timer over, which gives a full 15
    // seconds more.
    permissionChecks_ = 0;
    permissionWait_.start();
}

void ScreenScanView::refreshPermission() {
    const bool granted = service_.checkPermission();
    // Refreshes only on a change, since this runs at each poll and each change of the
    // application's state. A permission that has been lost starts the poll again below.
    if (granted != hasPermission_) {
        hasPermission_ = granted;
        refresh();
    }
    if (!hasPermission_ && !permissionPoll_.isActive()) {
        permissionPoll_.start();
    }
}

void ScreenScanView::refreshDropZone() {
    dropZone_->update();
}

// Called from both showEvent() and event(), because the top-level window can change as the panel
// is put into its parents. A repeated or null window changes nothing.
void ScreenScanView::handleHostWindow(QWidget* window) {
    if (window == nullptr || window == hostWindow_) {
        return;
    }
    hostWindow_ = window;
    manager_->setViewfinderWindow(window);
}

void ScreenScanView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // ParentChange reaches this panel only when its own parent changes, not when an ancestor is
    // placed in another window, so the window is looked up again on each show.
    handleHostWindow(window());
    hasPermission_ = service_.checkPermission();
    if (!hasPermission_) {
        permissionPoll_.start();
    }
    refresh();
}

void ScreenScanView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising is no disappearance; only a hidden panel in a shown window
    // (another tab) is.
    if (window() != nullptr && window()->isVisible() && !window()->isMinimized()) {
        permissionWait_.stop();
        manager_->stopStreaming();
    }
}

bool ScreenScanView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        handleHostWindow(window());
    }
    return QWidget::event(event);
}

// Called at the end of refresh(), and so after each stored frame as well. If the buttons or the
// error text shift the layout, the next frame's call moves the hole to the right place.
void ScreenScanView::updateMask() {
    QWidget* window = hostWindow_ ? hostWindow_.data() : this->window();
    const bool open = manager_->isStreaming();
    if (open) {
        const QRect inside =
            viewfinder_->rect().adjusted(outlineWidth, outlineWidth, -outlineWidth, -outlineWidth);
        // Same inset as viewfinderArea(), but in the window's coordinates, which setMask()
        // expects.
        const QRect hole(viewfinder_->mapTo(window, inside.topLeft()), inside.size());
        window->setMask(QRegion(window->rect()).subtracted(QRegion(hole)));
        masked_ = true;
    } else if (masked_) {
        // Cleared only if this panel set it, so that a refresh without a stream leaves the
        // window's mask alone.
        window->clearMask();
        masked_ = false;
    }
}

void ScreenScanView::refresh() {
    const auto state = viewfinderState();
    // Any state other than "live" and "loading" falls to the placeholder.
    viewfinderStates_->setCurrentWidget(state == "live"      ? live_
                                        : state == "loading" ? loading_
                                                             : placeholder_);
    notice_->setVisible(!hasPermission_);
    const auto& error = manager_->error();
    error_->setVisible(error.has_value());
    error_->setText(QString::fromStdString(error.value_or("")));
    const bool streaming = manager_->isStreaming();
    start_->setVisible(!streaming);
    capture_->setVisible(streaming);
    stop_->setVisible(streaming);
    // The button appears with the stream but stays disabled until there is a frame to hand over.
    capture_->setEnabled(!manager_->currentFrame().isNull());
    updateMask();
}

} // namespace quorvel
