#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <charconv>
#include <chrono>
#include <fnmatch.h>
#include <map>
#include <set>
#include <unistd.h>

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `ssh -G` reads files and answers within milliseconds; the limit is for a
// configuration that hangs (a `Match exec`), and is wide enough that a busy
// machine does not turn a known host into an unverified one.
constexpr auto configurationWait = 5000ms;
constexpr std::size_t maximumConfigurationOutput = 65536;
// known_hosts files larger than this are not the person's own.
constexpr std::size_t maximumKnownHostsSize = 16 * 1024 * 1024;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (const auto line : platform::text::components(text, '\n')) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < line.size()) {
        while (start < line.size() && isSpace(line[start])) {
            ++start;
        }
        std::size_t end = start;
        while (end < line.size() && !isSpace(line[end])) {
            ++end;
        }
        if (end > start) {
            pieces.push_back(line.substr(start, end - start));
        }
        start = end;
    }
    return pieces;
}

std::set<std::string> candidates(std::string_view name) {
    const std::string trimmed = platform::text::trimWhitespace(name);
    std::set<std::string> names;
    if (trimmed.empty()) {
        return names;
    }
    names.insert(trimmed);
    names.insert(platform::text::lowercased(trimmed));
    if (trimmed.back() == '.') {
        const std::string undotted = trimmed.substr(0, trimmed.size() - 1);
        names.insert(undotted);
        names.insert(platform::text::lowercased(undotted));
    }
    return names;
}

bool hashedFieldMatches(std::string_view field, const std::set<std::string>& names) {
    const auto pieces = platform::text::components(field, '|');
    if (pieces.size() != 4 || !pieces[0].empty() || pieces[1] != "1") {
        return false;
    }
    const auto salt = platform::base64::decode(pieces[2]);
    const auto hash = platform::base64::decode(pieces[3]);
    if (!salt || !hash) {
        return false;
    }
    for (const std::string& name : names) {
        const auto mac = platform::crypto::hmac(platform::crypto::HashAlgorithm::sha1, *salt,
                                                platform::crypto::bytesOf(name));
        if (platform::crypto::constantTimeEquals(mac, *hash)) {
            return true;
        }
    }
    return false;
}

bool plainFieldMatches(std::string_view field, const std::set<std::string>& names) {
    bool matched = false;
    for (auto pattern : platform::text::components(field, ',')) {
        if (pattern.empty()) {
            continue;
        }
        const bool negated = pattern.front() == '!';
        if (negated) {
            pattern.remove_prefix(1);
        }
        std::string escaped;
        for (const char c : platform::text::lowercased(pattern)) {
            if (c == '[' || c == ']') {
                escaped += '\\';
            }
            escaped += c;
        }
        bool any = false;
        for (const std::string& name : names) {
            any = any || ::fnmatch(escaped.c_str(), platform::text::lowercased(name).c_str(), 0) == 0;
        }
        if (any && negated) {
            return false;
        }
        matched = matched || any;
    }
    return matched;
}

bool fieldMatches(std::string_view field, const std::set<std::string>& names) {
    return field.starts_with("|1|") ? hashedFieldMatches(field, names) : plainFieldMatches(field, names);
}

} // namespace

std::vector<fs::path> SSHKnownHostTrustResolver::defaultFiles(const fs::path& home) {
    return {home / ".ssh" / "known_hosts", home / ".ssh" / "known_hosts2", "/etc/ssh/ssh_known_hosts",
            "/etc/ssh/ssh_known_hosts2"};
}

std::optional<SSHKnownHostsVerdict>
SSHKnownHostTrustResolver::verdict(std::string_view content, std::string_view name,
                                   std::span<const std::uint8_t> hostKey) {
    if (!platform::text::isValidUTF8(content)) {
        return std::nullopt;
    }
    const auto names = candidates(name);
    bool trusted = false;
    for (const auto line : nonEmptyLines(content)) {
        const auto pieces = words(line);
        if (pieces.empty() || pieces.front().starts_with("#")) {
            continue;
        }
        std::size_t first = 0;
        std::string_view marker;
        if (pieces.front().starts_with("@")) {
            marker = pieces.front();
            first = 1;
        }
        if (pieces.size() < first + 3 || names.empty() || !fieldMatches(pieces[first], names)) {
            continue;
        }
        const auto key = platform::base64::decode(pieces[first + 2]);
        if (!key || !std::equal(key->begin(), key->end(), hostKey.begin(), hostKey.end())) {
            continue;
        }
        if (marker.empty()) {
            trusted = true;
        } else if (marker == "@revoked") {
            return SSHKnownHostsVerdict::revoked;
        }
    }
    return trusted ? SSHKnownHostsVerdict::trusted : SSHKnownHostsVerdict::notFound;
}

