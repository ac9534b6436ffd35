#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QKeySequence>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace quorvel {
namespace {

class KitFormControls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }
};

// The controls answer a click anywhere on what they draw, their titles
// included, as the stock ones answer a click on theirs.
// A field that claims Return takes it whole: its commit runs once and the
// sheet's default button and Return shortcut do not fire. A field that does
// not claim it leaves Return to the sheet. Escape is the sheet's either way.
TEST_F(KitFormControls, AFieldThatClaimsReturnKeepsItFromTheSheet) {
    struct Case {
        const char* name;
        bool claimed;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int commits;
        int defaults;
    };
    const Case cases[] = {
        {"claimed Return", true, Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"claimed keypad Enter", true, Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {"claimed field, Escape", true, Qt::Key_Escape, Qt::NoModifier, 0, 0},
        {"unclaimed Return", false, Qt::Key_Return, Qt::NoModifier, 0, 1},
        {"unclaimed field, Escape", false, Qt::Key_Escape, Qt::NoModifier, 0, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        QDialog sheet;
        auto* layout = new QVBoxLayout(&sheet);
        auto* field = new KitTextField(&sheet);
        layout->addWidget(field);
        auto* store = new KitButton(QStringLiteral("Store"), KitButtonStyle::primary, &sheet);
        store->setDefault(true);
        layout->addWidget(store);
        int defaults = 0;
        QObject::connect(store, &QPushButton::clicked, [&] { ++defaults; });
        int shortcuts = 0;
        int commits = 0;
        if (each.claimed) {
            // A sheet's own Return shortcut loses to the field too.
            auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), &sheet);
            QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
            claimReturn(*field, [&] { ++commits; });
        }
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("staging"));
        QTest::keyClick(field, each.key, each.modifiers);
        EXPECT_EQ(commits, each.commits);
        EXPECT_EQ(defaults, each.defaults);
        EXPECT_EQ(sheet.isVisible(), each.key != Qt::Key_Escape);
        EXPECT_EQ(field->text(), QStringLiteral("staging"));
        EXPECT_EQ(shortcuts, 0);
    }
}

// The surface styles: the icon control is 34 by 30 and keeps its title for
// accessibility; a label has 12 and 8 points of margin and may be given a
// width narrower than its title; the prominent label sits on a faint
// accent, the standard on the control fill, a tint replaces either.
TEST_F(KitFormControls, SurfaceButtonsDrawTheWorkspaceControls) {
    const auto& theme = KitTheme::current();
    KitButton icon(QStringLiteral("Copy command"), "doc.on.doc", KitButtonStyle::surface);
    icon.setIconOnly(true);
    EXPECT_EQ(icon.sizeHint(), QSize(34, 30));
    EXPECT_EQ(icon.accessibleName(), QStringLiteral("Copy command"));

    KitButton standard(QStringLiteral("Show more"), "chevron.down", KitButtonStyle::surface);
    const QFontMetrics metrics(theme.font(Typography::bodyMedium));
    EXPECT_EQ(standard.sizeHint().height(), metrics.height() + 16);
    EXPECT_GT(standard.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Show more")) + 24);
    EXPECT_LE(standard.minimumSizeHint().width(), 24) << "a fixed width narrower than the title elides it";

    KitButton prominent(QStringLiteral("Setup"), "checklist", KitButtonStyle::surfaceProminent);
    // The fill just inside the top edge, in the middle, where no title lies.
    const auto fill = [](KitButton& button) {
        button.setFixedSize(184, 34);
        const QImage image = button.grab().toImage();
        return image.pixelColor(image.width() / 2, 3 * image.height() / 34);
    };
    const QColor standardFill = fill(standard);
    const QColor prominentFill = fill(prominent);
    const QColor accent = theme.color(DesignSystem::Colors::accent);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LT(distance(prominentFill, accent), distance(standardFill, accent))
        << "the prominent surface leans to the accent";
    EXPECT_GT(distance(prominentFill, accent), 60) << "but only faintly";
}

TEST_F(KitFormControls, AClickOnTheTitleToggles) {
    KitCheckBox box(QStringLiteral("Include subfolders when scanning a directory"));
    box.resize(box.sizeHint());
    box.show();
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 4, box.height() / 2));
    EXPECT_TRUE(box.isChecked());
    KitSwitch toggle(QStringLiteral("Enable SSH Agent"));
    toggle.resize(toggle.sizeHint());
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(toggle.accessibleName(), QStringLiteral("Enable SSH Agent"));
    KitButton button(QStringLiteral("Decrypt && Import"), KitButtonStyle::primary);
    button.resize(button.sizeHint());
    button.show();
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(KitFormControls, ASegmentedPickerKeepsOneChoiceAndReportsItsID) {
    KitSegmentedPicker picker;
    auto* small = picker.addSegment(QStringLiteral("Small"), 10);
    auto* large = picker.addSegment(QStringLiteral("Large"), 30);
    picker.resize(picker.sizeHint());
    picker.show();
    QSignalSpy chosen(picker.group(), &QButtonGroup::idClicked);
    QTest::mouseClick(small, Qt::LeftButton);
    QTest::mouseClick(large, Qt::LeftButton);
    EXPECT_FALSE(small->isChecked());
    EXPECT_TRUE(large->isChecked());
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(1).at(0).toInt(), 30);
}

// What is typed in a secure field never shows and never leaves it by a copy.
TEST_F(KitFormControls, ASecureFieldNeitherShowsNorCopiesItsText) {
    KitSecureField field;
    field.show();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClicks(&field, QStringLiteral("hunter2"));
    field.selectAll();
    field.copy();
    EXPECT_EQ(field.text(), QStringLiteral("hunter2"));
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_NE(field.displayText(), field.text());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

} // namespace
} // namespace quorvel
