/*
 * Builds the setup guide's dialog out of a welcome page and a step layout, and keeps both in line
 * with one FirstRunSetupScreen, the model that holds the current step, the statuses and whether an
 * action is running. A press on a button, switch or step row calls the model; the model reports a
 * change, and render() then sets the widgets from what it says. The builders only create widgets
 * and store the pointers that render() uses, so the constructor runs them all before it connects
 * the change callback. Leaving goes through the model's two end callbacks to reject() or
 * finished(), which share the ended_ flag so that one outcome is reported.
 */
#include "KeysteadUI/FirstRunSetup/Widgets/FirstRunSetupView.hpp"

#include "KeysteadUI/FirstRunSetup/Widgets/GlobalAgentRulesSettingsRows.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <tuple>

namespace quorvel {

namespace first_run_view {

// The log is a function-local static, so it is constructed on the first call and then shared by
// later ones.
const platform::Log& guideLog() {
    static const platform::Log log("FirstRunSetup");
    return log;
}

// Passes the length along with the pointer, because a string_view need not end in a zero byte.
QString qtext(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Wrapping is on for each label made here, so a label's height depends on the width its layout
// gives it. Text with at least one backtick is switched to rich text and replaced by its code-span
// form; other text keeps the format makeLabel gave it. A caller that later uses setText() skips
// this conversion, so backticks in such text stay as typed.
QLabel* guideLabel(std::string_view value, const FontToken& font, ColorToken color, QWidget* parent) {
    auto* made = makeLabel(std::string(value), font, color, parent);
    made->setWordWrap(true);
    if (value.find('`') != std::string_view::npos) {
        made->setTextFormat(Qt::RichText);
        // The guide's texts mark what a person types with backticks.
        made->setText(withCodeSpans(qtext(value)));
    }
    return made;
}

// Changes one role in a copy of the label's palette and sets the copy back, so the other colours
// stay as they were. It is used for colours that are worked out at run time and for status texts
// whose colour changes.
void recolor(QLabel& target, QColor color) {
    QPalette palette = target.palette();
    palette.setColor(QPalette::WindowText, color);
    target.setPalette(palette);
}

// The symbol becomes a pixmap in the theme's colour at the time of the call, so it does not follow
// a later change of theme by itself. The label's device pixel ratio is passed on so that the
// symbol is rendered for the screen's density.
QLabel* symbol(std::string_view name, ColorToken color, int size, QWidget* parent) {
    auto* made = new QLabel(parent);
    made->setPixmap(symbols::pixmap(name, KitTheme::current().color(color), size, made->devicePixelRatioF()));
    made->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return made;
}

// Every card of the guide: the surface colour, rounded.
class Card : public QWidget {
public:
    // This class is left open for inheritance because FirstRunStatusRow takes its painting from
    // it.
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    // The colour is looked up at each paint, not stored, so a repaint is enough to show another
    // surface colour. The pen is off; otherwise an outline would be drawn round the card.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitTheme::current().color(DesignSystem::Colors::surface));
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

// Lays out a symbol on the left with the title over the detail on its right. The card is a child
// of the parent given, and the caller still has to put it in a layout.
QWidget* infoCard(std::string_view systemName, std::string_view title, std::string_view detail,
                  QWidget* parent) {
    auto* card = new Card(parent);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(space::margins(space::md));
    row->setSpacing(space::md);
    auto* icon = symbol(systemName, DesignSystem::Colors::accent, 18, card);
    // The symbol is 18 points but its label is always 24 wide, so the text of stacked cards starts
    // at the same x whatever the shape of the symbol.
    icon->setFixedWidth(24);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(space::xs);
    column->addWidget(guideLabel(title, Typography::bodyMedium, DesignSystem::Colors::textPrimary, card));
    column->addWidget(guideLabel(detail, Typography::caption, DesignSystem::Colors::textSecondary, card));
    row->addLayout(column, 1);
    return card;
}

// The three parts of a command card in the caller's column: the title, the
// detail, and the command with its copy button.
void addCommandCard(QVBoxLayout& into, std::string_view title, std::string_view detail,
                    std::string_view command, QWidget* parent) {
    auto* column = new QVBoxLayout();
    column->setSpacing(space::sm);
    column->addWidget(guideLabel(title, Typography::bodyMedium, DesignSystem::Colors::textPrimary, parent));
    column->addWidget(guideLabel(detail, Typography::caption, DesignSystem::Colors::textSecondary, parent));
    auto* card = new Card(parent);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(space::margins(space::md));
    row->setSpacing(space::sm);
    auto* shown = guideLabel(command, Typography::monoBody, DesignSystem::Colors::textPrimary, card);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setObjectName(QStringLiteral("command"));
    row->addWidget(shown, 1, Qt::AlignTop);
    auto* copy = new HoverGlassButton("doc.on.doc", QString(), card);
    copy->setIconOnly(true);
    copy->setFontToken(Typography::caption);
    copy->setToolTip(QStringLiteral("Copy command"));
    copy->setAccessibleName(QStringLiteral("Copy ") + qtext(title) + QStringLiteral(" command"));
    copy->setObjectName(QStringLiteral("copyCommand"));
    // The command is copied into the lambda because the string_view parameter may not outlive this
    // call, while the button does. The copied value is the command as passed in, not the label's
    // text, which guideLabel may have turned into rich text.
    QObject::connect(copy, &QAbstractButton::clicked, copy, [value = std::string(command)] {
        ClipboardManager clipboard;
        clipboard.copy(value, false);
    });
    row->addWidget(copy, 0, Qt::AlignTop);
    column->addWidget(card);
    // Adding the column to the caller's layout also moves its labels and card under the widget
    // that layout belongs to. This is why a command card added to a disclosure's contentLayout()
    // is hidden with the group, although its parts were created as children of the page.
    into.addLayout(column);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // HexArgb writes the alpha first, so black at alpha 128 becomes #80000000, a form Qt style
    // sheets read. The plain name() would drop the alpha and draw a translucent separator as
    // solid.
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;")
            .arg(KitTheme::current().color(DesignSystem::Colors::separator).name(QColor::HexArgb)));
    return line;
}

// A page whose content scrolls above its fixed row of buttons.
struct ScrollingPage {
    // The three pointers only give access to parts of one widget tree. The page belongs to its Qt
    // parent and the two layouts belong to the page's tree, so a copy of this struct owns nothing
    // and needs no cleanup.
    QWidget* page;
    QVBoxLayout* content;
    QHBoxLayout* buttons;
};

// Puts a scroll area, which takes all spare height, above a row of buttons, so the buttons stay in
// view however long the content is. The caller fills content and buttons and adds the page to a
// stack itself.
ScrollingPage scrollingPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::md);
    auto* scroll = new QScrollArea(page);
    // The inner widget follows the viewport's width, so wrapped labels break to fit it. With the
    // horizontal bar switched off, content wider than the viewport could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inner = new QWidget(scroll);
    inner->setAutoFillBackground(false);
    auto* content = new QVBoxLayout(inner);
    // The right margin leaves a gap between the content and the vertical scroll bar when that
    // appears.
    content->setContentsMargins(0, 0, space::sm, 0);
    content->setSpacing(space::md);
    content->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The inner widget already has its layout here. Qt asks for that order: a layout added after
    // setWidget() can leave the content invisible.
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout();
    column->addLayout(buttons);
    return {page, content, buttons};
}

} // namespace first_run_view

