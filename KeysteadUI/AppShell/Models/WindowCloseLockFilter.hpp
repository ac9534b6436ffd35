#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Whether a closing window is the main window, whose close counts for the
// app lock: panels, pop-ups, dialogs and sheets never lock.
namespace WindowCloseLockFilter {

inline constexpr std::string_view mainWindowTitle = "Quorvel";

// What the filter looks at of a window.
struct WindowFacts {
    bool isTopLevel = true;
    // A tool window, a pop-up or a dialog.
    bool isPanelOrDialog = false;
    // It belongs to another window, as a sheet does.
    bool hasTransientParent = false;
    std::string title;
};

bool isMainWindow(const WindowFacts& window);
// The close notification's window; none when it carries no window.
bool isMainWindowClose(const std::optional<WindowFacts>& closing);

} // namespace WindowCloseLockFilter

} // namespace quorvel
