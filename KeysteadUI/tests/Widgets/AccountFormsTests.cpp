/*
 * Drives the add, detail and edit account widgets with simulated clicks, keys and drops, and
 * checks the QR decoder beneath them on real PNG files. Pictures are made by running the qrencode
 * program, read back with readImageFile, turned into a GrayImage and decoded, so that program must
 * be on the path. Fakes stand in for the account store, the screen, the capture permission, the
 * clipboard and the timer, and tests steer them by changing their public fields. Where a result
 * arrives later, through the executor or an animation, a test waits with testing::waitUntil before
 * it reads the outcome; other checks follow an event directly and so also require that the effect
 * is immediate.
 */
#include "KeysteadUI/AccountDetail/Widgets/AccountDetailView.hpp"
#include "KeysteadUI/AccountDetail/Widgets/EditAccountView.hpp"
#include "KeysteadUI/AccountDetail/Widgets/HeroCodeCard.hpp"
#include "KeysteadUI/AddAccount/Widgets/AddAccountView.hpp"
#include "KeysteadUI/AddAccount/Widgets/QRImages.hpp"
#include "KeysteadUI/AddAccount/Widgets/QRScannerView.hpp"
#include "KeysteadUI/AddAccount/Widgets/ScreenScanView.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/FakeAddAccountRepository.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace quorvel {
namespace {

using testing::FakeAddAccountRepository;
using testing::makeAccount;
using testing::ManualScheduler;

// Names an issuer but no website, so scanning it leads to the website prompt in the sheet tests
// below.
constexpr const char* githubLink =
    "otpauth://totp/GitHub:octo@example.com?secret=JBFHX9CSUMMI2IFV&issuer=GitHub";

// A QR code as Debian's qrencode draws it: a PNG of `text` (or, with
// `binary`, of these bytes in 8-bit mode) in `folder`.
QString qrencode(const QTemporaryDir& folder, const QString& name, const QByteArray& content,
                 bool binary = false, int moduleSize = 6) {
    const QString path = folder.filePath(name);
    QProcess process;
    // No text is passed as an argument, which makes qrencode read the content from standard input.
    // That way null bytes and leading spaces survive.
    QStringList arguments = {QStringLiteral("-o"), path,
                             QStringLiteral("-s"), QString::number(moduleSize),
                             QStringLiteral("-m"), QStringLiteral("4")};
    if (binary) {
        arguments << QStringLiteral("-8");
    }
    process.start(QStringLiteral("qrencode"), arguments);
    process.write(content);
    // Signals end of input. Without it qrencode would keep waiting for more bytes and the wait
    // below would run to its 10 second limit.
    process.closeWriteChannel();
    process.waitForFinished(10000);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void. A
    // failure is recorded and the path is still returned, so a later decode of it fails as well.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return path;
}

// grayImage gives an optional, so a file that could not be read reaches the decoder as an empty
// value and comes back as an error rather than a crash.
QRDecodeResult decodeFile(const QString& path) {
    return QRDecoder::decodeNow(grayImage(readImageFile(path)));
}

class QRDecoding : public ::testing::Test {
protected:
    // Runs once before the suite's first test, ahead of any image or widget work.
    static void SetUpTestSuite() { testing::widgetApplication(); }
    // GoogleTest builds a new fixture for each test, so every test gets its own empty directory
    // and file names may repeat between tests. The directory is deleted with the fixture.
    QTemporaryDir folder;
};

TEST_F(QRDecoding, TheCodesTextComesBackUnchanged) {
    // Each text guards against a different kind of tidying: outer spaces must not be trimmed,
    // percent escapes must not be decoded, a link of another scheme must not be rejected at this
    // level, and UTF-8 beyond ASCII must keep its bytes.
    const QByteArray texts[] = {githubLink, "  otpauth://totp/Spaces?secret=JBSWY3DP  ",
                                "https://example.com/not-an-account",
                                "otpauth://totp/%C3%89t%C3%A9?secret=JBSWY3DP", "Ärger über Öl"};
    int index = 0;
    for (const auto& text : texts) {
        const auto result = decodeFile(qrencode(folder, QString("code%1.png").arg(index++), text));
        // Has to stop the test on failure, since value() on the next line is only meaningful for a
        // success.
        ASSERT_TRUE(result) << text.toStdString() << ": " << result.error().description();
        EXPECT_EQ(result.value(), text.toStdString());
    }
}

TEST_F(QRDecoding, TheThreeFailuresAreToldApart) {
    // A picture without a code: a grey gradient.
    QImage gradient(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < gradient.height(); ++y) {
        for (int x = 0; x < gradient.width(); ++x) {
            gradient.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        }
    }
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(gradient.save(picture));
    // A damaged file: a PNG cut off after its header.
    const QString code = qrencode(folder, QStringLiteral("whole.png"), githubLink);
    QFile whole(code);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // A PNG starts with an 8 byte signature and a 25 byte header chunk, 33 bytes together. Keeping
    // 40 leaves a file that is recognisable as PNG but holds no pixel data.
    const QByteArray head = whole.read(40);
    const QString damaged = folder.filePath(QStringLiteral("damaged.png"));
    QFile cut(damaged);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(head);
    // Flushes the bytes to disk before the decoder opens the same path by name.
    cut.close();
    // Bytes that are no text.
    const QString binary = qrencode(folder, QStringLiteral("binary.png"),
                                    QByteArray::fromHex("00ff10fe80c1d2e3f4a5b6c7d8e9fa0b"), true);

    struct Case {
        QString path;
        QRDecodeError::Case kind;
        const char* description;
    };
    // Two pairs share an outcome. A code whose bytes are not text counts as no code at all, like
    // the gradient, and a missing file counts as an invalid image, like the damaged one.
    const Case cases[] = {
        {picture, QRDecodeError::Case::noQRCodeFound, "No QR code found on screen."},
        {binary, QRDecodeError::Case::noQRCodeFound, "No QR code found on screen."},
        {damaged, QRDecodeError::Case::invalidImage, "The image could not be processed."},
        {folder.filePath(QStringLiteral("missing.png")), QRDecodeError::Case::invalidImage,
         "The image could not be processed."},
    };
    for (const auto& c : cases) {
        const auto result = decodeFile(c.path);
        ASSERT_FALSE(result) << c.path.toStdString();
        EXPECT_EQ(result.error().kind(), c.kind) << c.path.toStdString();
        EXPECT_EQ(result.error().description(), c.description);
    }
    // Built by hand because none of the files above leads to this third kind of error; only its
    // wording is checked.
    EXPECT_EQ(QRDecodeError::processingFailed("bad").description(), "Processing failed: bad");
    // A 10 by 10 image needs 100 grey bytes and this one has 50. The decoder must compare the
    // buffer with the dimensions before it reads rows, or it would run past the end.
    GrayImage wrongSize{10, 10, std::vector<std::uint8_t>(50)};
    EXPECT_EQ(QRDecoder::decodeNow(wrongSize).error().kind(), QRDecodeError::Case::invalidImage);
}

TEST_F(QRDecoding, OnlyTheFirstCodeCountsEvenWhenItCarriesNoText) {
    const QImage bytes = readImageFile(qrencode(
        folder, QStringLiteral("first.png"), QByteArray::fromHex("00ff10fe80c1d2e3f4a5b6c7d8e9fa0b"), true));
    const QImage text = readImageFile(qrencode(folder, QStringLiteral("second.png"), githubLink));
    // Side by side, the one without text first in reading order.
    QImage both(bytes.width() + text.width() + 40, std::max(bytes.height(), text.height()),
                QImage::Format_RGB32);
    // A new QImage has undefined pixels, and the area around the two codes must be plain white for
    // them to be found.
    both.fill(Qt::white);
    {
        // The inner scope ends the painter, so drawing is finished before the image is read below.
        QPainter painter(&both);
        painter.drawImage(0, 0, bytes);
        // The 40 pixel gap adds to the white margin both pictures carry, 4 modules of 6 pixels or
        // 24 each, so 88 white pixels lie between the codes.
        painter.drawImage(bytes.width() + 40, 0, text);
    }
    const auto result = QRDecoder::decodeNow(grayImage(both));
    ASSERT_FALSE(result);
    // The readable second code must not be used as a fallback: the decoder stops at the first one
    // and reports that nothing was found.
    EXPECT_EQ(result.error().kind(), QRDecodeError::Case::noQRCodeFound);
}

TEST_F(QRDecoding, AnImageTooLargeToReadSafelyIsRefused) {
    // 36 million pixels at one bit each take only 4.5 MB here, while the same picture at 32 bits
    // would take 144 MB. The refusal therefore has to come from the picture's dimensions or
    // decoded size, not from the size of the file.
    QImage huge(6000, 6000, QImage::Format_Mono);
    huge.fill(1);
    const QString path = folder.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(huge.save(path));
    EXPECT_TRUE(readImageFile(path).isNull());
    EXPECT_EQ(decodeFile(path).error().kind(), QRDecodeError::Case::invalidImage);
}

TEST_F(QRDecoding, TheWorkerAnswersEachImageInTurnOnTheMainThread) {
    // Order matters: locals are destroyed in reverse, so the decoder goes first, then the driver,
    // then the executor that both were given.
    platform::MainExecutor executor;
    QtMainExecutorDriver driver(executor);
    QRDecoder decoder;
    const auto first = grayImage(readImageFile(qrencode(folder, QStringLiteral("a.png"), githubLink)));
    std::vector<std::string> outcomes;
    bool onMain = true;
    // The empty image in the middle shows that a failure keeps its place in the queue and does not
    // stop the request after it.
    for (const auto& image : {first, std::optional<GrayImage>(), first}) {
        decoder.decode(image, executor, [&](QRDecodeResult result) {
            // Once false it stays false, so a single callback on another thread fails the check
            // below.
            onMain = onMain && executor.isMainThread();
            outcomes.push_back(result ? result.value() : result.error().description());
        });
    }
    // The callbacks write to locals of this test, so it must not go on until all three have run.
    ASSERT_TRUE(testing::waitUntil([&] { return outcomes.size() == 3; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{githubLink, "The image could not be processed.", githubLink}));
}

// The screen as a test draws it: every grab is a copy of `screen`.
class PictureFrames final : public FrameSource {
public:
    // Ignores which screen is asked for and cuts the rectangle out of one picture, dropping
    // fractions of a coordinate. The counter goes up even when the grab fails.
    QImage grab(QScreen&, const CaptureRect& source) override {
        ++grabs;
        // A null picture plays the part of a screen that cannot be read.
        if (screen.isNull()) {
            return {};
        }
        return screen.copy(QRect(static_cast<int>(source.x), static_cast<int>(source.y),
                                 static_cast<int>(source.width), static_cast<int>(source.height)));
    }
    QImage screen;
    int grabs = 0;
};

// Permission changes only when a test sets `granted`; asking for it merely counts the request and
// returns the current state, as when the user has not answered yet.
class SwitchableCapture final : public ScreenCaptureService {
public:
    bool checkPermission() override {
        ++checks;
        return granted;
    }
    bool requestPermission() override {
        ++requests;
        return granted;
    }
    void openSystemSettings() override { ++settingsOpened; }
    bool granted = true;
    int checks = 0;
    int requests = 0;
    int settingsOpened = 0;
};

// Holds the services the sheet works on and the sheet itself, which exists only after open() has
// been called.
class AddAccountSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }

