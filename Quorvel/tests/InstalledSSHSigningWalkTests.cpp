// The install as root, its SSH agent used as a plain user would use it: the
// helper started by hand in the SSH-agent role with the user's vault behind
// the boundary, and OpenSSH's own client logging in to a local sshd through
// it; the bridge of the same install then vouches for the audit log the
// agent wrote. Meanwhile another program of the user, without the
// boundary's group, looks for the key and the nested agents.

#include "KeysteadTerms/Vault/AdoptedKeyFile.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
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
#include <iostream>
#include <map>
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

// Everything under `folder`, and the folder, made the plain user's (or
// another's).
void giveToUser(const fs::path& folder, uid_t user = kSigningUser, gid_t group = kSigningUserGroup) {
    ASSERT_EQ(::chown(folder.c_str(), user, group), 0) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0) << entry.path();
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
        // Behind the boundary: in the install's socket folder, which no
        // program of the user can write.
        agentSocket_ =
            install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(kSigningUser) + ".sock");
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
        return runAsUser("/usr/bin/ssh", testing::sshLoginArguments(agentSocket_, key.publicKey,
                                                                    keys_ / "client_known_hosts", port_));
    }

    // `script` (Python) run by the user, talking to the agent.
    std::unique_ptr<testing::Watched> pythonAsUser(const std::string& name, const std::string& script,
                                                   const std::vector<std::string>& arguments) const {
        const auto file = root_ / (name + ".py");
        std::ofstream(file) << script;
        ::chmod(file.c_str(), 0644);
        std::vector<std::string> all = {file.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return std::make_unique<testing::Watched>(plainRoot_->asUser("/usr/bin/python3", all),
                                                  testing::Watched::Reading::dialogue);
    }

    platform::ProcessResult listAsUser() const {
        return runAsUser("/usr/bin/ssh-add", {"-l"}, {"SSH_AUTH_SOCK=" + agentSocket_.string()});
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
    // Both logins on the server's own port were verified against the
    // client's known_hosts, where it is listed as [127.0.0.1]:port: their
    // steps carry the destination. The plain key signed once; the encrypted
    // one failed for want of its passphrase.
    std::map<std::string, std::vector<std::string>> steps;
    for (const auto& signature : signatures) {
        EXPECT_EQ(signature.at("sshAgent").at("targetHost"), "127.0.0.1") << signature.dump();
        ASSERT_TRUE(signature.contains("sshJIT")) << signature.dump();
        EXPECT_EQ(signature.at("sshJIT").at("destination").at("hostLabel"), "127.0.0.1");
        const auto& step = signature.at("sshJIT");
        steps[signature.at("itemName").get<std::string>()].push_back(
            step.at("event").get<std::string>() +
            (step.contains("reasonCode") ? " " + step.at("reasonCode").get<std::string>() : ""));
    }
    const std::vector<std::string> plain = {"signatureGenerated", "responseDelivered"};
    const std::vector<std::string> encrypted = {"requestRejected authorizationInvalidated",
                                                "signatureFailed passphraseCancelled"};
    EXPECT_EQ(steps["walk-plain"], plain);
    EXPECT_EQ(steps["walk-encrypted"], encrypted);

    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

// A key adopted from ~/.ssh, as each choice of the import leaves it: kept,
// its original file still holds the private key, which OpenSSH reads
// itself, so the agent does not offer the vault's copy; replaced, the file
// is the import's stub and the agent offers the key, which logs in.
TEST_F(InstalledSSHSigningWalk, AnAdoptedKeyLogsInThroughTheAgentOnceItsOriginalIsReplacedByTheStub) {
    // The vault, root's for the while, holds the adopted key alone.
    ASSERT_NO_FATAL_FAILURE(giveToUser(userFolder_, 0, 0));
    {
        testing::TestVault vault(userFolder_);
        vault.add(plain_, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                  SSHKeyApprovalPolicy::autoApprove);
        vault.change(0, [](SSHKeyMetadataFields& fields) { fields.common.isScraped = true; });
    }
    ASSERT_NO_FATAL_FAILURE(giveToUser(userFolder_));
    const auto original = home_ / ".ssh" / plain_.name;
    const auto placeFile = [&](const std::string& text) {
        std::ofstream(original, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(::chown(original.c_str(), kSigningUser, kSigningUserGroup), 0);
        ASSERT_EQ(::chmod(original.c_str(), 0600), 0);
    };
    ASSERT_NO_FATAL_FAILURE(placeFile(testing::fileText(plain_.privateKey)));
    if (!helpers_->start("ssh-agent", "The SSH agent serves " + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }

    // Kept: the agent leaves the key to its file.
    const auto kept = listAsUser();
    EXPECT_TRUE(holdsPart(kept.standardOutput + kept.standardError, "The agent has no identities."))
        << kept.standardOutput << kept.standardError;
    const auto refused = login(plain_);
    EXPECT_NE(refused.termination.status, 0) << refused.standardError;

    // Replaced: the stub names the key as the vault's, and it signs.
    ASSERT_NO_FATAL_FAILURE(placeFile(std::string(adopted_key_file::managedMarker) +
                                      "\n# Its private key is kept in the Quorvel vault.\n"));
    const auto replaced = listAsUser();
    ASSERT_EQ(replaced.termination.status, 0) << replaced.standardError << helpers_->output();
    EXPECT_TRUE(holdsPart(replaced.standardOutput, plain_.name)) << replaced.standardOutput;
    const auto loggedIn = login(plain_);
    EXPECT_EQ(loggedIn.termination.status, 0) << loggedIn.standardError << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

TEST_F(InstalledSSHSigningWalk, AnRSAKeyWithAPassphraseLogsInWithTheStoredPassphraseFromBehindTheBoundary) {
    // Two RSA keys with a passphrase: one with its passphrase stored in the
    // vault, as a first signature the person typed it for leaves it, one
    // with a stale stored passphrase.
    const std::string passphrase = "walk RSA passphrase";
    const auto rsa = testing::generateKey(keys_, "walk-rsa", "rsa", 3072, passphrase);
    const auto stale = testing::generateKey(keys_, "walk-rsa-stale", "rsa", 3072, "the real one");
    for (const auto* key : {&rsa, &stale}) {
        ::chmod(key->privateKey.c_str(), 0600);
        ::chmod(key->publicKey.c_str(), 0644);
    }
    std::ofstream(keys_ / "authorized_keys", std::ios::app) << rsa.publicKeyText << stale.publicKeyText;
    ASSERT_NO_FATAL_FAILURE(giveToUser(userFolder_, 0, 0));
    {
        testing::TestVault vault(userFolder_);
        const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
        vault.add(rsa, now, true, true, SSHKeyApprovalPolicy::autoApprove);
        vault.add(stale, now, true, true, SSHKeyApprovalPolicy::autoApprove);
        auto& secrets = vault.services().vaultKeychainStore();
        secrets.saveSSHPassphrase(platform::crypto::bytesOf(passphrase), vault.ids()[0]);
        secrets.saveSSHPassphrase(platform::crypto::bytesOf("a stale passphrase"), vault.ids()[1]);
    }
    ASSERT_NO_FATAL_FAILURE(giveToUser(userFolder_));
    if (!helpers_->start("ssh-agent", "The SSH agent serves " + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }

    const auto loggedIn = login(rsa);
    EXPECT_EQ(loggedIn.termination.status, 0) << loggedIn.standardError << helpers_->output();
    // The stale passphrase opens nothing, and without a display nobody is
    // asked for another: the log says why, without the passphrase.
    const auto refused = login(stale);
    EXPECT_NE(refused.termination.status, 0) << refused.standardError;
    // The agent logs the refusal once ssh has gone.
    (void)helpers_->waitFor("ssh-add exited 1: askpass: no passphrase left for \"Bad passphrase");
    const auto said = helpers_->output();
    EXPECT_TRUE(holdsPart(said, "ssh-add exited 1: askpass: no passphrase left for \"Bad passphrase"))
        << said;
    EXPECT_FALSE(holdsPart(said, "Permission denied")) << said;
    EXPECT_FALSE(holdsPart(said, "stale passphrase")) << said;
    EXPECT_FALSE(holdsPart(said, passphrase)) << said;
    for (const auto& entry : fs::directory_iterator(userFolder_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("ssh-sign-")) << entry.path();
    }

    std::map<std::string, std::vector<std::string>> steps;
    for (const auto& record : auditRecords(userFolder_ / "bridge_audit.log")) {
        if (record.value("command", "") == "sshAgentSign" && record.contains("sshJIT")) {
            const auto& step = record.at("sshJIT");
            steps[record.at("itemName").get<std::string>()].push_back(
                step.at("event").get<std::string>() +
                (step.contains("reasonCode") ? " " + step.at("reasonCode").get<std::string>() : ""));
        }
    }
    const std::vector<std::string> signedOnce = {"signatureGenerated", "responseDelivered"};
    EXPECT_EQ(steps["walk-rsa"], signedOnce);
    EXPECT_FALSE(steps["walk-rsa-stale"].empty());
    for (const auto& step : steps["walk-rsa-stale"]) {
        EXPECT_NE(step, "signatureGenerated");
    }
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
    // The agent's nested agents are children of the SSH agent's program,
    // whose name the kernel keeps to its first 15 characters.
    const auto agentProgram = std::string("quorvel-ssh-agent").substr(0, 15);
    Watched intruder(
        plainRoot_->asUser("/usr/bin/python3", {script.string(), userFolder_.string(), stop.string(), line,
                                                testing::hex(testing::keyBlob(plain_.publicKeyText)),
                                                install_->protectedFolder().string(), agentProgram}),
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

// What a program of the user tries against the agent's socket: bind the name
// first, remove it, or put a socket of its own beside it.
constexpr const char* socketTakeover = R"(
import os, socket, sys
path = sys.argv[1]
for what, attempt in (
    ("bind", lambda: socket.socket(socket.AF_UNIX).bind(path)),
    ("unlink", lambda: os.unlink(path)),
    ("rename", lambda: os.rename(path, path + ".old")),
    ("beside", lambda: socket.socket(socket.AF_UNIX).bind(os.path.join(os.path.dirname(path), "x.sock"))),
):
    try:
        attempt()
        print(what, "done", flush=True)
    except OSError as error:
        print(what, "refused", error.errno, flush=True)
print("end", flush=True)
)";

TEST_F(InstalledSSHSigningWalk, TheAgentsSocketIsOutOfReachOfTheUsersProgramsAndOfTheApp) {
    if (!fs::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs /usr/bin/python3";
    }
    if (!helpers_->start("ssh-agent", "export SSH_AUTH_SOCK=" + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    EXPECT_EQ(agentSocket_.parent_path(), install_->socketFolder());
    auto takeover = pythonAsUser("takeover", socketTakeover, {agentSocket_.string()});
    ASSERT_TRUE(takeover->waitFor("end")) << takeover->output();
    for (const char* what : {"bind", "unlink", "rename", "beside"}) {
        EXPECT_TRUE(holdsPart(takeover->output(), std::string(what) + " refused")) << takeover->output();
    }
    ASSERT_EQ(listAsUser().termination.status, 0) << helpers_->output();

    // The app, started by the user with its services as it starts them
    // (without a display it opens no window and goes on with them), leaves
    // the running agent's socket alone.
    testing::Watched app(plainRoot_->asUser(prefix_ / "bin/quorvel-app", {}));
    EXPECT_TRUE(app.waitFor("so there is no app window")) << app.output();
    std::this_thread::sleep_for(1s);
    app.process().terminate();
    (void)app.process().waitUntilExit(10s);
    EXPECT_TRUE(fs::exists(agentSocket_));
    const auto listed = listAsUser();
    EXPECT_EQ(listed.termination.status, 0) << listed.standardError << app.output();
    EXPECT_TRUE(holdsPart(listed.standardOutput, "walk-plain")) << listed.standardOutput;
    // Ended by a signal, the agent leaves its socket behind; the next one
    // replaces it, there as well.
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
    if (!helpers_->start("ssh-agent", "export SSH_AUTH_SOCK=" + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    EXPECT_EQ(listAsUser().termination.status, 0) << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

// A sign request of a program whose command line names no host.
constexpr const char* hostlessSigner = R"(
import base64, os, socket, struct, sys
blob = base64.b64decode(open(sys.argv[2]).read().split()[1])
def string(b): return struct.pack(">I", len(b)) + b
body = bytes([13]) + string(blob) + string(b"data to sign") + struct.pack(">I", 0)
agent = socket.socket(socket.AF_UNIX)
agent.connect(sys.argv[1])
agent.sendall(string(body))
reply = b""
while len(reply) < 5:
    part = agent.recv(65536)
    if not part: break
    reply += part
print("reply", reply[4] if len(reply) >= 5 else "none", flush=True)
)";

TEST_F(InstalledSSHSigningWalk, AKeyBoundToAHostSignsForAClientNamingNoHostOnlyWithAPerson) {
    if (!fs::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs /usr/bin/python3";
    }
    // The walk key becomes bound to a host no client here names.
    const auto bound = testing::generateKey(keys_, "walk-bound", "ed25519");
    ::chmod(bound.privateKey.c_str(), 0600);
    ::chmod(bound.publicKey.c_str(), 0644);
    ASSERT_NO_FATAL_FAILURE(giveToUser(userFolder_, 0, 0));
    {
        testing::TestVault vault(userFolder_);
        const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
        vault.add(plain_, now, true, true, SSHKeyApprovalPolicy::autoApprove);
        vault.add(bound, now, true, true, SSHKeyApprovalPolicy::autoApprove, std::nullopt, {"other.example"});
    }
    ASSERT_NO_FATAL_FAILURE(giveToUser(userFolder_));
    if (!helpers_->start("ssh-agent", "export SSH_AUTH_SOCK=" + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // python3 - < script, and ssh-keygen -Y sign: no host, no session
    // binding; without a display nobody can be asked, so nothing is signed.
    auto script = pythonAsUser("hostless", hostlessSigner, {agentSocket_.string(), bound.publicKey.string()});
    ASSERT_TRUE(script->waitFor("reply ")) << script->output();
    EXPECT_TRUE(holdsPart(script->output(), "reply 5")) << script->output() << helpers_->output();
    const auto data = home_ / "bound-data";
    ASSERT_EQ(runAsUser("/bin/sh", {"-c", "echo signed > " + data.string()}).termination.status, 0);
    const auto keygen = runAsUser("/usr/bin/ssh-keygen",
                                  {"-Y", "sign", "-f", bound.publicKey.string(), "-n", "file", data.string()},
                                  {"SSH_AUTH_SOCK=" + agentSocket_.string()});
    EXPECT_NE(keygen.termination.status, 0) << keygen.standardError;
    // The unbound key of the vault still signs for the same program.
    auto unbound =
        pythonAsUser("unbound", hostlessSigner, {agentSocket_.string(), plain_.publicKey.string()});
    ASSERT_TRUE(unbound->waitFor("reply ")) << unbound->output();
    EXPECT_TRUE(holdsPart(unbound->output(), "reply 14")) << unbound->output() << helpers_->output();
    for (const auto& record : auditRecords(userFolder_ / "bridge_audit.log")) {
        EXPECT_NE(record.value("itemName", ""), "walk-bound") << record.dump();
    }
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

TEST_F(InstalledSSHSigningWalk, ALoginOnAnotherPortIsVerifiedUnderTheNameTheClientGaveIt) {
    if (!helpers_->start("ssh-agent", "export SSH_AUTH_SOCK=" + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // The user's own known_hosts lists the server under the name ssh looks
    // it up by on this port; a second file lists it under an alias only.
    std::ofstream(keys_ / "alias_known_hosts") << "walk-alias " << host_.publicKeyText;
    ::chmod((keys_ / "alias_known_hosts").c_str(), 0644);
    const std::string server = ::getpwuid(::getuid())->pw_name;
    const struct {
        std::string name;
        std::vector<std::string> options;
    } cases[] = {
        // ssh reads the passwd entry's home, which is not this one.
        {"-p with the user's known_hosts",
         {"-p", std::to_string(port_), "-o", "UserKnownHostsFile=" + (home_ / ".ssh/known_hosts").string()}},
        {"-o Port= with a host key alias",
         {"-o", "Port=" + std::to_string(port_), "-o", "HostKeyAlias=walk-alias", "-o",
          "UserKnownHostsFile=" + (keys_ / "alias_known_hosts").string()}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-F", "/dev/null"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(),
                         {"-o", "IdentityAgent=" + agentSocket_.string(), "-o", "IdentitiesOnly=yes", "-o",
                          "IdentityFile=" + plain_.publicKey.string(), "-o", "GlobalKnownHostsFile=/dev/null",
                          "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", server + "@127.0.0.1",
                          "true"});
        const auto loggedIn = runAsUser("/usr/bin/ssh", arguments);
        EXPECT_EQ(loggedIn.termination.status, 0) << c.name << ": " << loggedIn.standardError;
    }
    // Each login carries its verified destination and host key, so it could
    // be covered by a reusable grant.
    std::size_t verified = 0;
    for (const auto& record : auditRecords(userFolder_ / "bridge_audit.log")) {
        if (record.value("command", "") == "sshAgentSign" && record.contains("sshJIT") &&
            record.at("sshJIT").at("event") == "signatureGenerated") {
            EXPECT_EQ(record.at("sshJIT").at("destination").at("hostLabel"), "127.0.0.1");
            EXPECT_EQ(
                record.at("sshJIT").at("destination").at("hostKeyFingerprint"),
                platform::base64::encode(platform::crypto::sha256(testing::keyBlob(host_.publicKeyText))));
            ++verified;
        }
    }
    EXPECT_EQ(verified, std::size(cases)) << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

// Opens connections to the agent: idle ones, or ones that announce a frame
// of 256 KiB and send nothing more. Told "check" on its input, it says how
// many the agent has closed.
constexpr const char* connectionFlood = R"(
import resource, select, socket, struct, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
path, count, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
held = []
for _ in range(count):
    connection = socket.socket(socket.AF_UNIX)
    connection.connect(path)
    if mode == "announce":
        connection.sendall(struct.pack(">I", 0x3FFFF))
    held.append(connection)
print("open", len(held), flush=True)
for line in sys.stdin:
    closed = 0
    for connection in held:
        poller = select.poll()
        poller.register(connection, select.POLLIN)
        if poller.poll(0):
            try:
                closed += 1 if connection.recv(1) == b"" else 0
            except ConnectionResetError:
                closed += 1
    print("closed", closed, flush=True)
)";

// The resident memory of the installed program the plain user runs, in KiB.
std::optional<long> helperResidentKiB(const fs::path& helper) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != helper) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) {
                return std::stol(line.substr(6));
            }
        }
    }
    return std::nullopt;
}

TEST_F(InstalledSSHSigningWalk, ThousandsOfIdleOrHalfSentConnectionsLeaveTheAgentServing) {
    if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/prlimit")) {
        GTEST_SKIP() << "needs /usr/bin/python3 and prlimit";
    }
    // Started as a service manager starts it: 1,024 open files at first.
    if (!helpers_->start("ssh-agent", "export SSH_AUTH_SOCK=" + agentSocket_.string(),
                         {"/usr/bin/prlimit", "--nofile=1024:8192", "--"})) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // The helper hands the role to the SSH agent's program in its process.
    const auto helper = prefix_ / "libexec/quorvel/quorvel-ssh-agent";
    auto idle = pythonAsUser("idle", connectionFlood, {agentSocket_.string(), "1100", "idle"});
    ASSERT_TRUE(idle->waitFor("open 1100")) << idle->output();
    // The agent raised its limit and made room: it answers at once.
    const auto started = std::chrono::steady_clock::now();
    const auto listed = listAsUser();
    EXPECT_EQ(listed.termination.status, 0) << listed.standardError << helpers_->output();
    const auto answeredAfter = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(idle->process().writeToStandardInput("check\n"), std::error_code());
    ASSERT_TRUE(idle->waitFor("closed ")) << idle->output();
    const auto residentIdle = helperResidentKiB(helper);
    std::cout << "[ walk ] ssh-add -l beside 1,100 idle connections answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answeredAfter).count()
              << " ms; agent resident " << residentIdle.value_or(-1) << " KiB; " << idle->output();
    idle.reset();

    // 900 connections announcing 256 KiB each: their buffers grow only with
    // what arrived, and they are closed once they have stalled 30 seconds.
    auto announcing = pythonAsUser("announce", connectionFlood, {agentSocket_.string(), "900", "announce"});
    ASSERT_TRUE(announcing->waitFor("open 900")) << announcing->output();
    std::this_thread::sleep_for(2s);
    const auto resident = helperResidentKiB(helper);
    EXPECT_EQ(listAsUser().termination.status, 0) << helpers_->output();
    std::this_thread::sleep_for(33s);
    ASSERT_EQ(announcing->process().writeToStandardInput("check\n"), std::error_code());
    ASSERT_TRUE(announcing->waitFor("closed 900")) << announcing->output();
    std::cout << "[ walk ] agent resident with 900 connections announcing 256 KiB: " << resident.value_or(-1)
              << " KiB; all closed after their stall\n";
    // Buffers of the announced size would take 225 MiB on top of what the
    // agent held beside the idle connections.
    ASSERT_TRUE(residentIdle && resident) << "the helper was not found under /proc";
    EXPECT_LT(*resident - *residentIdle, 900L * 256) << "KiB";
    EXPECT_EQ(listAsUser().termination.status, 0) << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

} // namespace
} // namespace quorvel
