/*
 * Runs the pairing handshake and the exchange of sealed approval messages between a Mac and its
 * paired phone through a shared transport. One mutex guards the pairing state, but it is released
 * around most transport calls, so methods work on copies and compare them with the current state
 * afterwards. On the Mac, pairing goes from beginPairing through pollPairing and confirmPairing to
 * a last pollPairing that stores the result. Approval traffic loads the stored pairing, looks for
 * a revocation first in most paths, and accepts a decision once per approval ID.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCryptoContext.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalCanonicalCoding.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <time.h>

namespace quorvel {

namespace crypto = platform::crypto;
namespace pairingMessages = RemoteApprovalPairingMessages;
using ServiceFailure = RemoteApprovalServiceError::Case;
using Bytes = std::vector<std::uint8_t>;
using MetadataState = RemoteApprovalTransportMetadata::State;

namespace {

// Five minutes, counted from the moment the Mac builds its offer.
constexpr std::int64_t pairingLifetimeMilliseconds = 300'000;

[[noreturn]] void failService(ServiceFailure failure) {
    throw RemoteApprovalServiceError(failure);
}

std::string remoteApprovalHostName() {
    std::array<char, 256> name{};
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the text is
    // terminated even when a long name fills the other 255 bytes.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return "localhost";
    }
    return std::string(name.data());
}

// Builds the metadata for a pairing message, deriving the recipient as the other role. Sealing for
// the phone passes mac as the sender, and opening what the phone sent passes iPhone, so the
// direction is part of the metadata.
RemoteApprovalTransportMetadata pairingMetadata(RemoteApprovalRole sender, const platform::Uuid& recordID,
                                                const Bytes& routingTag, std::int64_t expiresAtMilliseconds) {
    return {MetadataState::pairing,
            sender,
            sender == RemoteApprovalRole::mac ? RemoteApprovalRole::iPhone : RemoteApprovalRole::mac,
            recordID,
            routingTag,
            expiresAtMilliseconds};
}

// Opens and reads a sealed pairing message; every failure that is not the
// service's own is a refusal of the payload.
PairingAuthenticatedMessage openPairingMessage(const RemoteApprovalCryptoContext& context,
                                               const RemoteApprovalSealedPayload& payload,
                                               const RemoteApprovalTransportMetadata& metadata) {
    try {
        const platform::SecretBytes plain = context.open(payload, metadata);
        return pairingMessages::decodeCanonicalAuthenticatedMessage(plain.span(),
                                                                    ServiceFailure::invalidPairingPayload);
    } catch (const RemoteApprovalServiceError&) {
        // Keeps the service's own failure as it is; without this clause the one below would
        // replace its kind.
        throw;
    } catch (...) {
        failService(ServiceFailure::invalidPairingPayload);
    }
}

// Ties a decrypted message to one step and one handshake. A phoneReady message offered where
// phoneCommitted is due fails on the kind, and a message from another exchange fails on the
// digest.
void requirePairingMessage(const PairingAuthenticatedMessage& message, PairingMessageKind kind,
                           const Bytes& digest) {
    if (message.kind != kind || message.transcriptDigest != digest) {
        failService(ServiceFailure::invalidPairingPayload);
    }
}

} // namespace

std::int64_t remoteApprovalWallClockMilliseconds() {
    ::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds and the truncated nanosecond part are joined: 12 s and 345,678,901 ns give
    // 12,000 + 345 = 12,345 ms. This clock can be set back or forward, and expiry checks that use
    // it move along.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// An absent clock or label falls back to the wall clock and the host name. The stored pairing is
// read at once, so a restarted process reports Paired without a new handshake. The three handlers
// may be empty, and each is tested before it is called.
RemoteApprovalService::RemoteApprovalService(Collaborators c)
    : role_(c.role), transport_(std::move(c.transport)), identityStore_(std::move(c.identityStore)),
      nowMilliseconds_(c.nowMilliseconds ? std::move(c.nowMilliseconds)
                                         : remoteApprovalWallClockMilliseconds),
      localLabel_(c.localLabel ? std::move(*c.localLabel) : remoteApprovalHostName()),
      localCapabilities_(std::move(c.localCapabilities)),
      pairingInvalidationHandler_(std::move(c.pairingInvalidationHandler)),
      postPairingChanged_(std::move(c.postPairingChanged)),
      clearLegacyConsent_(std::move(c.clearLegacyConsent)) {
    try {
        if (const auto stored = identityStore_->loadActivePairing()) {
            pairingStatus_.state = RemoteApprovalPairingStatus::Paired{stored->peer(role_)};
        }
    } catch (...) {
        // An unreadable pairing reads as none; pairing again replaces it.
    }
}

// Runs a call with the mutex released and takes it again before returning, also when the call
// throws. The lock must be held on entry. Other threads may change any guarded member meanwhile,
// so what was read before has to be checked again or be a local copy.
template <class Call>
auto RemoteApprovalService::suspended(Lock& lock, Call&& call) -> decltype(call()) {
    lock.unlock();
    struct Relock {
        Lock& lock;
        // Runs after the result has been built and during unwinding alike, so the caller's catch
        // blocks also run with the lock held.
        ~Relock() { lock.lock(); }
    } relock{lock};
    return call();
}

std::int64_t RemoteApprovalService::now() const {
    return nowMilliseconds_();
}

// Calls the optional listener in the caller's thread. The callers in this class hold the mutex at
// that point, so the listener should not wait on work that needs this service.
void RemoteApprovalService::postPairingChanged() const {
    if (postPairingChanged_) {
        postPairingChanged_();
    }
}

// Copies the status under the lock, so a reader gets one consistent state that later changes do
// not touch.
RemoteApprovalSnapshot RemoteApprovalService::snapshot() const {
    Lock lock(mutex_);
    RemoteApprovalSnapshot out;
    out.pairing = pairingStatus_;
    return out;
}

std::int64_t RemoteApprovalService::pairingGeneration() const {
    Lock lock(mutex_);
    return pairingGeneration_;
}

// Makes a signed offer, publishes it as a pending pairing record and shows it as a challenge.
// State moves to MacChallenge only after the record has been created, so a transport failure
// leaves the service unpaired and ready for another attempt.
void RemoteApprovalService::beginPairing() {
    Lock lock(mutex_);
    if (role_ != RemoteApprovalRole::mac) {
        failService(ServiceFailure::unsupportedRole);
    }
    // The status stays Unpaired while the offer is being published, so the token is what keeps a
    // second caller from starting in that gap. Once a challenge is shown, the status itself
    // refuses a new start until a reset.
    if (!std::holds_alternative<RemoteApprovalPairingStatus::Unpaired>(pairingStatus_.state) ||
        beginPairingToken_) {
        failService(ServiceFailure::invalidState);
    }
    // Generation and token together identify this attempt; both are compared again after each
    // release of the lock.
    const std::int64_t generation = pairingGeneration_;
    const platform::Uuid token = platform::Uuid::random();
    beginPairingToken_ = token;
    // Runs with the lock held, whichever way the attempt ends.
    struct ClearToken {
        std::optional<platform::Uuid>& current;
        platform::Uuid token;
        ~ClearToken() {
            // Clears the token only if it is still this attempt's own. After a reset another
            // attempt may have set its own token, which has to survive the end of this one.
            if (current == token) {
                current.reset();
            }
        }
    } clearToken{beginPairingToken_, token};

    const RemoteApprovalMacIdentity identity = identityStore_->loadOrCreateMacIdentity();
    // A key pair made for this attempt alone. It is shared because pollPairing copies the session,
    // and the copies must refer to the same key that the offer announces.
    auto ephemeral =
        std::make_shared<const crypto::P256KeyAgreementKey>(crypto::P256KeyAgreementKey::generate());
    PairingMacBootstrapUnsigned content;
    content.recordID = platform::Uuid::random();
    content.generationID = platform::Uuid::random();
    content.challengeID = platform::Uuid::random();
    content.nonce = makeRemoteApprovalNonce(localCapabilities_);
    const std::int64_t issued = now();
    // The second test keeps the addition below from overflowing. An issue time of exactly the
    // maximum minus 300,000 still passes and expires at the maximum; one millisecond more is
    // refused.
    if (issued < 0 || issued > std::numeric_limits<std::int64_t>::max() - pairingLifetimeMilliseconds) {
        failService(ServiceFailure::invalidPairingPayload);
    }
    content.expiresAtMilliseconds = issued + pairingLifetimeMilliseconds;
    content.macDeviceID = identity.deviceID;
    content.macLabel = localLabel_;
    content.macSigningPublicKeyX963 = identity.signingKey.publicKeyX963();
    content.macEphemeralPublicKeyX963 = ephemeral->publicKeyX963();

    Bytes signed_ = pairingMessages::pairingMacLabel();
    const Bytes body = pairingMessages::encode(content);
    // The signature covers the label followed by the encoded content, so whoever checks it must
    // join the two in this order.
    signed_.insert(signed_.end(), body.begin(), body.end());
    PairingMacBootstrap bootstrap{
        content, RemoteJITApprovalVerification::lowSNormalizedSignature(identity.signingKey.sign(signed_))};
    // These exact bytes are kept in the session, as pollPairing later compares the phone's echo of
    // the offer with them byte for byte.
    const Bytes bootstrapBytes = pairingMessages::encode(bootstrap);

    suspended(lock, [&] { transport_->ensureZone(); });
    // The pairing may have been reset while the zone was being prepared; an attempt that is no
    // longer current must not publish its offer.
    ensureCurrentPairingAttempt(token, generation);
    RemoteApprovalPairingRecord record;
    record.id = content.recordID;
    record.state = RemoteApprovalPairingRecord::State::pending;
    record.expiresAtMilliseconds = content.expiresAtMilliseconds;
    record.bootstrap = bootstrapBytes;
    const RemoteApprovalPairingRecord saved =
        suspended(lock, [&] { return transport_->createPairing(record); });
    // Checked once more before the session is installed, since a reset during the save would
    // otherwise be undone by the assignments below.
    ensureCurrentPairingAttempt(token, generation);

    // The session starts unconfirmed and without a candidate. pollPairing fills in the candidate,
    // and confirmPairing sets the flag.
    macSession_ =
        MacPairingSession{generation, bootstrap, bootstrapBytes, ephemeral, saved.changeTag, false, nullptr};
    pairingStatus_.state = RemoteApprovalPairingStatus::MacChallenge{
        pairingMessages::pairingPayloadText(bootstrapBytes), content.expiresAtMilliseconds};
}

// Fetches the pairing record once and moves the handshake on as far as its state allows. It
// returns quietly while the phone still has to act, so callers repeat it. An answer from the phone
// yields a code to compare, and a commit after confirmation stores the pairing.
void RemoteApprovalService::pollPairing() {
    Lock lock(mutex_);
    if (!macSession_) {
        failService(ServiceFailure::invalidState);
    }
    // A copy, because the lock is released during the fetch and a reset could drop the member.
    // Changes to it count only once it is moved back into the member.
    MacPairingSession session = *macSession_;
    const auto& offer = session.bootstrap.unsignedPart;
    // The end is exclusive: an offer issued at 1,000,000 expires at 1,300,000 and is already
    // refused at that very millisecond.
    if (now() >= offer.expiresAtMilliseconds) {
        failService(ServiceFailure::expired);
    }
    const RemoteApprovalPairingRecord record =
        suspended(lock, [&] { return transport_->fetchPairing(offer.recordID); });
    ensureCurrentMacSession(session);
    // The record comes from the transport, so its expiry must equal the one in the offer this Mac
    // signed.
    if (record.expiresAtMilliseconds != offer.expiresAtMilliseconds) {
        failService(ServiceFailure::invalidPairingPayload);
    }
    using RecordState = RemoteApprovalPairingRecord::State;
    switch (record.state) {
    // Nothing new from the phone in either state: it has not answered the offer yet, or it has not
    // committed after the Mac's confirmation.
    case RecordState::pending:
    case RecordState::macConfirmed:
        return;
    case RecordState::phoneReady: {
        if (!record.bootstrap || !record.payload) {
            failService(ServiceFailure::invalidPairingPayload);
        }
        // Once the person sees a code, the answer behind it may not change:
        // other exchange bytes would show another code mid-comparison.
        if (session.candidate && *record.bootstrap != session.candidate->exchangeBytes) {
            failService(ServiceFailure::stale);
        }
        const PairingExchange exchange = pairingMessages::decodeCanonicalExchange(
            *record.bootstrap, ServiceFailure::invalidPairingPayload);
        // The phone's exchange repeats the offer it answered. Encoding that part again and
        // comparing it with the saved bytes shows that the answer belongs to this offer and not to
        // another one.
        if (pairingMessages::encode(exchange.bootstrap) != session.bootstrapBytes) {
            failService(ServiceFailure::invalidPairingPayload);
        }
        pairingMessages::validateBootstrap(exchange.bootstrap, session.bootstrapBytes);
        pairingMessages::validatePhoneResponse(exchange.phoneResponse, session.bootstrapBytes);
        const auto& answer = exchange.phoneResponse.unsignedPart;
        // The Mac's values are taken from its own offer and the phone's from its validated
        // response. Both sides need the same values in the same places, since the digest that the
        // phone's message must carry is compared below.
        const RemoteApprovalPairingTranscript transcript{offer.generationID,
                                                         offer.challengeID,
                                                         offer.macDeviceID,
                                                         answer.iphoneDeviceID,
                                                         offer.macSigningPublicKeyX963,
                                                         answer.iphoneSigningPublicKeyX963,
                                                         offer.macEphemeralPublicKeyX963,
                                                         answer.iphoneEphemeralPublicKeyX963,
                                                         offer.nonce};
        RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, transcript, *session.ephemeral);
        const auto message =
            openPairingMessage(context, *record.payload,
                               pairingMetadata(RemoteApprovalRole::iPhone, record.id, context.routingTag(),
                                               offer.expiresAtMilliseconds));
        // The phone's message must name the digest computed here, which shows that both sides saw
        // the same transcript before a code is displayed.
        requirePairingMessage(message, PairingMessageKind::phoneReady, context.transcriptDigest());

        // The full pairing is prepared now but stays in memory. It reaches the keychain only in
        // the phoneCommitted case, after the person has confirmed on this side.
        RemoteApprovalStoredPairing pairing;
        pairing.generationID = offer.generationID;
        pairing.macDeviceID = offer.macDeviceID;
        pairing.iphoneDeviceID = answer.iphoneDeviceID;
        pairing.macSigningKeyFingerprint = crypto::sha256(offer.macSigningPublicKeyX963);
        pairing.iphoneSigningKeyFingerprint = crypto::sha256(answer.iphoneSigningPublicKeyX963);
        pairing.localLabel = localLabel_;
        pairing.peerLabel = answer.iphoneLabel;
        pairing.macSigningPublicKeyX963 = offer.macSigningPublicKeyX963;
        pairing.iphoneSigningPublicKeyX963 = answer.iphoneSigningPublicKeyX963;
        pairing.transcriptDigest = context.transcriptDigest();
        pairing.routingTag = context.routingTag();
        pairing.macToIPhoneRoot = context.macToIPhoneRoot();
        pairing.iphoneToMacRoot = context.iphoneToMacRoot();
        // Stores what both sides can use, worked out from the local list and the phone's device
        // ID, so later capability checks need just the pairing.
        pairing.capabilities = pairingMessages::agreedCapabilities(localCapabilities_, answer.iphoneDeviceID);

        ensureCurrentMacSession(session);
        // Read before the context is moved into the candidate below.
        const std::string code = context.confirmationCode();
        // Remembers which version of the record the code was derived from; confirmPairing refuses
        // a record whose tag differs.
        session.recordChangeTag = record.changeTag;
        session.candidate = std::make_shared<const MacPairingCandidate>(
            MacPairingCandidate{*record.bootstrap, std::move(context), std::move(pairing)});
        macSession_ = std::move(session);
        pairingStatus_.state = RemoteApprovalPairingStatus::Verification{code, offer.expiresAtMilliseconds};
        return;
    }
    case RecordState::phoneCommitted: {
        // A commit counts only after confirmPairing has succeeded here. A record that jumps
        // straight to this state is refused, so the phone alone cannot complete a pairing.
        if (!session.macConfirmed || !session.candidate) {
            failService(ServiceFailure::invalidPairingPayload);
        }
        const MacPairingCandidate& candidate = *session.candidate;
        // The exchange must still be the one behind the code that was compared; a commit attached
        // to other bytes is refused.
        if (!record.payload || !record.bootstrap || *record.bootstrap != candidate.exchangeBytes) {
            failService(ServiceFailure::invalidPairingPayload);
        }
        const auto message =
            openPairingMessage(candidate.context, *record.payload,
                               pairingMetadata(RemoteApprovalRole::iPhone, record.id,
                                               candidate.context.routingTag(), offer.expiresAtMilliseconds));
        requirePairingMessage(message, PairingMessageKind::phoneCommitted,
                              candidate.context.transcriptDigest());
        ensureCurrentMacSession(session);
        const platform::SecretBytes item = candidate.pairing.encoded();
        // Stored before the status changes and the session is dropped. If the keychain throws, the
        // session is still there and a later poll can take the same commit again.
        identityStore_->storeItem(item.span(), RemoteApprovalIdentityStore::activePairingAccount);
        postPairingChanged();
        pairingStatus_.state =
            RemoteApprovalPairingStatus::Paired{candidate.pairing.peer(RemoteApprovalRole::mac)};
        macSession_.reset();
        return;
    }
    }
}

// Records that the person accepted the code, by sealing a macConfirmed message and updating the
// pairing record. The stored pairing is untouched here; it waits for the phone's commit in
// pollPairing.
void RemoteApprovalService::confirmPairing() {
    Lock lock(mutex_);
    if (role_ != RemoteApprovalRole::mac || !macSession_ || !macSession_->candidate) {
        failService(ServiceFailure::invalidState);
    }
    MacPairingSession session = *macSession_;
    const auto& offer = session.bootstrap.unsignedPart;
    if (now() >= offer.expiresAtMilliseconds) {
        failService(ServiceFailure::expired);
    }
    RemoteApprovalPairingRecord record =
        suspended(lock, [&] { return transport_->fetchPairing(offer.recordID); });
    ensureCurrentMacSession(session);
    const MacPairingCandidate& candidate = *session.candidate;
    // The record must be exactly what the shown code was derived from. A changed state, tag or
    // exchange means that the person compared a code for something else, so the confirmation is
    // not sent.
    if (record.state != RemoteApprovalPairingRecord::State::phoneReady ||
        record.changeTag != session.recordChangeTag || !record.bootstrap ||
        *record.bootstrap != candidate.exchangeBytes) {
        failService(ServiceFailure::stale);
    }
    const Bytes message = pairingMessages::encodeAuthenticatedMessage(PairingMessageKind::macConfirmed,
                                                                      candidate.context.transcriptDigest());
    // Kept apart from the record as the version the update is based on.
    const std::string fetchedTag = record.changeTag;
    record.state = RemoteApprovalPairingRecord::State::macConfirmed;
    record.payload = candidate.context.seal(message, pairingMetadata(RemoteApprovalRole::mac, record.id,
                                                                     candidate.context.routingTag(),
                                                                     record.expiresAtMilliseconds));
    RemoteApprovalPairingRecord saved;
    try {
        saved = suspended(lock, [&] { return transport_->updatePairing(record, fetchedTag); });
        ensureCurrentMacSession(session);
    } catch (...) {
        // A failed update and a session replaced meanwhile are reported alike as stale. In both
        // cases the confirmed flag is not set, so a phone commit would still be refused.
        failService(ServiceFailure::stale);
    }
    session.recordChangeTag = saved.changeTag;
    // Set only after the transport has taken the confirmation, together with the new tag.
    // pollPairing relies on this flag before it accepts a commit.
    session.macConfirmed = true;
    macSession_ = std::move(session);
}

// Deletes the stored pairing from the keychain and tells the listener. It leaves the status and
// session alone, so callers follow it with resetPairingStateLocked.
void RemoteApprovalService::removeLocalPairing() {
    auto& keychain = identityStore_->keychainAccess();
    const auto account = RemoteApprovalIdentityStore::activePairingAccount;
    const platform::OSStatus status = keychain.deleteItem(RemoteApprovalIdentityStore::baseQuery(account));
    // An item that is already gone counts as removed, so the call can be repeated. Any other
    // status throws before the listener is told of a change.
    if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
        throw RemoteApprovalIdentityStoreError::keychain(status);
    }
    (void)keychain.deleteItem(RemoteApprovalIdentityStore::legacyQuery(account));
    postPairingChanged();
}

// Ends the pairing on this device without writing to the transport. The keychain comes first: if
// the deletion throws, the consent, the handler and the status in memory are left as they were.
void RemoteApprovalService::forgetLocalPairing() {
    Lock lock(mutex_);
    removeLocalPairing();
    if (clearLegacyConsent_) {
        clearLegacyConsent_();
    }
    if (role_ == RemoteApprovalRole::mac && pairingInvalidationHandler_) {
        pairingInvalidationHandler_();
    }
    resetPairingStateLocked();
}

// Brings the status in line with the keychain, which may have been changed from elsewhere. It
// steps aside while a handshake is running, as overwriting its status would lose the challenge or
// code on display.
void RemoteApprovalService::followStoredPairing() {
    Lock lock(mutex_);
    if (macSession_ || beginPairingToken_ ||
        (!std::holds_alternative<RemoteApprovalPairingStatus::Unpaired>(pairingStatus_.state) &&
         !std::holds_alternative<RemoteApprovalPairingStatus::Paired>(pairingStatus_.state))) {
        return;
    }
    std::optional<RemoteApprovalStoredPairing> stored;
    try {
        stored = identityStore_->loadActivePairing();
    } catch (...) {
        // A failed read says nothing about whether the pairing exists, so the status stays as it
        // is instead of falling to Unpaired.
        return;
    }
    if (stored) {
        pairingStatus_.state = RemoteApprovalPairingStatus::Paired{stored->peer(role_)};
    } else if (std::holds_alternative<RemoteApprovalPairingStatus::Paired>(pairingStatus_.state)) {
        // The pairing has vanished from the keychain, so the state kept for it goes too, and the
        // generation moves on. An already unpaired service is not reset, which keeps its
        // generation unchanged.
        resetPairingStateLocked();
    }
}

// Looks for a revocation notice from the phone and applies it. A normal return means none was
// found: a valid notice ends in notPaired and an unreadable one in invalidRequest. The lock is
// released during the fetch, so callers that need the pairing unchanged load it again.
void RemoteApprovalService::checkRevocationsLocked(Lock& lock, const RemoteApprovalStoredPairing& pairing) {
    const auto found = suspended(lock, [&] { return transport_->fetchRevocation(pairing.generationID); });
    if (!found) {
        return;
    }
    const RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, pairing);
    const auto& envelope = found->envelope;
    RemoteApprovalRevocationNotice notice;
    try {
        const platform::SecretBytes plain =
            context.open(envelope.payload, {MetadataState::revocationPending, RemoteApprovalRole::iPhone,
                                            RemoteApprovalRole::mac, envelope.noticeID, envelope.routingTag,
                                            envelope.expiresAtMilliseconds});
        notice =
            pairingMessages::decodeCanonicalRevocationNotice(plain.span(), ServiceFailure::invalidRequest);
    } catch (...) {
        // A notice that cannot be opened or decoded fails the calling operation but does not
        // remove the pairing.
        failService(ServiceFailure::invalidRequest);
    }
    // The decrypted notice has to name this pairing and both of its devices; the generation used
    // for the lookup is not enough by itself.
    if (notice.generationID != pairing.generationID || notice.macDeviceID != pairing.macDeviceID ||
        notice.iphoneDeviceID != pairing.iphoneDeviceID) {
        failService(ServiceFailure::invalidRequest);
    }
    removeLocalPairing();
    if (role_ == RemoteApprovalRole::mac && pairingInvalidationHandler_) {
        pairingInvalidationHandler_();
    }
    // Local state is cleared before the lock is released again for the clean-up, so other threads
    // find the service unpaired while the transport calls are still running.
    resetPairingStateLocked();
    try {
        suspended(lock, [&] { transport_->deleteRevocation(envelope.noticeID); });
    } catch (...) {
        // Fetched only by this generation, which no later pairing has.
    }
    deletePairingRecordsOf(lock, pairing.generationID);
    // Thrown even though the revocation was applied without trouble, because the operation that
    // asked no longer has a pairing to work with.
    failService(ServiceFailure::notPaired);
}

void RemoteApprovalService::deletePairingRecordsOf(Lock& lock, const platform::Uuid& generationID) {
    // Nothing reads a committed attempt's record once its pairing has ended;
    // left behind, it would keep the ended pairing's devices and keys in the
    // store. A record that cannot be read or deleted now stays: the
    // revocation is applied either way.
    try {
        for (const auto& record : suspended(lock, [&] { return transport_->fetchCommittedPairings(); })) {
            if (!record.bootstrap) {
                continue;
            }
            std::optional<platform::Uuid> carried;
            try {
                carried = pairingMessages::decodeCanonicalExchange(*record.bootstrap,
                                                                   ServiceFailure::invalidPairingPayload)
                              .bootstrap.unsignedPart.generationID;
            } catch (...) {
            }
            // A bootstrap that does not decode leaves the optional empty, which equals no
            // generation, so such a record is passed over and the loop goes on.
            if (carried == generationID) {
                suspended(lock, [&] { transport_->deletePairing(record.id); });
            }
        }
    } catch (...) {
    }
}

// Finishes a revocation begun on the phone: drops the local pairing, publishes the notice, then
// forgets the pending item. If publishing throws, the pending item remains and the next call tries
// again.
void RemoteApprovalService::publishPendingRevocation() {
    Lock lock(mutex_);
    if (role_ != RemoteApprovalRole::iPhone) {
        return;
    }
    const auto pending = identityStore_->loadPendingRevocation();
    if (!pending) {
        return;
    }
    const auto active = identityStore_->loadActivePairing();
    // The phone may have been paired anew since the revocation was noted. A different generation
    // belongs to that newer pairing and is left in place.
    if (active && active->generationID == pending->generationID) {
        removeLocalPairing();
        resetPairingStateLocked();
    }
    // The rest needs no guarded member: it works on the local copy of the pending pairing, the
    // transport and the keychain.
    lock.unlock();
    publishRevocation(*pending);
    // Deleted only after the notice is published. The other order could lose the revocation if
    // publishing failed, and the Mac would go on using the pairing.
    const platform::OSStatus status = identityStore_->keychainAccess().deleteItem(
        RemoteApprovalIdentityStore::baseQuery(RemoteApprovalIdentityStore::pendingRevocationAccount));
    if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
        throw RemoteApprovalIdentityStoreError::keychain(status);
    }
}

void RemoteApprovalService::publishRevocation(const RemoteApprovalStoredPairing& pairing) {
    // Twenty-four hours, the time a notice stays valid for a Mac that is not reachable at once.
    constexpr std::int64_t noticeLifetimeMilliseconds = 86'400'000;
    const std::int64_t at = now();
    if (at < 0 || at > std::numeric_limits<std::int64_t>::max() - noticeLifetimeMilliseconds) {
        failService(ServiceFailure::invalidPairingPayload);
    }
    const std::int64_t expires = at + noticeLifetimeMilliseconds;
    const RemoteApprovalCryptoContext context(RemoteApprovalRole::iPhone, pairing);
    // The generation ID also serves as the notice ID. A repeated attempt therefore uses the same
    // ID, which lets the lookup below recognise a notice saved earlier.
    const Bytes notice = pairingMessages::encode(
        RemoteApprovalRevocationNotice{pairing.generationID, pairing.macDeviceID, pairing.iphoneDeviceID});
    const RemoteApprovalRevocationEnvelope envelope{
        pairing.generationID, pairing.routingTag, expires,
        context.seal(notice, {MetadataState::revocationPending, RemoteApprovalRole::iPhone,
                              RemoteApprovalRole::mac, pairing.generationID, pairing.routingTag, expires})};
    try {
        transport_->saveRevocation(envelope);
    } catch (...) {
        // Keeps the failure of the save as the one to report; a failure of the lookup that follows
        // is swallowed and would say less.
        const auto saveFailure = std::current_exception();
        std::optional<RemoteApprovalRevocationRecord> found;
        try {
            found = transport_->fetchRevocation(pairing.generationID);
        } catch (...) {
        }
        // Saved before, by an attempt whose answer was lost.
        if (found && found->envelope.noticeID == pairing.generationID &&
            found->envelope.routingTag == pairing.routingTag) {
            return;
        }
        std::rethrow_exception(saveFailure);
    }
}

namespace {

// Rebuilds from the stored pairing the binding that signed requests and decisions are checked
// against.
RemoteJITApprovalPairingBinding bindingOf(const RemoteApprovalStoredPairing& pairing) {
    return RemoteJITApprovalPairingBinding::validated(
        pairing.generationID, pairing.macDeviceID, pairing.iphoneDeviceID, pairing.macSigningKeyFingerprint,
        pairing.iphoneSigningKeyFingerprint);
}

// The content of a closed envelope is this fixed word, so nothing of the original request remains
// in it.
const Bytes& closedPlaintext() {
    static const Bytes text{'c', 'l', 'o', 's', 'e', 'd'};
    return text;
}

} // namespace

// Seals a batch of signed requests for the phone and saves them in one transport call. Every
// request is checked against the stored pairing before any is sealed, so one that does not fit
// stops the whole batch. An empty batch is refused as notPaired.
void RemoteApprovalService::publishRequest(const std::vector<RemoteJITApprovalRequest>& requests) {
    Lock lock(mutex_);
    if (role_ != RemoteApprovalRole::mac) {
        failService(ServiceFailure::notPaired);
    }
    const auto pairing = identityStore_->loadActivePairing();
    if (!pairing || requests.empty()) {
        failService(ServiceFailure::notPaired);
    }
    const std::int64_t at = now();
    for (const auto& request : requests) {
        const auto& d = request.descriptor;
        // Requests carry the binding they were built with. One built before the phone was paired
        // again names the old generation and is refused here, as is one whose expiry has been
        // reached.
        if (d.pairingGenerationID != pairing->generationID || d.macDeviceID != pairing->macDeviceID ||
            d.iphoneDeviceID != pairing->iphoneDeviceID || at >= d.requestExpiresAtMilliseconds) {
            failService(ServiceFailure::notPaired);
        }
    }
    checkRevocationsLocked(lock, *pairing);
    // The revocation check released the lock, so the pairing is loaded again and compared as a
    // whole. Sealing with the earlier copy could address a pairing that has since been replaced.
    if (identityStore_->loadActivePairing() != pairing) {
        failService(ServiceFailure::notPaired);
    }
    const RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, *pairing);
    std::vector<RemoteApprovalTransportEnvelope> envelopes;
    for (const auto& request : requests) {
        const auto& d = request.descriptor;
        const Bytes plain = RemoteJITApprovalCanonicalCoding::requestEnvelope(request);
        const RemoteApprovalTransportMetadata metadata{
            MetadataState::pending, RemoteApprovalRole::mac, RemoteApprovalRole::iPhone,
            d.approvalID,           pairing->routingTag,     d.requestExpiresAtMilliseconds};
        // The envelope and the metadata used for sealing carry the same approval ID, routing tag
        // and expiry. The reader rebuilds the metadata from the envelope, so the two must be kept
        // in step.
        envelopes.push_back({d.approvalID, pairing->routingTag, d.requestExpiresAtMilliseconds,
                             RemoteApprovalTransportEnvelope::State::pending, context.seal(plain, metadata)});
    }
    suspended(lock, [&] { transport_->saveApprovals(envelopes, 1); });
}

// Gives no value while the phone has not responded, and the outcome once it has. The decision is
// opened, decoded and verified against the request before its approval ID is marked as used, so an
// invalid response does not use up the ID.
std::optional<RemoteJITApprovalOutcome>
RemoteApprovalService::pollDecision(const RemoteJITApprovalRequest& request) {
    Lock lock(mutex_);
    const auto& d = request.descriptor;
    // An outcome is handed out once; asking again for the same approval ID is stale, not a repeat
    // of the answer.
    if (role_ != RemoteApprovalRole::mac || consumedDecisionIDs_.contains(d.approvalID)) {
        failService(ServiceFailure::stale);
    }
    const auto pairing = identityStore_->loadActivePairing();
    if (!pairing || pairing->generationID != d.pairingGenerationID) {
        failService(ServiceFailure::stale);
    }
    checkRevocationsLocked(lock, *pairing);
    const RemoteApprovalTransportRecord record =
        suspended(lock, [&] { return transport_->fetchApproval(d.approvalID); });
    const auto& envelope = record.envelope;
    if (envelope.state != RemoteApprovalTransportEnvelope::State::responded) {
        return std::nullopt;
    }
    RemoteJITApprovalDecision decision;
    try {
        const RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, *pairing);
        const platform::SecretBytes plain = context.open(
            envelope.payload, {MetadataState::responded, RemoteApprovalRole::iPhone, RemoteApprovalRole::mac,
                               envelope.approvalID, envelope.routingTag, envelope.expiresAtMilliseconds});
        decision = RemoteJITApprovalCanonicalCoding::decodeDecision(plain.span());
    } catch (...) {
        failService(ServiceFailure::invalidRequest);
    }
    const auto binding = bindingOf(*pairing);
    // The result is a failure if there is one and empty when the decision holds. Expiry gets its
    // own error, and any other failure joins the envelope checks below as invalidRequest.
    const auto verified = RemoteJITApprovalVerification::verifyDecision(
        decision, request, pairing->iphoneSigningPublicKeyX963, binding, now());
    if (verified == RemoteJITApprovalVerificationFailure::expired) {
        failService(ServiceFailure::expired);
    }
    // The envelope lies outside the signed decision, so its expiry and routing tag are compared
    // separately with the request and the pairing.
    if (verified || envelope.expiresAtMilliseconds != d.requestExpiresAtMilliseconds ||
        envelope.routingTag != pairing->routingTag) {
        failService(ServiceFailure::invalidRequest);
    }
    const auto source = RemoteJITApprovalSource::phone(RemoteJITApprovalPairedIPhoneSource::make(
        pairing->generationID, pairing->iphoneSigningKeyFingerprint));
    // Two polls of one request can both pass the test at the top, because the lock is released
    // during the fetch. The insertion succeeds for just one of them, and the other gets stale.
    if (!consumedDecisionIDs_.insert(d.approvalID).second) {
        failService(ServiceFailure::stale);
    }
    return decision.payload.value == RemoteJITApprovalDecisionValue::approve
               ? RemoteJITApprovalOutcome::approved(source)
               : RemoteJITApprovalOutcome::denied(source);
}

// Marks a request as closed for the phone, then deletes its record. Each part may fail without
// reaching the caller, which makes it fit for clean-up paths where nothing more can be done.
void RemoteApprovalService::closeRequest(const platform::Uuid& approvalID,
                                         std::int64_t expiresAtMilliseconds) noexcept {
    try {
        Lock lock(mutex_);
        std::optional<RemoteApprovalStoredPairing> pairing;
        try {
            // An unreadable pairing counts as none: the sealed closing notice is skipped, and the
            // deletion further down is still tried.
            pairing = identityStore_->loadActivePairing();
        } catch (...) {
        }
        if (role_ == RemoteApprovalRole::mac && pairing) {
            try {
                const auto record = suspended(lock, [&] { return transport_->fetchApproval(approvalID); });
                const RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, *pairing);
                // The closed state is written before the deletion, so a phone that reads the
                // record in between finds it closed and not pending.
                const RemoteApprovalTransportEnvelope closed{
                    approvalID, pairing->routingTag, expiresAtMilliseconds,
                    RemoteApprovalTransportEnvelope::State::closed,
                    context.seal(closedPlaintext(),
                                 {MetadataState::closed, RemoteApprovalRole::mac, RemoteApprovalRole::iPhone,
                                  approvalID, pairing->routingTag, expiresAtMilliseconds})};
                suspended(lock, [&] { transport_->updateApproval(closed, record.changeTag); });
            } catch (...) {
                // Deleted below all the same.
            }
        }
        // Needs just the approval ID, so it also works after the pairing is gone.
        suspended(lock, [&] { transport_->deleteApproval(approvalID); });
    } catch (...) {
        // Best effort: a record left behind runs out at its expiry.
    }
}

namespace {

// Twenty-four hours, counted from the time of the acknowledgement and independent of the request's
// own expiry.
constexpr std::int64_t acknowledgementLifetimeMilliseconds = 86'400'000;

// Tests for a pairing as well as the capability, so callers can dereference the optional after it
// in the same condition.
bool offersSSH(const std::optional<RemoteApprovalStoredPairing>& pairing) {
    return pairing && pairing->hasCapability(RemoteApprovalPeerCapability::sshJIT);
}

} // namespace

// Seals one SSH request for the phone. It follows publishRequest but also asks for the SSH
// capability, so a phone paired without it is treated as not paired for this purpose.
void RemoteApprovalService::publishSSHRequest(const SSHJITRemoteApprovalRequest& request) {
    Lock lock(mutex_);
    const auto& d = request.descriptor;
    if (role_ != RemoteApprovalRole::mac) {
        failService(ServiceFailure::notPaired);
    }
    const auto pairing = identityStore_->loadActivePairing();
    if (!offersSSH(pairing) || d.pairingGenerationID != pairing->generationID ||
        d.macDeviceID != pairing->macDeviceID || d.iphoneDeviceID != pairing->iphoneDeviceID ||
        now() >= d.expiresAtMilliseconds) {
        failService(ServiceFailure::notPaired);
    }
    checkRevocationsLocked(lock, *pairing);
    const RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, *pairing);
    const Bytes plain = SSHJITRemoteApprovalCoding::encodeRequest(request);
    const RemoteApprovalTransportEnvelope envelope{
        d.approvalID, pairing->routingTag, d.expiresAtMilliseconds,
        RemoteApprovalTransportEnvelope::State::pending,
        context.seal(plain, {MetadataState::pending, RemoteApprovalRole::mac, RemoteApprovalRole::iPhone,
                             d.approvalID, pairing->routingTag, d.expiresAtMilliseconds})};
    // The value passed on depends on the pairing: 2 when it has the split channels capability,
    // otherwise 1.
    const std::uint8_t notify =
        pairing->hasCapability(RemoteApprovalPeerCapability::splitNotificationChannels) ? 2 : 1;
    suspended(lock, [&] { transport_->saveApproval(envelope, notify); });
}

// Fetches and verifies the phone's answer to an SSH request, giving no value until there is one.
// An approval carries the mode and duration the phone chose, while a denial carries neither. The
// approval ID is remembered afterwards, which the two later steps, the currency check and the
// acknowledgement, depend on.
std::optional<SSHJITRemoteOutcome>
RemoteApprovalService::pollSSHDecision(const SSHJITRemoteApprovalRequest& request) {
    Lock lock(mutex_);
    const auto& d = request.descriptor;
    if (role_ != RemoteApprovalRole::mac || consumedDecisionIDs_.contains(d.approvalID)) {
        failService(ServiceFailure::stale);
    }
    const auto pairing = identityStore_->loadActivePairing();
    if (!offersSSH(pairing) || pairing->generationID != d.pairingGenerationID) {
        failService(ServiceFailure::stale);
    }
    checkRevocationsLocked(lock, *pairing);
    // Loaded again because the revocation check let go of the lock; a pairing replaced in that
    // time must not be used to open the answer.
    if (identityStore_->loadActivePairing() != pairing) {
        failService(ServiceFailure::notPaired);
    }
    const auto record = suspended(lock, [&] { return transport_->fetchApproval(d.approvalID); });
    const auto& envelope = record.envelope;
    if (envelope.state != RemoteApprovalTransportEnvelope::State::responded) {
        return std::nullopt;
    }
    const RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, *pairing);
    const platform::SecretBytes plain = context.open(
        envelope.payload, {MetadataState::responded, RemoteApprovalRole::iPhone, RemoteApprovalRole::mac,
                           envelope.approvalID, envelope.routingTag, envelope.expiresAtMilliseconds});
    SSHJITRemoteDecision decision;
    try {
        decision = SSHJITRemoteApprovalCoding::decodeDecision(plain.span());
    } catch (...) {
        failService(ServiceFailure::invalidRequest);
    }
    const auto binding = bindingOf(*pairing);
    // The decision is checked against this request, the phone's signing key and the pairing at the
    // present time. The tag and expiry of the envelope are compared as well, since they come from
    // the transport.
    if (!SSHJITRemoteDecision::verify(decision, request, pairing->iphoneSigningPublicKeyX963, binding,
                                      now()) ||
        envelope.routingTag != pairing->routingTag ||
        envelope.expiresAtMilliseconds != d.expiresAtMilliseconds) {
        failService(ServiceFailure::invalidRequest);
    }
    const auto source = SSHJITApprovalSource::validated(
        SSHJITApprovalSourceKind::pairedIPhone, pairing->generationID, pairing->iphoneSigningKeyFingerprint);
    // Marked as used only after verification. A second poll that ran alongside finds the ID
    // already present and is refused.
    if (!consumedDecisionIDs_.insert(d.approvalID).second) {
        failService(ServiceFailure::stale);
    }
    const auto& payload = decision.payload;
    if (payload.value == SSHJITRemoteDecisionValue::deny) {
        return SSHJITRemoteOutcome{SSHJITRemoteOutcome::Kind::denied, std::nullopt, std::nullopt, source};
    }
    // An approval has to say in which mode it was given; without one there is nothing definite to
    // grant.
    if (!payload.mode) {
        failService(ServiceFailure::invalidRequest);
    }
    return SSHJITRemoteOutcome{SSHJITRemoteOutcome::Kind::approved, payload.mode, payload.durationSeconds,
                               source};
}

// Tells whether a decision already taken by pollSSHDecision still rests on the same live pairing.
// Any doubt gives false: an ID that was never consumed, a changed pairing, a revocation found now
// or a failing transport.
bool RemoteApprovalService::isSSHDecisionCurrent(const SSHJITRemoteApprovalRequest& request) noexcept {
    try {
        Lock lock(mutex_);
        const auto& d = request.descriptor;
        if (role_ != RemoteApprovalRole::mac || !consumedDecisionIDs_.contains(d.approvalID)) {
            return false;
        }
        const auto pairing = identityStore_->loadActivePairing();
        if (!offersSSH(pairing) || pairing->generationID != d.pairingGenerationID ||
            pairing->macDeviceID != d.macDeviceID || pairing->iphoneDeviceID != d.iphoneDeviceID) {
            return false;
        }
        // A revocation found here throws, and the catch below turns that into false, so the caller
        // learns of it before acting on the decision.
        checkRevocationsLocked(lock, *pairing);
        return identityStore_->loadActivePairing() == pairing;
    } catch (...) {
        return false;
    }
}

// Asks the same of an approval's source when the request is no longer at hand. It compares the
// generation and the phone's key fingerprint, so an approval from an earlier pairing stops
// counting once the phone is paired again.
bool RemoteApprovalService::isSSHApprovalSourceCurrent(const SSHJITApprovalSource& source) noexcept {
    try {
        Lock lock(mutex_);
        // The source must come from a paired phone and carry both optional values, which are
        // dereferenced below.
        if (role_ != RemoteApprovalRole::mac || source.kind != SSHJITApprovalSourceKind::pairedIPhone ||
            !source.pairingGenerationID || !source.signingKeyFingerprint) {
            return false;
        }
        const auto pairing = identityStore_->loadActivePairing();
        if (!offersSSH(pairing) || pairing->generationID != *source.pairingGenerationID ||
            pairing->iphoneSigningKeyFingerprint != *source.signingKeyFingerprint) {
            return false;
        }
        checkRevocationsLocked(lock, *pairing);
        return identityStore_->loadActivePairing() == pairing;
    } catch (...) {
        return false;
    }
}

// Tells the phone what became of its SSH decision. Call it after pollSSHDecision has returned an
// outcome, as an approval ID that was not consumed is stale. The signed acknowledgement takes the
// place of the phone's response in the same approval record.
void RemoteApprovalService::publishSSHAcknowledgement(
    const SSHJITRemoteApprovalRequest& request, SSHJITRemoteAcknowledgementOutcome outcome,
    std::optional<std::int64_t> acceptedDurationSeconds,
    std::optional<std::int64_t> effectiveExpiresAtMilliseconds) {
    Lock lock(mutex_);
    const auto& d = request.descriptor;
    if (role_ != RemoteApprovalRole::mac) {
        failService(ServiceFailure::stale);
    }
    const auto pairing = identityStore_->loadActivePairing();
    if (!offersSSH(pairing) || pairing->generationID != d.pairingGenerationID ||
        !consumedDecisionIDs_.contains(d.approvalID)) {
        failService(ServiceFailure::stale);
    }
    const RemoteApprovalMacIdentity identity = identityStore_->loadOrCreateMacIdentity();
    // The acknowledgement is signed with the current key, and the phone checks it against the key
    // stored at pairing. A replaced identity is therefore refused before anything is signed.
    if (identity.deviceID != pairing->macDeviceID ||
        identity.signingKey.publicKeyX963() != pairing->macSigningPublicKeyX963) {
        failService(ServiceFailure::stale);
    }
    const auto record = suspended(lock, [&] { return transport_->fetchApproval(d.approvalID); });
    // Only a record still holding the phone's response may be overwritten; one that is pending or
    // closed is stale.
    if (record.envelope.state != RemoteApprovalTransportEnvelope::State::responded) {
        failService(ServiceFailure::stale);
    }
    const std::int64_t at = now();
    auto payload = SSHJITRemoteAcknowledgement::make(request, at, outcome, acceptedDurationSeconds,
                                                     effectiveExpiresAtMilliseconds);
    auto signature = RemoteJITApprovalVerification::lowSNormalizedSignature(
        identity.signingKey.sign(SSHJITRemoteApprovalCoding::acknowledgementSigningInput(payload)));
    // The signed payload is validated against the request before it is sealed, so a mismatch
    // throws here and nothing is sent.
    const auto acknowledgement =
        SSHJITRemoteAcknowledgement::validate(request, std::move(payload), std::move(signature));
    const RemoteApprovalCryptoContext context(RemoteApprovalRole::mac, *pairing);
    const std::int64_t expires = at + acknowledgementLifetimeMilliseconds;
    // The state returns to pending because this message again goes from the Mac to the phone;
    // openSSHAcknowledgement accepts no other state.
    const RemoteApprovalTransportEnvelope envelope{
        d.approvalID, pairing->routingTag, expires, RemoteApprovalTransportEnvelope::State::pending,
        context.seal(SSHJITRemoteApprovalCoding::encodeAcknowledgement(acknowledgement),
                     {MetadataState::pending, RemoteApprovalRole::mac, RemoteApprovalRole::iPhone,
                      d.approvalID, pairing->routingTag, expires})};
    suspended(lock, [&] { transport_->updateApproval(envelope, record.changeTag); });
}

// Opens a request on the phone's side and checks it against the pairing. The returned change tag
// belongs to the record as it was read, for a caller that goes on to update it.
PendingApproval RemoteApprovalService::openApprovalRequest(const RemoteApprovalTransportRecord& record,
                                                           const RemoteApprovalStoredPairing& pairing,
                                                           const RemoteApprovalCryptoContext& context,
                                                           std::int64_t at) const {
    using EnvelopeState = RemoteApprovalTransportEnvelope::State;
    const auto& e = record.envelope;
    // The envelope's actual state goes into the metadata for opening. The check further down then
    // refuses whatever is not pending.
    const MetadataState state = e.state == EnvelopeState::pending     ? MetadataState::pending
                                : e.state == EnvelopeState::responded ? MetadataState::responded
                                                                      : MetadataState::closed;
    RemoteJITApprovalRequest request;
    try {
        const platform::SecretBytes plain =
            context.open(e.payload, {state, RemoteApprovalRole::mac, RemoteApprovalRole::iPhone, e.approvalID,
                                     e.routingTag, e.expiresAtMilliseconds});
        request = RemoteJITApprovalCanonicalCoding::decodeRequest(plain.span());
    } catch (...) {
        failService(ServiceFailure::invalidRequest);
    }
    const auto& d = request.descriptor;
    const auto binding = bindingOf(pairing);
    auto verified =
        RemoteJITApprovalVerification::verifyRequest(request, pairing.macSigningPublicKeyX963, binding, at);
    if (verified == RemoteJITApprovalVerificationFailure::expired) {
        // Verification can report expired although the request's own end has not been reached.
        // With an end of 5,000 and a present time of 4,000 the cause must lie elsewhere, so the
        // request is refused as invalid.
        if (at < d.requestExpiresAtMilliseconds) {
            failService(ServiceFailure::invalidRequest);
        }
        // A request that has simply run out is verified again as of its issue time. Its signature
        // and binding still have to hold, and it is then returned with its past expiry, which the
        // caller can read from the descriptor.
        verified = RemoteJITApprovalVerification::verifyRequest(request, pairing.macSigningPublicKeyX963,
                                                                binding, d.requestIssuedAtMilliseconds);
    }
    // The signed descriptor is compared with the envelope around it, so an envelope cannot present
    // a request under another approval ID or with another expiry.
    if (verified || e.state != EnvelopeState::pending || d.approvalID != e.approvalID ||
        e.expiresAtMilliseconds != d.requestExpiresAtMilliseconds ||
        d.pairingGenerationID != pairing.generationID || e.routingTag != pairing.routingTag) {
        failService(ServiceFailure::invalidRequest);
    }
    return {std::move(request), record.changeTag};
}

// Opens on the phone's side what publishSSHAcknowledgement sealed. Failures of opening and
// decoding pass through as they are, while a message that does not fit is an invalidRequest.
SSHJITRemoteAcknowledgement
RemoteApprovalService::openSSHAcknowledgement(const RemoteApprovalTransportEnvelope& e,
                                              const RemoteApprovalStoredPairing& pairing,
                                              const RemoteApprovalCryptoContext& context) const {
    if (!pairing.hasCapability(RemoteApprovalPeerCapability::sshJIT) ||
        e.state != RemoteApprovalTransportEnvelope::State::pending) {
        failService(ServiceFailure::invalidRequest);
    }
    const platform::SecretBytes plain =
        context.open(e.payload, {MetadataState::pending, RemoteApprovalRole::mac, RemoteApprovalRole::iPhone,
                                 e.approvalID, e.routingTag, e.expiresAtMilliseconds});
    auto acknowledgement = SSHJITRemoteApprovalCoding::decodeAcknowledgement(plain.span());
    // The acknowledgement must name the envelope's approval, have been made before the envelope
    // expires and carry a valid signature of the paired Mac. A time equal to the expiry is
    // refused.
    if (acknowledgement.payload.approvalID != e.approvalID || e.routingTag != pairing.routingTag ||
        acknowledgement.payload.acknowledgedAtMilliseconds >= e.expiresAtMilliseconds ||
        !SSHJITRemoteAcknowledgement::verify(acknowledgement, pairing.macSigningPublicKeyX963,
                                             bindingOf(pairing))) {
        failService(ServiceFailure::invalidRequest);
    }
    return acknowledgement;
}

// Returns the state in memory to unpaired; the mutex must be held. Raising the generation is what
// stops operations in progress: one begun at generation 4 finds 5 when it takes the lock again and
// fails as stale. The stored pairing is not touched.
void RemoteApprovalService::resetPairingStateLocked() {
    ++pairingGeneration_;
    beginPairingToken_.reset();
    pairingStatus_.state = RemoteApprovalPairingStatus::Unpaired{};
    macSession_.reset();
    consumedDecisionIDs_.clear();
}

// Called after each release of the lock in beginPairing. The generation shows a reset, and the
// token shows that this attempt is still the one in charge.
void RemoteApprovalService::ensureCurrentPairingAttempt(const std::optional<platform::Uuid>& token,
                                                        std::int64_t generation) const {
    if (beginPairingToken_ != token || pairingGeneration_ != generation) {
        failService(ServiceFailure::stale);
    }
}

// Compares a local session copy with the member after a transport call. The record ID is checked
// besides the generation, so a different offer is never mistaken for the one the copy was taken
// from.
void RemoteApprovalService::ensureCurrentMacSession(const MacPairingSession& session) const {
    if (pairingGeneration_ != session.generation || !macSession_ ||
        macSession_->generation != session.generation ||
        macSession_->bootstrap.unsignedPart.recordID != session.bootstrap.unsignedPart.recordID) {
        failService(ServiceFailure::stale);
    }
}

} // namespace quorvel
