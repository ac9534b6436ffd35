// Our export envelopes against a reader and writer of the format made
// without our code: a short Python program over the `cryptography`
// package (tests/data/scripts/export_envelope.py).

#include "KeysteadData/ImportExport/ExportContainer.hpp"
#include "KeysteadData/ImportExport/ExportEncryptor.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Process/Process.hpp"

#include "AccountTestSupport.hpp"
#include "TestSupport/Vault/KeychainTestSupport.hpp"
#include "VaultImportExportTestSupport.hpp"

#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvel::independent_envelope_tests {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using testing_support::AccountStack;
using testing_support::EveryKind;
using testing_support::FreshVault;
using testing_support::KeychainFixture;
using Kind = ExportEncryptionError::Kind;

// The letters outside ASCII make both programs agree on the password's bytes and not just on its
// characters.
constexpr std::string_view kPassword = "pässwörd / with slash";

const fs::path kScript = fs::path(QUORVEL_TEST_DATA_DIR) / "scripts" / "export_envelope.py";

// The span points into `text` and copies nothing. A temporary string may be passed only where the
// span is used up within the same statement.
std::span<const std::uint8_t> spanOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Binary mode keeps line ends as they are, so the comparisons are byte for byte. A file that can't
// be opened gives an empty string and no error.
std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, std::span<const std::uint8_t> bytes) {
    platform::files::replaceAtomically(file, bytes);
}

// `errors` holds what the program wrote to its standard error or, if it never started, the reason
// for that.
struct ScriptRun {
    bool succeeded = false;
    std::string errors;
};

// The program with the password on its standard input (descriptor 0).
ScriptRun runScript(std::string_view action, const fs::path& input, const fs::path& output,
                    std::string_view password = kPassword) {
    const auto python = platform::findExecutable("python3");
    if (!python) {
        return {false, "python3 is not installed"};
    }
    platform::ProcessLaunch launch;
    launch.executable = *python;
    launch.arguments = {kScript.string(), std::string(action), "--password-fd", "0",
                        input.string(),   output.string()};
    std::error_code error;
    // The password goes in without a line break at its end, since the script could otherwise take
    // that as part of it. The time limit keeps a hanging interpreter from blocking the tests.
    const auto result = platform::runProcess(
        launch, {.input = std::string(password), .timeout = std::chrono::seconds(60)}, error);
    if (!result) {
        return {false, "python3 did not start: " + error.message()};
    }
    return {result->termination.succeeded(), result->standardError};
}

std::optional<Kind> decryptFailure(std::string_view envelope, std::string_view password = kPassword) {
    return quorvel::testing::kindThrownBy<ExportEncryptionError>(
        [&] { ExportEncryptor::decrypt(spanOf(envelope), password); });
}

// The 0x40 sets the version digit of a random (version 4) UUID. `n` is cut to one byte, so only 0
// to 255 give different ids.
platform::Uuid accountID(int n) {
    platform::Uuid id;
    id.bytes[6] = 0x40;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

// An account repository in a home of its own.
struct AccountHome {
    // The paths and the suite are all derived from `name`, so two homes in one test need different
    // names to stay apart.
    AccountHome(const platform::Clock& clock, const std::string& name)
        : keychain(std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::temporaryDirectory() /
                                                                       name),
                   clock, {testing_support::kGroup}),
          suite(name, platform::paths::temporaryDirectory() / (name + "-defaults")),
          reconciler(suite, LegacyICloudSyncReconciler::StoreRole::other,
                     platform::paths::temporaryDirectory() / name / "reconcile.lock", false),
          stack(keychain, reconciler, clock) {}

    // Members are built in the order they are declared here. The reconciler is made from the
    // suite, and the stack from the keychain and the reconciler, so these must come first.
    platform::Keychain keychain;
    platform::UserDefaults suite;
    LegacyICloudSyncReconciler reconciler;
    AccountStack stack;
};

class IndependentEnvelope : public KeychainFixture {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so the tests
        // needn't check for Python again.
        if (!platform::findExecutable("python3")) {
            GTEST_SKIP() << "python3 is not installed (scripts/install-deps.sh installs it)";
        }
        std::error_code error;
        // Importing the package and doing nothing else makes the exit status tell whether it is
        // installed.
        const auto probe = platform::runProcess(
            {.executable = *platform::findExecutable("python3"), .arguments = {"-c", "import cryptography"}},
            {}, error);
        if (!probe || !probe->termination.succeeded()) {
            GTEST_SKIP() << "Python's cryptography package is missing (Debian python3-cryptography): "
                         << (probe ? probe->standardError : error.message());
        }
        // The two accounts differ on purpose: sha256 and sha512, 8 and 6, totp and hotp, 0 and 42.
        // The second also leaves three optional values empty, so a field lost or mixed up on the
        // way shows in the comparison.
        source_.stack.repository.addAccount(Account(accountID(1), "GitHub", "me@example.com", "Work/Banks",
                                                    platform::SecretBytes(std::string_view("totp secret")),
                                                    OTPAlgorithm::sha256, 8, OTPType::totp, 30, 0,
                                                    clock_.now(), clock_.now(), true, false, false, "github",
                                                    std::vector<std::string>{"github.com"}, true));
        source_.stack.repository.addAccount(Account(
            accountID(2), "Bank", "you", std::nullopt, platform::SecretBytes(std::string_view("hotp secret")),
            OTPAlgorithm::sha512, 6, OTPType::hotp, 30, 42, clock_.now(), clock_.now(), false, true, false,
            std::nullopt, std::nullopt, false));
        EveryKind::make().storeIn(vault_.repository);
    }

    fs::path file(std::string_view name) const {
        return platform::paths::temporaryDirectory() / std::string(name);
    }

    // `clock_` comes from the base class, which is built before these members, so it can be passed
    // on here.
    AccountHome source_{clock_, "accounts-source"};
    FreshVault vault_{clock_, "vault-source"};
};

