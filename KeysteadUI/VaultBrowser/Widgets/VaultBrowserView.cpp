/*
 * Builds the vault screen's widgets and keeps them matched to VaultListViewModel and
 * VaultBrowserScreen. Widgets call the model or the screen, whose change callbacks ask for a
 * refresh through scheduleRefresh; refresh then reads the whole state again and brings rows,
 * header, hint, detail, empty state, sheets and alerts into line with it. Detail and empty panes
 * are replaced only when a signature string differs from the stored one, so repeated refreshes
 * leave them alone. Sheets come from the factories in VaultBrowserViews, and closing one reports
 * back to the screen, which holds the state that opened it.
 */
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

using Screen = VaultBrowserScreen;

// The stand-in detail until the item panes exist: the item's header with
// its edit, favourite and delete actions, and when it was made.
class VaultItemDetailStandIn final : public QWidget {
public:
    // Reads the item once, here. The pane has no way to take a newer record, so a changed item is
    // shown by building another pane.
    VaultItemDetailStandIn(const VaultListItem& item, Screen& screen) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(space::margins(space::md, space::lg));
        layout->setSpacing(space::lg);
        VaultDetailHeaderInputs inputs;
        inputs.title = item.name();
        inputs.systemName = std::string(item.kind().iconName);
        inputs.color = vaultRowPresentation(item.type).tileColor;
        inputs.subtitle = std::string(item.kind().singularTitle);
        inputs.isFavorite = item.isFavorite();
        // Each callback owns a copy of the item, because the caller's reference need not last as
        // long as the buttons do. The screen is captured by reference and must outlive the pane.
        inputs.onEdit = [&screen, item] { screen.editItem(item); };
        inputs.onDelete = [&screen, item] { screen.deleteItem(item); };
        inputs.onToggleFavorite = [&screen, item] { screen.model().toggleFavorite(item.type, item.id); };
        layout->addWidget(vaultDetailHeader(inputs));
        if (const auto secondary = vaultRowSecondaryText(item)) {
            layout->addWidget(makeLabel(*secondary, Typography::labelFont, ColorToken::textSecondary));
        }
        // The stretch takes up the spare height and so keeps the dates at the bottom of the pane.
        layout->addStretch();
        layout->addWidget(
            vaultDetailMetadataFooterView(item.createdAt(), item.modifiedAt(), item.expirationDate));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is looked up at each paint, so a changed theme shows with the next repaint.
        painter.fillRect(rect(), KitTheme::current().color(ColorToken::detailBackground));
    }
};

QDialog* standInCommandGenerator(const QuorvelCommandGeneratorRequest& request, QWidget* window) {
    auto* sheet = new KitSheet(request.title, "Done", window);
    sheet->setFixedSize(440, 220);
    // The sheet only displays the request and has nothing to discard, so Done is left as the
    // single button.
    sheet->cancelButton()->hide();
    auto* screen = new FormScreen();
    auto* card = new FormCard(request.selectedItemType);
    card->cardLayout()->addWidget(
        makeLabel(request.itemScope, Typography::monoBody, ColorToken::textPrimary));
    screen->contentLayout()->addWidget(card);
    sheet->body()->addWidget(screen);
    sheet->onConfirm = [sheet] { sheet->accept(); };
    return sheet;
}

// The stand-in chooser until the import chooser exists: only the manual
// entry, which opens the add sheet once the chooser has closed.
QDialog* standInAddSecrets(bool, bool, std::function<void(Screen::AddSecretsDestination)> onChoose,
                           QWidget* window) {
    auto* sheet = new KitSheet(Screen::addSecretsTitle, Screen::newItemTitle, window);
    sheet->setFixedSize(420, 160);
    // The choice is reported while the sheet is still open. Accepting then closes it, and the
    // closing callback in syncAddingSheets leads to handleAddSecretsDismissal, which acts on the
    // choice noted here.
    sheet->onConfirm = [sheet, onChoose = std::move(onChoose)] {
        onChoose(Screen::AddSecretsDestination::manual);
        sheet->accept();
    };
    return sheet;
}

