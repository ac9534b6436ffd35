/*
 * Decides whether an extension's origin is listed by a native messaging manifest that points at
 * this host. configurationHome finds the user's configuration folder, manifestPaths derives the
 * candidate files from it, and isAllowed tries them until one accepts. Name, path and origin must
 * all match within one manifest; matches are not combined across files.
 */
#include "QuorvelNativeHostCore/CallerOrigin.hpp"

#include "QuorvelNativeHostCore/CodeIdentity.hpp"
#include "QuorvelNativeHostCore/HostJson.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::CallerOrigin {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readSmallFile(const fs::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen()) {
        return std::nullopt;
    }
    // A file larger than the limit yields nothing and so counts as unreadable.
    return readAll(file.get(), maximumManifestSize);
}

// Compares device and inode, not spelling: stat follows links, so a manifest may name the host
// through a symbolic link. If either path cannot be examined, the answer is no.
bool sameExecutable(const std::string& named, const fs::path& hostExecutable) {
    struct ::stat namedInfo {};
    struct ::stat hostInfo {};
    return ::stat(named.c_str(), &namedInfo) == 0 && ::stat(hostExecutable.c_str(), &hostInfo) == 0 &&
           namedInfo.st_dev == hostInfo.st_dev && namedInfo.st_ino == hostInfo.st_ino;
}

bool allows(const fs::path& manifest, std::string_view origin, const fs::path& hostExecutable) {
    const auto text = readSmallFile(manifest);
    if (!text) {
        return false;
    }
    // Read in place, at every start of the host, for the three keys that
    // count; a key given twice counts as its last.
    std::optional<std::string> name;
    std::optional<std::string> path;
    bool listed = false;
    try {
        HostJson::Scanner in(*text);
        in.object("The manifest", [&](const std::string& key) {
            if (key == "name") {
                name = in.optionalString(key);
            } else if (key == "path") {
                path = in.optionalString(key);
            } else if (key == "allowed_origins") {
                // Forgets an earlier list when the key repeats, even if the later value is not an
                // array.
                listed = false;
                if (!in.nextIsArray()) {
                    in.skip();
                    return;
                }
                in.array("The allowed origins", [&] {
                    if (!in.nextIsString()) {
                        in.skip();
                    } else if (in.string() == origin) {
                        listed = true;
                    }
                });
            } else {
                in.skip();
            }
        });
        in.finish();
    } catch (const HostJsonError&) {
        // A syntax error refuses the manifest even when the origin was already found above it.
        return false;
    }
    // A missing name compares unequal to hostName. The file comparison comes last, so the disk is
    // asked only about a manifest that otherwise fits.
    return name == hostName && listed && path && sameExecutable(*path, hostExecutable);
}

} // namespace

std::vector<fs::path> manifestPaths(const std::optional<fs::path>& configurationHome) {
    if (!configurationHome) {
        return {};
    }
    const std::string file = std::string(hostName) + ".json";
    return {*configurationHome / "google-chrome" / "NativeMessagingHosts" / file,
            *configurationHome / "chromium" / "NativeMessagingHosts" / file};
}

std::optional<fs::path> configurationHome() {
    // An empty or relative value is ignored and the home folder decides instead.
    if (const char* configured = std::getenv("XDG_CONFIG_HOME");
        configured != nullptr && *configured == '/') {
        return fs::path(configured);
    }
    if (const auto home = ToolLocation::homeFolder()) {
        return *home / ".config";
    }
    return std::nullopt;
}

bool isAllowed(std::string_view origin, const std::vector<fs::path>& manifests,
               const fs::path& hostExecutable) {
    // With no manifests to try, the answer is no.
    for (const auto& manifest : manifests) {
        if (allows(manifest, origin, hostExecutable)) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel::CallerOrigin
