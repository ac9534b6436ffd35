// Starts a program and times it to the moment the X server maps its main
// window, then, once the program has settled, reads its resident memory
// and ends it. For bench/app-window-start.sh, which runs Quorvel's app and
// its baseline this way in turns.
//
//   quorvel-window-map-timer NAME SETTLE_MS -- PROGRAM ARGUMENT...
//
// NAME is the window's exact title, or "*TEXT" for a title holding TEXT.
// Prints "map_ms=<float> rss_kb=<int>" and exits 0, or says why not and
// exits 1. The program's standard input is the timer's own; its standard
// output is the timer's standard error.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool matches(const std::string& title, const std::string& wanted) {
    if (!wanted.empty() && wanted.front() == '*') {
        return title.find(wanted.substr(1)) != std::string::npos;
    }
    return title == wanted;
}

std::string titleOf(Display* display, Window window) {
    XTextProperty property{};
    std::string title;
    if (XGetWMName(display, window, &property) != 0 && property.value != nullptr) {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return title;
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void end(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < 100; ++waited) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::string(argv[3]) != "--") {
        std::cerr << "usage: quorvel-window-map-timer NAME SETTLE_MS -- PROGRAM ARGUMENT...\n";
        return 2;
    }
    const std::string wanted = argv[1];
    const int settle = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::cerr << "quorvel-window-map-timer: no X display\n";
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ConnectionNumber(display));
        // The figure is the one line this prints: whatever the program
        // prints goes to the standard error instead.
        if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::execvp(argv[4], argv + 4);
        std::perror("exec");
        ::_exit(127);
    }
    const auto deadline = started + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                std::cerr << "quorvel-window-map-timer: " << argv[4] << " ended before mapping \"" << wanted
                          << "\"\n";
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type != MapNotify || !matches(titleOf(display, event.xmap.window), wanted)) {
            continue;
        }
        const std::chrono::duration<double, std::milli> mapped = std::chrono::steady_clock::now() - started;
        std::this_thread::sleep_for(std::chrono::milliseconds(settle));
        const long rss = residentKilobytes(pid);
        end(pid);
        XCloseDisplay(display);
        std::printf("map_ms=%.1f rss_kb=%ld\n", mapped.count(), rss);
        return 0;
    }
    end(pid);
    std::cerr << "quorvel-window-map-timer: no window \"" << wanted << "\" within 60 s\n";
    return 1;
}
