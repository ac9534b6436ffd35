/*
 * Holds the rules for the SSH grant values: how text is cleaned and limited, which bindings and
 * times are allowed, how a grant's status follows from its dates, and how the values look in JSON.
 * The rules are applied by the validating functions, while the fromJson readers check only the
 * shape, so decoded values have not been through them. A grant is changed by copying it, editing
 * the copy and passing that through SSHJITGrant::validated, which leaves the original as it was.
 * In comparisons, text is equal when it is canonically equivalent Unicode, while fingerprints and
 * digests must match byte for byte.
 */
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/Text/Text.hpp"

#include <limits>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

using ScopeKind = SSHJITCallerScopeKind;
using SourceKind = SSHJITApprovalSourceKind;
using GrantMode = SSHJITApprovalMode;
using GrantStatus = SSHJITGrantStatus;
using ValidationFailure = SSHJITValidationError::Case;

// These texts are stored in records and, as part of the caller, hashed into the binding digests.
// Renaming one would make stored callers unreadable and change the digests of new ones.
constexpr auto scopeKinds = rawValueTable<ScopeKind>({{ScopeKind::agentProcess, "agentProcess"},
                                                      {ScopeKind::process, "process"},
                                                      {ScopeKind::terminal, "terminal"},
                                                      {ScopeKind::sharedIDEProcess, "sharedIDEProcess"}});

constexpr auto sourceKinds = rawValueTable<SourceKind>({{SourceKind::macBiometric, "macBiometric"},
                                                        {SourceKind::macPanel, "macPanel"},
                                                        {SourceKind::pairedIPhone, "pairedIPhone"}});

constexpr auto modes = rawValueTable<GrantMode>({{GrantMode::once, "once"}, {GrantMode::session, "session"}});

constexpr auto statuses = rawValueTable<GrantStatus>(
    {{GrantStatus::active, "active"}, {GrantStatus::expired, "expired"}, {GrantStatus::revoked, "revoked"}});

constexpr auto validationFailures =
    rawValueTable<ValidationFailure>({{ValidationFailure::invalidLength, "invalidLength"},
                                      {ValidationFailure::invalidString, "invalidString"},
                                      {ValidationFailure::invalidTime, "invalidTime"},
                                      {ValidationFailure::invalidMode, "invalidMode"},
                                      {ValidationFailure::inconsistentBinding, "inconsistentBinding"},
                                      {ValidationFailure::nonCanonical, "nonCanonical"},
                                      {ValidationFailure::oversized, "oversized"}});

// Identical bytes settle the common case cheaply. The second test makes "é" as one code point
// equal to "e" followed by a combining accent.
bool equivalentText(std::string_view a, std::string_view b) {
    return a == b || text::canonicallyEqual(a, b);
}

// Two absent values are equal, but an absent value and an empty string are not.
bool equivalentOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    return equivalentText(*a, *b);
}

// Absent stays absent, but a present value that is blank is an error and is not turned into an
// absent one.
std::optional<std::string> validatedOptional(const std::optional<std::string>& value, std::size_t limit) {
    if (!value) {
        return std::nullopt;
    }
    return validatedSSHJITString(*value, limit);
}

[[noreturn]] void fail(ValidationFailure kind) {
    throw SSHJITValidationError(kind);
}

} // namespace

std::string_view SSHJITValidationError::description() const noexcept {
    return validationFailures.text(kind_);
}

// Trimming comes first, so outer whitespace neither counts towards the limit nor saves a blank
// string from being refused. The limit is in bytes, not characters: with a limit of 4, " éab " is
// trimmed to "éab", which takes 2 + 1 + 1 = 4 bytes in UTF-8 and passes, while "ééa" takes 5 and
// fails.
std::string validatedSSHJITString(std::string_view value, std::size_t maximumBytes) {
    std::string trimmed = text::trimWhitespace(value);
    if (trimmed.empty() || trimmed.size() > maximumBytes ||
        platform::text::containsControlOrFormatCharacter(trimmed)) {
        fail(ValidationFailure::invalidString);
    }
    // The composed normal form gives equivalent spellings the same bytes, which the binding
    // digests need because they hash the text as it stands.
    return text::nfc(trimmed);
}

