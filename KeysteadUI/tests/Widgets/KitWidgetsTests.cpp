/*
 * Checks the widget kit as a person or a screen reader meets it: symbols, theme, menus, drags,
 * sheets, panels, detail headers and the accessible tree. Most tests build a real widget on the
 * test application, send it clicks or keys, and read back sizes, texts, painted pixels or recorded
 * callbacks. The theme is one object shared by all tests, so the fixture puts its appearance and
 * text size source back after each. Layout, deferred deletion and window activation need the event
 * loop, so tests that depend on them wait or process events before they measure.
 */
#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SessionBus.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QVBoxLayout>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

class KitWidgetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }
    // A text size source may capture a test's local variables, so it must not stay in the shared
    // theme for the next test. Light is also the appearance later tests start from, such as the
    // one that counts dark rows of ink.
    void TearDown() override {
        KitTheme::current().setAppearance(Appearance::light);
        KitTheme::current().setTextSizeSource({});
    }
};

// Every symbol name the screens' sources hand to a drawing: a literal
// given as a symbol, image or icon (assigned, initialised or passed to a
// control that draws it), and every dotted name of the symbols' own shape.
// A name added to a screen without its drawing shows an empty square.
std::set<std::string> symbolNamesInTheSources() {
    namespace fs = std::filesystem;
    // Holds the one capturing group of the two patterns built from it. The third pattern has its
    // own single group, so the loop below can read group 1 whichever pattern matched.
    const std::string name = R"re(([a-z][a-z0-9]*(?:\.[a-z0-9]+)*))re";
    // Matches a literal that follows a symbol-like word and an equals sign, bracket or colon. For
    // example, icon = "lock.shield" gives lock.shield.
    const std::regex given(
        R"((?:[sS]ystem(?:Image|Name)|[sS]ymbol|[iI]con(?:Name)?)\s*(?:=|\(|:)\s*\{?\s*")" + name + "\"");
    // Matches a literal in the place where a known call takes its symbol. For a menu entry the
    // title is passed over first: MenuEntry::button("Copy Code", "doc.on.doc" gives doc.on.doc. A
    // new control that draws a symbol by a name without dots has to be added here, or its names go
    // unseen.
    const std::regex drawn(
        R"((?:HoverGlassButton|GradientButton|OptionsMenu|OptionsMenuLabel|VaultItemIconTile|symbols::\w+|ShellSymbols::\w+|MenuEntry::(?:button|submenu)\("[^"]*",|headerAction\([^,()]+,\s*"[^"]*",)\s*\(?\s*")" +
        name + "\"");
    // Needs at least one dot, so a plain word such as "key" is found only through the two patterns
    // above; otherwise any lower-case literal would count as a symbol.
    const std::regex dotted(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re");
    // Dotted texts that name no symbol: identifiers, domains and files.
    const std::regex notASymbol(
        R"re(^(?:app|com|org)\..*|.*\.(?:com|org|png|json|pem|sock|quorvel|html|desktop)$)re");
    // A set, because the same name turns up in many places and under more than one pattern; each
    // is then drawn and checked once.
    std::set<std::string> names;
    const fs::path root(QUORVEL_SOURCE_ROOT);
    // The request types' descriptions beside the bridge's contract name the
    // symbols the audit log draws for them.
    for (const auto* folder : {"KeysteadUI", "Quorvel/App", "KeysteadTerms/Vault", "KeysteadWire/Envelope"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto path = entry.path();
            // Tests are left out because they name symbols that must not exist: "no.such.symbol"
            // further down has the dotted shape and would be reported as lacking a drawing.
            if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp") ||
                path.string().find("/tests/") != std::string::npos) {
                continue;
            }
            // The bridge's approval panels name a symbol for each kind of
            // request that no widget draws.
            if (path.filename() == "BridgeApprovalModels.cpp") {
                continue;
            }
            // The whole file is read into one string, so a call broken over several lines still
            // matches: the patterns' \s* spans line ends.
            std::ifstream file(path);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            for (const auto* pattern : {&given, &drawn, &dotted}) {
                for (std::sregex_iterator at(text.begin(), text.end(), *pattern), end; at != end; ++at) {
                    const std::string found = (*at)[1];
                    // The exclusion has to match the whole name, so a file name ending in .png is
                    // dropped while a symbol that merely contains such a word inside stays.
                    if (!std::regex_match(found, notASymbol)) {
                        names.insert(found);
                    }
                }
            }
        }
    }
    return names;
}

TEST_F(KitWidgetsTest, EverySymbolTheSourcesNameIsDrawn) {
    const auto names = symbolNamesInTheSources();
    // The scan finds what it must: the kinds' own symbols, a row's copy
    // entries and the controls' names.
    for (const auto* known : {"key.fill", "key", "fingerprint", "pencil", "trash", "plus", "star.fill"}) {
        // Without these names a pattern that stopped matching would leave a short or empty set,
        // and the loop below would pass with little or nothing checked.
        EXPECT_TRUE(names.contains(known)) << known << " was not found in the sources";
    }
    const QColor orange(0xFF, 0x4F, 0x00);
    for (const auto& name : names) {
        // The kit's own set is asked first, so a name present in both sets is judged by the kit's
        // drawing.
        const bool kit = symbols::hasSymbol(name);
        EXPECT_TRUE(kit || ShellSymbols::has(name)) << "no drawing for \"" << name << "\"";
        const auto image =
            (kit ? symbols::pixmap(name, orange, 24, 2.0) : ShellSymbols::pixmap(name, orange, 24, 2.0))
                .toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Counts nearly opaque pixels only. A faint trace or a soft edge does not make a
                // symbol pass; more than 20 solid pixels are needed.
                painted += image.pixelColor(x, y).alpha() > 200 ? 1 : 0;
            }
        }
        EXPECT_GT(painted, 20) << name;
    }
}

