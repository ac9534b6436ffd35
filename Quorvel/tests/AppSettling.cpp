/*
 * Decides when an application has caught up, over an X connection of its own. settle() sends three
 * pings to the window, each after the last was answered, then compares captures of the root window
 * until two in a row match. One deadline bounds the whole wait, and a failed or unanswered ping
 * ends it with false before any capture is taken.
 */
#include "AppSettling.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace quorvel::testing {
namespace {

// Xlib's error handler is a plain function for the whole process, so it can report only through a
// variable outside the connection.
bool failedRequest = false;

int noteFailure(Display*, XErrorEvent*) {
    failedRequest = true;
    return 0;
}

} // namespace

// The display may be null after construction. pinged() and picture() use it unchecked, so settle()
// tests it first.
struct AppSettling::Connection {
    explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {
        if (display != nullptr) {
            // The app answers a ping on the root window, sent to those who
            // listen there for StructureNotify (or redirect, a window
            // manager's right).
            XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
            protocols = XInternAtom(display, "WM_PROTOCOLS", False);
            ping = XInternAtom(display, "_NET_WM_PING", False);
        }
    }
    ~Connection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    bool pinged(Window window, std::chrono::steady_clock::time_point deadline) {
        const long stamp = ++stamps;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = static_cast<long>(window);
        // A window that has closed meanwhile fails the request, which
        // Xlib's own handler would answer by ending the test program.
        XSync(display, False);
        // Cleared only after the sync above, so errors from earlier requests are not blamed on
        // this ping.
        failedRequest = false;
        const auto previous = XSetErrorHandler(noteFailure);
        // With an empty event mask the server delivers the message to the client that created the
        // window.
        const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
        // Errors arrive asynchronously; this round trip brings them in while noteFailure is still
        // installed.
        XSync(display, False);
        XSetErrorHandler(previous);
        if (!sent || failedRequest) {
            return false;
        }
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display) > 0) {
                XEvent answer{};
                XNextEvent(display, &answer);
                // The stamp must match too, so a late answer to an earlier ping is dropped, as are
                // the structure events.
                if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                    static_cast<Atom>(answer.xclient.data.l[0]) == ping &&
                    answer.xclient.data.l[1] == stamp) {
                    return true;
                }
            }
            // Reached only once Xlib's own queue is empty, since poll sees just the socket. The 50
            // ms limit lets the loop recheck the deadline.
            pollfd descriptor{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
            (void)::poll(&descriptor, 1, 50);
        }
        return false;
    }

    std::vector<char> picture() {
        const Window root = DefaultRootWindow(display);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, root, &attributes) == 0) {
            return {};
        }
        XImage* image =
            XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        // Rows are copied with their padding, bytes_per_line times height, before the image is
        // freed.
        std::vector<char> bytes(
            image->data, image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * image->height);
        XDestroyImage(image);
        return bytes;
    }

    void steadyPicture(std::chrono::steady_clock::time_point deadline) {
        auto last = picture();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            auto now = picture();
            if (now == last) {
                return;
            }
            last = std::move(now);
        }
    }

    Display* display;
    Atom protocols = 0;
    Atom ping = 0;
    long stamps = 0;
};

AppSettling::AppSettling(const std::string& display) : connection_(std::make_unique<Connection>(display)) {}

AppSettling::~AppSettling() = default;

bool AppSettling::settle(const std::string& window, std::chrono::milliseconds patience) {
    if (connection_->display == nullptr) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (int round = 0; round < 3; ++round) {
        if (!connection_->pinged(std::stoul(window), deadline)) {
            return false;
        }
    }
    // With 30 s of patience, pings done after 2 s let the picture move until 5 s; done after 29 s,
    // until 30 s.
    connection_->steadyPicture(
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(3)));
    // Also reached when the picture never held still: only the pings decide the result.
    return true;
}

} // namespace quorvel::testing
