// Agent approvals through the paired test phone: requests built and signed
// here, published into a real record store file, answered (or not) by the
// independent phone, raced against a panel on this computer.

#include "RemoteApprovalPhoneFolder.hpp"
#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCenter.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCoordinator.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"

#include "Platform/CloudKit/RecordStore.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using namespace std::chrono_literals;
using Outcome = RemoteJITApprovalOutcome;
using Event = RemoteApprovalDiagnosticEvent;
namespace cloudkit = platform::cloudkit;
namespace fs = std::filesystem;

// Time that moves only when the test moves it.
class VirtualClock final : public RemoteApprovalClock {
public:
    // The virtual time is atomic because the test thread moves it while the coordinator's threads
    // read it.
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
    // Waits in real 2 ms slices until virtual time has moved on by the duration. Returns true once
    // that point is reached and false if the cancellation comes first. With the clock standing
    // still it ends only by cancellation, and a zero duration returns true without looking at the
    // cancellation.
    bool sleepFor(std::chrono::nanoseconds duration,
                  const RemoteApprovalCancellation& cancellation) override {
        const auto until = now() + duration;
        while (now() < until) {
            if (cancellation.waitFor(2ms)) {
                return false;
            }
        }
        return true;
    }
    // Sleepers are not woken by this; each sees the new time when its current 2 ms slice ends.
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

private:
    std::atomic<std::int64_t> now_{1'000'000'000};
};

// The panel on this computer: it answers when told to, or stays open until
// it is closed.
class Panel {
public:
    // Blocks the calling thread until there is an answer. The predicate also covers an answer
    // given before the question, so a test may call answer() first without the wakeup being lost.
    // The answer is kept, so asking again returns the same one.
    Outcome ask() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }
    void answer(Outcome outcome) {
        {
            std::lock_guard lock(mutex_);
            // The first answer stands. A close() that follows a person's answer still counts as a
            // close but cannot turn that answer into superseded.
            if (!answer_) {
                answer_ = outcome;
            }
        }
        changed_.notify_all();
    }
    void close() {
        // Counted before the answer is given, so a thread that ask() releases already sees the
        // close. Answering superseded is what frees a run still blocked in ask(), which would
        // otherwise hold its thread for good.
        ++closed;
        answer(Outcome::superseded());
    }
    std::atomic<int> closed{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Outcome> answer_;
};

// Each test gets its own store folder, pairing, clock and coordinator. Tests either let the
// coordinator race a panel on another thread through start(), or call the service directly and see
// its errors.
class RemoteApprovalFromThePhone : public ::testing::Test {
protected:
    // The JSON that pairing returns holds the phone's side: keys, device identifiers and the
    // pairing's record ID. The later phone commands are built from it, so it must be filled before
    // respond() is used.
    void SetUp() override {
        phone_ = place_.pairWithTestPhone(*service_);
        ASSERT_TRUE(place_.identity->loadActivePairing());
    }

