#pragma once

// Shared by the screenshot programs: they differ in what they show, not in
// how a shown window is read back.

#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <iostream>
#include <string_view>

namespace quorvel::screenshots {

// What the X server shows of `widget`'s window, not what Qt would paint.
// `program` names the caller in its messages.
inline bool saveFromServer(std::string_view program, QWidget* widget, const std::filesystem::path& file) {
    if (!QTest::qWaitForWindowExposed(widget)) {
        std::cerr << program << ": " << file.filename() << " was never shown\n";
        return false;
    }
    // Let the last paint reach the server before reading it back.
    QTest::qWait(300);
    const QPixmap shot = widget->screen()->grabWindow(widget->winId());
    if (shot.isNull() || !shot.save(QString::fromStdString(file.string()), "PNG")) {
        std::cerr << program << ": cannot save " << file << "\n";
        return false;
    }
    return true;
}

} // namespace quorvel::screenshots