TEST_F(KitWidgetsTest, EverySymbolTheScreensNameIsDrawnInTheColourAskedFor) {
    // The names of the kit, the account list, its detail and forms, the
    // vault screens, their detail, editing and import.
    const char* names[] = {
        "apple.logo",
        "arrow.down",
        "arrow.down.to.line",
        "arrow.right",
        "arrow.turn.down.right",
        "arrow.up",
        "arrow.up.arrow.down",
        "arrow.up.to.line",
        "camera.fill",
        "cart.fill",
        "chart.bar.xaxis",
        "checklist",
        "checkmark",
        "checkmark.circle",
        "checkmark.circle.fill",
        "checkmark.seal",
        "checkmark.seal.fill",
        "chevron.right",
        "circle",
        "clock",
        "clock.badge.questionmark",
        "doc.on.clipboard",
        "doc.on.doc",
        "doc.text",
        "doc.text.fill",
        "doc.text.magnifyingglass",
        "ellipsis",
        "exclamationmark.circle",
        "exclamationmark.triangle",
        "exclamationmark.triangle.fill",
        "eye",
        "eye.slash",
        "flag",
        "folder",
        "folder.badge.gearshape",
        "folder.badge.minus",
        "folder.badge.plus",
        "info.circle",
        "key.fill",
        "key.horizontal",
        "key.horizontal.fill",
        "key.viewfinder",
        "keyboard",
        "line.3.horizontal.decrease.circle",
        "link",
        "list.bullet",
        "lock.shield",
        "magnifyingglass",
        "minus.circle",
        "note.text",
        "pencil",
        "person.crop.circle.badge.checkmark",
        "play.fill",
        "plus",
        "qrcode.viewfinder",
        "rectangle.compress.vertical",
        "rectangle.expand.vertical",
        "shippingbox",
        "square.and.arrow.up",
        "square.grid.2x2.fill",
        "star",
        "star.fill",
        "star.slash",
        "stop.fill",
        "terminal",
        "terminal.fill",
        "trash",
        "tray",
        "viewfinder",
        "wand.and.stars",
        "xmark.circle",
        "xmark.circle.fill",
    };
    const QColor orange(0xFF, 0x4F, 0x00);
    for (const char* name : names) {
        ASSERT_TRUE(symbols::hasSymbol(name)) << name;
        const auto image = symbols::pixmap(name, orange, 24, 2.0).toImage();
        int painted = 0;
        bool oneColour = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Soft edge pixels are left out of the colour check, since blending and rounding
                // at low alpha can shift their channels. For the solid ones red must be within 8
                // of 0xFF and green within 8 of 0x4F, which tells this orange from black, white or
                // a drawing's fixed colour.
                if (pixel.alpha() > 200) {
                    ++painted;
                    oneColour =
                        oneColour && std::abs(pixel.red() - 0xFF) < 8 && std::abs(pixel.green() - 0x4F) < 8;
                }
            }
        }
        EXPECT_GT(painted, 20) << name;
        EXPECT_TRUE(oneColour) << name;
    }
    EXPECT_FALSE(symbols::hasSymbol("no.such.symbol"));
    // An unknown name still gives a pixmap with a pixel at its middle, and that pixel is fully
    // transparent, so a caller gets blank space of the size it asked for.
    EXPECT_TRUE(symbols::pixmap("no.such.symbol", orange, 16).toImage().pixelColor(8, 8).alpha() == 0);
}

