/*
 * Paints the top-level window around a content widget in the theme's background colour and holds
 * it to a minimum size. Show and parent-change events on the content lead to applyIfNeeded, which
 * skips a window that already matches and otherwise records what it set. The event filter then
 * follows that record, moving from the old window to the new one so that it also sees resizes.
 */
#include "KeysteadUI/AppShell/Widgets/WindowChrome.hpp"

#include <QEvent>
#include <QTimer>

#include <algorithm>

namespace quorvel {

// The content becomes the QObject parent and deletes this object with itself, so content_ stays
// valid for as long as events arrive.
WindowChromeConfigurator::WindowChromeConfigurator(QWidget& content, QSize minimumSize, ShellTheme theme)
    : QObject(&content), content_(content), minimumSize_(minimumSize), theme_(theme) {
    content.installEventFilter(this);
}

void WindowChromeConfigurator::setMinimumSize(QSize minimumSize) {
    minimumSize_ = minimumSize;
    applyIfNeeded();
}

void WindowChromeConfigurator::setTheme(ShellTheme theme) {
    theme_ = theme;
    // applyIfNeeded compares the window and the minimum size but not the theme, so without this
    // reset a new theme would be skipped. While the content is hidden the record stays empty, and
    // the next show applies the theme.
    configuredWindow_.clear();
    applyIfNeeded();
}

void WindowChromeConfigurator::applyIfNeeded() {
    QWidget* window = content_.window();
    // Not in a window of its own yet (never shown): nothing to configure.
    if (window == nullptr || !window->isWindow() || !content_.isVisible()) {
        return;
    }
    if (configuredWindow_ == window && configuredMinimumSize_ == minimumSize_) {
        return;
    }
    configure(*window, minimumSize_, theme_);
    configuredWindow_ = window;
    configuredMinimumSize_ = minimumSize_;
    ++configurations_;
}

void WindowChromeConfigurator::configure(QWidget& window, QSize minimumSize, const ShellTheme& theme) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, theme.color(shellkit::Colors::background));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    if (window.minimumSize() != minimumSize) {
        window.setMinimumSize(minimumSize);
    }
}

bool WindowChromeConfigurator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &content_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
        applyIfNeeded();
        if (configuredWindow_ != watchedWindow_) {
            if (watchedWindow_) {
                watchedWindow_->removeEventFilter(this);
            }
            watchedWindow_ = configuredWindow_;
            if (watchedWindow_) {
                watchedWindow_->installEventFilter(this);
            }
        }
    }
    // A desktop without a window manager lets anyone resize the window
    // below its minimum: the window takes its minimum back.
    if (watched == configuredWindow_.data() && event->type() == QEvent::Resize) {
        QWidget* window = configuredWindow_.data();
        const QSize minimum = window->minimumSize();
        if (window->width() < minimum.width() || window->height() < minimum.height()) {
            // Deferred until the current resize event is finished, since resizing here would
            // re-enter this filter. Passing the window as context drops the call if the window is
            // destroyed first. Each side grows on its own: 350x500 with a minimum of 400x300
            // becomes 400x500.
            QTimer::singleShot(0, window, [window] {
                const QSize least = window->minimumSize();
                window->resize(std::max(window->width(), least.width()),
                               std::max(window->height(), least.height()));
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
