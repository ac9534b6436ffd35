/*
 * Turns browser autofill on and off by writing or removing a native-messaging manifest in two
 * browser folders, and reports the state found on disk. Both changing calls end in currentStatus,
 * so the caller gets what the disk now says rather than what was intended. The status judges the
 * first folder's manifest alone and compares its fields with the values manifestText writes for
 * this install, so a changed host path or origin list shows up as stale.
 */
#include "Quorvel/App/ChromeNativeHostInstaller.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"

#include <span>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The order counts: currentStatus compares the list read from a manifest with this one element by
// element. A manifest with the same two origins swapped is reported as stale.
const std::vector<std::string> allowedOrigins = {"chrome-extension://nlheobmifimigpljckodlbikjlakachk/",
                                                 "chrome-extension://cekladjchkeaphdpkmhfojbagkimmgfo/"};

} // namespace

ChromeNativeHostInstaller::ChromeNativeHostInstaller(fs::path configHome, std::optional<fs::path> hostProgram,
                                                     std::function<bool()> chromeInstalled)
    : configHome_(std::move(configHome)), hostProgram_(std::move(hostProgram)),
      chromeInstalled_(std::move(chromeInstalled)) {}

// Google Chrome's path has to stay first, because currentStatus takes front() as the manifest it
// judges.
std::vector<fs::path> ChromeNativeHostInstaller::manifestPaths() const {
    const std::string file = std::string(hostName) + ".json";
    return {configHome_ / "google-chrome/NativeMessagingHosts" / file,
            configHome_ / "chromium/NativeMessagingHosts" / file};
}

std::string ChromeNativeHostInstaller::manifestText() const {
    platform::json::Json manifest = platform::json::Json::object();
    manifest["allowed_origins"] = allowedOrigins;
    manifest["description"] = "Quorvel password and verification-code autofill";
    manifest["name"] = hostName;
    manifest["path"] = hostProgram_ ? hostProgram_->string() : std::string();
    manifest["type"] = "stdio";
    std::string text = platform::json::dump(manifest, platform::json::Style::pretty);
    // Written as the browsers' own encoders write it: "/" escaped.
    std::string escaped;
    // Slashes are escaped in the finished text, so a host path /opt/q/host is written as
    // \/opt\/q\/host. A JSON parser reads \/ back as /, so the comparison in currentStatus still
    // matches.
    for (const char c : text) {
        if (c == '/') {
            escaped += "\\/";
        } else {
            escaped += c;
        }
    }
    return escaped + "\n";
}

ChromeNativeHostStatus ChromeNativeHostInstaller::currentStatus() const {
    ChromeNativeHostStatus status;
    const auto manifest = manifestPaths().front();
    status.manifestPath = manifest.string();
    if (hostProgram_) {
        status.nativeHostPath = hostProgram_->string();
    }
    std::error_code error;
    const bool present = fs::exists(manifest, error);
    const auto text = present ? platform::files::readTextFile(manifest, error) : std::nullopt;
    const auto parsed = text ? platform::json::tryParse(*text) : std::nullopt;
    bool matches = false;
    if (parsed && parsed->is_object()) {
        try {
            // Each require call throws when its field is missing or of another type, which leaves
            // both isInstalled and matches false. The description has to be there, but its wording
            // is not compared.
            const auto name = platform::json::requireString(*parsed, "name");
            (void)platform::json::requireString(*parsed, "description");
            const auto path = platform::json::requireString(*parsed, "path");
            const auto type = platform::json::requireString(*parsed, "type");
            const auto origins = platform::json::requireStringArray(*parsed, "allowed_origins");
            // Set before the values are compared: a complete manifest that points at a moved host
            // is both installed and stale, and the message below then speaks of repair.
            status.isInstalled = true;
            matches = name == hostName && type == "stdio" && hostProgram_ && path == hostProgram_->string() &&
                      origins == allowedOrigins;
        } catch (const std::exception&) {
        }
    }
    // A file that exists but cannot be read or parsed counts as stale too; a missing one does not.
    status.isStale = present && !matches;
    status.isChromeInstalled = chromeInstalled_ && chromeInstalled_();
    if (status.isStale) {
        status.message = "Chrome autofill needs repair because Quorvel moved or the manifest changed.";
    } else if (status.isInstalled) {
        status.message = status.isChromeInstalled
                             ? "Chrome autofill is enabled."
                             : "Chrome autofill is enabled. Google Chrome is not installed yet.";
    } else {
        status.message = status.isChromeInstalled
                             ? "Chrome autofill is disabled."
                             : "Google Chrome is not installed. Autofill can be enabled in advance.";
    }
    return status;
}

ChromeNativeHostStatus ChromeNativeHostInstaller::install() const {
    if (!hostProgram_) {
        throw ChromeNativeHostInstallerError();
    }
    const std::string text = manifestText();
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (const auto& manifest : manifestPaths()) {
        // A browser's profile folder made before its first run would keep
        // the mode it gets here: the user's own, as the browser makes it.
        if (const auto error = platform::files::createDirectories(manifest.parent_path(), 0700)) {
            throw fs::filesystem_error("create the manifest's folder", manifest.parent_path(), error);
        }
        platform::files::replaceAtomically(manifest, bytes, {.mode = 0644});
        platform::files::restoreUserGroup(manifest);
    }
    return currentStatus();
}

ChromeNativeHostStatus ChromeNativeHostInstaller::uninstall() const {
    for (const auto& manifest : manifestPaths()) {
        // Removing a manifest that is not there is no error, so uninstall can run twice; other
        // failures throw filesystem_error.
        fs::remove(manifest);
    }
    return currentStatus();
}

bool ChromeNativeHostInstaller::isChromeOnPath() {
    for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
        if (platform::findExecutable(name)) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel
