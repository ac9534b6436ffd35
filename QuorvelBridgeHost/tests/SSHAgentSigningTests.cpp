#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHNestedAgent.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

using testing::keyBlob;

std::string algorithmOf(const Bytes& signature) {
    SSHWireReader reader(signature);
    return reader.text().value_or("");
}

// One sign request straight to the agent's socket; the signature blob, or
// none for a failure reply.
std::optional<Bytes> signRaw(const fs::path& socket, const Bytes& blob, const Bytes& data,
                             std::uint32_t flags) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes body = {13};
    appendSSHString(body, blob);
    appendSSHString(body, data);
    for (int shift = 24; shift >= 0; shift -= 8) {
        body.push_back(static_cast<std::uint8_t>(flags >> shift));
    }
    Bytes frame;
    appendSSHString(frame, body);
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    Bytes reply;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            break;
        }
        reply.insert(reply.end(), buffer, buffer + count);
        SSHWireReader whole(reply);
        if (const auto length = whole.uint32(); length && reply.size() >= 4 + *length) {
            break;
        }
    }
    ::close(fd);
    SSHWireReader reader(reply);
    if (!reader.uint32() || reader.byte() != std::uint8_t{14}) {
        return std::nullopt;
    }
    return reader.string();
}

// The children of this process, by executable name.
std::multiset<std::string> childPrograms() {
    std::multiset<std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = testing::fileText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) {
            names.insert(stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
        }
    }
    return names;
}

std::set<std::string> openDescriptors() {
    std::set<std::string> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fds.insert(entry.path().filename().string() + " " + fs::read_symlink(entry.path(), error).string());
    }
    return fds;
}

SSHNestedAgentPlace placeIn(const fs::path& folder) {
    SSHNestedAgentPlace place;
    place.parent = folder;
    return place;
}

class SSHAgentSigningTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        fs::create_directories(keys_);
        fs::create_directories(signing_);
    }

    // Adds the key to the vault under `policy` and starts the agent.
    void serve(const testing::GeneratedKey& key) {
        agent_.vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()));
        if (agent_.listener.state() == SSHAgentService::State::stopped) {
            ASSERT_FALSE(agent_.listener.start("Listener"));
        }
    }

    // ssh-keygen -Y sign through the agent, then -Y verify against the
    // public key; true when both succeed.
    bool signsAndVerifies(const testing::GeneratedKey& key, const std::string& message) {
        const fs::path data = keys_ / (key.name + ".data");
        std::ofstream(data) << message;
        const auto signed_ = testing::runTool(
            "ssh-keygen", {"-Y", "sign", "-f", key.publicKey.string(), "-n", "file", data.string()},
            {"SSH_AUTH_SOCK=" + socket_.string()});
        if (!signed_.termination.succeeded()) {
            ADD_FAILURE() << key.name << ": " << signed_.standardError;
            return false;
        }
        const fs::path signers = keys_ / (key.name + ".signers");
        std::ofstream(signers) << key.name << " " << key.publicKeyText;
        const auto verified = testing::runTool("ssh-keygen",
                                               {"-Y", "verify", "-f", signers.string(), "-I", key.name, "-n",
                                                "file", "-s", data.string() + ".sig"},
                                               {}, message);
        EXPECT_TRUE(verified.termination.succeeded()) << key.name << ": " << verified.standardError;
        fs::remove(data.string() + ".sig");
        return verified.termination.succeeded();
    }

    bool signingFolderIsEmpty() const { return fs::is_empty(signing_); }

    const fs::path keys_ = platform::paths::temporaryDirectory() / "keys";
    const fs::path signing_ = platform::paths::temporaryDirectory() / "signing";
    testing::AgentUnderTest agent_{platform::paths::dotQuorvelDirectory() / "agent.sock", placeIn(signing_)};
    const fs::path& socket_ = agent_.listener.socketPath();
};

