/*
 * Tests four layers of MCP manager control: the control service with a recording runtime, the
 * opener that hands the portal link to a browser, the dependencies the app's service supplies to
 * its runtime, and the listener reached over a socket by a separate client program. A control call
 * passes the listener's peer and nonce checks, then the service's own conditions, then reaches the
 * runtime, so the tests compare both the answer and the runtime's recorded calls: a refusal must
 * leave that record empty. The portal tests run a shell script in place of the browser opener and
 * read the files it leaves behind. The endpoint tests start a fresh listener each time and read
 * what the client prints.
 */
#include "Quorvel/MCPManager/MCPManagerControlListener.hpp"
#include "Quorvel/MCPManager/MCPManagerControlService.hpp"
#include "Quorvel/MCPManager/MCPManagerService.hpp"
#include "Quorvel/MCPManager/MCPPortalOpener.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPManagerRuntime.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include "InstalledProgramSupport.hpp"

#include "TestSupport/PlainUser.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::SecretBytes;
using Call = MCPManagerControlService::Call;
using Case = MCPManagementError::Case;

// The runtime as the control service sees it, saying what it was asked.
class RecordingRuntime final : public MCPManagerRuntimeControl {
public:
    std::string start() override { return act("start"); }
    std::string restart() override { return act("restart"); }
    // Recorded like the others but unaffected by failure, so a stop in these tests cannot throw.
    void stop() override {
        const std::lock_guard lock(mutex_);
        calls.push_back("stop");
        running_ = false;
    }
    // Not recorded in calls, which is why the status cases expect an empty call list. While not
    // running it returns a default payload, and that is also what a test compares a stopped answer
    // with.
    MCPManagerStatusPayload status() const override {
        const std::lock_guard lock(mutex_);
        MCPManagerStatusPayload payload;
        if (running_) {
            payload.state = MCPManagerRunState::running;
            payload.portalURL = "http://127.0.0.1:8787";
            payload.registryLoaded = true;
            payload.httpProxyAvailable = true;
        }
        return payload;
    }

    // Written under mutex_ but read directly, so look at it after the call under test has
    // returned.
    std::vector<std::string> calls;
    // What start and restart throw, when set.
    std::function<void()> failure;

private:
    // Records the name before failure runs, so a start that throws still shows up in calls while
    // running_ stays false. The mutex is held while failure runs and is not recursive, so failure
    // must not call back into this object; a throw releases it on unwinding.
    std::string act(const char* name) {
        const std::lock_guard lock(mutex_);
        calls.push_back(name);
        if (failure) {
            failure();
        }
        running_ = true;
        // The service test expects exactly this link to be passed to its opening callback, so the
        // two strings must change together.
        return "http://127.0.0.1:8787/bootstrap#token";
    }

    // Mutable because status() is const and still has to lock.
    mutable std::mutex mutex_;
    bool running_ = false;
};

// Each request gets a new random id; openPortal is the one part a case chooses.
SecretBytes requestOf(bool openPortal) {
    return SecretBytes(json::dump(encodeMCPManagerControlRequest({platform::Uuid::random(), openPortal})));
}

