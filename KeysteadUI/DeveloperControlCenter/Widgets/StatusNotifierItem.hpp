#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDBusMessage;
class QDBusServiceWatcher;
class QDBusVirtualObject;

namespace quorvel {

// An icon in the desktop's status area, as the desktops' panels take one: a
// StatusNotifierItem with its menu exported over DBusMenu, on a connection
// of its own to the session bus named in the environment.
//
// The app is set-group-ID, and libdbus then ignores the environment's bus
// address, so the toolkit's own tray icon never reaches the session bus;
// this one opens the connection to the address it read itself. The menu is
// data: each filling replaces the exported items, and a click runs the
// entry's action on the main thread after the click's reply has gone.
// Main thread only.
class StatusNotifierItem final : public QObject {
public:
    using MenuSource = std::function<MenuContent(bool refresh)>;

    struct Look {
        QString id;
        QString title;
        QIcon icon;
    };

    StatusNotifierItem(Look look, MenuSource source, QObject* parent = nullptr);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The session bus (connectSessionBus); none when it does not answer.
    static std::optional<QDBusConnection> sessionBus();
    // Whether a status area's watcher with a host answers on that bus.
    static bool isWatcherAvailable();

    // Exports the item and its menu and registers with the watcher; false
    // when no watcher took it (nothing stays exported then). A watcher that
    // starts later is registered with again.
    bool show();
    void hide();
    bool isShown() const noexcept { return shown_; }
    // Refills the exported menu from the source; `refresh` as the source
    // takes it.
    void fill(bool refresh);
    QString serviceName() const { return serviceName_; }

    // For the object handlers.
    bool handle(const QDBusMessage& message, bool isMenu);

private:
    struct Node {
        QVariantMap properties;
        std::vector<int> children;
        std::function<void()> action;
    };

    int idFor(const std::string& key);
    void add(int parent, const std::string& parentKey, const MenuEntry& entry);
    QVariant layout(int id, int depth, const QStringList& names) const;
    QVariantMap properties(int id, const QStringList& names) const;
    QByteArray iconData(const std::string& name);
    bool registerWithWatcher();
    void click(int id);
    bool aboutToShow(int id);
    QVariant itemProperty(const QString& name) const;
    QVariant menuProperty(const QString& name) const;

    Look look_;
    MenuSource source_;
    std::optional<QDBusConnection> bus_;
    QString serviceName_;
    bool shown_ = false;
    unsigned revision_ = 0;
    // A new entry takes a new id, so a click on an item that is gone finds
    // nothing instead of another item.
    int nextID_ = 1;
    // Entries by their titles' path (and place among equal titles).
    std::map<std::string, int> currentIDs_;
    std::map<std::string, int> previousIDs_;
    std::map<int, Node> nodes_;
    std::map<std::string, QByteArray> icons_;
    std::unique_ptr<QDBusVirtualObject> itemObject_;
    std::unique_ptr<QDBusVirtualObject> menuObject_;
    QDBusServiceWatcher* watcher_ = nullptr;
};

// "Meta+Shift+I" as DBusMenu names a key: [["Super", "Shift", "I"]].
QList<QStringList> dbusMenuShortcut(const std::string& portable);
// A title as a DBusMenu label: an underscore marks a mnemonic there, so a
// literal one is doubled.
QString dbusMenuLabel(const std::string& title);

} // namespace quorvel