    // Values needed while the sheet is being built, such as the permission or the first screen
    // picture, must be set before this call; `chosen` and framesSeen->screen can be changed
    // afterwards.
    void open(std::optional<std::string> defaultFolder = std::nullopt) {
        auto frames = std::make_unique<PictureFrames>();
        // Ownership moves to the sheet's side below, so this plain pointer is only valid while the
        // frames live there.
        framesSeen = frames.get();
        // Assigns a copy. Later drawing into screenPicture does not reach the frames unless it is
        // assigned again through framesSeen.
        frames->screen = screenPicture;
        // A closure holding a unique_ptr cannot be copied, which std::function requires, so the
        // pointer sits in a shared box. The first call of the factory empties the box and a second
        // one would return null.
        auto handed = std::make_shared<std::unique_ptr<PictureFrames>>(std::move(frames));
        AddAccountView::Services services(repository, executor);
        services.capture = &capture;
        services.frames = [handed]() -> std::unique_ptr<FrameSource> { return std::move(*handed); };
        // Reads `chosen` at the time of the click, so a test can pick a new file for each import.
        services.chooseImageFile = [this](QWidget*) { return chosen; };
        // The dismissal callback only counts. The sheet stays alive, and tests can go on using it
        // after a save.
        sheet =
            std::make_unique<AddAccountView>(services, std::move(defaultFolder), [this] { ++dismissals; });
        sheet->resize(440, 700);
        sheet->show();
        // An ASSERT in a helper returns from the helper only; the test that called it carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }
    void type(const std::string& field, const QString& text) {
        auto* line = sheet->field(field);
        ASSERT_NE(line, nullptr) << field;
        line->setFocus();
        // Sends key events instead of setting the text, so the form reacts as it would to a user
        // typing.
        QTest::keyClicks(line, text);
    }
    bool bannerShows(const std::string& text) {
        return testing::waitUntil([&] {
            return sheet->banner()->isVisible() && sheet->bannerText()->text().toStdString() == text;
        });
    }

    QTemporaryDir folder;
    // Declared before the sheet on purpose: members are destroyed in reverse order, so the sheet
    // is gone before the repository, executor and capture service it refers to.
    FakeAddAccountRepository repository;
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    SwitchableCapture capture;
    QImage screenPicture;
    PictureFrames* framesSeen = nullptr;
    std::optional<QString> chosen;
    std::unique_ptr<AddAccountView> sheet;
    int dismissals = 0;
};

TEST_F(AddAccountSheet, TheManualFormSavesThroughItsButton) {
    open("Team/API");
    EXPECT_EQ(sheet->field("Folder Path (optional)")->text(), "Team/API");
    QTest::mouseClick(sheet->tabButton(AddAccountModel::manualTab), Qt::LeftButton);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    type("Issuer", QStringLiteral("Acme"));
    type("Label", QStringLiteral("ops@example.com"));
    // Issuer and label alone are not enough; the key is what unlocks saving.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Lower case and grouped with spaces, as sites often print keys; the form must accept it in
    // this shape.
    type("Base32 Key", QStringLiteral("jbsw y3dp ehpk 3pxp"));
    // The empty entry between the commas is dropped and spaces are trimmed, so three parts give
    // two hosts.
    type("Website URL", QStringLiteral("acme.com, , ops.acme.com"));
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return dismissals == 1; }));
    ASSERT_EQ(repository.stored.size(), 1u);
    EXPECT_EQ(repository.stored[0].folderPath, std::optional<std::string>("Team/API"));
    EXPECT_EQ(repository.stored[0].hosts, (std::vector<std::string>{"acme.com", "ops.acme.com"}));
}

