/*
 * Builds two window-modal Qt dialogs: a chooser that reports which route was picked, and an import
 * wizard that shows one step at a time. The wizard sheet owns the wizard model, and widget signals
 * write to the model or its session. The model's onChange leads back to modelChanged, which
 * rebuilds the step's widgets when the phase or the item list differs and otherwise just refreshes
 * them. Row cards look up their item by id and repaint from a computed presentation. Signals are
 * blocked while code sets checkboxes, so a refresh does not write back to the model.
 */
#include "KeysteadUI/VaultImport/Widgets/VaultImportSheets.hpp"

#include "KeysteadUI/Kit/Models/FolderMenus.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Text/Text.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace quorvel {

namespace {

using Phase = VaultImportViewModel::Phase;

// The wizard's steps as its log names them: a run on a slow machine can be
// followed there.
const char* stepName(Phase phase) {
    // The log's words differ from the enumerators in two places: setup is logged as "source" and
    // preview as "review". The switch has no default, so a compiler can warn when a phase is added
    // without a name here.
    switch (phase) {
    case Phase::setup:
        return "source";
    case Phase::scanning:
        return "scanning";
    case Phase::preview:
        return "review";
    case Phase::saving:
        return "saving";
    case Phase::finished:
        return "finished";
    case Phase::failed:
        return "failed";
    }
    // Reached just for a value outside the enumerators, so the caller can still build its log line
    // from a valid string.
    return "unknown";
}

// The colour is resolved once, when the pixmap is drawn, and the label is fixed to the icon's size
// so that a layout cannot stretch it. The label has no parent until a layout or container adopts
// it.
QLabel* symbolIcon(const std::string& symbol, ColorToken color, int size) {
    auto* icon = new QLabel();
    icon->setPixmap(symbols::pixmap(symbol, KitTheme::current().color(color), size));
    icon->setFixedSize(size, size);
    return icon;
}

// A symbol and a text side by side, as the Parts' labels are.
QWidget* symbolLabel(const std::string& symbol, const std::string& text, const FontToken& font,
                     ColorToken color, QLabel** textOut = nullptr, bool selectable = false) {
    // The returned box is the parent of both icon and text. The wizard relies on that: it keeps
    // the text label from textOut and hides the whole row through the label's parentWidget.
    auto* box = new QWidget();
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(space::sm);
    // Top alignment keeps the icon beside the first line when the text wraps to several lines.
    row->addWidget(symbolIcon(symbol, color, 14), 0, Qt::AlignTop);
    auto* label = makeLabel(text, font, color);
    label->setWordWrap(true);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    row->addWidget(label, 1);
    // The out pointer is optional; callers pass it when they have to change the text or its font
    // later.
    if (textOut != nullptr) {
        *textOut = label;
    }
    return box;
}

QLabel* wrapped(const std::string& text, const FontToken& font, ColorToken color) {
    auto* label = makeLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

QFrame* importDivider() {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(KitTheme::current().color(ColorToken::separator).name(QColor::HexArgb)));
    return line;
}

// QWidget has an accessible name and description but no accessible value, so the value is kept as
// a dynamic property. The key is a plain string: a change to it has to be made wherever the
// property is read.
void setAccessibleValue(QWidget& widget, const std::string& value) {
    widget.setProperty("quorvelAccessibleValue", QString::fromStdString(value));
}

QFont semibold(const FontToken& token) {
    QFont font = KitTheme::current().font(token);
    font.setWeight(QFont::DemiBold);
    return font;
}

// An option card of the chooser: the whole rounded rectangle is the button.
class OptionCard final : public QAbstractButton {
public:
    // The card's texts are laid out once from the content and have no setters, apart from the
    // detail label that detail() hands out. A change of content therefore means a new card, which
    // is how the chooser's build works.
    explicit OptionCard(const VaultAddSecretsContent::Card& card, QWidget* parent = nullptr)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QString::fromStdString(card.title));
        setAccessibleDescription(QString::fromStdString(card.hint()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(space::margins(space::lg));
        row->setSpacing(space::lg);
        row->addWidget(symbolIcon(card.symbol, ColorToken::brand, 30), 0, Qt::AlignTop);
        auto* column = new QVBoxLayout();
        column->setSpacing(space::sm);
        auto* title = makeLabel(card.title, Typography::bodyMedium, ColorToken::textPrimary);
        title->setFont(semibold(Typography::bodyMedium));
        column->addWidget(title);
        column->addWidget(wrapped(card.subtitle, Typography::caption, ColorToken::textPrimary));
        detail_ = wrapped(card.detail, Typography::caption, ColorToken::textSecondary);
        column->addWidget(detail_);
        if (!card.steps.empty()) {
            auto* steps = new QVBoxLayout();
            steps->setSpacing(space::xs);
            // Numbers start at one for the reader: index 0 is shown as "1.". Each number sits in
            // its own top-aligned column, so a wrapped step continues under its text and not under
            // its number.
            for (std::size_t index = 0; index < card.steps.size(); ++index) {
                auto* line = new QHBoxLayout();
                line->setSpacing(space::sm);
                auto* number = makeLabel(std::to_string(index + 1) + ".", Typography::caption,
                                         ColorToken::textSecondary);
                line->addWidget(number, 0, Qt::AlignTop);
                line->addWidget(wrapped(card.steps[index], Typography::caption, ColorToken::textSecondary),
                                1);
                steps->addLayout(line);
            }
            column->addLayout(steps);
        }
        // The column had no parent widget so far, so its labels become children of the card here.
        // The findChildren loop below has to stay after this line, or it would miss those labels
        // and they would take the clicks themselves.
        row->addLayout(column, 1);
        row->addWidget(symbolIcon("chevron.right", ColorToken::textSecondary, 14), 0, Qt::AlignTop);
        // Clicks on the texts belong to the card.
        for (auto* child : findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    QLabel* detail() const noexcept { return detail_; }
    // The size comes from the layout, because the button itself has no text or icon to measure.
    // The two height-for-width overrides pass the question on in the same way, so that wrapped
    // lines make the card taller when it gets narrower.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill =
            KitTheme::current().color(underMouse() ? ColorToken::surfaceHover : ColorToken::surfaceElevated);
        // The half-pixel inset keeps the antialiased edge inside the widget's rectangle, where it
        // is not clipped.
        painter.fillPath(painting::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20), fill);
        if (hasFocus()) {
            painter.setPen(QPen(KitTheme::current().color(ColorToken::brand), 2));
            // A pen 2 wide reaches 1 to each side of its path. With the path inset by 1, the focus
            // ring's outer edge lies exactly on the widget's border and is not cut off.
            painter.drawPath(painting::roundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20));
        }
    }
    // The fill depends on underMouse, which changes without a repaint of its own. Entering and
    // leaving therefore both ask for an update, or the hover colour would appear or go away late.
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    QLabel* detail_ = nullptr;
};