using namespace first_run_view;

// A step's status as a card: the check mark in the success colour when
// ready, the warning colour otherwise.
class FirstRunStatusRow final : public Card {
public:
    explicit FirstRunStatusRow(QWidget* parent) : Card(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(space::margins(space::md));
        row->setSpacing(space::sm);
        icon_ = new QLabel(this);
        icon_->setAlignment(Qt::AlignTop);
        row->addWidget(icon_, 0, Qt::AlignTop);
        text_ = guideLabel("", Typography::caption, DesignSystem::Colors::warning, this);
        text_->setObjectName(QStringLiteral("statusText"));
        row->addWidget(text_, 1);
        // An explicit hide keeps the row hidden when its page is shown; otherwise an empty card
        // would be seen until the first status arrives.
        hide();
    }

    // Takes the place of QWidget::show() for this type: the name is hidden by C++ lookup, so a
    // call without an argument on a FirstRunStatusRow does not compile. Without a status the card
    // disappears and the icon and text keep their last values, so text() may still return an old
    // message while the row is hidden. With a status, one colour is chosen from isReady and used
    // for both icon and text.
    void show(const std::optional<FirstRunSetupStepStatus>& status) {
        setVisible(status.has_value());
        if (!status) {
            return;
        }
        const ColorToken color =
            status->isReady ? DesignSystem::Colors::success : DesignSystem::Colors::warning;
        icon_->setPixmap(symbols::pixmap(status->isReady ? "checkmark.circle.fill" : "exclamationmark.circle",
                                         KitTheme::current().color(color), 14, devicePixelRatioF()));
        text_->setText(QString::fromStdString(status->message));
        recolor(*text_, KitTheme::current().color(color));
    }
    QLabel* text() const noexcept { return text_; }

private:
    QLabel* icon_;
    QLabel* text_;
};

// A guide disclosure group: its title with a chevron, then its content,
// 8 points below, while open.
class FirstRunDisclosure final : public QWidget {
public:
    FirstRunDisclosure(std::string_view title, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(space::sm);
        toggle_ = new HoverGlassButton("chevron.right", qtext(title), this);
        toggle_->setShowsBackground(false);
        toggle_->setFontToken(Typography::bodyMedium);
        toggle_->setForeground(DesignSystem::Colors::textPrimary);
        toggle_->setObjectName(QStringLiteral("disclosure"));
        column->addWidget(toggle_, 0, Qt::AlignLeft);
        content_ = new QWidget(this);
        layout_ = new QVBoxLayout(content_);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(space::md);
        column->addWidget(content_);
        // A press asks for the opposite of open_, and setOpen() then changes the flag, the content
        // and the chevron together. Other code should use setOpen() too, since showing the content
        // directly would leave the chevron and the flag behind.
        connect(toggle_, &QAbstractButton::clicked, this, [this] { setOpen(!open_); });
        // This has to follow the creation of toggle_ and content_, because setOpen() uses both. It
        // also gives the content its hidden state, which the initial value of open_ alone would
        // not do.
        setOpen(false);
    }
    void setOpen(bool open) {
        open_ = open;
        content_->setVisible(open);
        toggle_->setSystemName(open ? "chevron.down" : "chevron.right");
    }
    bool isOpen() const noexcept { return open_; }
    QAbstractButton* toggle() const noexcept { return toggle_; }
    QWidget* content() const noexcept { return content_; }
    // Widgets added to this layout become children of content_, and so open and close with the
    // group.
    QVBoxLayout* contentLayout() const noexcept { return layout_; }

private:
    HoverGlassButton* toggle_;
    QWidget* content_;
    QVBoxLayout* layout_;
    bool open_ = false;
};