// Takes the length from the data itself, so the bytes need no terminating zero.
std::string textOf(const SecretBytes& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

TEST(MCPManagerControlService, RefusesBeforeTheRuntimeIsTouchedAndAnswersEverySuccessWithTheStatus) {
    // A valid request padded with blanks to a length.
    const auto padded = [](std::size_t length) {
        std::string text = json::dump(encodeMCPManagerControlRequest({platform::Uuid::random(), false}));
        // The blanks go in just before the closing brace, where JSON allows them, so the length
        // alone decides the outcome: 4095 bytes are accepted and 4096 refused. The length must not
        // be below that of the bare request, or the unsigned subtraction wraps round.
        text.insert(text.size() - 1, length - text.size(), ' ');
        return SecretBytes(text);
    };
    const std::string unavailable = "Quorvel management is unavailable.";
    // One row is one call. The fields are filled by position, so a new field needs a value at the
    // same place in each row.
    const struct {
        const char* name;
        Call call;
        // Empty stands for a call that arrived without any data, which is answered like a
        // malformed request.
        std::optional<SecretBytes> request;
        // With both this and unlocked false, a restart is expected to fail with 8 and not 2, so
        // the access switch is reported ahead of the lock. Stop and status succeed with both
        // false.
        bool accessEnabled;
        bool unlocked;
        std::function<void()> failure;
        // The error's number and text; none for a success.
        std::optional<std::pair<int, std::string>> error;
        // Tells a refusal from a failure: a call turned away by the service leaves this empty,
        // while one that threw inside the runtime still lists its name.
        std::vector<std::string> runtimeCalls;
        bool opened;
    } cases[] = {
        {"too long",
         Call::start,
         padded(4096),
         true,
         true,
         {},
         {{1, "Invalid MCP configuration or request."}},
         {},
         false},
        {"longest", Call::start, padded(4095), true, true, {}, std::nullopt, {"start"}, false},
        {"no JSON",
         Call::status,
         SecretBytes(std::string_view("status")),
         true,
         true,
         {},
         {{1, "Invalid MCP configuration or request."}},
         {},
         false},
        {"no openPortal",
         Call::stop,
         SecretBytes(std::string_view(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})")),
         true,
         true,
         {},
         {{1, "Invalid MCP configuration or request."}},
         {},
         false},
        {"no data",
         Call::restart,
         std::nullopt,
         true,
         true,
         {},
         {{1, "Invalid MCP configuration or request."}},
         {},
         false},
        {"access off",
         Call::start,
         requestOf(true),
         false,
         true,
         {},
         {{8, std::string(MCPManagementError(Case::mcpAccessDisabled).description())}},
         {},
         false},
        {"access off and locked",
         Call::restart,
         requestOf(true),
         false,
         false,
         {},
         {{8, std::string(MCPManagementError(Case::mcpAccessDisabled).description())}},
         {},
         false},
        {"locked",
         Call::start,
         requestOf(true),
         true,
         false,
         {},
         {{2, std::string(MCPManagerControlService::lockedMessage)}},
         {},
         false},
        {"locked restart",
         Call::restart,
         requestOf(false),
         true,
         false,
         {},
         {{2, std::string(MCPManagerControlService::lockedMessage)}},
         {},
         false},
        {"start opening", Call::start, requestOf(true), true, true, {}, std::nullopt, {"start"}, true},
        {"restart opening", Call::restart, requestOf(true), true, true, {}, std::nullopt, {"restart"}, true},
        {"start without opening",
         Call::start,
         requestOf(false),
         true,
         true,
         {},
         std::nullopt,
         {"start"},
         false},
        {"stop while off and locked",
         Call::stop,
         requestOf(false),
         false,
         false,
         {},
         std::nullopt,
         {"stop"},
         false},
        {"status while off and locked",
         Call::status,
         requestOf(true),
         false,
         false,
         {},
         std::nullopt,
         {},
         false},
        {"runtime busy",
         Call::start,
         requestOf(true),
         true,
         true,
         [] { throw MCPManagementError(Case::busy); },
         {{7, "The MCP operation limit was reached."}},
         {"start"},
         false},
        {"port held",
         Call::start,
         requestOf(true),
         true,
         true,
         [] { throw MCPManagerPortInUse("127.0.0.1:8787 is in use by a program of the user bob."); },
         {{0, "Quorvel management is unavailable: 127.0.0.1:8787 is in use by a program of the user bob."}},
         {"start"},
         false},
        {"runtime fails otherwise",
         Call::restart,
         requestOf(true),
         true,
         true,
         [] { throw std::runtime_error("port 8787 is taken"); },
         {{0, unavailable}},
         {"restart"},
         false},
    };
    // Runtime, service and list of opened links are new for each row, so no running state or
    // recorded call carries over from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRuntime runtime;
        runtime.failure = c.failure;
        std::vector<std::string> opened;
        // The callbacks are, in order, access, unlocked and open. They refer to the row and to the
        // list above, both of which outlive the service.
        MCPManagerControlService service(runtime,
                                         {[&] { return c.accessEnabled; }, [&] { return c.unlocked; },
                                          [&](const std::string& link) { opened.push_back(link); }});
        const auto result = service.handle(c.call, c.request);
        EXPECT_EQ(runtime.calls, c.runtimeCalls);
        // A link is expected only after a start or restart that succeeded with openPortal set. The
        // status row sets openPortal too and must open nothing, and a start that throws has no
        // link to open.
        EXPECT_EQ(opened, c.opened ? std::vector<std::string>{"http://127.0.0.1:8787/bootstrap#token"}
                                   : std::vector<std::string>{});
        if (c.error) {
            EXPECT_FALSE(result.data);
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->domain, "KeysteadBridge.MCPManagementError");
            EXPECT_EQ(result.error->code, c.error->first);
            // The text matters as much as the number: the held port and the general runtime error
            // both give 0, but the first carries its reason to the user while the second's own
            // message is withheld.
            EXPECT_EQ(result.error->localizedDescription(), c.error->second);
            // Reads the error back as a caller would, to show that the number survives the trip,
            // including 0.
            const auto read = MCPManagerControlService::readError(*result.error);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->first.number(), c.error->first);
        } else {
            EXPECT_FALSE(result.error);
            ASSERT_TRUE(result.data);
            // The answer must match the runtime after the call: running with its portal address
            // after a start, the default payload after a stop.
            EXPECT_EQ(decodeMCPManagerStatusPayload(json::parse(textOf(*result.data))), runtime.status());
        }
    }
}

