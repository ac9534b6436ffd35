#include "KeysteadUI/AppShell/Widgets/PlaceholderScreens.hpp"

#include "KeysteadUI/AppShell/Widgets/WindowChrome.hpp"
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupGuide.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

using shellkit::Colors;

QString guideText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* plainLabel(const QString& value, const ShellTheme& theme, const shellkit::FontToken& font,
                   shellkit::ColorToken color, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme.font(font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.color(color));
    label->setPalette(palette);
    return label;
}

// A card of the guide or the settings: the surface colour, rounded.
class Card final : public QWidget {
public:
    Card(const ShellTheme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme_.color(Colors::separator), 1));
        painter.setBrush(theme_.color(Colors::surfaceElevated));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }

private:
    ShellTheme theme_;
};

} // namespace

ImportFileSheet::ImportFileSheet(ShellTheme theme, const std::string& path, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setPalette(theme.palette());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(space::xl));
    column->setSpacing(space::md);
    column->addWidget(
        plainLabel(QStringLiteral("Settings"), theme, Typography::title3Bold, Colors::textPrimary, this));
    auto* file =
        plainLabel(QString::fromStdString(path), theme, Typography::bodyMedium, Colors::textSecondary, this);
    file->setObjectName(QStringLiteral("importPath"));
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(file);
    auto* footer = new QHBoxLayout();
    footer->addStretch();
    auto* done = new KitButton(QStringLiteral("Done"), KitButtonStyle::primary, this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    column->addLayout(footer);
    resize(560, 240);
}

