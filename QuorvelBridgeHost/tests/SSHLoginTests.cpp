/*
 * Logs in with the real ssh client to a real sshd, while the agent under test runs inside the test
 * process and makes the signatures. The fixture creates the keys, starts the server, writes the
 * files that need its port and starts the agent last; a test then sets known_hosts content and the
 * approval answer, runs a login, and looks at the exit status, the approval requests and the audit
 * records. A derived fixture gives the agent a grant authority too, and reads the audit records as
 * sequences of steps per signing attempt. Requests, completions and records pile up over a test,
 * so cases compare against counts taken before each login.
 */
#include "SSHAutomationTestSupport.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"

#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// An absolute path, because sshd refuses to start when called by a bare name. SetUp skips the
// tests where it is missing.
const fs::path sshd = "/usr/sbin/sshd";

using testing::keyBlob;

// Serves both ends: with listen it binds the path and listens, without it it connects. The caller
// owns the returned descriptor; on failure it is closed here and -1 comes back.
int unixSocket(const fs::path& path, bool listen) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strncpy writes no terminator when it fills its limit. The zeroed address and the one byte
    // held back keep the path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    if (listen ? (::bind(fd, raw, sizeof(address)) != 0 || ::listen(fd, 8) != 0)
               : ::connect(fd, raw, sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Passes one client at a time through to the agent and keeps the frames the
// client sent, so the test sees exactly what ssh asked the agent.
class RecordingRelay {
public:
    // The socket is bound and listening before the thread starts and before the constructor
    // returns, so a client may connect at once. The thread reads listener_ without a lock because
    // nothing changes it after this point.
    RecordingRelay(fs::path path, fs::path agent) : path_(std::move(path)), agent_(std::move(agent)) {
        listener_ = unixSocket(path_, true);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters. The flag is set first so that both loops in run() end, and the listener
    // is closed only after the join; closed earlier, its number could be given to another file
    // while run() still polls it.
    ~RecordingRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    const fs::path& path() const { return path_; }
    // Returns a copy, since the relay thread may still be appending.
    Bytes sent() const {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void run() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            // The 100 ms limit lets the loop see stopping_ even when no client ever comes.
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // Each client gets an agent connection of its own, so what the agent remembers per
            // connection, such as a session binding, is not mixed between clients.
            const int agent = unixSocket(agent_, false);
            pollfd both[2] = {{client, POLLIN, 0}, {agent, POLLIN, 0}};
            std::uint8_t buffer[65536];
            while (!stopping_ && ::poll(both, 2, 100) >= 0) {
                // Tests for any event, not just POLLIN: a hangup also leads to recv, which then
                // returns 0 and ends this client's turn. On a timeout both revents are 0 and the
                // loop simply polls again.
                if (both[0].revents != 0) {
                    const ssize_t count = ::recv(client, buffer, sizeof(buffer), 0);
                    if (count <= 0) {
                        break;
                    }
                    {
                        // Recorded before it is passed on. By the time a client has an answer, its
                        // question is already in sent_, so a test may read sent() as soon as the
                        // login has returned.
                        const std::lock_guard lock(mutex_);
                        sent_.insert(sent_.end(), buffer, buffer + count);
                    }
                    ::send(agent, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
                }
                if (both[1].revents != 0) {
                    const ssize_t count = ::recv(agent, buffer, sizeof(buffer), 0);
                    if (count <= 0) {
                        break;
                    }
                    ::send(client, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
                }
            }
            ::close(agent);
            ::close(client);
        }
    }

    fs::path path_;
    fs::path agent_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    // Guards sent_, which the relay thread writes and the test reads; mutable so that the const
    // sent() can lock it.
    mutable std::mutex mutex_;
    Bytes sent_;
    std::thread thread_;
};

// The frames in a byte stream, each with its length prefix.
std::vector<Bytes> frames(const Bytes& stream) {
    // For example, the bytes 0 0 0 1 11 0 0 hold one frame: the length 1 makes it five bytes long,
    // offset moves to 5, and the two bytes left are too few for another prefix, so the loop ends.
    std::vector<Bytes> out;
    std::size_t offset = 0;
    // offset never passes the end of the stream, because a frame is checked to fit before it is
    // added. The unsigned subtraction therefore cannot wrap around.
    while (stream.size() - offset >= 4) {
        SSHWireReader reader(std::span<const std::uint8_t>(stream).subspan(offset));
        const std::size_t length = *reader.uint32();
        // A last frame that is not complete is left out: a prefix of 10 followed by 6 bytes ends
        // the loop.
        if (stream.size() - offset - 4 < length) {
            break;
        }
        out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                         stream.begin() + static_cast<std::ptrdiff_t>(offset + 4 + length));
        offset += 4 + length;
    }
    return out;
}

// One kind of host key: the type and size used to generate it, and the name ssh is told to accept
// in HostKeyAlgorithms. The two names differ for RSA, where an "rsa" key signs as "rsa-sha2-512".
// No bits means the type has a fixed size.
struct HostKeyCase {
    std::string type;
    std::optional<int> bits;
    std::string algorithm;
};

// Debian's sshd on 127.0.0.1 at a free port, with host keys of each type
// and the vault key as the one authorised key; ssh logs in through the
// agent under test.
class SSHLoginTests : public ::testing::Test {
protected:
    SSHLoginTests() = default;
    // With grants, the agent keeps them in a real authority over the test
    // home's store.
    explicit SSHLoginTests(bool withGrants) : withGrants_(withGrants) {}

    // The steps build on each other: keys come before the server's configuration, the server
    // before the files that name its port, and the agent last, when its configuration file and its
    // key are in place.
    void SetUp() override {
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        if (!fs::exists(sshd) || !fs::exists("/usr/bin/ssh")) {
            GTEST_SKIP() << "needs Debian's sshd and ssh";
        }
        fs::create_directories(folder_);
        fs::create_directories(platform::paths::homeDirectory() / ".ssh");
        // Logs in as the account that runs the tests, since an sshd without root rights can log in
        // no one else.
        user_ = ::getpwuid(::getuid())->pw_name;
        key_ = testing::generateKey(folder_, "login", "ed25519");
        for (const auto& host : hosts_) {
            hostKeys_.push_back(testing::generateKey(folder_, "host-" + host.type, host.type, host.bits));
        }
        // The unnamed stream is closed at the end of the statement, so the key is in the file
        // before sshd is started.
        std::ofstream(folder_ / "authorized_keys") << key_.publicKeyText;
        std::ostringstream config;
        for (const auto& host : hostKeys_) {
            config << "HostKey " << host.privateKey.string() << "\n";
        }
        // StrictModes is off because sshd would otherwise refuse an authorized_keys file below a
        // folder others may write to, as temporary folders can be. With the password methods off,
        // a login that succeeds can only have used a key; root may log in by key as well, for runs
        // under that account.
        config << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
               << "StrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
               << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n";
        // The files written below need port_, which has no usable value until the server is up.
        ASSERT_NO_FATAL_FAILURE(testing::startSSHServer(sshd, folder_, config.str(), port_, server_));

        std::ofstream clientKnown(folder_ / "client_known_hosts");
        for (const auto& host : hostKeys_) {
            // ssh looks a host on a non-standard port up as "[host]:port". No line end is added
            // here or in hostLine: both rely on publicKeyText bringing its own.
            clientKnown << "[127.0.0.1]:" << port_ << " " << host.publicKeyText;
        }
        // This is the configuration the agent was given, not the client's, which runs with -F
        // /dev/null. It lets the agent learn the port and so the name to look the host key up
        // under.
        std::ofstream(clientConfiguration_) << "Host 127.0.0.1\n  Port " << port_ << "\n";

        agent_.vault.add(key_, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                         SSHKeyApprovalPolicy::autoApprove);
        // The answer for tests that set none: approval by the key's own policy, matching the
        // autoApprove key added above.
        agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedByKeyPolicy{}});
        ASSERT_FALSE(agent_.listener.start("Listener"));
    }

    // server_ is null when SetUp skipped or failed early. The server gets five seconds to end by
    // itself before it is killed.
    void TearDown() override {
        if (server_) {
            server_->terminate();
            if (!server_->waitUntilExit(5s)) {
                server_->kill();
            }
        }
    }

    // The client's known_hosts, which the agent reads as the client does;
    // empty: none at all (/dev/null, which the client cannot add to).
    void clientKnownHosts(const std::string& content) {
        // The file is rewritten even when the client is pointed to /dev/null, so no line of an
        // earlier case is left in it.
        std::ofstream(folder_ / "client_known_hosts") << content;
        knownHostsFile_ = content.empty() ? fs::path("/dev/null") : folder_ / "client_known_hosts";
    }

    std::string hostLine(std::size_t index, const std::string& marker = "") const {
        return (marker.empty() ? "" : marker + " ") + "[127.0.0.1]:" + std::to_string(port_) + " " +
               hostKeys_[index].publicKeyText;
    }

    std::vector<std::string> loginArguments(const std::string& algorithm, const fs::path& agentSocket,
                                            const fs::path& identity = {}) const {
        // Nothing here depends on the user's own ssh settings. IdentitiesOnly with a public key
        // file makes ssh offer just that key and leaves the signature to the agent, and BatchMode
        // keeps it from waiting for input. The remote command "true" ends at once, so exit status
        // 0 means the login worked.
        return {"-F", "/dev/null", "-o", "IdentityAgent=" + agentSocket.string(), "-o", "IdentitiesOnly=yes",
                "-o", "IdentityFile=" + (identity.empty() ? key_.publicKey : identity).string(), "-o",
                "UserKnownHostsFile=" + knownHostsFile_.string(), "-o", "GlobalKnownHostsFile=/dev/null",
                // Past a server its known_hosts does not vouch for, so the
                // agent's own verdict shows.
                "-o", "StrictHostKeyChecking=no", "-o", "HostKeyAlgorithms=" + algorithm, "-o",
                "BatchMode=yes", "-o", "PasswordAuthentication=no", "-p", std::to_string(port_),
                user_ + "@127.0.0.1", "true"};
    }

    // The environment is the client's own, which is how a test hands an access credential to a
    // single login. An empty identity stands for key_.
    platform::ProcessResult login(const std::string& algorithm, const fs::path& agentSocket,
                                  const fs::path& identity = {},
                                  std::vector<std::string> environment = {}) const {
        return testing::runTool("ssh", loginArguments(algorithm, agentSocket, identity),
                                std::move(environment));
    }

    // SetUp generates hostKeys_ in this order, so one index names the same host in both lists;
    // tests pair hosts_[i].algorithm with hostLine(i).
    const std::vector<HostKeyCase> hosts_ = {
        {"ed25519", std::nullopt, "ssh-ed25519"},
        {"ecdsa", 256, "ecdsa-sha2-nistp256"},
        {"rsa", 3072, "rsa-sha2-512"},
    };
    // Declaration order counts from here on. The two paths below are built from folder_, grants_
    // takes its store from credentials_, and agent_ uses all of them, so it stands last: it is
    // created after them and destroyed before them, while its callbacks can still reach them.
    const fs::path folder_ = platform::paths::temporaryDirectory() / "login";
    const fs::path clientConfiguration_ = folder_ / "ssh_config";
    fs::path knownHostsFile_ = folder_ / "client_known_hosts";
    std::string user_;
    testing::GeneratedKey key_;
    std::vector<testing::GeneratedKey> hostKeys_;
    int port_ = 0;
    std::unique_ptr<platform::Process> server_;
    testing::Credentials credentials_;
    bool withGrants_ = false;
    // Created for every test, but handed to the agent only when withGrants_ is set. Without that
    // the agent runs with no authority at all, which is the case the tests of the plain fixture
    // cover.
    SSHJITGrantAuthority grants_{credentials_.store(), platform::Uuid::random(),
                                 [] { return platform::systemUptime(); }, [] {}};
    // Guards audited_: the agent's audit callback fills it while the test reads it.
    mutable std::mutex auditMutex_;
    std::vector<BridgeAuditRecord> audited_;
    // The callback replaces collaborators before the service uses them: real credential validation
    // over the test store, and an audit logger that collects records in memory for the tests to
    // read.
    testing::AgentUnderTest agent_{platform::paths::dotQuorvelDirectory() / "agent.sock",
                                   {},
                                   clientConfiguration_,
                                   [this](SSHAgentService::Collaborators& made) {
                                       made.automationCredentialValidationProvider =
                                           credentials_.validation();
                                       made.auditLogger = [this](const BridgeAuditRecord& record) {
                                           const std::lock_guard lock(auditMutex_);
                                           audited_.push_back(record);
                                       };
                                       if (withGrants_) {
                                           made.sshJITGrantAuthority = &grants_;
                                       }
                                   }};
    std::vector<BridgeAuditRecord> audited() const {
        const std::lock_guard lock(auditMutex_);
        return audited_;
    }
};