// Makes the string by which refreshDetail tells whether an item has changed. A favourite named
// Mail in folder work, enabled for the CLI and with the one text ann, gives its ID followed by
// "Mail|work*c|ann". Strings are compared for equality and never taken apart, so the separators
// need no escaping. A field that detail panes should follow has to be part of it.
std::string itemSignature(const VaultListItem& item) {
    std::string signature = item.id.uppercaseString() + item.name() + "|" + item.folderPath().value_or("") +
                            (item.isFavorite() ? "*" : "") + (item.isCliEnabled() ? "c" : "");
    for (const auto& [key, value] : item.texts) {
        signature += "|" + value;
    }
    return signature;
}

} // namespace

// Sets three factories and leaves the others at their defaults. The view tests a factory before it
// calls it: without one for a sheet it makes no dialog, and without one for the detail it uses
// VaultItemDetailStandIn.
VaultBrowserViews VaultBrowserViews::standIns() {
    VaultBrowserViews views;
    views.commandGenerator = standInCommandGenerator;
    views.addSecrets = standInAddSecrets;
    views.createEnvironmentTag = [](VaultEnvironmentBulkCreateIntent intent,
                                    std::function<void(const std::string&)> onCreate,
                                    QWidget* window) -> QDialog* {
        return new CreateEnvironmentTagSheet(intent, std::move(onCreate), window);
    };
    return views;
}

// MARK: the folder sheet

CreateVaultFolderSheet::CreateVaultFolderSheet(CreateVaultFolderSheetModel model, QWidget* parent)
    : KitSheet(model.title(), model.submitButtonTitle(), parent), model_(std::move(model)),
      field_(new InputTile()) {
    // From here on use model_, not model: the base class took its title and button text from the
    // parameter first, and the parameter was then moved from.
    setObjectName(QStringLiteral("CreateVaultFolderSheet"));
    setFixedSize(CreateVaultFolderSheetModel::width, model_.height());
    auto* screen = new FormScreen();
    // Without the picker, the kind stays the one the model was made with.
    if (model_.showsKindPicker()) {
        auto* card = new FormCard(std::string(CreateVaultFolderSheetModel::kindCardTitle));
        picker_ = new QComboBox();
        picker_->setAccessibleName(QString::fromLatin1(CreateVaultFolderSheetModel::kindPickerLabel));
        for (const auto& choice : CreateVaultFolderSheetModel::kindChoices) {
            picker_->addItem(
                symbols::icon(choice.iconName, KitTheme::current().color(ColorToken::textSecondary)),
                QString::fromUtf8(choice.pluralName.data(), static_cast<qsizetype>(choice.pluralName.size())),
                static_cast<int>(choice.type));
            // addItem has just put this choice last, so its index is the count less one: for the
            // third choice the count is 3 and the index 2.
            if (choice.type == model_.selectedType) {
                picker_->setCurrentIndex(picker_->count() - 1);
            }
        }
        // Connected only after the loop. QComboBox selects index 0 by itself when its first entry
        // is added, and with the connection already in place that would overwrite selectedType
        // with the first kind before the loop had compared the others. The index can be used on
        // kindChoices directly because the entries were added in that order.
        QObject::connect(picker_, &QComboBox::currentIndexChanged, [this](int index) {
            model_.selectedType =
                CreateVaultFolderSheetModel::kindChoices[static_cast<std::size_t>(index)].type;
        });
        card->cardLayout()->addWidget(formRow(CreateVaultFolderSheetModel::kindPickerLabel, picker_));
        screen->contentLayout()->addWidget(card);
    }
    auto* card = new FormCard(model_.pathCardTitle());
    addFolderPathField(*card->cardLayout(), *field_, model_.placeholder(), model_.folderPath,
                       !model_.parentPath());
    screen->contentLayout()->addWidget(card);
    body()->addWidget(screen);
    // The sheet's model is the one holder of the path: the field writes into it, and whether the
    // sheet can submit, and the submitting itself, are both asked of it.
    bindFolderPathField(*this, *field_,
                        {[this](const std::string& path) { model_.folderPath = path; },
                         [this] { return model_.canSubmit(); }, [this] { return model_.submit(); }});
    // Typing goes to the path at once, never to a button a space would press.
    setFocusProxy(field_);
    field_->setFocus();
}

// MARK: the screen

