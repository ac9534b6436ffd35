/*
 * Reads the text of a reset dry run into titled sections, then gives each its impact wording, icon
 * name and tint. The constructor drives the work: it cuts the text into trimmed lines, lets a
 * header line open a section, and hands later lines to the row reader together with the open
 * section's title. A section that gathers no rows is dropped. Wording, icon and tint come last
 * because the env restore ones depend on the rows. Titles double as keys: the functions compare
 * against the same texts the table below holds, so a renamed title must change in both places.
 */
#include "KeysteadWorkspace/Plans/WorkspaceResetPreviewSummary.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

struct Kind {
    std::string_view prefix;
    std::string_view title;
};

constexpr Kind kinds[] = {
    {"Remove workspace config:", "Workspace config"},
    {"Managed env files:", "Managed env files"},
    {"Agent rule artifacts:", "Agent rules"},
    {"Env file restore:", "Env restore"},
};
// Must equal the title in the last table entry, since row and tint choose the restore handling by
// comparing with it.
constexpr std::string_view envRestore = "Env restore";
// Ends the open section without starting another, so the lines below are not taken as its rows.
constexpr std::string_view orphanedPrefix = "Orphaned env files:";

// One row with the word anywhere is enough; the match is case-sensitive.
bool anyUnavailable(const std::vector<std::string>& rows) {
    return std::ranges::any_of(rows,
                               [](const std::string& row) { return row.find("unavailable") != row.npos; });
}

// Splits at every line break the preview may hold, the Unicode ones too.
std::vector<std::string_view> lines(std::string_view text) {
    // The pieces are views into the given text, which must outlive them. A text ending in a break
    // yields a last empty piece, which the constructor skips.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        std::size_t breakLength = 0;
        const unsigned char byte = static_cast<unsigned char>(text[index]);
        // Covers line feed, vertical tab, form feed and carriage return. A carriage return
        // followed by a line feed counts as one break of two bytes, so "a\r\nb" gives "a" and "b"
        // with no empty line between.
        if (byte >= 0x0A && byte <= 0x0D) {
            breakLength = (byte == 0x0D && index + 1 < text.size() && text[index + 1] == '\n') ? 2 : 1;
        } else if (text.substr(index, 2) == "\xC2\x85") {
            // U+0085, two bytes in UTF-8.
            breakLength = 2;
        } else if (text.substr(index, 3) == "\xE2\x80\xA8" || text.substr(index, 3) == "\xE2\x80\xA9") {
            // U+2028 and U+2029, three bytes each.
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++index;
            continue;
        }
        out.push_back(text.substr(start, index - start));
        index += breakLength;
        start = index;
    }
    out.push_back(text.substr(start));
    return out;
}

// Space separators and tabs only: a table cell never holds a line break.
bool isCellBlank(char32_t scalar) {
    const bool lineBreak =
        (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
    return !lineBreak && platform::text::isWhitespace(scalar);
}

// The bounds start crossed, so a cell of blanks only leaves them crossed and comes back empty. For
// "  a b " begin becomes 2 and end 5, which gives "a b" with its inner blank kept.
std::string trimCell(std::string_view cell) {
    std::size_t begin = cell.size();
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < cell.size();) {
        const auto decoded = platform::text::decodeScalar(cell, offset);
        // A decoded length of zero would stall the loop, so it moves on by at least one byte.
        const std::size_t length = decoded.length == 0 ? 1 : decoded.length;
        if (!isCellBlank(decoded.scalar)) {
            begin = std::min(begin, offset);
            end = offset + length;
        }
        offset += length;
    }
    return begin >= end ? std::string() : std::string(cell.substr(begin, end - begin));
}

} // namespace

std::optional<WorkspaceResetPreviewSummary::Header>
WorkspaceResetPreviewSummary::sectionHeader(std::string_view line) {
    for (const Kind& kind : kinds) {
        if (line.starts_with(kind.prefix)) {
            std::string rest = platform::text::trimWhitespace(line.substr(kind.prefix.size()));
            return Header{std::string(kind.title),
                          rest.empty() ? std::nullopt : std::optional(std::move(rest))};
        }
    }
    return std::nullopt;
}

