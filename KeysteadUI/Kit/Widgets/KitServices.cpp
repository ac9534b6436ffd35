/*
 * Carries the kit's plain models over to Qt and X11: scheduled work, the executor's queue, the
 * clipboard, menus, item drags and a floating panel. Two watchers are installed on the application
 * as its children: one repairs the group of Qt's settings file after file dialogs, the other
 * closes windows the X server has already destroyed. Drags are tied to this process by one random
 * token, written when a drag is made and compared when it is dropped. The executor's wake-up and
 * the panel's close callback may run when their maker is gone, so each checks a guarded or weak
 * pointer before using it.
 */
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Text/Text.hpp"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace quorvel {

namespace {

// Owns one running timer; dropping the handle cancels the work. The callable belongs to the
// timer's connection, not to this object, so work that drops its own handle while it runs keeps
// its captures until the timer is deleted.
class TimerWork final : public ScheduledWork {
public:
    TimerWork(double seconds, bool repeating, std::function<void()> work) : timer_(new QTimer()) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeating);
        // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0126 s gives 13.1 and so
        // 13 ms, where the cast alone would cut 12.6 to 12.
        timer_->setInterval(static_cast<int>(seconds * 1000 + 0.5));
        QObject::connect(timer_, &QTimer::timeout, [work = std::move(work)] { work(); });
        timer_->start();
    }
    // The timer may be running its timeout right now: it goes once Qt is
    // back in its loop.
    ~TimerWork() override {
        // Stopped first, so no further timeout fires before the deferred deletion comes round.
        timer_->stop();
        timer_->deleteLater();
    }

private:
    QTimer* timer_;
};

} // namespace

ScheduledWorkHandle QtScheduler::after(double seconds, std::function<void()> work) {
    return std::make_unique<TimerWork>(seconds, false, std::move(work));
}

ScheduledWorkHandle QtScheduler::every(double seconds, std::function<void()> work) {
    return std::make_unique<TimerWork>(seconds, true, std::move(work));
}

QtMainExecutorDriver::QtMainExecutorDriver(platform::MainExecutor& executor)
    : executor_(executor), context_(std::make_unique<QObject>()) {
    // Queued on the context, so calls still queued when the driver goes
    // are dropped with it.
    QPointer<QObject> context = context_.get();
    // The handler only queues a call, so posted work runs from Qt's loop and not inside the call
    // that posted it.
    executor_.setWakeUpHandler([this, context] {
        if (context) {
            QMetaObject::invokeMethod(
                context.data(), [this] { executor_.runPending(); }, Qt::QueuedConnection);
        }
    });
}

QtMainExecutorDriver::~QtMainExecutorDriver() {
    // Cleared in the destructor's body, before the members go, so the executor keeps no handler
    // that points at a destroyed driver.
    executor_.setWakeUpHandler({});
}

