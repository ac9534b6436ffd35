// What a screen reader sees of the programs on one assistive technology
// bus, for the walks that click controls by name: every control shown, one
// line each, as
//   depth <TAB> x <TAB> y <TAB> width <TAB> height <TAB> state bits <TAB> role <TAB> name <TAB> description
// in screen coordinates, the state bits as the bus gives them (64 of them,
// in hexadecimal). Controls not shown are left out with all they hold.
//
//   quorvel-test-accessible-tree ADDRESS

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QTextStream>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

struct Reference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Reference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Reference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(Reference)

namespace {

constexpr int stateShowing = 25;
// A call that gets no answer in this long is a program gone: it is left
// out rather than waited on.
constexpr int patienceMs = 5000;

class Reader {
public:
    explicit Reader(QDBusConnection bus) : bus_(std::move(bus)) {}

    void print(const Reference& at, int depth, QTextStream& out) {
        const auto states = call(at, "org.a11y.atspi.Accessible", "GetState");
        std::uint64_t bits = 0;
        if (states.type() == QDBusMessage::ReplyMessage && !states.arguments().isEmpty()) {
            const auto words = qdbus_cast<QList<uint>>(states.arguments().constFirst());
            for (int index = 0; index < words.size() && index < 2; ++index) {
                bits |= std::uint64_t{words[index]} << (32 * index);
            }
        }
        // The applications and their windows are listed whatever they say.
        if (depth >= 2 && (bits & (std::uint64_t{1} << stateShowing)) == 0) {
            return;
        }
        int x = 0, y = 0, width = 0, height = 0;
        const auto extents =
            call(at, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(uint{0})});
        if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
            const auto box = extents.arguments().constFirst().value<QDBusArgument>();
            box.beginStructure();
            box >> x >> y >> width >> height;
            box.endStructure();
        }
        const auto role = text(call(at, "org.a11y.atspi.Accessible", "GetRoleName"));
        const auto name = property(at, "Name");
        const auto description = property(at, "Description");
        out << depth << '\t' << x << '\t' << y << '\t' << width << '\t' << height << '\t'
            << QString::number(bits, 16) << '\t' << role << '\t' << oneLine(name) << '\t'
            << oneLine(description) << '\n';
        for (const auto& child : children(at)) {
            print(child, depth + 1, out);
        }
    }

    QList<Reference> children(const Reference& at) {
        const auto reply = call(at, "org.a11y.atspi.Accessible", "GetChildren");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        return qdbus_cast<QList<Reference>>(reply.arguments().constFirst());
    }

private:
    QDBusMessage call(const Reference& at, const char* interface, const char* method,
                      const QList<QVariant>& arguments = {}) {
        auto message = QDBusMessage::createMethodCall(
            at.service, at.path.path(), QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, patienceMs);
    }

    QString property(const Reference& at, const char* name) {
        const auto reply = call(at, "org.freedesktop.DBus.Properties", "Get",
                                {QStringLiteral("org.a11y.atspi.Accessible"), QString::fromLatin1(name)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    }

    static QString text(const QDBusMessage& reply) {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().constFirst().toString()
                   : QString();
    }

    // A name that breaks its line would break the listing's.
    static QString oneLine(QString name) {
        name.replace(QLatin1Char('\n'), QLatin1Char(' '));
        name.replace(QLatin1Char('\t'), QLatin1Char(' '));
        return name;
    }

    QDBusConnection bus_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
    const auto bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("a11y"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no bus at %s: %s\n", argv[1], qPrintable(bus.lastError().message()));
        return 1;
    }
    Reader reader(bus);
    QTextStream out(stdout);
    const Reference desktop{QStringLiteral("org.a11y.atspi.Registry"),
                            QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    for (const auto& application : reader.children(desktop)) {
        reader.print(application, 0, out);
    }
    out.flush();
    return 0;
}