// The order of the tests matters: bullets and table borders are settled before the agent rules
// fallback, which would otherwise keep a border such as "+----+" as a row.
std::optional<std::string> WorkspaceResetPreviewSummary::row(std::string_view line,
                                                             std::string_view section) {
    if (line.empty()) {
        return std::nullopt;
    }
    const bool tableLine = line.starts_with('|') || line.starts_with("+-");
    // Restore sections are strict: a line outside a table counts only as a bullet with one of the
    // two known phrases. Table lines go on to the shared handling below.
    if (section == envRestore && !tableLine) {
        if (line.starts_with("- ") && (line.find(": restore from Quorvel scrape backup") != line.npos ||
                                       line.find(": restore unavailable") != line.npos)) {
            return std::string(line.substr(2));
        }
        return std::nullopt;
    }
    if (line.starts_with("- ")) {
        return std::string(line.substr(2));
    }
    if (line.starts_with("+-")) {
        return std::nullopt;
    }
    if (line.starts_with('|')) {
        std::vector<std::string> cells;
        // Starts past the leading bar. "| .env | 3 refs |" gives the cells ".env" and "3 refs",
        // joined as ".env: 3 refs"; the empty piece after the last bar is dropped.
        std::size_t start = 1;
        while (start <= line.size()) {
            const std::size_t bar = line.find('|', start);
            const std::string_view piece = line.substr(start, bar == line.npos ? line.npos : bar - start);
            if (std::string cell = trimCell(piece); !cell.empty()) {
                cells.push_back(std::move(cell));
            }
            if (bar == line.npos) {
                break;
            }
            start = bar + 1;
        }
        // Column headings are known by their first non-empty cell alone.
        if (cells.empty() || cells.front() == "Change" || cells.front() == "Path") {
            return std::nullopt;
        }
        std::string joined = cells.front();
        for (std::size_t index = 1; index < cells.size(); ++index) {
            joined += ": " + cells[index];
        }
        return joined;
    }
    // Free text is kept only here, minus the file and hunk marker lines of a diff.
    if (section == "Agent rules" && !line.starts_with("---") && !line.starts_with("+++") &&
        !line.starts_with("@@")) {
        return std::string(line);
    }
    return std::nullopt;
}

std::string WorkspaceResetPreviewSummary::impact(std::string_view title,
                                                 const std::vector<std::string>& rows) {
    if (title == "Workspace config") {
        return "remove workspace config";
    }
    if (title == "Managed env files") {
        return "keep env files but remove Quorvel refs";
    }
    if (title == "Agent rules") {
        return "remove Quorvel-managed agent rules";
    }
    return anyUnavailable(rows) ? "cannot restore every env value from the vault or a backup"
                                : "restore env values from the Quorvel vault or backups";
}

std::string WorkspaceResetPreviewSummary::systemImage(std::string_view title,
                                                      const std::vector<std::string>& rows) {
    if (title == "Workspace config") {
        return "doc.badge.gearshape";
    }
    if (title == "Managed env files") {
        return "doc.text";
    }
    if (title == "Agent rules") {
        return "sparkles";
    }
    return anyUnavailable(rows) ? "exclamationmark.triangle.fill" : "arrow.uturn.backward.circle";
}

WorkspaceResetPreviewSummary::Tint WorkspaceResetPreviewSummary::tint(std::string_view title,
                                                                      const std::vector<std::string>& rows) {
    if (title == "Managed env files") {
        return Tint::accent;
    }
    if (title == envRestore) {
        return anyUnavailable(rows) ? Tint::warning : Tint::success;
    }
    return Tint::warning;
}

WorkspaceResetPreviewSummary::WorkspaceResetPreviewSummary(std::string_view output) {
    std::optional<Section> current;
    const auto close = [&] {
        if (current && !current->rows.empty()) {
            sections.push_back(std::move(*current));
        }
        // Needed even after a push: the optional still holds a moved-from section.
        current.reset();
    };
    for (std::string_view raw : lines(output)) {
        const std::string line = platform::text::trimWhitespace(raw);
        if (line.empty()) {
            continue;
        }
        if (auto header = sectionHeader(line)) {
            close();
            current = Section{header->title, {}, {}, {}, Tint::accent};
            if (header->firstRow) {
                current->rows.push_back(*header->firstRow);
            }
        } else if (line.starts_with(orphanedPrefix)) {
            close();
        } else if (current) {
            if (auto made = row(line, current->title)) {
                current->rows.push_back(std::move(*made));
            }
        }
    }
    // No header follows the last section, so it is stored here.
    close();
    for (Section& section : sections) {
        section.impact = impact(section.title, section.rows);
        section.systemImage = systemImage(section.title, section.rows);
        section.tint = tint(section.title, section.rows);
    }
}

} // namespace quorvel
