#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class ValueFieldRowLayout { stacked, inline_ };

// What a read-only value row shows: the value, or the placeholder when it
// is empty; placeholder-coloured whenever it reads as the placeholder.
struct ValueFieldRowText {
    std::string shown;
    ColorToken color;
    std::string accessibilityLabel;
};
ValueFieldRowText valueFieldRowText(std::string_view label, std::string_view value,
                                    std::string_view placeholder, std::optional<ColorToken> valueColor);

// What the detail screens pass as the placeholder of an empty value.
inline constexpr const char* valueFieldPlaceholder = "\u2014";

// A form card's caption, upper-cased as shown above the card.
std::string formCardCaption(std::string_view title);

// The editor page's column: at most 720 wide, centred in the window.
struct EditorColumn {
    double x;
    double width;
};
EditorColumn editorColumn(double availableWidth);

} // namespace quorvel