// Runs three logins for each host key type. What varies is the content of known_hosts; the login
// has to work each time, and just the reason that limits the request to a local approval changes.
TEST_F(SSHLoginTests, ALoginThroughTheAgentIsBoundToTheVerifiedServer) {
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
        const std::string& algorithm = hosts_[i].algorithm;
        // No reason means the agent verified the server. The revoked case keeps the trusted line
        // as well, so it shows that a @revoked line outweighs a matching trusted one.
        const struct {
            std::string name;
            std::string knownHosts;
            std::optional<SSHJITLocalOnlyReason> reason;
        } cases[] = {
            {"host trusted", hostLine(i), std::nullopt},
            {"host line removed", "", SSHJITLocalOnlyReason::unverifiedHost},
            {"host revoked", hostLine(i) + hostLine(i, "@revoked"), SSHJITLocalOnlyReason::unverifiedHost},
        };
        for (const auto& c : cases) {
            clientKnownHosts(c.knownHosts);
            const std::size_t before = agent_.approvals.requests().size();
            const auto loggedIn = login(algorithm, agent_.listener.socketPath());
            // An autoApprove key signs either way; the missing verification
            // only keeps the request from anything but a local approval.
            EXPECT_TRUE(loggedIn.termination.succeeded())
                << algorithm << ", " << c.name << ": " << loggedIn.standardError;
            const auto requests = agent_.approvals.requests();
            ASSERT_EQ(requests.size(), before + 1) << algorithm << ", " << c.name;
            EXPECT_EQ(requests.back().jitLocalOnlyReason, c.reason) << algorithm << ", " << c.name;
            // Expected in the unverified cases too: the target is the host the client was asked to
            // reach, not a verdict on the server behind it.
            EXPECT_EQ(requests.back().requester.targetHost, "127.0.0.1");
        }
    }
}

