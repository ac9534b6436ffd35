/*
 * Reads the part of the screen under a viewfinder as a series of pictures. startStreaming() picks
 * a window and its screen, tests one grab and starts a timer; each tick then works out the
 * viewfinder's rectangle afresh and stores a new frame. An event filter on the window leads, after
 * a short delay, to updateViewfinder(), which switches the stream to the screen the window is now
 * on. Listeners learn of new frames, errors and starts or stops through onChange and read the
 * state back from the accessors, so the fields are set before changed() is called.
 */
#include "KeysteadUI/AddAccount/Widgets/ScreenCapture.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace quorvel {

bool ScreenCaptureService::checkPermission() {
    auto* screen = QGuiApplication::primaryScreen();
    // A one-pixel grab is enough, as a refused grab shows up as a null pixmap. With no screen at
    // all the answer is also no.
    return screen != nullptr && !screen->grabWindow(0, 0, 0, 1, 1).isNull();
}

bool ScreenCaptureService::requestPermission() {
    return checkPermission();
}

void ScreenCaptureService::openSystemSettings() {}

QImage ScreenGrabFrameSource::grab(QScreen& screen, const CaptureRect& source) {
    // Qt's grab of the root window takes screen-local points and gives
    // pixels at the screen's density.
    return screen
        .grabWindow(0, static_cast<int>(source.x), static_cast<int>(source.y), static_cast<int>(source.width),
                    static_cast<int>(source.height))
        .toImage();
}

ScreenStreamManager::ScreenStreamManager(FrameSource& source, QObject* parent)
    : QObject(parent), source_(source) {
    frameTimer_.setInterval(100);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { grabFrame(); });
    // Each start() of the running timer begins the 50 ms again: moves at 0, 30 and 60 ms give a
    // single update at 110 ms.
    moveUpdate_.setSingleShot(true);
    moveUpdate_.setInterval(50);
    QObject::connect(&moveUpdate_, &QTimer::timeout, this, [this] { updateViewfinder(); });
}

ScreenStreamManager::~ScreenStreamManager() {
    if (observedWindow_) {
        observedWindow_->removeEventFilter(this);
    }
}

void ScreenStreamManager::changed() {
    if (onChange) {
        onChange();
    }
}

void ScreenStreamManager::setViewfinderWindow(QWidget* window) {
    viewfinderWindow_ = window;
}

// Takes the screen's place on the desktop and its pixel ratio as they are now. The copy does not
// follow later changes; updateViewfinder() replaces it.
std::optional<ScreenStreamManager::Target> ScreenStreamManager::target(QScreen* screen) {
    if (screen == nullptr) {
        return std::nullopt;
    }
    const QRect geometry = screen->geometry();
    return Target{screen,
                  {static_cast<double>(geometry.x()), static_cast<double>(geometry.y()),
                   static_cast<double>(geometry.width()), static_cast<double>(geometry.height())},
                  screen->devicePixelRatio()};
}

QRect ScreenStreamManager::area() const {
    if (viewfinderArea) {
        return viewfinderArea();
    }
    return viewfinderWindow_ ? viewfinderWindow_->frameGeometry() : QRect();
}

