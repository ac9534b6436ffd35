#pragma once

#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"
#include "KeysteadUI/VaultDetail/Widgets/VaultItemDetailPane.hpp"
#include "KeysteadUI/VaultEditing/Models/EditVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"
#include "KeysteadUI/VaultImport/Models/VaultImportWizard.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <functional>
#include <optional>

namespace quorvel {

class ClipboardImportShortcut;

// The stored item an edit sheet opens on for a listed one; none when the
// store no longer has it.
std::optional<VaultItemEditTarget> vaultItemEditTarget(VaultItemSaving& vault, const VaultListItem& item);

// The export sheet of a folder shared from the vault screen: encrypted with
// a password, always, saved where the person chooses or written for
// sharing; `onDismiss` runs when it closes.
QDialog* makeFolderExportSheet(const VaultBrowserScreen::FolderExportPayload& payload,
                               std::function<void()> onDismiss, QWidget* window,
                               ExportSheet::SaveChooser chooseSave, ExportSheet::Sharing sharing);

// The vault screen's panes and sheets as the app has them: the item's own
// detail pane, the add and edit sheets over the vault, the add-secrets
// chooser, whose clipboard card follows `clipboardShortcut` (none: the key
// is never taken) and `storeClipboardPlace` (none: the tray icon's menu),
// the import wizard with its helper, whose output arrives
// on `mainExecutor`, and a folder's export sheet; the rest keep the
// screen's stand-ins.
VaultBrowserViews appVaultBrowserViews(std::function<VaultEditingDependencies()> editing,
                                       std::function<VaultItemDetailDependencies()> detail,
                                       platform::MainExecutor& mainExecutor,
                                       ClipboardImportShortcut* clipboardShortcut = nullptr,
                                       std::function<StoreClipboardPlace()> storeClipboardPlace = {});

} // namespace quorvel
