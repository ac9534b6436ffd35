// The vault browser's controls for docs/screenshots, as an X server shows
// them: the list header in both forms, its menus, the bulk and folder
// menus, the environment picker, editor, tags card and chips, the new-tag
// sheet and the empty state, over a fixed vault.
//
//   quorvel-vault-browser-controls-screenshots <folder>

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"

#include "ScreenshotFromServer.hpp"
#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <iostream>

// Builds the vault browser's controls over one in-memory vault and saves a PNG of each scene.
// Widgets are laid out in a host made by window(), read back through saveFromServer and deleted
// with that host; menus go through shootMenu, which reads the screen instead, since a menu and its
// submenus are separate windows. The repository, model, clipboard and header states live in main
// until the end, because the menus and control makers refer to them. A failed picture does not
// stop the rest and shows in the exit status. The hook on this line keeps fontconfig's and
// libdbus's leaks out of LeakSanitizer's report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;
using testing::makeVaultItem;
using T = VaultItemType;

constexpr std::string_view program = "quorvel-vault-browser-controls-screenshots";

// Lets the copy actions be built without touching the real clipboard.
class NoClipboard final : public ClipboardWriting {
public:
    void copy(const std::string&, bool) override {}
};

// Returns a host without a parent, which the caller must delete; widgets added to its layout
// become its children and go with it. Only the width is fixed, so the height follows the content
// unless the caller sets it. Callers cast its layout to QVBoxLayout, so that type must stay.
QWidget* window(int width) {
    auto* host = new QWidget();
    host->setAutoFillBackground(true);
    host->setFixedWidth(width);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    return host;
}

