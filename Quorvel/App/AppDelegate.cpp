/*
 * Turns application events into calls of the hooks it was given, and funnels opened files and a
 * reopen without windows into one way of bringing a main window forward.
 */
#include "Quorvel/App/AppDelegate.hpp"

namespace quorvel {

void AppDelegate::applicationDidFinishLaunching() {
    if (hooks_.runtimeServicesAllowed && hooks_.startStatusItem) {
        // After launching has finished, on a later turn of the loop.
        hooks_.post(hooks_.startStatusItem);
    }
    if (hooks_.startMCPManager) {
        hooks_.startMCPManager();
    }
    if (hooks_.reapOrphanedProxyChildren) {
        hooks_.reapOrphanedProxyChildren();
    }
}

void AppDelegate::applicationDidBecomeActive() {
    // Runs at every activation, so this hook is called again and again and has to bear a repeat.
    if (hooks_.startMCPManager) {
        hooks_.startMCPManager();
    }
}

void AppDelegate::applicationWillTerminate() {
    if (hooks_.stopMCPManager) {
        hooks_.stopMCPManager();
    }
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    hooks_.routeOpenedURLs(urls);
    presentMainWindow();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) {
        return true;
    }
    // An approval on screen counts as something to come back to: no main window is put beside it.
    if (hooks_.isPresentingApproval && hooks_.isPresentingApproval()) {
        return true;
    }
    presentMainWindow();
    return true;
}

void AppDelegate::presentMainWindow() {
    // Minimised windows stay where they are: a new one comes instead.
    if (!hooks_.raiseVisibleMainWindow()) {
        hooks_.openMainWindow();
    }
    hooks_.activateApplication();
}

} // namespace quorvel
