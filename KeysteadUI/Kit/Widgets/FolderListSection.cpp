/*
 * Lays a folder section out as a list column, a drag handle and a detail host, and keeps its
 * header and content current. A derived section calls layOutColumns, builds its list and toolbar
 * items, then calls finishSetUp, which runs the first refresh. Later changes go through
 * scheduleRefresh, which merges the requests of one event loop turn into a single rebuild. Header
 * widgets are replaced only when their signature differs, while their callbacks look the control
 * up again at the moment of use. tearDown has to run while the objects those callbacks reach still
 * exist.
 */
#include "KeysteadUI/Kit/Widgets/FolderListSection.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace quorvel {

namespace {

// Joins the fields that decide whether the header is rebuilt. An enabled control whose kind casts
// to 1, titled "New", with tooltip "Add" and no accessibility value gives "1NewAdd1|"; disabling
// it turns the last 1 into 0, so the strings differ.
std::string controlSignature(const std::vector<HeaderControl>& controls) {
    std::string signature;
    for (const auto& control : controls) {
        signature += std::to_string(static_cast<int>(control.kind)) + control.title + control.toolTip +
                     control.accessibilityValue + (control.enabled ? "1" : "0") + "|";
    }
    return signature;
}

} // namespace

std::vector<QWidget*> makeHeaderControlWidgets(const std::vector<HeaderControl>& controls,
                                               std::function<std::vector<HeaderControl>()> current) {
    std::vector<QWidget*> widgets;
    for (const auto& control : controls) {
        // Finds the control by title, so titles within one header have to be unique: of two alike,
        // the first answers for both. `current` and the title are captured by copy because the
        // widgets outlive this call and its arguments.
        const auto fresh = [current, title = control.title]() -> std::optional<HeaderControl> {
            for (auto& each : current()) {
                if (each.title == title) {
                    return each;
                }
            }
            return std::nullopt;
        };
        QWidget* widget = nullptr;
        const auto foreground = control.color.value_or(ColorToken::textSecondary);
        if (control.kind == HeaderControl::Kind::menu) {
            auto* button = new TitledMenuButton();
            // Qt takes a single & in button text as a mnemonic marker, so "R&D" is passed as
            // "R&&D" to show as "R&D".
            button->setText(plainText(control.title).replace('&', QStringLiteral("&&")));
            button->setIcon(symbols::icon(control.systemImage, KitTheme::current().color(foreground)));
            KitTheme::current().applyFont(*button, Typography::settingCaption);
            button->setContent([fresh] {
                // A control that has gone since the header was built gives an empty menu.
                const auto now = fresh();
                return now ? now->menuContent() : MenuContent{};
            });
            widget = button;
        } else {
            auto* button = new HoverGlassButton(
                control.kind == HeaderControl::Kind::textButton ? "" : control.systemImage,
                plainText(control.title));
            button->setShowsBackground(false);
            button->setFontToken(control.semibold ? Typography::settingCaption.weighted(FontWeight::semibold)
                                                  : Typography::settingCaption);
            button->setForeground(foreground);
            QObject::connect(button, &QAbstractButton::clicked, [fresh] {
                // Enabled is checked again because the widget shows the state of the last rebuild.
                // `now` is a copy, so the action stays alive even if running it replaces the
                // header's buttons.
                if (const auto now = fresh(); now && now->action && now->enabled) {
                    now->action();
                }
            });
            widget = button;
        }
        widget->setObjectName(QString::fromStdString(control.title));
        widget->setEnabled(control.enabled);
        widget->setToolTip(escapedToolTip(control.toolTip));
        widget->setAccessibleName(
            plainText(control.accessibilityLabel.empty() ? control.title : control.accessibilityLabel));
        if (!control.accessibilityValue.empty()) {
            widget->setProperty("quorvelAccessibleValue", QString::fromStdString(control.accessibilityValue));
        }
        widgets.push_back(widget);
    }
    // No parent was passed to these widgets, so the receiver has to place or delete them.
    return widgets;
}

void FolderListHeaderSync::show(const std::string& title, const std::vector<HeaderControl>& controls,
                                std::function<std::vector<HeaderControl>()> current) {
    const auto signature = title + "#" + controlSignature(controls);
    // On a match the present widgets stay, and with them the `current` they were built with, so
    // that function has to remain usable long after this call. Each signature contains "#", so the
    // empty string left by forget() can't match.
    if (signature == signature_) {
        return;
    }
    signature_ = signature;
    header_.setTitle(title);
    header_.setActions(makeHeaderControlWidgets(controls, std::move(current)));
}

void TurnRefresh::schedule() {
    if (queued_) {
        return;
    }
    queued_ = true;
    // With owner_ as context, Qt drops the call if the owner is destroyed first. The flag is
    // tested again inside because a flush in between may have done the work already.
    QTimer::singleShot(0, &owner_, [this] {
        if (queued_) {
            run();
        }
    });
}

void TurnRefresh::flush() {
    if (queued_) {
        run();
    }
}

void TurnRefresh::run() {
    // Cleared before the callback, so a schedule() made during the refresh queues another turn
    // instead of being swallowed.
    queued_ = false;
    refresh_();
}

