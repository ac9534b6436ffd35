#pragma once

#include "KeysteadUI/Vault/Models/VaultRowData.hpp"

#include <QRectF>
#include <QString>

class QPainter;

namespace quorvel {

// An item's row as the vault's lists draw it: the selection mark, the tile,
// the trailing star, CLI chip and badge, the title and, below it, the
// environment chips and the metadata line. `rect` is the row's own
// rectangle; `metadataText` is the line as the caller shows it.
void paintVaultItemRow(QPainter& painter, const QRectF& rect, const VaultRowDisplay& shown,
                       const QString& metadataText);

// Where a row in `rect` draws its "CLI" chip; empty when it shows none.
QRectF vaultItemRowCLIChip(const QRectF& rect, const VaultRowDisplay& shown);
// Where a row in `rect` draws its selection mark in selection mode.
QRectF vaultItemRowSelectionMark(const QRectF& rect);
// The mark's target for a click: its rectangle grown to the row's height
// and half the gaps beside it, so a hand need not hit the small circle.
QRectF vaultItemRowSelectionTarget(const QRectF& rect);

} // namespace quorvel