VaultBrowserView::VaultBrowserView(VaultBrowserDependencies dependencies, bool isAppSidebarCollapsed,
                                   VaultBrowserViews views, QWidget* parent)
    : FolderListSectionOf(parent), dependencies_(dependencies), views_(std::move(views)) {
    // The order matters: the screen is given the model, and the list and callbacks below are given
    // the screen, so each must exist before the next is made.
    model_ = std::make_unique<VaultListViewModel>(dependencies_.repository, dependencies_.notifications,
                                                  dependencies_.distributed, dependencies_.mainExecutor,
                                                  dependencies_.clock);
    screen_ = std::make_unique<VaultBrowserScreen>(*model_, dependencies_.clipboard, dependencies_.defaults,
                                                   scheduler_, isAppSidebarCollapsed);
    copier_ = std::make_unique<VaultRowCopier>(dependencies_.repository, dependencies_.clipboard,
                                               dependencies_.mainExecutor);
    setObjectName(QStringLiteral("VaultBrowserView"));

    // Changing the width and saving it are separate callbacks: the setter touches the state in
    // memory, and persistListColumnWidth does the saving.
    auto* columnLayout = layOutColumns(
        VaultBrowserScreen::listColumnRange, screen_->state().listColumnWidth,
        [this] { return screen_->state().listColumnWidth; },
        [this](double width) { screen_->mutableState().listColumnWidth = width; },
        [this](double width) { screen_->persistListColumnWidth(width); }, "VaultDetailHost");
    column_->setObjectName(QStringLiteral("VaultListColumn"));

    hint_ = new QWidget();
    hint_->setObjectName(QStringLiteral("VaultCLIChipHint"));
    auto* hintRow = new QHBoxLayout(hint_);
    hintRow->setContentsMargins(space::lg, space::xs, space::md, space::xs);
    hintRow->setSpacing(space::sm);
    auto* chip = makeLabel(cliChipText, Typography::badge, ColorToken::textSecondary);
    // HexArgb keeps the alpha in the colour's name; the default form drops it and would give the
    // chip a solid background.
    chip->setStyleSheet(
        QStringLiteral("padding: 1px 6px; border-radius: 8px; background: %1;")
            .arg(KitTheme::current().color(ColorToken::textSecondary, 0.12).name(QColor::HexArgb)));
    hintRow->addWidget(chip);
    auto* hintText = makeLabel(cliChipHintText, Typography::caption, ColorToken::textSecondary);
    hintText->setWordWrap(true);
    hintRow->addWidget(hintText, 1);
    auto* dismiss = new KitButton(QStringLiteral("Got it"), KitButtonStyle::secondary);
    dismiss->setObjectName(QStringLiteral("dismissCLIChipHint"));
    dismiss->setFontToken(Typography::caption);
    dismiss->setAccessibleName(QStringLiteral("Dismiss CLI chip explanation"));
    // Nothing is hidden here. The screen records the dismissal, and refreshHint hides the row when
    // showsCLIChipHint turns false.
    QObject::connect(dismiss, &QPushButton::clicked, [this] { screen_->dismissCLIChipHint(); });
    hintRow->addWidget(dismiss, 0, Qt::AlignTop);
    hint_->hide();
    columnLayout->addWidget(hint_);

    list_ = new VaultBrowserList(*screen_);
    list_->onCopy = [this](const VaultListItem& item, const VaultCopyEntry& entry) {
        copier_->copy(item, entry);
    };
    columnLayout->addWidget(list_, 1);

    // The search field and the create control are made here but put in no layout of this view. The
    // section page fetches them through searchField() and createControl() and places them in its
    // bar.
    searchField_ =
        new AdaptiveBrowseSearchField(VaultBrowserScreen::searchPrompt, VaultBrowserScreen::searchReserves);
    searchField_->setObjectName(QStringLiteral("VaultSearchField"));
    searchField_->setAppSidebarCollapsed(isAppSidebarCollapsed);
    searchField_->onTextChanged = [this](const std::string& text) {
        // Ends the loop between field and model: when modelChanged puts the model's text in the
        // field, this finds the two equal and does not set it again.
        if (text != model_->searchText()) {
            model_->setSearchText(text);
        }
    };
    createControl_ = new SplitBrowseCreateControl(VaultBrowserScreen::addSecretsTitle,
                                                  VaultBrowserScreen::addSecretsSymbol,
                                                  [this] { screen_->showAddSecrets(); });

    // Installed once the widgets exist, because a refresh reaches the list, the hint and the
    // search field.
    model_->onChange = [this](unsigned changes) { modelChanged(changes); };
    screen_->onStateChange = [this] { scheduleRefresh(); };
    finishSetUp([this] { screen_->handleEscape(); },
                [this] {
                    list_->doItemsLayout();
                    shownDetailID_.reset();
                });
}

