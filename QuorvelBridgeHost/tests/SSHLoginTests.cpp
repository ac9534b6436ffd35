#include "LocalSSHServer.hpp"
#include "SSHAgentTestSupport.hpp"
#include "SSHAutomationTestSupport.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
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

const fs::path sshd = "/usr/sbin/sshd";

using testing::keyBlob;

int unixSocket(const fs::path& path, bool listen) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
    RecordingRelay(fs::path path, fs::path agent) : path_(std::move(path)), agent_(std::move(agent)) {
        listener_ = unixSocket(path_, true);
        thread_ = std::thread([this] { run(); });
    }
    ~RecordingRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    const fs::path& path() const { return path_; }
    Bytes sent() const {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void run() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int agent = unixSocket(agent_, false);
            pollfd both[2] = {{client, POLLIN, 0}, {agent, POLLIN, 0}};
            std::uint8_t buffer[65536];
            while (!stopping_ && ::poll(both, 2, 100) >= 0) {
                if (both[0].revents != 0) {
                    const ssize_t count = ::recv(client, buffer, sizeof(buffer), 0);
                    if (count <= 0) {
                        break;
                    }
                    {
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
    mutable std::mutex mutex_;
    Bytes sent_;
    std::thread thread_;
};

// The frames in a byte stream, each with its length prefix.
std::vector<Bytes> frames(const Bytes& stream) {
    std::vector<Bytes> out;
    std::size_t offset = 0;
    while (stream.size() - offset >= 4) {
        SSHWireReader reader(std::span<const std::uint8_t>(stream).subspan(offset));
        const std::size_t length = *reader.uint32();
        if (stream.size() - offset - 4 < length) {
            break;
        }
        out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                         stream.begin() + static_cast<std::ptrdiff_t>(offset + 4 + length));
        offset += 4 + length;
    }
    return out;
}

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
    void SetUp() override {
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        if (!fs::exists(sshd) || !fs::exists("/usr/bin/ssh")) {
            GTEST_SKIP() << "needs Debian's sshd and ssh";
        }
        fs::create_directories(folder_);
        fs::create_directories(platform::paths::homeDirectory() / ".ssh");
        user_ = ::getpwuid(::getuid())->pw_name;
        key_ = testing::generateKey(folder_, "login", "ed25519");
        for (const auto& host : hosts_) {
            hostKeys_.push_back(testing::generateKey(folder_, "host-" + host.type, host.type, host.bits));
        }
        std::ofstream(folder_ / "authorized_keys") << key_.publicKeyText;
        port_ = testing::freeLoopbackPort();
        std::ostringstream config;
        config << "Port " << port_ << "\nListenAddress 127.0.0.1\n";
        for (const auto& host : hostKeys_) {
            config << "HostKey " << host.privateKey.string() << "\n";
        }
        config << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
               << "StrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
               << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n";
        std::ofstream(folder_ / "sshd_config") << config.str();
        ASSERT_NO_FATAL_FAILURE(testing::startSSHServer(sshd, folder_ / "sshd_config", port_, server_));

        // What the client itself trusts never changes; the agent's own
        // known_hosts (the test home's) does.
        std::ofstream clientKnown(folder_ / "client_known_hosts");
        for (const auto& host : hostKeys_) {
            clientKnown << "[127.0.0.1]:" << port_ << " " << host.publicKeyText;
        }
        std::ofstream(clientConfiguration_) << "Host 127.0.0.1\n  Port " << port_ << "\n";

        agent_.vault.add(key_, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                         SSHKeyApprovalPolicy::autoApprove);
        agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedByKeyPolicy{}});
        ASSERT_FALSE(agent_.listener.start("Listener"));
    }

    void TearDown() override {
        if (server_) {
            server_->terminate();
            if (!server_->waitUntilExit(5s)) {
                server_->kill();
            }
        }
    }

    void agentKnownHosts(const std::string& content) const {
        std::ofstream(platform::paths::homeDirectory() / ".ssh" / "known_hosts") << content;
    }

    std::string hostLine(std::size_t index, const std::string& marker = "") const {
        return (marker.empty() ? "" : marker + " ") + "[127.0.0.1]:" + std::to_string(port_) + " " +
               hostKeys_[index].publicKeyText;
    }

    platform::ProcessResult login(const std::string& algorithm, const fs::path& agentSocket,
                                  const fs::path& identity = {},
                                  std::vector<std::string> environment = {}) const {
        return testing::runTool("ssh",
                                {"-F",
                                 "/dev/null",
                                 "-o",
                                 "IdentityAgent=" + agentSocket.string(),
                                 "-o",
                                 "IdentitiesOnly=yes",
                                 "-o",
                                 "IdentityFile=" + (identity.empty() ? key_.publicKey : identity).string(),
                                 "-o",
                                 "UserKnownHostsFile=" + (folder_ / "client_known_hosts").string(),
                                 "-o",
                                 "GlobalKnownHostsFile=/dev/null",
                                 "-o",
                                 "StrictHostKeyChecking=yes",
                                 "-o",
                                 "HostKeyAlgorithms=" + algorithm,
                                 "-o",
                                 "BatchMode=yes",
                                 "-o",
                                 "PasswordAuthentication=no",
                                 "-p",
                                 std::to_string(port_),
                                 user_ + "@127.0.0.1",
                                 "true"},
                                std::move(environment));
    }

    const std::vector<HostKeyCase> hosts_ = {
        {"ed25519", std::nullopt, "ssh-ed25519"},
        {"ecdsa", 256, "ecdsa-sha2-nistp256"},
        {"rsa", 3072, "rsa-sha2-512"},
    };
    const fs::path folder_ = platform::paths::temporaryDirectory() / "login";
    const fs::path clientConfiguration_ = folder_ / "ssh_config";
    std::string user_;
    testing::GeneratedKey key_;
    std::vector<testing::GeneratedKey> hostKeys_;
    int port_ = 0;
    std::unique_ptr<platform::Process> server_;
    testing::Credentials credentials_;
    mutable std::mutex auditMutex_;
    std::vector<BridgeAuditRecord> audited_;
    testing::AgentUnderTest agent_{platform::paths::dotQuorvelDirectory() / "agent.sock",
                                   {},
                                   clientConfiguration_,
                                   [this](SSHAgentListener::Collaborators& made) {
                                       made.automationCredentialValidationProvider =
                                           credentials_.validation();
                                       made.auditLogger = [this](const BridgeAuditRecord& record) {
                                           const std::lock_guard lock(auditMutex_);
                                           audited_.push_back(record);
                                       };
                                   }};
    std::vector<BridgeAuditRecord> audited() const {
        const std::lock_guard lock(auditMutex_);
        return audited_;
    }
};

