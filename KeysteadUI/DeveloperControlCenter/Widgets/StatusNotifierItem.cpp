/*
 * Puts an icon and its menu on the session bus by hand, speaking the StatusNotifierItem and
 * DBusMenu protocols through two virtual objects that forward each message to handle. The menu is
 * a flat table, nodes_, keyed by id with 0 as the root; fill rebuilds it from the menu source,
 * raises the revision and signals the host, which then reads it back through layout and
 * properties. Clicks come in by id and run the stored action from the event loop. show exports the
 * objects and fills the menu before it tells the watcher, and hide undoes all of that, also after
 * a show that stopped halfway.
 */
#include "KeysteadUI/DeveloperControlCenter/Widgets/StatusNotifierItem.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SessionBus.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QTimer>

namespace quorvel {

// One row of a GetLayout answer with its rows below it, sent as (ia{sv}av). The tree is built for
// the answer only; between calls the menu lives in nodes_.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// The flat form for GetGroupProperties, sent as (ia{sv}): an id with its properties and no
// children.
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

// One size of the icon, sent as (iiay). The bytes hold four per pixel, so their length is width
// times height times 4.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// The ToolTip property, sent as (sa(iiay)ss). The fields are streamed in this order, which the
// signature fixes.
struct StatusNotifierToolTip {
    QString iconName;
    QList<StatusNotifierPixmap> pixmaps;
    QString title;
    QString text;
};

} // namespace quorvel

// Q_DECLARE_METATYPE has to stand at global scope with the full type name, and before the first
// use of these types in a QVariant, hence the break in the namespace.
Q_DECLARE_METATYPE(quorvel::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(quorvel::DBusMenuItemProperties)
Q_DECLARE_METATYPE(quorvel::StatusNotifierPixmap)
Q_DECLARE_METATYPE(quorvel::StatusNotifierToolTip)

namespace quorvel {

// Writes the item and, through QVariant, calls itself again for each child, so one call sends the
// whole subtree.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is named up front because an empty array still carries its signature.
    // Children travel as variants since a D-Bus signature cannot refer to itself, which is why the
    // layout ends in "av" whatever its depth.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const auto& child : item.children) {
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both stream operators for a type, so the reading one has to exist as
// well.
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    // Only sent; read back as its parts.
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    // Reading each child moves the cursor on to the end of the array; endArray and endStructure
    // rely on that.
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

// The order width, height, bytes gives (iiay), and QByteArray is what Qt sends as "ay".
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

namespace {

// The two object paths under which the item and its menu are exported. The item's Menu property
// hands menuPath to the host, so the property and the registration have to use the same constant.
constexpr auto itemPath = "/StatusNotifierItem";
constexpr auto menuPath = "/MenuBar";
constexpr auto itemInterface = "org.kde.StatusNotifierItem";
constexpr auto menuInterface = "com.canonical.dbusmenu";
constexpr auto watcherService = "org.kde.StatusNotifierWatcher";
constexpr auto watcherPath = "/StatusNotifierWatcher";
constexpr auto propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr auto connectionName = "quorvel-status-item";

// Has to run before a value of these types is sent, since Qt cannot marshal a type it has no
// signature for. The list types need their own entries; QList<QStringList> is the form of a
// shortcut.
void registerTypes() {
    // Qt's registry of D-Bus types; registering again changes nothing.
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<QList<StatusNotifierPixmap>>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    qDBusRegisterMetaType<QList<QStringList>>();
}

// Renders the icon in four sizes so the host can pick the one nearest to its panel. A size that
// yields no image is left out, so the list may be shorter or empty.
QList<StatusNotifierPixmap> pixmaps(const QIcon& icon) {
    QList<StatusNotifierPixmap> result;
    for (const int size : {16, 22, 32, 48}) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            continue;
        }
        // ARGB32 in network byte order, row after row.
        QByteArray bytes;
        // Four bytes for each pixel: a 16 by 16 image takes 1024.
        bytes.reserve(image.width() * image.height() * 4);
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // The channels are appended one by one because a QRgb is a native integer, which a
                // little-endian machine stores as blue, green, red, alpha. Opaque red, 0xffff0000,
                // is sent as ff ff 00 00 on either kind of machine.
                const QRgb pixel = line[x];
                bytes.append(static_cast<char>(qAlpha(pixel)));
                bytes.append(static_cast<char>(qRed(pixel)));
                bytes.append(static_cast<char>(qGreen(pixel)));
                bytes.append(static_cast<char>(qBlue(pixel)));
            }
        }
        result.append({image.width(), image.height(), bytes});
    }
    return result;
}

