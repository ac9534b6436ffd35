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

// How an ssh client was started: its arguments (the program first) and the
// folder it runs in, which its relative paths (-F, UserKnownHostsFile)
// name files in.
struct SSHClientInvocation {
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> workingDirectory;
};

// Whether the person's own OpenSSH setup trusts a server host key for a
// host, looked up the way the ssh client would: the name the keys are
// recorded under and the known_hosts files to read come from the client's
// effective configuration (`ssh -G`), and those files are read with hashed
// names, patterns, negations and revocations. Keeps no state; every failure
// means not trusted.
//
// Given the invocation of the client that asked, `ssh -G` resolves the
// client's own arguments, so its port (-p, -o Port=, a port in an ssh://
// destination or in the file -F names), -o HostKeyAlias= and -o
// UserKnownHostsFile= count as they counted for the client itself; without
// one only the host label is resolved.
struct SSHKnownHostTrustResolver {
    // Read when the configuration names OpenSSH's default files: the
    // user's two, then the system's two.
    std::vector<std::filesystem::path> files;
    // A client configuration to use instead of the person's own, unless the
    // client names one itself.
    std::optional<std::filesystem::path> configurationFile;
    std::filesystem::path ssh = "/usr/bin/ssh";
    std::optional<SSHClientInvocation> client;

    struct Lookup {
        std::string name;
        std::vector<std::filesystem::path> files;

        friend bool operator==(const Lookup&, const Lookup&) = default;
    };

    // The user's two files in `home`/.ssh, then the system's two.
    static std::vector<std::filesystem::path> defaultFiles(const std::filesystem::path& home);

    explicit SSHKnownHostTrustResolver(std::vector<std::filesystem::path> files) : files(std::move(files)) {}

    bool isTrusted(std::string_view hostLabel, std::span<const std::uint8_t> hostKey) const;
    // The name the host's keys are recorded under, or none when the client's
    // configuration cannot be read.
    // Test hook: a test sees the name the real ssh client gives, which isTrusted looks up.
    std::optional<std::string> knownHostsName(std::string_view hostLabel) const;
    // That name and the files to look it up in.
    std::optional<Lookup> lookup(std::string_view hostLabel) const;

    // The verdict of one known_hosts file's text; none when it is not UTF-8.
    static std::optional<SSHKnownHostsVerdict> verdict(std::string_view content, std::string_view name,
                                                       std::span<const std::uint8_t> hostKey);
    // The name from the output of `ssh -G`, or none.
    // Test hook: a test reads names out of ssh -G output it wrote.
    static std::optional<std::string> nameFromConfiguration(std::string_view output);
    // The name and the files from the output of `ssh -G`: `defaults` when it
    // names OpenSSH's default files (those of `openSSHHome`, the home ssh
    // itself expands "~" with, and the system's), else the files it names.
    static std::optional<Lookup> lookupFromConfiguration(std::string_view output,
                                                         const std::vector<std::filesystem::path>& defaults,
                                                         const std::filesystem::path& openSSHHome);
};

} // namespace quorvel
