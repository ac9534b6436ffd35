// Finding the QR code of an OTP link: a 1000 x 1000 PNG file read and
// decoded, and one frame of the scan sheet's viewfinder (already in memory,
// as the stream hands it over) decoded; each beside zbarimg on the same
// image, process start included, since that is what a user of it waits for.

#include "KeysteadUI/AddAccount/Widgets/QRImages.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <string>

namespace {

using namespace quorvel;

constexpr const char* link = "otpauth://totp/Bench:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Bench";

struct Images {
    bench::ScratchFolder folder;
    std::filesystem::path page;
    std::filesystem::path frameFile;
    QImage frame;
};

// The code drawn by qrencode, placed on a white 1000 x 1000 page and on a
// viewfinder-sized frame (the sheet's 408 x 356 area).
Images& images() {
    return bench::SharedFixtures::get<Images>("qr", [] {
        auto* made = new Images();
        const auto code = made->folder.path() / "code.png";
        std::error_code error;
        const auto qrencode = platform::findExecutable("qrencode");
        if (qrencode) {
            (void)platform::runProcess(
                {.executable = *qrencode, .arguments = {"-o", code.string(), "-s", "8", "-m", "2", link}}, {},
                error);
        }
        const QImage symbol(QString::fromStdString(code.string()));
        QImage page(1000, 1000, QImage::Format_RGB32);
        page.fill(Qt::white);
        QImage frame(408, 356, QImage::Format_RGB32);
        frame.fill(QColor(0xF5, 0xF3, 0xF0));
        if (!symbol.isNull()) {
            QPainter(&page).drawImage(300, 340, symbol);
            QPainter(&frame).drawImage(QRect(84, 58, 240, 240), symbol);
        }
        made->page = made->folder.path() / "page.png";
        made->frameFile = made->folder.path() / "frame.png";
        page.save(QString::fromStdString(made->page.string()));
        frame.save(QString::fromStdString(made->frameFile.string()));
        made->frame = frame;
        return made;
    });
}

void check(benchmark::State& state, const QRDecodeResult& result) {
    if (!result || result.value() != link) {
        state.SkipWithError("the code was not read");
    }
}

void QRDecodePageFile(benchmark::State& state) {
    const auto& page = images().page;
    for (auto _ : state) {
        const auto result =
            QRDecoder::decodeNow(grayImage(readImageFile(QString::fromStdString(page.string()))));
        check(state, result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(QRDecodePageFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void QRDecodeViewfinderFrame(benchmark::State& state) {
    const auto& frame = images().frame;
    for (auto _ : state) {
        const auto result = QRDecoder::decodeNow(grayImage(frame));
        check(state, result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(QRDecodeViewfinderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void zbarimg(benchmark::State& state, const std::filesystem::path& file) {
    const auto program = platform::findExecutable("zbarimg");
    if (!program) {
        state.SkipWithError("zbarimg is not installed (scripts/install-deps.sh --bench)");
        return;
    }
    const platform::ProcessLaunch launch{.executable = *program, .arguments = {"-q", "--raw", file.string()}};
    for (auto _ : state) {
        std::error_code error;
        const auto result = platform::runProcess(launch, {}, error);
        if (!result || result->standardOutput.find(link) == std::string::npos) {
            state.SkipWithError("zbarimg did not read the code");
            return;
        }
    }
}

void ZbarimgPageFile(benchmark::State& state) {
    zbarimg(state, images().page);
}
BENCHMARK(ZbarimgPageFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void ZbarimgViewfinderFrame(benchmark::State& state) {
    zbarimg(state, images().frameFile);
}
BENCHMARK(ZbarimgViewfinderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool comparedPages = bench::besideBaseline("QRDecodePageFile", "ZbarimgPageFile");
const bool comparedFrames = bench::besideBaseline("QRDecodeViewfinderFrame", "ZbarimgViewfinderFrame");

} // namespace
