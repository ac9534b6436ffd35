#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QButtonGroup;
class QPainter;
class QHBoxLayout;

namespace quorvel {

// The kit's form controls: the stock Qt controls underneath (so keyboard,
// accessibility and the tests' lookups work as before), painted from the
// design tokens as the main window's own controls are.

enum class KitButtonStyle {
    // The confirming action: the brand gradient under a white title.
    primary,
    // Any other action: a glass control that lights up under the pointer.
    secondary,
    // An action that deletes: the destructive colour, faint, under its title.
    destructive,
    // The confirming action when it deletes: the destructive colour, filled,
    // under a white title.
    destructiveProminent,
    // A brand-coloured title with no surface until hovered.
    plain,
    // As plain, in the secondary text colour: a disclosure that leads to
    // more of what is shown, not an action.
    disclosure,
    // The Workspace Center's controls: the primary text colour on the
    // control fill, rounded, with a faint border.
    surface,
    // Its prominent action: the accent colour's title on a faint accent
    // surface with the stronger border.
    surfaceProminent,
};

class KitButton : public QPushButton {
public:
    explicit KitButton(const QString& title, KitButtonStyle style = KitButtonStyle::secondary,
                       QWidget* parent = nullptr);
    KitButton(const QString& title, QWidget* parent) : KitButton(title, KitButtonStyle::secondary, parent) {}
    KitButton(const QString& title, std::string systemName, KitButtonStyle style, QWidget* parent = nullptr);

    void setButtonStyle(KitButtonStyle style);
    void setSystemName(std::string systemName);
    const std::string& systemName() const noexcept { return systemName_; }
    void setFontToken(FontToken token);
    // The surface styles only: the symbol alone on a fixed 34 by 30
    // control, the title kept for accessibility.
    void setIconOnly(bool iconOnly);
    bool isIconOnly() const noexcept { return iconOnly_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void focusInEvent(QFocusEvent* event) override;

private:
    KitButtonStyle style_;
    // The focus ring shows only for focus the keyboard moved here, not for
    // the first button a sheet focuses as it opens.
    bool keyboardFocus_ = false;
    std::string systemName_;
    FontToken font_ = Typography::labelFont;
    bool iconOnly_ = false;
};

// One segment of a segmented picker.
class KitSegment final : public QPushButton {
public:
    explicit KitSegment(const QString& title, QWidget* parent = nullptr);
    void setSystemName(std::string systemName);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string systemName_;
};

// A row of exclusive choices on one capsule track; the chosen segment sits
// raised on it.
class KitSegmentedPicker final : public QWidget {
public:
    explicit KitSegmentedPicker(QWidget* parent = nullptr);
    // The segment for `id`, added at the end; `stretch` shares out the width.
    KitSegment* addSegment(const QString& title, int id, int stretch = 0);
    QButtonGroup* group() const noexcept { return group_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
    QButtonGroup* group_;
};

// An on/off switch: the brand-coloured track when on.
class KitSwitch final : public QAbstractButton {
public:
    explicit KitSwitch(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A check box: a rounded box, brand-filled with a check mark when on,
// beside its title.
class KitCheckBox final : public QCheckBox {
public:
    explicit KitCheckBox(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

// The box of a check box as KitCheckBox paints it, in `box`.
void paintKitCheckBox(QPainter& painter, const QRectF& box, Qt::CheckState state, bool enabled, bool hovered);

// A pop-up picker: the chosen entry on a glass control with the up and
// down chevrons; the list it opens is the stock one.
class KitPicker final : public QComboBox {
public:
    explicit KitPicker(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

// A picker whose entries are a menu built as it opens (several may be
// chosen): its title on the same glass control as KitPicker's.
class KitMenuPicker final : public QToolButton {
public:
    explicit KitMenuPicker(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Narrower than a long title, which then ends in an ellipsis, so a
    // long folder path never widens its sheet.
    QSize minimumSizeHint() const override;
    // On no surface: the title, then 4 points on its chevron, the title in
    // the primary colour and the chevron in the secondary one; it keeps a
    // bordered one's size.
    void setBorderless(bool borderless);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool borderless_ = false;
};

// A single-line input on a glass tile.
class KitTextField : public QLineEdit {
public:
    explicit KitTextField(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text field whose characters never show (a password, a passphrase).
class KitSecureField final : public KitTextField {
public:
    explicit KitSecureField(QWidget* parent = nullptr);
};

// Return (or Enter) in `field` runs `commit` and goes no further, so the
// sheet around it never sees the key: a sheet's default button is for Return
// pressed where no field claims it. An inline field that names something
// (a new environment, a new folder) claims Return to commit that name alone.
// Escape is left to the sheet, which cancels. `commit` may rebuild the sheet
// but must not delete `field` before it returns (use a queued rebuild).
void claimReturn(QLineEdit& field, std::function<void()> commit);

} // namespace quorvel
