/*
 * Recognizes a provenance block at the start of an item's notes and turns the notes into labelled
 * source rows plus the remaining text. Parsing is all or nothing: one malformed part of the block
 * makes the notes count as ordinary text, so nothing is lost from view.
 */
#include "KeysteadUI/Vault/Models/VaultScrapeProvenance.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <charconv>
#include <map>

namespace quorvel {

namespace {

// Keeps empty pieces and always returns at least one, so an empty text gives one empty piece. The
// pieces are views into the text, which has to outlive them. The separator must not be empty, or
// the search would never advance.
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto found = text.find(separator, start);
        if (found == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

// An optional sign and one or more ASCII digits, within 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
    // std::from_chars accepts a minus but no plus, so the plus is removed first. Without the inner
    // check, "+-5" would then be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    const auto digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone are not enough: a number beyond 64 bits is reported as an error here.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<VaultScrapeProvenance> VaultScrapeProvenance::parse(std::string_view notes) {
    const auto lines = splitAll(notes, "\n");
    // The line count is tested first because the checks after it index into the list.
    if (lines.size() < 3 || lines[0] != scrapeProvenanceOrigin || !lines[1].starts_with("Date: ")) {
        return std::nullopt;
    }
    std::map<std::string_view, std::string_view> entries;
    for (const auto entry : splitAll(lines[2], "  |  ")) {
        const auto colon = entry.find(": ");
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        // Splitting at the first ": " lets a value contain another one: "File: a: b" gives "a: b".
        // A repeated key keeps its last value, and unknown keys are ignored.
        entries[entry.substr(0, colon)] = entry.substr(colon + 2);
    }
    const auto machine = entries.find("Machine");
    const auto file = entries.find("File");
    const auto line = entries.find("Line");
    if (machine == entries.end() || file == entries.end() || line == entries.end()) {
        return std::nullopt;
    }
    const auto number = decimal(line->second);
    if (!number) {
        return std::nullopt;
    }
    VaultScrapeProvenance provenance;
    provenance.machine = std::string(machine->second);
    provenance.filePath = std::string(file->second);
    provenance.line = *number;
    // Skips the six characters of "Date: ", checked above. The date stays as written and is not
    // validated.
    provenance.date = std::string(lines[1].substr(6));
    std::string rest;
    for (std::size_t index = 3; index < lines.size(); ++index) {
        if (index > 3) {
            rest += '\n';
        }
        rest += lines[index];
    }
    // Blank lines around the remaining notes go, and if nothing else is left the field stays
    // unset, so no "Notes" section appears.
    rest = platform::text::trimWhitespace(rest);
    if (!rest.empty()) {
        provenance.remainingNotes = std::move(rest);
    }
    return provenance;
}

VaultNotesSectionContent VaultNotesSectionContent::make(std::string_view notes) {
    VaultNotesSectionContent content;
    const auto provenance = VaultScrapeProvenance::parse(notes);
    if (!provenance) {
        content.notes = std::string(notes);
        return content;
    }
    const auto file = provenance->line < 1 ? provenance->filePath
                                           : provenance->filePath + ":" + std::to_string(provenance->line);
    content.sourceRows = {
        {"Origin", std::string(scrapeProvenanceOrigin)},
        {"Machine", provenance->machine},
        {"File", file, true},
        {"Scraped", provenance->date},
    };
    content.notes = provenance->remainingNotes;
    return content;
}

} // namespace quorvel