FirstRunSetupSheet::FirstRunSetupSheet(ShellTheme theme, FirstRunSetupMode mode, FirstRunSetupActions actions,
                                       std::optional<FirstRunDoctorReport> report,
                                       std::function<void()> onExit, std::function<void()> onComplete,
                                       QWidget* parent)
    : QDialog(parent), theme_(theme), mode_(mode), actions_(std::move(actions)), onExit_(std::move(onExit)),
      onComplete_(std::move(onComplete)) {
    setWindowTitle(QStringLiteral("Set Up Quorvel"));
    setObjectName(QStringLiteral("firstRunSetup"));
    setWindowModality(Qt::WindowModal);
    setPalette(theme_.palette());
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::xl, space::xl, space::xl, space::lg);
    column->setSpacing(space::md);
    column->addWidget(plainLabel(QStringLiteral("Set Up Quorvel"), theme_, Typography::title3Bold,
                                 Colors::textPrimary, this));
    const std::string opening = report && !report->isHealthy
                                    ? report->message
                                    : std::string(firstRunSetupStepIntroMessage(FirstRunSetupStep::welcome));
    status_ =
        plainLabel(QString::fromStdString(opening), theme_, Typography::caption, Colors::textSecondary, this);
    status_->setObjectName(QStringLiteral("statusMessage"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(status_);

    auto* connection = new Card(theme_, this);
    auto* connectionColumn = new QVBoxLayout(connection);
    connectionColumn->setContentsMargins(space::margins(space::lg, space::md));
    connectionColumn->setSpacing(space::sm);
    connectionColumn->addWidget(plainLabel(guideText(firstRunSetupStepTitle(FirstRunSetupStep::cliInstall)),
                                           theme_, Typography::bodyMedium, Colors::textPrimary, connection));
    connectionColumn->addWidget(plainLabel(guideText(FirstRunConnectGuide::installSummary), theme_,
                                           Typography::caption, Colors::textSecondary, connection));
    cliStatus_ = plainLabel(QString(), theme_, Typography::caption, Colors::warning, connection);
    cliStatus_->setObjectName(QStringLiteral("cliStatus"));
    cliStatus_->hide();
    connectionColumn->addWidget(cliStatus_);
    autofill_ = new KitCheckBox(QStringLiteral("Enable Chrome autofill"), connection);
    autofill_->setObjectName(QStringLiteral("autofillSwitch"));
    connectionColumn->addWidget(autofill_);
    connectionColumn->addWidget(
        plainLabel(QStringLiteral("Installs Quorvel's per-user Chrome native-messaging "
                                  "connection."),
                   theme_, Typography::caption, Colors::textSecondary, connection));
    autofillStatus_ = plainLabel(QString(), theme_, Typography::caption, Colors::warning, connection);
    autofillStatus_->setObjectName(QStringLiteral("autofillStatus"));
    autofillStatus_->hide();
    connectionColumn->addWidget(autofillStatus_);
    auto* connectRow = new QHBoxLayout();
    connectRow->addStretch();
    connect_ =
        new KitButton(QStringLiteral("Connect Quorvel"), "terminal", KitButtonStyle::primary, connection);
    connect_->setObjectName(QStringLiteral("connectButton"));
    connectRow->addWidget(connect_);
    connectionColumn->addLayout(connectRow);
    column->addWidget(connection);

    auto* ssh = new Card(theme_, this);
    auto* sshColumn = new QVBoxLayout(ssh);
    sshColumn->setContentsMargins(space::margins(space::lg, space::md));
    sshColumn->setSpacing(space::sm);
    sshColumn->addWidget(plainLabel(guideText(firstRunSetupStepTitle(FirstRunSetupStep::sshAgent)), theme_,
                                    Typography::bodyMedium, Colors::textPrimary, ssh));
    sshColumn->addWidget(plainLabel(guideText(FirstRunSSHAgentChoice::explanation), theme_,
                                    Typography::caption, Colors::textSecondary, ssh));
    sshStatus_ = plainLabel(QString(), theme_, Typography::caption, Colors::warning, ssh);
    sshStatus_->setObjectName(QStringLiteral("sshStatus"));
    sshStatus_->hide();
    sshColumn->addWidget(sshStatus_);
    auto* sshRow = new QHBoxLayout();
    sshRow->addStretch();
    sshAgent_ = new KitButton(QStringLiteral("Enable SSH Agent"), "key.fill", KitButtonStyle::secondary, ssh);
    sshAgent_->setObjectName(QStringLiteral("sshAgentButton"));
    sshRow->addWidget(sshAgent_);
    sshColumn->addLayout(sshRow);
    column->addWidget(ssh);
    column->addStretch();

    auto* footer = new QHBoxLayout();
    exit_ = new KitButton(QStringLiteral("Exit Setup"), this);
    exit_->setObjectName(QStringLiteral("exitSetup"));
    finish_ = new KitButton(QStringLiteral("Finish Guide"), this);
    finish_->setObjectName(QStringLiteral("finishGuide"));
    // The first step's action is the one Return takes.
    connect_->setDefault(true);
    connect_->setFocus(Qt::OtherFocusReason);
    footer->addWidget(exit_);
    footer->addStretch();
    footer->addWidget(finish_);
    column->addLayout(footer);

    connect(connect_, &QPushButton::clicked, this, [this] { runConnectionSetup(); });
    connect(sshAgent_, &QPushButton::clicked, this, [this] { runSSHAgentSetup(); });
    connect(autofill_, &QCheckBox::clicked, this, [this](bool checked) { applyChromeAutofill(checked); });
    connect(exit_, &QPushButton::clicked, this, [this] { reject(); });
    connect(finish_, &QPushButton::clicked, this, [this] {
        ended_ = true;
        const auto onComplete = onComplete_;
        accept();
        if (onComplete) {
            onComplete();
        }
    });

    if (actions_.currentSSHAgentStatus) {
        sshAgentStatus_ = actions_.currentSSHAgentStatus();
        showStep(sshStatus_, *sshAgentStatus_);
    }
    if (actions_.currentChromeAutofillStatus) {
        const auto status = actions_.currentChromeAutofillStatus();
        autofill_->setChecked(status.isReady);
        showStep(autofillStatus_, status);
    }
    if (actions_.currentCLIStatus) {
        std::weak_ptr<bool> alive = alive_;
        actions_.currentCLIStatus([this, alive](FirstRunSetupStepStatus status) {
            if (!alive.lock() || running_) {
                return;
            }
            cliInstallStatus_ = status;
            showStep(cliStatus_, status);
            refreshLabels();
        });
    }
    refreshLabels();
    resize(640, 640);
}

void FirstRunSetupSheet::reject() {
    // Leaving while an action runs would drop its answer.
    if (running_) {
        return;
    }
    ended_ = true;
    // The dialog may be gone once it has ended.
    const auto onExit = onExit_;
    QDialog::reject();
    if (onExit) {
        onExit();
    }
}

void FirstRunSetupSheet::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void FirstRunSetupSheet::setRunning(bool running) {
    running_ = running;
    for (QWidget* control :
         {static_cast<QWidget*>(connect_), static_cast<QWidget*>(sshAgent_), static_cast<QWidget*>(autofill_),
          static_cast<QWidget*>(exit_), static_cast<QWidget*>(finish_)}) {
        control->setEnabled(!running);
    }
}

void FirstRunSetupSheet::setStatus(const std::string& message) {
    status_->setText(QString::fromStdString(message));
}

void FirstRunSetupSheet::showStep(QLabel* label, const FirstRunSetupStepStatus& status) {
    label->setText(QString::fromStdString(status.message));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     status.isReady ? theme_.color(Colors::success) : theme_.color(Colors::warning));
    label->setPalette(palette);
    label->show();
}

