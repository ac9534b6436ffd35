// The vault's add sheet of the installed app on a real X server, used as a
// person uses it: keys made with ssh-keygen typed into the SSH key form,
// then served by the install's SSH agent to OpenSSH's own client, and an
// item of every other kind added and read back with the installed tool.

#include "InstalledAppPerson.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"
#include "TestSupport/X11Clipboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

// Where things lie at the small text size: the sidebar's rows in the main
// window, and in the 720 by 720 add sheet its kind picker and each form's
// first field with the form scrolled to its top, then the CLI access switch
// and the save button with the form scrolled to its end.
const std::map<std::string, Point> vaultFormPlaces = {
    {"File", {20, 9}},
    {"Passwords sidebar", {150, 312}},
    {"API Keys sidebar", {150, 356}},
    {"Certificates sidebar", {150, 400}},
    {"Notes sidebar", {150, 444}},
    {"SSH Keys sidebar", {150, 488}},
    // Inside the vault section's first row (68 high) whether or not the CLI
    // hint above the rows shows.
    {"First row", {700, 175}},
    {"Passwords", {91, 64}},
    {"API Keys", {225, 64}},
    {"Certificates", {360, 64}},
    {"Notes", {494, 64}},
    {"SSH Keys", {628, 64}},
    {"First field", {350, 194}},
    {"Last editor", {360, 280}},
    {"Allow CLI Access", {47, 611}},
    {"Save", {93, 679}},
    {"Edit name", {350, 213}},
    {"Edit password", {300, 422}},
    {"Edit content", {350, 380}},
    {"Edit save", {667, 19}},
};

const fs::path vaultWalkSSHD = "/usr/sbin/sshd";

