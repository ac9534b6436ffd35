// The symbols of the agent activity pane's rows, drawn on the same grid and
// in the same way as those of the main table. Sorted by name.

#include "KeysteadUI/Kit/Widgets/SymbolTable.hpp"

namespace quorvel {

// The vector is built on the first call and kept until the program shuts down, so every later call
// hands back the same one. The language lets one thread build it while others that arrive
// meanwhile wait, so callers need no lock. The entries are already in byte order by name; a new
// one has to go in its place by hand, as nothing here sorts them.
const std::vector<SymbolDrawing>& activitySymbolTable() {
    // A line of almost no length with round caps draws a dot as wide as its stroke: the question
    // mark's h.01 at width 2.4 gives a dot 2.4 across. Round caps lengthen dashes too. In the
    // dotted triangle each 1.6 dash gains 0.9 at both ends, so the 2.2 gap looks only 0.4 wide; a
    // gap of 1.8 or less would close into a solid line.
    static const std::vector<SymbolDrawing> table{
        {"arrow.triangle.branch",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 21v-8.5L6 6.5M12 12.5l6-6"/><path d="M6 10.5v-4h4M18 10.5v-4h-4"/></svg>)svg"},
        {"point.3.connected.trianglepath.dotted",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="5" r="2.5"/><circle cx="5" cy="18" r="2.5"/><circle cx="19" cy="18" r="2.5"/><path d="M10.6 7.4 6.4 15.6M13.4 7.4l4.2 8.2M7.8 18h8.4" stroke-dasharray="1.6 2.2"/></svg>)svg"},
        {"questionmark.square",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="3.5" y="3.5" width="17" height="17" rx="3.5"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.6 2.2c-.7.4-1.1.9-1.1 1.7v.6"/><path d="M12 17h.01" stroke-width="2.4"/></svg>)svg"},
        {"text.magnifyingglass",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 5.5h14M3.5 10h8M3.5 14.5h5"/><circle cx="15.5" cy="15" r="3.5"/><path d="m18 17.5 3 3"/></svg>)svg"},
        {"waveform.path.ecg",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 12.5h4l2-5 3.5 11 3-9 2 3h4.5"/></svg>)svg"},
    };
    return table;
}

} // namespace quorvel
