/*
 * Maps an arrow key and its modifiers to a selection move: Command with Shift and Up gives `first`
 * with extend set.
 */
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"

namespace quorvel {

std::optional<SelectionKeyMove> selectionKeyMove(SelectionKey key, SelectionKeyModifiers modifiers) noexcept {
    if (key == SelectionKey::other || modifiers.option || modifiers.control) {
        return std::nullopt;
    }
    // The guard has removed `other`, so anything not up is down.
    const bool up = key == SelectionKey::up;
    if (modifiers.command) {
        return SelectionKeyMove{up ? BrowseSelectionMove::first : BrowseSelectionMove::last, modifiers.shift};
    }
    return SelectionKeyMove{up ? BrowseSelectionMove::previous : BrowseSelectionMove::next, modifiers.shift};
}

} // namespace quorvel
