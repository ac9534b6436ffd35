#include "Quorvel/App/AppWorkspaceCenter.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceSetupSheet.hpp"

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QApplication>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class WorkspaceServicesClipboard final : public ClipboardWriting {
public:
    void copy(const std::string&, bool) override {}
};

// The Workspace Center's services over a real vault and a project of its
// own, in a settings suite of the test's.
class AppWorkspaceCenterServices : public testing_support::VaultRepositoryFixture {
protected:
    void SetUp() override {
        folder_ = platform::paths::homeDirectory() / ("workspace-services-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(root() / ".quorvel");
        std::ofstream(root() / ".quorvel/workspace.json")
            << R"({"schemaVersion": 2, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},
                  "managedEnvFiles": []})";
        services_ = makeWorkspaceCenterServices({.vault = *vault_,
                                                 .defaults = defaults_,
                                                 .executor = executor_,
                                                 .clipboard = clipboard_,
                                                 .bridgeAnswers = [] { return false; },
                                                 .temporaryWorkspaces = {},
                                                 .chooseFolder = {},
                                                 .temporaryStore = nullptr,
                                                 .grantControl = nullptr},
                                                makeWorkspaceCenterKeptState(), nullptr);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path root() const { return folder_ / "shop"; }

    fs::path folder_;
    platform::UserDefaults defaults_{"app.quorvel.workspace-services-tests",
                                     platform::paths::homeDirectory() / "workspace-services-defaults"};
    std::unique_ptr<VaultRepository> vault_ = makeRepository();
    WorkspaceServicesClipboard clipboard_;
    WorkspaceCenterServices services_;
};

// The refresh reads the projects off the main thread and answers on it.
TEST_F(AppWorkspaceCenterServices, TheRefreshAnswersOnTheMainThreadWithThePinnedProject) {
    std::optional<WorkspaceCenterSnapshot> answered;
    bool onMain = false;
    services_.refresh({.reloadVaultInputs = true, .pinnedRoots = {root().string()}, .selectedRoot = {}},
                      [&](WorkspaceCenterSnapshot snapshot) {
                          onMain = executor_.isMainThread();
                          answered = std::move(snapshot);
                      });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        executor_.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(answered);
    EXPECT_TRUE(onMain);
    ASSERT_EQ(answered->workspaces.size(), 1u);
    EXPECT_EQ(answered->workspaces.front()->name, "shop");
    EXPECT_EQ(answered->grantError, std::optional<std::string>("The bridge is not reachable."));
}

// A typed error keeps its own text; a failure of no known type shows what
// to do next instead of its own words.
TEST_F(AppWorkspaceCenterServices, FailuresShowTypedTextsOrWhatToDoNext) {
    EXPECT_EQ(services_.activateEnvironment(root().string(), std::string()),
              std::optional<std::string>("Environment names cannot be empty."));
    // No project file to change: the file system's failure is not shown.
    EXPECT_EQ(services_.setAutoGuard(true, (folder_ / "nowhere").string()),
              std::optional<std::string>("The project file could not be written."));
    // Only a folder under Workspaces moves back; the vault's own text says so.
    const auto reverted = services_.revertFolder("Clients/Acme", "Clients/Other");
    ASSERT_TRUE(reverted);
    EXPECT_FALSE(reverted->destinationExists);
    EXPECT_EQ(reverted->description, VaultWorkspaceConversionError::invalidSource().description());
    // A bundle whose export fails says what to make available and to retry.
    EXPECT_EQ(
        services_.shareBundle("shop", "Workspaces/shop"),
        std::optional<std::string>(
            "Could not prepare the encrypted workspace bundle for shop.\n"
            "Open Quorvel and make sure the Workspaces/shop workspace folder and its secrets are "
            "available, then retry Share Workspace Bundle.\n"
            "If this computer asks for Keychain access, unlock Quorvel and allow access before retrying."));
}