// Replays the agent's work from the outside. One login goes through the relay, the binding and the
// signed bytes are picked out of the recorded frames, and the parser is run on them directly, so
// its result can be compared with values computed here from the keys themselves.
TEST_F(SSHLoginTests, TheContextNamesTheServersHostKeyAndTheUser) {
    const RecordingRelay relay(folder_ / "relay.sock", agent_.listener.socketPath());
    clientKnownHosts(hostLine(0));
    ASSERT_TRUE(login(hosts_[0].algorithm, relay.path()).termination.succeeded());

    std::vector<Bytes> binds;
    std::optional<Bytes> signedData;
    for (const Bytes& frame : frames(relay.sent())) {
        SSHWireReader reader(frame);
        // Moves past the length prefix, which frames() leaves in place.
        reader.uint32();
        const auto type = reader.byte();
        // The order of the tests matters because reading moves the reader on. text() runs only for
        // type 27, so for type 13 the reader still stands right behind the type byte; there the
        // condition reads the key, and the branch below reads the data to be signed.
        if (type == std::uint8_t{27} && reader.text() == std::string("session-bind@openssh.com")) {
            binds.push_back(frame);
        } else if (type == std::uint8_t{13} && reader.string()) {
            signedData = reader.string();
        }
    }
    // The client connects to a single server without a hop in between, so one binding is expected.
    ASSERT_EQ(binds.size(), 1u);
    ASSERT_TRUE(signedData);
    SSHKnownHostTrustResolver trust({folder_ / "client_known_hosts"});
    trust.configurationFile = clientConfiguration_;
    const auto resolution = SSHAuthenticationContextParser::resolve(
        *signedData, keyBlob(key_.publicKeyText), binds, std::string("127.0.0.1"),
        [&](std::string_view host, std::span<const std::uint8_t> hostKey) {
            return trust.isTrusted(host, hostKey);
        });
    ASSERT_TRUE(resolution.context);
    // The fingerprint is the hash of the decoded key, not of its text line with type and comment.
    EXPECT_EQ(resolution.context->destination.hostKeyFingerprint,
              platform::crypto::sha256(keyBlob(hostKeys_[0].publicKeyText)));
    EXPECT_EQ(resolution.context->destination.hostLabel, "127.0.0.1");
    EXPECT_EQ(resolution.context->destination.username, user_);
    EXPECT_EQ(resolution.context->authenticationPayloadDigest, platform::crypto::sha256(*signedData));

    // ssh-keygen's own SHA-256 fingerprint of the server key is the same.
    const auto fingerprint =
        testing::runTool("ssh-keygen", {"-l", "-E", "sha256", "-f", hostKeys_[0].publicKey.string()});
    // ssh-keygen prints the hash without base64 padding. 32 bytes encode to 44 characters of which
    // the last is "=", so cutting there leaves the 43 characters to search for.
    const std::string printed = platform::base64::encode(resolution.context->destination.hostKeyFingerprint);
    EXPECT_NE(fingerprint.standardOutput.find("SHA256:" + printed.substr(0, printed.find('='))),
              std::string::npos)
        << fingerprint.standardOutput;
}

// Both logins use the same key and server and differ only in the credential in the client's
// environment. The first must be signed with no approval request; the second must be refused, also
// with none, so a bad credential does not fall back to asking someone.
TEST_F(SSHLoginTests, AnAutomationCredentialSignsALoginWithoutAPersonAndIsUsedOnce) {
    clientKnownHosts(hostLine(0));
    // Nobody would approve: only the credential can sign.
    agent_.approvals.answer({SSHAgentApprovalDecision::Denied{}});
    const auto valid = credentials_.issue({CapabilityCommand::ssh});
    // Issued for a single use, which the next line spends, so the agent meets a credential with
    // nothing left on it.
    const auto exhausted = credentials_.issue({CapabilityCommand::ssh}, std::nullopt, 1);
    credentials_.useOnce(exhausted);

    const auto signedIn = login(hosts_[0].algorithm, agent_.listener.socketPath(), {},
                                {"QUORVEL_ACCESS_CREDENTIAL=" + valid.token});
    EXPECT_TRUE(signedIn.termination.succeeded()) << signedIn.standardError;
    EXPECT_TRUE(agent_.approvals.requests().empty());
    EXPECT_EQ(credentials_.consumedUses(valid.id), 1);
    // Exactly one record, with "automation" as the approver in place of a person or a key policy.
    ASSERT_EQ(audited().size(), 1U);
    EXPECT_EQ(audited()[0].approvedBy, "automation");
    ASSERT_TRUE(audited()[0].sshAgent);

    const auto refused = login(hosts_[0].algorithm, agent_.listener.socketPath(), {},
                               {"QUORVEL_ACCESS_CREDENTIAL=" + exhausted.token});
    EXPECT_FALSE(refused.termination.succeeded());
    EXPECT_NE(refused.standardError.find("agent refused operation"), std::string::npos)
        << refused.standardError;
    EXPECT_TRUE(agent_.approvals.requests().empty());
    // Still 1, from the use spent during setup: the refused attempt is not counted. Nor does it
    // add an audit record, so the total stays at the one from the first login.
    EXPECT_EQ(credentials_.consumedUses(exhausted.id), 1);
    EXPECT_EQ(audited().size(), 1U);
}