VaultBrowserView::~VaultBrowserView() {
    // The callbacks capture this view, and the model and screen live on until the members are
    // destroyed after this body. Clearing them first keeps a change raised during the teardown
    // from asking for a refresh of widgets that are going away.
    model_->onChange = nullptr;
    screen_->onStateChange = nullptr;
    presenter_.reset();
    tearDownSection();
}

// The screen and the search field each get the flag and both must be told; the constructor gives
// them the same starting value.
void VaultBrowserView::setAppSidebarCollapsed(bool collapsed) {
    screen_->setAppSidebarCollapsed(collapsed);
    if (searchField_) {
        searchField_->setAppSidebarCollapsed(collapsed);
    }
}

void VaultBrowserView::applicationBecameActive() {
    screen_->scenePhaseBecameActive();
}

void VaultBrowserView::appeared() {
    // Set before onAppear, so whatever that call sets off already finds the view marked as
    // appeared.
    appeared_ = true;
    screen_->onAppear();
}

void VaultBrowserView::modelChanged(unsigned changes) {
    // The field is written only when its text differs. After someone types git, the model reports
    // a search change while the field already reads git, and setting it again would move the
    // cursor to the end.
    if ((changes & VaultListViewModel::searchTextChanged) && searchField_ &&
        searchField_->lineEdit()->text().toStdString() != model_->searchText()) {
        searchField_->setText(model_->searchText());
    }
    if (changes & VaultListViewModel::itemsChanged) {
        // The screen adjusts its own state to the new items before a refresh is asked for, so the
        // refresh reads the adjusted state.
        screen_->itemsChanged();
    }
    scheduleRefresh();
}

void VaultBrowserView::refresh() {
    // Rows come first, so the scrolling at the end works on the new rows and can reach an item
    // that has only just been added.
    refreshRows();
    refreshHeader();
    refreshHint();
    refreshDetail();
    refreshEmptyState();
    syncPresentations();
    auto& state = screen_->mutableState();
    // A scroll target is good for one scroll. It is copied and cleared before use; left in the
    // state, it would pull the list back at every later refresh, after the person had scrolled
    // away.
    if (state.scrollTargetItemID) {
        const auto target = *state.scrollTargetItemID;
        state.scrollTargetItemID.reset();
        list_->scrollToItem(target, QAbstractItemView::PositionAtCenter);
    }
    // Handled after the item, so with both targets set the folder decides the final position. The
    // folder goes to the top, which leaves the space below it for its contents.
    if (state.scrollTargetFolderRowID) {
        const auto target = *state.scrollTargetFolderRowID;
        state.scrollTargetFolderRowID.reset();
        list_->scrollToRow(target, QAbstractItemView::PositionAtTop);
    }
    // Painting reads the selection and the active item from the screen and not from the row model,
    // so a change in those alone would cause no repaint without this.
    list_->viewport()->update();
}

void VaultBrowserView::refreshHeader() {
    // Menus and actions are taken again when used, from the state of that
    // moment.
    headerSync_->show(screen_->listHeaderTitle(),
                      screen_->headerActions(screen_->state().selectionState.selectedIDs.size()), [this] {
                          return screen_->headerActions(screen_->state().selectionState.selectedIDs.size());
                      });
}

void VaultBrowserView::refreshHint() {
    hint_->setVisible(screen_->showsCLIChipHint());
}

