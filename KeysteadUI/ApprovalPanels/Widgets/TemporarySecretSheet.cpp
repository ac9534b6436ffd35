#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretSheet.hpp"

#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretEnvironmentPicker.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Log/Log.hpp"

#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace quorvel {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

std::string rowLabel(const TemporarySecretPromptRow& row) {
    return row.usernameEnvName ? *row.usernameEnvName + " and " + row.envName : row.envName;
}

// The field's text as UTF-8 in wiped storage; Qt's own conversion buffer is
// wiped before it goes.
platform::WipingString wipingUTF8(const QString& typed) {
    QByteArray bytes = typed.toUtf8();
    platform::WipingString value(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    platform::secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return value;
}

constexpr int newValueIndex = 0;
constexpr int fromVaultIndex = 1;

enum class KeyEquivalent { none, paste, selectAll, miniaturize };

// What a Ctrl shortcut of the panel stands for; none for every other key,
// Ctrl+Shift+V included.
KeyEquivalent keyEquivalent(const QKeyEvent& event) {
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) {
        return KeyEquivalent::none;
    }
    switch (event.key()) {
    case Qt::Key_V:
        return KeyEquivalent::paste;
    case Qt::Key_A:
        return KeyEquivalent::selectAll;
    case Qt::Key_M:
        return KeyEquivalent::miniaturize;
    default:
        return KeyEquivalent::none;
    }
}

// Closing the window cancels the sheet. Its Ctrl shortcuts go to the
// focused field first and up through its parents to the window, as a
// person expects of a floating panel whatever control holds the focus.
class TemporarySecretKeyPanel final : public QWidget {
public:
    explicit TemporarySecretKeyPanel(std::function<void()> closed) : closed_(std::move(closed)) {
        setWindowTitle("Quorvel");
        setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_DeleteOnClose, false);
        // Key presses reach the focused field before the window; the
        // panel looks at those of its own widgets first.
        QCoreApplication::instance()->installEventFilter(this);
    }
    void forget() { closed_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (auto closed = std::exchange(closed_, nullptr)) {
            closed();
        }
        QWidget::closeEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != this) {
            return false;
        }
        return performKeyEquivalent(*static_cast<QKeyEvent*>(event));
    }

private:
    // Whether a widget from the focused one up to the panel performed it;
    // otherwise the key goes its usual way.
    bool performKeyEquivalent(const QKeyEvent& event) {
        const auto action = keyEquivalent(event);
        if (action == KeyEquivalent::none) {
            return false;
        }
        if (action == KeyEquivalent::miniaturize) {
            // Only the window itself minimises.
            showMinimized();
            return true;
        }
        const char* slot = action == KeyEquivalent::paste ? "paste()" : "selectAll()";
        QWidget* focused = focusWidget();
        for (QWidget* target = focused != nullptr ? focused : this; target != nullptr;
             target = target == this ? nullptr : target->parentWidget()) {
            const int index = target->metaObject()->indexOfMethod(slot);
            if (index >= 0 && target->metaObject()->method(index).invoke(target)) {
                return true;
            }
        }
        return false;
    }

    std::function<void()> closed_;
};

} // namespace

std::string temporarySecretApprovalReason(const TemporarySecretPromptRequest& request,
                                          std::size_t existingChoiceCount) {
    if (request.rows.size() == 1 && existingChoiceCount == 1) {
        return "let a coding agent use your item for " + rowLabel(request.rows.front());
    }
    return "store " + request.secretsLabel() + " for a coding agent";
}

std::string temporarySecretWorkspaceWarningText(const TemporarySecretPromptRequest& request) {
    const std::string workspace = request.workspaceEnvironment.value_or("Default");
    return "The workspace runs as " + workspace + " and would skip this item. Include " + workspace +
           " or All.";
}