namespace first_run_view {

// A row of the step list: its icon and title, on the accent tint when it is
// the step on screen.
class StepRow final : public QAbstractButton {
public:
    StepRow(FirstRunSetupStep step, QWidget* parent) : QAbstractButton(parent), step_(step) {
        setText(qtext(firstRunSetupStepTitle(step)));
        setAccessibleName(text());
        setObjectName(QString::fromUtf8(firstRunSetupStepID(step).data()));
        // Rows do not take the keyboard focus, so pressing one leaves it with the step's controls,
        // where render() puts it.
        setFocusPolicy(Qt::NoFocus);
    }
    // Stores what the next paint needs and asks for that paint. It is called for each row in each
    // render(), so it must stay cheap.
    void present(FirstRunStepIcon icon, bool current) {
        icon_ = icon;
        current_ = current;
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(KitTheme::current().font(Typography::caption));
        // The row is as tall as the larger of 22 and the caption font's line, plus the padding
        // above and below. A line height of 15 therefore gives 22 + 2 * space::xs, and one of 30
        // gives 30 + 2 * space::xs, so large fonts are not cut off.
        return {218, std::max(22, metrics.height()) + 2 * space::xs};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = KitTheme::current();
        if (current_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.color(DesignSystem::Colors::accent, 0.12));
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        // The icon gets a slot 22 wide and 16 high, centred vertically: in a row 30 high it starts
        // at y = 7. Taking 3 from each side leaves a square of 16 by 16 for the symbol.
        const QRectF iconArea(space::sm, (height() - 16) / 2.0, 22, 16);
        symbols::paint(painter, iconArea.adjusted(3, 0, -3, 0), icon_.systemName, theme.color(icon_.color));
        painter.setFont(theme.font(Typography::caption));
        painter.setPen(
            theme.color(current_ ? DesignSystem::Colors::textPrimary : DesignSystem::Colors::textSecondary));
        // The text starts after the left padding, the 22-wide icon slot and one more gap. Its
        // width leaves out those 22 and three gaps, so it ends one space::sm before the right
        // edge; a change to the slot's width has to be made in both places.
        painter.drawText(QRectF(space::sm + 22 + space::sm, 0, width() - 22 - 3 * space::sm, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    FirstRunSetupStep step_;
    FirstRunStepIcon icon_{"circle", DesignSystem::Colors::textSecondary};
    bool current_ = false;
};

// The welcome page: plain text colour on the background colour.
class WelcomePage final : public QWidget {
public:
    explicit WelcomePage(QWidget* parent) : QWidget(parent) {}
    // The colour is painted by paintEvent() rather than taken from the palette, so a change needs
    // the update() here to become visible.
    void setBackground(QColor color) {
        background_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), background_);
    }

private:
    QColor background_ = Qt::white;
};

// The welcome button: a capsule in the text colour under the background
// colour's title.
class WelcomeButton final : public QPushButton {
public:
    WelcomeButton(QColor fill, QColor foreground, QWidget* parent)
        : QPushButton(qtext(FirstRunWelcomePresentation::primaryActionTitle), parent), fill_(fill),
          foreground_(foreground) {
        setAccessibleName(qtext(FirstRunWelcomePresentation::primaryActionTitle));
        KitTheme::current().applyFont(*this, Typography::bodyMedium);
        setCursor(Qt::PointingHandCursor);
    }
    // Only the painting changes here. Whether the button can be pressed is set apart from this, by
    // setEnabled() in render().
    void setRunning(bool running) {
        running_ = running;
        update();
    }
    // Adds up the text, a gap, the 16-wide arrow and space::xxl on both sides. paintEvent()
    // centres the same text, gap and arrow, so at this size its left edge comes out at exactly
    // space::xxl. The two sums must change together.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + space::sm + 16 + 2 * space::xxl,
                metrics.height() + 2 * space::md};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // render() disables the button while an action runs, so isEnabled() alone would fade it
        // then. The running_ test keeps the full fill during an action, and the alpha of 120 is
        // left for a button that is disabled for another reason.
        painter.setBrush(isEnabled() || running_ ? fill_
                                                 : QColor(fill_.red(), fill_.green(), fill_.blue(), 120));
        // A corner radius of half the height makes both ends round, whatever the font's size.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        if (running_) {
            symbols::paint(painter, QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), "arrow.clockwise",
                           foreground_);
            return;
        }
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        const double left = (width() - textWidth - space::sm - 16) / 2.0;
        painter.setPen(foreground_);
        painter.setFont(font());
        painter.drawText(QRectF(left, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        symbols::paint(painter, QRectF(left + textWidth + space::sm, height() / 2.0 - 8, 16, 16),
                       "arrow.forward", foreground_);
    }

private:
    QColor fill_;
    QColor foreground_;
    bool running_ = false;
};

// Returns white for the white token and black for any other, so an added token would show as black
// until it gets a case here.
QColor welcomeColor(FirstRunWelcomeColorToken token) {
    return token == FirstRunWelcomeColorToken::white ? QColor(Qt::white) : QColor(Qt::black);
}

// A button whose title gives way to a progress mark while an action runs.
void presentRunning(QPushButton& button, bool running, std::string_view title, std::string_view systemName) {
    auto* kit = dynamic_cast<KitButton*>(&button);
    button.setText(running ? QString() : qtext(title));
    button.setAccessibleName(qtext(title));
    if (kit != nullptr) {
        kit->setSystemName(std::string(running ? "arrow.clockwise" : systemName));
    }
}

} // namespace first_run_view

FirstRunSetupView::FirstRunSetupView(FirstRunSetupMode mode, FirstRunSetupActions actions,
                                     FirstRunMCPAccessSwitch mcpAccess, std::function<void()> onExit,
                                     std::function<void()> onComplete, QWidget* parent)
    : QDialog(parent), onExit_(std::move(onExit)), onComplete_(std::move(onComplete)),
      runAgentRules_(actions.runGlobalAgentRules), hasSystemTray_(actions.hasSystemTray) {
    // The model is created in the body because actions is moved into it here. The initialiser list
    // has already copied runGlobalAgentRules and hasSystemTray out of it, and those copies must be
    // taken before the move. The two lambdas are how the model ends the dialog: one leads to
    // reject(), the other to finished().
    model_ = std::make_unique<FirstRunSetupScreen>(
        mode, std::move(actions), std::move(mcpAccess), [this] { reject(); }, [this] { finished(); });
    // Starting with the model's own step means the first render() sees no change of step and skips
    // the work done on entering a page, which the builders have just done.
    shownStep_ = model_->currentStep();
    setWindowTitle(qtext(FirstRunWelcomePresentation::primaryActionTitle));
    setObjectName(QStringLiteral("firstRunSetup"));
    setWindowModality(Qt::WindowModal);
    setPalette(KitTheme::current().palette());
    setAutoFillBackground(true);
    setFixedSize(900, 620);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    frame_ = new QStackedWidget(this);
    // The order of these two builders decides which footer buttons go into which members;
    // buildNavigationFooter() explains how.
    welcomePage_ = buildWelcomePage();
    stepLayout_ = buildStepLayout();
    frame_->addWidget(welcomePage_);
    frame_->addWidget(stepLayout_);
    column->addWidget(frame_);

    // The button belongs to the dialog itself and is in no layout, so it can lie over either page.
    // resizeEvent() gives it its place.
    auto* close = new HoverGlassButton("xmark", QString(), this);
    close->setIconOnly(true);
    close->setFixedContentSize(QSize(32, 32));
    close->setAccessibleName(QStringLiteral("Close Setup"));
    close->setObjectName(QStringLiteral("closeSetup"));
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QAbstractButton::clicked, this, [this] { model_->exit(); });
    close_ = close;

    // render() uses the pages, the rows and close_, so the callback is set only when all of them
    // exist. The direct call after it fills the widgets from the model's starting state, which no
    // change has reported yet.
    model_->setOnChange([this] { render(); });
    render();
}

FirstRunSetupView::~FirstRunSetupView() {
    // The callback holds this view's pointer. Clearing it first keeps a late change from calling
    // render() on a view whose members are being destroyed.
    model_->setOnChange({});
}

// Test hook: tests press a step's continue button.
QPushButton* FirstRunSetupView::continueButton(FirstRunSetupStep step) const {
    const auto found = continues_.find(step);
    return found == continues_.end() ? nullptr : found->second;
}

QWidget* FirstRunSetupView::workspaceCommands() const {
    return workspaceCommands_;
}

// Test hook: tests open the MCP details.
QWidget* FirstRunSetupView::mcpDetails() const {
    return mcpDetails_;
}

// Gives the row made for the step, or null when the step is not in the list on the left.
QAbstractButton* FirstRunSetupView::stepRow(FirstRunSetupStep step) const {
    const auto found = rows_.find(step);
    return found == rows_.end() ? nullptr : found->second;
}