TEST_F(SSHLoginTests, AKeyBoundToOtherHostsIsRefusedForThisOneWithoutAPrompt) {
    clientKnownHosts(hostLine(0));
    // Neither the plain name nor the pattern of the first case matches 127.0.0.1. The second case
    // keeps a name that does not match beside one that does, so a single match in the list is
    // enough.
    const struct {
        std::vector<std::string> boundHosts;
        bool signs;
    } cases[] = {{{"git.example.org", "*.example.net"}, false}, {{"git.example.org", "127.0.0.1"}, true}};
    int index = 0;
    for (const auto& c : cases) {
        const auto key = testing::generateKey(folder_, "bound" + std::to_string(index++), "ed25519");
        // The server accepts the key in both cases, so a failed login can only come from the
        // agent's refusal.
        std::ofstream(folder_ / "authorized_keys", std::ios::app) << key.publicKeyText;
        agent_.vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                         SSHKeyApprovalPolicy::autoApprove, std::nullopt, c.boundHosts);
        const std::size_t prompts = agent_.approvals.requests().size();
        const std::size_t records = audited().size();
        const auto loggedIn = login(hosts_[0].algorithm, agent_.listener.socketPath(), key.publicKey);
        EXPECT_EQ(loggedIn.termination.succeeded(), c.signs) << loggedIn.standardError;
        // The refusal comes before the approval stage: with autoApprove set the key would have
        // been signed for had the request got that far, yet neither a request nor a record may
        // appear.
        EXPECT_EQ(agent_.approvals.requests().size() - prompts, c.signs ? 1U : 0U);
        EXPECT_EQ(audited().size() - records, c.signs ? 1U : 0U);
    }
}

// Each case tells ssh in a different way where the server is or which known_hosts entry belongs to
// it. The agent has to reach the same lookup name and file from the client's arguments and working
// folder; if it misses one, the request carries a local-only reason although the login itself
// works.
TEST_F(SSHLoginTests, TheServersKeyIsLookedUpUnderTheNameTheClientsOwnArgumentsGiveIt) {
    // No configuration of the agent's own says where the server listens:
    // only what the client was told.
    std::ofstream(clientConfiguration_) << "";
    const std::string port = std::to_string(port_);
    const std::string hostKey = hostKeys_[0].publicKeyText;
    // Not to be mixed up with the fixture's clientConfiguration_, which the agent was given and
    // which has just been emptied. This file reaches the agent only through the client's -F
    // argument.
    const fs::path clientConfiguration = folder_ / "client_config";
    std::ofstream(clientConfiguration) << "Host 127.0.0.1\n  Port " << port << "\n";
    const fs::path aliasFile = folder_ / "alias_known_hosts";
    // An alias is looked up as it stands, without brackets or port, so the line starts with the
    // bare name.
    std::ofstream(aliasFile) << "walk-alias " << hostKey;
    const fs::path relative = folder_ / "cwd";
    fs::create_directories(relative);
    // Lies in the folder the client is started in, not in the test's own, so the relative name
    // leads to it only when resolved against the client's working folder.
    std::ofstream(relative / "relative_known_hosts") << "[127.0.0.1]:" << port << " " << hostKey;
    const struct {
        std::string name;
        // Options before the destination (after -F), the destination, and
        // the folder the client runs in.
        std::vector<std::string> options;
        std::string destination;
        std::optional<fs::path> workingDirectory;
    } cases[] = {
        {"-p", {"-F", "/dev/null", "-p", port}, "127.0.0.1", std::nullopt},
        {"-p joined, grouped with -v", {"-F", "/dev/null", "-qp" + port}, "127.0.0.1", std::nullopt},
        {"-o Port=", {"-F", "/dev/null", "-oPort=" + port}, "127.0.0.1", std::nullopt},
        {"an ssh:// destination", {"-F", "/dev/null"}, "ssh://" + user_ + "@127.0.0.1:" + port, std::nullopt},
        {"-F naming the port", {"-F", clientConfiguration.string()}, "127.0.0.1", std::nullopt},
        {"-o HostKeyAlias=",
         {"-F", "/dev/null", "-p", port, "-o", "HostKeyAlias=walk-alias", "-o",
          "UserKnownHostsFile=" + aliasFile.string()},
         "127.0.0.1",
         std::nullopt},
        {"a relative UserKnownHostsFile",
         {"-F", "/dev/null", "-p", port, "-o", "UserKnownHostsFile=relative_known_hosts"},
         "127.0.0.1",
         relative},
    };
    clientKnownHosts(hostLine(0));
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        // Strict checking is on here, unlike in loginArguments: the client itself has to find the
        // host key, so a successful login shows that the case's options are valid for ssh before
        // the agent's view is compared with them.
        arguments.insert(arguments.end(),
                         {"-o", "IdentityAgent=" + agent_.listener.socketPath().string(), "-o",
                          "IdentitiesOnly=yes", "-o", "IdentityFile=" + key_.publicKey.string()});
        // The known_hosts file of the case wins: ssh takes an option's
        // first value.
        arguments.insert(arguments.end(),
                         {"-o", "UserKnownHostsFile=" + (folder_ / "client_known_hosts").string(), "-o",
                          "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o",
                          "HostKeyAlgorithms=" + hosts_[0].algorithm, "-o", "BatchMode=yes", "-l", user_,
                          c.destination, "true"});
        // Started directly and not through login(), because the arguments differ per case and one
        // case needs a working folder of its own.
        std::error_code error;
        const auto loggedIn =
            platform::runProcess({.executable = "/usr/bin/ssh",
                                  .arguments = arguments,
                                  .environment = std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                  .workingDirectory = c.workingDirectory},
                                 {.timeout = std::chrono::seconds(60)}, error);
        ASSERT_TRUE(loggedIn) << c.name << ": " << error.message();
        EXPECT_TRUE(loggedIn->termination.succeeded()) << c.name << ": " << loggedIn->standardError;
        ASSERT_FALSE(agent_.approvals.requests().empty()) << c.name;
        const auto request = agent_.approvals.requests().back();
        // No reason means that the agent found the server's key under the same name as the client
        // did.
        EXPECT_EQ(request.jitLocalOnlyReason, std::nullopt) << c.name;
        EXPECT_EQ(request.requester.targetHost, "127.0.0.1") << c.name;
    }
}

