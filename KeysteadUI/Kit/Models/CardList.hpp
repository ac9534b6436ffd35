#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// A small coloured label on a card ("Active", "Expires in 3 days").
struct CardBadge {
    std::string text;
    ColorToken color = ColorToken::textSecondary;
    // Read out instead of the text when set.
    std::string accessibilityLabel{};
    friend bool operator==(const CardBadge&, const CardBadge&) = default;
};

// Which client an agent said it runs in, before a card's title: the
// client's symbol, with an initial when the client has no symbol of its own,
// and its name, read out.
struct CardPlatformBadge {
    std::string symbol;
    std::string monogram;
    std::string label;
    friend bool operator==(const CardPlatformBadge&, const CardPlatformBadge&) = default;
};

// A button along a card's foot; `id` is what the screen is told.
struct CardAction {
    std::string id;
    std::string title;
    bool destructive = false;
    // Shown while the pointer rests on the button; none when empty.
    std::string help{};
    // Read out instead of the title when set.
    std::string accessibilityLabel{};
    // Shown greyed and not pressable when off.
    bool enabled = true;
    // Stands at the start of the card's foot rather than at its end.
    bool leading = false;
    // The title's colour when set (a badge-like button).
    std::optional<ColorToken> color{};
    // Read out after the button: what pressing it does.
    std::string accessibilityHint{};
    friend bool operator==(const CardAction&, const CardAction&) = default;
};

// A ring beside a card's badges, filled over `fraction` of its circle
// clockwise from the top (a lifetime left).
struct CardRing {
    double fraction = 0;
    ColorToken color = ColorToken::success;
    friend bool operator==(const CardRing&, const CardRing&) = default;
};

// A subtitle that counts down by itself between rebuilds: the prefix, then
// the time left until `endsAt` (seconds since 1970).
struct CardCountdown {
    std::string prefix;
    double endsAt = 0;
    friend bool operator==(const CardCountdown&, const CardCountdown&) = default;
};

// "1:02:03": hours, minutes and seconds left, never below zero.
std::string countdownText(double secondsLeft);

// A detail line that opens something elsewhere, told to the screen as its
// action `id` is, with `help` shown while the pointer rests on it.
struct CardDetailLink {
    std::size_t line = 0;
    std::string id;
    std::string help;
    friend bool operator==(const CardDetailLink&, const CardDetailLink&) = default;
};

// A detail line whose label (the text it starts with) carries a help
// text, shown while the pointer rests on the label.
struct CardDetailHelp {
    std::size_t line = 0;
    std::string label;
    std::string help;
    friend bool operator==(const CardDetailHelp&, const CardDetailHelp&) = default;
};

// A detail line that folds the lines after it: while the fold is closed the
// `collapsedLines` lines after the toggle line stand, while it is open the
// `expandedLines` lines after those. A fold starts closed; pressing the
// toggle line's text or its chevron opens or closes it.
struct CardDetailFold {
    std::string id;
    std::size_t line = 0;
    std::size_t collapsedLines = 0;
    std::size_t expandedLines = 0;
    // Read with the card: the label, then the value of the fold's state.
    std::string accessibilityLabel{};
    std::string collapsedValue{};
    std::string expandedValue{};
    friend bool operator==(const CardDetailFold&, const CardDetailFold&) = default;
};

// One card of a card list, as the screen's model describes it: the list
// paints and hit-tests any card from this alone.
struct CardDescription {
    // Stable across rebuilds: the card's view state is kept by it.
    std::string id;
    std::string symbol;
    ColorToken symbolColor = ColorToken::brand;
    std::string title;
    std::string subtitle;
    std::optional<CardPlatformBadge> platformBadge{};
    std::vector<CardBadge> badges;
    // Shown while the card is expanded; a card without any does not expand,
    // unless the screen places a widget of its own in it.
    std::vector<std::string> detailLines;
    // Which of the detail lines are links.
    std::vector<CardDetailLink> detailLinks{};
    std::vector<CardDetailHelp> detailHelps{};
    std::vector<CardDetailFold> detailFolds{};
    // The screen places a widget under the detail lines while the card is
    // expanded (CardListView::setEmbeddedWidget), `embeddedHeight` high.
    bool hasEmbeddedDetails = false;
    double embeddedHeight = 0;
    std::vector<CardAction> actions;
    std::string accessibilityLabel;
    ColorToken subtitleColor = ColorToken::textSecondary;
    std::optional<CardRing> ring{};
    // Painted instead of the subtitle while set; the subtitle is what is
    // read out.
    std::optional<CardCountdown> countdown{};
    // Shown as plain text once the pointer has rested on the card for two
    // seconds, hidden as it leaves; none when empty.
    std::string preview{};

    bool isExpandable() const noexcept { return !detailLines.empty() || hasEmbeddedDetails; }
    // The fold whose toggle is line `line`, if any.
    const CardDetailFold* foldAt(std::size_t line) const noexcept;
    friend bool operator==(const CardDescription&, const CardDescription&) = default;
};

// What the person did to a card that the list keeps for it while it is
// shown: open or closed, under the pointer, the action held down.
struct CardViewState {
    bool isExpanded = false;
    bool isHovered = false;
    std::optional<std::string> pressedAction;
    // The ids of the card's folds the person opened.
    std::set<std::string> openFolds{};
    friend bool operator==(const CardViewState&, const CardViewState&) = default;
};

// Whether detail line `line` of `card` stands, given its folds' state.
bool detailLineShown(const CardDescription& card, const CardViewState& state, std::size_t line);

// The cards' view state by card id: a rebuilt or reordered list keeps each
// card's state, a card that went forgets it.
class CardListViewState {
public:
    CardViewState state(const std::string& id) const;
    CardViewState& mutableState(const std::string& id) { return states_[id]; }
    // Keeps only the states of these cards.
    void retain(const std::vector<CardDescription>& cards);
    // Expands a card that expands, or closes it; false for one that does not.
    bool toggleExpanded(const CardDescription& card);
    // Opens a fold of the card or closes it; false for no such fold.
    bool toggleFold(const CardDescription& card, const std::string& foldID);
    // Moves the hover to one card (or none); the ids whose state changed.
    std::vector<std::string> setHovered(const std::optional<std::string>& id);

private:
    std::unordered_map<std::string, CardViewState> states_;
    std::optional<std::string> hovered_;
};

} // namespace quorvel
