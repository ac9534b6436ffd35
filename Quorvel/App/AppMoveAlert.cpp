#include "Quorvel/App/AppMoveAlert.hpp"

#include "Quorvel/Entry/ProgramEntry.hpp"

#include <QMessageBox>
#include <QPushButton>

#ifndef QUORVEL_CONFIGURED_PREFIX
#error "QUORVEL_CONFIGURED_PREFIX names the prefix the build installs to"
#endif

namespace quorvel::AppMoveAlert {

namespace {

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

std::filesystem::path installedFolder() {
    return std::filesystem::path(QUORVEL_CONFIGURED_PREFIX) / "bin";
}

void run(const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& open) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(text(ProgramEntry::moveAlertTitle));
    box.setText(text(ProgramEntry::moveAlertTitle));
    box.setInformativeText(text(ProgramEntry::moveAlertText));
    auto* openIt = box.addButton(text(openButton), QMessageBox::AcceptRole);
    auto* quit = box.addButton(text(quitButton), QMessageBox::RejectRole);
    box.setDefaultButton(openIt);
    box.setEscapeButton(quit);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    if (box.clickedButton() == openIt && open) {
        open(folder);
    }
}

} // namespace quorvel::AppMoveAlert
