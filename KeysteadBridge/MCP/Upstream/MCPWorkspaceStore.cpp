#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;
namespace fs = std::filesystem;

namespace {

using Management = MCPManagementError::Case;

[[noreturn]] void fail(Management kind) {
    throw MCPManagementError(kind);
}

// A parsed workspace file may take this much memory; a 1 MiB file of tiny
// values stays well inside it.
constexpr std::size_t workspaceMemoryBudget = 64 * maximumMCPConfigFileSize;

struct ReferenceKind {
    std::string_view type;
    std::array<std::string_view, 2> fields;
};
constexpr std::array<ReferenceKind, 4> referenceKinds = {{
    {"password", {"password", "username"}},
    {"api-key", {"key", ""}},
    {"cert", {"certificate", "privateKey"}},
    {"note", {"content", ""}},
}};

std::vector<MCPUpstreamConfig> decodeEnvelope(std::string_view bytes) {
    try {
        const json::Json document = json::parse(bytes, workspaceMemoryBudget);
        json::requireObject(document);
        const std::int64_t version = json::requireInt64(document, "schemaVersion");
        const json::Json& workspace = json::requireObjectMember(document, "workspace");
        const std::string name = json::requireString(workspace, "name");
        const std::string folder = json::requireString(workspace, "quorvelFolder");
        std::vector<MCPUpstreamConfig> upstreams;
        if (const json::Json* entries = json::optionalArray(document, "mcpUpstreams")) {
            upstreams = json::readElements(*entries, "mcpUpstreams", decodeMCPUpstream);
        }
        if (version < 1 || version > 3 || name.empty() || folder.empty()) {
            fail(Management::invalidRequest);
        }
        return upstreams;
    } catch (const json::JsonError&) {
        // The decoder's message may quote the file; the caller learns only
        // that the file is not valid.
        fail(Management::invalidRequest);
    }
}

bool hasRepeatedToolName(const MCPUpstreamConfig& upstream) {
    std::set<std::string> names;
    return std::any_of(
        upstream.catalog.begin(), upstream.catalog.end(),
        [&](const MCPUpstreamToolDescriptor& tool) { return !names.insert(tool.name).second; });
}

int openFolder(int at, const char* name, bool followLink) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

} // namespace

MCPHeaderReference MCPHeaderReference::parse(std::string_view reference) {
    // The scheme exactly as written: the URL parser lower-cases it.
    if (!reference.starts_with("quorvel:")) {
        fail(Management::invalidRequest);
    }
    const std::optional<platform::URL> url = platform::URL::parse(reference);
    if (!url || url->scheme() != "quorvel" || !url->host() || url->user() || url->port() || url->fragment()) {
        fail(Management::invalidRequest);
    }
    const auto kind =
        std::find_if(referenceKinds.begin(), referenceKinds.end(),
                     [&](const ReferenceKind& candidate) { return candidate.type == *url->host(); });
    if (kind == referenceKinds.end()) {
        fail(Management::invalidRequest);
    }
    std::optional<std::string> folder;
    if (url->rawQuery()) {
        const std::optional<std::vector<platform::URLQueryItem>> items = url->queryItems();
        if (!items || items->size() > 1 || (items->size() == 1 && items->front().name != "folder")) {
            fail(Management::invalidRequest);
        }
        if (!items->empty()) {
            folder = items->front().value;
        }
    }
    const std::vector<std::string_view> parts = text::components(url->rawPath(), '/');
    if (parts.size() < 2 || parts.size() > 3 || !parts[0].empty()) {
        fail(Management::invalidRequest);
    }
    const std::optional<std::string> item = platform::percentDecode(parts[1]);
    if (!item || item->empty() || text::containsControlOrFormatCharacter(*item)) {
        fail(Management::invalidRequest);
    }
    const std::string field(parts.size() == 3 ? parts[2] : kind->fields[0]);
    if (field.empty() || std::find(kind->fields.begin(), kind->fields.end(), field) == kind->fields.end()) {
        fail(Management::invalidRequest);
    }
    return {std::string(kind->type), *item, field, folder};
}

MCPUpstreamSecretReferenceClassification classifyMCPSecretReference(std::string_view value) {
    using Classification = MCPUpstreamSecretReferenceClassification;
    if (!text::lowercased(value).starts_with("quorvel://")) {
        return Classification::notReference;
    }
    try {
        (void)MCPHeaderReference::parse(value);
        return Classification::permitted;
    } catch (const MCPManagementError&) {
        return Classification::invalidOrUnsupported;
    }
}