// The same server with SSH grants on: a login to a verified server carries a
// grant context, so its approval may become a grant for later logins of the
// same terminal, and every step of it is audited.
class SSHJITLoginTests : public SSHLoginTests {
protected:
    SSHJITLoginTests() : SSHLoginTests(true) {}

    void SetUp() override {
        SSHLoginTests::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function only, so without
        // this check the derived part would go on with an empty hostKeys_.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Leaves only the first host key trusted. The tests below log in with hosts_[0].algorithm
        // to match it.
        clientKnownHosts(hostLine(0));
    }

    // A new vault key the server accepts.
    testing::GeneratedKey addKey(const std::string& name, SSHKeyApprovalPolicy policy) {
        // sshd reads authorized_keys at each login, so a key appended here works without
        // restarting the server.
        auto key = testing::generateKey(folder_, name, "ed25519");
        std::ofstream(folder_ / "authorized_keys", std::ios::app) << key.publicKeyText;
        agent_.vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                         policy);
        return key;
    }

    // `count` logins one after the other in one new terminal (script gives
    // every run a terminal of its own); true when all of them got in.
    bool loginsInOneTerminal(const testing::GeneratedKey& key, int count) const {
        // For count 2 this becomes "ssh ... && ssh ... && true". The first login that fails ends
        // the chain, and its status becomes that of the whole command.
        std::string command;
        for (int i = 0; i < count; ++i) {
            command += "/usr/bin/ssh";
            for (const auto& argument :
                 loginArguments(hosts_[0].algorithm, agent_.listener.socketPath(), key.publicKey)) {
                // Single quotes keep the shell from changing an argument. That holds as long as no
                // argument contains a single quote itself, which the paths and names used here
                // have to respect.
                command += " '" + argument + "'";
            }
            command += " && ";
        }
        // Not the last command either: a shell may replace itself by it.
        command += "true";
        // With -e script returns the status of the command it ran instead of its own, without
        // which a failed login would go unnoticed. The transcript goes to /dev/null.
        return testing::runTool("script", {"-qec", command, "/dev/null"}).termination.succeeded();
    }

    // The grant steps of each signing attempt since record `from`, attempt
    // by attempt: event, sequence, reason (if any) and approver label.
    std::vector<std::vector<std::string>> attemptSteps(std::size_t from) const {
        // The map sorts by ID, and IDs say nothing about time. This list keeps the attempts in the
        // order in which their first step was recorded.
        std::vector<platform::Uuid> order;
        std::map<platform::Uuid, std::vector<std::string>> steps;
        const auto records = audited();
        for (std::size_t i = from; i < records.size(); ++i) {
            const auto& jit = records[i].sshJIT;
            if (!jit) {
                // Records without a grant part are left out here and counted by plainRecords, so a
                // test can check both kinds.
                continue;
            }
            EXPECT_EQ(records[i].command, BridgeRequestType::sshAgentSign);
            EXPECT_EQ(jit->runtimeGenerationID, grants_.runtimeGeneration());
            if (!steps.contains(*jit->signingAttemptID)) {
                order.push_back(*jit->signingAttemptID);
            }
            // A step reads like "denied 2 userDenied denied": event, sequence number, reason and
            // approver. Without a reason that word is simply absent, as in "requestCreated 1
            // pending".
            steps[*jit->signingAttemptID].push_back(
                std::string(rawValue(jit->event)) + " " + std::to_string(*jit->transitionSequence) +
                (jit->reasonCode ? " " + std::string(rawValue(*jit->reasonCode)) : "") + " " +
                records[i].approvedBy);
        }
        std::vector<std::vector<std::string>> out;
        for (const auto& id : order) {
            out.push_back(steps[id]);
        }
        return out;
    }

    // Counts from the given record on, so from must not exceed the number of records; callers pass
    // a size taken earlier or 0.
    std::size_t plainRecords(std::size_t from) const {
        const auto records = audited();
        return static_cast<std::size_t>(
            std::count_if(records.begin() + static_cast<std::ptrdiff_t>(from), records.end(),
                          [](const BridgeAuditRecord& record) { return !record.sshJIT; }));
    }
};

