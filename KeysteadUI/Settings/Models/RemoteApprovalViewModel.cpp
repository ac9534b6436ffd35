/*
 * Drives remote approval for a settings view: pairing with a device, refreshing the inbox, asking
 * for legacy consent and keeping a history of expired requests. The model acts on the injected
 * service, then copies its state into snapshot_, from which consent, expiry and pairing progress
 * are worked out. isWorking_ marks an action in progress and keeps others from calling the
 * service, while changed() tells the listener after state moves. Pairing and re-enabling wait for
 * an authorizer's answer, and a numbered polling chain follows a pairing until its deadline. There
 * is no locking, so calls and callbacks are expected on one thread.
 */
#include "KeysteadUI/Settings/Models/RemoteApprovalViewModel.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalPairingMessages.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalTransportError.hpp"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace quorvel {

namespace texts = remote_approval_texts;

// Rethrows the stored exception to find its type. An unavailable transport gets its own text
// whatever the family; a null pointer or any other exception falls through to the family's general
// text.
std::string remoteApprovalErrorText(RemoteApprovalFailureFamily family, std::exception_ptr failure) {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const RemoteApprovalTransportError& error) {
        if (error.kind() == RemoteApprovalTransportError::Case::unavailable) {
            return std::string(texts::cloudUnavailable);
        }
    } catch (...) {
    }
    switch (family) {
    case RemoteApprovalFailureFamily::pairing:
        return std::string(texts::pairingFailed);
    case RemoteApprovalFailureFamily::reenable:
        return std::string(texts::reenableFailed);
    case RemoteApprovalFailureFamily::remote:
        break;
    }
    return std::string(texts::remoteFailed);
}

std::int64_t remoteApprovalSecondsRemaining(std::int64_t expiresAtMilliseconds,
                                            std::int64_t nowMilliseconds) {
    // Rounds up, so 0 appears only once the time has run out: 1 ms left gives (1 + 999) / 1000 =
    // 1, 1000 ms gives 1 and 1001 ms gives 2.
    const auto remaining = expiresAtMilliseconds - nowMilliseconds;
    return remaining < 1 ? 0 : (remaining + 999) / 1000;
}

// Bytes 0x0A and 0xFF give "0A:FF", and an empty fingerprint gives an empty string. Each pair
// needs three chars, two digits and the terminating null.
std::string remoteApprovalFingerprintText(const std::vector<std::uint8_t>& fingerprint) {
    std::string text;
    for (const auto byte : fingerprint) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        if (!text.empty()) {
            text += ':';
        }
        text += pair;
    }
    return text;
}

