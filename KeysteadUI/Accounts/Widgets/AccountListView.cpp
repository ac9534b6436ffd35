/*
 * Turns the account screen's state into widgets and sends the user's actions back to it. Changes
 * travel two ways: code and countdown ticks go straight to the affected rows and the detail pane,
 * while other changes schedule a refresh that derives rows, header, detail, empty state, sheets
 * and alerts again from the current state. Sheets and the add panel report their closing to the
 * screen, so that the state and what is on display agree again. The callbacks are connected once
 * the widgets exist and cut before teardown begins. The remaining widgets are a deferred entry to
 * the screen, a detail pane and a row that stands outside the list.
 */
#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"

#include "KeysteadUI/Accounts/Widgets/AccountRowPainter.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The stand-in add form until the account forms exist: it names the folder
// a new account would go into and closes itself.
QWidget* standInAddAccount(std::optional<std::string> defaultFolderPath, std::function<void()> onDismiss) {
    auto* screen = new FormScreen();
    auto* layout = screen->contentLayout();
    layout->addWidget(makeLabel("Add Account", Typography::issuerFont, ColorToken::textPrimary));
    auto* card = new FormCard(std::string("Folder"));
    card->cardLayout()->addWidget(
        makeLabel(defaultFolderPath.value_or("No folder"), Typography::labelFont, ColorToken::textPrimary));
    layout->addWidget(card);
    auto* cancel = new KitButton(QStringLiteral("Cancel"));
    // The button does nothing but call onDismiss. The list view answers by setting showingAddSheet
    // to false, and syncPresentations then compares that flag with the open panel.
    QObject::connect(cancel, &QPushButton::clicked, [onDismiss = std::move(onDismiss)] {
        if (onDismiss) {
            onDismiss();
        }
    });
    layout->addWidget(cancel, 0, Qt::AlignRight);
    return screen;
}

// The stand-in edit form: issuer and label.
QDialog* standInEditAccount(const Account& account, std::function<void(const Account&)> onSave,
                            QWidget* window) {
    auto* sheet = new KitSheet("Edit Account", "Save", window);
    sheet->setFixedSize(440, 300);
    auto* screen = new FormScreen();
    auto* card = new FormCard(std::string("Account"));
    auto* issuer = new InputTile();
    issuer->setText(q(account.issuer));
    issuer->setAccessibleName(QStringLiteral("Issuer"));
    auto* label = new InputTile();
    label->setText(q(account.label));
    label->setAccessibleName(QStringLiteral("Label"));
    card->cardLayout()->addWidget(formRow("Issuer", issuer));
    card->cardLayout()->addWidget(formRow("Label", label));
    screen->contentLayout()->addWidget(card);
    sheet->body()->addWidget(screen);
    // The lambda runs long after this function has returned, so it holds the account by value.
    // Editing a copy carries the identifier, the folder and the other fields through to onSave
    // unchanged; only issuer and label are replaced. The save is handed over before the sheet is
    // accepted.
    sheet->onConfirm = [sheet, account, issuer, label, onSave = std::move(onSave)] {
        auto edited = account;
        edited.issuer = issuer->text().toStdString();
        edited.label = label->text().toStdString();
        if (onSave) {
            onSave(edited);
        }
        sheet->accept();
    };
    return sheet;
}

QDialog* standInCommandGenerator(const QuorvelCommandGeneratorRequest& request, QWidget* window) {
    auto* sheet = new KitSheet(request.title, "Done", window);
    sheet->setFixedSize(440, 220);
    // Nothing is edited here, so Cancel is hidden and Done merely accepts the sheet.
    sheet->cancelButton()->hide();
    auto* screen = new FormScreen();
    auto* card = new FormCard(std::string("OTP"));
    card->cardLayout()->addWidget(
        makeLabel(request.itemScope, Typography::monoBody, ColorToken::textPrimary));
    screen->contentLayout()->addWidget(card);
    sheet->body()->addWidget(screen);
    sheet->onConfirm = [sheet] { sheet->accept(); };
    return sheet;
}

} // namespace

