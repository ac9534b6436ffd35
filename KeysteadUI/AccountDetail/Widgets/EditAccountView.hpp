#pragma once

#include "KeysteadUI/AccountDetail/Models/EditAccountForm.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"

#include <functional>

class QCheckBox;
class QLineEdit;
class QMessageBox;

namespace quorvel {

// The sheet that changes one OTP account: it validates the fields, hands the
// changed account to `onSave` and closes; storing it is the opener's.
class EditAccountView final : public KitSheet {
public:
    EditAccountView(const Account& account, std::function<void(const Account&)> onSave, QWidget* parent);

    const EditAccountForm& form() const noexcept { return form_; }
    QLineEdit* field(const std::string& label) const;
    QCheckBox* cliToggle() const noexcept { return cli_; }
    // The validation alert while it shows.
    QMessageBox* alert() const noexcept { return alert_; }
    void validateAndSave();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void readFields();
    void refreshSaveButton();

    EditAccountForm form_;
    std::function<void(const Account&)> onSave_;
    std::vector<std::pair<std::string, QLineEdit*>> fields_;
    QCheckBox* watch_ = nullptr;
    QCheckBox* cli_ = nullptr;
    QMessageBox* alert_ = nullptr;
};

} // namespace quorvel
