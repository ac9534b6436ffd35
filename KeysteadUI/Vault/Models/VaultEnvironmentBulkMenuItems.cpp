/*
 * Summarises the environment tags of a selection of items and builds the menu that changes them
 * together. The constructor stores one normalised tag list per item and gathers the names to
 * offer; the coverage methods count over those lists, and content() uses the counts to pick
 * images, accessibility texts and which entries appear. Building the menu changes nothing: a tag
 * entry, when chosen, hands a mutation or a create intent to a callback copied into it. The folder
 * helpers at the end stand apart and build on one another: path to components, components to
 * workspace badge, badges to the set of roots.
 */
#include "KeysteadUI/Vault/Models/VaultEnvironmentBulkMenuItems.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

using Coverage = VaultEnvironmentBulkSelection::Coverage;

// Counts the items whose tag list passes the test. The total is itemCount while the matches come
// from itemEnvironments, so the two must stay in step; the constructor sees to that, but both are
// public fields, and code that fills them by hand has to do the same.
Coverage counted(const VaultEnvironmentBulkSelection& selection,
                 const std::function<bool(const std::vector<std::string>&)>& test) {
    Coverage coverage;
    coverage.total = selection.itemCount;
    coverage.matching =
        std::count_if(selection.itemEnvironments.begin(), selection.itemEnvironments.end(), test);
    // Zero is tested before the total, so an empty selection (0 of 0) reads as none rather than
    // all. With 5 items, 2 matches give partial and 5 give all.
    if (coverage.matching == 0) {
        coverage.kind = Coverage::Kind::none;
    } else if (coverage.matching == selection.itemCount) {
        coverage.kind = Coverage::Kind::all;
    } else {
        coverage.kind = Coverage::Kind::partial;
    }
    return coverage;
}

// Serves the add and remove menus, where a partly carried tag has its own image. The set menu
// picks between checkmark and box itself, because there a partial match does not count as the
// current state.
std::string coverageImage(const Coverage& coverage) {
    switch (coverage.kind) {
    case Coverage::Kind::all:
        return "checkmark";
    case Coverage::Kind::partial:
        return "minus.circle";
    case Coverage::Kind::none:
        break;
    }
    return "shippingbox";
}

// The title stays the bare tag; how much of the selection carries it goes into the accessibility
// value, so a screen reader gets more than the image.
MenuEntry tagEntry(std::string title, std::string image, const Coverage& coverage,
                   std::function<void()> action, bool enabled = true) {
    auto entry = MenuEntry::button(std::move(title), std::move(image), std::move(action), enabled);
    entry.accessibilityValue = coverage.accessibilityText();
    return entry;
}

} // namespace

std::string Coverage::accessibilityText() const {
    switch (kind) {
    case Kind::all:
        return "All selected items";
    case Kind::none:
        return "None of the selected items";
    case Kind::partial:
        break;
    }
    return std::to_string(matching) + " of " + std::to_string(total) + " selected items";
}

VaultEnvironmentBulkSelection::VaultEnvironmentBulkSelection(
    const std::vector<std::vector<std::string>>& selectedTags, const std::vector<std::string>& knownTags)
    : itemCount(static_cast<std::int64_t>(selectedTags.size())) {
    // The items' own tags join the known ones, so a tag that an item carries but knownTags lacks
    // can still be offered for setting, adding and removing.
    std::vector<std::string> offered = knownTags;
    for (const auto& tags : selectedTags) {
        // An untagged item still pushes its empty list. That keeps the list as long as itemCount
        // and is what defaultCoverage counts.
        itemEnvironments.push_back(VaultEnvironmentTags::normalizedForStorage(tags));
        offered.insert(offered.end(), itemEnvironments.back().begin(), itemEnvironments.back().end());
    }
    availableNamedTags = VaultEnvironmentTags::namedTags(offered);
}

Coverage VaultEnvironmentBulkSelection::defaultCoverage() const {
    return counted(*this, [](const std::vector<std::string>& tags) { return tags.empty(); });
}

Coverage VaultEnvironmentBulkSelection::allCoverage() const {
    return counted(
        *this, [](const std::vector<std::string>& tags) { return VaultEnvironmentTags::containsAll(tags); });
}

Coverage VaultEnvironmentBulkSelection::coverage(std::string_view tag) const {
    return counted(*this, [tag](const std::vector<std::string>& tags) {
        return VaultEnvironmentTags::contains(tag, tags);
    });
}

