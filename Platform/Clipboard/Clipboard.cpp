#include "Platform/Clipboard/Clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::platform {

namespace {

struct Atoms {
    Atom clipboard;
    Atom targets;
    Atom utf8;
    Atom textPlain;
    Atom hint;
};

Atoms internAtoms(Display* display) {
    return {XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "TARGETS", False),
            XInternAtom(display, "UTF8_STRING", False),
            XInternAtom(display, "text/plain;charset=utf-8", False),
            XInternAtom(display, std::string(passwordManagerHintType).c_str(), False)};
}

void answer(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms,
            const SecretBytes& secret) {
    static constexpr std::string_view hintValue = "secret";
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Old clients name no property: the target is the property then.
    const Atom property = request.property == None ? request.target : request.property;
    reply.property = property;
    if (request.target == atoms.targets) {
        const std::array<Atom, 5> offered{atoms.targets, atoms.utf8, atoms.textPlain, XA_STRING, atoms.hint};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()),
                        static_cast<int>(offered.size()));
    } else if (request.target == atoms.utf8 || request.target == atoms.textPlain ||
               request.target == XA_STRING) {
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        secret.data(), static_cast<int>(secret.size()));
    } else if (request.target == atoms.hint) {
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hintValue.data()),
                        static_cast<int>(hintValue.size()));
    } else {
        reply.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
}

// The background owner: takes the clipboard, tells the caller through
// `ready` (one byte, 1 on success), then answers requests until it loses
// the clipboard.
[[noreturn]] void serve(const SecretBytes& secret, int ready) {
    const char* failed = "\0";
    // A requestor that went away is no reason to stop; a server that went
    // away ends the offer, without the exit handlers of the caller's image.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSetIOErrorHandler([](Display*) -> int { std::_Exit(0); });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        (void)!::write(ready, failed, 1);
        std::_Exit(1);
    }
    const Atoms atoms = internAtoms(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atoms.clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, atoms.clipboard) != window) {
        (void)!::write(ready, failed, 1);
        std::_Exit(1);
    }
    (void)!::write(ready, "\1", 1);
    ::close(ready);
    XEvent event;
    while (XNextEvent(display, &event) == 0) {
        if (event.type == SelectionClear) {
            break;
        }
        if (event.type == SelectionRequest) {
            answer(display, event.xselectionrequest, atoms, secret);
        }
    }
    XCloseDisplay(display);
    std::_Exit(0);
}

} // namespace

std::error_code copySecretToClipboard(const SecretBytes& secret) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        return std::make_error_code(std::errc::no_such_device);
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return {errno, std::generic_category()};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipe[0]);
        ::close(pipe[1]);
        return {error, std::generic_category()};
    }
    if (child == 0) {
        ::close(pipe[0]);
        // Detached: a second fork leaves no zombie behind, and the owner
        // holds none of the caller's terminal or pipes, so a shell that
        // reads the caller's output does not wait for it.
        if (::fork() != 0) {
            std::_Exit(0);
        }
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd <= 2; ++fd) {
            ::dup2(null, fd);
        }
        serve(secret, pipe[1]);
    }
    ::close(pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    char ok = 0;
    ssize_t got = 0;
    do {
        got = ::read(pipe[0], &ok, 1);
    } while (got < 0 && errno == EINTR);
    ::close(pipe[0]);
    if (got != 1 || ok != 1) {
        return std::make_error_code(std::errc::no_such_device);
    }
    return {};
}

} // namespace quorvel::platform