// One exported object: its messages go to the item.
class ExportedObject final : public QDBusVirtualObject {
public:
    // Keeps a plain reference to the item. The item owns this object and unregisters it before
    // destroying it, so the reference outlives its use.
    ExportedObject(StatusNotifierItem& item, bool isMenu) : item_(item), isMenu_(isMenu) {}

    // What a caller sees when it introspects the path. The text is not tied to the code: a
    // property or method changed in handle, itemProperty or menuProperty has to be changed here
    // too, with the same D-Bus type.
    QString introspect(const QString&) const override {
        if (isMenu_) {
            return QStringLiteral(R"xml(<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="a(ia{sv})" name="properties" direction="out"/></method>
  <method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/></method>
  <method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/><arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/></method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
</interface>
)xml");
        }
        return QStringLiteral(R"xml(<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg type="s"/></signal>
</interface>
)xml");
    }

    // The flag tells handle which of the two paths was called, as both objects share that one
    // method.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        return item_.handle(message, isMenu_);
    }

private:
    StatusNotifierItem& item_;
    bool isMenu_;
};

// An "ai" argument inside a message may arrive still packed as a QDBusArgument, which has to be
// demarshalled; a value that already is a QList<int> is taken as it is. Anything else gives an
// empty list.
QList<int> intList(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<QList<int>>(value.value<QDBusArgument>());
    }
    return value.value<QList<int>>();
}

} // namespace

// Turns a portable shortcut into DBusMenu's list of key presses, each a list of key names, with
// the modifiers named as that protocol names them. "Ctrl+Shift+K" becomes one press, [["Control",
// "Shift", "K"]], and an empty string gives no press.
QList<QStringList> dbusMenuShortcut(const std::string& portable) {
    if (portable.empty()) {
        return {};
    }
    QStringList keys;
    for (const auto& part : QString::fromStdString(portable).split('+', Qt::SkipEmptyParts)) {
        if (part == "Meta") {
            keys << QStringLiteral("Super");
        } else if (part == "Ctrl") {
            keys << QStringLiteral("Control");
        } else {
            keys << part;
        }
    }
    return {keys};
}

// A single underscore in a DBusMenu label marks the access key and is not drawn, so each one is
// doubled: "API_KEY" is sent as "API__KEY" and shown as "API_KEY".
QString dbusMenuLabel(const std::string& title) {
    return QString::fromStdString(title).replace('_', QStringLiteral("__"));
}

// Only stores its arguments and registers the types; nothing reaches the bus before show.
StatusNotifierItem::StatusNotifierItem(Look look, MenuSource source, QObject* parent)
    : QObject(parent), look_(std::move(look)), source_(std::move(source)) {
    registerTypes();
}

StatusNotifierItem::~StatusNotifierItem() {
    hide();
}

std::optional<QDBusConnection> StatusNotifierItem::sessionBus() {
    return connectSessionBus(QString::fromLatin1(connectionName));
}

