/*
 * Checks how the process asking for a signature is identified and described to the person who
 * approves it. The first tests feed argument lists, configuration text and hand-built requesters
 * to the parsing and wording functions and compare exact results. The decision test then checks
 * the values derived from each kind of answer and which answers a request accepts. The last
 * fixture runs the whole path: script opens a terminal, a shell in it starts ssh, ssh asks the
 * agent for a signature, and the approval request recorded by the agent is inspected.
 */
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHRequesterInspector.hpp"

#include "KeysteadBridge/SSHAgent/SSHAgentApprovalCopy.hpp"

#include "TestSupport/SSHServer/SSHServerProcess.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Each row pairs a full argument list, program name included, with the host expected from it, or
// with nullopt when there is no destination.
TEST(SSHRequesterTargetHost, IsTheDestinationAfterItsOptions) {
    // The user part ends at the last "@", so "user@a@b" gives "b". An option that takes a value
    // must swallow the next word: in "-vp 2222 buildhost" the v stands alone and the p takes 2222,
    // otherwise 2222 would pass for the host. Words after the destination belong to the remote
    // command, as "uptime" does.
    const std::vector<std::pair<Strings, std::optional<std::string>>> cases = {
        {{"ssh", "-p", "2222", "-o", "BatchMode=yes", "git@buildhost"}, "buildhost"},
        {{"ssh", "-p2222", "buildhost"}, "buildhost"},
        {{"ssh", "user@a@b"}, "b"},
        {{"ssh", "-v"}, std::nullopt},
        {{"ssh"}, std::nullopt},
        {{"ssh", "-i", "key", "-J", "jump", "-l", "me", "host", "uptime"}, "host"},
        // Read as OpenSSH reads them: grouped letters, a value joined or
        // apart, -B's value, "--", ssh:// destinations.
        {{"ssh", "-vp", "2222", "buildhost"}, "buildhost"},
        {{"ssh", "-qoBatchMode=yes", "buildhost"}, "buildhost"},
        {{"/usr/bin/ssh", "-B", "eth0", "buildhost"}, "buildhost"},
        {{"ssh", "--", "git@buildhost", "-p", "2222"}, "buildhost"},
        {{"ssh", "ssh://git@buildhost:2222/"}, "buildhost"},
        {{"ssh", "ssh://[::1]:2222"}, "::1"},
        // Only OpenSSH's client names a destination: a key file or a
        // signing namespace is none.
        {{"ssh-add", "-T", "deploy.pub"}, std::nullopt},
        {{"/usr/bin/ssh-keygen", "-Y", "sign", "-n", "file", "data"}, std::nullopt},
        {{"python3", "-", "buildhost"}, std::nullopt},
    };
    for (const auto& [arguments, host] : cases) {
        // Rows carry no name, so a failure prints the last argument to tell them apart.
        EXPECT_EQ(SSHRequesterInspector::targetHost(arguments), host) << arguments.back();
    }
}

TEST(SSHRequesterProbe, OnlyABatchModeClientWithoutTerminalForwardingOrProxyIsAProbe) {
    // The smallest text that counts as a probe, plus an unrelated port line that must not matter.
    // Rows below change it by appending a line or are written out with one setting missing or
    // altered.
    const std::string probe = "hostname github.com\nsessiontype default\nrequesttty false\n"
                              "forkafterauthentication no\nbatchmode yes\nport 22\n";
    // A repeated key is refused even when both values agree, as the second "batchmode yes" shows.
    // A missing hostname or batchmode line is refused too, and "requesttty auto" is not taken for
    // "false". Leading blanks before a key are tolerated.
    const std::vector<std::pair<std::string, bool>> cases = {
        {probe, true},
        {"  " + probe, true},
        {probe + "proxyjump jump\n", false},
        {probe + "localforward 80 x:80\n", false},
        {probe + "batchmode yes\n", false},
        {"sessiontype default\nrequesttty false\nforkafterauthentication no\nbatchmode yes\n", false},
        {"hostname h\nsessiontype default\nrequesttty auto\nforkafterauthentication no\nbatchmode yes\n",
         false},
        {"hostname h\nsessiontype default\nrequesttty false\nforkafterauthentication no\n", false},
    };
    for (const auto& [configuration, isProbe] : cases) {
        EXPECT_EQ(SSHRequesterInspector::isConnectivityProbeConfiguration(configuration), isProbe)
            << configuration;
    }
}