// Every key here has the autoApprove policy and a list of bound hosts. What is tested is whether
// the agent lets that policy stand or lowers the request to alwaysPrompt, which happens when it
// cannot tell that the signature goes to one of the bound hosts.
TEST_F(SSHJITLoginTests, AKeyBoundToHostsSignsForAClientNamingNoneOnlyWhenTheServerProvesItIsOne) {
    // The relay stands for a program whose command line names no host (a
    // script talking to the agent): only the session binding ssh sent
    // through it can show where the signature goes.
    const RecordingRelay relay(folder_ / "relay.sock", agent_.listener.socketPath());
    // Writes the known_hosts file in the test's home folder. Behind the relay the agent has no ssh
    // command line that would name another file, so this content decides whether the server counts
    // as verified.
    const auto agentTrusts = [](const std::string& content) {
        std::ofstream(platform::paths::homeDirectory() / ".ssh" / "known_hosts") << content;
    };
    // As the panel decides: the key's own policy, else a person, who is away.
    agent_.approvals.whileDeciding([this] {
        // Looks at the request as the agent passed it on, not at the key in the vault. If the
        // agent lowered the policy to alwaysPrompt, the answer is Denied and the login fails, so
        // its exit status shows which policy arrived.
        const auto request = agent_.approvals.requests().back();
        agent_.approvals.answer(
            request.approvalPolicy == SSHKeyApprovalPolicy::autoApprove
                ? SSHAgentApprovalDecision{SSHAgentApprovalDecision::ApprovedByKeyPolicy{}}
                : SSHAgentApprovalDecision{SSHAgentApprovalDecision::Denied{}});
    });
    // Over the relay, only a verified server whose plain name is in the list keeps the key's
    // policy. A pattern such as "*.0.0.1" does not, though it would fit the address. The last case
    // goes to the agent directly, where ssh's own arguments name the host and verification is not
    // needed.
    const struct {
        std::string name;
        std::vector<std::string> boundHosts;
        bool throughRelay;
        bool agentTrustsServer;
        // Whether the key's own policy decides, which then signs; else a
        // person is asked.
        bool byKeyPolicy;
    } cases[] = {
        {"the verified server is a bound host", {"git.example.org", "127.0.0.1"}, true, true, true},
        {"the server is not verified", {"127.0.0.1"}, true, false, false},
        {"the verified server is none of the bound hosts", {"git.example.org"}, true, true, false},
        {"only a wildcard to match", {"*.0.0.1"}, true, true, false},
        {"ssh names the bound host itself", {"127.0.0.1"}, false, false, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        agentTrusts(c.agentTrustsServer ? hostLine(0) : "");
        // A fresh key for each case, as the bound hosts are given when the key is added to the
        // vault.
        const auto key = testing::generateKey(folder_, "unnamed" + std::to_string(index++), "ed25519");
        std::ofstream(folder_ / "authorized_keys", std::ios::app) << key.publicKeyText;
        agent_.vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                         SSHKeyApprovalPolicy::autoApprove, std::nullopt, c.boundHosts);
        const std::size_t prompts = agent_.approvals.requests().size();
        const auto loggedIn = login(
            hosts_[0].algorithm, c.throughRelay ? relay.path() : agent_.listener.socketPath(), key.publicKey);
        EXPECT_EQ(loggedIn.termination.succeeded(), c.byKeyPolicy)
            << c.name << ": " << loggedIn.standardError;
        // One request in every case, also when the key's policy decides: the outcome shows in the
        // request's policy, not in whether there is one.
        ASSERT_EQ(agent_.approvals.requests().size() - prompts, 1U) << c.name;
        const auto request = agent_.approvals.requests().back();
        EXPECT_EQ(request.approvalPolicy,
                  c.byKeyPolicy ? SSHKeyApprovalPolicy::autoApprove : SSHKeyApprovalPolicy::alwaysPrompt)
            << c.name;
        // The target host comes from the client's command line, so it is missing behind the relay
        // even when the server was verified.
        EXPECT_EQ(request.requester.targetHost.has_value(), !c.throughRelay) << c.name;
        // Here the host is known from the verified binding alone, and it shows up in the context's
        // destination instead of in the requester.
        if (c.throughRelay && c.byKeyPolicy) {
            ASSERT_TRUE(request.jitContext) << c.name;
            EXPECT_EQ(request.jitContext->destination.hostLabel, "127.0.0.1") << c.name;
        }
    }
    // A client without any session binding cannot show its server either.
    const auto key = testing::generateKey(folder_, "unbound-signer", "ed25519");
    agent_.vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                     SSHKeyApprovalPolicy::autoApprove, std::nullopt, {"127.0.0.1"});
    std::ofstream(folder_ / "data") << "payload";
    // Given a public key file, ssh-keygen has to get the signature from the agent at
    // SSH_AUTH_SOCK. It signs a file and not a login, so there is no server for it to bind to.
    const auto signedFile = testing::runTool(
        "ssh-keygen", {"-Y", "sign", "-f", key.publicKey.string(), "-n", "file", (folder_ / "data").string()},
        {"SSH_AUTH_SOCK=" + agent_.listener.socketPath().string()});
    EXPECT_FALSE(signedFile.termination.succeeded());
    EXPECT_EQ(agent_.approvals.requests().back().approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt);
    agent_.approvals.whileDeciding(nullptr);
}

