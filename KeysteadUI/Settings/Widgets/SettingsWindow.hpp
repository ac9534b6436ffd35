#pragma once

#include "KeysteadUI/Settings/Models/RemoteApprovalViewModel.hpp"
#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"
#include "KeysteadUI/Settings/Models/UpdaterViewModel.hpp"
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsLook.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLayout;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace quorvel {

// Where files are chosen: the platform's dialogs, or a test's answers.
struct SettingsFileChooser {
    std::function<std::optional<std::filesystem::path>(QWidget* parent)> openImport{};
    // `suggestedName` ends in .quorvel or .json, which also sets the filter.
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::string& suggestedName)>
        save;
    static SettingsFileChooser dialogs();
};

// The tab bar at the top trailing edge: one button per tab and the accent
// indicator behind the selected one, which slides to a new selection.
class SettingsTabBar final : public QWidget {
public:
    SettingsTabBar(SettingsLook theme, std::function<void(SettingsTab)> onSelect, QWidget* parent = nullptr);
    void setSelected(SettingsTab tab, bool animated);
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    QAbstractButton* button(SettingsTab tab) const;
    QRectF indicator() const { return indicator_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF targetRect() const;

    SettingsLook theme_;
    std::vector<QAbstractButton*> buttons_;
    SettingsTab selected_ = SettingsTab::general;
    QRectF indicator_;
    bool reduceMotion_ = false;
};

// The settings window: General, Security, Data and Updates over one model,
// fixed at 680 by 560; closing it deletes it, so each window starts afresh.
class SettingsWindow final : public QWidget {
public:
    static constexpr int fixedWidth = 680;
    static constexpr int fixedHeight = 560;

    struct Options {
        // The model of the remote approval card, placed second in the
        // Security tab; none where it is not offered.
        RemoteApprovalViewModel* remoteApproval = nullptr;
        UpdaterViewModel* updater = nullptr;
        std::optional<std::filesystem::path> initialImport{};
        SettingsFileChooser files = SettingsFileChooser::dialogs();
        bool reduceMotion = false;
        // Whether a window manager gives the window its close control; none:
        // asked of the desktop. Without one the window carries a Done button.
        std::optional<bool> windowManaged = std::nullopt;
    };

    SettingsWindow(SettingsLook theme, SettingsStore& store, SettingsServices services, Options options,
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsWindowModel& model() noexcept { return model_; }
    SettingsTabBar* tabBar() const noexcept { return tabBar_; }
    QStackedWidget* pages() const noexcept { return pages_; }
    // The prompt or alert on screen now, if any.
    // Test hook: tests answer the prompt on screen.
    QWidget* presentedPrompt() const { return presented_.data(); }
    // Test hook: tests fill the export sheet.
    ExportSheet* exportSheet() const { return exportSheet_.data(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Closes the window this view stands in: itself, or the sheet holding it.
    void closeWhole();
    // Each tab's page, and the cards it stacks; a card registers what
    // refreshes it and comes back titled, ready for its page's column.
    QWidget* buildGeneral();
    QLayout* buildSetupCard(QWidget* page);
    QLayout* buildInterfaceCard(QWidget* page);
    QLayout* buildPasswordGeneratorCard(QWidget* page);
    QLayout* buildAboutSection(QWidget* page);
    QWidget* buildSecurity();
    QLayout* buildAppLockCard(QWidget* page);
    QLayout* buildRemoteApprovalCard(QWidget* page);
    QLayout* buildBrowserAutofillCard(QWidget* page);
    void confirmForgettingPhone();
    QLayout* buildDeveloperAccessCard(QWidget* page);
    void addSessionDurations(QVBoxLayout& stack, QWidget* card);
    QLayout* buildCLIInstallationCard(QWidget* page);
    QLayout* buildSSHAgentCard(QWidget* page);
    QWidget* buildSSHAgentDetails(QWidget* card);
    QWidget* buildData();
    QLayout* buildImportExportCard(QWidget* page);
    QLayout* buildDangerZoneCard(QWidget* page);
    QWidget* buildUpdates();
    QScrollArea* scrolled(QWidget* content);
    void refresh();
    void presentPrompt();
    void presentDecryptionPrompt(const SettingsWindowModel::Prompt& prompt);
    std::function<void(QAbstractButton*)> promptButtons(QMessageBox* box,
                                                        SettingsWindowModel::PromptKind kind);
    void presentExport();

    SettingsLook theme_;
    SettingsWindowModel model_;
    Options options_;
    std::uint64_t token_ = 0;
    std::uint64_t updaterToken_ = 0;
    std::uint64_t shortcutToken_ = 0;
    SettingsTabBar* tabBar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::vector<std::function<void()>> refreshers_;
    QPointer<QWidget> presented_;
    QPointer<ExportSheet> exportSheet_;
    bool refreshing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The settings as a sheet of the main window, for a file the app was asked
// to open: its Data flows take the file when it shows, asking first; Esc and
// closing the sheet drop the file.
class SettingsImportSheet final : public QDialog {
public:
    SettingsImportSheet(SettingsLook theme, SettingsStore& store, SettingsServices services,
                        SettingsWindow::Options options, QWidget* parent);
    SettingsWindow* settings() const noexcept { return settings_; }

private:
    SettingsWindow* settings_;
};

} // namespace quorvel