// Installs a layout on the section, which must not have one yet. The layouts reparent the widgets
// into the section, so the returned struct owns nothing and its pointers last only as long as
// those widgets.
FolderListColumns FolderListColumns::layOut(QWidget& section, WidthRange range, double initialWidth,
                                            std::function<double()> width,
                                            std::function<void(double)> setWidth,
                                            std::function<void(double)> persist, const char* detailHostName) {
    FolderListColumns columns;
    auto* layout = new QHBoxLayout(&section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    columns.column = new ListPaneBackground();
    columns.column->setFixedWidth(static_cast<int>(initialWidth));
    columns.columnLayout = new QVBoxLayout(columns.column);
    columns.columnLayout->setContentsMargins(0, 0, 0, 0);
    columns.columnLayout->setSpacing(0);
    columns.header = new SplitBrowseListHeader();
    columns.columnLayout->addWidget(columns.header);
    layout->addWidget(columns.column);

    // The handle's callback outlives this function, so it captures the column pointer and not the
    // local struct.
    auto* column = columns.column;
    columns.handle = new ResizableHandleWidget(
        range, std::move(width),
        [column, setWidth = std::move(setWidth)](double shown) {
            // The screen gets the exact width and the widget whole pixels: a drag to 260.7 stores
            // 260.7 and shows 260.
            setWidth(shown);
            column->setFixedWidth(static_cast<int>(shown));
        },
        std::move(persist));
    layout->addWidget(columns.handle);

    columns.detailHost = new QWidget();
    columns.detailHost->setObjectName(QString::fromLatin1(detailHostName));
    columns.detailLayout = new QVBoxLayout(columns.detailHost);
    columns.detailLayout->setContentsMargins(0, 0, 0, 0);
    // The detail takes only the width the list column leaves: its panes'
    // minimum widths must never push it over the list.
    columns.detailHost->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(columns.detailHost, 1);
    return columns;
}

FolderListSectionView::FolderListSectionView(QWidget* parent)
    : QWidget(parent), presenter_(std::make_unique<SheetPresenter>(this)),
      presentations_(std::make_unique<PresentationSync>(*presenter_, *this)) {
    setMinimumWidth(400);
}

FolderListSectionView::~FolderListSectionView() = default;

QVBoxLayout* FolderListSectionView::layOutColumns(WidthRange range, double initialWidth,
                                                  std::function<double()> width,
                                                  std::function<void(double)> setWidth,
                                                  std::function<void(double)> persist,
                                                  const char* detailHostName) {
    const auto columns = FolderListColumns::layOut(*this, range, initialWidth, std::move(width),
                                                   std::move(setWidth), std::move(persist), detailHostName);
    column_ = columns.column;
    header_ = columns.header;
    handle_ = columns.handle;
    detailHost_ = columns.detailHost;
    detailLayout_ = columns.detailLayout;
    headerSync_ = std::make_unique<FolderListHeaderSync>(*header_);
    return columns.columnLayout;
}

// Needs layOutColumns to have run, as the theme observer uses headerSync_. It calls the virtual
// refresh(), so it belongs in the derived constructor, once everything refresh() reads is in
// place.
void FolderListSectionView::finishSetUp(std::function<void()> escape, std::function<void()> relayOut) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape counts only while the focus is in this section or one of its children.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, std::move(escape));
    themeObserver_ = KitTheme::current().addObserver([this, relayOut = std::move(relayOut)] {
        relayOut();
        // The header's signature holds no colours, so without this an unchanged header would keep
        // the old theme's.
        headerSync_->forget();
        shownDetailSignature_.clear();
        scheduleRefresh();
    });
    refresh();
}

// The observer goes first, so a theme change can't reach deleted widgets. If the toolbar has
// already deleted its items the QPointers are null, and deleting null does nothing. column_,
// header_ and the other plain pointers are not reset and must not be used afterwards.
void FolderListSectionView::tearDown() {
    KitTheme::current().removeObserver(themeObserver_);
    delete searchField_.data();
    delete createControl_.data();
    // Direct children only, since each deletes its own descendants; a recursive list would delete
    // those twice.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void FolderListSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored.
    if (event->spontaneous()) {
        return;
    }
    appeared();
    // Read after appeared(), so a width changed there is the one applied.
    column_->setFixedWidth(static_cast<int>(listColumnWidth()));
    handle_->refreshAccessibility();
}

void FolderListSectionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Passes the whole section's width, list column included, and not that of detailHost_.
    setDetailPaneWidth(width());
    if (searchField_) {
        searchField_->setDetailPaneWidth(width());
    }
    placeEmptyState();
}

FolderListSectionBar::FolderListSectionBar(const char* objectName, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(objectName));
    setFixedHeight(48);
}

void FolderListSectionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& theme = KitTheme::current();
    painter.fillRect(rect(), theme.color(ColorToken::background));
    // The hairline is the bottom pixel row, y = 47 at the fixed height of 48, and is painted
    // second so that the background doesn't cover it.
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme.color(ColorToken::separator));
}

} // namespace quorvel
