#pragma once

#include "KeysteadUI/AppShell/Models/AppLockService.hpp"
#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"

#include <QWidget>

#include <cstdint>
#include <string_view>

class QLabel;
class QPushButton;

namespace quorvel {

// The lock screen over the main window while the app is locked: the lock
// tile, "Quorvel Locked" and the Unlock button. Each time it comes on
// screen with a prompt pending it starts the unlock by itself. It shows
// no error: a refused authentication leaves it as it was.
class AppLockView final : public QWidget {
public:
    static constexpr std::string_view title = "Quorvel Locked";
    static constexpr std::string_view unlockTitle = "Unlock";
    static constexpr std::string_view unlockAccessibilityLabel = "Unlock Quorvel";
    static constexpr std::string_view unlockHint = "Authenticate with your login password to unlock";
    static constexpr std::string_view unavailableNote =
        "Login password authentication is not available on this computer.";

    AppLockView(AppLockService& service, ShellTheme theme, QWidget* parent = nullptr);
    ~AppLockView() override;

    void setTheme(ShellTheme theme);
    QPushButton* unlockButton() const noexcept { return unlock_; }
    QLabel* unavailableLabel() const noexcept { return unavailable_; }
    // The last unlock's failure, hidden while there is none.
    QLabel* failureLabel() const noexcept { return failure_; }
    // The card with the tile, the title and the button, which the password
    // dialog leaves in sight.
    QWidget* card() const noexcept { return card_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppLockService& service_;
    ShellTheme theme_;
    QWidget* card_ = nullptr;
    QLabel* tile_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* unlock_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QLabel* failure_ = nullptr;
    std::uint64_t observation_ = 0;

    void showFailure();
};

} // namespace quorvel
