/*
 * Tests the two halves of recorded management changes. The first drives the operation store
 * through prepare and confirm: a change is prepared for an owner, put to the person, journaled as
 * an intent, validated, applied and journaled as an outcome, with a hand-moved clock, counting
 * callbacks and sinks that fail on cue. The second calls recordMCPManagementAudit and compares the
 * chained audit log with the journal. Both halves check what is left on disk after a refusal as
 * closely as after a success.
 */
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "QuorvelBridgeHost/MCP/MCPManagementAuditRequest.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Store = MCPManagementOperationStore;
using State = MCPManagementOperationView::State;
using Error = MCPManagementError;
using Kind = MCPManagementOperationKind;

// Throws an ordinary exception and not a management error, as a lost connection might.
struct FailingSink final : MCPManagementAuditing {
    void record(const MCPManagementAuditEvent&) override { throw std::runtime_error("bridge unreachable"); }
};

// A sink that fails from its nth record on.
struct JournalSink final : MCPManagementAuditing {
    // `failFrom` counts from zero, and a negative value means the sink does not fail on purpose.
    // With 0 the intent is refused. With 1 the intent passes, since 0 >= 1 is false, and the
    // outcome is refused, since 1 >= 1 holds.
    explicit JournalSink(MCPManagementAuditStore& journal, int failFrom = -1)
        : journal(journal), failFrom(failFrom) {}
    void record(const MCPManagementAuditEvent& event) override {
        if (failFrom >= 0 && recorded >= failFrom) {
            throw Error(Error::Case::auditUnavailable);
        }
        ++recorded;
        journal.append(event);
    }
    // A reference to the fixture's journal, which must outlive the sink.
    MCPManagementAuditStore& journal;
    int failFrom;
    int recorded = 0;
};