TEST_F(KitWidgetsTest, TheDetailFooterWrapsItsDatesRatherThanWideningThePane) {
    const platform::Date created = platform::dateFromSecondsSince1970(1'767'089'520);
    // Runs once without an expiry date and once with one, as the extra date changes how wide the
    // single line is.
    for (const std::optional<platform::Date> expires :
         {std::optional<platform::Date>(), std::optional(created)}) {
        std::unique_ptr<QWidget> footer(vaultDetailMetadataFooterView(created, created, expires, nullptr));
        footer->ensurePolished();
        EXPECT_LT(footer->minimumSizeHint().width(), footer->sizeHint().width())
            << "the footer cannot be narrower than its dates on one line";
    }
    // With room to spare every date stays on one line; only a narrow pane
    // breaks it.
    std::unique_ptr<QWidget> footer(vaultDetailMetadataFooterView(created, created, created, nullptr));
    // 900 is the roomy pane and 330 the narrow one. The same footer is used for both, so the
    // second pass also shows that it lays itself out again after a resize.
    for (const int width : {900, 330}) {
        // As a pane's layout lays it out: the height its width needs.
        footer->resize(width, footer->heightForWidth(width));
        footer->show();
        // The resize and show only ask for a new layout. The label heights read below are right
        // once the events have been handled.
        QApplication::processEvents();
        for (const char* entry : {"Created", "Updated", "Expires"}) {
            QLabel* date = nullptr;
            // The labels are found by accessible name because their visible text holds a date,
            // which varies with locale and time zone.
            for (auto* label : footer->findChildren<QLabel*>()) {
                if (label->accessibleName() == QLatin1String(entry)) {
                    date = label;
                }
            }
            ASSERT_NE(date, nullptr) << entry;
            // Integer division gives the whole lines that fit in the label: with a line spacing of
            // 16, a height of 34 counts as 2 and a height of 20 as 1.
            const int lines = date->height() / date->fontMetrics().lineSpacing();
            if (width == 900) {
                EXPECT_EQ(lines, 1) << entry << " \"" << date->text().toStdString() << "\" at " << width;
            } else {
                EXPECT_GT(lines, 1) << entry << " at " << width << " " << date->width() << "x"
                                    << date->height() << " footer " << footer->width() << "x"
                                    << footer->height() << " hfw " << date->heightForWidth(date->width())
                                    << " sh " << date->sizeHint().width() << " min "
                                    << date->minimumSizeHint().width();
            }
        }
    }
}

// A path shown on one line: whole with room to spare, cut in the middle
// when the row is narrow, never wrapped.
TEST_F(KitWidgetsTest, ASingleLineValueKeepsOneLineAndElidesInTheMiddle) {
    ValueFieldRow::Options options;
    options.layout = ValueFieldRowLayout::inline_;
    options.valueFont = Typography::monoCaption;
    options.singleLineElide = Qt::ElideMiddle;
    const QString path = QStringLiteral("/home/a/app/.env:7");
    for (const int width : {520, 180}) {
        SCOPED_TRACE(width);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* row = new ValueFieldRow("File", path.toStdString(), options);
        layout->addWidget(row);
        // The stretch takes the window's spare height. Without it the row could be given the extra
        // space, and the height check below would mistake that for wrapping.
        layout->addStretch();
        window.resize(width, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* value = row->valueLabel();
        const QFontMetrics metrics(value->font());
        EXPECT_LT(value->height(), 2 * metrics.lineSpacing()) << "wrapped";
        EXPECT_LE(value->geometry().right(), row->contentsRect().right());
        // Compares two truths at once: at 520 the label must be wide enough for the whole path,
        // and at 180 it must be narrower than the path. A label that overflowed its row at 180
        // would fail here as well as on the line above.
        EXPECT_EQ(value->width() >= metrics.horizontalAdvance(path), width == 520);
        window.grab().save(QString::fromStdString(
            testing::picturePath("single-line-value-" + std::to_string(width) + ".png").string()));
    }
}

TEST_F(KitWidgetsTest, ThemeFollowsTheAppearanceAndTheTextSize) {
    auto& theme = KitTheme::current();
    EXPECT_EQ(theme.palette().color(QPalette::Window), QColor(0xFA, 0xF9, 0xF7));
    theme.setAppearance(Appearance::dark);
    EXPECT_EQ(theme.palette().color(QPalette::Window), QColor(0x0F, 0x0E, 0x0D));
    EXPECT_EQ(theme.color(ColorToken::textPrimary), QColor(0xFA, 0xF9, 0xF7));
    // The tolerance covers the rounding of the alpha when the colour stores it.
    EXPECT_NEAR(theme.color(ColorRef::white(0.14)).alphaF(), 0.14, 0.002);
    auto size = AppInterfaceTextSize::Size::small;
    int announced = 0;
    // Added after the switch to dark, so that change is not counted. The two announcements
    // expected below are the new text size source and the text size change.
    const int token = theme.addObserver([&] { ++announced; });
    theme.setTextSizeSource([&] { return size; });
    EXPECT_EQ(theme.font(Typography::listCodeFont).pixelSize(), 17);
    // The theme holds a function, not the value, so changing this variable sends no notice by
    // itself. The call below is what tells the observers.
    size = AppInterfaceTextSize::Size::large;
    theme.textSizeChanged();
    EXPECT_EQ(theme.font(Typography::listCodeFont).pixelSize(), 26);
    EXPECT_EQ(theme.font(Typography::listCodeFont).weight(), QFont::DemiBold);
    EXPECT_EQ(announced, 2);
    // The observer writes to a local variable, and TearDown changes the theme once this body has
    // ended, so it has to be removed here.
    theme.removeObserver(token);
    qputenv("QUORVEL_APPEARANCE", "dark");
    EXPECT_EQ(KitTheme::systemAppearance(), Appearance::dark);
    qputenv("QUORVEL_APPEARANCE", "light");
    EXPECT_EQ(KitTheme::systemAppearance(), Appearance::light);
    // The environment belongs to the whole process; left set, it would decide the system
    // appearance for later tests too.
    qunsetenv("QUORVEL_APPEARANCE");
}

TEST_F(KitWidgetsTest, TheHandleDragsWithinItsRangeAndCommitsOnceWhenReleased) {
    // As the app does before it makes any window.
    installAccessibleValues();
    QWidget window;
    window.resize(900, 400);
    auto* column = new QWidget(&window);
    // The widget keeps no width of its own here: it reads this variable and writes it through the
    // two functions. Nothing in the test moves the handle when the width changes, so the mouse
    // positions below stay in one fixed frame.
    double width = 480;
    std::vector<double> commits;
    auto* handle = new ResizableHandleWidget(
        {440, 720}, [&] { return width; }, [&](double value) { width = value; },
        [&](double value) { commits.push_back(value); }, &window);
    handle->setGeometry(480, 0, 1, 400);
    column->setGeometry(0, 0, 480, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* grab = handle->grabArea();
    EXPECT_EQ(grab->width(), 10);
    EXPECT_EQ(grab->cursor().shape(), Qt::SplitHCursor);
    QTest::mousePress(grab, Qt::LeftButton, {}, QPoint(5, 100));
    // Pressed at 5 and moved to 25, the pointer has gone 20 to the right, so 480 becomes 500.
    QTest::mouseMove(grab, QPoint(25, 100));
    EXPECT_EQ(width, 500);
    // From the press at 5 to -200 is 205 to the left. 480 less 205 is 275, which is held at the
    // lower bound of 440.
    QTest::mouseMove(grab, QPoint(-200, 100));
    EXPECT_EQ(width, 440);
    QTest::mouseRelease(grab, Qt::LeftButton, {}, QPoint(-200, 100));
    // Two moves changed the width, yet there is one commit, made on release with the bounded
    // value.
    EXPECT_EQ(commits, std::vector<double>{440});
    EXPECT_EQ(grab->property("quorvelAccessibleValue").toString(), QStringLiteral("440 points"));
    EXPECT_EQ(grab->accessibleName(), QStringLiteral("Resize panel"));
    // A screen reader adjusts the handle through the actions of its grab
    // area: 16 points a step, within the range, each step committed.
    auto* accessible = QAccessible::queryAccessibleInterface(grab);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_TRUE(
        accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    auto* actions = accessible->actionInterface();
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(width, 440) << "already at the lower bound";
    // A step that cannot change the width is still committed, so this count goes from 1 to 2.
    EXPECT_EQ(commits.size(), 2u);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(width, 456);
    EXPECT_EQ(commits.back(), 456);
    EXPECT_EQ(grab->property("quorvelAccessibleValue").toString(), QStringLiteral("456 points"));
}

// A label read as a heading, and a caption left out under its parent, are
// so even when assistive technology made their elements before they were
// marked (as it does for a widget made while it listens).
TEST_F(KitWidgetsTest, AHeadingAndALeftOutCaptionStaySoWhateverWasMadeBefore) {
    installAccessibleValues();
    QWidget row;
    auto* caption = new QLabel(QStringLiteral("Grant source"), &row);
    auto* heading = new QLabel(QStringLiteral("Agent · session 12"), &row);
    // Shares its text with the caption on purpose: it must stay in the tree, which shows that the
    // caption is left out as a widget and not by its name.
    auto* control = new QPushButton(QStringLiteral("Grant source"), &row);
    // Made early, as the listening bridge makes them.
    ASSERT_NE(QAccessible::queryAccessibleInterface(&row), nullptr);
    // Qt keeps an accessible element once it has been made for an object. Asking for these before
    // the marking sets up the case where the element exists already and has to change its answer.
    ASSERT_NE(QAccessible::queryAccessibleInterface(heading), nullptr);
    readAsHeading(*heading);
    leaveOutOfAccessibility(*caption);
    auto* read = QAccessible::queryAccessibleInterface(heading);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Heading);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Agent · session 12"));
    auto* parent = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(parent, nullptr);
    std::vector<QObject*> listed;
    for (int index = 0; index < parent->childCount(); ++index) {
        listed.push_back(parent->child(index)->object());
    }
    // Both the members and their order count: the heading comes before the control, as they were
    // created, and the caption is gone.
    EXPECT_EQ(listed, (std::vector<QObject*>{heading, control}));
}

// A screen reader meets the divider once: its grab area, named "Resize
// panel", with the width as its value ("480 points", and as a number
// within the range), its two adjustments kept; the drawn line is no element
// of its own, and a hidden screen's divider is none either.
TEST_F(KitWidgetsTest, TheDividerIsOneAccessibleElementWithItsWidthAsItsValue) {
    installAccessibleValues();
    QWidget window;
    window.resize(900, 400);
    auto* section = new QWidget(&window);
    section->setGeometry(0, 0, 900, 400);
    auto* column = new QWidget(section);
    auto* detail = new QWidget(section);
    double width = 480;
    std::vector<double> commits;
    auto* handle = new ResizableHandleWidget(
        {440, 720}, [&] { return width; }, [&](double value) { width = value; },
        [&](double value) { commits.push_back(value); }, section);
    column->setGeometry(0, 0, 480, 400);
    handle->setGeometry(480, 0, 1, 400);
    // The three parts fill the section without a gap: 480 for the column, 1 for the line and 419
    // for the detail make 900.
    detail->setGeometry(481, 0, 419, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* host = QAccessible::queryAccessibleInterface(section);
    ASSERT_NE(host, nullptr);
    // Lists the children named as the divider. Each call also checks that indexOfChild agrees with
    // child for every position, since a tree that leaves out a child has to renumber both the same
    // way.
    const auto named = [&] {
        std::vector<QAccessibleInterface*> found;
        for (int index = 0; index < host->childCount(); ++index) {
            auto* child = host->child(index);
            EXPECT_EQ(host->indexOfChild(child), index);
            if (child->text(QAccessible::Name) == QStringLiteral("Resize panel")) {
                found.push_back(child);
            }
        }
        return found;
    };
    EXPECT_EQ(host->childCount(), 3) << "the column, the grab area and the detail";
    const auto dividers = named();
    ASSERT_EQ(dividers.size(), 1u) << "one element, not two";
    auto* divider = dividers.front();
    EXPECT_EQ(divider->object(), handle->grabArea());
    // The element takes its rectangle from the grab area, 10 wide, and not from the drawn line of
    // 1, so a pointer guided by the screen reader lands on something it can drag.
    EXPECT_EQ(divider->rect().width(), 10);
    EXPECT_EQ(divider->text(QAccessible::Value), QStringLiteral("480 points"));
    auto* value = divider->valueInterface();
    ASSERT_NE(value, nullptr) << "the width reaches the value interface";
    EXPECT_EQ(value->currentValue().toDouble(), 480);
    EXPECT_EQ(value->minimumValue().toDouble(), 440);
    EXPECT_EQ(value->maximumValue().toDouble(), 720);
    EXPECT_EQ(value->minimumStepSize().toDouble(), 16);
    ASSERT_NE(divider->actionInterface(), nullptr);
    // One step of 16 takes 480 to 496. The same interfaces fetched earlier must then report the
    // new width, both as a number and as text, without being fetched again.
    divider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(width, 496);
    EXPECT_EQ(commits, std::vector<double>{496});
    EXPECT_EQ(value->currentValue().toDouble(), 496);
    EXPECT_EQ(divider->text(QAccessible::Value), QStringLiteral("496 points"));

    // A hidden screen's divider leaves the tree.
    section->hide();
    EXPECT_TRUE(named().empty());
    section->show();
    EXPECT_EQ(named().size(), 1u);
}

TEST_F(KitWidgetsTest, SearchFieldWritesTheTextAndClearsIt) {
    SearchField field("Search accounts");
    std::vector<std::string> typed;
    field.onTextChanged = [&](const std::string& text) { typed.push_back(text); };
    field.show();
    EXPECT_FALSE(field.clearButton()->isVisible());
    // A single space is enough: the clear button depends on there being any text at all, not on
    // text that would search for something.
    QTest::keyClicks(field.lineEdit(), " ");
    EXPECT_TRUE(field.clearButton()->isVisible());
    EXPECT_EQ(field.clearButton()->accessibleName(), QStringLiteral("Clear search"));
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    EXPECT_FALSE(field.clearButton()->isVisible());
    // Clearing reports an empty text like any other edit, so a list filtered by this field returns
    // to its full length.
    EXPECT_EQ(typed, (std::vector<std::string>{" ", ""}));
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Search accounts"));

    // Before a pane width is given the field is 560 wide. A pane of 900 gives 660, which is 240
    // less, and collapsing the sidebar takes off a further 320, which leaves 340.
    AdaptiveBrowseSearchField adaptive("Search accounts", {0, false, 0, 240, 560, 320});
    EXPECT_EQ(adaptive.width(), 560);
    adaptive.setDetailPaneWidth(900);
    EXPECT_EQ(adaptive.width(), 660);
    adaptive.setAppSidebarCollapsed(true);
    EXPECT_EQ(adaptive.width(), 340);
}

TEST_F(KitWidgetsTest, CreateControlAndHeaderFlowSizes) {
    // 180 is the least width the control asks for. A short title leaves it there, while a longer
    // one makes the control grow.
    SplitBrowseCreateControl narrow("New", "plus", [] {});
    EXPECT_EQ(narrow.sizeHint().width(), 180);
    EXPECT_GE(narrow.sizeHint().height(), 34);
    SplitBrowseCreateControl wide("New Account With A Long Title For Sure", "plus", [] {});
    EXPECT_GT(wide.sizeHint().width(), 180);

    SplitBrowseListHeader header;
    header.setTitle("All Items");
    std::vector<QWidget*> actions;
    // Four labelled buttons fit beside the title at 900 but not at 220, where the header has to
    // give them more height. The heights are compared with each other because their exact values
    // depend on the font.
    for (int index = 0; index < 4; ++index) {
        actions.push_back(new HoverGlassButton("plus", QStringLiteral("Action %1").arg(index)));
    }
    header.setActions(actions);
    const int wideHeight = header.heightForWidth(900);
    EXPECT_GT(header.heightForWidth(220), wideHeight);

    OptionsMenu menu("ellipsis", [] { return MenuContent{MenuEntry::button("One", "", [] {})}; });
    EXPECT_EQ(menu.accessibleName(), QStringLiteral("Actions"));
    EXPECT_EQ(menu.size(), QSize(36, 34));
}

TEST_F(KitWidgetsTest, ClipboardMarksSecretsAndWritesTheSameText) {
    ClipboardManager clipboard;
    clipboard.copy("123456", true);
    const auto* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QStringLiteral("123456"));
    // This format is the hint that clipboard managers such as KDE's look for in order to keep a
    // password out of their history. It travels beside the plain text, so pasting works as usual.
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
    clipboard.copy("quorvel://otp/GitHub/code", false);
    // Fetched again because each copy replaces the clipboard's data, and the earlier pointer must
    // not be used after that.
    data = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(data->text(), QStringLiteral("quorvel://otp/GitHub/code"));
    // An ordinary copy after a secret one must not inherit the hint, or harmless text would be
    // missing from the clipboard history.
    EXPECT_FALSE(data->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
    clipboard.copy("", false);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

TEST_F(KitWidgetsTest, DropsReadOnlyThisProcessesOwnDragsWithinTheLimit) {
    std::unique_ptr<QMimeData> own(makeItemDragData(ItemDragKind::account, "quorvel-account-item:X"));
    auto drop = readItemDrop(*own, ItemDragKind::account);
    EXPECT_TRUE(drop.isOwnDrag);
    EXPECT_EQ(drop.text, "quorvel-account-item:X");
    // The same data read as another kind is not accepted, so an account dropped where a vault item
    // is expected does nothing.
    EXPECT_FALSE(readItemDrop(*own, ItemDragKind::vault).isOwnDrag);
    EXPECT_TRUE(offersItemDropType(*own));

    QMimeData foreign;
    foreign.setText(QStringLiteral("quorvel-account-item:X"));
    // The text and the format are the right ones, but the bytes are not those this process puts
    // there. A matching type name alone does not make a drag its own.
    foreign.setData(QStringLiteral("application/x-com.quorvel.account-item"), QByteArrayLiteral("guessed"));
    EXPECT_FALSE(readItemDrop(foreign, ItemDragKind::account).isOwnDrag);
    QMimeData plain;
    plain.setText(QStringLiteral("words"));
    // The offer check is a loose first look at the formats and accepts plain text. Code that acts
    // on a drop must go by isOwnDrag from readItemDrop, which turns the same data down.
    EXPECT_TRUE(offersItemDropType(plain));
    EXPECT_FALSE(readItemDrop(plain, ItemDragKind::account).isOwnDrag);

    // One byte over the limit. The drag is still recognised as this process's own, but its text is
    // withheld, so a caller has to check both isOwnDrag and text.
    std::unique_ptr<QMimeData> huge(
        makeItemDragData(ItemDragKind::account, std::string(maxDragPayloadBytes + 1, ',')));
    drop = readItemDrop(*huge, ItemDragKind::account);
    EXPECT_TRUE(drop.isOwnDrag);
    EXPECT_FALSE(drop.text);
}

TEST_F(KitWidgetsTest, MenusAreBuiltFromTheirData) {
    int chosen = 0;
    QMenu menu;
    populateMenu(menu, {MenuEntry::button("Copy Code", "doc.on.doc", [&] { ++chosen; }),
                        MenuEntry::separator(), MenuEntry::text("No Folders"),
                        MenuEntry::submenu("Move to Folder", "folder",
                                           {MenuEntry::button("Work", "checkmark", {}, false)}),
                        MenuEntry::button("Delete & More", "trash", {}).makeDestructive()});
    // The second call to populateMenu adds to the menu instead of replacing it, so this entry
    // becomes the sixth action.
    auto store = MenuEntry::button("Store Clipboard in Quorvel...", "square.and.arrow.down", {});
    store.shortcut = "Meta+Shift+I";
    populateMenu(menu, {store});
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 6);
    // The key's label in the desktop's names, and no key of the menu's own.
    EXPECT_EQ(actions[5]->text(), QStringLiteral("Store Clipboard in Quorvel...\tSuper+Shift+I"));
    // Text after a tab is drawn in the menu's shortcut column. The action's real shortcut stays
    // empty, so the label informs without the menu catching the keys itself.
    EXPECT_TRUE(actions[5]->shortcut().isEmpty());
    EXPECT_TRUE(actions[1]->isSeparator());
    // A text entry is shown as a disabled action, so it can be read but not chosen. The submenu's
    // own entry below is disabled by the false at its end.
    EXPECT_FALSE(actions[2]->isEnabled());
    ASSERT_NE(actions[3]->menu(), nullptr);
    EXPECT_FALSE(actions[3]->menu()->actions()[0]->isEnabled());
    // Qt takes a single ampersand in a menu text as the mark of an access key and hides it;
    // doubling it shows one.
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Delete && More"));
    actions[0]->trigger();
    EXPECT_EQ(chosen, 1);
}

// An address may list several choices divided by semicolons, and a client may try any of them. One
// choice that is not a plain socket therefore refuses the whole address, as in the pair that
// begins with an allowed path. A path that is empty is refused as well.
TEST_F(KitWidgetsTest, TheSessionBusIsReachedOnlyThroughSockets) {
    // The set-group-ID app must start no program the address names.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"unix:path=/run/user/1000/bus", true},
        {"unix:abstract=/tmp/dbus-x,guid=0123456789abcdef", true},
        {"unix:path=/a;unix:abstract=b", true},
        {"unixexec:path=/bin/sh,argv1=-c,argv2=id", false},
        {"unix:path=/a;unixexec:path=/bin/sh", false},
        {"autolaunch:", false},
        {"tcp:host=localhost,port=1", false},
        {"unix:tmpdir=/tmp", false},
        {"unix:path=", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases) {
        EXPECT_EQ(isSocketBusAddress(address), allowed) << address;
    }
}

TEST_F(KitWidgetsTest, AlertsAreWindowModalPlainAndCancelIsTheirEscape) {
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SheetPresenter presenter(&window);
    std::vector<std::string> events;
    AlertContent alert{"Delete Account?",
                       std::string("Permanently delete the account \"<b>x</b>\"?"),
                       {{"Cancel", AlertButton::Role::cancel, [&] { events.push_back("cancel"); }},
                        {"Delete", AlertButton::Role::destructive, [&] { events.push_back("delete"); }}},
                       [&] { events.push_back("dismissed"); }};
    presenter.presentAlert("deleteAccount", alert);
    // Presented while the first alert is open, so it has to wait. current() below is still the
    // first one, and this one appears after that is closed.
    presenter.presentAlert("metadata", AlertContent{"Metadata Unavailable",
                                                    std::string("x"),
                                                    {{"OK", AlertButton::Role::cancel, {}}},
                                                    [&] { events.push_back("metadata dismissed"); }});
    auto* box = qobject_cast<QMessageBox*>(presenter.current());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // The message holds an account name with tags in it. As plain text they appear as typed;
    // otherwise Qt could read them as formatting.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Cancel"));
    // Return, like Escape, lands on Cancel, so a stray key does not delete the account.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(box->buttonRole(box->buttons().last()), QMessageBox::DestructiveRole);
    QTest::keyClick(box, Qt::Key_Escape);
    // The next alert opens through the event loop after the first has closed, hence the wait and
    // not a direct check.
    ASSERT_TRUE(testing::waitUntil([&] { return presenter.currentKey() == "metadata"; }));
    // The button's own action runs before the alert's dismissal is reported, and each runs once.
    EXPECT_EQ(events, (std::vector<std::string>{"cancel", "dismissed"}));
    presenter.dismiss("metadata");
    EXPECT_EQ(presenter.current(), nullptr);
    // An alert taken away by the program is not reported as dismissed, so the count stays at 2 and
    // "metadata dismissed" never appears.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(KitWidgetsTest, CreateFolderSheetSubmitsTheCleanedPathOnce) {
    QWidget window;
    window.show();
    std::vector<std::string> created;
    auto* sheet = new CreateFolderSheet(
        CreateFolderSheetModel("New Subfolder", "e.g. Infra", "Create", "", std::string("Team"),
                               [&](const std::string& path) { created.push_back(path); }),
        &window);
    sheet->open();
    EXPECT_EQ(sheet->size(), QSize(420, 220));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    ASSERT_NE(sheet->parentChip(), nullptr);
    // Spaces alone clean down to no name at all, so the button stays disabled.
    QTest::keyClicks(sheet->nameField(), "  ");
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    QTest::keyClicks(sheet->nameField(), "Ops / Prod");
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    // The field holds two leading spaces and "Ops / Prod". The parts are split at the slash and
    // trimmed to Ops and Prod, and the parent goes in front: Team/Ops/Prod. A single entry shows
    // that Return did not submit both through the field and through the button.
    EXPECT_EQ(created, std::vector<std::string>{"Team/Ops/Prod"});

    auto* cancelled = new CreateFolderSheet(
        CreateFolderSheetModel("New OTP Folder", "e.g. Team/Infra", "Create", "", std::nullopt,
                               [&](const std::string& path) { created.push_back(path); }),
        &window);
    cancelled->open();
    QTest::keyClicks(cancelled->nameField(), "Team");
    QTest::mouseClick(cancelled->cancelButton(), Qt::LeftButton);
    // Still the one folder from the first sheet: Cancel discards a name that would have been
    // valid.
    EXPECT_EQ(created.size(), 1u);
}

// A deep parent is cut at its start inside the chip; the sheet keeps its
// width with no scroll bar.
TEST_F(KitWidgetsTest, CreateFolderSheetFitsALongParentPathInItsWidth) {
    QWidget window;
    window.show();
    const std::string parent =
        "AlphaVeryLongFolderNameNumberOne/VeryLongFolderNameNumberTwo/VeryLongFolderNameNumberThreeEnd";
    // A guarded pointer becomes null if the sheet is deleted, so a sheet that closed itself is
    // noticed instead of being read after its end.
    QPointer<CreateFolderSheet> sheet =
        new CreateFolderSheet(CreateFolderSheetModel("New Subfolder", "e.g. Infra", "Create", "", parent,
                                                     [](const std::string&) {}),
                              &window);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->size(), QSize(420, 220));
    for (auto* bar : sheet->findChildren<QScrollBar*>()) {
        EXPECT_FALSE(bar->isVisible()) << (bar->orientation() == Qt::Horizontal ? "horizontal" : "vertical");
    }
    auto* chip = sheet->parentChip()->parentWidget();
    // The chip's position is relative to its own parent, so it is mapped to the sheet before being
    // compared with the sheet's width. The last column inside is width - 1 because QRect::right()
    // names the last column it covers.
    const QRect onSheet(chip->mapTo(sheet, QPoint(0, 0)), chip->size());
    EXPECT_LE(onSheet.right(), sheet->width() - 1) << "the chip stays inside the sheet";
    EXPECT_GT(onSheet.width(), 100);
    // The label keeps the whole path as its text and cuts it for display, so text() cannot show
    // the cut. The same fitting is worked out here for the label's inner width; the scale of 1.0
    // rules out shrinking the font.
    const auto shown = fittedLabelText(sheet->parentChip()->text(), sheet->parentChip()->font(),
                                       sheet->parentChip()->contentsRect().width(), 1.0, Qt::ElideLeft);
    EXPECT_TRUE(shown.text.startsWith(QChar(0x2026))) << shown.text.toStdString();
    EXPECT_TRUE(shown.text.endsWith(QStringLiteral("ThreeEnd"))) << shown.text.toStdString();
    // What the eye loses to the cut, the accessible name still gives in full.
    EXPECT_EQ(chip->accessibleName().toStdString(), "Inside folder " + parent);
}

// The sheet opens with the keyboard in its name field, so what a person
// types first, a Space included, goes into the name and never to Cancel.
TEST_F(KitWidgetsTest, CreateFolderSheetOpensForTypingAndShowsTheSlashAsCode) {
    QWidget window;
    window.show();
    std::vector<std::string> created;
    QPointer<CreateFolderSheet> sheet = new CreateFolderSheet(
        CreateFolderSheetModel("New OTP Folder", "e.g. Team/Infra", "Create", "", std::nullopt,
                               [&](const std::string& path) { created.push_back(path); }),
        &window);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_EQ(QApplication::focusWidget(), sheet->nameField());
    for (const auto key : {Qt::Key_Space, Qt::Key_T, Qt::Key_Space}) {
        // The keys go to whatever has the focus and not to the name field directly. Had a button
        // held it, the Space would have pressed that button.
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral(" t "));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The spaces typed around the letter are kept in the field but cleaned from the submitted
    // name.
    EXPECT_EQ(created, std::vector<std::string>{"t"});
}

// A set-group-ID app's file dialog leaves Qt's settings file, and the
// configuration folder Qt made for it, in the person's group. Root stands
// in for the app here by taking another effective group for the test.
TEST_F(KitWidgetsTest, AFileDialogLeavesQtsSettingsInThePersonsGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "taking another effective group needs root";
    }
    const gid_t own = ::getgid();
    // The app's group has to differ from the person's, or the final checks would hold without any
    // change of group.
    const gid_t appGroup = own == 65534 ? 65533 : 65534;
    const QString file = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    const std::filesystem::path folder = QFileInfo(file).absolutePath().toStdString();
    std::filesystem::create_directories(folder);
    // With no file there, the dialog has to create it, and a new file is where the wrong group
    // would show.
    std::filesystem::remove(file.toStdString());
    // As the app found it: a folder it made itself.
    ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), appGroup), 0);
    // From here the process creates files under the app's group, until the matching call below
    // puts the person's group back.
    ASSERT_EQ(::setegid(appGroup), 0);
    keepQtSettingsInUsersGroup(*qApp);
    // Empty when the path cannot be read, so a file that was never written is told apart from one
    // in the wrong group.
    const auto groupOf = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? std::optional<gid_t>(info.st_gid) : std::nullopt;
    };
    {
        auto* dialog = new QFileDialog(nullptr, QStringLiteral("Export JSON"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->show();
        QCoreApplication::processEvents();
        dialog->close();
        // Qt's dialog saves its settings as it is destroyed, so it must be deleted here, while the
        // app's group is in effect and before the groups are read.
        delete dialog;
    }
    const auto written = groupOf(file.toStdString());
    const auto madeFolder = groupOf(folder);
    // The group is restored before the results are judged: a failed ASSERT leaves the test at
    // once, and the rest of the process would otherwise go on under the other group.
    ASSERT_EQ(::setegid(own), 0);
    ASSERT_TRUE(written) << "the dialog wrote no " << file.toStdString();
    EXPECT_EQ(*written, own);
    EXPECT_EQ(madeFolder, std::optional(own));
}

TEST_F(KitWidgetsTest, FloatingPanelHoldsOneViewAndReportsEachClose) {
    FloatingPanelPresenter presenter;
    int closes = 0;
    presenter.present("Add Account", QSize(440, 700), new QLabel("first"), [&] { ++closes; });
    QPointer<QWidget> first = presenter.panel();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(first->size(), QSize(440, 700));
    presenter.present("Add Account", QSize(440, 700), new QLabel("second"), [&] { ++closes; });
    // Presenting a second view closes the first and reports that close straight away, while the
    // old panel itself is deleted later, hence the wait below.
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(testing::waitUntil([&] { return first.isNull(); }));
    // Closed as the person would, through the window itself; the presenter has to notice this and
    // report it too.
    presenter.panel()->close();
    EXPECT_EQ(closes, 2);
    EXPECT_FALSE(presenter.isOpen());
    presenter.close();
    // Closing when nothing is open reports nothing, so a caller may close without asking isOpen()
    // first.
    EXPECT_EQ(closes, 2);
}

TEST_F(KitWidgetsTest, DebugLogShowsTheKeptLinesInTheirColours) {
    std::ostringstream printed;
    platform::FixedClock clock(platform::dateFromSecondsSince1970(1700000000));
    CoreLogger logger(printed, clock);
    platform::MainExecutor executor;
    UILogger ui(logger, executor);
    DebugLogView view(ui);
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Debug Logs"));
    EXPECT_EQ(view.list()->count(), 0);
    logger.info("plain");
    logger.error("broken");
    logger.success("done");
    // The lines reach the view through the executor, which here runs its work when told to.
    // Without this call the list would not yet hold them.
    executor.runPending();
    ASSERT_EQ(view.list()->count(), 3);
    // Compared at its end because a line may carry more in front of the message.
    EXPECT_TRUE(view.list()->item(1)->text().endsWith(QStringLiteral("broken")));
    EXPECT_EQ(view.list()->item(1)->foreground().color(), KitTheme::current().color(ColorToken::destructive));
    EXPECT_EQ(view.list()->item(2)->foreground().color(), KitTheme::current().color(ColorToken::success));
}

TEST_F(KitWidgetsTest, EmptyStatesAndBadgesShowWhatTheyAreGiven) {
    int added = 0;
    EmptyStateContent placeholder;
    placeholder.icon = "lock.shield";
    placeholder.title = "No Accounts";
    placeholder.description = "Add your first 2FA account to get started.";
    placeholder.actionTitle = "Add Account";
    placeholder.action = [&] { ++added; };
    placeholder.secondaryActionTitle = "New Folder";
    placeholder.secondarySystemImage = "folder.badge.plus";
    EmptyStateView view(placeholder);
    ASSERT_NE(view.mainButton(), nullptr);
    // A secondary title and image are given but no secondary action, and a button that could do
    // nothing is not made.
    EXPECT_EQ(view.secondaryButton(), nullptr);
    QTest::mouseClick(view.mainButton(), Qt::LeftButton);
    EXPECT_EQ(added, 1);
    EXPECT_LE(view.descriptionLabel()->maximumWidth(), 280);

    std::unique_ptr<CapsuleLabel> badge(CapsuleLabel::statBadge(1200, ColorToken::brand));
    EXPECT_EQ(badge->accessibleName(), QStringLiteral("1200"));
    std::unique_ptr<QLabel> label(
        makeLabel("<img src=file:///etc/passwd>\u202E", Typography::labelFont, ColorToken::textPrimary));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->text().contains(QStringLiteral("\\u{202E}")));
}

