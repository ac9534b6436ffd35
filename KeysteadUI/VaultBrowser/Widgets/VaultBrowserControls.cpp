/*
 * Builds the vault browser's small widgets: the empty state, and the views that pick, type, show
 * and name environment tags. Constructors do nearly all the layout, while the models decide what a
 * text means and whether it can be accepted. Input runs from a field's signal into its model,
 * whose answer then enables a button, closes an entry or reaches the embedding screen through a
 * callback. The popovers share the helpers makePopover and showAbove; they are made once, then
 * shown and hidden. Child widgets belong to their Qt parents, so the pointers kept in the classes
 * own nothing.
 */
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPathLines.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace quorvel {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A one-line capsule of text: the tags' chips and the "Default" capsule.
class TagCapsule final : public QWidget {
public:
    TagCapsule(const std::string& text, const FontToken& font, QColor fill, QColor foreground, QSize padding,
               QWidget* parent = nullptr)
        : QWidget(parent), text_(plainText(text)), fill_(fill), foreground_(foreground), padding_(padding) {
        KitTheme::current().applyFont(*this, font);
        setAccessibleName(text_);
        // With a fixed policy a layout neither stretches nor squeezes the capsule, so sizeHint
        // alone decides its size.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The padding counts on both sides: a text 40 wide in a font 14 high with padding {8, 4} asks
    // for 56 by 22.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_) + 2 * padding_.width(),
                metrics.height() + 2 * padding_.height()};
    }
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        // Half the height as radius turns both ends into half circles, at 22 high a radius of 11.
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
        painter.setPen(foreground_);
        painter.drawText(area, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QColor fill_;
    QColor foreground_;
    // Space on one side, horizontal then vertical, not the sum of both sides.
    QSize padding_;
};

// An anchored popover: a popup frame an outside click closes.
QFrame* makePopover(QWidget* owner) {
    // The owner is the parent for lifetime only: Qt::Popup makes the frame a window of its own,
    // which stays hidden until it is shown and which Qt closes on a press outside.
    auto* popover = new QFrame(owner, Qt::Popup);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setAutoFillBackground(true);
    return popover;
}

// Shows `popover` above `anchor`, its arrow edge at the bottom, moved back
// inside the screen when it would leave it.
void showAbove(QFrame& popover, QWidget& anchor) {
    // Must come before the arithmetic below, which reads the popover's width and height; a frame
    // that was never shown has not been fitted to its content yet.
    popover.adjustSize();
    // Global coordinates, because a popup window is not placed relative to its parent.
    const QPoint topLeft = anchor.mapToGlobal(QPoint(0, 0));
    int x = topLeft.x() + (anchor.width() - popover.width()) / 2;
    int y = topLeft.y() - popover.height() - 4;
    // No room above, so it goes below the anchor: with the anchor's top at 60, its height 24 and a
    // popover 80 high, y is 60 - 80 - 4 = -24 and becomes 60 + 24 + 4 = 88.
    if (y < 0) {
        y = topLeft.y() + anchor.height() + 4;
    }
    // A popover wider than its anchor can start left of zero: 304 over an anchor 100 wide at x 20
    // gives 20 - 102 = -82, which becomes 0.
    x = std::max(0, x);
    popover.move(x, y);
    popover.show();
}

} // namespace

// MARK: empty state

VaultEmptyStateView::VaultEmptyStateView(std::function<void()> addSecrets, std::function<void()> newFolder,
                                         QWidget* parent)
    : QWidget(parent) {
    // Both button titles and both actions are used below without a test, so vaultEmptyState has to
    // fill all four. `content` lives only as long as this constructor, which is why the lambdas
    // copy the icon and the actions out of it.
    const auto content = vaultEmptyState(std::move(addSecrets), std::move(newFolder));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::xl));
    layout->setSpacing(space::lg);
    // Together with the stretch after the last button this keeps the column vertically centred.
    layout->addStretch();
    auto* tile = new PaintedBox(QSize(64, 64), [icon = content.icon](QPainter& painter, const QRectF& rect) {
        painting::iconTile(painter, rect, icon, KitTheme::current().color(ColorToken::brand));
    });
    layout->addWidget(tile, 0, Qt::AlignHCenter);
    auto* title = makeLabel(content.title, Typography::issuerFont, ColorToken::textPrimary);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* description = makeLabel("", Typography::settingCaption, ColorToken::textSecondary);
    // Our own text, whose line breaks are meant: shown as lines, not as
    // visible control characters.
    description->setText(q(content.description));
    description->setAlignment(Qt::AlignHCenter);
    layout->addWidget(description, 0, Qt::AlignHCenter);
    auto* add = new GradientButton(EmptyStateContent::mainButtonSymbol, q(*content.actionTitle), 8, {16, 8});
    add->setObjectName(q(*content.actionTitle));
    QObject::connect(add, &QAbstractButton::clicked, [action = content.action] { action(); });
    layout->addSpacing(space::sm);
    layout->addWidget(add, 0, Qt::AlignHCenter);
    auto* folder = new HoverGlassButton(content.secondarySystemImage, q(*content.secondaryActionTitle));
    folder->setObjectName(q(*content.secondaryActionTitle));
    folder->setShowsBackground(false);
    folder->setForeground(ColorToken::brand);
    QObject::connect(folder, &QAbstractButton::clicked, [action = content.secondaryAction] { action(); });
    layout->addWidget(folder, 0, Qt::AlignHCenter);
    layout->addStretch();
    add_ = add;
    newFolder_ = folder;
}

