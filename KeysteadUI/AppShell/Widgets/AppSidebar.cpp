/*
 * Draws the main window's left column and turns clicks, hovers and arrow keys on it into calls on
 * AppSidebarModel. The model holds the selection and the widgets keep none of their own: a change
 * goes to the model first, and refresh() then brings the check marks, the update button and the
 * pill into line with it. The pill is a single rectangle, pill_, moved by an animation and painted
 * by the rows' common parent, so it can slide from row to row beneath the buttons. Its place is
 * read from laid-out geometry, so layout events correct it as well as refresh().
 */
#include "KeysteadUI/AppShell/Widgets/AppSidebar.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace quorvel {

namespace {

using shellkit::Colors;

// The selection's spring (response 0.35 s, damping 0.8) as an easing curve
// over a fixed span that the spring has settled in.
constexpr double springSpan = 0.6;
qreal springProgress(qreal progress) {
    const double omega = 2 * M_PI / shellkit::Motion::spring.response;
    const double zeta = shellkit::Motion::spring.dampingFraction;
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double t = progress * springSpan;
    return 1 - std::exp(-zeta * omega * t) *
                   (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
}

QColor tintColor(const ShellTheme& theme, SidebarTint tint) {
    switch (tint) {
    case SidebarTint::accent:
        return theme.color(Colors::accent);
    case SidebarTint::password:
        return theme.color(Colors::password);
    case SidebarTint::apiKey:
        return theme.color(Colors::apiKey);
    case SidebarTint::certificate:
        return theme.color(Colors::certificate);
    case SidebarTint::note:
        return theme.color(Colors::note);
    case SidebarTint::sshKey:
        return theme.color(Colors::sshKey);
    }
    // Reached only by a value that no case names. With no default label, a compiler can still warn
    // when a newly added tint is missing from the switch.
    return theme.color(Colors::accent);
}

// A badge: the symbol on a rounded square of its own colour at 14 %.
void paintBadge(QPainter& painter, const QRectF& area, std::string_view symbol, const QColor& color,
                qreal radius, qreal symbolPixels) {
    // A copy, because only the square is faint: the symbol below is painted in the full colour.
    QColor fill = color;
    fill.setAlphaF(0.14F);
    // Without this the square would be outlined in whatever pen the caller left, such as the focus
    // ring's.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, radius, radius);
    // Centres the symbol in the badge: a 14.4 px symbol on a 24 px badge leaves 4.8 px on each
    // side.
    const QRectF glyph(area.center().x() - symbolPixels / 2, area.center().y() - symbolPixels / 2,
                       symbolPixels, symbolPixels);
    ShellSymbols::paint(painter, symbol, color, glyph);
}

} // namespace

// A row or button keeps no focus ring after a click: the ring shows where
// the keyboard put the focus, as the desktop's own controls do. The state is
// the widget's "quorvelFocusRing" property.
class KeyboardFocusRing {
public:
    explicit KeyboardFocusRing(QWidget& owner) : owner_(owner) {}
    // Needs both conditions, so the ring goes with the focus even though byPointer_ keeps its last
    // value.
    bool shows() const { return owner_.hasFocus() && !byPointer_; }
    // Every reason but the mouse counts as the keyboard, including Tab, a shortcut and a
    // setFocus() from code. eventFilter() relies on this when it moves the focus with the arrow
    // keys.
    void focusIn(Qt::FocusReason reason) { set(reason == Qt::MouseFocusReason); }
    // A click on a row that already has the focus brings no focus-in, so the press itself has to
    // put the ring out; a key press afterwards brings it back in the same way.
    void pointerPressed() { set(true); }
    void keyPressed() { set(false); }

private:
    // The flag is stored before shows() is read, so the property and the next paint agree. Losing
    // the focus does not pass through here: the owners clear the property in their focusOutEvent.
    void set(bool byPointer) {
        byPointer_ = byPointer;
        owner_.setProperty("quorvelFocusRing", shows());
        owner_.update();
    }

