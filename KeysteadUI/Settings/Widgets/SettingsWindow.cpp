/*
 * Builds the settings window: a tab bar, scrolled pages, and the prompts and export sheet that
 * follow from them, plus a dialog that embeds the same window. A control's handler passes the
 * user's input to model_ or to one of the optional services, and the change callbacks registered
 * in the constructor run refresh(). The page builders create the controls and push closures into
 * refreshers_, and refresh() runs those closures to copy the current state back into the widgets.
 * It then queues presentPrompt() and presentExport(), which show what the model has waiting, with
 * presented_ and exportSheet_ marking what is already open. The pages must exist before the first
 * refresh(), and the destructor has to take back each callback, because they capture the window.
 */
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"

#include "KeysteadUI/FirstRunSetup/Widgets/GlobalAgentRulesSettingsRows.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsParts.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace quorvel {

using namespace settingsParts;

// Supplies the file choosers as plain callables, so that the window and the export sheet depend on
// two functions instead of on QFileDialog. Both block until the user is done, and both report a
// cancelled dialog as nullopt, which callers must treat as "do nothing".
SettingsFileChooser SettingsFileChooser::dialogs() {
    return {
        .openImport = [](QWidget* parent) -> std::optional<std::filesystem::path> {
            const QString file = QFileDialog::getOpenFileName(
                parent, QStringLiteral("Import"),
                QString::fromStdString(platform::paths::fileDialogDirectory().string()),
                QStringLiteral("Quorvel exports (*.json *.quorvel);;All files (*)"));
            // Qt reports a cancelled dialog as a null string, and isEmpty() covers that. Without
            // this check a cancel would go on as an empty path and look like a chosen file.
            if (file.isEmpty()) {
                return std::nullopt;
            }
            return std::filesystem::path(file.toStdString());
        },
        .save = [](QWidget* parent,
                   const std::string& suggestedName) -> std::optional<std::filesystem::path> {
            // The kind of export is read from the suffix of the suggested name. "vault.quorvel"
            // gives the encrypted filter, while "vault.json", or a name with no suffix at all,
            // gives the JSON one. A caller that wants the encrypted filter therefore has to put
            // the suffix on the name.
            const bool encrypted = suggestedName.ends_with(".quorvel");
            // The message is passed with its length because it is given as data and size, with no
            // reliance on a terminating zero.
            QFileDialog dialog(parent,
                               QString::fromUtf8(ExportSheetModel::saveMessage.data(),
                                                 static_cast<int>(ExportSheetModel::saveMessage.size())));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDirectory(QString::fromStdString(platform::paths::fileDialogDirectory().string()));
            dialog.setNameFilter(encrypted ? QStringLiteral("Encrypted exports (*.quorvel)")
                                           : QStringLiteral("JSON (*.json)"));
            // The name is filled in after the directory is set, so the dialog opens in that
            // directory with the suggestion ready to edit.
            dialog.selectFile(QString::fromStdString(suggestedName));
            // An accepted dialog with no selection counts as a cancel too, which is what makes the
            // front() call below valid.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
                return std::nullopt;
            }
            return std::filesystem::path(dialog.selectedFiles().front().toStdString());
        },
    };
}