AccountScreenViews AccountScreenViews::standIns() {
    AccountScreenViews views;
    views.detail = [](const Account& account, AccountListScreen& screen,
                      ClipboardWriting& clipboard) -> QWidget* {
        return new AccountDetailPane(account, screen, clipboard);
    };
    views.refreshDetail = [](QWidget& pane, AccountListScreen&) {
        // The list view passes in whatever pane it currently shows, and with no account chosen
        // that is the placeholder. The cast fails for it and the tick is ignored.
        if (auto* shown = dynamic_cast<AccountDetailPane*>(&pane)) {
            shown->refreshCode();
        }
    };
    // These three already have the signatures of the struct's fields, so they are stored without a
    // wrapper.
    views.addAccount = standInAddAccount;
    views.editAccount = standInEditAccount;
    views.commandGenerator = standInCommandGenerator;
    return views;
}

AccountListView::AccountListView(AccountListDependencies dependencies, bool isAppSidebarCollapsed,
                                 AccountScreenViews views, QWidget* parent)
    : FolderListSectionOf(parent), dependencies_(dependencies), views_(std::move(views)) {
    // The model has to exist before the screen, which is built on a reference to it. Both are
    // given scheduler_, a member of this view.
    model_ =
        std::make_unique<AccountListViewModel>(dependencies_.repository, dependencies_.notifications,
                                               dependencies_.mainExecutor, scheduler_, dependencies_.clock);
    screen_ = std::make_unique<AccountListScreen>(*model_, dependencies_.clipboard, dependencies_.defaults,
                                                  scheduler_, isAppSidebarCollapsed);
    setObjectName(QStringLiteral("AccountListView"));

    // The column width lives in the screen's state and not in the layout. One callback reads it,
    // the next writes each new value to the state, and the last one hands a width over to be
    // persisted.
    auto* columnLayout = layOutColumns(
        AccountListScreen::listColumnRange, screen_->state().listColumnWidth,
        [this] { return screen_->state().listColumnWidth; },
        [this](double width) { screen_->mutableState().listColumnWidth = width; },
        [this](double width) { screen_->persistListColumnWidth(width); }, "AccountDetailHost");
    list_ = new AccountListWidget(*screen_);
    columnLayout->addWidget(list_, 1);

    // The search field and the create control get no parent here because they belong in the
    // window's toolbar. The section page adds both to its bar's layout, which makes them children
    // of the bar and not of this view.
    searchField_ =
        new AdaptiveBrowseSearchField(AccountListScreen::searchPrompt, AccountListScreen::searchReserves);
    searchField_->setAppSidebarCollapsed(isAppSidebarCollapsed);
    searchField_->onTextChanged = [this](const std::string& text) { model_->setSearchText(text); };
    createControl_ =
        new SplitBrowseCreateControl(AccountListScreen::createTitle, AccountListScreen::createSymbol,
                                     [this] { screen_->setShowingAddSheet(true); });

    // Passing this as the context object ends the connection together with the view; the
    // application object lives longer. A hidden view ignores the activation.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive && isVisible()) {
                             applicationBecameActive();
                         }
                     });

    // Connected only now, because modelChanged uses list_ and searchField_ without checking them
    // for null.
    model_->onChange = [this](unsigned changes) { modelChanged(changes); };
    screen_->onStateChange = [this] { scheduleRefresh(); };
    finishSetUp([this] { screen_->handleEscape(); }, [this] { list_->doItemsLayout(); });
}

// The callbacks are cleared first. Closing the add panel may report to the screen through
// addAccountPanelDidClose, and a state change from that must not schedule a refresh on a view that
// is being destroyed. The panel's callbacks hold a bare pointer to the screen, so the panel has to
// be closed while the screen still exists.
AccountListView::~AccountListView() {
    model_->onChange = nullptr;
    screen_->onStateChange = nullptr;
    presenter_.reset();
    addAccountPanel_.close();
    tearDownSection();
}

void AccountListView::applicationBecameActive() {
    screen_->scenePhaseBecameActive();
}

void AccountListView::appeared() {
    screen_->onAppear();
}

void AccountListView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for instance when the window is minimised,
    // and does not count as leaving the screen. Only a hide made by the application itself ends
    // what appeared() began.
    if (!event->spontaneous()) {
        screen_->onDisappear();
    }
}

