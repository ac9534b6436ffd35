/*
 * Works out the text, colours and column geometry that form screens show, each from its arguments
 * alone.
 */
#include "KeysteadUI/Kit/Models/FormComponents.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

ValueFieldRowText valueFieldRowText(std::string_view label, std::string_view value,
                                    std::string_view placeholder, std::optional<ColorToken> valueColor) {
    std::string shown(value.empty() ? placeholder : value);
    // A given colour wins even over an empty value's placeholder.
    const ColorToken color =
        valueColor ? *valueColor
                   : (shown == placeholder ? ColorToken::textTertiary : ColorToken::textPrimary);
    return {shown, color, std::string(label) + ": " + shown};
}

std::string formCardCaption(std::string_view title) {
    return platform::text::uppercased(title);
}

EditorColumn editorColumn(double availableWidth) {
    // 1000 available gives x 140 and width 720; 500 gives 0 and 500; a negative width gives 0 and
    // 0.
    const double width = std::min(720.0, std::max(0.0, availableWidth));
    return {(std::max(0.0, availableWidth) - width) / 2, width};
}

} // namespace quorvel