namespace {

// One tab of the bar: a symbol followed by its title, painted by hand. It draws no background of
// its own, so the highlight that SettingsTabBar paints underneath stays visible. The horizontal
// measures in sizeHint() and paintEvent() describe the same layout and have to change together.
class TabButton final : public QAbstractButton {
public:
    TabButton(SettingsLook theme, SettingsTab tab, QWidget* parent)
        : QAbstractButton(parent), theme_(theme), tab_(tab) {
        setText(qs(settingsTabTitle(tab)));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
    }
    // Selection is kept in a field of its own and not in the button's checked state, so a click
    // alone does not alter the look. The bar calls this for the old and the new tab alike. The
    // accessible description carries the state for screen readers, which cannot see the colour
    // change.
    void setSelected(bool selected) {
        selected_ = selected;
        setAccessibleDescription(selected ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(theme_.font(SettingsFonts::caption));
        // Left padding 12, icon 14, gap 5, text, right padding 12. A title 50 pixels wide asks for
        // 93. When painting, the area starts at 12 and the text 19 further on (icon plus gap), at
        // 31, which leaves 93 - 12 - 31 = 50 pixels, exactly the title.
        return {12 + 14 + 5 + metrics.horizontalAdvance(text()) + 12, 7 + metrics.height() + 7};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor color = theme_.color(selected_ ? Colors::textPrimary : Colors::textSecondary);
        const QRect area = rect().adjusted(12, 0, -12, 0);
        // The icon is rendered for the screen's pixel ratio but measured in logical pixels, so the
        // 14 used for centring on the next line holds on high-density screens as well.
        const QPixmap icon = symbolPixmap(settingsTabSymbol(tab_), color, 14, devicePixelRatioF());
        painter.drawPixmap(area.left(), (height() - 14) / 2, icon);
        painter.setFont(theme_.font(SettingsFonts::caption));
        painter.setPen(color);
        painter.drawText(area.adjusted(19, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    SettingsLook theme_;
    SettingsTab tab_;
    bool selected_ = false;
};

} // namespace

// Creates a button per tab and reports clicks through onSelect without moving the highlight
// itself. The highlight moves when the owner calls setSelected(), so the bar shows the tab the
// model has accepted and not merely the one that was pressed.
SettingsTabBar::SettingsTabBar(SettingsLook theme, std::function<void(SettingsTab)> onSelect, QWidget* parent)
    : QWidget(parent), theme_(theme) {
    setObjectName(QStringLiteral("settingsTabBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::margins(space::xs));
    row->setSpacing(space::xs);
    for (const auto tab : allSettingsTabs) {
        auto* button = new TabButton(theme_, tab, this);
        connect(button, &QAbstractButton::clicked, this, [onSelect, tab] { onSelect(tab); });
        row->addWidget(button);
        // button() finds a tab by using its enum value as an index into this list. allSettingsTabs
        // must therefore list the tabs in the order of their enum values, starting at zero, or
        // clicks and highlight would refer to different tabs.
        buttons_.push_back(button);
    }
    // The layout has not placed the buttons yet, so the highlight rectangle set here is
    // provisional. resizeEvent() replaces it once the geometry is real.
    setSelected(SettingsTab::general, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Precondition: the tab is one of allSettingsTabs. The index is not checked, so a tab without a
// button would read past the end of the list.
QAbstractButton* SettingsTabBar::button(SettingsTab tab) const {
    return buttons_[static_cast<std::size_t>(tab)];
}

QRectF SettingsTabBar::targetRect() const {
    return QRectF(button(selected_)->geometry());
}

// Marks the chosen button at once and then brings the highlight to it, either directly or by a
// slide. The button states do not wait for the slide, so colours and accessible descriptions are
// right from the first frame.
void SettingsTabBar::setSelected(SettingsTab tab, bool animated) {
    selected_ = tab;
    for (const auto each : allSettingsTabs) {
        static_cast<TabButton*>(button(each))->setSelected(each == tab);
    }
    const QRectF target = targetRect();
    // The highlight jumps when no slide is wanted, when the user prefers reduced motion, or when
    // there is no rectangle to start from. Sliding from an empty rectangle would make it grow out
    // of the corner.
    if (!animated || reduceMotion_ || indicator_.isEmpty()) {
        indicator_ = target;
        update();
        return;
    }
    auto* slide = new QVariantAnimation(this);
    slide->setStartValue(indicator_);
    slide->setEndValue(target);
    // The standard spring: a response of 0.35 s, slightly underdamped.
    slide->setDuration(350);
    // OutBack runs a little past the target and then returns, so valueChanged delivers rectangles
    // that lie briefly beyond the button. The last value is the target itself.
    slide->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        indicator_ = value.toRectF();
        update();
    });
    // The animation deletes itself when it ends. Being a child of the bar, it also goes away if
    // the bar is destroyed in the middle of a slide.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Button positions depend on the bar's size, so the highlight is taken again from the selected
    // button. Without this it would stay at the provisional place from the constructor.
    indicator_ = targetRect();
}

// Paints the bar's pill and then the highlight. Child widgets are painted after their parent, so
// icons and titles end up on top of both.
void SettingsTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel puts the centre of the one-pixel pen in the middle of a pixel row,
    // which keeps the outline sharp and inside the widget. A radius of half the height rounds the
    // ends fully: a bar 40 high has an area 39 high and a radius of 19.5.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(theme_.color(Colors::separator), 1));
    painter.setBrush(theme_.color(Colors::surfaceElevated, 0.8));
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    if (!indicator_.isEmpty()) {
        painter.setPen(QPen(theme_.color(Colors::accent, 0.35), 1));
        painter.setBrush(theme_.color(Colors::accent, 0.16));
        painter.drawRoundedRect(indicator_, indicator_.height() / 2, indicator_.height() / 2);
    }
}

// Members are initialised in the order the class declares them, whatever the order written here.
// model_ has to be declared before options_, because it reads options.initialImport and options is
// moved from afterwards. The body then builds the pages, registers the callbacks and calls
// refresh() last, as the controls have no state until then.
SettingsWindow::SettingsWindow(SettingsLook theme, SettingsStore& store, SettingsServices services,
                               Options options, QWidget* parent)
    : QWidget(parent, Qt::Window), theme_(theme), model_(store, std::move(services), options.initialImport),
      options_(std::move(options)) {
    setWindowTitle(QStringLiteral("Settings"));
    setObjectName(QStringLiteral("settingsWindow"));
    setPalette(theme_.palette());
    setFixedSize(fixedWidth, fixedHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(space::lg, space::md, space::lg, space::hairline);
    bar->addStretch();
    // A click only tells the model which tab is wanted. Page and highlight follow in refresh(),
    // which keeps the two in step also when the model changes the tab by itself.
    tabBar_ = new SettingsTabBar(
        theme_, [this](SettingsTab tab) { model_.selectTab(tab); }, this);
    tabBar_->setReduceMotion(options_.reduceMotion);
    bar->addWidget(tabBar_);
    // An explicit setting in the options wins over detection. value_or() takes an ordinary
    // argument, so windowManagerRuns() is called even when the option is set.
    if (!options_.windowManaged.value_or(windowManagerRuns())) {
        // Nothing else frames the window with a way to close it; the button
        // stands at the bar's start, where the tabs leave room.
        auto* done = new KitButton(QStringLiteral("Done"), KitButtonStyle::secondary, this);
        done->setObjectName(QStringLiteral("settingsDone"));
        connect(done, &QPushButton::clicked, this, &SettingsWindow::closeWhole);
        // Index 0 puts the button in front of the stretch added earlier, so it sits at the left
        // while the tabs stay at the right.
        bar->insertWidget(0, done, 0, Qt::AlignVCenter);
        static const platform::Log log("Settings");
        log.info("No window manager frames the settings window: it carries a Done button");
    }
    column->addLayout(bar);
    // refresh() turns the selected tab into a page index with a plain cast, so the pages must be
    // added in the order of the SettingsTab values. A page inserted elsewhere would open under the
    // wrong tab. Each builder also adds its closures to refreshers_ as it runs.
    pages_ = new QStackedWidget(this);
    pages_->addWidget(scrolled(buildGeneral()));
    pages_->addWidget(scrolled(buildSecurity()));
    pages_->addWidget(scrolled(buildData()));
    pages_->addWidget(scrolled(buildUpdates()));
    column->addWidget(pages_, 1);

    for (const auto& keys : {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)}) {
        // A QShortcut works by default for the whole window its parent is in. The keys therefore
        // act wherever the focus is, also when this widget is embedded in a dialog.
        auto* closeShortcut = new QShortcut(keys, this);
        connect(closeShortcut, &QShortcut::activated, this, &SettingsWindow::closeWhole);
    }

    // The callbacks from here on capture this, so each needs its counterpart in the destructor.
    // The tokens are kept for that purpose. remoteApproval is given a single handler without a
    // token, and is released by setting an empty one.
    token_ = model_.observe([this] { refresh(); });
    if (options_.remoteApproval != nullptr) {
        options_.remoteApproval->setOnChange([this] { refresh(); });
    }
    if (options_.updater != nullptr) {
        updaterToken_ = options_.updater->observe([this](unsigned) { refresh(); });
    }
    // The shortcut is optional. It is observed because the hint in the developer card is redrawn
    // from the model when the shortcut changes.
    if (auto* shortcut = model_.clipboardShortcut()) {
        shortcutToken_ = shortcut->observe([this] { refresh(); });
    }
    // The first fill. Labels built with empty text, the switches and the visibility of optional
    // rows all get their values here, before the window is shown.
    refresh();
}

// Shared by the Done button and the shortcuts. window() is this widget when it stands alone and
// the enclosing dialog when it is embedded, so one call covers both cases.
void SettingsWindow::closeWhole() {
    // Embedded in the import sheet, closing only this widget would leave the
    // sheet standing empty and modal over the main window.
    window()->close();
}

// Takes back the callbacks registered in the constructor, under the same null checks. The updater
// and the remote approval are held by pointer and may live longer than the window, and a callback
// left with them would reach a destroyed object. model_ is a member and still exists while this
// body runs.
SettingsWindow::~SettingsWindow() {
    model_.removeObserver(token_);
    if (options_.remoteApproval != nullptr) {
        options_.remoteApproval->setOnChange({});
    }
    if (options_.updater != nullptr) {
        options_.updater->removeObserver(updaterToken_);
    }
    if (auto* shortcut = model_.clipboardShortcut()) {
        shortcut->removeObserver(shortcutToken_);
    }
}

// Puts a finished page into a scroll area. The page is resized to the viewport's width and scrolls
// only vertically, so content wider than the window would be cut off instead of becoming
// reachable. setWidget() takes ownership, which is why the builders can create their pages without
// a parent. The page's layout should be in place before it is handed over.
QScrollArea* SettingsWindow::scrolled(QWidget* content) {
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

// The cards appear in the order in which they are added. The final stretch takes up spare height,
// so the cards stay at the top and keep their natural size.
QWidget* SettingsWindow::buildGeneral() {
    auto* page = new QWidget();
    auto* column = pageColumn(*page, "generalTab");
    column->addLayout(buildSetupCard(page));
    column->addLayout(buildInterfaceCard(page));
    column->addLayout(buildPasswordGeneratorCard(page));

    column->addLayout(buildAboutSection(page));
    column->addStretch();
    return page;
}

// Setup.
QLayout* SettingsWindow::buildSetupCard(QWidget* page) {
    auto* card = new Card(theme_, true, page);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(space::margins(space::lg));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::hairline);
    texts->addWidget(
        text(QStringLiteral("Setup & Guide"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card));
    const QString detail = QStringLiteral("Run guided setup for agents, CLI, SSH, and JIT access");
    texts->addWidget(text(detail, theme_, SettingsFonts::caption, Colors::textSecondary, card));
    row->addLayout(texts, 1);
    auto* open = new KitButton(QStringLiteral("Open"), "arrow.up.right", KitButtonStyle::secondary, card);
    open->setObjectName(QStringLiteral("setupButton"));
    open->setFontToken(SettingsFonts::caption);
    open->setAccessibleName(QStringLiteral("Open Setup & Guide"));
    open->setAccessibleDescription(detail);
    open->setToolTip(detail.toHtmlEscaped());
    // The button leaves the guide to the model and has no state of its own to show, so this card
    // adds no closure to refreshers_.
    connect(open, &QPushButton::clicked, this, [this] { model_.openSetupRepair(); });
    row->addWidget(open);
    return section(QStringLiteral("Setup"), theme_, card, page);
}

// Interface.
QLayout* SettingsWindow::buildInterfaceCard(QWidget* page) {
    auto* card = new Card(theme_, true, page);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(space::margins(space::lg));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::hairline);
    texts->addWidget(
        text(QStringLiteral("Text Size"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card));
    texts->addWidget(text(QStringLiteral("Adjust app interface text"), theme_, SettingsFonts::caption,
                          Colors::textSecondary, card));
    row->addLayout(texts, 1);
    auto* segments = new KitSegmentedPicker(card);
    segments->setObjectName(QStringLiteral("textSizeControl"));
    segments->setAccessibleName(QStringLiteral("Interface Text Size"));
    using Size = AppInterfaceTextSize::Size;
    const std::pair<Size, const char*> sizes[] = {
        {Size::small, "Small"}, {Size::medium, "Medium"}, {Size::large, "Large"}};
    for (const auto& [size, name] : sizes) {
        auto* segment = segments->addSegment(QString::fromLatin1(name), static_cast<int>(size));
        segment->setObjectName(QStringLiteral("textSize") + QString::fromLatin1(name));
        segment->setAccessibleName(QStringLiteral("Interface Text Size ") + QString::fromLatin1(name));
        // The bindings refer to the local array, which is gone when this function returns. The
        // handlers run much later and so keep their own copy.
        const Size chosen = size;
        connect(segment, &QPushButton::clicked, this, [this, chosen] {
            // The call to the theme carries no size, so the model must have taken the new one
            // first.
            model_.setTextSize(chosen);
            // Every open window's fonts follow at once, not at the next start.
            KitTheme::current().textSizeChanged();
        });
        // Each segment compares itself with the model's size, so the one that was current before
        // is unchecked in the same pass. The current segment also gives the picker its
        // description: with Medium chosen, the picker as a whole is described as "Medium".
        refreshers_.push_back([this, segment, chosen, segments, name = QString::fromLatin1(name)] {
            const bool current = model_.textSize() == chosen;
            segment->setChecked(current);
            segment->setAccessibleDescription(current ? QStringLiteral("Selected")
                                                      : QStringLiteral("Not selected"));
            if (current) {
                segments->setAccessibleDescription(name);
            }
        });
    }
    row->addWidget(segments);
    return section(QStringLiteral("Interface"), theme_, card, page);
}

// Password Generator.
QLayout* SettingsWindow::buildPasswordGeneratorCard(QWidget* page) {
    auto* card = new Card(theme_, false, page);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::md);
    // Created empty; the closure at the end of this function fills it from the same model value as
    // the slider, so the number and the handle agree.
    auto* lengthValue = text(QString(), theme_, SettingsFonts::subheadlineSemibold, Colors::accent, card);
    lengthValue->setObjectName(QStringLiteral("passwordLengthValue"));
    QFont digits = lengthValue->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({QStringLiteral("monospace")});
    lengthValue->setFont(digits);
    // Word wrap is turned off so that the number stays on one line beside its label.
    lengthValue->setWordWrap(false);
    stack->addLayout(labelledRow(
        text(QStringLiteral("Password Length"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card),
        lengthValue));
    auto* slider = new QSlider(Qt::Horizontal, card);
    slider->setObjectName(QStringLiteral("passwordLengthSlider"));
    slider->setRange(static_cast<int>(SettingsDefaults::minimumPasswordLength),
                     static_cast<int>(SettingsDefaults::maximumPasswordLength));
    // Both steps are 1, so an arrow key and a page step each change the length by a single
    // character.
    slider->setSingleStep(1);
    slider->setPageStep(1);
    // sliderMoved is emitted while the user drags the handle. Together with actionTriggered below
    // it covers user input without listening to valueChanged, which would also fire when a refresh
    // sets the slider.
    connect(slider, &QSlider::sliderMoved, this, [this](int value) { model_.setPasswordLength(value); });
    connect(slider, &QSlider::actionTriggered, this,
            [this, slider](int) { model_.setPasswordLength(slider->sliderPosition()); });
    stack->addWidget(slider);
    stack->addWidget(divider(theme_, card));
    const std::pair<PasswordCharacterClass, const char*> classes[] = {
        {PasswordCharacterClass::uppercase, "Uppercase Letters (A-Z)"},
        {PasswordCharacterClass::lowercase, "Lowercase Letters (a-z)"},
        {PasswordCharacterClass::numbers, "Numbers (0-9)"},
        {PasswordCharacterClass::symbols, "Symbols (!@#$%)"},
    };
    for (const auto& [characterClass, label] : classes) {
        auto* box = new KitCheckBox(QString::fromLatin1(label), card);
        box->setFont(theme_.font(SettingsFonts::bodyMedium));
        const auto which = characterClass;
        // clicked is emitted for presses by the user and not for setChecked(). The refreshers can
        // therefore set boxes and switches without the change being sent back to the model. The
        // other switches in this window rely on the same distinction, and connecting to toggled
        // instead would lose it.
        connect(box, &QCheckBox::clicked, this, [this, which](bool on) { model_.setIncludes(which, on); });
        refreshers_.push_back([this, box, which] {
            // Nothing listens to the box while its state is copied from the model, so this
            // assignment cannot be taken for a choice by the user.
            const QSignalBlocker blocker(box);
            box->setChecked(model_.includes(which));
        });
        stack->addWidget(box);
    }
    stack->addWidget(divider(theme_, card));
    auto* generate = new KitButton(QStringLiteral("Generate Preview"), card);
    generate->setObjectName(QStringLiteral("generatePreview"));
    connect(generate, &QPushButton::clicked, this, [this] { model_.generatePasswordPreview(); });
    auto* preview = text(QString(), theme_, SettingsFonts::caption2Bold, Colors::textSecondary, card);
    preview->setObjectName(QStringLiteral("previewPassword"));
    preview->setWordWrap(false);
    QFont mono = preview->font();
    mono.setFamilies({QStringLiteral("monospace")});
    preview->setFont(mono);
    // Lets the user mark the preview with the mouse and copy it, since a label's text is not
    // selectable by default.
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* previewRow = new QHBoxLayout();
    previewRow->addWidget(generate);
    previewRow->addStretch();
    previewRow->addWidget(preview);
    stack->addLayout(previewRow);
    // Copies length and preview into the widgets. The blocker lasts to the end of the closure and
    // keeps setValue() from emitting anything. Until a preview has been generated the text is
    // empty and the label is hidden.
    refreshers_.push_back([this, slider, lengthValue, preview] {
        const QSignalBlocker blocker(slider);
        slider->setValue(static_cast<int>(model_.passwordLength()));
        lengthValue->setText(QString::number(model_.passwordLength()));
        preview->setText(QString::fromStdString(model_.previewPassword()));
        preview->setVisible(!model_.previewPassword().empty());
    });
    return section(QStringLiteral("Password Generator"), theme_, card, page);
}

// About.
QLayout* SettingsWindow::buildAboutSection(QWidget* page) {
    auto* about = new QVBoxLayout();
    about->setContentsMargins(space::margins(space::lg));
    about->setSpacing(space::sm);
    about->addWidget(text(QStringLiteral("About Quorvel"), theme_, SettingsFonts::subheadlineSemibold,
                          Colors::accent, page));
    auto* row = new QHBoxLayout();
    row->setSpacing(space::lg);
    row->setContentsMargins(space::margins(0, space::sm));
    auto* shield = new QLabel(page);
    shield->setPixmap(
        symbolPixmap("checkmark.shield.fill", theme_.color(Colors::accent), 40, devicePixelRatioF()));
    row->addWidget(shield);
    auto* names = new QVBoxLayout();
    names->setSpacing(space::xs);
    names->addWidget(
        text(QStringLiteral("Quorvel"), theme_, SettingsFonts::largeTitleBold, Colors::textPrimary, page));
    // The version is read once while the page is built. It cannot change under a running window,
    // so it needs no refresher.
    auto* version = text(QStringLiteral("Version ") + QString::fromStdString(model_.appVersionText()), theme_,
                         SettingsFonts::caption, Colors::textSecondary, page);
    version->setObjectName(QStringLiteral("versionText"));
    names->addWidget(version);
    row->addLayout(names, 1);
    about->addLayout(row);
    return about;
}

QWidget* SettingsWindow::buildSecurity() {
    auto* page = new QWidget();
    auto* column = pageColumn(*page, "securityTab");
    column->addLayout(buildAppLockCard(page));
    // The card exists only when the service was passed in. That is decided once, here, so a
    // service has to be in the options before the window is created.
    if (options_.remoteApproval != nullptr) {
        column->addLayout(buildRemoteApprovalCard(page));
    }
    column->addLayout(buildBrowserAutofillCard(page));
    column->addLayout(buildDeveloperAccessCard(page));
    column->addLayout(buildCLIInstallationCard(page));
    column->addLayout(buildSSHAgentCard(page));
    column->addStretch();
    return page;
}

// App Lock.
QLayout* SettingsWindow::buildAppLockCard(QWidget* page) {
    auto* card = new Card(theme_, true, page);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(space::margins(space::lg));
    row->addWidget(text(QStringLiteral("Auto-lock app after inactivity"), theme_, SettingsFonts::bodyMedium,
                        Colors::textPrimary, card),
                   1);
    auto* autoLock = picker(QStringLiteral("Auto-lock app after inactivity"), card);
    autoLock->setObjectName(QStringLiteral("autoLockPicker"));
    // activated is emitted when the user picks an entry, not when code changes the list or the
    // current entry. The refresher can thus refill the picker without writing a timeout. The value
    // comes from the entry's data, so it does not depend on the wording of the label.
    connect(autoLock, &QComboBox::activated, this,
            [this, autoLock](int index) { model_.setAutoLockTimeout(autoLock->itemData(index).toDouble()); });
    // List and current value are handed over together on each refresh, so the picker also follows
    // a timeout that was changed somewhere else.
    refreshers_.push_back([this, autoLock] {
        fillPicker(autoLock, SettingsChoices::autoLockChoices(), model_.autoLockTimeout());
    });
    row->addWidget(autoLock);
    return section(QStringLiteral("App Lock"), theme_, card, page);
}

// Browser Autofill.
QLayout* SettingsWindow::buildBrowserAutofillCard(QWidget* page) {
    auto* card = new Card(theme_, true, page);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::sm);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::xs);
    texts->addWidget(text(QStringLiteral("Chrome autofill"), theme_, SettingsFonts::bodyMedium,
                          Colors::textPrimary, card));
    texts->addWidget(
        text(QStringLiteral("Fill website-matched passwords and verification codes through Quorvel."), theme_,
             SettingsFonts::caption, Colors::textSecondary, card));
    auto* row = new QHBoxLayout();
    row->addLayout(texts, 1);
    auto* busy = new QProgressBar(card);
    // A range from 0 to 0 makes Qt draw a busy bar without a percentage, which fits an operation
    // whose length is unknown.
    busy->setRange(0, 0);
    busy->setFixedSize(40, 6);
    busy->setTextVisible(false);
    busy->setAccessibleName(QStringLiteral("Updating Chrome autofill"));
    row->addWidget(busy, 0, Qt::AlignTop);
    auto* toggle = new KitSwitch(QStringLiteral("Enable Chrome autofill"), card);
    toggle->setObjectName(QStringLiteral("chromeAutofillSwitch"));
    connect(toggle, &QAbstractButton::clicked, this, [this](bool on) { model_.setBrowserAutofill(on); });
    row->addWidget(toggle, 0, Qt::AlignTop);
    stack->addLayout(row);
    auto* status = text(QString(), theme_, SettingsFonts::caption, Colors::textSecondary, card);
    status->setObjectName(QStringLiteral("chromeAutofillStatus"));
    stack->addWidget(status);
    auto* error = new SymbolLabel(theme_, SettingsFonts::caption, card);
    stack->addWidget(error);
    // Redraws the row from the reported status, not from the last click. After a failed attempt to
    // switch on, the switch shows whatever the status says, and the error line gives the reason.
    refreshers_.push_back([this, busy, toggle, status, error] {
        const auto& state = model_.browserAutofillStatus();
        busy->setVisible(model_.isUpdatingBrowserAutofill());
        toggle->setChecked(state.switchShowsOn());
        // The switch is locked while an update runs, so a second change cannot be requested before
        // the first has ended.
        toggle->setEnabled(!model_.isUpdatingBrowserAutofill());
        toggle->setAccessibleDescription(state.switchShowsOn() ? QStringLiteral("On")
                                                               : QStringLiteral("Off"));
        status->setText(QString::fromStdString(state.message));
        recolour(status, theme_, state.isStale ? Colors::warning : Colors::textSecondary);
        const auto& failure = model_.browserAutofillError();
        error->setVisible(failure.has_value());
        // The text is set only when there is an error. Otherwise the label keeps its old text,
        // which does no harm because it is hidden just above.
        if (failure) {
            error->set("xmark.circle.fill", QString::fromStdString(*failure), Colors::destructive);
        }
    });
    return section(QStringLiteral("Browser Autofill"), theme_, card, page);
}

// Developer Access.
QLayout* SettingsWindow::buildDeveloperAccessCard(QWidget* page) {
    auto* card = new Card(theme_, false, page);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::md);
    // Adds a labelled switch to the card and returns it for connecting. Rows appear in the order
    // of the calls. The lambda captures locals by reference and must not be stored or used after
    // this function returns.
    const auto switchRow = [&](const QString& label, const char* name) {
        auto* toggle = new KitSwitch(label, card);
        toggle->setObjectName(QString::fromLatin1(name));
        stack->addLayout(
            labelledRow(text(label, theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card), toggle));
        return toggle;
    };
    auto* cli =
        switchRow(QStringLiteral("Allow Command Line Interface to access secrets"), "cliAccessSwitch");
    connect(cli, &QAbstractButton::clicked, this, [this](bool on) { model_.setCLIAccessEnabled(on); });
    stack->addWidget(divider(theme_, card));
    auto* mcp = switchRow(QStringLiteral("Allow MCP integrations"), "mcpAccessSwitch");
    connect(mcp, &QAbstractButton::clicked, this, [this](bool on) { model_.setMCPAccessEnabled(on); });
    auto* coverage =
        new KitButton(QStringLiteral("Review coverage in Access Center"), KitButtonStyle::plain, card);
    coverage->setObjectName(QStringLiteral("reviewCoverage"));
    coverage->setFontToken(SettingsFonts::caption);
    connect(coverage, &QPushButton::clicked, this, [this] { model_.reviewCoverage(); });
    stack->addWidget(coverage, 0, Qt::AlignLeft);
    stack->addWidget(
        text(QStringLiteral("Configured AI clients can connect only while this is enabled. Quorvel "
                            "approvals and workspace policy still apply."),
             theme_, SettingsFonts::caption, Colors::textSecondary, card));
    // Divider, label and picker are kept in separate variables because the refresher hides them
    // together when MCP access is off. Hiding just the picker would leave a line and a label with
    // nothing beside them.
    auto* admissionDivider = divider(theme_, card);
    stack->addWidget(admissionDivider);
    auto* admissionLabel = text(QStringLiteral("MCP admission duration"), theme_, SettingsFonts::bodyMedium,
                                Colors::textPrimary, card);
    auto* admission = picker(QStringLiteral("MCP admission duration"), card);
    admission->setObjectName(QStringLiteral("mcpAdmissionPicker"));
    connect(admission, &QComboBox::activated, this, [this, admission](int index) {
        model_.setMCPAdmissionTTL(admission->itemData(index).toDouble());
    });
    stack->addLayout(labelledRow(admissionLabel, admission));
    // The coding agents' own rule files, collapsed here between the MCP rows
    // and the tray switch; the first-run guide's agent rules step shows the
    // same switches open.
    if (model_.globalAgentRulesRunner()) {
        stack->addWidget(divider(theme_, card));
        auto* rules =
            new GlobalAgentRulesSettingsRows(false, model_.globalAgentRulesRunner(), model_.home(), card);
        rules->setObjectName(QStringLiteral("globalAgentRules"));
        stack->addWidget(rules);
    }
    stack->addWidget(divider(theme_, card));
    auto* tray = switchRow(QStringLiteral("Show Developer Control Center in system tray"),
                           "developerControlCenterSwitch");
    connect(tray, &QAbstractButton::clicked, this,
            [this](bool on) { model_.setShowDeveloperControlCenter(on); });
    // Both hints start empty. Their wording depends on the current state, so the refresher fills
    // them in.
    auto* trayHint = text(QString(), theme_, SettingsFonts::caption, Colors::textSecondary, card);
    trayHint->setObjectName(QStringLiteral("statusAreaHint"));
    stack->addWidget(trayHint);
    auto* hint = text(QString(), theme_, SettingsFonts::caption, Colors::textSecondary, card);
    hint->setObjectName(QStringLiteral("clipboardShortcutHint"));
    stack->addWidget(hint);
    stack->addWidget(divider(theme_, card));
    // Adds the remaining rows to this same stack, along with a refresher of their own. The call
    // has to stay last for those rows to stand at the bottom of the card.
    addSessionDurations(*stack, card);
    refreshers_.push_back(
        [this, cli, mcp, coverage, admissionDivider, admissionLabel, admission, tray, trayHint, hint] {
            cli->setChecked(model_.cliAccessEnabled());
            mcp->setChecked(model_.mcpAccessEnabled());
            // One flag drives the coverage link and the admission rows. The picker is filled even
            // while hidden, so it is already right when MCP access is switched on.
            const bool mcpOn = model_.mcpAccessEnabled();
            coverage->setVisible(mcpOn);
            admissionDivider->setVisible(mcpOn);
            admissionLabel->setVisible(mcpOn);
            admission->setVisible(mcpOn);
            fillPicker(admission, model_.mcpAdmissionChoices(), model_.mcpAdmissionTTL());
            admission->setEnabled(model_.durationPickersEnabled());
            tray->setChecked(model_.showDeveloperControlCenter());
            hint->setText(QString::fromStdString(model_.clipboardShortcutHint()));
            const auto trayText = model_.statusAreaHint();
            // An absent hint clears the label and also hides it, because a visible empty label
            // would still take up room in the column.
            trayHint->setText(QString::fromStdString(trayText.value_or("")));
            trayHint->setVisible(trayText.has_value());
        });
    return section(QStringLiteral("Developer Access"), theme_, card, page);
}

// The developer card's lower rows: how long a command-line session and an
// SSH approval last, and the audit log's entry.
void SettingsWindow::addSessionDurations(QVBoxLayout& stack, QWidget* card) {
    // Filled by the closure at the end of this function; until the first refresh it has no
    // entries.
    auto* session = picker(QStringLiteral("Session duration"), card);
    session->setObjectName(QStringLiteral("sessionDurationPicker"));
    connect(session, &QComboBox::activated, this,
            [this, session](int index) { model_.setCLISessionTTL(session->itemData(index).toDouble()); });
    stack.addLayout(labelledRow(text(QStringLiteral("Session duration"), theme_, SettingsFonts::bodyMedium,
                                     Colors::textPrimary, card),
                                session));
    stack.addWidget(divider(theme_, card));
    // Title and explanation are wrapped in one widget, so that labelledRow() can place them as a
    // single label opposite the picker.
    auto* sshTexts = new QWidget(card);
    auto* sshColumn = new QVBoxLayout(sshTexts);
    sshColumn->setContentsMargins(0, 0, 0, 0);
    sshColumn->setSpacing(space::hairline);
    sshColumn->addWidget(text(QStringLiteral("SSH approval duration"), theme_, SettingsFonts::bodyMedium,
                              Colors::textPrimary, sshTexts));
    auto* reuse = text(QStringLiteral("Reuse duration for approvals on this computer and your paired phone"),
                       theme_, SettingsFonts::caption, Colors::textSecondary, sshTexts);
    reuse->setObjectName(QStringLiteral("sshApprovalReuse"));
    sshColumn->addWidget(reuse);
    // The phone is named only while one is paired.
    refreshers_.push_back([this, reuse] {
        // The null check comes first, so a window without the service counts as unpaired and gets
        // the shorter sentence. A change of pairing reaches this closure through the handler set
        // on remoteApproval in the constructor.
        const bool paired =
            options_.remoteApproval != nullptr && std::holds_alternative<RemoteApprovalPairingStatus::Paired>(
                                                      options_.remoteApproval->snapshot().pairing.state);
        reuse->setText(
            paired ? QStringLiteral("Reuse duration for approvals on this computer and your paired phone")
                   : QStringLiteral("Reuse duration for approvals on this computer"));
    });
    auto* ssh = picker(QStringLiteral("SSH approval duration"), card);
    ssh->setObjectName(QStringLiteral("sshApprovalPicker"));
    connect(ssh, &QComboBox::activated, this,
            [this, ssh](int index) { model_.setSSHSessionTTL(ssh->itemData(index).toDouble()); });
    stack.addLayout(labelledRow(sshTexts, ssh));
    stack.addWidget(divider(theme_, card));
    auto* audit = new KitButton(QStringLiteral("View Audit Log"), "doc.text.magnifyingglass",
                                KitButtonStyle::plain, card);
    audit->setObjectName(QStringLiteral("viewAuditLog"));
    audit->setFontToken(SettingsFonts::body);
    // openAuditLog() returns a callable that may be empty, and calling an empty one must be
    // avoided. Whether it is there is checked once, while building, and without it the button
    // stays visible but disabled. In the handler the first pair of parentheses fetches the
    // callable and the second runs it.
    if (model_.openAuditLog()) {
        connect(audit, &QAbstractButton::clicked, this, [this] { model_.openAuditLog()(); });
    } else {
        audit->setEnabled(false);
    }
    stack.addWidget(audit, 0, Qt::AlignLeft);
    refreshers_.push_back([this, session, ssh] {
        fillPicker(session, SettingsChoices::durationPresets(), model_.cliSessionTTL());
        fillPicker(ssh, model_.sshApprovalChoices(), model_.sshSessionTTL());
        // Both duration pickers follow the same permission as the MCP admission picker above, so
        // they are enabled and disabled together with it.
        for (auto* each : {session, ssh}) {
            each->setEnabled(model_.durationPickersEnabled());
        }
    });
}

// CLI Installation.
QLayout* SettingsWindow::buildCLIInstallationCard(QWidget* page) {
    auto* card = new Card(theme_, false, page);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::sm);
    auto* state = new SymbolLabel(theme_, SettingsFonts::caption, card);
    state->setObjectName(QStringLiteral("cliStatus"));
    stack->addLayout(labelledRow(
        text(QStringLiteral("Status"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card), state));
    // Dividers and labels are kept by name so that the refresher can hide a whole group, with its
    // line, when it has nothing to show.
    auto* pathDivider = divider(theme_, card);
    stack->addWidget(pathDivider);
    auto* pathLabel =
        text(QStringLiteral("Installation Path"), theme_, SettingsFonts::caption, Colors::textPrimary, card);
    auto* path = text(QString(), theme_, SettingsFonts::caption2Bold, Colors::textSecondary, card);
    path->setObjectName(QStringLiteral("cliInstalledPath"));
    // A path is kept on one line, because a wrapped one is hard to read and to copy.
    path->setWordWrap(false);
    stack->addLayout(labelledRow(pathLabel, path));
    auto* targetDivider = divider(theme_, card);
    stack->addWidget(targetDivider);
    auto* targetTitle = text(QStringLiteral("Points to different bundle:"), theme_, SettingsFonts::caption,
                             Colors::warning, card);
    auto* target = text(QString(), theme_, SettingsFonts::caption2Bold, Colors::textSecondary, card);
    stack->addWidget(targetTitle);
    stack->addWidget(target);
    stack->addWidget(divider(theme_, card));
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(space::margins(0, space::xs));
    buttons->addStretch();
    // Install, update and uninstall are separate buttons of which only the fitting ones are
    // visible at a time. The refresher decides which, so the click handlers need no check of the
    // current state.
    auto* install = new KitButton(QStringLiteral("Install CLI"), card);
    install->setObjectName(QStringLiteral("installCLI"));
    auto* update = new KitButton(QStringLiteral("Update CLI"), card);
    update->setObjectName(QStringLiteral("updateCLI"));
    auto* uninstall = new KitButton(QStringLiteral("Uninstall CLI"), card);
    uninstall->setObjectName(QStringLiteral("uninstallCLI"));
    connect(install, &QPushButton::clicked, this, [this] { model_.runCLIOperation(CLIOperation::install); });
    connect(update, &QPushButton::clicked, this, [this] { model_.runCLIOperation(CLIOperation::update); });
    connect(uninstall, &QPushButton::clicked, this,
            [this] { model_.runCLIOperation(CLIOperation::uninstall); });
    for (auto* button : {install, update, uninstall}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    stack->addLayout(buttons);
    auto* description = text(QString::fromStdString(model_.cliInstallDescription()), theme_,
                             SettingsFonts::caption2Bold, Colors::textSecondary, card);
    description->setAlignment(Qt::AlignCenter);
    stack->addWidget(description);
    // Derives the whole card from one status. Not installed: Install and the description show.
    // Installed: Update and Uninstall show, and Update stays available even when the CLI is
    // current. Installed, out of date and with a known target: the warning group names that target
    // as well.
    refreshers_.push_back([this, state, pathDivider, pathLabel, path, targetDivider, targetTitle, target,
                           install, update, uninstall, description] {
        const auto& status = model_.cliStatus();
        if (!status.isInstalled) {
            state->set({}, QStringLiteral("Not Installed"), Colors::textSecondary);
        } else if (status.isOutOfDate()) {
            state->set("exclamationmark.triangle.fill", QStringLiteral("Update available"), Colors::warning);
        } else {
            state->set("checkmark.circle.fill", QStringLiteral("Installed"), Colors::success);
        }
        const bool hasPath = status.installedPath.has_value();
        pathDivider->setVisible(hasPath);
        pathLabel->setVisible(hasPath);
        path->setVisible(hasPath);
        path->setText(QString::fromStdString(status.installedPath.value_or("")));
        // The target matters only when the installation is out of date. An up-to-date CLI with a
        // known target, or an outdated one whose target is unknown, leaves the group hidden.
        const bool showsTarget = status.isOutOfDate() && status.installedTarget.has_value();
        targetDivider->setVisible(showsTarget);
        targetTitle->setVisible(showsTarget);
        target->setVisible(showsTarget);
        target->setText(QString::fromStdString(status.installedTarget.value_or("")));
        install->setVisible(!status.isInstalled);
        update->setVisible(status.isInstalled);
        uninstall->setVisible(status.isInstalled);
        for (auto* button : {install, update, uninstall}) {
            // All three buttons are locked during an operation, so an uninstall cannot be started
            // while an install is still running.
            button->setEnabled(!model_.isInstallingCLI());
        }
        description->setVisible(!status.isInstalled);
    });
    return section(QStringLiteral("CLI Installation"), theme_, card, page);
}

// SSH Agent.
QLayout* SettingsWindow::buildSSHAgentCard(QWidget* page) {
    auto* card = new Card(theme_, false, page);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::sm);
    auto* texts = new QWidget(card);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(space::hairline);
    textColumn->addWidget(text(QStringLiteral("Enable SSH Agent"), theme_, SettingsFonts::bodyMedium,
                               Colors::textPrimary, texts));
    auto* switchDescription = text(QString::fromStdString(model_.sshAgentSwitchDescription()), theme_,
                                   SettingsFonts::caption, Colors::textSecondary, texts);
    switchDescription->setObjectName(QStringLiteral("sshAgentDescription"));
    textColumn->addWidget(switchDescription);
    auto* row = new QHBoxLayout();
    row->addWidget(texts, 1);
    auto* toggling = new QProgressBar(card);
    // As in the autofill card, an empty range gives a busy bar; the refresher shows it while the
    // agent is being switched on or off.
    toggling->setRange(0, 0);
    toggling->setFixedSize(30, 6);
    toggling->setTextVisible(false);
    row->addWidget(toggling, 0, Qt::AlignTop);
    auto* toggle = new KitSwitch(QStringLiteral("Enable SSH Agent"), card);
    toggle->setObjectName(QStringLiteral("sshAgentSwitch"));
    connect(toggle, &QAbstractButton::clicked, this, [this](bool on) { model_.setSSHAgentEnabled(on); });
    row->addWidget(toggle, 0, Qt::AlignTop);
    stack->addLayout(row);
    auto* installFirst = text(QStringLiteral("Install the CLI first — its shell integration is what routes "
                                             "`git`/`ssh` through the Quorvel agent."),
                              theme_, SettingsFonts::caption2Bold, Colors::textSecondary, card);
    stack->addWidget(installFirst);
    auto* noKeys = new SymbolLabel(theme_, SettingsFonts::caption2Bold, card);
    noKeys->set("exclamationmark.triangle.fill",
                QStringLiteral(
                    "No SSH keys in your Vault — add one so `git`/`ssh` can authenticate through the agent."),
                Colors::warning);
    stack->addWidget(noKeys);
    // The details are one widget, so a single setVisible() below shows or hides them all. Their
    // refresher is registered in that call and also runs while they are hidden, so they are
    // current when they appear.
    auto* details = buildSSHAgentDetails(card);
    stack->addWidget(details);
    refreshers_.push_back([this, toggling, toggle, installFirst, noKeys, details] {
        const bool installed = model_.cliStatus().isInstalled;
        toggling->setVisible(model_.isTogglingSSHAgent());
        toggle->setChecked(model_.sshAgentEnabled());
        toggle->setAccessibleDescription(model_.sshAgentEnabled() ? QStringLiteral("On")
                                                                  : QStringLiteral("Off"));
        // Switching on needs the CLI, switching off does not. With the agent on and the CLI
        // removed, the switch stays usable and the agent can still be turned off. With the agent
        // off and no CLI it is locked, and the note below explains why. It is also locked while a
        // change is running or when there is no agent to control.
        toggle->setEnabled(!model_.isTogglingSSHAgent() && model_.hasSSHAgent() &&
                           (installed || model_.sshAgentEnabled()));
        installFirst->setVisible(!installed && !model_.sshAgentEnabled());
        // Independent of the switch: the warning shows whenever the key count is zero, also while
        // the agent is off.
        noKeys->setVisible(model_.sshKeyCount() == 0);
        details->setVisible(model_.sshAgentEnabled());
    });
    return section(QStringLiteral("SSH Agent"), theme_, card, page);
}

// What the SSH agent's card shows while the agent is on: its socket, where
// it lies, and the repair that registers it again.
QWidget* SettingsWindow::buildSSHAgentDetails(QWidget* card) {
    auto* details = new QWidget(card);
    auto* detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(space::sm);
    detailColumn->addWidget(divider(theme_, details));
    detailColumn->addWidget(text(QStringLiteral("Open a new terminal for `git`/`ssh` to pick up the agent."),
                                 theme_, SettingsFonts::caption2Bold, Colors::textSecondary, details));
    auto* socket = new SymbolLabel(theme_, SettingsFonts::caption, details);
    socket->setObjectName(QStringLiteral("sshSocketState"));
    detailColumn->addLayout(labelledRow(
        text(QStringLiteral("Socket"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, details),
        socket));
    detailColumn->addWidget(divider(theme_, details));
    // The path is read once while building, while the state of the socket above it is asked again
    // on each refresh.
    auto* socketPath = text(QString::fromStdString(model_.sshSocketPath()), theme_,
                            SettingsFonts::caption2Bold, Colors::textSecondary, details);
    socketPath->setObjectName(QStringLiteral("sshSocketPath"));
    socketPath->setWordWrap(false);
    detailColumn->addLayout(labelledRow(
        text(QStringLiteral("Path"), theme_, SettingsFonts::caption, Colors::textPrimary, details),
        socketPath));
    detailColumn->addWidget(divider(theme_, details));
    auto* repair = new KitButton(QStringLiteral("Repair Socket"), details);
    repair->setObjectName(QStringLiteral("repairSocket"));
    connect(repair, &QPushButton::clicked, this, [this] { model_.repairSSHSocket(); });
    detailColumn->addWidget(repair, 0, Qt::AlignHCenter);
    auto* note = new SymbolLabel(theme_, SettingsFonts::caption2Bold, details);
    note->setObjectName(QStringLiteral("sshRepairNote"));
    detailColumn->addWidget(note);
    // Shows the state of the socket, of the repair and of its last outcome. These are separate
    // questions: the socket can be active while the note still reports the result of an earlier
    // repair.
    refreshers_.push_back([this, socket, repair, note] {
        if (model_.sshSocketAlive()) {
            socket->set("checkmark.circle.fill", QStringLiteral("Active"), Colors::success);
        } else {
            socket->set("exclamationmark.triangle.fill", QStringLiteral("Missing"), Colors::warning);
        }
        repair->setText(model_.isRepairingSSHSocket() ? QStringLiteral("Repairing…")
                                                      : QStringLiteral("Repair Socket"));
        // Locked during a repair so that a second press does not start another, and locked without
        // an agent, since there would be nothing to register.
        repair->setEnabled(!model_.isRepairingSSHSocket() && model_.hasSSHAgent());
        const auto& result = model_.sshRepairResult();
        // No result yet means that no outcome has to be reported, so the note explains the repair
        // instead. Any result other than success falls to the last branch and shows the model's
        // failure text.
        if (!result) {
            note->set({}, QString::fromStdString(model_.sshRepairDescription()), Colors::textSecondary);
        } else if (*result == SSHRepairResult::success) {
            note->set("checkmark.circle.fill",
                      QStringLiteral("Socket re-registered. Open a new terminal to pick up the change."),
                      Colors::success);
        } else {
            note->set("xmark.circle.fill", QString::fromStdString(model_.sshRepairFailureText()),
                      Colors::destructive);
        }
    });
    return details;
}

QWidget* SettingsWindow::buildData() {
    auto* page = new QWidget();
    auto* column = pageColumn(*page, "dataTab");
    column->addLayout(buildImportExportCard(page));
    column->addLayout(buildDangerZoneCard(page));
    column->addStretch();
    return page;
}

// Import & Export.
QLayout* SettingsWindow::buildImportExportCard(QWidget* page) {
    auto* card = new Card(theme_, false, page);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::lg);
    // Shared by both import buttons. The click handlers copy this lambda, because the local
    // variable is gone by the time a button is pressed. An empty chooser function and a cancelled
    // dialog both end as nullopt, and the model is then not called.
    const auto chooseAndImport = [this](ImportPickerType type) {
        const auto file = options_.files.openImport ? options_.files.openImport(this) : std::nullopt;
        if (file) {
            model_.importFile(type, *file);
        }
    };

    stack->addWidget(
        text(QStringLiteral("2FA Accounts"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card));
    auto* accountButtons = new QHBoxLayout();
    auto* importAccounts = new KitButton(QStringLiteral("Import Accounts…"), card);
    importAccounts->setObjectName(QStringLiteral("importAccounts"));
    connect(importAccounts, &QPushButton::clicked, this,
            [chooseAndImport] { chooseAndImport(ImportPickerType::accounts); });
    auto* exportAccounts = new KitButton(QStringLiteral("Export Accounts…"), card);
    exportAccounts->setObjectName(QStringLiteral("exportAccounts"));
    // The handler opens no dialog. An export that is ready waits in the model until
    // presentExport() takes it and opens the sheet.
    connect(exportAccounts, &QPushButton::clicked, this, [this] { model_.exportAccounts(); });
    accountButtons->addWidget(importAccounts);
    accountButtons->addWidget(exportAccounts);
    accountButtons->addStretch();
    stack->addLayout(accountButtons);
    stack->addWidget(divider(theme_, card));
    stack->addWidget(
        text(QStringLiteral("Vault Items"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card));
    auto* vaultButtons = new QHBoxLayout();
    auto* importVault = new KitButton(QStringLiteral("Import Vault…"), card);
    importVault->setObjectName(QStringLiteral("importVault"));
    connect(importVault, &QPushButton::clicked, this,
            [chooseAndImport] { chooseAndImport(ImportPickerType::vault); });
    auto* exportVault = new KitButton(QStringLiteral("Export Vault…"), card);
    exportVault->setObjectName(QStringLiteral("exportVault"));
    auto* menu = new QMenu(exportVault);
    menu->setObjectName(QStringLiteral("exportVaultMenu"));
    // nullopt stands for no filter by type, so everything is exported. The entries further down
    // pass a type and export just that kind.
    connect(menu->addAction(QStringLiteral("All Items")), &QAction::triggered, this,
            [this] { model_.exportVaultItems(std::nullopt); });
    menu->addSeparator();
    const std::pair<VaultItemType, const char*> kinds[] = {
        {VaultItemType::password, "Passwords"},       {VaultItemType::apiKey, "API Keys"},
        {VaultItemType::certificate, "Certificates"}, {VaultItemType::secureNote, "Secure Notes"},
        {VaultItemType::sshKey, "SSH Keys"},
    };
    for (const auto& [type, title] : kinds) {
        const auto kind = type;
        connect(menu->addAction(QString::fromLatin1(title)), &QAction::triggered, this,
                [this, kind] { model_.exportVaultItems(kind); });
    }
    // With a menu set, a press opens the menu. That is why exportVault has no clicked handler of
    // its own.
    exportVault->setMenu(menu);
    vaultButtons->addWidget(importVault);
    vaultButtons->addWidget(exportVault);
    vaultButtons->addStretch();
    stack->addLayout(vaultButtons);
    auto* processing =
        text(QStringLiteral("Processing..."), theme_, SettingsFonts::caption, Colors::textSecondary, card);
    processing->setObjectName(QStringLiteral("dataProcessing"));
    stack->addWidget(processing);

    // While the model is working, all four buttons are locked and the line below them appears, so
    // imports and exports cannot overlap from this page.
    refreshers_.push_back([this, importAccounts, exportAccounts, importVault, exportVault, processing] {
        for (QWidget* control :
             std::initializer_list<QWidget*>{importAccounts, exportAccounts, importVault, exportVault}) {
            control->setEnabled(!model_.isProcessing());
        }
        processing->setVisible(model_.isProcessing());
    });
    return section(QStringLiteral("Import & Export"), theme_, card, page);
}

// Danger Zone.
QLayout* SettingsWindow::buildDangerZoneCard(QWidget* page) {
    auto* danger = new DangerCard(theme_, page);
    auto* dangerStack = new QVBoxLayout(danger);
    dangerStack->setContentsMargins(space::margins(space::lg));
    dangerStack->setSpacing(space::sm);
    dangerStack->addWidget(
        // No synced copies exist on this platform for the erase to include.
        text(QStringLiteral("Erase all accounts and vault items permanently from this device. This action is "
                            "irreversible."),
             theme_, SettingsFonts::caption, Colors::textSecondary, danger));
    auto* erase = new KitButton(QStringLiteral("Delete All Data…"), KitButtonStyle::destructive, danger);
    erase->setObjectName(QStringLiteral("deleteAllData"));
    // This only asks. The prompts handled in promptButtons() come in between, and deleteAllData()
    // is called there after the second confirmation.
    connect(erase, &QPushButton::clicked, this, [this] { model_.requestDeleteAllData(); });
    dangerStack->addWidget(erase, 0, Qt::AlignLeft);
    // Locked while an import or export is running, so an erase cannot be requested in the middle
    // of one.
    refreshers_.push_back([this, erase] { erase->setEnabled(!model_.isProcessing()); });
    return section(QStringLiteral("Danger Zone"), theme_, danger, page, Colors::destructive);
}

// Builds the update page, which works without an updater too. The pointer may be null, in which
// case the switch shows off and both controls are disabled. Unlike the other pages it talks to the
// updater directly and not through model_.
QWidget* SettingsWindow::buildUpdates() {
    auto* page = new QWidget();
    auto* column = pageColumn(*page, "updatesTab");
    auto* card = new Card(theme_, false, page);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::md);
    auto* automatic = new KitSwitch(QStringLiteral("Automatically check for updates"), card);
    automatic->setObjectName(QStringLiteral("automaticUpdatesSwitch"));
    stack->addLayout(labelledRow(text(QStringLiteral("Automatically check for updates"), theme_,
                                      SettingsFonts::bodyMedium, Colors::textPrimary, card),
                                 automatic));
    stack->addWidget(divider(theme_, card));
    auto* check = new KitButton(QStringLiteral("Check for Updates…"), card);
    check->setObjectName(QStringLiteral("checkForUpdates"));
    stack->addWidget(check, 0, Qt::AlignLeft);
    stack->addWidget(
        text(QStringLiteral("Quorvel checks for updates daily and verifies signatures with EdDSA."), theme_,
             SettingsFonts::caption2Bold, Colors::textSecondary, card));
    // The handler checks the pointer itself and does not rely on the control being disabled.
    connect(automatic, &QAbstractButton::clicked, this, [this](bool on) {
        if (options_.updater != nullptr) {
            options_.updater->setAutomaticallyChecksForUpdates(on);
        }
    });
    connect(check, &QPushButton::clicked, this, [this] {
        if (options_.updater != nullptr) {
            options_.updater->checkForUpdates();
        }
    });
    refreshers_.push_back([this, automatic, check] {
        automatic->setChecked(options_.updater != nullptr &&
                              options_.updater->automaticallyChecksForUpdates());
        automatic->setEnabled(options_.updater != nullptr);
        // The null check guards the call behind it. With an updater present, the button still
        // waits until that updater can take a request.
        check->setEnabled(options_.updater != nullptr && options_.updater->canCheckForUpdates());
    });
    column->addLayout(section(QStringLiteral("Software Updates"), theme_, card, page));
    column->addStretch();
    return page;
}

// Brings the window in line with the model: first page and tab, then the state of the security
// page, then the controls, and last the queued dialogs. It serves as the callback for each
// observed source and can be called at any time, as running it again with nothing changed leaves
// the window as it was.
void SettingsWindow::refresh() {
    // The calls below can trigger a notification, which would enter this function again. Such a
    // nested call returns at once. For the status calls nothing is lost, because the refreshers
    // run after them and read the state as it is by then.
    if (refreshing_) {
        return;
    }
    refreshing_ = true;
    const int index = static_cast<int>(model_.selectedTab());
    // Has to be worked out before the page is switched, since afterwards the two indexes are equal
    // and the change can no longer be seen.
    const bool tabChanged = pages_->currentIndex() != index;
    pages_->setCurrentIndex(index);
    // The highlight slides only for a real change in a visible window. On an ordinary refresh, or
    // while the window is being built, it is set directly.
    tabBar_->setSelected(model_.selectedTab(), tabChanged && isVisible());
    // Asks for fresh status when the user moves to the security page, but not on each refresh
    // while staying there. If the window starts on that page, isVisible() is still false here, and
    // showEvent() makes the request instead, so it is made once and not twice.
    if (tabChanged && model_.selectedTab() == SettingsTab::security && isVisible()) {
        model_.refreshSecurityStatus();
        if (options_.remoteApproval != nullptr) {
            options_.remoteApproval->load();
        }
    }
    // The closures hold raw pointers to widgets on the pages. Those widgets live as long as the
    // window, so a control that can be removed earlier must not be captured this way.
    for (const auto& refresher : refreshers_) {
        refresher();
    }
    refreshing_ = false;
    // A weak handle that the queued call can test. It does not keep alive_ in existence, so lock()
    // fails once the window has gone.
    std::weak_ptr<bool> alive = alive_;
    // Prompts and the export sheet come after the redraw, outside the
    // handler that raised them.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (!alive.lock()) {
                return;
            }
            // The prompt goes first. If both are waiting, presentPrompt() sets presented_, and
            // presentExport() then returns without taking the request, which stays in the model
            // for a later refresh. Several queued calls do no harm, because the same guards turn
            // the surplus ones away.
            presentPrompt();
            presentExport();
        },
        Qt::QueuedConnection);
}

// Runs each time the window appears, so state that changed while it was hidden is read again. The
// security status is requested here for a window that opens on that page, as refresh() only does
// so for a change of tab in a visible window.
void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.windowShown();
    if (model_.selectedTab() == SettingsTab::security) {
        model_.refreshSecurityStatus();
        if (options_.remoteApproval != nullptr) {
            options_.remoteApproval->load();
        }
    }
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theme_.color(Colors::background));
}

