// The symbols of the audit log's commands, drawn on the same grid and in
// the same way as those of the main table.

#include "KeysteadUI/Kit/Widgets/SymbolTable.hpp"

namespace quorvel {

// An entry holds two views of string literals, so filling the vector copies pointers and lengths,
// never the drawings themselves. Each drawing is a raw string that ends only at its closing svg
// delimiter, which is why the quotes around the attributes need no escapes. Keep new entries in
// byte order by name: a name that is the start of another comes first, so shield stands before
// shield.fill, and both stand before signature because h sorts before i.
const std::vector<SymbolDrawing>& auditSymbolTable() {
    // Filled shapes mostly turn the inherited stroke off, since half its 1.8 width would lie
    // outside the path: the disc of radius 8 would grow to 8.9. The open lock's body keeps its
    // stroke, so it covers 4.1 to 19.9 across instead of 5 to 19. In the filled warning shield,
    // the evenodd rule cuts out the mark: a point in the bar or the dot lies inside two outlines,
    // an even number, and stays clear. Without that rule the hole would depend on the direction in
    // which each outline is drawn.
    static const std::vector<SymbolDrawing> table{
        {"antenna.radiowaves.left.and.right",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="10" r="1.8" fill="currentColor" stroke="none"/><path d="M12 12v9M8.2 6.2a5.4 5.4 0 0 0 0 7.6M15.8 6.2a5.4 5.4 0 0 1 0 7.6M5.2 3.3a9.6 9.6 0 0 0 0 13.4M18.8 3.3a9.6 9.6 0 0 1 0 13.4"/></svg>)svg"},
        {"circle.fill",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="8" fill="currentColor" stroke="none"/></svg>)svg"},
        {"clock.arrow.circlepath",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4.2 13a8 8 0 1 0 2.2-6.6"/><path d="M3.5 3.8v4.6h4.6"/><path d="M12 8v4.5l3 1.8"/></svg>)svg"},
        {"exclamationmark.shield.fill",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.2 4 5.4v6.2c0 4.9 3.4 8.7 8 10.2 4.6-1.5 8-5.3 8-10.2V5.4Z M11 6.8 H13 V13.4 H11 Z M10.8 16.4 a1.2 1.2 0 1 0 2.4 0 a1.2 1.2 0 1 0 -2.4 0 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"lock.open.fill",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="5" y="10.5" width="14" height="10.5" rx="2.5" fill="currentColor"/><path d="M8 10.5V7.5a4 4 0 0 1 7.7-1.5"/></svg>)svg"},
        {"shield",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.8l7.5 2.9v5.6c0 4.6-3.1 8.4-7.5 9.9-4.4-1.5-7.5-5.3-7.5-9.9V5.7Z"/></svg>)svg"},
        {"shield.fill", R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.2 4 5.4v6.2c0 4.9 3.4 8.7 8 10.2 4.6-1.5 8-5.3 8-10.2V5.4Z" fill="currentColor" stroke="none"/></svg>)svg"},
        {"signature",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3 16.5c2.5-1 4.6-4.2 5-7.2.3-2.2-1.6-2.6-2.4-.8-1.1 2.6-.9 6.6.8 8.4 1.2 1.3 2.6-.6 3.4-2.3.6-1.3 1.3-1.1 1.4.2.1 1.4.8 2.2 2 1.4.8-.6 1.4-1.5 2.3-1.5.8 0 1.1.9 1.9.9.7 0 1.5-.5 2.6-1.2"/><path d="M3 20.5h18"/></svg>)svg"},
        {"square.and.arrow.up.fill",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M8.5 9.5H6.8A1.8 1.8 0 0 0 5 11.3v7.9A1.8 1.8 0 0 0 6.8 21h10.4a1.8 1.8 0 0 0 1.8-1.8v-7.9a1.8 1.8 0 0 0-1.8-1.8h-1.7Z" fill="currentColor" stroke="none"/><path d="M12 2.8v10M8.5 6.2L12 2.8l3.5 3.4"/></svg>)svg"},
    };
    return table;
}

} // namespace quorvel