void FirstRunSetupSheet::refreshLabels() {
    connect_->setText(cliInstallStatus_ && cliInstallStatus_->isReady ? QStringLiteral("Repair Connection")
                                                                      : QStringLiteral("Connect Quorvel"));
    sshAgent_->setText(sshAgentStatus_ && sshAgentStatus_->isReady ? QStringLiteral("Repair SSH Agent")
                                                                   : QStringLiteral("Enable SSH Agent"));
}

void FirstRunSetupSheet::runConnectionSetup() {
    if (running_ || !actions_.enableCLIAccess || !actions_.installCLI) {
        return;
    }
    setRunning(true);
    setStatus("Connecting Quorvel: CLI access, the quorvel command, shell integration, and bridge.");
    std::weak_ptr<bool> alive = alive_;
    const auto failed = [this](const std::string& description) {
        setStatus(description);
        cliInstallStatus_ = FirstRunSetupStepStatus{false, description};
        showStep(cliStatus_, *cliInstallStatus_);
        setRunning(false);
        refreshLabels();
    };
    actions_.enableCLIAccess([this, alive, failed](FirstRunActionOutcome access) {
        if (!alive.lock()) {
            return;
        }
        if (!access.succeeded) {
            failed(access.message);
            return;
        }
        actions_.installCLI([this, alive, failed, first = access.message](FirstRunActionOutcome install) {
            if (!alive.lock()) {
                return;
            }
            if (!install.succeeded) {
                failed(install.message);
                return;
            }
            const std::string both = first + "\n" + install.message;
            cliInstallStatus_ = FirstRunSetupStepStatus{true, both};
            showStep(cliStatus_, *cliInstallStatus_);
            setRunning(false);
            setStatus("Quorvel is connected. SSH agent setup is optional.");
            refreshLabels();
        });
    });
}

void FirstRunSetupSheet::runSSHAgentSetup() {
    if (running_ || !actions_.enableSSHAgent) {
        return;
    }
    setRunning(true);
    setStatus("Enabling the SSH agent.");
    std::weak_ptr<bool> alive = alive_;
    actions_.enableSSHAgent([this, alive](FirstRunActionOutcome outcome) {
        if (!alive.lock()) {
            return;
        }
        setStatus(outcome.message);
        sshAgentStatus_ = outcome.succeeded && actions_.currentSSHAgentStatus
                              ? actions_.currentSSHAgentStatus()
                              : FirstRunSetupStepStatus{outcome.succeeded, outcome.message};
        showStep(sshStatus_, *sshAgentStatus_);
        setRunning(false);
        refreshLabels();
    });
}

void FirstRunSetupSheet::applyChromeAutofill(bool enabled) {
    if (running_ || !actions_.setChromeAutofillEnabled) {
        return;
    }
    // The switch shows the stored state until the action has ended.
    autofill_->setChecked(!enabled);
    setRunning(true);
    setStatus(enabled ? "Enabling Chrome autofill." : "Disabling Chrome autofill.");
    std::weak_ptr<bool> alive = alive_;
    actions_.setChromeAutofillEnabled(enabled, [this, alive, enabled](FirstRunActionOutcome outcome) {
        if (!alive.lock()) {
            return;
        }
        setStatus(outcome.message);
        if (outcome.succeeded && actions_.currentChromeAutofillStatus) {
            const auto status = actions_.currentChromeAutofillStatus();
            autofill_->setChecked(status.isReady);
            showStep(autofillStatus_, status);
        } else {
            autofill_->setChecked(!enabled);
            showStep(autofillStatus_, {false, outcome.message});
        }
        setRunning(false);
    });
}

} // namespace quorvel
