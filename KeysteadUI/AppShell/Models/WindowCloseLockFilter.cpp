/*
 * Recognises the main window by four facts that must all hold, the exact title among them; a close
 * without window facts never counts.
 */
#include "KeysteadUI/AppShell/Models/WindowCloseLockFilter.hpp"

namespace quorvel::WindowCloseLockFilter {

bool isMainWindow(const WindowFacts& window) {
    return window.isTopLevel && !window.isPanelOrDialog && !window.hasTransientParent &&
           window.title == mainWindowTitle;
}

bool isMainWindowClose(const std::optional<WindowFacts>& closing) {
    return closing && isMainWindow(*closing);
}

} // namespace quorvel::WindowCloseLockFilter