namespace {

// The last value of every key of `ssh -G` output; keys without a value are
// left out.
std::map<std::string, std::string, std::less<>> configurationEntries(std::string_view output) {
    std::map<std::string, std::string, std::less<>> entries;
    for (const auto line : nonEmptyLines(output)) {
        std::size_t split = 0;
        while (split < line.size() && !isSpace(line[split])) {
            ++split;
        }
        const std::string_view key = line.substr(0, split);
        const std::string_view value = split < line.size() ? line.substr(split + 1) : std::string_view{};
        if (!key.empty() && !value.empty()) {
            entries[std::string(key)] = std::string(value);
        }
    }
    return entries;
}

std::optional<std::string> nameOf(const std::map<std::string, std::string, std::less<>>& entries) {
    const auto hostname = entries.find("hostname");
    const auto port = entries.find("port");
    if (entries.empty() || hostname == entries.end() || hostname->second.empty() || port == entries.end()) {
        return std::nullopt;
    }
    std::uint16_t number = 0;
    const std::string& portText = port->second;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), number);
    if (error != std::errc{} || end != portText.data() + portText.size() || number == 0) {
        return std::nullopt;
    }
    if (const auto alias = entries.find("hostkeyalias"); alias != entries.end() && !alias->second.empty()) {
        return alias->second;
    }
    if (number != 22) {
        return "[" + hostname->second + "]:" + std::to_string(number);
    }
    return hostname->second;
}

std::vector<fs::path> pathsOf(std::string_view value) {
    std::vector<fs::path> paths;
    for (const auto word : words(value)) {
        paths.emplace_back(std::string(word));
    }
    return paths;
}

} // namespace

std::optional<std::string> SSHKnownHostTrustResolver::nameFromConfiguration(std::string_view output) {
    if (!platform::text::isValidUTF8(output)) {
        return std::nullopt;
    }
    return nameOf(configurationEntries(output));
}

std::optional<SSHKnownHostTrustResolver::Lookup> SSHKnownHostTrustResolver::lookupFromConfiguration(
    std::string_view output, const std::vector<fs::path>& defaults, const fs::path& openSSHHome) {
    if (!platform::text::isValidUTF8(output)) {
        return std::nullopt;
    }
    const auto entries = configurationEntries(output);
    auto name = nameOf(entries);
    if (!name) {
        return std::nullopt;
    }
    const auto user = entries.find("userknownhostsfile");
    const auto global = entries.find("globalknownhostsfile");
    if (user == entries.end() || global == entries.end()) {
        return Lookup{std::move(*name), defaults};
    }
    const std::vector<fs::path> userFiles = pathsOf(user->second);
    const std::vector<fs::path> globalFiles = pathsOf(global->second);
    const std::vector<fs::path> defaultUser = {openSSHHome / ".ssh" / "known_hosts",
                                               openSSHHome / ".ssh" / "known_hosts2"};
    const std::vector<fs::path> defaultGlobal = {"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"};
    if (userFiles == defaultUser && globalFiles == defaultGlobal) {
        return Lookup{std::move(*name), defaults};
    }
    Lookup named{std::move(*name), userFiles};
    named.files.insert(named.files.end(), globalFiles.begin(), globalFiles.end());
    return named;
}

std::optional<SSHKnownHostTrustResolver::Lookup>
SSHKnownHostTrustResolver::lookup(std::string_view hostLabel) const {
    std::vector<std::string> arguments = {"-G", "-o", "PermitLocalCommand=no"};
    // The client's own -F, which comes later, wins over this one.
    if (configurationFile) {
        arguments.insert(arguments.end(), {"-F", configurationFile->string()});
    }
    std::optional<fs::path> folder;
    if (client && client->arguments.size() >= 2) {
        arguments.insert(arguments.end(), client->arguments.begin() + 1, client->arguments.end());
        // Relative paths of the client's name files in its own folder, or
        // in none at all.
        folder = client->workingDirectory.value_or("/");
    } else {
        arguments.insert(arguments.end(), {"--", std::string(hostLabel)});
    }
    std::error_code error;
    const auto result = platform::runProcess(
        {.executable = ssh,
         .arguments = std::move(arguments),
         .workingDirectory = folder,
         .standardInput = platform::StandardStream::null},
        {.maximumOutputSize = maximumConfigurationOutput, .timeout = configurationWait}, error);
    if (!result || result->timedOut || !result->termination.succeeded() ||
        result->standardOutput.size() > maximumConfigurationOutput) {
        return std::nullopt;
    }
    auto found = lookupFromConfiguration(
        result->standardOutput, files, platform::ProcessInfo::homeDirectory(::getuid()).value_or(fs::path()));
    if (found && folder) {
        for (auto& file : found->files) {
            file = *folder / file;
        }
    }
    return found;
}

std::optional<std::string> SSHKnownHostTrustResolver::knownHostsName(std::string_view hostLabel) const {
    auto found = lookup(hostLabel);
    return found ? std::optional(std::move(found->name)) : std::nullopt;
}

bool SSHKnownHostTrustResolver::isTrusted(std::string_view hostLabel,
                                          std::span<const std::uint8_t> hostKey) const {
    const auto found = lookup(hostLabel);
    if (!found) {
        return false;
    }
    bool trusted = false;
    for (const fs::path& file : found->files) {
        // The client may name any file: a FIFO or a device is no list of
        // keys, and must not hold the agent.
        std::error_code error;
        const auto content = platform::files::readRegularFile(file, maximumKnownHostsSize, error);
        if (!content) {
            continue;
        }
        const auto verdict = SSHKnownHostTrustResolver::verdict(*content, found->name, hostKey);
        if (verdict == SSHKnownHostsVerdict::revoked) {
            return false;
        }
        trusted = trusted || verdict == SSHKnownHostsVerdict::trusted;
    }
    return trusted;
}

} // namespace quorvel
