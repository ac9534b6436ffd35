#pragma once

#include "KeysteadUI/ApprovalPanels/Models/ApprovalPresenting.hpp"
#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetModel.hpp"
#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetView.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"

#include "KeysteadBridge/TemporarySecrets/TemporarySecretPrompt.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QAbstractButton>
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
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class KitSegmentedPicker;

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

// One candidate of a row's vault item picker: a button over the whole row
// (name above folder, a check mark when picked). Up and Down move to the
// neighbouring candidate, Space or Return picks it.
class TemporarySecretItemButton final : public QAbstractButton {
public:
    TemporarySecretItemButton(const TemporarySecretExistingItem& item, bool selected,
                              std::function<void(bool)> hovered, QWidget* parent = nullptr);
    const platform::Uuid& itemID() const noexcept { return id_; }
    bool isSelectedItem() const noexcept { return selected_; }
    void setHighlighted(bool highlighted);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    platform::Uuid id_;
    QString name_;
    QString folder_;
    bool selected_ = false;
    bool highlighted_ = false;
    std::function<void(bool)> hovered_;
};

// The vault items a row may take instead of a typed value: a search field,
// a folder filter when the items lie in two folders or more, pages of five
// with "Show more", and "Clear filters" when nothing matches. Its search,
// filter and page size are the sheet's, so they outlive a switch of source.
class TemporarySecretItemPicker final : public QWidget {
public:
    TemporarySecretItemPicker(TemporarySecretSheetModel& model, TemporarySecretSheetView& view,
                              const TemporarySecretPromptRow& row, std::function<void()> changed,
                              QWidget* parent = nullptr);

    QLineEdit* search() const noexcept { return search_; }
    // Null while the items lie in fewer than two folders.
    QToolButton* folderMenu() const noexcept { return folderMenu_; }
    // The candidates drawn now, the pinned selection first.
    const std::vector<TemporarySecretItemButton*>& itemButtons() const noexcept { return buttons_; }
    TemporarySecretItemButton* itemButton(const platform::Uuid& id) const;
    QLabel* showing() const noexcept { return showing_; }
    QPushButton* showMore() const noexcept { return showMore_; }
    QLabel* nothingMatches() const noexcept { return nothing_; }
    QPushButton* clearFilters() const noexcept { return clear_; }
    // Draws the picker anew from the sheet's state and the model.
    void refresh();
    void select(const platform::Uuid& id);

private:
    TemporarySecretSheetModel& model_;
    TemporarySecretSheetView& view_;
    TemporarySecretPromptRow row_;
    std::function<void()> changed_;
    QLineEdit* search_ = nullptr;
    QToolButton* folderMenu_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<TemporarySecretItemButton*> buttons_;
    QWidget* more_ = nullptr;
    QLabel* showing_ = nullptr;
    QPushButton* showMore_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* nothing_ = nullptr;
    QPushButton* clear_ = nullptr;
};

// One requested variable: where its value comes from, the value (and
// username of a login) typed, or the vault item picked.
class TemporarySecretRow final : public QWidget {
public:
    // `confirm` is the sheet's confirmation, for Return in the last field.
    TemporarySecretRow(TemporarySecretSheetModel& model, TemporarySecretSheetView& view,
                       const TemporarySecretPromptRow& row, std::function<void()> changed,
                       std::function<void(const std::optional<std::string>&)> focus,
                       std::function<void()> confirm, QWidget* parent = nullptr);

    // "New value" or "From vault"; none when the vault offers no item.
    KitSegmentedPicker* source() const noexcept { return source_; }
    QLineEdit* value() const noexcept { return value_; }
    QLineEdit* username() const noexcept { return username_; }
    TemporarySecretItemPicker* picker() const noexcept { return picker_; }
    // The environment tags a new value is stored with.
    TemporarySecretEnvironmentPicker* environments() const noexcept { return environments_; }
    QLabel* warning() const noexcept { return warning_; }
    // The field a focus key names on this row; null for another key.
    QWidget* field(const std::string& key) const;
    void refresh();

private:
    TemporarySecretSheetModel& model_;
    TemporarySecretPromptRow row_;
    KitSegmentedPicker* source_ = nullptr;
    QWidget* entry_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLineEdit* username_ = nullptr;
    TemporarySecretItemPicker* picker_ = nullptr;
    TemporarySecretEnvironmentPicker* environments_ = nullptr;
    QWidget* warningLine_ = nullptr;
    QLabel* warning_ = nullptr;
};

// The sheet: who asks and why, a row per variable, where the secrets will
// live and for how long, and Cancel / the confirm button. Typed text is
// emptied from the fields and the model once it finishes.
class TemporarySecretSheet final : public QWidget {
public:
    TemporarySecretSheet(TemporarySecretPromptRequest request,
                         std::function<void(TemporarySecretSheetOutcome)> onFinish,
                         QWidget* parent = nullptr);

    TemporarySecretSheetModel& model() noexcept { return model_; }
    TemporarySecretSheetView& view() noexcept { return view_; }
    TemporarySecretRow* row(const std::string& envName) const;
    QPushButton* confirmButton() const noexcept { return confirm_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QLabel* lifecycleNote() const noexcept { return lifecycle_; }
    // The focus key of the field that has the keyboard; none elsewhere.
    std::optional<std::string> focusedRow() const;
    void setFocusedRow(const std::optional<std::string>& key);
    // Finishes with the choices when the model can submit; nothing else.
    void confirm();
    // Empties the fields and the model, however the sheet ends.
    void forgetTypedText();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeFooter();
    void refresh();
    void finish(TemporarySecretSheetOutcome outcome);

    TemporarySecretSheetModel model_;
    TemporarySecretSheetView view_;
    std::function<void(TemporarySecretSheetOutcome)> onFinish_;
    std::map<std::string, TemporarySecretRow*> rows_;
    QLabel* lifecycle_ = nullptr;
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
