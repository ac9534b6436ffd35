/*
 * Builds the text that ties a registration to one install and one helper file.
 * `bridgeRegistrationIdentity` joins the parts and calls the digest and stat functions for those
 * its caller left out. A part that cannot be read becomes a fixed word, so an identity can still
 * be built and compared.
 */
#include "Quorvel/Registration/RegistrationIdentity.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"

#include <sys/stat.h>

namespace quorvel::RegistrationIdentity {

std::string hexDigestString(std::span<const std::uint8_t> digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const auto byte : digest) {
        // High half first: the byte 0x3f gives "3" and then "f".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto contents = platform::files::readFile(path, error);
    if (!contents) {
        return std::nullopt;
    }
    return hexDigestString(platform::crypto::sha256(*contents));
}

std::optional<std::string> fileIdentity(const std::filesystem::path& path) {
    struct stat info {};
    // `stat` follows symbolic links, so the identity is that of the target. A helper replaced by
    // renaming a new file over it gets another inode under the same path; one overwritten in place
    // keeps its inode.
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::to_string(static_cast<std::int32_t>(info.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(info.st_ino));
}

std::string bundleVersionString(const std::optional<std::string>& shortVersion,
                                const std::optional<std::string>& build) {
    // Version "1.4" without a build gives "1.4(unknown)".
    return shortVersion.value_or("unknown") + "(" + build.value_or("unknown") + ")";
}

std::string bridgeRegistrationIdentity(const std::filesystem::path& bundlePath,
                                       const std::filesystem::path& helperPath, std::string_view version,
                                       std::optional<std::string> helperDigest,
                                       std::optional<std::string> helperFileIdentity) {
    // Only a missing digest is read from the file; an empty string counts as given.
    if (!helperDigest) {
        helperDigest = sha256HexOfFile(helperPath);
    }
    if (!helperFileIdentity) {
        helperFileIdentity = fileIdentity(helperPath);
    }
    std::string identity = bundlePath.string();
    // The order and the separator are part of the stored format: changing either makes existing
    // registrations look like another copy's, and the bridge is then installed again. The views
    // point into the parameters, which outlive the loop.
    for (const std::string_view part :
         {std::string_view(helperPath.native()), associatedBundleMarker, version,
          std::string_view(helperDigest ? *helperDigest : unavailable),
          std::string_view(helperFileIdentity ? *helperFileIdentity : unavailable)}) {
        identity += '|';
        identity += part;
    }
    return identity;
}

} // namespace quorvel::RegistrationIdentity
