// Our own monochrome symbols, drawn on a 24-point grid in one colour
// ("currentColor", replaced when a symbol is recoloured). Holes in filled
// symbols are cut with the even-odd rule, so every symbol stays one colour.

#include "KeysteadUI/Kit/Widgets/SymbolTable.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>

namespace quorvel {

namespace {

// One drawing a line pair, whatever the formatter would make of the lists.
// clang-format off
// Arrows and chevrons.
constexpr SymbolDrawing arrowSymbols[] = {
        {"arrow.clockwise",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M19 12a7 7 0 1 1-2.1-5"/><path d="M17.5 3.5v4h-4"/></svg>)svg"},
        {"arrow.down",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 4v15.5M6 13.5l6 6 6-6"/></svg>)svg"},
        {"arrow.down.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M12 7v9.5M8 12.5l4 4 4-4"/></svg>)svg"},
        {"arrow.down.to.line",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 20.2h14M12 3v12.5M7 11l5 5 5-5"/></svg>)svg"},
        {"arrow.right",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4 12h15.5M13.5 6l6 6-6 6"/></svg>)svg"},
        {"arrow.turn.down.right",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 4v7a4 4 0 0 0 4 4h10.5M15 10.5l4.5 4.5-4.5 4.5"/></svg>)svg"},
        {"arrow.up",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 20V4.5M6 10.5l6-6 6 6"/></svg>)svg"},
        {"arrow.up.arrow.down",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M8 20V4.5M4 8.5l4-4 4 4M16 4v15.5M12 15.5l4 4 4-4"/></svg>)svg"},
        {"arrow.up.right",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M7 17 17.5 6.5M9 6.5h8.5V15"/></svg>)svg"},
        {"arrow.up.to.line",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 3.8h14M12 21V8.5M7 13l5-5 5 5"/></svg>)svg"},
        {"chevron.down",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 9l7 7 7-7"/></svg>)svg"},
        {"chevron.down.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M8 10.5l4 4 4-4"/></svg>)svg"},
        {"chevron.right",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M9 5l7 7-7 7"/></svg>)svg"},
        {"chevron.up",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 15l7-7 7 7"/></svg>)svg"},
        {"chevron.up.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M8 13.5l4-4 4 4"/></svg>)svg"},
        {"rectangle.compress.vertical",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="8.5" width="16" height="7" rx="2"/><path d="M12 1.5v4.8M9.8 4.1l2.2 2.2 2.2-2.2M12 22.5v-4.8M9.8 19.9l2.2-2.2 2.2 2.2"/></svg>)svg"},
        {"rectangle.expand.vertical",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="8.5" width="16" height="7" rx="2"/><path d="M12 1.8v4.5M9.8 4l2.2-2.2L14.2 4M12 22.2v-4.5M9.8 20l2.2 2.2 2.2-2.2"/></svg>)svg"},
        {"square.and.arrow.down",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M8.5 9.5H6.5a1.5 1.5 0 0 0-1.5 1.5v8a1.5 1.5 0 0 0 1.5 1.5h11a1.5 1.5 0 0 0 1.5-1.5v-8a1.5 1.5 0 0 0-1.5-1.5h-2"/><path d="M12 3v11.5M8.5 11l3.5 3.5 3.5-3.5"/></svg>)svg"},
        {"square.and.arrow.up",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M8.5 9.5H6.8A1.8 1.8 0 0 0 5 11.3v7.9A1.8 1.8 0 0 0 6.8 21h10.4a1.8 1.8 0 0 0 1.8-1.8v-7.9a1.8 1.8 0 0 0-1.8-1.8h-1.7M12 2.8v11M8.5 6.2L12 2.8l3.5 3.4"/></svg>)svg"},
        {"square.and.arrow.up.circle.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2 12 a10 10 0 1 0 20 0 a10 10 0 1 0 -20 0 Z M11.2 6.6 L11.2 13.4 L12.8 13.4 L12.8 6.6 Z M8.3 9.5 L12 5.8 L15.7 9.5 L14.6 10.6 L12 8 L9.4 10.6 Z M7.6 11.4 L7.6 17.4 L16.4 17.4 L16.4 11.4 L14.9 11.4 L14.9 15.9 L9.1 15.9 L9.1 11.4 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
};

// Marks, states and controls.
constexpr SymbolDrawing markSymbols[] = {
        {"checklist",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 6.5l1.6 1.6L8 5.2M3.5 12.5l1.6 1.6L8 11.2M3.5 18.5l1.6 1.6L8 17.2M11 7h9.5M11 13h9.5M11 19h9.5"/></svg>)svg"},
        {"checkmark",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.6l4.6 4.6L19.2 7.2"/></svg>)svg"},
        {"checkmark.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M8.2 12.3l2.6 2.6 5-5.3"/></svg>)svg"},
        {"checkmark.circle.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2 12 a10 10 0 1 0 20 0 a10 10 0 1 0 -20 0 Z M6.82 13.18 L9.82 16.18 L11.38 14.62 L8.38 11.62 Z M11.4 16.15 L17.2 9.95 L15.6 8.45 L9.8 14.65 Z M9.5 15.4 a1.1 1.1 0 1 0 2.2 0 a1.1 1.1 0 1 0 -2.2 0 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"checkmark.seal",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2 L14.12 4.08 L17 3.34 L17.8 6.2 L20.66 7 L19.92 9.88 L22 12 L19.92 14.12 L20.66 17 L17.8 17.8 L17 20.66 L14.12 19.92 L12 22 L9.88 19.92 L7 20.66 L6.2 17.8 L3.34 17 L4.08 14.12 L2 12 L4.08 9.88 L3.34 7 L6.2 6.2 L7 3.34 L9.88 4.08 Z"/><path d="M8.4 12.2l2.5 2.5 4.8-5"/></svg>)svg"},
        {"checkmark.seal.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2 L14.12 4.08 L17 3.34 L17.8 6.2 L20.66 7 L19.92 9.88 L22 12 L19.92 14.12 L20.66 17 L17.8 17.8 L17 20.66 L14.12 19.92 L12 22 L9.88 19.92 L7 20.66 L6.2 17.8 L3.34 17 L4.08 14.12 L2 12 L4.08 9.88 L3.34 7 L6.2 6.2 L7 3.34 L9.88 4.08 Z M6.82 13.18 L9.82 16.18 L11.38 14.62 L8.38 11.62 Z M11.4 16.15 L17.2 9.95 L15.6 8.45 L9.8 14.65 Z M9.5 15.4 a1.1 1.1 0 1 0 2.2 0 a1.1 1.1 0 1 0 -2.2 0 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"checkmark.shield",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.8l7.5 2.9v5.6c0 4.6-3.1 8.4-7.5 9.9-4.4-1.5-7.5-5.3-7.5-9.9V5.7Z"/><path d="M8.6 12.2l2.4 2.4 4.4-4.8"/></svg>)svg"},
        {"checkmark.shield.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.2 4 5.4v6.2c0 4.9 3.4 8.7 8 10.2 4.6-1.5 8-5.3 8-10.2V5.4Z M7.6 12.4 L10.6 15.4 L12.1 13.9 L9.1 10.9 Z M10.7 15.3 L16.6 9.4 L15.1 7.9 L9.2 13.8 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/></svg>)svg"},
        {"clock",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.5 2.2"/></svg>)svg"},
        {"clock.badge.questionmark", R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M20.7 10.5A9 9 0 1 0 10.5 20.7"/><path d="M12 7v5l3 1.8"/><path d="M16 16.2a2.2 2.2 0 1 1 3 2c-.6.3-.9.7-.9 1.2"/><circle cx="18.1" cy="22.2" r="0.9" fill="currentColor" stroke="none"/></svg>)svg"},
        {"ellipsis",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="5.5" cy="12" r="1.8" fill="currentColor" stroke="none"/><circle cx="12" cy="12" r="1.8" fill="currentColor" stroke="none"/><circle cx="18.5" cy="12" r="1.8" fill="currentColor" stroke="none"/></svg>)svg"},
        {"exclamationmark.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M12 7v6"/><circle cx="12" cy="16.4" r="1.2" fill="currentColor" stroke="none"/></svg>)svg"},
        {"exclamationmark.triangle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3.8L21 19.4H3Z"/><path d="M12 9.5v4.5"/><circle cx="12" cy="16.9" r="1.1" fill="currentColor" stroke="none"/></svg>)svg"},
        {"exclamationmark.triangle.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3.2 L21.4 19.6 L2.6 19.6 Z M12 8.6 H12 a1.1 1.1 0 0 1 1.1 1.1 V13.9 a1.1 1.1 0 0 1 -1.1 1.1 H12 a1.1 1.1 0 0 1 -1.1 -1.1 V9.7 a1.1 1.1 0 0 1 1.1 -1.1 Z M10.75 17.2 a1.25 1.25 0 1 0 2.5 0 a1.25 1.25 0 1 0 -2.5 0 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"flag",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 21V3.8M5 4.5c2.8-1.6 5-.2 7.3.8s4.4 1.4 6.7-.3v8.8c-2.3 1.7-4.4 1.3-6.7.3S7.8 12.2 5 13.8"/></svg>)svg"},
        {"info.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M12 11v5.5"/><circle cx="12" cy="7.8" r="1.2" fill="currentColor" stroke="none"/></svg>)svg"},
        {"minus.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M8 12h8"/></svg>)svg"},
        {"pause.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M10 8.5v7M14 8.5v7"/></svg>)svg"},
        {"play.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M10 8.3l5.5 3.7-5.5 3.7Z"/></svg>)svg"},
        {"play.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M7.5 4.8v14.4a1 1 0 0 0 1.5.9l11.3-7.2a1 1 0 0 0 0-1.7L9 4a1 1 0 0 0-1.5.8Z" fill="currentColor" stroke="none"/></svg>)svg"},
        {"plus",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 5v14M5 12h14"/></svg>)svg"},
        {"sparkles",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M10 3.5l1.6 4.6 4.6 1.6-4.6 1.6L10 16l-1.6-4.7-4.6-1.6 4.6-1.6Z"/><path d="M17.5 14l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8Z"/></svg>)svg"},
        {"star",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3 L14.41 9.28 L21.13 9.63 L15.9 13.87 L17.64 20.37 L12 16.7 L6.36 20.37 L8.1 13.87 L2.87 9.63 L9.59 9.28 Z"/></svg>)svg"},
        {"star.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3 L14.41 9.28 L21.13 9.63 L15.9 13.87 L17.64 20.37 L12 16.7 L6.36 20.37 L8.1 13.87 L2.87 9.63 L9.59 9.28 Z" fill="currentColor" stroke="none"/></svg>)svg"},
        {"star.slash",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3 L14.41 9.28 L21.13 9.63 L15.9 13.87 L17.64 20.37 L12 16.7 L6.36 20.37 L8.1 13.87 L2.87 9.63 L9.59 9.28 Z"/><path d="M3.5 3.5l17 17"/></svg>)svg"},
        {"stop.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M7.5 5 H16.5 a2.5 2.5 0 0 1 2.5 2.5 V16.5 a2.5 2.5 0 0 1 -2.5 2.5 H7.5 a2.5 2.5 0 0 1 -2.5 -2.5 V7.5 a2.5 2.5 0 0 1 2.5 -2.5 Z" fill="currentColor" stroke="none"/></svg>)svg"},
        {"xmark.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M9 9l6 6M15 9l-6 6"/></svg>)svg"},
        {"xmark.circle.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2 12 a10 10 0 1 0 20 0 a10 10 0 1 0 -20 0 Z M7.82 9.38 L14.62 16.18 L16.18 14.62 L9.38 7.82 Z M14.62 7.82 L7.82 14.62 L9.38 16.18 L16.18 9.38 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
};

// Documents, folders and what holds them.
constexpr SymbolDrawing documentSymbols[] = {
        {"cylinder.split.1x2",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><ellipse cx="12" cy="5.5" rx="7.5" ry="2.8"/><path d="M4.5 5.5v13c0 1.6 3.4 2.8 7.5 2.8s7.5-1.2 7.5-2.8v-13M4.5 12c0 1.6 3.4 2.8 7.5 2.8s7.5-1.2 7.5-2.8"/></svg>)svg"},
        {"doc",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M6 2.8h8l4.5 4.5v13.9H6Z"/><path d="M14 2.8v4.5h4.5"/></svg>)svg"},
        {"doc.on.clipboard",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M15.5 5.5h1.7a1.8 1.8 0 0 1 1.8 1.8V19a1.8 1.8 0 0 1-1.8 1.8H6.8A1.8 1.8 0 0 1 5 19V7.3a1.8 1.8 0 0 1 1.8-1.8h1.7"/><rect x="8.5" y="3.3" width="7" height="3.6" rx="1"/><path d="M8.5 11h7M8.5 14.5h7M8.5 18h4"/></svg>)svg"},
        {"doc.on.doc",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M8.5 7.5V4.8a1.8 1.8 0 0 1 1.8-1.8h8a1.8 1.8 0 0 1 1.8 1.8v10a1.8 1.8 0 0 1-1.8 1.8h-2.8"/><rect x="3.9" y="7.5" width="11.6" height="13.5" rx="1.8"/></svg>)svg"},
        {"doc.text",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M14 3H6.8A1.8 1.8 0 0 0 5 4.8v14.4A1.8 1.8 0 0 0 6.8 21h10.4a1.8 1.8 0 0 0 1.8-1.8V8Z"/><path d="M14 3v5h5M8.5 12.5h7M8.5 16h7"/></svg>)svg"},
        {"doc.text.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M14 2.5H6.8A2.3 2.3 0 0 0 4.5 4.8v14.4a2.3 2.3 0 0 0 2.3 2.3h10.4a2.3 2.3 0 0 0 2.3-2.3V8Z M8.9 11.5 H15.1 a0.9 0.9 0 0 1 0.9 0.9 V12.4 a0.9 0.9 0 0 1 -0.9 0.9 H8.9 a0.9 0.9 0 0 1 -0.9 -0.9 V12.4 a0.9 0.9 0 0 1 0.9 -0.9 Z M8.9 15.2 H15.1 a0.9 0.9 0 0 1 0.9 0.9 V16.1 a0.9 0.9 0 0 1 -0.9 0.9 H8.9 a0.9 0.9 0 0 1 -0.9 -0.9 V16.1 a0.9 0.9 0 0 1 0.9 -0.9 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"doc.text.magnifyingglass",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M11 21H6.8A1.8 1.8 0 0 1 5 19.2V4.8A1.8 1.8 0 0 1 6.8 3H14l5 5v3"/><path d="M14 3v5h5M8.5 11h5M8.5 14.5h2.5"/><circle cx="16.3" cy="16.3" r="3"/><path d="M18.5 18.5l2.5 2.5"/></svg>)svg"},
        {"folder",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3 7.5a2 2 0 0 1 2-2h3.8l2 2H19a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2Z"/></svg>)svg"},
        {"folder.badge.gearshape",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 17.5H4.3a1.8 1.8 0 0 1-1.8-1.8V6.5a1.8 1.8 0 0 1 1.8-1.8h3.4l1.8 1.8h7.2a1.8 1.8 0 0 1 1.8 1.8v2"/><circle cx="18" cy="17" r="2"/><path d="M18 13.2v1.3M18 19.5v1.3M14.2 17h1.3M20.5 17h1.3M15.3 14.3l.9.9M19.8 18.8l.9.9M15.3 19.7l.9-.9M19.8 15.2l.9-.9"/></svg>)svg"},
        {"folder.badge.minus",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 17.5H4.3a1.8 1.8 0 0 1-1.8-1.8V6.5a1.8 1.8 0 0 1 1.8-1.8h3.4l1.8 1.8h7.2a1.8 1.8 0 0 1 1.8 1.8v2"/><path d="M14.5 17h7"/></svg>)svg"},
        {"folder.badge.plus",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 17.5H4.3a1.8 1.8 0 0 1-1.8-1.8V6.5a1.8 1.8 0 0 1 1.8-1.8h3.4l1.8 1.8h7.2a1.8 1.8 0 0 1 1.8 1.8v2"/><path d="M18 13.5v7M14.5 17h7"/></svg>)svg"},
        {"link",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M10 13.8a4.2 4.2 0 0 0 6 .3l3-3a4.2 4.2 0 0 0-6-6l-1.4 1.4"/><path d="M14 10.2a4.2 4.2 0 0 0-6-.3l-3 3a4.2 4.2 0 0 0 6 6l1.4-1.4"/></svg>)svg"},
        {"list.bullet",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="4.8" cy="6.5" r="1.3" fill="currentColor" stroke="none"/><circle cx="4.8" cy="12" r="1.3" fill="currentColor" stroke="none"/><circle cx="4.8" cy="17.5" r="1.3" fill="currentColor" stroke="none"/><path d="M9 6.5h11.5M9 12h11.5M9 17.5h11.5"/></svg>)svg"},
        {"list.bullet.rectangle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="2.8" y="4.5" width="18.4" height="15" rx="2.5"/><path d="M10 9.5h7M10 14.5h7"/><circle cx="7" cy="9.5" r=".6" fill="currentColor"/><circle cx="7" cy="14.5" r=".6" fill="currentColor"/></svg>)svg"},
        {"note.text",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="3.5" width="16" height="17" rx="2"/><path d="M4 8h16M8 12h8M8 15.5h5.5"/></svg>)svg"},
        {"pencil",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M15.5 4.5l4 4L8.5 19.5 3.8 20.2l.7-4.7Z"/><path d="M13.5 6.5l4 4"/></svg>)svg"},
        {"shippingbox",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.8l8.5 4.5v9.4L12 21.2l-8.5-4.5V7.3Z"/><path d="M3.5 7.3L12 11.8l8.5-4.5M12 11.8v9.4M7.8 5l8.4 4.6"/></svg>)svg"},
        {"trash",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4 6.5h16M9.5 6.5V4.5h5v2M6.2 6.5l1 13a1.6 1.6 0 0 0 1.6 1.5h6.4a1.6 1.6 0 0 0 1.6-1.5l1-13M10 10.5v6.5M14 10.5v6.5"/></svg>)svg"},
        {"tray", R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3 13.5l2.6-7.2A1.8 1.8 0 0 1 7.3 5h9.4a1.8 1.8 0 0 1 1.7 1.3L21 13.5V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2Z"/><path d="M3 13.5h5l1.2 2.5h5.6l1.2-2.5h5"/></svg>)svg"},
};

// Keys, locks and who is asked.
constexpr SymbolDrawing securitySymbols[] = {
        {"eye",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 12s3.5-6.5 9.5-6.5 9.5 6.5 9.5 6.5-3.5 6.5-9.5 6.5S2.5 12 2.5 12Z"/><circle cx="12" cy="12" r="3"/></svg>)svg"},
        {"eye.slash",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M9.9 5.7A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.4 3.2M6.4 7.3C3.9 9 2.5 12 2.5 12s3.5 6.5 9.5 6.5a9.3 9.3 0 0 0 4.6-1.2M9.9 9.9a3 3 0 0 0 4.2 4.2M3.5 3.5l17 17"/></svg>)svg"},
        {"fingerprint",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M6.3 5.6A8.5 8.5 0 0 1 20.5 12v1.5M3.5 15.5V12a8.4 8.4 0 0 1 1.2-4.4"/><path d="M7 19.3a11 11 0 0 0 1.5-5.8V12a3.5 3.5 0 0 1 7 0v1.5a15 15 0 0 1-.9 5.2"/><path d="M12 12v1.5a13.4 13.4 0 0 1-2.2 7.4M18.7 17.2a17 17 0 0 0 .6-3.2"/><path d="M9 6.3A6 6 0 0 1 18 12v1.2"/></svg>)svg"},
        {"key",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="8" cy="8" r="5"/><circle cx="6.6" cy="6.6" r="1.3"/><path d="M11.6 11.6 20.5 20.5M17 17l-2 2M19.5 19.5l-1.8 1.8"/></svg>)svg"},
        {"key.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 8 a5.5 5.5 0 1 0 11 0 a5.5 5.5 0 1 0 -11 0 Z M5 6.6 a1.6 1.6 0 1 0 3.2 0 a1.6 1.6 0 1 0 -3.2 0 Z M10.6 9.4 L12.4 11.2 L20.2 19 L20.2 21.2 L17.5 21.2 L17.5 19.7 L15.8 19.7 L15.8 18 L14.2 18 L11.1 14.9 L9.4 13.2 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"key.horizontal",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="7" cy="12" r="4.2"/><path d="M11.2 12h10M18 12v3.2M15 12v2.2"/></svg>)svg"},
        {"key.horizontal.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2 12 a5 5 0 1 0 10 0 a5 5 0 1 0 -10 0 Z M4.1 12 a1.5 1.5 0 1 0 3 0 a1.5 1.5 0 1 0 -3 0 Z M11.6 10.5 L21.5 10.5 L21.5 13.5 L19.5 13.5 L19.5 16 L17 16 L17 13.5 L15.8 13.5 L15.8 15.3 L13.6 15.3 L13.6 13.5 L11.6 13.5 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"key.viewfinder",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 1-2-2v-3"/><circle cx="9.5" cy="12" r="2.6"/><path d="M12.1 12h5.4M15.5 12v2"/></svg>)svg"},
        {"lock.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="5" y="10.5" width="14" height="10.5" rx="2.5" fill="currentColor"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/></svg>)svg"},
        {"lock.shield",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2.8l7.5 2.9v5.6c0 4.6-3.1 8.4-7.5 9.9-4.4-1.5-7.5-5.3-7.5-9.9V5.7Z"/><rect x="9" y="11.3" width="6" height="4.8" rx="1"/><path d="M10.2 11.3V9.8a1.8 1.8 0 0 1 3.6 0v1.5"/></svg>)svg"},
        {"lock.shield.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor" fill-rule="evenodd"><path d="M12 2.2l8.2 3.2v5.9c0 5-3.4 9.1-8.2 10.6-4.8-1.5-8.2-5.6-8.2-10.6V5.4Z M9.2 11.2v-1.4a2.8 2.8 0 0 1 5.6 0v1.4h0.4a0.8 0.8 0 0 1 0.8 0.8v4.6a0.8 0.8 0 0 1-0.8 0.8H8.8a0.8 0.8 0 0 1-0.8-0.8V12a0.8 0.8 0 0 1 0.8-0.8Z M10.6 11.2h2.8v-1.4a1.4 1.4 0 0 0-2.8 0Z"/></svg>)svg"},
        {"magnifyingglass",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="10.5" cy="10.5" r="6.3"/><path d="M15.2 15.2L20.5 20.5"/></svg>)svg"},
        {"person.2",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="9" cy="8.5" r="3.2"/><path d="M3.5 19.5c.5-3.2 2.7-5 5.5-5s5 1.8 5.5 5"/><path d="M15.2 5.6a3 3 0 0 1 0 5.8M17 14.7c2 .5 3.2 2.1 3.5 4.8"/></svg>)svg"},
        {"person.crop.circle.badge.checkmark",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M20.2 10.6A9 9 0 1 0 10.6 20.2"/><circle cx="12" cy="10" r="3.2"/><path d="M6.2 17.8a7 7 0 0 1 6.2-3.6"/><path d="M15 18l1.9 1.9 3.6-3.8"/></svg>)svg"},
};

// Programs, devices and scanning.
constexpr SymbolDrawing deviceSymbols[] = {
        {"app",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="4" width="16" height="16" rx="4"/></svg>)svg"},
        {"apple.logo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M12 8.2c-1.3-1-2.8-1.6-4.4-1.3C5 7.5 3.8 9.9 4.1 12.9c.4 4.1 3.1 8.3 5.4 8.1 1-.1 1.5-.6 2.5-.6s1.5.5 2.5.6c2.3.2 5-4 5.4-8.1.3-3-.9-5.4-3.5-6-1.6-.3-3.1.3-4.4 1.3Z" fill="currentColor" stroke="none"/><path d="M12.4 6.8c.1-2.3 1.6-3.8 3.8-4.1-.1 2.3-1.6 3.9-3.8 4.1Z" fill="currentColor" stroke="none"/></svg>)svg"},
        {"camera.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M8.5 4.5h7l1.6 2.3h2.6A2.3 2.3 0 0 1 22 9.1v9.1a2.3 2.3 0 0 1-2.3 2.3H4.3A2.3 2.3 0 0 1 2 18.2V9.1a2.3 2.3 0 0 1 2.3-2.3h2.6Z M8.2 13.5 a3.8 3.8 0 1 0 7.6 0 a3.8 3.8 0 1 0 -7.6 0 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"cart.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 3.5h2.7l2.4 11.2a1.6 1.6 0 0 0 1.6 1.3h8.6a1.6 1.6 0 0 0 1.6-1.2l1.6-7.3H6.2Z" fill="currentColor" stroke="none"/><circle cx="9.5" cy="19.8" r="1.7" fill="currentColor" stroke="none"/><circle cx="17" cy="19.8" r="1.7" fill="currentColor" stroke="none"/></svg>)svg"},
        {"chart.bar.xaxis",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 20.5h17M6.5 17V12M11 17V6.5M15.5 17v-7M20 17v-3"/></svg>)svg"},
        {"cpu",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="6.5" y="6.5" width="11" height="11" rx="1.8"/><rect x="9.8" y="9.8" width="4.4" height="4.4" rx=".6"/><path d="M9.5 3v3.5M14.5 3v3.5M9.5 17.5V21M14.5 17.5V21M3 9.5h3.5M3 14.5h3.5M17.5 9.5H21M17.5 14.5H21"/></svg>)svg"},
        {"gearshape",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/><circle cx="12" cy="12" r="6.5"/></svg>)svg"},
        {"iphone.gen3",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="6.5" y="2.5" width="11" height="19" rx="2.6"/><path d="M10.5 5h3"/></svg>)svg"},
        {"keyboard",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="2.5" y="6" width="19" height="12" rx="2"/><path d="M6 9.5h.01M9.3 9.5h.01M12.6 9.5h.01M15.9 9.5h.01M18 9.5h.01M6.5 12.5h.01M9.8 12.5h.01M13.1 12.5h.01M16.4 12.5h.01M8 15.3h8"/></svg>)svg"},
        {"line.3.horizontal.decrease.circle",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M7.5 9h9M9.3 12.3h5.4M10.8 15.6h2.4"/></svg>)svg"},
        {"qrcode",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 3.5h6v6h-6ZM14.5 3.5h6v6h-6ZM3.5 14.5h6v6h-6Z"/><path d="M6 6h1v1H6ZM17 6h1v1h-1ZM6 17h1v1H6Z" fill="currentColor"/><path d="M14.5 14.5h2.5v2.5h-2.5ZM18 18h2.5v2.5H18ZM14.5 19.5h1M19.5 14.5h1"/></svg>)svg"},
        {"qrcode.viewfinder",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 1-2-2v-3"/><rect x="7" y="7" width="3.8" height="3.8" rx="0.6"/><rect x="13.2" y="7" width="3.8" height="3.8" rx="0.6"/><rect x="7" y="13.2" width="3.8" height="3.8" rx="0.6"/><path d="M13.5 13.5h.01M16.5 13.5h.01M15 15h.01M13.5 16.5h.01M16.5 16.5h.01"/></svg>)svg"},
        {"square.grid.2x2.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5.3 3.5 H9.2 a1.8 1.8 0 0 1 1.8 1.8 V9.2 a1.8 1.8 0 0 1 -1.8 1.8 H5.3 a1.8 1.8 0 0 1 -1.8 -1.8 V5.3 a1.8 1.8 0 0 1 1.8 -1.8 Z" fill="currentColor" stroke="none"/><path d="M14.8 3.5 H18.7 a1.8 1.8 0 0 1 1.8 1.8 V9.2 a1.8 1.8 0 0 1 -1.8 1.8 H14.8 a1.8 1.8 0 0 1 -1.8 -1.8 V5.3 a1.8 1.8 0 0 1 1.8 -1.8 Z" fill="currentColor" stroke="none"/><path d="M5.3 13 H9.2 a1.8 1.8 0 0 1 1.8 1.8 V18.7 a1.8 1.8 0 0 1 -1.8 1.8 H5.3 a1.8 1.8 0 0 1 -1.8 -1.8 V14.8 a1.8 1.8 0 0 1 1.8 -1.8 Z" fill="currentColor" stroke="none"/><path d="M14.8 13 H18.7 a1.8 1.8 0 0 1 1.8 1.8 V18.7 a1.8 1.8 0 0 1 -1.8 1.8 H14.8 a1.8 1.8 0 0 1 -1.8 -1.8 V14.8 a1.8 1.8 0 0 1 1.8 -1.8 Z" fill="currentColor" stroke="none"/></svg>)svg"},
        {"terminal",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M7 9l3 3-3 3M12.5 15.5H17"/></svg>)svg"},
        {"terminal.fill",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5.5 3.5 H18.5 a3 3 0 0 1 3 3 V17.5 a3 3 0 0 1 -3 3 H5.5 a3 3 0 0 1 -3 -3 V6.5 a3 3 0 0 1 3 -3 Z M6.29 9.71 L9.29 12.71 L10.71 11.29 L7.71 8.29 Z M9.29 11.29 L6.29 14.29 L7.71 15.71 L10.71 12.71 Z M9 12 a1 1 0 1 0 2 0 a1 1 0 1 0 -2 0 Z M13 14.5 H16.5 a1 1 0 0 1 1 1 V15.5 a1 1 0 0 1 -1 1 H13 a1 1 0 0 1 -1 -1 V15.5 a1 1 0 0 1 1 -1 Z" fill="currentColor" stroke="none" fill-rule="evenodd"/></svg>)svg"},
        {"viewfinder",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 1-2-2v-3"/></svg>)svg"},
        {"wand.and.stars",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4 20L15 9M13 7l4 4"/><path d="M19 2.5v3M17.5 4h3M7 3.5v2.5M5.8 4.7h2.5M19.5 14.5v2.5M18.2 15.7h2.5"/></svg>)svg"},
};
// clang-format on

} // namespace

// Joins the five family arrays above into one list ordered by name, and hands the same list to
// every caller. The work happens on the first call only; later calls skip straight to the return.
// A new symbol needs just an entry in one of the arrays, in any position, since the order written
// there doesn't survive into the result. A new family array also has to be named in the loop
// below, or its symbols never reach the table. Keep each name unique across all the families, not
// just within its own: nothing here drops or reports a repeat.
const std::vector<SymbolDrawing>& symbolTable() {
    // A function-local static is built when control first reaches it, so the table costs nothing
    // until a symbol is first wanted, and code that runs during another file's static
    // initialisation can call this without depending on the order in which files are initialised.
    // The language also makes the first call thread-safe: other threads arriving meanwhile wait
    // until the lambda has finished. Should the lambda throw, for instance because memory runs
    // out, the static counts as not yet built and the next call tries again. The lambda runs at
    // once and exists so that the finished vector can be const.
    static const std::vector<SymbolDrawing> table = [] {
        // The list is filled and sorted in this local before anyone else can see it, so no caller
        // ever meets a half-filled or unsorted table. It may move its storage as it grows, which
        // does no harm here, as nothing holds a pointer or iterator into it between the passes of
        // the loop.
        std::vector<SymbolDrawing> all;
        // The family arrays have different lengths and so different types, which a braced list
        // can't mix; wrapping each one in a span of const entries gives them a common type without
        // copying a drawing. The list and its spans live until the loop ends, and the spans point
        // at arrays with static storage, so nothing dangles. Taking `family` by value copies only
        // a small view. The order in which the families are listed has no bearing on the result,
        // because the sort below follows.
        for (const std::span<const SymbolDrawing> family :
             {std::span<const SymbolDrawing>(arrowSymbols), std::span<const SymbolDrawing>(markSymbols),
              std::span<const SymbolDrawing>(documentSymbols),
              std::span<const SymbolDrawing>(securitySymbols),
              std::span<const SymbolDrawing>(deviceSymbols)}) {
            // Copies the entries, leaving the constexpr arrays as they were. Each pass adds one
            // family behind the earlier ones: the 20 arrow symbols first, then 29 marks for 49 in
            // all, then 19 documents for 68, 14 security symbols for 82 and 17 device symbols for
            // 99. None of these sums is written into the code, so a family can grow or shrink
            // without a change here.
            all.insert(all.end(), family.begin(), family.end());
        }
        // Needed even though each array is written in name order, because joining them breaks that
        // order: "app" and "apple.logo" come from the last family yet belong ahead of
        // "arrow.clockwise" from the first. The order also rules any search by halves over this
        // table, which must compare names the same way as here. Keep the strict `<`: with `<=` an
        // entry would count as less than itself, which std::sort doesn't allow and which makes its
        // behaviour undefined. The sort isn't stable, so two entries of the same name would both
        // stay, in an order that can't be relied on.
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        // The last point at which the list can still be changed. Returning the local by name lets
        // the vector pass into `table` by move or with no transfer at all, so the entries aren't
        // copied a second time; from then on it is const.
        return all;
    }();
    // Returned by reference, so a call after the first copies nothing. As the vector is const and
    // never grows again, references and iterators to its entries stay valid until static objects
    // are destroyed at program exit. A caller that stores the result in a plain `auto` variable
    // copies the whole vector; `const auto&` avoids that.
    return table;
}

} // namespace quorvel