    // The inputs differ only in their item, whose ID is 20 + n: a batch of two asks for uuid(20)
    // and uuid(21). The cast to one byte keeps those IDs distinct up to 236 requests. The builder
    // reads the pairing in place, so this throws once the pairing has ended.
    std::vector<RemoteJITApprovalRequest> requests(std::size_t count) {
        std::vector<RemoteJITApprovalDescriptorInput> inputs;
        for (std::size_t n = 0; n < count; ++n) {
            inputs.push_back(RemoteJITApprovalDescriptorInput::make(
                uuid(9), issuedAt, smallestCaller(), {AgentJITCapability::list}, AgentJITFolderScope::root(),
                std::nullopt,
                {RemoteJITApprovalItemReference::make(uuid(static_cast<std::uint8_t>(20 + n)),
                                                      RemoteJITApprovalItemKind::password,
                                                      "item " + std::to_string(n), std::nullopt)},
                issuedAt + 600'000));
        }
        return builder_.makeRequests(inputs, std::nullopt);
    }

    // The phone's person answers one request: 1 approves, 2 denies.
    Json respond(const RemoteJITApprovalRequest& request, int value, bool tamper = false) {
        // The reply holds "changeTag" when the answer was written and "refused" when there was
        // nothing to answer. The phone's clock reads one millisecond past the issue time. The
        // command takes the approval ID in uppercase, whereas the record lookup below uses
        // lowercase names.
        return phone(Json{{"command", "respondInStore"},
                          {"file", place_.storeFile.string()},
                          {"approvalID", request.descriptor.approvalID.uppercaseString()},
                          {"keys", phone_["keys"]},
                          {"macPublicKey", phone_["macPublicKey"]},
                          {"phonePrivateKey", phone_["phonePrivateKey"]},
                          {"nowMilliseconds", issuedAt + 1},
                          {"value", value},
                          {"tamper", tamper}});
    }

    // A record that is not in the store comes back as an object with the key "missing", not as a
    // failure; the tests look for that key to tell withdrawn records from kept ones.
    Json record(const platform::Uuid& id) {
        return phone(Json{{"command", "storeFetch"},
                          {"file", place_.storeFile.string()},
                          {"zone", "RemoteJITApprovalsV1"},
                          {"name", id.lowercaseString()}});
    }

    // The coordinator publishes on another thread, so a test has to wait here before it lets the
    // phone answer. The limit is 30 seconds of real time, since the virtual clock may be standing
    // still; false means the record did not appear.
    bool waitForRecord(const platform::Uuid& id) {
        for (const auto until = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < until;) {
            if (!record(id).contains("missing")) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The approval under way, with `panel` as the one on this computer.
    std::future<std::optional<Outcome>> start(const std::vector<RemoteJITApprovalRequest>& batch,
                                              Panel& panel) {
        // Batch and panel are captured by reference and must outlive the run. The tests declare
        // them before the future, whose destructor waits for the task, so they are still there
        // when it ends. The launch policy forces a real thread; a deferred task would not start
        // until get().
        return std::async(std::launch::async, [this, &batch, &panel] {
            return coordinator_.requestApproval(
                batch, [&] { return panel.ask(); }, [&] { panel.close(); });
        });
    }

    // Builds the outcome the phone's answer should give, naming the pairing's generation and the
    // fingerprint of the phone's signing key. It reads the pairing active at the time of the call,
    // so it must not be called after a revocation.
    Outcome phoneSource(Outcome::Kind kind) {
        const auto pairing = place_.identity->loadActivePairing();
        return {kind, RemoteJITApprovalSource::phone(RemoteJITApprovalPairedIPhoneSource::make(
                          pairing->generationID, pairing->iphoneSigningKeyFingerprint))};
    }

    // The order of the members from here on matters: the service, the builder and the coordinator
    // are initialised from those above them and destroyed before them.
    PhoneFolder place_{"phone-"};
    std::unique_ptr<RemoteApprovalService> service_ = place_.makeService();
    Json phone_;
    // Declared ahead of the builder and the coordinator because the diagnostics callbacks of both
    // write here, and the coordinator may do so from another thread.
    std::mutex eventsMutex_;
    std::vector<Event> events_;
    RemoteApprovalRequestBuilder builder_{{.identityStore = place_.identity, .diagnostics = [this](Event e) {
                                               std::lock_guard lock(eventsMutex_);
                                               events_.push_back(e);
                                           }}};

    VirtualClock clock_;
    RemoteApprovalCenter center_{clock_};
    std::mutex pausesMutex_;
    std::vector<std::chrono::nanoseconds> pauses_;
    // Last of the members, so it is destroyed first, while the center, the service, the clock and
    // the lists its callbacks write to still exist.
    RemoteApprovalCoordinator coordinator_{{
        .center = center_,
        .service = *service_,
        .clock = clock_,
        // The pauses are kept; a real few milliseconds pass for each.
        .sleep =
            [this](std::chrono::nanoseconds pause, const RemoteApprovalCancellation& cancellation) {
                {
                    std::lock_guard lock(pausesMutex_);
                    pauses_.push_back(pause);
                }
                // Virtual time does not move during a pause, so polling goes on at a real 5 ms
                // pace until the test advances the clock. True means the pause ran its course,
                // false that it was cancelled.
                return !cancellation.waitFor(5ms);
            },
        .diagnostics =
            [this](Event e) {
                std::lock_guard lock(eventsMutex_);
                events_.push_back(e);
            },
    }};
};

// Nobody answers the panel here, so the run can end only through the phone. The panel's thread is
// released by the coordinator calling close, which the count of one confirms.
TEST_F(RemoteApprovalFromThePhone, ThePhoneApprovingWinsAndThePanelCloses) {
    const auto batch = requests(2);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_NE(batch[0].descriptor.approvalID, batch[1].descriptor.approvalID);
    Panel panel;
    auto run = start(batch, panel);
    for (const auto& request : batch) {
        ASSERT_TRUE(waitForRecord(request.descriptor.approvalID));
        const Json answered = respond(request, 1);
        // A change tag in the reply proves the answer reached the store. Without this check a
        // refused answer would show up only as a run that does not end.
        ASSERT_TRUE(answered.contains("changeTag")) << platform::json::dump(answered);
    }
    const auto outcome = run.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, phoneSource(Outcome::Kind::approved));
    EXPECT_EQ(panel.closed.load(), 1);
    // The phone's records are withdrawn.
    coordinator_.waitForCloses();
    // Looked at only after waitForCloses(), because the outcome may be returned while the
    // withdrawal is still under way.
    for (const auto& request : batch) {
        EXPECT_TRUE(record(request.descriptor.approvalID).contains("missing"));
    }
}

// The first request is approved, the second denied and the third left unanswered. The run still
// ends denied, so one approval does not carry the batch and a denial does not wait for the
// remaining answers.
TEST_F(RemoteApprovalFromThePhone, OneDenialFromThePhoneDecidesTheBatch) {
    const auto batch = requests(3);
    Panel panel;
    auto run = start(batch, panel);
    ASSERT_TRUE(waitForRecord(batch[0].descriptor.approvalID));
    respond(batch[0], 1);
    respond(batch[1], 2);
    EXPECT_EQ(run.get(), phoneSource(Outcome::Kind::denied));
}

// The mirror image of the phone winning: the panel has already answered, so it is not closed as
// well and its count stays at zero, while the phone's record is withdrawn.
TEST_F(RemoteApprovalFromThePhone, ThePanelAnsweringFirstClosesThePhonesRecords) {
    const auto batch = requests(1);
    Panel panel;
    auto run = start(batch, panel);
    ASSERT_TRUE(waitForRecord(batch[0].descriptor.approvalID));
    panel.answer(Outcome::approved(RemoteJITApprovalSource::macPanel()));
    EXPECT_EQ(run.get(), Outcome::approved(RemoteJITApprovalSource::macPanel()));
    EXPECT_EQ(panel.closed.load(), 0);
    coordinator_.waitForCloses();
    EXPECT_TRUE(record(batch[0].descriptor.approvalID).contains("missing"));
    // A phone answering now finds nothing to answer.
    EXPECT_TRUE(respond(batch[0], 1).contains("refused"));
}

TEST_F(RemoteApprovalFromThePhone, NoAnswerEndsTimedOutAtNinetySecondsAndLeavesTheRecords) {
    const auto batch = requests(1);
    Panel panel;
    auto run = start(batch, panel);
    ASSERT_TRUE(waitForRecord(batch[0].descriptor.approvalID));
    // Six pauses have to be collected while virtual time stands still, because the run polls no
    // further once the deadline has passed. This wait is in real time and gives up after 30
    // seconds; the size check at the end then reports it.
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until;) {
        {
            std::lock_guard lock(pausesMutex_);
            if (pauses_.size() >= 6) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    // The jump is split to pin the limit: at 89 seconds the run must still be open, and one more
    // second, 90 in all, must end it.
    clock_.advance(89s);
    // These 50 ms are real time, enough for several 2 ms slices of the virtual clock, so a run
    // that ended too early would have the chance to show it.
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout);
    clock_.advance(1s);
    EXPECT_EQ(run.get(), Outcome::timedOut());
    EXPECT_EQ(panel.closed.load(), 1);
    // Left for the phone to show as expired.
    coordinator_.waitForCloses();
    EXPECT_FALSE(record(batch[0].descriptor.approvalID).contains("missing"));
    std::lock_guard lock(pausesMutex_);
    ASSERT_GE(pauses_.size(), 6u);
    // More pauses may follow before the clock is moved, so only the first six are compared. They
    // double from 125 ms, through 250, 500 and 1000, to 2000 ms, and then stay there.
    const std::vector<std::chrono::nanoseconds> first(pauses_.begin(), pauses_.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::chrono::nanoseconds>{125ms, 250ms, 500ms, 1000ms, 2000ms, 2000ms}));
}

TEST_F(RemoteApprovalFromThePhone, ASecondApprovalOrAMixedBatchIsNotTakenRemotely) {
    const auto batch = requests(1);
    Panel panel;
    auto run = start(batch, panel);
    ASSERT_TRUE(waitForRecord(batch[0].descriptor.approvalID));
    // Built while the first run is still open. The batch is valid in itself, so it is turned down
    // only because another approval is under way.
    const auto other = requests(1);
    // An empty result means the coordinator did not take the approval on at all, which is
    // different from any outcome, timed out and superseded included.
    EXPECT_EQ(coordinator_.requestApproval(
                  other, [] { return Outcome::superseded(); }, [] {}),
              std::nullopt);
    // The first run has to be finished before the next calls; otherwise they could be turned down
    // for the open approval and not for their own batch.
    panel.answer(Outcome::denied(RemoteJITApprovalSource::macBiometric()));
    EXPECT_EQ(run.get(), Outcome::denied(RemoteJITApprovalSource::macBiometric()));

    auto mixed = requests(2);
    // Two entries now carry the same approval ID, so the batch no longer consists of distinct
    // requests.
    mixed[1] = mixed[0];
    EXPECT_EQ(coordinator_.requestApproval(
                  mixed, [] { return Outcome::superseded(); }, [] {}),
              std::nullopt);
    EXPECT_EQ(coordinator_.requestApproval(
                  {}, [] { return Outcome::superseded(); }, [] {}),
              std::nullopt);
    std::lock_guard lock(eventsMutex_);
    // Three calls came back empty, yet this event is expected just twice. The single publish event
    // shows that none of the three put anything in the store.
    EXPECT_EQ(std::count(events_.begin(), events_.end(), Event::requestBatchRejected), 2);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), Event::requestPublishSucceeded), 1);
}