// Called once for the welcome page and once for the step list, since each shows its own Back and
// Exit buttons. Both pairs are wired to the same model calls.
QWidget* FirstRunSetupView::buildNavigationFooter(QWidget* parent) {
    auto* footer = new QWidget(parent);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::sm);
    auto* back = new KitButton(QStringLiteral("Back"), "chevron.left", KitButtonStyle::secondary, footer);
    back->setObjectName(QStringLiteral("back"));
    back->setAccessibleName(QStringLiteral("Back"));
    auto* exit =
        new KitButton(QStringLiteral("Exit Setup"), "xmark.circle", KitButtonStyle::secondary, footer);
    exit->setObjectName(QStringLiteral("exitSetup"));
    exit->setAccessibleName(QStringLiteral("Exit Setup"));
    // In a QDialog a focused auto-default button takes the Return key. With this off for both
    // footer buttons, Return still goes to the step's main action even when the focus is on Back
    // or Exit.
    exit->setAutoDefault(false);
    back->setAutoDefault(false);
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(exit, 0, Qt::AlignLeft);
    connect(back, &QPushButton::clicked, this, [this] { model_->goBack(); });
    connect(exit, &QPushButton::clicked, this, [this] { model_->exit(); });
    // The first footer built fills back_ and exit_, the second the other pair. The constructor
    // builds the welcome page first, so back_ is the button on that page and welcomeBack_ the one
    // under the step list. render() sets both Back buttons alike and does not depend on which is
    // which.
    if (back_ == nullptr) {
        back_ = back;
        exit_ = exit;
    } else {
        welcomeBack_ = back;
        welcomeExit_ = exit;
    }
    return footer;
}

QWidget* FirstRunSetupView::buildWelcomePage() {
    const auto palette = FirstRunWelcomePresentation::palette(
        KitTheme::current().appearance() == Appearance::dark ? FirstRunWelcomeScheme::dark
                                                             : FirstRunWelcomeScheme::light);
    auto* page = new WelcomePage(this);
    page->setObjectName(QStringLiteral("welcomePage"));
    page->setBackground(welcomeColor(palette.background));
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(space::xxxl, 0, space::xxxl, 0);
    outer->setSpacing(space::xxl);
    // This stretch and the one after the button share the spare height equally, with equal fixed
    // spacing beside them, so the seal, texts and button stay in the middle of the room above the
    // footer.
    outer->addStretch(1);
    outer->addSpacing(space::xxxl);
    const QColor primary = welcomeColor(palette.primaryText);
    const QColor secondary = welcomeColor(palette.secondaryText);
    auto* seal = new QLabel(page);
    seal->setPixmap(symbols::pixmap("checkmark.seal.fill", primary, 48, page->devicePixelRatioF()));
    seal->setAlignment(Qt::AlignCenter);
    outer->addWidget(seal);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::md);
    const auto welcomeLabel = [page](std::string_view value, const FontToken& font, QColor color) {
        auto* made = guideLabel(value, font, DesignSystem::Colors::textPrimary, page);
        made->setAlignment(Qt::AlignHCenter);
        recolor(*made, color);
        return made;
    };
    auto* greeting =
        welcomeLabel(FirstRunWelcomePresentation::greeting, Typography::sectionHeader, QColor(secondary));
    // welcomeColor() yields only black or white, so the softer tones come from alpha: 0.56 for the
    // greeting and 0.72 for the subtitle.
    QColor faint = secondary;
    faint.setAlphaF(0.56F);
    recolor(*greeting, faint);
    texts->addWidget(greeting);
    texts->addWidget(welcomeLabel(FirstRunWelcomePresentation::productName, Typography::largeTitle, primary));
    QColor softer = secondary;
    softer.setAlphaF(0.72F);
    auto* subtitle = welcomeLabel(FirstRunWelcomePresentation::subtitle, Typography::bodyMedium, softer);
    subtitle->setFixedWidth(520);
    // The height of a wrapped label follows from its width, so the width is fixed first and the
    // height for those 520 points becomes the minimum. This keeps the centred label from being
    // given too little room for its lines. A change to the width has to be made in both calls.
    subtitle->setMinimumHeight(subtitle->heightForWidth(520));
    texts->addWidget(subtitle, 0, Qt::AlignHCenter);
    outer->addLayout(texts);
    welcome_ =
        new WelcomeButton(welcomeColor(palette.buttonBackground), welcomeColor(palette.buttonText), page);
    welcome_->setObjectName(QStringLiteral("setUpQuorvel"));
    welcome_->setDefault(true);
    connect(welcome_, &QPushButton::clicked, this, [this] { model_->startSetup(); });
    outer->addWidget(welcome_, 0, Qt::AlignHCenter);
    outer->addSpacing(space::xxxl);
    outer->addStretch(1);
    auto* footerRow = new QHBoxLayout();
    // The outer layout already insets its children by space::xxxl. The negative part cancels that
    // on the left and leaves space::md, so the footer sits near the corner while the texts keep
    // the wide margin.
    footerRow->setContentsMargins(-space::xxxl + space::md, 0, 0, space::md);
    footerRow->addWidget(buildNavigationFooter(page), 0, Qt::AlignLeft | Qt::AlignBottom);
    footerRow->addStretch();
    outer->addLayout(footerRow);
    return page;
}

