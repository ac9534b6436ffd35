/*
 * Builds the dialog that stores clipboard secrets and afterwards shows what was saved. The panel
 * model owns the state; the widgets are a picture of it, thrown away and built anew by rebuild
 * when the model reports a change. The scroll area shows the results, a parse message or the form,
 * in that order of precedence, while the footer below it is refilled separately. Handlers write to
 * the model, and rebuild carries focus, cursor and list position over from the old widgets to the
 * new ones by object name and row.
 */
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardSecretImportPanel.hpp"

#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardCandidateList.hpp"

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include <QApplication>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

using Kind = SecretTextImportKind;
using Action = ClipboardSecretImportSaveAction;

// The label column that lines the sections' controls up at one edge.
constexpr int labelColumnWidth = 175;

// Names, paths and environments come from projects' files and the
// clipboard: plain text with control and direction characters shown.
QString qtext(const std::string& text) {
    return plainText(text);
}

// A preview of several lines, each shown as qtext shows one: its line
// breaks stay breaks.
QString qlines(const std::string& text) {
    QStringList lines;
    std::size_t start = 0;
    // The piece after the last break is added too, even when empty, so "a", break, "b", break
    // gives three pieces and joins back with both breaks in place. An empty text gives one empty
    // line.
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(
            qtext(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines.join(QLatin1Char('\n'));
}

QLabel* label(const std::string& text, const FontToken& font, ColorToken color, QWidget* parent) {
    auto* view = makeLabel(text, font, color, parent);
    // Wrapping lets a long text grow downwards instead of forcing the panel wider.
    view->setWordWrap(true);
    return view;
}

// A row of a section: the label right-aligned in its column, the control.
QHBoxLayout* row(QVBoxLayout* section, const std::string& title, QWidget* control, QWidget* parent) {
    auto* line = new QHBoxLayout();
    line->setSpacing(space::md);
    // An empty title still makes a caption of the fixed width, so check boxes and notices without
    // a label start at the same edge as the labelled controls.
    auto* caption = label(title, Typography::bodyMedium, ColorToken::textSecondary, parent);
    caption->setFixedWidth(labelColumnWidth);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(caption);
    line->addWidget(control, 1);
    section->addLayout(line);
    return line;
}

// Returns the box and hands its layout back through the reference parameter, for the caller to
// fill with rows. The box owns the layout.
QGroupBox* group(const std::string& title, QVBoxLayout*& layout, QWidget* parent) {
    auto* box = new QGroupBox(qtext(title), parent);
    layout = new QVBoxLayout(box);
    layout->setSpacing(space::md);
    return box;
}

KitCheckBox* toggle(const std::string& title, bool on, QWidget* parent) {
    auto* box = new KitCheckBox(qtext(title), parent);
    box->setObjectName(qtext(title));
    // Callers connect to clicked, which setChecked does not emit, so showing the model's state
    // does not write back to it.
    box->setChecked(on);
    return box;
}

// A button whose menu is built from data when it opens.
QToolButton* menuButton(const std::string& title, const std::string& name,
                        std::function<MenuContent()> content, QWidget* parent) {
    auto* button = new KitMenuPicker(parent);
    button->setObjectName(qtext(name));
    // Shrinks to its shortest and elides a long folder path, rather than
    // widening the panel into a horizontal scroll.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setText(qtext(title));
    auto* menu = new QMenu(button);
    // The content function runs at each opening, so the menu reflects the model at that moment.
    // Clearing first keeps the entries of the last opening from piling up.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, content = std::move(content)] {
        menu->clear();
        populateMenu(*menu, content());
    });
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    return button;
}

} // namespace