    QWidget& owner_;
    bool byPointer_ = false;
};

// One section or kind row; it paints its badge, its title and, when hovered
// without the pill, the hover fill. The pill is the sidebar's.
class SidebarRowButton final : public QAbstractButton {
public:
    SidebarRowButton(AppSidebar& sidebar, const AppSidebarRow& row, QWidget* parent)
        : QAbstractButton(parent), sidebar_(sidebar), row_(row), hoverMotion_(new QVariantAnimation(this)) {
        // The check mark mirrors the selection for assistive tools and other readers of the
        // button's state; the painting below asks the model instead.
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(QString::fromStdString(row.accessibilityLabel));
        setText(QString::fromStdString(row.title));
        setCursor(Qt::PointingHandCursor);
        hoverMotion_->setDuration(static_cast<int>(shellkit::Motion::fast * 1000));
        hoverMotion_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(hoverMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            hover_ = value.toReal();
            update();
        });
        // The model must change before refresh(), which reads the selection back from it. The
        // window's observer may call refresh() for the same change too; the second call finds the
        // pill already heading for that row and leaves the glide alone.
        connect(this, &QAbstractButton::clicked, this, [this] {
            sidebar_.model().activate(row_);
            sidebar_.refresh();
        });
    }

    const AppSidebarRow& row() const noexcept { return row_; }
    bool isCategory() const noexcept { return row_.kind == AppSidebarRow::Kind::category; }

    // The height follows the theme's font but never falls below the badge plus its padding: a kind
    // row is at least 24 + 16 = 40 px and a section row 28 + 24 = 52 px. With text 30 px high they
    // grow to 46 and 54. Since the theme decides this, setTheme() has to announce new geometry.
    QSize sizeHint() const override {
        const auto& theme = sidebar_.theme();
        const QFont font = theme.font(isCategory() ? Typography::subheadline : Typography::bodySemibold);
        const int text = QFontMetrics(font).height();
        return isCategory() ? QSize(200, std::max(24, text) + 16) : QSize(200, std::max(28, text) + 24);
    }

    void refresh() {
        const bool selected = sidebar_.model().isSelected(row_);
        if (isChecked() != selected) {
            // Bringing the check mark into line is not a user's action, so no toggled signal goes
            // out for it.
            const QSignalBlocker blocker(this);
            setChecked(selected);
        }
        // Repaints even when the check mark stays the same, since the title's and badge's colours
        // and the hover fill also depend on the model.
        update();
    }

protected:
    // The selection decides the check mark, never a click by itself.
    void nextCheckState() override {}

