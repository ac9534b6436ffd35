#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

namespace quorvel {
namespace {

class KitFormControls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }
};

// The controls answer a click anywhere on what they draw, their titles
// included, as the stock ones answer a click on theirs.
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
