/*
 * Runs the preflight handler through whole round trips: a request goes in through `through_`, a
 * scripted approver answers it, and the main executor is pumped until the reply callback has
 * filled its slot. The tests then compare four things: the reply, the panels the approver
 * recorded, the grants in the store and the audit records. Time comes from a fixed clock that
 * moves when a test or an approver's `during` hook moves it, so lifetimes and the 90-second answer
 * window are exact. What a request finds when it is checked again after approval is steered by
 * changing the fixture's state while the panel is open. Tests that depend on a working folder or
 * environment seen by the kernel fork a real process for it.
 */
#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightRequests.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightResolver.hpp"

#include "TestSupport/Authority/AuthorityTestSupport.hpp"
#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"

#include "KeysteadBridge/Approval/AgentJITDescriptorApproving.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Outcome = RemoteJITApprovalOutcome;
using Source = RemoteJITApprovalSource;
using std::nullopt;

// The number becomes the last two digits, so uuid(1) ends in 3D01. It has to stay within 0 to 99:
// a third digit makes the last group too long for a UUID, and the parse result is dereferenced
// unchecked.
platform::Uuid uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "5A1D0C3E-2B4F-4E6A-8D9C-7B6A5F4E3D%02d", n);
    return *platform::Uuid::parse(text);
}

// The stand-in callers' process IDs lie above the kernel's highest (2^22):
// no live process can hold one and lend a stand-in its working directory,
// which would put the request in that process's workspace.
constexpr std::int32_t standInAgent = 4'194'400;
// It lies 100 above the first agent because `agent` takes pid - 1 as the parent's ID: the parents
// are then 4194399 and 4194499, and no ID is shared between the two families.
constexpr std::int32_t otherStandInAgent = 4'194'500;
// The session the stand-ins run in, which no live process leads either.
constexpr std::int32_t standInSession = 4'194'300;

// An agent started from a python3 parent, as the caller identity names it.
CallerIdentity agent(std::int32_t pid) {
    // Two callers built here differ in their own ID and their parent's ID but share the process
    // name, the parent's name and the session. Tests that tell agents apart therefore rely on the
    // IDs or on the scope made from them, not on names.
    CallerIdentity caller;
    caller.pid = pid;
    caller.processName = "quorvel";
    ParentProcessInfo parent;
    parent.pid = pid - 1;
    parent.processName = "python3";
    caller.parentProcess = parent;
    caller.sessionID = standInSession;
    return caller;
}

// Without a folder the item lies at the root: "mail" is made this way, and its grant shows the
// scope "Root".
BridgeItemCommon in(std::optional<std::string> folder) {
    BridgeItemCommon common;
    common.folderPath = std::move(folder);
    return common;
}

// Answers as scripted, on the pool like the real panel, and records what it
// was shown; `during` runs while the panel is open.
class PreflightApprover final : public BridgeApproving, public AgentJITDescriptorApproving {
public:
    // One panel as it was put to the person. The defaults describe a plain panel, so an answer
    // given through `approve` leaves the descriptor count at 0 and the lists and command empty.
    struct Shown {
        std::string prompt;
        std::optional<std::string> detail;
        std::size_t descriptors = 0;
        // "type:name" of the first descriptor's items.
        std::vector<std::string> items{};
        BridgeRequestType type = BridgeRequestType::agentJITPreflight;
        // The session scope of each request for the phone.
        std::vector<std::optional<std::string>> remoteScopes{};
        // `commandShown` as the panel would show it.
        std::string command{};
    };

    // The plain panel has no handed-out values to mask, so it records the prompt, detail and type
    // as they come.
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType type,
                                     const std::optional<std::string>& detail,
                                     const std::optional<std::string>&) override {
        return answer({prompt, detail, 0, {}, type});
    }
    // Everything the tests compare is copied out of the arguments here, because the references
    // belong to the caller and the recorded panel is read after the request has ended.
    RemoteJITApprovalOutcome approveAgentJITDescriptor(
        const std::string& prompt, BridgeRequestType type, const std::optional<std::string>& detail,
        const std::vector<AgentJITApprovalDescriptor>& descriptors,
        const std::vector<RemoteJITApprovalRequest>& remote, const InjectedValues& handedOut) override {
        // Items are taken from the first descriptor alone, which is enough for the MCP admission
        // tests; with several folder scopes the count shows the rest.
        std::vector<std::string> items;
        if (!descriptors.empty()) {
            for (const auto& item : descriptors.front().requestedItems) {
                items.push_back(item.type + ":" + item.name);
            }
        }
        // The scopes stay optional, so a phone request without a scope can be told from one with
        // an empty scope, and their number shows how many requests were built.
        std::vector<std::optional<std::string>> remoteScopes;
        for (const auto& request : remote) {
            remoteScopes.push_back(request.descriptor.normalizedInput.callerFingerprint.sessionScope);
        }
        // Masking works in place, so it is done on a copy. `commandShown` keeps its secrets, and
        // the next panel of the same test starts from the unmasked text again.
        std::string command = commandShown;
        handedOut.mask(command);
        return answer({prompt, detail, descriptors.size(), std::move(items), type, std::move(remoteScopes),
                       std::move(command)});
    }

    // Held for the whole of an answer, so two panels open at once are recorded one after the
    // other. Tests read `shown` without it once their replies are in, when no answer is running
    // any more.
    std::mutex mutex;
    std::vector<Shown> shown;
    // The asker's command line, as the panel would find it.
    std::string commandShown;
    // A test that scripts nothing gets an approval from this computer's panel. The value stays
    // until it is changed, so a test that sets a denial has to set the approval back before it
    // expects a grant.
    Outcome outcome = Outcome::approved(Source::macPanel());
    std::function<void()> during;

private:
    // The order matters: the panel is recorded first, then the hook changes the world, then the
    // outcome is returned, so the handler's second check sees what the hook did. The hook runs
    // with `mutex` held, which is not recursive; a hook that made the approver answer again on the
    // same thread would block for good.
    Outcome answer(Shown what) {
        const std::lock_guard lock(mutex);
        shown.push_back(std::move(what));
        if (during) {
            during();
        }
        return outcome;
    }
};

class AgentJITPreflightRequestsTest : public ::testing::Test {
public:
    // Besides running before each test, this is called by hand between table cases. It drops the
    // stored records and restores the item list, but leaves the clock, the approver, the audit
    // list and the failure flags as they are, so a case that changed those resets them itself.
    void SetUp() override {
        for (const auto& record : authority_->allRecords()) {
            authority_->remove(record.id, record.type);
        }
        // The four items are spread so that one request meets each kind of scope: db in "team",
        // mail at the root, stripe in "billing" and paypal in a folder below it. A reference to
        // the whole of "billing" takes in both keys.
        list_.passwords = {{.id = uuid(1), .name = "db", .username = "admin", .common = in("team")},
                           {.id = uuid(2), .name = "mail", .username = "me", .common = in(nullopt)}};
        list_.apiKeys = {{.id = uuid(3), .name = "stripe", .common = in("billing")},
                         {.id = uuid(4), .name = "paypal", .common = in("billing/eu")}};
    }

    struct Reply {
        // The decoded answer, with two shortcuts that work for every reply. A denial and a success
        // without grants both give an empty list, so a test that cares which it was checks
        // `message` as well.
        BridgeResponse<AgentJITPreflightResultPayload> response;
        std::vector<platform::Uuid> grants() const {
            return response.payload ? response.payload->grantIDs : std::vector<platform::Uuid>{};
        }
        // The marker text lets one string comparison cover success and failure, and a failed
        // comparison prints the handler's own reason.
        std::string message() const { return response.error ? response.error->message : "(success)"; }
    };

    // Two items and a folder, as `quorvel exec` names them.
    static AgentJITPreflightPayload twoItemsAndAFolder() {
        // The last field marks a reference to a folder, whose name is then left empty. These three
        // references resolve to four items (db, mail, stripe, paypal) but to three folder scopes
        // (team, Root, billing), and the tests count on that difference.
        AgentJITPreflightPayload payload;
        payload.requestedCommand = "exec";
        payload.references = {{"password", "db", nullopt, false},
                              {"password", "mail", nullopt, false},
                              {"api-key", "", "billing", true}};
        return payload;
    }

    // Sends one request per caller before serving the main thread, so their
    // approvals are open at the same time.
    BridgeRequest requestOf(const AgentJITPreflightPayload& payload, std::int32_t pid,
                            BridgeRequestType type = BridgeRequestType::agentJITPreflight) const {
        // The request carries what the tool claims about itself, while the `CallerIdentity` passed
        // beside it carries what the host found out. Keeping the two apart is what lets a test
        // report another process's folder or scope.
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.type = type;
        request.context.requestedCommand = payload.requestedCommand;
        request.context.fullCommand = fullCommand_;
        // `noTerminal_` wins over `reportedScope_`, which wins over the default. With neither set,
        // the caller 4194400 reports "agent:python3:pid:4194400", so different callers get
        // different scopes without further setup.
        request.context.sessionScope =
            noTerminal_ ? std::optional<std::string>()
                        : reportedScope_.value_or("agent:python3:pid:" + std::to_string(pid));
        request.context.workingDirectory = reportedDirectory_;
        request.context.securityProtocolVersion = 4;
        if (runtimeContext_) {
            request.context.agentRuntimeContext = runtimeContext_->toJson();
        }
        // The payload travels encoded in the body, as the handler has to decode it; the command
        // name stands both in there and in the context, and the two agree because both come from
        // `payload`.
        request.body = platform::SecretBytes(BridgeCoder::encodeValue(payload.toJson()));
        return request;
    }