// Returns none when the payload cannot be encoded, for example because it is too long for a QR
// code. A requested size of 0 by 0 yields one matrix cell per module, and the zero margin leaves
// out the quiet zone, so whoever draws the code has to supply it.
std::optional<RemoteApprovalQRCode> remoteApprovalPairingQRCode(const std::string& payload) {
    try {
        // Level 3 of the writer's nine is correction M.
        const auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                .setEncoding(ZXing::CharacterSet::UTF8)
                                .setEccLevel(3)
                                .setMargin(0)
                                .encode(payload, 0, 0);
        if (matrix.width() <= 0 || matrix.width() != matrix.height()) {
            return std::nullopt;
        }
        RemoteApprovalQRCode code;
        code.size = matrix.width();
        code.modules.reserve(static_cast<std::size_t>(code.size * code.size));
        // Modules are stored row by row, so the one at (x, y) has index y * size + x.
        for (int y = 0; y < code.size; ++y) {
            for (int x = 0; x < code.size; ++x) {
                code.modules.push_back(matrix.get(x, y));
            }
        }
        return code;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The switch has no default, so compilers that check enum switches can point out a capability
// added later.
std::string capabilityLabel(AgentJITCapability capability) {
    switch (capability) {
    case AgentJITCapability::exec:
        return "Exec";
    case AgentJITCapability::list:
        return "List";
    case AgentJITCapability::mcpAdmission:
        break;
    }
    return "MCP admission";
}

// A fixed set of characters, independent of the locale and well defined for negative char values,
// unlike std::isspace.
bool isLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims each path component and drops the blank ones, so " a / /b//" becomes "a/b". A path of only
// slashes and spaces gives an empty string.
std::string normalizedFolder(const std::string& path) {
    std::string joined;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        const auto first = std::find_if_not(part.begin(), part.end(), isLineSpace);
        const auto last = std::find_if_not(part.rbegin(), part.rend(), isLineSpace).base();
        // For a blank component the forward search stops at the end and the backward one at the
        // beginning, so first is not before last.
        if (first >= last) {
            continue;
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined.append(first, last);
    }
    return joined;
}

platform::Date instantOf(std::int64_t milliseconds) {
    return platform::Date(
        std::chrono::duration_cast<platform::Date::duration>(std::chrono::milliseconds(milliseconds)));
}

} // namespace

// requests must not be empty, since front() is read at once. The caller, directory, capabilities
// and environment come from the first request alone; only the folders are gathered from all of
// them.
RemoteApprovalHistoryEntry remoteApprovalHistoryEntry(const std::vector<RemoteJITApprovalRequest>& requests,
                                                      const RemoteApprovalPeer& peer,
                                                      RemoteApprovalHistoryDecision decision,
                                                      platform::Date respondedAt,
                                                      std::vector<RemoteApprovalHistoryItem> items) {
    const auto& first = requests.front().descriptor;
    RemoteApprovalHistoryEntry entry;
    entry.id = platform::Uuid::random();
    entry.bridgeRequestID = first.bridgeRequestID;
    entry.decision = decision;
    entry.respondedAt = respondedAt;
    entry.macName = peer.label;
    entry.callerDisplayName = first.callerFingerprint.displayName();
    entry.workingDirectory = first.callerFingerprint.workingDirectory.value_or("Unavailable");
    for (const auto capability : first.capabilities) {
        entry.capabilities.push_back(capabilityLabel(capability));
    }
    if (!first.environmentScope) {
        entry.environmentScope = "Not requested";
    } else if (first.environmentScope->isDefaultOnly()) {
        entry.environmentScope = "Default only";
    } else {
        // Relies on requestedEnvironment() holding a value whenever the scope is not default-only.
        entry.environmentScope = *first.environmentScope->requestedEnvironment();
    }
    // The set removes duplicates and sorts: "b/", "a" and "b" end up as "a", "b".
    std::set<std::string> folders;
    for (const auto& request : requests) {
        const auto& path = request.descriptor.folderScope.path;
        folders.insert(path ? normalizedFolder(*path) : std::string("Root"));
    }
    entry.folderScopes.assign(folders.begin(), folders.end());
    entry.requestedItems = std::move(items);
    return entry;
}

RemoteApprovalHistoryEntry remoteApprovalExpiredSSHEntry(const SSHJITRemoteApprovalRequest& request,
                                                         const RemoteApprovalPeer& peer) {
    const auto& descriptor = request.descriptor;
    RemoteApprovalHistoryEntry entry;
    entry.id = platform::Uuid::random();
    entry.decision = RemoteApprovalHistoryDecision::expired;
    // Uses the request's own deadline, not the current time, so an expiry noticed late is still
    // dated correctly.
    entry.respondedAt = instantOf(descriptor.expiresAtMilliseconds);
    entry.macName = peer.label;
    entry.callerDisplayName = descriptor.caller.displayName;
    entry.workingDirectory = "Unavailable";
    entry.environmentScope = "Not requested";
    // approvalID is what recordExpiredRequests() later compares to avoid a second entry. mode and
    // the duration stay empty because an expired request was never granted.
    entry.ssh = RemoteApprovalSSHHistory{.approvalID = descriptor.approvalID,
                                         .keyName = descriptor.keyName,
                                         .host = descriptor.destination.hostLabel,
                                         .username = descriptor.destination.username,
                                         .operation = descriptor.observedOperation,
                                         .mode = std::nullopt,
                                         .authorizedDurationSeconds = std::nullopt};
    return entry;
}

namespace {

// Only the challenge and verification states carry a deadline here; none therefore means that no
// pairing is under way.
std::optional<std::int64_t> pairingExpiry(const RemoteApprovalPairingStatus& status) {
    if (const auto* challenge = std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&status.state)) {
        return challenge->expiresAtMilliseconds;
    }
    if (const auto* verification = std::get_if<RemoteApprovalPairingStatus::Verification>(&status.state)) {
        return verification->expiresAtMilliseconds;
    }
    return std::nullopt;
}

bool isPaired(const RemoteApprovalSnapshot& snapshot) {
    return std::holds_alternative<RemoteApprovalPairingStatus::Paired>(snapshot.pairing.state);
}

} // namespace

