// What a person waits for after pressing Super+Shift+I, on the X server at
// DISPLAY (`make bench` runs this under Xvfb): from `xdotool key
// super+shift+i` starting to the X server reporting the "Store Clipboard in
// Quorvel" panel mapped with its candidates, seen by a connection of its own
// as any other client would. The clipboard is held by xclip, another
// client, with five env keys, so the panel reads it across the server as it
// does in use. The app's path: the key grab, the clipboard read, the parse,
// the vault's existing items and the panel's widgets.
//
// Beside it, in the same iterations: the floor that xdotool itself sets
// (`xdotool key shift`, whose key nothing grabs, timed to its exit), and the
// same panel opened by a direct call without the key (panel_only_p50_ms).
// Each reports the median and the 99th percentile in milliseconds.

#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardImportHotKey.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardSecretImportPanel.hpp"

#include "Platform/Process/Process.hpp"

#include "BenchMain.hpp"
#include "TimedRuns.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>

// Xlib's macros would break the Qt headers above.
#include "MappedWindowWatch.hpp"

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

constexpr const char* panelTitle = "Store Clipboard in Quorvel";
constexpr const char* fiveKeys = "OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\nDB_PASSWORD=hunter2hunter2\n"
                                 "STRIPE_TOKEN=tok_1234567890abcd\nGITHUB_TOKEN=ghp_abcdefghijklmn\n"
                                 "AWS_SECRET_KEY=wJalrXUtnFEMIK7MDENG\n";

class NoVault final : public ClipboardSecretImportVault, public VaultItemSaving {
public:
    VaultItemSaving& items() override { return *this; }
    std::vector<ClipboardSecretImportExistingItemIndex::Entry> reloadExistingItems() override { return {}; }
    std::vector<std::string> knownFolderPaths() override { return {"Work", "Personal"}; }
    void addPassword(const PasswordItem&) override {}
    void addAPIKey(const APIKeyItem&) override {}
    void addCertificate(const CertificateItem&) override {}
    void addNote(const SecureNoteItem&) override {}
    void addSSHKey(const SSHKeyItem&) override {}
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
};

struct Desk {
    static inline std::unique_ptr<Desk> desk;

    NoVault vault;
    std::unique_ptr<ClipboardSecretImportPanel> panel;
    std::optional<ClipboardImportHotKey> key;
    std::unique_ptr<platform::Process> owner;
    bench::MappedWindowWatch watch{panelTitle};
    std::size_t candidates = 0;

    void open() {
        const auto text = QGuiApplication::clipboard()->text().toStdString();
        panel =
            std::make_unique<ClipboardSecretImportPanel>(std::make_unique<ClipboardSecretImportPanelModel>(
                ClipboardSecretImportPanelModel::Inputs{.sourceText = platform::SecretBytes(text),
                                                        .preferredFolderPath = std::nullopt,
                                                        .workspaceContexts = {},
                                                        .onCancel = {},
                                                        .onSaved = {},
                                                        .copyText = {}},
                vault, platform::systemClock()));
        panel->show();
        candidates = panel->model().candidates().size();
    }

    static Desk* shared(benchmark::State& state) {
        if (desk) {
            return desk.get();
        }
        if (std::getenv("DISPLAY") == nullptr) {
            state.SkipWithError("no display at DISPLAY (make bench runs this under Xvfb)");
            return nullptr;
        }
        desk = std::make_unique<Desk>();
        desk->key.emplace([] { desk->open(); });
        if (!desk->key->registerKey() || !desk->watch.ready()) {
            desk.reset();
            state.SkipWithError("the key could not be grabbed");
            return nullptr;
        }
        // Another client owns the clipboard, as the program copied from does.
        std::error_code error;
        const auto xclip = platform::findExecutable("xclip");
        desk->owner = xclip ? platform::Process::launch({.executable = *xclip,
                                                         .arguments = {"-selection", "clipboard", "-quiet"},
                                                         .standardInput = platform::StandardStream::pipe},
                                                        error)
                            : nullptr;
        if (!desk->owner) {
            desk.reset();
            state.SkipWithError("xclip is not installed");
            return nullptr;
        }
        (void)::write(desk->owner->standardInput(), fiveKeys, std::strlen(fiveKeys));
        desk->owner->closeStandardInput();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return desk.get();
    }

    // Lets a closed panel's window go before the next press.
    void serveFor(std::chrono::milliseconds span) {
        for (const auto end = Clock::now() + span; Clock::now() < end;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    bool serveUntil(const std::function<bool()>& done) {
        for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
            if (done()) {
                return true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }

    static std::optional<Clock::duration> xdotool(const char* key) {
        std::error_code error;
        static const auto tool = platform::findExecutable("xdotool");
        if (!tool) {
            return std::nullopt;
        }
        const auto started = Clock::now();
        auto process = platform::Process::launch({.executable = *tool, .arguments = {"key", key}}, error);
        if (!process || !process->waitUntilExit(std::chrono::seconds(10))) {
            return std::nullopt;
        }
        return Clock::now() - started;
    }
};

void KeyToMappedPanel(benchmark::State& state) {
    Desk* desk = Desk::shared(state);
    if (desk == nullptr) {
        return;
    }
    bench::TimedRuns runs(state, "ms");
    bench::TimedRuns floor(state, "ms");
    std::vector<double> floors;
    std::vector<double> direct;
    for (auto _ : state) {
        desk->panel.reset();
        desk->serveFor(std::chrono::milliseconds(100));
        desk->watch.reset();
        const auto started = Clock::now();
        std::thread press([] { (void)Desk::xdotool("super+shift+i"); });
        const bool mapped = desk->serveUntil([&] { return desk->watch.mappedAt().has_value(); });
        press.join();
        if (!mapped || desk->candidates != 5) {
            state.SkipWithError("the panel never showed its five candidates");
            return;
        }
        runs.add(*desk->watch.mappedAt() - started);

        if (const auto alone = Desk::xdotool("shift")) {
            floors.push_back(std::chrono::duration<double, std::milli>(*alone).count());
        }
        desk->panel.reset();
        desk->serveFor(std::chrono::milliseconds(100));
        desk->watch.reset();
        const auto opened = Clock::now();
        desk->open();
        desk->serveUntil([&] { return desk->watch.mappedAt().has_value(); });
        if (const auto at = desk->watch.mappedAt()) {
            direct.push_back(std::chrono::duration<double, std::milli>(*at - opened).count());
        }
    }
    runs.report();
    auto median = [](std::vector<double> values) {
        if (values.empty()) {
            return 0.0;
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["xdotool_floor_p50_ms"] = median(floors);
    state.counters["panel_only_p50_ms"] = median(direct);
    desk->panel.reset();
}
// No target holds them: shown for information.
const bool shown = bench::reported("KeyToMappedPanel", "p50_ms") &&
                   bench::reported("KeyToMappedPanel", "xdotool_floor_p50_ms") &&
                   bench::reported("KeyToMappedPanel", "panel_only_p50_ms");

BENCHMARK(KeyToMappedPanel)->Iterations(20)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArguments = 1;
    QApplication application(qtArguments, argv);
    return quorvel::bench::runBenchmarks(argc, argv, [] { quorvel::Desk::desk.reset(); });
}
