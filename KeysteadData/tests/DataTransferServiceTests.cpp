/*
 * Takes a vault through export, encryption, a file on disk, decryption and import, using the
 * asynchronous transfer service. Every operation is started on the test's thread and reports
 * through a completion, so the await helper runs the main executor until the result arrives.
 * Failures come back as outcomes with a description, and the test checks a wrong password and a
 * missing file that way.
 */
#include "KeysteadData/Services/DataServices.hpp"
#include "KeysteadData/Services/DataTransferService.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include "DataLayerTestSupport.hpp"
#include "VaultImportExportTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

namespace quorvel::data_transfer_service_tests {
namespace {

namespace fs = std::filesystem;
using testing_support::EveryKind;
using Service = DataTransferService;

// The data layer a program builds, with the Data tab's service over it.
class DataTransferServiceTest : public ::testing::Test, protected testing_support::ComposedDataLayer {
protected:
    // Serves the main thread until `done` is set, as the app's event loop
    // does, and tells whether it came.
    template <class Value>
    std::optional<Service::Outcome<Value>>
    await(const std::function<void(Service::Completion<Value>)>& start) {
        // Stays empty until the completion runs, so an empty return means the operation timed out.
        // Callers therefore test the optional before asking whether the outcome succeeded.
        std::optional<Service::Outcome<Value>> outcome;
        std::thread::id completedOn;
        start([&](Service::Outcome<Value> result) {
            completedOn = std::this_thread::get_id();
            outcome = std::move(result);
        });
        // The start call must only queue the work. A result already present here would mean it ran
        // inside the call and blocked the main thread.
        EXPECT_FALSE(outcome) << "the operation returned before its work ran";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!outcome && std::chrono::steady_clock::now() < deadline) {
            // Sleeps only when nothing was pending, which avoids a busy loop without delaying
            // completions that are already queued.
            if (executor_.runPending() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // After a timeout completedOn still names no thread, so this check fails as well.
        EXPECT_EQ(completedOn, std::this_thread::get_id()) << "completions run on the main thread";
        return outcome;
    }

    // Works on the same repositories the test reaches through services_, so imported items can be
    // read back directly.
    Service transfer_{services_.accountRepository(), services_.vaultRepository(), executor_};
};

TEST_F(DataTransferServiceTest, AnEncryptedVaultExportComesBackThroughAFileOffTheMainThread) {
    auto& vault = services_.vaultRepository();
    vault.reload();
    auto items = EveryKind::make();
    // Dated now, or the reload before an export takes the API key's expiry
    // as passed long ago.
    items.apiKey.expiresAt.reset();
    items.apiKey.autoDestroyOnExpiry = false;
    items.storeIn(vault);

    const auto exported =
        await<platform::SecretBytes>([&](auto done) { transfer_.exportAllVaultItems(done); });
    ASSERT_TRUE(exported && exported->succeeded()) << (exported ? exported->description : "none");
    const auto sealed = await<platform::crypto::Bytes>([&](auto done) {
        transfer_.encrypt(*exported->value, platform::SecretBytes(std::string_view("backup password")), done);
    });
    ASSERT_TRUE(sealed && sealed->succeeded()) << sealed->description;
    const fs::path file = platform::paths::temporaryDirectory() / "quorvel-vault-all-backup.quorvel";
    platform::files::replaceAtomically(file, *sealed->value);

    // The import below keeps existing items, so the vault has to be empty for the five imported
    // ones to prove anything.
    vault.deleteAllItems();
    ASSERT_TRUE(vault.isEmpty());
    // Reading only recognises the file as encrypted; its data stays sealed until decrypt is called
    // with a password.
    const auto read = await<Service::ImportFile>([&](auto done) { transfer_.readImportFile(file, done); });
    ASSERT_TRUE(read && read->succeeded());
    EXPECT_TRUE(read->value->isEncrypted);

    const auto wrong = await<platform::SecretBytes>([&](auto done) {
        transfer_.decrypt(read->value->data, platform::SecretBytes(std::string_view("guess")), done);
    });
    ASSERT_TRUE(wrong && !wrong->succeeded());
    // This flag sets a failed decryption apart from other failures: the missing file at the end
    // must leave it false.
    EXPECT_TRUE(wrong->isDecryptionFailure);
    EXPECT_EQ(wrong->description, "Failed to decrypt \u2014 wrong password or corrupted file.");

    const auto opened = await<platform::SecretBytes>([&](auto done) {
        transfer_.decrypt(read->value->data, platform::SecretBytes(std::string_view("backup password")),
                          done);
    });
    ASSERT_TRUE(opened && opened->succeeded()) << opened->description;
    // The preview takes the decrypted payload and reports its kind and counts before anything is
    // imported.
    const auto preview =
        await<Service::VaultPreview>([&](auto done) { transfer_.previewVaultImport(*opened->value, done); });
    ASSERT_TRUE(preview && preview->succeeded()) << preview->description;
    EXPECT_EQ(preview->value->kind, VaultImportPayloadKind::all());
    EXPECT_EQ(preview->value->counts, (VaultImportPreview{5, 0}));
    const auto imported = await<std::int64_t>([&](auto done) {
        transfer_.importVault(*opened->value, VaultImportConflictPolicy::keepExisting, done);
    });
    ASSERT_TRUE(imported && imported->succeeded()) << imported->description;
    EXPECT_EQ(*imported->value, 5);
    // Re-added after the erase, so dated past its deletion.
    auto back = vault.sshKey(vault.sshKeys().at(0));
    EXPECT_GT(back.common.modifiedAt, items.sshKey.common.modifiedAt);
    // The import moved only this date, so putting the old one back lets a single comparison cover
    // all the other fields.
    back.common.modifiedAt = items.sshKey.common.modifiedAt;
    EXPECT_EQ(back, items.sshKey);

    // A failure comes back described, not thrown.
    const auto missing = await<Service::ImportFile>(
        [&](auto done) { transfer_.readImportFile(file.parent_path() / "missing.quorvel", done); });
    ASSERT_TRUE(missing && !missing->succeeded());
    EXPECT_FALSE(missing->isDecryptionFailure);
    EXPECT_EQ(missing->description, "Failed to read file: No such file or directory");
}

} // namespace
} // namespace quorvel::data_transfer_service_tests
