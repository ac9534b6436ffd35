// Signing inside the protection boundary, as root arranges it: a process of
// the plain user holding a temporary boundary group signs 50 times into its
// folder behind that group, while another program of the same user without
// the group watches the folder, /tmp and the nested agents.

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHAgent/SSHSigningIntruder.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHNestedAgent.hpp"

#include "TestSupport/PlainUser.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Waits for the waiter threads of programs this one started to end.
bool becameSingleThreaded() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        std::error_code error;
        const auto threads = std::distance(fs::directory_iterator("/proc/self/task", error), {});
        if (!error && threads == 1) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

class SSHSigningBoundaryTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testing::preparePlainUserRun(
                root_, "quorvel-sshsign",
                {"setpriv", "groupadd", "groupdel", "ssh-keygen", "ssh-add", "ssh-agent"})) {
            GTEST_SKIP() << *why;
        }
        if (!fs::exists("/usr/bin/python3")) {
            GTEST_SKIP() << "needs /usr/bin/python3";
        }
        group_ = "qsign" + platform::Uuid::random().lowercaseString().substr(0, 8);
        const auto added = testing::runTool("groupadd", {group_});
        ASSERT_TRUE(added.termination.succeeded()) << added.standardError;
        const ::group* entry = ::getgrnam(group_.c_str());
        ASSERT_NE(entry, nullptr);
        groupID_ = entry->gr_gid;
    }
    void TearDown() override {
        if (groupID_ != 0) {
            testing::runTool("groupdel", {group_});
        }
        root_.reset();
    }

    std::optional<testing::PlainUserRoot> root_;
    std::string group_;
    gid_t groupID_ = 0;
};