TEST(SSHAgentApprovalCopy, GitOperationsAgentsPluginsAndProbesAreRecognised) {
    // The program is matched by its file name, so a full path to git counts and "gitx" does not.
    // Subcommands that do not talk to a remote, such as status, give nullopt.
    const std::vector<std::pair<Strings, std::optional<std::string>>> git = {
        {{"git", "-C", "repo", "push"}, "git push"},
        {{"git", "-C", "push"}, "git push"},
        {{"git", "-c", "name=value", "fetch"}, "git fetch"},
        {{"git", "--git-dir=x", "clone"}, "git clone"},
        {{"git", "--", "pull"}, "git pull"},
        {{"/usr/bin/git", "ls-remote"}, "git ls-remote"},
        {{"git", "status"}, std::nullopt},
        {{"gitx", "push"}, std::nullopt},
    };
    for (const auto& [arguments, operation] : git) {
        EXPECT_EQ(sshClientGitRemoteKind(arguments), operation) << arguments.back();
    }

    // The first argument is a process name and the second an optional platform identifier. The
    // identifier decides when it is known, which is how a generic "node" gets an agent's name; an
    // unknown one falls back to the process name. An ".exe" ending and an underscore are also
    // coped with.
    EXPECT_EQ(agentToolDisplayName("claude", std::nullopt), "Claude Code");
    EXPECT_EQ(agentToolDisplayName("node", "claude-code"), "Claude Code");
    EXPECT_EQ(agentToolDisplayName("node", "unknown"), "node");
    EXPECT_EQ(agentToolDisplayName("Cursor_Agent", std::nullopt), "Cursor Agent");
    EXPECT_EQ(agentToolDisplayName("agy.exe", std::nullopt), "Antigravity CLI");
    // A plugin host is recognised either by its process name alone or by an extension host
    // argument, so one of the two is enough.
    EXPECT_TRUE(SSHAgentApprovalCopy::isIDEPluginHost("Cursor Helper (Plugin)", {}));
    EXPECT_TRUE(SSHAgentApprovalCopy::isIDEPluginHost("code", {"code", "--type=extensionHost"}));
    EXPECT_EQ(SSHAgentApprovalCopy::pluginDescription("Cursor Helper (Plugin)"), "A Cursor plugin");
    EXPECT_EQ(SSHAgentApprovalCopy::pluginDescription("Code Helper (Plugin)"), "A VS Code plugin");
    // The caller chain starts with the client and goes on to its parents, each given as name, path
    // and arguments. A plugin host among the parents supplies display text but no agent platform,
    // hence the nullopt.
    EXPECT_EQ(describeSSHAgentCaller(
                  {{"ssh", "/usr/bin/ssh", {"ssh"}}, {"Code Helper (Plugin)", std::nullopt, {}}}),
              (SSHAgentApprovalCopy::PromptAttribution{std::nullopt, "A VS Code plugin"}));

    using Option = std::optional<std::pair<std::string, std::string>>;
    // The key is lower-cased and the value is kept. Blanks around the option and a doubled "=" are
    // dropped, so " ConnectTimeout==5 " becomes "connecttimeout" and "5". A key without a value is
    // no option at all.
    EXPECT_EQ(SSHAgentApprovalCopy::parseSSHOption("BatchMode yes"), Option({"batchmode", "yes"}));
    EXPECT_EQ(SSHAgentApprovalCopy::parseSSHOption(" ConnectTimeout==5 "), Option({"connecttimeout", "5"}));
    EXPECT_EQ(SSHAgentApprovalCopy::parseSSHOption("BatchMode"), std::nullopt);

    // The accepted form: no terminal, batch mode, and one Git host as the only destination.
    const Strings probe = {"ssh", "-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "git@github.com"};
    // The refused rows in turn leave out -T, switch batch mode off, add -v, name a second
    // destination, end in an -o without its value, and use a host that is not accepted as a Git
    // host.
    const std::vector<std::pair<Strings, bool>> probes = {
        {probe, true},
        {{"ssh", "-o", "BatchMode=yes", "git@github.com"}, false},
        {{"ssh", "-T", "-oBatchMode=no", "git@github.com"}, false},
        {{"ssh", "-T", "-v", "-o", "BatchMode=yes", "git@github.com"}, false},
        {{"ssh", "-T", "-o", "BatchMode=yes", "git@github.com", "git@gitlab.com"}, false},
        {{"ssh", "-T", "-o", "BatchMode=yes", "git@github.com", "-o"}, false},
        {{"ssh", "-T", "-o", "BatchMode=yes", "git@example.com"}, false},
    };
    for (const auto& [arguments, isProbe] : probes) {
        EXPECT_EQ(SSHAgentApprovalCopy::isBatchModeGitProbe(arguments), isProbe) << arguments.back();
    }
    // The same ssh command counts as an agent's probe when a known agent is its parent, and not
    // when the parent is a plain shell.
    EXPECT_TRUE(SSHAgentApprovalCopy::isAgentSSHProbe(
        {{"ssh", "/usr/bin/ssh", probe}, {"claude", std::nullopt, {}}}));
    EXPECT_FALSE(
        SSHAgentApprovalCopy::isAgentSSHProbe({{"ssh", "/usr/bin/ssh", probe}, {"bash", std::nullopt, {}}}));
}

TEST(SSHAgentApprovalCopy, ThePromptNamesRequesterKeyHostAndChain) {
    // A requester with no processes and no agent name still needs a subject for the sentence. An
    // empty agent name must behave like a missing one, or the prompt would begin with nothing.
    SSHAgentRequester requester;
    EXPECT_EQ(SSHAgentApprovalCopy::quotedRequesterName(requester), "\"An application\"");
    requester.agentDisplayName = "";
    EXPECT_EQ(SSHAgentApprovalCopy::quotedRequesterName(requester), "\"An application\"");

    requester.peer = SSHAgentProcessRef{41, "ssh", "/usr/bin/ssh"};
    requester.instigator = SSHAgentProcessRef{40, "git", "/usr/bin/git"};
    // Ancestry runs from the client outwards to its oldest known parent. The prompt prints it the
    // other way round, so PIDs 41, 40, 39 appear as bash, git, ssh.
    requester.ancestry = {*requester.peer, *requester.instigator, {39, "bash", "/usr/bin/bash"}};
    requester.targetHost = "buildhost";
    requester.sourceOperation = "git push";
    requester.agentDisplayName.reset();
    // The whole text is compared because line order matters to the reader: subject, key, host and
    // operation first, then the reason for local approval, the client and the chain.
    EXPECT_EQ(
        SSHAgentApprovalCopy::approvalMessage("deploy", requester, SSHJITLocalOnlyReason::unverifiedHost),
        "\"git\" wants to use SSH key \"deploy\" for buildhost via git push.\n"
        "Local approval only: Quorvel could not verify the signed host binding against known_hosts.\n"
        "Requested by: ssh (PID 41, /usr/bin/ssh)\n"
        "Parent chain: bash \u2192 git \u2192 ssh");
    // The line breaks at both ends of the searched text prove that the reason stands on a line of
    // its own.
    EXPECT_NE(
        SSHAgentApprovalCopy::approvalMessage("deploy", requester, SSHJITLocalOnlyReason::forwardedConnection)
            .find("\nLocal approval only: forwarded SSH-agent connections cannot use remote or reusable "
                  "approval.\n"),
        std::string::npos);

    // A shell that started the client is no requester of its own: the
    // client is named.
    requester.instigator = requester.ancestry[2];
    EXPECT_TRUE(SSHAgentApprovalCopy::approvalMessage("deploy", requester, std::nullopt)
                    .starts_with("\"ssh\" wants to use SSH key \"deploy\""));
    // Shell names are matched without regard to case, so "DASH" is passed over in favour of the
    // client just as "bash" was.
    requester.instigator = SSHAgentProcessRef{38, "DASH", "/usr/bin/dash"};
    EXPECT_EQ(SSHAgentApprovalCopy::quotedRequesterName(requester), "\"ssh\"");
    EXPECT_EQ(SSHAgentApprovalCopy::requestingProcessName(requester), "ssh");
    requester.peer.reset();
    // With no client known, the shell is the best name left and is used after all.
    EXPECT_EQ(SSHAgentApprovalCopy::requestingProcessName(requester), "DASH");
    requester.peer = SSHAgentProcessRef{41, "ssh", "/usr/bin/ssh"};

    requester.agentDisplayName = "Claude Code";
    // A chain of one process says no more than the "Requested by" line, so the "Parent chain" line
    // is expected to vanish.
    requester.ancestry.resize(1);
    // Without a path the process name takes its place in the brackets, giving "(PID 41, ssh)".
    requester.peer->path.reset();
    // An agent's display name appears without quotes, unlike a process name. The closing sentence
    // about the Git remote depends on sourceOperation, which the next step clears.
    EXPECT_EQ(SSHAgentApprovalCopy::approvalMessage("deploy", requester, std::nullopt),
              "Claude Code wants to use SSH key \"deploy\" for buildhost via git push.\n"
              "Requested by: ssh (PID 41, ssh)\n"
              "SSH is required to authenticate this Git remote.");
    // A plain ssh to a host is no Git remote.
    requester.sourceOperation.reset();
    EXPECT_EQ(SSHAgentApprovalCopy::approvalMessage("deploy", requester, std::nullopt),
              "Claude Code wants to use SSH key \"deploy\" for buildhost.\n"
              "Requested by: ssh (PID 41, ssh)");
    // The display name alone is enough to bring in the closing sentence about plugins; nothing
    // else in the requester has changed.
    requester.agentDisplayName = "A Cursor plugin";
    EXPECT_EQ(SSHAgentApprovalCopy::approvalMessage("deploy", requester, std::nullopt),
              "A Cursor plugin wants to use SSH key \"deploy\" for buildhost.\n"
              "Requested by: ssh (PID 41, ssh)\n"
              "This request came from an IDE plugin or extension host, not an interactive agent command.");
}

// One table pairs each kind of decision with the values derived from it. The rest checks expiry,
// audit codes and which decisions a request accepts.
TEST(SSHAgentApprovalDecision, DerivedValuesFollowTheCase) {
    using Decision = SSHAgentApprovalDecision;
    const auto approvalID = platform::Uuid::random();
    // A fixed time lets the expiry below be compared exactly.
    const platform::Date at{std::chrono::seconds(1800000000)};
    // The two sources differ in kind, and that alone separates the labels "ssh-local" and
    // "ssh-remote" for prompted approvals.
    const SSHJITApprovalSource local{SSHJITApprovalSourceKind::macPanel, std::nullopt, std::nullopt};
    const SSHJITApprovalSource phone{SSHJITApprovalSourceKind::pairedIPhone, platform::Uuid::random(),
                                     ByteString(32, 1)};
    struct Case {
        Decision decision;
        std::string_view label;
        std::optional<SSHJITApprovalMode> mode;
        std::optional<SSHJITAuthorizationBasis> basis;
        bool approved;
    };
    using Mode = SSHJITApprovalMode;
    using Basis = SSHJITAuthorizationBasis;
    // The first two rows are also used by index further down, so the single approval must stay
    // first and the session approval second.
    const std::vector<Case> cases = {
        {{Decision::ApprovedOnce{approvalID, phone, at}},
         "ssh-remote",
         Mode::once,
         Basis::promptedApproval,
         true},
        {{Decision::ApprovedForSession{approvalID, local, 60, at, 5}},
         "ssh-local",
         Mode::session,
         Basis::promptedApproval,
         true},
        {{Decision::ApprovedFromSSHJITGrant{approvalID, local}},
         "ssh-jit",
         Mode::session,
         Basis::sshJITReuse,
         true},
        {{Decision::Approved{}}, "biometric", std::nullopt, std::nullopt, true},
        {{Decision::ApprovedFromSession{}}, "ssh-session", Mode::session, Basis::legacySSHSession, true},
        {{Decision::ApprovedByKeyPolicy{}}, "key-policy", std::nullopt, Basis::keyPolicy, true},
        {{Decision::ApprovedByAutomation{}}, "automation", std::nullopt, Basis::automation, true},
        {{Decision::Denied{}}, "denied", std::nullopt, std::nullopt, false},
        {{Decision::Cancelled{}}, "cancelled", std::nullopt, std::nullopt, false},
        {{Decision::QueueFull{}}, "queue-full", std::nullopt, std::nullopt, false},
        {{Decision::TimedOut{}}, "timed-out", std::nullopt, std::nullopt, false},
    };
    for (const auto& entry : cases) {
        // Adds the label to failure messages, since four checks share one loop.
        SCOPED_TRACE(entry.label);
        EXPECT_EQ(entry.decision.approvedByLabel(), entry.label);
        EXPECT_EQ(entry.decision.approvalMode(), entry.mode);
        EXPECT_EQ(entry.decision.authorizationBasis(), entry.basis);
        EXPECT_EQ(entry.decision.isApproved(), entry.approved);
    }
    EXPECT_FALSE(cases[0].decision.sessionExpiresAt());
    // The session row was built with a duration of 60 seconds, so it ends at 1800000060. A single
    // approval has no end, as the line above checks.
    EXPECT_EQ(cases[1].decision.sessionExpiresAt(), at + std::chrono::seconds(60));
    EXPECT_EQ(cases[0].decision.approvalID(), approvalID);
    // The flag tells whether automation policy stood behind the refusal; with it a denial is
    // recorded as a policy denial. A timeout has its own event and reason.
    EXPECT_EQ(Decision{Decision::Denied{}}.auditEventAndReason(true),
              std::pair(SSHJITAuditEvent::requestRejected, SSHJITAuditReasonCode::automationPolicyDenied));
    EXPECT_EQ(Decision{Decision::TimedOut{}}.auditEventAndReason(false),
              std::pair(SSHJITAuditEvent::expired, SSHJITAuditReasonCode::expired));

    // A session approval fits only a session-based key, within the offer.
    SSHAgentApprovalRequest request{.requestID = approvalID,
                                    .keyID = approvalID,
                                    .keyName = "deploy",
                                    .approvalPolicy = SSHKeyApprovalPolicy::sessionBased,
                                    .offeredSessionDuration = 600,
                                    .requestIsActive = [] { return true; }};
    // Varies the duration alone, so the answers below depend on it and on the request's policy and
    // offer.
    const auto session = [&](double duration) {
        return Decision{Decision::ApprovedForSession{approvalID, local, duration, at, 0}};
    };
    // The offer of 600 seconds is inclusive: 600 fits, 601 does not, and 0 is no session at all.
    EXPECT_TRUE(request.accepts(session(600)));
    EXPECT_FALSE(request.accepts(session(601)));
    EXPECT_FALSE(request.accepts(session(0)));
    // A single approval needs no session offer.
    EXPECT_TRUE(request.accepts(cases[0].decision));
    // The copy differs in its callback alone, and the two must still compare equal:
    // requestIsActive takes no part in equality.
    auto other = request;
    other.requestIsActive = [] { return false; };
    EXPECT_EQ(other, request);
    // The 60 seconds would fit the offer, so the policy is what refuses them. Below, the policy is
    // put back and the offer removed, which must refuse them as well.
    request.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    EXPECT_FALSE(request.accepts(session(60)));
    request.approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    request.offeredSessionDuration.reset();
    EXPECT_FALSE(request.accepts(session(60)));
}

// A real ssh, typed into bash in a pseudo-terminal, logs in through a real
// sshd (started by ssh itself on its standard streams) with a vault key:
// the agent's approval request names it as the person would see it.
class SSHRequesterOfARealClient : public ::testing::Test {
protected:
    // A skip or failure here returns from SetUp and keeps the test body from running, so the tests
    // may rely on the tools, the keys and a started listener.
    void SetUp() override {
        for (const char* tool : {"ssh", "ssh-keygen", "script"}) {
            if (!platform::findExecutable(tool)) {
                GTEST_SKIP() << "needs " << tool;
            }
        }
        if (!fs::exists(sshd_)) {
            GTEST_SKIP() << "needs " << sshd_;
        }
        // Unlike a missing tool, this is a failure and not a skip.
        if (const auto why = testing::preparePrivilegeSeparation()) {
            FAIL() << *why;
        }
        fs::create_directories(folder_);
        const auto hostKey = testing::generateKey(folder_, "hostkey", "ed25519");
        key_ = testing::generateKey(folder_, "deploy", "ed25519");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on disk before sshd opens it.
        std::ofstream(folder_ / "authorized_keys") << key_.publicKeyText;
        // StrictModes is off because sshd would otherwise check the ownership and modes of the
        // folders leading to authorized_keys, which here lie in a temporary directory. Passwords
        // are off so that the key is what has to let the client in.
        std::ofstream(folder_ / "sshd_config")
            << "HostKey " << hostKey.privateKey.string() << "\n"
            << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string()
            << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
               "KbdInteractiveAuthentication no\nPermitRootLogin "
               "prohibit-password\nLogLevel QUIET\n";
        agent_.vault.add(key_, platform::floorToWholeSeconds(std::chrono::system_clock::now()));
        ASSERT_FALSE(agent_.listener.start("Listener"));
    }

    // The login name is the current user's, since an sshd started without root can log in nobody
    // else. "-F /dev/null" keeps personal ssh settings out. Host and port need not exist, because
    // signThrough() supplies a ProxyCommand that replaces the network connection.
    std::vector<std::string> sshArguments() const {
        const passwd* user = ::getpwuid(::geteuid());
        return {"-F", "/dev/null", "-p", "2222",
                std::string(user != nullptr ? user->pw_name : "root") + "@buildhost.test"};
    }

    // What ssh resolves for the same destination.
    std::string resolvedHostName() const {
        // "-G" makes ssh print its resolved settings and exit. It has to go in front, because
        // words after the destination would be taken as a remote command.
        auto arguments = sshArguments();
        arguments.insert(arguments.begin(), "-G");
        const auto resolved = testing::runTool("ssh", arguments);
        std::istringstream lines(resolved.standardOutput);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("hostname ")) {
                // Skips the nine characters of "hostname ". If no such line appears the result is
                // empty, which fails the caller's comparison.
                return line.substr(9);
            }
        }
        return {};
    }

    // Runs ssh from `shell` inside `script`'s pseudo-terminal; the request
    // the agent passed on for approval.
    SSHAgentApprovalRequest signThrough(const fs::path& shell) {
        // The sshd command contains blanks, so the whole ProxyCommand option is put in single
        // quotes to reach ssh as one word. "-i" lets sshd talk over its standard streams, which
        // ssh connects to itself.
        std::string command = "/usr/bin/ssh -o IdentityAgent=" + agent_.listener.socketPath().string() +
                              " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                              " -o 'ProxyCommand=" +
                              sshd_.string() + " -i -f " + (folder_ / "sshd_config").string() + "'";
        for (const auto& argument : sshArguments()) {
            command += " " + argument;
        }
        // A second command keeps the shell from replacing itself with ssh.
        command += " true; true";
        // script runs the command through the program named in SHELL, which is how the caller
        // picks ssh's parent. Its typescript goes to /dev/null.
        const auto ran = testing::runTool(
            "script", {"-qec", command, "/dev/null"},
            {"SHELL=" + shell.string(), "SSH_AUTH_SOCK=" + agent_.listener.socketPath().string()});
        // The exit status of the run is not checked: what matters is the request the agent
        // recorded. With none recorded, an empty request is returned after the failure is noted,
        // so front() is not called on an empty list.
        const auto requests = agent_.approvals.requests();
        EXPECT_FALSE(requests.empty()) << ran.standardOutput << ran.standardError;
        return requests.empty() ? SSHAgentApprovalRequest{} : requests.front();
    }

    // An absolute path, as sshd insists on being started by one.
    const fs::path sshd_ = "/usr/sbin/sshd";
    const fs::path folder_ = platform::paths::temporaryDirectory() / "sshd";
    testing::GeneratedKey key_;
    testing::AgentUnderTest agent_;
};

