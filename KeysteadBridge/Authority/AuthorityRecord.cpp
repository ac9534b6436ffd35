/*
 * Turns authority records and the envelope holding them into JSON and back, and decides whether a
 * record may still be used. Decoding checks only that members are present and of the right form;
 * the lifecycle rules are applied when validateUsable runs, which starts from isWellFormed. An
 * envelope encodes and decodes its list through the record's own functions, and both directions
 * name record types through one table, so writing and reading cannot drift apart.
 */
#include "KeysteadBridge/Authority/AuthorityRecord.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include <array>
#include <utility>

namespace quorvel {

namespace json = platform::json;

namespace {

// A type added to the enum needs an entry here too: without one, rawValue gives an empty text and
// authorityRecordTypeFromRawValue can never return that type.
constexpr std::array<std::pair<AuthorityRecordType, std::string_view>, 6> typeNames{{
    {AuthorityRecordType::agentJITGrant, "agentJITGrant"},
    {AuthorityRecordType::automationCredential, "automationCredential"},
    {AuthorityRecordType::executionLease, "executionLease"},
    {AuthorityRecordType::sshJITGrant, "sshJITGrant"},
    {AuthorityRecordType::sshJITPendingRequest, "sshJITPendingRequest"},
    {AuthorityRecordType::terminalPairing, "terminalPairing"},
}};

} // namespace

std::string_view rawValue(AuthorityRecordType type) noexcept {
    for (const auto& [candidate, text] : typeNames) {
        if (candidate == type) {
            return text;
        }
    }
    // Reached only for a value that the table does not list.
    return "";
}

std::optional<AuthorityRecordType> authorityRecordTypeFromRawValue(std::string_view text) noexcept {
    for (const auto& [type, name] : typeNames) {
        if (name == text) {
            return type;
        }
    }
    return std::nullopt;
}

// Each text must stay a string literal, because what() hands out data() as a C string and so
// relies on the terminating zero and on static lifetime.
std::string_view AuthorityStoreError::description() const noexcept {
    switch (kind_) {
    case Case::incompatibleVersion:
        return "The authority store has an unsupported version.";
    case Case::storageFailure:
        return "The authority store could not be read or written.";
    case Case::missing:
        return "The authority record does not exist.";
    case Case::duplicate:
        return "An authority record with this identifier exists.";
    case Case::corruptRecord:
        return "The authority store holds a damaged record.";
    case Case::expired:
        return "The authority record has expired.";
    case Case::revoked:
        return "The authority record was revoked.";
    case Case::consumed:
        return "The authority record has no uses left.";
    case Case::bindingMismatch:
        return "The authority record is bound to something else.";
    }
    return "";
}

// A record with all its uses consumed is still well-formed: with maximumUses 3, consumedUses may
// be 0 to 3, while 4 or -1 marks damage. Expiry equal to creation fails as well.
bool AuthorityRecord::isWellFormed() const noexcept {
    return expiresAt > createdAt && maximumUses >= 1 && consumedUses >= 0 && consumedUses <= maximumUses &&
           !bindingDigest.empty();
}

// The order decides which error a caller sees when several apply: a record both revoked and
// expired reports revoked.
void AuthorityRecord::validateUsable(platform::Date now) const {
    using Case = AuthorityStoreError::Case;
    if (!isWellFormed()) {
        throw AuthorityStoreError(Case::corruptRecord);
    }
    if (revokedAt) {
        throw AuthorityStoreError(Case::revoked);
    }
    // The expiry instant itself is already too late: a record expiring at 12:00:00 fails when now
    // is 12:00:00.
    if (expiresAt <= now) {
        throw AuthorityStoreError(Case::expired);
    }
    // Past the isWellFormed check only equality can occur here, so 2 uses of 3 pass and 3 of 3
    // throw consumed.
    if (consumedUses >= maximumUses) {
        throw AuthorityStoreError(Case::consumed);
    }
}

Json AuthorityRecord::toJson() const {
    Json out = Json::object();
    out["type"] = rawValue(type);
    out["id"] = json::uuidValue(id);
    out["createdAt"] = json::iso8601Value(createdAt);
    out["expiresAt"] = json::iso8601Value(expiresAt);
    bridge_json::putOptionalDate(out, "revokedAt", revokedAt);
    out["maximumUses"] = maximumUses;
    out["consumedUses"] = consumedUses;
    out["bindingDigest"] = json::base64Value(bindingDigest);
    // Written even when there is no metadata, as an empty object, because fromJson requires the
    // member.
    Json metadata = Json::object();
    for (const auto& [key, text] : displayMetadata) {
        metadata[json::JsonString(key.begin(), key.end())] = text;
    }
    out["displayMetadata"] = std::move(metadata);
    // Tests for presence, not length: an empty payload still gets its member, and only an absent
    // one is left out.
    if (payload) {
        out["payload"] = json::base64Value(*payload);
    }
    return out;
}

// Does not call isWellFormed, so a record with 5 uses consumed of 3 decodes and is refused only by
// validateUsable, as corruptRecord.
AuthorityRecord AuthorityRecord::fromJson(const Json& value) {
    json::requireObject(value, "record");
    AuthorityRecord record;
    record.type = json::requireRawValue(value, "type", authorityRecordTypeFromRawValue);
    record.id = json::requireUuid(value, "id");
    record.createdAt = json::requireISO8601Date(value, "createdAt");
    record.expiresAt = json::requireISO8601Date(value, "expiresAt");
    record.revokedAt = json::optionalISO8601Date(value, "revokedAt");
    record.maximumUses = json::requireInt64(value, "maximumUses");
    record.consumedUses = json::requireInt64(value, "consumedUses");
    record.bindingDigest = json::requireBase64(value, "bindingDigest");
    const Json& metadata = json::requireObjectMember(value, "displayMetadata");
    for (auto entry = metadata.begin(); entry != metadata.end(); ++entry) {
        std::string key(entry.key().begin(), entry.key().end());
        // The key goes into the path given to asString, so that a failure can point at the entry
        // concerned.
        std::string text = json::asString(entry.value(), "displayMetadata." + key);
        record.displayMetadata.emplace(std::move(key), std::move(text));
    }
    record.payload = json::optionalBase64(value, "payload");
    return record;
}

Json AuthorityEnvelope::toJson() const {
    Json list = Json::array();
    for (const auto& record : records) {
        list.push_back(record.toJson());
    }
    return Json{{"records", std::move(list)}, {"version", version}};
}

// One record that fails to decode fails the whole envelope; no partial list is returned.
AuthorityEnvelope AuthorityEnvelope::fromJson(const Json& value) {
    json::requireObject(value, "envelope");
    AuthorityEnvelope envelope;
    envelope.version = json::requireInt64(value, "version");
    const Json& list = json::requireArray(value, "records");
    envelope.records.reserve(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
        try {
            envelope.records.push_back(AuthorityRecord::fromJson(list[index]));
        } catch (const json::JsonError& error) {
            // Puts the record's position, counted from 0, before the path: a failure at "id" in
            // the third record becomes "records[2].id". The reason is passed on unchanged.
            throw json::JsonError("records[" + std::to_string(index) + "]." + error.path(), error.reason());
        }
    }
    return envelope;
}

} // namespace quorvel
