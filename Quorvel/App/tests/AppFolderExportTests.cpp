// A folder shared from the vault screen: the export of every kind of a
// folder (a workspace bundle has no kind), and the app's export sheet that
// seals it under a password and writes it for sharing in a folder of the
// user's alone, gone when the sheet closes.

#include "Quorvel/App/AppVaultBrowser.hpp"
#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/ImportExport/VaultImportExportService.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace quorvel::folder_export_tests {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = platform::json;

bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Typed into a field as keys, as a person types.
void typeInto(QWidget* field, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

mode_t modeOf(const fs::path& path) {
    struct stat facts {};
    EXPECT_EQ(::lstat(path.c_str(), &facts), 0) << path;
    return facts.st_mode & 07777;
}

class AppFolderExport : public VaultRepositoryFixture {
protected:
    void SetUp() override {
        testing::sheetApplication();
        vault_->reload();
    }

    std::ostringstream output_;
    CoreLogger logger_{output_, clock_};
    VaultImportExportService service_{logger_, clock_};
    std::unique_ptr<VaultRepository> vault_ = makeRepository(nullptr, &service_);
    VaultListRepositoryAdapter adapter_{*vault_};
};

// Under All Items (no kind) a folder's share exports every kind it holds;
// with a kind only that kind.
TEST_F(AppFolderExport, AFolderWithoutAKindExportsEveryKindItHolds) {
    vault_->addPassword(passwordItem(1, "db", kT0, "Workspaces/shop"));
    vault_->addAPIKey(APIKeyItem(uuid(2), {.name = "stripe",
                                           .key = platform::SecretBytes("k"),
                                           .common = {.folderPath = "Workspaces/shop/api"}}));
    vault_->addPassword(passwordItem(3, "elsewhere", kT0, "Other"));
    const auto names = [](const platform::SecretBytes& document, std::string_view list) {
        std::vector<std::string> out;
        const auto parsed = json::parse(document.view());
        for (const auto& record : parsed.at(json::JsonString(list))) {
            out.push_back(json::asString(record.at("name"), "name"));
        }
        return out;
    };
    const auto every = adapter_.exportFolderItemsData("Workspaces/shop", std::nullopt);
    EXPECT_EQ(names(every, "passwords"), std::vector<std::string>{"db"});
    EXPECT_EQ(names(every, "apiKeys"), std::vector<std::string>{"stripe"});
    const auto passwords = adapter_.exportFolderItemsData("Workspaces/shop", VaultItemType::password);
    EXPECT_EQ(names(passwords, "items"), std::vector<std::string>{"db"});
}

// The app's vault screen opens the export sheet for a prepared folder
// export; Share writes the sealed file into a fresh folder of the user's
// alone, puts its link on the clipboard and opens the folder, and closing
// the sheet takes both away.
TEST_F(AppFolderExport, TheSheetSharesTheSealedFileAndTakesItAwayWhenItCloses) {
    platform::MainExecutor executor;
    const auto views = appVaultBrowserViews([]() -> VaultEditingDependencies { std::abort(); },
                                            []() -> VaultItemDetailDependencies { std::abort(); }, executor);
    EXPECT_TRUE(views.folderExport) << "the screen would set a payload that no sheet shows";

    const fs::path runtime = fs::path(std::getenv("HOME")) / "folder-export-runtime";
    std::vector<std::string> clipboard;
    std::vector<fs::path> opened;
    int dismissed = 0;
    const platform::SecretBytes data(std::string_view(R"({"format":"quorvel.vault.export.all"})"));
    QPointer<QDialog> dialog = makeFolderExportSheet(
        {"Workspaces/shop", std::nullopt, data}, [&] { ++dismissed; }, nullptr,
        [](QWidget*, const std::string&) { return std::optional<fs::path>(); },
        {.folder = runtime,
         .putOnClipboard = [&](const std::string& uris) { clipboard.push_back(uris); },
         .openFolder = [&](const fs::path& folder) { opened.push_back(folder); }});
    auto* sheet = dynamic_cast<ExportSheet*>(dialog.data());
    ASSERT_NE(sheet, nullptr);
    sheet->show();
    EXPECT_EQ(sheet->encryptToggle(), nullptr) << "a shared folder is always encrypted";
    ASSERT_NE(sheet->shareButton(), nullptr);
    EXPECT_FALSE(sheet->shareButton()->isEnabled());
    typeInto(sheet->passwordField(), "correct horse");
    typeInto(sheet->confirmationField(), "correct horse");
    ASSERT_TRUE(sheet->shareButton()->isEnabled());
    sheet->shareButton()->click();
    ASSERT_TRUE(serveUntil([&] { return !opened.empty() || !sheet->dangerLabel()->text().isEmpty(); }))
        << "the share never finished";
    ASSERT_TRUE(sheet->model().shared()) << sheet->dangerLabel()->text().toStdString();
    const auto shared = *sheet->model().shared();
    EXPECT_EQ(shared.folder.parent_path(), runtime);
    EXPECT_TRUE(
        shared.file.filename().string().starts_with("quorvel-vault-all-folder-workspaces-shop-backup-"))
        << shared.file;
    EXPECT_EQ(shared.file.extension(), ".quorvel");
    EXPECT_EQ(modeOf(shared.folder), 0700u);
    EXPECT_EQ(modeOf(shared.file), 0600u);
    std::error_code error;
    const auto written = platform::files::readRegularFile(shared.file, 1 << 20, error);
    ASSERT_TRUE(written) << error.message();
    EXPECT_EQ(ExportEncryptor::decrypt(platform::crypto::bytesOf(*written), "correct horse").view(),
              data.view());
    EXPECT_EQ(opened, std::vector<fs::path>{shared.folder});
    EXPECT_EQ(clipboard, std::vector<std::string>{"file://" + shared.file.string() + "\r\n"});
    EXPECT_TRUE(sheet->isVisible()) << "sharing leaves the sheet open";

    // A second share replaces the first; closing takes the last away.
    sheet->shareButton()->click();
    ASSERT_TRUE(serveUntil([&] { return opened.size() == 2; }));
    EXPECT_FALSE(fs::exists(shared.folder));
    const auto second = *sheet->model().shared();
    EXPECT_TRUE(fs::exists(second.file));
    sheet->cancelButton()->click();
    ASSERT_TRUE(serveUntil([&] { return dialog.isNull(); })) << "the sheet did not go";
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(fs::exists(second.file));
    EXPECT_FALSE(fs::exists(second.folder));
    EXPECT_TRUE(fs::is_directory(runtime));
}

// A file name or folder already there is never written through: the
// share's folder is new, and nothing is left when the write fails.
TEST(FolderExportShareFile, AShareFolderIsNewAndAFailedWriteLeavesNothing) {
    const fs::path parent = fs::path(std::getenv("HOME")) / "folder-export-parent";
    fs::create_directories(parent);
    ExportSheetModel::ShareWork work{.data = platform::SecretBytes(std::string_view("plain")),
                                     .password = {},
                                     .encrypting = false,
                                     .encrypt = {},
                                     .parent = parent,
                                     .fileName = "x.json"};
    const auto first = ExportSheetModel::performShare(work);
    const auto second = ExportSheetModel::performShare(work);
    ASSERT_TRUE(std::holds_alternative<ExportSheetModel::Shared>(first));
    ASSERT_TRUE(std::holds_alternative<ExportSheetModel::Shared>(second));
    EXPECT_NE(std::get<ExportSheetModel::Shared>(first).folder,
              std::get<ExportSheetModel::Shared>(second).folder);
    // A name that cannot be created: the folder made for it goes again.
    const auto before = std::distance(fs::directory_iterator(parent), fs::directory_iterator());
    work.fileName = "no/such/sub/x.json";
    const auto failed = ExportSheetModel::performShare(work);
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), before);
    EXPECT_EQ(ExportSheetModel::uriList("/run/user/1000/quorvel/share-ab/a b%.quorvel"),
              "file:///run/user/1000/quorvel/share-ab/a%20b%25.quorvel\r\n");
}

} // namespace
} // namespace quorvel::folder_export_tests
