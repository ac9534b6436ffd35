#pragma once

#include "KeysteadUI/VaultEditing/Models/EditVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"

#include <QDialog>

#include <functional>

namespace quorvel {

// Opens the edit sheet of the item's kind on the listed item (its secret
// need not be filled in: the sheet reads it), window-modal. `onSave` runs
// once after a successful save, just before the sheet closes itself.
QDialog* presentEditVaultItemSheet(VaultEditingDependencies dependencies, const VaultItemEditTarget& item,
                                   std::function<void()> onSave, QWidget* window);

} // namespace quorvel