std::string_view rawValue(SSHJITCallerScopeKind kind) noexcept {
    return scopeKinds.text(kind);
}
// Unknown text gives an empty optional, not a default kind; the other lookups from text below do
// the same.
std::optional<SSHJITCallerScopeKind> sshJITCallerScopeKindFromRawValue(std::string_view text) noexcept {
    return scopeKinds.value(text);
}
std::string_view rawValue(SSHJITApprovalSourceKind kind) noexcept {
    return sourceKinds.text(kind);
}
std::optional<SSHJITApprovalSourceKind> sshJITApprovalSourceKindFromRawValue(std::string_view text) noexcept {
    return sourceKinds.value(text);
}
std::string_view rawValue(SSHJITApprovalMode mode) noexcept {
    return modes.text(mode);
}
std::optional<SSHJITApprovalMode> sshJITApprovalModeFromRawValue(std::string_view text) noexcept {
    return modes.value(text);
}
// There is no way back from text for a status: it is worked out from the dates by
// SSHJITGrant::status, and SSHJITGrant::toJson does not write it.
std::string_view rawValue(SSHJITGrantStatus status) noexcept {
    return statuses.text(status);
}

// Returns a complete destination whose label and user name are trimmed and normalised, so they may
// differ from the arguments. The fingerprint is checked first: when it has the wrong length,
// invalidLength is reported even if a text is bad too.
SSHJITDestination validateSSHJITRecordField(ByteString hostKeyFingerprint, std::string_view hostLabel,
                                            std::string_view username) {
    if (hostKeyFingerprint.size() != sshJITFingerprintLength) {
        fail(ValidationFailure::invalidLength);
    }
    std::string label = validatedSSHJITString(hostLabel, SSHJITPolicyLimits::hostLabelBytes);
    std::string user = validatedSSHJITString(username, SSHJITPolicyLimits::usernameBytes);
    return {std::move(hostKeyFingerprint), std::move(label), std::move(user)};
}

Json SSHJITDestination::toJson() const {
    return Json{{"hostKeyFingerprint", json::base64Value(hostKeyFingerprint)},
                {"hostLabel", hostLabel},
                {"username", username}};
}

// The texts are taken as they stand, without trimming or normalising, so a digest remade from a
// decoded destination covers the same text that was stored.
SSHJITDestination SSHJITDestination::fromJson(const Json& value) {
    json::requireObject(value, "destination");
    return {json::requireBase64(value, "hostKeyFingerprint"), json::requireString(value, "hostLabel"),
            json::requireString(value, "username")};
}

bool operator==(const SSHJITDestination& a, const SSHJITDestination& b) {
    return a.hostKeyFingerprint == b.hostKeyFingerprint && equivalentText(a.hostLabel, b.hostLabel) &&
           equivalentText(a.username, b.username);
}

SSHJITCallerBinding SSHJITCallerBinding::validated(std::string_view scopeID, SSHJITCallerScopeKind scopeKind,
                                                   std::int32_t processID,
                                                   std::uint64_t processStartTimeSeconds,
                                                   std::string_view displayName,
                                                   const std::optional<std::string>& agentPlatform,
                                                   const std::optional<std::string>& attributionLabel) {
    // A process ID below 2, negative ones included, or a start time of 0 is refused. The start
    // time belongs to the identity because the system can hand an ID out again: process 4711
    // started at another second is a different caller.
    if (processID < 2 || processStartTimeSeconds == 0) {
        fail(ValidationFailure::inconsistentBinding);
    }
    SSHJITCallerBinding binding;
    binding.scopeID = validatedSSHJITString(scopeID, SSHJITPolicyLimits::scopeIDBytes);
    binding.scopeKind = scopeKind;
    binding.processID = processID;
    binding.processStartTimeSeconds = processStartTimeSeconds;
    binding.displayName = validatedSSHJITString(displayName, SSHJITPolicyLimits::displayNameBytes);
    binding.agentPlatform = validatedOptional(agentPlatform, SSHJITPolicyLimits::agentPlatformBytes);
    binding.attributionLabel = validatedOptional(attributionLabel, SSHJITPolicyLimits::attributionLabelBytes);
    return binding;
}

