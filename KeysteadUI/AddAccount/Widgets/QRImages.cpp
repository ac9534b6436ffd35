/*
 * Turns a chosen file or a drop into a QImage within the pixel limit, and a QImage into the
 * tightly packed grey bytes the QR detector reads. offersImage() judges a drop without decoding
 * it; droppedImage() does the reading and goes through readImageFile() for a local file. Failure
 * comes back as a null image or an empty optional, without a reason.
 */
#include "KeysteadUI/AddAccount/Widgets/QRImages.hpp"

#include "Platform/ProtectionBoundary/OutsideFiles.hpp"

#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <cstring>

namespace quorvel {

QImage readImageFile(const QString& path) {
    // A dropped or chosen file is read with the user's own rights.
    if (platform::OutsideFiles::refuseBoundaryPath(path.toStdString())) {
        return {};
    }
    const platform::OutsideFiles::UsersRights asUser;
    QImageReader reader(path);
    reader.setAllocationLimit(imageAllocationLimitMiB);
    // The size is asked for before decoding, so an oversized picture is refused without its pixels
    // being read. 8000 x 4000 is exactly 32,000,000 and passes; 8000 x 4001 does not. The product
    // is taken in 64 bits because two large ints could overflow.
    const QSize size = reader.size();
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > imagePixelLimit) {
        return {};
    }
    QImage image = reader.read();
    // Some formats give no size in advance, so the decoded picture is measured again.
    if (!image.isNull() && static_cast<qint64>(image.width()) * image.height() > imagePixelLimit) {
        return {};
    }
    return image;
}

QImage droppedImage(const QMimeData& data) {
    if (data.hasImage()) {
        QImage image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull() && static_cast<qint64>(image.width()) * image.height() <= imagePixelLimit) {
            return image;
        }
        // Image data that is null or too large ends here; the drop's files are not tried instead.
        return {};
    }
    for (const auto& url : data.urls()) {
        // Only the first item of a drop counts.
        return url.isLocalFile() ? readImageFile(url.toLocalFile()) : QImage();
    }
    return {};
}

bool offersImage(const QMimeData& data) {
    if (data.hasImage()) {
        return true;
    }
    const auto urls = data.urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) {
        return false;
    }
    return !QImageReader::imageFormat(urls.front().toLocalFile()).isEmpty();
}

std::optional<GrayImage> grayImage(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        // Transparency reads as the white paper a code is printed on.
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    const QImage gray = opaque.convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull()) {
        return std::nullopt;
    }
    GrayImage result;
    result.width = gray.width();
    result.height = gray.height();
    result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
    // QImage pads each row to a multiple of 4 bytes and the result has no padding: a 5-pixel row
    // takes 8 bytes in gray but 5 here, so one copy of the whole block would skew the picture.
    for (int row = 0; row < result.height; ++row) {
        std::memcpy(result.pixels.data() + static_cast<std::size_t>(row) * result.width,
                    gray.constScanLine(row), static_cast<std::size_t>(result.width));
    }
    return result;
}

} // namespace quorvel