// MARK: picker

EnvironmentTagPicker::EnvironmentTagPicker(std::string label, std::optional<std::string> accessibilityName,
                                           bool compact,
                                           std::function<std::vector<std::string>()> environments,
                                           std::function<void(std::vector<std::string>)> setEnvironments,
                                           std::vector<std::string> availableEnvironments, QWidget* parent)
    : QWidget(parent), model_(
                           std::move(label), std::move(accessibilityName), compact, std::move(environments),
                           [this, set = std::move(setEnvironments)](std::vector<std::string> tags) {
                               // The setter may be empty. When there is one it runs before
                               // refresh, so the summary is built after the embedding screen has
                               // taken the new tags. refresh uses button_, which is initialised
                               // after model_, so this callback must not run until the
                               // constructor's body is reached.
                               if (set) {
                                   set(std::move(tags));
                               }
                               refresh();
                           },
                           std::move(availableEnvironments)),
      button_(new KitMenuPicker()), entry_(new QWidget()), field_(new KitTextField()),
      add_(new KitButton(QStringLiteral("Add"), KitButtonStyle::primary)),
      cancel_(new KitButton(QStringLiteral("Cancel"))) {
    const auto font = KitTheme::current().font(Typography::settingCaption);
    setFont(font);
    button_->setFont(font);
    button_->setAccessibleName(plainText(model_.accessibilityName()));
    auto* menu = new QMenu(button_);
    button_->setMenu(menu);
    QObject::connect(menu, &QMenu::aboutToShow, [this, menu] {
        // Emptied and filled at each opening, so the entries follow the model's present state and
        // do not pile up.
        menu->clear();
        populateMenu(*menu, model_.menu());
        // "New environment…" opens the entry.
        for (auto* each : menu->actions()) {
            // Hooked to each top-level action and answered by the model, so no title or position
            // has to be recognised. Qt calls slots in the order they were connected, so this one
            // runs after any that populateMenu attached. In the compact layout isVisible is also
            // false once the popover has closed, even though entry_ itself was not hidden, so the
            // entry can open again.
            QObject::connect(each, &QAction::triggered, this, [this] {
                if (model_.isAddingEnvironment() && !entry_->isVisible()) {
                    showEntry();
                }
            });
        }
    });

    auto* row = new QHBoxLayout(entry_);
    row->setContentsMargins(0, 0, 0, 0);
    field_->setPlaceholderText(QStringLiteral("Environment name"));
    field_->setAccessibleName(QStringLiteral("Environment name"));
    row->addWidget(field_, 1);
    row->addWidget(add_);
    row->addWidget(cancel_);
    // The empty field sends no textChanged at the start, so the button's first state is set by
    // hand.
    add_->setEnabled(false);
    // textChanged also fires for setText and clear, unlike textEdited, so the model and the Add
    // button follow when code fills or empties the field.
    QObject::connect(field_, &QLineEdit::textChanged, [this](const QString& text) {
        model_.setNewEnvironment(text.toStdString());
        add_->setEnabled(model_.canCommit());
    });
    // Shared by Return and the Add button. Whether the entry closes is the model's decision: while
    // it still reports adding, the field, its text and the popover stay as they are.
    const auto commit = [this] {
        model_.commit();
        if (!model_.isAddingEnvironment()) {
            field_->clear();
            entry_->hide();
            // Only the compact layout has a popover. Hiding it also passes through eventFilter, so
            // closeEntry runs once more after the commit.
            if (popover_) {
                popover_->hide();
            }
        }
    };
    claimReturn(*field_, commit);
    QObject::connect(add_, &QPushButton::clicked, commit);
    QObject::connect(cancel_, &QPushButton::clicked, [this] {
        // The model is cancelled before anything is hidden, because hiding the popover makes
        // eventFilter call closeEntry, which should find the entry already given up.
        model_.cancel();
        field_->clear();
        entry_->hide();
        if (popover_) {
            popover_->hide();
        }
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The same entry_ serves both layouts: inside a popover when compact, else below the label and
    // the button. Just one of popover_ and label_ is set, and the other methods tell the layouts
    // apart by that.
    if (model_.compact()) {
        outer->addWidget(button_);
        popover_ = makePopover(this);
        auto* inside = new QVBoxLayout(popover_);
        inside->setContentsMargins(space::margins(space::md));
        inside->addWidget(entry_);
        popover_->setFixedWidth(280 + 24);
        // An outside press closes the popup without calling this class, so its Hide event is the
        // one sign that reaches the picker.
        popover_->installEventFilter(this);
    } else {
        outer->setSpacing(space::sm);
        label_ = makeLabel(model_.label(), Typography::settingCaption, ColorToken::textPrimary);
        auto* top = new QWidget();
        // A plain QBoxLayout, since arrange switches its direction when the width gets too small.
        auto* line = new QBoxLayout(QBoxLayout::LeftToRight, top);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(label_);
        line->addWidget(button_);
        line->addStretch();
        outer->addWidget(top);
        outer->addWidget(entry_);
    }
    // Hidden explicitly, or Qt would show the entry together with its parent.
    entry_->hide();
    refresh();
}

void EnvironmentTagPicker::refresh() {
    const auto summary = plainText(model_.summaryText());
    if (model_.compact()) {
        button_->setMaximumWidth(160);
        // Qt reads a single "&" in a button's text as a shortcut mark, so "R&D" is set as "R&&D".
        // Shortening comes first: it then measures the text as it will be seen, and the cut cannot
        // fall inside a doubled pair.
        button_->setText(button_->fontMetrics().elidedText(summary, Qt::ElideRight, 150).replace('&', "&&"));
        button_->setToolTip(summary.toHtmlEscaped());
    } else {
        button_->setText(QString(summary).replace('&', QStringLiteral("&&")));
    }
    // Keeps the full summary, neither shortened nor with doubled "&", apart from the text drawn on
    // the button.
    button_->setProperty("quorvelAccessibleValue", summary);
}

void EnvironmentTagPicker::showEntry() {
    // Filled from the model, so text left over from an entry closed from outside is there again.
    field_->setText(q(model_.newEnvironment()));
    // Must precede showAbove: adjustSize leaves hidden children out, and the popover would be
    // measured without its entry.
    entry_->show();
    if (popover_) {
        showAbove(*popover_, *button_);
    }
    field_->setFocus();
}

// Puts the button under the label when both do not fit on one line. With a label of 120, spacing
// of 8 and a button of 90 the line needs 218: a width of 218 still keeps them side by side, 217
// stacks them. The compact layout has no label and returns at once.
void EnvironmentTagPicker::arrange(int width) {
    if (!label_) {
        return;
    }
    // The cast holds because the constructor puts label_ into a widget whose layout is a
    // QBoxLayout; moving the label elsewhere would break it.
    auto* line = static_cast<QBoxLayout*>(label_->parentWidget()->layout());
    const int sideBySide = label_->sizeHint().width() + line->spacing() + button_->sizeHint().width();
    const bool stack = sideBySide > width;
    // The layout is touched only when the answer flips, not on every step of a resize.
    if (stack != stacked_) {
        stacked_ = stack;
        line->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        line->setSpacing(stack ? space::xs : space::sm);
        line->setAlignment(label_, Qt::AlignLeft);
        line->setAlignment(button_, Qt::AlignLeft);
    }
}

void EnvironmentTagPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

bool EnvironmentTagPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popover_ && event->type() == QEvent::Hide) {
        // Closed from outside: the entry closes, its text stays.
        model_.closeEntry();
    }
    // The event is passed on, since the picker only watches the popover and does not take over its
    // hiding.
    return QWidget::eventFilter(watched, event);
}