QWidget* FirstRunSetupView::buildStepLayout() {
    auto* layout = new QWidget(this);
    auto* row = new QHBoxLayout(layout);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* list = new QWidget(layout);
    list->setObjectName(QStringLiteral("stepList"));
    list->setFixedWidth(250);
    list->setAutoFillBackground(true);
    QPalette listPalette = list->palette();
    listPalette.setColor(QPalette::Window,
                         KitTheme::current().color(DesignSystem::Colors::backgroundSecondary));
    list->setPalette(listPalette);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(space::margins(space::lg));
    listColumn->setSpacing(space::sm);
    auto* header = new QHBoxLayout();
    header->setSpacing(space::md);
    header->addWidget(symbol("checkmark.seal.fill", DesignSystem::Colors::accent, 22, list));
    header->addWidget(guideLabel("Setup", Typography::title3Bold, DesignSystem::Colors::textPrimary, list),
                      1);
    listColumn->addLayout(header);
    listColumn->addSpacing(space::sm);
    for (const auto step : allFirstRunSetupSteps) {
        auto* stepRow = new StepRow(step, list);
        // Whether rows can be pressed is decided once, while the list is built. Rows that do not
        // jump get no handler and no hand cursor, so they only show progress.
        if (model_->stepRowsJump()) {
            stepRow->setAccessibleDescription(QStringLiteral("Jump to this setup step"));
            stepRow->setCursor(Qt::PointingHandCursor);
            connect(stepRow, &QAbstractButton::clicked, this, [this, step] { model_->jump(step); });
        }
        rows_[step] = stepRow;
        listColumn->addWidget(stepRow);
    }
    listColumn->addStretch(1);
    listColumn->addWidget(buildNavigationFooter(list));
    row->addWidget(list);

    auto* line = new QFrame(layout);
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;")
            .arg(KitTheme::current().color(DesignSystem::Colors::separator).name(QColor::HexArgb)));
    row->addWidget(line);

    auto* pageColumn = new QWidget(layout);
    auto* column = new QVBoxLayout(pageColumn);
    column->setContentsMargins(space::margins(space::xl));
    column->setSpacing(space::lg);
    title_ = guideLabel("", Typography::title3Bold, DesignSystem::Colors::textPrimary, pageColumn);
    title_->setObjectName(QStringLiteral("stepTitle"));
    column->addWidget(title_);
    status_ = guideLabel("", Typography::caption, DesignSystem::Colors::textSecondary, pageColumn);
    status_->setObjectName(QStringLiteral("statusMessage"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(status_);
    column->addWidget(divider(pageColumn));
    pages_ = new QStackedWidget(pageColumn);
    // Each builder creates its page and fills the members that render() reads. Every step other
    // than welcome needs an entry here, because render() looks its page up with at(), which throws
    // std::out_of_range for a step without one.
    const std::pair<FirstRunSetupStep, QWidget*> built[] = {
        {FirstRunSetupStep::cliInstall, buildConnectPage()},
        {FirstRunSetupStep::sshAgent, buildSSHAgentPage()},
        {FirstRunSetupStep::mcp, buildMCPPage()},
        {FirstRunSetupStep::globalAgentRules, buildAgentRulesPage()},
        {FirstRunSetupStep::tryAgent, buildTryAgentPage()},
        {FirstRunSetupStep::workspace, buildWorkspacePage()},
        {FirstRunSetupStep::accessCenter, buildAccessCenterPage()},
        {FirstRunSetupStep::ready, buildReadyPage()},
    };
    for (const auto& [step, page] : built) {
        // The pages were created as children of the dialog. Moving them under the stack puts them
        // where only the current one is shown.
        page->setParent(pages_);
        pageOf_[step] = page;
        pages_->addWidget(page);
    }
    column->addWidget(pages_, 1);
    row->addWidget(pageColumn, 1);
    return layout;
}

QWidget* FirstRunSetupView::buildConnectPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::lg);
    column->addWidget(guideLabel(FirstRunConnectGuide::installSummary, Typography::caption,
                                 DesignSystem::Colors::textSecondary, page));
    column->addWidget(
        infoCard("terminal", FirstRunConnectGuide::cliTitle, FirstRunConnectGuide::cliUsage, page));
    cliStatus_ = new FirstRunStatusRow(page);
    cliStatus_->setObjectName(QStringLiteral("cliStatus"));
    column->addWidget(cliStatus_);
    auto* autofill = new QVBoxLayout();
    autofill->setSpacing(space::sm);
    auto* switchRow = new QHBoxLayout();
    switchRow->setSpacing(space::sm);
    autofill_ = new KitSwitch(QStringLiteral("Enable Chrome autofill"), page);
    autofill_->setObjectName(QStringLiteral("autofillSwitch"));
    switchRow->addWidget(autofill_);
    switchRow->addWidget(
        guideLabel("Enable Chrome autofill", Typography::bodyMedium, DesignSystem::Colors::textPrimary, page),
        1);
    autofill->addLayout(switchRow);
    autofill->addWidget(guideLabel("Installs Quorvel's per-user Chrome native-messaging connection.",
                                   Typography::caption, DesignSystem::Colors::textSecondary, page));
    autofillStatus_ = new FirstRunStatusRow(page);
    autofillStatus_->setObjectName(QStringLiteral("autofillStatus"));
    autofill->addWidget(autofillStatus_);
    column->addLayout(autofill);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    connect_ = new KitButton(QStringLiteral("Connect Quorvel"), "link", KitButtonStyle::primary, page);
    connect_->setObjectName(QStringLiteral("connectButton"));
    buttons->addWidget(connect_);
    column->addLayout(buttons);
    // The switch shows the stored state until the action has ended.
    connect(autofill_, &QAbstractButton::clicked, this, [this](bool checked) {
        // By the time clicked arrives, the switch has already toggled. With autofill off, a press
        // gives checked = true, this line puts the switch back to off, and the model is then asked
        // for true. The reset must come first: if it followed, it could undo a state that render()
        // had set during the call. setChecked() does not emit clicked, so the handler does not run
        // again.
        autofill_->setChecked(model_->isChromeAutofillEnabled());
        model_->applyChromeAutofill(checked);
    });
    connect(connect_, &QPushButton::clicked, this, [this] { model_->runConnectionSetup(); });
    return page;
}

QWidget* FirstRunSetupView::buildSSHAgentPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::lg);
    column->addWidget(guideLabel(FirstRunSSHAgentChoice::explanation, Typography::caption,
                                 DesignSystem::Colors::textSecondary, page));
    sshStatus_ = new FirstRunStatusRow(page);
    sshStatus_->setObjectName(QStringLiteral("sshStatus"));
    column->addWidget(sshStatus_);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    skipSSH_ = new KitButton(QStringLiteral("Skip"), "forward.fill", KitButtonStyle::secondary, page);
    skipSSH_->setObjectName(QStringLiteral("skipSSHAgent"));
    buttons->addWidget(skipSSH_);
    buttons->addStretch();
    sshAgent_ = new KitButton(QStringLiteral("Enable SSH Agent"), "key.fill", KitButtonStyle::primary, page);
    sshAgent_->setObjectName(QStringLiteral("sshAgentButton"));
    buttons->addWidget(sshAgent_);
    column->addLayout(buttons);
    connect(skipSSH_, &QPushButton::clicked, this, [this] { model_->skipSSHAgent(); });
    connect(sshAgent_, &QPushButton::clicked, this, [this] { model_->runSSHAgentSetup(); });
    return page;
}