TEST_F(SSHRequesterOfARealClient, FromATerminalShellItIsNamedWithChainHostAndTerminalScope) {
    const auto request = signThrough("/usr/bin/bash");
    const auto& requester = request.requester;
    EXPECT_EQ(request.keyName, "deploy");
    // The chain may go on above script to whatever started the test, so only a lower bound is set
    // before the first three are read.
    ASSERT_GE(requester.ancestry.size(), 3u);
    EXPECT_EQ(requester.ancestry[0].name, "ssh");
    EXPECT_EQ(requester.ancestry[0].path, "/usr/bin/ssh");
    EXPECT_EQ(requester.ancestry[1].name, "bash");
    EXPECT_EQ(requester.ancestry[2].name, "script");
    EXPECT_EQ(requester.peer, requester.ancestry[0]);
    EXPECT_EQ(requester.instigator, requester.ancestry[1]);
    // Checked against ssh's own resolution and against the literal name, so an empty result on
    // both sides cannot pass.
    EXPECT_EQ(requester.targetHost, resolvedHostName());
    EXPECT_EQ(requester.targetHost, "buildhost.test");
    // The shell leads the terminal session that script opened.
    const std::string scope = requester.sessionScope.value_or("");
    // The scope joins the terminal and its session, for example "tty:/dev/pts/3:sid:4711". The
    // number at the end must be bash's PID, because a session takes the PID of its leader.
    EXPECT_TRUE(scope.starts_with("tty:/dev/pts/")) << scope;
    EXPECT_TRUE(scope.ends_with(":sid:" + std::to_string(requester.ancestry[1].pid))) << scope;
    EXPECT_FALSE(requester.agentPlatform);
    EXPECT_FALSE(requester.agentDisplayName);
    EXPECT_TRUE(
        SSHAgentApprovalCopy::approvalMessage(request.keyName, requester, std::nullopt)
            .starts_with(
                "\"ssh\" wants to use SSH key \"deploy\" for buildhost.test.\nRequested by: ssh (PID "))
        << SSHAgentApprovalCopy::approvalMessage(request.keyName, requester, std::nullopt);
}