// The clipboard takes ownership of the data object. The X11 primary selection, which a middle
// click pastes, is not touched.
void ClipboardManager::copy(const std::string& text, bool sensitive) {
    auto* data = new QMimeData();
    data->setText(QString::fromStdString(text));
    if (sensitive) {
        data->setData(QString::fromLatin1(secretHintType), QByteArrayLiteral("secret"));
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

QString plainText(const std::string& text) {
    return QString::fromStdString(platform::text::makeControlCharactersVisible(text));
}

// Qt guesses whether a tooltip is rich text, so markup characters are escaped: a name holding
// "<b>" shows those characters instead of turning bold.
QString escapedToolTip(const std::string& text) {
    return plainText(text).toHtmlEscaped();
}

namespace {

// Gives `path` the person's group when it carries this process's own
// (set-group-ID) group and is the person's: what Qt made on our behalf.
void giveBackUsersGroup(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // Equal effective and real groups mean the process runs without a group of its own, so there
    // is nothing to give back. Otherwise, with real group 1000 and effective group 990, a path
    // qualifies only when this user owns it and its group is 990. lstat looks at a symbolic link
    // itself, not at its target, and a path that does not exist fails here and is left alone.
    if (::getegid() == ::getgid() || ::lstat(native.constData(), &info) != 0 || info.st_uid != ::getuid() ||
        info.st_gid != ::getegid()) {
        return;
    }
    platform::files::restoreUserGroup(std::filesystem::path(native.toStdString()));
}

void giveBackQtSettingsGroup() {
    // The settings object is made just to learn where Qt keeps this file. The folder is handled as
    // well, since Qt may have created it along with the file.
    const QString file = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    giveBackUsersGroup(QFileInfo(file).absolutePath());
    giveBackUsersGroup(file);
}

// Every file dialog writes its history when it goes.
class FileDialogWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Filtering on the application shows this object the events of all GUI-thread objects, so
        // the cheap type test comes first. A dialog can be shown repeatedly; the property keeps it
        // to one connection.
        if (event->type() == QEvent::Show && qobject_cast<QFileDialog*>(watched) != nullptr &&
            !watched->property(watchedProperty).toBool()) {
            watched->setProperty(watchedProperty, true);
            // QObject emits destroyed from its base destructor, after QFileDialog's own destructor
            // has run, so the history is already written when the group is repaired.
            connect(watched, &QObject::destroyed, this, [] { giveBackQtSettingsGroup(); });
        }
        return false;
    }

private:
    static constexpr const char* watchedProperty = "quorvelGroupWatched";
};

// The windows of ours whose native window another client destroyed.
class OutsideDestroyWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    using QObject::QObject;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of the type marks events sent by another client through SendEvent; masking
        // it off lets those match too.
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) {
            return false;
        }
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // Copied by value, because the event's memory is not ours once this filter returns.
        const WId window = destroyed->window;
        // Qt is still in its own handling of the event: act after it.
        QTimer::singleShot(0, qApp, [window] { closeDestroyed(window); });
        return false;
    }

private:
    // Whether the X server no longer knows the window: Qt may destroy and
    // make again a native window of a widget it shows.
    static bool goneFromServer(WId window) {
        // Without an X connection the answer is no, so a window is closed only on the server's
        // word.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
        if (c == nullptr) {
            return false;
        }
        xcb_generic_error_t* error = nullptr;
        // Asking for the attributes is a round trip: the call blocks until the server answers. For
        // an unknown window the reply is null and the error is BadWindow; both are malloc'd by
        // xcb, hence free.
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(
                c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), &error),
            &std::free);
        const bool gone = error != nullptr && error->error_code == XCB_WINDOW;
        std::free(error);
        return gone;
    }

    static void closeDestroyed(WId window) {
        for (QWidget* shown : QApplication::topLevelWidgets()) {
            // Our own destroys leave no shown widget on the window; tooltips
            // and menus come and go on their own.
            const auto kind = shown->windowType();
            // internalWinId reads the id without creating a native window, which winId would do.
            // The server is asked last, so the round trip is spent only on a visible window that
            // matches.
            if (shown->internalWinId() != window || !shown->isVisible() || kind == Qt::ToolTip ||
                kind == Qt::Popup || !goneFromServer(window)) {
                continue;
            }
            platform::Log("Windows").notice("The window \"" + shown->windowTitle().toStdString() +
                                            "\" was destroyed by another program; it is closed here");
            // The close may delete the widget, as with WA_DeleteOnClose, so it is reached through
            // a guarded pointer from here on.
            QPointer<QWidget> kept = shown;
            kept->close();
            // A widget can refuse its close event. Its native window is gone either way, so it is
            // hidden to keep Qt's state in step.
            if (kept && kept->isVisible()) {
                kept->hide();
            }
            if (kept) {
                // A new native window for the next show: the old one is gone.
                kept->setWindowFlags(kept->windowFlags());
            }
            // A native window belongs to one top-level widget, and the close may have deleted
            // others in the list, so the loop must not go on.
            return;
        }
    }
};

} // namespace

void closeWindowsDestroyedFromOutside(QApplication& application) {
    application.installNativeEventFilter(new OutsideDestroyWatch(&application));
}