// The fingerprint `ssh-keygen -lf` gives a public key file.
std::string fingerprintOf(const fs::path& publicKey) {
    const auto listed = testing::runTool("ssh-keygen", {"-lf", publicKey.string()});
    std::istringstream words(listed.standardOutput);
    std::string bits;
    std::string fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

class VaultFormsWalk : public testing::InstalledAppPerson {
protected:
    void SetUp() override {
        testing::InstalledAppPerson::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        if (!fs::exists(vaultWalkSSHD) || !fs::exists("/usr/bin/ssh")) {
            GTEST_SKIP() << "needs Debian's sshd and ssh";
        }
        // The keys are root's: the person types them in; only their public
        // halves and the host's are for the user to read.
        keys_ = root_->path() / "keys";
        ASSERT_TRUE(fs::create_directory(keys_));
        ::chmod(keys_.c_str(), 0755);
        plain_ = testing::generateKey(keys_, "walk-ed25519", "ed25519");
        encrypted_ = testing::generateKey(keys_, "walk-rsa", "rsa", 2048, passphrase);
        host_ = testing::generateKey(keys_, "walk-host", "ed25519");
        for (const auto& entry : fs::directory_iterator(keys_)) {
            ::chmod(entry.path().c_str(), entry.path().extension() == ".pub" ? 0644 : 0600);
        }
        std::ofstream(keys_ / "authorized_keys") << plain_.publicKeyText << encrypted_.publicKeyText;
        ASSERT_NO_FATAL_FAILURE(testing::startSSHServer(
            vaultWalkSSHD, keys_,
            "HostKey " + host_.privateKey.string() + "\nAuthorizedKeysFile " +
                (keys_ / "authorized_keys").string() +
                "\nStrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n",
            port_, sshServer_));
        std::ofstream(keys_ / "client_known_hosts") << "[127.0.0.1]:" << port_ << " " << host_.publicKeyText;
        ::chmod((keys_ / "client_known_hosts").c_str(), 0644);
        agentSocket_ =
            install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(user_->uid()) + ".sock");
    }

    void TearDown() override {
        testing::InstalledAppPerson::TearDown();
        if (sshServer_) {
            sshServer_->terminate();
            if (!sshServer_->waitUntilExit(5s)) {
                sshServer_->kill();
            }
        }
    }

    void place(const std::string& window, const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(click(window, vaultFormPlaces.at(name)));
        settle();
    }

    // A text that starts with a dash ("-----BEGIN") is typed, not taken
    // for an option.
    void type(const std::string& text) { ASSERT_TRUE(xdotool({"type", "--delay", "3", "--", text})); }

    void keys(std::vector<std::string> pressed) {
        pressed.insert(pressed.begin(), "key");
        ASSERT_TRUE(xdotool(std::move(pressed)));
    }

    // The add sheet on the kind the sidebar shows, opened by "New Item",
    // the File menu's first entry, or by its shortcut.
    std::string openAddSheet(const std::string& main, bool fromTheMenu = false) {
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", main}));
        if (fromTheMenu) {
            place(main, "File");
            (void)xdotool({"key", "Down", "Return"});
        } else {
            (void)xdotool({"key", "ctrl+n"});
        }
        const auto sheet = window("^Add to Vault$");
        EXPECT_TRUE(sheet) << app_->output();
        if (sheet) {
            EXPECT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
        }
        return sheet.value_or("");
    }

    // Scrolls the form to its end, where the last editor, the CLI access
    // switch and the save button are.
    void scrollToTheEnd(const std::string& sheet) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", sheet, "360", "400"}));
        ASSERT_TRUE(xdotool({"click", "--repeat", "40", "--delay", "10", "5"}));
        settle();
    }

    // Switches CLI access on (it starts off) and saves; the sheet closes
    // once the item is stored.
    void allowCLIAccessAndSave(const std::string& sheet, const std::string& shot = {}) {
        ASSERT_NO_FATAL_FAILURE(scrollToTheEnd(sheet));
        place(sheet, "Allow CLI Access");
        if (!shot.empty()) {
            shoot(sheet, shot);
        }
        place(sheet, "Save");
        EXPECT_TRUE(gone(sheet, "^Add to Vault$")) << "the sheet stayed after Save\n" << app_->output();
    }

    // Pastes `text`, copied in another program, where the keyboard is.
    void paste(const std::string& text) {
        testing::ClipboardOwner copied(display_, text);
        ASSERT_TRUE(copied.owns());
        keys({"ctrl+v"});
        // The copying program answers the paste, so it runs until the app
        // has handled the keys.
        settle();
    }

    // The SSH key form: the name typed, the private key pasted into its
    // editor, the last one but for the environments.
    void addSSHKey(const std::string& main, const testing::GeneratedKey& key, bool encrypted) {
        const auto sheet = openAddSheet(main, !encrypted);
        ASSERT_FALSE(sheet.empty());
        place(sheet, "First field");
        type(key.name);
        ASSERT_NO_FATAL_FAILURE(scrollToTheEnd(sheet));
        place(sheet, "Last editor");
        // Pasted as a selection usually ends: without the file's final line end.
        auto pasted = testing::fileText(key.privateKey);
        while (!pasted.empty() && pasted.back() == '\n') {
            pasted.pop_back();
        }
        paste(pasted);
        if (encrypted) {
            const auto asked = window("^Passphrase$");
            ASSERT_TRUE(asked) << "the encrypted key's passphrase was not asked\n" << app_->output();
            shoot(*asked, "vault-add-ssh-key-passphrase-xvfb-light");
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", *asked}));
            type(passphrase);
            keys({"Return"});
            EXPECT_TRUE(gone(*asked, "^Passphrase$"));
        }
        // The key is read once the paste has settled.
        settle();
        ASSERT_TRUE(xdotool({"mousemove", "--window", sheet, "360", "400"}));
        ASSERT_TRUE(xdotool({"click", "--repeat", "40", "--delay", "10", "4"}));
        settle();
        shoot(sheet, encrypted ? "vault-add-ssh-key-rsa-xvfb-light" : "vault-add-ssh-key-xvfb-light");
        allowCLIAccessAndSave(sheet, encrypted ? "" : "vault-add-ssh-key-cli-xvfb-light");
    }

    // The edit sheet of the one item the sidebar's kind shows, opened from
    // its row's menu ("Select Items", then "Edit").
    std::string openEditSheet(const std::string& main, const std::string& sidebar, const std::string& title) {
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", main}));
        place(main, sidebar);
        EXPECT_TRUE(xdotool({"mousemove", "--window", main, std::to_string(vaultFormPlaces.at("First row").x),
                             std::to_string(vaultFormPlaces.at("First row").y)}));
        EXPECT_TRUE(xdotool({"click", "3"}));
        settle();
        (void)xdotool({"key", "Down", "Down", "Return"});
        const auto sheet = window("^" + title + "$");
        EXPECT_TRUE(sheet) << "no sheet " << title << "\n" << app_->output();
        if (sheet) {
            EXPECT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
            // The secret is read once the sheet is up.
            settle();
        }
        return sheet.value_or("");
    }

    // Replaces what the field or editor at `at` holds with `text`.
    void replaceAt(const std::string& sheet, const std::string& at, const std::string& text) {
        place(sheet, at);
        keys({"ctrl+a"});
        type(text);
    }

    void saveEdit(const std::string& sheet, const std::string& title, const std::string& shot) {
        shoot(sheet, shot);
        place(sheet, "Edit save");
        EXPECT_TRUE(gone(sheet, "^" + title + "$")) << "the sheet stayed after Save\n" << app_->output();
    }

    // OpenSSH's client, run by the user, logs in to the server as root with
    // `key` offered through the installed agent alone.
    platform::ProcessResult login(const testing::GeneratedKey& key) const {
        return testing::run(
            root_->asUser("/usr/bin/ssh", testing::sshLoginArguments(agentSocket_, key.publicKey,
                                                                     keys_ / "client_known_hosts", port_)));
    }

    const std::string passphrase = "walk passphrase";
    fs::path keys_;
    fs::path agentSocket_;
    testing::GeneratedKey plain_;
    testing::GeneratedKey encrypted_;
    testing::GeneratedKey host_;
    int port_ = 0;
    std::unique_ptr<platform::Process> sshServer_;
};

