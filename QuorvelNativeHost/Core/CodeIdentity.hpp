#pragma once

#include "QuorvelNativeHostCore/HostJson.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

// Which code the host trusts: its own, and the copy of the command-line
// tool it runs. An install records the path, SHA-256 and identifier of each
// executable it placed in <prefix>/share/quorvel/code-identity.json, owned
// by root; a file listed there, still at its path, owned by root, writable
// by no one else and with that digest, carries the install's team. The
// host keeps its own reading of that record: it shares no code with the app.
namespace quorvel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A file descriptor, closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return descriptor_; }
    bool isOpen() const noexcept { return descriptor_ >= 0; }
    int release() noexcept;

private:
    int descriptor_ = -1;
};

// The whole of what `descriptor` reads, or none when reading fails or it
// holds more than `limit` bytes. With the size its status gave, a file
// that still holds that much is read in one call.
std::optional<std::string> readAll(int descriptor, std::size_t limit,
                                   std::optional<std::size_t> knownSize = std::nullopt);

// The SHA-256 of the whole file open at `descriptor`, read from its start.
std::optional<Sha256Digest> sha256OfFile(int descriptor);

// A file as its status names it: device, inode, size, and the times of its
// last change of content and of status to the nanosecond, as the install
// records them ("2049 1835 40960 1767000000.123456789 1767000000.123456789").
// The status time moves with every write, link, move and change of owner
// or mode, and only the clock sets it.
std::string fileIdentity(const struct ::stat& info);

struct IdentityManifest {
    struct Executable {
        // Absolute, every link resolved.
        std::string path;
        Sha256Digest sha256{};
        std::string identifier;
        // The file the install hashed, when it recorded it.
        std::optional<std::string> file;

        // Whether the file open at `descriptor` (whose status is `info`)
        // holds the recorded bytes: the very file the root-owned record
        // names, unchanged since, or else bytes that hash to the digest.
        bool holdsRecordedBytes(int descriptor, const struct ::stat& info) const;
    };

    static constexpr std::size_t maximumSize = 256 * 1024;
    static constexpr std::size_t maximumExecutables = 64;

    std::string teamIdentifier;
    std::vector<Executable> executables;

    const Executable* executable(std::string_view path) const noexcept;

    // Throws HostJsonError: no team, an entry without its path, a digest of
    // other than 64 hexadecimal digits or an identifier, too many entries,
    // text that is not one JSON document. Keys it does not name are left to
    // their readers, and are only checked to be JSON.
    static IdentityManifest fromText(std::string_view text);
    // The manifest at `path` when it can be trusted: a regular file (no
    // link) owned by root, writable by no one else, within the size limit,
    // that reads.
    static std::optional<IdentityManifest> loadTrusted(const std::filesystem::path& path);
};

// The install the host runs from.
class HostInstallation {
public:
    static constexpr std::string_view hostIdentifier = "QuorvelNativeHost";
    static constexpr std::string_view toolIdentifier = "quorvel";

    // The running host, its executable as the kernel names it.
    static const HostInstallation& current();
    // A host whose executable is `executable` (absolute, links resolved).
    explicit HostInstallation(std::filesystem::path executable);

    const std::filesystem::path& executable() const noexcept { return executable_; }
    // <prefix> when the executable is <prefix>/libexec/quorvel/QuorvelNativeHost.
    const std::optional<std::filesystem::path>& prefix() const noexcept { return prefix_; }
    // The install's record, when it can be trusted.
    std::optional<IdentityManifest> manifest() const;
    // The host's own team: the trusted record lists the host's executable,
    // which is still the file that runs, owned by root and writable by no
    // one else, with its digest. None for a running host that was started
    // with the loader told to load other code, or that is being traced.
    std::optional<std::string> currentTeamIdentifier() const;
    // The same, judged against `record`, the install's record already read.
    std::optional<std::string> currentTeamIdentifier(const IdentityManifest& record) const;
    // The app of this install: <prefix>/bin/quorvel-app.
    std::optional<std::filesystem::path> appExecutable() const;

private:
    HostInstallation(std::filesystem::path executable, std::filesystem::path runningFile, bool isRunning);

    std::filesystem::path executable_;
    // What is hashed for the host's own identity: /proc/self/exe for the
    // running host, which opens the very file that runs.
    std::filesystem::path runningFile_;
    bool isRunning_ = false;
    // Taken apart once: every request asks for it.
    std::optional<std::filesystem::path> prefix_;
};

// A copy of the tool the host trusts, open: it runs from this descriptor,
// never again by its path.
struct TrustedTool {
    FileDescriptor descriptor;
    std::filesystem::path path;
};

namespace ToolLocation {

// The places a trusted tool is looked for, in order: the install's own
// bin/quorvel, /usr/local/bin/quorvel, and ~/.local/bin/quorvel. (The
// install's helper folder, beside the host, holds the MCP program that
// carries the tool's name: it is no candidate.)
std::vector<std::filesystem::path> candidatePaths(const std::optional<std::filesystem::path>& prefix,
                                                  const std::optional<std::filesystem::path>& home);

// HOME when set, else the home folder of this user's account.
std::optional<std::filesystem::path> homeFolder();

// The home folder of an account as the system's getent reports it; none
// when it knows no such account.
std::optional<std::filesystem::path> homeFromAccountLookup(uid_t user);

// The home folder an account database line names (name:password:uid:gid:
// comment:home:shell); none for a line of other shape or a relative home.
std::optional<std::filesystem::path> homeOfAccountEntry(std::string_view line);

// The first candidate that resolves, through its links, to an executable
// that the install's trusted record lists as the tool, under the host's own
// team, and whose bytes are the recorded ones; none when the host has no
// team of its own or no candidate passes.
std::optional<TrustedTool> resolveExecutable(const HostInstallation& installation,
                                             const std::optional<std::filesystem::path>& home);

} // namespace ToolLocation

} // namespace quorvel
