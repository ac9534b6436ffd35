/*
 * Exercises the view model for remote approval with a fake service, a fake authorizer, and a clock
 * and timers held by the fixture. The model gets these as references and closures, so a test
 * changes a flag or the time and the model sees it the next time it asks. Pairing runs from the
 * user's authorization through the offer and the polls to the confirmed code, with tick standing
 * for two seconds. Further tests cover error texts, consent, refreshes, the history of expired
 * requests and the pairing QR code.
 */
#include "KeysteadUI/AddAccount/Models/QRDecoder.hpp"
#include "KeysteadUI/Settings/Models/RemoteApprovalViewModel.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudRecords.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalPairingMessages.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace quorvel {
namespace {

namespace texts = remote_approval_texts;
using Status = RemoteApprovalPairingStatus;

constexpr std::int64_t start = 1'700'000'000'000;
// Times are in milliseconds, so an offer lasts 300 seconds, or five minutes.
constexpr std::int64_t offerEnd = start + 300'000;

// The service as the model sees it: each call is counted and moves the
// pairing along as the real one does, or throws what a test set.
class FakeService final : public RemoteApprovalServicing {
public:
    RemoteApprovalSnapshot snapshot() override {
        ++snapshots;
        return state;
    }
    void beginPairing() override { step(begins, Status{Status::MacChallenge{"payload-1", offerEnd}}); }
    void pollPairing() override { step(polls, afterPoll); }
    void confirmPairing() override { step(confirms, std::nullopt); }
    void forgetLocal() override { step(forgets, Status{Status::Unpaired{}}); }
    // Throws whatever a test put in failure, because this role cannot unpair. The model tries it
    // on a load and on a refresh, and must not show the refusal as an error.
    void unpair() override {
        ++unpairs;
        throw RemoteApprovalServiceError(RemoteApprovalServiceError::Case::unsupportedRole);
    }

    // This computer's role refuses it, as the real service does.
    void refreshInbox(const std::vector<platform::Uuid>& approvalIDs) override {
        // Recorded before the base version refuses, so a test can still see which identifiers were
        // asked for.
        inboxes.push_back(approvalIDs);
        RemoteApprovalServicing::refreshInbox(approvalIDs);
    }

