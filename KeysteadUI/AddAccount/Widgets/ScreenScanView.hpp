#pragma once

#include "KeysteadUI/AddAccount/Widgets/ScreenCapture.hpp"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace quorvel {

class CrossScreenLink;

// The screen-scanning panel of the add-account sheet. Its window is the
// viewfinder: while streaming, the viewfinder area is cut out of the window
// (X11 cannot leave a window out of a grab), so the user sees through it
// what the stream reads beneath; "Capture QR" hands the latest frame back.
class ScreenScanView final : public QWidget {
public:
    ScreenScanView(std::function<bool()> isTargeted, std::function<void(const QImage&)> onCapture,
                   std::function<void()> onImport, ScreenCaptureService& service,
                   std::unique_ptr<FrameSource> frames = std::make_unique<ScreenGrabFrameSource>(),
                   QWidget* parent = nullptr);
    ~ScreenScanView() override;

    // Test hook: tests drive the stream the view owns.
    ScreenStreamManager& streamManager() noexcept { return *manager_; }
    QPushButton* startButton() const noexcept { return start_; }
    QPushButton* captureButton() const noexcept { return capture_; }
    QPushButton* stopButton() const noexcept { return stop_; }
    QLabel* errorLabel() const noexcept { return error_; }
    QWidget* permissionNotice() const noexcept { return notice_; }
    QWidget* viewfinder() const noexcept { return viewfinder_; }
    QWidget* dropZone() const noexcept { return dropZone_; }
    QPushButton* importButton() const noexcept { return import_; }
    // Which of the viewfinder's three states shows: "placeholder",
    // "loading" or "live".
    std::string viewfinderState() const;
    // The desktop rectangle the stream reads: the viewfinder's inside.
    QRect viewfinderArea() const;
    // Test hook: tests wait for the permission wait to end.
    bool isWaitingForPermission() const noexcept { return permissionWait_.isActive(); }

    void startPreview();
    void refreshPermission();
    // Redraws the drop highlight after the parent's flag changed.
    void refreshDropZone();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void makePlaceholder();
    void refresh();
    void updateMask();
    void handleHostWindow(QWidget* window);

    std::function<bool()> isTargeted_;
    std::function<void(const QImage&)> onCapture_;
    std::function<void()> onImport_;
    ScreenCaptureService& service_;
    std::unique_ptr<FrameSource> frames_;
    ScreenStreamManager* manager_;
    bool hasPermission_ = false;
    QPointer<QWidget> hostWindow_;

    QWidget* viewfinder_;
    QStackedLayout* viewfinderStates_;
    QWidget* placeholder_;
    QWidget* loading_;
    QWidget* live_;
    QWidget* notice_;
    QLabel* error_;
    QPushButton* start_;
    QPushButton* capture_;
    QPushButton* stop_;
    QWidget* dropZone_;
    QPushButton* import_;
    QTimer permissionPoll_;
    QTimer permissionWait_;
    int permissionChecks_ = 0;
    bool masked_ = false;
    int appStateConnection_ = 0;
};

} // namespace quorvel
