#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

using platform::Date;
using platform::Uuid;
using Failure = SSHJITGrantAuthorityError::Case;
using StoreCase = AuthorityStoreError::Case;

// Why a stored grant cannot serve now. Only `inactive` leaves the grant
// alone; every other case ends it.
enum class CandidateFailure {
    inactive,
    clockRollback,
    expired,
    settingExpired,
    remoteSourceDisabled,
    pairingChanged,
    runtimeChanged
};

struct CandidateError {
    CandidateFailure kind;
};

[[noreturn]] void refuse(CandidateFailure kind) {
    throw CandidateError{kind};
}

Date plusSeconds(Date date, double seconds) {
    return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

double secondsBetween(Date from, Date to) {
    return std::chrono::duration<double>(to - from).count();
}

// Every failure other than the authority's own becomes corruptedStore.
template <class Body>
auto reportingCorruption(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const SSHJITGrantAuthorityError&) {
        throw;
    } catch (...) {
        throw SSHJITGrantAuthorityError(Failure::corruptedStore);
    }
}

// Every failure becomes corruptedStore.
template <class Body>
auto onlyCorruption(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        throw SSHJITGrantAuthorityError(Failure::corruptedStore);
    }
}

bool isStoreRefusal(const AuthorityStoreError& error, std::initializer_list<StoreCase> cases) {
    return std::find(cases.begin(), cases.end(), error.kind()) != cases.end();
}

bool hasExactFingerprints(const SSHJITAuthorizationContext& context) {
    return context.publicKeyFingerprint.size() == sshJITFingerprintLength &&
           context.authenticationPayloadDigest.size() == sshJITFingerprintLength;
}

bool isLivePending(const AuthorityRecord& record) {
    return record.type == AuthorityRecordType::sshJITPendingRequest && !record.revokedAt &&
           record.consumedUses == 0;
}

// The uptime has gone backwards since issue or the last check (a reboot),
// or has run past the grant's life.
bool uptimeEnded(const SSHJITGrantPayload& payload, Date effectiveExpiresAt, double uptime) {
    if (!payload.issuedAtUptime) {
        return false;
    }
    const double issued = *payload.issuedAtUptime;
    const double last = payload.lastValidatedUptime.value_or(issued);
    const double lifetime = std::max(0.0, secondsBetween(payload.grant.createdAt, effectiveExpiresAt));
    return uptime < issued || uptime < last || uptime - issued >= lifetime;
}

Date watermarkOf(const SSHJITGrantPayload& payload) {
    return payload.lastValidatedAt ? std::max(payload.grant.createdAt, *payload.lastValidatedAt)
                                   : payload.grant.createdAt;
}

bool rolledBack(Date now, Date watermark) {
    return plusSeconds(now, SSHJITGrantAuthority::clockRollbackTolerance) < watermark;
}

SSHJITGrant endedGrant(const SSHJITGrantPayload& payload, const AuthorityRecord& record) {
    return record.revokedAt ? payload.grant.revoked(*record.revokedAt) : payload.grant;
}

