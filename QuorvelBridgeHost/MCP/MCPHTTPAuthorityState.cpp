/*
 * Converts the authority's record to and from JSON and moves ended grants out of the live list
 * into a bounded history. Decoding throws on a wrong shape, while the version number is carried
 * through as read, without comparison to currentVersion. Sweeping and revoking share one helper,
 * which splits the grants in a single pass and hands the ended summaries to appendToHistory. The
 * encoder and decoder must agree on key names and on the date form of pending events.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityState.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using State = MCPHTTPAuthorityState;

namespace {

State::Association decodeAssociation(const json::Json& value) {
    json::requireObject(value, "association");
    State::Association association;
    association.principal = json::readObjectMember(value, "principal", decodeMCPHTTPPrincipal);
    const std::vector<std::uint8_t> digest = json::requireBase64(value, "digest");
    // The copy below writes into a fixed 32-byte array, so the length must match first: 33 bytes
    // would run past its end, and 31 would leave a zero byte that looks like part of the digest.
    if (digest.size() != association.digest.size()) {
        throw json::JsonError("digest", "expected 32 bytes");
    }
    std::copy(digest.begin(), digest.end(), association.digest.begin());
    association.enrollmentID = json::optionalUuid(value, "enrollmentID");
    return association;
}

json::Json encodeAssociation(const State::Association& association) {
    json::Json out = json::Json::object();
    out["principal"] = encodeMCPHTTPPrincipal(association.principal);
    out["digest"] = json::base64Value(association.digest);
    // An association without an enrollment has no such key at all, rather than a null one.
    if (association.enrollmentID) {
        out["enrollmentID"] = json::uuidValue(*association.enrollmentID);
    }
    return out;
}

State::Grant decodeGrant(const json::Json& value) {
    json::requireObject(value, "grant");
    return {json::readObjectMember(value, "summary", decodeMCPHTTPGrantSummary),
            json::readArrayMember(value, "items", decodeMCPHTTPResolvedItem)};
}

json::Json encodeGrant(const State::Grant& grant) {
    json::Json items = json::Json::array();
    for (const MCPHTTPResolvedItem& item : grant.items) {
        items.push_back(encodeMCPHTTPResolvedItem(item));
    }
    json::Json out = json::Json::object();
    out["summary"] = encodeMCPHTTPGrantSummary(grant.summary);
    out["items"] = std::move(items);
    return out;
}

// Fixes the date coding so the function fits readArrayMember. It must stay the coding that
// encodeMCPHTTPAuthorityState passes to toJson, or stored dates would be read in another form.
MCPHTTPGrantAuditEvent decodeStoredEvent(const json::Json& value) {
    return MCPHTTPGrantAuditEvent::fromJson(value, json::DateCoding::secondsSinceReferenceDate);
}

} // namespace

void State::appendToHistory(const std::vector<MCPHTTPGrantSummary>& summaries) {
    // Leaving early keeps an absent history absent. Otherwise a sweep that ends nothing would turn
    // it into an empty list and change both the encoded record and equality.
    if (summaries.empty()) {
        return;
    }
    std::vector<MCPHTTPGrantSummary> all = history.value_or(std::vector<MCPHTTPGrantSummary>{});
    all.insert(all.end(), summaries.begin(), summaries.end());
    // The oldest entries sit at the front and go first: 510 stored plus 5 new make 515, so 3 are
    // erased. Without the size test, a shorter list would put the end of the erased range before
    // its beginning.
    if (all.size() > maximumHistory) {
        all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(maximumHistory));
    }
    history = std::move(all);
}

namespace {

// Ended grants leave in stored order, and the rest keep theirs.
void endGrants(State& state, const std::function<bool(const State::Grant&)>& matches,
               std::optional<platform::Date> revokedAt) {
    std::vector<MCPHTTPGrantSummary> ended;
    std::vector<State::Grant> kept;
    for (State::Grant& grant : state.grants) {
        if (matches(grant)) {
            // Without a date the summary keeps whatever revokedAt it had, so a grant that merely
            // ran out is not marked as revoked.
            if (revokedAt) {
                grant.summary.revokedAt = revokedAt;
            }
            // Only the summary survives; the grant's resolved items are dropped with it.
            ended.push_back(grant.summary);
        } else {
            kept.push_back(std::move(grant));
        }
    }
    state.grants = std::move(kept);
    state.appendToHistory(ended);
}

} // namespace

void State::sweepExpired(platform::Date now, bool setRevocationDate) {
    // The bound is inclusive: with now at 100, a grant expiring at 100 ends and one expiring at
    // 101 stays.
    endGrants(
        *this, [now](const Grant& grant) { return grant.summary.expiresAt <= now; },
        setRevocationDate ? std::optional(now) : std::nullopt);
}

void State::revokeGrants(platform::Date now, const std::function<bool(const Grant&)>& matches) {
    // Expiry is not looked at here, so a matching grant that has already expired also gets `now`
    // as its revokedAt unless sweepExpired took it out beforehand.
    endGrants(*this, matches, now);
}

MCPHTTPAuthorityState decodeMCPHTTPAuthorityState(const json::Json& value) {
    json::requireObject(value, "MCPHTTPAuthorityState");
    State state;
    state.version = json::requireInt64(value, "version");
    state.associations = json::readArrayMember(value, "associations", decodeAssociation);
    state.grants = json::readArrayMember(value, "grants", decodeGrant);
    // These last two members may be missing and then stay unset; the members above are read as
    // required ones.
    state.history = json::readOptionalArrayMember(value, "history", decodeMCPHTTPGrantSummary);
    state.pendingAudit = json::readOptionalArrayMember(value, "pendingAudit", decodeStoredEvent);
    return state;
}

json::Json encodeMCPHTTPAuthorityState(const State& state) {
    json::Json associations = json::Json::array();
    for (const State::Association& association : state.associations) {
        associations.push_back(encodeAssociation(association));
    }
    json::Json grants = json::Json::array();
    for (const State::Grant& grant : state.grants) {
        grants.push_back(encodeGrant(grant));
    }
    json::Json out = json::Json::object();
    out["version"] = state.version;
    out["associations"] = std::move(associations);
    out["grants"] = std::move(grants);
    // A present but empty history is written as an empty array, whereas an empty pendingAudit
    // below is left out. The latter therefore comes back unset, which operator== tells apart from
    // empty.
    if (state.history) {
        json::Json history = json::Json::array();
        for (const MCPHTTPGrantSummary& summary : *state.history) {
            history.push_back(encodeMCPHTTPGrantSummary(summary));
        }
        out["history"] = std::move(history);
    }
    if (state.pendingAudit && !state.pendingAudit->empty()) {
        json::Json pending = json::Json::array();
        for (const MCPHTTPGrantAuditEvent& event : *state.pendingAudit) {
            pending.push_back(event.toJson(json::DateCoding::secondsSinceReferenceDate));
        }
        out["pendingAudit"] = std::move(pending);
    }
    return out;
}

MCPHTTPGrantAuditEvent makeMCPHTTPGrantAuditEvent(const platform::Uuid& id, const platform::Uuid& grantID,
                                                  platform::Date recordedAt, std::string_view reason,
                                                  const MCPHTTPGrantSummary& grant) {
    // The values are passed by position, and id and grantID share a type, so swapping them would
    // still compile.
    const MCPHTTPAssociationBinding& binding = grant.principal.binding;
    return {id,
            grantID,
            recordedAt,
            std::string(reason),
            binding.serverID,
            binding.identity.upstreamName,
            binding.identity.workspacePath,
            std::string(rawValue(binding.client)),
            grant.sessionID,
            grant.expiresAt};
}

} // namespace quorvel