RemoteApprovalViewModel::RemoteApprovalViewModel(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    updateLegacyConsent();
}

// Runs the listener synchronously, sometimes in the middle of an action while isWorking_ is set,
// so the listener may call back into the model before the action has ended.
void RemoteApprovalViewModel::changed() {
    if (onChange_) {
        onChange_();
    }
}

// Returns true when remote approval is enabled and the caller may go on. Otherwise it sets the
// message, notifies and returns false.
bool RemoteApprovalViewModel::reportUnavailability() {
    if (dependencies_.isRemoteApprovalEnabled()) {
        return true;
    }
    errorMessage_ =
        std::string(dependencies_.isPendingLegacyConsent() ? texts::pendingConsent : texts::unavailableHere);
    changed();
    return false;
}

// Depends on snapshot_, so it has to be run again after a new snapshot is taken.
void RemoteApprovalViewModel::updateLegacyConsent() {
    needsLegacyConsent_ = dependencies_.isPendingLegacyConsent() && isPaired(snapshot_);
}

void RemoteApprovalViewModel::takeFilteredSnapshot() {
    auto taken = dependencies_.service.snapshot();
    // While remote approval is off, requests are hidden but the pairing state is kept, so a paired
    // device can still be shown and forgotten.
    if (!dependencies_.isRemoteApprovalEnabled()) {
        taken.pendingRequests.clear();
        taken.pendingSSHRequests.clear();
        taken.sshAcknowledgements.clear();
    }
    snapshot_ = std::move(taken);
}

// The deadline itself no longer counts: at exactly *expiry the pairing is over.
bool RemoteApprovalViewModel::isPairingInProgress() const {
    const auto expiry = pairingExpiry(snapshot_.pairing);
    return expiry && dependencies_.nowMilliseconds() < *expiry;
}

// Ends an action that set isWorking_; without the reset, later actions would keep returning early.
void RemoteApprovalViewModel::failAction(std::string text) {
    errorMessage_ = std::move(text);
    isWorking_ = false;
    changed();
}

// A failed load keeps the history already in memory and sets only the history message, which is
// separate from errorMessage_.
void RemoteApprovalViewModel::loadHistory() {
    if (dependencies_.historyStore == nullptr) {
        return;
    }
    try {
        // A missing file is an empty history.
        history_ = dependencies_.historyStore->load();
        historyErrorMessage_.reset();
    } catch (...) {
        historyErrorMessage_ = std::string(texts::historyLoadFailed);
    }
}

void RemoteApprovalViewModel::saveHistoryEntry(const RemoteApprovalHistoryEntry& entry) {
    if (dependencies_.historyStore == nullptr) {
        return;
    }
    try {
        // Taking the store's updated list at once lets the duplicate checks in
        // recordExpiredRequests() see the new entry. If recording throws, history_ is unchanged,
        // so a request still pending is tried again on the next run.
        history_ = dependencies_.historyStore->record(entry);
        historyErrorMessage_.reset();
    } catch (...) {
        historyErrorMessage_ = std::string(texts::historySaveFailed);
    }
}

