#pragma once

#include "KeysteadUI/AddAccount/Models/ScreenCaptureGeometry.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class QScreen;
class QWidget;

namespace quorvel {

// Reading the screen. On X11 any client may read the screen, so the
// permission is whether a grab of the screen gives a picture (Wayland's
// grabs come back empty); there is no settings page to send anyone to.
class ScreenCaptureService {
public:
    virtual ~ScreenCaptureService() = default;

    virtual bool checkPermission();
    // Nothing to ask on X11: the state as it is.
    virtual bool requestPermission();
    virtual void openSystemSettings();
};

// Where frames come from: a rectangle of a screen, in points relative to the
// screen's top-left corner, as a picture at the screen's pixel density.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual QImage grab(QScreen& screen, const CaptureRect& source) = 0;
};

class ScreenGrabFrameSource final : public FrameSource {
public:
    QImage grab(QScreen& screen, const CaptureRect& source) override;
};

// The stream of what lies under the viewfinder: a grab every 100 ms while
// streaming, following the viewfinder window as it moves, also onto
// another screen. One stream at a time.
class ScreenStreamManager final : public QObject {
public:
    struct Target {
        QScreen* screen = nullptr;
        CaptureRect displayFrame;
        double backingScale = 1;
    };

    explicit ScreenStreamManager(FrameSource& source, QObject* parent = nullptr);
    ~ScreenStreamManager() override;

    const QImage& currentFrame() const noexcept { return currentFrame_; }
    bool isStreaming() const noexcept { return isStreaming_; }
    const std::optional<std::string>& error() const noexcept { return error_; }

    void setViewfinderWindow(QWidget* window);
    // The desktop rectangle that is read; the window's frame unless given.
    std::function<QRect()> viewfinderArea;

    void startStreaming();
    void scheduleViewfinderUpdate();
    void updateViewfinder();
    void stopStreaming();
    // Reads one frame now (the timer's work).
    void grabFrame();

    std::function<void()> onChange;
    static std::optional<Target> target(QScreen* screen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect area() const;
    void changed();

    FrameSource& source_;
    QImage currentFrame_;
    bool isStreaming_ = false;
    bool isStarting_ = false;
    std::optional<std::string> error_;
    std::optional<Target> captureTarget_;
    QPointer<QWidget> viewfinderWindow_;
    QPointer<QWidget> observedWindow_;
    QTimer frameTimer_;
    QTimer moveUpdate_;
};

} // namespace quorvel
