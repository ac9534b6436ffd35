#pragma once

// What a program on an X display offers on the CLIPBOARD, read as another
// client would: the clipboard tests and the walks of the installed app;
// and text a person copied in another program, offered as that program
// would offer it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>

namespace quorvel::testing {

// What the clipboard's owner on `display` gives for `target`, converted into
// `window` (a window of the reader's own): text for 8-bit data, the atoms'
// names each followed by a space for 32-bit data (TARGETS). None when the
// owner refuses or does not answer within 10 s; `answered`, when given, tells
// the two apart. `selection` "PRIMARY" reads what the person selected.
inline std::optional<std::string> readClipboard(Display* display, Window window, const char* target,
                                                bool* answered = nullptr,
                                                const char* selection = "CLIPBOARD") {
    if (answered != nullptr) {
        *answered = true;
    }
    const Atom clipboard = XInternAtom(display, selection, False);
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

// Owns the CLIPBOARD on a display with `text`, as the program it was copied
// from would, and hands it to every program that pastes until destroyed.
// The text goes whole (no incremental transfer): keys and
// certificates, not files of megabytes.
class ClipboardOwner {
public:
    ClipboardOwner(const std::string& display, std::string text) : text_(std::move(text)) {
        connection_ = XOpenDisplay(display.c_str());
        if (connection_ == nullptr) {
            return;
        }
        window_ = XCreateSimpleWindow(connection_, DefaultRootWindow(connection_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(connection_, XInternAtom(connection_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(connection_, False);
        owned_ = XGetSelectionOwner(connection_, XInternAtom(connection_, "CLIPBOARD", False)) == window_;
        server_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner() {
        stopping_ = true;
        if (server_.joinable()) {
            server_.join();
        }
        if (connection_ != nullptr) {
            XDestroyWindow(connection_, window_);
            XCloseDisplay(connection_);
        }
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool owns() const noexcept { return owned_; }

private:
    void serve() {
        const Atom targets = XInternAtom(connection_, "TARGETS", False);
        const Atom utf8 = XInternAtom(connection_, "UTF8_STRING", False);
        const Atom text = XInternAtom(connection_, "TEXT", False);
        const Atom plain = XInternAtom(connection_, "text/plain;charset=utf-8", False);
        while (!stopping_) {
            if (!XPending(connection_)) {
                pollfd fd{ConnectionNumber(connection_), POLLIN, 0};
                (void)::poll(&fd, 1, 100);
                continue;
            }
            XEvent event;
            XNextEvent(connection_, &event);
            if (event.type != SelectionRequest) {
                continue;
            }
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            XSelectionEvent& answer = reply.xselection;
            answer.type = SelectionNotify;
            answer.requestor = request.requestor;
            answer.selection = request.selection;
            answer.target = request.target;
            answer.time = request.time;
            answer.property = request.property == None ? request.target : request.property;
            if (request.target == targets) {
                const Atom offered[] = {targets, utf8, XA_STRING, text, plain};
                XChangeProperty(connection_, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 5);
            } else if (request.target == utf8 || request.target == XA_STRING || request.target == text ||
                       request.target == plain) {
                XChangeProperty(connection_, request.requestor, answer.property, request.target, 8,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                                static_cast<int>(text_.size()));
            } else {
                answer.property = None;
            }
            XSendEvent(connection_, request.requestor, False, NoEventMask, &reply);
            XFlush(connection_);
        }
    }

    std::string text_;
    Display* connection_ = nullptr;
    Window window_ = 0;
    bool owned_ = false;
    std::atomic<bool> stopping_ = false;
    std::thread server_;
};

} // namespace quorvel::testing