    void focusInEvent(QFocusEvent* event) override {
        ring_.focusIn(event->reason());
        QAbstractButton::focusInEvent(event);
    }
    // Clears just the property: shows() is already false without the focus, and the next focus-in
    // sets the pointer flag anew.
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        setProperty("quorvelFocusRing", false);
    }
    void mousePressEvent(QMouseEvent* event) override {
        ring_.pointerPressed();
        QAbstractButton::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        ring_.keyPressed();
        QAbstractButton::keyPressEvent(event);
    }

    // The model learns of the hover at once, while the fill fades in over the following frames.
    // leaveEvent must undo both, or the model would not hear that the pointer has gone.
    void enterEvent(QEnterEvent* event) override {
        sidebar_.model().hover(row_, true);
        animateHover(1);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        sidebar_.model().hover(row_, false);
        animateHover(0);
        QAbstractButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        const auto& theme = sidebar_.theme();
        auto& model = sidebar_.model();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = rect();
        // hover_ stays above 0 while the fill fades out, so the row is still painted for a moment
        // after the pointer has left. A row that shows the pill gets no fill, or the two tints
        // would add up.
        if (!model.showsPill(row_) && hover_ > 0) {
            QPainterPath shape;
            shape.addRoundedRect(area, 16, 16);
            painter.setOpacity(hover_);
            painter.fillPath(shape, theme.color(Colors::surfaceHover));
            // The opacity applies to everything painted later, so it goes back to 1 before the
            // ring, badge and title are drawn.
            painter.setOpacity(1);
        }
        if (ring_.shows()) {
            QPen focus(theme.color(Colors::accent, 0.6));
            focus.setWidthF(1.5);
            painter.setPen(focus);
            painter.setBrush(Qt::NoBrush);
            // The 1.5 px stroke runs 0.75 px to either side of its path; the inset of 1 px keeps
            // it from being cut at the widget's edge, and the radius shrinks from 16 to 15 to
            // match.
            painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 15, 15);
        }
        const bool selected = model.isSelected(row_);
        if (isCategory()) {
            const QRectF badge(32, area.center().y() - 12, 24, 24);
            paintBadge(painter, badge, row_.symbol, tintColor(theme, row_.tint), 7.68, 11.52 * 1.25);
            painter.setFont(theme.font(Typography::subheadline));
            painter.setPen(selected ? theme.color(Colors::textPrimary) : theme.color(Colors::textSecondary));
            // The title starts 32 + 24 + 8 = 64 px in, past the indented badge and its gap. The
            // section rows below use 12 + 28 + 12 = 52, so kinds sit visibly under their section.
            painter.drawText(area.adjusted(32 + 24 + 8, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             QString::fromStdString(row_.title));
            return;
        }
        const QRectF badge(12, area.center().y() - 14, 28, 28);
        const QColor badgeColor =
            model.badgeUsesAccent(row_) ? theme.color(Colors::accent) : theme.color(Colors::textSecondary);
        paintBadge(painter, badge, row_.symbol, badgeColor, 8.96, 13.44 * 1.25);
        painter.setFont(theme.font(Typography::bodySemibold));
        painter.setPen(theme.color(Colors::textPrimary));
        painter.drawText(area.adjusted(12 + 28 + 12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromStdString(row_.title));
    }

private:
    // Starts from the present value, so a pointer that leaves at hover_ = 0.6 fades from 0.6 to 0
    // with no jump. The stop() comes first because start() does nothing on a running animation.
    void animateHover(qreal to) {
        hoverMotion_->stop();
        hoverMotion_->setStartValue(hover_);
        hoverMotion_->setEndValue(to);
        hoverMotion_->start();
    }

    AppSidebar& sidebar_;
    AppSidebarRow row_;
    QVariantAnimation* hoverMotion_;
    qreal hover_ = 0;
    KeyboardFocusRing ring_{*this};
};

namespace {

// A footer button: the badge and, for Settings, its title.
class FooterButton final : public QAbstractButton {
public:
    FooterButton(const AppSidebar& sidebar, std::string_view symbol, bool accent, QString title,
                 QWidget* parent)
        : QAbstractButton(parent), sidebar_(sidebar), symbol_(symbol), accent_(accent) {
        setText(std::move(title));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // Empty text is what marks the button as badge-only; paintEvent tests the same thing. That
    // form is 44 px wide, and both share the 52 px height of a section row at its smallest.
    QSize sizeHint() const override { return text().isEmpty() ? QSize(28 + 16, 52) : QSize(200, 52); }

protected:
    void focusInEvent(QFocusEvent* event) override {
        ring_.focusIn(event->reason());
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        setProperty("quorvelFocusRing", false);
    }
    void mousePressEvent(QMouseEvent* event) override {
        ring_.pointerPressed();
        QAbstractButton::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        ring_.keyPressed();
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        const auto& theme = sidebar_.theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = rect();
        if (ring_.shows()) {
            QPen focus(theme.color(Colors::accent, 0.6));
            focus.setWidthF(1.5);
            painter.setPen(focus);
            painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 15, 15);
        }
        // 8 px centres the 28 px badge in the 44 px of the badge-only form; with a title, the
        // badge lines up with the section rows' at 12.
        const qreal left = text().isEmpty() ? 8 : 12;
        const QRectF badge(left, area.center().y() - 14, 28, 28);
        paintBadge(painter, badge, symbol_,
                   accent_ ? theme.color(Colors::accent) : theme.color(Colors::textSecondary), 8.96,
                   13.44 * 1.25);
        if (!text().isEmpty()) {
            painter.setFont(theme.font(Typography::bodySemibold));
            painter.setPen(theme.color(Colors::textPrimary));
            painter.drawText(area.adjusted(left + 28 + 12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             text());
        }
    }

private:
    const AppSidebar& sidebar_;
    // A view, not a copy: the characters must outlive the button. The sidebar passes constants of
    // the model class.
    std::string_view symbol_;
    bool accent_;
    KeyboardFocusRing ring_{*this};
};

// A line one pixel high whose colour is looked up at each paint, so a new theme needs nothing more
// than a repaint.
class Divider final : public QWidget {
public:
    explicit Divider(const AppSidebar& sidebar, QWidget* parent) : QWidget(parent), sidebar_(sidebar) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), sidebar_.theme().color(Colors::separator));
    }

