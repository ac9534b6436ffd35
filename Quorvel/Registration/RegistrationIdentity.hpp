#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The facts a background service's registration is bound to: where the
// install and its helper lie, which version it is, and which helper file
// exactly. Any change means the registration belongs to another copy.
namespace quorvel::RegistrationIdentity {

inline constexpr std::string_view associatedBundleMarker = "login-items-associated-bundle-v1";
// Stands for a digest or file identity that cannot be read.
inline constexpr std::string_view unavailable = "unavailable";

// Two lowercase hexadecimal digits per byte.
std::string hexDigestString(std::span<const std::uint8_t> digest);
// The SHA-256 of the file's contents in hexadecimal; none when it cannot be
// read.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path);
// "<device>:<inode>" from stat, the device as a signed 32-bit number; none
// when stat fails.
std::optional<std::string> fileIdentity(const std::filesystem::path& path);
// "<short version>(<build>)", "unknown" for a missing part.
std::string bundleVersionString(const std::optional<std::string>& shortVersion,
                                const std::optional<std::string>& build);

// The bridge's registration identity: install path, helper path, the marker,
// the version, the helper's digest and its file identity, joined by "|". A
// digest or identity not given is read from the helper.
std::string bridgeRegistrationIdentity(const std::filesystem::path& bundlePath,
                                       const std::filesystem::path& helperPath, std::string_view version,
                                       std::optional<std::string> helperDigest = std::nullopt,
                                       std::optional<std::string> helperFileIdentity = std::nullopt);

} // namespace quorvel::RegistrationIdentity
