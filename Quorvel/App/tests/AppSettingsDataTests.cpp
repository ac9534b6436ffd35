// The settings window's data flows over the real repositories of this
// test's home, and its export sheet's files as an independent reader of the
// encrypted format opens them.

#include "Quorvel/App/AppSettingsData.hpp"

#include "KeysteadUI/Settings/Models/ExportSheetModel.hpp"
#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Process/Process.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Builds the real repositories and services once per test and puts a settings window model on top
// of them, so a test drives exports, imports and erasing through the model and then checks its
// prompts and the stored items. Members are constructed in the order they are declared, and later
// ones take earlier ones: the services need the keychain, executor, defaults and logger, the data
// object needs the repositories, and the store needs the defaults. Reordering them would hand over
// objects that do not exist yet. Export work waits on the executor until exported() runs it.
class AppSettingsDataTest : public ::testing::Test {
protected:
    // Emptying both repositories gives each test known counts. An item left behind under the same
    // ID would turn up as a duplicate and change messages such as "2 of 2 passwords already
    // exist". The folder is made first because write() puts its files there.
    AppSettingsDataTest() {
        fs::create_directories(folder);
        services.vaultRepository().deleteAllItems();
        services.accountRepository().deleteAllAccounts();
    }

    // Each call makes a new model over the same data object and store, so two windows in one test
    // see the same vault. The model is given a plain pointer to the fixture's data and must not
    // outlive the fixture. windowShown() is called here, so the question about an initial file is
    // already up when the caller gets the model.
    std::unique_ptr<SettingsWindowModel> window(std::optional<fs::path> initial = std::nullopt) {
        SettingsServices settings;
        settings.data = &data;
        auto model = std::make_unique<SettingsWindowModel>(store, std::move(settings), initial);
        model->windowShown();
        return model;
    }

    // The export the window asked for, once the main thread has served it
    // as the app's event loop does.
    std::optional<SettingsWindowModel::ExportRequest> exported(SettingsWindowModel& model) {
        // The deadline uses the steady clock, which a change of the system time does not move. If
        // the export never finishes, the loop ends after 60 seconds and the caller's check of the
        // request fails instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (model.isProcessing() && std::chrono::steady_clock::now() < deadline) {
            // The sleep happens only when nothing was pending, so queued work is run without delay
            // and an idle wait does not spin.
            if (executor.runPending() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Taking also empties the model's request: a second take after this one returns nothing,
        // which the test of the delayed export relies on.
        return model.takeExportRequest();
    }

    // Returns the full path so that a call can be passed straight to importFile(). Using a name
    // again replaces the earlier file.
    fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) {
        const auto path = folder / name;
        platform::files::replaceAtomically(path, bytes);
        return path;
    }

    fs::path folder = platform::paths::temporaryDirectory() / "settings-data";
    platform::MainExecutor executor;
    platform::Keychain keychain{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock()};
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults standard{std::string(platform::UserDefaults::kSharedSuiteName)};
    // Declared before the logger because the logger is constructed with this stream.
    std::ostringstream log;
    CoreLogger logger{log, platform::systemClock()};
    DataServices services{keychain, executor, notifications, distributed, standard, platform::systemClock(),
                          logger};
    // Works on the repositories owned by the services above, so what a test adds through the
    // services is what the window exports.
    AppSettingsData data{services.accountRepository(), services.vaultRepository(), executor};
    SettingsStore store{standard};
};

