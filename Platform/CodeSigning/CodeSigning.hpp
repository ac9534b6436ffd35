#pragma once

#include "Platform/CodeSigning/CodeIdentityManifest.hpp"
#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <compare>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace quorvel::platform {

// Code identity on Linux, standing in for the platform's code signatures.
//
// A process's code is the file its /proc/PID/exe opens. It carries the
// install's team and its identifier when all of these hold: the manifest is
// trusted (see CodeIdentityManifest::loadTrusted); the executable's path is
// listed there and still names that very file; the file is root-owned and
// writable by no one else; its SHA-256 matches. Digests are kept per file
// (device, inode, size, modification time), so a file is hashed once.
// Otherwise a root-owned, protected file under /usr, /bin, /sbin or /lib* is
// a platform binary named by its file name, and anything else is unsigned.
//
// A process that is being traced, or that loaded with LD_PRELOAD, LD_AUDIT
// or LD_LIBRARY_PATH in its environment, may run code of someone else's
// choosing: it counts as unsigned, whatever its file. A process whose
// environment or tracer cannot be read counts the same way.
//
// Safe on any thread.
class CodeSigning final : public CodeSigningProviding {
public:
    explicit CodeSigning(std::filesystem::path manifestPath, std::filesystem::path procRoot = "/proc");

    // <install prefix>/share/quorvel/code-identity.json of the prefix this
    // build installs to.
    static std::filesystem::path installedManifestPath();

    std::optional<SigningInformation> signingInformation(std::int32_t pid) const override;
    std::optional<SigningInformation>
    signingInformationSighted(std::int32_t pid, const ExecutableSighting& seen) const override;
    std::optional<SigningInformation> ownSigningInformation() const override;
    std::optional<BoundaryPeer> boundaryPeer(std::uint32_t groupID,
                                             std::string_view statedIdentifier) const override;
    // Moves on whenever the manifest on disk is another file or changed.
    std::uint64_t trustGeneration() const override;

    // The trusted manifest as it is on disk now, if any.
    std::optional<CodeIdentityManifest> manifest() const;

private:
    struct FileKey {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        // Only for the manifest: a change of owner or mode must be seen.
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;
        friend auto operator<=>(const FileKey&, const FileKey&) = default;
    };

    static FileKey digestKey(const struct ::stat& info) noexcept;
    std::optional<Sha256Digest> digest(int fd, const FileKey& key) const;
    bool mayRunForeignCode(std::int32_t pid) const;
    std::optional<SigningInformation> signingOf(std::int32_t pid, const ExecutableSighting* seen) const;

    std::filesystem::path manifestPath_;
    ProcessInfo processes_;
    Log log_{"CodeSigning"};

    mutable std::mutex mutex_;
    mutable std::optional<FileKey> manifestKey_;
    mutable std::optional<CodeIdentityManifest> manifest_;
    mutable std::uint64_t manifestGeneration_ = 0;
    mutable std::map<FileKey, Sha256Digest> digests_;
};

} // namespace quorvel::platform
