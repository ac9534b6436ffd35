/*
 * Picks the session bus address, checks that it lists only unix sockets, and then opens a named Qt
 * D-Bus connection to it. The environment's address and the runtime folder fallback pass the same
 * check, and a failure at any step gives an empty optional.
 */
#include "KeysteadUI/Kit/Widgets/SessionBus.hpp"

#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace quorvel {

bool isSocketBusAddress(std::string_view address) {
    const QStringList entries = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))
                                    .split(';', Qt::SkipEmptyParts);
    // Without this, an address of nothing but semicolons would skip the loop and be accepted.
    if (entries.isEmpty()) {
        return false;
    }
    for (const auto& entry : entries) {
        if (!entry.startsWith(QLatin1String("unix:"))) {
            return false;
        }
        bool names = false;
        // For "unix:path=/a,guid=1" the pairs are "path=/a" and "guid=1"; a guid alone names no
        // socket.
        for (const auto& pair : entry.mid(5).split(',', Qt::SkipEmptyParts)) {
            const auto key = pair.section('=', 0, 0);
            if (key == QLatin1String("path") || key == QLatin1String("abstract")) {
                names = !pair.section('=', 1).isEmpty();
            } else if (key != QLatin1String("guid")) {
                return false;
            }
        }
        if (!names) {
            return false;
        }
    }
    return true;
}

std::optional<QDBusConnection> connectSessionBus(const QString& name) {
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString bus = runtime + QStringLiteral("/bus");
        if (runtime.isEmpty() || !QFileInfo(bus).exists() || QFileInfo(bus).ownerId() != ::getuid()) {
            return std::nullopt;
        }
        address = QStringLiteral("unix:path=") + bus;
    }
    if (!isSocketBusAddress(address.toStdString())) {
        return std::nullopt;
    }
    auto connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        // Qt keeps even a failed connection under its name, so it is dropped to let a later call
        // try afresh.
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    return connection;
}

} // namespace quorvel
