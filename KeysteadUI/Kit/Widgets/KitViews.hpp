#pragma once

#include "KeysteadUI/Kit/Models/DetailHeroModel.hpp"
#include "KeysteadUI/Kit/Models/FormComponents.hpp"
#include "KeysteadUI/Kit/Models/SmallViews.hpp"
#include "KeysteadUI/Kit/Models/UILogger.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include <QFont>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QVBoxLayout;
class QBoxLayout;

namespace quorvel {

// A text in the kit's colours and fonts, always plain text.
QLabel* makeLabel(const std::string& text, const FontToken& font, ColorToken color,
                  QWidget* parent = nullptr);
void styleLabel(QLabel& label, const FontToken& font, ColorToken color);
// Rich text of a plain text whose names are marked with backticks, as
// Markdown marks code: the marks give way to the code font, and nothing
// else of the text is read as markup.
QString withCodeSpans(const QString& plain);
// Wraps the label's text and shows at most `lines` of its lines in its font,
// from the top: the lines past them are cut off.
void limitToLines(QLabel& label, int lines);

// A rounded panel behind its children, filled with `color` at `opacity`.
class TintedPanel final : public QWidget {
public:
    TintedPanel(ColorToken color, double opacity, double radius, QWidget* parent = nullptr);
    void setTint(ColorToken color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken color_;
    double opacity_;
    double radius_;
};

// The empty state of a list or pane: the tile, the title, the description,
// and the buttons that have both a title and an action.
class EmptyStateView final : public QWidget {
public:
    explicit EmptyStateView(EmptyStateContent placeholder, QWidget* parent = nullptr);
    const EmptyStateContent& content() const noexcept { return placeholder_; }
    QAbstractButton* mainButton() const noexcept { return main_; }
    QAbstractButton* secondaryButton() const noexcept { return secondary_; }
    QLabel* titleLabel() const noexcept { return title_; }
    QLabel* descriptionLabel() const noexcept { return description_; }

protected:
    // Only its contents take clicks: the list under it stays usable.
    void resizeEvent(QResizeEvent* event) override;

private:
    EmptyStateContent placeholder_;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QAbstractButton* main_ = nullptr;
    QAbstractButton* secondary_ = nullptr;
};

// The capsule labels: a chip and a coloured badge.
class CapsuleLabel final : public QWidget {
public:
    static CapsuleLabel* rowChip(const std::string& text, QWidget* parent = nullptr);
    static CapsuleLabel* statBadge(const std::string& text, ColorToken color, QWidget* parent = nullptr);
    static CapsuleLabel* statBadge(std::int64_t count, ColorToken color, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CapsuleLabel(QWidget* parent) : QWidget(parent) {}
    QString text_;
    ColorToken color_ = ColorToken::textSecondary;
    QSize padding_{4, 2};
};

// An inline link to another screen: brand text that wraps.
class CrossScreenLink final : public QAbstractButton {
public:
    CrossScreenLink(const std::string& title, const std::string& help, std::function<void()> action,
                    QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows its placeholder only when the loading it stands for lasts longer
// than its delay.
class DelayedLoadingSkeletonView final : public QWidget {
public:
    DelayedLoadingSkeletonView(Scheduler& scheduler, std::uint64_t delayNanoseconds, QWidget* skeleton,
                               QWidget* parent = nullptr);
    // Test hook: tests see whether the placeholder shows.
    bool isPlaceholderVisible() const { return model_.isVisible(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    DelayedLoadingSkeleton model_;
    QWidget* skeleton_;
};

// The form pages and their pieces.
class FormScreen : public QScrollArea {
public:
    explicit FormScreen(QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const noexcept { return layout_; }

private:
    QVBoxLayout* layout_;
};

class MacOSItemEditorScreen final : public QScrollArea {
public:
    MacOSItemEditorScreen(const std::string& title, const std::string& subtitle, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const noexcept { return layout_; }
    QWidget* column() const noexcept { return column_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* column_;
    QVBoxLayout* layout_;
};

class FormCard final : public QWidget {
public:
    explicit FormCard(std::optional<std::string> title, QWidget* parent = nullptr);
    QVBoxLayout* cardLayout() const noexcept { return card_; }
    QLabel* caption() const noexcept { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* caption_ = nullptr;
    QWidget* surface_;
    QVBoxLayout* card_;
};

QLabel* fieldLabel(const std::string& text, QWidget* parent = nullptr);
QWidget* formRow(const std::string& label, QWidget* field, QWidget* parent = nullptr);

// A single-line input on a glass tile (the kit's text field).
using InputTile = KitTextField;

// A multi-line editor on a glass tile, at least `minHeight` high.
class EditorTile final : public QPlainTextEdit {
public:
    EditorTile(double minHeight, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A read-only labelled value of a detail screen, the accessory beside it.
class ValueFieldRow final : public QWidget {
public:
    struct Options {
        std::string placeholder = valueFieldPlaceholder;
        ValueFieldRowLayout layout = ValueFieldRowLayout::stacked;
        FontToken valueFont = Typography::labelFont;
        std::optional<ColorToken> valueColor;
        std::optional<int> valueLineLimit;
        // One line, elided this way when the row is too narrow, instead of wrapping.
        std::optional<Qt::TextElideMode> singleLineElide;
        QMargins contentInsets = space::margins(space::lg);
    };
    ValueFieldRow(const std::string& label, const std::string& value, Options options,
                  QWidget* accessory = nullptr, QWidget* parent = nullptr);
    QLabel* valueLabel() const noexcept { return value_; }

private:
    QLabel* value_;
};

HoverGlassButton* valueActionTextButton(const std::string& title, const std::string& accessibilityLabel,
                                        std::function<void()> action, QWidget* parent = nullptr);
// A value row's copy button ("doc.on.doc") shows a check mark for this long
// after each copy.
inline constexpr const char* valueCopySymbol = "doc.on.doc";
inline constexpr const char* valueCopiedSymbol = "checkmark";
inline constexpr double valueCopiedSeconds = 1.5;
HoverGlassButton* valueActionIconButton(const std::string& systemName, const std::string& accessibilityLabel,
                                        std::optional<std::string> accessibilityHint,
                                        std::function<void()> action, QWidget* parent = nullptr);

// What a one-line label shows in `width`: the text at its font when it fits;
// otherwise the font shrunk as far as `minimumScale` of its size, then the
// text elided (`mode`) at that size.
struct FittedLabelText {
    QFont font;
    QString text;
};
FittedLabelText fittedLabelText(const QString& text, const QFont& font, int width, double minimumScale,
                                Qt::TextElideMode mode);
// The same for text that wraps at word boundaries (a word too long for a
// line breaks anywhere) onto at most `maxLines` lines.
FittedLabelText fittedLabelText(const QString& text, const QFont& font, int width, int maxLines,
                                double minimumScale, Qt::TextElideMode mode);

// A label of plain text on at most `maxLines` lines that gives up width as
// its layout asks, down to nothing, showing `fittedLabelText` of the width
// it gets.
QLabel* fittingLabel(const std::string& text, const FontToken& font, ColorToken color, double minimumScale,
                     Qt::TextElideMode mode, int maxLines = 1);

// The hero header of a detail pane: icon, title, subtitle and actions on a
// card with an orange glow; icons only, then stacked, as the pane narrows.
// An action that is icon-only when handed over stays so in every
// arrangement; the others show their labels only while title, subtitle and
// labels all fit beside each other.
class DetailHero final : public QWidget {
public:
    DetailHero(const std::string& title, std::optional<std::string> subtitle, QWidget* icon,
               std::vector<HoverGlassButton*> actions, QWidget* footer, QWidget* parent = nullptr);
    DetailHeroArrangement arrangement() const noexcept { return arrangement_; }
    QLabel* titleLabel() const noexcept { return title_; }
    // It rearranges itself rather than holding its pane wide.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QWidget* identity_;
    QWidget* actionsBox_;
    std::vector<HoverGlassButton*> actions_;
    // The actions that show their labels where the width allows.
    std::vector<HoverGlassButton*> labelledActions_;
    QBoxLayout* top_;
    DetailHeroArrangement arrangement_ = DetailHeroArrangement::sideBySide;
};

HoverGlassButton* detailFavoriteButton(bool isFavorite, std::function<void()> action,
                                       QWidget* parent = nullptr);

// The header of every vault item's detail; `usageStrip`, when given, is
// the strip shown for `usageItemID`.
DetailHero* vaultDetailHeader(const VaultDetailHeaderInputs& inputs, QWidget* parent = nullptr,
                              QWidget* usageStrip = nullptr);

// The usage strip under a vault item's header; the item's usage reaches it
// from the vault detail, which fills it.
class VaultItemUsageStrip final : public QWidget {
public:
    explicit VaultItemUsageStrip(platform::Uuid itemID, QWidget* parent = nullptr);
    const platform::Uuid& itemID() const noexcept { return itemID_; }

private:
    platform::Uuid itemID_;
};

QWidget* vaultDetailMetadataFooterView(platform::Date createdAt, std::optional<platform::Date> modifiedAt,
                                       std::optional<platform::Date> expiresAt, QWidget* parent = nullptr);

// The last lines of the core logger, oldest at the top, titled "Debug Logs".
class DebugLogView final : public QWidget {
public:
    explicit DebugLogView(UILogger& logger, QWidget* parent = nullptr);
    ~DebugLogView() override;
    QListWidget* list() const noexcept { return list_; }

private:
    void reload();
    UILogger& logger_;
    QListWidget* list_;
};

// Feeds QAccessible::Value of widgets from their "quorvelAccessibleValue"
// property.
void installAccessibleValues();

// Leaves `child` out of what assistive technology meets under its parent
// (a caption beside the control it names, the parts of a row read as one);
// needs installAccessibleValues().
void leaveOutOfAccessibility(QWidget& child);
// Reads `label` out as a heading; mark it before it is first shown. Needs
// installAccessibleValues().
void readAsHeading(QLabel& label);

} // namespace quorvel
