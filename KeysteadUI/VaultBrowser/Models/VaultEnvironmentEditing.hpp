#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Vault/Models/VaultEnvironmentBulkMenuItems.hpp"
#include "KeysteadUI/Vault/Models/VaultRowData.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The explanation of environment tags, repeated by every view that shows
// or edits them.
namespace VaultEnvironmentEditorState {

inline constexpr std::string_view policyText =
    "Default: items with no environment tag, available only when no named environment is active. All: "
    "available in Default and every named environment. Named, such as Production: available only while it is "
    "active.";

// The tags a comma-separated text names: normalised, the catch-all
// swallowing the rest.
std::vector<std::string> environments(std::string_view text);

// What the editor's field shows once the bound list became `bound`: the
// text as typed while it still reads as that list, else the list's
// canonical form.
std::string textAfterListChange(const std::string& text, const std::vector<std::string>& bound);

} // namespace VaultEnvironmentEditorState

// What a row's environment chips show: at most two chips and a counter of
// the rest, and the tooltip.
struct VaultEnvironmentRowChipsContent {
    std::vector<std::string> chips;
    // "+3"; none below three tags.
    std::optional<std::string> counter;
    std::string helpText;

    explicit VaultEnvironmentRowChipsContent(const std::vector<std::string>& environments);
};

// The compact picker of one item's tags, as the import review and the
// workspace forms embed it. The tags belong to the embedding screen; the
// picker reads and writes them through the two callbacks.
class EnvironmentTagPickerModel {
public:
    EnvironmentTagPickerModel(std::string label, std::optional<std::string> accessibilityName, bool compact,
                              std::function<std::vector<std::string>()> environments,
                              std::function<void(std::vector<std::string>)> setEnvironments,
                              std::vector<std::string> availableEnvironments);

    const std::string& label() const noexcept { return label_; }
    const std::string& accessibilityName() const noexcept { return accessibilityName_; }
    bool compact() const noexcept { return compact_; }
    void setAvailableEnvironments(std::vector<std::string> tags) { available_ = std::move(tags); }

    // "Default environment", or the bound tags as they are stored.
    std::string summaryText() const;
    // The named tags offered: the screen's ones and the bound ones.
    std::vector<std::string> menuTags() const;
    MenuContent menu();

    void toggle(const std::string& tag);

    // The inline entry of a new tag.
    bool isAddingEnvironment() const noexcept { return addingEnvironment_; }
    const std::string& newEnvironment() const noexcept { return newEnvironment_; }
    void beginAdding() { addingEnvironment_ = true; }
    void setNewEnvironment(std::string text) { newEnvironment_ = std::move(text); }
    bool canCommit() const;
    // Adds the typed tag and closes the entry; a blank text changes nothing.
    void commit();
    void cancel();
    // The popover closed from outside: the typed text stays.
    void closeEntry() { addingEnvironment_ = false; }

private:
    std::string label_;
    std::string accessibilityName_;
    bool compact_;
    std::function<std::vector<std::string>()> environments_;
    std::function<void(std::vector<std::string>)> setEnvironments_;
    std::vector<std::string> available_;
    bool addingEnvironment_ = false;
    std::string newEnvironment_;
};

// The sheet that names one new tag for the selection.
struct CreateEnvironmentTagSheetModel {
    VaultEnvironmentBulkCreateIntent intent = VaultEnvironmentBulkCreateIntent::replace;
    std::string name;

    std::string title() const;
    std::string confirmTitle() const;
    static constexpr const char* cardTitle = "Environment Name";
    static constexpr const char* placeholder = "e.g. Staging";
    static constexpr const char* fieldAccessibilityLabel = "New environment name";
    // The typed name normalised; none for a blank one.
    std::optional<std::string> normalizedName() const;
};

} // namespace quorvel
