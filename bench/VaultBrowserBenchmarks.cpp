// The vault browser at 10,000 items of the five kinds, offscreen, over a
// real vault repository: opening a folder of 1,000 passwords and selecting
// them all from the keyboard until the list shows it, and moving those
// 1,000 into another folder from the selection's move menu until the vault
// has written them.

#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"
#include "VaultStack.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <set>
#include <stdexcept>

namespace {

using namespace quorvel;

constexpr std::int64_t itemCount = 10'000;
constexpr std::int64_t bigFolderCount = 1'000;

QApplication& application() {
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "VaultBrowserBenchmarks";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

void drain() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// 2,000 items of each kind; 1,000 of the passwords in "Big", every other
// item in one of ten folders, so the tree shows only folder rows at first.
struct ShownBrowser {
    ShownBrowser() : stack(folder.path()), adapter(stack.repository) {
        application();
        const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
        const auto common = [&](std::string folderPath) {
            VaultItemCommon shared;
            shared.folderPath = std::move(folderPath);
            shared.createdAt = now;
            shared.modifiedAt = now;
            return shared;
        };
        const auto elsewhere = [](std::int64_t n) { return "Team " + std::to_string(n % 10); };
        std::vector<PasswordMetadata> passwords;
        std::vector<APIKeyMetadata> apiKeys;
        std::vector<CertificateMetadata> certificates;
        std::vector<SecureNoteMetadata> notes;
        std::vector<SSHKeyMetadata> sshKeys;
        for (std::int64_t n = 0; n < itemCount / 5; ++n) {
            const auto number = std::to_string(n);
            if (n >= bigFolderCount) {
                passwords.emplace_back(platform::Uuid::random(),
                                       PasswordMetadataFields{.name = "Password " + number,
                                                              .username = "user" + number,
                                                              .common = common(elsewhere(n))});
            }
            apiKeys.emplace_back(
                platform::Uuid::random(),
                APIKeyMetadataFields{.name = "API key " + number, .common = common(elsewhere(n))});
            certificates.emplace_back(
                platform::Uuid::random(),
                CertificateMetadataFields{.name = "cert" + number, .common = common(elsewhere(n))});
            notes.emplace_back(
                platform::Uuid::random(),
                SecureNoteMetadataFields{.title = "Note " + number, .common = common(elsewhere(n))});
            sshKeys.emplace_back(
                platform::Uuid::random(),
                SSHKeyMetadataFields{.name = "key" + number, .common = common(elsewhere(n))});
        }
        stack.repository.reload();
        (void)stack.repository.saveAllMetadata(std::move(passwords), std::move(apiKeys),
                                               std::move(certificates), std::move(notes), std::move(sshKeys),
                                               {});
        // The moved ones have their secrets stored too: a move reads the
        // stored item and writes it back.
        for (std::int64_t n = 0; n < bigFolderCount; ++n) {
            stack.repository.addPassword(
                PasswordItem(platform::Uuid::random(),
                             {.name = "Password " + std::to_string(n),
                              .username = "user" + std::to_string(n),
                              .password = platform::SecretBytes(std::string("secret-") + std::to_string(n)),
                              .common = common("Big")}));
        }
        driver = std::make_unique<QtMainExecutorDriver>(stack.executor);
        view = std::make_unique<VaultBrowserView>(VaultBrowserDependencies{adapter, stack.local,
                                                                           stack.distributed, stack.executor,
                                                                           defaults, clock, clipboard},
                                                  false);
        view->resize(1180, 900);
        view->show();
        view->flush();
        drain();
        view->flush();
    }

    const VaultBrowserRow& folderRow(const std::string& path) const {
        for (const auto& row : view->list()->itemModel().rows()) {
            if (row.folderPath == path) {
                return row;
            }
        }
        throw std::logic_error("no folder row " + path);
    }

    quorvel::bench::ScratchFolder folder;
    quorvel::bench::VaultStack stack;
    VaultListRepositoryAdapter adapter;
    platform::UserDefaults defaults{"quorvel.vault-browser-bench", folder.path() / "defaults"};
    // The system's: the vault keeps a stored record over an update dated
    // before it, and the items are dated now.
    const platform::Clock& clock = platform::systemClock();
    ClipboardManager clipboard;
    std::unique_ptr<QtMainExecutorDriver> driver;
    std::unique_ptr<VaultBrowserView> view;
};

ShownBrowser& shownBrowser() {
    return quorvel::bench::SharedFixtures::get<ShownBrowser>("10000",
                                                             [] { return std::make_unique<ShownBrowser>(); });
}

// A tap on the closed folder until its 1,000 rows are shown, then the
// first row and Ctrl+Shift+Down to the last until the list shows them all
// selected.
void VaultBrowserOpenFolderAndSelectAll(benchmark::State& state) {
    auto& shown = shownBrowser();
    auto& screen = shown.view->screen();
    std::size_t selected = 0;
    for (auto _ : state) {
        screen.tapFolderRow(shown.folderRow("Big"));
        shown.view->flush();
        (void)screen.handleKeyboardMove(BrowseSelectionMove::next, false);
        (void)screen.handleKeyboardMove(BrowseSelectionMove::last, true);
        shown.view->flush();
        selected = screen.state().selectionState.selectedIDs.size();
        state.PauseTiming();
        screen.handleEscape();
        screen.tapFolderRow(shown.folderRow("Big"));
        shown.view->flush();
        state.ResumeTiming();
    }
    state.counters["selected"] = static_cast<double>(selected);
    state.counters["rows"] = static_cast<double>(shown.view->list()->itemModel().rowCount());
}
BENCHMARK(VaultBrowserOpenFolderAndSelectAll)->Unit(benchmark::kMillisecond);

// The 1,000 selected from the keyboard in their open folder, then moved
// through the selection's move menu into the other folder until every move
// the list handed to the vault has been written; the next run moves them
// back.
void VaultBrowserBulkMoveOfAThousand(benchmark::State& state) {
    auto& shown = shownBrowser();
    auto& screen = shown.view->screen();
    std::string from = "Big";
    std::string to = "Moved";
    std::size_t moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        screen.handleEscape();
        // A tap opens a closed folder and closes an open one.
        for (int tap = 0; tap < 2 && shown.view->list()->itemModel().rowCount() < bigFolderCount; ++tap) {
            screen.tapFolderRow(shown.folderRow(from));
            shown.view->flush();
        }
        (void)screen.handleKeyboardMove(BrowseSelectionMove::next, false);
        (void)screen.handleKeyboardMove(BrowseSelectionMove::last, true);
        shown.view->flush();
        const VaultBulkActions bulk{
            shown.view->model(),
            std::set<platform::Uuid>(screen.state().selectionState.selectedIDs.begin(),
                                     screen.state().selectionState.selectedIDs.end()),
            shown.clipboard,
            {},
            {}};
        state.ResumeTiming();
        bulk.moveMenu().onMove(to);
        while (shown.stack.executor.runPending() > 0) {
        }
        shown.view->flush();
        state.PauseTiming();
        moved = 0;
        for (const auto& record : shown.stack.repository.passwords()) {
            moved += record.common.folderPath == to ? 1 : 0;
        }
        if (moved != static_cast<std::size_t>(bigFolderCount)) {
            const auto why = "the vault holds " + std::to_string(moved) + " in " + to + ", selected " +
                             std::to_string(bulk.selectedIDs.size()) + ": " +
                             shown.view->model().loadError().value_or("no error");
            state.SkipWithError(why.c_str());
            break;
        }
        std::swap(from, to);
        state.ResumeTiming();
    }
    state.counters["moved"] = static_cast<double>(moved);
}
BENCHMARK(VaultBrowserBulkMoveOfAThousand)->Unit(benchmark::kMillisecond)->Iterations(4);

const bool openLimited = quorvel::bench::limitedTo("VaultBrowserOpenFolderAndSelectAll", 50);
const bool moveLimited = quorvel::bench::limitedTo("VaultBrowserBulkMoveOfAThousand", 1000);

} // namespace
