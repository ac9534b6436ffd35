// The install as root, its SSH agent used as a plain user would use it: the
// helper started by hand in the SSH-agent role with the user's vault behind
// the boundary, and OpenSSH's own client logging in to a local sshd through
// it; the bridge of the same install then vouches for the audit log the
// agent wrote. Meanwhile another program of the user, without the
// boundary's group, looks for the key and the nested agents.

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"

#include "HandStartedHelpers.hpp"
#include "InstalledProgramSupport.hpp"

#include "TestSupport/PlainUser.hpp"
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHAgent/SSHSigningIntruder.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::patience;
using testing::Watched;
namespace fs = std::filesystem;

constexpr uid_t kSigningUser = testing::plainUser;
constexpr gid_t kSigningUserGroup = testing::plainUserGroup;
const fs::path sshd = "/usr/sbin/sshd";

bool holdsPart(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Everything under `folder`, and the folder, made the plain user's.
void giveToUser(const fs::path& folder) {
    ASSERT_EQ(::chown(folder.c_str(), kSigningUser, kSigningUserGroup), 0) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kSigningUser, kSigningUserGroup), 0) << entry.path();
    }
}

// The records of an audit log, oldest first.
std::vector<platform::json::Json> auditRecords(const fs::path& log) {
    std::vector<platform::json::Json> records;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) {
            records.push_back(platform::json::parse(line).at("record"));
        }
    }
    return records;
}

class InstalledSSHSigningWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why =
                testing::preparePlainUserRun(plainRoot_, "quorvel-sshwalk",
                                             {"setpriv", "groupadd", "groupdel", "ssh-keygen", "ssh-add"})) {
            GTEST_SKIP() << *why;
        }
        if (!fs::exists(sshd) || !fs::exists("/usr/bin/ssh")) {
            GTEST_SKIP() << "needs Debian's sshd and ssh";
        }
        root_ = plainRoot_->path();
        ASSERT_FALSE(root_.empty());
        home_ = plainRoot_->home();
        install_.emplace(root_);
        ASSERT_NO_FATAL_FAILURE(install_->install());
        ASSERT_TRUE(install_->groupID()) << install_->output();
        prefix_ = install_->prefix();
        userFolder_ = install_->protectedFolder() / std::to_string(kSigningUser);
        agentSocket_ = home_ / ".quorvel/agent.sock";
        helpers_.emplace(*plainRoot_, prefix_);

        // The keys and the server's files are root's; the user reads only
        // what a client reads.
        keys_ = root_ / "keys";
        ASSERT_TRUE(fs::create_directory(keys_));
        plain_ = testing::generateKey(keys_, "walk-plain", "ed25519");
        encrypted_ =
            testing::generateKey(keys_, "walk-encrypted", "ed25519", std::nullopt, "walk passphrase");
        host_ = testing::generateKey(keys_, "walk-host", "ed25519");
        for (const auto& entry : fs::directory_iterator(keys_)) {
            ::chmod(entry.path().c_str(), entry.path().extension() == ".pub" ? 0644 : 0600);
        }
        ASSERT_NO_FATAL_FAILURE(startServer());

        // The user's vault, written where the installed helper keeps it.
        ASSERT_TRUE(fs::create_directory(userFolder_));
        ::chmod(userFolder_.c_str(), 0700);
        {
            testing::TestVault vault(userFolder_);
            const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
            vault.add(plain_, now, true, true, SSHKeyApprovalPolicy::autoApprove);
            vault.add(encrypted_, now, true, true, SSHKeyApprovalPolicy::autoApprove);
        }
        ASSERT_NO_FATAL_FAILURE(giveToUser(userFolder_));
        // The agent trusts the server as the user's own ssh would.
        fs::create_directories(home_ / ".ssh");
        std::ofstream(home_ / ".ssh/known_hosts") << hostLine();
        ASSERT_NO_FATAL_FAILURE(giveToUser(home_));
    }

    void TearDown() override {
        helpers_.reset();
        if (server_) {
            server_->terminate();
            if (!server_->waitUntilExit(5s)) {
                server_->kill();
            }
        }
        install_.reset();
        plainRoot_.reset();
    }

    void startServer() {
        std::ofstream(keys_ / "authorized_keys") << plain_.publicKeyText << encrypted_.publicKeyText;
        ASSERT_NO_FATAL_FAILURE(testing::startSSHServer(
            sshd, keys_,
            "HostKey " + host_.privateKey.string() + "\nAuthorizedKeysFile " +
                (keys_ / "authorized_keys").string() +
                "\nStrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n",
            port_, server_));
        std::ofstream(keys_ / "client_known_hosts") << hostLine();
        ::chmod((keys_ / "client_known_hosts").c_str(), 0644);
    }

    std::string hostLine() const {
        return "[127.0.0.1]:" + std::to_string(port_) + " " + host_.publicKeyText;
    }

    platform::ProcessResult runAsUser(const fs::path& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment = {}) const {
        return testing::run(plainRoot_->asUser(program, arguments, environment));
    }

    // OpenSSH's client, run by the user, logs in to the server as root with
    // `key` offered through the installed agent alone.
    platform::ProcessResult login(const testing::GeneratedKey& key) const {
        const std::string server = ::getpwuid(::getuid())->pw_name;
        return runAsUser("/usr/bin/ssh", {"-F",
                                          "/dev/null",
                                          "-o",
                                          "IdentityAgent=" + agentSocket_.string(),
                                          "-o",
                                          "IdentitiesOnly=yes",
                                          "-o",
                                          "IdentityFile=" + key.publicKey.string(),
                                          "-o",
                                          "UserKnownHostsFile=" + (keys_ / "client_known_hosts").string(),
                                          "-o",
                                          "GlobalKnownHostsFile=/dev/null",
                                          "-o",
                                          "StrictHostKeyChecking=yes",
                                          "-o",
                                          "BatchMode=yes",
                                          "-p",
                                          std::to_string(port_),
                                          server + "@127.0.0.1",
                                          "true"});
    }

    fs::path root_;
    fs::path home_;
    fs::path prefix_;
    fs::path userFolder_;
    fs::path agentSocket_;
    fs::path keys_;
    testing::GeneratedKey plain_;
    testing::GeneratedKey encrypted_;
    testing::GeneratedKey host_;
    int port_ = 0;
    std::unique_ptr<platform::Process> server_;
    std::optional<testing::PlainUserRoot> plainRoot_;
    std::optional<testing::TemporaryInstall> install_;
    std::optional<testing::HandStartedHelpers> helpers_;
};