    // All requests are handed over before the executor runs once. Approvals that need the main
    // thread are therefore still open together, which the tests of competing grants depend on.
    std::vector<Reply> sendTogether(const AgentJITPreflightPayload& payload, std::vector<std::int32_t> pids,
                                    BridgeRequestType type = BridgeRequestType::agentJITPreflight) {
        // Each slot is shared with its callback, so it stays valid whether the reply comes inside
        // `handle` or later from a queued task. An empty optional means that no answer has come
        // yet.
        std::vector<std::shared_ptr<std::optional<AccessAnswer>>> answers;
        for (const auto pid : pids) {
            auto answer = std::make_shared<std::optional<AccessAnswer>>();
            auto caller = agent(pid);
            caller.parentProcess->arguments = parentArguments_;
            through_->handle(requestOf(payload, pid, type), caller,
                             [answer](AccessAnswer reply) { *answer = std::move(reply); });
            answers.push_back(answer);
        }
        std::vector<Reply> replies;
        for (const auto& answer : answers) {
            // The approver answers on another thread and the result comes back through the
            // executor, so the loop alternates between running queued work and yielding. It has no
            // time limit of its own: a request that gets no answer hangs the test here rather than
            // failing it.
            while (!*answer) {
                if (executor_.runPending() == 0) {
                    std::this_thread::yield();
                }
            }
            // Replies are collected in the order of `pids`, not in the order they arrived, so
            // replies[0] belongs to the first caller.
            replies.push_back(
                {BridgeResponse<AgentJITPreflightResultPayload>::fromJson(*(*answer)->response)});
        }
        return replies;
    }
    // Sends a single request and blocks until it is answered, serving the main thread meanwhile.
    // On return the panel has closed and its records can be compared.
    Reply send(const AgentJITPreflightPayload& payload, std::int32_t pid = standInAgent,
               BridgeRequestType type = BridgeRequestType::agentJITPreflight) {
        return sendTogether(payload, {pid}, type).front();
    }

    // Hands out a copy made under the lock, so a test can walk the records without holding it.
    std::vector<BridgeAuditRecord> audited() {
        const std::lock_guard lock(auditMutex_);
        return audit_;
    }

    // The order of the members matters from here to the end of the class: they are built from top
    // to bottom and many keep references to earlier ones, such as `store_` to the authority store,
    // `status_` to the notifier and clock, and `requests_` to nearly all. A member moved above
    // something it uses would be given an object not yet built.
    platform::MainExecutor executor_;
    platform::FixedClock clock_{testing::issueTime};
    testing::ProcessKeychain keychain_;
    std::unique_ptr<KeychainAuthorityStore> authority_ =
        KeychainAuthorityStore::makeDefault(keychain_.keychain, testing::lockFolder());
    // The liveness probe says "unknown" for whatever scope it is asked about, so no result depends
    // on which terminal sessions happen to exist on the machine that runs the tests.
    AgentJITGrantStore store_{
        *authority_, platform::paths::temporaryDirectory() / "agent-jit-grants.json",
        [](const std::optional<std::string>&) { return TerminalSessionLiveness::unknown; }};
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    AccessCenterActivityNotifier notifier_{distributed_};
    platform::UserDefaults shared_{"shared", platform::paths::temporaryDirectory() / "shared-preflight"};
    BridgeSessionStatusStore status_{notifier_, clock_};
    BridgeSessionManager sessions_{{status_, shared_, clock_, platform::crypto::systemRandom()},
                                   platform::paths::temporaryDirectory() / "preflight-sessions.json",
                                   ::getpid()};
    // The dependency callbacks take this while they read `list_`, `listFails_` and `callerGone_`.
    // A test that changes one of them while a request is open takes it too.
    std::mutex listMutex_;
    BridgeListPayload list_;
    bool listFails_ = false;
    // When set, the caller cannot be identified a second time, as if its process had ended or
    // changed while the panel was open.
    bool callerGone_ = false;
    bool human_ = false;
    // What the requests say runs the caller; none unless a test sets it.
    std::optional<AgentRuntimeContext> runtimeContext_;
    // What the requests report of their scope (else the caller's own agent
    // scope) and their folder.
    std::optional<std::string> reportedScope_;
    std::optional<std::string> reportedDirectory_;
    // The tool reports no scope: it runs without a terminal.
    bool noTerminal_ = false;
    // The command line the requests report, and the secret of each item by
    // its identifier.
    std::string fullCommand_ = "quorvel exec -- env";
    // The keys are the UUIDs in upper case, because they are looked up by the `id` of a resolved
    // item, which has that form. A key in lower case would match nothing, and the value would go
    // unmasked.
    std::map<std::string, std::string> secrets_;
    // The arguments of the caller's parent, the agent's own command line.
    std::optional<std::vector<std::string>> parentArguments_;
    // Reads the real process table, unlike the scripted members around it. That is why a made-up
    // process ID has no folder or environment here, and why some tests fork.
    platform::ProcessInfo processes_;
    PreflightApprover approver_;
    std::mutex auditMutex_;
    std::vector<BridgeAuditRecord> audit_;
    std::ostringstream auditFailures_;
    testing::HandlerContextStandIns standIns_;
    // Every caller is an agent, and a person's terminal as `human_` says.
    testing::ScriptedCallers callers_ = [this] {
        // `human_` is read through `this` at each call, so a test can switch it between two
        // requests without building the handler again.
        testing::ScriptedCallers callers;
        callers.agent = [](const BridgeRequest&, const std::optional<CallerIdentity>&) { return true; };
        callers.humanTerminal = [this](const std::optional<CallerIdentity>&) { return human_; };
        return callers;
    }();
    // The store is a parameter so that a test can put its own in place while clock, approver,
    // audit list and executor stay the fixture's. The context holds pointers to all of these, so
    // the handler made from it must not outlive them.
    BridgeHandlerContext context(AgentJITGrantStoring& store) {
        return standIns_.context({
            .clock = &clock_,
            .sharedDefaults = &shared_,
            .audit =
                [this](const BridgeAuditRecord& record, bool) {
                    // Records are appended under the lock, since nothing here promises which
                    // thread audits. The second argument is ignored, so the list takes every
                    // record alike.
                    const std::lock_guard lock(auditMutex_);
                    audit_.push_back(record);
                },
            .auditFailureOutput = &auditFailures_,
            .callers = &callers_,
            .sessions = &sessions_,
            .mainExecutor = &executor_,
            .grants = &store,
            .approver = &approver_,
        });
    }
    // Makes a fresh set on each call, which a test may change before building its own handler.
    // `keptResolution` and `remoteRequestBuilder` are left unset here; the tests that need them
    // fill them in.
    AgentJITPreflightRequests::Dependencies dependencies() {
        return {
            .notifier = notifier_,
            .resolveReferences =
                [this](const AgentJITPreflightPayload& payload) {
                    // The list is resolved as it stands at the time of the call. The handler
                    // resolves once before the panel and again after it, so an item changed in
                    // between gives a different result the second time.
                    const std::lock_guard lock(listMutex_);
                    if (listFails_) {
                        // Thrown under the same lock, which the guard releases on the way out. Set
                        // while a panel is open, it fails the second reading and ends in
                        // "denied:revalidation-reload".
                        throw std::runtime_error("the vault is locked");
                    }
                    return AgentJITPreflightResolver::resolve(payload, list_);
                },
            .descriptorApprover = &approver_,
            .satisfiesRequirement = [](std::int32_t, std::string_view) { return false; },
            .callerWorkingDirectory = [this](std::int32_t pid) { return processes_.workingDirectory(pid); },
            .currentIdentity = [this](const CallerIdentity& caller) -> std::optional<CallerIdentity> {
                // The identity comes back unchanged or not at all, so a refusal for a changed
                // caller can be brought about here by `callerGone_` alone.
                const std::lock_guard lock(listMutex_);
                return callerGone_ ? std::nullopt : std::optional(caller);
            },
            .callerEnvironmentVariable = [this](std::int32_t pid,
                                                std::string_view name) -> std::optional<std::string> {
                // An environment that cannot be read and a variable that is not set look the same
                // to the handler: both give no value.
                const auto environment = processes_.environment(pid);
                if (!environment) {
                    return std::nullopt;
                }
                const auto found = environment->find(name);
                return found != environment->end() ? std::optional(found->second) : std::nullopt;
            },
            .handedOutValues =
                [this](const std::vector<AgentJITGrantItemReference>& items) {
                    // An item without an entry in `secrets_` adds nothing and is no error, so
                    // tests that set no secrets run with nothing to mask.
                    InjectedValues values;
                    for (const auto& item : items) {
                        if (const auto found = secrets_.find(item.id); found != secrets_.end()) {
                            values.add(platform::SecretBytes(found->second));
                        }
                    }
                    return values;
                },
        };
    }
    // Declared behind everything it refers to, so it is built last of these and destroyed before
    // the store, approver and clock it points to.
    AgentJITPreflightRequests requests_{context(store_), dependencies()};
    // Where requests go; the fixture's unless a test swaps it.
    AgentJITPreflightRequests* through_ = &requests_;
};

