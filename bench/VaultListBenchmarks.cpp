// The vault screen's list at 10,000 items of the five kinds, offscreen, over a real
// vault repository: loading the model, a search keystroke until the list
// shows its result, one change made by another process until the list shows
// it, and painting a screen of rows. The resident memory of the process with
// the list shown is reported beside them. Beside the full load, alternating
// run by run with it, Debian's keepassxc opening and listing a database of
// the same 10,000 entries under the same folders: the whole
// `keepassxc-cli ls -R -f` process, its start and its key derivation at the
// shortest time the tool accepts (100 ms) included, and the same process on
// an empty database, the part of it that does not grow with the entries.

#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include "Platform/Process/Process.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"
#include "TimedRuns.hpp"
#include "VaultStack.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string_view>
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

// One entry of the KeePass XML file that holds the same items.
struct KeePassEntry {
    std::string title;
    std::string username;
    std::string url;
};

std::string escapedXML(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string keePassUuid() {
    const auto bytes = platform::Uuid::random().bytes;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t n = 0; n < bytes.size(); n += 3) {
        const std::uint32_t chunk = (std::uint32_t(bytes[n]) << 16) |
                                    (n + 1 < bytes.size() ? std::uint32_t(bytes[n + 1]) << 8 : 0) |
                                    (n + 2 < bytes.size() ? std::uint32_t(bytes[n + 2]) : 0);
        text += alphabet[(chunk >> 18) & 63];
        text += alphabet[(chunk >> 12) & 63];
        text += n + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        text += n + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return text;
}

// A folder path's entries go into nested groups of those names; the
// unfiled ones into the root group.
using KeePassFolders = std::map<std::string, std::vector<KeePassEntry>>;

void writeKeePassXML(const std::filesystem::path& file, const KeePassFolders& folders) {
    std::ofstream out(file);
    out << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        << "\n"
        << "<KeePassFile><Meta><Generator>VaultListBenchmarks</Generator></Meta><Root>";
    const auto entries = [&](const std::vector<KeePassEntry>& list) {
        for (const auto& entry : list) {
            out << "<Entry><UUID>" << keePassUuid() << "</UUID>";
            for (const auto& [key, value] :
                 {std::pair<const char*, const std::string*>{"Title", &entry.title},
                  {"UserName", &entry.username},
                  {"URL", &entry.url}}) {
                out << "<String><Key>" << key << "</Key><Value>" << escapedXML(*value) << "</Value></String>";
            }
            out << "<String><Key>Password</Key><Value ProtectInMemory=\"True\">pw-" << escapedXML(entry.title)
                << "</Value></String></Entry>";
        }
    };
    out << "<Group><UUID>" << keePassUuid() << "</UUID><Name>Root</Name>";
    if (const auto unfiled = folders.find(""); unfiled != folders.end()) {
        entries(unfiled->second);
    }
    // The paths sorted, so a parent's group is open when its children come.
    std::vector<std::string> open;
    for (const auto& [path, list] : folders) {
        if (path.empty()) {
            continue;
        }
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const auto slash = path.find('/', start);
            parts.push_back(path.substr(start, slash - start));
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        std::size_t shared = 0;
        while (shared < open.size() && shared < parts.size() && open[shared] == parts[shared]) {
            ++shared;
        }
        for (; open.size() > shared; open.pop_back()) {
            out << "</Group>";
        }
        for (; open.size() < parts.size(); open.push_back(parts[open.size()])) {
            out << "<Group><UUID>" << keePassUuid() << "</UUID><Name>" << escapedXML(parts[open.size()])
                << "</Name>";
        }
        entries(list);
    }
    for (; !open.empty(); open.pop_back()) {
        out << "</Group>";
    }
    out << "</Group></Root></KeePassFile>\n";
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
        KeePassFolders keePass;
        const auto alsoInKeePass = [&](std::int64_t n, std::string title, std::string username = {},
                                       std::string url = {}) {
            keePass[n % 5 == 0 ? common(n).folderPath.value_or("") : ""].push_back(
                {std::move(title), std::move(username), std::move(url)});
        };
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
            alsoInKeePass(n, "Password " + number, "user" + number + "@example.com",
                          "https://site" + number + ".example");
            alsoInKeePass(n + 1, "API key " + number);
            alsoInKeePass(n + 2, "cert" + number + ".example.com");
            alsoInKeePass(n + 3, "Note " + number);
            alsoInKeePass(n + 4, "key" + number);
        }
        keePassXML = folder.path() / "vault.xml";
        writeKeePassXML(keePassXML, keePass);
        stack.repository.reload();
        (void)stack.repository.saveAllMetadata(std::move(passwords), std::move(apiKeys),
                                               std::move(certificates), std::move(notes), std::move(sshKeys),
                                               {});
        driver = std::make_unique<QtMainExecutorDriver>(stack.executor);
        view = std::make_unique<VaultBrowserView>(VaultBrowserDependencies{adapter, stack.local,
                                                                           stack.distributed, stack.executor,
                                                                           defaults, clock, clipboard},
                                                  false);
        view->resize(720, 900);
        view->show();
        view->flush();
        drain();
    }

    quorvel::bench::ScratchFolder folder;
    std::filesystem::path keePassXML;
    quorvel::bench::VaultStack stack;
    // Another process's vault over the same stores.
    quorvel::bench::VaultStack other;
    VaultListRepositoryAdapter adapter;
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1767614410)};
    ClipboardManager clipboard;
    platform::UserDefaults defaults{"quorvel.vault-list-bench", folder.path() / "defaults"};
    std::unique_ptr<QtMainExecutorDriver> driver;
    std::unique_ptr<VaultBrowserView> view;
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