ClipboardSecretImportPanel::ClipboardSecretImportPanel(std::unique_ptr<ClipboardSecretImportPanelModel> model,
                                                       QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("clipboardImportPanel"));
    setWindowTitle(QStringLiteral("Store Clipboard in Quorvel"));
    setWindowFlag(Qt::Tool);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setMinimumSize(minimumSide, minimumSide);
    resize(minimumSide, minimumSide);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The scroll area, divider and footer host are created once and live as long as the panel;
    // rebuild and fillFooter replace what is inside them.
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    column->addWidget(scroll_, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    footerHost_ = new QWidget(this);
    footer_ = new QHBoxLayout(footerHost_);
    footer_->setContentsMargins(space::margins(space::xl));
    column->addWidget(footerHost_);
    // The rebuild is put off to the next turn of the event loop, so a handler that changes the
    // model can finish before its widget is deleted. With the panel as the timer's context, a
    // rebuild still pending when the panel is destroyed does not run.
    token_ = model_->observe([this] { QTimer::singleShot(0, this, [this] { rebuild(); }); });
    rebuild();
}

ClipboardSecretImportPanel::~ClipboardSecretImportPanel() {
    // The observer captures this panel, so it must be removed before the panel goes. The model is
    // a member and still exists while this body runs.
    model_->removeObserver(token_);
}

void ClipboardSecretImportPanel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Loads the existing items at the first showing, not during construction; hiding and showing
    // the panel again does not load them a second time.
    if (!loaded_) {
        loaded_ = true;
        model_->loadExistingItems();
    }
}

// Replaces the whole content with one built from the model's present state. The order matters:
// remember focus and scroll position, build the new content, delete the old, then restore.
// Anything the user should keep across a rebuild must be in the model or be saved and restored
// here.
void ClipboardSecretImportPanel::rebuild() {
    // The field being typed in keeps the focus and its cursor.
    QString focused;
    int cursor = 0;
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget()); field && isAncestorOf(field)) {
        // The object name is what links the old field to its successor, so a text field needs a
        // name that is unique and stays the same between rebuilds. A field without one loses the
        // focus.
        focused = field->objectName();
        cursor = field->cursorPosition();
    }
    // The candidates keep their place in the list and its focus.
    int listScroll = 0;
    int listRow = -1;
    bool listFocused = false;
    if (auto* list = findChild<ClipboardCandidateList*>()) {
        listScroll = list->verticalScrollBar()->value();
        listRow = list->currentIndex().row();
        listFocused = list->hasFocus();
    }
    // Built without a parent, so it is not yet part of the panel; setWidget later takes ownership
    // of it.
    auto* content = new QWidget();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(space::margins(space::xl));
    stack->setSpacing(space::lg);
    // A result wins over a parse message, and the form appears when there is neither. The error
    // message is independent of that choice and follows whichever of the three is shown.
    if (model_->hasResult()) {
        stack->addWidget(results(content));
    } else if (const auto message = model_->parseMessage()) {
        auto* text = label(*message, Typography::bodyMedium, ColorToken::textSecondary, content);
        text->setObjectName(QStringLiteral("parseMessage"));
        stack->addWidget(text);
    } else {
        stack->addWidget(form(content));
    }
    if (model_->errorMessage) {
        auto* error = label(*model_->errorMessage, Typography::caption, ColorToken::destructive, content);
        error->setObjectName(QStringLiteral("errorMessage"));
        stack->addWidget(error);
    }
    stack->addStretch(1);
    // takeWidget hands ownership to the caller, so the old content has to be deleted here. With it
    // gone, the findChild calls below reach the new widgets and not old ones with the same names.
    delete scroll_->takeWidget();
    scroll_->setWidget(content);
    fillFooter();
    if (auto* list = findChild<ClipboardCandidateList*>()) {
        // Lays the rows out at once. Until then the scroll bar has no range, and setValue would
        // clamp the saved position.
        list->doItemsLayout();
        list->verticalScrollBar()->setValue(listScroll);
        // The new list may have fewer rows, or there was no current row before (-1). In either
        // case the list keeps the first row its constructor chose.
        if (listRow >= 0 && listRow < list->model()->rowCount()) {
            list->setCurrentIndex(list->model()->index(listRow, 0));
        }
        if (listFocused) {
            list->setFocus();
        }
    }
    if (!focused.isEmpty()) {
        if (auto* field = findChild<QLineEdit*>(focused)) {
            field->setFocus();
            field->setCursorPosition(cursor);
        }
    }
    // Gives a field the focus at the rebuild in which it appears and leaves it alone in later
    // ones. The flag is false before the field opens, becomes true once it is found, and returns
    // to false when it is gone, so the next opening takes the focus again. Running after the
    // restore above, it wins over the field that had the focus before.
    const auto takeFocusWhenOpened = [this](const char* name, bool& wasShown) {
        auto* field = findChild<QLineEdit*>(QString::fromLatin1(name));
        if (field != nullptr && !wasShown) {
            field->setFocus();
        }
        wasShown = field != nullptr;
    };
    takeFocusWhenOpened("newEnvironmentField", namingEnvironment_);
    takeFocusWhenOpened("newFolderField", namingFolder_);
}

