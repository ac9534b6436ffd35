#pragma once

#include "KeysteadUI/MCPManager/Models/MCPManagementConfirmationModel.hpp"

#include <QDialog>

#include <functional>

class QPushButton;
class QPlainTextEdit;

namespace quorvel {

// The question before an MCP management change: the change's text in a
// read-only monospaced box (previews are long and carry file snippets),
// "Apply change" first and the default, then "Cancel". Application-modal
// and above other windows, since the portal that asked is in a browser.
// "Apply change" takes input only once the window has been shown for
// `armDelay`: a key or click meant for the window before it (the last
// change's outcome, the sheet that asked) must not apply this change.
class MCPManagementConfirmationDialog final : public QDialog {
public:
    static constexpr int armDelayMilliseconds = 600;

    explicit MCPManagementConfirmationDialog(const MCPManagementConfirmationModel& model,
                                             QWidget* parent = nullptr);

    // Called once, when "Apply change" starts taking input.
    void setArmedHandler(std::function<void()> armed) { armed_ = std::move(armed); }

    QPushButton* applyButton() const noexcept { return apply_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QPlainTextEdit* previewBox() const noexcept { return preview_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* apply_;
    QPushButton* cancel_;
    QPlainTextEdit* preview_;
    std::function<void()> armed_;
    bool arming_ = false;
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