TEST_F(IndependentEnvelope, ThePythonReaderOpensOurFiles) {
    const auto accounts = source_.stack.repository.exportAccountsData();
    const auto vault = vault_.repository.exportAllItemsData();
    // Both payloads go through the same two files, the second replacing the first.
    for (const auto* payload : {&accounts, &vault}) {
        writeFile(file("ours.quorvel"), ExportEncryptor::encrypt(payload->span(), kPassword));
        const auto opened = runScript("decrypt", file("ours.quorvel"), file("opened.json"));
        // Checked before the output is read, because after a failed second run "opened.json" would
        // still hold the first payload.
        ASSERT_TRUE(opened.succeeded) << opened.errors;
        EXPECT_EQ(fileText(file("opened.json")), std::string(payload->view()));
    }
    // The file is the vault envelope left by the last pass of the loop. The message is compared in
    // full, so any other output on standard error fails the test too.
    const auto refused = runScript("decrypt", file("ours.quorvel"), file("opened.json"), "wrong");
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.errors, "refused: authentication failed\n");
}

TEST_F(IndependentEnvelope, OurImportOpensFilesThePythonWriterMade) {
    // Accounts, into a home of their own.
    const auto accounts = source_.stack.repository.exportAccountsData();
    writeFile(file("accounts.json"), accounts.span());
    const auto made = runScript("encrypt", file("accounts.json"), file("accounts.quorvel"));
    ASSERT_TRUE(made.succeeded) << made.errors;
    // Kept for the end of the test, where the damaged files are made from it.
    const std::string envelope = fileText(file("accounts.quorvel"));
    ASSERT_TRUE(ExportEncryptor::isEncryptedExport(spanOf(envelope))) << envelope;
    const auto plaintext = ExportEncryptor::decrypt(spanOf(envelope), kPassword);
    // The target starts without accounts, so keepExisting finds no conflict and both accounts
    // count as imported.
    AccountHome home(clock_, "accounts-target");
    EXPECT_EQ(
        home.stack.repository.importAccounts(plaintext.span(), AccountImportConflictPolicy::keepExisting), 2);
    const auto again = home.stack.repository.exportAccountsData();
    // Compares what the two exports decode to and not their raw texts.
    EXPECT_EQ(ExportContainer::decode(again.view()).value(), ExportContainer::decode(accounts.view()).value())
        << "every exported field came back";

    // The vault's five kinds, into a fresh vault.
    const auto vault = vault_.repository.exportAllItemsData();
    writeFile(file("vault.json"), vault.span());
    ASSERT_TRUE(runScript("encrypt", file("vault.json"), file("vault.quorvel")).succeeded);
    const auto opened = ExportEncryptor::decrypt(spanOf(fileText(file("vault.quorvel"))), kPassword);
    FreshVault target(clock_, "vault-target");
    EXPECT_EQ(target.repository.importData(opened.span(), VaultImportConflictPolicy::keepExisting), 5);
    // Made a second time and compared with what SetUp stored, so `make` has to give equal values
    // on each call.
    const auto items = EveryKind::make();
    EXPECT_EQ(target.repository.password(target.repository.passwords().at(0)), items.password);
    EXPECT_EQ(target.repository.sshKey(target.repository.sshKeys().at(0)), items.sshKey);

    // Each way of damaging the file it made gives its own error.
    auto document = json::parse(envelope);
    auto flipped = document;
    auto ciphertext = json::asString(flipped["ciphertext"], "ciphertext");
    // Changing to "A", or to "B" if it is "A" already, ensures a different character that is still
    // valid Base64. Characters 8 to 11 hold bytes 6 to 8, so the damage is inside the ciphertext,
    // and only the tag check can find it.
    ciphertext[10] = ciphertext[10] == 'A' ? 'B' : 'A';
    flipped["ciphertext"] = ciphertext;
    auto versionTwo = document;
    versionTwo["version"] = 2;
    // Half of the file is a JSON object that never closes, so it fails before the password
    // matters.
    EXPECT_EQ(decryptFailure(std::string_view(envelope).substr(0, envelope.size() / 2)),
              Kind::invalidEnvelope);
    EXPECT_EQ(decryptFailure(json::dump(flipped)), Kind::decryptionFailed);
    EXPECT_EQ(decryptFailure(envelope, "pässwörd / with slash!"), Kind::decryptionFailed);
    // The password and the sealed data are right, so the version alone is what gets this file
    // refused.
    EXPECT_EQ(decryptFailure(json::dump(versionTwo)), Kind::unsupportedVersion);
}

} // namespace
} // namespace quorvel::independent_envelope_tests
