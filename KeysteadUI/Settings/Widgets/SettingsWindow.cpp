#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"

#include "KeysteadUI/FirstRunSetup/Widgets/GlobalAgentRulesSettingsRows.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"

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

namespace {

namespace Colors = SettingsColors;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal ratio) {
    return symbols::pixmap(name, color, size, ratio);
}

QLabel* text(const QString& value, const SettingsLook& theme, const FontToken& font, const ColorToken& color,
             QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    // The texts mark what a person types with backticks.
    if (value.contains(QLatin1Char('`'))) {
        label->setTextFormat(Qt::RichText);
        label->setText(withCodeSpans(value));
    }
    label->setWordWrap(true);
    KitTheme::current().applyFont(*label, font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.color(color));
    label->setPalette(palette);
    return label;
}

void recolour(QLabel* label, const SettingsLook& theme, const ColorToken& color) {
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
        row->addWidget(icon_, 0, Qt::AlignTop);
        row->addWidget(label_, 1);
    }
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
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(theme_.color(Colors::separator), 1));
        painter.setBrush(theme_.color(Colors::surfaceElevated));
        painter.drawRoundedRect(area, 16, 16);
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

QFrame* divider(const SettingsLook& theme, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, theme.color(Colors::separator));
    line->setPalette(palette);
    return line;
}

// A titled section: the title in the accent colour above its card.
QVBoxLayout* section(const QString& title, const SettingsLook& theme, QWidget* card, QWidget* parent,
                     const ColorToken& titleColor = Colors::accent) {
    auto* group = new QVBoxLayout();
    group->setSpacing(space::sm);
    group->addWidget(text(title, theme, SettingsFonts::subheadlineSemibold, titleColor, parent));
    group->addWidget(card);
    (void)parent;
    return group;
}

QComboBox* picker(const QString& accessibleName, QWidget* parent) {
    auto* combo = new KitPicker(parent);
    // 140 wide at the usual sizes; a larger text size widens it to its
    // longest choice instead of cutting "15 seconds" short.
    combo->setMinimumWidth(140);
    combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    combo->setAccessibleName(accessibleName);
    return combo;
}

void fillPicker(QComboBox* combo, const std::vector<DurationChoice>& choices, std::optional<double> value) {
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const auto& choice : choices) {
        combo->addItem(QString::fromStdString(choice.label), choice.seconds);
    }
    const auto index = SettingsChoices::selectedIndex(choices, value);
    combo->setCurrentIndex(index ? static_cast<int>(*index) : -1);
}

// A tab's page: its cards stacked in one column.
QVBoxLayout* pageColumn(QWidget& page, const char* name) {
    page.setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(space::margins(space::lg));
    column->setSpacing(space::lg);
    return column;
}

QHBoxLayout* labelledRow(QWidget* label, QWidget* control) {
    auto* row = new QHBoxLayout();
    row->addWidget(label, 1);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

SettingsFileChooser SettingsFileChooser::dialogs() {
    return {
        .openImport = [](QWidget* parent) -> std::optional<std::filesystem::path> {
            const QString file = QFileDialog::getOpenFileName(
                parent, QStringLiteral("Import"),
                QString::fromStdString(platform::paths::fileDialogDirectory().string()),
                QStringLiteral("Quorvel exports (*.json *.quorvel);;All files (*)"));
            if (file.isEmpty()) {
                return std::nullopt;
            }
            return std::filesystem::path(file.toStdString());
        },
        .save = [](QWidget* parent,
                   const std::string& suggestedName) -> std::optional<std::filesystem::path> {
            const bool encrypted = suggestedName.ends_with(".quorvel");
            QFileDialog dialog(parent,
                               QString::fromUtf8(ExportSheetModel::saveMessage.data(),
                                                 static_cast<int>(ExportSheetModel::saveMessage.size())));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDirectory(QString::fromStdString(platform::paths::fileDialogDirectory().string()));
            dialog.setNameFilter(encrypted ? QStringLiteral("Encrypted exports (*.quorvel)")
                                           : QStringLiteral("JSON (*.json)"));
            dialog.selectFile(QString::fromStdString(suggestedName));
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
                return std::nullopt;
            }
            return std::filesystem::path(dialog.selectedFiles().front().toStdString());
        },
    };
}

