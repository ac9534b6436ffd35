/*
 * Turns environment tag lists into display text, chips and menus, and edits them from typed text
 * or menu picks. Text and lists pass through VaultEnvironmentTags, so parsing, the chips, the
 * picker and the naming sheet share one normal form. The picker holds no copy of the bound tags:
 * it reads the list through one callback, works out a whole new list and hands that to the other.
 * Only the half-typed new tag and its open flag live in the picker.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultEnvironmentEditing.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

namespace {

std::string joined(const std::vector<std::string>& tags) {
    std::string text;
    for (const auto& tag : tags) {
        text += (text.empty() ? "" : ", ") + tag;
    }
    return text;
}

} // namespace

namespace VaultEnvironmentEditorState {

std::vector<std::string> environments(std::string_view text) {
    std::vector<std::string> pieces;
    while (true) {
        const auto comma = text.find(',');
        // Without a comma left, find gives npos and substr takes the whole rest, so the last piece
        // is added before the loop ends. "Dev,Prod" gives "Dev" then "Prod"; an empty text still
        // gives one empty piece.
        pieces.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    auto tags = VaultEnvironmentTags::normalized(pieces);
    if (VaultEnvironmentTags::containsAll(tags)) {
        return {std::string(VaultEnvironmentTags::allTag)};
    }
    return tags;
}

std::string textAfterListChange(const std::string& text, const std::vector<std::string>& bound) {
    // The comparison is on parsed tags, not characters, so spacing typed around a comma survives
    // the list change that the typing itself caused. Order counts: the same tags in another order
    // replace the text.
    return environments(text) == bound ? text : joined(bound);
}

} // namespace VaultEnvironmentEditorState

VaultEnvironmentRowChipsContent::VaultEnvironmentRowChipsContent(
    const std::vector<std::string>& environments) {
    const auto tags = VaultEnvironmentTags::normalized(environments);
    const auto display = tags.empty() ? std::vector<std::string>{"Default"} : tags;
    for (std::size_t index = 0; index < display.size() && index < 2; ++index) {
        chips.push_back(display[index]);
    }
    if (tags.size() >= 3) {
        counter = "+" + std::to_string(tags.size() - 2);
    }
    helpText = joined(display) + "\n" + std::string(VaultEnvironmentEditorState::policyText);
}

EnvironmentTagPickerModel::EnvironmentTagPickerModel(
    std::string label, std::optional<std::string> accessibilityName, bool compact,
    std::function<std::vector<std::string>()> environments,
    std::function<void(std::vector<std::string>)> setEnvironments,
    std::vector<std::string> availableEnvironments)
    : label_(std::move(label)), accessibilityName_(accessibilityName.value_or(label_)), compact_(compact),
      environments_(std::move(environments)), setEnvironments_(std::move(setEnvironments)),
      available_(std::move(availableEnvironments)) {}

std::string EnvironmentTagPickerModel::summaryText() const {
    const auto bound = environments_();
    return bound.empty() ? "Default environment" : joined(bound);
}

std::vector<std::string> EnvironmentTagPickerModel::menuTags() const {
    auto all = available_;
    const auto bound = environments_();
    // Bound tags join the offered ones so that a tag the screen doesn't offer can still be
    // unticked.
    all.insert(all.end(), bound.begin(), bound.end());
    return VaultEnvironmentTags::namedTags(all);
}

MenuContent EnvironmentTagPickerModel::menu() {
    MenuContent menu;
    // The actions capture this, so the picker must outlive the menu and stay at the same address.
    // An empty list stands for the default environment.
    menu.push_back(MenuEntry::button("Default environment", "", [this] { setEnvironments_({}); }));
    menu.push_back(MenuEntry::button(
        "All environments", "", [this] { setEnvironments_({std::string(VaultEnvironmentTags::allTag)}); }));
    menu.push_back(MenuEntry::separator());
    const auto bound = environments_();
    for (const auto& tag : menuTags()) {
        menu.push_back(
            MenuEntry::button(tag, VaultEnvironmentTags::contains(tag, bound) ? "checkmark" : "shippingbox",
                              [this, tag] { toggle(tag); }));
    }
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::button("New environment…", "", [this] { beginAdding(); }));
    return menu;
}

void EnvironmentTagPickerModel::toggle(const std::string& tag) {
    const auto current = environments_();
    const auto mutation = VaultEnvironmentTags::contains(tag, current)
                              ? VaultEnvironmentBulkMutation::remove(tag)
                              : VaultEnvironmentBulkMutation::add(tag);
    setEnvironments_(VaultEnvironmentTags::apply(mutation, current));
}

bool EnvironmentTagPickerModel::canCommit() const {
    return !platform::text::trimWhitespace(newEnvironment_).empty();
}

void EnvironmentTagPickerModel::commit() {
    const auto tags = VaultEnvironmentTags::normalized({newEnvironment_});
    if (tags.empty()) {
        return;
    }
    // Adds to the list as it is now, keeping the other bound tags subject to the rules of apply.
    // The blank case above returns early, leaving the entry open.
    setEnvironments_(
        VaultEnvironmentTags::apply(VaultEnvironmentBulkMutation::add(tags.front()), environments_()));
    addingEnvironment_ = false;
    newEnvironment_.clear();
}

void EnvironmentTagPickerModel::cancel() {
    // Unlike closeEntry, this also discards the typed text.
    addingEnvironment_ = false;
    newEnvironment_.clear();
}

std::string CreateEnvironmentTagSheetModel::title() const {
    return intent == VaultEnvironmentBulkCreateIntent::replace ? "New Environment" : "Add Environment";
}

std::string CreateEnvironmentTagSheetModel::confirmTitle() const {
    return intent == VaultEnvironmentBulkCreateIntent::replace ? "Set Environment" : "Add Environment";
}

std::optional<std::string> CreateEnvironmentTagSheetModel::normalizedName() const {
    const auto tags = VaultEnvironmentTags::normalized({name});
    if (tags.empty()) {
        return std::nullopt;
    }
    return tags.front();
}

} // namespace quorvel
