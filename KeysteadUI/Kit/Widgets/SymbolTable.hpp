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
// The workspace screens' symbols, sorted by name, none of them in the
// table above; a symbol is looked up in both.
const std::vector<SymbolDrawing>& workspaceSymbolTable();
// The audit log's command symbols, sorted by name, none of them in the
// tables above.
const std::vector<SymbolDrawing>& auditSymbolTable();
// The agent activity pane's rows.
const std::vector<SymbolDrawing>& activitySymbolTable();
// The first-run guide's symbols, sorted by name, none of them in the
// tables above.
const std::vector<SymbolDrawing>& setupSymbolTable();

} // namespace quorvel
