#pragma once

// What a program on an X display offers on the CLIPBOARD, read as another
// client would: the clipboard tests and the walks of the installed app.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <poll.h>
#include <string>

namespace quorvel::testing {

// What the clipboard's owner on `display` gives for `target`, converted into
// `window` (a window of the reader's own): text for 8-bit data, the atoms'
// names each followed by a space for 32-bit data (TARGETS). None when the
// owner refuses or does not answer within 10 s; `answered`, when given, tells
// the two apart.
inline std::optional<std::string> readClipboard(Display* display, Window window, const char* target,
                                                bool* answered = nullptr) {
    if (answered != nullptr) {
        *answered = true;
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom property = XInternAtom(display, "QUORVEL_TEST", False);
    XConvertSelection(display, clipboard, XInternAtom(display, target, False), property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    for (;;) {
        if (!XPending(display)) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (::poll(&fd, 1, 10'000) <= 0) {
                if (answered != nullptr) {
                    *answered = false;
                }
                return std::nullopt;
            }
        }
        XNextEvent(display, &event);
        if (event.type == SelectionNotify) {
            break;
        }
    }
    if (event.xselection.property == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    std::string out;
    if (format == 8) {
        out.assign(reinterpret_cast<const char*>(data), count);
    } else if (format == 32) {
        for (unsigned long index = 0; index < count; ++index) {
            char* name = XGetAtomName(display, reinterpret_cast<const Atom*>(data)[index]);
            out += std::string(name) + " ";
            XFree(name);
        }
    }
    XFree(data);
    return out;
}

} // namespace quorvel::testing
