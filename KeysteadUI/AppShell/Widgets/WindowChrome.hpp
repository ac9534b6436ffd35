#pragma once

#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

namespace quorvel {

// Sets the chrome of the window a widget of its content lives in: the
// shell's backdrop colour and the window's minimum size. The desktop's own
// decorations stay. Configures once per window and minimum size, however
// often its widget is shown or moved again.
class WindowChromeConfigurator final : public QObject {
public:
    // Watches `content`; configures when it is shown in a window.
    WindowChromeConfigurator(QWidget& content, QSize minimumSize, ShellTheme theme);

    void setMinimumSize(QSize minimumSize);
    void setTheme(ShellTheme theme);
    // Configures `content`'s window unless it already is for this size.
    void applyIfNeeded();
    // How many times a window was configured.
    int configurations() const noexcept { return configurations_; }

    // The window's chrome: its backdrop and, when it differs, its minimum
    // size.
    static void configure(QWidget& window, QSize minimumSize, const ShellTheme& theme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& content_;
    QSize minimumSize_;
    ShellTheme theme_;
    QPointer<QWidget> configuredWindow_;
    std::optional<QSize> configuredMinimumSize_;
    int configurations_ = 0;
    QPointer<QWidget> watchedWindow_;
};

} // namespace quorvel