// The argument is a bit mask and several bits can be set in one call, so the checks are separate
// and not an else chain. Codes and countdowns change often; they update the listed rows and the
// pane in place and schedule no refresh.
void AccountListView::modelChanged(unsigned changes) {
    if (changes & (AccountListViewModel::codesChanged | AccountListViewModel::remainingsChanged)) {
        list_->itemModel().shownAccountsChanged(model_->changedIndices());
        if (detail_ != nullptr && views_.refreshDetail) {
            views_.refreshDetail(*detail_, *screen_);
        }
    }
    // Keeps the field in step when the search text is set on the model from somewhere other than
    // the field.
    if (changes & AccountListViewModel::searchTextChanged) {
        searchField_->setText(model_->searchText());
    }
    if (changes & (AccountListViewModel::accountsChanged | AccountListViewModel::foldersChanged)) {
        // The screen adjusts to the new accounts first, so that the refresh reads the adjusted
        // state.
        screen_->displayedAccountsChanged();
        scheduleRefresh();
    }
    if (changes & AccountListViewModel::loadErrorChanged) {
        scheduleRefresh();
    }
}

// Can be called as often as needed, since it works from the current state and not from what
// changed. The detail pane and the empty state compare signatures and are left standing when
// theirs is the same, which keeps a pane in use from being replaced.
void AccountListView::refresh() {
    refreshRows();
    refreshHeader();
    refreshDetail();
    refreshEmptyState();
    syncPresentations();
    // Selection and similar row state is read while painting, so it can change without any row of
    // the model changing. Repainting the viewport covers that case.
    list_->viewport()->update();
}

void AccountListView::refreshHeader() {
    // Menus and actions are taken again when used, from the state of that
    // moment.
    headerSync_->show(
        screen_->listTitle(), screen_->headerActions(screen_->state().multiSelectState.selectedIDs.size()),
        [this] { return screen_->headerActions(screen_->state().multiSelectState.selectedIDs.size()); });
}

void AccountListView::refreshDetail() {
    const auto content = screen_->detailPane();
    std::string signature = "placeholder";
    if (content.account) {
        const auto& account = *content.account;
        // The pane keeps its own copy of the account, so an edit shows only once a new pane is
        // made. With issuer Mail, label me and folder Work, a favourite gives the identifier
        // followed by "Mail|me|Work*". Taking the favourite away drops the star, the signatures
        // differ and the pane is rebuilt. Codes are left out on purpose: they would force a new
        // pane at every change, and refreshDetail in views_ brings them up to date instead.
        signature = account.id().uppercaseString() + account.issuer + "|" + account.label + "|" +
                    account.folderPath.value_or("") + (account.isFavorite ? "*" : "");
    }
    // The null check makes the first call build a pane whatever signature is stored.
    if (signature == shownDetailSignature_ && detail_ != nullptr) {
        return;
    }
    shownDetailSignature_ = signature;
    if (detail_ != nullptr) {
        detailLayout_->removeWidget(detail_);
        // Hidden at once: the deletion waits for the event loop.
        detail_->hide();
        detail_->deleteLater();
    }
    if (content.account) {
        // The detail factory must be set, because calling an empty std::function throws. The
        // refreshDetail hook is optional and is tested before its call in modelChanged.
        detail_ = views_.detail(*content.account, *screen_, dependencies_.clipboard);
    } else {
        detail_ =
            new DetailPanePlaceholder(DetailPaneContent::placeholderIcon, DetailPaneContent::placeholderTitle,
                                      DetailPaneContent::placeholderHint);
    }
    detail_->setObjectName(QStringLiteral("AccountDetail"));
    detailLayout_->addWidget(detail_);
}