TEST_F(KitWidgetsTest, AHeroTitleTooWideShrinksToSeventyPerCentThenLosesItsMiddle) {
    QFont font;
    font.setPixelSize(20);
    const QString title = QStringLiteral("production-database-eu-west-replica");
    const int full = QFontMetrics(font).horizontalAdvance(title);

    // Given exactly the width it needs, the text is neither shrunk nor cut, so the limit itself
    // counts as fitting.
    auto fitted = fittedLabelText(title, font, full, 0.7, Qt::ElideMiddle);
    EXPECT_EQ(fitted.text, title);
    EXPECT_EQ(fitted.font.pixelSize(), 20);

    // Room for 80 %: the text shrinks and stays whole.
    fitted = fittedLabelText(title, font, full * 4 / 5, 0.7, Qt::ElideMiddle);
    EXPECT_LT(fitted.font.pixelSize(), 20);
    // 14 is 70 per cent of 20, the smallest size allowed. At four fifths of the width a size
    // between the two is enough, so no cut is needed.
    EXPECT_GE(fitted.font.pixelSize(), 14);
    EXPECT_LE(QFontMetrics(fitted.font).horizontalAdvance(fitted.text), full * 4 / 5);

    // Room for a third: no smaller than 70 %, and cut in the middle.
    fitted = fittedLabelText(title, font, full / 3, 0.7, Qt::ElideMiddle);
    EXPECT_EQ(fitted.font.pixelSize(), 14);
    EXPECT_TRUE(fitted.text.startsWith(QStringLiteral("prod"))) << fitted.text.toStdString();
    EXPECT_TRUE(fitted.text.contains(QChar(0x2026)));
    // Little of the end is checked because how many letters remain depends on the font's widths.
    EXPECT_TRUE(fitted.text.endsWith(QStringLiteral("ca"))) << fitted.text.toStdString();
    EXPECT_LE(QFontMetrics(fitted.font).horizontalAdvance(fitted.text), full / 3);

    // A subtitle keeps its size and loses its end.
    fitted = fittedLabelText(title, font, full / 2, 1.0, Qt::ElideRight);
    // A scale of 1.0 leaves no room to shrink, so the text goes straight to being cut, here on the
    // right.
    EXPECT_EQ(fitted.font.pixelSize(), 20);
    EXPECT_TRUE(fitted.text.endsWith(QChar(0x2026)));
}