// Ends in one of three ways. With item A shown and updateDetail available, a renamed A keeps its
// pane and the new record is handed to it. A refresh with nothing new returns early. Choosing item
// B, or clearing the selection, removes the old pane and builds another.
void VaultBrowserView::refreshDetail() {
    const auto& selected = screen_->state().selectedItem;
    if (selected && detail_ != nullptr && shownDetailID_ == selected->id && views_.updateDetail) {
        // The same item keeps its detail, and with it what the person opened
        // there; only a newer record of it is handed on.
        const auto* newest = model_->findItem(selected->id);
        const auto signature = itemSignature(newest != nullptr ? *newest : *selected);
        if (signature != shownDetailSignature_) {
            shownDetailSignature_ = signature;
            views_.updateDetail(detail_, newest != nullptr ? *newest : *selected);
        }
        return;
    }
    // The stored copy decides, so another item (or none) gives a fresh pane.
    const std::string signature = selected ? itemSignature(*selected) : "placeholder";
    // With nothing selected the signature is "placeholder", so later refreshes find it unchanged
    // and keep the same placeholder. The test of detail_ lets the first call through, when there
    // is no pane yet.
    if (signature == shownDetailSignature_ && detail_ != nullptr) {
        return;
    }
    shownDetailSignature_ = signature;
    // The ID belongs to a real item pane. It stays empty for the placeholder, which therefore
    // never takes the updating branch above.
    shownDetailID_.reset();
    if (detail_ != nullptr) {
        detailLayout_->removeWidget(detail_);
        // Hidden at once: the deletion waits for the event loop, and a pane
        // that asked for its own end may still be on the stack.
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
    }
    if (selected) {
        auto* screen = screen_.get();
        if (views_.detail) {
            // Deleted from its own pane: the placeholder shows at once, not
            // after the list's reload.
            detail_ = views_.detail(
                *selected,
                [this, screen] {
                    screen->clearItemSelection();
                    refreshDetail();
                },
                screen->crossScreenActions);
        } else {
            detail_ = new VaultItemDetailStandIn(*selected, *screen_);
        }
        if (detail_ != nullptr) {
            shownDetailID_ = selected->id;
        }
    }
    // Reached with no selection, or when the factory gave no pane. In the second case the stored
    // signature is still the item's, so later refreshes keep the placeholder and do not call the
    // factory again until the signature changes.
    if (detail_ == nullptr) {
        detail_ = new DetailPanePlaceholder(VaultBrowserScreen::placeholderIcon,
                                            VaultBrowserScreen::placeholderTitle,
                                            VaultBrowserScreen::placeholderHint);
    }
    detail_->setObjectName(QStringLiteral("VaultDetail"));
    detailLayout_->addWidget(detail_);
}

// At most one overlay is shown, and an empty vault takes precedence over a filter that matches
// nothing. The "empty" and "filtered" prefixes keep the two apart even if their title and
// description were the same.
void VaultBrowserView::refreshEmptyState() {
    auto placeholder = screen_->emptyVaultOverlay();
    auto filtered = placeholder ? std::nullopt : screen_->filteredEmptyOverlay();
    const std::string signature = placeholder ? "empty|" + placeholder->title + "|" + placeholder->description
                                  : filtered  ? "filtered|" + filtered->title + "|" + filtered->description
                                              : "";
    if (signature == emptySignature_) {
        return;
    }
    emptySignature_ = signature;
    // Each old overlay is hidden now, as deleteLater leaves it in place until the event loop runs.
    // It isn't deleted directly because a click on one of its own buttons may have led here.
    for (QWidget* shown : {static_cast<QWidget*>(emptyState_), static_cast<QWidget*>(filteredEmpty_)}) {
        if (shown != nullptr) {
            shown->hide();
            shown->deleteLater();
        }
    }
    emptyState_ = nullptr;
    filteredEmpty_ = nullptr;
    if (filtered) {
        // The overlay's parent is the column but it is in no layout, so it lies over the list. It
        // needs its geometry set by hand, an explicit show because its parent may already be
        // visible, and raise to come above the list. The text can be moved out, since the
        // signature was built from it earlier.
        filteredEmpty_ = new EmptyStateView(std::move(*filtered), column_);
        filteredEmpty_->setObjectName(QStringLiteral("VaultFilteredEmptyState"));
        placeEmptyState();
        filteredEmpty_->show();
        filteredEmpty_->raise();
    }
    if (placeholder) {
        auto* screen = screen_.get();
        emptyState_ = new VaultEmptyStateView([screen] { screen->showAddSecrets(); },
                                              [screen] { screen->requestNewFolder(); }, column_);
        emptyState_->setObjectName(QStringLiteral("VaultEmptyState"));
        emptyState_->setAccessibleName(QString::fromLatin1(VaultBrowserScreen::emptyVaultAccessibilityLabel));
        placeEmptyState();
        emptyState_->show();
        emptyState_->raise();
    }
}

// Both overlays take the list's own rectangle, which fits only while they share its parent and so
// its coordinates. As no layout moves them, this has to run again whenever the list's geometry
// changes.
void VaultBrowserView::placeEmptyState() {
    if (emptyState_ != nullptr) {
        emptyState_->setGeometry(list_->geometry());
    }
    if (filteredEmpty_ != nullptr) {
        filteredEmpty_->setGeometry(list_->geometry());
    }
}