TEST_F(AddAccountSheet, ADuplicateAsksAndAddAnywayStoresASecondAccount) {
    // Differs from the typed "acme" and "ops" in letter case only, so the duplicate check has to
    // ignore case.
    repository.stored = {makeAccount("Acme", "OPS")};
    open();
    QTest::mouseClick(sheet->tabButton(AddAccountModel::manualTab), Qt::LeftButton);
    type("Issuer", QStringLiteral("acme"));
    type("Label", QStringLiteral("ops"));
    type("Base32 Key", QStringLiteral("JBSWY3DP"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->duplicatePrompt() != nullptr; }));
    auto* prompt = sheet->duplicatePrompt();
    EXPECT_EQ(prompt->text(), "Duplicate Account");
    // findChild matches the object name, not the label, so the dialog must give its button this
    // name.
    auto* addAnyway = prompt->findChild<QAbstractButton*>(QStringLiteral("Add Anyway"));
    ASSERT_NE(addAnyway, nullptr);
    EXPECT_EQ(prompt->buttonRole(addAnyway), QMessageBox::AcceptRole);
    QTest::mouseClick(addAnyway, Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return dismissals == 1; }));
    // The seeded account and the new one: adding anyway keeps both and replaces nothing.
    EXPECT_EQ(repository.stored.size(), 2u);
}

