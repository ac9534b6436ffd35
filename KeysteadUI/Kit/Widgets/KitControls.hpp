#pragma once

#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"

#include <QAbstractButton>
#include <QLayout>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;

namespace quorvel {

// A fixed-size box that paints itself with the function it is given.
class PaintedBox final : public QWidget {
public:
    using Painter = std::function<void(QPainter&, const QRectF&)>;
    PaintedBox(QSize size, Painter painter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Painter painter_;
};

// A plain button with our symbol and/or title on glass that lights up under
// the pointer (never while disabled).
class HoverGlassButton : public QAbstractButton {
public:
    HoverGlassButton(std::string systemName, QString title, QWidget* parent = nullptr);

    void setTint(std::optional<ColorRef> tint);
    void setShowsBackground(bool shows);
    void setForeground(std::optional<ColorToken> color);
    void setFontToken(FontToken token);
    void setIconOnly(bool iconOnly);
    bool isIconOnly() const noexcept { return iconOnly_; }
    void setFixedContentSize(std::optional<QSize> size);
    void setSystemName(std::string systemName);
    const std::string& systemName() const noexcept { return systemName_; }
    bool isHovering() const noexcept { return hovering_; }
    HoverGlass glassState() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string systemName_;
    std::optional<ColorRef> tint_;
    bool showsBackground_ = true;
    bool hovering_ = false;
    bool iconOnly_ = false;
    std::optional<ColorToken> foreground_;
    FontToken font_ = Typography::labelFont;
    std::optional<QSize> fixedContent_;
};

// The orange create button of a browse toolbar, and the empty state's main
// button: the brand gradient under white title and symbol.
class GradientButton final : public QAbstractButton {
public:
    GradientButton(std::string systemName, QString title, double cornerRadius, QSize padding,
                   QWidget* parent = nullptr);
    void setMinimumContentWidth(int width) { minimumWidth_ = width; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string systemName_;
    double cornerRadius_;
    QSize padding_;
    int minimumWidth_ = 0;
};

// "New Account": at least 180 wide, 34 high, never wider than its content.
class SplitBrowseCreateControl final : public QWidget {
public:
    SplitBrowseCreateControl(const std::string& title, const std::string& systemName,
                             std::function<void()> action, QWidget* parent = nullptr);
    GradientButton* button() const noexcept { return button_; }

private:
    GradientButton* button_;
};

// A compact symbol button that opens a menu built when it opens.
class OptionsMenu : public QToolButton {
public:
    OptionsMenu(std::string systemName, std::function<MenuContent()> content, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string systemName_;
    std::function<MenuContent()> content_;
    bool hovering_ = false;
};

// The label of an options menu alone, for callers that build their own
// menu: the symbol, brand-coloured and on glass while hovered.
class OptionsMenuLabel final : public QWidget {
public:
    explicit OptionsMenuLabel(std::string systemName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 34}; }
    bool isHovered() const noexcept { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string systemName_;
    bool hovering_ = false;
};

// The folder glyph of folder rows, plain or a workspace's.
class FolderIconView final : public QWidget {
public:
    FolderIconView(double size, FolderIconKind kind, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FolderIconKind kind_;
};

// The softly tinted square with a symbol of an item kind.
class VaultItemIconTile final : public QWidget {
public:
    VaultItemIconTile(std::string systemName, ColorToken color, double size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string systemName_;
    ColorToken color_;
};

// Makes a sheet's window resizable once it is shown: the minimum limits
// later resizing, the maximum shrinks it keeping its top edge, centred on
// its parent window.
void configureResizableSheet(QWidget& sheet, std::optional<QSize> minSize, std::optional<QSize> maxSize);
// A detail view's frame: stretched into its pane, or a resizable sheet of at
// least 500 x 500 that starts at 600 x 700.
void applyVaultDetailFrame(QWidget& detail, bool embedded);

// A header's menu with its title and symbol (the sort and filter menus).
class TitledMenuButton final : public QToolButton {
public:
    TitledMenuButton(QWidget* parent = nullptr);
    void setContent(std::function<MenuContent()> content) { content_ = std::move(content); }

private:
    std::function<MenuContent()> content_;
};

// A glass text field with a magnifying glass and a clear button; the typing
// goes to `onTextChanged` and nowhere else.
class SearchField : public QWidget {
public:
    SearchField(const std::string& prompt, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const noexcept { return edit_; }
    QToolButton* clearButton() const noexcept { return clear_; }
    void setText(const std::string& text);
    std::function<void(const std::string&)> onTextChanged;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* edit_;
    QToolButton* clear_;
};

// The toolbar search field, as wide as the split view leaves it.
class AdaptiveBrowseSearchField final : public SearchField {
public:
    AdaptiveBrowseSearchField(const std::string& prompt, AdaptiveSearchWidthInputs reserves,
                              QWidget* parent = nullptr);
    void setDetailPaneWidth(double width);
    void setAppSidebarCollapsed(bool collapsed);
    double targetWidth() const { return adaptiveSearchFieldWidth(inputs_); }

private:
    void applyWidth();
    AdaptiveSearchWidthInputs inputs_;
};

// The property naming the widget whose accessibility adjustments an
// element's increase and decrease actions make (a ResizableHandleWidget).
inline constexpr const char* accessibleAdjustableProperty = "quorvelAccessibleAdjustable";

// The divider between a list column and its pane: one point of layout, a
// ten-point grab area over it, the width clamped and rounded while dragged
// and committed once when the drag ends. A screen reader meets the grab
// area alone, as the one adjustable element; the drawn line is none.
class ResizableHandleWidget final : public QWidget {
public:
    ResizableHandleWidget(WidthRange range, std::function<double()> width,
                          std::function<void(double)> setWidth, std::function<void(double)> onCommit,
                          QWidget* parent = nullptr);
    ~ResizableHandleWidget() override;
    ResizableHandleWidget(const ResizableHandleWidget&) = delete;
    ResizableHandleWidget& operator=(const ResizableHandleWidget&) = delete;
    QWidget* grabArea() const noexcept { return grab_; }
    // What a screen reader reads as the divider's value.
    double currentWidth() const { return width_ ? width_() : 0; }
    WidthRange range() const noexcept { return range_; }
    // The accessibility adjustments: a screen reader's increase and
    // decrease actions on the handle or its grab area.
    void adjust(ResizableHandle::Adjustment adjustment);
    void refreshAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeGrabArea();