class MCPOperationConfirmation : public ::testing::Test {
protected:
    // The folder carries the name of the running test, so tests of this fixture do not share a
    // journal. It is declared first because the journal's path is built from it.
    fs::path folder =
        platform::paths::temporaryDirectory() /
        ("operations-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    MCPManagementAuditStore journal{folder / "mcp-manager-audit.jsonl"};
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'740'821'400)};
    int validated = 0;
    int applied = 0;

    // Also cleared beforehand, in case an earlier run ended without its TearDown.
    void SetUp() override { fs::remove_all(folder); }
    void TearDown() override { fs::remove_all(folder); }

    // The portal builds its store over the runtime's journal sink.
    Store makeStore(std::shared_ptr<MCPManagementAuditing> sink) {
        MCPManagerRuntimeDependencies dependencies;
        dependencies.managementAudit = std::move(sink);
        // The store asks for the time through the fixture's clock, so a test can move time in the
        // middle of a confirmation. The lambda holds the fixture's pointer, so the store must not
        // outlive the fixture.
        return Store([this] { return clock.now(); }, dependencies.managementAudit);
    }
    // Without arguments the change validates and applies successfully. The counters go up before
    // the given callback runs, so a callback that throws is still counted as called.
    MCPPreparedManagementChange change(std::function<void()> validate = {},
                                       std::function<std::string()> apply = {}) {
        return {"Declare docs\tin /work\n",
                [this, validate] {
                    ++validated;
                    if (validate) {
                        validate();
                    }
                },
                [this, apply] {
                    ++applied;
                    return apply ? apply() : std::string("Declared docs.");
                }};
    }
    // phase:result of every journal line, oldest first.
    std::vector<std::string> journalLines() {
        // Reads the journal from disk, so it shows what was really written and not what the sink
        // was asked to write.
        std::vector<std::string> out;
        for (const MCPManagementAuditEvent& event : journal.readMCPManagementAuditEvents().events) {
            const json::Json& fields = event.fields();
            out.push_back(std::string(fields.at("phase").get<json::JsonString>()) + ":" +
                          std::string(fields.at("result").get<json::JsonString>()));
        }
        return out;
    }
};

// `yes` and `no` give the person's answer. `allowed` is a different thing: the re-check confirm
// makes on its own, which can still refuse after a yes.
const auto yes = [](const MCPManagementOperationView&) { return true; };
const auto no = [](const MCPManagementOperationView&) { return false; };
const auto allowed = [] { return true; };

// Whatever came before it (a change applied, declined, refused, or the
// same operation confirmed again once it ended), a change is applied only
// after the person's confirmation of that very operation said yes, and
// each confirmation is asked anew.
TEST_F(MCPOperationConfirmation, NoPathAppliesWithoutItsOwnConfirmation) {
    // One store serves all steps, so an approval carried over from one operation to the next would
    // show up here.
    Store store = makeStore(std::make_shared<JournalSink>(journal));
    std::vector<platform::Uuid> asked;
    std::vector<platform::Uuid> appliedIDs;
    const auto prepare = [&] {
        auto prepared = change();
        // Replaces the counting apply with one that also notes which operation was asked about
        // last. It reads the end of `asked`, so it relies on confirm asking before it applies.
        prepared.apply = [this, &appliedIDs, &asked] {
            ++applied;
            appliedIDs.push_back(asked.back());
            return std::string("Declared docs.");
        };
        return store.prepare("session", Kind::declare, std::move(prepared), std::nullopt);
    };
    const auto answering = [&](bool answer) {
        // Captures the answer by value because the returned function outlives this call, and the
        // list by reference so that all confirmers add to the same one.
        return [&asked, answer](const MCPManagementOperationView& view) {
            asked.push_back(view.id);
            return answer;
        };
    };
    struct Step {
        std::string name;
        bool answer;
        State state;
    };
    // The answers alternate so that a yes is followed by a no and a no by a yes. Neither may
    // colour the next operation.
    const Step steps[] = {
        {"a first change, applied", true, State::succeeded},
        {"the next change right after it, declined", false, State::denied},
        {"one after a declined change, applied", true, State::succeeded},
        {"one after an applied change, declined", false, State::denied},
    };
    int expectedApplied = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto prepared = prepare();
        const std::size_t askedBefore = asked.size();
        const auto ended = store.confirm(prepared.id, "session", answering(step.answer), allowed);
        EXPECT_EQ(ended.state, step.state);
        // An assertion and not an expectation, because the next line reads the last element.
        ASSERT_EQ(asked.size(), askedBefore + 1) << "the person was not asked";
        EXPECT_EQ(asked.back(), prepared.id);
        expectedApplied += step.answer ? 1 : 0;
        EXPECT_EQ(applied, expectedApplied);
        // Confirming an ended operation again neither asks nor applies.
        const auto again = store.confirm(prepared.id, "session", answering(true), allowed);
        // The second confirmation would have said yes, even for a declined operation, so a
        // reopened operation would have changed the state or the counts.
        EXPECT_EQ(again.state, step.state);
        EXPECT_EQ(asked.size(), askedBefore + 1);
        EXPECT_EQ(applied, expectedApplied);
    }
    // Every applied change is the one whose confirmation said yes just
    // before it.
    EXPECT_EQ(appliedIDs.size(), 2U);

    // A change that is only prepared, after all of them, is not applied by
    // anything but its own confirmation: viewing it or confirming it under
    // another owner applies nothing.
    const auto waiting = prepare();
    EXPECT_EQ(store.view(waiting.id, "session").state, State::prepared);
    // A yes from a confirmer does not help under the wrong owner: the call throws before anything
    // is applied.
    EXPECT_THROW((void)store.confirm(waiting.id, "other", answering(true), allowed), Error);
    EXPECT_EQ(applied, expectedApplied);
    // Moves the clock by exactly the window and not a moment more. Reaching the end of the window
    // already counts as expired.
    clock.advance(Store::confirmationWindow);
    EXPECT_EQ(store.confirm(waiting.id, "session", answering(true), allowed).state, State::expired);
    EXPECT_EQ(applied, expectedApplied);
}