// MARK: editor

VaultEnvironmentEditor::VaultEnvironmentEditor(std::vector<std::string> environments, QWidget* parent)
    : QWidget(parent), environments_(std::move(environments)), field_(new InputTile()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new FormCard(std::string("Environments"));
    field_->setPlaceholderText(QStringLiteral("e.g. Development, Production, All"));
    field_->setAccessibleName(QStringLiteral("Tags"));
    // Begins from an empty text and uses the same function as setEnvironments, so the first text
    // has the form later ones get.
    field_->setText(q(VaultEnvironmentEditorState::textAfterListChange("", environments_)));
    card->cardLayout()->addWidget(formRow("Tags", field_));
    auto* policy = makeLabel(std::string(VaultEnvironmentEditorState::policyText), Typography::settingCaption,
                             ColorToken::textSecondary);
    policy->setWordWrap(true);
    card->cardLayout()->addWidget(policy);
    layout->addWidget(card);
    // textEdited fires for typing only, so the setText calls in this class do not come back here
    // and set off onChange.
    QObject::connect(field_, &QLineEdit::textEdited, [this](const QString& text) {
        // Typing rewrites the list on every keystroke, never the text.
        auto parsed = VaultEnvironmentEditorState::environments(text.toStdString());
        // A keystroke that leaves the parsed list as it was notifies nobody.
        if (parsed != environments_) {
            environments_ = std::move(parsed);
            if (onChange) {
                onChange(environments_);
            }
        }
    });
    // Return finishes the list, as the other inline fields finish theirs,
    // and leaves the sheet's Save to the person.
    claimReturn(*field_, [this] { setEnvironments(environments_); });
}

