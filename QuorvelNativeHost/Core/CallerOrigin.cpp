#include "QuorvelNativeHostCore/CallerOrigin.hpp"

#include "QuorvelNativeHostCore/CodeIdentity.hpp"
#include "QuorvelNativeHostCore/HostJson.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace quorvel::CallerOrigin {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readSmallFile(const fs::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen()) {
        return std::nullopt;
    }
    return readAll(file.get(), maximumManifestSize);
}

bool sameExecutable(const std::string& named, const fs::path& hostExecutable) {
    std::error_code error;
    return fs::equivalent(named, hostExecutable, error) && !error;
}

bool allows(const fs::path& manifest, std::string_view origin, const fs::path& hostExecutable) {
    const auto text = readSmallFile(manifest);
    if (!text) {
        return false;
    }
    try {
        const Json document = HostJson::parse(*text);
        HostJson::requireObject(document, "The manifest");
        if (HostJson::optionalString(document, "name") != std::string(hostName)) {
            return false;
        }
        const auto path = HostJson::optionalString(document, "path");
        if (!path || !sameExecutable(*path, hostExecutable)) {
            return false;
        }
        const Json* origins = HostJson::member(document, "allowed_origins");
        if (origins == nullptr || !origins->is_array()) {
            return false;
        }
        for (const auto& allowed : *origins) {
            if (allowed.is_string() && allowed.get_ref<const std::string&>() == origin) {
                return true;
            }
        }
    } catch (const HostJsonError&) {
    }
    return false;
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
    for (const auto& manifest : manifests) {
        if (allows(manifest, origin, hostExecutable)) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel::CallerOrigin