// Stricter than full coverage: two items that both carry dev and prod are uniform, but the size
// test makes this false for either tag.
bool VaultEnvironmentBulkSelection::isExactly(std::string_view tag) const {
    // Without this return, front() below would be called on an empty vector.
    if (itemEnvironments.empty()) {
        return false;
    }
    const auto& first = itemEnvironments.front();
    const bool uniform = std::all_of(itemEnvironments.begin(), itemEnvironments.end(), [&](const auto& tags) {
        return VaultEnvironmentTags::areEquivalent(tags, first);
    });
    return uniform && first.size() == 1 && VaultEnvironmentTags::contains(tag, first);
}

std::string VaultEnvironmentBulkSelection::summaryText() const {
    if (itemCount < 1) {
        return "No items selected";
    }
    // A selection with a count but no lists skips this block, which needs a first element, and
    // ends as mixed.
    if (!itemEnvironments.empty()) {
        const auto& first = itemEnvironments.front();
        const bool uniform =
            std::all_of(itemEnvironments.begin(), itemEnvironments.end(),
                        [&](const auto& tags) { return VaultEnvironmentTags::areEquivalent(tags, first); });
        if (uniform) {
            const auto stored = VaultEnvironmentTags::normalizedForStorage(first);
            if (stored.empty()) {
                return "Default environment";
            }
            std::string joined;
            for (const auto& tag : stored) {
                // The separator is added once there is text before it, so dev and prod give "dev,
                // prod" and a lone tag stands bare.
                joined += (joined.empty() ? "" : ", ") + tag;
            }
            return joined;
        }
    }
    return "Mixed environments";
}

// Here and in mutationForTag the test is for replace alone, so a further intent added to the enum
// would be taken as add without any compiler warning.
std::string_view rawValue(VaultEnvironmentBulkCreateIntent intent) noexcept {
    return intent == VaultEnvironmentBulkCreateIntent::replace ? "replace" : "add";
}

VaultEnvironmentBulkMutation mutationForTag(VaultEnvironmentBulkCreateIntent intent, const std::string& tag) {
    return intent == VaultEnvironmentBulkCreateIntent::replace
               ? VaultEnvironmentBulkMutation::replaceWith(tag)
               : VaultEnvironmentBulkMutation::add(tag);
}

