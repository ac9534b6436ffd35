// A desktop notification service for tests: owns
// org.freedesktop.Notifications on the session bus it is given, answers as
// a real one does and appends each notification it gets to a file, one
// JSON object a line (application, summary, body, hints). It writes
// "ready" to its standard output once it serves.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <cstdio>

namespace {

// Stands in for a desktop's notification service on whatever session bus the environment names.
// The main function registers one virtual object, claims the service name, prints a line to say it
// is ready and then runs the event loop, which hands each incoming call to that object. The object
// answers by method name and appends what it was asked to show to the file given on the command
// line.
class Recorder final : public QDBusVirtualObject {
public:
    explicit Recorder(QString file) : file_(std::move(file)) {}

    // The description has to agree with handleMessage: Notify is declared with eight arguments
    // going in, the number the handler insists on, and one unsigned number coming out.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
            "direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/></method>"
            "</interface>");
    }

    // The return value says whether the call was dealt with. On false, Qt answers the caller with
    // an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("GetCapabilities")) {
            // Wrapped in a QVariant, the list travels as one argument that is an array of strings.
            // A QVariantList, as in the next reply, is spread over separate arguments instead.
            return connection.send(message.createReply(QVariant(QStringList{QStringLiteral("body")})));
        }
        if (message.member() == QLatin1String("GetServerInformation")) {
            return connection.send(
                message.createReply(QVariantList{QStringLiteral("recorder"), QStringLiteral("quorvel-tests"),
                                                 QStringLiteral("1"), QStringLiteral("1.2")}));
        }
        if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8) {
            return false;
        }
        // By position, 0 is the application, 3 the summary, 4 the body and 6 the hints; the other
        // four are not recorded.
        const auto arguments = message.arguments();
        QJsonObject hints;
        // Qt leaves a map of variants undecoded inside a QDBusArgument, so it needs this cast
        // before its entries can be walked.
        const auto map = qdbus_cast<QVariantMap>(arguments[6].value<QDBusArgument>());
        for (auto hint = map.begin(); hint != map.end(); ++hint) {
            hints.insert(hint.key(), QJsonValue::fromVariant(hint.value()));
        }
        QJsonObject record{{QStringLiteral("application"), arguments[0].toString()},
                           {QStringLiteral("summary"), arguments[3].toString()},
                           {QStringLiteral("body"), arguments[4].toString()},
                           {QStringLiteral("hints"), hints}};
        QFile out(file_);
        if (out.open(QIODevice::Append)) {
            // Compact JSON contains no line breaks, so each record stays on one line, which a
            // reader going line by line depends on.
            out.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + "\n");
        }
        // The count goes up before it is sent, so the first notification is number 1; the protocol
        // does not allow 0 as an identifier.
        return connection.send(message.createReply(QVariant::fromValue(++shown_)));
    }

private:
    QString file_;
    uint shown_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: quorvel-test-notification-server RECORD-FILE\n", stderr);
        return 2;
    }
    auto bus = QDBusConnection::sessionBus();
    // Lives until main returns, so it outlasts the event loop that calls into it.
    Recorder recorder(QString::fromLocal8Bit(argv[1]));
    // The object is registered before the name is claimed. A client that sees the name on the bus
    // therefore finds something behind it.
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fputs("cannot serve org.freedesktop.Notifications\n", stderr);
        return 1;
    }
    std::puts("ready");
    // Standard output is fully buffered when it is a pipe. Without the flush the line would stay
    // in the buffer while the event loop runs, and whoever waits for it would go on waiting.
    std::fflush(stdout);
    return application.exec();
}
