/*
 * Translates pairing, approval and revocation data into CloudKit records and back, throwing
 * malformedRecord for whatever does not fit. The make functions check the struct first and then
 * fill the fields; the readers check type, keys, schema version and identifier before the
 * remaining values. Approval and revocation records share their envelope helpers, need an exact
 * key set and store the expiry as a date. Pairing records store it as an integer and carry a
 * sealed payload only once they have left the pending state. Readers also return the record's
 * change tag, and replaceContents puts fresh fields into a record that came from the server.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudRecords.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace quorvel {

namespace cloudkit = platform::cloudkit;
using Records = RemoteApprovalCloudRecords;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Being noreturn, it lets callers use an optional right after the check that calls it, without an
// else branch.
[[noreturn]] void malformed() {
    throw RemoteApprovalTransportError::malformedRecord();
}

// The keys a pairing record may have, not those it must have: ciphertext and nonce are absent
// while it is pending.
const std::set<std::string>& pairingKeys() {
    static const std::set<std::string> keys{"schemaVersion", "pairingID", "expiresAt", "transportState",
                                            "ciphertext",    "nonce",     "bootstrap"};
    return keys;
}
// The exact keys of an approval record. A key added here makes transportRecord refuse records
// written without it, so makeApprovalRecord has to change along with it.
const std::set<std::string>& approvalKeys() {
    static const std::set<std::string> keys{"schemaVersion",  "requestID",  "routingTag", "expiresAt",
                                            "transportState", "ciphertext", "nonce",      "notify"};
    return keys;
}
const std::set<std::string>& revocationKeys() {
    static const std::set<std::string> keys{"schemaVersion",  "revocationID", "routingTag", "expiresAt",
                                            "transportState", "ciphertext",   "nonce"};
    return keys;
}

// The result is sorted, which std::includes requires, and can be compared directly with the key
// sets above.
std::set<std::string> keysOf(const cloudkit::Record& record) {
    std::set<std::string> keys;
    for (const auto& [key, value] : record.fields) {
        keys.insert(key);
    }
    return keys;
}

// A missing field and one of another type both give nothing, so callers treat them alike.
std::optional<std::string> stringValue(const cloudkit::Record& record, const char* key) {
    const auto* value = record.find(key);
    if (!value || value->type != cloudkit::Value::Type::string) {
        return std::nullopt;
    }
    return value->text();
}

std::optional<Bytes> bytesValue(const cloudkit::Record& record, const char* key) {
    const auto* value = record.find(key);
    if (!value || value->type != cloudkit::Value::Type::bytes) {
        return std::nullopt;
    }
    return value->data;
}

// CloudKit dates are kept in seconds here: 1500 milliseconds become 1.5. readMilliseconds is the
// inverse.
double dateOf(std::int64_t milliseconds) {
    return static_cast<double>(milliseconds) / 1000.0;
}

// The identifier key: lower-case UUID text naming this very record.
platform::Uuid identifier(const cloudkit::Record& record, const char* key) {
    const auto text = stringValue(record, key);
    if (!text) {
        malformed();
    }
    const auto id = platform::Uuid::parse(*text);
    // Printing the parsed UUID and comparing it with the text leaves one accepted spelling, lower
    // case. The record's own ID, zone included, must be built from the same UUID, so a record
    // cannot carry the identifier of another.
    if (!id || id->lowercaseString() != *text || record.id != Records::recordID(*id)) {
        malformed();
    }
    return *id;
}

void requireSchemaVersion(const cloudkit::Record& record) {
    // A missing or non-integer version reads as an empty optional, which also differs from 1 and
    // is refused.
    if (Records::readExactInteger(record.find("schemaVersion")) != 1) {
        malformed();
    }
}

// The routing tag, expiry and payload of approval and revocation records.
void requireEnvelopeParts(const std::vector<std::uint8_t>& routingTag, std::int64_t expiresAt,
                          const RemoteApprovalSealedPayload& payload) {
    // The same limits as in readEnvelopeFields and readPayload: a 16-byte tag, an expiry of at
    // least 1 millisecond and a valid payload. Loosening one side alone would produce records that
    // the other refuses.
    if (routingTag.size() != 16 || expiresAt < 1 || !Records::isValidSealedPayload(payload)) {
        malformed();
    }
}

// Compares with rawValue instead of keeping a second list of names, so writing and reading share
// one spelling. The match is exact, and unknown text gives nothing.
template <class State, std::size_t N>
std::optional<State> stateNamed(const std::string& text, const std::array<State, N>& states) {
    for (const State state : states) {
        if (rawValue(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

// A state left out of this list could still be written through rawValue but would be refused on
// reading. The same holds for envelopeStates.
constexpr std::array pairingStates{
    RemoteApprovalPairingRecord::State::pending, RemoteApprovalPairingRecord::State::phoneReady,
    RemoteApprovalPairingRecord::State::macConfirmed, RemoteApprovalPairingRecord::State::phoneCommitted};
constexpr std::array envelopeStates{RemoteApprovalTransportEnvelope::State::pending,
                                    RemoteApprovalTransportEnvelope::State::responded,
                                    RemoteApprovalTransportEnvelope::State::closed};

// Routing tag, expiry (a date), ciphertext and nonce, as approval and
// revocation records share them.
struct EnvelopeFields {
    Bytes routingTag;
    std::int64_t expiresAtMilliseconds = 0;
    RemoteApprovalSealedPayload payload;
};

// Leaves the payload empty: the fields are complete only after readPayload has run on them too.
// The callers check the transport state between the two steps.
EnvelopeFields readEnvelopeFields(const cloudkit::Record& record) {
    EnvelopeFields out;
    auto tag = bytesValue(record, "routingTag");
    const auto expires = Records::readMilliseconds(record.find("expiresAt"));
    if (!tag || tag->size() != 16 || !expires || *expires <= 0) {
        malformed();
    }
    out.routingTag = std::move(*tag);
    out.expiresAtMilliseconds = *expires;
    return out;
}

void readPayload(const cloudkit::Record& record, EnvelopeFields& fields) {
    auto ciphertext = bytesValue(record, "ciphertext");
    auto nonce = bytesValue(record, "nonce");
    if (!ciphertext || !nonce) {
        malformed();
    }
    // The nonce comes first in RemoteApprovalSealedPayload. Both parts are byte vectors, so the
    // compiler would not notice a swap.
    fields.payload = {std::move(*nonce), std::move(*ciphertext)};
    if (!Records::isValidSealedPayload(fields.payload)) {
        malformed();
    }
}

} // namespace

std::string_view rawValue(RemoteApprovalPairingRecord::State state) noexcept {
    switch (state) {
    case RemoteApprovalPairingRecord::State::pending:
        return "pending";
    case RemoteApprovalPairingRecord::State::phoneReady:
        return "phoneReady";
    case RemoteApprovalPairingRecord::State::macConfirmed:
        return "macConfirmed";
    case RemoteApprovalPairingRecord::State::phoneCommitted:
        return "phoneCommitted";
    }
    // Reached only by a value outside the enumerators. Without a default case, the compiler can
    // warn when a new state has no name.
    return {};
}

std::string_view rawValue(RemoteApprovalTransportEnvelope::State state) noexcept {
    switch (state) {
    case RemoteApprovalTransportEnvelope::State::pending:
        return "pending";
    case RemoteApprovalTransportEnvelope::State::responded:
        return "responded";
    case RemoteApprovalTransportEnvelope::State::closed:
        return "closed";
    }
    return {};
}

cloudkit::ZoneID Records::zoneID() {
    return {std::string(zoneName), cloudkit::ZoneID::defaultOwner};
}

// The record name is the lower-case UUID, the same text that goes into the identifier field;
// identifier relies on this when reading.
cloudkit::RecordID Records::recordID(const platform::Uuid& id) {
    return {id.lowercaseString(), zoneID()};
}

std::optional<std::int64_t> Records::readExactInteger(const cloudkit::Value* value) noexcept {
    if (!value) {
        return std::nullopt;
    }
    if (value->type == cloudkit::Value::Type::signedInteger) {
        return static_cast<std::int64_t>(value->integer);
    }
    // An unsigned value is accepted only up to 2^63 - 1. The next one, 2^63, would turn into a
    // negative number in the cast, so it is refused instead.
    if (value->type == cloudkit::Value::Type::unsignedInteger &&
        value->integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value->integer);
    }
    return std::nullopt;
}

std::optional<std::int64_t> Records::readMilliseconds(const cloudkit::Value* value) noexcept {
    if (!value || value->type != cloudkit::Value::Type::date) {
        return std::nullopt;
    }
    // Rounding undoes the small error of the trip through seconds: a product just below 1001 would
    // be cut to 1000 by the cast alone.
    const double milliseconds = std::round(value->real * 1000.0);
    // 2^63 is the first double past the range.
    if (!std::isfinite(milliseconds) || milliseconds >= 9223372036854775808.0 ||
        milliseconds < -9223372036854775808.0) {
        // Casting a NaN, an infinity or an out-of-range double to an integer is undefined, so
        // these have to leave before the cast.
        return std::nullopt;
    }
    return static_cast<std::int64_t>(milliseconds);
}

bool Records::isValidSealedPayload(const RemoteApprovalSealedPayload& payload) noexcept {
    // Looks at sizes only and decrypts nothing. With a 12-byte nonce, 16 bytes of ciphertextAndTag
    // pass and 15 fail.
    return payload.nonce.size() == 12 && payload.ciphertextAndTag.size() >= 16;
}

cloudkit::Record Records::makePairingRecord(const RemoteApprovalPairingRecord& p) {
    // The bootstrap is optional in the struct but required in the record, in every state.
    if (p.expiresAtMilliseconds < 1 || !p.bootstrap || p.bootstrap->empty()) {
        malformed();
    }
    // Ties payload and state together: pending must have no payload, and the other states must
    // have a valid one. A phoneReady record without a payload takes the second branch and is
    // refused; a pending one without a payload goes on.
    if (p.payload
            ? p.state == RemoteApprovalPairingRecord::State::pending || !isValidSealedPayload(*p.payload)
            : p.state != RemoteApprovalPairingRecord::State::pending) {
        malformed();
    }
    cloudkit::Record record;
    record.recordType = std::string(pairingRecordType);
    record.id = recordID(p.id);
    record.fields["schemaVersion"] = cloudkit::Value::signedInteger(1);
    record.fields["pairingID"] = cloudkit::Value::string(p.id.lowercaseString());
    // An integer of milliseconds, unlike the date in approval and revocation records.
    // pairingRecord reads it with readExactInteger, which would refuse a date.
    record.fields["expiresAt"] = cloudkit::Value::signedInteger(p.expiresAtMilliseconds);
    record.fields["transportState"] = cloudkit::Value::string(rawValue(p.state));
    record.fields["bootstrap"] = cloudkit::Value::bytes(*p.bootstrap);
    // Ciphertext and nonce are written together or not at all, since the reader refuses one
    // without the other.
    if (p.payload) {
        record.fields["ciphertext"] = cloudkit::Value::bytes(p.payload->ciphertextAndTag);
        record.fields["nonce"] = cloudkit::Value::bytes(p.payload->nonce);
    }
    return record;
}

cloudkit::Record Records::makeApprovalRecord(const RemoteApprovalTransportEnvelope& e, std::uint8_t notify) {
    requireEnvelopeParts(e.routingTag, e.expiresAtMilliseconds, e.payload);
    cloudkit::Record record;
    record.recordType = std::string(approvalRecordType);
    record.id = recordID(e.approvalID);
    record.fields["schemaVersion"] = cloudkit::Value::signedInteger(1);
    record.fields["requestID"] = cloudkit::Value::string(e.approvalID.lowercaseString());
    record.fields["routingTag"] = cloudkit::Value::bytes(e.routingTag);
    record.fields["expiresAt"] = cloudkit::Value::date(dateOf(e.expiresAtMilliseconds));
    record.fields["transportState"] = cloudkit::Value::string(rawValue(e.state));
    record.fields["ciphertext"] = cloudkit::Value::bytes(e.payload.ciphertextAndTag);
    record.fields["nonce"] = cloudkit::Value::bytes(e.payload.nonce);
    // The value is not checked here, and transportRecord accepts only 0, 1 and 2, so the caller
    // must stay within that range.
    record.fields["notify"] = cloudkit::Value::signedInteger(notify);
    return record;
}

cloudkit::Record Records::makeRevocationRecord(const RemoteApprovalRevocationEnvelope& e) {
    requireEnvelopeParts(e.routingTag, e.expiresAtMilliseconds, e.payload);
    cloudkit::Record record;
    record.recordType = std::string(revocationRecordType);
    record.id = recordID(e.noticeID);
    record.fields["schemaVersion"] = cloudkit::Value::signedInteger(1);
    record.fields["revocationID"] = cloudkit::Value::string(e.noticeID.lowercaseString());
    record.fields["routingTag"] = cloudkit::Value::bytes(e.routingTag);
    record.fields["expiresAt"] = cloudkit::Value::date(dateOf(e.expiresAtMilliseconds));
    // The envelope's state is not consulted: a revocation record has this one state, and
    // revocationRecord demands the same text.
    record.fields["transportState"] = cloudkit::Value::string("pending");
    record.fields["ciphertext"] = cloudkit::Value::bytes(e.payload.ciphertextAndTag);
    record.fields["nonce"] = cloudkit::Value::bytes(e.payload.nonce);
    return record;
}

RemoteApprovalPairingRecord Records::pairingRecord(const cloudkit::Record& record) {
    if (record.recordType != pairingRecordType) {
        malformed();
    }
    const auto keys = keysOf(record);
    // A subset test refuses unknown keys but lets absent ones through. Missing required fields are
    // caught one by one below, and ciphertext and nonce may be absent.
    if (!std::includes(pairingKeys().begin(), pairingKeys().end(), keys.begin(), keys.end())) {
        malformed();
    }
    requireSchemaVersion(record);
    RemoteApprovalPairingRecord out;
    out.id = identifier(record, "pairingID");
    const auto expires = readExactInteger(record.find("expiresAt"));
    if (!expires || *expires <= 0) {
        malformed();
    }
    out.expiresAtMilliseconds = *expires;
    const auto state = stringValue(record, "transportState");
    // A missing state and an unknown name both end as an empty result and are refused together.
    const auto parsed = state ? stateNamed(*state, pairingStates) : std::nullopt;
    if (!parsed) {
        malformed();
    }
    out.state = *parsed;
    auto bootstrap = bytesValue(record, "bootstrap");
    if (!bootstrap || bootstrap->empty()) {
        malformed();
    }
    out.bootstrap = std::move(bootstrap);
    auto nonce = bytesValue(record, "nonce");
    auto ciphertext = bytesValue(record, "ciphertext");
    if (nonce.has_value() != ciphertext.has_value()) {
        malformed();
    }
    if (nonce) {
        RemoteApprovalSealedPayload payload{std::move(*nonce), std::move(*ciphertext)};
        // The same tie between state and payload that makePairingRecord enforces: a payload on a
        // pending record is refused here, and a later state without one in the branch below.
        if (!isValidSealedPayload(payload) || out.state == RemoteApprovalPairingRecord::State::pending) {
            malformed();
        }
        out.payload = std::move(payload);
    } else if (out.state != RemoteApprovalPairingRecord::State::pending) {
        malformed();
    }
    // The change tag belongs to the record itself, not to its fields. Without one the result holds
    // an empty string, so callers cannot tell an absent tag from an empty one.
    out.changeTag = record.changeTag.value_or("");
    return out;
}

RemoteApprovalTransportRecord Records::transportRecord(const cloudkit::Record& record) {
    // Requires exactly the known keys, so an extra or missing one is refused at once. The checks
    // that follow then fail only on a field's type or value.
    if (record.recordType != approvalRecordType || keysOf(record) != approvalKeys()) {
        malformed();
    }
    requireSchemaVersion(record);
    RemoteApprovalTransportRecord out;
    out.envelope.approvalID = identifier(record, "requestID");
    EnvelopeFields fields = readEnvelopeFields(record);
    const auto state = stringValue(record, "transportState");
    const auto parsed = state ? stateNamed(*state, envelopeStates) : std::nullopt;
    if (!parsed) {
        malformed();
    }
    readPayload(record, fields);
    const auto notify = readExactInteger(record.find("notify"));
    // The cast turns a negative number into a huge one, -1 into 2^64 - 1, so a single comparison
    // refuses negatives as well as 3 and above.
    if (!notify || static_cast<std::uint64_t>(*notify) >= 3) {
        malformed();
    }
    out.envelope.routingTag = std::move(fields.routingTag);
    out.envelope.expiresAtMilliseconds = fields.expiresAtMilliseconds;
    out.envelope.state = *parsed;
    out.envelope.payload = std::move(fields.payload);
    out.changeTag = record.changeTag.value_or("");
    return out;
}

RemoteApprovalRevocationRecord Records::revocationRecord(const cloudkit::Record& record) {
    if (record.recordType != revocationRecordType || keysOf(record) != revocationKeys()) {
        malformed();
    }
    requireSchemaVersion(record);
    RemoteApprovalRevocationRecord out;
    out.envelope.noticeID = identifier(record, "revocationID");
    EnvelopeFields fields = readEnvelopeFields(record);
    const auto state = stringValue(record, "transportState");
    // Compared as plain text, because revocations have no state enum to look the name up in.
    if (!state || *state != "pending") {
        malformed();
    }
    readPayload(record, fields);
    out.envelope.routingTag = std::move(fields.routingTag);
    out.envelope.expiresAtMilliseconds = fields.expiresAtMilliseconds;
    out.envelope.payload = std::move(fields.payload);
    out.changeTag = record.changeTag.value_or("");
    return out;
}

// Swaps in the fresh fields and leaves the rest of the server's record, its change tag included,
// as it was.
void Records::replaceContents(cloudkit::Record& server, const cloudkit::Record& fresh) {
    if (server.recordType != fresh.recordType || server.id != fresh.id) {
        malformed();
    }
    // Replaces the whole map, so a field that fresh lacks disappears from server too and no old
    // value is left beside the new ones.
    server.fields = fresh.fields;
}

} // namespace quorvel
