#pragma once

#include "KeysteadUI/Kit/Models/FolderList.hpp"

#include <QRectF>

class QPainter;

namespace quorvel {

// Where the parts of a folder row lie, for painting and for hit tests
// alike.
struct FolderRowGeometry {
    QRectF row;
    QRectF chevron;
    QRectF icon;
    QRectF name;
    QRectF addMenu;
    QRectF count;
};

// `rect` is the row's own rectangle (without the list's spacing).
FolderRowGeometry folderRowGeometry(const QRectF& rect, const FolderRowDisplay& display);
void paintFolderRow(QPainter& painter, const FolderRowGeometry& geometry, const FolderRowDisplay& display);
// A folder row's height for the current text size.
int folderRowHeight();

} // namespace quorvel