TEST_F(AppSettingsDataTest, VaultImportsCountDuplicatesAndAskBeforeOverwriting) {
    auto& vault = services.vaultRepository();
    vault.addPassword(testing_support::passwordItem(1, "Deploy"));
    vault.addPassword(testing_support::passwordItem(2, "Staging"));
    const auto model = window();
    // Naming one kind gives the file prefix "vault-passwords"; passing no kind, as other tests do,
    // gives "vault-all".
    model->exportVaultItems(VaultItemType::password);
    auto request = exported(*model);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->fileNamePrefix, "quorvel-vault-passwords-backup");
    const auto file = write("passwords.json", request->data.span());

    // IDs 1 and 2 are still in the vault when their own export comes back, so both clash and the
    // model asks before writing anything.
    model->importFile(ImportPickerType::vault, file);
    ASSERT_TRUE(model->prompt());
    EXPECT_EQ(model->prompt()->title, "Overwrite Existing Items?");
    EXPECT_EQ(model->prompt()->message,
              "2 of 2 passwords already exist with the same ID. Do you want to overwrite existing items?");
    // Answering no still ends the import with a result: 0 of the 2 items are imported, the stored
    // ones stay, and the model is no longer busy.
    model->resolveVaultOverwrite(false);
    EXPECT_EQ(model->prompt()->message, "Imported 0 passwords. Existing duplicate IDs were kept.");
    EXPECT_FALSE(model->isProcessing());

    // With the vault emptied, the same file has no clashing IDs, so the import goes through
    // without the overwrite question and counts 2.
    vault.deleteAllItems();
    model->importFile(ImportPickerType::vault, file);
    EXPECT_EQ(model->prompt()->title, "Import Successful");
    EXPECT_EQ(model->prompt()->message, "Imported 2 passwords.");
    EXPECT_EQ(vault.passwords().size(), 2U);

    // Four bytes that are not a JSON document, and after them a path with no file behind it. Both
    // end in the same prompt title, so an unreadable file is reported to the user in the same way
    // as an unreadable content.
    const std::uint8_t junk[] = {'n', 'o', 'p', 'e'};
    model->importFile(ImportPickerType::vault, write("junk.json", junk));
    EXPECT_EQ(model->prompt()->title, "Import Failed");
    model->importFile(ImportPickerType::vault, folder / "missing.json");
    EXPECT_EQ(model->prompt()->title, "Import Failed");
}

// The click that asks for an export returns before the vault is read, so
// the window can show that it is busy; the document comes afterwards, and a
// second click meanwhile starts nothing.
TEST_F(AppSettingsDataTest, AnExportIsMadeAfterTheClickHasReturned) {
    services.vaultRepository().addPassword(testing_support::passwordItem(5, "Build"));
    const auto model = window();
    int changes = 0;
    // The observer only counts calls. At least one must arrive during the click, since that is
    // what makes the window redraw with its busy row.
    model->observe([&] { ++changes; });
    model->exportVaultItems(std::nullopt);
    EXPECT_TRUE(model->isProcessing());
    EXPECT_GE(changes, 1) << "the window is told to show the busy row";
    EXPECT_FALSE(model->takeExportRequest()) << "nothing was read during the click";
    // Made while the first export is still waiting on the executor. Had it been accepted, the
    // request could carry the accounts prefix, or a second request could appear after the first
    // was taken.
    model->exportAccounts();
    auto request = exported(*model);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->fileNamePrefix, "quorvel-vault-all-backup");
    // The request holds the document as readable text, so the item's name can be searched for
    // directly. Encryption comes later, in the export sheet.
    EXPECT_NE(std::string_view(request->data.view()).find("Build"), std::string_view::npos);
    EXPECT_FALSE(model->isProcessing());
    // Gives work that the ignored click might have queued a chance to run before checking that no
    // further request exists.
    executor.runPending();
    EXPECT_FALSE(model->takeExportRequest()) << "the click made while busy started no second export";
}

