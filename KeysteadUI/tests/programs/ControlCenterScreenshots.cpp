// The pictures of the Developer Control Center's menu, as the main window
// shows it where no status area answers, and of the "Store Clipboard in
// Quorvel" panel in each state, for docs/screenshots, on an X server, from a
// vault held in memory that keeps nothing.
//
//   quorvel-control-center-screenshots <folder>

#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardSecretImportPanel.hpp"

#include "ScreenshotFromServer.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iostream>

// Fontconfig and libdbus keep caches of theirs for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook and takes one "leak:" pattern from each line. Leaks with a
    // matching library in their stack are not reported and cannot fail the run.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr const char* kProgram = "quorvel-control-center-screenshots";

// Time stands still here, so nothing that the panel derives from this clock changes between runs.
class FixedClock final : public platform::Clock {
public:
    platform::Date now() const override { return platform::dateFromSecondsSince1970(1'800'000'000.0); }
};

// A vault with one API key that a candidate duplicates; writes are kept in
// memory only.
class PictureVault final : public ClipboardSecretImportVault, public VaultItemSaving {
public:
    // The same object serves as the import vault and as its item store, so the reference is valid
    // as long as the vault is.
    VaultItemSaving& items() override { return *this; }
    std::vector<ClipboardSecretImportExistingItemIndex::Entry> reloadExistingItems() override {
        // Has the same name and kind as the STRIPE_TOKEN line in main's sample text, which is what
        // gives the panel a duplicate to show. The id is a member, so each reload reports the same
        // item.
        return {{SecretTextImportKind::apiKey, "STRIPE_TOKEN", "Workspaces/shop", existing_, {}}};
    }
    std::vector<std::string> knownFolderPaths() override {
        return {"Work/API", "Personal", "Workspaces/shop"};
    }
    // The add and update calls accept an item and drop it, so storing goes through but a later
    // reloadExistingItems still returns just the one entry.
    void addPassword(const PasswordItem&) override {}
    void addAPIKey(const APIKeyItem&) override {}
    void addCertificate(const CertificateItem&) override {}
    void addNote(const SecureNoteItem&) override {}
    void addSSHKey(const SSHKeyItem&) override {}
    // There is no item behind any id, not even the one reloadExistingItems reports, so each of
    // these lookups throws.
    PasswordItem password(const platform::Uuid&) override { throw std::runtime_error("none"); }
    APIKeyItem apiKey(const platform::Uuid&) override { throw std::runtime_error("none"); }
    CertificateItem certificate(const platform::Uuid&) override { throw std::runtime_error("none"); }
    SecureNoteItem note(const platform::Uuid&) override { throw std::runtime_error("none"); }
    SSHKeyItem sshKey(const platform::Uuid&) override { throw std::runtime_error("none"); }
    void updatePassword(const PasswordItem&) override {}
    void updateAPIKey(const APIKeyItem&) override {}
    void updateCertificate(const CertificateItem&) override {}
    void updateNote(const SecureNoteItem&) override {}
    void updateSSHKey(const SSHKeyItem&) override {}

private:
    platform::Uuid existing_ = platform::Uuid::random();
};

// The picture is taken from the X server, so the widget has to be shown first. The name comes
// without its ending: "control-center-menu" becomes control-center-menu.png.
bool save(QWidget& widget, const fs::path& folder, const std::string& name) {
    widget.show();
    return screenshots::saveFromServer(kProgram, &widget, folder / (name + ".png"));
}

// Invented state with at least one entry in each list filled here. The pieces agree with each
// other: the session, the project and the ready workspace share one path, and the active "staging"
// is among the available environments.
DeveloperControlCenterMenuInputs menuInputs() {
    DeveloperControlCenterMenuInputs inputs;
    // A reference into inputs, not a copy, so what is set through it is part of the returned
    // value.
    auto& s = inputs.snapshot;
    s.isCliAccessEnabled = true;
    s.terminalSessions = {{.id = "human-tty", .title = "pts/3", .detail = "/home/dev/shop"}};
    s.agentGrants = {{.id = "g", .title = "Claude Code", .detail = "Workspaces/shop"}};
    s.sshSigningApprovals = {
        {.id = "ssh-session-0", .title = "SSH signing approval", .detail = "Current terminal"}};
    s.recentSecretAccess = {{.id = "r", .title = "STRIPE_TOKEN", .detail = "quorvel get STRIPE_TOKEN"}};
    s.recentQuorvelCommands = {
        {"quorvel list", "quorvel list", "List Items", "quorvel list", "quorvel list"}};
    s.projectEnvironments = {{"/home/dev/shop"}};
    inputs.hotKeyShortcut = "Meta+Shift+I";
    inputs.readyWorkspaces = {{.rootPath = "/home/dev/shop",
                               .name = "shop",
                               .activeEnvironment = "staging",
                               .availableEnvironments = {"prod", "staging"},
                               .guardAutoTabsEnabled = true}};
    inputs.terminals = {{"automatic", "Auto", "sparkles"}, {"xterm", "xterm", "terminal"}};
    inputs.agentTools = {{"codex", "Codex", "sparkles"}};
    return inputs;
}

// Keeps a panel together with the vault and clock its model is given. Members are destroyed in
// reverse order, so the widget goes first; keep it declared last, or its model could outlive what
// it was handed.
struct Panel {
    std::unique_ptr<PictureVault> vault = std::make_unique<PictureVault>();
    FixedClock clock;
    std::unique_ptr<ClipboardSecretImportPanel> widget;

    // An empty contexts list gives a panel without a workspace to save to. The three callbacks are
    // left empty, as the pictures need none of them.
    Panel(std::string_view text, std::vector<ClipboardSecretImportWorkspaceContext> contexts) {
        widget =
            std::make_unique<ClipboardSecretImportPanel>(std::make_unique<ClipboardSecretImportPanelModel>(
                ClipboardSecretImportPanelModel::Inputs{.sourceText = platform::SecretBytes(text),
                                                        .preferredFolderPath = std::nullopt,
                                                        .workspaceContexts = std::move(contexts),
                                                        .onCancel = {},
                                                        .onSaved = {},
                                                        .copyText = {}},
                *vault, clock));
        // Sets the panel's least width and a fixed height, so its pictures start from one size.
        widget->resize(ClipboardSecretImportPanel::minimumSide, 760);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << kProgram << " <folder>\n";
        return 2;
    }
    QApplication app(argc, argv);
    const fs::path folder = argv[1];
    // This overload throws when the folder cannot be created, which ends the program before a
    // picture is tried.
    fs::create_directories(folder);
    // Combined with &= below, which evaluates its right side even when ok is already false, so one
    // failed picture does not skip the rest.
    bool ok = true;

    // The menu as the main window's menu bar opens it.
    {
        QMainWindow window;
        window.resize(900, 560);
        auto* menu = window.menuBar()->addMenu(QStringLiteral("&Developer Control Center"));
        // The actions are empty: this menu is only looked at.
        populateMenu(*menu, DeveloperControlCenterMenu::build(menuInputs(), {}));
        // The window must be on screen before mapToGlobal below can give the place where its menu
        // bar really is.
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        // Opens the menu at the window's left edge, just under the menu bar. popup returns at
        // once, whereas exec would block here until the menu closed.
        menu->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
        ok &= save(*menu, folder, "control-center-menu");
        menu->hide();
    }

    // Five NAME=value lines. They serve both as the clipboard text and as the content of the
    // workspace's .env file.
    const std::string fiveKeys = "OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\nDB_PASSWORD=hunter2hunter2\n"
                                 "STRIPE_TOKEN=tok_1234567890abcd\nGITHUB_TOKEN=ghp_abcdefghijklmn\n"
                                 "AWS_SECRET_KEY=wJalrXUtnFEMIK7MDENG\n";
    const fs::path shop = fs::temp_directory_path() / "quorvel-screenshot-shop";
    // Creates the workspace folder and its .quorvel folder in one call, before either file is
    // written.
    fs::create_directories(shop / ".quorvel");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a panel is built.
    std::ofstream(shop / ".env") << fiveKeys;
    std::ofstream(shop / ".quorvel/workspace.json") << R"({"schemaVersion":1,"workspace":{"name":"shop"}})";
    // Describes the folder just written: .env is named relative to root and is assigned to
    // "staging", which is also the active environment.
    const ClipboardSecretImportWorkspaceContext context{.root = shop,
                                                        .name = "shop",
                                                        .folderPath = "Workspaces/shop",
                                                        .envFiles = {".env"},
                                                        .envFileEnvironments = {{".env", {"staging"}}},
                                                        .activeEnvironment = "staging",
                                                        .availableEnvironments = {"prod", "staging"}};
    {
        Panel panel(fiveKeys, {context});
        // The person turns the workspace on: nothing is chosen for them.
        panel.widget->model().setSaveToWorkspace(true);
        // The model was changed directly, so the widget is rebuilt before its picture; the same
        // pair of steps returns after each change below.
        panel.widget->rebuild();
        ok &= save(*panel.widget, folder, "clipboard-import-workspace");
        // A new environment being named, then committed as Return does it.
        {
            // A panel of its own, so that naming an environment leaves no trace in the outer
            // panel, which is stored afterwards.
            Panel naming(fiveKeys, {context});
            auto& model = naming.widget->model();
            model.setSaveToWorkspace(true);
            model.beginNewEnvironment();
            model.newEnvironmentName = "staging-eu";
            naming.widget->rebuild();
            ok &= save(*naming.widget, folder, "clipboard-import-new-environment");
            (void)model.commitNewEnvironment(true);
            naming.widget->rebuild();
            ok &= save(*naming.widget, folder, "clipboard-import-new-environment-committed");
        }
        // Runs on the outer panel with the workspace still turned on; the vault behind it discards
        // the items.
        panel.widget->model().store();
        panel.widget->rebuild();
        ok &= save(*panel.widget, folder, "clipboard-import-stored");
    }
    {
        // The same five keys with no workspace context.
        Panel panel(fiveKeys, {});
        ok &= save(*panel.widget, folder, "clipboard-import-task-only");
    }
    {
        // A bare value with no NAME= in front of it.
        Panel panel("correct-horse-battery-staple", {});
        ok &= save(*panel.widget, folder, "clipboard-import-needs-name");
    }
    // Two texts at the extremes: one of white space only, and one of 131073 bytes, a single byte
    // more than 128 × 1024.
    for (const auto& [text, name] : std::vector<std::pair<std::string, std::string>>{
             {" \n ", "clipboard-import-empty"}, {std::string(131073, 'a'), "clipboard-import-too-large"}}) {
        Panel panel(text, {});
        ok &= save(*panel.widget, folder, name);
    }
    // Comes after the last panel that was given the workspace, so the folder exists for as long as
    // one of them may look at it.
    fs::remove_all(shop);
    return ok ? 0 : 1;
}
