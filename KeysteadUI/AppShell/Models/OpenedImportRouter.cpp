/*
 * Reduces the URLs the app is handed to one local file path, stores it and tells the observers,
 * who may empty the slot with take() before handle() returns.
 */
#include "KeysteadUI/AppShell/Models/OpenedImportRouter.hpp"

#include "Platform/URL/URL.hpp"

namespace quorvel {

std::optional<std::string> OpenedImportRouter::filePath(const std::string& url) {
    const auto parsed = platform::URL::parse(url);
    if (!parsed || parsed->scheme() != "file") {
        return std::nullopt;
    }
    if (parsed->host() && !parsed->host()->empty() && *parsed->host() != "localhost") {
        return std::nullopt;
    }
    auto path = parsed->path();
    if (!path || path->empty() || path->front() != '/') {
        return std::nullopt;
    }
    return path;
}

std::string OpenedImportRouter::fileURL(const std::string& path) {
    return "file://" + platform::percentEncode(path, "/-._~!$&'()*+,;=:@");
}

void OpenedImportRouter::handle(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        if (auto path = filePath(url)) {
            pendingFile_ = OpenedImportFile{platform::Uuid::random(), std::move(*path)};
            observers_.notify();
            return;
        }
    }
}

std::optional<OpenedImportFile> OpenedImportRouter::take() {
    // Moving from an optional leaves it engaged with a moved-from value, so without the reset the
    // file would still count as pending.
    auto file = std::move(pendingFile_);
    pendingFile_.reset();
    return file;
}

} // namespace quorvel