Json SSHJITCallerBinding::toJson() const {
    Json out{{"scopeID", scopeID},
             {"scopeKind", rawValue(scopeKind)},
             {"processID", processID},
             {"processStartTimeSeconds", processStartTimeSeconds},
             {"displayName", displayName}};
    json::putOptional(out, "agentPlatform", agentPlatform);
    json::putOptional(out, "attributionLabel", attributionLabel);
    return out;
}

SSHJITCallerBinding SSHJITCallerBinding::fromJson(const Json& value) {
    json::requireObject(value, "caller");
    SSHJITCallerBinding binding;
    binding.scopeID = json::requireString(value, "scopeID");
    binding.scopeKind = json::requireRawValue(value, "scopeKind", sshJITCallerScopeKindFromRawValue);
    // Only the integer's width is enforced here; an ID of 0 or 1 decodes, though validated would
    // refuse it.
    binding.processID = bridge_json::requireInt32(value, "processID");
    binding.processStartTimeSeconds = json::requireUInt64(value, "processStartTimeSeconds");
    binding.displayName = json::requireString(value, "displayName");
    binding.agentPlatform = json::optionalString(value, "agentPlatform");
    binding.attributionLabel = json::optionalString(value, "attributionLabel");
    return binding;
}

// The display texts take part too, so the same process under another displayName or
// attributionLabel is a different binding.
bool operator==(const SSHJITCallerBinding& a, const SSHJITCallerBinding& b) {
    return a.scopeKind == b.scopeKind && a.processID == b.processID &&
           a.processStartTimeSeconds == b.processStartTimeSeconds && equivalentText(a.scopeID, b.scopeID) &&
           equivalentText(a.displayName, b.displayName) &&
           equivalentOptionalText(a.agentPlatform, b.agentPlatform) &&
           equivalentOptionalText(a.attributionLabel, b.attributionLabel);
}

SSHJITApprovalSource SSHJITApprovalSource::validated(SSHJITApprovalSourceKind kind,
                                                     std::optional<platform::Uuid> pairingGenerationID,
                                                     std::optional<ByteString> signingKeyFingerprint) {
    // The two details come together or not at all. A paired iPhone must bring both, with a
    // fingerprint of the full length, and the Mac sources must bring neither: macPanel with a
    // pairing ID is refused, and so is pairedIPhone without a fingerprint. The presence tests must
    // stay ahead of the size test, which dereferences the optional.
    const bool consistent = kind == SourceKind::pairedIPhone
                                ? pairingGenerationID && signingKeyFingerprint &&
                                      signingKeyFingerprint->size() == sshJITFingerprintLength
                                : !pairingGenerationID && !signingKeyFingerprint;
    if (!consistent) {
        fail(ValidationFailure::inconsistentBinding);
    }
    return {kind, pairingGenerationID, std::move(signingKeyFingerprint)};
}

Json SSHJITApprovalSource::toJson() const {
    Json out{{"kind", rawValue(kind)}};
    bridge_json::putOptionalUuid(out, "pairingGenerationID", pairingGenerationID);
    if (signingKeyFingerprint) {
        out["signingKeyFingerprint"] = json::base64Value(*signingKeyFingerprint);
    }
    return out;
}

