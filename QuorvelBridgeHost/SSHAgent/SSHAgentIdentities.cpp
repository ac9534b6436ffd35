#include "QuorvelBridgeHost/SSHAgent/SSHAgentIdentities.hpp"

#include "KeysteadCore/SSHAgent/SSHHostMatcher.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// No private key file comes near this; a larger file is no key file.
constexpr std::size_t keyFileLimit = 1024 * 1024;

constexpr std::array<std::string_view, 4> privateKeyHeaders = {
    "BEGIN OPENSSH PRIVATE KEY", "BEGIN RSA PRIVATE KEY", "BEGIN EC PRIVATE KEY", "BEGIN DSA PRIVATE KEY"};

// A regular file's text, read without blocking on a FIFO or device.
std::optional<std::string> readKeyFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string buffer(keyFileLimit + 1, '\0');
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        if (filled <= keyFileLimit) {
            buffer.resize(filled);
            text = std::move(buffer);
        }
    }
    ::close(fd);
    return text;
}

} // namespace

SSHAgentIdentities::SSHAgentIdentities(VaultMetadataStoring& metadata, VaultKeychainStoring& secrets,
                                       std::filesystem::path homeDirectory)
    : metadata_(metadata), secrets_(secrets), homeDirectory_(std::move(homeDirectory)) {}

std::optional<std::vector<std::uint8_t>> SSHAgentIdentities::keyBlob(std::string_view publicKey) {
    const std::string trimmed = platform::text::trimWhitespace(publicKey);
    std::string_view rest(trimmed);
    // Type, blob, comment: a run of blanks separates, the comment keeps its own.
    const auto typeEnd = rest.find(' ');
    if (typeEnd == std::string_view::npos) {
        return std::nullopt;
    }
    rest.remove_prefix(typeEnd);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::string_view blob = rest.substr(0, rest.find(' '));
    if (blob.empty()) {
        return std::nullopt;
    }
    return platform::base64::decode(blob);
}

bool SSHAgentIdentities::isUnmanagedPrivateKeyText(std::string_view text) {
    if (text.find(managedMarker) != std::string_view::npos) {
        return false;
    }
    return std::any_of(privateKeyHeaders.begin(), privateKeyHeaders.end(), [text](std::string_view header) {
        return text.find(header) != std::string_view::npos;
    });
}

bool SSHAgentIdentities::hasUnmanagedKeyFile(const SSHKeyMetadata& record) const {
    if (!record.common.isScraped) {
        return false;
    }
    const std::string name = platform::text::trimWhitespace(record.name);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
    const auto text = readKeyFile(homeDirectory_ / ".ssh" / name);
    return text && platform::text::isValidUTF8(*text) && isUnmanagedPrivateKeyText(*text);
}

std::optional<std::vector<std::uint8_t>> SSHAgentIdentities::offeredBlob(const SSHKeyMetadata& record) {
    if (!record.common.isCliEnabled) {
        return std::nullopt;
    }
    try {
        if (!secrets_.sshKeyPairExists(record.id())) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (hasUnmanagedKeyFile(record)) {
        return std::nullopt;
    }
    return keyBlob(record.publicKey);
}

std::vector<SSHAgentResponse::Identity>
SSHAgentIdentities::identities(const std::vector<SSHKeyMetadata>& records,
                               const std::optional<std::string>& targetHost) {
    if (targetHost) {
        for (const auto& record : records) {
            if (!record.boundHosts.empty() && hasUnmanagedKeyFile(record) &&
                SSHHostMatcher::matches(*targetHost, record.boundHosts)) {
                return {};
            }
        }
    }
    std::vector<const SSHKeyMetadata*> offered;
    for (const auto& record : records) {
        if (record.common.isCliEnabled) {
            offered.push_back(&record);
        }
    }
    std::stable_sort(offered.begin(), offered.end(), [](const SSHKeyMetadata* a, const SSHKeyMetadata* b) {
        return a->common.modifiedAt > b->common.modifiedAt;
    });
    std::vector<SSHAgentResponse::Identity> identities;
    for (const auto* record : offered) {
        if (auto blob = offeredBlob(*record)) {
            identities.push_back({std::move(*blob), record->name});
        }
    }
    return identities;
}

std::optional<SSHKeyMetadata> SSHAgentIdentities::findKey(std::span<const std::uint8_t> keyBlob) {
    std::vector<SSHKeyMetadata> records;
    try {
        records = metadata_.loadSSHKeys();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (auto& record : records) {
        const auto blob = offeredBlob(record);
        if (blob && std::equal(blob->begin(), blob->end(), keyBlob.begin(), keyBlob.end())) {
            return std::move(record);
        }
    }
    return std::nullopt;
}

} // namespace quorvel