TEST_F(AppSettingsDataTest, EncryptedFilesOpenOnlyWithTheirPassword) {
    auto& vault = services.vaultRepository();
    vault.addPassword(testing_support::passwordItem(1, "Deploy"));
    const auto model = window();
    model->exportVaultItems(std::nullopt);
    auto request = exported(*model);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->fileNamePrefix, "quorvel-vault-all-backup");
    // The encryptor is called directly here, without the sheet, which leaves this test to the
    // import side only.
    const auto sealed = ExportEncryptor::encrypt(request->data.span(), "right horse");
    const auto file = write("all.quorvel", sealed);
    // Without this the item would still be stored under the same ID, and the right password would
    // lead to the overwrite question instead of "Imported 1 vault item."
    vault.deleteAllItems();

    model->importFile(ImportPickerType::vault, file);
    ASSERT_TRUE(model->prompt());
    EXPECT_EQ(model->prompt()->kind, SettingsWindowModel::PromptKind::decryption);
    // The model keeps the file's content pending through a failed try, so the later call with the
    // right password needs no second importFile().
    model->decryptPendingImport("wrong");
    // A wrong password asks again for the same file.
    ASSERT_TRUE(model->prompt());
    EXPECT_EQ(model->prompt()->kind, SettingsWindowModel::PromptKind::decryption);
    EXPECT_EQ(model->prompt()->title, "Decryption Failed");
    EXPECT_EQ(model->prompt()->message,
              "Wrong password or corrupted file. Enter the password again, or choose Cancel.");
    // The failed try must not have written anything.
    EXPECT_TRUE(vault.passwords().empty());
    model->decryptPendingImport("right horse");
    EXPECT_EQ(model->prompt()->message, "Imported 1 vault item.") << "the second try opened the same file";
    EXPECT_EQ(vault.passwords().size(), 1U);

    // The file is opened once more to check the other way out: a wrong password followed by
    // Cancel.
    model->importFile(ImportPickerType::vault, file);
    model->decryptPendingImport("wrong");
    model->cancelDecryption();
    EXPECT_EQ(model->prompt(), std::nullopt) << "Cancel after a wrong password gives up";
    // Cancel has dropped the pending file, so even the right password finds nothing to open and
    // raises no prompt.
    model->decryptPendingImport("right horse");
    EXPECT_EQ(model->prompt(), std::nullopt) << "nothing is left to open";

    // Cancelling an encrypted file opened through the accounts picker also leaves no prompt
    // behind.
    model->importFile(ImportPickerType::accounts, file);
    model->cancelDecryption();
    EXPECT_EQ(model->prompt(), std::nullopt);
}

TEST_F(AppSettingsDataTest, AccountsRoundTripAndErasingAsksTwice) {
    const auto model = window();
    // The constructor removed the accounts, so this exports an empty list. It must still give a
    // document that can be imported, with a count of 0 and not a failure.
    model->exportAccounts();
    auto request = exported(*model);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->fileNamePrefix, "keystead-backup");
    model->importFile(ImportPickerType::accounts, write("accounts.json", request->data.span()));
    EXPECT_EQ(model->prompt()->message, "Imported 0 accounts.");

    // One stored item serves as the witness: it must survive Cancel and be gone after the
    // confirmed deletion.
    services.vaultRepository().addPassword(testing_support::passwordItem(3, "Prod"));
    model->requestDeleteAllData();
    EXPECT_EQ(model->prompt()->title, "Delete All Data?");
    model->dismissPrompt();
    EXPECT_EQ(services.vaultRepository().passwords().size(), 1U) << "Cancel erases nothing";
    // The full path has three calls in order: request raises the first question, continue raises
    // the second, and the last call erases. Dismissing the first question earlier means that the
    // path starts over here.
    model->requestDeleteAllData();
    model->continueDeleteAllData();
    EXPECT_EQ(model->prompt()->title, "Are you absolutely sure?");
    model->deleteAllData();
    EXPECT_EQ(model->prompt()->title, "All Data Deleted");
    EXPECT_TRUE(services.vaultRepository().passwords().empty());
    EXPECT_TRUE(services.accountRepository().accounts().empty());
}

