#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvel {

// What happens around the windows: when launching has finished, when the
// app becomes active, when it terminates, when it is asked to open files
// and when it is asked to come forward again. Main thread only.
class AppDelegate {
public:
    struct Hooks {
        // Whether the runtime services may run (the tray icon starts only
        // then).
        bool runtimeServicesAllowed = false;
        std::function<void()> startStatusItem;
        std::function<void()> startMCPManager;
        std::function<void()> stopMCPManager;
        std::function<void()> reapOrphanedProxyChildren;
        // Posts work to a later turn of the main loop.
        std::function<void(std::function<void()>)> post;
        // The opened files, for the import sheet.
        std::function<void(const std::vector<std::string>& urls)> routeOpenedURLs;
        // A main window that is not minimised, made key and brought forward;
        // false when there is none.
        std::function<bool()> raiseVisibleMainWindow;
        std::function<void()> openMainWindow;
        std::function<void()> activateApplication;
        std::function<bool()> hasVisibleWindows;
        // An approval's panel is on screen now.
        std::function<bool()> isPresentingApproval;
    };

    explicit AppDelegate(Hooks hooks) : hooks_(std::move(hooks)) {}

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    void openURLs(const std::vector<std::string>& urls);
    // Always answers true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void presentMainWindow();

private:
    Hooks hooks_;
};

} // namespace quorvel