private:
    const AppSidebar& sidebar_;
};

} // namespace

// The scrolled column of rows; it paints the kinds' group and the pill
// behind them.
class AppSidebar::RowsView final : public QWidget {
public:
    // It has no parent at first; the scroll area takes ownership of it in setWidget().
    explicit RowsView(AppSidebar& sidebar) : QWidget(nullptr), sidebar_(sidebar) {}

protected:
    // A parent paints before its children, so the group and the pill land behind the row buttons.
    // Both rectangles are in this widget's coordinates: the group is a direct child, and
    // targetRect() maps the rows to here.
    void paintEvent(QPaintEvent*) override {
        const auto& theme = sidebar_.theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Stays null when the model lists no kind rows.
        if (sidebar_.categoryGroup_ != nullptr) {
            QPainterPath group;
            group.addRoundedRect(QRectF(sidebar_.categoryGroup_->geometry()), 16, 16);
            painter.fillPath(group, theme.color(Colors::controlFill, 0.38));
        }
        const QRectF pill = sidebar_.pill_;
        // Empty until the pill is first placed on a laid-out row.
        if (pill.isEmpty()) {
            return;
        }
        QPainterPath shape;
        shape.addRoundedRect(pill, 16, 16);
        painter.fillPath(shape, theme.color(Colors::accent, 0.12));
        QPen stroke(theme.color(Colors::accent, 0.42));
        stroke.setWidthF(1);
        painter.strokePath(shape, stroke);
    }

private:
    AppSidebar& sidebar_;
};