TEST_F(InstalledSSHSigningWalk, ALoginThroughTheInstalledAgentSignsWithTheVaultsKeyAndIsAudited) {
    if (!helpers_->start("ssh-agent", "The SSH agent serves " + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // The agent offers both keys of the vault from behind the boundary.
    const auto listed = runAsUser("/usr/bin/ssh-add", {"-L"}, {"SSH_AUTH_SOCK=" + agentSocket_.string()});
    ASSERT_EQ(listed.termination.status, 0) << listed.standardError << helpers_->output();
    EXPECT_TRUE(holdsPart(listed.standardOutput, plain_.publicKeyText)) << listed.standardOutput;
    EXPECT_TRUE(holdsPart(listed.standardOutput, encrypted_.publicKeyText)) << listed.standardOutput;

    const auto loggedIn = login(plain_);
    EXPECT_EQ(loggedIn.termination.status, 0) << loggedIn.standardError << helpers_->output();
    // Without a display nothing can ask for the encrypted key's passphrase:
    // it signs nothing, and the client, kept from the private key file,
    // cannot log in.
    const auto refused = login(encrypted_);
    EXPECT_NE(refused.termination.status, 0) << refused.standardError;
    EXPECT_TRUE(holdsPart(refused.standardError, "Permission denied")) << refused.standardError;

    // The nested agents are gone, and with them their folders.
    for (const auto& entry : fs::directory_iterator(userFolder_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("ssh-sign-")) << entry.path();
    }

    // The bridge of the install finds the log the agent wrote intact.
    if (!helpers_->start("bridge", "The bridge serves Quorvel.Bridge at ")) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    const auto verified = runAsUser(prefix_ / "bin/quorvel", {"audit", "verify", "--format", "json"});
    ASSERT_EQ(verified.termination.status, 0) << verified.standardError;
    EXPECT_EQ(platform::json::parse(verified.standardOutput).at("payload").at("valid"), true)
        << verified.standardOutput;

    std::vector<platform::json::Json> signatures;
    for (const auto& record : auditRecords(userFolder_ / "bridge_audit.log")) {
        if (record.at("command") == "sshAgentSign") {
            signatures.push_back(record);
        }
    }
    ASSERT_EQ(signatures.size(), 1U);
    EXPECT_EQ(signatures[0].at("itemName"), "walk-plain");
    EXPECT_EQ(signatures[0].at("approvedBy"), "key-policy");
    EXPECT_EQ(signatures[0].at("sshAgent").at("targetHost"), "127.0.0.1") << signatures[0].dump();

    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

TEST_F(InstalledSSHSigningWalk, AProgramWithoutTheGroupGetsNeitherTheKeyNorTheNestedAgentsOfFiftySignatures) {
    if (!fs::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs /usr/bin/python3";
    }
    if (!helpers_->start("ssh-agent", "The SSH agent serves " + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // A line from the middle of the key's armour: any copy of the key holds it.
    std::istringstream lines(testing::fileText(plain_.privateKey));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    const auto script = root_ / "intruder.py";
    std::ofstream(script) << testing::sshSigningIntruderScript;
    ::chmod(script.c_str(), 0644);
    const auto stop = root_ / "stop";
    Watched intruder(
        plainRoot_->asUser("/usr/bin/python3", {script.string(), userFolder_.string(), stop.string(), line,
                                                testing::hex(testing::keyBlob(plain_.publicKeyText)),
                                                install_->protectedFolder().string(), "quorvel-headless"}),
        Watched::Reading::dialogue);

    const auto data = home_ / "data";
    ASSERT_EQ(runAsUser("/bin/sh", {"-c", "echo signed > " + data.string()}).termination.status, 0);
    int signatures = 0;
    int attempts = 0;
    // Fifty signatures, and more while the watcher has not yet caught a
    // nested agent alive: on a loaded machine it can miss fifty of them.
    const auto caught = fs::path(stop.string() + ".seen");
    for (; attempts < 50 || (attempts < 500 && !fs::exists(caught)); ++attempts) {
        const auto made =
            runAsUser("/usr/bin/ssh-keygen",
                      {"-Y", "sign", "-f", plain_.publicKey.string(), "-n", "file", data.string()},
                      {"SSH_AUTH_SOCK=" + agentSocket_.string()});
        signatures += made.termination.status == 0 ? 1 : 0;
        fs::remove(data.string() + ".sig");
    }
    EXPECT_EQ(signatures, attempts) << helpers_->output();
    std::ofstream(stop) << "";
    EXPECT_TRUE(intruder.waitFor("scans ")) << intruder.output();
    const auto seen = intruder.output();
    EXPECT_FALSE(holdsPart(seen, "LEAK")) << seen;
    EXPECT_FALSE(holdsPart(seen, "agents 0\n")) << "the watcher saw no nested agent: " << seen;
    for (const auto& entry : fs::directory_iterator(userFolder_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("ssh-sign-")) << entry.path();
    }
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

} // namespace
} // namespace quorvel