// Asks two things: whether the watcher's service is on the bus, and whether a host has registered
// with it. A watcher can run with no panel to draw the icons, and then the icon would be accepted
// but not seen. The call blocks for up to 2 seconds.
bool StatusNotifierItem::isWatcherAvailable() {
    const auto bus = sessionBus();
    if (!bus || bus->interface() == nullptr ||
        !bus->interface()->isServiceRegistered(QString::fromLatin1(watcherService)).value()) {
        return false;
    }
    auto message =
        QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                       QString::fromLatin1(propertiesInterface), QStringLiteral("Get"));
    message << QString::fromLatin1(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    const auto reply = bus->call(message, QDBus::Block, 2000);
    // An error or a timeout also comes back as a message, but not of the reply type, and counts as
    // no status area.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The order matters: objects, service name, menu, and only then the watcher, because a host may
// start reading as soon as it hears of the item. Each failure after the bus is stored goes through
// hide where something may already be registered.
bool StatusNotifierItem::show() {
    if (shown_) {
        return true;
    }
    if (!isWatcherAvailable()) {
        return false;
    }
    bus_ = sessionBus();
    if (!bus_) {
        return false;
    }
    // The process id keeps the name unique on the bus: process 4242 asks for
    // org.kde.StatusNotifierItem-4242-1.
    serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    itemObject_ = std::make_unique<ExportedObject>(*this, false);
    menuObject_ = std::make_unique<ExportedObject>(*this, true);
    // The chain stops at the first refusal, so some of the three may be registered when hide is
    // called; hide copes with that.
    if (!bus_->registerVirtualObject(QString::fromLatin1(itemPath), itemObject_.get()) ||
        !bus_->registerVirtualObject(QString::fromLatin1(menuPath), menuObject_.get()) ||
        !bus_->registerService(serviceName_)) {
        hide();
        return false;
    }
    // Fills the table without asking for a reload, so the first GetLayout finds a menu.
    fill(false);
    if (!registerWithWatcher()) {
        hide();
        return false;
    }
    shown_ = true;
    // A panel that restarts brings a new watcher, which knows no items.
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(watcherService), *bus_,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    // The service name, the objects and the table are still in place at that point, so announcing
    // the name again is enough.
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { (void)registerWithWatcher(); });
    return true;
}

// Blocks for up to 5 seconds. Only a real reply counts as success; an error or timeout gives
// false. bus_ has to be set, which show sees to before it calls this or connects the watcher.
bool StatusNotifierItem::registerWithWatcher() {
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
        QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    message << serviceName_;
    return bus_->call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Works from any state, including a show that failed midway and an item never shown. The ids in
// currentIDs_, the revision and the rendered icons are kept, so the entries of a later show get
// their former ids back.
void StatusNotifierItem::hide() {
    // Goes first, so that a watcher appearing during the teardown cannot announce the item again.
    delete watcher_;
    watcher_ = nullptr;
    if (bus_) {
        // Both paths are unregistered while the objects still exist, because the bus holds plain
        // pointers to them; the resets below destroy them.
        bus_->unregisterObject(QString::fromLatin1(itemPath));
        bus_->unregisterObject(QString::fromLatin1(menuPath));
        if (!serviceName_.isEmpty()) {
            (void)bus_->unregisterService(serviceName_);
        }
    }
    bus_.reset();
    itemObject_.reset();
    menuObject_.reset();
    nodes_.clear();
    shown_ = false;
}

// Gives the PNG bytes that DBusMenu expects as "icon-data". Each name is rendered once and then
// served from icons_, which matters as every opening of the menu refills it.
QByteArray StatusNotifierItem::iconData(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    if (const auto found = icons_.find(name); found != icons_.end()) {
        return found->second;
    }
    QByteArray png;
    const QImage image = symbols::icon(name, KitTheme::current().color(ColorToken::textSecondary), 16)
                             .pixmap(16, 16)
                             .toImage();
    if (!image.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // An empty result is stored too, so a name without an image is not tried again.
    icons_[name] = png;
    return png;
}

// Looks only one filling back, since fill drops previousIDs_ at its end. Ids come from a counter
// that only goes up, so a late click on an entry that has vanished finds no node instead of a
// different entry's action.
int StatusNotifierItem::idFor(const std::string& key) {
    // The same entry keeps its id from one filling to the next, so a click
    // read from the layout before a reload refilled the menu still finds it.
    const auto found = previousIDs_.find(key);
    const int id = found != previousIDs_.end() ? found->second : nextID_++;
    currentIDs_[key] = id;
    return id;
}

// Adds one entry below a parent that is already in the table, then its children by recursion. The
// key is made of the parent's key, the kind and the title, so equal titles in two submenus stay
// apart. A change of state, icon or shortcut keeps the id, while a new title gets a new one.
void StatusNotifierItem::add(int parent, const std::string& parentKey, const MenuEntry& entry) {
    const std::string base = parentKey + '\x1f' + std::to_string(static_cast<int>(entry.kind)) + entry.title;
    std::string key = base;
    // Equal siblings are told apart by their order: three separators in one menu get the keys
    // base, base#1 and base#2. Without this they would share one id and overwrite each other in
    // nodes_.
    for (int repeat = 1; currentIDs_.contains(key); ++repeat) {
        key = base + '#' + std::to_string(repeat);
    }
    const int id = idFor(key);
    Node node;
    auto& p = node.properties;
    switch (entry.kind) {
    case MenuEntry::Kind::separator:
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
        break;
    case MenuEntry::Kind::text:
    case MenuEntry::Kind::section:
        // DBusMenu has no headings: both are lines that only inform.
        p.insert(QStringLiteral("label"), dbusMenuLabel(entry.title));
        p.insert(QStringLiteral("enabled"), false);
        break;
    case MenuEntry::Kind::submenu:
    case MenuEntry::Kind::action:
        p.insert(QStringLiteral("label"), dbusMenuLabel(entry.title));
        // Written only when false, because DBusMenu takes a missing "enabled" as true; click reads
        // it with the same default.
        if (!entry.enabled) {
            p.insert(QStringLiteral("enabled"), false);
        }
        break;
    }
    if (entry.kind != MenuEntry::Kind::separator) {
        if (const auto icon = iconData(entry.systemImage); !icon.isEmpty()) {
            p.insert(QStringLiteral("icon-data"), icon);
        }
    }
    // Tests whether a state is set, not whether it is on. An entry without one gets no check mark,
    // while one set to false is sent as a check mark with state 0, so the host can draw it as
    // unchecked.
    if (entry.checked) {
        p.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), *entry.checked ? 1 : 0);
    }
    if (!entry.shortcut.empty()) {
        p.insert(QStringLiteral("shortcut"), QVariant::fromValue(dbusMenuShortcut(entry.shortcut)));
    }
    // Only this kind gets an action, which is how click tells rows that can be run from the
    // others.
    if (entry.kind == MenuEntry::Kind::action) {
        node.action = entry.action;
    }
    nodes_[parent].children.push_back(id);
    // The node has to be stored before the recursion, because each child appends its id to
    // nodes_[id].children; storing it afterwards would wipe that list.
    nodes_[id] = std::move(node);
    if (entry.kind == MenuEntry::Kind::submenu) {
        // Goes through the table because node has been moved from.
        nodes_[id].properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        for (const auto& child : entry.children) {
            add(id, key, child);
        }
    }
}

