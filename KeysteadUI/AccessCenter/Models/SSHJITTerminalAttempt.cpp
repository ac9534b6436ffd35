/*
 * Reconstructs from audit records how each SSH request ended. The records are grouped by request,
 * each group is sorted, and its last ending record is looked up; a group without one yields no
 * attempt, so open requests stay out. The decision and the execution are then derived separately
 * from the whole trail, so an approved request can still show a failed signature. The helpers read
 * sshJIT unchecked, which is why records without it are dropped first.
 */
#include "KeysteadUI/AccessCenter/Models/SSHJITTerminalAttempt.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

namespace {

using Event = SSHJITAuditEvent;
using Reason = SSHJITAuditReasonCode;

// Both records must carry sshJIT. Equal times fall back to the transition sequence, then the
// event's text, then the event id, so the order does not hang on the input's. A missing sequence
// counts as 0 and so comes before 3.
bool before(const BridgeAuditRecord& left, const BridgeAuditRecord& right) {
    if (left.timestamp != right.timestamp) {
        return left.timestamp < right.timestamp;
    }
    const auto& a = *left.sshJIT;
    const auto& b = *right.sshJIT;
    const auto sequenceA = a.transitionSequence.value_or(0);
    const auto sequenceB = b.transitionSequence.value_or(0);
    if (sequenceA != sequenceB) {
        return sequenceA < sequenceB;
    }
    if (a.event != b.event) {
        return rawValue(a.event) < rawValue(b.event);
    }
    const auto idA = a.eventID ? a.eventID->uppercaseString() : std::string();
    const auto idB = b.eventID ? b.eventID->uppercaseString() : std::string();
    return idA < idB;
}

// Tells whether a record closes its request. A created request or a generated signature closes it
// only when older than the cutoff: with a cutoff of 12:00, one from 11:58 does and one from
// exactly 12:00 does not. Without a cutoff they never do.
bool ends(const BridgeAuditRecord& record, const std::optional<platform::Date>& cutoff) {
    const auto& info = *record.sshJIT;
    switch (info.event) {
    case Event::requestRejected:
    case Event::requestEnded:
    case Event::signatureFailed:
    case Event::responseDelivered:
    case Event::responseDeliveryFailed:
    case Event::denied:
        return true;
    case Event::expired:
        return isRequestExpiry(info);
    case Event::requestCreated:
    case Event::signatureGenerated:
        return cutoff && record.timestamp < *cutoff;
    default:
        return false;
    }
}

// Walks from the newest entry back and takes the first value present, so a later record that
// leaves the field out does not erase it.
template <class Field, class Member>
std::optional<Field> lastOf(const std::vector<const SSHJITAuditInfo*>& trail, Member member) {
    for (auto entry = trail.rbegin(); entry != trail.rend(); ++entry) {
        if (const auto& value = (*entry)->*member) {
            return value;
        }
    }
    return std::nullopt;
}

// The first matching check wins, wherever in the trail its evidence lies. A denial or request
// expiry therefore outranks an approval: a trail with both approvedOnce and a userDenied reason is
// denied.
SSHJITTerminalDecision decide(const std::vector<const SSHJITAuditInfo*>& trail,
                              const std::optional<SSHJITApprovalMode>& mode) {
    using Decision = SSHJITTerminalDecision;
    const auto any = [&](auto predicate) { return std::any_of(trail.begin(), trail.end(), predicate); };
    const auto reasonIn = [](const SSHJITAuditInfo* info, std::initializer_list<Reason> reasons) {
        return info->reasonCode &&
               std::find(reasons.begin(), reasons.end(), *info->reasonCode) != reasons.end();
    };
    if (any([&](const SSHJITAuditInfo* info) {
            return info->event == Event::denied ||
                   reasonIn(info, {Reason::userDenied, Reason::automationPolicyDenied,
                                   Reason::agentConnectivityProbe, Reason::backgroundIDEGitProbe});
        })) {
        return Decision::denied;
    }
    if (any([](const SSHJITAuditInfo* info) { return isRequestExpiry(*info); })) {
        return Decision::timedOut;
    }
    // The mode a person selected is tested before the authorization basis, so mode once with a
    // keyPolicy basis reads as approvedOnce.
    if (mode == SSHJITApprovalMode::once ||
        any([](const SSHJITAuditInfo* info) { return info->event == Event::approvedOnce; })) {
        return Decision::approvedOnce;
    }
    if (mode == SSHJITApprovalMode::session) {
        return Decision::approvedSession;
    }
    const auto basis = [&](SSHJITAuthorizationBasis wanted) {
        return any([&](const SSHJITAuditInfo* info) { return info->authorizationBasis == wanted; });
    };
    if (basis(SSHJITAuthorizationBasis::keyPolicy)) {
        return Decision::approvedByKeyPolicy;
    }
    if (basis(SSHJITAuthorizationBasis::automation)) {
        return Decision::approvedByAutomation;
    }
    // Tested after the approvals, so an approved request whose caller then exits stays approved.
    if (any([&](const SSHJITAuditInfo* info) {
            return reasonIn(info,
                            {Reason::requestInactive, Reason::callerExited, Reason::runtimeInvalidated});
        })) {
        return Decision::cancelled;
    }
    // Left for trails with no deciding trace, such as a lone requestCreated older than the cutoff
    // with no mode, basis or reason.
    return Decision::interrupted;
}

// Reports the furthest stage on record by testing the last stages first. A delivered response also
// has a generated signature behind it, so testing signatureGenerated earlier would hide the
// delivery.
SSHJITTerminalExecution executionOf(const std::vector<const SSHJITAuditInfo*>& trail) {
    using Execution = SSHJITTerminalExecution;
    const auto any = [&](Event event) {
        return std::any_of(trail.begin(), trail.end(),
                           [&](const SSHJITAuditInfo* info) { return info->event == event; });
    };
    if (any(Event::responseDelivered)) {
        return Execution::signatureDelivered;
    }
    if (any(Event::responseDeliveryFailed)) {
        return Execution::deliveryFailed;
    }
    if (any(Event::signatureFailed)) {
        return Execution::signatureFailed;
    }
    if (any(Event::signatureGenerated)) {
        return Execution::signatureGenerated;
    }
    return Execution::noSignature;
}

} // namespace

