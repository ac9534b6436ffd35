#include "KeysteadUI/VaultEditing/Models/AddVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Models/EditVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Models/SSHKeyMaterial.hpp"

#include "TestSupport/AccountList/RecordingVaultItems.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string materialRead(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string materialRun(std::vector<std::string> arguments) {
    std::error_code error;
    const auto result =
        platform::runProcess({.executable = "/usr/bin/ssh-keygen", .arguments = std::move(arguments)},
                             {.timeout = std::chrono::seconds(60)}, error);
    EXPECT_TRUE(result && result->termination.succeeded())
        << (result ? result->standardError : error.message());
    return result ? result->standardOutput : std::string();
}

// Keys as OpenSSH makes them, in each form it writes, with and without a
// passphrase; what is read must be what ssh-keygen itself reports.
TEST(SSHPrivateKeyReader, DerivesThePublicHalfOfKeysThatSshKeygenMakes) {
    ASSERT_TRUE(fs::exists("/usr/bin/ssh-keygen"));
    const fs::path folder = fs::temp_directory_path() / ("key-material-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* passphrase;
        SSHKeyType type;
    } cases[] = {
        {"ed25519", {"-t", "ed25519"}, "", SSHKeyType::ed25519},
        {"ed25519-pkcs8", {"-t", "ed25519", "-m", "PKCS8"}, "", SSHKeyType::ed25519},
        {"ed25519-locked", {"-t", "ed25519"}, "correct horse", SSHKeyType::ed25519},
        {"ecdsa", {"-t", "ecdsa"}, "", SSHKeyType::ed25519},
        {"ecdsa-pem", {"-t", "ecdsa", "-m", "PEM"}, "", SSHKeyType::ed25519},
        {"ecdsa-pkcs8-locked", {"-t", "ecdsa", "-m", "PKCS8"}, "pa ss", SSHKeyType::ed25519},
        {"rsa", {"-t", "rsa", "-b", "3072"}, "", SSHKeyType::rsa3072},
        {"rsa-pem", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, "", SSHKeyType::rsa2048},
        {"rsa-pem-locked", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, "s3cret!", SSHKeyType::rsa2048},
        {"rsa-pkcs8", {"-t", "rsa", "-b", "4096", "-m", "PKCS8"}, "", SSHKeyType::rsa4096},
    };
    const SSHPrivateKeyReader reader;
    using Outcome = SSHPrivateKeyReading::Outcome;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path key = folder / c.name;
        auto arguments = c.options;
        arguments.insert(arguments.end(),
                         {"-q", "-N", c.passphrase, "-C", std::string(c.name) + "@test", "-f", key.string()});
        materialRun(arguments);
        const std::string privateKey = materialRead(key);
        const std::string publicLine = materialRead(fs::path(key.string() + ".pub"));
        const std::string listed = materialRun({"-l", "-E", "sha256", "-f", key.string() + ".pub"});
        const std::string fingerprint = listed.substr(
            listed.find(' ') + 1, listed.find(' ', listed.find(' ') + 1) - listed.find(' ') - 1);
        const std::string passphrase = c.passphrase;

        auto reading = reader.read(privateKey);
        if (!passphrase.empty()) {
            EXPECT_EQ(reading.outcome, Outcome::needsPassphrase);
            EXPECT_EQ(reader.read(privateKey, std::string("wrong")).outcome, Outcome::wrongPassphrase);
            reading = reader.read(privateKey, passphrase);
        }
        ASSERT_EQ(reading.outcome, Outcome::read);
        // The blob is what the .pub file holds; PEM forms carry no comment.
        const std::string blob = publicLine.substr(0, publicLine.find(' ', publicLine.find(' ') + 1));
        EXPECT_EQ(reading.half->publicKey.substr(0, blob.size()), blob);
        EXPECT_EQ(reading.half->fingerprint, fingerprint);
        EXPECT_EQ(sshPublicKeyFingerprint(publicLine), fingerprint);
        EXPECT_EQ(reading.half->keyType, c.type);

        // Pasted with CR LF line ends and no final line end, it reads too.
        std::string pasted;
        for (char ch : privateKey) {
            pasted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        pasted.erase(pasted.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(
            reader.read(pasted, passphrase.empty() ? std::nullopt : std::optional<std::string>(passphrase))
                .outcome,
            Outcome::read);
    }
    EXPECT_EQ(
        reader.read("-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----\n")
            .outcome,
        Outcome::unreadable);
    EXPECT_EQ(reader.read("").outcome, Outcome::unreadable);
    // Nothing of the key is left behind in the temporary folder.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("quorvel-sshkey-", 0), std::string::npos)
            << entry.path();
    }
    fs::remove_all(folder);
}

