#pragma once

#include <string_view>
#include <vector>

namespace quorvel {

// One symbol of the icon table: the name the screens use for it and its
// drawing as an SVG document in one colour.
struct SymbolDrawing {
    std::string_view name;
    std::string_view svg;
};

// Every symbol the screens name, sorted by name.
const std::vector<SymbolDrawing>& symbolTable();

} // namespace quorvel