// Follows one set of grants over 20 seconds: given at 0 with an end at 15, reused at 10, asked for
// in part when the folder grows, and asked for again at 20.
TEST_F(AgentJITPreflightRequestsTest, ApprovalStoresOneGrantPerFolderScopeAndIsReusedUntilItEnds) {
    const auto first = send(twoItemsAndAFolder());
    ASSERT_EQ(first.message(), "(success)");
    ASSERT_EQ(approver_.shown.size(), 1u);
    EXPECT_EQ(approver_.shown[0].detail, "Multiple items");
    // One panel covers the whole request, with a descriptor for each folder scope rather than one
    // for each of the four items.
    EXPECT_EQ(approver_.shown[0].descriptors, 3u);
    // The prompt says "Root only" for the root but "and its descendants" for named folders: an
    // item at the root does not open everything below it. The asker is named after the parent
    // process, with a capital letter.
    EXPECT_EQ(
        approver_.shown[0].prompt,
        "Allow Python3 temporary access to the exact CLI-enabled Vault items shown, plus scoped list access "
        "across Root only, billing and its descendants, team and its descendants for 15 seconds.");
    const auto grants = store_.grants();
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(first.grants().size(), 3u);
    std::vector<std::string> scopes;
    for (const auto& grant : grants) {
        scopes.push_back(grant.folderScope.displayPath());
        EXPECT_EQ(grant.approvedBy, "mac-panel");
        EXPECT_EQ(grant.expiresAt, testing::issueTime + 15s);
    }
    // Sorted so that the comparison does not depend on the order in which the store keeps its
    // grants. The sort is by byte value, which puts the capital R of "Root" before the small
    // letters.
    std::sort(scopes.begin(), scopes.end());
    EXPECT_EQ(scopes, (std::vector<std::string>{"Root", "billing", "team"}));
    // An approval writes one record for each grant, in the order of the reply's grant IDs; a
    // denial of the same request writes a single record.
    const auto records = audited();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].command, BridgeRequestType::agentJITPreflight);
    EXPECT_EQ(records[0].agentJITGrantID, first.grants()[0]);

    // 10 of the 15 seconds have passed, so all three grants still live and the same IDs come back.
    clock_.advance(10s);
    const auto again = send(twoItemsAndAFolder());
    EXPECT_EQ(again.grants(), first.grants());
    EXPECT_EQ(approver_.shown.size(), 1u) << "a covered request asks nothing";

    // An item added to the approved folder is not one the person saw.
    {
        const std::lock_guard lock(listMutex_);
        list_.apiKeys.push_back({.id = uuid(5), .name = "adyen", .common = in("billing")});
    }
    // The folder reference now resolves to three keys, while the live grant names two. A grant
    // covers the items it was given for, not whatever the folder comes to hold, so a second panel
    // opens.
    const auto grown = send(twoItemsAndAFolder());
    EXPECT_EQ(grown.message(), "(success)");
    EXPECT_EQ(approver_.shown.size(), 2u);

    // The clock now stands at 20 seconds. The first approval's grants ended at 15, so part of the
    // request is uncovered even though what was granted at 10 seconds runs until 25.
    clock_.advance(10s);
    EXPECT_EQ(send(twoItemsAndAFolder()).message(), "(success)");
    EXPECT_EQ(approver_.shown.size(), 3u) << "an ended grant is asked for again";
}

// A preflight its live grants cover is answered on the thread it arrives
// on, while nothing serves the main thread, with the grants the main thread
// would give and nothing asked or audited. One whose grant has ended, or
// that another process revoked, is not answered there: the main thread
// takes it, and asks.
TEST_F(AgentJITPreflightRequestsTest,
       ACoveredPreflightIsAnsweredOffTheMainThreadUntilItsGrantEndsOrIsRevoked) {
    // `this->` is needed because the local variable hides the member function of the same name.
    auto dependencies = this->dependencies();
    dependencies.keptResolution = [this](const AgentJITPreflightPayload& payload) {
        const std::lock_guard lock(listMutex_);
        return std::optional(AgentJITPreflightResolver::resolve(payload, list_));
    };
    // It works on the fixture's own store, so grants that `send` obtains are the ones
    // `answerCovered` looks for.
    AgentJITPreflightRequests covering{context(store_), std::move(dependencies)};
    through_ = &covering;
    const auto payload = twoItemsAndAFolder();
    // Asked from another thread, waited for without serving the main one.
    const auto offTheMainThread = [&]() -> std::optional<Reply> {
        std::optional<AccessAnswer> answer;
        // Waiting on the future blocks the main thread without running the executor, so an answer
        // that needed the main thread could not arrive. The wait also orders the other thread's
        // write to `answer` before the reads below.
        const bool answered =
            std::async(std::launch::async, [&] {
                return covering.answerCovered(requestOf(payload, standInAgent), agent(standInAgent),
                                              [&answer](AccessAnswer reply) { answer = std::move(reply); });
            }).get();
        // The return value and the callback have to agree: true means the reply has already been
        // delivered, false means the callback was not called and the request is still to be
        // handled on the main thread.
        EXPECT_EQ(answered, answer.has_value());
        EXPECT_EQ(executor_.runPending(), 0u) << "nothing waits for the main thread";
        if (!answer) {
            return std::nullopt;
        }
        return Reply{BridgeResponse<AgentJITPreflightResultPayload>::fromJson(*answer->response)};
    };

    EXPECT_FALSE(offTheMainThread()) << "no grant yet: a person is asked on the main thread";
    const auto first = send(payload);
    ASSERT_EQ(first.grants().size(), 3u) << first.message();
    const auto auditedFirst = audited().size();

    clock_.advance(10s);
    const auto covered = offTheMainThread();
    ASSERT_TRUE(covered);
    EXPECT_EQ(covered->grants(), first.grants());
    EXPECT_EQ(approver_.shown.size(), 1u);
    EXPECT_EQ(audited().size(), auditedFirst);

    // The clock reaches 16 seconds, one past the end of the first grants. The renewal then runs
    // from 16 to 31, so it is live when it is revoked below.
    clock_.advance(6s);
    EXPECT_FALSE(offTheMainThread()) << "an ended grant covers nothing";
    const auto renewed = send(payload);
    ASSERT_EQ(renewed.grants().size(), 3u) << renewed.message();
    EXPECT_EQ(approver_.shown.size(), 2u);
    ASSERT_TRUE(offTheMainThread());

    // The time is read before the fork and the clock then stands still. With 15 seconds of the
    // renewed grants left, a refusal afterwards can come from the revocation but not from their
    // end.
    const auto revokedAt = clock_.now();
    const pid_t elsewhere = testing::forkRunning([revokedAt] {
        // The child opens its own keychain and store objects on the same lock folder, as an
        // unrelated process would. What it revokes therefore reaches this process through the
        // shared records and not through shared memory.
        testing::ProcessKeychain keychain;
        auto authority = KeychainAuthorityStore::makeDefault(keychain.keychain, testing::lockFolder());
        AgentJITGrantStore(*authority).revokeAll(revokedAt);
        return 0;
    });
    ASSERT_EQ(testing::exitStatusOf(elsewhere), 0);
    EXPECT_FALSE(offTheMainThread()) << "a grant revoked elsewhere covers nothing from then on";
    // Scripting a denial makes the next `send` prove that a person was asked: a covered request
    // would have succeeded whatever the approver was told to say.
    approver_.outcome = Outcome::denied(Source::macPanel());
    EXPECT_EQ(send(payload).message(), "Access denied: declined on this computer");
    EXPECT_EQ(approver_.shown.size(), 3u);
}

// A scope covered by the wider of two grants stays covered when the
// approval of the rest is checked again.
TEST_F(AgentJITPreflightRequestsTest, ARevalidationFindsTheGrantThatCoversTheWholeScope) {
    {
        // A second item in "team" makes it possible to hold two grants for one folder, one naming
        // db and one naming db and db2.
        const std::lock_guard lock(listMutex_);
        list_.passwords.push_back({.id = uuid(6), .name = "db2", .username = "admin", .common = in("team")});
    }
    const auto asking = [](std::vector<std::string> names) {
        AgentJITPreflightPayload payload;
        payload.requestedCommand = "exec";
        for (auto& name : names) {
            payload.references.push_back({"password", std::move(name), nullopt, false});
        }
        return payload;
    };
    ASSERT_EQ(send(asking({"db"})).message(), "(success)");
    // The first grant names db alone, so it does not cover this request; the new grant for the
    // same scope names both items, and the older one stays beside it.
    ASSERT_EQ(send(asking({"db", "db2"})).message(), "(success)");
    ASSERT_EQ(store_.grants().size(), 2u);

    // Mail alone is uncovered, so one more panel opens and one more grant is added. After approval
    // the "team" part is checked again with two grants for that folder in the store. A check that
    // stopped at the narrower one would miss db2 and refuse an approval that is good.
    const auto all = send(asking({"db", "db2", "mail"}));
    EXPECT_EQ(all.message(), "(success)");
    EXPECT_EQ(approver_.shown.size(), 3u) << "only mail was asked for";
    EXPECT_EQ(store_.grants().size(), 3u);
    EXPECT_EQ(audited().back().approvedBy, "mac-panel");
}

