#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One folder of a destination menu; `fullPath` is its identity.
struct MoveToFolderMenuNode {
    std::string name;
    std::string fullPath;
    std::vector<MoveToFolderMenuNode> children;

    const std::string& id() const noexcept { return fullPath; }
    friend bool operator==(const MoveToFolderMenuNode&, const MoveToFolderMenuNode&) = default;
};

// A menu that offers every folder as a destination, nested by path.
struct MoveToFolderMenu {
    std::vector<std::string> folderPaths;
    std::optional<std::string> currentFolderPath;
    std::optional<std::string> excludedFolderPath;
    std::string removeFromFolderTitle;
    std::string menuTitle;
    std::string menuSystemImage;
    std::string destinationActionTitle;
    std::string topLevelSystemImage;
    bool disablesCurrentFolder = false;
    bool showsTopLevelDestination = false;
    // The chosen folder's full path; none for the top level.
    std::function<void(std::optional<std::string>)> onMove;

    // The folder forest: paths normalised and deduplicated, the excluded
    // folder and everything below it left out, intermediate folders made,
    // every level in the locale's case-insensitive order of names.
    std::vector<MoveToFolderMenuNode> folderTree() const;
    // The submenu's entries.
    MenuContent content() const;
    // The whole menu: one submenu titled `menuTitle`.
    MenuEntry menu() const;
};

// The same menu offering copies: nothing excluded or disabled, the top
// level always offered.
struct CopyToFolderMenu {
    std::vector<std::string> folderPaths;
    std::optional<std::string> currentFolderPath;
    std::string menuTitle;
    std::function<void(std::optional<std::string>)> onCopy;

    MoveToFolderMenu body() const;
    MenuEntry menu() const { return body().menu(); }
};

// Opens a collapsed folder once a drag has rested on it: one folder armed
// at a time, a repeated hover over the armed folder keeps its countdown.
class FolderSpringLoader {
public:
    static constexpr double listDelay = 0.6;

    explicit FolderSpringLoader(Scheduler& scheduler) : scheduler_(scheduler) {}

    void schedule(const std::string& path, double delay, std::function<void()> action);
    void cancel();

    const std::optional<std::string>& pendingPath() const noexcept { return pendingPath_; }
    // Test hook: tests see whether the delayed open is pending.
    bool hasWorkItem() const noexcept { return workItem_ != nullptr; }

private:
    Scheduler& scheduler_;
    std::optional<std::string> pendingPath_;
    ScheduledWorkHandle workItem_;
};

} // namespace quorvel