// Does not call onChange, so a screen can pass its own list in without hearing it back. The list
// is taken by value, which lets the Return handler pass environments_ itself.
void VaultEnvironmentEditor::setEnvironments(std::vector<std::string> environments) {
    environments_ = std::move(environments);
    const auto text = field_->text().toStdString();
    const auto shown = VaultEnvironmentEditorState::textAfterListChange(text, environments_);
    // setText moves the cursor to the end and drops the undo history, so a text that already fits
    // is left alone.
    if (shown != text) {
        field_->setText(q(shown));
    }
}

// MARK: tags card

VaultEnvironmentTagsCard::VaultEnvironmentTagsCard(std::vector<std::string> environments, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::margins(space::lg));
    row->setSpacing(space::sm);
    // A button serving as a plain heading with an icon: it takes no focus, and mouse events pass
    // through it to the card.
    auto* title = new HoverGlassButton("shippingbox", QStringLiteral("Environments"));
    title->setShowsBackground(false);
    title->setFontToken(Typography::labelFont);
    title->setForeground(ColorToken::textPrimary);
    title->setFocusPolicy(Qt::NoFocus);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title);
    row->addSpacing(space::md);
    row->addStretch();
    if (environments.empty()) {
        auto* capsule = new TagCapsule("Default", Typography::settingCaption,
                                       KitTheme::current().color(ColorToken::controlFill),
                                       KitTheme::current().color(ColorToken::textSecondary), {8, 4});
        // Replaces the bare "Default" that TagCapsule set as its own accessible name.
        capsule->setAccessibleName(QStringLiteral("Default environment"));
        chips_.push_back(capsule);
        row->addWidget(capsule);
    } else {
        auto* strip = new QWidget();
        auto* chips = new QHBoxLayout(strip);
        chips->setContentsMargins(0, 0, 0, 0);
        chips->setSpacing(space::xs);
        // One chip for each entry in the order given, repeated tags included.
        for (const auto& tag : environments) {
            auto* chip = new TagCapsule(tag, Typography::settingCaption,
                                        KitTheme::current().color(ColorToken::brand, 0.12),
                                        KitTheme::current().color(ColorToken::brand), {8, 4});
            chips_.push_back(chip);
            chips->addWidget(chip);
        }
        // Lets many tags keep their full size in a narrow pane: the strip is clipped and can be
        // scrolled, though no bar is shown.
        strip_ = new QScrollArea();
        strip_->setFrameShape(QFrame::NoFrame);
        strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip_->setWidgetResizable(false);
        strip_->viewport()->setAutoFillBackground(false);
        strip_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        strip_->setWidget(strip);
        // Needed because the scroll area does not resize its widget here; the strip has to take
        // its natural size itself.
        strip->adjustSize();
        strip_->setFixedHeight(strip->sizeHint().height());
        // The area never grows past its last chip, so with few tags the spare width goes to the
        // stretch after the heading.
        strip_->setMaximumWidth(strip->sizeHint().width());
        strip_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(strip_, 1);
    }
    auto* info = new HoverGlassButton("info.circle", QString());
    info->setShowsBackground(false);
    info->setIconOnly(true);
    info->setFontToken(Typography::settingCaption);
    info->setForeground(ColorToken::textSecondary);
    info->setToolTip(QStringLiteral("How environments work"));
    info->setAccessibleName(QStringLiteral("How environments work"));
    QObject::connect(info, &QAbstractButton::clicked, [this] { togglePolicy(); });
    info_ = info;
    row->addWidget(info);

    popover_ = makePopover(this);
    auto* inside = new QVBoxLayout(popover_);
    inside->setContentsMargins(space::margins(space::lg));
    auto* policy = makeLabel(std::string(VaultEnvironmentEditorState::policyText), Typography::settingCaption,
                             ColorToken::textSecondary);
    policy->setWordWrap(true);
    // A wrapped label's height depends on its width, so a fixed width gives showAbove a definite
    // size to measure.
    policy->setFixedWidth(320);
    inside->addWidget(policy);
}