TEST_F(SSHAgentSigningTests, PrivateKeysThatNeedAPassphraseAreRecognised) {
    const auto plain = testing::generateKey(keys_, "plain", "ed25519");
    const auto locked = testing::generateKey(keys_, "locked", "ed25519", std::nullopt, "secret");
    const auto pem = testing::generateKey(keys_, "pem", "ecdsa", 256, "", {"-m", "PEM"});
    const auto lockedPEM = testing::generateKey(keys_, "locked-pem", "rsa", 2048, "secret", {"-m", "PEM"});
    const auto lockedPKCS8 =
        testing::generateKey(keys_, "locked-pkcs8", "ecdsa", 384, "secret", {"-m", "PKCS8"});
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    const struct {
        std::string name;
        Bytes key;
        bool encrypted;
    } cases[] = {
        {"OpenSSH, cipher none", bytes(testing::fileText(plain.privateKey)), false},
        {"OpenSSH, encrypted", bytes(testing::fileText(locked.privateKey)), true},
        {"PEM", bytes(testing::fileText(pem.privateKey)), false},
        {"PEM, Proc-Type ENCRYPTED", bytes(testing::fileText(lockedPEM.privateKey)), true},
        {"encrypted PKCS#8", bytes(testing::fileText(lockedPKCS8.privateKey)), true},
        {"not UTF-8", {0xff, 0xfe, 'E', 'N', 'C', 'R', 'Y', 'P', 'T', 'E', 'D'}, false},
        {"body not Base64",
         bytes("-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----\n"), false},
        {"no armour", bytes("openssh-key-v1"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isEncryptedPrivateKey(c.key), c.encrypted) << c.name;
    }
}

TEST_F(SSHAgentSigningTests, TheAskpassScriptPrintsThePassphraseOfItsDescriptorThreeOnceThenFails) {
    const fs::path script = platform::paths::temporaryDirectory() / "askpass.sh";
    std::ofstream(script) << askpassScript();
    fs::permissions(script, fs::perms::owner_all);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string passphrase = "it's a \"pass\\word\" with  $spaces";
    const std::string line = passphrase + "\n";
    ASSERT_EQ(::write(ends[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(ends[1]);
    const auto ask = [&](const std::string& prompt) {
        std::error_code error;
        auto result =
            platform::runProcess({.executable = script, .arguments = {prompt}, .descriptorThree = ends[0]},
                                 {.timeout = 10s}, error);
        EXPECT_TRUE(result) << error.message();
        return result.value_or(platform::ProcessResult{});
    };
    const auto first = ask("Enter passphrase for (stdin): ");
    // The second prompt, after a wrong passphrase: nothing more to read.
    const auto second = ask("Bad passphrase, try again for (stdin): ");
    ::close(ends[0]);
    EXPECT_TRUE(first.termination.succeeded()) << first.standardError;
    EXPECT_EQ(first.standardOutput, passphrase + "\n");
    EXPECT_FALSE(second.termination.succeeded());
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.standardOutput, "");
    EXPECT_EQ(second.standardError,
              "askpass: no passphrase left for \"Bad passphrase, try again for (stdin): \"\n");
}

TEST_F(SSHAgentSigningTests, EveryKeyTypeSignsThroughTheVaultAndVerifies) {
    agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedByKeyPolicy{}});
    const struct {
        std::string name;
        std::string type;
        std::optional<int> bits;
        std::vector<std::string> extra;
    } cases[] = {
        {"ed25519", "ed25519", std::nullopt, {}},
        {"ecdsa-256", "ecdsa", 256, {}},
        {"ecdsa-384", "ecdsa", 384, {}},
        {"ecdsa-521", "ecdsa", 521, {}},
        {"rsa-3072", "rsa", 3072, {}},
        {"rsa-pem", "rsa", 2048, {"-m", "PEM"}},
        {"ecdsa-pkcs8", "ecdsa", 256, {"-m", "PKCS8"}},
    };
    for (const auto& c : cases) {
        const auto key = testing::generateKey(keys_, c.name, c.type, c.bits, "", c.extra);
        serve(key);
        EXPECT_TRUE(signsAndVerifies(key, "message for " + c.name));
        EXPECT_TRUE(signingFolderIsEmpty()) << c.name;

        // The agent's signature of any data is one the host-binding check
        // accepts, and only over that data.
        const Bytes blob = keyBlob(key.publicKeyText);
        const Bytes data = {1, 2, 3, 4};
        const auto signature = signRaw(socket_, blob, data, 0);
        ASSERT_TRUE(signature) << c.name;
        if (c.type != "rsa") {
            EXPECT_TRUE(SSHAuthenticationContextParser::verifiesHostSignature(blob, *signature, data))
                << c.name;
            EXPECT_FALSE(
                SSHAuthenticationContextParser::verifiesHostSignature(blob, *signature, Bytes{1, 2, 3}))
                << c.name;
        }
    }
    EXPECT_TRUE(agent_.passphrases.asked().empty());
    EXPECT_TRUE(childPrograms().empty());
}

TEST_F(SSHAgentSigningTests, RSASignsWithTheHashTheClientsFlagsAskForAndSHA1NeverVerifies) {
    agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedByKeyPolicy{}});
    const auto key = testing::generateKey(keys_, "rsa", "rsa", 3072);
    serve(key);
    const Bytes blob = keyBlob(key.publicKeyText);
    const Bytes data = {'s', 'e', 's', 's', 'i', 'o', 'n'};
    const struct {
        std::uint32_t flags;
        std::string algorithm;
        bool verifies;
    } cases[] = {{2, "rsa-sha2-256", true}, {4, "rsa-sha2-512", true}, {0, "ssh-rsa", false}};
    for (const auto& c : cases) {
        const auto signature = signRaw(socket_, blob, data, c.flags);
        ASSERT_TRUE(signature) << c.flags;
        EXPECT_EQ(algorithmOf(*signature), c.algorithm);
        EXPECT_EQ(SSHAuthenticationContextParser::verifiesHostSignature(blob, *signature, data), c.verifies)
            << c.algorithm;
    }
    EXPECT_TRUE(signingFolderIsEmpty());
}

