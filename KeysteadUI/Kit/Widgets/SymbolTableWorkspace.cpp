// The symbols of the workspace screens and the Access Center's cards, drawn
// on the same grid and in the same way as those of the main table.

#include "KeysteadUI/Kit/Widgets/SymbolTable.hpp"

namespace quorvel {

// The names are in plain byte order, and an entry added here has to keep it. A dot sorts before
// digits and letters, so pin comes before pin.fill and pin.slash, and all three before
// plus.circle; arrow.up.right.square comes before arrow.uturn.backward.circle because p sorts
// before t. Comparing by whole words or without regard to case could give another order. The list
// is fixed when the function is first called, and the const reference keeps callers from adding to
// it.
const std::vector<SymbolDrawing>& workspaceSymbolTable() {
    // Some drawings repeat the paths of others and have to be changed together: the warning form
    // of the circling arrows holds the same four paths as the plain one plus its mark, and the
    // three pins share one outline, to which pin.slash adds a line from 4,4 to 20,20. No shape
    // hides what lies beneath it, since the default fill is none; the card stack therefore draws
    // only the part of the rear card that shows. Rings of radius 9.5 reach 10.4 with their stroke,
    // so they span 1.6 to 22.4 of the 24 units.
    static const std::vector<SymbolDrawing>
        table{
            {"app",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="4" width="16" height="16" rx="4.5"/></svg>)svg"},
            {"arrow.clockwise",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4.5v4.2h-4.2"/></svg>)svg"},
            {"arrow.left.arrow.right",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4 8h15.5M15.5 4l4 4-4 4M20 16H4.5M8.5 12l-4 4 4 4"/></svg>)svg"},
            {"arrow.triangle.2.circlepath",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 11a7 7 0 0 1 12-4.5l1.5 1.5"/><path d="M18.5 4v4h-4"/><path d="M19 13a7 7 0 0 1-12 4.5L5.5 16"/><path d="M5.5 20v-4h4"/></svg>)svg"},
            {"arrow.up.right.square",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="3.5" y="3.5" width="17" height="17" rx="3.5"/><path d="M9.5 14.5l5.5-5.5M10 9h5v5"/></svg>)svg"},
            {"arrow.uturn.backward.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M10 8.5 7 11.5l3 3"/><path d="M7 11.5h6a3 3 0 0 1 0 6h-1.5"/></svg>)svg"},
            {"chevron.up",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 15l7-7 7 7"/></svg>)svg"},
            {"clock.arrow.circlepath",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4.5 12a8 8 0 1 0 2.4-5.7"/><path d="M4.5 4.5v4h4"/><path d="M12 8v4.5l3 1.8"/></svg>)svg"},
            {"curlybraces",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M9 4C7 4 6.5 5 6.5 7v2.2C6.5 10.8 5.7 11.6 4 12c1.7.4 2.5 1.2 2.5 2.8V17c0 2 .5 3 2.5 3"/><path d="M15 4c2 0 2.5 1 2.5 3v2.2c0 1.6.8 2.4 2.5 2.8-1.7.4-2.5 1.2-2.5 2.8V17c0 2-.5 3-2.5 3"/></svg>)svg"},
            {"doc.badge.gearshape",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M11 21H6.8A1.8 1.8 0 0 1 5 19.2V4.8A1.8 1.8 0 0 1 6.8 3H13l5 5v2.5"/><path d="M13 3v5h5"/><circle cx="17" cy="17" r="2.2"/><path d="M17 12.8v1.4M17 19.8v1.4M12.8 17h1.4M19.8 17h1.4M14 14l1 1M19 19l1 1M14 20l1-1M19 15l1-1"/></svg>)svg"},
            {"exclamationmark.arrow.triangle.2.circlepath",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 11a7 7 0 0 1 12-4.5l1.5 1.5"/><path d="M18.5 4v4h-4"/><path d="M19 13a7 7 0 0 1-12 4.5L5.5 16"/><path d="M5.5 20v-4h4"/><path d="M12 8.5v3.5"/><circle cx="12" cy="15" r="0.9" fill="currentColor" stroke="none"/></svg>)svg"},
            {"hourglass",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M6.5 3.5h11M6.5 20.5h11"/><path d="M7.5 3.5c0 4.5 4.5 6 4.5 8.5s-4.5 4-4.5 8.5M16.5 3.5c0 4.5-4.5 6-4.5 8.5s4.5 4 4.5 8.5"/></svg>)svg"},
            {"icloud.and.arrow.down",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M7 19h10.5a4 4 0 0 0 .7-7.94A6.2 6.2 0 0 0 6.3 9.8 4.6 4.6 0 0 0 7 19Z"/><path d="M12 10.5v5.5M9.6 13.8 12 16.2l2.4-2.4"/></svg>)svg"},
            {"lock.doc",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M6 3.5h8l4 4v13H6Z"/><path d="M14 3.5v4h4"/><rect x="9" y="13" width="6" height="4.5" rx="1"/><path d="M10.2 13v-1.3a1.8 1.8 0 0 1 3.6 0V13"/></svg>)svg"},
            {"network",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M3 12h18"/><path d="M12 3c2.6 2.6 3.8 5.6 3.8 9s-1.2 6.4-3.8 9c-2.6-2.6-3.8-5.6-3.8-9S9.4 5.6 12 3Z"/></svg>)svg"},
            {"person.crop.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="9.5" r="3.2"/><path d="M6.3 18.6c1.3-2.3 3.3-3.4 5.7-3.4s4.4 1.1 5.7 3.4"/></svg>)svg"},
            {"pin",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M9 3.5h6l-1 6 3.5 3.5h-11L10 9.5Z"/><path d="M12 13v7.5"/></svg>)svg"},
            {"pin.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M9 3.5h6l-1 6 3.5 3.5h-11L10 9.5Z" fill="currentColor"/><path d="M12 13v7.5"/></svg>)svg"},
            {"pin.slash",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M9 3.5h6l-1 6 3.5 3.5h-11L10 9.5Z"/><path d="M12 13v7.5M4 4l16 16"/></svg>)svg"},
            {"plus.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M12 7.5v9M7.5 12h9"/></svg>)svg"},
            {"questionmark.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.6 2.2c-.7.4-1.1.9-1.1 1.7v.6"/><circle cx="12" cy="17" r="1" fill="currentColor" stroke="none"/></svg>)svg"},
            {"slider.horizontal.3",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 6h17M3.5 12h17M3.5 18h17"/><circle cx="8" cy="6" r="2" fill="currentColor"/><circle cx="15.5" cy="12" r="2" fill="currentColor"/><circle cx="10" cy="18" r="2" fill="currentColor"/></svg>)svg"},
            {"sparkles",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M10 3.5 11.6 8.4 16.5 10 11.6 11.6 10 16.5 8.4 11.6 3.5 10 8.4 8.4Z" fill="currentColor" stroke="none"/><path d="M17.5 13.5l.9 2.6 2.6.9-2.6.9-.9 2.6-.9-2.6-2.6-.9 2.6-.9Z" fill="currentColor" stroke="none"/></svg>)svg"},
            {"sparkles.rectangle.stack",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="3.5" y="7.5" width="14" height="12" rx="2"/><path d="M6.5 4.5h11a3 3 0 0 1 3 3v9"/><path d="M10.5 10l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8Z" fill="currentColor" stroke="none"/></svg>)svg"},
            {"tray.and.arrow.down",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 14.5v4a2 2 0 0 0 2 2h13a2 2 0 0 0 2-2v-4"/><path d="M3.5 14.5h4.5l1.5 2h5l1.5-2h4.5"/><path d="M12 3.5v8M8.5 8.5l3.5 3.5 3.5-3.5"/></svg>)svg"},
        };
    // The reference and the views inside the entries stay good while the program runs: the vector
    // is static and the views point into string literals. An entry copied out of the table costs
    // two views and does not depend on the vector, so it can be kept on its own.
    return table;
}

} // namespace quorvel