// The view is replaced only when the title or the description differs from the one last shown. An
// old one is hidden at once, as its deletion waits for the event loop and it would cover the list
// until then.
void AccountListView::refreshEmptyState() {
    auto placeholder = screen_->emptyState();
    const std::string signature = placeholder ? placeholder->title + "|" + placeholder->description : "";
    if (signature == emptySignature_) {
        return;
    }
    emptySignature_ = signature;
    if (emptyState_ != nullptr) {
        emptyState_->hide();
        emptyState_->deleteLater();
        emptyState_ = nullptr;
    }
    if (placeholder) {
        // The view is created as a child outside any layout, so it is placed by hand over the
        // list. Qt keeps a child hidden when it is added to a parent that is already visible,
        // hence the explicit show, and raise puts it above the list.
        emptyState_ = new EmptyStateView(std::move(*placeholder), column_);
        emptyState_->setObjectName(QStringLiteral("AccountListEmptyState"));
        placeEmptyState();
        emptyState_->show();
        emptyState_->raise();
    }
}

void AccountListView::placeEmptyState() {
    // No layout moves the empty state, so the list's geometry has to be copied again whenever the
    // list is moved or resized.
    if (emptyState_ != nullptr) {
        emptyState_->setGeometry(list_->geometry());
    }
}

void AccountListView::updateAddAccountPanel(bool isShowing) {
    if (!isShowing) {
        addAccountPanel_.close();
        return;
    }
    // The callbacks capture the screen and not this view. There are two ways out: the form asks to
    // be dismissed and clears the flag, or the panel is closed and reports that through
    // addAccountPanelDidClose. The form is made anew at each opening, with the default folder of
    // that moment.
    auto* screen = screen_.get();
    auto* form = views_.addAccount(screen->state().addItemDefaultFolderPath,
                                   [screen] { screen->setShowingAddSheet(false); });
    addAccountPanel_.present(QString::fromLatin1(AccountListScreen::addPanelTitle),
                             QSize(static_cast<int>(AccountListScreen::addPanelWidth),
                                   static_cast<int>(AccountListScreen::addPanelHeight)),
                             form, [screen] { screen->addAccountPanelDidClose(); });
}

void AccountListView::syncPresentations() {
    const auto& state = screen_->state();
    // Comparing with the panel itself makes repeated refreshes harmless: with the flag set and the
    // panel open nothing happens, and only a difference opens or closes it.
    if (state.showingAddSheet != addAccountPanel_.isOpen()) {
        updateAddAccountPanel(state.showingAddSheet);
    }

    auto& presentations = *presentations_;
    auto* screen = screen_.get();
    // Each sheet is described by a name, an optional key, a factory and a callback that clears the
    // state behind it. No key means that nothing is to be shown. A plain flag has no identifier to
    // offer, so a fixed string serves as the key here.
    presentations.sheet(
        "createFolder", state.showingCreateFolderSheet ? std::optional<std::string>("") : std::nullopt,
        [this, screen] {
            return new CreateFolderSheet(
                CreateFolderSheetModel(AccountListScreen::createFolderTitle,
                                       AccountListScreen::createFolderPlaceholder,
                                       AccountListScreen::createFolderSubmit, "", std::nullopt,
                                       [screen](const std::string& path) { screen->createFolder(path); }),
                this);
        },
        [screen] { screen->setShowingCreateFolderSheet(false); });
    // The parent's path is the key, so another parent gives another key. The factory holds a copy
    // of the pending parent because state is a reference and may be cleared before the sheet is
    // made.
    presentations.sheet(
        "subfolder",
        state.pendingSubfolderParent ? std::optional(state.pendingSubfolderParent->parentPath) : std::nullopt,
        [this, screen, parent = state.pendingSubfolderParent] {
            return new CreateFolderSheet(
                CreateFolderSheetModel(AccountListScreen::subfolderTitle,
                                       AccountListScreen::subfolderPlaceholder,
                                       AccountListScreen::createFolderSubmit, "",
                                       parent ? std::optional(parent->parentPath) : std::nullopt,
                                       [screen](const std::string& path) { screen->createFolder(path); }),
                this);
        },
        [screen] { screen->setPendingSubfolderParent(std::nullopt); });
    // The factory dereferences the copied account, so it may run only while a key is given. The
    // same holds for the command generator's request below.
    presentations.sheet(
        "edit",
        state.accountToEdit ? std::optional(state.accountToEdit->id().uppercaseString()) : std::nullopt,
        [this, screen, account = state.accountToEdit] {
            return views_.editAccount(
                *account, [screen](const Account& edited) { screen->saveEditedAccount(edited); }, this);
        },
        [screen] { screen->setAccountToEdit(std::nullopt); });
    presentations.sheet(
        "commandGenerator",
        state.commandGeneratorRequest ? std::optional(state.commandGeneratorRequest->id.uppercaseString())
                                      : std::nullopt,
        [this, request = state.commandGeneratorRequest] { return views_.commandGenerator(*request, this); },
        [screen] { screen->setCommandGeneratorRequest(std::nullopt); });

    // The last argument names the subject of the alert: the folder's path, the account's
    // identifier or the text of the load error. The batch deletion has no single subject and
    // passes a fixed string.
    presentations.alert("deleteFolder", screen_->folderDeletionAlert(),
                        state.pendingFolderDeletion ? state.pendingFolderDeletion->path : "");
    presentations.alert("deleteAccount", screen_->deleteAccountAlert(),
                        state.accountToDelete ? state.accountToDelete->id().uppercaseString() : "");
    presentations.alert("batchDelete", screen_->batchDeleteAlert(), "");
    presentations.alert("metadata", screen_->metadataUnavailableAlert(), model_->loadError().value_or(""));
}