// The folder and the opener a test captures what is opened with.
class PortalOpening : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testing::home() / "opening";
        fs::create_directories(root_);
        // The script names its captures after its own path, so they land beside it as
        // opener.arguments, opener.mode, opener.group and opener.page. The page is copied last;
        // once that capture exists, the arguments have been written.
        opener_ = root_ / "opener";
        // Each capture appears whole, for a test that sees it to read it
        // at once: a slow machine runs the opener after the test looked.
        std::ofstream(opener_) << "#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" > \"$0.arguments.new\"\n"
                                  "mv \"$0.arguments.new\" \"$0.arguments\"\n"
                                  "stat -c %a \"$1\" > \"$0.mode.new\" && mv \"$0.mode.new\" \"$0.mode\"\n"
                                  "stat -c %g \"$1\" > \"$0.group.new\" && mv \"$0.group.new\" \"$0.group\"\n"
                                  "cp \"$1\" \"$0.page.new\" && mv \"$0.page.new\" \"$0.page\"\n";
        // A newly written file is not executable, so the script could not be launched without
        // this. The stream above is a temporary, closed at the end of its statement and so before
        // anything runs the script.
        fs::permissions(opener_, fs::perms::owner_all);
    }

    // Takes the suffix of a capture, such as ".mode". A file that does not exist reads as an empty
    // string, so wait for it first.
    std::string captured(const char* what) const {
        std::ifstream file(opener_.string() + what);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Waits for a path to appear or, with present false, to vanish. It looks 600 times at 20 ms
    // intervals, about 12 seconds, before giving up.
    bool waitFor(const fs::path& path, bool present) const {
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (fs::exists(path) == present) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    fs::path root_;
    fs::path opener_;
};

TEST_F(PortalOpening, TheLinkReachesTheBrowserThroughAPageOfTheUsersAloneAndNeverAsAnArgument) {
    // Not created here, so the opener has to make it, and its mode is checked further down.
    const fs::path folder = root_ / "runtime";
    const std::string link = "http://127.0.0.1:8787/bootstrap#c4p4b1l1ty";
    {
        // 400 ms is how long a page is kept: long enough for the script to copy it, short enough
        // for the test to see it removed.
        MCPPortalOpener opener({folder, opener_, std::chrono::milliseconds(400)});
        // open() returns an error code, so false means it succeeded.
        ASSERT_FALSE(opener.open(link));
        ASSERT_TRUE(waitFor(opener_.string() + ".page", true));
        ASSERT_TRUE(waitFor(opener_.string() + ".mode", true));
        const std::string arguments = captured(".arguments");
        EXPECT_EQ(arguments.find("c4p4b1l1ty"), std::string::npos) << arguments;
        // The script prints one argument to a line, so everything before the first newline is the
        // path of the page.
        const fs::path page = arguments.substr(0, arguments.find('\n'));
        EXPECT_EQ(page.parent_path(), folder);
        EXPECT_EQ(captured(".mode"), "600\n");
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
        EXPECT_NE(captured(".page").find("location.replace(\"http://127.0.0.1:8787/bootstrap#c4p4b1l1ty\")"),
                  std::string::npos)
            << captured(".page");
        // Kept only for a while.
        EXPECT_TRUE(waitFor(page, false));

        // Nothing but a loopback web address is opened.
        fs::remove(opener_.string() + ".arguments");
        // These vary the scheme, the host and the form: a local file, another host, a script, a
        // loopback address with a blank in it, and nothing at all.
        for (const char* refused : {"file:///etc/passwd", "http://example.com:8787/", "javascript:alert(1)",
                                    "http://127.0.0.1:8787/ two", ""}) {
            EXPECT_EQ(opener.open(refused), std::make_error_code(std::errc::invalid_argument)) << refused;
        }
        // The opener runs as a separate process, so its absence straight after the call would
        // prove nothing. The earlier capture was removed above, so a file found now would come
        // from a refused link.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(fs::exists(opener_.string() + ".arguments"));

        // A page still kept goes with the opener.
        ASSERT_FALSE(MCPPortalOpener({folder, opener_, std::chrono::hours(1)}).open(link));
    }
    // The last page was to be kept for an hour, so an empty folder here means that destroying the
    // opener removed it early.
    EXPECT_TRUE(fs::is_empty(folder));
}

// The app runs with the install's group: the page it makes for the browser
// is still the user's, group and all.
TEST_F(PortalOpening, ThePageHasTheUsersOwnGroupUnderTheInstallsGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take another effective group";
    }
    const fs::path folder = root_ / "runtime";
    fs::create_directories(folder);
    // The real group, which setegid leaves alone. A new file normally takes the effective group,
    // so without extra care the page would belong to 65534.
    const gid_t own = ::getgid();
    ASSERT_EQ(::setegid(65534), 0);
    {
        MCPPortalOpener opener({folder, opener_, std::chrono::seconds(60)});
        const auto opened = opener.open("http://127.0.0.1:8787/bootstrap#g");
        // Put back before the result is checked: a failed ASSERT leaves the test at once, and the
        // remaining tests would then run under the other group.
        ASSERT_EQ(::setegid(own), 0);
        ASSERT_FALSE(opened);
        ASSERT_TRUE(waitFor(opener_.string() + ".group", true));
        EXPECT_EQ(captured(".group"), std::to_string(own) + "\n");
    }
    ASSERT_EQ(::getegid(), own);
}

