/*
 * Holds a global key on X11 by grabbing it on the root window and watching raw xcb events for it.
 * Registration checks the session, translates the keysym to a keycode and grabs four modifier
 * combinations; the native event filter goes in after all four have succeeded. The filter compares
 * each key press with the stored keycode and queues the action on the event loop. Unregistering,
 * also done by the destructor, releases what was grabbed and removes the filter.
 */
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardImportHotKey.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

constexpr std::uint32_t keysymI = 0x69;
constexpr std::uint16_t wantedModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
// Lock and NumLock (Mod2) must not stop the key from firing.
constexpr std::uint16_t ignoredModifiers = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

// Null when there is no application object or Qt is not running on X11; callers must test for
// that.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Finds the first keycode that carries the keysym in any column, or 0 if there is none. X keycodes
// start at 8, so 0 cannot be a real one.
std::uint8_t keycodeFor(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr),
        &std::free);
    if (!reply) {
        return 0;
    }
    const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perCode = reply->keysyms_per_keycode;
    for (int code = 0; code < count; ++code) {
        for (int column = 0; column < perCode; ++column) {
            // The reply is one flat table with perCode entries for each keycode. With 7 columns
            // and a lowest keycode of 8, code 23 in column 0 is entry 161 and stands for keycode
            // 31.
            if (keysyms[code * perCode + column] == keysym) {
                return static_cast<std::uint8_t>(setup->min_keycode + code);
            }
        }
    }
    return 0;
}

} // namespace

ClipboardImportHotKey::ClipboardImportHotKey(std::function<void()> action, QObject* parent)
    : QObject(parent), action_(std::move(action)) {}

ClipboardImportHotKey::~ClipboardImportHotKey() {
    unregisterKey();
}

bool ClipboardImportHotKey::isX11Session() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return false;
    }
    // The xcb platform alone does not prove an X11 session, since X programs also run under
    // Wayland through its X server. Either variable pointing to Wayland rules the grab out.
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(session != nullptr && std::strcmp(session, "wayland") == 0) &&
           !(wayland != nullptr && *wayland != 0);
}

bool ClipboardImportHotKey::registerKey() {
    if (attempted_) {
        return registered_;
    }
    attempted_ = true;
    xcb_connection_t* c = isX11Session() ? connection() : nullptr;
    if (c == nullptr) {
        return false;
    }
    keycode_ = keycodeFor(c, keysymI);
    if (keycode_ == 0) {
        return false;
    }
    const xcb_window_t root = rootWindow(c);
    bool failed = false;
    // X matches a grab's modifiers exactly, so each lock state needs its own grab. Shift (1) with
    // Mod4 (64) is 65, and adding Lock (2) and Mod2 (16) gives 65, 67, 81 and 83.
    for (const std::uint16_t extra :
         {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, std::uint16_t{XCB_MOD_MASK_2},
          std::uint16_t{XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}}) {
        const std::uint16_t modifiers = wantedModifiers | extra;
        const auto cookie =
            xcb_grab_key_checked(c, 1, root, modifiers, keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            // BadAccess: another client holds this combination.
            std::free(error);
            failed = true;
            break;
        }
        // Recorded only after the grab succeeded, so the clean-up releases just the combinations
        // that are held.
        grabbedModifiers_.push_back(modifiers);
    }
    if (failed) {
        unregisterKey();
        return false;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    registered_ = true;
    return true;
}

// Also cleans up after a partly failed registration, when registered_ is still false and no filter
// has been installed. A repeated call finds an empty list and releases nothing.
void ClipboardImportHotKey::unregisterKey() {
    xcb_connection_t* c = connection();
    if (c != nullptr) {
        for (const auto modifiers : grabbedModifiers_) {
            xcb_ungrab_key(c, keycode_, rootWindow(c), modifiers);
        }
        // xcb buffers requests, so without the flush the releases could wait in the queue.
        xcb_flush(c);
    }
    grabbedModifiers_.clear();
    if (registered_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    registered_ = false;
}

bool ClipboardImportHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!registered_ || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client and is masked off to leave the event type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) {
        return false;
    }
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // The low eight bits of the state are the modifiers; pointer buttons lie above them. With Caps
    // Lock and NumLock on, 83 loses 2 and 16 and becomes 65, a match. Adding Control (4) gives 69
    // and is refused.
    if (press->detail != keycode_ || (press->state & ~ignoredModifiers & 0xff) != wantedModifiers) {
        return false;
    }
    // Identified by key and modifiers; the panel opens after the event has
    // been handled. Qt still sees the event, which keeps its user time
    // current, so the panel it maps is allowed to take the focus.
    QTimer::singleShot(0, this, [this] {
        if (action_) {
            action_();
        }
    });
    return false;
}

} // namespace quorvel