TEST_F(MCPOperationConfirmation, ScriptedConfirmersLeaveExactlyTheirJournal) {
    struct Row {
        std::string name;
        bool confirm;
        std::function<void()> validate;
        std::function<std::string()> apply;
        // Passed on as the sink's `failFrom`: -1 for no failure, 0 for a lost intent, 1 for a lost
        // outcome.
        int sinkFailsFrom;
        State state;
        std::optional<std::string> message;
        std::vector<std::string> journal;
        int validated;
        int applied;
    };
    // The two failures differ in kind. A management error keeps its own message and state, while a
    // foreign exception ends as failed with a general message, and its text "disk full" does not
    // reach the view.
    const auto throwStale = [] { throw Error(Error::Case::stale); };
    const auto throwForeign = []() -> std::string { throw std::runtime_error("disk full"); };
    // Together the rows fix the order inside confirm: question, intent, validation, application,
    // outcome. A declined change leaves no journal line. A lost intent stops everything before
    // validation. A stale change stops after its intent, which then gets an outcome of not
    // applied. A lost outcome comes after the change took effect, so the state stays succeeded and
    // the message says that the evidence is incomplete.
    const std::vector<Row> rows = {
        {"applied",
         true,
         {},
         {},
         -1,
         State::succeeded,
         "Declared docs.",
         {"intent:pending", "outcome:applied"},
         1,
         1},
        {"declined", false, {}, {}, -1, State::denied, std::nullopt, {}, 0, 0},
        {"stale",
         true,
         throwStale,
         {},
         -1,
         State::stale,
         "The configuration or authorization changed. Prepare the operation again.",
         {"intent:pending", "outcome:notApplied"},
         1,
         0},
        {"foreign apply failure",
         true,
         {},
         throwForeign,
         -1,
         State::failed,
         "Quorvel management is unavailable.",
         {"intent:pending", "outcome:notApplied"},
         1,
         1},
        {"failing sink",
         true,
         {},
         {},
         0,
         State::failed,
         std::string(Store::intentNotRecordedMessage),
         {},
         0,
         0},
        {"outcome not recorded",
         true,
         {},
         {},
         1,
         State::succeeded,
         "Declared docs." + std::string(Store::evidenceIncompleteSuffix),
         {"intent:pending"},
         1,
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with an empty journal, zeroed counters and a new sink, so its
        // expectations describe that row alone.
        fs::remove_all(folder);
        validated = applied = 0;
        Store store = makeStore(std::make_shared<JournalSink>(journal, row.sinkFailsFrom));
        const auto view =
            store.prepare("session", Kind::declare, change(row.validate, row.apply), std::nullopt);
        const auto ended = store.confirm(view.id, "session", row.confirm ? yes : no, allowed);
        EXPECT_EQ(ended.state, row.state);
        EXPECT_EQ(ended.message, row.message);
        // The view confirm returned and the one kept in the store must agree, so a later look
        // shows the same ending.
        EXPECT_EQ(store.view(view.id, "session"), ended);
        EXPECT_EQ(journalLines(), row.journal);
        EXPECT_EQ(validated, row.validated);
        EXPECT_EQ(applied, row.applied);
    }
}

TEST_F(MCPOperationConfirmation, NoSinkExpiryAndOwnersAreChecked) {
    Store unsinked = makeStore(nullptr);
    auto view = unsinked.prepare("session", Kind::policy, change(), std::nullopt);
    EXPECT_EQ(unsinked.confirm(view.id, "session", yes, allowed).message,
              std::string(Store::intentNotRecordedMessage));
    // A store without a sink behaves like one whose intent was refused: a change that cannot be
    // recorded is not even validated.
    EXPECT_EQ(validated, 0);

    Store store = makeStore(std::make_shared<JournalSink>(journal));
    view = store.prepare("session", Kind::policy, change(), std::nullopt);
    EXPECT_EQ(view.expiresAt, clock.now() + std::chrono::seconds(300));
    // The first pair is a real operation under a wrong owner, the second an unknown operation
    // under a valid owner. Both give the same error, so a caller cannot learn that someone else's
    // operation exists.
    for (const auto& [id, owner] :
         {std::pair{view.id, std::string("other")}, {platform::Uuid::random(), "session"}}) {
        try {
            (void)store.confirm(id, owner, yes, allowed);
            ADD_FAILURE() << "confirmed";
        } catch (const Error& error) {
            EXPECT_EQ(error, Error(Error::Case::notFound));
        }
        EXPECT_THROW((void)store.view(id, owner), Error);
    }
    // Exactly the 300 seconds after which the view said it expires, so the moment of expiry itself
    // is already too late.
    clock.advance(std::chrono::seconds(300));
    bool asked = false;
    // The assignment both notes the call and answers yes. `asked` staying false shows that nobody
    // is bothered with an operation that has already expired.
    const auto ended = store.confirm(
        view.id, "session", [&](const auto&) { return asked = true; }, allowed);
    EXPECT_EQ(ended.state, State::expired);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(journalLines().empty());

    // Time runs out while the user decides: nothing is journaled.
    view = store.prepare("session", Kind::policy, change(), std::nullopt);
    EXPECT_EQ(store
                  .confirm(
                      view.id, "session",
                      [&](const auto&) {
                          // The question was put in time, but the yes arrives one second after
                          // expiry. The clock must therefore be read again after the answer.
                          clock.advance(std::chrono::seconds(301));
                          return true;
                      },
                      allowed)
                  .state,
              State::expired);
    EXPECT_TRUE(journalLines().empty());
    // So too where the re-check, past that time, no longer allows it.
    view = store.prepare("session", Kind::policy, change(), std::nullopt);
    const auto late = [&](const auto&) {
        clock.advance(std::chrono::seconds(301));
        return true;
    };
    // Two grounds for refusal meet here, the elapsed time and the re-check, and the journal must
    // stay empty. An intent written before both were examined would show.
    EXPECT_EQ(store.confirm(view.id, "session", late, [] { return false; }).state, State::expired);
    EXPECT_TRUE(journalLines().empty());
    // And where the question's own wait ran out and it answered no: the
    // person did not decline, the time did.
    view = store.prepare("session", Kind::policy, change(), std::nullopt);
    const auto waitedOut = [&](const auto&) {
        clock.advance(std::chrono::seconds(300));
        return false;
    };
    // The answer was no, which would normally give denied. The elapsed time takes precedence over
    // the answer, even at exactly 300 seconds.
    EXPECT_EQ(store.confirm(view.id, "session", waitedOut, allowed).state, State::expired);
    EXPECT_TRUE(journalLines().empty());

    // The re-check after validation refuses: the outcome is journaled.
    view = store.prepare("session", Kind::policy, change(), std::nullopt);
    // The first re-check gives 1 < 2 and passes, the second gives 2 < 2 and refuses. The refusal
    // thus falls after the intent was written, which is why an outcome has to follow it, and the
    // operation ends as expired although the clock has not moved.
    int checks = 0;
    EXPECT_EQ(store.confirm(view.id, "session", yes, [&] { return ++checks < 2; }).state, State::expired);
    // The journal holds these two lines in total, which confirms again that the cases above wrote
    // nothing.
    EXPECT_EQ(journalLines(), (std::vector<std::string>{"intent:pending", "outcome:notApplied"}));
}

TEST_F(MCPOperationConfirmation, OneChangeAppliesAtATimeAndTheLiveLimitHolds) {
    Store store = makeStore(std::make_shared<JournalSink>(journal));
    // Prepared ahead of the first so that the first one's apply can name it.
    const auto second = store.prepare("session", Kind::wrap, change(), std::nullopt);
    std::optional<MCPManagementOperationView> secondEnded;
    std::optional<MCPManagementOperationView> repeated;
    const auto first = store.prepare("session", Kind::wrap,
                                     change({},
                                            [&] {
                                                // Runs inside the apply of the first change, on the
                                                // same thread. The store must accept calls from its
                                                // own callbacks: an ordinary mutex held around them
                                                // would block here.
                                                secondEnded =
                                                    store.confirm(second.id, "session", yes, allowed);
                                                return std::string("Wrapped.");
                                            }),
                                     std::nullopt);
    const auto ended = store.confirm(
        first.id, "session",
        [&](const auto&) {
            // Confirms the same operation while its question is still open. The inner yes is not
            // used; the call just reports that the operation is waiting, and the outer answer
            // decides.
            repeated = store.confirm(first.id, "session", yes, allowed);
            return true;
        },
        allowed);
    EXPECT_EQ(ended.state, State::succeeded);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->state, State::awaitingNativeConfirmation);
    ASSERT_TRUE(secondEnded);
    EXPECT_EQ(secondEnded->state, State::failed);
    // The second change is turned away as busy and ends as failed. It is not queued behind the
    // first.
    EXPECT_EQ(secondEnded->message, std::string(Error(Error::Case::busy).description()));
    // Both lines belong to the first change. The one turned away left no intent behind.
    EXPECT_EQ(journalLines(), (std::vector<std::string>{"intent:pending", "outcome:applied"}));

    Store full = makeStore(std::make_shared<FailingSink>());
    std::optional<MCPManagementOperationView> waiting;
    const auto pending = full.prepare("session", Kind::revoke, change(), std::nullopt);
    // `pending` is the first live operation, so the loop starts at 1 and fills the store to its
    // limit exactly. The next prepare must then be refused.
    for (std::size_t index = 1; index < Store::maximumLiveOperations; ++index) {
        (void)full.prepare("session", Kind::revoke, change(), std::nullopt);
    }
    try {
        (void)full.prepare("session", Kind::revoke, change(), std::nullopt);
        ADD_FAILURE() << "a 129th operation";
    } catch (const Error& error) {
        EXPECT_EQ(error, Error(Error::Case::busy));
    }
    // One operation waits for the user past its expiry: the others are
    // pruned, it is not.
    (void)full.confirm(
        pending.id, "session",
        [&](const auto&) {
            // 400 seconds is past the 300 second window, so the other operations have run out and
            // their places are free. Without pruning, the prepare on the next line would throw
            // busy as the one above did.
            clock.advance(std::chrono::seconds(400));
            waiting = full.prepare("session", Kind::revoke, change(), std::nullopt);
            return false;
        },
        allowed);
    ASSERT_TRUE(waiting);
    // The operation kept its place while its question was open and can still be viewed afterwards.
    // It ends as expired and not as denied, since the no came too late.
    EXPECT_EQ(full.view(pending.id, "session").state, State::expired);
}