QWidget* ClipboardSecretImportPanel::form(QWidget* parent) {
    auto* host = new QWidget(parent);
    auto* stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(space::lg);
    stack->addWidget(candidateList(host));
    stack->addWidget(destinationSection(host));
    stack->addWidget(detailsSection(host));
    stack->addWidget(afterSavingSection(host));
    return host;
}

// Builds the heading with the selection count, the two buttons for all candidates, and the list
// itself. The list gets the same model, so its check boxes and these buttons work on one
// selection.
QWidget* ClipboardSecretImportPanel::candidateList(QWidget* parent) {
    auto& model = *model_;
    auto* box = new QGroupBox(parent);
    box->setObjectName(QStringLiteral("candidateList"));
    auto* stack = new QVBoxLayout(box);
    stack->setSpacing(space::sm);
    auto* header = new QHBoxLayout();
    header->addWidget(label("Clipboard items", Typography::bodySemibold, ColorToken::textPrimary, box));
    auto* count = label(model.selectionCountText(), Typography::caption, ColorToken::textSecondary, box);
    count->setObjectName(QStringLiteral("selectionCount"));
    header->addWidget(count);
    header->addStretch(1);
    auto* all = new KitButton(QStringLiteral("Select all"), box);
    auto* clear = new KitButton(QStringLiteral("Clear"), box);
    connect(all, &QPushButton::clicked, this, [this] { model_->selectAllCandidates(); });
    connect(clear, &QPushButton::clicked, this, [this] { model_->clearCandidateSelection(); });
    header->addWidget(all);
    header->addWidget(clear);
    stack->addLayout(header);
    stack->addWidget(new ClipboardCandidateList(model, box));
    return box;
}

