#pragma once

#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Kit/Models/SmallViews.hpp"
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// "quorvel://<type>/<name>/<field>" and "?folder=<path>" when the item has
// a folder; only ASCII letters, digits and "-._~" stay unencoded.
std::string vaultItemReferenceURI(std::string_view typeSegment, std::string_view name, std::string_view field,
                                  const std::optional<std::string>& folderPath);
std::string vaultItemReferenceURI(const VaultListViewModel::FolderItem& item);

// The variable a shell export line assigns. Names come from agents and
// scraped pages, so a name the shell or the loader would act on (PATH,
// IFS, LD_PRELOAD, ...) gets a "_" in front.
std::string vaultShellExportVariableName(std::string_view name);
// export NAME='<reference URI>', the URI quoted for a POSIX shell.
std::string vaultItemShellExportLine(const VaultListViewModel::FolderItem& item);
std::string vaultItemPathLine(const VaultListViewModel::FolderItem& item, QuorvelPathCopyFormat format);

// The lines of `items` joined by single line feeds; none when there is no
// line, so the clipboard keeps what it held.
std::optional<std::string> vaultPathLines(const std::vector<VaultListViewModel::FolderItem>& items,
                                          QuorvelPathCopyFormat format);

// The selected items in the vault's kind order (passwords first, stored
// order inside a kind), not in the order shown.
std::vector<VaultListViewModel::FolderItem> selectedItemsInKindOrder(const VaultListViewModel& model,
                                                                     const std::set<platform::Uuid>& ids);

// Copies the paths of the selected items; nothing when none is left.
void copySelectionPaths(const VaultListViewModel& model, const std::set<platform::Uuid>& ids,
                        QuorvelPathCopyFormat format, ClipboardWriting& clipboard);
// A row's own copy: the whole selection when the row is part of an active
// selection of two or more, else the row's line alone.
void copyItemPath(const VaultListViewModel& model, const MultiSelectState<platform::Uuid>& selection,
                  const VaultListViewModel::FolderItem& item, QuorvelPathCopyFormat format,
                  ClipboardWriting& clipboard);

// What the list column shows while the vault holds no item: the tile, the
// texts and the two buttons that start filling it.
EmptyStateContent vaultEmptyState(std::function<void()> addSecrets, std::function<void()> newFolder);
// Whether the empty state shows: every list empty and no load running.
bool showsVaultEmptyState(const VaultListViewModel& model);

} // namespace quorvel