TEST_F(SSHRequesterOfARealClient, UnderACodingAgentItIsAttributedToTheAgent) {
    // A shell that runs as the agent's own executable.
    const fs::path agent = folder_ / "claude";
    // A copy, not a link, so that the running process's executable is the file named after the
    // agent and not bash.
    fs::copy_file("/usr/bin/bash", agent);
    // Replaces the copied mode with 0711: full rights for the owner, execute for everyone else.
    fs::permissions(agent, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto request = signThrough(agent);
    const auto& requester = request.requester;
    ASSERT_GE(requester.ancestry.size(), 2u);
    EXPECT_EQ(requester.ancestry[1].name, "claude");
    EXPECT_EQ(requester.agentPlatform, "claude-code");
    EXPECT_EQ(requester.agentDisplayName, "Claude Code");
    // The agent's process takes the place of the terminal in the scope, although ssh again runs in
    // a pseudo-terminal.
    EXPECT_EQ(requester.sessionScope, "agent:claude-code:pid:" + std::to_string(requester.ancestry[1].pid));
    EXPECT_TRUE(SSHAgentApprovalCopy::approvalMessage(request.keyName, requester, std::nullopt)
                    .starts_with("Claude Code wants to use SSH key \"deploy\" for buildhost.test.\n"));
}

} // namespace
} // namespace quorvel