    WidthRange range_;
    std::function<double()> width_;
    std::function<void(double)> setWidth_;
    std::function<void(double)> onCommit_;
    ResizableHandle handle_;
    QWidget* grab_;
    double pressX_ = 0;
};

// The header's layout: its items left to right, wrapping onto more lines
// when the width runs out, top-aligned per line (the kit's flow rule).
class BrowseHeaderFlow final : public QLayout {
public:
    BrowseHeaderFlow(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~BrowseHeaderFlow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    FlowArrangement arrangement(std::optional<double> width) const;

private:
    BrowseHeaderFlowLayout model_;
    QList<QLayoutItem*> items_;
};

// The glass header above a list: its title, then its actions, wrapping.
// Where the title and the labelled actions would not fit one line, the
// actions that carry a symbol show it alone, their titles kept in the tool
// tips and accessible names.
class SplitBrowseListHeader final : public QWidget {
public:
    explicit SplitBrowseListHeader(QWidget* parent = nullptr);
    void setTitle(const std::string& title);
    // Replaces the action widgets (the header takes them).
    void setActions(const std::vector<QWidget*>& actions);
    QLabel* titleLabel() const noexcept { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitActions();
    void setCompact(bool compact);

    QWidget* surface_;
    QLabel* title_;
    std::vector<QWidget*> actions_;
    BrowseHeaderFlow* flow_;
    bool compact_ = false;
};

// The list column's background.
class ListPaneBackground final : public QWidget {
public:
    explicit ListPaneBackground(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The detail pane while nothing is chosen.
class DetailPanePlaceholder final : public QWidget {
public:
    DetailPanePlaceholder(std::string icon, const std::string& title, const std::string& hint,
                          QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string icon_;
    QLabel* title_;
    QLabel* hint_;
};

} // namespace quorvel