TemporarySecretRow::TemporarySecretRow(TemporarySecretSheetModel& model, const TemporarySecretPromptRow& row,
                                       std::function<void()> changed, QWidget* parent)
    : QWidget(parent), model_(model), row_(row) {
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(text(rowLabel(row)), this);
    name->setStyleSheet("font-weight: bold; font-family: monospace;");
    layout->addWidget(name);

    auto* line = new QHBoxLayout();
    source_ = new QComboBox(this);
    source_->addItem("New value");
    source_->addItem("From vault");
    line->addWidget(source_);
    username_ = new QLineEdit(this);
    username_->setPlaceholderText("Username");
    username_->setAccessibleName(text("Username for " + row.envName));
    username_->setVisible(row.usernameEnvName.has_value());
    line->addWidget(username_);
    value_ = new QLineEdit(this);
    value_->setEchoMode(QLineEdit::Password);
    value_->setPlaceholderText(row.usernameEnvName ? "Password" : "Value");
    value_->setAccessibleName(text("Value for " + row.envName));
    line->addWidget(value_, 1);
    environments_ = new TemporarySecretEnvironmentPicker(
        row.envName + " environment",
        [this, envName = row.envName, changed](std::vector<std::string> tags) {
            model_.setEnvironments(std::move(tags), envName);
            changed();
        },
        this);
    line->addWidget(environments_);
    picker_ = new QComboBox(this);
    picker_->addItem(row.existingItems.empty() ? "No matching items" : "Choose an item");
    for (const auto& item : row.existingItems) {
        picker_->addItem(text(item.folderPath ? item.name + " \u2014 " + *item.folderPath : item.name));
    }
    line->addWidget(picker_, 1);
    layout->addLayout(line);
    warning_ = new QLabel(text(temporarySecretWorkspaceWarningText(model.request())), this);
    warning_->setWordWrap(true);
    warning_->setStyleSheet("color: #b45309;");
    layout->addWidget(warning_);

    const auto envName = row.envName;
    QObject::connect(source_, &QComboBox::currentIndexChanged, this, [this, envName, changed](int index) {
        if (index == fromVaultIndex) {
            model_.usingExisting.insert(envName);
        } else {
            model_.usingExisting.erase(envName);
        }
        changed();
    });
    QObject::connect(value_, &QLineEdit::textChanged, this, [this, envName, changed](const QString& typed) {
        model_.values[envName] = wipingUTF8(typed);
        changed();
    });
    QObject::connect(username_, &QLineEdit::textChanged, this,
                     [this, envName, changed](const QString& typed) {
                         model_.usernames[envName] = typed.toStdString();
                         changed();
                     });
    QObject::connect(picker_, &QComboBox::currentIndexChanged, this, [this, envName, changed](int index) {
        if (index >= 1 && static_cast<std::size_t>(index) <= row_.existingItems.size()) {
            model_.selections[envName] = row_.existingItems[static_cast<std::size_t>(index - 1)].id;
        } else {
            model_.selections.erase(envName);
        }
        changed();
    });
    refresh();
}

void TemporarySecretRow::refresh() {
    const bool fromVault = model_.usingExisting.contains(row_.envName);
    value_->setVisible(!fromVault);
    username_->setVisible(!fromVault && row_.usernameEnvName.has_value());
    picker_->setVisible(fromVault);
    environments_->setVisible(!fromVault);
    // Names introduced on one row are offered on every row.
    auto offered = VaultEnvironmentTags::namedTags(model_.request().availableEnvironments);
    for (const auto& added : model_.addedEnvironments()) {
        offered.push_back(added);
    }
    const auto tagged = model_.environments().find(row_.envName);
    environments_->present(offered, tagged == model_.environments().end() ? std::vector<std::string>{}
                                                                          : tagged->second);
    warning_->setVisible(model_.showsWorkspaceWarning(row_.envName));
}