// Offers the destination in steps, each row depending on the ones before it: the workspace switch,
// the choice of workspace, its environment, then the folder. Rows whose condition fails are not
// built at all, so code looking one up must expect null.
QWidget* ClipboardSecretImportPanel::destinationSection(QWidget* parent) {
    auto& model = *model_;
    QVBoxLayout* section = nullptr;
    auto* box = group("Destination", section, parent);
    const bool hasContexts = !model.workspaceContexts().empty();
    auto* workspace = toggle("Save to workspace", model.saveToWorkspace, box);
    workspace->setEnabled(hasContexts);
    connect(workspace, &QCheckBox::clicked, this, [this](bool on) { model_->setSaveToWorkspace(on); });
    row(section, "", workspace, box);
    // With a single workspace there is nothing to choose, so the picker is left out.
    if (model.saveToWorkspace && model.workspaceContexts().size() > 1) {
        auto* picker = new KitPicker(box);
        picker->setObjectName(QStringLiteral("Workspace"));
        // A long project name ends in an ellipsis rather than widening the panel.
        picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        picker->setMinimumContentsLength(12);
        if (model.selectedWorkspaceContext() == nullptr) {
            // Stands in while no workspace is selected. Its data is an empty identity, which the
            // handler below ignores, so picking it selects nothing.
            picker->addItem(QStringLiteral("Choose a workspace"), QString());
        }
        for (const auto& context : model.workspaceContexts()) {
            picker->addItem(qtext(context.name), qtext(context.identity()));
            // Compares addresses, not contents, so the selected context must be an element of the
            // very container this loop walks. That is also why the loop variable is a reference: a
            // copy would never match.
            if (model.selectedWorkspaceContext() == &context) {
                picker->setCurrentIndex(picker->count() - 1);
            }
        }
        // activated is emitted for the user's choice and not for setCurrentIndex, so filling the
        // picker does not select a workspace.
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            const auto identity = picker->itemData(index).toString().toStdString();
            if (!identity.empty()) {
                model_->selectWorkspace(identity);
            }
        });
        row(section, "Workspace", picker, box);
    }
    // The environment rows need a selected workspace as well as the switch, because with several
    // workspaces the choice may still be open.
    if (model.saveToWorkspace && model.selectedWorkspaceContext() != nullptr) {
        row(section, "Environment association",
            menuButton(
                model.environmentMenuTitle(), "environmentMenu",
                [this] { return model_->environmentMenuContent(); }, box),
            box);
        if (model.isCreatingNewEnvironment) {
            auto* field = new KitTextField(box);
            field->setObjectName(QStringLiteral("newEnvironmentField"));
            field->setPlaceholderText(QStringLiteral("e.g. Staging"));
            field->setAccessibleName(QStringLiteral("New environment name"));
            field->setText(qtext(model.newEnvironmentName));
            connect(field, &QLineEdit::textEdited, this,
                    [this](const QString& text) { model_->newEnvironmentName = text.toStdString(); });
            claimReturn(*field, [this] { (void)model_->commitNewEnvironment(true); });
            row(section, "New environment", field, box);
        }
        row(section, "",
            label("Default is used only without a named environment. All is used in Default and every named "
                  "environment.",
                  Typography::caption, ColorToken::textSecondary, box),
            box);
    }
    row(section, "Folder",
        menuButton(
            model.folderMenuTitle(), "folderMenu", [this] { return model_->folderMenuContent(); }, box),
        box);
    // The path is typed by hand only outside a workspace destination; the folder menu above is
    // offered in both cases.
    if (!model.isWorkspaceDestination() && model.isCreatingNewFolder) {
        auto* field = new KitTextField(box);
        field->setObjectName(QStringLiteral("newFolderField"));
        field->setAccessibleName(QStringLiteral("New folder path"));
        field->setText(qtext(model.folderPath));
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
            model_->folderPath = text.toStdString();
            // The path can decide whether storing is possible, so the footer is refilled at each
            // keystroke. The form is left as it is, which keeps the field and its cursor in place.
            fillFooter();
        });
        claimReturn(*field, [this] { (void)model_->commitNewFolder(); });
        row(section, "New folder path", field, box);
    }
    if (model.willCreateWorkspaceFolder()) {
        auto* notice = label("This folder will be created when you store the first item.",
                             Typography::caption, ColorToken::textSecondary, box);
        notice->setObjectName(QStringLiteral("willCreateFolder"));
        row(section, "", notice, box);
    }
    return box;
}