// Works on snapshot_ and compares with history_, so both must be up to date first. It needs a
// paired peer to name in the entries.
void RemoteApprovalViewModel::recordExpiredRequests() {
    const auto* paired = std::get_if<RemoteApprovalPairingStatus::Paired>(&snapshot_.pairing.state);
    if (paired == nullptr) {
        return;
    }
    const auto now = dependencies_.nowMilliseconds();
    for (const auto& request : snapshot_.pendingSSHRequests) {
        // A deadline equal to now counts as expired. SSH requests are judged and recorded one by
        // one.
        if (request.descriptor.expiresAtMilliseconds > now) {
            continue;
        }
        const bool recorded = std::any_of(history_.begin(), history_.end(), [&](const auto& entry) {
            return entry.ssh && entry.ssh->approvalID == request.descriptor.approvalID;
        });
        if (!recorded) {
            saveHistoryEntry(remoteApprovalExpiredSSHEntry(request, paired->peer));
        }
    }
    const auto& pending = snapshot_.pendingRequests;
    if (pending.empty()) {
        return;
    }
    // The other pending requests are treated as one batch that ends at its earliest deadline. With
    // deadlines 5000 and 9000 and now at 6000, the whole batch is recorded as expired at 5000.
    const auto earliest =
        std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
            return a.descriptor.requestExpiresAtMilliseconds < b.descriptor.requestExpiresAtMilliseconds;
        })->descriptor.requestExpiresAtMilliseconds;
    if (now < earliest) {
        return;
    }
    // The batch is recognised by the first request's bridgeRequestID, so later refreshes do not
    // record it again.
    const auto& bridgeRequest = pending.front().descriptor.bridgeRequestID;
    if (std::any_of(history_.begin(), history_.end(),
                    [&](const auto& entry) { return entry.bridgeRequestID == bridgeRequest; })) {
        return;
    }
    // Without a store nothing is kept, so nothing is built either.
    if (dependencies_.historyStore == nullptr) {
        return;
    }
    auto items = dependencies_.historyItemResolver ? dependencies_.historyItemResolver(pending)
                                                   : std::vector<RemoteApprovalHistoryItem>{};
    saveHistoryEntry(remoteApprovalHistoryEntry(pending, paired->peer, RemoteApprovalHistoryDecision::expired,
                                                instantOf(earliest), std::move(items)));
}

// Stored history is read before expired requests are recorded, or entries from an earlier run
// would be added again. Unlike refresh(), this does not ask the service for its inbox.
void RemoteApprovalViewModel::load() {
    dependencies_.reconcileLegacyUpgrade();
    loadHistory();
    try {
        // Does nothing in this computer's role.
        dependencies_.service.unpair();
    } catch (...) {
    }
    takeFilteredSnapshot();
    updateLegacyConsent();
    recordExpiredRequests();
    changed();
}

// This body refuses every call. When refreshPass() reaches it through callService(), the exception
// is caught there and becomes errorMessage_.
void RemoteApprovalServicing::refreshInbox(const std::vector<platform::Uuid>&) {
    throw RemoteApprovalServiceError(RemoteApprovalServiceError::Case::unsupportedRole);
}

// Merges overlapping calls. A call made while a pass runs, such as from the change listener, only
// adds its IDs and asks for another pass. Each pass notifies the listener, so a listener that
// called refresh() unconditionally would keep this loop going.
void RemoteApprovalViewModel::refresh(const std::vector<platform::Uuid>& approvalIDs) {
    notificationApprovalIDs_.insert(approvalIDs.begin(), approvalIDs.end());
    if (refreshing_) {
        refreshRequestedAgain_ = true;
        return;
    }
    refreshing_ = true;
    do {
        // Cleared before the pass, not after, so that a request made during the pass is not lost.
        refreshRequestedAgain_ = false;
        refreshPass();
    } while (refreshRequestedAgain_);
    refreshing_ = false;
}

