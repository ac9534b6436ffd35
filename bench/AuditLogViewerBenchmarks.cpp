// How long the audit log sheet takes over a log of 100,000 entries, from
// its opening to its first rows painted (reading and decoding every line,
// sorting them and building the newest page), beside the bridge's own
// check of the same log, which `quorvel audit verify` asks for and which
// reads and checks every line too, in alternating rounds of one run. The
// floor is what both must do: reading every line of the log, decoding none.
// The sheet is drawn on the offscreen platform; the key comes from memory.

#include "KeysteadUI/AuditLog/Widgets/AuditLogView.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include "AuditLogSamples.hpp"
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"
#include "TimedRuns.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel::audit_log_viewer_benchmarks {

namespace fs = std::filesystem;

constexpr std::int64_t kEntries = 100'000;

using bench::benchKey;
using bench::sampleRecord;

// Counts the paints of the sheet's rows, from the application's events.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && dynamic_cast<AuditEntryRow*>(watched) != nullptr) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

QApplication& application() {
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "AuditLogViewerBenchmarks";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

// The executor the sheets read on, driven by Qt's loop as the app's is.
platform::MainExecutor& mainExecutor() {
    static platform::MainExecutor executor;
    static const QtMainExecutorDriver driver(executor);
    return executor;
}

// Opens the sheet and waits for its newest row to be painted; the sheet is
// handed back, so that closing it falls outside the time.
bool openToFirstRows(const fs::path& log, std::unique_ptr<AuditLogView>& opened) {
    opened = std::make_unique<AuditLogView>(
        std::nullopt, std::nullopt,
        AuditLogViewDependencies{.load = [log] { return loadAuditEntries({log}); },
                                 .clear = {},
                                 .confirmOwner = {},
                                 .now = [] { return platform::systemClock().now(); }},
        mainExecutor());
    auto& view = *opened;
    PaintCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    view.show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (counter.paints > 0) {
            if (view.model().entries().size() != static_cast<std::size_t>(kEntries)) {
                std::cerr << "the sheet holds " << view.model().entries().size() << " entries\n";
                return false;
            }
            return true;
        }
    }
    std::cerr << "the sheet's first row was never painted\n";
    return false;
}

// The sheet's opening beside the bridge's check of the same log, the side
// that goes first changing every round. "time_ratio" is the sheet's median
// over the check's.
void AuditViewerOpenBesideVerify(benchmark::State& state) {
    application();
    bench::ScratchFolder folder;
    const fs::path log = folder.path() / "audit" / BridgeAuditLogger::fileName;
    BridgeAuditLogger logger(log, benchKey, nullptr, nullptr);
    for (std::int64_t n = 0; n < kEntries; ++n) {
        logger.append(sampleRecord(n));
    }
    state.counters["log_mib"] = static_cast<double>(fs::file_size(log)) / (1024.0 * 1024.0);
    bench::TimedRuns viewer(state, "ms");
    std::vector<double> verifies;
    std::vector<double> opens;
    std::vector<double> floors;
    int round = 0;
    for (auto _ : state) {
        const auto timeVerify = [&] {
            const auto started = std::chrono::steady_clock::now();
            const bool valid = BridgeAuditLogger(log, benchKey, nullptr, nullptr).verifyChain();
            if (!valid) {
                std::cerr << "the log did not verify\n";
            }
            verifies.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            return valid;
        };
        const auto timeOpen = [&] {
            const auto started = std::chrono::steady_clock::now();
            std::unique_ptr<AuditLogView> opened;
            const bool painted = openToFirstRows(log, opened);
            const auto elapsed = std::chrono::steady_clock::now() - started;
            opened.reset();
            opens.push_back(std::chrono::duration<double>(elapsed).count());
            viewer.add(elapsed);
            return painted;
        };
        {
            const auto started = std::chrono::steady_clock::now();
            std::size_t lines = 0;
            (void)readAuditLogBlocks(
                log, [&](const std::vector<std::string_view>& block) { lines += block.size(); });
            floors.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            benchmark::DoNotOptimize(lines);
        }
        const bool ok = round++ % 2 == 0 ? (timeVerify() && timeOpen()) : (timeOpen() && timeVerify());
        if (!ok) {
            state.SkipWithError("the sheet showed no rows or the log did not verify");
            return;
        }
    }
    viewer.report();
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["verify_p50_ms"] = median(verifies) * 1e3;
    state.counters["read_floor_p50_ms"] = median(floors) * 1e3;
    state.counters["time_ratio"] = median(opens) / median(verifies);
}
// No target holds them: shown for information.
const bool shown = bench::reported("AuditViewerOpenBesideVerify", "p50_ms") &&
                   bench::reported("AuditViewerOpenBesideVerify", "time_ratio");

BENCHMARK(AuditViewerOpenBesideVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace quorvel::audit_log_viewer_benchmarks
