#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class SSHKnownHostsVerdict { trusted, revoked, notFound };

// Whether the person's own OpenSSH setup trusts a server host key for a
// host, looked up the way the ssh client would: the name the keys are
// recorded under comes from the client's effective configuration (`ssh -G`),
// and the known_hosts files are read with hashed names, patterns, negations
// and revocations. Keeps no state; every failure means not trusted.
struct SSHKnownHostTrustResolver {
    std::vector<std::filesystem::path> files;
    // A client configuration to use instead of the person's own.
    std::optional<std::filesystem::path> configurationFile;
    std::filesystem::path ssh = "/usr/bin/ssh";

    // The user's two files in `home`/.ssh, then the system's two.
    static std::vector<std::filesystem::path> defaultFiles(const std::filesystem::path& home);

    explicit SSHKnownHostTrustResolver(std::vector<std::filesystem::path> files) : files(std::move(files)) {}

    bool isTrusted(std::string_view hostLabel, std::span<const std::uint8_t> hostKey) const;
    // The name the host's keys are recorded under, or none when the client's
    // configuration cannot be read.
    std::optional<std::string> knownHostsName(std::string_view hostLabel) const;

    // The verdict of one known_hosts file's text; none when it is not UTF-8.
    static std::optional<SSHKnownHostsVerdict> verdict(std::string_view content, std::string_view name,
                                                       std::span<const std::uint8_t> hostKey);
    // The name from the output of `ssh -G`, or none.
    static std::optional<std::string> nameFromConfiguration(std::string_view output);
};

} // namespace quorvel
