#include "Platform/Clipboard/Clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::platform {

namespace {

// The X library, loaded only when something is copied: the tool that links
// this starts on every command, and almost none of them touch a display, so
// it does not pay for loading the library and its dependencies each time.
struct XLibrary {
    decltype(&::XOpenDisplay) openDisplay;
    decltype(&::XCloseDisplay) closeDisplay;
    decltype(&::XSetErrorHandler) setErrorHandler;
    decltype(&::XSetIOErrorHandler) setIOErrorHandler;
    decltype(&::XInternAtom) internAtom;
    decltype(&::XCreateSimpleWindow) createSimpleWindow;
    decltype(&::XSetSelectionOwner) setSelectionOwner;
    decltype(&::XGetSelectionOwner) getSelectionOwner;
    decltype(&::XChangeProperty) changeProperty;
    decltype(&::XSendEvent) sendEvent;
    decltype(&::XFlush) flush;
    decltype(&::XNextEvent) nextEvent;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Kept loaded for the rest of the process; none when the library or one of
// its functions is missing.
std::optional<XLibrary> loadXLibrary() {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::nullopt;
    }
    XLibrary x{};
    if (!resolve(library, "XOpenDisplay", x.openDisplay) ||
        !resolve(library, "XCloseDisplay", x.closeDisplay) ||
        !resolve(library, "XSetErrorHandler", x.setErrorHandler) ||
        !resolve(library, "XSetIOErrorHandler", x.setIOErrorHandler) ||
        !resolve(library, "XInternAtom", x.internAtom) ||
        !resolve(library, "XCreateSimpleWindow", x.createSimpleWindow) ||
        !resolve(library, "XSetSelectionOwner", x.setSelectionOwner) ||
        !resolve(library, "XGetSelectionOwner", x.getSelectionOwner) ||
        !resolve(library, "XChangeProperty", x.changeProperty) ||
        !resolve(library, "XSendEvent", x.sendEvent) || !resolve(library, "XFlush", x.flush) ||
        !resolve(library, "XNextEvent", x.nextEvent)) {
        ::dlclose(library);
        return std::nullopt;
    }
    return x;
}

struct Atoms {
    Atom clipboard;
    Atom targets;
    Atom utf8;
    Atom textPlain;
    Atom hint;
};

Atoms internAtoms(const XLibrary& x, Display* display) {
    return {x.internAtom(display, "CLIPBOARD", False), x.internAtom(display, "TARGETS", False),
            x.internAtom(display, "UTF8_STRING", False),
            x.internAtom(display, "text/plain;charset=utf-8", False),
            x.internAtom(display, std::string(passwordManagerHintType).c_str(), False)};
}

void answer(const XLibrary& x, Display* display, const XSelectionRequestEvent& request, const Atoms& atoms,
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
        x.changeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(offered.data()),
                         static_cast<int>(offered.size()));
    } else if (request.target == atoms.utf8 || request.target == atoms.textPlain ||
               request.target == XA_STRING) {
        x.changeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                         secret.data(), static_cast<int>(secret.size()));
    } else if (request.target == atoms.hint) {
        x.changeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(hintValue.data()),
                         static_cast<int>(hintValue.size()));
    } else {
        reply.property = None;
    }
    x.sendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    x.flush(display);
}

// The background owner: takes the clipboard, tells the caller through
// `ready` (one byte, 1 on success), then answers requests until it loses
// the clipboard.
[[noreturn]] void serve(const XLibrary& x, const SecretBytes& secret, int ready) {
    const char* failed = "\0";
    // A requestor that went away is no reason to stop; a server that went
    // away ends the offer, without the exit handlers of the caller's image.
    x.setErrorHandler([](Display*, XErrorEvent*) { return 0; });
    x.setIOErrorHandler([](Display*) -> int { std::_Exit(0); });
    Display* display = x.openDisplay(nullptr);
    if (!display) {
        (void)!::write(ready, failed, 1);
        std::_Exit(1);
    }
    const Atoms atoms = internAtoms(x, display);
    const Window window = x.createSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    x.setSelectionOwner(display, atoms.clipboard, window, CurrentTime);
    if (x.getSelectionOwner(display, atoms.clipboard) != window) {
        (void)!::write(ready, failed, 1);
        std::_Exit(1);
    }
    (void)!::write(ready, "\1", 1);
    ::close(ready);
    XEvent event;
    while (x.nextEvent(display, &event) == 0) {
        if (event.type == SelectionClear) {
            break;
        }
        if (event.type == SelectionRequest) {
            answer(x, display, event.xselectionrequest, atoms, secret);
        }
    }
    x.closeDisplay(display);
    std::_Exit(0);
}

} // namespace

std::error_code copySecretToClipboard(const SecretBytes& secret) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        return std::make_error_code(std::errc::no_such_device);
    }
    // Loaded before the fork, so the owner does not load a library in a
    // copy of a process whose other threads may have held the loader's lock.
    static const std::optional<XLibrary> x = loadXLibrary();
    if (!x) {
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
        serve(*x, secret, pipe[1]);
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