// A vertical scroll area as tall as what it holds, so a layout gives it
// that height while the room lasts and scrolls only beyond.
class FittingScrollArea final : public QScrollArea {
public:
    FittingScrollArea() {
        // The content follows the viewport's width, and the horizontal bar is off, so a narrow
        // area makes texts wrap instead of scrolling sideways.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
    }
    QSize sizeHint() const override {
        if (widget() == nullptr) {
            // Without content there is nothing to measure, so the base class answers. This also
            // covers calls made before setWidget.
            return QScrollArea::sizeHint();
        }
        // Wrapped texts grow taller as the width they get shrinks.
        const int shownWidth = width() > 0 ? width() : widget()->sizeHint().width();
        const int height = widget()->hasHeightForWidth() ? widget()->heightForWidth(shownWidth)
                                                         : widget()->sizeHint().height();
        // The scroll bar's width is added to the content's, so the preferred width still fits the
        // content once the vertical bar appears.
        return {widget()->sizeHint().width() + verticalScrollBar()->sizeHint().width(), height};
    }
    // A low minimum height lets a layout shrink the area well below its content. If the minimum
    // followed the content like sizeHint does, the dialog could not become shorter than its cards
    // and nothing would scroll.
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), 120}; }
};

} // namespace

// The chooser.

VaultAddSecretsSheet::VaultAddSecretsSheet(bool supportsProjectSetup, bool supportsClipboardImport,
                                           std::function<bool()> clipboardShortcutRegistered,
                                           std::function<void(Destination)> onChoose, QWidget* parent,
                                           std::function<StoreClipboardPlace()> storeClipboardPlace)
    : QDialog(parent), supportsProjectSetup_(supportsProjectSetup),
      supportsClipboardImport_(supportsClipboardImport),
      shortcutRegistered_(std::move(clipboardShortcutRegistered)),
      storeClipboardPlace_(std::move(storeClipboardPlace)), onChoose_(std::move(onChoose)) {
    setWindowTitle(QStringLiteral("Add secrets"));
    setWindowModality(Qt::WindowModal);
    // The width is fixed, so wrapped texts have a known width to be measured at; just the height
    // is adapted, in showEvent.
    setFixedWidth(620);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, KitTheme::current().color(ColorToken::background));
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(space::xl));
    column->setSpacing(space::xl);

    auto* header = new QVBoxLayout();
    header->setSpacing(space::sm);
    auto* title = makeLabel("Add secrets", Typography::title2Semibold, ColorToken::textPrimary);
    title->setAccessibleDescription(QStringLiteral("heading"));
    header->addWidget(title);
    header->addWidget(
        makeLabel("What would you like to do?", Typography::bodyMedium, ColorToken::textSecondary));
    column->addLayout(header);

    // The cards scroll where the window is too short for all of them.
    cardsArea_ = new FittingScrollArea();
    cardsBox_ = new QWidget();
    cardsBox_->setAutoFillBackground(false);
    cards_ = new QVBoxLayout(cardsBox_);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(space::xl);
    cardsArea_->setWidget(cardsBox_);
    column->addWidget(cardsArea_, 1);

    auto* direct = new QHBoxLayout();
    direct->setSpacing(space::lg);
    // These two routes are plain buttons made once, outside the card area. They enter choices_
    // before build runs, and build removes just the entries whose button it takes out of the card
    // layout, so both survive a refresh.
    for (const auto& [destination, text] : {std::pair{Destination::manual, "Enter a secret manually"},
                                            std::pair{Destination::ssh, "Adopt SSH keys…"}}) {
        auto* button = new KitButton(QString::fromUtf8(text), KitButtonStyle::plain);
        button->setFontToken(Typography::caption);
        button->setCursor(Qt::PointingHandCursor);
        // The init-capture copies the destination under the same name, because a structured
        // binding cannot be captured directly before C++20. The handler reports the choice but
        // leaves the sheet open; closing it is up to the receiver of the callback.
        QObject::connect(button, &QPushButton::clicked, [this, destination = destination] {
            if (onChoose_) {
                onChoose_(destination);
            }
        });
        direct->addWidget(button);
        choices_.emplace_back(destination, button);
    }
    direct->addStretch();
    column->addLayout(direct);

    auto* footer = new QHBoxLayout();
    footer->addWidget(symbolLabel("lock.shield", "Review before anything is saved", Typography::caption,
                                  ColorToken::textSecondary));
    footer->addStretch();
    cancel_ = new KitButton(QStringLiteral("Cancel"));
    // Push buttons in a QDialog are auto-default, so Return could otherwise trigger Cancel.
    cancel_->setAutoDefault(false);
    QObject::connect(cancel_, &QPushButton::clicked, [this] { reject(); });
    footer->addWidget(cancel_);
    column->addLayout(footer);
    // Comes last because build fills cards_ and adds to choices_, both of which are set up above.
    build();
}

void VaultAddSecretsSheet::build() {
    // takeAt returns null once the layout is empty, which ends the loop. It hands over the layout
    // item but not the widget, so both are deleted. The trailing stretch has no widget: it matches
    // no entry in choices_, and deleting a null pointer does nothing.
    while (QLayoutItem* item = cards_->takeAt(0)) {
        const auto found = std::find_if(choices_.begin(), choices_.end(),
                                        [&](const auto& entry) { return entry.second == item->widget(); });
        if (found != choices_.end()) {
            // The entry goes before its button is deleted, so choice() cannot return a dangling
            // pointer after a refresh that offers fewer cards.
            choices_.erase(found);
        }
        delete item->widget();
        delete item;
    }
    // Both callbacks are asked again at each build, so a refresh picks up a changed hot key or
    // menu place. A missing shortcut callback counts as not registered, and a missing place
    // callback counts as the tray icon.
    const auto content = VaultAddSecretsContent::make(
        supportsClipboardImport_, supportsProjectSetup_, shortcutRegistered_ && shortcutRegistered_(),
        storeClipboardPlace_ ? storeClipboardPlace_() : StoreClipboardPlace::trayIcon);
    for (const auto& card : content.cards) {
        auto* button = new OptionCard(card);
        QObject::connect(button, &QAbstractButton::clicked, [this, destination = card.destination] {
            if (onChoose_) {
                onChoose_(destination);
            }
        });
        cards_->addWidget(button);
        choices_.emplace_back(card.destination, button);
    }
    // Height the cards do not need stays below them.
    cards_->addStretch(1);
}

void VaultAddSecretsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Never taller than the window it belongs to (or the screen without
    // one): the cards scroll instead.
    const QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const int room = window != nullptr     ? window->height()
                     : screen() != nullptr ? screen()->availableGeometry().height()
                                           : sizeHint().height();
    // For a parent window 700 high the limit is 700 - 48 = 652. If the sheet's minimum is larger
    // than that, the minimum wins, since a maximum below it would contradict the layout.
    const int limit = std::max(minimumSizeHint().height(), room - 48);
    setMaximumHeight(limit);
    // The cards' wrapped texts need the height they take at the width they
    // are shown at; the rest of the sheet keeps its own.
    layout()->activate();
    // Before the viewport has a width, the sheet's own less 48 stands in: 620 - 48 = 572. The
    // activate call above runs first so that the viewport normally has its real width here.
    const int shownWidth =
        cardsArea_->viewport()->width() > 0 ? cardsArea_->viewport()->width() : width() - 48;
    // The box never shrinks below its minimum (a wrapped text's narrowest
    // layout), which the scroll area honours too.
    const int cards = std::max(cardsBox_->hasHeightForWidth() ? cardsBox_->heightForWidth(shownWidth)
                                                              : cardsBox_->sizeHint().height(),
                               cardsBox_->minimumSizeHint().height());
    // Subtracting the card area's own hint from the sheet's leaves the header, the links, the
    // footer and the spacing. The measured card height is then added back in place of that hint.
    const int rest = sizeHint().height() - cardsArea_->sizeHint().height();
    // With a limit of 652, a rest of 220 and cards of 500, the sum is 720, so the sheet becomes
    // 652 high and the cards scroll within the remaining 432. With cards of 300 it becomes 520 and
    // nothing scrolls.
    resize(width(), std::min(limit, rest + cards));
}

void VaultAddSecretsSheet::refresh() {
    // The cards are thrown away and made again, so button pointers obtained from choice() for a
    // card are invalid afterwards. The sheet's height is not recalculated here; that happens in
    // showEvent.
    build();
}

QAbstractButton* VaultAddSecretsSheet::choice(Destination destination) const {
    // Returns null for a route that is not offered, for instance a card that the content left out,
    // so callers have to check.
    for (const auto& [kind, button] : choices_) {
        if (kind == destination) {
            return button;
        }
    }
    return nullptr;
}

// The environment picker.

ImportEnvironmentPicker::ImportEnvironmentPicker(const std::string& label,
                                                 std::function<void(std::vector<std::string>)> chose,
                                                 QWidget* parent)
    : QWidget(parent), chose_(std::move(chose)), picker_(new EnvironmentTagPicker(
                                                     label, label, false, [this] { return selected_; },
                                                     [this](std::vector<std::string> names) {
                                                         // Shown at once; the session's own form follows with
                                                         // the next presentation.
                                                         selected_ = names;
                                                         // selected_ already holds its own copy, so the names
                                                         // can be moved out to the callback. The inner picker
                                                         // reads its selection through the lambda that
                                                         // returns selected_, which is why that member is set
                                                         // before the callback runs.
                                                         if (chose_) {
                                                             chose_(std::move(names));
                                                         }
                                                     },
                                                     {}, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(picker_);
}

QToolButton* ImportEnvironmentPicker::button() const noexcept {
    return picker_->menuButton();
}

QLineEdit* ImportEnvironmentPicker::newEnvironment() const noexcept {
    return picker_->newEnvironmentField();
}

void ImportEnvironmentPicker::present(Offered offered, const std::vector<std::string>& selected) {
    // Offered is a shared pointer, and this compares addresses, not contents. The sheet hands the
    // same pointer to its pickers while the list reads the same, so the model's list is replaced
    // just when a new one was made.
    if (offered != offered_) {
        offered_ = std::move(offered);
        // A null list counts as no offered names.
        picker_->model().setAvailableEnvironments(offered_ ? *offered_ : std::vector<std::string>{});
    }
    selected_ = selected;
    // Runs even when the list stayed the same, because the selection may have changed and the
    // inner picker fetches it on refresh.
    picker_->refresh();
}

// The source chooser.

namespace {

// Qt has no mode for "a file or a folder": a file dialog that also takes
// the folder it shows or names.
class SourceFileDialog final : public QFileDialog {
public:
    explicit SourceFileDialog(QWidget* parent) : QFileDialog(parent) {
        // Qt's own dialog is required: accept below looks up its name field by object name and
        // replaces its handling of the button, and a native dialog offers neither.
        setOption(QFileDialog::DontUseNativeDialog);
        // This mode makes the list show files as well as folders. By itself it would open a folder
        // instead of accepting it, which accept below gets around.
        setFileMode(QFileDialog::ExistingFile);
        setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        setLabelText(QFileDialog::Accept, QStringLiteral("Choose Source"));
        setWindowTitle(QStringLiteral("Choose Source"));
    }
    std::optional<std::string> chosen;

    void accept() override {
        // What the name field holds counts first: the list may not have
        // loaded the folder it names yet, and then nothing is selected.
        QString path;
        const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QStringList files = selectedFiles();
        if (edit != nullptr && !edit->text().trimmed().isEmpty()) {
            const QString typed = edit->text();
            // A relative name is resolved against the folder being shown, not the process's
            // working directory: with /home/me open, "app/.env" becomes /home/me/app/.env.
            path = QDir::isAbsolutePath(typed) ? typed : directory().absoluteFilePath(typed);
        } else if (!files.isEmpty()) {
            path = files.front();
        } else {
            // With an empty name field and no selection, the folder on display is itself the
            // choice.
            path = directory().absolutePath();
        }
        const QFileInfo info(path);
        if (info.exists()) {
            chosen = info.absoluteFilePath().toStdString();
            // Calls QDialog's accept and so skips QFileDialog's, which would enter a folder
            // instead of closing. chosen is set first because the caller reads it after exec
            // returns.
            QDialog::accept();
            return;
        }
        // The path does not exist, so Qt's normal handling takes over, including its message about
        // a missing file. chosen stays empty on this route.
        QFileDialog::accept();
    }
};

} // namespace

std::optional<std::string> chooseImportSource(QWidget* parent,
                                              const std::optional<std::filesystem::path>& start) {
    // The dialog runs modally in its own event loop, so the call returns after the person has
    // decided. Cancelling gives no value; without a start folder Qt decides where the dialog
    // opens.
    SourceFileDialog dialog(parent);
    if (start) {
        dialog.setDirectory(QString::fromStdString(start->string()));
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.chosen;
}

// The wizard.

VaultImportSheet::VaultImportSheet(std::unique_ptr<VaultImportWizardModel> model,
                                   VaultImportSourceChooser chooseSource, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), chooseSource_(std::move(chooseSource)) {
    // Precedes the creation of the sheet's widgets, some of which get an accessible value as soon
    // as the first refresh runs.
    installAccessibleValues();
    setWindowTitle(QString::fromStdString(model_->title()));
    setWindowModality(Qt::WindowModal);
    setFixedSize(720, 720);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, KitTheme::current().color(ColorToken::background));
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(space::margins(space::xl));
    headerRow->setSpacing(space::lg);
    // The symbol is copied into the painter callback, so it stays the one from construction. The
    // colours are looked up at each paint instead.
    auto* tile = new PaintedBox(QSize(56, 56),
                                [symbol = model_->headerSymbol()](QPainter& painter, const QRectF& rect) {
                                    painter.setRenderHint(QPainter::Antialiasing);
                                    QColor tint = KitTheme::current().color(ColorToken::brand, 0.14);
                                    painter.fillPath(painting::roundedRect(rect, 20), tint);
                                    symbols::paint(painter, rect.adjusted(12, 12, -12, -12), symbol,
                                                   KitTheme::current().color(ColorToken::brand));
                                });
    headerRow->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::sm);
    auto* title = makeLabel(model_->title(), Typography::title2Semibold, ColorToken::textPrimary);
    title->setAccessibleDescription(QStringLiteral("header"));
    texts->addWidget(title);
    texts->addWidget(wrapped(model_->subtitle(), Typography::caption, ColorToken::textSecondary));
    auto* stepsRow = new QHBoxLayout();
    stepsRow->setSpacing(space::sm);
    // Step labels are created once and kept in steps_. refreshFrame later addresses them by index,
    // so the model must not report more steps afterwards than it does here.
    const auto steps = model_->steps();
    for (std::size_t index = 0; index < steps.size(); ++index) {
        if (index > 0) {
            stepsRow->addWidget(symbolIcon("chevron.right", ColorToken::textTertiary, 10));
        }
        auto* label = makeLabel(steps[index].title, Typography::caption, ColorToken::textSecondary);
        steps_.push_back(label);
        stepsRow->addWidget(label);
    }
    stepsRow->addStretch();
    texts->addLayout(stepsRow);
    headerRow->addLayout(texts, 1);
    column->addWidget(header);
    column->addWidget(importDivider());

    scroll_ = new QScrollArea();
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_, 1);
    column->addWidget(importDivider());

    auto* footer = new QWidget();
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(space::margins(space::lg));
    footerRow->setSpacing(space::md);
    footerRow->addWidget(symbolLabel("lock.shield", model_->statusText(), Typography::caption,
                                     ColorToken::textSecondary, &status_));
    footerRow->addStretch();
    dismiss_ = new KitButton(QStringLiteral("Cancel"));
    dismiss_->setAutoDefault(false);
    // The state is asked at the moment of the click. This calls QDialog's reject directly, having
    // made the same check that the override makes for the Escape key.
    QObject::connect(dismiss_, &QPushButton::clicked, [this] {
        if (model_->dismissEnabled()) {
            QDialog::reject();
        }
    });
    footerRow->addWidget(dismiss_);
    primary_ = new KitButton(QString(), KitButtonStyle::primary);
    // As the default button it also answers Return, so pressing Return in a text field starts the
    // preview while the button is enabled.
    primary_->setDefault(true);
    QObject::connect(primary_, &QPushButton::clicked, [this] {
        // One button serves two steps, and the model says at the click which action applies.
        // Saving goes through requestSave, which leads to the confirmation and does not write
        // anything by itself.
        switch (model_->primaryButton()) {
        case VaultImportWizardModel::PrimaryButton::preview:
            model_->startPreview();
            break;
        case VaultImportWizardModel::PrimaryButton::save:
            model_->requestSave();
            break;
        case VaultImportWizardModel::PrimaryButton::none:
            break;
        }
    });
    footerRow->addWidget(primary_);
    column->addWidget(footer);

    // finished is emitted on accept as well as reject, so the model learns of the closing
    // whichever way it came about.
    QObject::connect(this, &QDialog::finished, [this] { model_->close(); });
    model_->onChange = [this] { modelChanged(); };
    // onChange was not set until now, so the first content and frame have to be brought up by
    // hand.
    modelChanged();
}