using Clock = std::chrono::steady_clock;

constexpr const char* keePassPassword = "bench-password";

// keepassxc-cli with a home of its own, so that nothing of the user's
// configuration is read or written.
platform::ProcessLaunch keePassCommand(const std::filesystem::path& tool, const std::filesystem::path& home,
                                       std::vector<std::string> arguments) {
    return {.executable = tool,
            .arguments = std::move(arguments),
            .environment = std::vector<std::string>{
                "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_CACHE_HOME=" + (home / ".cache").string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                "QT_QPA_PLATFORM=offscreen"}};
}

// The same items imported by keepassxc-cli into a database of its own, and
// an empty database beside it. The password prompt reads standard input
// when it is no terminal, so the password comes through a pipe.
struct KeePassDatabases {
    explicit KeePassDatabases(const std::filesystem::path& xml) {
        tool = platform::findExecutable("keepassxc-cli");
        if (!tool) {
            failure =
                "keepassxc-cli is not installed (scripts/install-deps.sh --bench): no keepassxc baseline";
            return;
        }
        const auto emptyXML = folder.path() / "empty.xml";
        writeKeePassXML(emptyXML, {});
        full = folder.path() / "vault.kdbx";
        empty = folder.path() / "empty.kdbx";
        for (const auto& [from, to] : {std::pair{xml, full}, std::pair{emptyXML, empty}}) {
            std::error_code error;
            const auto made = platform::runProcess(
                keePassCommand(*tool, folder.path(),
                               {"import", "-q", "-p", "-t", "100", from.string(), to.string()}),
                {.input = std::string(keePassPassword) + "\n" + keePassPassword + "\n",
                 .timeout = std::chrono::milliseconds(120'000)},
                error);
            if (!made || !made->termination.succeeded()) {
                failure = "keepassxc-cli import did not make the database";
                return;
            }
        }
    }

    // The entries `ls -R -f` printed, or none when it failed.
    std::optional<std::int64_t> listedEntries(const std::filesystem::path& database) const {
        std::error_code error;
        const auto listed = platform::runProcess(
            keePassCommand(*tool, folder.path(), {"ls", "-R", "-f", "-q", database.string()}),
            {.input = std::string(keePassPassword) + "\n", .timeout = std::chrono::milliseconds(120'000)},
            error);
        if (!listed || !listed->termination.succeeded()) {
            return std::nullopt;
        }
        // Groups end in "/" and an empty group shows "[empty]"; every other
        // line is an entry.
        std::int64_t entries = 0;
        std::size_t start = 0;
        for (auto end = listed->standardOutput.find('\n'); end != std::string::npos;
             start = end + 1, end = listed->standardOutput.find('\n', start)) {
            const std::string_view line(listed->standardOutput.data() + start, end - start);
            if (!line.empty() && !line.ends_with('/') && !line.ends_with("[empty]")) {
                ++entries;
            }
        }
        return entries;
    }

    quorvel::bench::ScratchFolder folder;
    std::optional<std::filesystem::path> tool;
    std::filesystem::path full;
    std::filesystem::path empty;
    const char* failure = nullptr;
};

// The model's full load of the vault and keepassxc opening and listing the
// same entries, in turn (which goes first alternates), each timed by itself;
// the manual time is the model's. keepassxc on the empty database follows.
void VaultListLoadBesideKeePassXC(benchmark::State& state) {
    auto& shown = shownVault();
    auto& keePass = quorvel::bench::SharedFixtures::get<KeePassDatabases>(
        "10000", [&] { return std::make_unique<KeePassDatabases>(shown.keePassXML); });
    if (keePass.failure) {
        state.SkipWithError(keePass.failure);
        return;
    }
    quorvel::bench::TimedRuns loads(state, "ms");
    std::vector<double> full;
    std::vector<double> empty;
    const auto milliseconds = [](Clock::duration elapsed) {
        return std::chrono::duration<double, std::milli>(elapsed).count();
    };
    bool keePassFirst = false;
    for (auto _ : state) {
        const auto load = [&] {
            const auto started = Clock::now();
            shown.view->model().reload(true);
            loads.add(Clock::now() - started);
        };
        const auto list = [&] {
            const auto started = Clock::now();
            const auto listed = keePass.listedEntries(keePass.full);
            full.push_back(milliseconds(Clock::now() - started));
            return listed == itemCount;
        };
        bool listed = true;
        if (keePassFirst) {
            listed = list();
            load();
        } else {
            load();
            listed = list();
        }
        keePassFirst = !keePassFirst;
        const auto started = Clock::now();
        const bool emptyListed = keePass.listedEntries(keePass.empty) == 0;
        empty.push_back(milliseconds(Clock::now() - started));
        if (!listed || !emptyListed || shown.view->model().totalItemCount() != itemCount) {
            state.SkipWithError("keepassxc-cli or the model did not list the 10,000 items");
            return;
        }
    }
    loads.report();
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["keepassxc_p50_ms"] = median(full);
    state.counters["keepassxc_empty_p50_ms"] = median(empty);
    state.counters["ratio_p50"] = state.counters["p50_ms"].value / median(full);
}
BENCHMARK(VaultListLoadBesideKeePassXC)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void VaultListSearchKeystroke(benchmark::State& state) {
    auto& shown = shownVault();
    const std::string texts[] = {"key1", "key12"};
    std::size_t next = 0;
    for (auto _ : state) {
        shown.view->model().setSearchText(texts[next++ % 2]);
        shown.view->flush();
        drain();
    }
    state.counters["lines"] = shown.view->list()->itemModel().rowCount();
    shown.view->model().setSearchText("");
    shown.view->flush();
}
BENCHMARK(VaultListSearchKeystroke)->Unit(benchmark::kMillisecond);

// Another process adds an item and announces it; timed from the
// announcement until this list has loaded and shown it. Both vaults live in this process, so the announcement
// carries another process's identifier, as it would arrive from one.
// The items it added go again once it has been timed: the benchmarks timed
// between its repetitions find the vault's 10,000 items as they were.
void VaultListExternalChange(benchmark::State& state) {
    auto& shown = shownVault();
    std::int64_t n = 0;
    std::vector<platform::Uuid> added;
    for (auto _ : state) {
        // The other process's write is its own cost: timed from its
        // announcement.
        state.PauseTiming();
        shown.other.repository.reload();
        const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
        added.push_back(platform::Uuid::random());
        shown.other.repository.addAPIKey(
            APIKeyItem(added.back(), {.name = "added " + std::to_string(n++),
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
    shown.other.repository.reload();
    for (const auto& id : added) {
        shown.other.repository.deleteAPIKey(id);
    }
    shown.view->model().reload(true);
    shown.view->flush();
    drain();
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

// What a person notices at 10,000 items: a change another process makes
// within a frame or three, a load under a tenth of a second, a keystroke and
// a screen of rows within one frame at 60 Hz or half of one.
const bool changeLimited = quorvel::bench::limitedTo("VaultListExternalChange", 50);
const bool loadLimited = quorvel::bench::limitedTo("VaultListModelLoad", 100);
const bool memoryLimited = quorvel::bench::limitedTo("VaultListModelLoad", 150, "resident_MB");
const bool keystrokeLimited = quorvel::bench::limitedTo("VaultListSearchKeystroke", 16);
const bool paintLimited = quorvel::bench::limitedTo("VaultListPaintScreen", 8);
// The model's load beside keepassxc listing the same entries, for
// information: keepassxc's figure is a whole process with its key
// derivation, which no target here holds the model to.
const bool keePassShown = quorvel::bench::ratioLimitedTo("VaultListLoadBesideKeePassXC", 0, "ratio_p50",
                                                         "p50_ms", "keepassxc_p50_ms");
const bool keePassEmptyShown =
    quorvel::bench::reported("VaultListLoadBesideKeePassXC", "keepassxc_empty_p50_ms");

} // namespace