QWidget* FirstRunSetupView::buildMCPPage() {
    // The page scrolls because the opened details can be taller than the room under the title. The
    // Skip and Continue buttons go into the fixed row and stay in view.
    auto scrolling = scrollingPage(this);
    auto* page = scrolling.page;
    auto& content = *scrolling.content;
    content.addWidget(
        guideLabel(FirstRunMCPGuide::intro, Typography::caption, DesignSystem::Colors::textSecondary, page));
    auto* controls = new QVBoxLayout();
    controls->setSpacing(space::sm);
    auto* switchRow = new QHBoxLayout();
    switchRow->setSpacing(space::sm);
    mcp_ = new KitSwitch(QStringLiteral("Allow MCP integrations"), page);
    mcp_->setObjectName(QStringLiteral("mcpSwitch"));
    switchRow->addWidget(mcp_);
    switchRow->addWidget(
        guideLabel("Allow MCP integrations", Typography::bodyMedium, DesignSystem::Colors::textPrimary, page),
        1);
    controls->addLayout(switchRow);
    controls->addWidget(guideLabel(FirstRunMCPGuide::toggleFootnote, Typography::caption,
                                   DesignSystem::Colors::textSecondary, page));
    mcpStatus_ = new FirstRunStatusRow(page);
    mcpStatus_->setObjectName(QStringLiteral("mcpStatus"));
    controls->addWidget(mcpStatus_);
    content.addLayout(controls);
    // The group keeps the cards and commands out of sight until asked for, and render() closes it
    // again each time this step is entered.
    mcpDetails_ = new FirstRunDisclosure("Details and terminal commands", page);
    auto& details = *mcpDetails_->contentLayout();
    details.addWidget(
        infoCard("server.rack", FirstRunMCPGuide::managerTitle, FirstRunMCPGuide::managerDetail, page));
    details.addWidget(infoCard("point.3.connected.trianglepath.dotted", FirstRunMCPGuide::toolsTitle,
                               FirstRunMCPGuide::toolsDetail, page));
    details.addWidget(
        infoCard("gearshape", FirstRunMCPGuide::setupTitle, FirstRunMCPGuide::setupSteps, page));
    addCommandCard(details, FirstRunMCPGuide::terminalTitle, FirstRunMCPGuide::terminalDetail,
                   FirstRunMCPGuide::terminalCommand, page);
    addCommandCard(details, FirstRunMCPGuide::clientTitle, FirstRunMCPGuide::clientDetail,
                   FirstRunMCPGuide::clientCommand, page);
    content.addWidget(mcpDetails_);
    skipMCP_ = new KitButton(QStringLiteral("Skip"), "forward.fill", KitButtonStyle::secondary, page);
    skipMCP_->setObjectName(QStringLiteral("skipMCP"));
    auto* next = new KitButton(QStringLiteral("Continue"), "arrow.forward", KitButtonStyle::primary, page);
    next->setObjectName(QStringLiteral("continue"));
    continues_[FirstRunSetupStep::mcp] = next;
    scrolling.buttons->addWidget(skipMCP_);
    scrolling.buttons->addStretch();
    scrolling.buttons->addWidget(next);
    // Unlike the autofill switch, this one is not put back first. It keeps the pressed position
    // until the next render() sets it from mcpAccessEnabled().
    connect(mcp_, &QAbstractButton::clicked, this,
            [this](bool checked) { model_->setMCPAccessEnabled(checked); });
    connect(skipMCP_, &QPushButton::clicked, this, [this] { model_->skipMCP(); });
    connect(next, &QPushButton::clicked, this, [this] { model_->finishMCPStep(); });
    return page;
}

namespace first_run_view {

// The stretch comes first, so whatever the caller added to the row before this call stays on the
// left and the new button goes to the right edge. The returned button still needs a click handler
// and an entry in continues_, which render() uses to find the step's main action.
QPushButton* continueRow(QHBoxLayout& row, const QString& title, std::string systemName, QWidget* parent) {
    row.addStretch();
    auto* button = new KitButton(title, std::move(systemName), KitButtonStyle::primary, parent);
    button->setObjectName(QStringLiteral("continue"));
    row.addWidget(button);
    return button;
}

} // namespace first_run_view

QWidget* FirstRunSetupView::buildAgentRulesPage() {
    auto scrolling = scrollingPage(this);
    auto* page = scrolling.page;
    scrolling.content->addWidget(guideLabel(FirstRunGlobalAgentRulesGuide::toggleInstructions,
                                            Typography::caption, DesignSystem::Colors::textSecondary, page));
    // This stays empty when the lookup throws. The exception is caught here so that a lack of a
    // home folder costs only this page's file lookup and does not stop the whole dialog from being
    // constructed.
    std::filesystem::path home;
    try {
        home = platform::paths::homeDirectory();
    } catch (const std::exception&) {
        // Without a home folder no rule file is found, and the tool says why.
    }
    agentRules_ = new GlobalAgentRulesSettingsRows(true, runAgentRules_, home, page);
    scrolling.content->addWidget(agentRules_);
    scrolling.content->addWidget(infoCard("checkmark.shield", "What the rules cover",
                                          FirstRunGlobalAgentRulesGuide::rulesSummary, page));
    auto* next = continueRow(*scrolling.buttons, QStringLiteral("Continue"), "arrow.forward", page);
    continues_[FirstRunSetupStep::globalAgentRules] = next;
    connect(next, &QPushButton::clicked, this, [this] { model_->finishGlobalAgentRulesStep(); });
    return page;
}

QWidget* FirstRunSetupView::buildTryAgentPage() {
    auto scrolling = scrollingPage(this);
    auto* page = scrolling.page;
    auto& content = *scrolling.content;
    content.addWidget(guideLabel(FirstRunTryAgentGuide::instructions, Typography::caption,
                                 DesignSystem::Colors::textSecondary, page));
    addCommandCard(content, FirstRunTryAgentGuide::promptTitle, FirstRunTryAgentGuide::sheetHint,
                   FirstRunTryAgentGuide::prompt, page);
    content.addWidget(infoCard("key.fill", "Ask for a missing secret",
                               FirstRunGlobalAgentRulesGuide::missingCredentialFlow, page));
    content.addWidget(infoCard("clock", "Requested secrets are temporary",
                               FirstRunGlobalAgentRulesGuide::temporaryValuesNote, page));
    auto* next = continueRow(*scrolling.buttons, QStringLiteral("Continue"), "arrow.forward", page);
    continues_[FirstRunSetupStep::tryAgent] = next;
    connect(next, &QPushButton::clicked, this, [this] { model_->finishTryAgentStep(); });
    return page;
}

