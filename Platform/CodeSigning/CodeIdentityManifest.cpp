/*
 * Reads, checks and writes the record of an install's executables, and finds entries in it by path
 * or by identifier. loadTrusted opens the file once, checks type, owner, mode and size on that
 * descriptor, then hands the text to fromJson, which throws json::JsonError at the first broken
 * rule; loadTrusted turns that into an empty result with a reason. Calling fromJson directly
 * checks the content alone, so a caller that needs the ownership rule has to go through
 * loadTrusted. toJson writes the same keys back and checks nothing.
 */
#include "Platform/CodeSigning/CodeIdentityManifest.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform {

namespace {

std::optional<int> hexValue(char digit) noexcept {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return std::nullopt;
}

// The length is checked first, so that index * 2 + 1 stays inside the text for all 32 bytes. Each
// pair of digits makes one byte, high half first: "a3" gives 10 * 16 + 3 = 163. Either letter case
// reads, while hexText writes lower case.
Sha256Digest parseDigest(const std::string& text, const std::string& path) {
    Sha256Digest digest{};
    if (text.size() != digest.size() * 2) {
        throw json::JsonError(path, "not a SHA-256 digest");
    }
    for (std::size_t index = 0; index < digest.size(); ++index) {
        const auto high = hexValue(text[index * 2]);
        const auto low = hexValue(text[index * 2 + 1]);
        if (!high || !low) {
            throw json::JsonError(path, "not a SHA-256 digest");
        }
        digest[index] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return digest;
}

std::string hexText(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

// `path` only labels the error and `key` alone does the lookup, so for a list entry the caller
// passes the full position, such as "executables[2].path".
std::string requireNonEmpty(const json::Json& object, std::string_view key, const std::string& path) {
    std::string value = json::requireString(object, key);
    if (value.empty()) {
        throw json::JsonError(path, "empty");
    }
    return value;
}

} // namespace

// `mode` may be a whole st_mode, since only the two write bits count: 0644 and 02755 pass, 0664
// fails on the group bit. The file type is not looked at, so callers test S_ISREG themselves.
bool isRootOwnedAndProtected(std::uint32_t owner, std::uint32_t mode) noexcept {
    return owner == 0 && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isValidGroupName(std::string_view name) noexcept {
    constexpr std::size_t maximumLength = 32;
    if (name.empty() || name.size() > maximumLength) {
        return false;
    }
    const auto isLowerOrUnderscore = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    // The first character has a narrower set than the rest: "quorvel-1" passes, while "1quorvel"
    // and "-quorvel" stop here.
    if (!isLowerOrUnderscore(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!isLowerOrUnderscore(c) && !(c >= '0' && c <= '9') && c != '-') {
            return false;
        }
    }
    return true;
}

// The result points into `executables`, so it is good only while the manifest lives and its list
// is unchanged. Paths are compared as text, without resolving or normalizing either side.
const CodeIdentityManifest::Executable*
CodeIdentityManifest::executable(std::string_view path) const noexcept {
    for (const Executable& entry : executables) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

// Identifiers, unlike paths, may repeat in a manifest; the first entry in list order is the one
// returned.
const CodeIdentityManifest::Executable*
CodeIdentityManifest::executableWithIdentifier(std::string_view identifier) const noexcept {
    for (const Executable& entry : executables) {
        if (entry.identifier == identifier) {
            return &entry;
        }
    }
    return nullptr;
}

json::Json CodeIdentityManifest::toJson() const {
    json::Json out = json::Json::object();
    out["teamIdentifier"] = teamIdentifier;
    json::putOptional(out, "signingIdentity", signingIdentity);
    json::putOptional(out, "boundaryGroup", boundaryGroup);
    json::putOptional(out, "protectedFolder", protectedFolder);
    json::putOptional(out, "socketFolder", socketFolder);
    json::Json list = json::Json::array();
    for (const Executable& entry : executables) {
        list.push_back(
            {{"path", entry.path}, {"sha256", hexText(entry.sha256)}, {"identifier", entry.identifier}});
    }
    out["executables"] = std::move(list);
    return out;
}

CodeIdentityManifest CodeIdentityManifest::fromJson(const json::Json& value) {
    json::requireObject(value, "code identity manifest");
    CodeIdentityManifest manifest;
    manifest.teamIdentifier = requireNonEmpty(value, "teamIdentifier", "teamIdentifier");
    manifest.signingIdentity = json::optionalString(value, "signingIdentity");
    const json::Json& list = json::requireArray(value, "executables");
    if (list.size() > maximumExecutables) {
        throw json::JsonError("executables", "too many entries");
    }
    std::set<std::string> paths;
    for (std::size_t index = 0; index < list.size(); ++index) {
        const std::string at = "executables[" + std::to_string(index) + "]";
        const json::Json& item = list[index];
        if (!item.is_object()) {
            throw json::JsonError(at, "not an object");
        }
        Executable entry;
        entry.path = requireNonEmpty(item, "path", at + ".path");
        if (entry.path.front() != '/') {
            throw json::JsonError(at + ".path", "not absolute");
        }
        // insert() gives false in `second` for a path already seen. One entry per path means that
        // executable() has a single digest to offer for it.
        if (!paths.insert(entry.path).second) {
            throw json::JsonError(at + ".path", "listed twice");
        }
        entry.sha256 = parseDigest(json::requireString(item, "sha256"), at + ".sha256");
        entry.identifier = requireNonEmpty(item, "identifier", at + ".identifier");
        manifest.executables.push_back(std::move(entry));
    }
    manifest.boundaryGroup = json::optionalString(value, "boundaryGroup");
    manifest.protectedFolder = json::optionalString(value, "protectedFolder");
    // The error names the absent half of the pair: with a group but no folder it reports
    // "protectedFolder", otherwise "boundaryGroup".
    if (manifest.boundaryGroup.has_value() != manifest.protectedFolder.has_value()) {
        throw json::JsonError(manifest.boundaryGroup ? "protectedFolder" : "boundaryGroup", "missing");
    }
    if (manifest.boundaryGroup && !isValidGroupName(*manifest.boundaryGroup)) {
        throw json::JsonError("boundaryGroup", "not a group name");
    }
    manifest.socketFolder = json::optionalString(value, "socketFolder");
    // The pair was checked above, so a group that is present here implies a protected folder too.
    if (manifest.socketFolder && !manifest.boundaryGroup) {
        throw json::JsonError("boundaryGroup", "missing");
    }
    for (const auto& [key, text] : {std::pair{"protectedFolder", &manifest.protectedFolder},
                                    std::pair{"socketFolder", &manifest.socketFolder}}) {
        if (!*text) {
            continue;
        }
        const std::filesystem::path folder(**text);
        // "/var/../x" fails because its normal form is "/x", and "/" fails as the root itself.
        // "/var/lib/quorvel/" is absolute and normal, but a trailing slash leaves no file name,
        // which the last test rejects.
        if (!folder.is_absolute() || folder.lexically_normal() != folder || folder == folder.root_path() ||
            !folder.has_filename()) {
            throw json::JsonError(key, "not an absolute, normal path below the root");
        }
    }
    return manifest;
}

std::optional<CodeIdentityManifest> CodeIdentityManifest::loadTrusted(const std::filesystem::path& path,
                                                                      std::string* reason) {
    const auto refuse = [&](std::string why) -> std::optional<CodeIdentityManifest> {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
        return std::nullopt;
    };
    // The checks below use this descriptor and not the path, so the file that is checked is the
    // file that is read, even if the path is replaced meanwhile. O_NOFOLLOW makes the open fail
    // when the last component is a symbolic link.
    const files::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd.isOpen()) {
        return refuse(std::string("cannot open: ") + std::strerror(errno));
    }
    struct ::stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return refuse("not a regular file");
    }
    if (!isRootOwnedAndProtected(info.st_uid, info.st_mode)) {
        return refuse("not owned by root or writable by others");
    }
    // Tested before the buffer is allocated, so the file's size cannot ask for more than
    // maximumSize; exactly 262144 bytes still pass.
    if (static_cast<std::uint64_t>(info.st_size) > maximumSize) {
        return refuse("too large");
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count =
            ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 means the file became shorter after fstat; a partial text is refused and
        // not parsed.
        if (count <= 0) {
            return refuse("cannot read");
        }
        done += static_cast<std::size_t>(count);
    }
    try {
        return fromJson(json::parse(text));
    } catch (const json::JsonError& failure) {
        return refuse(failure.path() + ": " + failure.reason());
    }
}

} // namespace quorvel::platform
