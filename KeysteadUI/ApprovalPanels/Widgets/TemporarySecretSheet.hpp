#pragma once

#include "KeysteadUI/ApprovalPanels/Models/ApprovalPresenting.hpp"
#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetModel.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"

#include "KeysteadBridge/TemporarySecrets/TemporarySecretPrompt.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace quorvel {

class TemporarySecretEnvironmentPicker;

// How the sheet ended.
struct TemporarySecretSheetOutcome {
    enum class Kind { chosen, cancelled, timedOut };
    Kind kind = Kind::cancelled;
    std::map<std::string, TemporarySecretChoice> choices;
};

// The reason the login password is asked with once the sheet is confirmed.
std::string temporarySecretApprovalReason(const TemporarySecretPromptRequest& request,
                                          std::size_t existingChoiceCount);

// Why a new value's tags keep the confirm button disabled.
std::string temporarySecretWorkspaceWarningText(const TemporarySecretPromptRequest& request);

// One requested variable: where its value comes from, the value (and
// username of a login) typed, or the vault item picked.
class TemporarySecretRow final : public QWidget {
public:
    TemporarySecretRow(TemporarySecretSheetModel& model, const TemporarySecretPromptRow& row,
                       std::function<void()> changed, QWidget* parent = nullptr);

    QComboBox* source() const noexcept { return source_; }
    QLineEdit* value() const noexcept { return value_; }
    QLineEdit* username() const noexcept { return username_; }
    // The vault item picker: the offered items, "Choose an item" first.
    QComboBox* picker() const noexcept { return picker_; }
    // The environment tags a new value is stored with.
    TemporarySecretEnvironmentPicker* environments() const noexcept { return environments_; }
    QLabel* warning() const noexcept { return warning_; }
    void refresh();

private:
    TemporarySecretSheetModel& model_;
    TemporarySecretPromptRow row_;
    QComboBox* source_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLineEdit* username_ = nullptr;
    QComboBox* picker_ = nullptr;
    TemporarySecretEnvironmentPicker* environments_ = nullptr;
    QLabel* warning_ = nullptr;
};

// The sheet: who asks and why, a row per variable, and Store / Cancel.
// Typed text is emptied from the fields and the model once it finishes.
class TemporarySecretSheet final : public QWidget {
public:
    TemporarySecretSheet(TemporarySecretPromptRequest request,
                         std::function<void(TemporarySecretSheetOutcome)> onFinish,
                         QWidget* parent = nullptr);

    TemporarySecretSheetModel& model() noexcept { return model_; }
    TemporarySecretRow* row(const std::string& envName) const;
    QPushButton* confirmButton() const noexcept { return confirm_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    // Empties the fields and the model, however the sheet ends.
    void forgetTypedText();

private:
    void refresh();
    void finish(TemporarySecretSheetOutcome outcome);

    TemporarySecretSheetModel model_;
    std::function<void(TemporarySecretSheetOutcome)> onFinish_;
    std::map<std::string, TemporarySecretRow*> rows_;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The floating window the sheet lives in, raised and activated when it
// shows. The first of confirmation, cancellation, closing the window and the
// request's timeout decides; the window then closes. Ctrl+V, Ctrl+A and
// Ctrl+M paste, select all and minimise wherever the focus is in it. Main
// thread only.
class TemporarySecretPanelPresenter {
public:
    explicit TemporarySecretPanelPresenter(
        AppInterfaceTextSize::Size textSize = AppInterfaceTextSize::Size::small)
        : textSize_(textSize) {}
    ~TemporarySecretPanelPresenter();
    TemporarySecretPanelPresenter(const TemporarySecretPanelPresenter&) = delete;
    TemporarySecretPanelPresenter& operator=(const TemporarySecretPanelPresenter&) = delete;

    void present(const TemporarySecretPromptRequest& request,
                 std::function<void(TemporarySecretSheetOutcome)> done);
    // Ends the sheet as cancelled, when it is still open.
    void cancel();
    QWidget* panel() const noexcept { return panel_; }
    TemporarySecretSheet* sheet() const noexcept { return sheet_; }

    // Taller for a larger text size; never above 740 nor the screen.
    static int panelHeight(std::size_t rowCount, int availableHeight,
                           AppInterfaceTextSize::Size textSize = AppInterfaceTextSize::Size::small);

private:
    void finish(TemporarySecretSheetOutcome outcome);

    QWidget* panel_ = nullptr;
    TemporarySecretSheet* sheet_ = nullptr;
    QTimer* timeout_ = nullptr;
    std::function<void(TemporarySecretSheetOutcome)> done_;
    AppInterfaceTextSize::Size textSize_;
};

// The temporary-secret prompt of this computer: the sheet, then the login
// password for what was chosen. Asked from the bridge's own threads; the
// sheet lives on the main thread.
class QtTemporarySecretPrompter final : public TemporarySecretPrompting {
public:
    // The panel's size follows the text size in `settings`; small without.
    QtTemporarySecretPrompter(platform::MainExecutor& executor, BiometricAuthenticating& authentication,
                              platform::UserDefaults* settings = nullptr);
    TemporarySecretPromptResult promptTemporarySecret(const TemporarySecretPromptRequest& request,
                                                      const std::function<bool()>& abandoned) override;

    // The prompts on screen now, from the sheet's showing until the result
    // is known, the login password included. Main thread only.
    const std::set<platform::Uuid>& activeApprovalPromptIDs() const noexcept { return activePrompts_; }

private:
    platform::MainExecutor& executor_;
    BiometricAuthenticating& authentication_;
    platform::UserDefaults* settings_;
    std::set<platform::Uuid> activePrompts_;
};

} // namespace quorvel
