// The OTP account list at 1,000 accounts, offscreen: the per-second tick of
// the shown list (codes and times refreshed, the changed rows announced and
// painted) beside recomputing and repainting every row; a search keystroke
// until the list shows its result beside a stock filter proxy over the same
// texts; and building the model from the real repository beside the
// repository's own load with its secret reads.

#include "Quorvel/App/AccountListRepositoryAdapter.hpp"

#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Accounts/ImportExportService.hpp"
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadCore/OTP/OTPGenerator.hpp"

#include "BenchMain.hpp"
#include "KeychainFoundation.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <sstream>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr std::int64_t accountCount = 1000;

QApplication& application() {
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "AccountListBenchmarks";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

void drain() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// 1,000 accounts stored with their secrets in a real repository, every
// fourth one counter-based (no countdown), one in ten in a folder.
struct StoredAccounts : quorvel::bench::KeychainFoundation {
    explicit StoredAccounts(const fs::path& folder)
        : KeychainFoundation(folder), logger(log, platform::systemClock()), secrets(keychain, reconciler),
          metadata(secrets, reconciler, logger, folder / MetadataStore::kLockFileName),
          service(logger, notifications, platform::systemClock()),
          repository(secrets, metadata, nullptr, service, platform::systemClock(), executor),
          adapter(repository) {
        std::vector<Account> accounts;
        const auto now = platform::systemClock().now();
        for (std::int64_t n = 0; n < accountCount; ++n) {
            accounts.emplace_back(platform::Uuid::random(), "Issuer " + std::to_string(n),
                                  "user" + std::to_string(n) + "@example.com",
                                  n % 10 == 0 ? std::optional<std::string>("Team/" + std::to_string(n % 7))
                                              : std::nullopt,
                                  platform::SecretBytes("12345678901234567890" + std::to_string(n)),
                                  OTPAlgorithm::sha1, 6, n % 4 == 0 ? OTPType::hotp : OTPType::totp, 30, 1,
                                  now, now, n % 9 == 0, false, false, std::nullopt, std::nullopt, false);
        }
        repository.load();
        repository.addAccounts(std::move(accounts));
    }

    std::ostringstream log;
    CoreLogger logger;
    KeychainStore secrets;
    MetadataStore metadata;
    platform::NotificationCenter notifications;
    ImportExportService service;
    platform::MainExecutor executor;
    AccountRepository repository;
    AccountListRepositoryAdapter adapter;
};

// The screen shown offscreen over the stored accounts, at a fixed time.
struct ShownList {
    ShownList() : stored(folder.path()) {
        application();
        view = std::make_unique<AccountListView>(AccountListDependencies{stored.adapter, stored.notifications,
                                                                         stored.executor, defaults, clock,
                                                                         clipboard},
                                                 false);
        view->resize(1180, 720);
        view->show();
        view->model().load();
        view->flush();
        drain();
        QObject::connect(&view->list()->itemModel(), &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             rowsAnnounced += last.row() - first.row() + 1;
                         });
    }

    quorvel::bench::ScratchFolder folder;
    StoredAccounts stored;
    platform::UserDefaults defaults{"bench", folder.path() / "defaults"};
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1767614410)};
    ClipboardManager clipboard;
    std::unique_ptr<AccountListView> view;
    std::int64_t rowsAnnounced = 0;
};

ShownList& shownList() {
    return quorvel::bench::SharedFixtures::get<ShownList>("1000",
                                                          [] { return std::make_unique<ShownList>(); });
}

// /1: the whole tick, with Qt repainting the announced rows that are on
// screen; /0: the model's refresh and its announcements alone.
void AccountListTick(benchmark::State& state) {
    auto& list = shownList();
    list.view->model().setSearchText("");
    list.view->flush();
    drain();
    list.rowsAnnounced = 0;
    std::int64_t ticks = 0;
    for (auto _ : state) {
        list.clock.advance(std::chrono::seconds(1));
        list.view->model().refreshCodes(list.clock.now());
        // The repaint Qt makes of the announced rows that are on screen.
        if (state.range(0) != 0) {
            drain();
        }
        ++ticks;
    }
    state.counters["rows_announced_per_tick"] =
        static_cast<double>(list.rowsAnnounced) / static_cast<double>(ticks);
    state.counters["rows_listed"] = list.view->list()->itemModel().rowCount();
}
BENCHMARK(AccountListTick)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Every code made again and every row announced, each second.
void NaiveTickBaseline(benchmark::State& state) {
    auto& list = shownList();
    list.view->model().setSearchText("");
    list.view->flush();
    drain();
    auto& model = list.view->list()->itemModel();
    for (auto _ : state) {
        list.clock.advance(std::chrono::seconds(1));
        for (const auto& account : list.view->model().accounts()) {
            benchmark::DoNotOptimize(OTPGenerator::generateTOTP(
                account.secret.span(), list.clock.now(), account.period, account.digits, account.algorithm));
        }
        model.refreshAll();
        drain();
    }
}
BENCHMARK(NaiveTickBaseline)->Unit(benchmark::kMicrosecond);

void AccountListSearchKeystroke(benchmark::State& state) {
    auto& list = shownList();
    const std::string texts[] = {"issuer 1", "issuer 12"};
    std::size_t next = 0;
    for (auto _ : state) {
        list.view->model().setSearchText(texts[next++ % 2]);
        list.view->flush();
        drain();
    }
    list.view->model().setSearchText("");
    list.view->flush();
}
BENCHMARK(AccountListSearchKeystroke)->Unit(benchmark::kMicrosecond);

// The same texts in a stock list behind a stock filter.
void FilterProxySearchBaseline(benchmark::State& state) {
    application();
    QStandardItemModel source;
    for (std::int64_t n = 0; n < accountCount; ++n) {
        source.appendRow(new QStandardItem(QStringLiteral("Issuer %1 user%1@example.com").arg(n)));
    }
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QListView view;
    view.setModel(&proxy);
    view.resize(480, 620);
    view.show();
    drain();
    const QString texts[] = {QStringLiteral("issuer 1"), QStringLiteral("issuer 12")};
    std::size_t next = 0;
    for (auto _ : state) {
        proxy.setFilterFixedString(texts[next++ % 2]);
        drain();
    }
}
BENCHMARK(FilterProxySearchBaseline)->Unit(benchmark::kMicrosecond);

void AccountListModelBuild(benchmark::State& state) {
    auto& list = shownList();
    for (auto _ : state) {
        list.view->model().load();
    }
}
BENCHMARK(AccountListModelBuild)->Unit(benchmark::kMillisecond);

// What the repository alone does for it: its load and every secret read.
void RepositoryReadBaseline(benchmark::State& state) {
    auto& list = shownList();
    auto& adapter = list.stored.adapter;
    for (auto _ : state) {
        adapter.load();
        for (const auto& id : adapter.accountIDs()) {
            benchmark::DoNotOptimize(adapter.account(id));
        }
    }
}
BENCHMARK(RepositoryReadBaseline)->Unit(benchmark::kMillisecond);

const bool tickCompared = quorvel::bench::besideBaseline("AccountListTick", "NaiveTickBaseline");
// A tick a second must leave the second to everything else.
const bool tickLimited = quorvel::bench::limitedTo("AccountListTick/1", 1.0);
const bool searchCompared =
    quorvel::bench::besideBaseline("AccountListSearchKeystroke", "FilterProxySearchBaseline");
const bool buildCompared = quorvel::bench::besideBaseline("AccountListModelBuild", "RepositoryReadBaseline");

} // namespace
