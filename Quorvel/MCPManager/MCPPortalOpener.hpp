#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

// Opens the portal's bootstrap link in the user's browser without putting
// it in any program's arguments, where every process of the user could read
// it: the link goes into a page of our own, readable by the user alone,
// whose script replaces itself with the link, and the opener is given that
// page. The page is removed once the browser has had time to read it, and
// at the latest when the opener goes.
class MCPPortalOpener {
public:
    static constexpr std::chrono::seconds defaultKeep{60};

    struct Options {
        // Where the pages are written; made 0700 when missing.
        std::filesystem::path folder;
        // The opener; the page's path is its one argument.
        std::filesystem::path program;
        std::chrono::milliseconds keep = defaultKeep;
    };

    explicit MCPPortalOpener(Options options);
    // Removes the pages still kept.
    ~MCPPortalOpener();
    MCPPortalOpener(const MCPPortalOpener&) = delete;
    MCPPortalOpener& operator=(const MCPPortalOpener&) = delete;

    // The runtime folder, and the desktop's opener (QUORVEL_URL_OPENER, or
    // else xdg-open on PATH).
    static Options defaultOptions();

    // Writes the page and starts the opener on it. Only loopback http links
    // are opened (invalid_argument otherwise); a page that cannot be written
    // or an opener that cannot be started fails with the system's error.
    std::error_code open(const std::string& link);

    // The page that sends a browser on to `link`.
    static std::string redirectPage(const std::string& link);

private:
    struct Kept {
        std::filesystem::path page;
        std::chrono::steady_clock::time_point until;
    };
    void removeExpired();

    Options options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Kept> kept_;
    bool stopping_ = false;
    std::thread remover_;
};

} // namespace quorvel