void RemoteApprovalViewModel::refreshPass() {
    dependencies_.reconcileLegacyUpgrade();
    loadHistory();
    try {
        dependencies_.service.unpair();
    } catch (...) {
    }
    takeFilteredSnapshot();
    updateLegacyConsent();
    recordExpiredRequests();
    // Checked before availability, so a pending consent shows as its own state without an error
    // message.
    if (needsLegacyConsent_) {
        errorMessage_.reset();
        changed();
        return;
    }
    if (!reportUnavailability()) {
        changed();
        return;
    }
    if (!isPaired(snapshot_)) {
        errorMessage_.reset();
        changed();
        return;
    }
    // The early returns above leave the IDs in the set, so they wait for a pass that gets this
    // far.
    const std::vector<platform::Uuid> taken(notificationApprovalIDs_.begin(), notificationApprovalIDs_.end());
    // Cleared before the service call, so IDs added by a nested refresh() during the call survive
    // for the next pass.
    notificationApprovalIDs_.clear();
    if (isWorking_) {
        changed();
        return;
    }
    callService([&] { dependencies_.service.refreshInbox(taken); });
    changed();
}

// Runs a blocking service call as one action. Callers must check isWorking_ first, since it is set
// here unconditionally and cleared at the end. The final changed() is left to the caller, which
// may still have state to update.
bool RemoteApprovalViewModel::callService(const std::function<void()>& call) {
    isWorking_ = true;
    errorMessage_.reset();
    changed();
    bool succeeded = false;
    try {
        call();
        succeeded = true;
    } catch (...) {
        errorMessage_ =
            remoteApprovalErrorText(RemoteApprovalFailureFamily::remote, std::current_exception());
    }
    // Taken after a failure too, because the call may have changed the service's state before it
    // threw.
    takeFilteredSnapshot();
    updateLegacyConsent();
    recordExpiredRequests();
    isWorking_ = false;
    return succeeded;
}