    // What snapshot returns. The steps below replace only its pairing, so pending requests set by
    // a test stay in place.
    RemoteApprovalSnapshot state{};
    std::vector<std::vector<platform::Uuid>> inboxes{};
    // The pairing a poll moves to. While it is empty, a poll is counted and changes nothing.
    std::optional<Status> afterPoll{};
    // Once set, each step throws it until a test clears it. The snapshot, unpair and refreshInbox
    // calls do not look at it.
    std::exception_ptr failure{};
    int snapshots = 0, begins = 0, polls = 0, confirms = 0, forgets = 0, unpairs = 0;

private:
    // Counts before it throws, so failed attempts are counted too, and a failure leaves the
    // pairing as it was.
    void step(int& count, std::optional<Status> next) {
        ++count;
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (next) {
            state.pairing = *next;
        }
    }
};

class FakeAuthorizer final : public RemotePairingAuthorizing {
public:
    // Replies before it returns, so the model gets its answer inside its own call and a test can
    // read the outcome straight after beginPairing.
    void authorizePairing(std::function<void(RemotePairingAuthorization)> reply) override {
        ++asked;
        reply(answer);
    }
    // The first part says whether the user agreed, the second carries an error if asking failed. A
    // plain refusal and an error end in different texts.
    RemotePairingAuthorization answer{true, {}};
    int asked = 0;
};

Status paired() {
    return Status{Status::Paired{{{}, "Anna's iPhone", std::vector<std::uint8_t>(32, 0xAB)}}};
}

class RemoteApprovalViewModelTest : public ::testing::Test {
protected:
    // Builds a new model in place of the earlier one, so a reference from a previous call is no
    // longer valid. The closures read the fixture's members when called, so a flag or time changed
    // afterwards still takes effect.
    RemoteApprovalViewModel& model(bool withAuthorizer = true) {
        model_.emplace(RemoteApprovalViewModel::Dependencies{
            .service = service_,
            .pairingAuthorizer = withAuthorizer ? &authorizer_ : nullptr,
            .isRemoteApprovalEnabled = [this] { return enabled_; },
            .isPendingLegacyConsent = [this] { return pendingConsent_; },
            .reconcileLegacyUpgrade = [this] { ++reconciles_; },
            .grantLegacyConsent = [this] { pendingConsent_ = false; },
            .clearLegacyConsent = [this] { pendingConsent_ = false; },
            .nowMilliseconds = [this] { return now_; },
            .schedule =
                [this](std::uint64_t nanoseconds, std::function<void()> work) {
                    // The poll interval is 2 seconds in nanoseconds, the same step by which tick
                    // moves the clock. The two have to change together.
                    EXPECT_EQ(nanoseconds, 2'000'000'000u);
                    timers_.push_back(std::move(work));
                },
        });
        return *model_;
    }
    // Two seconds pass: every timer set so far fires (those of a stopped
    // poll too, which must then do nothing).
    void tick() {
        ASSERT_FALSE(timers_.empty());
        // Moved before the timers run, so a poll sees the time at which it is due.
        now_ += 2000;
        // Taken out of the list first, because a poll may schedule the next one. That one lands in
        // the emptied list and waits for the next tick, where looping over the member itself would
        // change it while it is being read.
        auto due = std::move(timers_);
        // A container that was moved from may hold anything, so it is emptied explicitly.
        timers_.clear();
        for (auto& work : due) {
            work();
        }
    }

    FakeService service_;
    FakeAuthorizer authorizer_;
    bool enabled_ = true;
    bool pendingConsent_ = false;
    int reconciles_ = 0;
    std::int64_t now_ = start;
    std::deque<std::function<void()>> timers_;
    // Declared last and so destroyed first, while the members its closures and references point to
    // still exist.
    std::optional<RemoteApprovalViewModel> model_;
};

TEST_F(RemoteApprovalViewModelTest, PairsThroughTheOfferThePollAndTheConfirmedCode) {
    auto& m = model();
    m.load();
    EXPECT_EQ(reconciles_, 1);
    EXPECT_EQ(service_.unpairs, 1);
    EXPECT_FALSE(m.errorMessage());

    m.beginPairing();
    EXPECT_EQ(authorizer_.asked, 1);
    EXPECT_EQ(m.snapshot().pairing, (Status{Status::MacChallenge{"payload-1", offerEnd}}));
    EXPECT_FALSE(m.isWorking());
    // The first poll comes two seconds after the offer.
    EXPECT_EQ(service_.polls, 0);
    // Set after the offer has been made, so the code can reach the model only through the poll in
    // the next tick.
    service_.afterPoll = Status{Status::Verification{"123456", offerEnd}};
    tick();
    EXPECT_EQ(service_.polls, 1);
    EXPECT_EQ(m.snapshot().pairing, *service_.afterPoll);

    m.confirmPairing();
    EXPECT_EQ(service_.confirms, 1);
    EXPECT_TRUE(m.didConfirmPairing());
    // The poll resumes and ends by itself once the phone committed.
    service_.afterPoll = paired();
    tick();
    EXPECT_EQ(m.snapshot().pairing, paired());
    EXPECT_FALSE(m.isPairingPollRunning());
    EXPECT_TRUE(timers_.empty());
}

TEST_F(RemoteApprovalViewModelTest, StopsPollingWhenTheOfferExpiresOrRemoteApprovalGoesOff) {
    auto& m = model();
    m.beginPairing();
    service_.afterPoll = std::nullopt;
    // The tick adds its 2000 first, so this poll runs at exactly offerEnd. It still reaches the
    // service once, and then no further timer is set.
    now_ = offerEnd - 2000;
    tick();
    EXPECT_EQ(service_.polls, 1);
    EXPECT_FALSE(m.isPairingPollRunning());
    EXPECT_TRUE(timers_.empty());

    // Back inside the offer's time, so only the switch can end this second round. The timer fires,
    // but the count stays at 1 because the service is not asked.
    now_ = start;
    m.beginPairing();
    enabled_ = false;
    tick();
    EXPECT_EQ(service_.polls, 1);
    EXPECT_TRUE(timers_.empty());
}

TEST_F(RemoteApprovalViewModelTest, ForgettingStopsThePollAndClearsTheConsent) {
    auto& m = model();
    m.beginPairing();
    m.forgetPairedDevice();
    EXPECT_EQ(service_.forgets, 1);
    // A default Status equals the unpaired one that forgetLocal sets.
    EXPECT_EQ(m.snapshot().pairing, Status{});
    // The timer from beginPairing is still in the list, since nothing here withdraws scheduled
    // work. It has to find that its poll was stopped.
    tick();
    EXPECT_EQ(service_.polls, 0);
}

TEST_F(RemoteApprovalViewModelTest, FailuresEndAsTheFamilysText) {
    // Each failure has two expected texts, as starting a pairing belongs to one family and
    // confirming or forgetting to another. Only the unavailable transport reads the same in both.
    const struct {
        std::exception_ptr failure;
        const char* pairing;
        const char* remote;
    } cases[] = {
        {std::make_exception_ptr(RemoteApprovalTransportError::unavailable()), texts::cloudUnavailable.data(),
         texts::cloudUnavailable.data()},
        {std::make_exception_ptr(RemoteApprovalTransportError::conflict()), texts::pairingFailed.data(),
         texts::remoteFailed.data()},
        {std::make_exception_ptr(RemoteApprovalServiceError(RemoteApprovalServiceError::Case::expired)),
         texts::pairingFailed.data(), texts::remoteFailed.data()},
    };
    for (const auto& c : cases) {
        // Assigned in place, so the fake keeps its address while its counters, pairing and failure
        // start afresh for each case.
        service_ = FakeService{};
        auto& m = model();
        service_.failure = c.failure;
        m.beginPairing();
        EXPECT_EQ(m.errorMessage(), c.pairing);
        EXPECT_FALSE(m.isWorking());
        m.confirmPairing();
        EXPECT_EQ(m.errorMessage(), c.remote);
        EXPECT_FALSE(m.didConfirmPairing());
        m.forgetPairedDevice();
        EXPECT_EQ(m.errorMessage(), c.remote);
        EXPECT_FALSE(m.isWorking());
    }
    // An empty exception pointer is accepted and gives the text of the family asked for.
    EXPECT_EQ(remoteApprovalErrorText(RemoteApprovalFailureFamily::reenable, {}), texts::reenableFailed);
}

TEST_F(RemoteApprovalViewModelTest, PairingNeedsThisComputersUser) {
    auto& withoutAuthorizer = model(false);
    // With no authorizer there is nobody to ask, which ends in the same text as a refusal.
    withoutAuthorizer.beginPairing();
    EXPECT_EQ(withoutAuthorizer.errorMessage(), texts::pairingNeedsAuthentication);

    auto& m = model();
    authorizer_.answer = {false, {}};
    m.beginPairing();
    EXPECT_EQ(m.errorMessage(), texts::pairingNeedsAuthentication);
    authorizer_.answer = {false, std::make_exception_ptr(std::runtime_error("cancelled"))};
    m.beginPairing();
    EXPECT_EQ(m.errorMessage(), texts::pairingFailed);
    // None of the three attempts got as far as an offer, because authorization comes first.
    EXPECT_EQ(service_.begins, 0);
    EXPECT_FALSE(m.isWorking());
}

TEST_F(RemoteApprovalViewModelTest, UnavailableRemoteApprovalSaysWhyAndHidesPendingRequests) {
    enabled_ = false;
    service_.state.pendingRequests.resize(1);
    auto& m = model();
    m.load();
    EXPECT_TRUE(m.snapshot().pendingRequests.empty());
    m.beginPairing();
    EXPECT_EQ(m.errorMessage(), texts::unavailableHere);
    // With remote approval still off, a pending consent changes the reason given: its text takes
    // precedence over the general one.
    pendingConsent_ = true;
    m.confirmPairing();
    EXPECT_EQ(m.errorMessage(), texts::pendingConsent);
    // Both attempts were turned away before the user was asked or the service was called.
    EXPECT_EQ(authorizer_.asked, 0);
    EXPECT_EQ(service_.confirms, 0);
}

TEST_F(RemoteApprovalViewModelTest, LegacyConsentIsReenabledAfterAuthenticationOrGoesWithTheForgottenPhone) {
    service_.state.pairing = paired();
    pendingConsent_ = true;
    enabled_ = false;
    auto& m = model();
    // The flag is already set, but the model answers from what it last read, and it has read
    // nothing before load.
    EXPECT_FALSE(m.needsLegacyConsent());
    m.load();
    EXPECT_TRUE(m.needsLegacyConsent());
    authorizer_.answer = {false, {}};
    m.reenableRemoteApproval();
    EXPECT_EQ(m.errorMessage(), texts::reenableNeedsAuthentication);
    EXPECT_TRUE(m.needsLegacyConsent());
    authorizer_.answer = {true, {}};
    m.reenableRemoteApproval();
    // The enabled_ flag is still false here, so this answer follows the consent and not the
    // switch.
    EXPECT_FALSE(m.needsLegacyConsent());
    EXPECT_FALSE(m.errorMessage());

    // A forget that fails while still paired keeps the consent pending.
    pendingConsent_ = true;
    m.load();
    service_.failure = std::make_exception_ptr(std::runtime_error("keychain locked"));
    m.forgetPairedDevice();
    EXPECT_TRUE(m.needsLegacyConsent());
    service_.failure = {};
    m.forgetPairedDevice();
    // The stored flag is checked as well as the model's answer, because a model that only saw the
    // phone gone could answer false and leave the consent set.
    EXPECT_FALSE(pendingConsent_);
    EXPECT_FALSE(m.needsLegacyConsent());
}

TEST_F(RemoteApprovalViewModelTest, ARefreshAsksTheInboxOnlyWhilePairedAndEnabled) {
    const auto id = platform::Uuid::random();
    struct Case {
        const char* name;
        bool paired, enabled, pendingConsent;
        std::optional<std::string_view> error;
        bool asksInbox;
    };
    // Without a pairing, or with consent pending, a refresh stays quiet. Being off while paired
    // gives a text, and only the last row reaches the inbox, where the fake's refusal comes back
    // as the error.
    for (const auto& c : std::vector<Case>{
             {"not paired", false, true, false, std::nullopt, false},
             {"waiting for consent", true, false, true, std::nullopt, false},
             {"off here", true, false, false, texts::unavailableHere, false},
             // This computer's role has no inbox to refresh.
             {"paired", true, true, false, texts::remoteFailed, true},
         }) {
        SCOPED_TRACE(c.name);
        service_ = {};
        service_.state.pairing = c.paired ? paired() : Status{Status::Unpaired{}};
        enabled_ = c.enabled;
        pendingConsent_ = c.pendingConsent;
        reconciles_ = 0;
        auto& m = model();
        m.refresh({id});
        // Reconciling and the refused unpair come before the checks on pairing and consent, so
        // they are counted in each row, even where the inbox is not asked.
        EXPECT_EQ(reconciles_, 1);
        EXPECT_EQ(service_.unpairs, 1);
        EXPECT_EQ(m.errorMessage(), c.error ? std::optional<std::string>(*c.error) : std::nullopt);
        EXPECT_EQ(service_.inboxes, c.asksInbox ? std::vector<std::vector<platform::Uuid>>{{id}}
                                                : std::vector<std::vector<platform::Uuid>>{});
        EXPECT_FALSE(m.isWorking());
    }
}

TEST_F(RemoteApprovalViewModelTest, ARefreshAskedForDuringOneRunsOnceMoreAfterIt) {
    const auto first = platform::Uuid::random();
    const auto second = platform::Uuid::random();
    service_.state.pairing = paired();
    auto& m = model();
    int asked = 0;
    m.setOnChange([&] {
        // Runs inside the first refresh and asks for another. The counter lets it do so once;
        // otherwise each refresh could call for the next without end.
        if (asked++ == 0) {
            m.refresh({second});
        }
    });
    m.refresh({first});
    EXPECT_EQ(reconciles_, 2);
    // The nested request is held until the first is done, so the inbox sees two calls with one
    // identifier each, not one call with both.
    EXPECT_EQ(service_.inboxes, (std::vector<std::vector<platform::Uuid>>{{first}, {second}}));
    // Each identifier is asked for once; a later refresh asks with none.
    m.refresh({});
    ASSERT_EQ(service_.inboxes.size(), 3u);
    EXPECT_TRUE(service_.inboxes.back().empty());
}

TEST(RemoteApprovalPaneTexts, CountsPartSecondsWholeAndJoinsTheFingerprint) {
    // Part seconds are rounded up: 1500 ms count as 2 and 1 ms as 1, so 0 shows only once the
    // offer has ended. After the end the count stays at 0 and does not go negative.
    EXPECT_EQ(remoteApprovalSecondsRemaining(offerEnd, offerEnd - 1500), 2);
    EXPECT_EQ(remoteApprovalSecondsRemaining(offerEnd, offerEnd - 1), 1);
    EXPECT_EQ(remoteApprovalSecondsRemaining(offerEnd, offerEnd), 0);
    EXPECT_EQ(remoteApprovalSecondsRemaining(offerEnd, offerEnd + 5000), 0);
    const auto text = remoteApprovalFingerprintText(std::vector<std::uint8_t>(32, 0x0A));
    // Each of the 32 bytes gives two digits, with 31 colons between them: 95 characters.
    EXPECT_EQ(text.size(), 32u * 2 + 31);
    EXPECT_EQ(text.substr(0, 6), "0A:0A:");
    EXPECT_EQ(remoteApprovalFingerprintText({0xff, 0x01}), "FF:01");
}

// The history as a store keeps it, newest first, in memory.
class MemoryHistory final : public RemoteApprovalHistoryStoring {
public:
    // Throws when unreadable, so a damaged history can be told from an empty one.
    std::vector<RemoteApprovalHistoryEntry> load() const override {
        if (unreadable) {
            throw std::runtime_error("malformed history");
        }
        return entries;
    }
    std::vector<RemoteApprovalHistoryEntry> record(const RemoteApprovalHistoryEntry& entry) override {
        // Counts attempts, so a save that fails is included.
        ++recorded;
        if (unwritable) {
            throw std::runtime_error("disk full");
        }
        // The newest entry goes to the front, and the whole list is returned, so a caller has it
        // without a second load.
        entries.insert(entries.begin(), entry);
        return entries;
    }
    std::vector<RemoteApprovalHistoryEntry> entries;
    bool unreadable = false;
    bool unwritable = false;
    int recorded = 0;
};

// Only the expiry and the folder vary between tests. The random id lets an entry be traced to the
// request it came from.
RemoteJITApprovalRequest jitRequest(std::int64_t expiresAt, std::optional<std::string> folder) {
    RemoteJITApprovalRequest request;
    request.descriptor.bridgeRequestID = platform::Uuid::random();
    request.descriptor.requestExpiresAtMilliseconds = expiresAt;
    request.descriptor.callerFingerprint.processName = "claude";
    request.descriptor.capabilities = {AgentJITCapability::list, AgentJITCapability::mcpAdmission};
    request.descriptor.folderScope.path = std::move(folder);
    return request;
}

SSHJITRemoteApprovalRequest sshRequest(std::int64_t expiresAt) {
    SSHJITRemoteApprovalRequest request;
    request.descriptor.approvalID = platform::Uuid::random();
    request.descriptor.expiresAtMilliseconds = expiresAt;
    request.descriptor.keyName = "deploy";
    request.descriptor.destination.hostLabel = "git.example.com";
    request.descriptor.destination.username = "git";
    request.descriptor.caller.displayName = "ssh";
    return request;
}

TEST(RemoteApprovalHistoryEntries, DescribeTheBatchAsTheFirstRequestShowsIt) {
    // Spaces around the parts and the closing slash do not count, so "a/ b /" and "a/b" end as one
    // scope. The third request has no path and becomes "Root", giving two scopes for three
    // requests.
    auto first = jitRequest(start, "a/ b /");
    const std::vector<RemoteJITApprovalRequest> requests{first, jitRequest(start, "a/b"),
                                                         jitRequest(start, {})};
    const RemoteApprovalPeer peer{{}, "Anna's iPhone", {}};
    const auto at = platform::dateFromSecondsSince1970(1'700'000'000);
    auto entry = remoteApprovalHistoryEntry(requests, peer, RemoteApprovalHistoryDecision::denied, at, {});
    // The whole batch goes under the id of its first request. Details that request lacks, such as
    // the working directory, get a text of their own and are not left blank.
    EXPECT_EQ(entry.bridgeRequestID, first.descriptor.bridgeRequestID);
    EXPECT_EQ(entry.macName, "Anna's iPhone");
    EXPECT_EQ(entry.workingDirectory, "Unavailable");
    EXPECT_EQ(entry.capabilities, (std::vector<std::string>{"List", "MCP admission"}));
    EXPECT_EQ(entry.environmentScope, "Not requested");
    EXPECT_EQ(entry.folderScopes, (std::vector<std::string>{"Root", "a/b"}));
    EXPECT_EQ(entry.respondedAt, at);

    // The list above holds a copy of this request, so the change would not reach it; each check
    // below builds its own batch of one.
    first.descriptor.environmentScope = EnvironmentAccessScope::defaultOnly();
    EXPECT_EQ(remoteApprovalHistoryEntry({first}, peer, RemoteApprovalHistoryDecision::approved, at, {})
                  .environmentScope,
              "Default only");
    first.descriptor.environmentScope = EnvironmentAccessScope::named("staging");
    EXPECT_EQ(remoteApprovalHistoryEntry({first}, peer, RemoteApprovalHistoryDecision::approved, at, {})
                  .environmentScope,
              "staging");
}

TEST_F(RemoteApprovalViewModelTest, RecordsExpiredRequestsOnceWhilePaired) {
    MemoryHistory store;
    service_.state.pairing = paired();
    const auto ssh = sshRequest(start);
    service_.state.pendingSSHRequests = {ssh, sshRequest(start + 1)};
    service_.state.pendingRequests = {jitRequest(start + 5000, "x"), jitRequest(start, "y")};
    // Built here and not by model(), because this test needs a history store and an item resolver.
    // The schedule closure drops its work, so no poll can run.
    model_.emplace(RemoteApprovalViewModel::Dependencies{
        .service = service_,
        .pairingAuthorizer = &authorizer_,
        .isRemoteApprovalEnabled = [] { return true; },
        .isPendingLegacyConsent = [] { return false; },
        .reconcileLegacyUpgrade = [] {},
        .grantLegacyConsent = [] {},
        .clearLegacyConsent = [] {},
        .nowMilliseconds = [this] { return now_; },
        .schedule = [](std::uint64_t, std::function<void()>) {},
        .historyStore = &store,
        .historyItemResolver =
            [](const auto& requests) {
                // Gives one item for each request it is handed, so the two items checked below
                // show that the resolver saw the whole batch.
                return std::vector<RemoteApprovalHistoryItem>(requests.size(),
                                                              {"Password", "Mail", std::nullopt});
            },
    });
    model_->load();
    // The SSH request expiring exactly now, and the two agent requests
    // together at the earlier expiry.
    ASSERT_EQ(store.entries.size(), 2u);
    // The newest entry is first, so the agent batch, recorded after the SSH request, is at 0.
    const auto& jit = store.entries[0];
    // The id comes from the first request in the list, "x", although it is the expiry of "y" that
    // ended the batch.
    EXPECT_EQ(jit.bridgeRequestID, service_.state.pendingRequests[0].descriptor.bridgeRequestID);
    // The clock counts milliseconds and the date seconds. Dividing as a double keeps any part of a
    // second, which integer division would drop.
    EXPECT_EQ(jit.respondedAt, platform::dateFromSecondsSince1970(static_cast<double>(start) / 1000));
    EXPECT_EQ(jit.folderScopes, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(jit.requestedItems.size(), 2u);
    ASSERT_TRUE(store.entries[1].ssh);
    EXPECT_EQ(store.entries[1].ssh->approvalID, ssh.descriptor.approvalID);
    EXPECT_EQ(store.entries[1].ssh->host, "git.example.com");
    EXPECT_EQ(model_->history(), store.entries);

    model_->load();
    // The same requests are still pending and still expired, but they are already in the history,
    // so the second load records nothing.
    EXPECT_EQ(store.recorded, 2);

    store.unwritable = true;
    // One millisecond later the second SSH request expires too, so this load has something to save
    // and meets the failing store.
    now_ = start + 1;
    model_->load();
    EXPECT_EQ(model_->historyErrorMessage(), texts::historySaveFailed);
    // Nothing new expires now: a failed load keeps the list it had.
    store.unwritable = false;
    // At this time the second SSH request is a millisecond short of its end again. The load has
    // nothing to save, so the error can come only from reading.
    now_ = start;
    store.unreadable = true;
    model_->load();
    EXPECT_EQ(model_->historyErrorMessage(), texts::historyLoadFailed);
    EXPECT_EQ(model_->history().size(), 2u);
}

TEST(RemoteApprovalPairingQRCode, CarriesThePayloadBackToAReader) {
    const std::string payload = R"({"challenge":"q83vEjRWeJA=","expiresAt":1700000300000,"v":1})";
    const auto code = remoteApprovalPairingQRCode(payload);
    ASSERT_TRUE(code);
    // Drawn as the pane draws it: 8 pixels a module, in a white margin.
    const int scale = 8, margin = 4 * scale, side = code->size * scale + 2 * margin;
    // Starts all white, one byte a pixel in rows, so only the dark modules have to be written.
    GrayImage image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side), 255)};
    for (int y = 0; y < code->size * scale; ++y) {
        for (int x = 0; x < code->size * scale; ++x) {
            // Integer division turns pixels into modules: x from 8 to 15 all read module 1.
            if (code->dark(x / scale, y / scale)) {
                // The margin is added to both coordinates before the row is multiplied out. With a
                // side of 328, pixel 0, 0 of the code lands at 32 * 328 + 32 = 10528.
                image.pixels[static_cast<std::size_t>((y + margin) * side + x + margin)] = 0;
            }
        }
    }
    const auto read = QRDecoder::decodeNow(image);
    ASSERT_TRUE(read);
    // Compared with the full text, so quotes, braces and the equals sign must all survive the way
    // into the code and back.
    EXPECT_EQ(read.value(), payload);
}

} // namespace
} // namespace quorvel