// AccountListViewWrapper.

AccountListViewWrapper::AccountListViewWrapper(AccountListDependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(dependencies), layout_(new QVBoxLayout(this)), loading_(new QWidget()) {
    layout_->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(loading_);
    column->addStretch();
    auto* busy = new QProgressBar();
    // An equal minimum and maximum of 0 makes QProgressBar show a busy indicator in place of a
    // percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    busy->setAccessibleName(QString::fromLatin1(loadingTitle));
    column->addWidget(busy, 0, Qt::AlignHCenter);
    column->addWidget(makeLabel(loadingTitle, Typography::settingCaption, ColorToken::textSecondary), 0,
                      Qt::AlignHCenter);
    column->addStretch();
    layout_->addWidget(loading_);
}

void AccountListViewWrapper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag lets the first show alone create the screen.
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    // A timer of zero fires after control is back in the event loop, so showing this widget does
    // not wait for the screen to be built. The context object cancels the timer if the wrapper is
    // destroyed first. The loading widget is hidden and not deleted, so loadingIndicator() keeps
    // returning a live widget.
    QTimer::singleShot(0, this, [this] {
        view_ = new AccountListView(dependencies_, false);
        layout_->removeWidget(loading_);
        loading_->hide();
        layout_->addWidget(view_);
        view_->show();
    });
}

// AccountDetailPane.

AccountDetailPane::AccountDetailPane(const Account& account, AccountListScreen& screen,
                                     ClipboardWriting& clipboard, QWidget* parent)
    : QWidget(parent), account_(account), screen_(screen) {
    (void)clipboard;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::md, space::lg));
    layout->setSpacing(space::lg);
    std::vector<HoverGlassButton*> actions;
    // The account parameter is good only for the duration of this call, so the button callbacks
    // hold the identifier or a copy. The screen is held by reference and has to outlive the pane.
    const auto id = account.id();
    actions.push_back(
        detailFavoriteButton(account.isFavorite, [&screen, id] { screen.model().toggleFavorite(id); }));
    auto* edit = new HoverGlassButton("pencil", QStringLiteral("Edit"));
    edit->setAccessibleName(QStringLiteral("Edit item"));
    QObject::connect(edit, &QAbstractButton::clicked,
                     [&screen, account] { screen.setAccountToEdit(account); });
    actions.push_back(edit);
    auto* remove = new HoverGlassButton("trash", QStringLiteral("Delete"));
    remove->setForeground(ColorToken::destructive);
    remove->setAccessibleName(QStringLiteral("Delete item"));
    QObject::connect(remove, &QAbstractButton::clicked,
                     [&screen, account] { screen.requestDelete(account); });
    actions.push_back(remove);
    auto* icon = new PaintedBox(QSize(64, 64), [issuer = QString::fromStdString(account.issuer)](
                                                   QPainter& painter, const QRectF& rect) {
        painting::issuerIcon(painter, rect, issuer);
    });
    auto* hero = new DetailHero(account.issuer, account.label, icon, std::move(actions), nullptr);
    layout->addWidget(hero);

    // Code and seconds are fetched from the screen at each paint and never stored in the pane.
    codeBox_ = new PaintedBox(QSize(360, 90), [this](QPainter& painter, const QRectF& rect) {
        const auto code = screen_.code(account_);
        const auto remaining = screen_.remainingSeconds(account_);
        const auto display = compactAccountRowDisplay(account_, code, remaining, {});
        painter.fillPath(painting::roundedRect(rect, 20),
                         KitTheme::current().color(ColorToken::surfaceElevated));
        painter.setFont(KitTheme::current().font(Typography::detailCodeFont));
        painter.setPen(KitTheme::current().color(ColorToken::brandStrong));
        painter.drawText(rect.adjusted(24, 0, -80, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromStdString(DesignSystem::formatCode(code)));
        if (display.showsCountdown) {
            // In a box of 360 by 90 the ring spans 296 to 336 across and 25 to 65 down. The code's
            // text area ends at 280, 80 before the right edge, which leaves 16 between the two.
            const QRectF ring(rect.right() - 64, rect.center().y() - 20, 40, 40);
            painting::countdownRing(painter, ring, display.ring.progress, display.ring.arcColor);
            painter.setFont(KitTheme::current().font(Typography::monoCaption));
            painter.setPen(KitTheme::current().color(ColorToken::textSecondary));
            painter.drawText(ring, Qt::AlignCenter, QString::fromStdString(display.secondsText));
        }
    });
    codeBox_->setObjectName(QStringLiteral("AccountDetailCode"));
    layout->addWidget(codeBox_, 0, Qt::AlignLeft);
    layout->addStretch();
    layout->addWidget(vaultDetailMetadataFooterView(account.createdAt, std::nullopt, std::nullopt));
}