// Shows the fields the current selection calls for. One candidate that lacks a name is enough for
// the name and type rows, and one that is not a secure note is enough for the expiry rows: a note
// selected with a password still offers a date. With nothing selected both tests are false,
// leaving the CLI switch unless the model reports a single secure note.
QWidget* ClipboardSecretImportPanel::detailsSection(QWidget* parent) {
    auto& model = *model_;
    QVBoxLayout* section = nullptr;
    auto* box = group("Secret details", section, parent);
    const auto selected = model.selectedCandidates();
    const bool needsName =
        std::any_of(selected.begin(), selected.end(), [](const auto& c) { return c.requiresName; });
    const bool expiring = std::any_of(selected.begin(), selected.end(),
                                      [](const auto& c) { return c.kind != Kind::secureNote; });
    if (needsName) {
        auto* kind = new KitPicker(box);
        kind->setObjectName(QStringLiteral("Secret type"));
        // The kind travels as the item's integer data and is cast back in the handler, so the
        // order of the entries does not matter there. The index set below does depend on it: 1 is
        // API Key, and any other kind shows Password.
        kind->addItem(QStringLiteral("Password"), static_cast<int>(Kind::password));
        kind->addItem(QStringLiteral("API Key"), static_cast<int>(Kind::apiKey));
        kind->setCurrentIndex(model.providedSecretKind == Kind::apiKey ? 1 : 0);
        connect(kind, &QComboBox::activated, this, [this, kind](int index) {
            model_->providedSecretKind = static_cast<Kind>(kind->itemData(index).toInt());
            rebuild();
        });
        row(section, "Secret type", kind, box);
    }
    if (needsName || model.isSingleSecureNote()) {
        auto* name = new KitTextField(box);
        name->setObjectName(QStringLiteral("Secret name"));
        name->setAccessibleName(QStringLiteral("Secret name"));
        name->setText(qtext(model.providedSecretName));
        connect(name, &QLineEdit::textEdited, this, [this](const QString& text) {
            model_->providedSecretName = text.toStdString();
            rebuild();
        });
        row(section, "Secret name", name, box);
    }
    // The name typed by the user is kept in the model, and so is the user name: choosing API Key
    // removes this row, but its handler does not clear providedUsername.
    if (needsName && model.providedSecretKind == Kind::password) {
        auto* user = new KitTextField(box);
        user->setObjectName(QStringLiteral("Username (optional)"));
        user->setAccessibleName(QStringLiteral("Username (optional)"));
        user->setText(qtext(model.providedUsername));
        connect(user, &QLineEdit::textEdited, this,
                [this](const QString& text) { model_->providedUsername = text.toStdString(); });
        row(section, "Username (optional)", user, box);
    }
    auto* cli = toggle("Enable CLI", model.enableCLI, box);
    // No row of the form depends on this switch, so the handler just stores the value.
    connect(cli, &QCheckBox::clicked, this, [this](bool on) { model_->enableCLI = on; });
    row(section, "", cli, box);
    if (expiring) {
        auto* expiry = toggle("Auto-Destroy On Date", model.hasExpiry, box);
        connect(expiry, &QCheckBox::clicked, this, [this](bool on) {
            model_->hasExpiry = on;
            rebuild();
        });
        row(section, "", expiry, box);
        if (model.hasExpiry) {
            auto* date = new QDateEdit(box);
            date->setObjectName(QStringLiteral("Expires"));
            date->setCalendarPopup(false);
            date->setMinimumDate(QDate::currentDate());
            // The model keeps a system_clock time point while Qt counts seconds since the epoch,
            // so the value is converted and fractions of a second are dropped.
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(model.expiryDate.time_since_epoch()).count();
            date->setDate(QDateTime::fromSecsSinceEpoch(seconds).date());
            connect(date, &QDateEdit::dateChanged, this, [this](const QDate& chosen) {
                // A date has no time of day, so noon local time is stored. Picking 10 March stores
                // 12:00 on that day, and converting back gives 10 March again, with twelve hours
                // to spare before the day's edge.
                model_->expiryDate = std::chrono::system_clock::time_point(
                    std::chrono::seconds(QDateTime(chosen, QTime(12, 0)).toSecsSinceEpoch()));
            });
            row(section, "Expires", date, box);
        }
    }
    return box;
}

