#pragma once

#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemCommands.hpp"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

// Lets the user pick a type and an action for a request and copy the
// command line it gives; it closes on Copy or Cancel and reports nothing.
class CommandGeneratorSheet final : public QDialog {
public:
    // Without a clipboard the sheet copies to the desktop's.
    CommandGeneratorSheet(QuorvelCommandGeneratorRequest request, ClipboardWriting* clipboard,
                          QWidget* parent);
    ~CommandGeneratorSheet() override;

    static constexpr int sheetWidth = 520;

    const std::vector<QuorvelCommandItemType>& itemTypes() const noexcept { return itemTypes_; }
    const QuorvelCommandScope& scope() const noexcept { return scope_; }
    QuorvelCommandItemType selectedType() const noexcept { return selectedType_; }
    QuorvelCommandAction selectedAction() const noexcept { return selectedAction_; }
    std::vector<QuorvelCommandAction> offeredActions() const;
    std::string commandText() const;

    void selectType(QuorvelCommandItemType type);
    void selectAction(QuorvelCommandAction action);
    void copyCommand();

    // Absent when the request offers one type.
    KitSegmentedPicker* typePicker() const noexcept { return typePicker_; }
    KitSegmentedPicker* actionPicker() const noexcept { return actionPicker_; }
    QLabel* preview() const noexcept { return preview_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }

private:
    void rebuildActionPicker();
    void refresh();

    QuorvelCommandGeneratorRequest request_;
    std::unique_ptr<ClipboardWriting> ownClipboard_;
    ClipboardWriting& clipboard_;
    std::vector<QuorvelCommandItemType> itemTypes_;
    QuorvelCommandScope scope_;
    QuorvelCommandItemType selectedType_;
    QuorvelCommandAction selectedAction_ = QuorvelCommandAction::list;
    QVBoxLayout* pickers_ = nullptr;
    KitSegmentedPicker* typePicker_ = nullptr;
    QPointer<KitSegmentedPicker> actionPicker_;
    QLabel* preview_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The presenters' form: a fresh sheet on the desktop's clipboard, reaching
// every machine's copy of an item collected on another machine.
QDialog* commandGeneratorSheet(const QuorvelCommandGeneratorRequest& request, QWidget* window);

} // namespace quorvel
