// A StatusNotifierWatcher on the session bus, as a desktop's status area
// runs one: it says a host is there, so Qt's tray icon registers its item,
// and prints each item that registers ("item <service> <path>") for the test
// to read the item's menu with gdbus.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

// This name is used both as the interface that calls are matched against and as the bus name
// claimed in main, so the two cannot drift apart.
constexpr auto watcherInterface = "org.kde.StatusNotifierWatcher";
constexpr auto watcherPath = "/StatusNotifierWatcher";

class Watcher final : public QDBusVirtualObject {
public:
    // Only describes the object to clients that introspect it: calls are not dispatched from this
    // XML but arrive in handleMessage, so a member added here needs a branch there as well.
    QString introspect(const QString& path) const override {
        if (path != QLatin1String(watcherPath)) {
            return {};
        }
        return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>
)");
    }

    // True means the message was dealt with and its reply sent from here; false leaves it to Qt,
    // which answers an unknown call with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == QLatin1String(watcherInterface) &&
            member == "RegisterStatusNotifierItem") {
            QString item = message.arguments().value(0).toString();
            // A path alone names an item on the caller's own connection.
            QString service = message.service();
            QString path = QStringLiteral("/StatusNotifierItem");
            // With a caller on ":1.42", "/Menu/Item" gives service ":1.42" and path "/Menu/Item",
            // while "org.example.Item" gives that service and the default path
            // "/StatusNotifierItem".
            if (item.startsWith('/')) {
                path = item;
            } else {
                service = item;
            }
            items_ << service + path;
            std::printf("item %s %s\n", qPrintable(service), qPrintable(path));
            // Standard output is block buffered when it goes to a pipe, so without the flush a
            // reading test would wait for a line still held here.
            std::fflush(stdout);
            connection.send(message.createReply());
            auto signal =
                QDBusMessage::createSignal(watcherPath, watcherInterface, "StatusNotifierItemRegistered");
            signal << service + path;
            connection.send(signal);
            return true;
        }
        if (message.interface() == QLatin1String(watcherInterface) &&
            member == "RegisterStatusNotifierHost") {
            connection.send(message.createReply());
            return true;
        }
        // A property name is the second argument of Get, after the interface name, hence index 1.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (member == "Get") {
                // Get must answer with a D-Bus variant; without the QDBusVariant wrapper the reply
                // would carry a bare boolean, integer or list. GetAll needs no wrapper, as Qt
                // sends a QVariantMap as a{sv}.
                connection.send(message.createReply(
                    QVariant::fromValue(QDBusVariant(property(message.arguments().value(1).toString())))));
                return true;
            }
            if (member == "GetAll") {
                QVariantMap all;
                for (const auto* name :
                     {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
                    all.insert(name, property(name));
                }
                connection.send(message.createReply(all));
                return true;
            }
        }
        return false;
    }

private:
    // The C++ type of each result decides its D-Bus type, so a list, a bool and an int match the
    // "as", "b" and "i" in the XML. ProtocolVersion takes the last return.
    QVariant property(const QString& name) const {
        if (name == "RegisteredStatusNotifierItems") {
            return items_;
        }
        if (name == "IsStatusNotifierHostRegistered") {
            return true;
        }
        return 0;
    }

    QStringList items_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // The object goes up before the name, so a client that reacts to the name appearing finds the
    // object already answering.
    if (!bus.registerVirtualObject(watcherPath, &watcher) || !bus.registerService(watcherInterface)) {
        std::fprintf(stderr, "the watcher could not take its name on the session bus\n");
        return 1;
    }
    // Printed only once both registrations hold, so a reader can take this line as the sign that
    // items can register.
    std::printf("watching\n");
    std::fflush(stdout);
    // A status area lives as long as its session: once the bus has gone,
    // so does the watcher, however the session that started it ended.
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, [&] {
        if (!QDBusConnection::sessionBus().isConnected()) {
            application.quit();
        }
    });
    busWatch.start(200);
    return application.exec();
}