SSHJITApprovalSource SSHJITApprovalSource::fromJson(const Json& value) {
    json::requireObject(value, "approvalSource");
    return {json::requireRawValue(value, "kind", sshJITApprovalSourceKindFromRawValue),
            json::optionalUuid(value, "pairingGenerationID"),
            json::optionalBase64(value, "signingKeyFingerprint")};
}

// The digest of the data to be signed counts here, so two requests by one caller for different
// data are unequal contexts, although grantBindingDigest gives both the same result.
bool operator==(const SSHJITAuthorizationContext& a, const SSHJITAuthorizationContext& b) {
    return a.keyID == b.keyID && equivalentText(a.keyName, b.keyName) &&
           a.publicKeyFingerprint == b.publicKeyFingerprint && a.destination == b.destination &&
           a.caller == b.caller && a.authenticationPayloadDigest == b.authenticationPayloadDigest &&
           equivalentOptionalText(a.observedOperation, b.observedOperation);
}

// Returns the grant unchanged or throws. What passes satisfies createdAt < effectiveExpiresAt <=
// approvedExpiresAt: for a grant created at 10:00 and approved until 11:00, an effective end of
// 10:30 or 11:00 is fine, while 10:00 and 11:30 are refused. A wrong fingerprint length and a
// negative use count are reported as invalidTime as well. revokedAt and lastUsedAt are not looked
// at.
SSHJITGrant SSHJITGrant::validated(SSHJITGrant fields) {
    if (fields.publicKeyFingerprint.size() != sshJITFingerprintLength ||
        fields.approvedExpiresAt <= fields.createdAt || fields.effectiveExpiresAt <= fields.createdAt ||
        fields.effectiveExpiresAt > fields.approvedExpiresAt || fields.useCount < 0) {
        fail(ValidationFailure::invalidTime);
    }
    return fields;
}

// Worked out afresh from the dates on each call. For a grant that ends at 10:30 and is looked at
// at 11:00, a revocation at 10:20 gives revoked, while one at 10:30 or 10:45 gives expired.
SSHJITGrantStatus SSHJITGrant::status(platform::Date now) const noexcept {
    if (!revokedAt) {
        // The end itself is already outside: a grant that ends at 10:30:00 is active at 10:29:59
        // and expired at 10:30:00.
        return effectiveExpiresAt > now ? GrantStatus::active : GrantStatus::expired;
    }
    // Before the end, having a revokedAt is enough; its value is not compared with now, so a
    // revocation dated in the future counts at once.
    if (effectiveExpiresAt > now) {
        return GrantStatus::revoked;
    }
    // Revoked only after it had already run out: it expired.
    return *revokedAt >= effectiveExpiresAt ? GrantStatus::expired : GrantStatus::revoked;
}

SSHJITGrant SSHJITGrant::shortened(platform::Date date) const {
    SSHJITGrant copy = *this;
    // The end can only move earlier: asking for 10:45 on a grant that ends at 10:30 leaves 10:30.
    // A date at or before createdAt makes validated throw, so a grant is ended at once with
    // revoked, not with this.
    copy.effectiveExpiresAt = std::min(date, effectiveExpiresAt);
    return validated(std::move(copy));
}

// Neither expiry nor revocation is checked here, so the caller must look at the status before
// recording a use.
SSHJITGrant SSHJITGrant::recordingUse(platform::Date at) const {
    // A count at its limit refuses rather than wraps.
    if (useCount == std::numeric_limits<std::int64_t>::max()) {
        fail(ValidationFailure::invalidTime);
    }
    SSHJITGrant copy = *this;
    // Not compared with the earlier value, so an older date would replace a newer one.
    copy.lastUsedAt = at;
    copy.useCount = useCount + 1;
    return validated(std::move(copy));
}