// Opens `content` as a menu at the top left of the screen, then the
// submenus named by `open`, one beside the other, and saves what the
// server shows of them.
bool shootMenu(const std::filesystem::path& file, const MenuContent& content, std::vector<QString> open) {
    QMenu menu;
    populateMenu(menu, content);
    // popup() returns at once, where exec() would block until the menu closed and the picture
    // would never be taken.
    menu.popup(QPoint(40, 40));
    if (!QTest::qWaitForWindowExposed(&menu)) {
        std::cerr << program << ": the menu of " << file.filename() << " never showed\n";
        return false;
    }
    // A menu is a window of its own, so this is in screen coordinates and can be united with those
    // of its submenus.
    QRect area = menu.geometry();
    QMenu* current = &menu;
    for (const auto& title : open) {
        QMenu* next = nullptr;
        for (auto* action : current->actions()) {
            if (action->menu() && action->text() == title) {
                // Highlights the entry as hovering would, and lets the code below find its
                // rectangle through activeAction().
                current->setActiveAction(action);
                next = action->menu();
            }
        }
        // A title that matches no submenu fails the picture rather than saving one with the
        // submenu missing. Returning destroys `menu`, which takes it off the screen.
        if (!next) {
            std::cerr << program << ": no submenu " << title.toStdString() << "\n";
            return false;
        }
        const QRect at = current->actionGeometry(current->activeAction());
        // Puts the submenu level with its entry, overlapping the parent by 4 pixels: for a parent
        // 200 wide and an entry at y 60, that is (196, 60) in the parent's coordinates.
        next->popup(current->mapToGlobal(QPoint(current->width() - 4, at.top())));
        if (!QTest::qWaitForWindowExposed(next)) {
            return false;
        }
        area = area.united(next->geometry());
        // The next title is looked up in this submenu, so `open` reads as a path from the outside
        // in.
        current = next;
    }
    QTest::qWait(300);
    // Window 0 stands for the whole screen, which takes in all open menus at once. The margin is 8
    // pixels a side: an area at (40, 40) of 200 by 300 is read from (32, 32) as 216 by 316.
    const auto shot =
        menu.screen()->grabWindow(0, area.x() - 8, area.y() - 8, area.width() + 16, area.height() + 16);
    menu.close();
    if (shot.isNull() || !shot.save(QString::fromStdString(file.string()), "PNG")) {
        std::cerr << program << ": cannot save " << file << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << program << " <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Gives the run a runtime directory of its own. Declared before the application, it is removed
    // only after the application is gone.
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // Comes after the environment is set, since Qt takes up the locale when the application is
    // constructed.
    QApplication application(argc, argv);
    KitTheme::current().apply(application);
    KitTheme::current().setAppearance(Appearance::light);
    // Read after setAppearance, so that it is the light palette.
    application.setPalette(KitTheme::current().palette());

    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    // A clock that stands still keeps anything the model derives from the time equal from run to
    // run.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'767'261'600)};
    testing::FakeVaultRepository repository{&notifications};
    // Declared after everything it is given, so it is destroyed before any of them.
    VaultListViewModel model{repository, notifications, distributed, executor, clock};
    auto github = makeVaultItem(T::password, "GitHub", "Work/API");
    github.common.environments = {"Production"};
    auto staging = makeVaultItem(T::password, "Staging database", "Work/API");
    // Two environments on one item, one of them shared with the item above; "Laptop" below has
    // none and the API key has "All".
    staging.common.environments = {"Staging", "Production"};
    auto laptop = makeVaultItem(T::password, "Laptop", "Personal");
    auto stripe = makeVaultItem(T::apiKey, "Stripe live key", "Work/API");
    stripe.common.environments = {"All"};
    model.setItems(T::password, {github, staging, laptop});
    model.setItems(T::apiKey, {stripe});
    // Folders are given apart from the items, so "Work/Cloud" can be there with nothing in it.
    model.setFolders(
        {{T::password, {"Work", "Work/API", "Work/Cloud", "Personal"}}, {T::apiKey, {"Work/API"}}});
    NoClipboard clipboard;

    bool saved = true;

    // The header, normally and while two items are selected.
    VaultListHeaderState normal;
    VaultListHeaderState selecting;
    selecting.selectionState.isActive = true;
    selecting.selectionState.selectedIDs = {github.id, staging.id};
    // Returns a maker of controls, not the controls themselves, so each call reads the state as it
    // is then. The maker refers to the state, which is fine for `normal` and `selecting` as they
    // last as long as main.
    const auto controlsOf = [&](VaultListHeaderState& state) {
        return [&model, &clipboard, &state] {
            VaultBulkActions bulk{model, state.selectedIDs(), clipboard, {}, {}};
            return vaultHeaderActionsForFolders(state, vaultFolderRowIDs(model, state),
                                                state.selectionState.selectedIDs.size(), bulk.controls(), {});
        };
    };
    {
        auto* host = window(560);
        for (auto* state : {&normal, &selecting}) {
            auto* header = new SplitBrowseListHeader();
            header->setTitle(vaultFilterTitle(state->selectedFilter, state->showsFavoritesOnly));
            const auto current = controlsOf(*state);
            // The first argument is the controls as they are now, the second the maker that can
            // produce them again.
            header->setActions(makeHeaderControlWidgets(current(), current));
            host->layout()->addWidget(header);
        }
        // Takes up the spare height, so both headers keep to the top instead of spreading over the
        // 180 pixels.
        static_cast<QVBoxLayout*>(host->layout())->addStretch();
        host->setFixedHeight(180);
        host->setWindowTitle(QStringLiteral("Vault header"));
        host->show();
        saved = screenshots::saveFromServer(program, host, folder / "vault-browser-header.png") && saved;
        delete host;
    }

    // Builds the controls afresh and picks one by its visible title, so a control that is renamed
    // must be renamed in the calls below too. Without a match the content is empty.
    const auto headerMenu = [&](VaultListHeaderState& state, const std::string& title) {
        for (const auto& control : controlsOf(state)()) {
            if (control.title == title) {
                return control.menuContent();
            }
        }
        return MenuContent{};
    };
    saved = shootMenu(folder / "vault-browser-sort-menu.png", headerMenu(normal, "Name"), {}) && saved;
    saved = shootMenu(folder / "vault-browser-filter-menu.png", headerMenu(normal, "Filter"), {}) && saved;
    saved = shootMenu(folder / "vault-browser-copy-menu.png", headerMenu(selecting, "Copy"), {}) && saved;
    saved = shootMenu(folder / "vault-browser-environment-menu.png", headerMenu(selecting, "Environment"),
                      {QStringLiteral("Set All Selected To")}) &&
            saved;
    saved = shootMenu(folder / "vault-browser-environment-add-menu.png", headerMenu(selecting, "Environment"),
                      {QStringLiteral("Add Tag")}) &&
            saved;
    saved = shootMenu(folder / "vault-browser-move-menu.png", headerMenu(selecting, "Move"),
                      {QStringLiteral("Work")}) &&
            saved;
    // This menu belongs to a single item, not to the header. "Staging database" is the middle one
    // of the three passwords set above.
    saved = shootMenu(folder / "vault-browser-order-menu.png",
                      VaultItemOrderMenuItems::forItem(model, staging.id).content(), {}) &&
            saved;
    VaultFolderContextMenu folderMenu;
    folderMenu.folderPath = "Work/API";
    folderMenu.itemCount = 2;
    folderMenu.kindFilter = T::password;
    // Addresses of locals in main: the menu owns neither the model nor the clipboard.
    folderMenu.model = &model;
    folderMenu.clipboard = &clipboard;
    folderMenu.onConvertFolderToWorkspace = [](const std::string&) {};
    saved = shootMenu(folder / "vault-browser-folder-menu.png", folderMenu.content(),
                      {QStringLiteral("Move to Folder")}) &&
            saved;
    // Starts as a copy, so the item count, filter, model and clipboard stay as above; only the
    // path changes and a callback to open the workspace is added.
    VaultFolderContextMenu workspaceMenu = folderMenu;
    workspaceMenu.folderPath = "Workspaces/Acme";
    workspaceMenu.openWorkspace = [](const std::string&) {};
    saved =
        shootMenu(folder / "vault-browser-workspace-folder-menu.png", workspaceMenu.content(), {}) && saved;

    // The picker: full with its entry open, compact, and its menu.
    std::vector<std::string> fileTags = {"Production"};
    std::vector<std::string> agentTags;
    {
        auto* host = window(420);
        // The picker reads and writes the tags through these two callbacks, which refer to
        // `fileTags`. That list is declared outside the block and so outlives the picker.
        auto* full = new EnvironmentTagPicker(
            "File environment", std::nullopt, false, [&] { return fileTags; },
            [&](std::vector<std::string> tags) { fileTags = std::move(tags); }, {"Staging", "Development"});
        auto* compact = new EnvironmentTagPicker(
            "Environment", std::nullopt, true, [&] { return agentTags; },
            [&](std::vector<std::string> tags) { agentTags = std::move(tags); }, {"Staging"});
        host->layout()->addWidget(full);
        host->layout()->addWidget(compact);
        host->setWindowTitle(QStringLiteral("Environment picker"));
        host->show();
        // The entry is opened in two halves: the model is put into its adding state with the text,
        // then the widgets are shown and filled to match.
        full->model().beginAdding();
        full->model().setNewEnvironment("Preview");
        full->entry()->show();
        full->newEnvironmentField()->setText(QStringLiteral("Preview"));
        saved = screenshots::saveFromServer(program, host, folder / "vault-environment-picker.png") && saved;
        // Taken before the host is deleted, since the model belongs to the picker inside it.
        saved = shootMenu(folder / "vault-environment-picker-menu.png", full->model().menu(), {}) && saved;
        delete host;
    }

    // The editor, the tags card and the row chips.
    {
        auto* host = window(520);
        host->layout()->addWidget(new VaultEnvironmentEditor({"Development", "Production"}));
        host->layout()->addWidget(new VaultEnvironmentTagsCard({"Production", "Staging"}));
        // No tags at all, to picture the card's empty form beside the filled one; the chips below
        // get the same pair.
        host->layout()->addWidget(new VaultEnvironmentTagsCard({}));
        auto* rows = static_cast<QVBoxLayout*>(host->layout());
        // Left alignment keeps the chips at their own width; without it the row would be stretched
        // over the full 488 pixels, 520 less two margins of 16.
        rows->addWidget(new VaultEnvironmentRowChips({"Production", "Staging", "Preview", "QA", "Dev"}), 0,
                        Qt::AlignLeft);
        rows->addWidget(new VaultEnvironmentRowChips({}), 0, Qt::AlignLeft);
        host->setWindowTitle(QStringLiteral("Environment editor"));
        host->show();
        saved = screenshots::saveFromServer(program, host, folder / "vault-environment-editor.png") && saved;
        delete host;
    }

    // The new-tag sheet over a window of its own.
    {
        auto* parent = window(520);
        parent->setFixedHeight(320);
        parent->show();
        (void)QTest::qWaitForWindowExposed(parent);
        // A child of `parent`, so deleting that window below also deletes the sheet.
        auto* sheet = new CreateEnvironmentTagSheet(
            VaultEnvironmentBulkCreateIntent::replace, [](const std::string&) {}, parent);
        sheet->nameField()->setText(QStringLiteral("Staging"));
        // open() returns at once, so the picture can be taken while the sheet is up.
        sheet->open();
        saved =
            screenshots::saveFromServer(program, sheet, folder / "vault-environment-create-tag-sheet.png") &&
            saved;
        sheet->close();
        delete parent;
    }

    // The empty state.
    {
        auto* host = window(420);
        host->setFixedHeight(460);
        // Both of the view's actions do nothing, as nobody clicks here.
        host->layout()->addWidget(new VaultEmptyStateView([] {}, [] {}));
        host->setWindowTitle(QStringLiteral("Empty vault"));
        host->show();
        saved = screenshots::saveFromServer(program, host, folder / "vault-browser-empty-state.png") && saved;
        delete host;
    }
    return saved ? 0 : 1;
}
