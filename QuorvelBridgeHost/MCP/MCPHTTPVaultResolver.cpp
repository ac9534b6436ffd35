/*
 * Pins each credential header to one vault entry by id and metadata fingerprint, and later
 * releases the value only if resolving the same header again gives an equal item. resolveItems
 * reloads the vault once and checks its headers against the loaded lists; resolve takes that same
 * path, then reads from those lists by id. Lookups that fail are denied, changed items are stale,
 * and kinds or values unfit for a header are invalidRequest. The source and the clock are held by
 * reference and must outlive the resolver.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPVaultResolver.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "KeysteadCore/Vault/VaultItemCommon.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace quorvel {

namespace json = platform::json;

namespace {

using Management = MCPManagementError::Case;

// Both resolveItem and resolve branch on these names, so a new kind needs a branch in each.
constexpr std::string_view apiKeyType = "api-key";
constexpr std::string_view passwordType = "password";
constexpr std::string_view noteType = "note";

[[noreturn]] void failResolving(Management kind) {
    throw MCPManagementError(kind);
}

const std::string& labelOf(const PasswordMetadata& entry) {
    return entry.name;
}
const std::string& labelOf(const APIKeyMetadata& entry) {
    return entry.name;
}
const std::string& labelOf(const SecureNoteMetadata& entry) {
    return entry.title;
}

// Identifiers are ASCII; a letter outside it never matches one.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // Giving both end iterators makes the lengths count too, so a prefix of an identifier does not
    // match. The hand-written lowering keeps the result independent of the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Notes have no expiry members, so code touching those must sit behind `if constexpr`; a plain
// `if` would not compile for them.
template <class Metadata>
constexpr bool hasExpiry = !std::is_same_v<Metadata, SecureNoteMetadata>;

// By identifier in any letter case, or by the exact name; the folder, when
// the reference gives one, exactly, no folder counting as "".
template <class Metadata>
bool isNamedBy(const Metadata& entry, const MCPHeaderReference& reference) {
    const bool named = equalsIgnoringASCIICase(reference.item, entry.id().uppercaseString()) ||
                       reference.item == labelOf(entry);
    // A reference without a folder looks in every folder, so entries named "Deploy" in two folders
    // both match and resolveIn refuses them. Giving the folder tells them apart.
    return named && (!reference.folder || entry.common.folderPath.value_or("") == *reference.folder);
}

template <class Metadata>
std::string fingerprint(const Metadata& entry) {
    // Only metadata is hashed, never the secret, so a new secret value changes the fingerprint
    // only if some metadata changes along with it.
    json::Json object = entry.toJson();
    // The record's own keys, with its dates rewritten as numbers.
    entry.common.writeJson(object, json::DateCoding::secondsSinceReferenceDate);
    if constexpr (hasExpiry<Metadata>) {
        writeVaultItemExpiry(object, entry.expiresAt, entry.autoDestroyOnExpiry,
                             json::DateCoding::secondsSinceReferenceDate);
    }
    return sha256Hex(json::dump(object));
}

template <class Metadata>
MCPHTTPResolvedItem resolveIn(const std::vector<Metadata>& entries, const MCPUpstreamCredentialHeader& header,
                              const MCPHeaderReference& reference, platform::Date now) {
    // No tie-break: a reference that could mean two entries means neither.
    const Metadata* match = nullptr;
    // The scan goes on after a match, since only a full pass shows that there is no second one.
    // Ambiguity is judged before the later checks, so two entries of one name are denied even if
    // just one is enabled for command-line access.
    for (const Metadata& entry : entries) {
        if (isNamedBy(entry, reference)) {
            if (match != nullptr) {
                failResolving(Management::denied);
            }
            match = &entry;
        }
    }
    // The null test must come first. A missing entry and one not enabled give the same error, so
    // the answer does not reveal which it was.
    if (match == nullptr || !match->common.isCliEnabled) {
        failResolving(Management::denied);
    }
    if constexpr (hasExpiry<Metadata>) {
        // An entry expiring exactly at `now` already counts as expired.
        if (match->expiresAt && *match->expiresAt <= now) {
            failResolving(Management::denied);
        }
    }
    return {header, match->id(), reference.type, reference.field, labelOf(*match), fingerprint(*match)};
}

// The reference points into the given list, so it must not be used after a reload that replaces
// that list.
template <class Metadata>
const Metadata& entryWithID(const std::vector<Metadata>& entries, const platform::Uuid& id) {
    for (const Metadata& entry : entries) {
        if (entry.id() == id) {
            return entry;
        }
    }
    failResolving(Management::denied);
}

} // namespace

std::vector<MCPHTTPResolvedItem>
MCPHTTPVaultResolver::resolveItems(const std::vector<MCPUpstreamCredentialHeader>& headers) {
    std::vector<MCPHTTPResolvedItem> items;
    if (headers.empty()) {
        return items;
    }
    // One reload before the loop lets all the headers be checked against the same loaded vault.
    repository_.reload();
    items.reserve(headers.size());
    for (const MCPUpstreamCredentialHeader& header : headers) {
        items.push_back(resolveItem(header));
    }
    return items;
}

MCPHTTPResolvedItem MCPHTTPVaultResolver::resolveItem(const MCPUpstreamCredentialHeader& header) {
    const MCPHeaderReference reference = MCPHeaderReference::parse(header.reference);
    const platform::Date now = clock_.now();
    if (reference.type == apiKeyType) {
        return resolveIn(repository_.apiKeys(), header, reference, now);
    }
    if (reference.type == passwordType) {
        return resolveIn(repository_.passwords(), header, reference, now);
    }
    if (reference.type == noteType) {
        return resolveIn(repository_.notes(), header, reference, now);
    }
    // Certificates parse as references but have no value a header could
    // carry.
    failResolving(Management::invalidRequest);
}

platform::SecretBytes MCPHTTPVaultResolver::resolve(const MCPHTTPResolvedItem& item) {
    // Going through resolveItems rather than resolveItem is what forces the reload. If an entry
    // referenced by identifier was renamed, its label and fingerprint differ and the item is
    // stale; if the reference now finds nothing, denied is thrown before the comparison.
    if (resolveItems({item.header}).front() != item) {
        failResolving(Management::stale);
    }
    platform::SecretBytes value;
    // The lists are the ones just reloaded, so the id found here belongs to the entry that was
    // compared.
    if (item.type == passwordType) {
        const PasswordMetadata& entry = entryWithID(repository_.passwords(), item.id);
        // The user name is metadata: no secret is read for it.
        value = item.field == "username" ? platform::SecretBytes(entry.username)
                                         : repository_.password(entry).password;
    } else if (item.type == apiKeyType) {
        value = repository_.apiKey(entryWithID(repository_.apiKeys(), item.id)).key;
    } else if (item.type == noteType) {
        value = repository_.note(entryWithID(repository_.notes(), item.id)).content;
    } else {
        failResolving(Management::invalidRequest);
    }
    // Checked after all the branches, so it covers the user name as well as the secrets. Bytes
    // that are not UTF-8 are refused, not replaced.
    if (!platform::text::isValidUTF8(value.view())) {
        failResolving(Management::invalidRequest);
    }
    return value;
}

// The revision overloads expose the same fingerprint resolveIn stores, so the two can be compared
// directly.
std::string MCPHTTPVaultResolver::revision(const PasswordMetadata& metadata) {
    return fingerprint(metadata);
}

std::string MCPHTTPVaultResolver::revision(const APIKeyMetadata& metadata) {
    return fingerprint(metadata);
}

std::string MCPHTTPVaultResolver::revision(const SecureNoteMetadata& metadata) {
    return fingerprint(metadata);
}

} // namespace quorvel
