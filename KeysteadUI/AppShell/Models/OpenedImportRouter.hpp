#pragma once

#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A file the app was asked to open, for the import sheet; each value is a
// request of its own.
struct OpenedImportFile {
    platform::Uuid id = platform::Uuid::random();
    // The file's path, decoded from its file URL.
    std::string path;
};

// Holds the file the app was last asked to open until a main window takes
// it. Main thread only.
class OpenedImportRouter {
public:
    const std::optional<OpenedImportFile>& pendingFile() const noexcept { return pendingFile_; }
    // Keeps the first file URL of `urls` (replacing what is pending); a list
    // without one changes nothing.
    void handle(const std::vector<std::string>& urls);
    // The pending file, now no longer pending.
    std::optional<OpenedImportFile> take();

    std::uint64_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t token) { observers_.remove(token); }

    // The path of a "file:" URL with an empty or local host; none for any
    // other URL.
    static std::optional<std::string> filePath(const std::string& url);
    // The file URL that names `path` (an absolute path).
    static std::string fileURL(const std::string& path);

private:
    std::optional<OpenedImportFile> pendingFile_;
    shellkit::ObserverList<> observers_;
};

} // namespace quorvel