TEST_F(SSHAgentSigningTests, AnEncryptedKeyTakesThePersonsPassphraseOnceAndThenTheStoredOne) {
    agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedByKeyPolicy{}});
    const std::string passphrase = "it's a \"long\" pass phrase";
    const auto key = testing::generateKey(keys_, "locked", "ed25519", std::nullopt, passphrase);
    serve(key);
    agent_.passphrases.script({passphrase});
    EXPECT_TRUE(signsAndVerifies(key, "first"));
    ASSERT_EQ(agent_.passphrases.asked().size(), 1u);
    EXPECT_EQ(agent_.passphrases.asked()[0].keyName, "locked");
    const auto stored = agent_.vault.services().vaultKeychainStore().readSSHPassphrase(agent_.vault.ids()[0]);
    EXPECT_EQ(stored.view(), passphrase);

    EXPECT_TRUE(signsAndVerifies(key, "second"));
    EXPECT_EQ(agent_.passphrases.asked().size(), 1u) << "the stored passphrase served";

    // Without an answer nothing is signed.
    agent_.vault.services().vaultKeychainStore().saveSSHPassphrase(platform::crypto::bytesOf("stale"),
                                                                   agent_.vault.ids()[0]);
    const auto refused =
        testing::runTool("ssh-add", {"-T", key.publicKey.string()}, {"SSH_AUTH_SOCK=" + socket_.string()});
    EXPECT_NE(refused.termination.status, 0);
    EXPECT_TRUE(signingFolderIsEmpty());
    EXPECT_TRUE(childPrograms().empty());
}

TEST_F(SSHAgentSigningTests, AWrongPassphraseFailsBeforeTheTimeOutWithOpenSSHsReasonLoggedAndNothingLeft) {
    const auto key = testing::generateKey(keys_, "locked", "ecdsa", 256, "right");
    const auto item = SSHKeyItem(
        platform::Uuid::random(),
        {.name = "locked", .privateKey = platform::SecretBytes(testing::fileText(key.privateKey))});
    const auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    const auto signature = agent_.listener.signWithNestedAgent(item, "mistyped-phrase",
                                                               keyBlob(key.publicKeyText), Bytes{1}, 0, {});
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(signature);
    // ssh-add gives up at the second prompt instead of waiting out its
    // ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
    EXPECT_NE(logged.find("ssh-add exited 1: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("no passphrase left for \"Bad passphrase"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("mistyped"), std::string::npos) << logged;
    EXPECT_TRUE(signingFolderIsEmpty());
    // No askpass helper is left waiting for a second passphrase.
    std::this_thread::sleep_for(200ms);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string arguments = testing::fileText(entry.path() / "cmdline");
        EXPECT_EQ(arguments.find(signing_.string()), std::string::npos) << arguments;
    }
    EXPECT_TRUE(childPrograms().empty());

    EXPECT_TRUE(
        agent_.listener.signWithNestedAgent(item, "right", keyBlob(key.publicKeyText), Bytes{1}, 0, {}));
}