SSHJITGrant SSHJITGrant::revoked(platform::Date at) const {
    SSHJITGrant copy = *this;
    // The first revocation date stays, because status depends on it. Take a grant that ends at
    // 10:30 and is revoked at 10:20 and again at 10:40: with 10:20 kept it stays revoked, whereas
    // 10:40 would lie past the end and make it read as expired.
    copy.revokedAt = revokedAt.value_or(at);
    return validated(std::move(copy));
}

Json SSHJITGrant::toJson() const {
    Json out{{"id", json::uuidValue(id)},
             {"approvalID", json::uuidValue(approvalID)},
             {"keyID", json::uuidValue(keyID)},
             {"keyName", keyName},
             {"publicKeyFingerprint", json::base64Value(publicKeyFingerprint)},
             {"destination", destination.toJson()},
             {"caller", caller.toJson()},
             {"source", source.toJson()},
             {"createdAt", json::iso8601Value(createdAt)},
             {"approvedExpiresAt", json::iso8601Value(approvedExpiresAt)},
             {"effectiveExpiresAt", json::iso8601Value(effectiveExpiresAt)},
             {"useCount", useCount}};
    bridge_json::putOptionalDate(out, "revokedAt", revokedAt);
    bridge_json::putOptionalDate(out, "lastUsedAt", lastUsedAt);
    json::putOptional(out, "observedOperation", observedOperation);
    return out;
}

SSHJITGrant SSHJITGrant::fromJson(const Json& value) {
    json::requireObject(value, "grant");
    SSHJITGrant grant;
    grant.id = json::requireUuid(value, "id");
    grant.approvalID = json::requireUuid(value, "approvalID");
    grant.keyID = json::requireUuid(value, "keyID");
    grant.keyName = json::requireString(value, "keyName");
    grant.publicKeyFingerprint = json::requireBase64(value, "publicKeyFingerprint");
    grant.destination = json::readObjectMember(value, "destination", SSHJITDestination::fromJson);
    grant.caller = json::readObjectMember(value, "caller", SSHJITCallerBinding::fromJson);
    grant.source = json::readObjectMember(value, "source", SSHJITApprovalSource::fromJson);
    grant.createdAt = json::requireISO8601Date(value, "createdAt");
    grant.approvedExpiresAt = json::requireISO8601Date(value, "approvedExpiresAt");
    grant.effectiveExpiresAt = json::requireISO8601Date(value, "effectiveExpiresAt");
    grant.revokedAt = json::optionalISO8601Date(value, "revokedAt");
    grant.lastUsedAt = json::optionalISO8601Date(value, "lastUsedAt");
    grant.useCount = json::requireInt64(value, "useCount");
    grant.observedOperation = json::optionalString(value, "observedOperation");
    // Returned without going through validated. A stored grant whose dates break the rules
    // therefore decodes, and is refused only when shortened, recordingUse or revoked next copies
    // it.
    return grant;
}

// Use count, last use and revocation take part, so a grant is unequal to its own copy after
// recordingUse. To ask whether two values are the same grant at different moments, compare the
// ids.
bool operator==(const SSHJITGrant& a, const SSHJITGrant& b) {
    return a.id == b.id && a.approvalID == b.approvalID && a.keyID == b.keyID &&
           equivalentText(a.keyName, b.keyName) && a.publicKeyFingerprint == b.publicKeyFingerprint &&
           a.destination == b.destination && a.caller == b.caller && a.source == b.source &&
           a.createdAt == b.createdAt && a.approvedExpiresAt == b.approvedExpiresAt &&
           a.effectiveExpiresAt == b.effectiveExpiresAt && a.revokedAt == b.revokedAt &&
           a.lastUsedAt == b.lastUsedAt && a.useCount == b.useCount &&
           equivalentOptionalText(a.observedOperation, b.observedOperation);
}

