#pragma once

#include "KeysteadBridge/SSHAgent/SSHKeyPassphrase.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QDialog>

#include <chrono>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace quorvel {

// The alert that asks for an encrypted key's passphrase.
class SSHKeyPassphraseDialog final : public QDialog {
public:
    static constexpr std::string_view messageText = "SSH Key Passphrase Required";

    explicit SSHKeyPassphraseDialog(const SSHKeyPassphraseRequest& request, QWidget* parent = nullptr);

    static std::string informativeText(std::string_view keyName);

    QLineEdit* field() const noexcept { return field_; }
    QPushButton* unlockButton() const noexcept { return unlock_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }

private:
    QLineEdit* field_ = nullptr;
    QPushButton* unlock_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Asks the person for a passphrase in an SSHKeyPassphraseDialog on the main
// thread and blocks the asking connection worker until the answer or the
// time limit.
class SSHAgentPassphrasePanel final : public SSHKeyPassphraseProviding {
public:
    explicit SSHAgentPassphrasePanel(platform::MainExecutor& executor,
                                     std::chrono::milliseconds timeLimit = std::chrono::seconds(120));

    // The text typed with "Unlock" (possibly empty), untrimmed; none on
    // "Cancel" or when no answer came in time. Never on the main thread.
    std::optional<std::string> requestPassphrase(const SSHKeyPassphraseRequest& request) override;

private:
    platform::MainExecutor& executor_;
    std::chrono::milliseconds timeLimit_;
};

} // namespace quorvel
