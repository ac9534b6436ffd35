#pragma once

// What the app's sheet tests share: their one offscreen application, and
// where their pictures go.

#include "Platform/Files/Paths.hpp"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel::testing {

inline QApplication& sheetApplication() {
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "QuorvelAppTests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

// Pictures go to QUORVEL_SCREENSHOTS (docs/screenshots when asked), else
// into the test's temporary folder.
inline std::filesystem::path sheetPicturePath(const std::string& name) {
    const char* folder = std::getenv("QUORVEL_SCREENSHOTS");
    return (folder != nullptr && *folder != '\0' ? std::filesystem::path(folder)
                                                 : platform::paths::temporaryDirectory()) /
           name;
}

} // namespace quorvel::testing