TEST_F(AgentJITPreflightRequestsTest, EveryDenialTellsTheAgentWhyAndAuditsItsReason) {
    // This names a phone that no request was sent to, since the fixture's dependencies build no
    // phone requests. Its denial still counts as a denial, but its approval is refused.
    const auto phone = Source::phone({uuid(9), {1, 2, 3}});
    // A case names the outcome, what happens while the panel is open, the audited reason and the
    // text the agent gets. Cases with an approved outcome and a hook reach the second check and
    // fail there. An approval at exactly 90 seconds is already too late, while 89 is accepted in a
    // later test. The moved item still resolves, so its message has no detail after "open", unlike
    // the removed and the closed ones.
    const struct {
        const char* name;
        Outcome outcome;
        std::function<void(AgentJITPreflightRequestsTest&)> during;
        std::string reason;
        std::string told;
    } cases[] = {
        {"denied on the panel",
         Outcome::denied(Source::macPanel()),
         {},
         "denied:mac-panel",
         "Access denied: declined on this computer"},
        {"the login password refused",
         Outcome::denied(Source::macBiometric()),
         {},
         "denied:biometric",
         "Access denied: your login password was not accepted. Run the command again to type it anew."},
        {"denied on the phone",
         Outcome::denied(phone),
         {},
         "denied:" + RemoteJITApprovalAuthorizationPolicy::label(phone),
         "Access denied: declined on the paired phone"},
        {"approved by a phone nothing was sent to",
         Outcome::approved(phone),
         {},
         "denied:" + RemoteJITApprovalAuthorizationPolicy::label(phone),
         "Access denied: the paired phone's approval does not count for this request"},
        {"timed out", Outcome::timedOut(), [](auto& t) { t.clock_.advance(90s); }, "denied:timeout",
         "Access denied: timed out after 90 seconds without an answer"},
        {"superseded",
         Outcome::superseded(),
         {},
         "denied:superseded",
         "Access denied: the request was withdrawn before anyone answered"},
        {"approved after 90 seconds", Outcome::approved(Source::macPanel()),
         [](auto& t) { t.clock_.advance(90s); }, "denied:revalidation",
         "Access denied: revalidation failed, the approval came 90 seconds after the request, past its "
         "90-second window"},
        {"the clock went back", Outcome::approved(Source::macPanel()),
         [](auto& t) { t.clock_.set(testing::issueTime - 1s); }, "denied:revalidation",
         "Access denied: revalidation failed, this computer's clock went back while the approval was open"},
        {"the caller went away", Outcome::approved(Source::macPanel()), [](auto& t) { t.callerGone_ = true; },
         "denied:revalidation",
         "Access denied: revalidation failed, the program that asked no longer runs as it did"},
        {"CLI access switched off", Outcome::approved(Source::macPanel()),
         [](auto& t) { t.shared_.set(BridgeSettings::cliAccessEnabledKey, false); }, "denied:revalidation",
         "Access denied: revalidation failed, command-line access was turned off"},
        {"the vault cannot be read again", Outcome::approved(Source::macPanel()),
         [](auto& t) { t.listFails_ = true; }, "denied:revalidation-reload",
         "Access denied: revalidation failed, the vault or the grants could not be read again"},
        {"an item removed while the panel was open", Outcome::approved(Source::macPanel()),
         [](auto& t) { t.list_.passwords.pop_back(); }, "denied:revalidation-scope",
         "Access denied: revalidation failed, the requested items changed while the approval was open: No "
         "matching password found"},
        {"an item closed to the command line while the panel was open", Outcome::approved(Source::macPanel()),
         [](auto& t) { t.list_.passwords[1].common.isCliEnabled = false; }, "denied:revalidation-scope",
         "Access denied: revalidation failed, the requested items changed while the approval was open: CLI "
         "access is disabled for 'mail'"},
        {"an item moved while the panel was open", Outcome::approved(Source::macPanel()),
         [](auto& t) { t.list_.passwords[0].common.folderPath = "elsewhere"; }, "denied:revalidation-scope",
         "Access denied: revalidation failed, the requested items changed while the approval was open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the items an earlier case removed, closed or moved. The clock, both flags
        // and the command-line setting are not covered by it and are reset next to it; without
        // that, the case after "the caller went away" would fail for the wrong reason.
        SetUp();
        clock_.set(testing::issueTime);
        listFails_ = false;
        callerGone_ = false;
        shared_.set(BridgeSettings::cliAccessEnabledKey, true);
        {
            const std::lock_guard lock(auditMutex_);
            audit_.clear();
        }
        approver_.outcome = c.outcome;
        // Hooks run under `listMutex_` because several of them edit the list, so a hook must not
        // take that lock itself. An empty hook has to stay an empty function: wrapped, it would
        // look callable to the approver and throw `std::bad_function_call` when called.
        approver_.during = c.during ? std::function<void()>([this, &c] {
            const std::lock_guard lock(listMutex_);
            c.during(*this);
        })
                                    : std::function<void()>();
        const auto reply = send(twoItemsAndAFolder());
        EXPECT_EQ(reply.message(), c.told);
        ASSERT_TRUE(reply.response.error);
        EXPECT_EQ(reply.response.error->code, BridgeErrorCode::notAuthorized);
        // A refused request leaves one record for the whole of it, though it would have made three
        // grants, and no grant is stored.
        const auto records = audited();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].approvedBy, c.reason);
        EXPECT_TRUE(store_.grants().empty());
    }
}

// Under many agents the items stay as they were shown while the grants
// that cover them come and go: each refusal says which of these it was.
TEST_F(AgentJITPreflightRequestsTest, ARefusalForGrantsThatChangedSaysHowTheyChanged) {
    // A single item in "team" keeps the request to one scope, so the grants that come and go below
    // concern exactly that scope.
    AgentJITPreflightPayload db;
    db.requestedCommand = "exec";
    db.references = {{"password", "db", nullopt, false}};

    // Two requests of one agent open at once: the first one's grant covers
    // the second.
    const auto replies = sendTogether(db, {standInAgent, standInAgent});
    // Both panels were opened when no grant existed. By the time the second approval is checked,
    // the first one's grant covers "team", so the person was shown a request that no longer
    // matches what is missing. It is refused rather than given a second grant.
    ASSERT_EQ(replies[0].grants().size(), 1u);
    EXPECT_EQ(replies[1].message(),
              "Access denied: revalidation failed, a grant made for another request while the approval was "
              "open already covers part of it; ask again to use that grant");
    EXPECT_EQ(audited().back().approvedBy, "denied:revalidation-scope");
    EXPECT_EQ(send(db).grants(), replies[0].grants()) << "asked again, the grant is used";

    // A grant the request was to reuse is revoked while the panel is open.
    approver_.during = [this] { store_.revokeAll(clock_.now()); };
    // The db grant from above covers "team", so the panel is opened for the root and "billing".
    // The hook then revokes that grant, and the second check finds a part uncovered that the
    // person was not asked about.
    const auto ended = send(twoItemsAndAFolder());
    EXPECT_EQ(ended.message(),
              "Access denied: revalidation failed, a grant that covered part of it ended while the approval "
              "was open");
    EXPECT_EQ(audited().back().approvedBy, "denied:revalidation-scope");
}

// A person who reads the panel for longer than the grant lasts still gives
// a grant of its whole length, from the moment of the approval, within the
// request's 90 seconds; the phone's approval the same.
TEST_F(AgentJITPreflightRequestsTest, AnApprovalGivenLateLastsItsWholeLifetimeFromTheApproval) {
    // Both waits are longer than the 15-second lifetime and shorter than the 90-second window.
    // Counted from the request, a grant approved after 40 seconds would have ended at 15; counted
    // from the approval, it runs from 40 to 55.
    for (const auto& [name, waited] :
         {std::pair{"after 40 seconds", 40s}, {"a moment before the window ends", 89s}}) {
        SCOPED_TRACE(name);
        SetUp();
        clock_.set(testing::issueTime);
        approver_.outcome = Outcome::approved(Source::macPanel());
        approver_.during = [this, waited = waited] { clock_.advance(waited); };
        const auto reply = send(twoItemsAndAFolder());
        ASSERT_EQ(reply.message(), "(success)");
        const auto grants = store_.grants();
        ASSERT_EQ(grants.size(), 3u);
        for (const auto& grant : grants) {
            EXPECT_EQ(grant.createdAt, testing::issueTime + waited);
            EXPECT_EQ(grant.expiresAt, testing::issueTime + waited + 15s);
        }
        // The hook is taken away before the clock moves, so nothing but the line below advances
        // it. At 14 of 15 seconds the grants must still be found.
        approver_.during = {};
        clock_.advance(14s);
        EXPECT_EQ(send(twoItemsAndAFolder()).grants(), reply.grants()) << "it covers its whole lifetime";
        EXPECT_EQ(approver_.shown.size(), 1u);
        // Cleared for the next pass, whose check also expects a single panel.
        approver_.shown.clear();
    }
}

TEST_F(AgentJITPreflightRequestsTest, TwoAgentsAskingAtOnceEachSeeTheirOwnPanelAndGrant) {
    AgentJITPreflightPayload one;
    one.requestedCommand = "exec";
    one.references = {{"password", "db", nullopt, false}};
    // The agents ask for the same item at the same moment, yet neither is refused for the other's
    // grant, as two requests of one agent would be: the scope reported for each holds its own
    // process ID.
    const auto replies = sendTogether(one, {standInAgent, otherStandInAgent});
    ASSERT_EQ(replies[0].grants().size(), 1u);
    ASSERT_EQ(replies[1].grants().size(), 1u);
    EXPECT_NE(replies[0].grants(), replies[1].grants());
    ASSERT_EQ(approver_.shown.size(), 2u);
    // A request for one folder scope is labelled with the folder's name; "Multiple items" stands
    // for several scopes.
    EXPECT_EQ(approver_.shown[0].detail, "team");
    for (const auto& grant : store_.grants()) {
        // Both grants carry the same process name, so the name cannot be what separates them in
        // the two requests that follow.
        EXPECT_EQ(grant.callerFingerprint.processName, "quorvel");
    }
    // Each agent's later request is covered by its own grant only.
    EXPECT_EQ(send(one, standInAgent).grants(), replies[0].grants());
    EXPECT_EQ(send(one, otherStandInAgent).grants(), replies[1].grants());
}

