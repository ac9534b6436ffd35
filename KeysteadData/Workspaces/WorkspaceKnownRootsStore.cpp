/*
 * Keeps the list of known project folders in a JSON file, with the most recently added first.
 * Public operations enter through locked(), which takes the mutex and then the file lock, while
 * read() and write() assume that it is held. Paths are brought to one normal form on reading and
 * before they are added, merged or removed, so roots can be compared as plain strings. A missing
 * file reads as an empty list.
 */
#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace quorvel {

namespace fs = std::filesystem;
using namespace platform::json;

WorkspaceKnownRootsStoreError WorkspaceKnownRootsStoreError::unsupportedSchema(std::int64_t version) {
    WorkspaceKnownRootsStoreError out(
        "The known workspaces were written by a newer Quorvel (schema version " + std::to_string(version) +
        ").");
    out.unsupportedSchemaVersion_ = version;
    return out;
}

WorkspaceKnownRootsStore::WorkspaceKnownRootsStore(fs::path applicationSupportDirectory)
    : file_(std::move(applicationSupportDirectory) / "Workspaces" / "known_roots.json") {}

fs::path WorkspaceKnownRootsStore::defaultDirectory() {
    return platform::paths::applicationSupportDirectory();
}

std::string WorkspaceKnownRootsStore::normalizedRoot(std::string_view path) {
    // Dropping the closing slashes can bare white space before them ("v /"),
    // which is trimmed in turn: the form is taken again until it stays, so
    // that a root read back is already in it.
    std::string out(path);
    for (;;) {
        const std::string trimmed = platform::text::trimWhitespace(out);
        if (trimmed.empty()) {
            return "";
        }
        std::error_code error;
        // A relative path is taken from the process's current directory, so the same text can give
        // different roots in different processes. If that directory cannot be found, the path is
        // normalised as given.
        fs::path absolute = fs::absolute(trimmed, error);
        if (error) {
            absolute = fs::path(trimmed);
        }
        std::string next = absolute.lexically_normal().string();
        // The size test keeps "/" itself from becoming empty.
        while (next.size() > 1 && next.back() == '/') {
            next.pop_back();
        }
        // For "/tmp/v /" the first round gives "/tmp/v ", the second trims that to "/tmp/v", and
        // the third finds it unchanged and returns it.
        if (next == out) {
            return next;
        }
        out = std::move(next);
    }
}

std::vector<std::string> WorkspaceKnownRootsStore::normalizedRoots(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        auto root = normalizedRoot(path);
        if (!root.empty() && std::ranges::find(out, root) == out.end()) {
            out.push_back(std::move(root));
        }
    }
    return out;
}

// Holds both locks until the work's result is ready. The folder is created first because the lock
// file lies in it.
template <class Work>
auto WorkspaceKnownRootsStore::locked(Work&& work) const {
    const std::lock_guard guard(mutex_);
    const auto folder = file_.parent_path();
    if (const auto error = platform::files::createDirectories(folder, 0700)) {
        throw WorkspaceKnownRootsStoreError("Cannot create " + folder.string() + ": " + error.message());
    }
    std::error_code error;
    auto lock = platform::FileLock::acquire(fs::path(file_.string() + ".lock"),
                                            platform::FileLock::Mode::exclusive, error);
    if (error) {
        throw WorkspaceKnownRootsStoreError("Cannot lock " + file_.string() + ": " + error.message());
    }
    return work();
}

std::vector<std::string> WorkspaceKnownRootsStore::read() const {
    std::error_code error;
    const auto text = platform::files::readTextFile(file_, error);
    if (!text) {
        // Other failures throw, so that an unreadable file is not taken for an empty list and then
        // overwritten by addRoot() or mergeRoots().
        if (error == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw WorkspaceKnownRootsStoreError("Cannot read " + file_.string() + ": " + error.message());
    }
    try {
        const auto parsed = parse(*text);
        const auto& document = requireObject(parsed);
        const auto version = requireInt64(document, "schemaVersion");
        // Version 2 and above are refused. The limit is written out here and does not follow
        // schemaVersion, so the two have to be changed together.
        if (version >= 2) {
            throw WorkspaceKnownRootsStoreError::unsupportedSchema(version);
        }
        // A file holding "/a/" and "/a" gives the one root "/a". The repeat leaves the file at the
        // next write.
        return normalizedRoots(requireStringArray(document, "roots"));
    } catch (const JsonError& failure) {
        throw WorkspaceKnownRootsStoreError("Cannot decode " + file_.string() + ": " + failure.what());
    }
}

// Stores the roots as they are given, without normalising them; that happens when they are read
// back.
void WorkspaceKnownRootsStore::write(const std::vector<std::string>& roots) const {
    const auto folder = file_.parent_path();
    if (const auto error = platform::files::createDirectories(folder, 0700)) {
        throw WorkspaceKnownRootsStoreError("Cannot create " + folder.string() + ": " + error.message());
    }
    (void)::chmod(folder.c_str(), 0700);
    Json document = Json::object();
    Json list = Json::array();
    for (const auto& root : roots) {
        list.push_back(root);
    }
    document["roots"] = std::move(list);
    document["schemaVersion"] = schemaVersion;
    const auto text = dump(document, Style::pretty);
    try {
        platform::files::replaceAtomically(
            file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            {.mode = 0600});
    } catch (const fs::filesystem_error& failure) {
        throw WorkspaceKnownRootsStoreError(failure.what());
    }
    (void)::chmod(file_.c_str(), 0600);
}

std::vector<std::string> WorkspaceKnownRootsStore::load() const {
    return locked([&] { return read(); });
}

void WorkspaceKnownRootsStore::addRoot(std::string_view path) {
    locked([&] {
        const auto loaded = read();
        const auto root = normalizedRoot(path);
        if (root.empty()) {
            return 0;
        }
        // The new root goes first and the others keep their order. Adding B to A, B gives B, A.
        std::vector<std::string> roots{root};
        std::ranges::copy_if(loaded, std::back_inserter(roots),
                             [&](const auto& each) { return each != root; });
        // Adding the root that is already first changes nothing, so the file is not written.
        if (roots != loaded) {
            write(roots);
        }
        return 0;
    });
}

void WorkspaceKnownRootsStore::mergeRoots(const std::vector<std::string>& paths) {
    locked([&] {
        auto roots = read();
        // Roots are only appended below, so comparing sizes is enough to tell whether anything
        // changed.
        const auto before = roots.size();
        for (auto& root : normalizedRoots(paths)) {
            if (std::ranges::find(roots, root) == roots.end()) {
                roots.push_back(std::move(root));
            }
        }
        if (roots.size() != before) {
            write(roots);
        }
        return 0;
    });
}

void WorkspaceKnownRootsStore::removeRoot(std::string_view path) {
    const auto root = normalizedRoot(path);
    locked([&] {
        auto roots = read();
        // A blank path normalises to "", which read() does not give back, so it removes nothing
        // and the list is written as read.
        std::erase(roots, root);
        write(roots);
        return 0;
    });
}

// Replaces the whole list without reading the old one, so roots added by others since the caller's
// load() are dropped.
void WorkspaceKnownRootsStore::save(const std::vector<std::string>& roots) {
    locked([&] {
        write(roots);
        return 0;
    });
}

} // namespace quorvel
