// The vault list at 10,000 items of the five kinds, offscreen, over a real
// vault repository: loading the model, a search keystroke until the list
// shows its result, one change made by another process until the list shows
// it, and painting a screen of rows. The resident memory of the process with
// the list shown is reported beside them.

#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Vault/Widgets/VaultListView.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"
#include "VaultStack.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace quorvel;

constexpr std::int64_t itemCount = 10'000;

QApplication& application() {
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "VaultListBenchmarks";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

void drain() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// 10,000 items, 2,000 of each kind, one in five in a folder of ten, stored
// through the repository's own wholesale save.
struct ShownVault {
    ShownVault() : stack(folder.path()), other(folder.path()), adapter(stack.repository) {
        application();
        const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
        const auto common = [&](std::int64_t n) {
            VaultItemCommon shared;
            if (n % 5 == 0) {
                shared.folderPath = "Team " + std::to_string(n % 10) + "/Project " + std::to_string(n % 3);
            }
            shared.createdAt = now;
            shared.modifiedAt = now;
            shared.isFavorite = n % 17 == 0;
            shared.environments = {n % 2 == 0 ? "production" : "staging"};
            return shared;
        };
        std::vector<PasswordMetadata> passwords;
        std::vector<APIKeyMetadata> apiKeys;
        std::vector<CertificateMetadata> certificates;
        std::vector<SecureNoteMetadata> notes;
        std::vector<SSHKeyMetadata> sshKeys;
        for (std::int64_t n = 0; n < itemCount / 5; ++n) {
            const auto number = std::to_string(n);
            passwords.emplace_back(platform::Uuid::random(),
                                   PasswordMetadataFields{.name = "Password " + number,
                                                          .username = "user" + number + "@example.com",
                                                          .website = "https://site" + number + ".example",
                                                          .common = common(n)});
            apiKeys.emplace_back(platform::Uuid::random(),
                                 APIKeyMetadataFields{.name = "API key " + number, .common = common(n + 1)});
            certificates.emplace_back(platform::Uuid::random(),
                                      CertificateMetadataFields{.name = "cert" + number + ".example.com",
                                                                .issuer = "Example CA",
                                                                .common = common(n + 2)});
            notes.emplace_back(platform::Uuid::random(),
                               SecureNoteMetadataFields{.title = "Note " + number, .common = common(n + 3)});
            sshKeys.emplace_back(platform::Uuid::random(),
                                 SSHKeyMetadataFields{.name = "key" + number,
                                                      .comment = "host" + number,
                                                      .fingerprint = "SHA256:" + number,
                                                      .common = common(n + 4)});
        }
        stack.repository.reload();
        (void)stack.repository.saveAllMetadata(std::move(passwords), std::move(apiKeys),
                                               std::move(certificates), std::move(notes), std::move(sshKeys),
                                               {});
        driver = std::make_unique<QtMainExecutorDriver>(stack.executor);
        view = std::make_unique<VaultListView>(
            VaultListDependencies{adapter, stack.local, stack.distributed, stack.executor, clock, clipboard});
        view->resize(720, 900);
        view->show();
        view->flush();
        drain();
    }

    quorvel::bench::ScratchFolder folder;
    quorvel::bench::VaultStack stack;
    // Another process's vault over the same stores.
    quorvel::bench::VaultStack other;
    VaultListRepositoryAdapter adapter;
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1767614410)};
    ClipboardManager clipboard;
    std::unique_ptr<QtMainExecutorDriver> driver;
    std::unique_ptr<VaultListView> view;
};

ShownVault& shownVault() {
    return quorvel::bench::SharedFixtures::get<ShownVault>("10000",
                                                           [] { return std::make_unique<ShownVault>(); });
}

// The light load a change of this process makes, and the full one.
void VaultListModelLoad(benchmark::State& state) {
    auto& shown = shownVault();
    for (auto _ : state) {
        shown.view->model().reload(state.range(0) != 0);
    }
    state.counters["items"] = static_cast<double>(shown.view->model().totalItemCount());
    state.counters["resident_MB"] = residentMegabytes();
}
BENCHMARK(VaultListModelLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void VaultListSearchKeystroke(benchmark::State& state) {
    auto& shown = shownVault();
    const std::string texts[] = {"key1", "key12"};
    std::size_t next = 0;
    for (auto _ : state) {
        shown.view->model().setSearchText(texts[next++ % 2]);
        shown.view->flush();
        drain();
    }
    state.counters["lines"] = shown.view->lines().rowCount();
    shown.view->model().setSearchText("");
    shown.view->flush();
}
BENCHMARK(VaultListSearchKeystroke)->Unit(benchmark::kMillisecond);

// Another process adds an item and announces it; timed from the
// announcement until this list has loaded and shown it. Both vaults live in this process, so the announcement
// carries another process's identifier, as it would arrive from one.
void VaultListExternalChange(benchmark::State& state) {
    auto& shown = shownVault();
    std::int64_t n = 0;
    for (auto _ : state) {
        // The other process's write is its own cost: timed from its
        // announcement.
        state.PauseTiming();
        shown.other.repository.reload();
        const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
        shown.other.repository.addAPIKey(
            APIKeyItem(platform::Uuid::random(), {.name = "added " + std::to_string(n++),
                                                  .key = platform::SecretBytes(std::string_view("k")),
                                                  .common = {.createdAt = now, .modifiedAt = now}}));
        drain();
        shown.view->flush();
        const auto before = shown.view->model().loadCount();
        state.ResumeTiming();
        shown.other.distributed.post(std::string(VaultExternalChangeNotifier::externalDidChange),
                                     std::string(VaultExternalChangeNotifier::externalChangeObject),
                                     platform::json::Json{{"pid", ::getpid() + 1}});
        while (shown.view->model().loadCount() == before) {
            drain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        shown.view->flush();
    }
}
BENCHMARK(VaultListExternalChange)->Unit(benchmark::kMillisecond)->Iterations(20);

void VaultListPaintScreen(benchmark::State& state) {
    auto& shown = shownVault();
    // The list lays its lines out on a later turn of the event loop; before
    // that a paint finds no line to draw.
    shown.view->flush();
    drain();
    QPixmap target(shown.view->list()->viewport()->size());
    for (auto _ : state) {
        shown.view->list()->viewport()->render(&target);
    }
}
BENCHMARK(VaultListPaintScreen)->Unit(benchmark::kMillisecond);

} // namespace
