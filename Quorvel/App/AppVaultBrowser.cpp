#include "Quorvel/App/AppVaultBrowser.hpp"
#include "Quorvel/App/AppVaultImport.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPlacement.hpp"
#include "KeysteadUI/VaultDetail/Widgets/CommandGeneratorSheet.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"
#include "KeysteadUI/VaultImport/Models/VaultImportConflict.hpp"
#include "KeysteadUI/VaultImport/Widgets/VaultImportSheets.hpp"

#include "KeysteadData/ImportExport/ExportEncryptor.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Log/Log.hpp"

#include <QPointer>

#include <tuple>

namespace quorvel {

std::optional<VaultItemEditTarget> vaultItemEditTarget(VaultItemSaving& vault, const VaultListItem& item) {
    try {
        return withVaultItemType(item.type, [&]<VaultItemType Type>() -> VaultItemEditTarget {
            using Read = VaultItemOf<Type> (VaultItemSaving::*)(const platform::Uuid&);
            constexpr Read read = std::get<vaultKindIndex(Type)>(std::make_tuple(
                &VaultItemSaving::password, &VaultItemSaving::apiKey, &VaultItemSaving::certificate,
                &VaultItemSaving::note, &VaultItemSaving::sshKey));
            return (vault.*read)(item.id);
        });
    } catch (const std::exception& error) {
        // Gone meanwhile, or unreadable: the list's next load shows it.
        static const platform::Log log("Vault");
        log.error(std::string("The item to edit was not read: ") + error.what());
    }
    return std::nullopt;
}

QDialog* makeFolderExportSheet(const VaultBrowserScreen::FolderExportPayload& payload,
                               std::function<void()> onDismiss, QWidget* window,
                               ExportSheet::SaveChooser chooseSave, ExportSheet::Sharing sharing) {
    auto* sheet = new ExportSheet(
        SettingsLook{KitTheme::current().appearance(), KitTheme::current().textSize()}, payload.data,
        {.fileNamePrefix = folderExportFileNamePrefix(payload.path, payload.type),
         .requiresEncryption = true,
         .allowsSharing = true},
        [](std::span<const std::uint8_t> data, std::string_view password) {
            return platform::SecretBytes(ExportEncryptor::encrypt(data, password));
        },
        std::move(chooseSave), window, std::move(sharing));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet, &QDialog::finished, [onDismiss = std::move(onDismiss)] {
        if (onDismiss) {
            onDismiss();
        }
    });
    return sheet;
}

VaultBrowserViews appVaultBrowserViews(std::function<VaultEditingDependencies()> editing,
                                       std::function<VaultItemDetailDependencies()> detail,
                                       platform::MainExecutor& mainExecutor,
                                       ClipboardImportShortcut* clipboardShortcut,
                                       std::function<StoreClipboardPlace()> storeClipboardPlace) {
    auto views = VaultBrowserViews::standIns();
    views.commandGenerator = commandGeneratorSheet;
    // The pane takes the screen's stored copy of the item rather than looking
    // it up again in the whole list of its kind.
    views.detail = [detail](const VaultListItem& item, std::function<void()> onDeleted,
                            const std::optional<VaultCrossScreenActions>& crossScreenActions) -> QWidget* {
        auto dependencies = detail();
        dependencies.crossScreenActions = crossScreenActions;
        return new VaultItemDetailPane(std::move(dependencies), item, /*embedded*/ true,
                                       std::move(onDeleted));
    };
    views.updateDetail = [](QWidget* shown, const VaultListItem& item) {
        if (auto* pane = dynamic_cast<VaultItemDetailPane*>(shown)) {
            pane->setMetadata(item);
        }
    };
    views.addItem = [editing](const VaultBrowserScreen::AddVaultItemRequest& request,
                              QWidget* window) -> QDialog* {
        auto* sheet = new AddVaultItemSheet(editing(), request.defaultType, request.folderPath, window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        return sheet;
    };
    views.editItem = [editing](const VaultListItem& item, std::function<void()> onSave,
                               QWidget* window) -> QDialog* {
        auto dependencies = editing();
        const auto target = vaultItemEditTarget(dependencies.vault, item);
        if (!target) {
            return nullptr;
        }
        return presentEditVaultItemSheet(std::move(dependencies), *target, std::move(onSave), window);
    };
    views.addSecrets = [clipboardShortcut, storeClipboardPlace](
                           bool supportsProjectSetup, bool supportsClipboardImport,
                           std::function<void(VaultBrowserScreen::AddSecretsDestination)> onChoose,
                           QWidget* window) -> QDialog* {
        auto* sheet = new VaultAddSecretsSheet(
            supportsProjectSetup, supportsClipboardImport,
            [clipboardShortcut] { return clipboardShortcut != nullptr && clipboardShortcut->isRegistered(); },
            {}, window, storeClipboardPlace);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        if (clipboardShortcut != nullptr) {
            // The clipboard card says whether the key works while the
            // chooser is open: the tray may take or lose it meanwhile.
            QPointer<VaultAddSecretsSheet> shown(sheet);
            const auto token = clipboardShortcut->observe([shown] {
                if (shown) {
                    shown->refresh();
                }
            });
            QObject::connect(sheet, &QObject::destroyed,
                             [clipboardShortcut, token] { clipboardShortcut->removeObserver(token); });
        }
        // The chooser leaves closing to its presenter: the screen carries the
        // choice out once it has gone.
        sheet->setChoiceHandler([sheet, onChoose](VaultAddSecretsSheet::Destination destination) {
            using Chosen = VaultBrowserScreen::AddSecretsDestination;
            switch (destination) {
            case VaultAddSecretsSheet::Destination::files:
                onChoose(Chosen::files);
                break;
            case VaultAddSecretsSheet::Destination::clipboard:
                onChoose(Chosen::clipboard);
                break;
            case VaultAddSecretsSheet::Destination::project:
                onChoose(Chosen::project);
                break;
            case VaultAddSecretsSheet::Destination::manual:
                onChoose(Chosen::manual);
                break;
            case VaultAddSecretsSheet::Destination::ssh:
                onChoose(Chosen::ssh);
                break;
            }
            sheet->accept();
        });
        return sheet;
    };
    views.importWizard = [&mainExecutor](VaultBrowserScreen::ImportMode mode, const std::string& /*source*/,
                                         const std::string& folder,
                                         const std::vector<std::string>& folderPaths,
                                         const VaultListViewModel& list, std::function<void()> onFinish,
                                         QWidget* window) -> QDialog* {
        // The wizard starts at the login shell's file itself.
        VaultImportWizardRequest request;
        request.mode =
            mode == VaultBrowserScreen::ImportMode::ssh ? VaultImportMode::ssh : VaultImportMode::scrape;
        request.existingItems = importExistingItems(list);
        request.folderPaths = folderPaths;
        if (!folder.empty()) {
            request.initialFolder = folder;
        }
        request.onFinish = std::move(onFinish);
        return makeVaultImportWizard(std::move(request), window, mainExecutor);
    };
    views.folderExport = [](const VaultBrowserScreen::FolderExportPayload& payload,
                            std::function<void()> onDismiss, QWidget* window) -> QDialog* {
        return makeFolderExportSheet(payload, std::move(onDismiss), window,
                                     SettingsFileChooser::dialogs().save, ExportSheet::Sharing::system());
    };
    return views;
}

} // namespace quorvel
