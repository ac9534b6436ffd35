#pragma once

#include "KeysteadUI/MCPManager/Models/MCPManagementConfirmationModel.hpp"

#include <QDialog>

class QPushButton;
class QPlainTextEdit;

namespace quorvel {

// The question before an MCP management change: the change's text in a
// read-only monospaced box (previews are long and carry file snippets),
// "Apply change" first and the default, then "Cancel". Application-modal
// and above other windows, since the portal that asked is in a browser.
class MCPManagementConfirmationDialog final : public QDialog {
public:
    explicit MCPManagementConfirmationDialog(const MCPManagementConfirmationModel& model,
                                             QWidget* parent = nullptr);

    QPushButton* applyButton() const noexcept { return apply_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QPlainTextEdit* previewBox() const noexcept { return preview_; }

private:
    QPushButton* apply_;
    QPushButton* cancel_;
    QPlainTextEdit* preview_;
};

// What became of a confirmed change; closes with its one button.
class MCPManagementOutcomeDialog final : public QDialog {
public:
    explicit MCPManagementOutcomeDialog(const MCPManagementOutcomeModel& model, QWidget* parent = nullptr);

    QPushButton* closeButton() const noexcept { return close_; }

private:
    QPushButton* close_;
};

} // namespace quorvel
