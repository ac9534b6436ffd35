/*
 * Reads a grant snapshot reply straight from its text, with tables that pair each JSON key with
 * the reader for its field. The envelope reader hands the payload to readPayload, which passes
 * both lists to readGrants; that cuts a list into one text per grant and has readGrant read them
 * in parallel runs. Anything unexpected throws NotPlain, which abandons the whole attempt instead
 * of yielding a partial result. The folder and resource scopes have readers of their own because
 * their meaning depends on more than one member.
 */
#include "Quorvel/AccessCenter/GrantSnapshotReplyReader.hpp"

#include "KeysteadWire/Envelope/PlainReplyReader.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Files/InParts.hpp"
#include "Platform/Files/Json.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace quorvel {

namespace {

using namespace plain;
using Fields = AgentJITGrant::Fields;

// A member the generic decoder reads from its own text; any failure of
// that read gives the whole document up, so the generic decoder of the
// document reports it as it would.
template <class Value>
Value readGenerically(Scanner& in, Value (*fromJson)(const Json&)) {
    // Failures derived from std::exception, whether from parsing or from converting, become
    // NotPlain here; anything else thrown passes through unchanged.
    const std::string_view text = in.valueText();
    try {
        return fromJson(platform::json::parse(text));
    } catch (const std::exception&) {
        throw NotPlain{};
    }
}

// The flag in a row says whether the key must be present, so a caller with nothing but a
// processName is accepted. The number given to byKey is the count of rows and has to change with
// them.
constexpr auto fingerprintMembers = byKey<AgentJITCallerFingerprint, 10>({{
    {"processName", true, text<&AgentJITCallerFingerprint::processName>},
    {"bundleIdentifier", false, optionalText<&AgentJITCallerFingerprint::bundleIdentifier>},
    {"signingTeamId", false, optionalText<&AgentJITCallerFingerprint::signingTeamId>},
    {"signingIdentity", false, optionalText<&AgentJITCallerFingerprint::signingIdentity>},
    {"parentProcessName", false, optionalText<&AgentJITCallerFingerprint::parentProcessName>},
    {"parentBundleIdentifier", false, optionalText<&AgentJITCallerFingerprint::parentBundleIdentifier>},
    {"hostProcessName", false, optionalText<&AgentJITCallerFingerprint::hostProcessName>},
    {"hostBundleIdentifier", false, optionalText<&AgentJITCallerFingerprint::hostBundleIdentifier>},
    {"sessionScope", false, optionalText<&AgentJITCallerFingerprint::sessionScope>},
    {"workingDirectory", false, optionalText<&AgentJITCallerFingerprint::workingDirectory>},
}});

// The folder scope as written, before its kind and path are judged.
struct FolderScopeText {
    std::string kind;
    std::optional<std::string> path;
};

constexpr auto folderScopeMembers = byKey<FolderScopeText, 2>({{
    {"kind", true, text<&FolderScopeText::kind>},
    {"path", false, optionalText<&FolderScopeText::path>},
}});

// The top level ignores any path; a folder needs one that normalises to
// something.
AgentJITFolderScope readFolderScope(Scanner& in) {
    FolderScopeText scope;
    readRecord(in, scope, folderScopeMembers);
    if (scope.kind == "root") {
        return AgentJITFolderScope::root();
    }
    // For example, {"kind":"folder"} gives up for want of a path, as does any kind other than the
    // two known ones, while {"kind":"root","path":"x"} has already returned the root above.
    if (scope.kind != "folder" || !scope.path) {
        throw NotPlain{};
    }
    auto normal = VaultFolderPath::normalized(*scope.path);
    if (!normal) {
        throw NotPlain{};
    }
    return AgentJITFolderScope::folder(std::move(*normal));
}

// Holds both members until the record is complete, because the keys may come in either order and
// AgentJITItemIdentity::stored takes them together.
struct IdentityText {
    std::string type;
    platform::Uuid id;
};

constexpr auto identityMembers = byKey<IdentityText, 2>({{
    {"id", true, identifier},
    {"type", true, text<&IdentityText::type>},
}});

// The enumeration's coding: one key naming the case, whose object holds
// the case's value under "_0" beside keys nobody reads.
AgentJITResourceScope readResourceScope(Scanner& in) {
    // The optional is both the result and the mark that a case has been seen. A second case key
    // finds it filled and gives up; an empty object leaves it empty and gives up after the loop.
    std::optional<AgentJITResourceScope> scope;
    in.members([&](std::string_view key) {
        if (scope) {
            throw NotPlain{};
        }
        const bool items = key == "items";
        if (!items && key != "folder") {
            throw NotPlain{};
        }
        bool read = false;
        in.members([&](std::string_view member) {
            if (member != "_0") {
                in.skipValue(1);
                return;
            }
            // Marks "_0" as seen and gives up on a second one. The test after the loop then tells
            // a missing value from an empty one: {"items":{"_0":[]}} is a scope with no items, but
            // {"items":{}} is refused.
            once(read);
            if (items) {
                AgentJITResourceScope::Items named;
                in.elements([&] {
                    IdentityText identity;
                    readRecord(in, identity, identityMembers);
                    named.insert(AgentJITItemIdentity::stored(std::move(identity.type), identity.id));
                });
                scope = AgentJITResourceScope{std::move(named)};
            } else {
                scope = AgentJITResourceScope{readFolderScope(in)};
            }
        });
        if (!read) {
            throw NotPlain{};
        }
    });
    if (!scope) {
        throw NotPlain{};
    }
    return std::move(*scope);
}

constexpr auto itemReferenceMembers = byKey<AgentJITGrantItemReference, 4>({{
    {"type", true, text<&AgentJITGrantItemReference::type>},
    {"id", true, text<&AgentJITGrantItemReference::id>},
    {"name", true, text<&AgentJITGrantItemReference::name>},
    {"folderPath", false, optionalText<&AgentJITGrantItemReference::folderPath>},
}});

// Rows flagged false leave their field as Fields initialises it when the key is absent. The
// lambdas serve fields that need a nested record, a list or a conversion, and each writes straight
// into the Fields being filled.
constexpr auto grantMembers = byKey<Fields, 15>({{
    {"id", true, identifier},
    {"agentName", true, text<&Fields::agentName>},
    {"callerFingerprint", true,
     [](Scanner& in, Fields& f) { readRecord(in, f.callerFingerprint, fingerprintMembers); }},
    {"folderScope", true, [](Scanner& in, Fields& f) { f.folderScope = readFolderScope(in); }},
    {"resourceScope", false, [](Scanner& in, Fields& f) { f.resourceScope = readResourceScope(in); }},
    {"capabilities", true,
     [](Scanner& in, Fields& f) {
         in.elements([&] { f.capabilities.insert(in.rawValue(agentJITCapabilityFromRawValue)); });
     }},
    {"createdAt", true, date<&Fields::createdAt>},
    {"expiresAt", true, date<&Fields::expiresAt>},
    {"revokedAt", false, [](Scanner& in, Fields& f) { f.revokedAt = in.date(); }},
    {"lastUsedAt", false, [](Scanner& in, Fields& f) { f.lastUsedAt = in.date(); }},
    {"requestedItems", false,
     [](Scanner& in, Fields& f) {
         // The element is appended first and then filled in place. If reading it throws, the
         // half-filled entry goes away with the whole Fields object, so it never reaches a grant.
         in.elements([&] { readRecord(in, f.requestedItems.emplace_back(), itemReferenceMembers); });
     }},
    {"agentRuntimeContext", false,
     [](Scanner& in, Fields& f) {
         f.agentRuntimeContext = readGenerically(in, AgentRuntimeContext::fromJson);
     }},
    {"approvedBy", true, text<&Fields::approvedBy>},
    {"environmentScope", false,
     [](Scanner& in, Fields& f) {
         f.environmentScope = readGenerically(in, EnvironmentAccessScope::fromJson);
     }},
    {"mcpUpstreamCommand", false, optionalText<&Fields::mcpUpstreamCommand>},
}});

// Reads one grant with a Scanner of its own over that grant's text, so parallel runs share no
// reading position. The grant is made only once the record has been read and finish has passed.
AgentJITGrant readGrant(std::string_view text) {
    Scanner in(text);
    Fields fields;
    readRecord(in, fields, grantMembers);
    in.finish();
    return AgentJITGrant::make(std::move(fields));
}

// Ten thousand grants are found by a pass over their strings and brackets
// in pieces at once, then read in up to eight runs at once, each straight
// into its place; a grant the reader gives up gives the whole document up,
// as when read one after another.
void readGrants(Scanner& in, std::vector<AgentJITGrant>& out) {
    // A quarter of a megabyte of text is worth a piece of its own.
    const std::vector<std::string_view> texts =
        in.elementTextsInParts(platform::partsFor(in.remaining(), 1 << 18, 8));
    // The texts are views into the reply, not copies, so the document has to stay alive until
    // every run below has ended.
    out.clear();
    const std::size_t parts = platform::partsFor(texts.size(), 1024, 8);
    platform::reserveTouchedInParts(out, texts.size(), parts);
    // All places exist before the runs start. Each run then assigns only to its own elements and
    // the vector never grows meanwhile, which is why no lock is needed and the grants keep the
    // order of the document.
    out.resize(texts.size());
    platform::runInParts(parts, [&](std::size_t part) {
        // Each part ends where the next begins, so no text is missed or read twice even when the
        // division leaves a remainder. For example, 2500 texts in three parts would split at 0,
        // 833, 1666 and 2500.
        const std::size_t end = texts.size() * (part + 1) / parts;
        for (std::size_t index = texts.size() * part / parts; index < end; ++index) {
            out[index] = readGrant(texts[index]);
        }
    });
}

void readPayload(Scanner& in, AgentJITGrantSnapshotPayload& payload) {
    bool active = false;
    bool history = false;
    in.members([&](std::string_view key) {
        if (key == "active") {
            once(active);
            readGrants(in, payload.active);
        } else if (key == "history") {
            once(history);
            readGrants(in, payload.history);
        } else {
            in.skipValue(1);
        }
    });
    // Both lists must be present, though either may be empty: a payload with only "active" gives
    // up rather than passing for one without history.
    if (!active || !history) {
        throw NotPlain{};
    }
}

} // namespace

// A refusal by the bridge also comes back as none, so it is the generic decoder that turns it into
// an error for the caller.
std::optional<BridgeResponse<AgentJITGrantSnapshotPayload>>
readPlainGrantSnapshotReply(std::string_view document) {
    return plain::readReply<AgentJITGrantSnapshotPayload>(document, readPayload);
}

} // namespace quorvel