TemporarySecretSheet::TemporarySecretSheet(TemporarySecretPromptRequest request,
                                           std::function<void(TemporarySecretSheetOutcome)> onFinish,
                                           QWidget* parent)
    : QWidget(parent), model_(std::move(request)), onFinish_(std::move(onFinish)) {
    const auto& shown = model_.request();
    auto* layout = new QVBoxLayout(this);
    auto* headline = new QLabel(text(shown.agentName + " asks for " + shown.secretsLabel()), this);
    headline->setStyleSheet("font-size: 16pt; font-weight: bold;");
    headline->setWordWrap(true);
    layout->addWidget(headline);
    auto* purpose = new QLabel(text(shown.purpose), this);
    purpose->setWordWrap(true);
    layout->addWidget(purpose);
    auto* where = new QLabel(
        text("Project: " + shown.repoRoot + "\nStored in: " + shown.vaultFolder +
             (shown.savesToWorkspace ? std::string()
                                     : "\nValues you type are deleted when the agent is done, at the latest "
                                       "after 24 hours. The agent only receives references.")),
        this);
    where->setWordWrap(true);
    where->setStyleSheet("color: palette(mid);");
    layout->addWidget(where);

    auto* rows = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(rows);
    for (const auto& row : shown.rows) {
        auto* widget = new TemporarySecretRow(
            model_, row, [this] { refresh(); }, rows);
        rows_[row.envName] = widget;
        rowsLayout->addWidget(widget);
    }
    rowsLayout->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(rows);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    confirm_ = new QPushButton("Store", this);
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
        finish({TemporarySecretSheetOutcome::Kind::cancelled, {}});
    });
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] {
        if (auto choices = model_.makeChoices()) {
            finish({TemporarySecretSheetOutcome::Kind::chosen, std::move(*choices)});
        }
    });
    refresh();
}

TemporarySecretRow* TemporarySecretSheet::row(const std::string& envName) const {
    const auto found = rows_.find(envName);
    return found == rows_.end() ? nullptr : found->second;
}

void TemporarySecretSheet::refresh() {
    for (const auto& [name, row] : rows_) {
        row->refresh();
    }
    confirm_->setEnabled(model_.canSubmit());
}

void TemporarySecretSheet::forgetTypedText() {
    for (const auto& [name, row] : rows_) {
        const QSignalBlocker quiet(row->value());
        const QSignalBlocker quietName(row->username());
        row->value()->clear();
        row->username()->clear();
    }
    model_.clearTypedText();
}

void TemporarySecretSheet::finish(TemporarySecretSheetOutcome outcome) {
    auto done = std::exchange(onFinish_, nullptr);
    forgetTypedText();
    if (done) {
        done(std::move(outcome));
    }
}

TemporarySecretPanelPresenter::~TemporarySecretPanelPresenter() {
    done_ = nullptr;
    if (panel_ != nullptr) {
        static_cast<TemporarySecretKeyPanel*>(panel_)->forget();
        delete panel_;
    }
}

int TemporarySecretPanelPresenter::panelHeight(std::size_t rowCount, int availableHeight,
                                               AppInterfaceTextSize::Size textSize) {
    using Size = AppInterfaceTextSize::Size;
    const int base = textSize == Size::large ? 620 : textSize == Size::medium ? 580 : 540;
    const int rows = rowCount == 0 ? 0 : static_cast<int>(rowCount) - 1;
    return std::min(availableHeight, std::min(740, rows * 76 + base));
}