TEST_F(SSHSigningBoundaryTests, AProgramWithoutTheGroupGetsNeitherTheKeyNorTheNestedAgent) {
    const fs::path protectedFolder = root_->path() / "protected";
    const fs::path userFolder = protectedFolder / std::to_string(testing::plainUser);
    fs::create_directory(protectedFolder);
    ASSERT_EQ(::chown(protectedFolder.c_str(), 0, groupID_), 0);
    ASSERT_EQ(::chmod(protectedFolder.c_str(), 02770), 0);
    fs::create_directory(userFolder);
    ASSERT_EQ(::chown(userFolder.c_str(), testing::plainUser, groupID_), 0);
    ASSERT_EQ(::chmod(userFolder.c_str(), 0700), 0);

    const fs::path keys = platform::paths::temporaryDirectory() / "keys";
    fs::create_directories(keys);
    const auto key = testing::generateKey(keys, "guarded", "ed25519");
    const std::string privateKey = testing::fileText(key.privateKey);
    std::istringstream words(key.publicKeyText);
    std::string type;
    std::string base64;
    words >> type >> base64;
    const Bytes blob = platform::base64::decode(base64).value();
    // A line from the middle of the key's armour: any copy of the key holds it.
    std::istringstream lines(privateKey);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);

    // The signer is forked, not started, so it must be forked while this
    // program runs a single thread: a lock some other thread held at that
    // moment (the allocator's, the thread list's) stays taken in the child for
    // good, and the first waiter thread the signer starts for a child of its
    // own then never reaps it. So the signer comes first and waits for the
    // watcher to be running.
    const fs::path stop = root_->path() / "stop";
    ASSERT_TRUE(becameSingleThreaded()) << "threads of earlier programs are still running";
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t signer = ::fork();
    ASSERT_GE(signer, 0);
    if (signer == 0) {
        ::close(go[1]);
        // The plain user with the boundary's group as its effective group,
        // as a set-group-ID program of the install runs.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(testing::plainUserGroup, groupID_, groupID_) != 0 ||
            ::setresuid(testing::plainUser, testing::plainUser, testing::plainUser) != 0) {
            ::_exit(2);
        }
        char started = 0;
        if (::read(go[0], &started, 1) != 1) {
            ::_exit(3);
        }
        // A signer that hangs ends rather than holding the test up.
        ::alarm(90);
        SSHNestedAgentPlace place;
        place.parent = userFolder;
        place.prefix = "ssh-sign-";
        place.keyOnPipe = true;
        place.keepsGroup = true;
        int signedCount = 0;
        int attempts = 0;
        const Bytes data = {1, 2, 3};
        // Fifty signatures, and more while the watcher has not yet caught a
        // nested agent alive: on a loaded machine it can miss fifty of them.
        const std::string seen = stop.string() + ".seen";
        for (; attempts < 50 || (attempts < 1000 && ::access(seen.c_str(), F_OK) != 0); ++attempts) {
            signedCount +=
                signWithNestedAgent(place, platform::SecretBytes(privateKey), std::nullopt, blob, data, 0, {})
                    ? 1
                    : 0;
        }
        ::_exit(signedCount == attempts ? 0 : 1);
    }
    ::close(go[0]);

    const fs::path script = root_->path() / "intruder.py";
    std::ofstream(script) << testing::sshSigningIntruderScript;
    ::chmod(script.c_str(), 0644);
    std::error_code error;
    auto intruder = platform::Process::launch(
        [&] {
            auto launch =
                root_->asUser(fs::path("/usr/bin/python3"),
                              {script.string(), userFolder.string(), stop.string(), line, testing::hex(blob),
                               protectedFolder.string(), std::to_string(signer)});
            launch.standardOutput = platform::StandardStream::pipe;
            return launch;
        }(),
        error);
    // Without a watcher the signer is told nothing and ends.
    if (intruder) {
        (void)::write(go[1], "g", 1);
    }
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(signer, &status, 0), signer);
    ASSERT_TRUE(intruder) << error.message();
    std::ofstream(stop) << "";
    const auto ended = intruder->waitUntilExit(60s);
    intruder->kill();
    ASSERT_TRUE(ended);
    std::string seen;
    char buffer[4096];
    for (ssize_t count; (count = ::read(intruder->standardOutput(), buffer, sizeof(buffer))) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "every signature worked";
    EXPECT_EQ(seen.find("LEAK"), std::string::npos) << seen;
    EXPECT_NE(seen.find("scans "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("agents 0"), std::string::npos) << "the watcher saw nested agents: " << seen;
    EXPECT_TRUE(fs::is_empty(userFolder));
}

TEST_F(SSHSigningBoundaryTests, AnRSAKeyWithAPassphraseSignsBehindTheGroupThatTheAskpassShellGivesUp) {
    const fs::path protectedFolder = root_->path() / "protected";
    const fs::path userFolder = protectedFolder / std::to_string(testing::plainUser);
    fs::create_directory(protectedFolder);
    ASSERT_EQ(::chown(protectedFolder.c_str(), 0, groupID_), 0);
    ASSERT_EQ(::chmod(protectedFolder.c_str(), 02770), 0);
    fs::create_directory(userFolder);
    ASSERT_EQ(::chown(userFolder.c_str(), testing::plainUser, groupID_), 0);
    ASSERT_EQ(::chmod(userFolder.c_str(), 0700), 0);

    const fs::path keys = platform::paths::temporaryDirectory() / "keys";
    fs::create_directories(keys);
    const std::string passphrase = "an RSA key's passphrase";
    const auto key = testing::generateKey(keys, "guarded-rsa", "rsa", 3072, passphrase);
    const std::string privateKey = testing::fileText(key.privateKey);
    const Bytes blob = testing::keyBlob(key.publicKeyText);
    const Bytes data = {4, 5, 6};
    const fs::path result = root_->home() / "signature";

    ASSERT_TRUE(becameSingleThreaded()) << "threads of earlier programs are still running";
    const pid_t signer = ::fork();
    ASSERT_GE(signer, 0);
    if (signer == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(testing::plainUserGroup, groupID_, groupID_) != 0 ||
            ::setresuid(testing::plainUser, testing::plainUser, testing::plainUser) != 0) {
            ::_exit(2);
        }
        ::alarm(90);
        SSHNestedAgentPlace place;
        place.parent = userFolder;
        place.prefix = "ssh-sign-";
        place.keyOnPipe = true;
        place.keepsGroup = true;
        const auto signature =
            signWithNestedAgent(place, platform::SecretBytes(privateKey), passphrase, blob, data, 2, {});
        if (!signature) {
            ::_exit(1);
        }
        // Handed back through a file of the plain user's beside the folder.
        std::ofstream(result, std::ios::binary)
            .write(reinterpret_cast<const char*>(signature->data()),
                   static_cast<std::streamsize>(signature->size()));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(signer, &status, 0), signer);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the signature failed";
    const std::string written = testing::fileText(result);
    const Bytes signature(written.begin(), written.end());
    EXPECT_TRUE(SSHAuthenticationContextParser::verifiesHostSignature(blob, signature, data));
    EXPECT_TRUE(fs::is_empty(userFolder));
}

} // namespace
} // namespace quorvel