// Opens the export sheet for a waiting request. The checks stand before takeExportRequest()
// because taking removes the request from the model: with the order reversed, a request that
// arrives while a dialog is open would be lost.
void SettingsWindow::presentExport() {
    if (exportSheet_ || presented_) {
        return;
    }
    auto request = model_.takeExportRequest();
    if (!request) {
        return;
    }
    // The data is moved out of the request and the prefix is read from another field, so the order
    // in which the arguments are evaluated does not matter. An empty files.save is passed on as it
    // is.
    exportSheet_ = new ExportSheet(
        theme_, std::move(request->data),
        {.fileNamePrefix = request->fileNamePrefix, .requiresEncryption = false, .allowsSharing = false},
        model_.exportEncryption(), options_.files.save, this);
    // The sheet deletes itself when closed. The guard at the top needs exportSheet_ to read as
    // null after that, or no further export could be shown.
    exportSheet_->setAttribute(Qt::WA_DeleteOnClose);
    exportSheet_->open();
}

// Asks for the password of an encrypted import. It needs a dialog of its own because a message box
// has no input field. The texts are copied into widgets here, so the prompt reference is not used
// after this call returns.
void SettingsWindow::presentDecryptionPrompt(const SettingsWindowModel::Prompt& prompt) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("decryptionPrompt"));
    dialog->setWindowTitle(QString::fromStdString(prompt.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* message = new QLabel(QString::fromStdString(prompt.message), dialog);
    message->setWordWrap(true);
    column->addWidget(message);
    column->setContentsMargins(space::margins(space::lg));
    column->setSpacing(space::md);
    auto* field = new KitSecureField(dialog);
    field->setObjectName(QStringLiteral("decryptionPassword"));
    field->setPlaceholderText(QStringLiteral("Password"));
    field->setAccessibleName(QStringLiteral("Password"));
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    // In a button's text a single ampersand marks the shortcut letter. Two of them show one, so
    // the user reads "Decrypt & Import".
    auto* decrypt = new KitButton(QStringLiteral("Decrypt && Import"), KitButtonStyle::primary);
    buttons->addButton(decrypt, QDialogButtonBox::AcceptRole);
    // Makes Enter in the password field start the import.
    decrypt->setDefault(true);
    buttons->addButton(new KitButton(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // finished is emitted for both buttons and also when the dialog is dismissed with Esc or its
    // close button, so the model gets exactly one answer in each case. Anything but Accepted
    // cancels the pending import.
    connect(dialog, &QDialog::finished, this, [this, field](int result) {
        // Cleared before the model is told, because its answer may be to raise another prompt,
        // which presentPrompt() refuses while presented_ is set.
        presented_ = nullptr;
        // The field can still be read here, since deletion on close is deferred until control
        // returns to the event loop. It is emptied as soon as its text has been copied.
        const std::string password = field->text().toStdString();
        field->clear();
        if (result == QDialog::Accepted) {
            model_.decryptPendingImport(password);
        } else {
            model_.cancelDecryption();
        }
    });
    // Set before the dialog opens, so a refresh that comes in between finds it taken. open()
    // returns at once, and the result arrives through finished.
    presented_ = dialog;
    dialog->open();
}

// The prompt's buttons, and what a press of each (or none: Esc, the close
// button) tells the model.
std::function<void(QAbstractButton*)> SettingsWindow::promptButtons(QMessageBox* box,
                                                                    SettingsWindowModel::PromptKind kind) {
    using Kind = SettingsWindowModel::PromptKind;
    // Stays empty for a kind that sets no answer. Calling an empty std::function throws, so a new
    // prompt kind needs a case here.
    std::function<void(QAbstractButton*)> answer;
    switch (kind) {
    case Kind::result:
    case Kind::cliError:
        // As the only button it also serves as the box's escape button, so Esc and OK end the same
        // way.
        box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        answer = [this](QAbstractButton*) { model_.dismissPrompt(); };
        break;
    case Kind::accountOverwrite:
    case Kind::vaultOverwrite: {
        auto* overwrite = box->addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
        auto* keep = box->addButton(QStringLiteral("Keep Existing"), QMessageBox::AcceptRole);
        auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // Enter chooses the default button, so confirming without reading cancels instead of
        // overwriting.
        box->setDefaultButton(cancel);
        const bool accounts = kind == Kind::accountOverwrite;
        // Three outcomes come from one pointer. For accounts, Overwrite gives
        // resolveAccountOverwrite(true), Keep Existing gives resolveAccountOverwrite(false), and
        // Cancel or nullptr matches neither and drops the pending import. The vault kind takes the
        // same paths with its own methods.
        answer = [this, overwrite, keep, accounts](QAbstractButton* pressed) {
            if (pressed == overwrite || pressed == keep) {
                accounts ? model_.resolveAccountOverwrite(pressed == overwrite)
                         : model_.resolveVaultOverwrite(pressed == overwrite);
            } else {
                accounts ? model_.clearPendingAccountImport() : model_.clearPendingVaultImport();
            }
        };
        break;
    }
    case Kind::deleteAll:
    case Kind::deleteAllFinal: {
        auto* go = box->addButton(kind == Kind::deleteAll ? QStringLiteral("Continue")
                                                          : QStringLiteral("Delete Everything"),
                                  QMessageBox::DestructiveRole);
        auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(cancel);
        const bool first = kind == Kind::deleteAll;
        // Both erase steps share this answer. Continue on the first leads to the second prompt,
        // and Delete Everything on the second erases. Cancel, Esc or closing either one passes a
        // pointer other than go and just dismisses the prompt.
        answer = [this, go, first](QAbstractButton* pressed) {
            if (pressed != go) {
                model_.dismissPrompt();
            } else if (first) {
                model_.continueDeleteAllData();
            } else {
                model_.deleteAllData();
            }
        };
        break;
    }
    case Kind::confirmOpenedImport: {
        auto* import = box->addButton(QStringLiteral("Import"), QMessageBox::AcceptRole);
        auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(cancel);
        // The model is told in both cases. A nullptr compares unequal to the Import button, so
        // closing the box counts as a refusal.
        answer = [this, import](QAbstractButton* pressed) { model_.confirmOpenedImport(pressed == import); };
        break;
    }
    // presentPrompt() sends this kind to presentDecryptionPrompt() before it gets here. The case
    // is listed so that the switch names each kind.
    case Kind::decryption:
        break;
    }
    return answer;
}

// Shows the model's prompt unless one is already open. A prompt that finds presented_ set is left
// in the model, and a later refresh tries again.
void SettingsWindow::presentPrompt() {
    const auto& prompt = model_.prompt();
    if (!prompt || presented_) {
        return;
    }
    using Kind = SettingsWindowModel::PromptKind;
    // Copied, because the reference points into the model, and the kind should not depend on what
    // happens to the prompt there.
    const auto kind = prompt->kind;
    if (kind == Kind::decryption) {
        presentDecryptionPrompt(*prompt);
        return;
    }

    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("settingsPrompt"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Titles and messages are shown literally. With Qt's default setting, text that looks like
    // markup would be rendered as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QString::fromStdString(prompt->title));
    box->setText(QString::fromStdString(prompt->title));
    // The && binds more tightly than the ?:, so the fallback applies only to a CLI error without a
    // message. Another kind with an empty message shows just its title.
    box->setInformativeText(QString::fromStdString(prompt->message.empty() && kind == Kind::cliError
                                                       ? std::string("An unknown error occurred")
                                                       : prompt->message));
    const std::function<void(QAbstractButton*)> answer = promptButtons(box, kind);
    // Esc and the close button answer as Cancel (or OK).
    auto answered = std::make_shared<bool>(false);
    // The next prompt may come at once (the second erase confirmation).
    connect(box, &QMessageBox::buttonClicked, this, [this, answer, answered](QAbstractButton* pressed) {
        *answered = true;
        // presented_ is freed before the answer runs. The answer can put the next prompt into the
        // model, and that one could not be shown while this box still counts as open.
        presented_ = nullptr;
        answer(pressed);
    });
    // Covers a box that closes without a button press, which then answers with nullptr. After a
    // press the flag is already set, so the answer does not run twice. The flag is shared by
    // pointer because both handlers use it after this function has returned.
    connect(box, &QDialog::finished, this, [this, answer, answered](int) {
        if (!*answered) {
            *answered = true;
            presented_ = nullptr;
            answer(nullptr);
        }
    });
    presented_ = box;
    box->open();
}

// Hosts a SettingsWindow inside a window-modal dialog and adds no behaviour of its own. Services
// and options are handed on to the inner window, whose fixed size together with the zero margins
// determines the size of the dialog. The sheet deletes itself on close and takes the inner window
// with it as its child.
SettingsImportSheet::SettingsImportSheet(SettingsLook theme, SettingsStore& store, SettingsServices services,
                                         SettingsWindow::Options options, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    settings_ = new SettingsWindow(theme, store, std::move(services), std::move(options), this);
    // The SettingsWindow constructor sets the Qt::Window flag, which would make it a separate
    // top-level window despite its parent. Resetting the flags turns it into an ordinary child
    // that the layout can hold, and makes window() in closeWhole() return this dialog.
    settings_->setWindowFlags(Qt::Widget);
    column->addWidget(settings_);
}

} // namespace quorvel
