#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <QObject>

#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace quorvel {

// The tray icon of the Developer Control Center: a StatusNotifierItem whose
// menu is exported over DBusMenu where a status area answers. The menu is
// refilled from data before each opening, which also starts a reload; a
// reload that finished refills it again without starting another, so a host
// that keeps a copy of the menu shows the newer rows too.
class DeveloperControlCenterStatusItem final : public QObject {
public:
    // `refresh` is true when the menu is about to open.
    using MenuSource = std::function<MenuContent(bool refresh)>;

    explicit DeveloperControlCenterStatusItem(MenuSource source, QObject* parent = nullptr);
    ~DeveloperControlCenterStatusItem() override;

    // Whether a status area (a StatusNotifierWatcher, or an X tray) answers.
    static bool isStatusAreaAvailable();

    void show();
    void hide();
    bool isShown() const noexcept { return icon_ != nullptr; }
    void fill(bool refresh);
    QMenu* menu() const noexcept { return menu_; }

private:
    MenuSource source_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
};

} // namespace quorvel
