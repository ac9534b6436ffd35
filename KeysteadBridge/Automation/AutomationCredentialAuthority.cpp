/*
 * Issues bearer credentials for unattended machines and checks presented tokens against their
 * stored records. A credential lives in two forms: a JSON document in the record's payload,
 * written at issue, and the record's own fields, which carry the current revocation and use
 * counts; credentialMetadata joins the two for validate, list and revoke. Validation goes from
 * parsing to record, digest, machine and command, and spends a use last, so the order decides
 * which failure a caller sees. The two limiters are asked on refusal paths only.
 */
#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"

#include "KeysteadWire/Records/AutomationCredentialScope.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace quorvel {

namespace json = platform::json;
using AuthorityCase = AutomationCredentialAuthorityError::Case;
using StoreCase = AuthorityStoreError::Case;

// Each text must stay a string literal: what() hands out data() of this view as a C string, which
// needs the terminating null and a text that outlives the error.
std::string_view AutomationCredentialAuthorityError::description() const noexcept {
    switch (kind_) {
    case AuthorityCase::repeatedDeniedTokenUse:
        return "The access credential was revoked after repeated denied use.";
    case AuthorityCase::invalidToken:
        return "The access credential token is not valid.";
    case AuthorityCase::notFound:
        return "The access credential does not exist.";
    case AuthorityCase::expired:
        return "The access credential has expired.";
    case AuthorityCase::revoked:
        return "The access credential was revoked.";
    case AuthorityCase::consumed:
        return "The access credential has no uses left.";
    case AuthorityCase::machineMismatch:
        return "The access credential belongs to another machine.";
    case AuthorityCase::commandDenied:
        return "The access credential does not allow this command.";
    case AuthorityCase::rateLimited:
        return "Too many attempts with this access credential.";
    case AuthorityCase::corruptedStore:
        return "The access credential store is damaged.";
    case AuthorityCase::randomGenerationFailed:
        return "Random bytes could not be generated.";
    }
    return "";
}

namespace {

// A digest that does not match reads as an invalid token. The four kinds at the end share
// corruptedStore and are listed without a default label, so that compilers can warn when a new
// kind is added.
AutomationCredentialAuthorityError mapped(const AuthorityStoreError& error) {
    switch (error.kind()) {
    case StoreCase::missing:
        return AutomationCredentialAuthorityError(AuthorityCase::notFound);
    case StoreCase::expired:
        return AutomationCredentialAuthorityError(AuthorityCase::expired);
    case StoreCase::revoked:
        return AutomationCredentialAuthorityError(AuthorityCase::revoked);
    case StoreCase::consumed:
        return AutomationCredentialAuthorityError(AuthorityCase::consumed);
    case StoreCase::bindingMismatch:
        return AutomationCredentialAuthorityError(AuthorityCase::invalidToken);
    case StoreCase::incompatibleVersion:
    case StoreCase::storageFailure:
    case StoreCase::duplicate:
    case StoreCase::corruptRecord:
        break;
    }
    return AutomationCredentialAuthorityError(AuthorityCase::corruptedStore);
}

// Runs a store call with its failures in the authority's terms.
template <class Call>
auto mappingStoreFailures(Call&& call) {
    // Only store errors are translated. An AutomationCredentialAuthorityError thrown inside the
    // call passes through unchanged, which revoke relies on for its notFound.
    try {
        return call();
    } catch (const AuthorityStoreError& error) {
        throw mapped(error);
    }
}

template <class Draw>
auto drawRandom(Draw&& draw) {
    try {
        return draw();
    } catch (const std::exception&) {
        throw AutomationCredentialAuthorityError(AuthorityCase::randomGenerationFailed);
    }
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    const auto view = platform::crypto::bytesOf(text);
    return {view.begin(), view.end()};
}

} // namespace

// The key is moved in and owned here; the store, both limiters and the random source are held by
// reference and must outlive this object.
AutomationCredentialAuthority::AutomationCredentialAuthority(
    AuthorityStoring& store, platform::SecretBytes digestKey,
    AutomationCredentialInvalidAttemptLimiter& invalidAttemptLimiter,
    AutomationCredentialDeniedUseLimiter& deniedUseLimiter, platform::crypto::RandomSource& random)
    : store_(store), digestKey_(std::move(digestKey)), invalidAttemptLimiter_(invalidAttemptLimiter),
      deniedUseLimiter_(deniedUseLimiter), random_(random) {}

// The same token and key give the same digest, so validate can recompute it and compare without
// the token ever being stored. Under a changed key no digest stored earlier matches.
std::vector<std::uint8_t> AutomationCredentialAuthority::bindingDigest(std::string_view token) const {
    return platform::crypto::hmac(platform::crypto::HashAlgorithm::sha256, digestKey_.span(),
                                  platform::crypto::bytesOf(token));
}

