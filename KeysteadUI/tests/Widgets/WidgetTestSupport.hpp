#pragma once

#include "Platform/Files/Paths.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvel::testing {

// The one application of a widget test program, on the offscreen platform.
inline QApplication& widgetApplication() {
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "KeysteadUIWidgetsTests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

// Pictures go to QUORVEL_SCREENSHOTS (docs/screenshots when asked), else
// into the test's temporary folder.
inline std::filesystem::path picturePath(const std::string& name) {
    const char* folder = std::getenv("QUORVEL_SCREENSHOTS");
    return (folder != nullptr && *folder != '\0' ? std::filesystem::path(folder)
                                                 : platform::paths::temporaryDirectory()) /
           name;
}

// Processes events until `done` holds or the time is up.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

} // namespace quorvel::testing