// The clipboard switch is offered in every case; the environment file rows need a selected
// workspace, and the patch rows also need that workspace to have files.
QWidget* ClipboardSecretImportPanel::afterSavingSection(QWidget* parent) {
    auto& model = *model_;
    QVBoxLayout* section = nullptr;
    auto* box = group("After saving", section, parent);
    auto* clear = toggle("Clear clipboard after saving", model.clearClipboard, box);
    connect(clear, &QCheckBox::clicked, this, [this](bool on) { model_->clearClipboard = on; });
    row(section, "", clear, box);
    const auto* context = model.selectedWorkspaceContext();
    if (model.saveToWorkspace && context != nullptr) {
        // Also protects the call to front() further down, which is undefined on an empty
        // container.
        if (!context->envFiles.empty()) {
            auto* patch = toggle("Patch workspace env file", model.isWorkspaceEnvPatchEnabled, box);
            connect(patch, &QCheckBox::clicked, this,
                    [this](bool on) { model_->setWorkspaceEnvPatchEnabled(on); });
            row(section, "", patch, box);
            if (model.isWorkspaceEnvPatchEnabled) {
                auto* picker = new KitPicker(box);
                picker->setObjectName(QStringLiteral("Env file"));
                picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
                picker->setMinimumContentsLength(12);
                // value_or evaluates its argument even when a file is already selected, so the
                // first file must exist in either case. If the chosen name is not in the list, the
                // picker stays on its first entry.
                const std::string chosen = model.selectedWorkspaceEnvFile.value_or(context->envFiles.front());
                for (const auto& file : context->envFiles) {
                    picker->addItem(qtext(file));
                    if (file == chosen) {
                        picker->setCurrentIndex(picker->count() - 1);
                    }
                }
                connect(picker, &QComboBox::activated, this, [this, picker](int index) {
                    model_->selectWorkspaceEnvFile(picker->itemText(index).toStdString());
                });
                row(section, "Env file", picker, box);
            }
        }
        // Separate from the patch switch and offered even when the workspace has no environment
        // files.
        auto* bind = toggle("Add to workspace env", model.isWorkspaceEnvBindingEnabled, box);
        connect(bind, &QCheckBox::clicked, this,
                [this](bool on) { model_->setWorkspaceEnvBindingEnabled(on); });
        row(section, "", bind, box);
    }
    return box;
}

// Shows the outcome: heading, failures, one block for each saved reference, then the follow-up
// plans. Failures and successes can appear together.
QWidget* ClipboardSecretImportPanel::results(QWidget* parent) {
    auto& model = *model_;
    auto* host = new QWidget(parent);
    host->setObjectName(QStringLiteral("results"));
    auto* stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(space::md);
    // One saved reference is enough for the success icon. With two stored and one failed, the icon
    // shows success and the failure is listed beneath the heading.
    const bool stored = !model.savedReferences.empty();
    auto* title = new QHBoxLayout();
    auto* icon = new QLabel(host);
    const auto color = KitTheme::current().color(stored ? ColorToken::success : ColorToken::warning);
    icon->setPixmap(
        symbols::icon(stored ? "checkmark.circle.fill" : "exclamationmark.triangle.fill", color, 18)
            .pixmap(18, 18));
    title->addWidget(icon);
    auto* heading = label(model.resultTitle(), Typography::bodyMedium, ColorToken::textPrimary, host);
    heading->setObjectName(QStringLiteral("resultTitle"));
    title->addWidget(heading, 1);
    stack->addLayout(title);
    if (!model.failedSaves.empty()) {
        stack->addWidget(label("Failed to store", Typography::bodyMedium, ColorToken::warning, host));
        for (const auto& failure : model.failedSaves) {
            stack->addWidget(label(failure.name + ": " + failure.message, Typography::caption,
                                   ColorToken::textSecondary, host));
        }
    }
    for (const auto& reference : model.savedReferences) {
        auto* line = new QHBoxLayout();
        auto* texts = new QVBoxLayout();
        texts->setSpacing(space::xs);
        texts->addWidget(label(reference.name, Typography::bodySemibold, ColorToken::textPrimary, host));
        auto* uri = label(reference.uri, Typography::monoCaption, ColorToken::textSecondary, host);
        // Lets the path be selected with the mouse, besides being copied with the button.
        uri->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(uri);
        if (model.saveToWorkspace) {
            // Tags are normalized before they are listed, and an empty result reads as the default
            // environment. Two tags "Staging" and "Dev" become "Staging, Dev", the separator being
            // put before each tag but the first.
            const auto tags = VaultEnvironmentTags::normalized(reference.environments);
            std::string list;
            for (const auto& tag : tags) {
                list += (list.empty() ? "" : ", ") + tag;
            }
            texts->addWidget(
                label("Environment association: " + (tags.empty() ? "Default environment" : list),
                      Typography::caption, ColorToken::textSecondary, host));
        }
        line->addLayout(texts, 1);
        auto* copy = new KitButton(QStringLiteral("Copy path"), host);
        connect(copy, &QPushButton::clicked, this,
                [this, reference] { model_->copyReferenceURI(reference); });
        line->addWidget(copy, 0, Qt::AlignTop);
        stack->addLayout(line);
    }
    // Adds a plan's message and its preview, each if present: there can be a message without a
    // preview and the reverse. The name prefix yields object names such as envPatchMessage and
    // envPatchPreview.
    auto plan = [&](const std::optional<std::string>& message, const std::string& heading,
                    const std::optional<std::string>& preview, const QString& name) {
        if (message) {
            auto* text = label(*message, Typography::caption, ColorToken::textSecondary, host);
            text->setObjectName(name + QStringLiteral("Message"));
            stack->addWidget(text);
        }
        if (preview) {
            stack->addWidget(label(heading, Typography::bodyMedium, ColorToken::textPrimary, host));
            auto* view = new QPlainTextEdit(host);
            view->setObjectName(name + QStringLiteral("Preview"));
            view->setReadOnly(true);
            view->setPlainText(qlines(*preview));
            KitTheme::current().applyFont(*view, Typography::monoCaption);
            // Caps the preview's height; a longer plan scrolls inside its own view and does not
            // push the rest away.
            view->setMaximumHeight(140);
            stack->addWidget(view);
        }
    };
    plan(model.workspaceEnvPatchMessage, "Workspace env patch",
         model.workspaceEnvPatchPlan ? std::optional(model.workspaceEnvPatchPlan->preview) : std::nullopt,
         QStringLiteral("envPatch"));
    plan(model.workspaceEnvBindingMessage, "Workspace secret bindings",
         model.workspaceEnvBindingPlan ? std::optional(model.workspaceEnvBindingPlan->preview) : std::nullopt,
         QStringLiteral("envBinding"));
    return host;
}