TEST_F(SSHAgentSigningTests, SessionBindsReachTheNestedAgentFirstAndARefusedOneStopsTheSignature) {
    const auto key = testing::generateKey(keys_, "plain", "ed25519");
    const auto item =
        SSHKeyItem(platform::Uuid::random(),
                   {.name = "plain", .privateKey = platform::SecretBytes(testing::fileText(key.privateKey))});
    // A binding whose host signature is not valid is refused by ssh-agent.
    Bytes bind;
    Bytes body = {27};
    appendSSHString(body, std::string_view("session-bind@openssh.com"));
    appendSSHString(body, keyBlob(key.publicKeyText));
    appendSSHString(body, Bytes(32, 7));
    Bytes badSignature;
    appendSSHString(badSignature, std::string_view("ssh-ed25519"));
    appendSSHString(badSignature, Bytes(64, 0));
    appendSSHString(body, badSignature);
    body.push_back(0);
    appendSSHString(bind, body);
    EXPECT_FALSE(agent_.listener.signWithNestedAgent(item, std::nullopt, keyBlob(key.publicKeyText), Bytes{1},
                                                     0, {bind}));
    EXPECT_TRUE(
        agent_.listener.signWithNestedAgent(item, std::nullopt, keyBlob(key.publicKeyText), Bytes{1}, 0, {}));
    EXPECT_TRUE(signingFolderIsEmpty());
}

TEST_F(SSHAgentSigningTests, EightSignaturesAtOnceLeaveNothingBehind) {
    agent_.approvals.answer({SSHAgentApprovalDecision::ApprovedByKeyPolicy{}});
    const auto key = testing::generateKey(keys_, "parallel", "ed25519");
    serve(key);
    ASSERT_TRUE(signsAndVerifies(key, "warm up"));
    const auto descriptors = openDescriptors();
    std::vector<testing::GeneratedKey> copies;
    for (int i = 0; i < 8; ++i) {
        auto copy = key;
        copy.name = "parallel-" + std::to_string(i);
        copies.push_back(copy);
    }
    std::vector<std::thread> threads;
    std::atomic<int> verified = 0;
    for (const auto& copy : copies) {
        threads.emplace_back(
            [&, copy] { verified += signsAndVerifies(copy, "message " + copy.name) ? 1 : 0; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(verified, 8);
    EXPECT_TRUE(signingFolderIsEmpty());
    EXPECT_TRUE(childPrograms().empty());
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(SSHAgentSigningTests, OnThePipeTheKeyNeverReachesTheFolder) {
    SSHNestedAgentPlace place = placeIn(signing_);
    place.keyOnPipe = true;
    const auto plain = testing::generateKey(keys_, "plain", "ecdsa", 384);
    const auto locked = testing::generateKey(keys_, "locked", "ed25519", std::nullopt, "phrase");
    std::atomic<bool> done = false;
    std::set<std::string> seen;
    std::thread watcher([&] {
        while (!done) {
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(signing_, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                seen.insert(it->path().filename().string());
            }
        }
    });
    for (int round = 0; round < 5; ++round) {
        for (const auto* key : {&plain, &locked}) {
            const std::optional<std::string_view> passphrase =
                key == &locked ? std::optional<std::string_view>("phrase") : std::nullopt;
            const Bytes blob = keyBlob(key->publicKeyText);
            const Bytes data = {9, 8, 7};
            const auto signature =
                signWithNestedAgent(place, platform::SecretBytes(testing::fileText(key->privateKey)),
                                    passphrase, blob, data, 0, {});
            ASSERT_TRUE(signature) << key->name;
            EXPECT_TRUE(SSHAuthenticationContextParser::verifiesHostSignature(blob, *signature, data));
        }
    }
    done = true;
    watcher.join();
    EXPECT_FALSE(seen.contains("key"));
    EXPECT_TRUE(seen.contains("agent.sock")) << "the watcher saw the folders";
    EXPECT_TRUE(signingFolderIsEmpty());
}

TEST_F(SSHAgentSigningTests, TheDefaultPlaceIsAPrivateFolderInTmp) {
    const auto place = SSHNestedAgentPlace::current();
    EXPECT_EQ(place.parent, "/tmp");
    EXPECT_EQ(place.prefix, "quorvel-");
    EXPECT_FALSE(place.keyOnPipe);
    EXPECT_FALSE(place.keepsGroup);
}

} // namespace
} // namespace quorvel