VaultImportSheet::~VaultImportSheet() {
    // The callback is cleared first. Otherwise a change reported by close would call modelChanged
    // on a sheet that is being torn down. close can run twice for one sheet, once on finished and
    // once here, so it has to tolerate that.
    model_->onChange = nullptr;
    model_->close();
}

QMessageBox* VaultImportSheet::confirmation() const {
    // Gives null when no confirmation is open, since the tracked pointer empties itself once the
    // box has been deleted.
    return confirmation_.data();
}

void VaultImportSheet::reject() {
    // Escape arrives here. While the model forbids dismissal the key is swallowed and the sheet
    // stays open.
    if (model_->dismissEnabled()) {
        QDialog::reject();
    }
}

void VaultImportSheet::closeEvent(QCloseEvent* event) {
    // The window's close button takes this route. Ignoring the event keeps the window, where
    // merely returning would leave it accepted and let it close.
    if (!model_->dismissEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void VaultImportSheet::modelChanged() {
    const Phase phase = model_->session().phase();
    const auto& items = model_->session().items();
    // The address and length of the item list stand in for its identity. Ticking a row changes
    // neither, so the widgets, their focus and the scroll position are kept. builtPhase_ is empty
    // at first, which forces the first build.
    if (!builtPhase_ || *builtPhase_ != phase || builtItems_ != items.data() ||
        builtItemCount_ != items.size()) {
        rebuildContent();
    }
    // Also needed straight after a rebuild: the builders leave the message, the selection count
    // and other texts empty, and they are filled in here.
    refreshContent();
    refreshFrame();
    // The model can report several changes while it waits for an answer. The second condition
    // keeps those from opening another box on top of the first.
    if (model_->confirmingSave() && !confirmation_) {
        showConfirmation();
    }
}

void VaultImportSheet::refreshFrame() {
    const auto steps = model_->steps();
    for (std::size_t index = 0; index < steps.size(); ++index) {
        QLabel& label = *steps_[index];
        QFont font = KitTheme::current().font(Typography::caption);
        font.setWeight(steps[index].active ? QFont::DemiBold : QFont::Normal);
        label.setFont(font);
        QPalette palette = label.palette();
        palette.setColor(
            QPalette::WindowText,
            KitTheme::current().color(steps[index].active ? ColorToken::brand : ColorToken::textSecondary));
        label.setPalette(palette);
        // The label is the same for sighted users apart from weight and colour, so the active step
        // also gets a spoken value. The others get an empty one, which clears the value of the
        // step just left.
        setAccessibleValue(label, steps[index].active ? "Current step" : "");
    }
    status_->setText(plainText(model_->statusText()));
    dismiss_->setText(QString::fromStdString(model_->dismissTitle()));
    dismiss_->setEnabled(model_->dismissEnabled());
    const auto primary = model_->primaryButton();
    primary_->setVisible(primary != VaultImportWizardModel::PrimaryButton::none);
    primary_->setText(QString::fromStdString(model_->primaryTitle()));
    // The arrow belongs to the preview step alone; an empty icon removes it when the button turns
    // into the save button.
    primary_->setIcon(primary == VaultImportWizardModel::PrimaryButton::preview
                          ? symbols::icon("arrow.right", QColor(Qt::white), 14)
                          : QIcon());
    // Qt puts a button's icon before its text. Right-to-left layout moves the arrow behind the
    // text, so it points onward.
    primary_->setLayoutDirection(primary == VaultImportWizardModel::PrimaryButton::preview ? Qt::RightToLeft
                                                                                           : Qt::LeftToRight);
    primary_->setEnabled(model_->primaryEnabled());
}

void VaultImportSheet::rebuildContent() {
    const int scrollPosition = scroll_->verticalScrollBar()->value();
    const Phase phase = model_->session().phase();
    // Compared before builtPhase_ is overwritten below, or the two would always be equal. An empty
    // builtPhase_ compares as different, so the first build is logged too.
    const bool samePhase = builtPhase_ == phase;
    if (!samePhase) {
        static const platform::Log log("VaultImport");
        log.notice(std::string("The import shows its ") + stepName(phase) + " step");
    }
    builtPhase_ = phase;
    builtItems_ = model_->session().items().data();
    builtItemCount_ = model_->session().items().size();
    // These point into the content that setWidget deletes further down. They are cleared first,
    // and the builders set just those that belong to the new step; refreshContent then takes null
    // to mean that a widget is not on show.
    sourceField_ = folderField_ = nullptr;
    useDefault_ = browse_ = nullptr;
    sourceLabel_ = nullptr;
    replaceBox_ = nullptr;
    folderMenu_ = nullptr;
    selectedCount_ = nullptr;
    filePickers_.clear();
    cards_.clear();

    content_ = new QWidget();
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(space::margins(space::xl));
    stack->setSpacing(space::xl);
    QLabel* messageText = nullptr;
    // Built with no text, since refreshContent fills it and hides the row while the session has no
    // message. The text is selectable, so an error can be copied.
    auto* message = symbolLabel(
        phase == Phase::failed ? "exclamationmark.circle" : "info.circle", "", Typography::caption,
        phase == Phase::failed ? ColorToken::destructive : ColorToken::textSecondary, &messageText, true);
    message_ = messageText;
    message->setObjectName(QStringLiteral("ImportMessage"));
    // Why a preview or a save failed comes first, where the person looks,
    // not below the cards they would have to scroll past.
    if (phase == Phase::failed) {
        stack->addWidget(message);
    }
    switch (phase) {
    // A failure returns to the source form instead of a dead end. The form is filled from the
    // model, so the path, folder and options that were entered are still there for another try.
    case Phase::setup:
    case Phase::failed:
        stack->addWidget(buildSourceStep());
        break;
    case Phase::scanning:
    case Phase::saving: {
        auto* box = new QWidget();
        auto* progress = new QVBoxLayout(box);
        progress->setContentsMargins(space::margins(0, space::xxl));
        auto* bar = new QProgressBar();
        // Equal limits make Qt show a busy bar, since there is no measure of progress.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        progress->addWidget(bar);
        progress->addWidget(makeLabel(model_->progressText(), Typography::caption, ColorToken::textSecondary),
                            0, Qt::AlignHCenter);
        stack->addWidget(box);
        break;
    }
    case Phase::preview:
        stack->addWidget(buildReview());
        break;
    case Phase::finished:
        stack->addWidget(symbolLabel("checkmark.circle.fill", "Import complete", Typography::title2Semibold,
                                     ColorToken::success));
        break;
    }
    if (phase != Phase::failed) {
        stack->addWidget(message);
    }
    stack->addStretch();
    // The scroll area takes ownership of the new content and deletes the old one with its child
    // widgets.
    scroll_->setWidget(content_);
    if (samePhase) {
        // A new item list within the same phase keeps the reader's place; a new step starts at the
        // top.
        scroll_->verticalScrollBar()->setValue(scrollPosition);
    }
}

QWidget* VaultImportSheet::originalsCard() {
    auto* card = new FormCard(std::string("Original files"));
    auto* box = new KitCheckBox(QStringLiteral("Replace originals after saving"));
    KitTheme::current().applyFont(*box, Typography::bodyMedium);
    // Set before the signal is connected, so showing the current choice does not report it back to
    // the session as a change.
    box->setChecked(model_->session().replaceOriginals());
    QObject::connect(box, &QCheckBox::toggled,
                     [this](bool on) { model_->session().setReplaceOriginals(on); });
    card->cardLayout()->addWidget(box);
    card->cardLayout()->addWidget(
        wrapped(model_->originalsExplanation(), Typography::caption, ColorToken::textSecondary));
    // Both the source step and the review show this card, but the sheet holds one step at a time,
    // so a single pointer is enough to keep the box in line with the session.
    replaceBox_ = box;
    return card;
}

QWidget* VaultImportSheet::buildSourceStep() {
    auto* step = new QWidget();
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::xl);

    auto* source = new FormCard(std::string("Source"));
    auto* top = new QHBoxLayout();
    top->setSpacing(space::sm);
    top->addWidget(symbolIcon(model_->sourceSymbol(), ColorToken::textPrimary, 14));
    sourceLabel_ = makeLabel(model_->sourceLabel(), Typography::bodyMedium, ColorToken::textPrimary);
    sourceLabel_->setFont(semibold(Typography::bodyMedium));
    top->addWidget(sourceLabel_);
    top->addStretch();
    useDefault_ = new KitButton(QStringLiteral("Use Default"));
    useDefault_->setAutoDefault(false);
    QObject::connect(useDefault_, &QPushButton::clicked, [this] {
        model_->useDefaultSource();
        // The field is written by hand because refreshContent leaves text fields alone. setText
        // does not emit textEdited, so this does not call setSource again.
        sourceField_->setText(QString::fromStdString(model_->source()));
    });
    top->addWidget(useDefault_);
    source->cardLayout()->addLayout(top);

    auto* pathRow = new QHBoxLayout();
    sourceField_ = new InputTile();
    sourceField_->setPlaceholderText(QStringLiteral("Source file or folder"));
    KitTheme::current().applyFont(*sourceField_, Typography::monoBody);
    sourceField_->setAccessibleName(QStringLiteral("Source path"));
    sourceField_->setText(QString::fromStdString(model_->source()));
    // textEdited reports typing but not setText, so code that fills the field causes no second
    // model change. Each keystroke goes to the model, which keeps its derived texts and the
    // primary button current.
    QObject::connect(sourceField_, &QLineEdit::textEdited,
                     [this](const QString& text) { model_->setSource(text.toStdString()); });
    pathRow->addWidget(sourceField_, 1);
    browse_ = new KitButton(QStringLiteral("Browse…"), "folder", KitButtonStyle::secondary);
    browse_->setAutoDefault(false);
    QObject::connect(browse_, &QPushButton::clicked, [this] {
        const char* home = std::getenv("HOME");
        // getenv gives null when HOME is unset, and a path cannot be built from a null pointer, so
        // the root directory stands in.
        const auto start = model_->chooserStartDirectory(home ? home : "/");
        // No chooser and a cancelled chooser both give no value, and the source stays as it was.
        if (const auto chosen = chooseSource_ ? chooseSource_(this, start) : std::nullopt) {
            model_->setSource(*chosen);
            if (sourceField_ != nullptr) {
                sourceField_->setText(QString::fromStdString(*chosen));
            }
        }
    });
    pathRow->addWidget(browse_);
    source->cardLayout()->addLayout(pathRow);
    source->cardLayout()->addWidget(
        wrapped(model_->sourceHint(), Typography::caption, ColorToken::textSecondary));
    if (model_->showsScanToggles()) {
        // Each entry joins a caption, the current state and the model's setter as a member
        // pointer, so one body serves both boxes. Ticking the first box, for example, ends up as
        // setRecursive(true) on the model.
        for (const auto& [title, on, set] :
             {std::tuple{"Include subfolders when scanning a directory", model_->recursive(),
                         &VaultImportWizardModel::setRecursive},
              std::tuple{"Include all .env and shell values, not only detected secrets",
                         model_->includesAllValues(), &VaultImportWizardModel::setIncludesAllValues}}) {
            auto* toggle = new KitCheckBox(QString::fromUtf8(title));
            KitTheme::current().applyFont(*toggle, Typography::caption);
            toggle->setChecked(on);
            QObject::connect(toggle, &QCheckBox::toggled,
                             [this, setter = set](bool value) { (*model_.*setter)(value); });
            source->cardLayout()->addWidget(toggle);
        }
    }
    column->addWidget(source);
    column->addWidget(originalsCard());

    auto* destination = new FormCard(std::string("Destination"));
    auto* field = new QWidget();
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(space::sm);
    folderField_ = new InputTile();
    folderField_->setPlaceholderText(QStringLiteral("Vault root"));
    folderField_->setAccessibleName(QStringLiteral("Destination vault folder"));
    folderField_->setText(QString::fromStdString(model_->folder()));
    QObject::connect(folderField_, &QLineEdit::textEdited,
                     [this](const QString& text) { model_->setFolder(text.toStdString()); });
    fieldRow->addWidget(folderField_, 1);
    folderMenu_ = new KitMenuPicker();
    folderMenu_->setText(QStringLiteral("Choose Folder"));
    folderMenu_->setAccessibleName(QStringLiteral("Choose destination vault folder"));
    auto* menu = new QMenu(folderMenu_);
    folderMenu_->setMenu(menu);
    // The menu is filled each time it opens, so the folder marked as current matches what has been
    // typed in the field since. Clearing first keeps entries from piling up.
    QObject::connect(menu, &QMenu::aboutToShow, [this, menu] {
        menu->clear();
        MoveToFolderMenu folders;
        folders.folderPaths = model_->folderPaths();
        folders.currentFolderPath = model_->currentFolderPath();
        folders.removeFromFolderTitle = "Vault root";
        folders.menuTitle = "Choose Folder";
        folders.menuSystemImage = "folder";
        folders.destinationActionTitle = "This Folder";
        folders.topLevelSystemImage = "tray";
        folders.disablesCurrentFolder = true;
        folders.showsTopLevelDestination = true;
        folders.onMove = [this](std::optional<std::string> path) {
            // A move without a path means the vault root, which the model stores as an empty
            // folder; the field then shows its "Vault root" placeholder.
            model_->setFolder(path.value_or(""));
            if (folderField_ != nullptr) {
                folderField_->setText(QString::fromStdString(model_->folder()));
            }
        };
        populateMenu(*menu, folders.content());
    });
    fieldRow->addWidget(folderMenu_);
    destination->cardLayout()->addWidget(formRow("Vault folder", field));
    destination->cardLayout()->addWidget(wrapped(
        "Choose an existing folder, enter a new path such as Team/Infrastructure, or leave empty to save at "
        "the root.",
        Typography::caption, ColorToken::textSecondary));
    column->addWidget(destination);
    return step;
}

QWidget* VaultImportSheet::buildReview() {
    auto& session = model_->session();
    auto* step = new QWidget();
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::lg);

    auto* summary = new QHBoxLayout();
    auto* summaryTexts = new QVBoxLayout();
    summaryTexts->setSpacing(space::xs);
    summaryTexts->addWidget(
        makeLabel(model_->itemCountText(), Typography::title2Semibold, ColorToken::textPrimary));
    summaryTexts->addWidget(
        symbolLabel("folder", model_->folderLabel(), Typography::caption, ColorToken::textSecondary));
    summary->addLayout(summaryTexts);
    summary->addStretch();
    auto* editSource = new KitButton(QStringLiteral("Edit Source"));
    editSource->setAutoDefault(false);
    // Resetting the session changes the phase, and the sheet follows through onChange; nothing
    // here switches the step directly.
    QObject::connect(editSource, &QPushButton::clicked, [this] { model_->session().reset(); });
    summary->addWidget(editSource, 0, Qt::AlignTop);
    column->addLayout(summary);

    if (session.items().empty()) {
        EmptyStateContent empty;
        empty.title = "No importable items";
        empty.icon = "doc.text.magnifyingglass";
        empty.description = "Try another source file or directory.";
        empty.actionTitle = "Choose Another Source";
        empty.action = [this] { model_->session().reset(); };
        auto* view = new EmptyStateView(empty);
        view->setMinimumHeight(260);
        column->addWidget(view);
        // Returns before the cards, the selection count and the pickers are made. Their pointers
        // stay null and their lists empty, which refreshContent handles.
        return step;
    }

    column->addWidget(originalsCard());
    column->addWidget(symbolLabel("terminal", "CLI access is enabled by default for newly imported items.",
                                  Typography::caption, ColorToken::textSecondary));
    auto* bar = new QHBoxLayout();
    selectedCount_ = makeLabel("", Typography::bodyMedium, ColorToken::textPrimary);
    selectedCount_->setFont(semibold(Typography::bodyMedium));
    bar->addWidget(selectedCount_);
    bar->addStretch();
    // Adds a Select All and a Deselect All button to a row. Without a source they act on the whole
    // review, with one on that file's items. The source is captured by value because the buttons
    // outlive this function's variables.
    const auto selectButtons = [this](QHBoxLayout& row, std::optional<std::string> source) {
        for (const bool select : {true, false}) {
            auto* button =
                new KitButton(select ? QStringLiteral("Select All") : QStringLiteral("Deselect All"));
            button->setAutoDefault(false);
            if (source) {
                // Several groups show the same two captions, so the spoken name adds the file, as
                // in "Select All in .env".
                button->setAccessibleName(button->text() + QStringLiteral(" in ") + plainText(*source));
            }
            QObject::connect(button, &QPushButton::clicked,
                             [this, select, source] { model_->session().setSelected(select, source); });
            row.addWidget(button);
        }
    };
    selectButtons(*bar, std::nullopt);
    column->addLayout(bar);

    auto* groups = new QVBoxLayout();
    groups->setSpacing(space::lg);
    for (const std::string& source : session.sources()) {
        auto* group = new QVBoxLayout();
        group->setSpacing(space::md);
        auto* header = new QHBoxLayout();
        auto* sourceText = makeLabel(source, Typography::monoCaption, ColorToken::textPrimary);
        sourceText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        header->addWidget(sourceText, 1);
        selectButtons(*header, source);
        group->addLayout(header);
        if (model_->mode() == VaultImportMode::scrape) {
            auto* picker = new ImportEnvironmentPicker(
                "File environment", [this, source](std::vector<std::string> names) {
                    model_->session().setFileEnvironments(names, source);
                });
            filePickers_.emplace_back(source, picker);
            group->addWidget(picker);
        }
        // The full list is walked once for each source, which keeps the session's order inside a
        // group. With sources a and b and items 1(a), 2(b), 3(a), group a shows 1 and 3 and group
        // b shows 2.
        for (const auto& item : session.items()) {
            if (item.source == source) {
                // The card gets the item's id and not its address, and asks the session for the
                // item again at each refresh.
                auto* card = new VaultImportRowCard(*model_, item.id, offered_);
                cards_.push_back(card);
                group->addWidget(card);
            }
        }
        groups->addLayout(group);
    }
    column->addLayout(groups);
    return step;
}

