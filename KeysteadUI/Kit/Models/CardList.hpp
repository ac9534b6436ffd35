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
    // Drawn before the text, in its colour; none when empty.
    std::string symbol{};
    // The word alone, on no capsule.
    bool bare = false;
    // Stands on the title's line right after the title, rather than at the
    // header's end.
    bool followsTitle = false;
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
    // Drawn before the title, in its colour; none when empty.
    std::string symbol{};
    // Text and symbol alone in the accent colour, on no fill.
    bool borderless = false;
    // The symbol alone, on a narrower button: the title is then read out and
    // shown as help only.
    bool iconOnly = false;
    // Stands in the header row, at its end, rather than in the card's foot.
    bool inHeader = false;
    // A switch beside the title, on or off, rather than a button; pressing
    // it is the action.
    std::optional<bool> switchOn{};
    // Drawn as the Workspace Center's surface controls are: the title in the
    // medium body font inside wider margins, or the symbol alone on a fixed
    // larger control, on the control fill with a faint outline; `prominent`
    // has the accent title on a faint accent fill with the stronger outline.
    enum class Surface { none, standard, prominent };
    Surface surface = Surface::none;
    // Stands alone across the foot's whole width on a rounded panel of this
    // colour, faint, its content padded inside it: the look the card's
    // own panels share.
    std::optional<ColorToken> panel{};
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

struct CardViewState;

// How a detail line is drawn when it is not a plain secondary caption:
// its font and colour, the pieces standing before and after it, and how it
// sits among the lines around it.
struct CardLineStyle {
    FontToken font = Typography::settingCaption;
    ColorToken color = ColorToken::textSecondary;
    // Before the text, in its colour and size (or the colour given); none
    // when empty. With a column width it stands in a column that wide.
    std::string symbol{};
    std::optional<ColorToken> symbolColor{};
    double symbolColumn = 0;
    // Space before everything else on the line (under a symbol's column).
    double indent = 0;
    // Runs on after the text on its one line, in a font and colour of its
    // own (a command's arguments after its program).
    std::string tail{};
    FontToken tailFont = Typography::settingCaption;
    ColorToken tailColor = ColorToken::textSecondary;
    // At the line's end, in the mono caption font and the secondary colour
    // (a time).
    std::string trailing{};
    // The most lines the text wraps over; 0: as many as it needs.
    int maxLines = 1;
    // A text cut short loses its middle rather than its end.
    bool elideMiddle = false;
    // A column before the text in the mono body font and the tertiary
    // colour: a tree's branch lines.
    std::string prefix{};
    // A detail row's name in a column this wide before the text (at least
    // as wide as the name), in the caption font and the secondary colour;
    // a line with the width but no name stands in the column's place.
    std::string label{};
    double labelWidth = 0;
    // A tinted tile before the text; none when empty.
    std::string tileSymbol{};
    ColorToken tileColor = ColorToken::textSecondary;
    // A second text under the first, in the same column.
    std::string secondText{};
    FontToken secondFont = Typography::settingCaption;
    ColorToken secondColor = ColorToken::textSecondary;
    // The space between this line and the one above.
    double spacingAbove = 0;
    // A hairline across the middle of that space, starting this far in from
    // the content's start; none while negative.
    double dividerIndent = -1;
    // Stands in the sunken, outlined box that holds the run of boxed lines
    // it belongs to.
    bool boxed = false;
    // Small buttons at the line's end, told to the screen as a card's
    // actions are; on a line without text they stand from its start.
    std::vector<CardAction> actions{};
    friend bool operator==(const CardLineStyle&, const CardLineStyle&) = default;
};

// A line under a card's header, open or closed: a message with its symbol
// in its colour and, when `dismissID` is set, an "xmark" button at its end,
// told to the screen as an action of that id.
struct CardBanner {
    std::string text;
    std::string symbol;
    ColorToken color = ColorToken::textSecondary;
    std::string dismissID{};
    std::string dismissHelp{};
    std::string dismissAccessibilityLabel{};
    // A small borderless button right after the text (a hint's Copy),
    // told to the screen as an action of its id.
    std::optional<CardAction> action{};
    friend bool operator==(const CardBanner&, const CardBanner&) = default;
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
    // Under the header, in their order.
    std::vector<CardBanner> banners{};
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
    // While expanded, the foot's actions stand right under the header,
    // before the details, rather than after them.
    bool actionsLeadDetails = false;
    // While expanded, a line of this colour across the card parts the
    // header (and its banners) from what opening it shows.
    std::optional<ColorToken> openSectionDivider{};
    std::vector<CardAction> actions;
    std::string accessibilityLabel;
    ColorToken subtitleColor = ColorToken::textSecondary;
    std::optional<CardRing> ring{};
    // Painted instead of the subtitle while set (instead of the status line
    // when the card has one); the text it stands for is what is read out.
    std::optional<CardCountdown> countdown{};
    // Under the badges, at the header's end, in the caption font: how long
    // the card's status lasts.
    std::string statusLine{};
    ColorToken statusLineColor = ColorToken::textSecondary;
    // Shown as plain text once the pointer has rested on the card for two
    // seconds, hidden as it leaves; none when empty.
    std::string preview{};
    // How each detail line is drawn, by position; lines past its end are
    // plain captions.
    std::vector<CardLineStyle> lineStyles{};
    // The detail lines always stand: the card has no disclosure.
    bool detailsAlwaysShown = false;
    // Off: no symbol, title or subtitle row; the detail lines start at the
    // top.
    bool showsHeader = true;
    // When set, a click on the card's body is this action, told to the
    // screen as a button's is; read out after the card.
    std::string activationAction{};
    std::string accessibilityHint{};
    // Drawn without the row background: a label among the cards.
    bool flat = false;
    // Styled detail lines start at the card's content edge rather than
    // under the title.
    bool detailsFromEdge = false;
    // The row's surface carries an outline in the border colour.
    bool outlined = false;

    bool isExpandable() const noexcept { return !detailLines.empty() || hasEmbeddedDetails; }
    bool hasDisclosure() const noexcept { return isExpandable() && !detailsAlwaysShown; }
    bool showsDetails(const CardViewState& state) const noexcept;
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
