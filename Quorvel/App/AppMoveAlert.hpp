#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

// What a copy of the app that runs from anywhere but its installed location
// shows on a display before it quits: the title and text of the program
// entry, a button that opens the installed location in the file manager,
// and Quit.
namespace quorvel::AppMoveAlert {

inline constexpr std::string_view openButton = "Open Installed Location";
inline constexpr std::string_view quitButton = "Quit";

// Where the build installs the app: the bin folder of its configured
// prefix. A copy elsewhere cannot tell it from its own path.
std::filesystem::path installedFolder();

// Shows the alert, modal and in front, and waits for a button; the first
// (the default) hands `folder` to `open`, Quit and Escape do nothing more.
// Needs a QApplication.
void run(const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& open);

} // namespace quorvel::AppMoveAlert