void AccountDetailPane::refreshCode() {
    // A repaint request is enough, because the box's painter asks the screen for the current code
    // when it runs.
    codeBox_->update();
}

void AccountDetailPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::current().color(ColorToken::detailBackground));
}

// AccountRowWidget.

AccountRowWidget::AccountRowWidget(AccountRow row, QWidget* parent) : QWidget(parent), row_(std::move(row)) {
    // The same height as in sizeHint(), so a layout cannot squeeze the row below what it asks for.
    setMinimumHeight(68);
    setAccessibleName(QString::fromStdString(display().accessibilityLabel));
}

// Test hook: tests give a row widget a row without a list.
void AccountRowWidget::setRow(AccountRow row) {
    row_ = std::move(row);
    update();
}

AccountRowDisplay AccountRowWidget::display() const {
    AccountRowState state;
    state.isSelectionMode = row_.isSelectionMode;
    state.isSelected = row_.isSelected;
    state.selectionCount = row_.selectionCount;
    // The selection comes with the row, while the copied mark belongs to this widget and is set by
    // a tap.
    state.justCopied = justCopied_;
    return compactAccountRowDisplay(row_.account, row_.code, row_.remaining, state);
}

QSize AccountRowWidget::sizeHint() const {
    return {420, 68};
}

void AccountRowWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto shown = display();
    paintAccountRow(painter, accountRowGeometry(QRectF(rect()), shown, true), shown, false, true, layers_);
}

void AccountRowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // tap() decides what a click means, so the feedback must not run for every click. A copy of
    // the row gets a wrapped copyCode, and the haptic and the mark follow only if tap() calls it.
    // The wrapper captures the function from row_, which stays unwrapped, so wrappers do not pile
    // up from one click to the next.
    auto tapped = row_;
    tapped.copyCode = [this, copy = row_.copyCode] {
        if (copy) {
            copy();
        }
        HapticManager::shared().impact(HapticImpactStyle::light);
        justCopied_ = true;
        update();
        // The constant is in seconds and the timer takes milliseconds. With this as context the
        // timer is dropped if the widget goes first.
        QTimer::singleShot(static_cast<int>(justCopiedSeconds * 1000), this, [this] {
            justCopied_ = false;
            update();
        });
    };
    tapped.tap();
}

void AccountRowWidget::contextMenuEvent(QContextMenuEvent* event) {
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself when it closes.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    populateMenu(*menu, row_.contextMenu());
    menu->popup(event->globalPos());
}

} // namespace quorvel