// Test hook: tests choose a file without the dialog.
ImportEnvironmentPicker* VaultImportSheet::filePicker(const std::string& source) const {
    // filePickers_ is filled for a scrape's review alone, so other modes and other steps get null,
    // as does an unknown source.
    for (const auto& [shown, picker] : filePickers_) {
        if (shown == source) {
            return picker;
        }
    }
    return nullptr;
}

void VaultImportSheet::refreshContent() {
    auto& session = model_->session();
    if (message_ != nullptr) {
        message_->setText(plainText(session.message()));
        // Hides the box around the label, so the icon goes with the text and an empty message
        // takes no room.
        message_->parentWidget()->setVisible(!session.message().empty());
    }
    // This label, the default button and the folder menu are created together in buildSourceStep,
    // so one null check covers the three.
    if (sourceLabel_ != nullptr) {
        sourceLabel_->setText(plainText(model_->sourceLabel()));
        useDefault_->setEnabled(model_->useDefaultEnabled());
        setAccessibleValue(*folderMenu_, model_->folderAccessibilityValue());
    }
    if (replaceBox_ != nullptr && replaceBox_->isChecked() != session.replaceOriginals()) {
        // Without the blocker, setChecked would emit toggled, which calls setReplaceOriginals and
        // could bring the sheet back here in the middle of a refresh.
        const QSignalBlocker blocker(replaceBox_);
        replaceBox_->setChecked(session.replaceOriginals());
    }
    if (selectedCount_ != nullptr) {
        selectedCount_->setText(QString::number(session.selectedIDs().size()) + QStringLiteral(" selected"));
    }
    // Offered names once each, in the normal form's order; the catch-all
    // has its own entry in every picker. One list for every picker, kept
    // while it reads the same.
    // The existing items' names never change during a review: the list is
    // made again only when a file's or a row's environments did.
    if (!offered_ || offeredFor_.first != session.fileEnvironments() ||
        offeredFor_.second != session.environmentOverrides()) {
        auto offered = VaultEnvironmentTags::namedTags(model_->environmentSuggestions());
        // Rows and pickers compare this pointer, not the names. If the new list equals the old
        // one, the old pointer is kept, and a row whose own presentation is unchanged can skip its
        // refresh.
        if (!offered_ || *offered_ != offered) {
            offered_ = std::make_shared<const std::vector<std::string>>(std::move(offered));
        }
        // Remembers the inputs even when the list came out the same, so the next change elsewhere
        // does not work it out again.
        offeredFor_ = {session.fileEnvironments(), session.environmentOverrides()};
    }
    for (const auto& [source, picker] : filePickers_) {
        // A file without an entry has no environments chosen, so its picker gets an empty
        // selection.
        const auto found = session.fileEnvironments().find(source);
        picker->present(offered_, found == session.fileEnvironments().end() ? std::vector<std::string>{}
                                                                            : found->second);
    }
    for (auto* card : cards_) {
        card->refresh(offered_);
    }
}