// Each sheet is described by a name, an optional key, a factory and a closing callback. The key is
// absent when the state asks for no sheet and otherwise tells one request from another, mostly by
// the request's ID.
void VaultBrowserView::syncPresentations() {
    syncAddingSheets();
    syncItemSheets();
    syncAlerts();
}

// The sheets that add to the vault: secrets, an import, an item, folders,
// a rename and an environment tag.
void VaultBrowserView::syncAddingSheets() {
    const auto& state = screen_->state();
    auto* screen = screen_.get();
    auto& presentations = *presentations_;

    // The closing callback waits for the next turn of the event loop through a zero timer. This
    // view is the timer's context, so the call is dropped if the view is destroyed before then.
    presentations.sheet(
        "addSecrets", state.showsAddSecrets ? std::optional<std::string>("") : std::nullopt,
        [this, screen]() -> QDialog* {
            if (!views_.addSecrets) {
                return nullptr;
            }
            return views_.addSecrets(
                static_cast<bool>(screen->onSetUpProject), static_cast<bool>(screen->onImportClipboard),
                [screen](Screen::AddSecretsDestination destination) {
                    screen->chooseAddSecrets(destination);
                },
                this);
        },
        // The choice is carried out once the chooser is gone.
        [this, screen] { QTimer::singleShot(0, this, [screen] { screen->handleAddSecretsDismissal(); }); });
    // The key names the mode, so a change of mode also changes the key. The factory reads the
    // mode, source and folder from the screen when it runs, and so needs importMode still to be
    // set.
    presentations.sheet(
        "import",
        state.importMode
            ? std::optional<std::string>(*state.importMode == Screen::ImportMode::ssh ? "ssh" : "scrape")
            : std::nullopt,
        [this, screen]() -> QDialog* {
            if (!views_.importWizard) {
                return nullptr;
            }
            return views_.importWizard(
                *screen->state().importMode, screen->importSource(), screen->importDestinationFolder(),
                screen->importFolderPaths(), screen->model(), [screen] { screen->reloadAfterEdit(); }, this);
        },
        [screen] { screen->setImportMode(std::nullopt); });
    // The factory holds a copy of the request, taken at this refresh, and dereferences it; it may
    // run only when the key is present. The sheets below that capture a request or an intent
    // follow the same rule.
    presentations.sheet(
        "addItem",
        state.addVaultItemRequest ? std::optional(state.addVaultItemRequest->id.uppercaseString())
                                  : std::nullopt,
        [this, request = state.addVaultItemRequest]() -> QDialog* {
            return views_.addItem ? views_.addItem(*request, this) : nullptr;
        },
        [screen] { screen->setAddVaultItemRequest(std::nullopt); });
    presentations.sheet(
        "createFolder",
        state.createFolderRequest ? std::optional(state.createFolderRequest->id.uppercaseString())
                                  : std::nullopt,
        [this, screen, request = state.createFolderRequest]() -> QDialog* {
            // createFolder is given a kind along with the path, because the picker may have moved
            // it away from the request's default.
            return new CreateVaultFolderSheet(CreateVaultFolderSheetModel(
                                                  Screen::createFolderTitle, Screen::createFolderPlaceholder,
                                                  Screen::createSubmit, std::nullopt, request->fixedType,
                                                  [screen](const std::string& path, VaultItemType type) {
                                                      screen->createFolder(path, type);
                                                  },
                                                  "", request->defaultType),
                                              this);
        },
        [screen] { screen->setCreateFolderRequest(std::nullopt); });
    presentations.sheet(
        "subfolder",
        state.pendingSubfolderParent ? std::optional(state.pendingSubfolderParent->identity()) : std::nullopt,
        [this, screen, request = state.pendingSubfolderParent]() -> QDialog* {
            return new CreateFolderSheet(CreateFolderSheetModel(Screen::subfolderTitle,
                                                                Screen::subfolderPlaceholder,
                                                                Screen::createSubmit, "", request->parentPath,
                                                                [screen, request](const std::string& path) {
                                                                    // Works on the captured request and not on the
                                                                    // state, as closing the sheet clears
                                                                    // pendingSubfolderParent.
                                                                    screen->createSubfolder(*request, path);
                                                                }),
                                         this);
        },
        [screen] { screen->setPendingSubfolderParent(std::nullopt); });
    presentations.sheet(
        "rename",
        state.pendingFolderRename ? std::optional(state.pendingFolderRename->identity()) : std::nullopt,
        [this, screen, request = state.pendingFolderRename]() -> QDialog* {
            // The same class serves for subfolders and renaming, with different paths: a rename
            // passes the folder's present path and no parent, while a subfolder passes its
            // parent's path.
            return new CreateFolderSheet(
                CreateFolderSheetModel(
                    Screen::renameTitle, Screen::createFolderPlaceholder, Screen::renameSubmit, request->path,
                    std::nullopt,
                    [screen, request](const std::string& path) { screen->renameFolder(*request, path); }),
                this);
        },
        [screen] { screen->setPendingFolderRename(std::nullopt); });
    presentations.sheet(
        "environment",
        state.pendingEnvironmentCreate
            ? std::optional<std::string>(
                  *state.pendingEnvironmentCreate == VaultEnvironmentBulkCreateIntent::add ? "add"
                                                                                           : "replace")
            : std::nullopt,
        [this, screen, intent = state.pendingEnvironmentCreate]() -> QDialog* {
            if (!views_.createEnvironmentTag) {
                return nullptr;
            }
            // The intent is used twice: the sheet gets it to present itself, and the captured copy
            // goes back to the screen with the tag, since the state loses it when the sheet
            // closes.
            return views_.createEnvironmentTag(
                *intent,
                [screen, intent](const std::string& tag) { screen->createEnvironmentTag(*intent, tag); },
                this);
        },
        [screen] { screen->setPendingEnvironmentCreate(std::nullopt); });
}