Json SSHJITPendingRequest::toJson() const {
    Json out{{"id", json::uuidValue(id)},
             {"keyID", json::uuidValue(keyID)},
             {"keyName", keyName},
             {"publicKeyFingerprint", json::base64Value(publicKeyFingerprint)},
             {"destination", destination.toJson()},
             {"caller", caller.toJson()},
             {"createdAt", json::iso8601Value(createdAt)},
             {"expiresAt", json::iso8601Value(expiresAt)},
             {"allowsSession", allowsSession}};
    // Left out when empty and read back as empty. Nothing here ties it to allowsSession, so a
    // reader must look at both members.
    if (offeredDurationSeconds) {
        out["offeredDurationSeconds"] = *offeredDurationSeconds;
    }
    json::putOptional(out, "observedOperation", observedOperation);
    return out;
}

// Only presence and type are checked: expiresAt is not compared with createdAt, and a negative
// offered duration is read as it is.
SSHJITPendingRequest SSHJITPendingRequest::fromJson(const Json& value) {
    json::requireObject(value, "request");
    SSHJITPendingRequest request;
    request.id = json::requireUuid(value, "id");
    request.keyID = json::requireUuid(value, "keyID");
    request.keyName = json::requireString(value, "keyName");
    request.publicKeyFingerprint = json::requireBase64(value, "publicKeyFingerprint");
    request.destination = json::readObjectMember(value, "destination", SSHJITDestination::fromJson);
    request.caller = json::readObjectMember(value, "caller", SSHJITCallerBinding::fromJson);
    request.createdAt = json::requireISO8601Date(value, "createdAt");
    request.expiresAt = json::requireISO8601Date(value, "expiresAt");
    request.allowsSession = json::requireBool(value, "allowsSession");
    request.offeredDurationSeconds = json::optionalInt64(value, "offeredDurationSeconds");
    request.observedOperation = json::optionalString(value, "observedOperation");
    return request;
}

// The offered terms count as well, so two requests that agree in all but allowsSession or the
// duration are unequal.
bool operator==(const SSHJITPendingRequest& a, const SSHJITPendingRequest& b) {
    return a.id == b.id && a.keyID == b.keyID && equivalentText(a.keyName, b.keyName) &&
           a.publicKeyFingerprint == b.publicKeyFingerprint && a.destination == b.destination &&
           a.caller == b.caller && a.createdAt == b.createdAt && a.expiresAt == b.expiresAt &&
           a.allowsSession == b.allowsSession && a.offeredDurationSeconds == b.offeredDurationSeconds &&
           equivalentOptionalText(a.observedOperation, b.observedOperation);
}

// Picks the largest unit that divides the time evenly, so nothing is rounded away. 7200 gives "2
// hours" or "2h"; 5400 leaves 1800 when divided by 3600, so it becomes 5400 / 60 = "90 minutes";
// 90 is not a whole number of minutes and stays "90 seconds".
std::string SSHJITDurationFormatter::format(std::int64_t seconds, SSHJITDurationLabelStyle style) {
    // A negative time is shown as zero, "0 seconds" or "0s".
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    std::int64_t n = s;
    std::string_view unit = "second";
    std::string_view compact = "s";
    // The size test is needed besides the remainder, because 0 divides evenly by 3600 and would
    // read "0 hours". Hours must come before minutes, since whole hours are whole minutes too and
    // 3600 would otherwise read "60 minutes".
    if (seconds >= 3600 && s % 3600 == 0) {
        n = s / 3600;
        unit = "hour";
        compact = "h";
    } else if (seconds >= 60 && s % 60 == 0) {
        n = s / 60;
        unit = "minute";
        compact = "m";
    }
    std::string label = std::to_string(n);
    if (style == SSHJITDurationLabelStyle::compact) {
        label += compact;
        return label;
    }
    label += ' ';
    label += unit;
    // Only exactly 1 is singular, so 3600 gives "1 hour" and 0 gives "0 seconds". The compact
    // style has returned above and gets no plural.
    if (n != 1) {
        label += 's';
    }
    return label;
}

} // namespace quorvel