// Favourite stays an icon in every arrangement; Edit and Delete show their
// labels only while the title and the whole subtitle fit beside them.
TEST_F(KitWidgetsTest, DetailHeadersKeepIconOnlyActionsAndGiveWayToTheSubtitle) {
    const struct {
        std::string subtitle;
        int width;
        DetailHeroArrangement arrangement;
    } cases[] = {
        {"octocat", 900, DetailHeroArrangement::sideBySide},
        {"octocat-deploy-bot@builds.example.com, the staging cluster's release account for every "
         "service of the payments team",
         900, DetailHeroArrangement::sideBySideIconsOnly},
        {"octocat", 250, DetailHeroArrangement::stacked},
    };
    // The first two cases share a width and differ in their subtitle, so it is the subtitle's
    // length that takes the labels away. The third has the short subtitle again and changes the
    // width.
    for (const auto& c : cases) {
        VaultDetailHeaderInputs inputs;
        inputs.title = "GitHub";
        inputs.subtitle = c.subtitle;
        inputs.systemName = "key.fill";
        inputs.onEdit = [] {};
        inputs.onDelete = [] {};
        inputs.onToggleFavorite = [] {};
        std::unique_ptr<DetailHero> header(vaultDetailHeader(inputs));
        header->resize(c.width, 200);
        header->show();
        EXPECT_EQ(header->arrangement(), c.arrangement) << c.subtitle << " at " << c.width;
        const auto buttons = header->findChildren<HoverGlassButton*>();
        ASSERT_EQ(buttons.size(), 3);
        // The favourite button comes first among the three, and the two after it are Edit and
        // Delete, whose labels depend on the arrangement.
        EXPECT_TRUE(buttons[0]->isIconOnly()) << "the favourite button shows its label";
        for (const auto* labelled : {buttons[1], buttons[2]}) {
            EXPECT_EQ(labelled->isIconOnly(), c.arrangement != DetailHeroArrangement::sideBySide)
                << labelled->accessibleName().toStdString() << " at " << c.width;
        }
    }
}