TEST(PortalRedirectPage, NoLinkCanEndTheScriptOrLeaveTheString) {
    // The first link tries to close the script element, the second to close the string and call
    // something else, the third to begin an HTML comment.
    for (const std::string& link : {std::string("http://127.0.0.1:8787/</script><script>alert(1)</script>"),
                                    std::string("http://127.0.0.1:8787/\");alert(1);(\""),
                                    std::string("http://127.0.0.1:8787/'&<!--")}) {
        const std::string page = MCPPortalOpener::redirectPage(link);
        SCOPED_TRACE(page);
        // First and last occurrence being the same means there is no second one, so the link has
        // added no tag of its own.
        EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
        EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
        EXPECT_EQ(page.find("<!--"), std::string::npos);
        // 18 is the length of the searched text up to and including its opening quote, so start is
        // the link's first character. What lies between start and end is the link as written into
        // the script, where a bare quote would end the string.
        const auto start = page.find("location.replace(\"") + 18;
        const auto end = page.find("\");</script>");
        EXPECT_EQ(page.substr(start, end - start).find('"'), std::string::npos);
    }
}

// What the app supplies to its runtime, with no bridge to reach.
TEST(MCPManagerServiceSupply, AccessNeedsTheSettingAndAnUnlockedAppAndWithoutAWindowNothingIsConfirmed) {
    // The service is given an executable under bin here, and the portal page is looked up under
    // share of the same prefix. Nothing exists there yet.
    const fs::path prefix = testing::home() / "prefix";
    platform::XPCRuntime xpc;
    MCPManagerService service({.runtime = xpc,
                               .executable = prefix / "bin/quorvel-app",
                               .opener = {testing::home() / "pages", "/bin/true"}});
    // Taken once, before the settings change. The functions must therefore look at the current
    // state on each call, not at the state when they were handed out.
    auto supplied = service.dependencies();

    // Opens the suite the access settings are kept in, so that the service sees what the test
    // writes.
    platform::UserDefaults settings{std::string(MCPAccessSettings::suiteName)};
    // The order matters: the last row leaves the setting off and the app locked, and the checks
    // after the loop build on the switch being off.
    const struct {
        bool setting;
        bool unlocked;
        bool enabled;
    } access[] = {{false, true, false}, {true, false, false}, {true, true, true}, {false, false, false}};
    for (const auto& c : access) {
        ASSERT_FALSE(MCPAccessSettings::setEnabled(c.setting, settings));
        service.setUnlocked(c.unlocked);
        EXPECT_EQ(supplied.mcpAccessEnabled(), c.enabled) << c.setting << c.unlocked;
    }
    // Locking stops the runtime; the skeleton of a stopped one says so.
    EXPECT_EQ(service.runtime().status().state, MCPManagerRunState::stopped);

    // A missing page gives this placeholder instead of an error.
    EXPECT_EQ(supplied.portalDocument(), "<h1>MCP portal assets are missing</h1>");
    fs::create_directories(prefix / "share/quorvel");
    std::ofstream(prefix / "share/quorvel/mcp-manager.html") << "<p>portal</p>\r\n";
    // The same supplied function now returns the new file, so the earlier miss was not remembered.
    // The carriage return is dropped: "\r\n" comes back as "\n".
    EXPECT_EQ(supplied.portalDocument(), "<p>portal</p>\n");

    // Gives the kind of a management error, or nothing if the call went through. An exception of
    // another type is not caught and fails the test.
    const auto refusedWith = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const MCPManagementError& error) {
            return std::optional(error.kind());
        }
        return std::optional<Case>();
    };
    // Without workspaces or a vault handed in there is nothing to list or
    // offer; with the switch off nothing is prepared.
    const MCPRegistrySnapshot registry = supplied.registrySnapshot();
    EXPECT_TRUE(registry.servers.empty());
    EXPECT_TRUE(registry.workspaces.empty());
    // Even an empty registry carries a revision of full length.
    EXPECT_EQ(registry.revision.size(), 64U);
    EXPECT_EQ(refusedWith([&] { (void)supplied.prepareOperation({}); }), Case::mcpAccessDisabled);
    EXPECT_TRUE(supplied.credentialOptions().empty());
    EXPECT_EQ(refusedWith([&] { (void)supplied.listGrants(); }), Case::unavailable);
    EXPECT_EQ(refusedWith([&] { (void)supplied.httpAuthority({MCPHTTPAuthorityCommand::Snapshot{}}); }),
              Case::unavailable);
    // With no window to ask in, the answer is no, not an error.
    EXPECT_FALSE(supplied.confirmOperation({}));
    EXPECT_FALSE(supplied.openAccessCenter());
    EXPECT_TRUE(supplied.managementAudit);
    // Without a bridge the journal cannot take the event.
    EXPECT_EQ(refusedWith([&] { supplied.managementAudit->record(MCPManagementAuditEvent{}); }),
              Case::auditUnavailable);
    const auto page = supplied.loadHTTPActivity({});
    EXPECT_TRUE(page.records.empty());

    // The app's own changes: refused while locked, and with the switch off
    // unless they revoke; asked in no window, they end denied.
    MCPManagementOperationRequest revoke;
    revoke.kind = MCPManagementOperationKind::revoke;
    revoke.grantID = platform::Uuid::random();
    revoke.transport = MCPUpstreamTransport::streamableHTTP;
    // A change that does not revoke, to contrast with the request above under the same switch.
    const MCPManagementOperationRequest catalog(MCPManagementOperationKind::catalog, "s1");
    service.setUnlocked(false);
    // The lock holds for revoking too, although the access switch does not.
    EXPECT_EQ(refusedWith([&] { (void)service.applyFromApp(revoke); }), Case::denied);
    service.setUnlocked(true);
    EXPECT_EQ(refusedWith([&] { (void)service.applyFromApp(catalog); }), Case::mcpAccessDisabled);
    // Denial has two forms: while locked the call throws, but here the request was taken up and
    // never confirmed, so it returns a view whose state is denied.
    const MCPManagementOperationView asked = service.applyFromApp(revoke);
    EXPECT_EQ(asked.kind, MCPManagementOperationKind::revoke);
    EXPECT_EQ(asked.state, MCPManagementOperationView::State::denied);
    EXPECT_EQ(asked.preview,
              "Revoke MCP grant " + revoke.grantID->uppercaseString() + ". New calls require admission.");
}