// Rebuilds the whole menu. refresh is only passed on to the source; everything else is the same
// for both values. Before show, with no bus, it just builds the table.
void StatusNotifierItem::fill(bool refresh) {
    const MenuContent content = source_(refresh);
    nodes_.clear();
    // The last ids become the ones idFor looks up. A moved-from map has no promised content, so it
    // is cleared before add tests it for duplicates.
    previousIDs_ = std::move(currentIDs_);
    currentIDs_.clear();
    // Creates the root even when the source returns nothing, so id 0 is known to the host's calls
    // and an empty menu is still a valid layout.
    nodes_[0].properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    for (const auto& entry : content) {
        add(0, {}, entry);
    }
    previousIDs_.clear();
    // Raised with each filling, after the table is complete, so the number sent with a layout
    // tells the host whether its copy is old.
    ++revision_;
    if (bus_) {
        auto signal =
            QDBusMessage::createSignal(QString::fromLatin1(menuPath), QString::fromLatin1(menuInterface),
                                       QStringLiteral("LayoutUpdated"));
        // Parent 0 means that the layout below the root changed, so the host reads all of it
        // again.
        signal << revision_ << 0;
        bus_->send(signal);
    }
}

// An empty list of names asks for all properties, as DBusMenu defines it. An unknown id gives an
// empty map, and a name the node lacks is left out, which leaves the host to use the protocol's
// default.
QVariantMap StatusNotifierItem::properties(int id, const QStringList& names) const {
    const auto found = nodes_.find(id);
    if (found == nodes_.end()) {
        return {};
    }
    if (names.isEmpty()) {
        return found->second.properties;
    }
    QVariantMap chosen;
    for (const auto& name : names) {
        if (const auto value = found->second.properties.find(name); value != found->second.properties.end()) {
            chosen.insert(name, *value);
        }
    }
    return chosen;
}