void VaultImportSheet::showConfirmation() {
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself after closing, which empties confirmation_ and lets a later save
    // request open a new one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    // The title and message are shown literally; Qt would otherwise guess the format and could
    // read parts of a name as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(model_->confirmationTitle()));
    box->setInformativeText(QString::fromStdString(model_->confirmationMessage()));
    auto* save =
        box->addButton(QString::fromStdString(model_->confirmationActionTitle()), QMessageBox::AcceptRole);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is the default: a second Return rewrites no file.
    box->setDefaultButton(cancel);
    // Makes Escape and the window's close button count as Cancel, so the handler below sees an
    // answer in those cases too.
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, [this, box, save] {
        // Anything but the save button counts as a cancel, so a save needs that one explicit
        // click.
        if (box->clickedButton() == save) {
            model_->confirmSave();
        } else {
            model_->cancelSave();
        }
    });
    // Set before the box opens, so a model change that arrives meanwhile finds it and does not
    // create a second one. open returns at once; the answer comes through finished.
    confirmation_ = box;
    box->open();
}

// A row card.

VaultImportRowCard::VaultImportRowCard(VaultImportWizardModel& model, std::string id,
                                       ImportEnvironmentPicker::Offered offered, QWidget* parent)
    : QWidget(parent), model_(model), id_(std::move(id)), selection_(new KitCheckBox(QString())),
      conflict_(new QWidget()), conflictTitle_(nullptr), conflictText_(nullptr),
      overwrite_(new KitCheckBox(QStringLiteral("Overwrite existing value"))), duplicate_(new QWidget()),
      duplicateTitle_(nullptr), change_(nullptr) {
    // The id has to name an item the session holds now, since the result is dereferenced without a
    // check. The reference serves just this constructor; the handlers below use id_, so they do
    // not depend on where the item is stored.
    const VaultImportPreviewItem& item = *model_.session().item(id_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(space::lg));
    column->setSpacing(space::md);

    auto* top = new QHBoxLayout();
    selection_->setAccessibleName(plainText("Import " + item.name + " from " + item.source));
    QObject::connect(selection_, &QCheckBox::toggled,
                     [this](bool on) { model_.session().setRowSelected(id_, on); });
    top->addWidget(selection_);
    auto* name = makeLabel(item.name, Typography::bodyMedium, ColorToken::textPrimary);
    name->setFont(semibold(Typography::bodyMedium));
    top->addWidget(name, 1);
    auto* kind = makeLabel(item.kind, Typography::caption2Bold, ColorToken::textSecondary);
    kind->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(kind);
    column->addLayout(top);

    // An item without a category gets no row for it, and categories_ stays empty, so category()
    // returns null and refresh has no buttons to set.
    if (item.category) {
        categoryRow_ = new QWidget();
        auto* row = new QHBoxLayout(categoryRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(makeLabel("Save as", Typography::caption, ColorToken::textSecondary));
        row->addSpacing(space::sm);
        auto* group = new QButtonGroup(categoryRow_);
        group->setExclusive(true);
        for (const VaultImportCategory category : allVaultImportCategories) {
            auto* segment = new KitSegment(
                QString::fromUtf8(title(category).data(), static_cast<int>(title(category).size())));
            segment->setAccessibleName(plainText("Vault category for " + item.name) + QStringLiteral(": ") +
                                       segment->text());
            group->addButton(segment);
            // clicked comes from a press and not from setChecked, so showing the stored category
            // in refresh does not set it again.
            QObject::connect(segment, &QPushButton::clicked,
                             [this, category] { model_.session().setCategory(id_, category); });
            categories_.emplace_back(category, segment);
            row->addWidget(segment);
        }
        row->addStretch();
        categoryRow_->setAccessibleName(plainText("Vault category for " + item.name));
        column->addWidget(categoryRow_);
    }

    // Environments apply to a scrape alone. In other modes environment_ and the two widgets below
    // stay unset, and refresh tests environment_ on behalf of all three.
    if (model_.mode() == VaultImportMode::scrape) {
        environment_ =
            new ImportEnvironmentPicker("Secret environment", [this](std::vector<std::string> names) {
                model_.session().setEnvironmentOverride(id_, names);
            });
        column->addWidget(environment_);
        auto* row = new QHBoxLayout();
        useFile_ = new KitButton(QStringLiteral("Use File Environment"));
        KitTheme::current().applyFont(*useFile_, Typography::caption);
        useFile_->setAutoDefault(false);
        QObject::connect(useFile_, &QPushButton::clicked,
                         [this] { model_.session().useFileEnvironment(id_); });
        usesFile_ = makeLabel("Uses file environment", Typography::caption, ColorToken::textSecondary);
        row->addWidget(useFile_);
        row->addWidget(usesFile_);
        row->addStretch();
        column->addLayout(row);
    }

    auto* conflict = new QVBoxLayout(conflict_);
    conflict->setContentsMargins(0, 0, 0, 0);
    conflict->setSpacing(space::sm);
    auto* conflictHeader = symbolLabel("exclamationmark.triangle", "", Typography::bodyMedium,
                                       ColorToken::textSecondary, &conflictTitle_);
    conflictTitle_->setFont(semibold(Typography::bodyMedium));
    conflict->addWidget(conflictHeader);
    KitTheme::current().applyFont(*overwrite_, Typography::caption);
    overwrite_->setAccessibleName(plainText("Overwrite existing value for " + item.name));
    QObject::connect(overwrite_, &QCheckBox::toggled, [this](bool on) {
        // The presentation is worked out at the click, so the target is the candidate that applies
        // now and not one from when the card was built. Unticking sends no target, which withdraws
        // an earlier one.
        const auto shown = model_.row(*model_.session().item(id_));
        model_.session().setOverwriteTarget(on ? shown.overwriteCandidate : std::nullopt, id_);
        refresh(offered_);
    });
    conflict->addWidget(overwrite_);
    conflictText_ = wrapped("", Typography::caption, ColorToken::textSecondary);
    conflict->addWidget(conflictText_);
    column->addWidget(conflict_);

    auto* duplicate = new QVBoxLayout(duplicate_);
    duplicate->setContentsMargins(0, 0, 0, 0);
    duplicate->setSpacing(space::sm);
    auto* duplicateHeader = symbolLabel("exclamationmark.triangle", "", Typography::bodyMedium,
                                        ColorToken::warning, &duplicateTitle_);
    duplicateTitle_->setFont(semibold(Typography::bodyMedium));
    duplicate->addWidget(duplicateHeader);
    duplicate->addWidget(wrapped(std::string(VaultImportRowPresentation::duplicateExplanation),
                                 Typography::caption, ColorToken::warning));
    column->addWidget(duplicate_);

    auto* sourceText = makeLabel(item.source, Typography::monoCaption, ColorToken::textSecondary);
    sourceText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(sourceText);
    column->addWidget(importDivider());
    auto* changeRow = symbolLabel("arrow.turn.down.right", "", Typography::caption, ColorToken::textPrimary,
                                  &change_, true);
    column->addWidget(changeRow);
    // Fills in the texts left empty above and sets the checks. It has to follow the creation of
    // the widgets it writes to, and it blocks the signals connected by then.
    refresh(offered);
}

QAbstractButton* VaultImportRowCard::category(VaultImportCategory category) const {
    for (const auto& [kind, button] : categories_) {
        if (kind == category) {
            return button;
        }
    }
    return nullptr;
}

void VaultImportRowCard::refresh(const ImportEnvironmentPicker::Offered& offered) {
    const VaultImportPreviewItem* item = model_.session().item(id_);
    if (item == nullptr) {
        // The session may have dropped the item while the card still exists. The card then keeps
        // what it last showed until the sheet rebuilds the content.
        return;
    }
    auto shown = model_.row(*item);
    // The sheet refreshes each card after each change. If ticking one of 200 rows alters just that
    // row's presentation, the other 199 stop here without touching a widget. The list is compared
    // too, since the picker has to learn of new names.
    if (shown_ == shown && offered_ == offered) {
        return;
    }
    offered_ = offered;
    {
        const QSignalBlocker blocker(selection_);
        selection_->setChecked(shown.selected);
    }
    for (const auto& [kind, button] : categories_) {
        const QSignalBlocker blocker(button);
        // A checked button in an exclusive group ignores setChecked(false); it gives way when
        // another one is checked. The loop therefore ends on the item's category whichever order
        // the buttons come in.
        button->setChecked(shown.category == kind);
    }
    if (environment_ != nullptr) {
        environment_->present(offered_, shown.environments);
        // The two share one place: a row with its own environment offers the way back to the
        // file's, and the others state that they follow the file.
        useFile_->setVisible(shown.hasOwnEnvironment);
        usesFile_->setVisible(!shown.hasOwnEnvironment);
    }
    using Conflict = VaultImportRowPresentation::Conflict;
    conflict_->setVisible(shown.conflict != Conflict::none);
    conflictTitle_->setText(plainText(shown.conflictTitle));
    conflictText_->setText(plainText(shown.conflictText));
    // The box appears for the overwrite kind of conflict alone; other conflicts show their title
    // and text without a choice.
    overwrite_->setVisible(shown.conflict == Conflict::overwrite);
    {
        const QSignalBlocker blocker(overwrite_);
        overwrite_->setChecked(shown.overwriteOn);
    }
    overwrite_->setEnabled(shown.overwriteEnabled);
    duplicate_->setVisible(shown.duplicateTitle.has_value());
    // A row that is no duplicate has no title. The empty text is set all the same, so an old title
    // does not linger in the hidden box.
    duplicateTitle_->setText(plainText(shown.duplicateTitle.value_or("")));
    change_->setText(plainText(shown.changeText));
    // Comes last because the move empties shown, which the lines above still read. From here on
    // shown_ is what the next refresh compares against.
    shown_ = std::move(shown);
}

void VaultImportRowCard::paintEvent(QPaintEvent*) {
    // A plain QWidget subclass draws no background of its own, so the card paints its rounded
    // surface here and the child widgets are drawn on top.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(painting::roundedRect(QRectF(rect()), 20),
                     KitTheme::current().color(ColorToken::surfaceElevated));
}

} // namespace quorvel