void VaultEnvironmentTagsCard::togglePolicy() {
    if (popover_->isVisible()) {
        popover_->hide();
    } else {
        showAbove(*popover_, *info_);
    }
}

void VaultEnvironmentTagsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is read at each paint, so a repaint follows the theme that is current then.
    painter.setBrush(KitTheme::current().color(ColorToken::surfaceElevated));
    painter.drawRoundedRect(QRectF(rect()), 20, 20);
}

// MARK: row chips

VaultEnvironmentRowChips::VaultEnvironmentRowChips(const std::vector<std::string>& environments,
                                                   QWidget* parent)
    : QWidget(parent), content_(environments) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(space::xs);
    for (const auto& chip : content_.chips) {
        row->addWidget(CapsuleLabel::rowChip(chip), 0, Qt::AlignVCenter);
    }
    // Without a counter the label is not made and counter_ stays null, which callers of counter()
    // have to expect.
    if (content_.counter) {
        counter_ = makeLabel(*content_.counter, Typography::badge, ColorToken::textSecondary);
        // A fixed width keeps the count whole when the row gets narrow.
        counter_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(counter_, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    setToolTip(escapedToolTip(content_.helpText));
}

// MARK: create tag sheet

CreateEnvironmentTagSheet::CreateEnvironmentTagSheet(VaultEnvironmentBulkCreateIntent intent,
                                                     std::function<void(const std::string&)> onCreate,
                                                     QWidget* parent)
    : KitSheet(CreateEnvironmentTagSheetModel{intent, {}}.title(),
               CreateEnvironmentTagSheetModel{intent, {}}.confirmTitle(), parent),
      model_{intent, {}}, onCreate_(std::move(onCreate)), field_(new InputTile()) {
    // The base class takes its two titles before model_ exists, so they come from temporary models
    // built from the same intent.
    setFixedSize(420, 220);
    auto* screen = new FormScreen();
    auto* card = new FormCard(std::string(CreateEnvironmentTagSheetModel::cardTitle));
    field_->setPlaceholderText(QString::fromLatin1(CreateEnvironmentTagSheetModel::placeholder));
    field_->setAccessibleName(QString::fromLatin1(CreateEnvironmentTagSheetModel::fieldAccessibilityLabel));
    card->cardLayout()->addWidget(field_);
    auto* policy = makeLabel(std::string(VaultEnvironmentEditorState::policyText), Typography::settingCaption,
                             ColorToken::textSecondary);
    policy->setWordWrap(true);
    card->cardLayout()->addWidget(policy);
    screen->contentLayout()->addWidget(card);
    body()->addWidget(screen);
    // Confirming stays off until the first textChanged, which an untouched field does not send.
    confirmButton()->setEnabled(false);
    QObject::connect(field_, &QLineEdit::textChanged, [this](const QString& text) {
        model_.name = text.toStdString();
        // The model keeps the text as typed; only whether a normalised name comes out of it
        // decides about the button.
        confirmButton()->setEnabled(model_.normalizedName().has_value());
    });
    // Return calls this directly, past the disabled button, so the name is checked again; without
    // a valid one the sheet stays open. The callback gets the normalised name, and accept comes
    // last, so the callback has finished before the sheet is accepted.
    onConfirm = [this] {
        const auto name = model_.normalizedName();
        if (!name) {
            return;
        }
        if (onCreate_) {
            onCreate_(*name);
        }
        accept();
    };
    // Looks onConfirm up when Return is pressed instead of copying it, so the key runs whatever
    // handler is set at that time.
    claimReturn(*field_, [this] { onConfirm(); });
}

} // namespace quorvel
