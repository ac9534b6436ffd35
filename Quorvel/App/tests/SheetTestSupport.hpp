#pragma once

// What the app's sheet tests share: their one offscreen application.

#include <QApplication>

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

} // namespace quorvel::testing
