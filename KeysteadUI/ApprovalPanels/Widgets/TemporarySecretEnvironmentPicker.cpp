/*
 * Lets a person choose environment tags for one secret through a checkable menu and a field for
 * typing a new name. The picker holds no decision of its own: a click or a typed name becomes a
 * proposed tag list handed to the callback, and the shown state changes when the owner calls
 * present with the result. Menu actions are cached by tag and put back into the menu when the
 * offered list changes.
 */
#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretEnvironmentPicker.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

namespace quorvel {

namespace {

const std::string allTag(VaultEnvironmentTags::allTag);

} // namespace

TemporarySecretEnvironmentPicker::TemporarySecretEnvironmentPicker(
    const std::string& accessibleName, std::function<void(std::vector<std::string>)> chose, QWidget* parent)
    : QWidget(parent), chose_(std::move(chose)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new KitMenuPicker(this);
    button_->setAccessibleName(QString::fromStdString(accessibleName));
    button_->setToolTip("Environment");
    // The menu is a window of its own; it holds actions only, so that no
    // widget of the row hangs off a top-level window other than the sheet's.
    menu_ = new QMenu(button_);
    button_->setMenu(menu_);
    layout->addWidget(button_);
    newEnvironment_ = new KitTextField(this);
    newEnvironment_->setPlaceholderText("New environment");
    newEnvironment_->setAccessibleName(QString::fromStdString(accessibleName + " name"));
    layout->addWidget(newEnvironment_);
    // The field is emptied whether or not the name is used; a blank name or one that is already
    // selected proposes nothing.
    QObject::connect(newEnvironment_, &QLineEdit::returnPressed, this, [this] {
        const auto typed = platform::text::trimWhitespace(newEnvironment_->text().toStdString());
        newEnvironment_->clear();
        if (!typed.empty() && !VaultEnvironmentTags::contains(typed, selected_)) {
            toggle(typed, true);
        }
    });
    present({}, {});
}

// Creates the action on first request and returns the same one afterwards. The picker is its
// parent, so taking it out of the menu does not destroy it.
QAction* TemporarySecretEnvironmentPicker::entry(const std::string& tag) {
    auto& action = entries_[tag];
    if (action == nullptr) {
        action = new QAction(QString::fromStdString(tag), this);
        action->setCheckable(true);
        QObject::connect(action, &QAction::triggered, this, [this, tag](bool on) { toggle(tag, on); });
    }
    return action;
}

void TemporarySecretEnvironmentPicker::present(const std::vector<std::string>& offered,
                                               const std::vector<std::string>& selected) {
    selected_ = selected;
    // The first call comes from the constructor with empty lists, which equal the initial
    // offered_; the check for empty entries_ is what gets "All" into the menu then.
    if (entries_.empty() || offered != offered_) {
        offered_ = offered;
        for (auto* each : menu_->actions()) {
            menu_->removeAction(each);
        }
        menu_->addAction(entry(allTag));
        menu_->addSeparator();
        for (const auto& tag : offered_) {
            menu_->addAction(entry(tag));
        }
    }
    // setChecked does not emit triggered, so this does not come back as a new proposal. It also
    // undoes the check mark Qt flipped on a click if the owner did not accept it.
    for (const auto& [tag, action] : entries_) {
        action->setChecked(VaultEnvironmentTags::contains(tag, selected_));
    }
    std::string shown;
    for (const auto& tag : VaultEnvironmentTags::normalized(selected_)) {
        shown += (shown.empty() ? "" : ", ") + tag;
    }
    button_->setText(QString::fromStdString(shown.empty() ? "Environment" : "Environment: " + shown));
}

QAction* TemporarySecretEnvironmentPicker::choice(const std::string& tag) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& each) {
        return VaultEnvironmentTags::contains(tag, {each.first});
    });
    // Entries outlive their place in the menu, so a cached tag that is no longer offered has to be
    // ruled out here.
    if (found == entries_.end() || !menu_->actions().contains(found->second)) {
        return nullptr;
    }
    return found->second;
}

// Works on a copy and leaves selected_ alone. With dev selected, switching prod on proposes dev,
// prod; matching tags are erased first, so adding one twice leaves a single copy at the end.
void TemporarySecretEnvironmentPicker::toggle(const std::string& tag, bool on) {
    std::vector<std::string> tags = selected_;
    std::erase_if(tags, [&](const std::string& each) { return VaultEnvironmentTags::contains(each, {tag}); });
    if (on) {
        tags.push_back(tag);
    }
    chose_(std::move(tags));
}

} // namespace quorvel
