// The symbols of the first-run guide, drawn on the same grid and in the
// same way as those of the main table.

#include "KeysteadUI/Kit/Widgets/SymbolTable.hpp"

namespace quorvel {

// Built once, on the first call, and shared by all callers through a const reference. Names are in
// byte order, so chevron.left stands before circle.inset.filled, h sorting before i. None of them
// appears in the workspace or audit tables, and a new name has to be checked against those as well
// as placed in order here, because neither the vector nor the compiler rejects a repeated name.
const std::vector<SymbolDrawing>& setupSymbolTable() {
    // Gaps between shapes have to allow for the stroke, which reaches 0.9 to each side of its
    // path. The inset circle's ring of radius 9 has its inner edge at 8.1, leaving 3.1 clear
    // around the unstroked disc of radius 5. The two triangles of forward.fill are only 0.5 apart,
    // the first ending at x 11.5 and the second starting at 12, so a stroke on them would join
    // them. The warning disc relies on evenodd to leave its bar and dot clear.
    static const std::
        vector<SymbolDrawing>
            table{
                {"arrow.forward",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4.5 12h15M13.5 6l6 6-6 6"/></svg>)svg"},
                {"bolt.shield",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.5 4.5 5.5v6c0 4.6 3.2 8.2 7.5 9.8 4.3-1.6 7.5-5.2 7.5-9.8v-6Z"/><path d="M13 7l-3.5 5.5h4L11 17" /></svg>)svg"},
                {"chevron.left",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M15 5l-7 7 7 7"/></svg>)svg"},
                {"circle.inset.filled",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="5" fill="currentColor" stroke="none"/></svg>)svg"},
                {"exclamationmark.circle.fill",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2 12 a10 10 0 1 0 20 0 a10 10 0 1 0 -20 0 Z M11 6.5 h2 v7.5 h-2 Z M10.8 17 a1.2 1.2 0 1 0 2.4 0 a1.2 1.2 0 1 0 -2.4 0 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
                {"forward.fill",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 6v12l9-6Z M12 6v12l9.5-6Z" fill="currentColor" stroke="none"/></svg>)svg"},
                {"macwindow",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="4.5" width="18" height="15" rx="2.5"/><path d="M3 9h18"/></svg>)svg"},
                {"server.rack",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="3.5" y="3.5" width="17" height="7" rx="1.8"/><rect x="3.5" y="13.5" width="17" height="7" rx="1.8"/><path d="M7 7h.01M7 17h.01M11 7h6M11 17h6"/></svg>)svg"},
                {"xmark",
                 R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M6 6l12 12M18 6 6 18"/></svg>)svg"},
            };
    return table;
}

} // namespace quorvel