QWidget* FirstRunSetupView::buildWorkspacePage() {
    auto scrolling = scrollingPage(this);
    auto* page = scrolling.page;
    auto& content = *scrolling.content;
    content.addWidget(guideLabel(FirstRunWorkspaceGuide::summary, Typography::caption,
                                 DesignSystem::Colors::textSecondary, page));
    content.addWidget(
        infoCard("macwindow", FirstRunWorkspaceGuide::appTitle, FirstRunWorkspaceGuide::appSteps, page));
    content.addWidget(infoCard("sparkles", FirstRunWorkspaceGuide::agentsTitle,
                               FirstRunWorkspaceGuide::agentsDetail, page));
    workspaceCommands_ = new FirstRunDisclosure("Terminal commands", page);
    auto& commands = *workspaceCommands_->contentLayout();
    addCommandCard(commands, FirstRunWorkspaceGuide::cliTitle, FirstRunWorkspaceGuide::cliDetail,
                   FirstRunWorkspaceGuide::cliCommand, page);
    addCommandCard(commands, FirstRunWorkspaceGuide::runTitle, FirstRunWorkspaceGuide::runDetail,
                   FirstRunWorkspaceGuide::runCommand, page);
    addCommandCard(commands, FirstRunWorkspaceGuide::environmentsTitle,
                   FirstRunWorkspaceGuide::environmentsDetail, FirstRunWorkspaceGuide::environmentsCommand,
                   page);
    addCommandCard(commands, "Agent rules", FirstRunWorkspaceGuide::agentsCLIDetail,
                   FirstRunWorkspaceGuide::agentsCommand, page);
    auto* note = new QHBoxLayout();
    note->setSpacing(space::sm);
    note->addWidget(symbol("terminal.fill", DesignSystem::Colors::textPrimary, 14, page), 0, Qt::AlignTop);
    note->addWidget(guideLabel(FirstRunWorkspaceGuide::guardedTerminalNote, Typography::caption,
                               DesignSystem::Colors::textPrimary, page),
                    1);
    commands.addLayout(note);
    content.addWidget(workspaceCommands_);
    openWorkspace_ = new KitButton(QStringLiteral("Open Workspace"), "folder.badge.gearshape",
                                   KitButtonStyle::secondary, page);
    openWorkspace_->setObjectName(QStringLiteral("openWorkspace"));
    openWorkspace_->setToolTip(QStringLiteral("Select Workspace Center, then continue this guide"));
    openWorkspace_->setAccessibleDescription(
        QStringLiteral("Selects Workspace Center and continues the setup guide"));
    // Added before continueRow() so that it stands to the left of the stretch, away from Continue.
    scrolling.buttons->addWidget(openWorkspace_);
    auto* next = continueRow(*scrolling.buttons, QStringLiteral("Continue"), "arrow.forward", page);
    continues_[FirstRunSetupStep::workspace] = next;
    connect(openWorkspace_, &QPushButton::clicked, this, [this] { model_->openWorkspaceCenter(); });
    connect(next, &QPushButton::clicked, this, [this] { model_->finishWorkspaceStep(); });
    return page;
}

QWidget* FirstRunSetupView::buildAccessCenterPage() {
    auto scrolling = scrollingPage(this);
    auto* page = scrolling.page;
    auto& content = *scrolling.content;
    content.addWidget(guideLabel(FirstRunAccessGuide::modesIntro, Typography::caption,
                                 DesignSystem::Colors::textSecondary, page));
    content.addWidget(
        infoCard("bolt.shield", "Just-in-time access (JIT)", FirstRunAccessGuide::agentMode, page));
    content.addWidget(infoCard("terminal", "Direct CLI", FirstRunAccessGuide::terminalMode, page));
    content.addWidget(
        infoCard("key.horizontal", "Automation Token", FirstRunAccessGuide::automationMode, page));
    content.addWidget(infoCard("person.crop.circle.badge.checkmark", "Review and revoke in Access Center",
                               FirstRunAccessGuide::accessCenterReview, page));
    trayReview_ = infoCard("lock.shield", "System tray", FirstRunAccessGuide::trayReview, page);
    trayReview_->setObjectName(QStringLiteral("trayReview"));
    // hasSystemTray_ is tested before it is called because calling an empty std::function throws.
    // Without that function the tray card stays hidden. render() asks again each time this step is
    // entered.
    trayReview_->setVisible(hasSystemTray_ && hasSystemTray_());
    content.addWidget(trayReview_);
    auto* next =
        continueRow(*scrolling.buttons, QStringLiteral("Finish Guide"), "checkmark.circle.fill", page);
    // Replaces the common name "continue" that continueRow() gave the button, so a lookup by
    // object name finds this one as "finishGuide".
    next->setObjectName(QStringLiteral("finishGuide"));
    continues_[FirstRunSetupStep::accessCenter] = next;
    connect(next, &QPushButton::clicked, this, [this] { model_->finishAccessCenterStep(); });
    return page;
}

QWidget* FirstRunSetupView::buildReadyPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::lg);
    column->addStretch(1);
    auto* mark = new QLabel(page);
    mark->setPixmap(symbols::pixmap("checkmark.circle.fill",
                                    KitTheme::current().color(DesignSystem::Colors::success), 64,
                                    page->devicePixelRatioF()));
    mark->setAlignment(Qt::AlignCenter);
    column->addWidget(mark);
    auto* heading =
        guideLabel("Quorvel is ready", Typography::title3Bold, DesignSystem::Colors::textPrimary, page);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    auto* next = guideLabel(
        "Restart your coding agents so they load the rules, then ask one to run a command that needs "
        "a secret. Quorvel asks you to approve it. To use the CLI yourself, open a new terminal and "
        "run `quorvel --help`.",
        Typography::caption, DesignSystem::Colors::textSecondary, page);
    next->setAlignment(Qt::AlignHCenter);
    column->addWidget(next);
    column->addStretch(1);
    // This button is kept in finish_ instead of continues_, so render() has a separate case for
    // the ready step when it chooses the main action.
    finish_ = new KitButton(QStringLiteral("Finish"), KitButtonStyle::primary, page);
    finish_->setObjectName(QStringLiteral("finish"));
    column->addWidget(finish_, 0, Qt::AlignHCenter);
    connect(finish_, &QPushButton::clicked, this, [this] { model_->finishGuide(); });
    return page;
}