// Empties the footer and builds the buttons that fit the model's state. It runs at the end of
// every rebuild, and on its own while a folder path is typed.
void ClipboardSecretImportPanel::fillFooter() {
    while (auto* item = footer_->takeAt(0)) {
        // The stretch is an item without a widget, so widget() is null there and the delete does
        // nothing. The layout does not own its widgets, so they have to be deleted separately from
        // the items.
        delete item->widget();
        delete item;
    }
    footer_->addStretch(1);
    // Makes one button, named after its title, and returns it so the caller can enable it or make
    // it the default. Buttons are added from left to right after the stretch, which pushes them to
    // the right edge.
    auto add = [this](const QString& title, KitButtonStyle style, std::function<void()> action) {
        auto* button = new KitButton(title, style, footerHost_);
        button->setObjectName(title);
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        footer_->addWidget(button);
        return button;
    };
    auto& model = *model_;
    if (!model.hasResult()) {
        add(QStringLiteral("Cancel"), KitButtonStyle::secondary, [this] { model_->cancel(); });
        auto* store = add(QStringLiteral("Store"), KitButtonStyle::primary, [this] { model_->store(); });
        // Judged when the footer is filled, so a change that affects canStore shows here after the
        // next fillFooter.
        store->setEnabled(model.canStore());
        store->setDefault(true);
        return;
    }
    // The apply buttons exist only while the model holds the matching plan, so each appears
    // together with its preview in the results.
    if (model.workspaceEnvPatchPlan) {
        add(QStringLiteral("Apply env patch"), KitButtonStyle::secondary,
            [this] { model_->applyWorkspaceEnvPatch(); });
    }
    if (model.workspaceEnvBindingPlan) {
        add(QStringLiteral("Apply secret bindings"), KitButtonStyle::secondary,
            [this] { model_->applyWorkspaceEnvBindings(); });
    }
    auto* copy = add(QStringLiteral("Copy all paths"), KitButtonStyle::secondary,
                     [this] { model_->copyAllReferences(); });
    // When every save failed there are no paths to copy; the button stays visible but disabled.
    copy->setEnabled(!model.savedReferences.empty());
    // Closes through the same model call as Cancel, so the model handles leaving before and after
    // storing in one place.
    auto* close = add(QStringLiteral("Close"), KitButtonStyle::primary, [this] { model_->cancel(); });
    close->setDefault(true);
}

} // namespace quorvel
