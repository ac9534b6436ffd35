/*
 * Makes the labels, cards, dividers, pickers and layouts that settings pages are put together
 * from. Widgets belong to the parent passed in, while the layouts from section() and labelledRow()
 * have no parent until the caller adds them to one. Labels hold the colour resolved when they were
 * made, and the widget classes keep their own copy of the SettingsLook, so changing the caller's
 * look later reaches neither. A label's colour is changed through recolour(), which
 * SymbolLabel::set() also uses.
 */
#pragma once

#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsLook.hpp"

#include <QComboBox>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

// The settings window's small building blocks, shared by the files its
// tabs and cards are written in.
namespace quorvel::settingsParts {

namespace Colors = SettingsColors;

// The length is passed along because a string_view need not end in a null byte.
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal ratio) {
    return symbols::pixmap(name, color, size, ratio);
}

// Chooses the text format once, from the value given here. A label made from an empty string
// therefore stays plain text, and a later setText() on it shows backticks as they are;
// SymbolLabel::set() chooses the format again on each call instead.
inline QLabel* text(const QString& value, const SettingsLook& theme, const FontToken& font,
                    const ColorToken& color, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    // The texts mark what a person types with backticks.
    if (value.contains(QLatin1Char('`'))) {
        label->setTextFormat(Qt::RichText);
        label->setText(withCodeSpans(value));
    }
    label->setWordWrap(true);
    KitTheme::current().applyFont(*label, font);
    // Starts from the label's own palette so that only WindowText, the role a QLabel draws its
    // text in, changes.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.color(color));
    label->setPalette(palette);
    return label;
}

inline void recolour(QLabel* label, const SettingsLook& theme, const ColorToken& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.color(color));
    label->setPalette(palette);
}

// A symbol and a text side by side, as the status rows show them.
class SymbolLabel final : public QWidget {
public:
    SymbolLabel(SettingsLook theme, const FontToken& font, QWidget* parent) : QWidget(parent), theme_(theme) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(space::xs);
        icon_ = new QLabel(this);
        label_ = text(QString(), theme_, font, Colors::textSecondary, this);
        // Aligned to the top, the icon stays beside the first line when the text wraps.
        row->addWidget(icon_, 0, Qt::AlignTop);
        row->addWidget(label_, 1);
    }
    // Can be called again with other content: format, text and colour are all set anew, so a plain
    // text that follows a marked one is not read as rich text. An empty symbol hides the icon, and
    // the text moves into its place.
    void set(std::string_view symbol, const QString& value, const ColorToken& color) {
        icon_->setVisible(!symbol.empty());
        if (!symbol.empty()) {
            icon_->setPixmap(symbolPixmap(symbol, theme_.color(color), 12, devicePixelRatioF()));
        }
        const bool marked = value.contains(QLatin1Char('`'));
        label_->setTextFormat(marked ? Qt::RichText : Qt::PlainText);
        label_->setText(marked ? withCodeSpans(value) : value);
        recolour(label_, theme_, color);
    }
    QLabel* label() const { return label_; }

private:
    SettingsLook theme_;
    QLabel* icon_;
    QLabel* label_;
};

// A settings card: the raised surface, rounded 16; with the hover
// highlight, a warm fill and stroke while the pointer is over an enabled
// card.
class Card final : public QWidget {
public:
    Card(SettingsLook theme, bool highlights, QWidget* parent)
        : QWidget(parent), theme_(theme), highlights_(highlights) {
        setAttribute(Qt::WA_Hover, highlights);
    }
    bool isHovering() const { return hovering_; }

protected:
    // The pointer is tracked even on a card without the highlight, so isHovering() answers for
    // both kinds; paintEvent() decides whether it shows.
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A stroke one pixel wide is centred on its path, so the path is moved in by half a pixel.
        // On a card 200 wide it runs from 0.5 to 199.5 and the stroke covers 0 to 200, with
        // nothing cut off at the edge.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(theme_.color(Colors::separator), 1));
        painter.setBrush(theme_.color(Colors::surfaceElevated));
        painter.drawRoundedRect(area, 16, 16);
        // Asked at paint time, so a card disabled under the pointer is drawn without the highlight
        // while hovering_ is still true. The translucent fill goes over the base surface drawn
        // above.
        if (highlights_ && hovering_ && isEnabled()) {
            painter.setPen(QPen(theme_.color(RGB::hex(0xD4CFC9), RGB::hex(0x3A3533), 0.24), 1));
            painter.setBrush(theme_.color(Colors::surfaceHover, 0.18));
            painter.drawRoundedRect(area, 16, 16);
        }
    }

private:
    SettingsLook theme_;
    bool highlights_;
    bool hovering_ = false;
};

// The danger zone's card: the danger colour, faint, with its outline.
class DangerCard final : public QWidget {
public:
    DangerCard(SettingsLook theme, QWidget* parent) : QWidget(parent), theme_(theme) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme_.color(Colors::destructive, 0.3), 1));
        painter.setBrush(theme_.color(Colors::destructive, 0.08));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }

private:
    SettingsLook theme_;
};

// The line is the widget's own background: a QFrame has no frame shape by default, so without
// autoFillBackground nothing would be drawn.
inline QFrame* divider(const SettingsLook& theme, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, theme.color(Colors::separator));
    line->setPalette(palette);
    return line;
}

// A titled section: the title in the accent colour above its card.
inline QVBoxLayout* section(const QString& title, const SettingsLook& theme, QWidget* card, QWidget* parent,
                            const ColorToken& titleColor = Colors::accent) {
    auto* group = new QVBoxLayout();
    group->setSpacing(space::sm);
    group->addWidget(text(title, theme, SettingsFonts::subheadlineSemibold, titleColor, parent));
    group->addWidget(card);
    (void)parent;
    return group;
}

inline QComboBox* picker(const QString& accessibleName, QWidget* parent) {
    auto* combo = new KitPicker(parent);
    // 140 wide at the usual sizes; a larger text size widens it to its
    // longest choice instead of cutting "15 seconds" short.
    combo->setMinimumWidth(140);
    // A fixed policy takes the size hint as the width, but not less than the minimum: a hint of
    // 120 gives 140, a hint of 180 gives 180.
    combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    combo->setAccessibleName(accessibleName);
    return combo;
}

inline void fillPicker(QComboBox* combo, const std::vector<DurationChoice>& choices,
                       std::optional<double> value) {
    // Refilling is not a person's choice. The blocker keeps clear(), addItem() and
    // setCurrentIndex() from reaching handlers of the combo's signals, and lifts when the function
    // returns.
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const auto& choice : choices) {
        // The seconds go in as the item's data, so the chosen duration can be read without parsing
        // its label.
        combo->addItem(QString::fromStdString(choice.label), choice.seconds);
    }
    const auto index = SettingsChoices::selectedIndex(choices, value);
    // Adding to an empty combo selects its first entry, so a value that matches no choice has to
    // be set to -1, or the first choice would look selected.
    combo->setCurrentIndex(index ? static_cast<int>(*index) : -1);
}

// A tab's page: its cards stacked in one column.
inline QVBoxLayout* pageColumn(QWidget& page, const char* name) {
    page.setObjectName(QString::fromLatin1(name));
    // The page must not have a layout yet, as Qt does not install a second one on a widget.
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(space::margins(space::lg));
    column->setSpacing(space::lg);
    return column;
}

// The label takes the spare width, which pushes the control to the far end of the row.
inline QHBoxLayout* labelledRow(QWidget* label, QWidget* control) {
    auto* row = new QHBoxLayout();
    row->addWidget(label, 1);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

} // namespace quorvel::settingsParts