void keepQtSettingsInUsersGroup(QApplication& application) {
    // This first pass takes in a file or folder left from an earlier run.
    giveBackQtSettingsGroup();
    application.installEventFilter(new FileDialogWatch(&application));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [] { giveBackQtSettingsGroup(); });
}

bool windowManagerRuns() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return true;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr) {
        return true;
    }
    static constexpr std::string_view name = "_NET_SUPPORTING_WM_CHECK";
    // The 1 asks for the atom only if it exists already. If nobody has ever interned the name, no
    // window manager can have set the property.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, name.size(), name.data()), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Reads at most one 32-bit unit, enough for a single window id. A missing property comes back
    // with type None, which the test below turns down.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    return property && property->type == XCB_ATOM_WINDOW &&
           xcb_get_property_value_length(property.get()) >= 4;
}

// Appends to the menu without clearing it. Object names hold the raw title while the visible text
// has control characters made visible, so code can find an entry by its model title.
void populateMenu(QMenu& menu, const MenuContent& entries) {
    const auto& theme = KitTheme::current();
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::separator:
            menu.addSeparator();
            break;
        case MenuEntry::Kind::text: {
            auto* action = menu.addAction(plainText(entry.title));
            action->setObjectName(QString::fromStdString(entry.title));
            if (!entry.systemImage.empty()) {
                action->setIcon(symbols::icon(entry.systemImage, theme.color(ColorToken::textSecondary)));
            }
            // A text entry is information, so it is disabled and cannot be chosen.
            action->setEnabled(false);
            break;
        }
        case MenuEntry::Kind::section: {
            auto* action = menu.addSection(plainText(entry.title));
            action->setObjectName(QString::fromStdString(entry.title));
            if (!entry.accessibilityLabel.empty()) {
                // Kept as a property on the action; this function only stores it, and other code
                // has to read it.
                action->setProperty("quorvelAccessibleName", plainText(entry.accessibilityLabel));
            }
            break;
        }
        case MenuEntry::Kind::submenu: {
            auto* submenu = menu.addMenu(plainText(entry.title));
            if (!entry.systemImage.empty()) {
                submenu->setIcon(symbols::icon(entry.systemImage, theme.color(ColorToken::textSecondary)));
            }
            submenu->setEnabled(entry.enabled);
            submenu->setToolTip(escapedToolTip(entry.toolTip));
            submenu->menuAction()->setObjectName(QString::fromStdString(entry.title));
            // Submenus nest to the depth of the data, one call for each level.
            populateMenu(*submenu, entry.children);
            break;
        }
        case MenuEntry::Kind::action: {
            // "&" stays a character of the title, not a mnemonic.
            auto* action = menu.addAction(plainText(entry.title).replace('&', QStringLiteral("&&")));
            action->setObjectName(QString::fromStdString(entry.title));
            if (!entry.systemImage.empty()) {
                action->setIcon(symbols::icon(
                    entry.systemImage,
                    theme.color(entry.destructive ? ColorToken::destructive : ColorToken::textSecondary)));
            }
            action->setEnabled(entry.enabled);
            if (!entry.toolTip.empty()) {
                action->setToolTip(escapedToolTip(entry.toolTip));
            }
            // An entry without a value stays a plain action; one holding false becomes an unticked
            // checkable action.
            if (entry.checked) {
                action->setCheckable(true);
                action->setChecked(*entry.checked);
            }
            if (!entry.shortcut.empty()) {
                // Shown only, as the label beside the title: the key is
                // taken globally, not by the menu, and Qt would call the
                // Super key "Meta".
                QStringList keys = QString::fromStdString(entry.shortcut).split('+');
                for (auto& key : keys) {
                    if (key == QLatin1String("Meta")) {
                        key = QStringLiteral("Super");
                    }
                }
                action->setText(action->text() + '\t' + keys.join('+'));
            }
            if (entry.action) {
                // The callable is copied into the connection, so the menu may outlive the entries
                // it was built from.
                QObject::connect(action, &QAction::triggered, [run = entry.action] { run(); });
            }
            break;
        }
        }
    }
}

