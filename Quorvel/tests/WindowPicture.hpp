#pragma once

// A window of the app's as the X server shows it, saved as a picture into
// QUORVEL_SCREENSHOTS when it is set, otherwise into the run's own folder.

#include <QImage>
#include <QString>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel::testing {

inline void saveWindowPicture(Display* reader, const std::string& shown,
                              const std::filesystem::path& runFolder, const std::string& name) {
    const Window window = std::stoul(shown);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(reader, window, &attributes));
    XImage* image = XGetImage(reader, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            picture.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000U);
        }
    }
    XDestroyImage(image);
    const char* chosen = std::getenv("QUORVEL_SCREENSHOTS");
    const std::filesystem::path folder = chosen != nullptr ? std::filesystem::path(chosen) : runFolder;
    EXPECT_TRUE(picture.save(QString::fromStdString((folder / (name + ".png")).string())));
}

} // namespace quorvel::testing
