/*
 * Decides whether a panel can be shown by looking for a display. An X server is tried first by
 * opening and closing a real connection, and if none answers, a Wayland socket is looked for on
 * disk.
 */
#include "Quorvel/Approval/RolePanels.hpp"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace quorvel {

namespace {

// libX11's, declared here: a role's program loads the library only when
// DISPLAY names a server.
using OpenDisplay = void* (*)(const char*);
using CloseDisplay = int (*)(void*);

bool xServerAnswers(const char* display) {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    const auto open = reinterpret_cast<OpenDisplay>(::dlsym(library, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay>(::dlsym(library, "XCloseDisplay"));
    bool answers = false;
    // Both functions are needed before connecting, as a connection opened here must also be
    // closed.
    if (open != nullptr && close != nullptr) {
        if (void* connection = open(display)) {
            close(connection);
            answers = true;
        }
    }
    // Kept loaded, as the panels' toolkit would load it again.
    return answers;
}

} // namespace

bool displayAvailable() {
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        if (xServerAnswers(display)) {
            return true;
        }
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (wayland != nullptr && *wayland != '\0') {
        // A relative name is joined to the runtime directory: wayland-0 with /run/user/1000 gives
        // /run/user/1000/wayland-0. The error_code form below makes a missing path false instead
        // of an exception.
        const std::filesystem::path socket =
            std::filesystem::path(wayland).is_absolute() || runtime == nullptr
                ? std::filesystem::path(wayland)
                : std::filesystem::path(runtime) / wayland;
        std::error_code ignored;
        return std::filesystem::is_socket(socket, ignored);
    }
    return false;
}

} // namespace quorvel