// The listener with a recording runtime behind it, and the test program
// that makes one call of the protocol as a given user.
class MCPManagerControlEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        // Access and unlocked are always true here and opening does nothing, so a refusal in these
        // tests comes from the listener or the layer below it, not from the service's conditions.
        service_ = std::make_unique<MCPManagerControlService>(
            runtime_, MCPManagerControlService::Conditions{[] { return true; }, [] { return true; },
                                                           [](const std::string&) {}});
        listener_ = std::make_unique<MCPManagerControlListener>(xpc_, *service_,
                                                                [this](const platform::XPCPeer& peer) {
                                                                    (void)peer;
                                                                    ++peersLookedAt_;
                                                                    return admits_.load();
                                                                });
        // The endpoint is read after start(), which creates the socket and the nonce; a stopped
        // listener has none.
        ASSERT_FALSE(listener_->start());
        const auto endpoint = listener_->endpoint();
        ASSERT_TRUE(endpoint);
        endpoint_ = *endpoint;
    }

    // Writes the high half of each byte first, so 0xa7 becomes "a7" and a 32-byte nonce becomes 64
    // digits.
    static std::string hex(const SecretBytes& bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (const auto byte : bytes.span()) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }

    // The client takes its arguments by position: socket path, nonce in hex, method.
    platform::ProcessLaunch call(const std::string& method, const std::string& nonce) const {
        return {.executable = testing::built("Quorvel/quorvel-test-mcp-control-client"),
                .arguments = {endpoint_.socketPath, nonce, method}};
    }

    // The client exits with 0 even when its call is refused, since it prints the refusal as its
    // output. Another status means that the client itself failed.
    std::string output(platform::ProcessLaunch launch) const {
        const auto result = testing::run(std::move(launch));
        EXPECT_EQ(result.termination.status, 0) << result.standardError;
        return result.standardOutput;
    }

    // The order of these members matters: the listener refers to the service and the service to
    // the runtime, and reverse destruction takes the listener down before both.
    platform::XPCRuntime xpc_;
    RecordingRuntime runtime_;
    std::unique_ptr<MCPManagerControlService> service_;
    std::unique_ptr<MCPManagerControlListener> listener_;
    MCPManagerEndpoint endpoint_;
    // The answer of the admission callback. Atomic, as the test changes it while the listener is
    // running.
    std::atomic<bool> admits_ = true;
    std::atomic<int> peersLookedAt_ = 0;
};