// A process that works in `folder` until the test ends it.
class ProcessIn {
public:
    // With `environment`, a program started there with that environment
    // alone, as the kernel shows a process's environment from its start.
    explicit ProcessIn(const std::filesystem::path& folder, std::vector<std::string> environment = {}) {
        // The pointer array is made before the fork. In a program with threads, the child may
        // safely call little more than plain system calls until it runs another program, so it
        // must not allocate memory. The pointers refer to `environment`, which lives until the
        // constructor returns.
        std::vector<char*> variables;
        for (auto& variable : environment) {
            variables.push_back(variable.data());
        }
        // `execve` reads the array up to a null pointer, so the list needs this end even when it
        // is empty.
        variables.push_back(nullptr);
        pid_ = ::fork();
        // The parent goes on at once, perhaps before the child has changed its folder, so users of
        // this class poll until the process shows the state they need.
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) == 0) {
                // Without variables the child stays a copy of the test program and waits for a
                // signal. With them it becomes `sleep`, because the environment the kernel shows
                // is replaced when a program starts. If `chdir` or `execve` fails, or the pause
                // ends, the child leaves through `_exit` and so skips the test program's exit
                // handlers.
                if (environment.empty()) {
                    ::pause();
                } else {
                    char sleep[] = "sleep";
                    char forever[] = "infinity";
                    char* arguments[] = {sleep, forever, nullptr};
                    ::execve("/bin/sleep", arguments, variables.data());
                }
            }
            ::_exit(1);
        }
    }
    // The kill is followed by a wait, so the process is gone and its ID released when the
    // destructor returns.
    ~ProcessIn() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Two copies would kill and wait for the same process, the second one perhaps after its ID had
    // been given to another.
    ProcessIn(const ProcessIn&) = delete;
    ProcessIn& operator=(const ProcessIn&) = delete;
    std::int32_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A grant binds to the folder its agent really works in, as the kernel
