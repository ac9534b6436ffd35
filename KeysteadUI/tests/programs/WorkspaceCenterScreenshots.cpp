// The Workspace Center's pictures as an X server shows them: the empty
// section, three workspaces (one of them open, with and without its project
// details, and with a key filter that keeps nothing), each popover, the
// conversion sheet and the delete confirmation, from fixed workspaces.

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCenterPage.hpp"

#include "ScreenshotFromServer.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <iostream>
#include <map>

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

constexpr const char* kProgram = "quorvel-workspace-center-screenshots";

void settle(int rounds = 10) {
    for (int round = 0; round < rounds; ++round) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
}

WorkspaceCenterSnapshot threeWorkspaces() {
    WorkspaceCenterSnapshot snapshot;
    WorkspaceCardContent shop;
    shop.rootPath = "/home/sam/work/shop";
    shop.name = "shop";
    shop.folder = "Workspaces/shop";
    shop.statusTitle = "Ready";
    shop.statusLine = "1 env file · 2 secret bindings · Workspaces/shop";
    shop.availableEnvironments = {"production", "staging"};
    shop.activeEnvironment = "staging";
    shop.issueSummary = "No issues";
    shop.envBindingNames = {"DATABASE_PASSWORD", "STRIPE_KEY", "SENTRY_DSN"};
    shop.envBindingsText = "3 secret bindings";
    shop.envBindings = {{"DATABASE_PASSWORD", "quorvel://password/1/password", 0},
                        {"STRIPE_KEY", "quorvel://api-key/2/key", 0},
                        {"SENTRY_DSN", "quorvel://api-key/5/key", 1}};
    shop.envBindings[1].isOutsideWorkspaceFolder = true;
    shop.envFilePaths = {".env"};
    shop.agentRulesText = "Claude Code, Codex";
    shop.managedEnvFilesText = ".env \u00B7 staging (4 quorvel refs)";
    WorkspaceEnvironmentContent environment;
    environment.activeEnvironment = "staging";
    environment.summaryText = "3 effective \u00B7 1 need attention";
    environment.issueText = "SENTRY_DSN names an item the vault lacks.";
    environment.entries = {
        {"5", "SENTRY_DSN", std::nullopt, std::nullopt, "Unresolved", 2},
        {"1", "DATABASE_PASSWORD", std::string("shop-db"), std::string("Workspaces/shop"), "Effective", 0},
        {"2", "STRIPE_KEY", std::string("STRIPE_KEY"), std::string("Shared/Payments"), "Scoped", 0},
        {"3", "SESSION_SECRET", std::string("SESSION_SECRET"), std::string("Workspaces/shop"), "Effective",
         0},
        {"4", "GITHUB_TOKEN", std::string("GITHUB_TOKEN"), std::string("Workspaces/shop"), "Not used", 1}};
    const char* sources[] = {"Binding", ".env", "Binding", ".env", ".env"};
    const char* environments[] = {"\u2014", "Default environment", "staging", "All", "production"};
    for (std::size_t index = 0; index < environment.entries.size(); ++index) {
        auto& entry = environment.entries[index];
        entry.sourceText = sources[index];
        entry.environmentText = environments[index];
        if (entry.group != 2) {
            entry.itemID = "00000000-0000-0000-0000-00000000000" + entry.id;
        }
        entry.isScoped = entry.stateLabel == "Scoped";
    }
    environment.entries[0].issueDetail =
        "Not found in the vault: run Sync secrets with vault, or remove the binding.";
    shop.environment = environment;

    WorkspaceCardContent api;
    api.rootPath = "/home/sam/work/api";
    api.name = "api";
    api.folder = "Workspaces/api";
    api.attentionLevel = 1;
    api.statusTitle = "Needs attention";
    api.statusLine = "1 env file · 1 missing reference";
    api.guidancePrimary = "1 reference is missing from the vault. Choose Sync secrets with vault.";
    api.issueSummary = "1 missing reference";

    WorkspaceCardContent temporary;
    temporary.rootPath = "/home/sam/work/spike";
    temporary.name = "spike";
    temporary.folder = "Workspaces/Temporary/spike-1F2A";
    temporary.statusTitle = "Ready";
    temporary.statusLine = "1 secret binding · Workspaces/Temporary/spike-1F2A";
    snapshot.workspaces = {shop, api, temporary};
    snapshot.temporaryWorkspaces = {
        {"1F2A", "/home/sam/work/spike", "Workspaces/Temporary/spike-1F2A", "claude-code", "OPENAI_API_KEY",
         "Deletes when the agent stops, and in 23h 59m at the latest.",
         "Deletes OPENAI_API_KEY from the vault. The agent's access in spike ends "
         "now. Items you already had are not changed.",
         "spike", true, false}};
    return snapshot;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: " << kProgram << " <folder>\n";
        return 2;
    }
    KitTheme::current().apply(app);
    const fs::path folder = fs::absolute(argv[1]);
    std::map<std::string, std::string> defaults;
    WorkspaceCenterSnapshot snapshot;
    std::vector<std::function<void(WorkspaceCenterSnapshot)>> pending;
    WorkspaceCenterServices services;
    services.refresh = [&](const auto&, auto completion) { pending.push_back(std::move(completion)); };
    services.readDefault = [&](const std::string& key) -> std::optional<std::string> {
        const auto found = defaults.find(key);
        return found == defaults.end() ? std::nullopt : std::optional(found->second);
    };
    services.writeDefault = [&](const std::string& key, const std::string& value) { defaults[key] = value; };
    services.decodePathList = [](const std::string& json) {
        return json.find("shop") != std::string::npos ? std::vector<std::string>{"/home/sam/work/shop"}
                                                      : std::vector<std::string>{};
    };
    services.launchTerminal = [](const std::string& raw) { return raw == "copyCommandOnly" ? "auto" : raw; };
    services.terminals = {{"auto", "Auto", "sparkles"},
                          {"system", "System terminal", "terminal"},
                          {"gnomeTerminal", "GNOME Terminal", "terminal"},
                          {"xterm", "xterm", "terminal"},
                          {"copyCommandOnly", "Copy command only", "doc.on.clipboard"}};
    services.agentTools = {{"codex", "Codex", "sparkles"},
                           {"claudeCode", "Claude Code", "sparkles"},
                           {"vsCode", "VS Code", "app"}};
    services.chooseFolder = [](const std::string&, const std::string&) -> std::optional<std::string> {
        return std::string("/home/sam/work/billing");
    };
    services.loadSummary = [](const std::string&) -> std::optional<WorkspaceCardContent> {
        return std::nullopt;
    };
    services.envBindingRemovalMessage = [](const WorkspaceEnvBindingContent& binding) {
        return "Remove " + binding.name +
               " bound to Stripe for production, staging from this workspace. The vault item stays in place.";
    };
    defaults["workspacePinnedRoots"] = "[\"/home/sam/work/shop\"]";

    WorkspaceCenterPage page(std::make_unique<WorkspaceCenterModel>(std::move(services)), nullptr);
    page.setWindowTitle(QStringLiteral("Workspace"));
    page.resize(1000, 760);
    page.show();
    const auto answer = [&](const WorkspaceCenterSnapshot& with) {
        settle();
        while (!pending.empty()) {
            auto completion = std::move(pending.front());
            pending.erase(pending.begin());
            completion(with);
        }
        page.model().applySnapshot(with);
        settle();
    };
    const auto save = [&](QWidget* widget, const std::string& name) {
        settle();
        return screenshots::saveFromServer(kProgram, widget, folder / (name + ".png"));
    };
    // Every confirmation on screen, each closed once it is saved.
    const auto saveShownAlert = [&](const std::string& name) {
        bool saved = true;
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                saved &= save(box, name);
                box->reject();
            }
        }
        return saved;
    };
    bool ok = true;
    answer({});
    ok &= save(&page, "workspace-center-empty");

    answer(threeWorkspaces());
    // The section came up with the agent's temporary workspace; the person
    // hid it, and shows it again further down.
    page.model().setShowsTemporaryWorkspaces(false);
    page.model().toggleWorkspaceExpansion("/home/sam/work/shop");
    settle();
    ok &= save(&page, "workspace-center-three-cards");
    // The same card with its project details: the paths and the tiles.
    page.model().toggleProjectDetails("/home/sam/work/shop");
    settle();
    ok &= save(&page, "workspace-center-card-details");
    page.model().toggleProjectDetails("/home/sam/work/shop");
    // A filter that keeps no entry.
    page.model().setEnvironmentSearch("/home/sam/work/shop", "AWS");
    settle();
    ok &= save(&page, "workspace-center-card-details-no-match");
    page.model().clearEnvironmentFilters("/home/sam/work/shop");
    settle();

    const auto popover = [&](const std::string& action, const std::string& name) {
        page.model().performCardAction("/home/sam/work/shop", action);
        settle();
        if (QMenu* menu = page.openPopover()) {
            ok &= save(menu, name);
            menu->close();
        } else {
            std::cerr << kProgram << ": no " << action << " popover\n";
            ok = false;
        }
        settle();
    };
    popover("open", "workspace-center-open-popover");
    popover("environment", "workspace-center-environment-popover");
    popover("more", "workspace-center-more-actions-popover");

    if (auto* defaultsButton = page.findChild<QWidget*>(QStringLiteral("workspaceDefaults"))) {
        QMetaObject::invokeMethod(defaultsButton, "click");
        settle();
        if (QMenu* menu = page.openPopover()) {
            ok &= save(menu, "workspace-center-defaults-popover");
            menu->close();
        }
    }
    if (auto* guide = page.findChild<QWidget*>(QStringLiteral("workspaceGuide"))) {
        QMetaObject::invokeMethod(guide, "click");
        settle();
        if (auto* popup = page.findChild<QWidget*>(QStringLiteral("guidePopover"))) {
            ok &= save(popup, "workspace-center-guide-popover");
            popup->close();
        }
    }
    settle();

    page.requestFolderConversion("Clients/Acme");
    settle();
    page.model().chooseConversionProject();
    settle();
    if (auto* sheet = page.conversionSheet()) {
        ok &= save(sheet, "workspace-center-convert-sheet");
        sheet->reject();
    }
    settle();

    WorkspaceCardContent unfinished;
    unfinished.rootPath = "/home/sam/work/new-app";
    unfinished.name = "new-app";
    unfinished.folder = "Not set up";
    unfinished.isSetupMissing = true;
    page.model().pendingDeletion = unfinished;
    page.model().setStatusMessage(std::nullopt);
    settle(20);
    ok &= saveShownAlert("workspace-center-delete-confirmation");
    settle();
    page.model().performCardAction("/home/sam/work/shop", "removeBinding:1");
    settle(20);
    ok &= saveShownAlert("workspace-center-remove-binding-confirmation");
    settle();

    // The temporary workspaces section, its keep sheet and its delete
    // confirmation.
    if (auto* temporary = page.findChild<QCheckBox*>(QStringLiteral("temporarySwitch"))) {
        temporary->setChecked(true);
        settle();
        ok &= save(&page, "workspace-center-temporary");
    }
    page.model().askToKeepTemporaryWorkspace("1F2A");
    settle(20);
    if (auto* sheet = page.keepSheet()) {
        ok &= save(sheet, "workspace-center-keep-sheet");
        sheet->reject();
    } else {
        std::cerr << kProgram << ": no keep sheet\n";
        ok = false;
    }
    settle();
    page.model().askToDeleteTemporaryWorkspace("1F2A");
    settle(20);
    ok &= saveShownAlert("workspace-center-temporary-delete-confirmation");
    settle();
    page.model().conversionRevert = WorkspaceConversionRevert{"Clients/Acme", "Workspaces/Acme"};
    page.model().offerConversionRevert();
    settle(20);
    ok &= saveShownAlert("workspace-center-move-folder-back");
    return ok ? 0 : 1;
}
