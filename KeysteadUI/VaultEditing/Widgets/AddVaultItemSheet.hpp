#pragma once

#include "KeysteadUI/VaultEditing/Models/AddVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Models/SSHKeyMaterial.hpp"
#include "KeysteadUI/VaultEditing/Models/VaultItemSaving.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QStackedLayout;

namespace quorvel {

// What the sheets need from the app: the vault, the clock, the password
// generator's settings and the key reader.
struct VaultEditingDependencies {
    VaultItemSaving& vault;
    std::function<platform::Date()> now;
    std::function<AddPasswordFormModel::GeneratorSettings()> generatorSettings;
    const SSHPrivateKeyReader& keyReader;
    // Asks for the passphrase of an encrypted private key; none: cancelled.
    std::function<std::optional<std::string>(QWidget* parent, const std::optional<std::string>& problem)>
        askPassphrase;
};

// "Add to Vault": a kind picker over the five add forms, every form kept for
// the sheet's life so input survives switching kinds. A form that saves
// closes the sheet.
class AddVaultItemSheet final : public QDialog {
public:
    AddVaultItemSheet(VaultEditingDependencies dependencies, VaultItemType initialType,
                      std::optional<std::string> defaultFolderPath, QWidget* parent = nullptr);

    VaultItemType selectedType() const noexcept { return selectedType_; }
    void selectType(VaultItemType type);
    // The form of a kind, for tests and the walk.
    QWidget* form(VaultItemType type) const;

private:
    VaultItemType selectedType_;
    VaultEditingDependencies dependencies_;
    QButtonGroup* segments_;
    QStackedLayout* stack_;
    std::array<QWidget*, 5> forms_{};
};

// Opens the sheet with the kind and folder it starts with, window-modal, and
// deletes it when it closes.
AddVaultItemSheet* presentAddVaultItemSheet(VaultEditingDependencies dependencies, VaultItemType initialType,
                                            std::optional<std::string> defaultFolderPath, QWidget* window);

// The passphrase prompt the app uses: a masked field in a small dialog.
std::optional<std::string> askSSHKeyPassphrase(QWidget* parent, const std::optional<std::string>& problem);

} // namespace quorvel
