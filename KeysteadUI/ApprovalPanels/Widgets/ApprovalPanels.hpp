#pragma once

#include "KeysteadUI/ApprovalPanels/Models/ApprovalPresenting.hpp"
#include "KeysteadUI/ApprovalPanels/Models/BridgeApprovalModels.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/Log/Log.hpp"

#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

// The few design tokens the panels use, light and dark.
struct ApprovalPanelTokens {
    QColor surface, surfaceMuted, border, textPrimary, textSecondary;
    QColor info, accent, warning, success;
    int captionPixels = 11;
    int bodyPixels = 13;

    static ApprovalPanelTokens current();
    QColor accentColor(BridgeApprovalAccent accent) const;
};

// `content` with a zero-width space after path and command separators and
// within long runs, so a word-wrapped label can break a path or a command.
QString breakableText(const QString& content);

// Where the login-password dialog of `dialog` size goes on `area`: beside
// the approval panels that cover `panels` (left of them, else under, else
// above), so it covers none of their lines; centred without panels.
QPoint passwordDialogPosition(const QSize& dialog, const QRect& panels, const QRect& area);

// The block that shows a pairing code for the person to type.
class TerminalPairingCodeView final : public QWidget {
public:
    explicit TerminalPairingCodeView(const QString& code, QWidget* parent = nullptr);
    QLabel* codeLabel() const noexcept { return code_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* code_ = nullptr;
};

// One approval's context panel: a frameless tool window that stays on top
// and is shown without taking focus. Escape or closing it tells the
// dismissal handler, as declining does.
class BridgeApprovalContextPanel final : public QWidget {
public:
    static constexpr int panelWidth = 480;
    // Kept off the screen's edges; a panel taller than the screen less
    // both margins scrolls.
    static constexpr int screenMargin = 16;
    static int heightOnScreen(int fitting, const QRect& area) {
        return std::max(std::min(fitting, area.height() - 2 * screenMargin), 1);
    }

    explicit BridgeApprovalContextPanel(BridgeApprovalPresentationContext context, QWidget* parent = nullptr);

    void setDismissHandler(std::function<void()> handler) { dismissed_ = std::move(handler); }
    const BridgeApprovalPresentationContext& context() const noexcept { return context_; }
    // The wanted-items button, when two or more items are wanted.
    QPushButton* itemsButton() const noexcept { return itemsButton_; }
    bool itemsExpanded() const noexcept { return expanded_; }
    // Closes without telling the dismissal handler.
    void closeQuietly();
    // The height that shows every wrapped line at the panel's width.
    int fittingHeight() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void toggleItems();
    // What the request wants: one line, or a summary that unfolds into a line each.
    void addWants(QVBoxLayout* content, const ApprovalPanelTokens& tokens);

    BridgeApprovalPresentationContext context_;
    std::function<void()> dismissed_;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QPushButton* itemsButton_ = nullptr;
    QLabel* itemsSummary_ = nullptr;
    QWidget* itemLines_ = nullptr;
    bool expanded_ = false;
    bool quiet_ = false;
};

// Shows one context panel per request identifier near the top-right corner
// of the screen.
class QtContextPanelPresenter final : public BridgeApprovalContextPresenting {
public:
    ~QtContextPanelPresenter() override;

    void show(const BridgeApprovalPresentationContext& context, const platform::Uuid& requestID) override;
    void close(const platform::Uuid& requestID) override;

    // Told when the person closes a panel (Escape or its window closed).
    void setDismissHandler(std::function<void(const platform::Uuid&)> handler) {
        dismissed_ = std::move(handler);
    }
    BridgeApprovalContextPanel* panel(const platform::Uuid& requestID) const;
    std::size_t count() const noexcept { return panels_.size(); }

private:
    std::map<platform::Uuid, BridgeApprovalContextPanel*> panels_;
    std::function<void(const platform::Uuid&)> dismissed_;
    platform::Log log_{"Approvals"};
};

// The dialog in which the person types the login password.
class LoginPasswordDialog final : public QDialog {
public:
    explicit LoginPasswordDialog(const QString& reason, QWidget* parent = nullptr);
    QLineEdit* field() const noexcept { return field_; }

protected:
    // A Return or Escape that repeats was pressed before this dialog came
    // up: a key held down, or left down when the window it went to closed
    // on its press (its release then finds no window). It answers nothing
    // here; only a press made in this dialog does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_ = nullptr;
    // The time of each answering key's last release.
    std::map<int, quint64> lastReleases_;
    bool repeatLogged_ = false;
};

// Opens a LoginPasswordDialog per evaluation.
class QtPasswordField final : public platform::PasswordFieldPresenting {
public:
    ~QtPasswordField() override;

    bool canPresent() const override;
    void open(std::uint64_t field, const std::string& reason,
              std::function<void(platform::SecretBytes)> submitted, std::function<void()> dismissed) override;
    void close(std::uint64_t field) override;

    LoginPasswordDialog* dialog(std::uint64_t field) const;
    // What the dialog is asked for, when it belongs to a window (the lock
    // screen's card in the main window): the dialog is then that window's
    // transient and is placed on it beside the widget, not over it. Asked
    // at each open; none, or a hidden widget, places it as before.
    void setOwner(std::function<QWidget*()> owner) { owner_ = std::move(owner); }

private:
    std::map<std::uint64_t, LoginPasswordDialog*> dialogs_;
    std::function<QWidget*()> owner_;
};

} // namespace quorvel