// The title column counts at its ideal width whatever the title, the
// stacked actions keep their own size, and a title with spaces holds to
// two lines, shrinking and then cut in its middle.
TEST_F(KitWidgetsTest, DetailHeadersStackAtTheirIdealWidthAndHoldTheTitleToTwoLines) {
    const struct {
        std::string title;
        int width;
        DetailHeroArrangement arrangement;
        bool cut;
    } cases[] = {
        {"github-login", 360, DetailHeroArrangement::stacked, false},
        {"github-login", 480, DetailHeroArrangement::sideBySideIconsOnly, false},
        {"GitHub", 400, DetailHeroArrangement::stacked, false},
        {"Production database of the payments team", 360, DetailHeroArrangement::stacked, false},
        {"aab A very long title with many spaces that should wrap onto two lines nicely", 360,
         DetailHeroArrangement::stacked, true},
    };
    for (const auto& c : cases) {
        VaultDetailHeaderInputs inputs;
        inputs.title = c.title;
        inputs.subtitle = "Password · Updated Jan 3, 2027";
        inputs.systemName = "key.fill";
        inputs.onEdit = [] {};
        inputs.onDelete = [] {};
        inputs.onToggleFavorite = [] {};
        // A fourth action makes the row of buttons wider than in the test above, which moves the
        // width at which the header has to stack.
        inputs.onConvertToAPIKey = [] {};
        std::unique_ptr<DetailHero> header(vaultDetailHeader(inputs));
        header->resize(c.width, 300);
        header->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(header.get()));
        QCoreApplication::processEvents();
        EXPECT_EQ(header->arrangement(), c.arrangement) << c.title << " at " << c.width;
        for (auto* button : header->findChildren<HoverGlassButton*>()) {
            // A button wider than its hint has been stretched by the layout, and a narrower one
            // squeezed.
            EXPECT_EQ(button->width(), button->sizeHint().width())
                << button->accessibleName().toStdString() << " at " << c.width;
        }
        auto* title = header->titleLabel();
        const int width = title->contentsRect().width();
        // This form also takes a number of lines. It repeats the fitting at the label's real
        // width, which gives the text and font to measure below.
        const auto shown = fittedLabelText(title->text(), title->font(), width, 2, 0.7, Qt::ElideMiddle);
        const QFontMetrics atShown(shown.font);
        // The rectangle's height of 10000 is far more than needed, so only the width limits the
        // text and the measured height is that of all its lines.
        EXPECT_LE(atShown.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, shown.text).height(),
                  2 * atShown.lineSpacing())
            << c.title;
        EXPECT_LE(title->heightForWidth(title->width()), 2 * QFontMetrics(title->font()).lineSpacing())
            << c.title;
        EXPECT_GE(title->height(), title->heightForWidth(title->width()))
            << c.title << ": room for its lines";
        // The lines of ink the title shows.
        const QImage ink =
            header->grab(QRect(title->mapTo(header.get(), QPoint(0, 0)), title->size())).toImage();
        int lines = 0;
        bool inLine = false;
        for (int y = 0; y < ink.height(); ++y) {
            bool dark = false;
            for (int x = 0; x < ink.width() && !dark; ++x) {
                // A row counts as dark if one solid pixel in it is dark. This relies on dark text
                // over a light ground, so the test needs the light appearance.
                dark = ink.pixelColor(x, y).alpha() > 200 && ink.pixelColor(x, y).lightness() < 100;
            }
            // A line begins where a dark row follows one that is not. Rows of light, dark, dark,
            // light, dark count as 2 lines.
            lines += dark && !inLine ? 1 : 0;
            inLine = dark;
        }
        // A title without a space has nowhere to wrap and must stay on one line; the others have
        // to fill both.
        EXPECT_EQ(lines, c.title.find(' ') == std::string::npos ? 1 : 2) << c.title;
        // The 1 allows for rounding to whole pixels. The same margin upwards, for the title that
        // is cut, shows that its font had already reached the 70 per cent limit.
        EXPECT_GE(QFontInfo(shown.font).pixelSize(), QFontInfo(title->font()).pixelSize() * 0.7 - 1)
            << c.title;
        EXPECT_EQ(shown.text.contains(QChar(0x2026)), c.cut) << shown.text.toStdString();
        if (c.cut) {
            EXPECT_LE(QFontInfo(shown.font).pixelSize(), QFontInfo(title->font()).pixelSize() * 0.7 + 1)
                << "cut only once shrunk as far as it may";
            EXPECT_TRUE(shown.text.startsWith(QStringLiteral("aab A"))) << shown.text.toStdString();
            EXPECT_TRUE(shown.text.endsWith(QStringLiteral("nicely"))) << shown.text.toStdString();
        }
    }
}