namespace {

class TabButton final : public QAbstractButton {
public:
    TabButton(SettingsLook theme, SettingsTab tab, QWidget* parent)
        : QAbstractButton(parent), theme_(theme), tab_(tab) {
        setText(qs(settingsTabTitle(tab)));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        setAccessibleDescription(selected ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(theme_.font(SettingsFonts::caption));
        return {12 + 14 + 5 + metrics.horizontalAdvance(text()) + 12, 7 + metrics.height() + 7};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor color = theme_.color(selected_ ? Colors::textPrimary : Colors::textSecondary);
        const QRect area = rect().adjusted(12, 0, -12, 0);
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
        buttons_.push_back(button);
    }
    setSelected(SettingsTab::general, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QAbstractButton* SettingsTabBar::button(SettingsTab tab) const {
    return buttons_[static_cast<std::size_t>(tab)];
}

QRectF SettingsTabBar::targetRect() const {
    return QRectF(button(selected_)->geometry());
}

void SettingsTabBar::setSelected(SettingsTab tab, bool animated) {
    selected_ = tab;
    for (const auto each : allSettingsTabs) {
        static_cast<TabButton*>(button(each))->setSelected(each == tab);
    }
    const QRectF target = targetRect();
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
    slide->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        indicator_ = value.toRectF();
        update();
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    indicator_ = targetRect();
}

void SettingsTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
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
    tabBar_ = new SettingsTabBar(
        theme_, [this](SettingsTab tab) { model_.selectTab(tab); }, this);
    tabBar_->setReduceMotion(options_.reduceMotion);
    bar->addWidget(tabBar_);
    if (!options_.windowManaged.value_or(windowManagerRuns())) {
        // Nothing else frames the window with a way to close it; the button
        // stands at the bar's start, where the tabs leave room.
        auto* done = new KitButton(QStringLiteral("Done"), KitButtonStyle::secondary, this);
        done->setObjectName(QStringLiteral("settingsDone"));
        connect(done, &QPushButton::clicked, this, &SettingsWindow::closeWhole);
        bar->insertWidget(0, done, 0, Qt::AlignVCenter);
        static const platform::Log log("Settings");
        log.info("No window manager frames the settings window: it carries a Done button");
    }
    column->addLayout(bar);
    pages_ = new QStackedWidget(this);
    pages_->addWidget(scrolled(buildGeneral()));
    pages_->addWidget(scrolled(buildSecurity()));
    pages_->addWidget(scrolled(buildData()));
    pages_->addWidget(scrolled(buildUpdates()));
    column->addWidget(pages_, 1);

    for (const auto& keys : {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)}) {
        auto* closeShortcut = new QShortcut(keys, this);
        connect(closeShortcut, &QShortcut::activated, this, &SettingsWindow::closeWhole);
    }

    token_ = model_.observe([this] { refresh(); });
    if (options_.remoteApproval != nullptr) {
        options_.remoteApproval->setOnChange([this] { refresh(); });
    }
    if (options_.updater != nullptr) {
        updaterToken_ = options_.updater->observe([this](unsigned) { refresh(); });
    }
    if (auto* shortcut = model_.clipboardShortcut()) {
        shortcutToken_ = shortcut->observe([this] { refresh(); });
    }
    refresh();
}

void SettingsWindow::closeWhole() {
    // Embedded in the import sheet, closing only this widget would leave the
    // sheet standing empty and modal over the main window.
    window()->close();
}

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
        const Size chosen = size;
        connect(segment, &QPushButton::clicked, this, [this, chosen] {
            model_.setTextSize(chosen);
            // Every open window's fonts follow at once, not at the next start.
            KitTheme::current().textSizeChanged();
        });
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
    auto* lengthValue = text(QString(), theme_, SettingsFonts::subheadlineSemibold, Colors::accent, card);
    lengthValue->setObjectName(QStringLiteral("passwordLengthValue"));
    QFont digits = lengthValue->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({QStringLiteral("monospace")});
    lengthValue->setFont(digits);
    lengthValue->setWordWrap(false);
    stack->addLayout(labelledRow(
        text(QStringLiteral("Password Length"), theme_, SettingsFonts::bodyMedium, Colors::textPrimary, card),
        lengthValue));
    auto* slider = new QSlider(Qt::Horizontal, card);
    slider->setObjectName(QStringLiteral("passwordLengthSlider"));
    slider->setRange(static_cast<int>(SettingsDefaults::minimumPasswordLength),
                     static_cast<int>(SettingsDefaults::maximumPasswordLength));
    slider->setSingleStep(1);
    slider->setPageStep(1);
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
        connect(box, &QCheckBox::clicked, this, [this, which](bool on) { model_.setIncludes(which, on); });
        refreshers_.push_back([this, box, which] {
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
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* previewRow = new QHBoxLayout();
    previewRow->addWidget(generate);
    previewRow->addStretch();
    previewRow->addWidget(preview);
    stack->addLayout(previewRow);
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
    connect(autoLock, &QComboBox::activated, this,
            [this, autoLock](int index) { model_.setAutoLockTimeout(autoLock->itemData(index).toDouble()); });
    refreshers_.push_back([this, autoLock] {
        fillPicker(autoLock, SettingsChoices::autoLockChoices(), model_.autoLockTimeout());
    });
    row->addWidget(autoLock);
    return section(QStringLiteral("App Lock"), theme_, card, page);
}

namespace {

// The Remote Approval card's widgets, a group for each pairing state.
struct RemoteApprovalCardParts {
    QWidget* unpaired = nullptr;
    KitButton* pair = nullptr;

    QWidget* challenge = nullptr;
    QLabel* qrImage = nullptr;
    SymbolLabel* qrMissing = nullptr;
    KitButton* copy = nullptr;
    SymbolLabel* copied = nullptr;
    QLabel* challengeSeconds = nullptr;
    QWidget* challengeWaiting = nullptr;
    KitButton* cancelChallenge = nullptr;

    QWidget* verification = nullptr;
    QLabel* code = nullptr;
    QLabel* verificationSeconds = nullptr;
    QWidget* verificationWaiting = nullptr;
    KitButton* confirm = nullptr;
    KitButton* cancelVerification = nullptr;

    QWidget* paired = nullptr;
    SymbolLabel* pairedWith = nullptr;
    QLabel* fingerprint = nullptr;
    QLabel* consentText = nullptr;
    KitButton* reenable = nullptr;
    KitButton* forget = nullptr;

    SymbolLabel* error = nullptr;
    QTimer* ticks = nullptr;
};

// Lays out each state's group of the card into `parts`.
class RemoteApprovalCardLayout {
public:
    RemoteApprovalCardLayout(const SettingsLook& theme, Card* card, QVBoxLayout* stack,
                             RemoteApprovalCardParts& parts)
        : theme_(theme), card_(card), stack_(stack), parts_(parts) {}

    void addUnpaired() {
        auto* unpaired = group(parts_.unpaired);
        auto* notPaired = new SymbolLabel(theme_, SettingsFonts::bodyMedium, parts_.unpaired);
        notPaired->setObjectName(QStringLiteral("notPairedLabel"));
        notPaired->set("iphone.gen3", QStringLiteral("Not paired"), Colors::textSecondary);
        unpaired->addWidget(notPaired);
        unpaired->addWidget(text(
            QStringLiteral("Pair one phone to approve Agent JIT and SSH requests remotely. Pairing needs a "
                           "phone app that speaks the pairing protocol; none ships with Quorvel. Requests "
                           "and answers pass sealed through the local record store, and vault secrets "
                           "stay on this computer."),
            theme_, SettingsFonts::caption, Colors::textSecondary, parts_.unpaired));
        parts_.pair = button("Pair Phone", "pairPhoneButton", KitButtonStyle::primary);
        unpaired->addWidget(parts_.pair, 0, Qt::AlignLeft);
    }

    // The offer and its QR code.
    void addChallenge() {
        auto* challenge = group(parts_.challenge);
        challenge->addWidget(text(
            QStringLiteral("Scan this code with a phone app that speaks the pairing protocol. It expires "
                           "after five minutes."),
            theme_, SettingsFonts::caption, Colors::textSecondary, parts_.challenge));
        auto* qrImage = new QLabel(parts_.challenge);
        qrImage->setObjectName(QStringLiteral("pairingQRCode"));
        qrImage->setAccessibleName(QStringLiteral("Remote approval pairing QR code"));
        qrImage->setAutoFillBackground(true);
        qrImage->setContentsMargins(space::margins(space::md));
        QPalette white = qrImage->palette();
        white.setColor(QPalette::Window, Qt::white);
        qrImage->setPalette(white);
        challenge->addWidget(qrImage, 0, Qt::AlignLeft);
        parts_.qrImage = qrImage;
        parts_.qrMissing = new SymbolLabel(theme_, SettingsFonts::caption, parts_.challenge);
        parts_.qrMissing->set("qrcode", QStringLiteral("QR code unavailable"), Colors::destructive);
        challenge->addWidget(parts_.qrMissing);
        parts_.copy = button("Copy Pairing Payload", "copyPairingPayloadButton", KitButtonStyle::secondary);
        challenge->addWidget(parts_.copy, 0, Qt::AlignLeft);
        parts_.copied = new SymbolLabel(theme_, SettingsFonts::caption, parts_.challenge);
        parts_.copied->set("checkmark.circle.fill", QStringLiteral("Pairing payload copied"),
                           Colors::success);
        challenge->addWidget(parts_.copied);
        countdown(challenge, QStringLiteral("Waiting for the phone…"), parts_.challengeSeconds,
                  parts_.challengeWaiting);
        parts_.cancelChallenge = button("Cancel Pairing", "cancelPairingButton", KitButtonStyle::destructive);
        challenge->addWidget(parts_.cancelChallenge, 0, Qt::AlignLeft);
    }

    // The six-digit code.
    void addVerification() {
        auto* verification = group(parts_.verification);
        verification->addWidget(text(QStringLiteral("Confirm that this code matches the code on your phone."),
                                     theme_, SettingsFonts::caption, Colors::textSecondary,
                                     parts_.verification));
        auto* code = text(QString(), theme_, typography::monoLargeTitle(FontWeight::bold),
                          Colors::textPrimary, parts_.verification);
        code->setObjectName(QStringLiteral("pairingCode"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setAccessibleName(QStringLiteral("Pairing confirmation code"));
        verification->addWidget(code);
        parts_.code = code;
        countdown(verification, QStringLiteral("Waiting for the phone to finish…"),
                  parts_.verificationSeconds, parts_.verificationWaiting);
        parts_.confirm = button("Confirm Pairing", "confirmPairingButton", KitButtonStyle::primary);
        verification->addWidget(parts_.confirm, 0, Qt::AlignLeft);
        parts_.cancelVerification =
            button("Cancel Pairing", "cancelVerificationButton", KitButtonStyle::destructive);
        verification->addWidget(parts_.cancelVerification, 0, Qt::AlignLeft);
    }

    // The paired phone.
    void addPaired() {
        auto* paired = group(parts_.paired);
        parts_.pairedWith = new SymbolLabel(theme_, SettingsFonts::bodyMedium, parts_.paired);
        parts_.pairedWith->setObjectName(QStringLiteral("pairedWithLabel"));
        paired->addWidget(parts_.pairedWith);
        auto* fingerprintBlock = new QVBoxLayout();
        fingerprintBlock->setSpacing(space::hairline);
        fingerprintBlock->addWidget(text(QStringLiteral("Fingerprint"), theme_, SettingsFonts::caption,
                                         Colors::textSecondary, parts_.paired));
        auto* fingerprint =
            text(QString(), theme_, SettingsFonts::monoCaption2, Colors::textPrimary, parts_.paired);
        fingerprint->setObjectName(QStringLiteral("pairedFingerprint"));
        fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fingerprint->setAccessibleName(QStringLiteral("Paired phone fingerprint"));
        fingerprintBlock->addWidget(fingerprint);
        paired->addLayout(fingerprintBlock);
        parts_.fingerprint = fingerprint;
        parts_.consentText =
            text(QString(), theme_, SettingsFonts::caption, Colors::textSecondary, parts_.paired);
        parts_.consentText->setObjectName(QStringLiteral("legacyConsentText"));
        paired->addWidget(parts_.consentText);
        auto* actions = new QHBoxLayout();
        actions->setSpacing(space::sm);
        parts_.reenable =
            button("Re-enable Remote Approval", "reenableRemoteApprovalButton", KitButtonStyle::primary);
        parts_.forget = button("Forget Phone", "forgetPhoneButton", KitButtonStyle::destructive);
        actions->addWidget(parts_.reenable);
        actions->addWidget(parts_.forget);
        actions->addStretch();
        paired->addLayout(actions);
    }

    void addError() {
        parts_.error = new SymbolLabel(theme_, SettingsFonts::caption, card_);
        parts_.error->setObjectName(QStringLiteral("remoteApprovalError"));
        stack_->addWidget(parts_.error);
    }

private:
    // A state's group, in the card's stack, with its column.
    QVBoxLayout* group(QWidget*& holder) {
        holder = new QWidget(card_);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(space::md);
        stack_->addWidget(holder);
        return layout;
    }

    KitButton* button(const char* title, const char* name, KitButtonStyle style) {
        auto* pressed = new KitButton(QString::fromUtf8(title), style, card_);
        pressed->setObjectName(QString::fromUtf8(name));
        pressed->setAccessibleName(QString::fromUtf8(title));
        return pressed;
    }

    // The countdown and its waiting line, as both pairing states show them.
    void countdown(QVBoxLayout* into, const QString& waitingText, QLabel*& seconds, QWidget*& waiting) {
        seconds = text(QString(), theme_, SettingsFonts::monoCaption2, Colors::textSecondary, card_);
        seconds->setAccessibleName(QStringLiteral("Pairing time remaining"));
        into->addWidget(seconds);
        waiting = new QWidget(card_);
        auto* row = new QHBoxLayout(waiting);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(space::sm);
        auto* spinner = new QProgressBar(waiting);
        spinner->setRange(0, 0);
        spinner->setFixedSize(30, 6);
        spinner->setTextVisible(false);
        row->addStretch();
        row->addWidget(spinner);
        auto* line = text(waitingText, theme_, SettingsFonts::caption, Colors::textSecondary, waiting);
        line->setWordWrap(false);
        row->addWidget(line);
        row->addStretch();
        waiting->setAccessibleName(waitingText);
        into->addWidget(waiting);
    }

    const SettingsLook& theme_;
    Card* card_;
    QVBoxLayout* stack_;
    RemoteApprovalCardParts& parts_;
};

// The pairing payload as a QR code, fitted into 240 by 240 with the same
// whole number of pixels for every module: a fractional scale leaves
// modules of unequal widths, which a camera cannot read once the payload
// makes them small. Null when the payload cannot be drawn.
QPixmap remoteApprovalQRPixmap(const std::string& payload) {
    const auto qr = remoteApprovalPairingQRCode(payload);
    if (!qr) {
        return {};
    }
    QImage modules(qr->size, qr->size, QImage::Format_Mono);
    modules.setColor(0, qRgb(255, 255, 255));
    modules.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < qr->size; ++y) {
        for (int x = 0; x < qr->size; ++x) {
            modules.setPixel(x, y, qr->dark(x, y) ? 1 : 0);
        }
    }
    const int perModule = std::max(1, 240 / qr->size);
    return QPixmap::fromImage(modules.scaled(qr->size * perModule, qr->size * perModule));
}

// What the card shows of the pairing as it stands. The payload drawn last
// is kept so the code is drawn again only for a new one; the payload copied
// last marks the copy until another payload shows.
class RemoteApprovalCardState {
public:
    RemoteApprovalCardState(const SettingsLook& theme, const RemoteApprovalCardParts& parts,
                            RemoteApprovalViewModel& remote)
        : theme_(theme), parts_(parts), remote_(remote) {}

    std::optional<std::string> copiedPayload;

    void show() {
        const auto& state = remote_.snapshot().pairing.state;
        const bool working = remote_.isWorking();
        const auto* offer = std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&state);
        const auto* check = std::get_if<RemoteApprovalPairingStatus::Verification>(&state);
        const auto* peer = std::get_if<RemoteApprovalPairingStatus::Paired>(&state);
        parts_.unpaired->setVisible(std::holds_alternative<RemoteApprovalPairingStatus::Unpaired>(state));
        parts_.challenge->setVisible(offer != nullptr);
        parts_.verification->setVisible(check != nullptr);
        parts_.paired->setVisible(peer != nullptr);
        parts_.pair->setEnabled(!working);
        parts_.cancelChallenge->setEnabled(!working);
        parts_.cancelVerification->setEnabled(!working);
        parts_.reenable->setEnabled(!working);
        parts_.forget->setEnabled(!working);
        if (offer != nullptr) {
            showChallenge(*offer);
        }
        if (check != nullptr) {
            showVerification(*check, working);
        }
        if (peer != nullptr) {
            showPaired(*peer);
        }
        const bool counting = offer != nullptr || check != nullptr;
        if (counting != parts_.ticks->isActive()) {
            counting ? parts_.ticks->start() : parts_.ticks->stop();
        }
        parts_.error->setVisible(remote_.errorMessage().has_value());
        if (remote_.errorMessage()) {
            parts_.error->set("exclamationmark.triangle.fill",
                              QString::fromStdString(*remote_.errorMessage()), Colors::destructive);
        }
    }

private:
    std::int64_t showSeconds(QLabel* label, std::int64_t expiry) {
        const auto left = remoteApprovalSecondsRemaining(expiry, remote_.nowMilliseconds());
        label->setText(QStringLiteral("Expires in ") + QString::number(left) + QStringLiteral(" seconds"));
        label->setAccessibleDescription(QString::number(left) + QStringLiteral(" seconds"));
        recolour(label, theme_, left < 1 ? Colors::destructive : Colors::textSecondary);
        return left;
    }

    void showChallenge(const RemoteApprovalPairingStatus::MacChallenge& offer) {
        if (drawnPayload_ != offer.qrPayload) {
            drawnPayload_ = offer.qrPayload;
            const auto drawn = remoteApprovalQRPixmap(offer.qrPayload);
            parts_.qrImage->setPixmap(drawn);
            parts_.qrImage->setVisible(!drawn.isNull());
            parts_.qrMissing->setVisible(drawn.isNull());
        }
        parts_.copied->setVisible(copiedPayload == offer.qrPayload);
        parts_.challengeWaiting->setVisible(
            showSeconds(parts_.challengeSeconds, offer.expiresAtMilliseconds) >= 1);
    }

    void showVerification(const RemoteApprovalPairingStatus::Verification& check, bool working) {
        parts_.code->setText(QString::fromStdString(check.code));
        parts_.code->setAccessibleDescription(QString::fromStdString(check.code));
        const auto left = showSeconds(parts_.verificationSeconds, check.expiresAtMilliseconds);
        parts_.verificationWaiting->setVisible(remote_.didConfirmPairing() && left >= 1);
        parts_.confirm->setVisible(!remote_.didConfirmPairing());
        parts_.confirm->setEnabled(left >= 1 && !working);
    }

    void showPaired(const RemoteApprovalPairingStatus::Paired& peer) {
        const auto label = QString::fromStdString(peer.peer.label);
        const bool consent = remote_.needsLegacyConsent();
        parts_.pairedWith->set("iphone.gen3", QStringLiteral("Paired with ") + label,
                               consent ? Colors::warning : Colors::success);
        parts_.fingerprint->setText(
            QString::fromStdString(remoteApprovalFingerprintText(peer.peer.signingKeyFingerprint)));
        parts_.consentText->setText(
            QStringLiteral("Remote Approval with ") + label +
            QStringLiteral(" was previously disabled. Re-enable it to allow remote Agent "
                           "JIT and SSH approvals, or forget this phone."));
        parts_.consentText->setVisible(consent);
        parts_.reenable->setVisible(consent);
    }

    // The window's, which outlives the card.
    const SettingsLook& theme_;
    RemoteApprovalCardParts parts_;
    RemoteApprovalViewModel& remote_;
    std::optional<std::string> drawnPayload_;
};

} // namespace

// Remote Approval: pairing one phone, its code, the paired phone, and the
// consent an upgraded installation waits for.
QLayout* SettingsWindow::buildRemoteApprovalCard(QWidget* page) {
    auto& remote = *options_.remoteApproval;
    auto* card = new Card(theme_, false, page);
    card->setObjectName(QStringLiteral("remoteApprovalCard"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::md);
    RemoteApprovalCardParts parts;
    RemoteApprovalCardLayout layout(theme_, card, stack, parts);
    layout.addUnpaired();
    layout.addChallenge();
    layout.addVerification();
    layout.addPaired();
    layout.addError();
    parts.ticks = new QTimer(card);
    parts.ticks->setInterval(1000);
    connect(parts.ticks, &QTimer::timeout, this, [this] { refresh(); });
    const auto shown = std::make_shared<RemoteApprovalCardState>(theme_, parts, remote);

    connect(parts.pair, &QPushButton::clicked, this, [&remote] { remote.beginPairing(); });
    connect(parts.confirm, &QPushButton::clicked, this, [&remote] { remote.confirmPairing(); });
    connect(parts.cancelChallenge, &QPushButton::clicked, this, [&remote] { remote.forgetPairedDevice(); });
    connect(parts.cancelVerification, &QPushButton::clicked, this,
            [&remote] { remote.forgetPairedDevice(); });
    connect(parts.reenable, &QPushButton::clicked, this, [&remote] { remote.reenableRemoteApproval(); });
    connect(parts.forget, &QPushButton::clicked, this, [this] { confirmForgettingPhone(); });
    connect(parts.copy, &QPushButton::clicked, this, [this, &remote, shown] {
        const auto* offer =
            std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&remote.snapshot().pairing.state);
        auto* clipboard = QGuiApplication::clipboard();
        if (offer == nullptr || clipboard == nullptr) {
            return;
        }
        const auto payload = QString::fromStdString(offer->qrPayload);
        clipboard->clear();
        clipboard->setText(payload);
        // The clipboard reports no failure; what it holds now tells.
        if (clipboard->text() == payload) {
            shown->copiedPayload = offer->qrPayload;
            refresh();
        }
    });
    refreshers_.push_back([shown] { shown->show(); });
    return section(QStringLiteral("Remote Approval"), theme_, card, page);
}

void SettingsWindow::confirmForgettingPhone() {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("forgetPhoneAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Forget paired phone?"));
    box->setText(QStringLiteral("Forget paired phone?"));
    box->setInformativeText(
        QStringLiteral("The phone will no longer be able to approve requests from this computer."));
    auto* forget = box->addButton(QStringLiteral("Forget Phone"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    connect(box, &QMessageBox::buttonClicked, this, [this, forget](QAbstractButton* pressed) {
        presented_ = nullptr;
        if (pressed == forget) {
            options_.remoteApproval->forgetPairedDevice();
        }
    });
    connect(box, &QDialog::finished, this, [this](int) { presented_ = nullptr; });
    presented_ = box;
    box->open();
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
    refreshers_.push_back([this, busy, toggle, status, error] {
        const auto& state = model_.browserAutofillStatus();
        busy->setVisible(model_.isUpdatingBrowserAutofill());
        toggle->setChecked(state.switchShowsOn());
        toggle->setEnabled(!model_.isUpdatingBrowserAutofill());
        toggle->setAccessibleDescription(state.switchShowsOn() ? QStringLiteral("On")
                                                               : QStringLiteral("Off"));
        status->setText(QString::fromStdString(state.message));
        recolour(status, theme_, state.isStale ? Colors::warning : Colors::textSecondary);
        const auto& failure = model_.browserAutofillError();
        error->setVisible(failure.has_value());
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
    auto* trayHint = text(QString(), theme_, SettingsFonts::caption, Colors::textSecondary, card);
    trayHint->setObjectName(QStringLiteral("statusAreaHint"));
    stack->addWidget(trayHint);
    auto* hint = text(QString(), theme_, SettingsFonts::caption, Colors::textSecondary, card);
    hint->setObjectName(QStringLiteral("clipboardShortcutHint"));
    stack->addWidget(hint);
    stack->addWidget(divider(theme_, card));
    addSessionDurations(*stack, card);
    refreshers_.push_back(
        [this, cli, mcp, coverage, admissionDivider, admissionLabel, admission, tray, trayHint, hint] {
            cli->setChecked(model_.cliAccessEnabled());
            mcp->setChecked(model_.mcpAccessEnabled());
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
            trayHint->setText(QString::fromStdString(trayText.value_or("")));
            trayHint->setVisible(trayText.has_value());
        });
    return section(QStringLiteral("Developer Access"), theme_, card, page);
}

// The developer card's lower rows: how long a command-line session and an
// SSH approval last, and the audit log's entry.
void SettingsWindow::addSessionDurations(QVBoxLayout& stack, QWidget* card) {
    auto* session = picker(QStringLiteral("Session duration"), card);
    session->setObjectName(QStringLiteral("sessionDurationPicker"));
    connect(session, &QComboBox::activated, this,
            [this, session](int index) { model_.setCLISessionTTL(session->itemData(index).toDouble()); });
    stack.addLayout(labelledRow(text(QStringLiteral("Session duration"), theme_, SettingsFonts::bodyMedium,
                                     Colors::textPrimary, card),
                                session));
    stack.addWidget(divider(theme_, card));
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
    if (model_.openAuditLog()) {
        connect(audit, &QAbstractButton::clicked, this, [this] { model_.openAuditLog()(); });
    } else {
        audit->setEnabled(false);
    }
    stack.addWidget(audit, 0, Qt::AlignLeft);
    refreshers_.push_back([this, session, ssh] {
        fillPicker(session, SettingsChoices::durationPresets(), model_.cliSessionTTL());
        fillPicker(ssh, model_.sshApprovalChoices(), model_.sshSessionTTL());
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
    auto* pathDivider = divider(theme_, card);
    stack->addWidget(pathDivider);
    auto* pathLabel =
        text(QStringLiteral("Installation Path"), theme_, SettingsFonts::caption, Colors::textPrimary, card);
    auto* path = text(QString(), theme_, SettingsFonts::caption2Bold, Colors::textSecondary, card);
    path->setObjectName(QStringLiteral("cliInstalledPath"));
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
        const bool showsTarget = status.isOutOfDate() && status.installedTarget.has_value();
        targetDivider->setVisible(showsTarget);
        targetTitle->setVisible(showsTarget);
        target->setVisible(showsTarget);
        target->setText(QString::fromStdString(status.installedTarget.value_or("")));
        install->setVisible(!status.isInstalled);
        update->setVisible(status.isInstalled);
        uninstall->setVisible(status.isInstalled);
        for (auto* button : {install, update, uninstall}) {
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
    auto* details = buildSSHAgentDetails(card);
    stack->addWidget(details);
    refreshers_.push_back([this, toggling, toggle, installFirst, noKeys, details] {
        const bool installed = model_.cliStatus().isInstalled;
        toggling->setVisible(model_.isTogglingSSHAgent());
        toggle->setChecked(model_.sshAgentEnabled());
        toggle->setAccessibleDescription(model_.sshAgentEnabled() ? QStringLiteral("On")
                                                                  : QStringLiteral("Off"));
        toggle->setEnabled(!model_.isTogglingSSHAgent() && model_.hasSSHAgent() &&
                           (installed || model_.sshAgentEnabled()));
        installFirst->setVisible(!installed && !model_.sshAgentEnabled());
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
    refreshers_.push_back([this, socket, repair, note] {
        if (model_.sshSocketAlive()) {
            socket->set("checkmark.circle.fill", QStringLiteral("Active"), Colors::success);
        } else {
            socket->set("exclamationmark.triangle.fill", QStringLiteral("Missing"), Colors::warning);
        }
        repair->setText(model_.isRepairingSSHSocket() ? QStringLiteral("Repairing…")
                                                      : QStringLiteral("Repair Socket"));
        repair->setEnabled(!model_.isRepairingSSHSocket() && model_.hasSSHAgent());
        const auto& result = model_.sshRepairResult();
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
    exportVault->setMenu(menu);
    vaultButtons->addWidget(importVault);
    vaultButtons->addWidget(exportVault);
    vaultButtons->addStretch();
    stack->addLayout(vaultButtons);
    auto* processing =
        text(QStringLiteral("Processing..."), theme_, SettingsFonts::caption, Colors::textSecondary, card);
    processing->setObjectName(QStringLiteral("dataProcessing"));
    stack->addWidget(processing);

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
    connect(erase, &QPushButton::clicked, this, [this] { model_.requestDeleteAllData(); });
    dangerStack->addWidget(erase, 0, Qt::AlignLeft);
    refreshers_.push_back([this, erase] { erase->setEnabled(!model_.isProcessing()); });
    return section(QStringLiteral("Danger Zone"), theme_, danger, page, Colors::destructive);
}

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
        check->setEnabled(options_.updater != nullptr && options_.updater->canCheckForUpdates());
    });
    column->addLayout(section(QStringLiteral("Software Updates"), theme_, card, page));
    column->addStretch();
    return page;
}

void SettingsWindow::refresh() {
    if (refreshing_) {
        return;
    }
    refreshing_ = true;
    const int index = static_cast<int>(model_.selectedTab());
    const bool tabChanged = pages_->currentIndex() != index;
    pages_->setCurrentIndex(index);
    tabBar_->setSelected(model_.selectedTab(), tabChanged && isVisible());
    if (tabChanged && model_.selectedTab() == SettingsTab::security && isVisible()) {
        model_.refreshSecurityStatus();
        if (options_.remoteApproval != nullptr) {
            options_.remoteApproval->load();
        }
    }
    for (const auto& refresher : refreshers_) {
        refresher();
    }
    refreshing_ = false;
    std::weak_ptr<bool> alive = alive_;
    // Prompts and the export sheet come after the redraw, outside the
    // handler that raised them.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (!alive.lock()) {
                return;
            }
            presentPrompt();
            presentExport();
        },
        Qt::QueuedConnection);
}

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

void SettingsWindow::presentExport() {
    if (exportSheet_ || presented_) {
        return;
    }
    auto request = model_.takeExportRequest();
    if (!request) {
        return;
    }
    exportSheet_ = new ExportSheet(
        theme_, std::move(request->data),
        {.fileNamePrefix = request->fileNamePrefix, .requiresEncryption = false, .allowsSharing = false},
        model_.exportEncryption(), options_.files.save, this);
    exportSheet_->setAttribute(Qt::WA_DeleteOnClose);
    exportSheet_->open();
}

void SettingsWindow::presentPrompt() {
    const auto& prompt = model_.prompt();
    if (!prompt || presented_) {
        return;
    }
    using Kind = SettingsWindowModel::PromptKind;
    const auto kind = prompt->kind;
    if (kind == Kind::decryption) {
        auto* dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("decryptionPrompt"));
        dialog->setWindowTitle(QString::fromStdString(prompt->title));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(dialog);
        auto* message = new QLabel(QString::fromStdString(prompt->message), dialog);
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
        auto* decrypt = new KitButton(QStringLiteral("Decrypt && Import"), KitButtonStyle::primary);
        buttons->addButton(decrypt, QDialogButtonBox::AcceptRole);
        decrypt->setDefault(true);
        buttons->addButton(new KitButton(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
        column->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        connect(dialog, &QDialog::finished, this, [this, field](int result) {
            presented_ = nullptr;
            const std::string password = field->text().toStdString();
            field->clear();
            if (result == QDialog::Accepted) {
                model_.decryptPendingImport(password);
            } else {
                model_.cancelDecryption();
            }
        });
        presented_ = dialog;
        dialog->open();
        return;
    }

    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("settingsPrompt"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QString::fromStdString(prompt->title));
    box->setText(QString::fromStdString(prompt->title));
    box->setInformativeText(QString::fromStdString(prompt->message.empty() && kind == Kind::cliError
                                                       ? std::string("An unknown error occurred")
                                                       : prompt->message));
    std::function<void(QAbstractButton*)> answer;
    switch (kind) {
    case Kind::result:
    case Kind::cliError:
        box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        answer = [this](QAbstractButton*) { model_.dismissPrompt(); };
        break;
    case Kind::accountOverwrite:
    case Kind::vaultOverwrite: {
        auto* overwrite = box->addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
        auto* keep = box->addButton(QStringLiteral("Keep Existing"), QMessageBox::AcceptRole);
        auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(cancel);
        const bool accounts = kind == Kind::accountOverwrite;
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
        answer = [this, import](QAbstractButton* pressed) { model_.confirmOpenedImport(pressed == import); };
        break;
    }
    case Kind::decryption:
        break;
    }
    // Esc and the close button answer as Cancel (or OK).
    auto answered = std::make_shared<bool>(false);
    // The next prompt may come at once (the second erase confirmation).
    connect(box, &QMessageBox::buttonClicked, this, [this, answer, answered](QAbstractButton* pressed) {
        *answered = true;
        presented_ = nullptr;
        answer(pressed);
    });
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

SettingsImportSheet::SettingsImportSheet(SettingsLook theme, SettingsStore& store, SettingsServices services,
                                         SettingsWindow::Options options, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    settings_ = new SettingsWindow(theme, store, std::move(services), std::move(options), this);
    settings_->setWindowFlags(Qt::Widget);
    column->addWidget(settings_);
}

} // namespace quorvel