// Runs one login for each way a request can end, and checks what each party learns of it: the
// client's exit status and message, the audit steps, the outcome reported back to the approval
// side and the line in the agent's log.
TEST_F(SSHJITLoginTests, EveryDecisionOfAVerifiedLoginLeavesItsSteps) {
    using Policy = SSHKeyApprovalPolicy;
    using Steps = std::vector<std::string>;
    using Outcome = SSHAgentApprovalExecutionOutcome;
    const auto now = std::chrono::system_clock::now();
    const auto valid = credentials_.issue({CapabilityCommand::ssh});
    const auto exhausted = credentials_.issue({CapabilityCommand::ssh}, std::nullopt, 1);
    // Spends the only use, so that the agent finds this credential used up when the case for it
    // runs.
    credentials_.useOnce(exhausted);
    const struct {
        std::string name;
        Policy policy;
        bool verified;
        std::optional<std::string> token;
        SSHAgentApprovalDecision answer;
        // Whether a request reaches the approval side at all. Both credential cases expect none:
        // their configured answers are the opposite of the expected results, so a request that was
        // asked by mistake would change the outcome.
        bool prompted;
        bool signs;
        // The number belongs to the kind of step and is not a running count, so gaps are expected:
        // an approval for one login gives 1, 2, 4, 5, and one by key policy starts at 4 because
        // nothing was asked or decided by a person.
        Steps steps;
        // The outcome told to the approval side after an accepted answer was carried out. Denied,
        // timed-out and cancelled requests have none, as there was nothing left to carry out, and
        // neither have approvals by key policy.
        std::optional<Outcome> reported;
        // The end of the agent's error line. No value means that the log must not hold any failed
        // sign request.
        std::optional<std::string> logged;
        // The client is killed while the person decides.
        bool hangsUp = false;
    } cases[] = {
        {"approved once",
         Policy::alwaysPrompt,
         true,
         std::nullopt,
         {SSHAgentApprovalDecision::ApprovedOnce{platform::Uuid::random(), {}, now}},
         true,
         true,
         {"requestCreated 1 pending", "decisionAccepted 2 ssh-local", "signatureGenerated 4 ssh-local",
          "responseDelivered 5 ssh-local"},
         Outcome{Outcome::ApprovedOnce{}},
         std::nullopt},
        {"denied",
         Policy::alwaysPrompt,
         true,
         std::nullopt,
         {SSHAgentApprovalDecision::Denied{}},
         true,
         false,
         {"requestCreated 1 pending", "denied 2 userDenied denied"},
         std::nullopt,
         "approval denied"},
        {"timed out",
         Policy::alwaysPrompt,
         true,
         std::nullopt,
         {SSHAgentApprovalDecision::TimedOut{}},
         true,
         false,
         {"requestCreated 1 pending", "expired 2 expired timed-out"},
         std::nullopt,
         "approval denied"},
        // Outside a terminal there is no scope a grant could serve, so no
        // session is offered.
        {"session outside a terminal",
         Policy::sessionBased,
         true,
         std::nullopt,
         {SSHAgentApprovalDecision::ApprovedForSession{platform::Uuid::random(), {}, 600, now, 0}},
         true,
         false,
         {"requestCreated 1 pending", "requestRejected 2 authorizationInvalidated ssh-local",
          "signatureFailed 3 authorizationInvalidated ssh-local"},
         Outcome{Outcome::Failed{}},
         "approval decision exceeded request policy"},
        {"key policy",
         Policy::autoApprove,
         true,
         std::nullopt,
         {SSHAgentApprovalDecision::ApprovedByKeyPolicy{}},
         true,
         true,
         {"signatureGenerated 4 key-policy", "responseDelivered 5 key-policy"},
         std::nullopt,
         std::nullopt},
        {"credential valid",
         Policy::alwaysPrompt,
         true,
         valid.token,
         {SSHAgentApprovalDecision::Denied{}},
         false,
         true,
         {"signatureGenerated 4 automation", "responseDelivered 5 automation"},
         std::nullopt,
         std::nullopt},
        {"credential exhausted",
         Policy::alwaysPrompt,
         true,
         exhausted.token,
         {SSHAgentApprovalDecision::Approved{}},
         false,
         false,
         {"requestRejected 2 automationPolicyDenied denied"},
         std::nullopt,
         "Automation credential not found in local store."},
        {"client gone while the person decides",
         Policy::alwaysPrompt,
         true,
         std::nullopt,
         {SSHAgentApprovalDecision::Cancelled{}},
         true,
         false,
         {"requestCreated 1 pending", "requestEnded 2 requestInactive cancelled"},
         std::nullopt,
         "approval denied",
         true},
        // An unverified server leaves the request to a local approval and
        // its one plain record.
        {"local-only",
         Policy::alwaysPrompt,
         false,
         std::nullopt,
         {SSHAgentApprovalDecision::Approved{}},
         true,
         true,
         {},
         std::nullopt,
         std::nullopt},
    };
    // Run from a terminal, the logins belong to it and may be offered a
    // session.
    const bool inTerminal = TerminalSessionScope::currentAncestryScope(agent_.processes).has_value();
    int index = 0;
    for (const auto& c : cases) {
        // In a terminal this case would have a scope for a session, and the steps listed for it
        // would no longer apply.
        if (inTerminal && c.policy == Policy::sessionBased) {
            continue;
        }
        const auto key = addKey("decided" + std::to_string(index++), c.policy);
        clientKnownHosts(c.verified ? hostLine(0) : "");
        agent_.approvals.answer(c.answer);
        // Removes the callback a case with hangsUp has set; otherwise the next case would kill its
        // client too.
        agent_.approvals.whileDeciding(nullptr);
        if (c.hangsUp) {
            // As the panel does, the answer waits until the request is seen
            // to have ended.
            agent_.approvals.whileDeciding([this] {
                const auto request = agent_.approvals.requests().back();
                // The peer is the ssh client at the other end of the agent's socket. Killing it
                // closes the connection, which has to make the request inactive while its decision
                // is still open.
                ASSERT_TRUE(request.requester.peer);
                ::kill(request.requester.peer->pid, SIGKILL);
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                // Polls every 10 ms for up to ten seconds, so a request that never ends fails the
                // check below instead of blocking the test.
                while (request.requestIsActive() && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(10ms);
                }
                EXPECT_FALSE(request.requestIsActive());
            });
        }
        // Taken before the login; all checks after it look only at what this case has added.
        const std::size_t prompts = agent_.approvals.requests().size();
        const std::size_t records = audited().size();
        const std::size_t completions = agent_.approvals.completions().size();

        ::testing::internal::CaptureStderr();
        const auto loggedIn =
            login(hosts_[0].algorithm, agent_.listener.socketPath(), key.publicKey,
                  c.token ? std::vector<std::string>{"QUORVEL_ACCESS_CREDENTIAL=" + *c.token}
                          : std::vector<std::string>{});
        // A killed client is gone before its request has ended: the end is
        // the pending request's.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits only in the case that kills its client, and before the log is collected, so that
        // the agent's last steps and its error line are there to be checked.
        while (c.hangsUp && !grants_.currentSnapshot(platform::systemClock().now()).pending.empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(loggedIn.termination.succeeded(), c.signs) << c.name << ": " << loggedIn.standardError;
        // A client that was killed prints nothing, so the message is expected only from one that
        // lived to get the refusal.
        if (!c.signs && !c.hangsUp) {
            EXPECT_NE(loggedIn.standardError.find("agent refused operation"), std::string::npos)
                << c.name << ": " << loggedIn.standardError;
        }
        ASSERT_EQ(agent_.approvals.requests().size() - prompts, c.prompted ? 1U : 0U) << c.name;
        if (c.prompted) {
            const auto request = agent_.approvals.requests().back();
            EXPECT_EQ(request.jitContext.has_value(), c.verified) << c.name;
            // Never a session offer without a terminal scope.
            EXPECT_FALSE(request.offeredSessionDuration) << c.name;
        }
        const auto steps = attemptSteps(records);
        if (c.steps.empty()) {
            EXPECT_TRUE(steps.empty()) << c.name;
        } else {
            ASSERT_EQ(steps.size(), 1U) << c.name;
            EXPECT_EQ(steps[0], c.steps) << c.name;
        }
        // A verified login is described by its steps alone and must not leave a plain record
        // besides; an unverified one leaves a plain record and no steps.
        EXPECT_EQ(plainRecords(records), c.verified ? 0U : 1U) << c.name;
        const auto reported = agent_.approvals.completions();
        ASSERT_EQ(reported.size() - completions, c.reported ? 1U : 0U) << c.name;
        if (c.reported) {
            EXPECT_EQ(reported.back().outcome, *c.reported) << c.name;
            // The report has to carry the ID of the answer it belongs to, so that the approval
            // side can match the two.
            EXPECT_EQ(reported.back().approvalID, c.answer.approvalID()) << c.name;
        }
        if (c.logged) {
            // The line end is part of the search, so the message has to end there with nothing
            // added after it.
            EXPECT_NE(log.find("[SSHAgent] error: sign request failed: " + *c.logged + "\n"),
                      std::string::npos)
                << c.name << ": " << log;
        } else {
            EXPECT_EQ(log.find("sign request failed"), std::string::npos) << c.name << ": " << log;
        }
        // Used or ended, no pending request outlives its sign request.
        EXPECT_TRUE(grants_.currentSnapshot(platform::systemClock().now()).pending.empty()) << c.name;
    }
    // One use for one signed login. The second credential stays at the use spent before the loop,
    // so its refusal cost nothing.
    EXPECT_EQ(credentials_.consumedUses(valid.id), 1);
    EXPECT_EQ(credentials_.consumedUses(exhausted.id), 1);
}

// Two logins in one terminal must need one approval; a login from a second terminal must need
// another. Requests, audit steps and the authority's own snapshot are compared, so the grant is
// checked from three sides.
TEST_F(SSHJITLoginTests, ASessionApprovalServesLaterLoginsOfTheSameTerminalOnly) {
    if (!platform::findExecutable("script")) {
        GTEST_SKIP() << "needs script";
    }
    const auto key = addKey("session", SSHKeyApprovalPolicy::sessionBased);
    const auto approvalID = platform::Uuid::random();
    agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedForSession{
        approvalID, {}, 1800, std::chrono::system_clock::now(), platform::systemUptime()}});

    // The first login asks, the second rides on the grant the first left.
    ASSERT_TRUE(loginsInOneTerminal(key, 2));
    // Two logins but one request: the second was signed on the strength of the grant.
    ASSERT_EQ(agent_.approvals.requests().size(), 1U);
    const auto request = agent_.approvals.requests()[0];
    ASSERT_TRUE(request.jitContext);
    EXPECT_EQ(request.jitContext->caller.scopeKind, SSHJITCallerScopeKind::terminal);
    // The grant is tied to the scope the agent found for the requesting client. The second login
    // in that terminal falls into the same scope, one in another terminal does not.
    EXPECT_EQ(request.jitContext->caller.scopeID, request.requester.sessionScope);
    EXPECT_EQ(request.offeredSessionDuration, 1800);
    const auto steps = attemptSteps(0);
    ASSERT_EQ(steps.size(), 2U);
    // Compared with an approval for one login, grantIssued takes number 5 and moves the delivery
    // to 6.
    EXPECT_EQ(steps[0], (std::vector<std::string>{"requestCreated 1 pending", "decisionAccepted 2 ssh-local",
                                                  "signatureGenerated 4 ssh-local", "grantIssued 5 ssh-local",
                                                  "responseDelivered 6 ssh-local"}));
    // A reuse starts at 3, with neither a request nor a decision before it, and names ssh-jit as
    // the approver since no person was involved this time.
    EXPECT_EQ(steps[1], (std::vector<std::string>{"grantReused 3 ssh-jit", "signatureGenerated 4 ssh-jit",
                                                  "responseDelivered 5 ssh-jit"}));
    EXPECT_EQ(plainRecords(0), 0U);

    // One grant, its issue and one reuse counted; the approval learns the
    // session it became.
    const auto snapshot = grants_.currentSnapshot(platform::systemClock().now());
    ASSERT_EQ(snapshot.active.size(), 1U);
    const auto& grant = snapshot.active[0];
    EXPECT_EQ(grant.approvalID, approvalID);
    EXPECT_EQ(grant.useCount, 2);
    EXPECT_TRUE(snapshot.pending.empty());
    for (const auto& record : audited()) {
        if (record.sshJIT->event == SSHJITAuditEvent::grantReused) {
            EXPECT_EQ(record.sshJIT->grantID, grant.id);
            EXPECT_EQ(record.sshJIT->effectiveExpiresAt, grant.effectiveExpiresAt);
        }
    }
    ASSERT_EQ(agent_.approvals.completions().size(), 1U);
    // The reported length is worked out from the grant's own dates and not from the 1800 seconds
    // asked for, so the approval side learns the session that really exists.
    EXPECT_EQ(agent_.approvals.completions()[0],
              (SSHAgentApprovalResolution{
                  approvalID,
                  {SSHAgentApprovalExecutionOutcome::ApprovedSession{
                      std::chrono::duration<double>(grant.effectiveExpiresAt - grant.createdAt).count(),
                      grant.effectiveExpiresAt}}}));

    // Another terminal is another caller: it asks again.
    ASSERT_TRUE(loginsInOneTerminal(key, 1));
    EXPECT_EQ(agent_.approvals.requests().size(), 2U);
    // The first terminal's grant is still active beside the new one; a second caller adds a grant
    // and replaces none.
    EXPECT_EQ(grants_.currentSnapshot(platform::systemClock().now()).active.size(), 2U);
}