TEST_F(MCPManagerControlEndpoint, OnlyAnAdmittedPeerCarryingThisStartsNonceIsHeard) {
    const auto socket = fs::path(endpoint_.socketPath);
    EXPECT_EQ(socket.parent_path().filename(), "quorvel");
    EXPECT_EQ(fs::status(socket.parent_path()).permissions() & fs::perms::mask, fs::perms::owner_all);

    // Shows first that the right nonce gets an answer, so the refusals below can be put down to
    // the nonce.
    EXPECT_EQ(output(call("status::", hex(endpoint_.nonce))),
              "data: " + json::dump(encodeMCPManagerStatusPayload(runtime_.status())) + "\n");

    SecretBytes wrong = endpoint_.nonce;
    // Flips the lowest bit of the last byte, so a comparison that stopped short of the whole nonce
    // would let it pass.
    wrong.mutableSpan()[31] ^= 1;
    // The last one is a true prefix, one byte short: 62 of the 64 digits.
    for (const std::string& nonce : {hex(wrong), std::string("-"), hex(endpoint_.nonce).substr(0, 62)}) {
        SCOPED_TRACE(nonce);
        // Ended at its greeting, or refused unread if its call came first.
        const auto said = output(call("start::", nonce));
        EXPECT_TRUE(said.starts_with("error: app.quorvel.xpc ") ||
                    said == "error: KeysteadBridge.MCPManagementError 2 " +
                                std::string(MCPManagerControlListener::restrictedMessage) + "\n")
            << said;
    }
    // The refused calls were starts because a start is recorded; a status call that slipped
    // through would leave no trace here.
    EXPECT_TRUE(runtime_.calls.empty());

    // Now the nonce is right and the callback says no, so the answer is the listener's own
    // message.
    admits_ = false;
    EXPECT_EQ(output(call("start::", hex(endpoint_.nonce))),
              "error: KeysteadBridge.MCPManagementError 2 " +
                  std::string(MCPManagerControlListener::restrictedMessage) + "\n");
    EXPECT_TRUE(runtime_.calls.empty());

    // A new start is a new nonce, and the old socket is gone.
    admits_ = true;
    // Starting again without a stop replaces the endpoint. From here on endpoint_ still describes
    // the old one, so the checks use renewed.
    ASSERT_FALSE(listener_->start());
    const auto renewed = listener_->endpoint();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->nonce, endpoint_.nonce);
    EXPECT_FALSE(fs::exists(socket));
    listener_->stop();
    EXPECT_FALSE(listener_->endpoint());
    EXPECT_FALSE(fs::exists(renewed->socketPath));
}