MenuContent VaultEnvironmentBulkMenuItems::content() const {
    // The callback is copied into the action, so a menu entry keeps working after this struct is
    // gone. An empty callback makes the entry do nothing instead of throwing
    // std::bad_function_call.
    const auto mutate = [onMutate = onMutate](VaultEnvironmentBulkMutation mutation) {
        return [onMutate, mutation = std::move(mutation)] {
            if (onMutate) {
                onMutate(mutation);
            }
        };
    };
    const auto create = [onCreate = onCreate](VaultEnvironmentBulkCreateIntent intent) {
        return [onCreate, intent] {
            if (onCreate) {
                onCreate(intent);
            }
        };
    };
    MenuContent menu;
    auto header = MenuEntry::section(selection.summaryText());
    header.accessibilityLabel = "Current environments";
    header.accessibilityValue = header.title;
    menu.push_back(std::move(header));

    const auto defaults = selection.defaultCoverage();
    const auto everywhere = selection.allCoverage();
    std::vector<MenuEntry> set;
    // The default environment is stored as no tags, so choosing it replaces the lists with an
    // empty one.
    set.push_back(tagEntry("Default environment",
                           defaults.kind == Coverage::Kind::all ? "checkmark" : "shippingbox", defaults,
                           mutate(VaultEnvironmentBulkMutation::replace({}))));
    set.push_back(
        tagEntry("All", everywhere.kind == Coverage::Kind::all ? "checkmark" : "shippingbox", everywhere,
                 mutate(VaultEnvironmentBulkMutation::replace({std::string(VaultEnvironmentTags::allTag)}))));
    // A separator follows the named tags in any case; without this test two would stand together
    // when there are none.
    if (!selection.availableNamedTags.empty()) {
        set.push_back(MenuEntry::separator());
    }
    // Choosing a tag here replaces the others, so the checkmark asks isExactly, not coverage. An
    // item with dev and prod shows neither checked, though the accessibility value still reports
    // the coverage of each.
    for (const auto& tag : selection.availableNamedTags) {
        set.push_back(tagEntry(tag, selection.isExactly(tag) ? "checkmark" : "shippingbox",
                               selection.coverage(tag),
                               mutate(VaultEnvironmentBulkMutation::replaceWith(tag))));
    }
    set.push_back(MenuEntry::separator());
    set.push_back(
        MenuEntry::button("New Environment…", "plus", create(VaultEnvironmentBulkCreateIntent::replace)));
    auto setMenu = MenuEntry::submenu("Set All Selected To", "", std::move(set));
    setMenu.accessibilityLabel = "Set all selected items to an environment";
    menu.push_back(std::move(setMenu));

    std::vector<MenuEntry> add;
    // A tag that all items carry stays listed but disabled, since adding it again would change
    // nothing.
    for (const auto& tag : selection.availableNamedTags) {
        const auto coverage = selection.coverage(tag);
        add.push_back(tagEntry(tag, coverageImage(coverage), coverage,
                               mutate(VaultEnvironmentBulkMutation::add(tag)),
                               coverage.kind != Coverage::Kind::all));
    }
    if (!selection.availableNamedTags.empty()) {
        add.push_back(MenuEntry::separator());
    }
    add.push_back(
        MenuEntry::button("New Environment…", "plus", create(VaultEnvironmentBulkCreateIntent::add)));
    auto addMenu = MenuEntry::submenu("Add Tag", "", std::move(add));
    addMenu.accessibilityLabel = "Add an environment tag to selected items";
    menu.push_back(std::move(addMenu));

    // When no item has a tag the whole submenu is left out, so it is never shown empty for want of
    // anything to remove.
    const bool anyTagged = std::any_of(selection.itemEnvironments.begin(), selection.itemEnvironments.end(),
                                       [](const auto& tags) { return !tags.empty(); });
    if (anyTagged) {
        std::vector<MenuEntry> remove;
        if (everywhere.kind != Coverage::Kind::none) {
            remove.push_back(tagEntry(
                "All", coverageImage(everywhere), everywhere,
                mutate(VaultEnvironmentBulkMutation::remove(std::string(VaultEnvironmentTags::allTag)))));
        }
        for (const auto& tag : selection.availableNamedTags) {
            const auto coverage = selection.coverage(tag);
            // Known tags that no selected item carries are skipped, unlike in the other two
            // submenus.
            if (coverage.kind != Coverage::Kind::none) {
                remove.push_back(tagEntry(tag, coverageImage(coverage), coverage,
                                          mutate(VaultEnvironmentBulkMutation::remove(tag))));
            }
        }
        auto removeMenu = MenuEntry::submenu("Remove Tag", "", std::move(remove));
        removeMenu.accessibilityLabel = "Remove an environment tag from selected items";
        menu.push_back(std::move(removeMenu));
    }
    return menu;
}

std::vector<std::string> vaultFolderPathComponents(const std::optional<std::string>& path) {
    std::vector<std::string> components;
    if (!path) {
        return components;
    }
    std::string_view rest = *path;
    while (true) {
        const auto slash = rest.find('/');
        // At the last piece slash is npos, and substr then takes all that remains; the piece is
        // stored before the loop ends. For " a //b/ " the pieces are "a", "", "b" and "", which
        // leaves a and b.
        auto piece = platform::text::trimWhitespace(rest.substr(0, slash));
        if (!piece.empty()) {
            components.push_back(std::move(piece));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return components;
}

std::optional<std::string> workspaceFolderBadgeText(const std::optional<std::string>& path) {
    const auto components = vaultFolderPathComponents(path);
    // The first component must match exactly, case included. "Workspaces/alpha/keys" gives
    // "Workspaces/alpha"; "Workspaces" alone has one component and gives none.
    if (components.size() < 2 || components[0] != "Workspaces") {
        return std::nullopt;
    }
    return "Workspaces/" + components[1];
}

std::set<std::string> workspaceFolderRoots(const std::vector<std::optional<std::string>>& paths) {
    std::set<std::string> roots;
    for (const auto& path : paths) {
        auto badge = workspaceFolderBadgeText(path);
        if (!badge) {
            // A single path outside a workspace discards the roots gathered so far. An empty
            // result therefore means either that or no paths at all.
            return {};
        }
        roots.insert(std::move(*badge));
    }
    return roots;
}

} // namespace quorvel