// A copy button answers each copy with a check mark that goes again after
// a moment; a button of another action keeps its symbol.
TEST_F(KitWidgetsTest, ACopyButtonShowsACheckMarkAfterEachCopy) {
    int copies = 0;
    std::unique_ptr<HoverGlassButton> copy(
        valueActionIconButton("doc.on.doc", "Copy Username", std::nullopt, [&] { ++copies; }));
    std::unique_ptr<HoverGlassButton> reveal(
        valueActionIconButton("eye", "Show Password", std::nullopt, [] {}));
    copy->show();
    QTest::mouseClick(copy.get(), Qt::LeftButton);
    EXPECT_EQ(copies, 1);
    // The action has run before the symbol changes hands, and the tip changes along with it, so
    // the answer can be read as well as seen.
    EXPECT_EQ(copy->systemName(), "checkmark");
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copied"));
    QTest::mouseClick(reveal.get(), Qt::LeftButton);
    EXPECT_EQ(reveal->systemName(), "eye");
    // The symbol goes back on a timer, so the test waits for it, for at most four seconds, instead
    // of sleeping for a fixed time.
    EXPECT_TRUE(
        testing::waitUntil([&] { return copy->systemName() == "doc.on.doc"; }, std::chrono::seconds(4)));
    EXPECT_TRUE(copy->toolTip().isEmpty());
}

