#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// What an install records about the executables it placed: the stand-in for
// code signatures. `cmake --install` writes it, root-owned, to
// <prefix>/share/quorvel/code-identity.json:
//   {"teamIdentifier": "Q7RV4TEAM2", "signingIdentity": "Quorvel (Q7RV4TEAM2)",
//    "executables": [{"path": "/usr/local/bin/quorvel",
//                     "sha256": "<64 hexadecimal digits>",
//                     "identifier": "quorvel"}],
//    "boundaryGroup": "quorvel", "protectedFolder": "/var/lib/quorvel",
//    "socketFolder": "/var/lib/quorvel-sockets"}
// The last three name the system group of the install's set-group-ID
// programs, the folder only that group reaches, and the folder where only
// root and that group can make or remove the bridge's socket; an install
// records them so that it can draw its boundary with folders of its own.
struct CodeIdentityManifest {
    struct Executable {
        // Absolute, every symbolic link resolved, as the kernel names the
        // executable of a running process.
        std::string path;
        Sha256Digest sha256{};
        std::string identifier;

        friend bool operator==(const Executable&, const Executable&) = default;
    };

    // A manifest is a few hundred bytes per executable.
    static constexpr std::size_t maximumSize = 256 * 1024;
    static constexpr std::size_t maximumExecutables = 64;

    std::string teamIdentifier;
    // The name of the signer, as a certificate's common name would give it.
    std::optional<std::string> signingIdentity;
    std::vector<Executable> executables;
    // Both or neither.
    std::optional<std::string> boundaryGroup;
    std::optional<std::string> protectedFolder;
    // Only beside the two above.
    std::optional<std::string> socketFolder;

    const Executable* executable(std::string_view path) const noexcept;
    const Executable* executableWithIdentifier(std::string_view identifier) const noexcept;

    json::Json toJson() const;
    // Throws json::JsonError: a missing or empty team or identifier, a path
    // that is not absolute or is listed twice, a digest that is not 64
    // hexadecimal digits, more than maximumExecutables entries; a boundary
    // group that is not a valid group name, a protected folder that is not
    // an absolute, normal path below the root, or only one of the two.
    static CodeIdentityManifest fromJson(const json::Json& value);

    // The manifest at `path` when it can be trusted: a regular file (not a
    // symbolic link) owned by root and writable by no one else, within the
    // size limit, that reads. Anything else gives none and says why.
    static std::optional<CodeIdentityManifest> loadTrusted(const std::filesystem::path& path,
                                                           std::string* reason = nullptr);

    friend bool operator==(const CodeIdentityManifest&, const CodeIdentityManifest&) = default;
};

// Root-owned and writable by no one else: a file that a user's own programs
// cannot change.
bool isRootOwnedAndProtected(std::uint32_t owner, std::uint32_t mode) noexcept;

// A name groupadd accepts without complaint: a lower-case letter or "_",
// then lower-case letters, digits, "_" or "-", at most 32 in all.
bool isValidGroupName(std::string_view name) noexcept;

} // namespace quorvel::platform
