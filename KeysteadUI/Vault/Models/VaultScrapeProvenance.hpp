#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The block the command-line tool's scrape writes at the start of an item's
// notes, and what follows it:
//
//   Scraped by quorvel
//   Date: <date as written>
//   Machine: <name>  |  File: <path>  |  Line: <number>
//   <the rest of the notes>
struct VaultScrapeProvenance {
    std::string machine;
    std::string filePath;
    std::int64_t line = 0;
    std::string date;
    std::optional<std::string> remainingNotes;

    // None when the notes do not begin with a well-formed block.
    static std::optional<VaultScrapeProvenance> parse(std::string_view notes);

    friend bool operator==(const VaultScrapeProvenance&, const VaultScrapeProvenance&) = default;
};

inline constexpr std::string_view scrapeProvenanceOrigin = "Scraped by quorvel";

// What an item's notes section shows: a "Source" section of labelled rows
// when the notes carry a provenance block, then the notes themselves under
// "Notes" (left out when nothing follows the block).
struct VaultNotesSectionContent {
    struct Row {
        std::string label;
        std::string value;
        // The file row is monospaced and cut in its middle.
        bool isFilePath = false;
    };
    std::vector<Row> sourceRows;
    std::optional<std::string> notes;

    static VaultNotesSectionContent make(std::string_view notes);
};

} // namespace quorvel