QByteArray processDragToken() {
    // Drawn on the first call and the same from then on. Four 32-bit values fill the 16 bytes, and
    // the hex form is 32 characters.
    static const QByteArray token = [] {
        QByteArray bytes(16, '\0');
        QRandomGenerator::securelySeeded().fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
        return bytes.toHex();
    }();
    return token;
}

// The caller owns the result until it hands it on, to a QDrag for instance.
QMimeData* makeItemDragData(ItemDragKind kind, const std::string& payload) {
    auto* data = new QMimeData();
    data->setText(QString::fromStdString(payload));
    data->setData(QString::fromLatin1(itemDragType(kind).mimeType.data()), processDragToken());
    return data;
}

ItemDrop readItemDrop(const QMimeData& data, ItemDragKind kind) {
    ItemDrop drop;
    const QString type = QString::fromLatin1(itemDragType(kind).mimeType.data());
    // Having the type is not enough: the bytes must equal this process's token, so a drag from a
    // second running copy of the app is not own.
    drop.isOwnDrag = data.hasFormat(type) && data.data(type) == processDragToken();
    if (drop.isOwnDrag && data.hasText()) {
        const QByteArray text = data.text().toUtf8();
        // The limit counts UTF-8 bytes, not characters: "é" counts as two. A text over it leaves
        // `text` empty while isOwnDrag stays true, so callers must check both.
        if (static_cast<std::size_t>(text.size()) <= maxDragPayloadBytes) {
            drop.text = text.toStdString();
        }
    }
    return drop;
}

// Looks at the offered formats only. Any drag with text passes here; whether it is our own is
// settled by readItemDrop.
bool offersItemDropType(const QMimeData& data) {
    for (const auto type : itemDropTypes) {
        if (data.hasFormat(QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())))) {
            return true;
        }
    }
    return data.hasText();
}

namespace {

// The panel's window: the will-close moment is an accepted close.
class FloatingPanel final : public QWidget {
public:
    explicit FloatingPanel(std::function<void()> willClose)
        : QWidget(nullptr,
                  Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          willClose_(std::move(willClose)) {
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        // The callable is moved out before it runs, so a second close event finds it empty and the
        // notice goes out once.
        if (auto notify = std::exchange(willClose_, {})) {
            notify();
        }
    }

private:
    std::function<void()> willClose_;
};

} // namespace

// The flag is cleared before the close, so the panel's callback skips tearDown on a presenter that
// is going away. The onClose given to present still runs.
FloatingPanelPresenter::~FloatingPanelPresenter() {
    *alive_ = false;
    if (panel_) {
        panel_->close();
    }
}

void FloatingPanelPresenter::present(const QString& title, QSize size, QWidget* content,
                                     std::function<void()> onClose) {
    // The old panel's onClose runs here, before the new panel exists.
    close();
    std::weak_ptr<bool> alive = alive_;
    auto* panel = new FloatingPanel([this, alive, onClose = std::move(onClose)] {
        // The presenter's state is cleared first, so onClose already sees isOpen() as false.
        if (const auto still = alive.lock(); still && *still) {
            tearDown();
        }
        if (onClose) {
            onClose();
        }
    });
    panel->setWindowTitle(title);
    panel->setObjectName(QStringLiteral("FloatingPanel"));
    panel->setFixedSize(size);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the content a child of the panel, so it is deleted with the panel and
    // cannot be presented again.
    layout->addWidget(content);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        // Centres by the content size, without the window frame: 400 by 300 around the centre
        // (959, 539) puts the corner at (759, 389).
        panel->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    panel_ = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void FloatingPanelPresenter::close() {
    if (panel_) {
        // Closing runs the will-close handling, which tears down.
        panel_->close();
    }
    // Harmless after the callback has done the same, and also when no panel was open.
    tearDown();
}

// Deletion on close is deferred, so the guarded pointer would still name the closed panel for a
// while; clearing it makes isOpen() right at once.
void FloatingPanelPresenter::tearDown() {
    panel_ = nullptr;
}

} // namespace quorvel