// The sheets over one item or folder: its editor, its command and its export.
void VaultBrowserView::syncItemSheets() {
    const auto& state = screen_->state();
    auto* screen = screen_.get();
    auto& presentations = *presentations_;

    // The editor gets the item as the state held it when this factory was made. It reports back
    // through reloadAfterEdit, which has the screen load the vault again.
    presentations.sheet(
        "edit", state.editingItem ? std::optional(state.editingItem->id.uppercaseString()) : std::nullopt,
        [this, screen, item = state.editingItem]() -> QDialog* {
            return views_.editItem ? views_.editItem(
                                         *item, [screen] { screen->reloadAfterEdit(); }, this)
                                   : nullptr;
        },
        [screen] { screen->setEditingItem(std::nullopt); });
    presentations.sheet(
        "commandGenerator",
        state.commandGeneratorRequest ? std::optional(state.commandGeneratorRequest->id.uppercaseString())
                                      : std::nullopt,
        [this, request = state.commandGeneratorRequest]() -> QDialog* {
            return views_.commandGenerator ? views_.commandGenerator(*request, this) : nullptr;
        },
        [screen] { screen->setCommandGeneratorRequest(std::nullopt); });
    presentations.sheet(
        "export",
        state.folderExportPayload ? std::optional(state.folderExportPayload->identity()) : std::nullopt,
        [this, screen]() -> QDialog* {
            if (!views_.folderExport) {
                return nullptr;
            }
            // The payload is read from the state as the sheet is made, not captured like the
            // requests above. A copy in the factory could keep the plaintext in memory after the
            // state had been cleared.
            return views_.folderExport(
                *screen->state().folderExportPayload,
                [screen] { screen->setFolderExportPayload(std::nullopt); }, this);
        },
        // The plaintext goes with the payload, however the sheet closed.
        [screen] { screen->setFolderExportPayload(std::nullopt); });
}

void VaultBrowserView::syncAlerts() {
    const auto& state = screen_->state();
    auto& presentations = *presentations_;
    // The last argument identifies what an alert is about. Asking to delete folder A and then
    // folder B gives two identities, and for the two failure alerts the error text serves, so a
    // different error counts as a different alert.
    presentations.alert("deleteFolder", screen_->folderDeletionAlert(),
                        state.pendingFolderDeletion ? state.pendingFolderDeletion->identity() : "");
    presentations.alert("batchDelete", screen_->batchDeleteAlert(), "");
    presentations.alert("deleteItem", screen_->itemDeleteAlert(),
                        state.pendingItemDeletion ? state.pendingItemDeletion->uppercaseString() : "");
    presentations.alert("metadata", screen_->metadataUnavailableAlert(), model_->loadError().value_or(""));
    presentations.alert("exportFailed", screen_->exportFailedAlert(), state.folderExportError.value_or(""));
}

} // namespace quorvel
