#pragma once

// Watches the X server at DISPLAY from a connection of its own, as any
// other client would, and notes when a top-level window with a given title
// is mapped: what a person sees appear.

#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::bench {

class MappedWindowWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit MappedWindowWatch(std::string title)
        : title_(std::move(title)), connection_(XOpenDisplay(nullptr)) {
        if (connection_ == nullptr) {
            return;
        }
        XSelectInput(connection_, DefaultRootWindow(connection_), SubstructureNotifyMask);
        XSync(connection_, False);
        thread_ = std::thread([this] { loop(); });
    }
    ~MappedWindowWatch() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (connection_ != nullptr) {
            XCloseDisplay(connection_);
        }
    }
    MappedWindowWatch(const MappedWindowWatch&) = delete;
    MappedWindowWatch& operator=(const MappedWindowWatch&) = delete;

    bool ready() const noexcept { return connection_ != nullptr; }
    void reset() { mappedAt_ = unset; }
    std::optional<Clock::time_point> mappedAt() const {
        const auto at = mappedAt_.load();
        if (at == unset) {
            return std::nullopt;
        }
        return Clock::time_point(Clock::duration(at));
    }

private:
    static constexpr Clock::rep unset = Clock::time_point::min().time_since_epoch().count();

    void loop() {
        pollfd descriptor{ConnectionNumber(connection_), POLLIN, 0};
        while (!stopping_) {
            while (XPending(connection_) > 0) {
                XEvent event;
                XNextEvent(connection_, &event);
                if (event.type != MapNotify) {
                    continue;
                }
                const auto at = Clock::now();
                char* name = nullptr;
                if (XFetchName(connection_, event.xmap.window, &name) != 0 && name != nullptr) {
                    if (title_ == name) {
                        mappedAt_ = at.time_since_epoch().count();
                    }
                    XFree(name);
                }
            }
            (void)::poll(&descriptor, 1, 2);
        }
    }

    std::string title_;
    Display* connection_;
    std::atomic<bool> stopping_{false};
    std::atomic<Clock::rep> mappedAt_{unset};
    std::thread thread_;
};

} // namespace quorvel::bench