TEST_F(AddAccountSheet, AChosenFileIsDecodedAndTheWebsitePromptDecidesTheHosts) {
    // The default folder fills the manual form only. The scanned account is stored without one, as
    // the nullopt check at the end shows.
    open("Ignored/Folder");
    chosen = qrencode(folder, QStringLiteral("github.png"), githubLink);
    QTest::mouseClick(sheet->scanView()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->websitePrompt() != nullptr; }));
    auto* prompt = sheet->websitePrompt();
    EXPECT_EQ(prompt->windowTitle(), "Add a Website URL");
    EXPECT_EQ(prompt->field()->placeholderText(), "e.g. github.com");
    QTest::keyClicks(prompt->field(), QStringLiteral("github.com"));
    QTest::mouseClick(prompt->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return dismissals == 1; }));
    ASSERT_EQ(repository.stored.size(), 1u);
    EXPECT_EQ(repository.stored[0].issuer, "GitHub");
    EXPECT_EQ(repository.stored[0].hosts, std::vector<std::string>{"github.com"});
    EXPECT_EQ(repository.stored[0].folderPath, std::nullopt);
    EXPECT_TRUE(repository.stored[0].isCliEnabled);
}

TEST_F(AddAccountSheet, FilesThatGiveNoAccountShowTheirTextInTheBanner) {
    open();
    const QString noCode = folder.filePath(QStringLiteral("blank.png"));
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(noCode));
    const QString damaged = folder.filePath(QStringLiteral("damaged.png"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The correct PNG signature followed by no valid chunk: it looks like a PNG at first and then
    // fails to load.
    file.write("\x89PNG\r\n\x1a\n not really");
    file.close();
    struct Case {
        QString path;
        const char* banner;
    };
    // One case for each stage that can fail: no code in a good picture, a file that is no picture,
    // and a code whose link is not an account. Each stage has its own prefix or wording in the
    // banner.
    const Case cases[] = {
        {noCode, "Error detecting QR code: No QR code found on screen."},
        {damaged, "Failed to load image from file."},
        {qrencode(folder, QStringLiteral("web.png"), "https://example.com"),
         "Invalid QR Code: Invalid URL scheme: 'https'. Must be 'otpauth'."},
    };
    for (const auto& c : cases) {
        chosen = c.path;
        QTest::mouseClick(sheet->scanView()->importButton(), Qt::LeftButton);
        EXPECT_TRUE(bannerShows(c.banner)) << sheet->bannerText()->text().toStdString();
        EXPECT_EQ(sheet->banner()->accessibleName().toStdString(), std::string("Scan error: ") + c.banner);
        // A click on the banner dismisses it.
        QTest::mouseClick(sheet->banner(), Qt::LeftButton);
        // The banner leaves in motion, so the test waits until it is hidden before the next case
        // starts.
        EXPECT_TRUE(testing::waitUntil([&] { return !sheet->banner()->isVisible(); }));
    }
    EXPECT_TRUE(repository.stored.empty());

    // It comes in from the bottom edge, fading in, and leaves the same way.
    auto* banner = sheet->banner();
    // The cast relies on the banner carrying an opacity effect, and the effect is fetched anew on
    // each call.
    const auto opacity = [&] {
        return static_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect())->opacity();
    };
    sheet->model().setScanError("Failed to load image from file.");
    ASSERT_TRUE(banner->isVisible());
    // Read straight after setScanError with no event processing between, so this is the state
    // before the first animation step.
    EXPECT_EQ(opacity(), 0) << "it starts clear";
    const int page = banner->parentWidget()->height();
    EXPECT_GE(banner->y(), page) << "below the bottom edge";
    ASSERT_TRUE(testing::waitUntil([&] { return opacity() == 1; }));
    // QRect::bottom() is y + height - 1, hence the 1 added back. On a page 600 high the banner's
    // lower edge rests at 550.
    EXPECT_EQ(banner->geometry().bottom() + 1, page - 50) << "at rest, 50 above the bottom";
    sheet->model().dismissBanner();
    EXPECT_TRUE(banner->isVisible()) << "it leaves in motion";
    ASSERT_TRUE(testing::waitUntil([&] { return !banner->isVisible(); }));
    EXPECT_EQ(opacity(), 0);
}