// An expiry that carries a grant id concerns the grant, and must not make the request look timed
// out.
bool isRequestExpiry(const SSHJITAuditInfo& info) noexcept {
    return info.event == Event::expired && !info.grantID;
}

// Takes the records by value because it filters and sorts them. It does not check that they belong
// to requestID; the caller must group them.
std::optional<SSHJITTerminalAttempt> SSHJITTerminalAttempt::make(const platform::Uuid& requestID,
                                                                 std::vector<BridgeAuditRecord> records,
                                                                 std::optional<platform::Date> cutoff) {
    // Has to precede the sort, since the comparison dereferences sshJIT.
    std::erase_if(records, [](const BridgeAuditRecord& record) { return !record.sshJIT; });
    std::stable_sort(records.begin(), records.end(), before);
    // Searches backwards for the latest ending record, which need not be the last record. Time,
    // event, destination and caller come from it alone.
    const auto ending = std::find_if(records.rbegin(), records.rend(),
                                     [&](const BridgeAuditRecord& record) { return ends(record, cutoff); });
    if (ending == records.rend()) {
        return std::nullopt;
    }
    // Holds pointers into records, which must not be sorted or resized from here on.
    std::vector<const SSHJITAuditInfo*> trail;
    trail.reserve(records.size());
    for (const auto& record : records) {
        trail.push_back(&*record.sshJIT);
    }
    const auto mode = lastOf<SSHJITApprovalMode>(trail, &SSHJITAuditInfo::selectedMode);

    SSHJITTerminalAttempt attempt;
    attempt.id = requestID;
    // Stays only when no record has an item name; otherwise the newest name replaces it.
    attempt.keyName = "SSH key";
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->itemName) {
            attempt.keyName = *record->itemName;
            break;
        }
    }
    attempt.publicKeyFingerprint = lastOf<ByteString>(trail, &SSHJITAuditInfo::publicKeyFingerprint);
    attempt.observedOperation = lastOf<std::string>(trail, &SSHJITAuditInfo::observedOperation);
    attempt.approvalSource = lastOf<SSHJITApprovalSource>(trail, &SSHJITAuditInfo::approvalSource);
    attempt.reasonCode = lastOf<SSHJITAuditReasonCode>(trail, &SSHJITAuditInfo::reasonCode);
    attempt.destination = ending->sshJIT->destination;
    attempt.caller = ending->sshJIT->caller;
    attempt.decision = decide(trail, mode);
    attempt.execution = executionOf(trail);
    attempt.completedAt = ending->timestamp;
    attempt.latestEvent = ending->sshJIT->event;
    return attempt;
}

// Records without a request id are left out. The map yields groups in id order, and the stable
// sort keeps that order for attempts completed at the same time.
std::vector<SSHJITTerminalAttempt> sshTerminalHistory(const std::vector<BridgeAuditRecord>& records,
                                                      std::optional<platform::Date> cutoff) {
    std::map<platform::Uuid, std::vector<BridgeAuditRecord>> byRequest;
    for (const auto& record : records) {
        if (record.sshJIT && record.sshJIT->requestID) {
            byRequest[*record.sshJIT->requestID].push_back(record);
        }
    }
    std::vector<SSHJITTerminalAttempt> attempts;
    for (auto& [requestID, group] : byRequest) {
        if (auto attempt = SSHJITTerminalAttempt::make(requestID, std::move(group), cutoff)) {
            attempts.push_back(std::move(*attempt));
        }
    }
    std::stable_sort(attempts.begin(), attempts.end(), [](const auto& left, const auto& right) {
        return left.completedAt > right.completedAt;
    });
    return attempts;
}

} // namespace quorvel