TEST_F(KitWidgetsTest, DetailHeadersOfferTheirActionsAndSheetsShrinkToTheirMaximum) {
    int edits = 0;
    VaultDetailHeaderInputs inputs;
    inputs.title = "Production database";
    inputs.systemName = "key.fill";
    inputs.onEdit = [&] { ++edits; };
    inputs.onDelete = [] {};
    inputs.deleteDisabled = true;
    std::unique_ptr<DetailHero> header(vaultDetailHeader(inputs));
    const auto buttons = header->findChildren<QAbstractButton*>();
    // No favourite action was given, so there is no button for it. A disabled Delete is still
    // shown and counted.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->accessibleName(), QStringLiteral("Edit item"));
    EXPECT_FALSE(buttons[1]->isEnabled());
    // The state is also given as an accessible value, so a screen reader can say why the button
    // does nothing.
    EXPECT_EQ(buttons[1]->property("quorvelAccessibleValue").toString(), QStringLiteral("Unavailable"));
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(header->titleLabel()->wordWrap());
    header->resize(300, 200);
    header->show();
    EXPECT_EQ(header->arrangement(), DetailHeroArrangement::stacked);

    QWidget sheet;
    sheet.resize(800, 900);
    sheet.show();
    // The sheet is already shown at 800 by 900, over the maximum in both directions, so it has to
    // shrink to 700 by 800 and not just be limited from then on.
    configureResizableSheet(sheet, QSize(500, 500), QSize(700, 800));
    ASSERT_TRUE(testing::waitUntil([&] { return sheet.size() == QSize(700, 800); }));
    EXPECT_EQ(sheet.minimumSize(), QSize(500, 500));
}

} // namespace
} // namespace quorvel