TEST(SSHPrivateKeyReader, TheAddFormFillsTheKeyFromItsPrivateHalfAndAsksForAPassphrase) {
    const fs::path folder = fs::temp_directory_path() / ("key-form-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path key = folder / "id";
    materialRun({"-t", "ed25519", "-q", "-N", "open sesame", "-C", "me@laptop", "-f", key.string()});
    const SSHPrivateKeyReader reader;

    AddSSHKeyFormModel form;
    form.name = "laptop";
    form.privateKey = materialRead(key);
    form.derivePublicHalf(reader);
    EXPECT_TRUE(form.needsPassphrase);
    EXPECT_TRUE(form.publicKey.empty());
    form.derivePublicHalf(reader, "nope");
    EXPECT_TRUE(form.needsPassphrase);
    EXPECT_EQ(form.passphraseProblem, "The passphrase does not open this key.");
    form.derivePublicHalf(reader, "open sesame");
    EXPECT_FALSE(form.needsPassphrase);
    EXPECT_EQ(form.publicKey + "\n", materialRead(fs::path(key.string() + ".pub")));
    EXPECT_EQ(form.comment, "me@laptop");
    EXPECT_EQ(form.fingerprintProblem(), std::nullopt);
    EXPECT_TRUE(form.canSave());

    // A comment already typed stays.
    AddSSHKeyFormModel typed;
    typed.comment = "mine";
    typed.privateKey = form.privateKey;
    typed.derivePublicHalf(reader, "open sesame");
    EXPECT_EQ(typed.comment, "mine");
    fs::remove_all(folder);
}

// Loads `privateKey` into a stock ssh-agent as the SSH agent's nested one
// is loaded (ssh-add reading the key on its standard input) and signs with
// it through that agent; what went wrong, or empty.
std::string signsThroughOpenSSH(const fs::path& folder, const std::string& privateKey,
                                const fs::path& publicKey, const std::optional<std::string>& passphrase) {
    const fs::path socket = folder / "agent.sock";
    std::error_code error;
    auto agent = platform::Process::launch({.executable = "/usr/bin/ssh-agent",
                                            .arguments = {"-D", "-a", socket.string()},
                                            .standardInput = platform::StandardStream::null,
                                            .standardOutput = platform::StandardStream::null,
                                            .standardError = platform::StandardStream::null},
                                           error);
    if (!agent) {
        return "ssh-agent: " + error.message();
    }
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> environment = {"SSH_AUTH_SOCK=" + socket.string(), "PATH=/usr/bin:/bin"};
    if (passphrase) {
        const fs::path askpass = folder / "askpass";
        std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' '" << *passphrase << "'\n";
        fs::permissions(askpass, fs::perms::owner_all);
        environment.insert(environment.end(),
                           {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0"});
    }
    const auto added = platform::runProcess(
        {.executable = "/usr/bin/ssh-add", .arguments = {"-"}, .environment = environment},
        {.input = privateKey, .timeout = std::chrono::seconds(60)}, error);
    const fs::path data = folder / "data";
    std::ofstream(data) << "signed";
    if (!added || !added->termination.succeeded()) {
        problem = "ssh-add: " + (added ? added->standardError : error.message());
    } else {
        const auto made = platform::runProcess(
            {.executable = "/usr/bin/ssh-keygen",
             .arguments = {"-Y", "sign", "-f", publicKey.string(), "-n", "file", data.string()},
             .environment = environment},
            {.timeout = std::chrono::seconds(60)}, error);
        if (!made || !made->termination.succeeded()) {
            problem = "ssh-keygen -Y sign: " + (made ? made->standardError : error.message());
        }
    }
    agent->terminate();
    (void)agent->waitUntilExit(std::chrono::seconds(10));
    fs::remove(socket);
    fs::remove(data);
    fs::remove(fs::path(data.string() + ".sig"));
    return problem;
}

// A key pasted as a browser or a terminal hands it over: the forms store it
// as OpenSSH's own file holds it, so that it signs; a text OpenSSH cannot
// read as a key is refused with the form's message.
TEST(SSHPrivateKeyReader, TheFormsStoreAPastedKeyAsOpenSSHWritesItAndItSigns) {
    const fs::path folder = fs::temp_directory_path() / ("key-paste-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const SSHPrivateKeyReader reader;
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* passphrase;
    } keys[] = {
        {"ed25519", {"-t", "ed25519"}, ""},
        {"rsa", {"-t", "rsa", "-b", "3072"}, ""},
        {"rsa-locked", {"-t", "rsa", "-b", "3072"}, "a pass phrase"},
    };
    const auto withoutFinalLineEnd = [](std::string text) {
        text.erase(text.find_last_not_of('\n') + 1);
        return text;
    };
    const auto withCRLF = [&](const std::string& text) {
        std::string out;
        for (char c : withoutFinalLineEnd(text)) {
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return out;
    };
    const auto withBlanks = [](const std::string& text) {
        std::string out = "\n  \n";
        for (char c : text) {
            out += c == '\n' ? std::string(" \t\n") : std::string(1, c);
        }
        return out + "\n\n";
    };
    for (const auto& key : keys) {
        const fs::path file = folder / key.name;
        auto arguments = key.options;
        arguments.insert(arguments.end(),
                         {"-q", "-N", key.passphrase, "-C", "me@laptop", "-f", file.string()});
        materialRun(arguments);
        const std::string written = materialRead(file);
        const fs::path publicFile = file.string() + ".pub";
        const std::optional<std::string> passphrase =
            *key.passphrase ? std::optional<std::string>(key.passphrase) : std::nullopt;
        // The fault this mends: as pasted, OpenSSH cannot load the key.
        EXPECT_NE(signsThroughOpenSSH(folder, withoutFinalLineEnd(written), publicFile, passphrase), "")
            << key.name;
        const struct {
            const char* name;
            std::string pasted;
        } pastes[] = {
            {"no final line end", withoutFinalLineEnd(written)},
            {"CR LF, no final line end", withCRLF(written)},
            {"blank lines around, blanks at line ends", withBlanks(written)},
        };
        for (const auto& paste : pastes) {
            SCOPED_TRACE(std::string(key.name) + ", " + paste.name);
            testing::RecordingVaultItems vault;
            AddSSHKeyFormModel form;
            form.keyReader = &reader;
            form.name = key.name;
            form.privateKey = paste.pasted;
            form.derivePublicHalf(reader, passphrase);
            ASSERT_TRUE(form.canSave()) << form.publicKey;
            const auto saved = form.save(vault, platform::Uuid::random(), platform::Date());
            ASSERT_TRUE(saved.saved) << saved.errorMessage.value_or("");
            ASSERT_EQ(vault.sshKeys.size(), 1u);
            EXPECT_EQ(vault.sshKeys[0].privateKey.view(), written);
            EXPECT_EQ(signsThroughOpenSSH(folder, std::string(vault.sshKeys[0].privateKey.view()), publicFile,
                                          passphrase),
                      "");

            // The edit sheet stores a changed key the same way.
            EditSSHKeyModel edit(vault.sshKeys[0]);
            edit.keyReader = &reader;
            ASSERT_EQ(edit.load(vault), std::nullopt);
            edit.privateKey.text = paste.pasted;
            ASSERT_TRUE(edit.save(vault, platform::Date()).saved);
            EXPECT_EQ(vault.sshKeys[0].privateKey.view(), written);
        }
    }

    // Nothing OpenSSH reads as a key is stored, by either form.
    const std::string notAKey =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----";
    testing::RecordingVaultItems vault;
    AddSSHKeyFormModel form;
    form.keyReader = &reader;
    form.name = "typed";
    form.comment = "me@laptop";
    form.publicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHz3Rb2nH0yB0nU1m4w1d3o6kB3pYfH0c8Q9bXq2n6wB";
    form.fingerprint = "SHA256:typed";
    form.privateKey = notAKey;
    EXPECT_EQ(form.save(vault, platform::Uuid::random(), platform::Date()).errorMessage,
              "Invalid SSH key data");
    EXPECT_TRUE(vault.sshKeys.empty());
    form.privateKey = materialRead(folder / "ed25519");
    ASSERT_TRUE(form.save(vault, platform::Uuid::random(), platform::Date()).saved);
    EditSSHKeyModel edit(vault.sshKeys[0]);
    edit.keyReader = &reader;
    ASSERT_EQ(edit.load(vault), std::nullopt);
    edit.name = "renamed";
    edit.privateKey.text = notAKey;
    EXPECT_EQ(edit.save(vault, platform::Date()).errorMessage, "Invalid SSH key data");
    EXPECT_EQ(vault.sshKeys[0].name, "typed");
    fs::remove_all(folder);
}

} // namespace
} // namespace quorvel