void TemporarySecretPanelPresenter::present(const TemporarySecretPromptRequest& request,
                                            std::function<void(TemporarySecretSheetOutcome)> done) {
    done_ = std::move(done);
    // What the sheet shows, as the approval panels log theirs: names and
    // the purpose only, never a value.
    std::string shown = "Temporary secret sheet: " + request.agentName + " asks for " +
                        request.secretsLabel() + "; Purpose: " + request.purpose + "; Rows:";
    for (const auto& row : request.rows) {
        shown += " " + rowLabel(row) + (&row == &request.rows.back() ? "" : ",");
    }
    static const platform::Log log("Approvals");
    log.notice(shown);
    auto* panel = new TemporarySecretKeyPanel([this] {
        finish({TemporarySecretSheetOutcome::Kind::cancelled, {}});
    });
    panel_ = panel;
    auto* layout = new QVBoxLayout(panel);
    sheet_ = new TemporarySecretSheet(
        request, [this](TemporarySecretSheetOutcome outcome) { finish(std::move(outcome)); }, panel);
    layout->addWidget(sheet_);
    const auto* screen = QGuiApplication::primaryScreen();
    const int available = screen != nullptr ? screen->availableGeometry().height() - 48 : 852;
    panel->resize(560, panelHeight(request.rows.size(), available, textSize_));
    timeout_ = new QTimer(panel);
    timeout_->setSingleShot(true);
    QObject::connect(timeout_, &QTimer::timeout, panel, [this] {
        finish({TemporarySecretSheetOutcome::Kind::timedOut, {}});
    });
    timeout_->start(std::chrono::milliseconds(static_cast<long long>(request.timeout * 1000)));
    if (screen != nullptr) {
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void TemporarySecretPanelPresenter::cancel() {
    finish({TemporarySecretSheetOutcome::Kind::cancelled, {}});
}

void TemporarySecretPanelPresenter::finish(TemporarySecretSheetOutcome outcome) {
    auto done = std::exchange(done_, nullptr);
    if (!done) {
        return;
    }
    if (timeout_ != nullptr) {
        timeout_->stop();
    }
    if (sheet_ != nullptr) {
        // Closed, timed out or cancelled from afar: the sheet did not end
        // itself, and its fields live on until the panel is deleted.
        sheet_->forgetTypedText();
    }
    if (panel_ != nullptr) {
        auto* panel = static_cast<TemporarySecretKeyPanel*>(std::exchange(panel_, nullptr));
        panel->forget();
        panel->hide();
        // Deleted once the event that ended the sheet is done with it.
        panel->deleteLater();
        sheet_ = nullptr;
        timeout_ = nullptr;
    }
    done(std::move(outcome));
}

QtTemporarySecretPrompter::QtTemporarySecretPrompter(platform::MainExecutor& executor,
                                                     BiometricAuthenticating& authentication,
                                                     platform::UserDefaults* settings)
    : executor_(executor), authentication_(authentication), settings_(settings) {}

TemporarySecretPromptResult
QtTemporarySecretPrompter::promptTemporarySecret(const TemporarySecretPromptRequest& request,
                                                 const std::function<bool()>& abandoned) {
    using Result = TemporarySecretPromptResult;
    struct State {
        std::mutex mutex;
        std::optional<Result> result;
        std::unique_ptr<TemporarySecretPanelPresenter> presenter;
        platform::Uuid promptID = platform::Uuid::random();
        void set(Result value) {
            const std::lock_guard guard(mutex);
            if (!result) {
                result = std::move(value);
            }
        }
        bool finished() {
            const std::lock_guard guard(mutex);
            return result.has_value();
        }
    };
    auto state = std::make_shared<State>();
    // On the main thread: the prompt leaves the active ones as its result
    // is known.
    auto settle = [this, state](Result result) {
        activePrompts_.erase(state->promptID);
        state->set(std::move(result));
    };
    executor_.post([this, state, request, settle] {
        activePrompts_.insert(state->promptID);
        state->presenter = std::make_unique<TemporarySecretPanelPresenter>(
            settings_ != nullptr ? AppInterfaceTextSize::current(*settings_)
                                 : AppInterfaceTextSize::Size::small);
        state->presenter->present(request, [this, state, request,
                                            settle](TemporarySecretSheetOutcome outcome) {
            using Kind = TemporarySecretSheetOutcome::Kind;
            if (outcome.kind == Kind::timedOut) {
                settle({Result::TimedOut{}});
                return;
            }
            if (outcome.kind == Kind::cancelled || !authentication_.canAuthenticate()) {
                settle({Result::Cancelled{}});
                return;
            }
            const auto existing = static_cast<std::size_t>(
                std::count_if(outcome.choices.begin(), outcome.choices.end(), [](const auto& each) {
                    return std::holds_alternative<TemporarySecretChoice::Existing>(each.second.value);
                }));
            auto choices =
                std::make_shared<std::map<std::string, TemporarySecretChoice>>(std::move(outcome.choices));
            authentication_.authenticate(temporarySecretApprovalReason(request, existing), state->promptID,
                                         [settle, choices](bool confirmed) {
                                             if (confirmed) {
                                                 settle({Result::Chosen{std::move(*choices), "biometric"}});
                                             } else {
                                                 settle({Result::Cancelled{}});
                                             }
                                         });
        });
    });
    bool cancelling = false;
    while (!state->finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!cancelling && abandoned && abandoned()) {
            cancelling = true;
            executor_.post([this, state, settle] {
                authentication_.cancel(state->promptID);
                if (state->presenter) {
                    state->presenter->cancel();
                }
                settle({Result::Cancelled{}});
            });
        }
    }
    executor_.post([state] { state->presenter.reset(); });
    const std::lock_guard guard(state->mutex);
    return std::move(*state->result);
}

} // namespace quorvel