TEST_F(AddAccountSheet, ADroppedImageFileIsDecodedAndOnlyItsFirstItemCounts) {
    open();
    const QString code = qrencode(folder, QStringLiteral("drop.png"), githubLink);
    const QString other =
        qrencode(folder, QStringLiteral("other.png"), "otpauth://totp/Other:x?secret=GEZDGNBV");
    // The events keep only a pointer to this object, so it must outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(code), QUrl::fromLocalFile(other)});
    const QPoint inside = sheet->scanView()->dropZone()->geometry().center();
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, which is why the targeted state can be checked at
    // once.
    QCoreApplication::sendEvent(sheet.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(sheet->model().isTargeted);
    QDropEvent drop(QPointF(inside), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet.get(), &drop);
    EXPECT_FALSE(sheet->model().isTargeted);
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->websitePrompt() != nullptr; }));
    // Declining a website still stores the account, with no hosts at all rather than an empty
    // list.
    QTest::mouseClick(sheet->websitePrompt()->laterButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return dismissals == 1; }));
    ASSERT_EQ(repository.stored.size(), 1u);
    EXPECT_EQ(repository.stored[0].issuer, "GitHub");
    EXPECT_EQ(repository.stored[0].hosts, std::nullopt);
}

TEST_F(AddAccountSheet, TheScanPanelStreamsCapturesAndStops) {
    // The screen beneath holds a QR code wherever the viewfinder lies.
    const QImage code = readImageFile(qrencode(folder, QStringLiteral("screen.png"), githubLink, false, 4));
    // Made much larger than the sheet, so that the viewfinder's rectangle falls inside the
    // picture.
    screenPicture = QImage(4000, 3000, QImage::Format_RGB32);
    screenPicture.fill(Qt::white);
    open();
    auto* scan = sheet->scanView();
    // Can only be asked for once the sheet is shown, because it depends on where the window ended
    // up.
    const QRect area = scan->viewfinderArea();
    {
        QPainter painter(&screenPicture);
        const QPoint corner = area.center() - QPoint(code.width() / 2, code.height() / 2);
        painter.drawImage(corner, code);
    }
    // open() took its copy while the picture was still blank, so the version with the code is
    // handed over here.
    framesSeen->screen = screenPicture;
    EXPECT_EQ(scan->viewfinderState(), "placeholder");
    EXPECT_FALSE(scan->permissionNotice()->isVisible());
    EXPECT_TRUE(scan->startButton()->isVisible());
    EXPECT_FALSE(scan->streamManager().isStreaming());

    QTest::mouseClick(scan->startButton(), Qt::LeftButton);
    EXPECT_TRUE(scan->streamManager().isStreaming());
    EXPECT_FALSE(scan->startButton()->isVisible());
    EXPECT_TRUE(scan->stopButton()->isVisible());
    // Streaming begins with the click, but the viewfinder turns live only later, hence the wait.
    ASSERT_TRUE(testing::waitUntil([&] { return scan->viewfinderState() == "live"; }));
    EXPECT_TRUE(scan->captureButton()->isEnabled());
    // The window is open where the viewfinder is.
    EXPECT_FALSE(sheet->mask().isEmpty());
    // A window mask keeps only the pixels inside it, so a centre outside the mask is a hole
    // through which the screen beneath shows.
    EXPECT_FALSE(
        sheet->mask().contains(scan->viewfinder()->mapTo(sheet.get(), scan->viewfinder()->rect().center())));
    const int grabs = framesSeen->grabs;
    // Starting again while streaming must do nothing. No events run between the two counts, so an
    // extra grab could only come from this call.
    scan->startPreview();
    EXPECT_EQ(framesSeen->grabs, grabs);

    QTest::mouseClick(scan->captureButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->websitePrompt() != nullptr; }));
    EXPECT_TRUE(scan->streamManager().isStreaming());
    // Closing the prompt is not a way to cancel: the account is stored all the same.
    sheet->websitePrompt()->reject();
    ASSERT_TRUE(testing::waitUntil([&] { return dismissals == 1; }));
    EXPECT_EQ(repository.stored.size(), 1u);
    QTest::mouseClick(scan->stopButton(), Qt::LeftButton);
    EXPECT_EQ(scan->viewfinderState(), "placeholder");
    // An empty mask means the window is whole again.
    EXPECT_TRUE(sheet->mask().isEmpty());
}

