#include "KeysteadUI/Kit/Models/CardList.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

CardDescription card(std::string id, bool expands) {
    CardDescription described;
    described.id = std::move(id);
    described.title = "Claude Code";
    if (expands) {
        described.detailLines = {"Reads: GitHub"};
    }
    return described;
}

// A card that has no detail does not expand; one that has toggles, and its
// state follows its id, not its place.
TEST(CardListViewState, ExpandsOnlyCardsWithDetailAndKeepsStatesByID) {
    CardListViewState states;
    EXPECT_FALSE(states.toggleExpanded(card("plain", false)));
    EXPECT_FALSE(states.state("plain").isExpanded);
    EXPECT_TRUE(states.toggleExpanded(card("a", true)));
    EXPECT_TRUE(states.state("a").isExpanded);
    EXPECT_TRUE(states.toggleExpanded(card("a", true)));
    EXPECT_FALSE(states.state("a").isExpanded);
    EXPECT_TRUE(states.toggleExpanded(card("a", true)));

    states.retain({card("b", true), card("a", true)});
    EXPECT_TRUE(states.state("a").isExpanded);
    states.retain({card("b", true)});
    EXPECT_FALSE(states.state("a").isExpanded) << "a card that went forgets its state";
    EXPECT_EQ(states.state("unknown"), CardViewState{});
}

// The hover is on one card at a time; each move names the cards whose
// state changed, and a card that goes takes the hover with it.
TEST(CardListViewState, TheHoverMovesFromCardToCard) {
    CardListViewState states;
    EXPECT_EQ(states.setHovered("a"), std::vector<std::string>{"a"});
    EXPECT_TRUE(states.state("a").isHovered);
    EXPECT_TRUE(states.setHovered("a").empty());
    EXPECT_EQ(states.setHovered("b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(states.state("a").isHovered);
    EXPECT_EQ(states.setHovered(std::nullopt), std::vector<std::string>{"b"});

    states.setHovered("a");
    states.retain({card("b", false)});
    EXPECT_EQ(states.setHovered("b"), std::vector<std::string>{"b"});
}

} // namespace
} // namespace quorvel