// Rows are added to rows_ in the model's order, whether or not they sit in the kinds' group,
// because pillRow() and rowButton() index into it. setTheme() and refresh() come last: the first
// looks up the title and scroll area made here, the second needs the rows and the update button.
AppSidebar::AppSidebar(AppSidebarModel& model, ShellTheme theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme), pillMotion_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("appSidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(0, space::lg));
    column->setSpacing(space::xs);

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(space::lg, 0, space::lg, space::lg);
    headerRow->setSpacing(space::md);
    auto* icon = new QLabel(header_);
    icon->setPixmap(ShellSymbols::applicationIcon(52, devicePixelRatioF()));
    icon->setFixedSize(52, 52);
    icon->setAccessibleName(QString());
    auto* name = new QLabel(QStringLiteral("Quorvel"), header_);
    // No member holds this label: setTheme() finds it by this name, so the two must change
    // together.
    name->setObjectName(QStringLiteral("sidebarTitle"));
    name->setTextFormat(Qt::PlainText);
    headerRow->addWidget(icon);
    headerRow->addWidget(name);
    headerRow->addStretch();
    column->addWidget(header_);

    auto* topDivider = new Divider(*this, this);
    auto* topDividerRow = new QHBoxLayout();
    topDividerRow->setContentsMargins(space::lg, 0, space::lg, space::lg);
    topDividerRow->addWidget(topDivider);
    column->addLayout(topDividerRow);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Stretches the rows to the viewport's width. With the horizontal bar turned off, anything
    // wider could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsView_ = new RowsView(*this);
    rowsView_->setAutoFillBackground(false);
    auto* rowsColumn = new QVBoxLayout(rowsView_);
    rowsColumn->setContentsMargins(space::margins(space::sm, 0));
    rowsColumn->setSpacing(space::xs);
    QVBoxLayout* groupColumn = nullptr;
    for (const auto& row : AppSidebarModel::rows()) {
        if (row.kind == AppSidebarRow::Kind::category) {
            // The first kind row creates the group and all later ones join it, so there is one
            // group, standing where the first kind row comes in the list.
            if (groupColumn == nullptr) {
                categoryGroup_ = new QWidget(rowsView_);
                groupColumn = new QVBoxLayout(categoryGroup_);
                groupColumn->setContentsMargins(space::margins(space::sm));
                groupColumn->setSpacing(space::xs);
                rowsColumn->addWidget(categoryGroup_);
                // The column already puts xs between widgets, so the spacer adds only the rest and
                // the gap comes to lg in total.
                rowsColumn->addSpacing(space::lg - space::xs);
            }
            auto* button = new SidebarRowButton(*this, row, categoryGroup_);
            // Lets the sidebar take Up and Down before QAbstractButton uses them to move the focus
            // among its siblings, and tells it when layout moves or resizes the row.
            button->installEventFilter(this);
            groupColumn->addWidget(button);
            rows_.push_back(button);
            continue;
        }
        auto* button = new SidebarRowButton(*this, row, rowsView_);
        button->installEventFilter(this);
        rowsColumn->addWidget(button);
        rows_.push_back(button);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    rowsColumn->addStretch();
    scroll->setWidget(rowsView_);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* bottomDivider = new Divider(*this, this);
    auto* bottomDividerRow = new QHBoxLayout();
    bottomDividerRow->setContentsMargins(space::lg, 0, space::lg, space::xs);
    bottomDividerRow->addWidget(bottomDivider);
    column->addLayout(bottomDividerRow);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(space::margins(space::sm, 0));
    footer->setSpacing(space::sm);
    settings_ = new FooterButton(*this, AppSidebarModel::settingsSymbol, false,
                                 QString::fromUtf8(AppSidebarModel::settingsTitle.data()), this);
    settings_->setAccessibleName(QStringLiteral("Settings"));
    connect(settings_, &QAbstractButton::clicked, this, [this] { model_.openSettings(); });
    update_ = new FooterButton(*this, AppSidebarModel::updateSymbol, true, QString(), this);
    // This button has no text, so its meaning reaches the user only through this name and the
    // tooltip.
    update_->setAccessibleName(QString::fromUtf8(AppSidebarModel::updateLabel.data()));
    update_->setToolTip(QString::fromUtf8(AppSidebarModel::updateLabel.data()));
    connect(update_, &QAbstractButton::clicked, this, [this] { model_.startUpdate(); });
    // Settings takes all the spare width, including the update button's share while refresh()
    // keeps that one hidden.
    footer->addWidget(settings_, 1);
    footer->addWidget(update_);
    column->addLayout(footer);

    // springProgress() turns progress into seconds with the same springSpan, so half way is 300 ms
    // in both. Change the span in one place only and the spring plays at the wrong speed.
    pillMotion_->setDuration(static_cast<int>(springSpan * 1000));
    QEasingCurve spring;
    spring.setCustomType(springProgress);
    pillMotion_->setEasingCurve(spring);
    // pill_ is where the pill stands now, not where it is going; refresh() starts the next glide
    // from it.
    connect(pillMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pill_ = value.toRectF();
        rowsView_->update();
    });
    setTheme(theme);
    refresh();
}

