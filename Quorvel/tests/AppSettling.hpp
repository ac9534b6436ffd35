#pragma once

#include <chrono>
#include <memory>
#include <string>

// Waits for the app behind a window to have done what the walk's last input
// asked, instead of for a time that a loaded machine outlasts.
namespace quorvel::testing {

class AppSettling {
public:
    explicit AppSettling(const std::string& display);
    ~AppSettling();
    AppSettling(const AppSettling&) = delete;
    AppSettling& operator=(const AppSettling&) = delete;

    // True once the app has answered pings sent after everything the walk
    // sent before (X delivers a client's events in order, and the app reads
    // its next ping only after it has handed the earlier input to its
    // widgets and run the repaint that followed), and the screen has then
    // held still for a moment; a screen that keeps moving (a countdown) is
    // given a few seconds and then taken as it is.
    bool settle(const std::string& window, std::chrono::milliseconds patience = std::chrono::seconds(30));

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace quorvel::testing
