#pragma once

#include <QApplication>

namespace quorvel::testing {

// The one Qt application of a widget test program, on the offscreen
// platform: nothing a widget test shows needs a display. Made by whichever
// suite comes first.
inline void startOffscreenApplication() {
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quorvel-widget-tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

} // namespace quorvel::testing
