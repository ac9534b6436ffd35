#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <QObject>

#include <functional>

namespace quorvel {

class StatusNotifierItem;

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

    // Whether a status area's watcher answers on the session bus.
    static bool isStatusAreaAvailable();

    // False when no status area took the icon.
    bool show();
    void hide();
    bool isShown() const noexcept;
    void fill(bool refresh);

private:
    MenuSource source_;
    StatusNotifierItem* item_ = nullptr;
};

} // namespace quorvel