// Builds the subtree for GetLayout. A depth of 0 gives the node alone, 1 adds its direct children,
// and a negative depth has no limit: it is passed down as -1 and so never reaches 0. An unknown id
// gives an item with no properties and no children.
QVariant StatusNotifierItem::layout(int id, int depth, const QStringList& names) const {
    const std::function<DBusMenuLayoutItem(int, int)> build = [&](int node, int remaining) {
        DBusMenuLayoutItem item{node, properties(node, names), {}};
        if (remaining != 0) {
            if (const auto found = nodes_.find(node); found != nodes_.end()) {
                for (const int child : found->second.children) {
                    item.children.append(build(child, remaining < 0 ? -1 : remaining - 1));
                }
            }
        }
        return item;
    };
    return QVariant::fromValue(build(id, depth));
}

// Ignores an id no longer in the table, a row without an action and a disabled row, since the host
// may work from an older copy of the menu. The action is copied into the timer because a refill
// clears nodes_ and would destroy the function while it runs; with this as the context, the call
// is dropped if the item is deleted first.
void StatusNotifierItem::click(int id) {
    const auto found = nodes_.find(id);
    if (found == nodes_.end() || !found->second.action ||
        found->second.properties.value(QStringLiteral("enabled"), true).toBool() == false) {
        return;
    }
    // After the reply: the action may refill the menu, and the panel waits
    // for its answer.
    QTimer::singleShot(0, this, [action = found->second.action] { action(); });
}

bool StatusNotifierItem::aboutToShow(int id) {
    // Only the opening of the root refills. That filling already holds the submenus, so opening
    // one of them needs no update.
    if (id != 0) {
        return false;
    }
    // The new table is in place and LayoutUpdated has been sent before the caller gets its answer,
    // so a host that reads the layout next sees the new rows.
    fill(true);
    return true;
}

// An invalid QVariant stands for an unknown name, and handle turns it into an error. Known
// properties that have no content return an empty string or list instead, which keeps the type
// that introspect declares.
QVariant StatusNotifierItem::itemProperty(const QString& name) const {
    if (name == "Category") {
        return QStringLiteral("ApplicationStatus");
    }
    if (name == "Id") {
        return look_.id;
    }
    if (name == "Title") {
        return look_.title;
    }
    if (name == "Status") {
        return QStringLiteral("Active");
    }
    if (name == "WindowId") {
        return 0;
    }
    // The picture goes out as pixels, and IconName stays empty, so the host needs no icon theme
    // that knows the symbol.
    if (name == "IconPixmap") {
        return QVariant::fromValue(pixmaps(look_.icon));
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        return QVariant::fromValue(QList<StatusNotifierPixmap>());
    }
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
        return QString();
    }
    if (name == "ToolTip") {
        return QVariant::fromValue(StatusNotifierToolTip{{}, {}, look_.title, {}});
    }
    if (name == "ItemIsMenu") {
        // A left click opens the menu too.
        return true;
    }
    if (name == "Menu") {
        return QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(menuPath)));
    }
    return {};
}

QVariant StatusNotifierItem::menuProperty(const QString& name) const {
    if (name == "Version") {
        // Unsigned because the property is declared as "u"; a plain 3 would be sent as "i".
        return 3U;
    }
    if (name == "TextDirection") {
        return QStringLiteral("ltr");
    }
    if (name == "Status") {
        return QStringLiteral("normal");
    }
    if (name == "IconThemePath") {
        return QStringList();
    }
    return {};
}

namespace {

// The properties GetAll answers with, of the menu or of the item.
QStringList propertyNames(bool isMenu) {
    // Each name here needs a branch in menuProperty or itemProperty: GetAll inserts the values
    // without testing them, and an invalid one cannot be marshalled.
    return isMenu ? QStringList{"Version", "TextDirection", "Status", "IconThemePath"}
                  : QStringList{"Category",
                                "Id",
                                "Title",
                                "Status",
                                "WindowId",
                                "IconThemePath",
                                "IconName",
                                "IconPixmap",
                                "OverlayIconName",
                                "OverlayIconPixmap",
                                "AttentionIconName",
                                "AttentionIconPixmap",
                                "AttentionMovieName",
                                "ToolTip",
                                "ItemIsMenu",
                                "Menu"};
}

} // namespace