TEST_F(AddAccountSheet, WithoutPermissionTheNoticeShowsAndNothingStreams) {
    // Set before open(), because the notice is expected as soon as the sheet appears.
    capture.granted = false;
    screenPicture = QImage(2000, 2000, QImage::Format_RGB32);
    screenPicture.fill(Qt::white);
    open();
    auto* scan = sheet->scanView();
    EXPECT_TRUE(scan->permissionNotice()->isVisible());
    QTest::mouseClick(scan->startButton(), Qt::LeftButton);
    EXPECT_EQ(capture.requests, 1);
    EXPECT_TRUE(scan->isWaitingForPermission());
    EXPECT_FALSE(scan->streamManager().isStreaming());
    // Nothing is clicked after this. While it waits, the panel has to notice the permission by
    // itself and start the stream.
    capture.granted = true;
    ASSERT_TRUE(testing::waitUntil([&] { return scan->streamManager().isStreaming(); }));
    EXPECT_FALSE(scan->permissionNotice()->isVisible());
}

TEST_F(AddAccountSheet, AScreenThatCannotBeReadGivesTheStreamsError) {
    open();
    framesSeen->screen = QImage();
    auto* scan = sheet->scanView();
    QTest::mouseClick(scan->startButton(), Qt::LeftButton);
    // Checked without waiting: the first grab fails within the click itself, and the error is
    // already showing.
    EXPECT_FALSE(scan->streamManager().isStreaming());
    EXPECT_TRUE(scan->errorLabel()->isVisible());
    EXPECT_EQ(scan->errorLabel()->text(), "Failed to start stream: Viewfinder display is unavailable.");
    EXPECT_EQ(scan->viewfinderState(), "placeholder");
}