// Most drawing here asks theme() at paint time. Only what keeps its own copy of a font or colour
// has to be told: the title label and the scroll bar's style sheet.
void AppSidebar::setTheme(ShellTheme theme) {
    theme_ = theme;
    if (auto* title = findChild<QLabel*>(QStringLiteral("sidebarTitle"))) {
        title->setFont(theme_.font(Typography::title2Semibold));
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, theme_.color(Colors::textPrimary));
        title->setPalette(palette);
    }
    for (auto* row : rows_) {
        // The layout caches size hints, and these depend on the font just changed. The moves and
        // resizes that follow pass through eventFilter(), which puts the pill back on its row.
        row->updateGeometry();
    }
    // A slim bar over the rows' edge, shown only while they overflow.
    const QColor handle = theme_.color(Colors::textSecondary, 0.45);
    if (auto* scroll = findChild<QScrollArea*>()) {
        scroll->verticalScrollBar()->setStyleSheet(
            QStringLiteral(
                "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
                "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                .arg(QStringLiteral("rgba(%1, %2, %3, %4)")
                         .arg(handle.red())
                         .arg(handle.green())
                         .arg(handle.blue())
                         .arg(handle.alpha())));
    }
    update();
}

// Kind rows sit one level deeper than section rows, so their own position would not do: a row at
// (8, 8) in a group at (8, 120) comes out at (16, 128). at() throws if the model names a row that
// the sidebar does not have.
QRectF AppSidebar::targetRect() const {
    const auto* row = rows_.at(model_.pillRow());
    return QRectF(QRect(row->mapTo(rowsView_, QPoint(0, 0)), row->size()));
}

// Test hook: tests press a sidebar row.
QAbstractButton* AppSidebar::rowButton(std::size_t index) const {
    return rows_.at(index);
}

// Test hook: tests read where the selection pill is heading.
QRectF AppSidebar::pillTarget() const {
    return targetRect();
}

void AppSidebar::refresh() {
    for (auto* row : rows_) {
        row->refresh();
    }
    update_->setVisible(model_.showsUpdateButton());
    const QRectF target = targetRect();
    // The pill jumps when there is nothing to glide from or nobody to see it: before its first
    // placing, while hidden, or with reduce motion. While hidden placed_ stays false here, so no
    // glide starts from a spot the user has not seen.
    if (!placed_ || reduceMotion_ || !isVisible() || pill_.isEmpty()) {
        pillMotion_->stop();
        pill_ = target;
        placed_ = isVisible();
        rowsView_->update();
        return;
    }
    // Nothing to do when the pill is there or on its way. Without the second test, a repeated
    // refresh() for one click would restart the spring halfway.
    if (target == pill_ ||
        (pillMotion_->state() == QAbstractAnimation::Running && pillMotion_->endValue() == target)) {
        return;
    }
    pillMotion_->stop();
    // Sets out from the pill's present spot: if it is at y = 30 on its way to 56 when the
    // selection moves to 112, the new glide runs from 30 to 112.
    pillMotion_->setStartValue(pill_);
    pillMotion_->setEndValue(target);
    pillMotion_->start();
}

bool AppSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is ignored because arrow keys may carry it; with Shift, Ctrl or another
        // modifier the key goes on to the button.
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            model_.moveSelection(key->key() == Qt::Key_Down ? 1 : -1);
            refresh();
            // The focus follows the selection, and the Tab reason makes the new row show its focus
            // ring. Returning true keeps the old row's button from handling the same key again.
            rows_.at(model_.pillRow())->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show) {
        // Layout moved the rows: the pill stays on its row without gliding.
        if (pillMotion_->state() != QAbstractAnimation::Running) {
            pill_ = targetRect();
            placed_ = true;
            rowsView_->update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AppSidebar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theme_.color(Colors::background));
}

} // namespace quorvel