// Expects isWorking_ to be set already. Refusals and errors clear it through failAction(), while
// authorized must clear it itself. refused is kept as a view until the answer comes, so it must
// point to text that outlives the wait, as the constants passed here do.
void RemoteApprovalViewModel::authorizeThen(RemoteApprovalFailureFamily family, std::string_view refused,
                                            std::function<void()> authorized) {
    if (dependencies_.pairingAuthorizer == nullptr) {
        failAction(std::string(refused));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    dependencies_.pairingAuthorizer->authorizePairing(
        [this, alive, family, refused,
         authorized = std::move(authorized)](RemotePairingAuthorization answer) {
            // The answer can arrive after the model is destroyed; this must be checked before any
            // member is touched.
            if (alive.expired()) {
                return;
            }
            if (answer.error) {
                failAction(remoteApprovalErrorText(family, answer.error));
            } else if (!answer.authorized) {
                failAction(std::string(refused));
            } else {
                authorized();
            }
        });
}

// isWorking_ stays set from here through the wait for the authorizer, which blocks a second
// pairing meanwhile.
void RemoteApprovalViewModel::beginPairing() {
    if (!reportUnavailability() || isWorking_) {
        return;
    }
    isWorking_ = true;
    errorMessage_.reset();
    didConfirmPairing_ = false;
    changed();
    authorizeThen(RemoteApprovalFailureFamily::pairing, texts::pairingNeedsAuthentication, [this] {
        try {
            dependencies_.service.beginPairing();
        } catch (...) {
            failAction(
                remoteApprovalErrorText(RemoteApprovalFailureFamily::pairing, std::current_exception()));
            return;
        }
        snapshot_ = dependencies_.service.snapshot();
        updateLegacyConsent();
        // Must follow the new snapshot, since polling reads the pairing deadline from it and would
        // otherwise end at once.
        startPairingPoll();
        isWorking_ = false;
        changed();
    });
}

void RemoteApprovalViewModel::confirmPairing() {
    if (!reportUnavailability()) {
        return;
    }
    // Retires the running poll so that none of its iterations follows the confirmation with an
    // outdated number.
    stopPairingPoll();
    if (!dependencies_.isRemoteApprovalEnabled()) {
        return;
    }
    // When another action is running, the short circuit skips the service and the pairing counts
    // as not confirmed.
    const bool confirmed = !isWorking_ && callService([&] { dependencies_.service.confirmPairing(); });
    if (confirmed) {
        didConfirmPairing_ = true;
    }
    // Also reached when the confirmation failed, so polling resumes as long as the deadline has
    // not passed.
    if (isPairingInProgress()) {
        // Now waiting for the phone to commit the pairing.
        startPairingPoll();
    }
    changed();
}

void RemoteApprovalViewModel::forgetPairedDevice() {
    // A paired phone can be forgotten while remote approval is off.
    stopPairingPoll();
    didConfirmPairing_ = false;
    const bool forgotten = !isWorking_ && callService([&] { dependencies_.service.forgetLocal(); });
    // callService() has refreshed snapshot_ by now. If forgetting failed and the device is still
    // paired, the legacy consent state is kept.
    if (forgotten || !isPaired(snapshot_)) {
        dependencies_.clearLegacyConsent();
        updateLegacyConsent();
    }
    changed();
}

void RemoteApprovalViewModel::reenableRemoteApproval() {
    if (!needsLegacyConsent_ || isWorking_) {
        return;
    }
    isWorking_ = true;
    errorMessage_.reset();
    changed();
    authorizeThen(RemoteApprovalFailureFamily::reenable, texts::reenableNeedsAuthentication, [this] {
        // Granted before the snapshot, so that its filter sees the state after the grant.
        dependencies_.grantLegacyConsent();
        takeFilteredSnapshot();
        updateLegacyConsent();
        recordExpiredRequests();
        isWorking_ = false;
        changed();
    });
}

// Stopping first raises the number, which leaves at most one live chain: with currentPoll_ at 3
// the new chain carries 4, and a waiting callback with 3 returns without doing anything.
void RemoteApprovalViewModel::startPairingPoll() {
    stopPairingPoll();
    pollRunning_ = true;
    pollIteration(currentPoll_);
}

void RemoteApprovalViewModel::stopPairingPoll() {
    // An iteration is never half done: each runs whole on the main thread,
    // so once the number moves on no older one calls the service again.
    ++currentPoll_;
    pollRunning_ = false;
}

void RemoteApprovalViewModel::schedulePollIteration(std::uint64_t poll) {
    std::weak_ptr<bool> alive = alive_;
    dependencies_.schedule(dependencies_.pairingPollIntervalNanoseconds, [this, alive, poll] {
        // alive is tested first, so the short circuit avoids reading currentPoll_ from a destroyed
        // model.
        if (alive.expired() || poll != currentPoll_) {
            return;
        }
        if (!dependencies_.isRemoteApprovalEnabled()) {
            pollRunning_ = false;
            return;
        }
        // While an action is running this tick leaves the service alone, but the chain goes on.
        if (!isWorking_) {
            try {
                dependencies_.service.pollPairing();
            } catch (...) {
                // The next iteration or the next action shows the state.
            }
            takeFilteredSnapshot();
            recordExpiredRequests();
            changed();
        }
        // The listener may have stopped or restarted polling during changed(), so the number is
        // compared again before another tick is scheduled.
        pollIteration(poll);
    });
}

// Ends the chain when its number is outdated, remote approval is off or the pairing has no live
// deadline; otherwise schedules one more tick.
void RemoteApprovalViewModel::pollIteration(std::uint64_t poll) {
    if (poll != currentPoll_ || !dependencies_.isRemoteApprovalEnabled() || !isPairingInProgress()) {
        // Only the current chain may clear the flag; an outdated one would mark its successor as
        // stopped.
        if (poll == currentPoll_) {
            pollRunning_ = false;
        }
        return;
    }
    schedulePollIteration(poll);
}

} // namespace quorvel