// Sets the widgets from the model and starts no action itself. It runs for every reported change,
// often several times on one step, so anything meant to happen once per step or per message is
// guarded by a remembered value: shownStep_, the announced members and focusedStep_.
void FirstRunSetupView::render() {
    const auto& model = *model_;
    const auto step = model.currentStep();
    const bool running = model.isRunning();
    const bool onWelcome = step == FirstRunSetupStep::welcome;
    frame_->setCurrentWidget(onWelcome ? welcomePage_ : stepLayout_);
    // Runs only when the step differs from the last one shown. Without this test, any change on
    // the same step, such as a new status, would close a group the person had just opened.
    if (step != shownStep_) {
        // A tray that came or went since the page was built.
        if (step == FirstRunSetupStep::accessCenter) {
            trayReview_->setVisible(hasSystemTray_ && hasSystemTray_());
        }
        // A page shown again starts with its groups closed.
        if (step == FirstRunSetupStep::workspace) {
            workspaceCommands_->setOpen(false);
        }
        if (step == FirstRunSetupStep::mcp) {
            mcpDetails_->setOpen(false);
        }
        shownStep_ = step;
    }
    welcome_->setEnabled(!running);
    // The cast holds because buildWelcomePage() stores a WelcomeButton in welcome_. The same goes
    // for rows_ below, which buildStepLayout() fills with StepRow objects only.
    static_cast<WelcomeButton*>(welcome_)->setRunning(running);
    for (auto* back : {back_, welcomeBack_}) {
        back->setEnabled(model.canGoBack());
    }
    for (const auto& [rowStep, row] : rows_) {
        static_cast<StepRow*>(row)->present(model.stepIcon(rowStep), rowStep == step);
        // Rows that jump are disabled during an action, so the step cannot be changed from the
        // list while it runs. Rows that do not jump have no handler and can stay enabled.
        row->setEnabled(!model.stepRowsJump() || !running);
    }
    // On the welcome step the title, status line and page stack are left alone: they are out of
    // sight, and pageOf_ has no entry for that step.
    if (!onWelcome) {
        title_->setText(qtext(firstRunSetupStepTitle(step)));
        status_->setText(QString::fromStdString(model.statusMessage()));
        recolor(*status_, KitTheme::current().color(model.statusMessageColor()));
        pages_->setCurrentWidget(pageOf_.at(step));
    }
    cliStatus_->show(model.cliInstallStatus());
    autofillStatus_->show(model.chromeAutofillStatus());
    sshStatus_->show(model.sshAgentStatus());
    // What the rows say of the command and the agent, where the walks read
    // it: paths, never a secret.
    for (const auto& [status, said, name] :
         {std::tuple{&model.cliInstallStatus(), &announcedCLIStatus_, "quorvel command"},
          std::tuple{&model.sshAgentStatus(), &announcedSSHStatus_, "SSH agent"}}) {
        // Logs a message only when it differs from the last one logged for the same subject, since
        // render() runs much more often than the statuses change. A status that goes away does not
        // clear the remembered text, so if the same message comes back it is not logged again.
        if (*status && (*status)->message != *said) {
            *said = (*status)->message;
            guideLog().info("The setup guide says of the " + std::string(name) + ": " + *said);
        }
    }
    mcpStatus_->show(model.mcpAccessStatus());
    // Setting the state from code emits toggled at most, never clicked, so showing the stored
    // value here does not start the autofill action. The same holds for mcp_.
    autofill_->setChecked(model.isChromeAutofillEnabled());
    autofill_->setEnabled(!running);
    mcp_->setChecked(model.mcpAccessEnabled());
    mcp_->setEnabled(!running);
    presentRunning(*connect_, running, model.connectButtonTitle(), "link");
    connect_->setEnabled(!running);
    presentRunning(*sshAgent_, running, model.sshAgentButtonTitle(), "key.fill");
    sshAgent_->setEnabled(!running);
    skipSSH_->setEnabled(!running);
    skipMCP_->setEnabled(!running);
    continues_.at(FirstRunSetupStep::mcp)->setEnabled(!running);
    openWorkspace_->setEnabled(!running);
    continues_.at(FirstRunSetupStep::workspace)->setEnabled(!running);
    // Return takes the step's own forward action.
    QPushButton* main = nullptr;
    switch (step) {
    case FirstRunSetupStep::welcome:
        main = welcome_;
        break;
    case FirstRunSetupStep::cliInstall:
        main = connect_;
        break;
    case FirstRunSetupStep::sshAgent:
        main = sshAgent_;
        break;
    case FirstRunSetupStep::ready:
        main = finish_;
        break;
    default:
        // The steps that reach this case are those with an entry in continues_. A new step without
        // an entry there or a case above would make at() throw.
        main = continues_.at(step);
        break;
    }
    // Goes through all push buttons of the dialog, those on hidden pages included, so that the
    // button of an earlier step does not remain the default beside the current one.
    for (auto* button : findChildren<QPushButton*>()) {
        button->setDefault(button == main);
    }
    // Each page that comes, and each end of an action, gives the step's own
    // action the keyboard and says so where the walks read it.
    if (!running && (step != announcedStep_ || announcedRunning_)) {
        // A new step always moves the focus to its main button. When an action ends on the same
        // step, the focus moves only if no visible widget has it, so someone who has gone on to
        // another control is not pulled away.
        if (step != focusedStep_ || focusWidget() == nullptr || !focusWidget()->isVisible()) {
            main->setFocus(Qt::OtherFocusReason);
        }
        focusedStep_ = step;
        guideLog().info("The setup guide waits on " + std::string(firstRunSetupStepID(step)));
    }
    // Both values are stored after every render, also while an action runs, because the test above
    // compares against the previous render. Storing them earlier would make that test always fail.
    announcedStep_ = step;
    announcedRunning_ = running;
    close_->raise();
}

void FirstRunSetupView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown, so the flag limits the first focus and the
    // model's appeared() call to the first one.
    if (!appeared_) {
        appeared_ = true;
        // The first step's action is the one Return takes.
        (model_->currentStep() == FirstRunSetupStep::welcome ? static_cast<QWidget*>(welcome_) : connect_)
            ->setFocus(Qt::OtherFocusReason);
        // Comes last, so whatever the model does in response finds the first focus already set and
        // can move it through render().
        model_->appeared();
    }
}

void FirstRunSetupView::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The button's place is worked out by hand: its right edge and its top edge are both space::md
    // away from the dialog's. raise() keeps it above the pages, which fill the same area.
    const QSize size = close_->sizeHint();
    close_->setGeometry(width() - space::md - size.width(), space::md, size.width(), size.height());
    close_->raise();
}

// Reached from the model's exit callback and also from QDialog itself, which calls reject() for
// the Escape key and when the window is closed. All of these therefore end in the same onExit
// call.
void FirstRunSetupView::reject() {
    if (ended_) {
        return;
    }
    // Set before the dialog closes, so a further request to end that arrives meanwhile, here or in
    // finished(), returns at once and no second callback runs.
    ended_ = true;
    // The dialog may be gone once it has ended.
    const auto onExit = onExit_;
    QDialog::reject();
    if (onExit) {
        onExit();
    }
}

// The counterpart of reject() for a completed guide: it closes with the accepted result and calls
// onComplete. The callback is copied to a local first and no member is touched after accept(), so
// it can still run if closing destroys the dialog.
void FirstRunSetupView::finished() {
    if (ended_) {
        return;
    }
    ended_ = true;
    const auto onComplete = onComplete_;
    accept();
    if (onComplete) {
        onComplete();
    }
}

} // namespace quorvel