fs::path MCPWorkspaceStore::resolvedRoot(const fs::path& root) {
    return canonicalWorkspacePath(root.string());
}

fs::path MCPWorkspaceStore::workspaceFileURL(const fs::path& root) {
    const std::string resolved = resolvedRoot(root).string();
    const fs::path candidate = fs::path(resolved) / configFolder / configFileName;
    // A file that does not exist yet resolves as far as its folders do.
    const std::string target = canonicalWorkspacePath(candidate.string());
    if (!target.starts_with(resolved + "/")) {
        fail(Management::invalidRequest);
    }
    return candidate;
}

namespace {

// The workspace file under a root folder open already. Opened step by step
// and never through a link, so a link anywhere below the root, whether
// there before or swapped in at any moment, is refused instead of
// followed: no path check beforehand could add to that, and resolving the
// file's path as well cost every read of it a walk of every folder on the
// way.
std::string readFileUnderFolder(const platform::files::Descriptor& rootFolder) {
    if (!rootFolder.isOpen()) {
        throw std::system_error(errno, std::generic_category(), "open workspace folder");
    }
    const platform::files::Descriptor configFolderFD(
        openFolder(rootFolder.get(), std::string(MCPWorkspaceStore::configFolder).c_str(), false));
    if (!configFolderFD.isOpen()) {
        if (errno == ELOOP || errno == ENOTDIR) {
            fail(Management::invalidRequest);
        }
        throw std::system_error(errno, std::generic_category(), "open workspace folder");
    }
    MCPConfigRead read =
        readBoundedConfigFileAt(configFolderFD.get(), std::string(MCPWorkspaceStore::configFileName).c_str());
    if (read.bytes) {
        return std::move(*read.bytes);
    }
    if (read.failure == MCPConfigReadFailure::notRegularFile ||
        read.failure == MCPConfigReadFailure::tooLarge) {
        fail(Management::invalidRequest);
    }
    throw std::system_error(read.error != 0 ? read.error : EIO, std::generic_category(),
                            "read workspace file");
}

std::string readFileUnderResolvedRoot(const fs::path& resolved) {
    return readFileUnderFolder(platform::files::Descriptor(openFolder(AT_FDCWD, resolved.c_str(), false)));
}

// The folder at a path standardised already, open only when no part of the
// path is a link: such a path is its own resolved form, found without
// reading the links of every folder on the way as resolving it does.
// Closed when the path holds a link or the kernel cannot tell.
platform::files::Descriptor openLinkFree(const std::string& path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return platform::files::Descriptor(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

bool isStandardizedAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/' && standardizedPath(path) == path;
}

platform::files::Descriptor openLinkFreeFolder(std::string_view path) {
    if (!isStandardizedAbsolute(path)) {
        return platform::files::Descriptor(-1);
    }
    return openLinkFree(std::string(path), O_RDONLY | O_DIRECTORY);
}

} // namespace

// Not anonymous: a memo's state holds these.
namespace workspace_definition_memo {

// What tells one version of a workspace file from another without reading
// it: a file with the same device, inode, size and modification and change
// times holds the same bytes. The change time is the kernel's own, which no
// caller can set back.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A change later than a read yet within the same tick of the file system's
// clock would leave the times as they were: only a version already this
// old when it was looked at is kept, so any later change shows in them.
constexpr std::int64_t kSettledNanoseconds = 2'000'000'000;

struct LookedAt {
    FileVersion version;
    bool settled = false;
};

// The version of the workspace file under a root reached without a link,
// itself no link either: as readFileUnderFolder finds it, so no version is
// told for a file that read would refuse or find elsewhere.
std::optional<LookedAt> linkFreeVersion(std::string_view root) {
    if (!isStandardizedAbsolute(root)) {
        return std::nullopt;
    }
    const std::string file = std::string(root) + "/" + std::string(MCPWorkspaceStore::configFolder) + "/" +
                             std::string(MCPWorkspaceStore::configFileName);
    const platform::files::Descriptor found = openLinkFree(file, O_PATH);
    struct stat status {};
    if (!found.isOpen() || ::fstat(found.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const FileVersion version{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                              nanoseconds(status.st_ctim)};
    return LookedAt{version, nanoseconds(now) - version.changed >= kSettledNanoseconds};
}

// The definitions last read from each link-free root, by the version of its
// file they were read from.
struct KnownVersions {
    static constexpr std::size_t kMostRoots = 32;
    std::mutex mutex;
    std::map<std::string, std::pair<FileVersion, std::vector<MCPServerDefinition>>, std::less<>> roots;

    std::optional<std::vector<MCPServerDefinition>> find(std::string_view root, const FileVersion& version) {
        std::lock_guard lock(mutex);
        const auto found = roots.find(root);
        if (found == roots.end() || found->second.first != version) {
            return std::nullopt;
        }
        return found->second.second;
    }

    void keep(std::string_view root, const FileVersion& version,
              const std::vector<MCPServerDefinition>& definitions) {
        std::lock_guard lock(mutex);
        if (roots.size() >= kMostRoots && !roots.contains(root)) {
            roots.clear();
        }
        roots.insert_or_assign(std::string(root), std::pair(version, definitions));
    }
};

// The definitions of the workspace file last decoded.
struct DecodedWorkspace {
    std::string bytes;
    std::string root;
    std::vector<MCPServerDefinition> definitions;
};

struct LastDecodedWorkspace {
    std::mutex mutex;
    std::optional<DecodedWorkspace> last;

    std::vector<MCPServerDefinition> decode(std::string_view bytes, const fs::path& root) {
        {
            std::lock_guard lock(mutex);
            if (last && last->bytes == bytes && last->root == root.native()) {
                return last->definitions;
            }
        }
        std::vector<MCPServerDefinition> out = MCPWorkspaceStore::definitions(bytes, root);
        std::lock_guard lock(mutex);
        last = DecodedWorkspace{std::string(bytes), root.native(), out};
        return out;
    }
};

} // namespace workspace_definition_memo

std::optional<std::string> MCPWorkspaceStore::outlineLack(std::string_view text) {
    const auto parsed = platform::json::tryParse(std::string(text));
    if (!parsed || !parsed->is_object()) {
        return std::string("does not hold a JSON object");
    }
    std::vector<std::string> missing;
    if (!parsed->contains("schemaVersion") || !parsed->at("schemaVersion").is_number_integer()) {
        missing.emplace_back("\"schemaVersion\" (a number, as 3)");
    }
    const auto workspace = parsed->find("workspace");
    if (workspace == parsed->end() || !workspace->is_object()) {
        missing.emplace_back("\"workspace\" (an object with \"name\" and \"quorvelFolder\")");
    } else {
        for (const char* member : {"name", "quorvelFolder"}) {
            if (!workspace->contains(member) || !workspace->at(member).is_string()) {
                missing.push_back("\"workspace\".\"" + std::string(member) + "\" (text)");
            }
        }
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    std::string said = "has no ";
    for (std::size_t index = 0; index < missing.size(); ++index) {
        said += (index == 0 ? "" : index + 1 == missing.size() ? " and no " : ", no ") + missing[index];
    }
    return said;
}

std::string MCPWorkspaceStore::readWorkspaceFile(const fs::path& root) {
    return readFileUnderResolvedRoot(resolvedRoot(root));
}

std::vector<MCPServerDefinition> MCPWorkspaceStore::loadDefinitions(const fs::path& root) {
    const fs::path resolved = resolvedRoot(root);
    const std::string bytes = readFileUnderResolvedRoot(resolved);
    return definitions(bytes, resolved);
}

struct MCPWorkspaceDefinitionMemo::State {
    workspace_definition_memo::KnownVersions known;
    workspace_definition_memo::LastDecodedWorkspace decoded;
};

MCPWorkspaceDefinitionMemo::MCPWorkspaceDefinitionMemo() : state_(std::make_unique<State>()) {}

MCPWorkspaceDefinitionMemo::~MCPWorkspaceDefinitionMemo() = default;

std::vector<MCPServerDefinition> MCPWorkspaceStore::definitions(std::string_view bytes,
                                                                const fs::path& root) {
    return decodeDefinitions(bytes, root);
}

std::vector<MCPServerDefinition> MCPWorkspaceStore::decodeDefinitions(std::string_view bytes,
                                                                      const fs::path& root) {
    if (bytes.size() > maximumMCPConfigFileSize) {
        fail(Management::invalidRequest);
    }
    const std::vector<MCPUpstreamConfig> upstreams = decodeEnvelope(bytes);
    if (upstreams.empty()) {
        return {};
    }
    MCPUpstreamValidator::validateCatalogSizes(upstreams);
    const std::string workspacePath = standardizedPath(root.string());
    std::set<std::string> seen;
    std::vector<MCPServerDefinition> out;
    for (const MCPUpstreamConfig& upstream : upstreams) {
        if (!MCPUpstreamValidator::isValidName(upstream.name)) {
            fail(Management::invalidRequest);
        }
        if (!seen.insert(text::lowercased(upstream.name)).second) {
            fail(Management::duplicateServerNames);
        }
        MCPUpstreamValidator::validate(upstream, classifyMCPSecretReference);
        if (hasRepeatedToolName(upstream)) {
            fail(Management::invalidRequest);
        }
        out.push_back({{workspacePath, upstream.name}, upstream, revision(upstream)});
    }
    return out;
}

MCPServerDefinition MCPWorkspaceStore::definition(std::string_view workspacePath,
                                                  std::string_view upstreamName) {
    MCPWorkspaceDefinitionMemo once;
    return definition(workspacePath, upstreamName, once);
}

MCPServerDefinition MCPWorkspaceStore::definition(std::string_view workspacePath,
                                                  std::string_view upstreamName,
                                                  MCPWorkspaceDefinitionMemo& memo) {
    using workspace_definition_memo::LookedAt;
    MCPWorkspaceDefinitionMemo::State& kept = *memo.state_;
    // Only a root that resolves to the path asked for can hold the
    // definition; one without links does so without being resolved. Its
    // file's version is looked at before the file is read, so a change
    // between the two only makes the next look read the file again.
    const std::optional<LookedAt> version = workspace_definition_memo::linkFreeVersion(workspacePath);
    std::optional<std::vector<MCPServerDefinition>> loaded;
    if (version && version->settled) {
        loaded = kept.known.find(workspacePath, version->version);
    }
    if (!loaded) {
        platform::files::Descriptor linkFree = openLinkFreeFolder(workspacePath);
        if (linkFree.isOpen()) {
            loaded = kept.decoded.decode(readFileUnderFolder(linkFree), fs::path(workspacePath));
            if (version && version->settled) {
                kept.known.keep(workspacePath, version->version, *loaded);
            }
        } else {
            const fs::path resolved = resolvedRoot(fs::path(workspacePath));
            loaded = kept.decoded.decode(readFileUnderResolvedRoot(resolved), resolved);
        }
    }
    for (MCPServerDefinition& found : *loaded) {
        if (found.identity.workspacePath == workspacePath && found.identity.upstreamName == upstreamName) {
            return std::move(found);
        }
    }
    fail(Management::notFound);
}

std::optional<MCPWorkspaceStore::DuplicateRepair>
MCPWorkspaceStore::analyzeDuplicateServerNames(std::string_view bytes, const fs::path& root) {
    try {
        (void)definitions(bytes, root);
        return std::nullopt;
    } catch (const MCPManagementError& error) {
        if (error.kind() != Management::duplicateServerNames) {
            throw;
        }
    }
    json::Json document = json::parse(bytes, workspaceMemoryBudget);
    const auto upstreams = document.is_object() ? document.find("mcpUpstreams") : document.end();
    if (!document.is_object() || document.empty() || upstreams == document.end() || !upstreams->is_array()) {
        fail(Management::invalidRequest);
    }
    json::Json kept = json::Json::array();
    std::map<std::string, std::size_t> indexOf;
    std::vector<std::string> removed;
    const auto comparable = [](json::Json entry) {
        entry.erase("name");
        entry.erase("catalogCapturedAt");
        return entry;
    };
    for (const json::Json& entry : *upstreams) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
            fail(Management::invalidRequest);
        }
        const std::string name = jsonText(entry["name"]);
        const std::string key = text::lowercased(name);
        const auto earlier = indexOf.find(key);
        if (earlier == indexOf.end()) {
            indexOf.emplace(key, kept.size());
            kept.push_back(entry);
        } else if (comparable(kept[earlier->second]) == comparable(entry)) {
            removed.push_back(name);
        } else {
            fail(Management::duplicateServerNames);
        }
    }
    *upstreams = std::move(kept);
    DuplicateRepair repair{clientJSONText(document), std::move(removed)};
    (void)definitions(repair.replacement, root);
    return repair;
}

std::string MCPWorkspaceStore::serverID(const MCPServerIdentity& identity) {
    return mcpStableID(identity.workspacePath, identity.upstreamName);
}

std::string MCPWorkspaceStore::revision(const MCPUpstreamConfig& upstream) {
    return sha256Hex(json::canonicalJson(encodeMCPUpstream(upstream)));
}

} // namespace quorvel