TEST_F(SSHLoginTests, ALoginThroughTheAgentIsBoundToTheVerifiedServer) {
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
        const std::string& algorithm = hosts_[i].algorithm;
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
            agentKnownHosts(c.knownHosts);
            const std::size_t before = agent_.approvals.requests().size();
            const auto loggedIn = login(algorithm, agent_.listener.socketPath());
            // An autoApprove key signs either way; the missing verification
            // only keeps the request from anything but a local approval.
            EXPECT_TRUE(loggedIn.termination.succeeded())
                << algorithm << ", " << c.name << ": " << loggedIn.standardError;
            const auto requests = agent_.approvals.requests();
            ASSERT_EQ(requests.size(), before + 1) << algorithm << ", " << c.name;
            EXPECT_EQ(requests.back().jitLocalOnlyReason, c.reason) << algorithm << ", " << c.name;
            EXPECT_EQ(requests.back().requester.targetHost, "127.0.0.1");
        }
    }
}

TEST_F(SSHLoginTests, TheContextNamesTheServersHostKeyAndTheUser) {
    const RecordingRelay relay(folder_ / "relay.sock", agent_.listener.socketPath());
    agentKnownHosts(hostLine(0));
    ASSERT_TRUE(login(hosts_[0].algorithm, relay.path()).termination.succeeded());

    std::vector<Bytes> binds;
    std::optional<Bytes> signedData;
    for (const Bytes& frame : frames(relay.sent())) {
        SSHWireReader reader(frame);
        reader.uint32();
        const auto type = reader.byte();
        if (type == std::uint8_t{27} && reader.text() == std::string("session-bind@openssh.com")) {
            binds.push_back(frame);
        } else if (type == std::uint8_t{13} && reader.string()) {
            signedData = reader.string();
        }
    }
    ASSERT_EQ(binds.size(), 1u);
    ASSERT_TRUE(signedData);
    SSHKnownHostTrustResolver trust(
        SSHKnownHostTrustResolver::defaultFiles(platform::paths::homeDirectory()));
    trust.configurationFile = clientConfiguration_;
    const auto resolution = SSHAuthenticationContextParser::resolve(
        *signedData, keyBlob(key_.publicKeyText), binds, std::string("127.0.0.1"),
        [&](std::string_view host, std::span<const std::uint8_t> hostKey) {
            return trust.isTrusted(host, hostKey);
        });
    ASSERT_TRUE(resolution.context);
    EXPECT_EQ(resolution.context->destination.hostKeyFingerprint,
              platform::crypto::sha256(keyBlob(hostKeys_[0].publicKeyText)));
    EXPECT_EQ(resolution.context->destination.hostLabel, "127.0.0.1");
    EXPECT_EQ(resolution.context->destination.username, user_);
    EXPECT_EQ(resolution.context->authenticationPayloadDigest, platform::crypto::sha256(*signedData));

    // ssh-keygen's own SHA-256 fingerprint of the server key is the same.
    const auto fingerprint =
        testing::runTool("ssh-keygen", {"-l", "-E", "sha256", "-f", hostKeys_[0].publicKey.string()});
    const std::string printed = platform::base64::encode(resolution.context->destination.hostKeyFingerprint);
    EXPECT_NE(fingerprint.standardOutput.find("SHA256:" + printed.substr(0, printed.find('='))),
              std::string::npos)
        << fingerprint.standardOutput;
}