class MCPManagementAuditRecording : public ::testing::Test {
protected:
    // Declared first because the paths of the log and of the journal are both built from it.
    fs::path folder = platform::paths::temporaryDirectory() / "management-audit";
    BridgeAuditLogger auditLog{
        BridgeAuditLogger::defaultFileURL(folder / "audit"),
        [] { return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")); }, nullptr,
        nullptr};
    MCPManagementAuditStore journal{folder / "mcp-manager-audit.jsonl"};
    void TearDown() override { fs::remove_all(folder); }

    // The defaults make a valid event, so a test can break one rule by changing one argument. The
    // summary carries a control character and outer spaces on purpose, to show what becomes of
    // them.
    static MCPManagementAuditEvent event(std::string_view kind, std::string_view phase,
                                         std::string_view result, std::int64_t version = 1,
                                         std::string_view actor = "native", std::string workspace = "/work") {
        // The journal keeps whole seconds.
        const platform::Date now = platform::floorToWholeSeconds(platform::systemClock().now());
        return makeMCPManagementAuditEvent(
            version, platform::Uuid::random(), platform::Uuid::random(), kind, phase, actor, now,
            "  Revoke\u0007 grant  ", result,
            MCPManagementActivityContext{{workspace, "docs"}, "cursor", std::nullopt});
    }
};

TEST_F(MCPManagementAuditRecording, AnAcceptedEventIsOneChainedRecordAndOneJournalLine) {
    const MCPManagementAuditEvent sent = event("revoke", "intent", "pending");
    recordMCPManagementAudit(sent, std::nullopt, auditLog, journal);
    const std::vector<BridgeAuditRecord> records = auditLog.readRecords(std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 1u);
    // A record can be present and still not fit the chain, so the chain is verified separately.
    EXPECT_TRUE(auditLog.verifyChain());
    const BridgeAuditRecord& record = records[0];
    EXPECT_EQ(record.command, BridgeRequestType::mcpManagementActivity);
    // The identifier is taken from the event itself and must reappear in the record's item
    // identifier, which lets a log record be matched to its operation.
    const std::string operation(sent.fields().at("operationID").get<json::JsonString>());
    EXPECT_EQ(record.itemId, "mcp-operation:" + operation);
    EXPECT_EQ(record.itemName, "revoke");
    // Phase and result are joined in this field, in the same form the journal helper of the other
    // fixture uses.
    EXPECT_EQ(record.approvedBy, "intent:pending");
    EXPECT_EQ(record.requestedCommand, "mcp-manager");
    ASSERT_TRUE(record.mcpManagementEvent);
    EXPECT_EQ(record.mcpManagementEvent->fields().at("summary"), "Revoke grant");

    const MCPManagementAuditSnapshot lines = journal.readMCPManagementAuditEvents();
    ASSERT_EQ(lines.events.size(), 1u);
    // Compared with the event in the log and not with the one sent, so log and journal must hold
    // the same form of it.
    EXPECT_EQ(lines.events[0], *record.mcpManagementEvent);
}

// 48 KiB is the largest record the log takes, measured as the log writes
// it (every "/" as "\/"): 49,151 bytes are written, 49,152 refused.
TEST_F(MCPManagementAuditRecording, ARecordJustUnder48KiBIsWrittenAndOneOf48KiBIsNot) {
    // Measures the canonical JSON, because a plain dump need not have the same length.
    const auto logged = [](const BridgeAuditRecord& record) {
        return json::canonicalJson(record.toJson()).size();
    };
    // Each of the 2,000 slashes takes two bytes as logged, so a size check that counted them once
    // would let a record that is too long through. Each letter adds one byte, which allows the
    // size to be set exactly.
    const auto path = [](std::size_t letters) { return std::string(2'000, '/') + std::string(letters, 'w'); };
    recordMCPManagementAudit(event("revoke", "intent", "pending", 1, "native", path(100)), std::nullopt,
                             auditLog, journal);
    const std::size_t shortSize = logged(auditLog.readRecords(std::nullopt, std::nullopt).back());
    // The room left under the limit is added to the 100 letters already there. If the short record
    // took 5,100 bytes, that would be 100 + (49,152 - 1 - 5,100) = 44,151 letters. This holds as
    // long as the rest of the record keeps its length from one event to the next.
    const std::size_t longest = 100 + (maximumMCPManagementAuditRecordBytes - 1 - shortSize);

    recordMCPManagementAudit(event("revoke", "intent", "pending", 1, "native", path(longest)), std::nullopt,
                             auditLog, journal);
    const std::vector<BridgeAuditRecord> records = auditLog.readRecords(std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(logged(records.back()), 49'151u);
    try {
        // One letter more makes 49,152 bytes, the first size refused.
        recordMCPManagementAudit(event("revoke", "intent", "pending", 1, "native", path(longest + 1)),
                                 std::nullopt, auditLog, journal);
        ADD_FAILURE() << "a record of 48 KiB was written";
    } catch (const Error& error) {
        EXPECT_EQ(error, Error(Error::Case::invalidRequest));
    }
    // Neither count has moved: a record that is too large must not reach one place and miss the
    // other.
    EXPECT_EQ(auditLog.readRecords(std::nullopt, std::nullopt).size(), 2u);
    EXPECT_EQ(journal.readMCPManagementAuditEvents().events.size(), 2u);
    EXPECT_TRUE(auditLog.verifyChain());
}

TEST_F(MCPManagementAuditRecording, EventsThatBreakTheRulesWriteNothing) {
    // Each event breaks one rule: an intent with a result, an outcome still pending, another
    // version, a kind with a capital letter, an unknown actor, and a workspace whose 49,152
    // letters alone fill the size limit.
    for (const MCPManagementAuditEvent& refused :
         {event("revoke", "intent", "applied"), event("revoke", "outcome", "pending"),
          event("revoke", "intent", "pending", 2), event("Revoke", "intent", "pending"),
          event("revoke", "intent", "pending", 1, "portal"),
          event("revoke", "intent", "pending", 1, "native", std::string(49'152, 'w'))}) {
        try {
            recordMCPManagementAudit(refused, std::nullopt, auditLog, journal);
            // Cut to 120 characters, since the last event would otherwise fill the report with its
            // workspace.
            ADD_FAILURE() << json::dump(refused.toJson()).substr(0, 120);
        } catch (const Error& error) {
            EXPECT_EQ(error, Error(Error::Case::invalidRequest));
        }
    }
    // Checked after all the events, so a trace left by any of them in either place would show.
    EXPECT_TRUE(auditLog.readRecords(std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(journal.readMCPManagementAuditEvents().events.empty());
}

} // namespace
} // namespace quorvel