TEST_F(VaultFormsWalk, KeysTypedIntoTheAppAreServedByTheAgentAndEveryKindReadsBack) {
    if (!startBridge() || !startHelper("ssh-agent", "The SSH agent serves " + agentSocket_.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    startPerson(*main);

    place(*main, "SSH Keys sidebar");
    ASSERT_TRUE(shows("Vault: SSH Keys")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(addSSHKey(*main, plain_, false));
    ASSERT_NO_FATAL_FAILURE(addSSHKey(*main, encrypted_, true));

    // The agent offers both, with the fingerprints ssh-keygen gives.
    const auto listed =
        testing::run(root_->asUser("/usr/bin/ssh-add", {"-l"}, {"SSH_AUTH_SOCK=" + agentSocket_.string()}));
    EXPECT_EQ(listed.termination.status, 0) << listed.standardError << helpers_->output();
    for (const auto* key : {&plain_, &encrypted_}) {
        const auto fingerprint = fingerprintOf(key->publicKey);
        ASSERT_FALSE(fingerprint.empty());
        EXPECT_NE(listed.standardOutput.find(fingerprint), std::string::npos)
            << key->name << " " << fingerprint << "\n"
            << listed.standardOutput;
    }
    // A login through the agent, once the person approves it.
    const int before = answered_;
    const auto loggedIn = login(plain_);
    EXPECT_EQ(loggedIn.termination.status, 0) << loggedIn.standardError << helpers_->output();
    EXPECT_GT(answered_, before) << "the login went unasked";
    EXPECT_NE(helpers_->output().find("Approval panel: SSH Key Access Request; SSH key: walk-ed25519"),
              std::string::npos)
        << helpers_->output();

    // One item of every other kind, each switched on for the tool.
    const auto certificateFolder = root_->path() / "certificate";
    fs::create_directories(certificateFolder);
    const auto made = testing::runTool("openssl", {"req", "-x509", "-newkey", "ed25519", "-nodes", "-subj",
                                                   "/CN=walk.example", "-days", "30", "-keyout",
                                                   (certificateFolder / "key.pem").string(), "-out",
                                                   (certificateFolder / "cert.pem").string()});
    ASSERT_TRUE(made.termination.succeeded()) << made.standardError;
    const auto certificate = testing::fileText(certificateFolder / "cert.pem");
    for (const auto* file : {"cert.pem", "key.pem"}) {
        EXPECT_EQ(::chown((certificateFolder / file).c_str(), user_->uid(), user_->gid()), 0);
    }
    {
        auto sheet = openAddSheet(*main);
        ASSERT_FALSE(sheet.empty());
        place(sheet, "Passwords");
        place(sheet, "First field");
        type("walk-password");
        keys({"Tab"});
        type("walker@example.com");
        keys({"Tab"});
        type("pw-walk-first");
        ASSERT_NO_FATAL_FAILURE(allowCLIAccessAndSave(sheet));

        sheet = openAddSheet(*main);
        ASSERT_FALSE(sheet.empty());
        place(sheet, "API Keys");
        place(sheet, "First field");
        type("walk-api-key");
        keys({"Tab"});
        type("sk_walk_0123456789");
        ASSERT_NO_FATAL_FAILURE(allowCLIAccessAndSave(sheet));

        // The PEM editor follows the name, issuer, subject and the expiry
        // switch.
        sheet = openAddSheet(*main);
        ASSERT_FALSE(sheet.empty());
        place(sheet, "Certificates");
        place(sheet, "First field");
        type("walk-cert");
        keys({"Tab", "Tab", "Tab", "Tab"});
        paste(certificate);
        shoot(sheet, "vault-add-certificate-xvfb-light");
        ASSERT_NO_FATAL_FAILURE(allowCLIAccessAndSave(sheet));

        sheet = openAddSheet(*main);
        ASSERT_FALSE(sheet.empty());
        place(sheet, "Notes");
        place(sheet, "First field");
        type("walk-note");
        keys({"Tab"});
        type("first note body");
        ASSERT_NO_FATAL_FAILURE(allowCLIAccessAndSave(sheet));
    }
    const std::string reads = quorvel() + " get password walk-password; " + quorvel() +
                              " get api-key walk-api-key; " + quorvel() + " get certificate walk-cert; " +
                              quorvel() + " get note walk-note";
    const auto added = inXterm(reads);
    EXPECT_EQ(added.status, 0) << added.output << helpers_->output();
    // The certificate's middle line: the transcript may wrap neither.
    std::istringstream pem(certificate);
    std::string line;
    std::getline(pem, line);
    std::getline(pem, line);
    for (const std::string& secret : {std::string("pw-walk-first"), std::string("sk_walk_0123456789"), line,
                                      std::string("first note body")}) {
        EXPECT_NE(added.output.find(secret), std::string::npos) << secret << "\n" << added.output;
    }

    // A certificate given to the tool with its key in one text keeps the
    // key out of the certificate's data.
    const auto combined =
        inXterm("cat " + (certificateFolder / "cert.pem").string() + " " +
                (certificateFolder / "key.pem").string() + " | " + quorvel() +
                " add certificate walk-combined && " + quorvel() + " get certificate walk-combined");
    EXPECT_EQ(combined.status, 0) << combined.output << helpers_->output();
    EXPECT_NE(combined.output.find(line), std::string::npos) << combined.output;
    EXPECT_EQ(combined.output.find("PRIVATE KEY"), std::string::npos) << combined.output;

    // Each edited in its sheet from the list's row menu: the password's
    // secret, the API key's and the certificate's names, the note's
    // content.
    {
        auto sheet = openEditSheet(*main, "Passwords sidebar", "Edit Password");
        ASSERT_FALSE(sheet.empty());
        replaceAt(sheet, "Edit password", "pw-walk-second");
        saveEdit(sheet, "Edit Password", "vault-edit-password-xvfb-light");
        sheet = openEditSheet(*main, "API Keys sidebar", "Edit API Key");
        ASSERT_FALSE(sheet.empty());
        replaceAt(sheet, "Edit name", "walk-api-key-renamed");
        saveEdit(sheet, "Edit API Key", "vault-edit-api-key-xvfb-light");
        sheet = openEditSheet(*main, "Certificates sidebar", "Edit Certificate");
        ASSERT_FALSE(sheet.empty());
        replaceAt(sheet, "Edit name", "walk-cert-renamed");
        saveEdit(sheet, "Edit Certificate", "vault-edit-certificate-xvfb-light");
        sheet = openEditSheet(*main, "Notes sidebar", "Edit Secure Note");
        ASSERT_FALSE(sheet.empty());
        replaceAt(sheet, "Edit content", "second note body");
        saveEdit(sheet, "Edit Secure Note", "vault-edit-note-xvfb-light");
    }
    const auto edited = inXterm(quorvel() + " get password walk-password; " + quorvel() +
                                " get api-key walk-api-key-renamed; " + quorvel() +
                                " get certificate walk-cert-renamed; " + quorvel() + " get note walk-note");
    EXPECT_EQ(edited.status, 0) << edited.output << helpers_->output();
    for (const std::string& secret : {std::string("pw-walk-second"), std::string("sk_walk_0123456789"), line,
                                      std::string("second note body")}) {
        EXPECT_NE(edited.output.find(secret), std::string::npos) << secret << "\n" << edited.output;
    }
    EXPECT_EQ(edited.output.find("pw-walk-first"), std::string::npos) << edited.output;
    EXPECT_EQ(edited.output.find("first note body"), std::string::npos) << edited.output;
}

} // namespace
} // namespace quorvel