TEST_F(AppSettingsDataTest, AFileHandedToTheAppIsImportedOnlyAfterAYes) {
    services.vaultRepository().addPassword(testing_support::passwordItem(4, "Shared"));
    const auto exporter = window();
    exporter->exportVaultItems(std::nullopt);
    // The request returned by exported() is a temporary that lives until the end of this
    // statement, so its bytes are still there while write() copies them to the file.
    const auto file = write("opened.json", exported(*exporter)->data.span());
    // Emptied so that the later import meets no duplicate and the check before the yes can tell
    // that nothing was written yet.
    services.vaultRepository().deleteAllItems();

    // The path goes in when the window is made, and the question names both the item count and the
    // file.
    const auto model = window(file);
    ASSERT_TRUE(model->prompt());
    EXPECT_EQ(model->prompt()->kind, SettingsWindowModel::PromptKind::confirmOpenedImport);
    EXPECT_EQ(model->prompt()->message, "Import 1 items from " + file.string() + "?");
    EXPECT_TRUE(services.vaultRepository().passwords().empty());
    model->confirmOpenedImport(true);
    EXPECT_EQ(model->prompt()->message, "Imported 1 vault item.");
    model->dismissPrompt();
    // Showing the window again must not bring the question back, because the handed file was used
    // up the first time.
    model->windowShown();
    EXPECT_EQ(model->prompt(), std::nullopt) << "taken once per window";
}

// The export sheet's encrypted file, opened by the reader written from the
// file format alone.
TEST_F(AppSettingsDataTest, TheSheetsEncryptedFileOpensWithTheIndependentReader) {
    // Both the interpreter and the script are looked up at run time; lacking either skips the test
    // instead of failing it.
    const auto python = platform::findExecutable("python3");
    // The script belongs to another module, so the path climbs four levels from this test's data
    // directory before going down again.
    const fs::path script =
        fs::path(QUORVEL_TEST_DATA_DIR).parent_path().parent_path().parent_path().parent_path() /
        "KeysteadData/tests/data/scripts/export_envelope.py";
    if (!python || !fs::exists(script)) {
        GTEST_SKIP() << "python3 or the envelope reader is missing";
    }
    services.vaultRepository().addPassword(testing_support::passwordItem(7, "Release"));
    const auto model = window();
    model->exportVaultItems(VaultItemType::password);
    auto request = exported(*model);
    ASSERT_TRUE(request);
    // The sheet gets the plain document and the encryption function of the model, the same two
    // parts the window would hand it.
    ExportSheetModel sheet(request->data, {.fileNamePrefix = request->fileNamePrefix},
                           model->exportEncryption());
    sheet.setPassword("correct horse / battery");
    sheet.setConfirmation("correct horse / battery");
    const auto first = folder / "first.quorvel";
    const auto second = folder / "second.quorvel";
    ASSERT_TRUE(sheet.save(first));
    ASSERT_TRUE(sheet.save(second));
    std::error_code error;
    // The same document and password are saved twice, and the two files must differ. For that
    // reason the result is checked by decrypting it and not by comparing it with a stored file.
    EXPECT_NE(platform::files::readRegularFile(first, 1 << 20, error),
              platform::files::readRegularFile(second, 1 << 20, error))
        << "a fresh salt and nonce each save";
    const auto opened = folder / "opened.json";
    // The script is told to read the password from descriptor 0, and the password is fed through
    // standard input, so it does not show up among the process arguments.
    const auto result = platform::runProcess(
        {.executable = *python,
         .arguments = {script.string(), "decrypt", "--password-fd", "0", first.string(), opened.string()}},
        {.input = std::string("correct horse / battery"), .timeout = std::chrono::seconds(60)}, error);
    // Two separate failures: no result means that the process could not be run, with the reason in
    // the error code, while a failed termination means that the script itself gave up, with the
    // reason on its standard error.
    ASSERT_TRUE(result) << error.message();
    ASSERT_TRUE(result->termination.succeeded()) << result->standardError;
    const auto plain = platform::files::readRegularFile(opened, 1 << 20, error);
    ASSERT_TRUE(plain);
    // The text must match the requested document byte for byte, not merely parse to the same
    // items.
    EXPECT_EQ(*plain, std::string(request->data.view()));
}

} // namespace
} // namespace quorvel
