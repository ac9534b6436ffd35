#pragma once

#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"

#include <QDialog>
#include <QWidget>

#include <string>

// The stand-in the shell shows for a window whose screen comes later: the
// import sheet of an opened file.
namespace quorvel {

// The settings opened on a file the app was asked to open: the file it
// would import and Done.
class ImportFileSheet final : public QDialog {
public:
    ImportFileSheet(ShellTheme theme, const std::string& path, QWidget* parent);
};

} // namespace quorvel