// Keeps the copied texts in order and ignores the flag passed along with them.
class CopyRecorder final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool) override { copies.push_back(text); }
    std::vector<std::string> copies;
};

class AccountDetailWidgets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }
    CopyRecorder clipboard;
    // Time moves only when a test calls advance(), so the copied state cannot expire in the middle
    // of a check.
    ManualScheduler scheduler;
};

TEST_F(AccountDetailWidgets, TheCardCopiesTheUngroupedCodeAndSaysSo) {
    const auto account = makeAccount("GitHub", "octo", std::string("Work"));
    int deletes = 0;
    int edits = 0;
    AccountDetailView view(
        account, "123456", 17.4, [&] { ++edits; }, [&] { ++deletes; }, {}, clipboard, scheduler);
    view.resize(700, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* card = view.codeCard();
    EXPECT_EQ(card->glyphs().size(), 6u);
    ASSERT_NE(card->gap(), nullptr);
    EXPECT_EQ(card->gap()->width(), 12);
    EXPECT_EQ(card->countdownLabel()->text(), "Expires in 17s");
    EXPECT_EQ(card->accessibleName(), "One-time password for GitHub");
    // The value for assistive technology is grouped as "123 456", while the clipboard below
    // receives the digits without the space.
    EXPECT_EQ(card->property("quorvelAccessibleValue").toString(), "123 456");
    // Clicks 4 pixels from the right edge, away from the digits, to show that the whole card is
    // the target.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 4, card->height() / 2));
    EXPECT_EQ(clipboard.copies, std::vector<std::string>{"123456"});
    EXPECT_EQ(card->countdownLabel()->text(), "Copied!");
    EXPECT_EQ(card->copySymbol(), "checkmark.circle.fill");
    // The host's refresh keeps the copied state; the reset ends it.
    view.setCode("654321", 16.2);
    EXPECT_EQ(card->countdownLabel()->text(), "Copied!");
    // The first digit goes from 1 to 6. digit() already gives the new value while the roll is
    // still running.
    EXPECT_TRUE(static_cast<RollingDigit*>(card->glyphs()[0])->isRolling());
    EXPECT_EQ(static_cast<RollingDigit*>(card->glyphs()[0])->digit(), 6);
    // Ends the copied state. The label then shows 16s from the refresh made in the meantime, not
    // the 17s from before the click.
    scheduler.advance(1.5);
    EXPECT_EQ(card->countdownLabel()->text(), "Expires in 16s");
    QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("DetailFieldRow")).size(), 5);
    // Dividers stand between rows only, so five rows have four.
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("DetailRowDivider")).size(), 4);
}