TEST_F(MCPManagerControlEndpoint, AnotherUserIsTurnedAwayEvenWithTheNonce) {
    std::optional<testing::PlainUserRoot> plainRoot;
    // A returned text is the reason why no other user can be used on this machine, and the test is
    // skipped with it.
    if (const auto why = testing::preparePlainUserRun(plainRoot, "quorvel-mcp-control", {"setpriv"})) {
        GTEST_SKIP() << *why;
    }
    // Open the way to the socket, so that only the listener stands between
    // the other user and the manager.
    const fs::path socket = endpoint_.socketPath;
    fs::permissions(socket, fs::perms::all, fs::perm_options::add);
    // Reaching a socket needs search permission on each folder above it. The loop adds that alone,
    // without the right to list, from the socket's folder up to but not including the root.
    for (fs::path folder = socket.parent_path(); folder != folder.root_path();
         folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    }
    // Passes the true nonce, so that the user is the one thing wrong with this call.
    const auto asUser = plainRoot->asUser(testing::built("Quorvel/quorvel-test-mcp-control-client"),
                                          {endpoint_.socketPath, hex(endpoint_.nonce), "start::"});
    const auto said = output(asUser);
    // The error's domain shows who refused: the listener's own refusal would read
    // KeysteadBridge.MCPManagementError 2.
    EXPECT_TRUE(said.starts_with("error: app.quorvel.xpc ")) << said;
    EXPECT_TRUE(runtime_.calls.empty());
    // Refused by the layer before the listener's own check looked.
    EXPECT_EQ(peersLookedAt_, 0);
}

} // namespace
} // namespace quorvel
