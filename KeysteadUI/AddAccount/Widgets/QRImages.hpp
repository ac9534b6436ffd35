#pragma once

#include "KeysteadUI/AddAccount/Models/QRDecoder.hpp"

#include <QImage>
#include <QString>

#include <optional>

class QMimeData;

namespace quorvel {

// What the sheet reads from image files and drops: at most 128 MiB of
// decoded bitmap and 32 megapixels, so a crafted file cannot exhaust memory.
inline constexpr int imageAllocationLimitMiB = 128;
inline constexpr qint64 imagePixelLimit = 32ll * 1000 * 1000;

// A null image when the file is unreadable or too large.
QImage readImageFile(const QString& path);
// The image a drop carries: image data, or else its first local file.
// Null when it has neither (or they cannot be read).
QImage droppedImage(const QMimeData& data);
bool offersImage(const QMimeData& data);
// The image in 8-bit grey for the QR detector; none for a null image.
std::optional<GrayImage> grayImage(const QImage& image);

} // namespace quorvel