std::optional<SSHJITGrantPayload> decodedOrNone(const AuthorityRecord& record) {
    if (!record.payload) {
        return std::nullopt;
    }
    try {
        return decodeSSHJITGrantPayload(record);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

struct SSHJITGrantAuthority::CandidateInputs {
    Date now;
    double uptime = 0;
    double sessionTTL = 0;
    bool remoteApprovalEnabled = false;
    std::optional<Uuid> pairingGenerationID;
};

SSHJITGrantChangePosting sshJITGrantChangePoster(platform::DistributedNotificationCenter& center) {
    return [&center] {
        center.post(std::string(sshJITGrantChangedNotification), std::string(sshJITGrantChangedObject));
    };
}

SSHJITGrantAuthority::SSHJITGrantAuthority(AuthorityStoring& store, Uuid runtimeGeneration,
                                           MonotonicClock monotonicClock, SSHJITGrantChangePosting postChange)
    : store_(store), runtimeGeneration_(runtimeGeneration), monotonicClock_(std::move(monotonicClock)),
      postChange_(std::move(postChange)) {}

std::mutex& SSHJITGrantAuthority::processLock() {
    static std::mutex lock;
    return lock;
}

// The one check that decides whether a stored grant may serve now. It runs
// inside the store's update, after the store has refused records that are
// revoked, expired, used up, corrupt or bound to another digest.
AuthorityRecord SSHJITGrantAuthority::checkedCandidate(const AuthorityRecord& record,
                                                       const CandidateInputs& in, Activation activation,
                                                       bool recordUse) const {
    return sshJITGrantRecord(checkedPayload(decodeSSHJITGrantPayload(record), in, activation, recordUse),
                             record.bindingDigest);
}

SSHJITGrantPayload SSHJITGrantAuthority::checkedPayload(SSHJITGrantPayload payload, const CandidateInputs& in,
                                                        Activation activation, bool recordUse) const {
    if (activation == Activation::pendingOnly || activation == Activation::activate) {
        if (!payload.requiresDeliveryActivation || payload.activatedAt) {
            refuse(CandidateFailure::inactive);
        }
        if (activation == Activation::activate) {
            payload.activatedAt = platform::floorToWholeSeconds(in.now);
        }
    }
    const SSHJITGrant& grant = payload.grant;
    if (payload.runtimeGeneration != runtimeGeneration_) {
        refuse(CandidateFailure::runtimeChanged);
    }
    if (rolledBack(in.now, watermarkOf(payload))) {
        refuse(CandidateFailure::clockRollback);
    }
    if (grant.source.kind == SSHJITApprovalSourceKind::pairedIPhone) {
        if (!in.remoteApprovalEnabled) {
            refuse(CandidateFailure::remoteSourceDisabled);
        }
        if (grant.source.pairingGenerationID != in.pairingGenerationID) {
            refuse(CandidateFailure::pairingChanged);
        }
    }
    if (activation != Activation::pendingOnly && activation != Activation::notChecked &&
        !payload.isActivated()) {
        refuse(CandidateFailure::inactive);
    }
    if (!(in.sessionTTL > 0)) {
        refuse(CandidateFailure::expired);
    }
    const Date cap =
        plusSeconds(grant.createdAt, std::min(in.sessionTTL, SSHJITPolicyLimits::maximumDuration));
    const Date effective = std::min(cap, grant.effectiveExpiresAt);
    if (uptimeEnded(payload, effective, in.uptime)) {
        refuse(CandidateFailure::expired);
    }
    if (effective <= in.now) {
        refuse(grant.effectiveExpiresAt > in.now && cap <= in.now ? CandidateFailure::settingExpired
                                                                  : CandidateFailure::expired);
    }

    SSHJITGrant next = grant.shortened(effective);
    if (recordUse) {
        next = next.recordingUse(in.now);
    }
    payload.lastValidatedAt =
        std::max({in.now, grant.createdAt, payload.lastValidatedAt.value_or(grant.createdAt)});
    payload.lastValidatedUptime = in.uptime;
    payload.grant = std::move(next);
    return payload;
}

struct SSHJITGrantAuthority::GrantIndex {
    std::shared_ptr<const std::vector<AuthorityRecord>> records;
    std::map<ByteString, std::vector<std::size_t>> unrevokedByDigest;
};

std::shared_ptr<const SSHJITGrantAuthority::GrantIndex> SSHJITGrantAuthority::currentGrantIndex() {
    auto records = store_.sharedRecords();
    if (grantIndex_ && grantIndex_->records == records) {
        return grantIndex_;
    }
    auto index = std::make_shared<GrantIndex>();
    for (std::size_t position = 0; position < records->size(); ++position) {
        const AuthorityRecord& record = (*records)[position];
        if (record.type == AuthorityRecordType::sshJITGrant && !record.revokedAt) {
            index->unrevokedByDigest[record.bindingDigest].push_back(position);
        }
    }
    index->records = std::move(records);
    grantIndex_ = std::move(index);
    return grantIndex_;
}

std::optional<AuthorityRecord> SSHJITGrantAuthority::updateOrEnd(const AuthorityStoring::Transform& transform,
                                                                 const Uuid& id, const ByteString& digest,
                                                                 Date now) {
    const auto end = [&] {
        try {
            store_.revoke(id, now);
        } catch (...) {
            // The grant is refused either way; a later check ends it.
        }
        postChange_();
    };
    try {
        return store_.update(id, digest, now, transform);
    } catch (const CandidateError& error) {
        if (error.kind != CandidateFailure::inactive) {
            end();
        }
        return std::nullopt;
    } catch (const AuthorityStoreError& error) {
        if (isStoreRefusal(error, {StoreCase::missing, StoreCase::revoked, StoreCase::bindingMismatch})) {
            return std::nullopt;
        }
        if (error.kind() == StoreCase::expired) {
            end();
            return std::nullopt;
        }
        throw;
    }
}

std::optional<SSHJITGrant> SSHJITGrantAuthority::reusableGrant(const SSHJITAuthorizationContext& context,
                                                               bool remoteApprovalEnabled,
                                                               const std::optional<Uuid>& pairingGenerationID,
                                                               Date now, double sessionTTL) {
    if (!(sessionTTL > 0)) {
        return std::nullopt;
    }
    return onlyCorruption([&]() -> std::optional<SSHJITGrant> {
        std::lock_guard lock(processLock());
        const CandidateInputs inputs{now, monotonicClock_(), sessionTTL, remoteApprovalEnabled,
                                     pairingGenerationID};
        const ByteString digest = grantBindingDigest(context, runtimeGeneration_);
        const auto index = currentGrantIndex();
        const auto candidates = index->unrevokedByDigest.find(digest);
        if (candidates == index->unrevokedByDigest.end()) {
            return std::nullopt;
        }
        for (const std::size_t position : candidates->second) {
            const AuthorityRecord& record = (*index->records)[position];
            const auto payload = decodedOrNone(record);
            if (!payload || payload->runtimeGeneration != runtimeGeneration_) {
                continue;
            }
            if (auto kept = unchangedCheck(record, *payload, inputs)) {
                postChange_();
                return kept;
            }
            const auto updated = updateOrEnd(
                [&](const AuthorityRecord& stored) {
                    return checkedCandidate(stored, inputs, Activation::required, false);
                },
                record.id, digest, now);
            if (updated) {
                SSHJITGrant grant = decodeSSHJITGrantPayload(*updated).grant;
                postChange_();
                return grant;
            }
        }
        return std::nullopt;
    });
}

std::optional<SSHJITGrant> SSHJITGrantAuthority::unchangedCheck(const AuthorityRecord& record,
                                                                const SSHJITGrantPayload& payload,
                                                                const CandidateInputs& inputs) const {
    // What the store's update would refuse, and every refusal of the check
    // itself, take the path that writes, which ends the grant where due.
    try {
        record.validateUsable(inputs.now);
        SSHJITGrantPayload checked = checkedPayload(payload, inputs, Activation::required, false);
        // The uptime of the check is kept to the second, as its date is: a
        // reboot, which the uptime is there to show, sets it back further.
        if (!checked.lastValidatedUptime || !payload.lastValidatedUptime ||
            *checked.lastValidatedUptime - *payload.lastValidatedUptime >= 1) {
            return std::nullopt;
        }
        checked.lastValidatedUptime = payload.lastValidatedUptime;
        if (sshJITGrantRecord(checked, record.bindingDigest) != record) {
            return std::nullopt;
        }
        return std::move(checked.grant);
    } catch (...) {
        return std::nullopt;
    }
}

SSHJITGrant SSHJITGrantAuthority::issueGrant(const SSHJITAuthorizationContext& context,
                                             const Uuid& approvalID, const SSHJITApprovalSource& source,
                                             std::optional<Date> approvedAtInput,
                                             std::optional<double> approvalUptime, double durationSeconds,
                                             bool requiresDeliveryActivation, Date nowInput) {
    const Date now = platform::floorToWholeSeconds(nowInput);
    const Date approvedAt = platform::floorToWholeSeconds(approvedAtInput.value_or(nowInput));
    if (!hasExactFingerprints(context)) {
        throw SSHJITGrantAuthorityError(Failure::invalidContext);
    }
    if (!(durationSeconds > 0) || durationSeconds > SSHJITPolicyLimits::maximumDuration || approvedAt > now ||
        plusSeconds(approvedAt, durationSeconds) <= now) {
        throw SSHJITGrantAuthorityError(Failure::invalidDuration);
    }
    return reportingCorruption([&] {
        std::lock_guard lock(processLock());
        const double uptime = monotonicClock_();
        double issuedAtUptime = 0;
        if (approvalUptime) {
            if (uptime < *approvalUptime) {
                throw SSHJITGrantAuthorityError(Failure::invalidDuration);
            }
            issuedAtUptime = *approvalUptime;
        } else {
            issuedAtUptime = std::max(uptime - secondsBetween(approvedAt, now), 0.0);
        }
        prunePendingRequests(now);
        pruneOldGrants(now);
        ByteString digest = grantBindingDigest(context, runtimeGeneration_);

        SSHJITGrant fields;
        fields.id = Uuid::random();
        fields.approvalID = approvalID;
        fields.keyID = context.keyID;
        fields.keyName = context.keyName;
        fields.publicKeyFingerprint = context.publicKeyFingerprint;
        fields.destination = context.destination;
        fields.caller = context.caller;
        fields.source = source;
        fields.createdAt = approvedAt;
        fields.approvedExpiresAt = fields.effectiveExpiresAt = plusSeconds(approvedAt, durationSeconds);
        fields.lastUsedAt = now;
        fields.useCount = 1;
        fields.observedOperation = context.observedOperation;

        SSHJITGrantPayload payload;
        payload.grant = SSHJITGrant::validated(std::move(fields));
        payload.runtimeGeneration = runtimeGeneration_;
        payload.lastValidatedAt = now;
        payload.issuedAtUptime = issuedAtUptime;
        payload.lastValidatedUptime = uptime;
        payload.requiresDeliveryActivation = requiresDeliveryActivation;
        if (!requiresDeliveryActivation) {
            payload.activatedAt = now;
        }
        store_.insert(sshJITGrantRecord(payload, std::move(digest)));
        postChange_();
        return payload.grant;
    });
}

std::optional<SSHJITGrant> SSHJITGrantAuthority::revalidate(const Uuid& grantID,
                                                            const SSHJITAuthorizationContext& context,
                                                            const CandidateInputs& base,
                                                            Activation activation, bool recordUse) {
    return onlyCorruption([&]() -> std::optional<SSHJITGrant> {
        const ByteString digest = grantBindingDigest(context, runtimeGeneration_);
        std::lock_guard lock(processLock());
        CandidateInputs inputs = base;
        inputs.uptime = monotonicClock_();
        const auto updated = updateOrEnd(
            [&](const AuthorityRecord& stored) {
                return checkedCandidate(stored, inputs, activation, recordUse);
            },
            grantID, digest, inputs.now);
        if (!updated) {
            return std::nullopt;
        }
        SSHJITGrant grant = decodeSSHJITGrantPayload(*updated).grant;
        if (activation == Activation::activate) {
            postChange_();
        }
        return grant;
    });
}

std::optional<SSHJITGrant>
SSHJITGrantAuthority::revalidateGrant(const Uuid& grantID, const SSHJITAuthorizationContext& context,
                                      bool remoteApprovalEnabled,
                                      const std::optional<Uuid>& pairingGenerationID, bool recordUse,
                                      bool allowPendingActivation, double sessionTTL, Date now) {
    return revalidate(grantID, context, {now, 0, sessionTTL, remoteApprovalEnabled, pairingGenerationID},
                      allowPendingActivation ? Activation::pendingOnly : Activation::required, recordUse);
}

std::optional<SSHJITGrant> SSHJITGrantAuthority::activateGrant(const Uuid& grantID,
                                                               const SSHJITAuthorizationContext& context,
                                                               bool remoteApprovalEnabled,
                                                               const std::optional<Uuid>& pairingGenerationID,
                                                               Date now, double sessionTTL) {
    return revalidate(grantID, context, {now, 0, sessionTTL, remoteApprovalEnabled, pairingGenerationID},
                      Activation::activate, false);
}

// Pending requests.

bool SSHJITGrantAuthority::checkPendingClock(const Uuid& requestID, Date now) {
    std::lock_guard lock(pendingClockLock_);
    const auto found = pendingLastValidatedAt_.find(requestID);
    if (found == pendingLastValidatedAt_.end() || rolledBack(now, found->second)) {
        return false;
    }
    found->second = std::max(found->second, now);
    return true;
}

bool SSHJITGrantAuthority::pendingClockAllows(const Uuid& requestID, Date now) {
    if (checkPendingClock(requestID, now)) {
        return true;
    }
    // A request this authority did not make, or one checked after the clock
    // went back: an approval must not be applied to it.
    cancelPendingRequest(requestID, now);
    return false;
}

void SSHJITGrantAuthority::dropWatermark(const Uuid& requestID) {
    std::lock_guard lock(pendingClockLock_);
    pendingLastValidatedAt_.erase(requestID);
}

void SSHJITGrantAuthority::prunePendingRequests(Date date) {
    store_.prune(AuthorityRecordType::sshJITPendingRequest, date);
    for (const AuthorityRecord& record : store_.allRecords()) {
        if (record.type == AuthorityRecordType::sshJITPendingRequest &&
            (record.revokedAt || record.consumedUses >= record.maximumUses)) {
            store_.remove(record.id, AuthorityRecordType::sshJITPendingRequest);
        }
    }
}

void SSHJITGrantAuthority::pruneOldGrants(Date now) {
    store_.prune(AuthorityRecordType::sshJITGrant, plusSeconds(now, -grantHistoryRetention));
}

SSHJITPendingRequest SSHJITGrantAuthority::createPendingRequest(const Uuid& requestID,
                                                                const SSHJITAuthorizationContext& context,
                                                                bool allowsSession,
                                                                std::optional<double> offeredDurationSeconds,
                                                                Date now) {
    if (!hasExactFingerprints(context)) {
        throw SSHJITGrantAuthorityError(Failure::invalidContext);
    }
    SSHJITPendingRequest request;
    request.id = requestID;
    request.keyID = context.keyID;
    request.keyName = context.keyName;
    request.publicKeyFingerprint = context.publicKeyFingerprint;
    request.destination = context.destination;
    request.caller = context.caller;
    request.createdAt = platform::floorToWholeSeconds(now);
    request.expiresAt = plusSeconds(request.createdAt, pendingRequestLifetime);
    request.allowsSession = allowsSession;
    // An offer that is not a number offers no session length.
    if (allowsSession && offeredDurationSeconds && std::isfinite(*offeredDurationSeconds)) {
        request.offeredDurationSeconds = static_cast<std::int64_t>(
            std::trunc(std::min(*offeredDurationSeconds, SSHJITPolicyLimits::maximumDuration)));
    }
    request.observedOperation = context.observedOperation;

    onlyCorruption([&] {
        std::lock_guard lock(processLock());
        prunePendingRequests(request.createdAt);
        pruneOldGrants(request.createdAt);
        store_.insert(sshJITPendingRecord({request, runtimeGeneration_, std::nullopt},
                                          pendingBindingDigest(requestID, context, runtimeGeneration_)));
        postChange_();
    });
    std::lock_guard lock(pendingClockLock_);
    pendingLastValidatedAt_[requestID] = request.createdAt;
    return request;
}

bool SSHJITGrantAuthority::validatePendingRequest(const Uuid& requestID,
                                                  const SSHJITAuthorizationContext& context, Date now) {
    if (!pendingClockAllows(requestID, now)) {
        return false;
    }
    bool valid = false;
    try {
        const ByteString digest = pendingBindingDigest(requestID, context, runtimeGeneration_);
        const auto record = store_.fetch(requestID, now);
        valid = record && record->type == AuthorityRecordType::sshJITPendingRequest && !record->revokedAt &&
                record->consumedUses < record->maximumUses && record->bindingDigest == digest &&
                decodeSSHJITPendingPayload(*record).runtimeGeneration == runtimeGeneration_;
    } catch (...) {
        valid = false;
    }
    if (!valid) {
        dropWatermark(requestID);
    }
    return valid;
}

bool SSHJITGrantAuthority::acceptPendingRequest(const Uuid& requestID,
                                                const SSHJITAuthorizationContext& context, Date now) {
    if (!pendingClockAllows(requestID, now)) {
        return false;
    }
    try {
        const ByteString digest = pendingBindingDigest(requestID, context, runtimeGeneration_);
        std::lock_guard lock(processLock());
        store_.update(requestID, digest, now, [&](const AuthorityRecord& stored) {
            SSHJITPendingPayload payload = decodeSSHJITPendingPayload(stored);
            if (stored.type != AuthorityRecordType::sshJITPendingRequest ||
                payload.runtimeGeneration != runtimeGeneration_ || payload.acceptedAt) {
                throw AuthorityStoreError(StoreCase::consumed);
            }
            payload.acceptedAt = now;
            AuthorityRecord accepted = stored;
            accepted.expiresAt = sshJITAcceptedRequestExpiry();
            accepted.payload = sshJITPendingRecord(payload, stored.bindingDigest).payload;
            return accepted;
        });
        postChange_();
        return true;
    } catch (...) {
        return false;
    }
}

bool SSHJITGrantAuthority::consumePendingRequest(const Uuid& requestID,
                                                 const SSHJITAuthorizationContext& context, Date now) {
    if (!pendingClockAllows(requestID, now)) {
        return false;
    }
    try {
        const ByteString digest = pendingBindingDigest(requestID, context, runtimeGeneration_);
        std::lock_guard lock(processLock());
        const AuthorityRecord consumed = store_.consume(requestID, digest, now);
        bool ours = false;
        try {
            ours = consumed.type == AuthorityRecordType::sshJITPendingRequest &&
                   decodeSSHJITPendingPayload(consumed).runtimeGeneration == runtimeGeneration_;
        } catch (...) {
            ours = false;
        }
        dropWatermark(requestID);
        if (ours) {
            postChange_();
        }
        return ours;
    } catch (const AuthorityStoreError& error) {
        if (isStoreRefusal(
                error, {StoreCase::missing, StoreCase::expired, StoreCase::revoked, StoreCase::consumed})) {
            dropWatermark(requestID);
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool SSHJITGrantAuthority::cancelPendingLocked(const Uuid& requestID, Date now) {
    try {
        for (const AuthorityRecord& record : store_.allRecords()) {
            if (record.type != AuthorityRecordType::sshJITPendingRequest || record.id != requestID) {
                continue;
            }
            if (record.revokedAt || record.consumedUses != 0) {
                return false;
            }
            store_.consume(record.id, record.bindingDigest, now);
            postChange_();
            return true;
        }
    } catch (...) {
        return false;
    }
    return false;
}

bool SSHJITGrantAuthority::cancelPendingRequest(const Uuid& requestID, Date now) {
    bool cancelled = false;
    {
        std::lock_guard lock(processLock());
        cancelled = cancelPendingLocked(requestID, now);
    }
    dropWatermark(requestID);
    return cancelled;
}

std::vector<Uuid>
SSHJITGrantAuthority::cancelPendingWhere(const std::function<bool(const AuthorityRecord&)>& matches,
                                         Date now) {
    std::vector<Uuid> cancelled;
    try {
        for (const AuthorityRecord& record : store_.allRecords()) {
            if (!isLivePending(record) || !matches(record)) {
                continue;
            }
            try {
                store_.consume(record.id, record.bindingDigest, now);
            } catch (const AuthorityStoreError& error) {
                if (isStoreRefusal(error, {StoreCase::missing, StoreCase::expired, StoreCase::revoked,
                                           StoreCase::consumed})) {
                    continue;
                }
                throw;
            }
            cancelled.push_back(record.id);
            dropWatermark(record.id);
        }
    } catch (...) {
        if (!cancelled.empty()) {
            postChange_();
        }
        throw;
    }
    if (!cancelled.empty()) {
        postChange_();
    }
    return cancelled;
}

std::vector<Uuid> SSHJITGrantAuthority::cancelCallerPendingRequests(const std::optional<std::string>& scope,
                                                                    const std::set<std::int32_t>& processIDs,
                                                                    Date now) {
    const std::optional<std::string> trimmed = nonEmptyTrimmed(scope);
    if (!trimmed && processIDs.empty()) {
        return {};
    }
    std::lock_guard lock(processLock());
    return cancelPendingWhere(
        [&](const AuthorityRecord& record) {
            const SSHJITCallerBinding caller = decodeSSHJITPendingPayload(record).request.caller;
            return (trimmed && caller.scopeID == *trimmed) || processIDs.contains(caller.processID);
        },
        now);
}

std::vector<Uuid> SSHJITGrantAuthority::cancelAllPendingRequests(Date now) {
    std::lock_guard lock(processLock());
    return cancelPendingWhere([](const AuthorityRecord&) { return true; }, now);
}

// Lifecycle.

std::vector<SSHJITGrant> SSHJITGrantAuthority::revokeAllGrants(const RevocationDecision& decide) {
    std::vector<SSHJITGrant> ended;
    for (const AuthorityRecord& record : store_.allRecords()) {
        if (record.type != AuthorityRecordType::sshJITGrant || record.revokedAt) {
            continue;
        }
        const auto payload = decodedOrNone(record);
        if (!payload) {
            continue;
        }
        const std::optional<Date> at = decide(*payload);
        if (!at) {
            continue;
        }
        const auto revoked = store_.revoke(record.id, *at);
        if (!revoked) {
            continue;
        }
        if (const auto revokedPayload = decodedOrNone(*revoked)) {
            ended.push_back(endedGrant(*revokedPayload, *revoked));
        }
    }
    return ended;
}

std::vector<SSHJITGrant> SSHJITGrantAuthority::startUp(Date now) {
    return onlyCorruption([&] {
        std::lock_guard lock(processLock());
        prunePendingRequests(now);
        pruneOldGrants(now);
        std::vector<SSHJITGrant> ended =
            revokeAllGrants([&](const SSHJITGrantPayload& payload) -> std::optional<Date> {
                if (payload.runtimeGeneration == runtimeGeneration_) {
                    return std::nullopt;
                }
                return now;
            });
        bool consumedAny = false;
        for (const AuthorityRecord& record : store_.allRecords()) {
            if (record.type != AuthorityRecordType::sshJITPendingRequest) {
                continue;
            }
            if (decodeSSHJITPendingPayload(record).runtimeGeneration == runtimeGeneration_ ||
                record.revokedAt || record.consumedUses != 0) {
                continue;
            }
            try {
                store_.consume(record.id, record.bindingDigest, now);
                consumedAny = true;
            } catch (const AuthorityStoreError& error) {
                if (!isStoreRefusal(error, {StoreCase::missing, StoreCase::expired, StoreCase::revoked,
                                            StoreCase::consumed})) {
                    throw;
                }
            }
        }
        if (!ended.empty() || consumedAny) {
            postChange_();
        }
        return ended;
    });
}

void SSHJITGrantAuthority::refreshSettings(bool remoteApprovalEnabled,
                                           const std::optional<Uuid>& pairingGenerationID, Date now,
                                           double sessionTTL) {
    onlyCorruption([&] {
        std::lock_guard lock(processLock());
        const CandidateInputs inputs{now, monotonicClock_(), sessionTTL, remoteApprovalEnabled,
                                     pairingGenerationID};
        bool changed = false;
        for (const AuthorityRecord& record : store_.allRecords()) {
            if (record.type != AuthorityRecordType::sshJITGrant || record.revokedAt ||
                !decodedOrNone(record)) {
                continue;
            }
            try {
                const AuthorityRecord updated =
                    store_.update(record.id, record.bindingDigest, now, [&](const AuthorityRecord& stored) {
                        return checkedCandidate(stored, inputs, Activation::notChecked, false);
                    });
                changed = changed || updated != record;
            } catch (const CandidateError& error) {
                if (error.kind != CandidateFailure::inactive) {
                    store_.revoke(record.id, now);
                    changed = true;
                }
            } catch (const AuthorityStoreError& error) {
                if (!isStoreRefusal(error, {StoreCase::missing, StoreCase::expired, StoreCase::revoked,
                                            StoreCase::bindingMismatch})) {
                    throw;
                }
            }
        }
        if (changed) {
            postChange_();
        }
    });
}

SSHJITGrantRevocationResult SSHJITGrantAuthority::revokeGrant(const Uuid& grantID, Date now) {
    const auto findGrant = [&]() -> AuthorityRecord {
        const auto records = store_.allRecords();
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&](const AuthorityRecord& record) { return record.id == grantID; });
        if (found == records.end() || found->type != AuthorityRecordType::sshJITGrant) {
            throw SSHJITGrantAuthorityError(Failure::notFound);
        }
        return *found;
    };
    try {
        std::lock_guard lock(processLock());
        const AuthorityRecord record = findGrant();
        const SSHJITGrantPayload payload = decodeSSHJITGrantPayload(record);
        if (record.revokedAt) {
            return {endedGrant(payload, record), false};
        }
        if (const auto revoked = store_.revoke(grantID, now)) {
            postChange_();
            return {endedGrant(decodeSSHJITGrantPayload(*revoked), *revoked), true};
        }
        // Another process ended it first.
        const AuthorityRecord again = findGrant();
        if (!again.revokedAt) {
            throw SSHJITGrantAuthorityError(Failure::notFound);
        }
        return {endedGrant(decodeSSHJITGrantPayload(again), again), false};
    } catch (const SSHJITGrantAuthorityError&) {
        throw;
    } catch (const AuthorityStoreError& error) {
        throw SSHJITGrantAuthorityError(error.kind() == StoreCase::missing ? Failure::notFound
                                                                           : Failure::corruptedStore);
    } catch (...) {
        throw SSHJITGrantAuthorityError(Failure::corruptedStore);
    }
}

std::vector<SSHJITGrant> SSHJITGrantAuthority::revokeLiveGrants(Date now) {
    return onlyCorruption([&] {
        std::lock_guard lock(processLock());
        prunePendingRequests(now);
        pruneOldGrants(now);
        // Grants already at their end are the sweep's: it records them as
        // expired rather than revoked.
        auto ended = revokeAllGrants([&](const SSHJITGrantPayload& payload) -> std::optional<Date> {
            const SSHJITGrant& grant = payload.grant;
            if (!grant.revokedAt && grant.effectiveExpiresAt > now) {
                return now;
            }
            return std::nullopt;
        });
        if (!ended.empty()) {
            postChange_();
        }
        return ended;
    });
}

std::vector<SSHJITGrant> SSHJITGrantAuthority::revokeCallerGrants(const std::optional<std::string>& scope,
                                                                  const std::set<std::int32_t>& processIDs,
                                                                  Date now) {
    const std::optional<std::string> trimmed = nonEmptyTrimmed(scope);
    if (!trimmed && processIDs.empty()) {
        return {};
    }
    return onlyCorruption([&] {
        std::lock_guard lock(processLock());
        auto ended = revokeAllGrants([&](const SSHJITGrantPayload& payload) -> std::optional<Date> {
            const SSHJITGrant& grant = payload.grant;
            const bool callerMatches =
                (trimmed && grant.caller.scopeID == *trimmed) || processIDs.contains(grant.caller.processID);
            if (!grant.revokedAt && grant.effectiveExpiresAt > now && callerMatches) {
                return now;
            }
            return std::nullopt;
        });
        if (!ended.empty()) {
            postChange_();
        }
        return ended;
    });
}

SSHJITLifecycleSweepResult SSHJITGrantAuthority::sweepLifecycle(Date now, const CallerCheck& callerIsRunning,
                                                                const KeyCheck& keyAllowsGrants) {
    return onlyCorruption([&] {
        std::lock_guard lock(processLock());
        const double uptime = monotonicClock_();
        prunePendingRequests(now);
        SSHJITLifecycleSweepResult result;
        for (const AuthorityRecord& record : store_.allRecords()) {
            if (record.type != AuthorityRecordType::sshJITGrant || record.revokedAt) {
                continue;
            }
            const auto payload = decodedOrNone(record);
            if (!payload || payload->runtimeGeneration != runtimeGeneration_ || !payload->isActivated()) {
                continue;
            }
            const SSHJITGrant& grant = payload->grant;
            Date at = now;
            SSHJITAuditReasonCode reason = SSHJITAuditReasonCode::expired;
            if (grant.effectiveExpiresAt <= now) {
                at = std::min(grant.effectiveExpiresAt, now);
            } else if (uptimeEnded(*payload, grant.effectiveExpiresAt, uptime)) {
                reason = SSHJITAuditReasonCode::expired;
            } else if (!callerIsRunning(grant.caller)) {
                reason = SSHJITAuditReasonCode::callerExited;
            } else if (!keyAllowsGrants(grant.keyID)) {
                reason = SSHJITAuditReasonCode::keyPolicyChanged;
            } else {
                result.hasLiveGrants = true;
                continue;
            }
            const auto revoked = store_.revoke(record.id, at);
            if (!revoked) {
                continue;
            }
            if (const auto revokedPayload = decodedOrNone(*revoked)) {
                result.ended.push_back({endedGrant(*revokedPayload, *revoked), reason});
            }
        }
        pruneOldGrants(now);
        if (!result.ended.empty()) {
            postChange_();
        }
        return result;
    });
}

SSHJITGrantSnapshotPayload SSHJITGrantAuthority::snapshot(Date now, bool remoteApprovalEnabled,
                                                          const CallerCheck& callerIsRunning,
                                                          double sessionTTL) {
    return onlyCorruption([&] {
        std::lock_guard lock(processLock());
        prunePendingRequests(now);
        pruneOldGrants(now);
        const std::vector<AuthorityRecord> records = store_.allRecords();
        const double uptime = monotonicClock_();

        SSHJITGrantSnapshotPayload out;
        for (const AuthorityRecord& record : records) {
            if (!isLivePending(record) || record.expiresAt <= now || !record.payload) {
                continue;
            }
            std::optional<SSHJITPendingPayload> payload;
            try {
                payload = decodeSSHJITPendingPayload(record);
            } catch (...) {
                continue;
            }
            if (payload->runtimeGeneration == runtimeGeneration_ && !payload->acceptedAt &&
                callerIsRunning(payload->request.caller)) {
                out.pending.push_back(std::move(payload->request));
            }
        }
        std::stable_sort(out.pending.begin(), out.pending.end(),
                         [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });

        const double cap = std::min(sessionTTL, SSHJITPolicyLimits::maximumDuration);
        std::vector<SSHJITGrant> kept;
        for (const AuthorityRecord& record : records) {
            if (record.type != AuthorityRecordType::sshJITGrant) {
                continue;
            }
            const auto payload = decodedOrNone(record);
            if (!payload || !payload->isActivated()) {
                continue;
            }
            SSHJITGrant grant = payload->grant;
            if (record.revokedAt) {
                grant = grant.revoked(*record.revokedAt);
            }
            if (grant.source.kind == SSHJITApprovalSourceKind::pairedIPhone && !remoteApprovalEnabled) {
                grant = grant.revoked(now);
            }
            if (payload->runtimeGeneration != runtimeGeneration_ || !callerIsRunning(grant.caller)) {
                grant = grant.revoked(now);
            }
            const Date capped = plusSeconds(grant.createdAt, cap);
            if (capped < grant.effectiveExpiresAt) {
                grant = grant.shortened(capped);
            }
            if (uptimeEnded(*payload, grant.effectiveExpiresAt, uptime)) {
                grant = grant.revoked(grant.effectiveExpiresAt);
            }
            if (rolledBack(now, watermarkOf(*payload))) {
                grant = grant.revoked(now);
            }
            kept.push_back(std::move(grant));
        }
        for (SSHJITGrant& grant : kept) {
            (!grant.revokedAt && grant.effectiveExpiresAt > now ? out.active : out.history)
                .push_back(std::move(grant));
        }
        std::stable_sort(out.active.begin(), out.active.end(), [](const auto& a, const auto& b) {
            return a.effectiveExpiresAt < b.effectiveExpiresAt;
        });
        std::stable_sort(out.history.begin(), out.history.end(),
                         [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
        out.generatedAt = now;
        return out;
    });
}

SSHJITGrantSnapshotPayload SSHJITGrantAuthority::currentSnapshot(platform::Date now) {
    return snapshot(
        now, true, [](const SSHJITCallerBinding&) { return true; }, SSHJITPolicyLimits::maximumDuration);
}

} // namespace quorvel