// The account's header shows its actions as icons, however wide the pane:
// the label keeps the room beside the title.
TEST_F(AccountDetailWidgets, TheHeaderShowsItsActionsAsIconsAtAnyWidth) {
    const auto account = makeAccount("GitHub", "octocat@users.noreply.github.com", std::string("Work"));
    for (const int width : {1200, 700, 360}) {
        AccountDetailView view(
            account, "123456", 17.4, [] {}, [] {}, [] {}, clipboard, scheduler);
        view.resize(width, 700);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        int found = 0;
        for (const auto* button : view.findChildren<HoverGlassButton*>()) {
            const auto name = button->accessibleName();
            if (name == "Favorite" || name == "Edit account" || name == "Delete account") {
                ++found;
                EXPECT_TRUE(button->isIconOnly()) << name.toStdString() << " shows its label at " << width;
            }
        }
        // Without this count the loop would pass even if no button had a matching name.
        EXPECT_EQ(found, 3);
    }
}

TEST_F(AccountDetailWidgets, ACounterBasedAccountHasNoRingAndNoPeriod) {
    // With issuer and label both empty the title has to fall back to "Untitled".
    auto account = makeAccount("", "");
    account.type = OTPType::hotp;
    AccountDetailView view(account, "12345678", 0, {}, {}, {}, clipboard, scheduler);
    EXPECT_EQ(view.codeCard()->ring(), nullptr);
    // The gap between digit groups appears for the six digit code above but not for this one of
    // eight.
    EXPECT_EQ(view.codeCard()->gap(), nullptr);
    EXPECT_EQ(view.codeCard()->countdownLabel()->text(), "Click to copy");
    EXPECT_EQ(view.content().title, "Untitled");
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("DetailFieldRow")).size(), 3);
}

class EditAccountSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }
};

TEST_F(EditAccountSheet, ValidFieldsAreHandedOnAndBadOnesRaiseTheAlert) {
    const auto account = makeAccount("GitHub", "octo");
    std::vector<Account> saved;
    EditAccountView sheet(
        account, [&](const Account& edited) { saved.push_back(edited); }, nullptr);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // The button stays enabled for a bad period; the value is checked only on the click, which
    // raises the alert and saves nothing.
    sheet.field("Period (seconds)")->setText(QStringLiteral("30.5"));
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return sheet.alert() != nullptr; }));
    EXPECT_EQ(sheet.alert()->text(), "Validation Error");
    EXPECT_EQ(sheet.alert()->informativeText(), "Period must be a positive number.");
    sheet.alert()->reject();
    EXPECT_TRUE(saved.empty());

    sheet.field("Label")->clear();
    // An empty label is treated differently from a bad period: it disables the button straight
    // away.
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    sheet.field("Label")->setText(QStringLiteral("octo@example.com"));
    sheet.field("Issuer")->setText(QStringLiteral("GitHub Enterprise"));
    // A leading plus sign is accepted and the period is saved as 60.
    sheet.field("Period (seconds)")->setText(QStringLiteral("+60"));
    sheet.cliToggle()->setChecked(true);
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].issuer, "GitHub Enterprise");
    EXPECT_EQ(saved[0].label, "octo@example.com");
    EXPECT_EQ(saved[0].period, 60);
    EXPECT_TRUE(saved[0].isCliEnabled);
    // The secret was not touched in the form, so it must come through the edit unchanged.
    EXPECT_EQ(saved[0].secret, account.secret);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST(CameraScannerPlaceholder, SimulateScanHandsTheSameExampleLinkEachTime) {
    // Called here because this test has no fixture to do it, and a widget needs the application
    // first.
    testing::widgetApplication();
    std::vector<std::string> found;
    QRScannerView view([&](const std::string& link) { found.push_back(link); });
    QTest::mouseClick(view.simulateButton(), Qt::LeftButton);
    QTest::mouseClick(view.simulateButton(), Qt::LeftButton);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], found[1]);
    // Both clicks hand over the view's fixed example link, so the callback path can be tried
    // without a camera.
    EXPECT_EQ(found[0], QRScannerView::exampleLink);
}

} // namespace
} // namespace quorvel
