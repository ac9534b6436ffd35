/*
 * Carries a passphrase question from a worker to the main thread and its answer back. The question
 * is posted as a task that opens a modeless dialog, while the worker waits on a semaphore held in
 * a shared PassphraseAnswer. When the dialog finishes, its handler stores the typed text under the
 * mutex and then releases the semaphore, which wakes the worker to read the result.
 */
#include "KeysteadUI/ApprovalPanels/Widgets/SSHAgentPassphrasePanel.hpp"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>
#include <mutex>
#include <semaphore>

namespace quorvel {

SSHKeyPassphraseDialog::SSHKeyPassphraseDialog(const SSHKeyPassphraseRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Quorvel"));
    // requestPassphrase keeps no pointer to the dialog once it is open, so the dialog has to
    // delete itself. Qt defers that deletion, so the finished handler can still read the field.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    auto* message =
        new QLabel(QString::fromUtf8(messageText.data(), static_cast<int>(messageText.size())), this);
    message->setObjectName(QStringLiteral("message"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setTextFormat(Qt::PlainText);
    texts->addWidget(message);
    auto* informative = new QLabel(QString::fromStdString(informativeText(request.keyName)), this);
    informative->setObjectName(QStringLiteral("informative"));
    // Under the label's default automatic format, a key name that looks like HTML would be
    // rendered as markup rather than shown literally.
    informative->setTextFormat(Qt::PlainText);
    informative->setWordWrap(true);
    texts->addWidget(informative);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("passphrase"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Passphrase"));
    field_->setFixedSize(320, 24);
    texts->addWidget(field_);
    top->addLayout(texts, 1);
    layout->addLayout(top);
    auto* buttons = new QDialogButtonBox(this);
    unlock_ = buttons->addButton(QStringLiteral("Unlock"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    unlock_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

std::string SSHKeyPassphraseDialog::informativeText(std::string_view keyName) {
    return "Quorvel needs the passphrase for SSH key \"" + std::string(keyName) +
           "\" to complete this Git/SSH request. It will be saved in Keychain after a successful signature.";
}

SSHAgentPassphrasePanel::SSHAgentPassphrasePanel(platform::MainExecutor& executor,
                                                 std::chrono::milliseconds timeLimit)
    : executor_(executor), timeLimit_(timeLimit) {}

namespace {

// One question's answer; the dialog may answer after the asker gave up.
struct PassphraseAnswer {
    std::mutex lock;
    std::optional<std::string> result;
    std::counting_semaphore<> answered{0};
};

} // namespace

std::optional<std::string>
SSHAgentPassphrasePanel::requestPassphrase(const SSHKeyPassphraseRequest& request) {
    auto answer = std::make_shared<PassphraseAnswer>();
    executor_.post([request, answer] {
        auto* dialog = new SSHKeyPassphraseDialog(request);
        // Escape and closing the window also finish the dialog, with a result other than Accepted.
        // They leave the result empty but still release the semaphore, so the worker wakes at once
        // instead of waiting out the limit.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
            if (result == QDialog::Accepted) {
                const QByteArray typed = dialog->field()->text().toUtf8();
                const std::lock_guard guard(answer->lock);
                answer->result = std::string(typed.constData(), static_cast<std::size_t>(typed.size()));
            }
            dialog->field()->clear();
            answer->answered.release();
        });
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        dialog->field()->setFocus();
    });
    // The limit starts once the task is posted, so it also covers any delay before the main thread
    // opens the dialog. On the main thread this wait would block the very event loop that has to
    // show it.
    if (!answer->answered.try_acquire_for(timeLimit_)) {
        return std::nullopt;
    }
    const std::lock_guard guard(answer->lock);
    return answer->result;
}

} // namespace quorvel
