#pragma once

#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"
#include "KeysteadUI/AddAccount/Widgets/ScreenCapture.hpp"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace quorvel {

class ScreenScanView;

// The website prompt after a scan: a field and "Save" or "Later".
class WebsitePrompt final : public QDialog {
public:
    WebsitePrompt(std::function<void(bool save, const std::string& text)> answer, QWidget* parent);
    QLineEdit* field() const noexcept { return field_; }
    QPushButton* saveButton() const noexcept { return save_; }
    QPushButton* laterButton() const noexcept { return later_; }

private:
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* later_;
};

// The add-account sheet: "Scan Screen" (a QR code from the screen under the
// sheet, an image file or a dropped image) and "Manual Entry", the duplicate
// prompt and the error banner. It closes through `dismiss`.
class AddAccountView final : public QWidget {
public:
    struct Services {
        Services(AddAccountRepository& store, platform::MainExecutor& mainExecutor)
            : repository(store), executor(mainExecutor) {}
        AddAccountRepository& repository;
        platform::MainExecutor& executor;
        // None: the screen itself, read by the sheet's own service.
        ScreenCaptureService* capture = nullptr;
        std::function<std::unique_ptr<FrameSource>()> frames = [] {
            return std::make_unique<ScreenGrabFrameSource>();
        };
        // The file chooser: the chosen path, none when cancelled.
        std::function<std::optional<QString>(QWidget*)> chooseImageFile;
    };

    AddAccountView(Services services, std::optional<std::string> defaultFolderPath,
                   std::function<void()> dismiss, QWidget* parent = nullptr);
    ~AddAccountView() override;

    AddAccountModel& model() noexcept { return *model_; }
    ScreenScanView* scanView() const noexcept { return scan_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QPushButton* tabButton(int tab) const;
    QLineEdit* field(const std::string& label) const;
    QPushButton* saveButton() const noexcept { return save_; }
    QWidget* banner() const noexcept { return banner_; }
    QLabel* bannerText() const noexcept { return bannerText_; }
    QMessageBox* duplicatePrompt() const { return duplicate_; }
    WebsitePrompt* websitePrompt() const { return website_; }

    // The file chooser's outcome (the chooser itself runs on "Import File").
    void handleImportResult(const std::optional<QString>& path);
    void processImage(const QImage& image);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The header bar: Cancel on the left, the title between.
    QWidget* makeHeader();
    QWidget* makeManualEntry();
    void refresh();
    void placeBanner();
    void moveBanner(double target);
    void openImporter();

    Services services_;
    // The sheet's own; the model and the scan panel hold them, so they are
    // made before both and go after both. The scan panel is a child, gone
    // only in ~QWidget, but it reads the service in no destructor.
    ScreenCaptureService screen_;
    QRDecoder decoder_;
    std::unique_ptr<AddAccountModel> model_;
    QPushButton* cancel_;
    QButtonGroup* tabs_;
    QStackedWidget* pages_;
    QWidget* scanPage_;
    ScreenScanView* scan_;
    QWidget* banner_;
    QLabel* bannerText_;
    // How far the banner has come in from the bottom edge, 0 (out) to 1
    // (at rest); it fades with it.
    QVariantAnimation* bannerMotion_;
    double bannerShown_ = 0;
    std::vector<std::pair<std::string, QLineEdit*>> fields_;
    QPushButton* save_;
    QPointer<QMessageBox> duplicate_;
    QPointer<WebsitePrompt> website_;
    bool appeared_ = false;
};

} // namespace quorvel