void ScreenStreamManager::startStreaming() {
    // A second press while the first start is under way starts nothing.
    if (isStreaming_ || isStarting_) {
        return;
    }
    QWidget* window = viewfinderWindow_;
    // With no window set, or one destroyed since, the first visible top-level window that is not
    // minimised stands in.
    if (window == nullptr) {
        for (auto* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible() && !candidate->isMinimized()) {
                window = candidate;
                break;
            }
        }
    }
    if (window == nullptr) {
        error_ = ScreenStreamTexts::noWindow;
        changed();
        return;
    }
    QScreen* screen = window->screen();
    const auto newTarget = target(screen);
    if (!newTarget) {
        error_ = ScreenStreamTexts::noDisplay;
        changed();
        return;
    }
    const QRect viewfinder = viewfinderArea ? viewfinderArea() : window->frameGeometry();
    const auto configuration = captureConfiguration(
        {static_cast<double>(viewfinder.x()), static_cast<double>(viewfinder.y()),
         static_cast<double>(viewfinder.width()), static_cast<double>(viewfinder.height())},
        newTarget->displayFrame, newTarget->backingScale);
    if (!configuration) {
        error_ = ScreenStreamTexts::outsideDisplay;
        changed();
        return;
    }
    isStarting_ = true;
    // This grab only tests that the screen can be read, and its picture is dropped. currentFrame_
    // stays null until the first timer tick, about 100 ms later, and listeners can show a loading
    // state meanwhile. isStarting_ covers the call so that a nested start returns at once.
    const QImage first = source_.grab(*screen, configuration->source);
    isStarting_ = false;
    if (first.isNull()) {
        error_ = std::string(ScreenStreamTexts::startFailedPrefix) + ScreenStreamTexts::displayUnavailable;
        isStreaming_ = false;
        changed();
        return;
    }
    isStreaming_ = true;
    error_.reset();
    // grabFrame() does nothing without a target, so it is set before the timer starts. The window
    // is stored too, so that one found by the search above is also the one followed.
    captureTarget_ = newTarget;
    viewfinderWindow_ = window;
    observedWindow_ = window;
    window->installEventFilter(this);
    frameTimer_.start();
    changed();
}

bool ScreenStreamManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == observedWindow_ && isStreaming_ &&
        (event->type() == QEvent::Move || event->type() == QEvent::ScreenChangeInternal)) {
        scheduleViewfinderUpdate();
    }
    // The event is only observed; the window still handles its own move.
    return QObject::eventFilter(watched, event);
}

void ScreenStreamManager::scheduleViewfinderUpdate() {
    // A burst of moves makes one update, 50 ms after the last.
    moveUpdate_.start();
}

// Moves within one screen need no help from here, since grabFrame() works out the rectangle at
// each tick. What this changes is the target: the screen, its frame and its pixel ratio.
void ScreenStreamManager::updateViewfinder() {
    if (!isStreaming_ || !viewfinderWindow_) {
        return;
    }
    const auto newTarget = target(viewfinderWindow_->screen());
    if (!newTarget) {
        return;
    }
    const QRect viewfinder = area();
    const auto configuration = captureConfiguration(
        {static_cast<double>(viewfinder.x()), static_cast<double>(viewfinder.y()),
         static_cast<double>(viewfinder.width()), static_cast<double>(viewfinder.height())},
        newTarget->displayFrame, newTarget->backingScale);
    // While the viewfinder gives no usable area on the new screen, the old target stays in use.
    if (!configuration) {
        return;
    }
    captureTarget_ = newTarget;
    error_.reset();
    changed();
}

void ScreenStreamManager::grabFrame() {
    if (!isStreaming_ || !captureTarget_ || captureTarget_->screen == nullptr) {
        return;
    }
    const QRect viewfinder = area();
    const auto configuration = captureConfiguration(
        {static_cast<double>(viewfinder.x()), static_cast<double>(viewfinder.y()),
         static_cast<double>(viewfinder.width()), static_cast<double>(viewfinder.height())},
        captureTarget_->displayFrame, captureTarget_->backingScale);
    if (!configuration) {
        // Off its screen the stream keeps its last frame.
        return;
    }
    QImage frame = source_.grab(*captureTarget_->screen, configuration->source);
    // A failed grab is passed over: the last frame stays, no error is set and the next tick tries
    // again.
    if (frame.isNull()) {
        return;
    }
    currentFrame_ = std::move(frame);
    changed();
}

// Drops the frame and the target, but keeps error_ and viewfinderWindow_, so a later start uses
// the same window. When nothing is streaming it returns without calling onChange.
void ScreenStreamManager::stopStreaming() {
    if (!isStreaming_) {
        return;
    }
    moveUpdate_.stop();
    frameTimer_.stop();
    if (observedWindow_) {
        observedWindow_->removeEventFilter(this);
    }
    observedWindow_.clear();
    isStreaming_ = false;
    currentFrame_ = QImage();
    captureTarget_.reset();
    changed();
}

} // namespace quorvel
