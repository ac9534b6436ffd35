#pragma once

#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Widgets/FolderListSection.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/VaultBrowser/Models/CreateVaultFolderSheetModel.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultBrowserScreen.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserList.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace quorvel {

class VaultEmptyStateView;
class EmptyStateView;

// The panes and sheets the vault screen embeds or presents that other
// parts of the app build. One left unset is not offered (its request is
// dropped), except the detail, which has a stand-in.
struct VaultBrowserViews {
    using Screen = VaultBrowserScreen;
    // The detail of one item; it calls `onDeleted` after deleting it, and
    // offers the screen's ways to other sections when it has them. None:
    // the placeholder shows.
    std::function<QWidget*(const VaultListItem& item, std::function<void()> onDeleted,
                           const std::optional<VaultCrossScreenActions>& crossScreenActions)>
        detail;
    // Hands a detail made by `detail` the list's newer record of its item;
    // unset, a changed record gets a fresh detail.
    std::function<void(QWidget* detail, const VaultListItem& item)> updateDetail;
    std::function<QDialog*(const Screen::AddVaultItemRequest& request, QWidget* window)> addItem;
    // It calls `onSave` after a save.
    std::function<QDialog*(const VaultListItem& item, std::function<void()> onSave, QWidget* window)>
        editItem;
    std::function<QDialog*(const QuorvelCommandGeneratorRequest& request, QWidget* window)> commandGenerator;
    std::function<QDialog*(bool supportsProjectSetup, bool supportsClipboardImport,
                           std::function<void(Screen::AddSecretsDestination)> onChoose, QWidget* window)>
        addSecrets;
    // `list`: the vault list whose passwords, API keys and SSH keys the
    // review matches its rows against, read when the wizard opens.
    std::function<QDialog*(Screen::ImportMode mode, const std::string& source, const std::string& folder,
                           const std::vector<std::string>& folderPaths, const VaultListViewModel& list,
                           std::function<void()> onFinish, QWidget* window)>
        importWizard;
    std::function<QDialog*(VaultEnvironmentBulkCreateIntent intent,
                           std::function<void(const std::string& tag)> onCreate, QWidget* window)>
        createEnvironmentTag;
    std::function<QDialog*(const Screen::FolderExportPayload& payload, std::function<void()> onDismiss,
                           QWidget* window)>
        folderExport;

    static VaultBrowserViews standIns();
};

// What the vault screen needs from the app.
struct VaultBrowserDependencies {
    VaultListRepository& repository;
    platform::NotificationCenter& notifications;
    platform::DistributedNotificationCenter& distributed;
    platform::MainExecutor& mainExecutor;
    platform::UserDefaults& defaults;
    const platform::Clock& clock;
    ClipboardWriting& clipboard;
};

// "New Vault Folder": the path, nested with "/", optionally below a parent,
// and the kind when the caller does not fix it.
class CreateVaultFolderSheet final : public KitSheet {
public:
    CreateVaultFolderSheet(CreateVaultFolderSheetModel model, QWidget* parent);
    QLineEdit* pathField() const noexcept { return field_; }
    QComboBox* kindPicker() const noexcept { return picker_; }
    const CreateVaultFolderSheetModel& model() const noexcept { return model_; }

private:
    CreateVaultFolderSheetModel model_;
    QLineEdit* field_;
    QComboBox* picker_ = nullptr;
};

// The vault section: the list column (header, folder tree of the vault's
// items), the drag handle and the chosen item's detail; the search field
// and "Add secrets" for the window's toolbar; the sheets and alerts.
class VaultBrowserView final
    : public FolderListSectionOf<VaultListViewModel, VaultBrowserScreen, VaultBrowserList> {
public:
    VaultBrowserView(VaultBrowserDependencies dependencies, bool isAppSidebarCollapsed,
                     VaultBrowserViews views = VaultBrowserViews::standIns(), QWidget* parent = nullptr);
    ~VaultBrowserView() override;

    VaultEmptyStateView* emptyState() const noexcept { return emptyState_; }

    void setKindFilter(std::optional<VaultItemType> type) { screen_->setSelectedFilter(type); }
    void setAppSidebarCollapsed(bool collapsed);
    void applicationBecameActive();

private:
    void modelChanged(unsigned changes);
    void refresh() override;
    void appeared() override;
    void refreshHeader();
    void refreshHint();
    void refreshDetail();
    void refreshEmptyState();
    void syncPresentations();
    void syncAddingSheets();
    void syncItemSheets();
    void syncAlerts();
    void placeEmptyState() override;

    VaultBrowserDependencies dependencies_;
    VaultBrowserViews views_;
    QtScheduler scheduler_;
    std::unique_ptr<VaultRowCopier> copier_;

    QWidget* hint_ = nullptr;
    VaultEmptyStateView* emptyState_ = nullptr;
    EmptyStateView* filteredEmpty_ = nullptr;

    std::optional<platform::Uuid> shownDetailID_;
    bool appeared_ = false;
};

} // namespace quorvel
