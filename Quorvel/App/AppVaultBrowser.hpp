#pragma once

#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"
#include "KeysteadUI/VaultEditing/Models/EditVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"

#include <functional>
#include <optional>

namespace quorvel {

// The stored item an edit sheet opens on for a listed one; none when the
// store no longer has it.
std::optional<VaultItemEditTarget> vaultItemEditTarget(VaultItemSaving& vault, const VaultListItem& item);

// The vault screen's sheets as the app has them: the add and edit sheets
// over the vault; the rest keep the screen's stand-ins.
VaultBrowserViews appVaultBrowserViews(std::function<VaultEditingDependencies()> editing);

} // namespace quorvel
