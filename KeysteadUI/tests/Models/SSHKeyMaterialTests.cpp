#include "KeysteadUI/VaultEditing/Models/AddVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Models/SSHKeyMaterial.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

} // namespace
} // namespace quorvel