AutomationCredentialIssuedPayload
AutomationCredentialAuthority::issue(const AccessCreateApprovalPayload& payload, platform::Date now,
                                     std::optional<std::int64_t> maximumUsesOverride) {
    // The override wins over the payload's limit, and with neither the count is the largest int64.
    // An override of 0 is still a value, so it is refused below instead of meaning unlimited.
    const std::int64_t maximumUses =
        maximumUsesOverride.value_or(payload.maximumUses.value_or(std::numeric_limits<std::int64_t>::max()));
    // Seconds as floating point: a huge ttlSeconds must not overflow the
    // date arithmetic into a pass.
    const double secondsAhead = std::chrono::duration<double>(payload.expiresAt - now).count();
    // The expiry may lie at most five seconds beyond the lifetime: with ttlSeconds 3600, an expiry
    // 3605 seconds ahead passes and one 3606 seconds ahead is refused. A name of nothing but
    // whitespace counts as empty.
    if (maximumUses <= 0 || payload.ttlSeconds <= 0 || payload.expiresAt <= now ||
        secondsAhead > static_cast<double>(payload.ttlSeconds) + 5.0 ||
        platform::text::trimWhitespace(payload.name).empty()) {
        throw AutomationCredentialAuthorityError(AuthorityCase::corruptedStore);
    }
    // A repeated command is refused, not merged: the person approved the
    // list as it was shown.
    const std::set<CapabilityCommand> commands(payload.allowedCommands.begin(),
                                               payload.allowedCommands.end());
    // The set drops repeats, so a list of ssh twice gives size 1 against 2 and is refused. ssh
    // must stand alone because a lease is issued only for a credential whose command set is
    // exactly ssh.
    if (commands.empty() || commands.size() != payload.allowedCommands.size() ||
        (commands.contains(CapabilityCommand::ssh) && commands.size() != 1)) {
        throw AutomationCredentialAuthorityError(AuthorityCase::commandDenied);
    }

    const platform::Uuid id = drawRandom([&] { return platform::Uuid::random(random_); });
    std::vector<std::uint8_t> random =
        drawRandom([&] { return random_.bytes(AutomationCredentialToken::randomByteCount); });
    auto token = AutomationCredentialToken::make(id, random);
    // The token is already built from these bytes, so this working copy is cleared before anything
    // later can throw and leave it in freed memory.
    platform::secureWipe(random);

    AutomationCredentialMetadata metadata;
    metadata.id = id;
    metadata.name = payload.name;
    metadata.scope = payload.scope;
    metadata.createdAt = now;
    metadata.expiresAt = payload.expiresAt;
    metadata.machineId = payload.machineId;
    metadata.machineName = payload.machineName;
    metadata.allowedCommands = commands;
    metadata.environmentScope = payload.environmentScope;
    metadata.maximumUses = maximumUses;
    metadata.consumedUses = 0;

    AuthorityRecord record;
    record.type = AuthorityRecordType::automationCredential;
    record.id = id;
    record.createdAt = now;
    record.expiresAt = payload.expiresAt;
    record.maximumUses = maximumUses;
    record.consumedUses = 0;
    // The digest covers the whole token text, id included, just as validate computes it from the
    // text it is given.
    record.bindingDigest = bindingDigest(token.view());
    record.displayMetadata = {{"name", payload.name},
                              {"scope", AutomationCredentialScope::displayText(payload.scope)}};
    record.payload = bytesOf(json::canonicalJson(metadata.toJson()));
    // The insert comes before the return, so a token is handed out only once its record is stored;
    // if the insert throws, the token is dropped.
    store_.insert(record);

    return {std::move(metadata), std::move(token)};
}

void AutomationCredentialAuthority::refuseUnmatched(const platform::Uuid& id, platform::Date now,
                                                    AuthorityCase kind) {
    // The limit is checked before the attempt is recorded, so refusals made while limited do not
    // extend the wait. With a maximum of 5, the sixth attempt inside the window gets rateLimited
    // and is not counted, and attempts are accepted for counting again once an older one leaves
    // the window.
    if (!invalidAttemptLimiter_.allowsAttempt(id, now)) {
        throw AutomationCredentialAuthorityError(AuthorityCase::rateLimited);
    }
    invalidAttemptLimiter_.recordAttempt(id, now);
    throw AutomationCredentialAuthorityError(kind);
}

