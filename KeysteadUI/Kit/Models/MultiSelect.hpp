#pragma once

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quorvel {

enum class BrowseSelectionMove { previous, next, first, last };

// The selection of one browse list: the mode, the selected items, the
// focused row and the fixed end of a Shift range.
template <class ID>
struct MultiSelectState {
    bool isActive = false;
    std::unordered_set<ID> selectedIDs;
    std::optional<ID> focusedID;
    std::optional<ID> anchorID;

    void reset() { *this = MultiSelectState{}; }

    // A click that adds or takes one row: the row becomes the focus and the
    // anchor and flips in or out of the selection, turning the mode on with
    // it when it was off.
    void toggle(const ID& row) {
        focusedID = row;
        anchorID = row;
        if (isActive) {
            if (!selectedIDs.erase(row)) {
                selectedIDs.insert(row);
            }
        } else {
            isActive = true;
            selectedIDs.insert(row);
        }
    }

    // The mode turns on from the row, which becomes the focus and the anchor.
    void startWith(const ID& row) {
        focusedID = row;
        anchorID = row;
        isActive = true;
        selectedIDs.insert(row);
    }

    // Nothing stays selected, focused or anchored; the mode stays as it was.
    void deselectAll() {
        selectedIDs.clear();
        focusedID.reset();
        anchorID.reset();
    }

    // The action scope rule: a row inside an active selection of two or more
    // acts for the whole selection; any other row acts alone.
    bool actsOnSelection(const ID& row) const {
        return isActive && selectedIDs.size() >= 2 && selectedIDs.contains(row);
    }

    // Moves the focus through `ordered` (the rows as shown) and returns the
    // newly focused row; none, with nothing changed, for an empty list.
    // Extending selects the range from the anchor to the target and turns
    // the mode on; a plain move selects the target alone and turns it off.
    std::optional<ID> applyKeyboardMove(BrowseSelectionMove move, bool extending,
                                        const std::vector<ID>& ordered) {
        if (ordered.empty()) {
            return std::nullopt;
        }
        const auto indexOf = [&](const std::optional<ID>& id) -> std::optional<std::size_t> {
            if (!id) {
                return std::nullopt;
            }
            const auto found = std::find(ordered.begin(), ordered.end(), *id);
            if (found == ordered.end()) {
                return std::nullopt;
            }
            return static_cast<std::size_t>(found - ordered.begin());
        };
        auto current = indexOf(focusedID);
        if (!current) {
            const auto selected = std::find_if(ordered.begin(), ordered.end(),
                                               [&](const ID& id) { return selectedIDs.contains(id); });
            if (selected != ordered.end()) {
                current = static_cast<std::size_t>(selected - ordered.begin());
            }
        }
        const std::size_t last = ordered.size() - 1;
        std::size_t target = 0;
        switch (move) {
        case BrowseSelectionMove::next:
            target = current ? std::min(*current + 1, last) : 0;
            break;
        case BrowseSelectionMove::previous:
            target = current ? (*current == 0 ? 0 : *current - 1) : last;
            break;
        case BrowseSelectionMove::first:
            target = 0;
            break;
        case BrowseSelectionMove::last:
            target = last;
            break;
        }
        if (extending) {
            const std::size_t anchor = indexOf(anchorID).value_or(current.value_or(target));
            anchorID = ordered[anchor];
            selectedIDs.clear();
            for (std::size_t index = std::min(anchor, target); index <= std::max(anchor, target); ++index) {
                selectedIDs.insert(ordered[index]);
            }
            isActive = true;
        } else {
            anchorID = ordered[target];
            selectedIDs = {ordered[target]};
            isActive = false;
        }
        focusedID = ordered[target];
        return focusedID;
    }

    friend bool operator==(const MultiSelectState&, const MultiSelectState&) = default;
};

// What a pending delete confirmation applies to.
template <class ID>
struct DeleteTarget {
    struct Single {
        ID id;
        friend bool operator==(const Single&, const Single&) = default;
    };
    struct Selected {
        std::unordered_set<ID> ids;
        friend bool operator==(const Selected&, const Selected&) = default;
    };
    std::variant<Single, Selected> value;

    static DeleteTarget single(ID id) { return {Single{std::move(id)}}; }
    static DeleteTarget selected(std::unordered_set<ID> ids) { return {Selected{std::move(ids)}}; }
    // By the action scope rule for a delete asked on `row`.
    static DeleteTarget forRow(const MultiSelectState<ID>& state, const ID& row) {
        return state.actsOnSelection(row) ? selected(state.selectedIDs) : single(row);
    }

    friend bool operator==(const DeleteTarget&, const DeleteTarget&) = default;
};

// An arrow key press as a browse list reads it.
enum class SelectionKey { up, down, other };

struct SelectionKeyModifiers {
    bool shift = false;
    // Command on the platform the lists were drawn for: Ctrl here.
    bool command = false;
    // Alt and Meta here.
    bool option = false;
    bool control = false;
};

struct SelectionKeyMove {
    BrowseSelectionMove move;
    bool extend;
    friend bool operator==(const SelectionKeyMove&, const SelectionKeyMove&) = default;
};

// Up and down move, Shift extends, Command jumps to the ends; Option or
// Control leave the press to the platform, as every other key.
std::optional<SelectionKeyMove> selectionKeyMove(SelectionKey key, SelectionKeyModifiers modifiers) noexcept;

} // namespace quorvel