// Answers one message for either object. True means that a reply was sent, false tells Qt that the
// message was not handled. The counts of arguments are tested before at() is used, as a caller may
// send any number.
bool StatusNotifierItem::handle(const QDBusMessage& message, bool isMenu) {
    if (!bus_) {
        return false;
    }
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    // Returns true so that a branch can reply and leave in one statement.
    const auto reply = [&](const QVariantList& values) {
        bus_->send(message.createReply(values));
        return true;
    };
    if (message.interface() == QLatin1String(propertiesInterface)) {
        const auto value = [&](const QString& name) {
            return isMenu ? menuProperty(name) : itemProperty(name);
        };
        // Get carries the interface name first and the property second; only the property is
        // looked at, since each object serves one interface of its own.
        if (member == "Get" && arguments.size() == 2) {
            const QVariant found = value(arguments.at(1).toString());
            if (!found.isValid()) {
                bus_->send(message.createErrorReply(QDBusError::UnknownProperty, arguments.at(1).toString()));
                return true;
            }
            return reply({QVariant::fromValue(QDBusVariant(found))});
        }
        if (member == "GetAll") {
            QVariantMap all;
            for (const auto& name : propertyNames(isMenu)) {
                all.insert(name, value(name));
            }
            return reply({all});
        }
        return false;
    }
    if (!isMenu) {
        if (message.interface() == QLatin1String(itemInterface) &&
            (member == "Activate" || member == "SecondaryActivate" || member == "ContextMenu" ||
             member == "Scroll")) {
            // The item is its menu: the panel opens it.
            return reply({});
        }
        return false;
    }
    if (message.interface() != QLatin1String(menuInterface)) {
        return false;
    }
    if (member == "GetLayout" && arguments.size() == 3) {
        return reply({revision_, layout(arguments.at(0).toInt(), arguments.at(1).toInt(),
                                        arguments.at(2).toStringList())});
    }
    if (member == "GetGroupProperties" && arguments.size() == 2) {
        QList<DBusMenuItemProperties> found;
        // An id that is gone is skipped, so the answer may hold fewer items than were asked for.
        for (const int id : intList(arguments.at(0))) {
            if (nodes_.contains(id)) {
                found.append({id, properties(id, arguments.at(1).toStringList())});
            }
        }
        return reply({QVariant::fromValue(found)});
    }
    if (member == "GetProperty" && arguments.size() == 2) {
        return reply({QVariant::fromValue(
            QDBusVariant(properties(arguments.at(0).toInt(), {arguments.at(1).toString()})
                             .value(arguments.at(1).toString())))});
    }
    if (member == "Event" && arguments.size() == 4) {
        // Other events, such as hovering, are acknowledged and have no effect.
        if (arguments.at(1).toString() == "clicked") {
            click(arguments.at(0).toInt());
        }
        return reply({});
    }
    if (member == "EventGroup" && arguments.size() == 1) {
        QList<int> errors;
        const auto events = arguments.at(0).value<QDBusArgument>();
        // The events are read straight from the message, which can only go forward: all four
        // fields of each (isvu) have to be taken, used or not, before the next one.
        events.beginArray();
        while (!events.atEnd()) {
            int id = 0;
            QString event;
            QDBusVariant data;
            uint timestamp = 0;
            events.beginStructure();
            events >> id >> event >> data >> timestamp;
            events.endStructure();
            // The host learns which ids it holds in vain, while the other events of the group are
            // still carried out.
            if (!nodes_.contains(id)) {
                errors.append(id);
            } else if (event == "clicked") {
                click(id);
            }
        }
        events.endArray();
        return reply({QVariant::fromValue(errors)});
    }
    if (member == "AboutToShow" && arguments.size() == 1) {
        return reply({aboutToShow(arguments.at(0).toInt())});
    }
    if (member == "AboutToShowGroup" && arguments.size() == 1) {
        QList<int> updates;
        QList<int> errors;
        // Id 0 refills the table, so ids after it are checked against the new one. With 7 still a
        // submenu and 99 unknown, [0, 7, 99] gives the updates [0] and the errors [99].
        for (const int id : intList(arguments.at(0))) {
            if (!nodes_.contains(id)) {
                errors.append(id);
            } else if (aboutToShow(id)) {
                updates.append(id);
            }
        }
        return reply({QVariant::fromValue(updates), QVariant::fromValue(errors)});
    }
    return false;
}

} // namespace quorvel