// Withdraws a session approval at a chosen check and verifies that no active or pending grant is
// left, whether or not the login itself still succeeded.
TEST_F(SSHJITLoginTests, ASessionApprovalWithdrawnOnTheWayNeverLeavesAUsableGrant) {
    if (!platform::findExecutable("script")) {
        GTEST_SKIP() << "needs script";
    }
    using Outcome = SSHAgentApprovalExecutionOutcome;
    // The release checks of one session signature: when the grant is about
    // to be issued, before signing, before the reply, before activation.
    const struct {
        std::string name;
        // Counts the checks listed above from 1, so 2 is the one before signing and 4 the one
        // before activation.
        int withdrawnAt;
        bool signs;
        std::vector<std::string> steps;
        Outcome reported;
    } cases[] = {
        {"before the grant is issued",
         1,
         false,
         {"requestCreated 1 pending", "requestRejected 2 authorizationInvalidated ssh-local",
          "signatureFailed 3 authorizationInvalidated ssh-local"},
         {Outcome::Failed{}}},
        {"after the grant was issued",
         2,
         false,
         {"requestCreated 1 pending", "requestRejected 2 authorizationInvalidated ssh-local",
          "signatureFailed 3 authorizationInvalidated ssh-local"},
         {Outcome::Failed{}}},
        // The signature is out already; only the session is lost.
        {"after the reply",
         4,
         true,
         {"requestCreated 1 pending", "decisionAccepted 2 ssh-local", "signatureGenerated 4 ssh-local",
          "revoked 5 grantInvalidated ssh-local", "responseDelivered 6 grantInvalidated ssh-local"},
         {Outcome::ApprovedOnce{}}},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case has its own key, and loginsInOneTerminal opens a new terminal, so no case can
        // ride on what another left behind.
        const auto key = addKey("withdrawn" + std::to_string(index++), SSHKeyApprovalPolicy::sessionBased);
        agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedForSession{
            platform::Uuid::random(), {}, 1800, std::chrono::system_clock::now(), platform::systemUptime()}});
        agent_.approvals.withdrawAtReleaseCheck(c.withdrawnAt);
        const std::size_t records = audited().size();
        const std::size_t completions = agent_.approvals.completions().size();

        // Only the withdrawal at check 4 still lets the client in. By then the reply has been
        // sent, so the approval is reported as one for a single login, and "revoked 5" stands
        // where a lasting session would have grantIssued.
        EXPECT_EQ(loginsInOneTerminal(key, 1), c.signs) << c.name;
        const auto steps = attemptSteps(records);
        ASSERT_EQ(steps.size(), 1U) << c.name;
        EXPECT_EQ(steps[0], c.steps) << c.name;
        const auto reported = agent_.approvals.completions();
        // One report per case, also when the approval was withdrawn: the approval side always
        // hears how its answer ended.
        ASSERT_EQ(reported.size(), completions + 1) << c.name;
        EXPECT_EQ(reported.back().outcome, c.reported) << c.name;
        const auto snapshot = grants_.currentSnapshot(platform::systemClock().now());
        // An active grant left here would let a later login from that terminal sign without
        // asking, although the approval had been taken back.
        EXPECT_TRUE(snapshot.active.empty()) << c.name;
        EXPECT_TRUE(snapshot.pending.empty()) << c.name;
    }
}

} // namespace
} // namespace quorvel