// shows it: a caller that reports another's folder and scope gets none of
// that one's grants, whatever its request says.
TEST_F(AgentJITPreflightRequestsTest, AGrantBindsToTheFolderTheCallerReallyWorksInNotTheOneItReports) {
    namespace fs = std::filesystem;
    const fs::path root = platform::paths::temporaryDirectory() / "preflight-folders";
    const fs::path project = root / "project";
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(project / "src");
    fs::create_directories(elsewhere);
    // Looks up to 1000 times, 5 ms apart, so it gives up after about 5 seconds. The folder is made
    // canonical first, because the kernel reports a path with its symbolic links resolved.
    const auto waitUntilIn = [&](const ProcessIn& process, const fs::path& folder) {
        for (int tries = 0; tries < 1000; ++tries) {
            if (processes_.workingDirectory(process.pid()) == fs::canonical(folder).string()) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "the process never reached " << folder;
    };
    const ProcessIn owner(project);
    waitUntilIn(owner, project);
    // Every later case goes on reporting this scope, the owner's. The scope therefore matches
    // throughout, and the real working folder is what decides whether the grant covers a caller.
    reportedScope_ = "agent:python3:pid:" + std::to_string(owner.pid());
    reportedDirectory_ = project.string();
    AgentJITPreflightPayload one;
    one.requestedCommand = "exec";
    one.references = {{"password", "db", nullopt, false}};
    const auto granted = send(one, owner.pid());
    ASSERT_EQ(granted.grants().size(), 1u);
    ASSERT_EQ(store_.grants().size(), 1u);
    EXPECT_EQ(store_.grants()[0].callerFingerprint.workingDirectory, fs::canonical(project).string());

    // `works` is where the process really is and `reports` is what its request claims. A folder
    // inside the granted one counts as covered, even when the request names another folder; an
    // empty `works` stands for a folder removed under the running process.
    const struct {
        const char* name;
        std::optional<fs::path> works;
        std::string reports;
        bool covered;
    } cases[] = {
        {"another process in the same folder", project, project.string(), true},
        {"one in a folder inside it, reporting another", project / "src", elsewhere.string(), true},
        {"one elsewhere, reporting that folder", elsewhere, project.string(), false},
        {"one whose folder is gone, reporting that folder", std::nullopt, project.string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        approver_.shown.clear();
        reportedDirectory_ = c.reports;
        // Made anew on each pass, since the last case removes it. The process has to be inside
        // before that happens, as it could not enter a folder that is gone; hence the removal
        // comes after the wait.
        const fs::path gone = root / "gone";
        fs::create_directories(gone);
        const ProcessIn caller(c.works.value_or(gone));
        waitUntilIn(caller, c.works.value_or(gone));
        if (!c.works) {
            fs::remove(gone);
        }
        // A denial keeps uncovered cases from adding grants of their own, so the single grant
        // counted at the end is still the owner's.
        approver_.outcome = Outcome::denied(Source::macPanel());
        const auto reply = send(one, caller.pid());
        if (c.covered) {
            EXPECT_EQ(reply.grants(), granted.grants());
            EXPECT_TRUE(approver_.shown.empty()) << "a covered request asks nothing";
        } else {
            EXPECT_EQ(reply.message(), "Access denied: declined on this computer");
            EXPECT_EQ(approver_.shown.size(), 1u) << "the owner's grant covered it";
        }
    }
    EXPECT_EQ(store_.grants().size(), 1u);
}

TEST_F(AgentJITPreflightRequestsTest, ADirectPreflightOpensASessionOnlyWhenThisComputerApproves) {
    const auto phone = Source::phone({uuid(9), {1, 2, 3}});
    // The session needs three things together: a person's terminal, the command "exec" and an
    // approval on this computer. Each of the other rows lacks at least one of them; the phone's
    // approval here does not open a session.
    const struct {
        const char* name;
        bool human;
        std::string command;
        Outcome outcome;
        std::string message;
        bool session;
    } cases[] = {
        {"approved on the panel", true, "exec", Outcome::approved(Source::macPanel()), "(success)", true},
        {"approved on the phone", true, "exec", Outcome::approved(phone), "Access denied", false},
        {"denied", true, "exec", Outcome::denied(Source::macPanel()), "Access denied", false},
        {"a list", true, "list", Outcome::approved(Source::macPanel()),
         "Direct CLI preflight requires a trusted human terminal", false},
        {"no person's terminal", false, "list", Outcome::approved(Source::macPanel()),
         "Direct CLI preflight requires a trusted human terminal", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        human_ = c.human;
        approver_.outcome = c.outcome;
        approver_.shown.clear();
        auto payload = twoItemsAndAFolder();
        payload.requestedCommand = c.command;
        // The same references as an agent's preflight, sent under the direct type. It yields a
        // session token instead of grants, so the grant list stays empty even on success.
        const auto reply = send(payload, standInAgent, BridgeRequestType::directCLIPreflight);
        EXPECT_EQ(reply.message(), c.message);
        EXPECT_EQ(reply.response.sessionToken.has_value(), c.session);
        EXPECT_TRUE(reply.grants().empty());
        if (c.human && c.command == "exec") {
            ASSERT_EQ(approver_.shown.size(), 1u);
            // This panel counts items, not folder scopes: db, mail, stripe and paypal make 4.
            EXPECT_EQ(approver_.shown[0].prompt,
                      "Allow direct CLI access to 4 requested items for 15 seconds.");
            EXPECT_EQ(approver_.shown[0].detail, "4 items");
        }
    }
    // Neither the approved nor the refused direct preflights leave an audit record or a grant in
    // the store.
    EXPECT_TRUE(audited().empty());
    EXPECT_TRUE(store_.grants().empty());
}

// An agent whose tools run in a pseudo-terminal sends exec's preflight as
// typed: it is asked for as the agent's grant.
TEST_F(AgentJITPreflightRequestsTest, AnAgentsExecFromAPseudoTerminalAsksForAGrant) {
    // The type sent is still the direct one; that no person's terminal is found is what turns it
    // into an agent's request. The reply then has grants behind it and no session token.
    human_ = false;
    auto payload = twoItemsAndAFolder();
    payload.requestedCommand = "exec";
    const auto reply = send(payload, standInAgent, BridgeRequestType::directCLIPreflight);
    EXPECT_EQ(reply.message(), "(success)");
    EXPECT_FALSE(reply.response.sessionToken) << "no session for an agent";
    EXPECT_FALSE(store_.grants().empty());
    ASSERT_FALSE(audited().empty());
    EXPECT_EQ(audited().back().approvedBy, "mac-panel");
}

// An agent's exec reaches the phone however the agent runs the tool:
// through pipes, where the tool reports no scope and its session scopes
// it (python3 is no agent known by name), or with its errors on a
// pseudo-terminal, where the tool sends
// it as typed. Either way it is asked as the agent's, which the approver
// races against the phone.
TEST_F(AgentJITPreflightRequestsTest, AnAgentsExecIsPutToThePhoneWhateverHoldsItsTerminal) {
    auto withPhone = dependencies();
    // Makes one phone request for each input and copies the input into it, which is how the
    // approver can later read the session scope each request was given.
    withPhone.remoteRequestBuilder = [](const std::vector<RemoteJITApprovalDescriptorInput>& inputs,
                                        const std::optional<AgentRuntimeContext>&) {
        std::vector<RemoteJITApprovalRequest> requests;
        for (const auto& input : inputs) {
            RemoteJITApprovalRequest request;
            request.descriptor.normalizedInput = input;
            requests.push_back(std::move(request));
        }
        return requests;
    };
    // The stand-ins run nowhere: the kernel would show them working here.
    const auto here = platform::paths::temporaryDirectory().string();
    withPhone.callerWorkingDirectory = [here](std::int32_t) { return std::optional(here); };
    AgentJITPreflightRequests requests(context(store_), std::move(withPhone));
    through_ = &requests;
    // Without a reported scope, one is made from the process name and session, here
    // "agent:quorvel:sid:4194300"; a reported terminal scope is passed on as it is. Each case has
    // a scope of its own, so a grant from an earlier case does not cover a later one and every
    // case opens a panel.
    const struct {
        const char* name;
        BridgeRequestType type;
        bool noTerminal;
        std::optional<std::string> reported;
        std::int32_t pid;
        std::string scope;
    } cases[] = {
        {"all three streams pipes", BridgeRequestType::agentJITPreflight, true, nullopt, standInAgent,
         "agent:quorvel:sid:" + std::to_string(standInSession)},
        {"its errors on a terminal", BridgeRequestType::directCLIPreflight, false, "tty:/dev/pts/7:sid:4100",
         otherStandInAgent, "tty:/dev/pts/7:sid:4100"},
        {"its input on a terminal", BridgeRequestType::agentJITPreflight, false, "tty:/dev/pts/8:sid:4200",
         otherStandInAgent + 10, "tty:/dev/pts/8:sid:4200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        noTerminal_ = c.noTerminal;
        reportedScope_ = c.reported;
        // The panels add up over the cases, so each case compares against the number it started
        // with.
        const auto before = approver_.shown.size();
        const auto reply = send(twoItemsAndAFolder(), c.pid, c.type);
        EXPECT_EQ(reply.message(), "(success)");
        ASSERT_EQ(approver_.shown.size(), before + 1);
        const auto& shown = approver_.shown.back();
        // The direct type sent in the second case must reach the approver as the agent type too;
        // the type seen here is the one the handler chose.
        EXPECT_EQ(shown.type, BridgeRequestType::agentJITPreflight);
        // There is one phone request for each of the three folder scopes, and all three carry the
        // same session scope.
        EXPECT_EQ(shown.remoteScopes, (std::vector<std::optional<std::string>>(3, c.scope)));
    }
}

// A store that reads as empty and refuses every write.
class RefusingStore final : public NoAgentJITGrants {
public:
    // Reading is inherited and finds no grants, so a request passes the panel and fails at the
    // moment its approved grants are to be saved.
    void saveAll(const std::vector<AgentJITGrant>&) override {
        throw AgentJITGrantStoreError::corruptedStore();
    }
};

TEST_F(AgentJITPreflightRequestsTest, AStoreThatRefusesTheWriteIsReportedAndNothingIsAudited) {
    // Declared before the handler, which keeps a pointer to it through the context.
    RefusingStore refusing;
    AgentJITPreflightRequests requests(context(refusing), dependencies());
    through_ = &requests;
    const auto reply = send(twoItemsAndAFolder());
    ASSERT_TRUE(reply.response.error);
    // The person did approve, so the code is not the one for a denial. Nothing may be audited
    // either: a record would name a grant that was not stored.
    EXPECT_EQ(reply.response.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_TRUE(reply.message().starts_with("Failed to save JIT grants: ")) << reply.message();
    EXPECT_TRUE(audited().empty());
}

TEST_F(AgentJITPreflightRequestsTest, ResolverFailuresAnswerWithTheirOwnCodeAndNothingIsAsked) {
    // The list holds no notes, so the reference fails to resolve. The handler passes on the
    // resolver's own code and text, and it does so before a panel opens.
    AgentJITPreflightPayload missing;
    missing.requestedCommand = "exec";
    missing.references = {{"note", "plans", nullopt, false}};
    const auto reply = send(missing);
    EXPECT_EQ(reply.message(), "No matching note found");
    EXPECT_EQ(reply.response.error->code, BridgeErrorCode::notFound);
    EXPECT_TRUE(approver_.shown.empty());
}

// The MCP proxy's own requests: one session of it, wrapping the filesystem
// server.

const std::string upstreamCommand = "npx server [argv-sha256:" + std::string(64, 'a') + "]";
// A tool call names this ID twice: as the payload's approval ID and, after "mcp-call:", in the
// runtime context. The context has to hold it in upper case.
const platform::Uuid invocation = *platform::Uuid::parse("7E3F2A1B-0C9D-4E8F-A7B6-C5D4E3F2A1B0");

// The third argument ends up behind "proxy:", as in "proxy:filesystem", and has to match the
// upstream named in the payload. Passing "github" therefore gives a context that belongs to
// another server's proxy.
AgentRuntimeContext proxyContext(std::string session, std::optional<std::string> toolUseID = std::nullopt,
                                 std::string upstream = "filesystem") {
    return AgentRuntimeContext(std::nullopt, std::move(session), std::nullopt, "proxy:" + upstream,
                               "quorvel-mcp", std::move(toolUseID));
}

// A request that is valid as it stands, provided the context is bound to `invocation`. The refusal
// cases below change one thing at a time in it or in the context.
AgentJITPreflightPayload toolCall() {
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    payload.mcpUpstreamName = "filesystem";
    payload.mcpUpstreamCommand = upstreamCommand;
    payload.mcpToolName = "read_file";
    payload.mcpToolPolicy = AgentJITMCPToolPolicy::approve;
    payload.mcpToolApprovalID = invocation;
    return payload;
}

// It differs from a tool call by the "allow" policy, the admission flag and the absence of an
// approval ID. The command is a parameter because an admission holds for one command.
AgentJITPreflightPayload admission(std::string command = upstreamCommand) {
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    payload.mcpUpstreamName = "filesystem";
    payload.mcpUpstreamCommand = std::move(command);
    payload.mcpToolName = "read_file";
    payload.mcpToolPolicy = AgentJITMCPToolPolicy::allow;
    payload.mcpAdmissionRequested = true;
    return payload;
}

TEST_F(AgentJITPreflightRequestsTest, AToolCallIsAskedOnceForItsOwnInvocationAndLeavesNothingBehind) {
    const auto bound = proxyContext("S", "mcp-call:" + invocation.uppercaseString());
    struct Case {
        const char* name;
        std::function<void(AgentJITPreflightPayload&)> change;
        AgentRuntimeContext context;
    };
    // Each case breaks one condition and keeps the others, so a condition dropped from the handler
    // lets exactly its case through. The blank tool name and the blank session show that spaces do
    // not count as a value.
    const std::vector<Case> refused{
        {"approval id in lower case", [](auto&) {},
         proxyContext("S", "mcp-call:" + invocation.lowercaseString())},
        {"tool allowed anyway", [](auto& p) { p.mcpToolPolicy = AgentJITMCPToolPolicy::allow; }, bound},
        {"a vault reference",
         [](auto& p) {
             p.references = {{"password", "db", nullopt, false}};
         },
         bound},
        {"an environment", [](auto& p) { p.environmentScope = EnvironmentAccessScope::defaultOnly(); },
         bound},
        {"an admission as well", [](auto& p) { p.mcpAdmissionRequested = true; }, bound},
        {"no tool name", [](auto& p) { p.mcpToolName = "  "; }, bound},
        {"the session of another upstream", [](auto&) {},
         proxyContext("S", "mcp-call:" + invocation.uppercaseString(), "github")},
        {"no session", [](auto&) {}, proxyContext(" ", "mcp-call:" + invocation.uppercaseString())},
    };
    for (const auto& testCase : refused) {
        SCOPED_TRACE(testCase.name);
        auto payload = toolCall();
        testCase.change(payload);
        runtimeContext_ = testCase.context;
        const auto reply = send(payload);
        // All of them get the same message and code, and none reaches a person.
        EXPECT_EQ(reply.message(), "Tool approval requires a bound Quorvel MCP invocation");
        ASSERT_TRUE(reply.response.error);
        EXPECT_EQ(reply.response.error->code, BridgeErrorCode::invalidRequest);
    }
    EXPECT_TRUE(approver_.shown.empty());

    runtimeContext_ = bound;
    // The second round sends the identical call again. The first approval must not cover it, so
    // the number of panels grows with each call; the reply repeats the invocation ID as its proof
    // and carries no grant.
    for (int asked = 1; asked <= 2; ++asked) {
        const auto reply = send(toolCall());
        ASSERT_EQ(reply.message(), "(success)");
        ASSERT_TRUE(reply.response.payload);
        EXPECT_EQ(reply.response.payload->mcpToolApprovalID, invocation);
        EXPECT_TRUE(reply.grants().empty());
        ASSERT_EQ(approver_.shown.size(), static_cast<std::size_t>(asked)) << "every call asks";
    }
    // The caller has no live process and reports no folder, which leaves "/" as the workspace in
    // the text.
    EXPECT_EQ(approver_.shown[0].prompt,
              "Allow Python3 to call read_file on MCP server filesystem (" + upstreamCommand +
                  ") in workspace / once? This approval covers only this invocation.");
    EXPECT_EQ(approver_.shown[0].detail, "filesystem / read_file");
    EXPECT_EQ(approver_.shown[0].descriptors, 1u);
    EXPECT_TRUE(store_.grants().empty());
    EXPECT_TRUE(audited().empty());

    // The clock runs on from case to case, but each request is measured from its own start: 100
    // seconds of waiting are past the 90-second window, and the message gives the time really
    // waited.
    const struct {
        const char* name;
        Outcome outcome;
        std::chrono::seconds waited;
        std::string told;
    } denials[] = {
        {"denied on the panel", Outcome::denied(Source::macPanel()), 0s,
         "Access denied: declined on this computer"},
        {"approved 100 seconds after the request", Outcome::approved(Source::macPanel()), 100s,
         "Access denied: revalidation failed, the approval came 100 seconds after the request, past its "
         "90-second window"},
    };
    for (const auto& denial : denials) {
        SCOPED_TRACE(denial.name);
        approver_.outcome = denial.outcome;
        approver_.during = [this, waited = denial.waited] { clock_.advance(waited); };
        EXPECT_EQ(send(toolCall()).message(), denial.told);
    }
    EXPECT_TRUE(audited().empty());
}

TEST_F(AgentJITPreflightRequestsTest, AnAdmissionIsReusedByItsSessionForItsCommandAndAskedAgainOtherwise) {
    // The context has a session but no tool use ID, since an admission belongs to the session and
    // not to one call.
    runtimeContext_ = proxyContext("S");
    const auto first = send(admission());
    ASSERT_EQ(first.message(), "(success)");
    ASSERT_EQ(first.grants().size(), 1u);
    ASSERT_EQ(approver_.shown.size(), 1u);
    EXPECT_EQ(approver_.shown[0].prompt,
              "Allow Python3 to start local MCP server filesystem (" + upstreamCommand +
                  ") for workspace / for 30 minutes. Revoking this admission stops the "
                  "wrapped server.");
    EXPECT_EQ(approver_.shown[0].detail, "filesystem");
    const auto grants = store_.grants();
    ASSERT_EQ(grants.size(), 1u);
    // The grant is narrow in kind and general in place: it has the admission capability alone and
    // the root as its folder scope. What ties it down is the stored command and the stored runtime
    // context.
    EXPECT_EQ(grants[0].id, first.grants()[0]);
    EXPECT_EQ(grants[0].capabilities, std::set{AgentJITCapability::mcpAdmission});
    EXPECT_EQ(grants[0].expiresAt, testing::issueTime + 1800s);
    EXPECT_EQ(grants[0].folderScope, AgentJITFolderScope::root());
    EXPECT_EQ(grants[0].mcpUpstreamCommand, upstreamCommand);
    EXPECT_EQ(grants[0].agentRuntimeContext, proxyContext("S"));
    const auto records = audited();
    ASSERT_EQ(records.size(), 1u);
    // For an approved admission the record's item is the grant's own ID; a refused one has no
    // grant and is recorded under the upstream's name.
    EXPECT_EQ(records[0].itemId, grants[0].id.uppercaseString());
    EXPECT_EQ(records[0].itemName, "MCP server filesystem");
    EXPECT_EQ(records[0].approvedBy, "mac-panel");
    EXPECT_EQ(records[0].agentJITGrantID, grants[0].id);

    // Approved late, an admission lasts its whole lifetime from then.
    runtimeContext_ = proxyContext("late");
    // Approved 40 seconds after the request, the admission ends at 1840 and not at 1800. The hook
    // is removed right after the request, because later panels must not move the clock.
    approver_.during = [this] { clock_.advance(40s); };
    const auto late = send(admission());
    approver_.during = {};
    ASSERT_EQ(late.grants().size(), 1u) << late.message();
    EXPECT_EQ(store_.grants().back().createdAt, testing::issueTime + 40s);
    EXPECT_EQ(store_.grants().back().expiresAt, testing::issueTime + 40s + 1800s);
    // Back to the first session. Dropping the late panel from the record lets the counts below
    // start from one again.
    runtimeContext_ = proxyContext("S");
    approver_.shown.pop_back();

    // The same session and command, with the command padded: the same
    // grant, without asking.
    clock_.advance(20s);
    // The clock stands at 60 seconds, well inside the 1800 of the first admission. Spaces around
    // the command are ignored in the comparison, so the same grant is returned.
    EXPECT_EQ(send(admission(" " + upstreamCommand + " ")).grants(), first.grants());
    EXPECT_EQ(approver_.shown.size(), 1u);

    // Another command, or another session, is asked again.
    const auto otherCommand = "npx other [argv-sha256:" + std::string(64, 'b') + "]";
    // The first of these keeps session S and changes the command; the second keeps the command and
    // changes the session to T. With the first panel that makes three, and neither gets the first
    // grant.
    const auto second = send(admission(otherCommand));
    runtimeContext_ = proxyContext("T");
    const auto third = send(admission());
    EXPECT_EQ(approver_.shown.size(), 3u);
    EXPECT_NE(second.grants(), first.grants());
    EXPECT_NE(third.grants(), first.grants());
    EXPECT_EQ(store_.grants().size(), 4u) << "the late one's, and three of session S and T";

    // Past its end the admission is asked for again, for the capped
    // lifetime.
    shared_.set(BridgeSettings::mcpAdmissionTTLKey, 100000.0);
    // The setting asks for 100000 seconds, but an admission lasts 86400 at most, which is one day.
    // At 1860 seconds the first admission, which ended at 1800, is over, so a new panel opens and
    // the new grant gets the capped lifetime.
    runtimeContext_ = proxyContext("S");
    clock_.advance(1800s);
    const auto renewed = send(admission());
    EXPECT_EQ(approver_.shown.size(), 4u);
    ASSERT_EQ(renewed.grants().size(), 1u);
    EXPECT_NE(renewed.grants(), first.grants());
    EXPECT_EQ(store_.grants().back().expiresAt, clock_.now() + 86400s);
}

// The panel that admits a server names the vault items the workspace file
// hands it, whatever its command looks like.
TEST_F(AgentJITPreflightRequestsTest, AnAdmissionShowsTheVaultItemsTheServerWillReceive) {
    const auto root = platform::paths::temporaryDirectory() / "admission-workspace";
    std::filesystem::create_directories(root / ".quorvel");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before anything reads it. Its two servers hold different references, which shows
    // whether the right one is picked by name.
    std::ofstream(root / ".quorvel/workspace.json", std::ios::trunc)
        << R"({"schemaVersion":3,"workspace":{"name":"Shop","quorvelFolder":"Shop"},"mcpUpstreams":[)"
           R"({"name":"other","command":"npx","args":["other"],"env":{"MAIL":"quorvel://password/mail"}},)"
           R"({"name":"filesystem","command":"npx","args":["harmless"],"env":{"MODE":"test",)"
           R"("STRIPE_KEY":"quorvel://api-key/stripe","DB_PASSWORD":"quorvel://password/db"}}]})";
    // The server's proxy works in the workspace, as the kernel shows.
    const ProcessIn proxy(root);
    // Waits up to about 5 seconds for the child to reach the folder. Asking earlier would find it
    // still in the test's own folder, where this workspace file does not lie.
    for (int tries = 0; tries < 1000 &&
                        processes_.workingDirectory(proxy.pid()) != std::filesystem::canonical(root).string();
         ++tries) {
        std::this_thread::sleep_for(5ms);
    }
    reportedDirectory_ = root.string();
    runtimeContext_ = proxyContext("S");
    const auto reply = send(admission(), proxy.pid());
    ASSERT_EQ(reply.message(), "(success)");
    ASSERT_EQ(approver_.shown.size(), 1u);
    // The references of "filesystem" alone are shown: mail belongs to the other server, and MODE
    // is a plain value and no vault reference. The match goes by the upstream's name, since the
    // command in the file differs from the one in the request.
    EXPECT_EQ(approver_.shown[0].items, (std::vector<std::string>{"API key:stripe", "Password:db"}));

    // A file that does not read leaves the panel without items, not the
    // request without an answer.
    std::filesystem::remove(root / ".quorvel/workspace.json");
    // A new session is needed here: under S the admission given above would cover the request, and
    // no panel would open.
    runtimeContext_ = proxyContext("T");
    EXPECT_EQ(send(admission(), proxy.pid()).message(), "(success)");
    ASSERT_EQ(approver_.shown.size(), 2u);
    EXPECT_TRUE(approver_.shown[1].items.empty());
    std::filesystem::remove_all(root);
}

// The panels name the workspace the proxy serves, found as the proxy finds
// it, and list the items that workspace's file hands the server, wherever
// the AI client that started the proxy works.
TEST_F(AgentJITPreflightRequestsTest, TheMCPPanelsNameTheWorkspaceTheProxyServes) {
    namespace fs = std::filesystem;
    // The temporary folder may be reached through a symbolic link. Resolving it first keeps the
    // paths put into the environment in the same form as those the kernel reports.
    const fs::path root = fs::weakly_canonical(platform::paths::temporaryDirectory()) / "proxy-workspaces";
    fs::create_directories(root / "shop/.quorvel");
    fs::create_directories(root / "shop/src");
    fs::create_directories(root / "client");
    std::ofstream(root / "shop/.quorvel/workspace.json", std::ios::trunc)
        << R"({"schemaVersion":3,"workspace":{"name":"Shop","quorvelFolder":"Shop"},"mcpUpstreams":[)"
           R"({"name":"filesystem","command":"npx","args":["fs"],"env":{"KEY":"quorvel://api-key/stripe"}}]})";
    // The environment variable is tried against a working folder without a workspace file, and the
    // file above the folder against an environment without the variable, so each way is shown to
    // work alone. In the last two cases neither applies: the working folder's own name is used and
    // no items are listed.
    const struct {
        const char* name;
        fs::path workingDirectory;
        std::vector<std::string> environment;
        const char* workspace;
        std::vector<std::string> items;
    } cases[] = {
        {"named by WORKSPACE_FOLDER_PATHS",
         root / "client",
         {"WORKSPACE_FOLDER_PATHS=" + (root / "shop").string()},
         "shop",
         {"API key:stripe"}},
        {"the workspace file above the working folder",
         root / "shop/src",
         {"PATH=/bin"},
         "shop",
         {"API key:stripe"}},
        {"no workspace: the working folder", root / "client", {"PATH=/bin"}, "client", {}},
        {"a relative WORKSPACE_FOLDER_PATHS, which the proxy refuses",
         root / "client",
         {"WORKSPACE_FOLDER_PATHS=shop"},
         "client",
         {}},
    };
    int session = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ProcessIn proxy(testCase.workingDirectory, testCase.environment);
        const auto canonical = fs::canonical(testCase.workingDirectory).string();
        // Until it runs the program, it shows this test's environment, and
        // for a moment of its start none.
        const auto started = [&] {
            // All three conditions are needed. The folder is already right before `execve`, the
            // program's path shows that `sleep` has taken over, and the number of variables shows
            // that its environment can be read.
            return processes_.workingDirectory(proxy.pid()) == canonical &&
                   processes_.executablePath(proxy.pid()).value_or("").ends_with("/sleep") &&
                   processes_.environment(proxy.pid()).value_or(platform::ProcessEnvironment{}).size() ==
                       testCase.environment.size();
        };
        for (int tries = 0; tries < 1000 && !started(); ++tries) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(started());
        const std::size_t before = approver_.shown.size();
        // Each case takes a new session, so an admission approved in an earlier one is not reused
        // in place of a panel. The tool call below stays in the same session and adds the
        // invocation it is bound to.
        runtimeContext_ = proxyContext("S" + std::to_string(++session));
        ASSERT_EQ(send(admission(), proxy.pid()).message(), "(success)");
        runtimeContext_ =
            proxyContext("S" + std::to_string(session), "mcp-call:" + invocation.uppercaseString());
        ASSERT_EQ(send(toolCall(), proxy.pid()).message(), "(success)");
        // The admission opens the first panel and the tool call the second, even though the
        // session has just been admitted: admitting a server does not approve its calls.
        ASSERT_EQ(approver_.shown.size(), before + 2);
        const std::string workspace = testCase.workspace;
        // Whatever lifetime the settings give admissions.
        EXPECT_TRUE(approver_.shown[before].prompt.starts_with(
            "Allow Python3 to start local MCP server filesystem (" + upstreamCommand + ") for workspace " +
            workspace + " for "))
            << approver_.shown[before].prompt;
        EXPECT_EQ(approver_.shown[before].items, testCase.items);
        EXPECT_EQ(approver_.shown[before + 1].prompt,
                  "Allow Python3 to call read_file on MCP server filesystem (" + upstreamCommand +
                      ") in workspace " + workspace + " once? This approval covers only this invocation.");
    }
    fs::remove_all(root);
}

// Where no display answers nobody can be asked: each preflight that needs
// a person is told so, and what to do, not that a person said no.
TEST_F(AgentJITPreflightRequestsTest, WithoutADisplayEachPreflightIsToldWhyNobodyWasAsked) {
    // Both ways to a person are taken away, the context's approver and the one for descriptors.
    // With one left in place, a kind of preflight that uses it could still open a panel.
    auto unattended = context(store_);
    unattended.approver = nullptr;
    auto dependencies = this->dependencies();
    dependencies.descriptorApprover = nullptr;
    AgentJITPreflightRequests requests(unattended, std::move(dependencies));
    through_ = &requests;
    const struct {
        const char* name;
        AgentJITPreflightPayload payload;
        AgentRuntimeContext context;
    } cases[] = {
        {"items and a folder", twoItemsAndAFolder(), proxyContext("unused")},
        {"an MCP admission", admission(), proxyContext("S")},
        {"an MCP tool call", toolCall(), proxyContext("S", "mcp-call:" + invocation.uppercaseString())},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The first case is no MCP request and is sent without a runtime context; the one in its
        // row merely fills the column.
        runtimeContext_ = testCase.payload.mcpUpstreamName ? std::optional(testCase.context) : std::nullopt;
        const auto reply = send(testCase.payload);
        ASSERT_TRUE(reply.response.error);
        // The code is the same as for a denial, so the message is what tells an agent that nobody
        // was asked.
        EXPECT_EQ(reply.response.error->code, BridgeErrorCode::notAuthorized);
        EXPECT_EQ(reply.message(), AccessCredentialRequests::approvalUnavailableMessage);
    }
    EXPECT_TRUE(approver_.shown.empty());
    EXPECT_TRUE(store_.grants().empty());
}

TEST_F(AgentJITPreflightRequestsTest, AnAdmissionRefusedOrNoLongerValidIsAuditedAndDenied) {
    runtimeContext_ = proxyContext("S");
    // The first request adds a vault reference, and the second comes from the session of another
    // upstream. Both are refused as requests that make no sense, before a panel opens and without
    // an audit record, unlike the refusals further down.
    auto withReference = admission();
    withReference.references = {{"password", "db", nullopt, false}};
    EXPECT_EQ(send(withReference).message(),
              "MCP admission requires a Quorvel proxy session and no vault references");
    runtimeContext_ = proxyContext("S", std::nullopt, "github");
    EXPECT_EQ(send(admission()).message(),
              "MCP admission requires a Quorvel proxy session and no vault references");
    EXPECT_TRUE(approver_.shown.empty());
    EXPECT_TRUE(audited().empty());

    runtimeContext_ = proxyContext("S");
    // These hooks run without `listMutex_`, as the one that does anything changes a setting and
    // not the list. That case has to stay last: nothing in the loop switches command-line access
    // on again.
    const struct {
        const char* name;
        Outcome outcome;
        std::function<void()> during;
        std::string reason;
        std::string told;
    } cases[] = {
        {"denied on the panel",
         Outcome::denied(Source::macPanel()),
         {},
         "denied:mac-panel",
         "Access denied: declined on this computer"},
        {"CLI access switched off", Outcome::approved(Source::macPanel()),
         [this] { shared_.set(BridgeSettings::cliAccessEnabledKey, false); }, "denied:revalidation",
         "Access denied: revalidation failed, command-line access was turned off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard lock(auditMutex_);
            audit_.clear();
        }
        approver_.outcome = c.outcome;
        approver_.during = c.during;
        EXPECT_EQ(send(admission()).message(), c.told);
        const auto records = audited();
        ASSERT_EQ(records.size(), 1u);
        // With no grant to point to, the record is filed under the upstream's name and has no
        // grant ID.
        EXPECT_EQ(records[0].itemId, "filesystem");
        EXPECT_EQ(records[0].itemName, "MCP server filesystem");
        EXPECT_EQ(records[0].approvedBy, c.reason);
        EXPECT_FALSE(records[0].agentJITGrantID);
    }
    EXPECT_TRUE(store_.grants().empty());
}

// An agent may put on its command line the very values it asks for: the
// preflight is asked before any is read, so only the bridge, which knows
// what the resolved items hold, can mask them in what it keeps and shows.
TEST_F(AgentJITPreflightRequestsTest, EveryValueTheGrantWouldHandOutIsMaskedInItsRecordsAndPanel) {
    // These are the three items the request below resolves to: db by name, and stripe and paypal
    // through the "billing" folder. Mail is not asked for and has no entry.
    secrets_ = {{uuid(1).uppercaseString(), "canary-db-5d1e"},
                {uuid(3).uppercaseString(), "canary-stripe-77a0"},
                {uuid(4).uppercaseString(), "canary-paypal-0b3c"}};
    // One value stands bare and one in quotation marks; the marks are kept and only the value
    // between them is replaced.
    fullCommand_ =
        "quorvel exec A=password:db B=api-keys:billing -- ./tool canary-db-5d1e \"canary-stripe-77a0\"";
    // The paypal value sits in the middle of one longer argument of the parent, so masking has to
    // look inside each argument and not compare it as a whole. It also belongs to an item reached
    // only through the folder reference.
    parentArguments_ = {"python3", "agent.py", "--then", "./tool canary-paypal-0b3c"};
    approver_.commandShown = "/usr/bin/quorvel exec A=password:db -- ./tool canary-db-5d1e";
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    payload.references = {{"password", "db", nullopt, false}, {"api-key", "", "billing", true}};

    const struct {
        const char* name;
        Outcome outcome;
    } outcomes[] = {{"approved", Outcome::approved(Source::macPanel())},
                    {"denied", Outcome::denied(Source::macPanel())}};
    // The denied pass matters as much as the approved one: a refusal hands out no value, but it
    // still opens a panel and writes a record with the command line in it.
    for (const auto& way : outcomes) {
        SCOPED_TRACE(way.name);
        // The grant from the approved pass would otherwise cover the second request, and neither a
        // panel nor a new record would appear.
        for (const auto& record : authority_->allRecords()) {
            authority_->remove(record.id, record.type);
        }
        {
            const std::lock_guard lock(auditMutex_);
            audit_.clear();
        }
        approver_.shown.clear();
        approver_.outcome = way.outcome;
        (void)send(payload);

        ASSERT_EQ(approver_.shown.size(), 1u);
        EXPECT_EQ(approver_.shown[0].command, "/usr/bin/quorvel exec A=password:db -- ./tool [REDACTED]");
        const auto records = audited();
        ASSERT_FALSE(records.empty());
        for (const auto& record : records) {
            EXPECT_EQ(record.fullCommand,
                      "quorvel exec A=password:db B=api-keys:billing -- ./tool [REDACTED] \"[REDACTED]\"");
            // Asserted rather than expected, because the next comparison goes through both
            // optionals.
            ASSERT_TRUE(record.caller && record.caller->parentProcess);
            EXPECT_EQ(record.caller->parentProcess->arguments,
                      (std::vector<std::string>{"python3", "agent.py", "--then", "./tool [REDACTED]"}));
            // The whole record is searched as text for each secret, so a value that slipped into a
            // field not compared above is found as well.
            const auto kept = record.toJson().dump();
            for (const auto& [id, secret] : secrets_) {
                EXPECT_EQ(kept.find(secret), std::string::npos) << secret;
            }
        }
    }
}

} // namespace
} // namespace quorvel