// Each change of the vault refreshes the cards on the main thread: an item
// saved here (its kind's announcement; the announcement it also sends the
// other processes is its own, and is left alone), a folder, and a change
// another process announces. The refreshes end with the observation.
TEST_F(AppWorkspaceCenterServices, VaultChangesHereAndElsewhereRefreshTheCards) {
    int refreshes = 0;
    bool offMain = false;
    auto observation = observeVaultChanges(&local_, &distributed_, executor_, [&] {
        offMain = offMain || !executor_.isMainThread();
        ++refreshes;
    });
    const auto serveUntil = [&](int wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (refreshes < wanted && std::chrono::steady_clock::now() < deadline) {
            executor_.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // What else arrives within a moment would be one too many.
        for (int round = 0; round < 40; ++round) {
            executor_.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    vault_->addAPIKey(testing_support::apiKeyItem(1, "STRIPE_KEY"));
    serveUntil(1);
    EXPECT_EQ(refreshes, 1) << "once for the kind, never for this process's own announcement";
    local_.post(std::string(VaultExternalChangeNotifier::foldersDidChange));
    serveUntil(2);
    EXPECT_EQ(refreshes, 2);
    distributed_.post(std::string(VaultExternalChangeNotifier::externalDidChange),
                      std::string(VaultExternalChangeNotifier::externalChangeObject),
                      platform::json::Json{{std::string(VaultExternalChangeNotifier::processIdentifierKey),
                                            static_cast<std::int64_t>(::getpid()) + 1}});
    serveUntil(3);
    EXPECT_EQ(refreshes, 3);
    EXPECT_FALSE(offMain);

    observation.reset();
    local_.post(std::string(VaultExternalChangeNotifier::foldersDidChange));
    serveUntil(3);
    EXPECT_EQ(refreshes, 3);
}

// A setup review open while the vault changes: the next refresh that reads
// the vault hands its new index to the review, whose row for an item now in
// the workspace's folder turns from a create into an unticked skip.
TEST_F(AppWorkspaceCenterServices, ARefreshThatReadsTheVaultAgainReweighsAnOpenSetupReview) {
    testing::sheetApplication();
    const QtMainExecutorDriver driver(executor_);
    // The app finds the tool in the user's ~/.local/bin.
    const auto tool = platform::paths::homeDirectory() / ".local/bin/quorvel";
    fs::create_directories(tool.parent_path());
    fs::remove(tool);
    fs::create_symlink(QUORVEL_TOOL, tool);
    const auto project = testing::freshSetupSheetProject();
    ASSERT_TRUE(services_.openWizard(project.string(), "setup", [](std::optional<std::string>, bool) {}, {}));
    const auto databaseRow = [&]() -> QTableWidgetItem* {
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* sheet = dynamic_cast<WorkspaceSetupSheet*>(widget);
            if (sheet == nullptr || !sheet->isVisible()) {
                continue;
            }
            auto* table = sheet->table();
            for (int row = 0; row < table->rowCount(); ++row) {
                const auto* key = table->item(row, WorkspaceSetupSheetModel::key);
                const auto* file = table->item(row, WorkspaceSetupSheetModel::file);
                if (key && file && key->text() == "DATABASE_PASSWORD" && file->text() == ".env") {
                    return table->item(row, WorkspaceSetupSheetModel::include);
                }
            }
        }
        return nullptr;
    };
    const auto serveUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(serveUntil([&] { return databaseRow() != nullptr; })) << "the tool's preview never came";
    EXPECT_EQ(databaseRow()->checkState(), Qt::Checked);

    vault_->addPassword(testing_support::passwordItem(1, "DATABASE_PASSWORD", testing_support::kT0,
                                                      std::string("Workspaces/shop")));
    bool refreshed = false;
    services_.refresh({.reloadVaultInputs = true, .pinnedRoots = {}, .selectedRoot = {}},
                      [&](WorkspaceCenterSnapshot) { refreshed = true; });
    ASSERT_TRUE(serveUntil([&] { return refreshed; }));
    ASSERT_TRUE(serveUntil([&] { return databaseRow() && databaseRow()->checkState() == Qt::Unchecked; }))
        << "the review kept creating an item the vault now holds";
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* sheet = dynamic_cast<WorkspaceSetupSheet*>(widget)) {
            sheet->reject();
        }
    }
    QApplication::processEvents();
    fs::remove(tool);
}

} // namespace
} // namespace quorvel