// Goes to the service directly, without coordinator or panel, so that the exact error of each bad
// answer can be seen. Each request of the batch serves one case.
TEST_F(RemoteApprovalFromThePhone, ATamperedReplayedOrExpiredAnswerGrantsNothing) {
    const auto batch = requests(4);
    service_->publishRequest(batch);
    // Not answered yet, however often asked.
    EXPECT_EQ(service_->pollDecision(batch[0]), std::nullopt);
    EXPECT_EQ(service_->pollDecision(batch[0]), std::nullopt);

    // Polls once and gives the kind of service error, or nothing if the poll went through. A
    // decision is discarded, so an answer wrongly accepted shows up as an empty value and fails
    // the comparison.
    const auto failureOf =
        [&](const RemoteJITApprovalRequest& request) -> std::optional<RemoteApprovalServiceError::Case> {
        try {
            service_->pollDecision(request);
        } catch (const RemoteApprovalServiceError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    respond(batch[0], 1, /*tamper=*/true);
    EXPECT_EQ(failureOf(batch[0]), RemoteApprovalServiceError::Case::invalidRequest);

    respond(batch[1], 1);
    // The first poll takes the approval and the next one for the same request finds it stale: an
    // answer counts once, even though its record is still in the store.
    EXPECT_EQ(service_->pollDecision(batch[1]), phoneSource(Outcome::Kind::approved));
    EXPECT_EQ(failureOf(batch[1]), RemoteApprovalServiceError::Case::stale);

    // The sealed answer to one request copied into another's record.
    const Json answered = record(batch[1].descriptor.approvalID);
    Json copy = record(batch[2].descriptor.approvalID);
    // The target record keeps its own remaining fields and change tag, so the update is accepted
    // by the store and only the sealed answer is foreign. The seal is bound to the record it was
    // made for, which is why the poll must refuse it.
    Json fields = copy["fields"];
    for (const char* key : {"transportState", "ciphertext", "nonce"}) {
        fields[key] = answered["fields"][key];
    }
    phone(Json{{"command", "storeUpdate"},
               {"file", place_.storeFile.string()},
               {"zone", "RemoteJITApprovalsV1"},
               {"name", batch[2].descriptor.approvalID.lowercaseString()},
               {"changeTag", copy["changeTag"]},
               {"fields", fields}});
    EXPECT_EQ(failureOf(batch[2]), RemoteApprovalServiceError::Case::invalidRequest);

    respond(batch[3], 1);
    // The end of the validity is exclusive: a clock equal to the expiry already counts as expired.
    // This case comes last because the moved clock would affect the other requests too.
    place_.wallClock = batch[3].descriptor.requestExpiresAtMilliseconds;
    EXPECT_EQ(failureOf(batch[3]), RemoteApprovalServiceError::Case::expired);
}

// The phone writes a revocation straight into the store and nothing tells this computer. The next
// service call, here a poll, has to find it, drop the pairing and clear up the records.
TEST_F(RemoteApprovalFromThePhone, ARevocationFromThePhoneEndsThePairingAtTheNextOperation) {
    const auto batch = requests(1);
    service_->publishRequest(batch);
    const auto pairingRecord = *platform::Uuid::parse(phone_["recordID"].get<std::string>());
    ASSERT_FALSE(record(pairingRecord).contains("missing"));
    phone(Json{{"command", "revokeInStore"},
               {"file", place_.storeFile.string()},
               {"keys", phone_["keys"]},
               {"generationID", phone_["generationID"]},
               {"macDeviceID", phone_["macDeviceID"]},
               {"iphoneDeviceID", phone_["iphoneDeviceID"]},
               {"nowMilliseconds", issuedAt}});
    // Pairing in SetUp may have posted already, so the notification is checked as a difference of
    // one and not as a total.
    const int postedBefore = place_.posted;
    try {
        service_->pollDecision(batch[0]);
        // Reached only if the poll returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "the poll went on after the revocation";
    } catch (const RemoteApprovalServiceError& error) {
        EXPECT_EQ(error.kind(), RemoteApprovalServiceError::Case::notPaired);
    }
    EXPECT_FALSE(place_.identity->loadActivePairing());
    EXPECT_EQ(service_->snapshot().pairing, RemoteApprovalPairingStatus{});
    EXPECT_EQ(place_.posted, postedBefore + 1);
    EXPECT_EQ(place_.invalidated, 1);
    // The revocation notice is stored under the pairing's generation ID, so this checks that the
    // notice itself is gone once applied.
    EXPECT_TRUE(
        phone(Json{{"command", "storeFetch"},
                   {"file", place_.storeFile.string()},
                   {"zone", "RemoteJITApprovalsV1"},
                   {"name",
                    platform::Uuid::parse(phone_["generationID"].get<std::string>())->lowercaseString()}})
            .contains("missing"));
    // Nor does the record the ended pairing was agreed in stay behind.
    EXPECT_TRUE(record(pairingRecord).contains("missing"));

    // Without the pairing the builder says so once per call; no input, no
    // call to speak of.
    const auto eventsBefore = [&] {
        // The lock is confined to this lambda because the builder's diagnostics callback takes the
        // same mutex. Still holding it when requests() is called below would deadlock.
        std::lock_guard lock(eventsMutex_);
        return events_.size();
    }();
    try {
        (void)requests(2);
        ADD_FAILURE() << "requests were built without a pairing";
    } catch (const RemoteApprovalRequestBuilderError& error) {
        EXPECT_EQ(error.kind(), RemoteApprovalRequestBuilderError::Case::notPaired);
    }
    EXPECT_TRUE(builder_.makeRequests({}, std::nullopt).empty());
    std::lock_guard lock(eventsMutex_);
    // Compares everything reported since the mark. Two inputs without a pairing gave one event,
    // and the empty call after them added none.
    EXPECT_EQ(std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(eventsBefore), events_.end()),
              std::vector<Event>{Event::requestBuildNotPaired});
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

using namespace remote_approval_testing;

// Uses the same pairing, store and service for SSH requests, which the tests publish and poll one
// at a time, without a panel.
class RemoteSSHApprovalFromThePhone : public RemoteApprovalFromThePhone {
protected:
    // Plays this computer's side: takes the signing identity and binding from the active pairing,
    // describes a "git push" and signs it. The approval ID and the 32 bytes after it are random,
    // so two requests made in one test are distinct; the other values are fixed.
    SSHJITRemoteApprovalRequest sshRequest() {
        const auto mac =
            validatedRemoteApprovalMacContext(*place_.identity, RemoteApprovalPeerCapability::sshJIT);
        const auto caller =
            SSHJITCallerBinding::validated("tty:/dev/pts/3", SSHJITCallerScopeKind::terminal, 4242,
                                           1772355000, "zsh", std::nullopt, std::nullopt);
        const auto descriptor = SSHJITRemoteApprovalDescriptor::make(
            platform::Uuid::random(), crypto::randomBytes(32), mac.binding, issuedAt, uuid(3), "deploy",
            Bytes(32, 5), validateSSHJITRecordField(Bytes(32, 9), "bastion/prod", "git"), caller,
            Bytes(32, 7), true, 1800, std::string("git push"));
        // Digest and signature must come from the very descriptor passed along with them. An ECDSA
        // signature with s replaced by n - s verifies as well, so normalising to the lower s
        // leaves a single accepted form.
        return SSHJITRemoteApprovalRequest::validate(
            descriptor, SSHJITRemoteApprovalCoding::requestDigest(descriptor),
            RemoteJITApprovalVerification::lowSNormalizedSignature(
                mac.identity.signingKey.sign(SSHJITRemoteApprovalCoding::requestSigningInput(descriptor))));
    }

    // The value is "approve" or "deny" and the mode "session", "once" or empty. An empty mode
    // belongs with a denial; with an approval it makes the answer invalid.
    Json respondSSH(const SSHJITRemoteApprovalRequest& request, const std::string& value,
                    const std::string& mode) {
        return phone(Json{{"command", "respondSSHInStore"},
                          {"file", place_.storeFile.string()},
                          {"approvalID", request.descriptor.approvalID.uppercaseString()},
                          {"keys", phone_["keys"]},
                          {"macPublicKey", phone_["macPublicKey"]},
                          {"phonePrivateKey", phone_["phonePrivateKey"]},
                          {"value", value},
                          {"mode", mode}});
    }

    // The SSH counterpart of phoneSource(), with the same need for an active pairing.
    SSHJITApprovalSource phoneSSHSource() {
        const auto pairing = place_.identity->loadActivePairing();
        return SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::pairedIPhone, pairing->generationID,
                                               pairing->iphoneSigningKeyFingerprint);
    }
};

TEST_F(RemoteSSHApprovalFromThePhone, ThePhonesAnswerIsTakenOnceAndItsExecutionAcknowledgedSigned) {
    const auto request = sshRequest();
    service_->publishSSHRequest(request);
    EXPECT_EQ(service_->pollSSHDecision(request), std::nullopt);
    // Being current requires a decision that was taken, not just a published request, so this is
    // false until the poll below has succeeded.
    EXPECT_FALSE(service_->isSSHDecisionCurrent(request));

    ASSERT_TRUE(respondSSH(request, "approve", "session").contains("changeTag"));
    const auto outcome = service_->pollSSHDecision(request);
    EXPECT_EQ(outcome, (SSHJITRemoteOutcome{SSHJITRemoteOutcome::Kind::approved, SSHJITApprovalMode::session,
                                            1800, phoneSSHSource()}));
    // A second poll must not hand out the approval again. The decision nevertheless stays current,
    // which is asked separately and may be asked after the poll.
    EXPECT_THROW(service_->pollSSHDecision(request), RemoteApprovalServiceError);
    EXPECT_TRUE(service_->isSSHDecisionCurrent(request));
    EXPECT_TRUE(service_->isSSHApprovalSourceCurrent(phoneSSHSource()));
    auto otherKey = phoneSSHSource();
    // Same pairing generation, different key: the source is current only if the fingerprint
    // matches too.
    otherKey.signingKeyFingerprint = Bytes(32, 1);
    EXPECT_FALSE(service_->isSSHApprovalSourceCurrent(otherKey));

    // The two times agree: 1800 seconds are 1,800,000 ms after the issue time. The approval had to
    // be polled first, since an acknowledgement without one is refused.
    service_->publishSSHAcknowledgement(request, SSHJITRemoteAcknowledgementOutcome::approvedSession, 1800,
                                        issuedAt + 1'800'000);
    const Json opened = phone(Json{{"command", "openSSHAcknowledgement"},
                                   {"file", place_.storeFile.string()},
                                   {"approvalID", request.descriptor.approvalID.uppercaseString()},
                                   {"keys", phone_["keys"]},
                                   {"macPublicKey", phone_["macPublicKey"]}});
    ASSERT_TRUE(opened.contains("verification")) << platform::json::dump(opened);
    EXPECT_EQ(opened["verification"], "valid");
    EXPECT_EQ(opened["payload"]["outcome"], "approvedSession");
    EXPECT_EQ(opened["payload"]["acceptedDurationSeconds"], 1800);
    // The acknowledgement outlives the session it reports: 86,400,000 ms is 24 hours after issue,
    // against 30 minutes of session.
    EXPECT_EQ(opened["expiresAtMilliseconds"], issuedAt + 86'400'000);
}

TEST_F(RemoteSSHApprovalFromThePhone, AnApprovalWithoutAModeOrADenialGrantsNothing) {
    const auto withoutMode = sshRequest();
    const auto denied = sshRequest();
    service_->publishSSHRequest(withoutMode);
    service_->publishSSHRequest(denied);
    respondSSH(withoutMode, "approve", "");
    respondSSH(denied, "deny", "");
    try {
        service_->pollSSHDecision(withoutMode);
        ADD_FAILURE() << "an approval without a mode was taken";
    } catch (const RemoteApprovalServiceError& error) {
        EXPECT_EQ(error.kind(), RemoteApprovalServiceError::Case::invalidRequest);
    }
    // A denial is a regular outcome and not an error; it names the phone as its source but carries
    // neither mode nor duration.
    EXPECT_EQ(service_->pollSSHDecision(denied),
              (SSHJITRemoteOutcome{SSHJITRemoteOutcome::Kind::denied, std::nullopt, std::nullopt,
                                   phoneSSHSource()}));
    // Nothing approved, nothing to acknowledge.
    EXPECT_THROW(service_->publishSSHAcknowledgement(withoutMode,
                                                     SSHJITRemoteAcknowledgementOutcome::approvedOnce,
                                                     std::nullopt, std::nullopt),
                 RemoteApprovalServiceError);
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

using namespace remote_approval_testing;

// The phone's role of this system's own service revokes; this computer
// applies it at its next request.
TEST_F(RemoteApprovalFromThePhone, APendingRevocationThePhoneRolePublishesEndsThePairingHere) {
    const auto pairing = place_.identity->loadActivePairing();
    ASSERT_TRUE(pairing);
    // The same encoded pairing serves as the active pairing and as the pending revocation; the
    // keychain account it is stored under decides which it is.
    const auto item = pairing->encoded();
    // This computer's role publishes nothing, whatever waits in its keychain.
    place_.identity->storeItem(item.span(), RemoteApprovalIdentityStore::pendingRevocationAccount);
    service_->publishPendingRevocation();
    EXPECT_TRUE(place_.identity->loadActivePairing());

    // The phone's keychain lives in a folder of its own, so clearing the phone's items cannot
    // touch this computer's pairing.
    platform::Keychain phoneKeychain{
        std::make_shared<platform::EmbeddedKeychainBackend>(place_.folder / "phone"),
        platform::systemClock(),
        {std::string(RemoteApprovalIdentityStore::accessGroup)}};
    auto phoneIdentity = std::make_shared<RemoteApprovalIdentityStore>(
        std::make_shared<SystemRemoteApprovalKeychain>(phoneKeychain), phoneKeychain);
    phoneIdentity->storeItem(item.span(), RemoteApprovalIdentityStore::activePairingAccount);
    phoneIdentity->storeItem(item.span(), RemoteApprovalIdentityStore::pendingRevocationAccount);
    // Both roles share one transport, and this is the only path by which the revocation can reach
    // this computer.
    RemoteApprovalService onPhone({.role = RemoteApprovalRole::iPhone,
                                   .transport = place_.transport,
                                   .identityStore = phoneIdentity,
                                   .nowMilliseconds = [] { return issuedAt; }});
    onPhone.publishPendingRevocation();
    // Publishing clears both of the phone's items. A pending item left behind would be published
    // again on the next call.
    EXPECT_FALSE(phoneIdentity->loadActivePairing());
    EXPECT_FALSE(phoneIdentity->loadPendingRevocation());
    // Published again, the notice already there counts as published.
    phoneIdentity->storeItem(item.span(), RemoteApprovalIdentityStore::pendingRevocationAccount);
    onPhone.publishPendingRevocation();
    EXPECT_FALSE(phoneIdentity->loadPendingRevocation());

    ASSERT_TRUE(place_.transport->fetchRevocation(pairing->generationID));
    // The request is built before publishRequest runs, while the pairing is still stored here. The
    // call then finds the notice, ends the pairing and throws without publishing under it.
    EXPECT_THROW(service_->publishRequest(requests(1)), RemoteApprovalServiceError);
    EXPECT_FALSE(place_.identity->loadActivePairing());
    EXPECT_EQ(place_.invalidated.load(), 1);
    // Applied, the notice leaves the zone with the pairing it ended.
    EXPECT_FALSE(place_.transport->fetchRevocation(pairing->generationID));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

using namespace remote_approval_testing;

// Reuses this computer's identity store under the phone's role. That is enough here because the
// open calls are handed the pairing and a phone context explicitly.
RemoteApprovalService phoneRoleService(PhoneFolder& place) {
    return RemoteApprovalService(
        {.role = RemoteApprovalRole::iPhone, .transport = place.transport, .identityStore = place.identity});
}

// The phone's role of the service reads what this computer's role wrote.
TEST_F(RemoteApprovalFromThePhone, ThePhoneRoleOpensOnlyPendingRequestsSignedForThePairing) {
    const auto batch = requests(2);
    service_->publishRequest(batch);
    const auto pairing = *place_.identity->loadActivePairing();
    // Built from the stored pairing, whose two roots serve either role; the role given here
    // decides which direction may be opened.
    const RemoteApprovalCryptoContext phoneContext(RemoteApprovalRole::iPhone, pairing);
    const auto onPhone = phoneRoleService(place_);
    // Pending records are found by the pairing's routing tag, and the loop below expects them in
    // the order of the batch.
    const auto listed = place_.transport->fetchPendingApprovals(pairing.routingTag);
    ASSERT_EQ(listed.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n) {
        const auto opened = onPhone.openApprovalRequest(listed[n], pairing, phoneContext, issuedAt + 1);
        EXPECT_EQ(opened.request, batch[n]);
        EXPECT_EQ(opened.changeTag, listed[n].changeTag);
    }
    // Run out since, but valid when issued.
    const auto late = batch[0].descriptor.requestExpiresAtMilliseconds + 1;
    // The phone can still open a request one millisecond after its expiry; expiry does not make it
    // unreadable, unlike a time before its issue.
    EXPECT_EQ(onPhone.openApprovalRequest(listed[0], pairing, phoneContext, late).request, batch[0]);

    const auto refusal = [&](const RemoteApprovalTransportRecord& record, std::int64_t at) {
        try {
            onPhone.openApprovalRequest(record, pairing, phoneContext, at);
        } catch (const RemoteApprovalServiceError& error) {
            return std::optional(error.kind());
        }
        return std::optional<RemoteApprovalServiceError::Case>();
    };
    // Another record's payload, and a request from before its issue.
    auto swapped = listed[0];
    // The header remains that of the first record while the sealed content belongs to the second,
    // so the two no longer match.
    swapped.envelope.payload = listed[1].envelope.payload;
    EXPECT_EQ(refusal(swapped, issuedAt + 1), RemoteApprovalServiceError::Case::invalidRequest);
    EXPECT_EQ(refusal(listed[0], issuedAt - 1), RemoteApprovalServiceError::Case::invalidRequest);
    respond(batch[1], 1);
    // Fetched afresh, because the listed copy still shows the record as pending. Once answered, it
    // is no longer a request the phone may open.
    const auto answered = place_.transport->fetchApproval(batch[1].descriptor.approvalID);
    EXPECT_EQ(refusal(answered, issuedAt + 1), RemoteApprovalServiceError::Case::invalidRequest);
}

TEST_F(RemoteSSHApprovalFromThePhone, ThePhoneRoleVerifiesTheAcknowledgement) {
    const auto request = sshRequest();
    service_->publishSSHRequest(request);
    respondSSH(request, "approve", "once");
    // Besides checking the answer, this poll is what allows the acknowledgement; before an
    // approval has been taken, publishing one throws.
    ASSERT_TRUE(service_->pollSSHDecision(request));
    // A single use has no duration and no end, so both are left empty.
    service_->publishSSHAcknowledgement(request, SSHJITRemoteAcknowledgementOutcome::approvedOnce,
                                        std::nullopt, std::nullopt);
    auto pairing = *place_.identity->loadActivePairing();
    const RemoteApprovalCryptoContext phoneContext(RemoteApprovalRole::iPhone, pairing);
    const auto onPhone = phoneRoleService(place_);
    const auto record = place_.transport->fetchApproval(request.descriptor.approvalID);
    const auto acknowledgement = onPhone.openSSHAcknowledgement(record.envelope, pairing, phoneContext);
    EXPECT_EQ(acknowledgement.request, request);
    EXPECT_EQ(acknowledgement.payload.outcome, SSHJITRemoteAcknowledgementOutcome::approvedOnce);
    // Only this local copy loses the SSH capability; context and envelope stay as they were. The
    // refusal therefore comes from the capability alone.
    pairing.capabilities = std::vector<RemoteApprovalPeerCapability>{RemoteApprovalPeerCapability::vaultJIT};
    EXPECT_THROW(onPhone.openSSHAcknowledgement(record.envelope, pairing, phoneContext),
                 RemoteApprovalServiceError);
}

} // namespace
} // namespace quorvel