TEST_F(SSHLoginTests, AnAutomationCredentialSignsALoginWithoutAPersonAndIsUsedOnce) {
    agentKnownHosts(hostLine(0));
    // Nobody would approve: only the credential can sign.
    agent_.approvals.answer({SSHAgentApprovalDecision::Denied{}});
    const auto valid = credentials_.issue({CapabilityCommand::ssh});
    const auto exhausted = credentials_.issue({CapabilityCommand::ssh}, std::nullopt, 1);
    credentials_.useOnce(exhausted);

    const auto signedIn = login(hosts_[0].algorithm, agent_.listener.socketPath(), {},
                                {"QUORVEL_ACCESS_CREDENTIAL=" + valid.token});
    EXPECT_TRUE(signedIn.termination.succeeded()) << signedIn.standardError;
    EXPECT_TRUE(agent_.approvals.requests().empty());
    EXPECT_EQ(credentials_.consumedUses(valid.id), 1);
    ASSERT_EQ(audited().size(), 1U);
    EXPECT_EQ(audited()[0].approvedBy, "automation");
    ASSERT_TRUE(audited()[0].sshAgent);

    const auto refused = login(hosts_[0].algorithm, agent_.listener.socketPath(), {},
                               {"QUORVEL_ACCESS_CREDENTIAL=" + exhausted.token});
    EXPECT_FALSE(refused.termination.succeeded());
    EXPECT_NE(refused.standardError.find("agent refused operation"), std::string::npos)
        << refused.standardError;
    EXPECT_TRUE(agent_.approvals.requests().empty());
    EXPECT_EQ(credentials_.consumedUses(exhausted.id), 1);
    EXPECT_EQ(audited().size(), 1U);
}

TEST_F(SSHLoginTests, AKeyBoundToOtherHostsIsRefusedForThisOneWithoutAPrompt) {
    agentKnownHosts(hostLine(0));
    const struct {
        std::vector<std::string> boundHosts;
        bool signs;
    } cases[] = {{{"git.example.org", "*.example.net"}, false}, {{"git.example.org", "127.0.0.1"}, true}};
    int index = 0;
    for (const auto& c : cases) {
        const auto key = testing::generateKey(folder_, "bound" + std::to_string(index++), "ed25519");
        std::ofstream(folder_ / "authorized_keys", std::ios::app) << key.publicKeyText;
        agent_.vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                         SSHKeyApprovalPolicy::autoApprove, std::nullopt, c.boundHosts);
        const std::size_t prompts = agent_.approvals.requests().size();
        const std::size_t records = audited().size();
        const auto loggedIn = login(hosts_[0].algorithm, agent_.listener.socketPath(), key.publicKey);
        EXPECT_EQ(loggedIn.termination.succeeded(), c.signs) << loggedIn.standardError;
        EXPECT_EQ(agent_.approvals.requests().size() - prompts, c.signs ? 1U : 0U);
        EXPECT_EQ(audited().size() - records, c.signs ? 1U : 0U);
    }
}

} // namespace
} // namespace quorvel