AutomationCredentialMetadata AutomationCredentialAuthority::validate(std::string_view token,
                                                                     CapabilityCommand command,
                                                                     std::string_view machineID,
                                                                     platform::Date now, bool consume) {
    const auto parsed = AutomationCredentialToken::parse(token);
    // A text that does not parse names no credential, so there is no id to count it under and the
    // limiter is left alone.
    if (!parsed) {
        throw AutomationCredentialAuthorityError(AuthorityCase::invalidToken);
    }
    const platform::Uuid id = parsed.value().id;
    const std::optional<AuthorityRecord> record = mappingStoreFailures([&] { return store_.fetch(id, now); });
    // A record of another type, such as an execution lease, is answered like a missing one, and
    // both count as an unmatched attempt.
    if (!record || record->type != AuthorityRecordType::automationCredential) {
        refuseUnmatched(id, now, AuthorityCase::notFound);
    }
    // The comparison takes the same time wherever the digests differ, so timing does not tell how
    // much of a digest was right.
    if (!platform::crypto::constantTimeEquals(bindingDigest(token), record->bindingDigest)) {
        refuseUnmatched(id, now, AuthorityCase::invalidToken);
    }
    AutomationCredentialMetadata metadata = credentialMetadata(*record);
    if (metadata.machineId != machineID) {
        throw AutomationCredentialAuthorityError(AuthorityCase::machineMismatch);
    }
    if (!metadata.allowedCommands.contains(command)) {
        // Reached only by a token that matched its record on the right machine. With a maximum of
        // 3, the first two denied commands inside the window give commandDenied; the third revokes
        // the credential and reports its id.
        if (deniedUseLimiter_.recordDeniedUse(record->id, now)) {
            mappingStoreFailures([&] { return store_.revoke(record->id, now); });
            throw AutomationCredentialAuthorityError::repeatedDeniedTokenUse(record->id);
        }
        throw AutomationCredentialAuthorityError(AuthorityCase::commandDenied);
    }
    if (!consume) {
        return metadata;
    }
    // Spent last, so a call refused above costs no use. The result is built from the record the
    // store returns, not from the one fetched earlier, whose count is out of date by now.
    const AuthorityRecord used =
        mappingStoreFailures([&] { return store_.consume(record->id, record->bindingDigest, now); });
    return credentialMetadata(used);
}

AutomationCredentialMetadata
AutomationCredentialAuthority::credentialMetadata(const AuthorityRecord& record) {
    AutomationCredentialMetadata metadata;
    try {
        if (!record.payload) {
            throw AutomationCredentialAuthorityError(AuthorityCase::corruptedStore);
        }
        const std::string text(record.payload->begin(), record.payload->end());
        metadata = AutomationCredentialMetadata::fromJson(json::parse(text));
    } catch (const std::exception&) {
        throw AutomationCredentialAuthorityError(AuthorityCase::corruptedStore);
    }
    // The document repeats these three fields, and a difference means that it does not belong to
    // this record. The dates are compared exactly, so the JSON form must carry them without
    // rounding.
    if (metadata.id != record.id || metadata.createdAt != record.createdAt ||
        metadata.expiresAt != record.expiresAt) {
        throw AutomationCredentialAuthorityError(AuthorityCase::corruptedStore);
    }
    // The document still says what was true at issue, with consumedUses 0, so the record's values
    // replace it here. Without this step a revoked or used-up credential would look fresh.
    metadata.revokedAt = record.revokedAt;
    metadata.maximumUses = record.maximumUses;
    metadata.consumedUses = record.consumedUses;
    return metadata;
}

std::vector<AutomationCredentialMetadata> AutomationCredentialAuthority::list(bool includeAll,
                                                                              platform::Date now) {
    std::vector<AutomationCredentialMetadata> credentials;
    try {
        for (const auto& record : store_.allRecords()) {
            if (record.type != AuthorityRecordType::automationCredential) {
                continue;
            }
            // One unreadable credential record fails the whole list with corruptedStore, even when
            // its credential would have been filtered out.
            AutomationCredentialMetadata metadata = credentialMetadata(record);
            if (includeAll || metadata.status(now) == AutomationCredentialMetadata::Status::active) {
                credentials.push_back(std::move(metadata));
            }
        }
    } catch (const AutomationCredentialAuthorityError&) {
        throw;
    } catch (const std::exception&) {
        throw AutomationCredentialAuthorityError(AuthorityCase::corruptedStore);
    }
    // Equal creation dates fall back to the name without regard to case, and full ties keep the
    // store's order.
    std::ranges::stable_sort(credentials, [](const auto& a, const auto& b) {
        if (a.createdAt != b.createdAt) {
            return a.createdAt > b.createdAt;
        }
        return platform::text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return credentials;
}

AutomationCredentialMetadata AutomationCredentialAuthority::revoke(const platform::Uuid& id,
                                                                   platform::Date now) {
    return mappingStoreFailures([&] {
        (void)store_.revoke(id, now);
        // The record is read again after the revocation, so that the returned metadata carries the
        // revocation date.
        for (const auto& record : store_.allRecords()) {
            if (record.id == id && record.type == AuthorityRecordType::automationCredential) {
                return credentialMetadata(record);
            }
        }
        throw AutomationCredentialAuthorityError(AuthorityCase::notFound);
    });
}

} // namespace quorvel
