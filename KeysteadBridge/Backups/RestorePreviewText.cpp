#include "KeysteadBridge/Backups/RestorePreviewText.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvel::RestorePreviewText {

namespace text = platform::text;

namespace {

constexpr std::string_view kReferenceScheme = "quorvel://";

// Blanks: Unicode space separators and the tab.
bool isSpace(char32_t scalar) {
    return scalar == U'\t' || (text::generalCategory(scalar) == text::GeneralCategory::separator &&
                               scalar != U'\u2028' && scalar != U'\u2029');
}

// White space and line breaks: Unicode separators, LF to CR and NEL.
bool isWhitespaceOrNewline(char32_t scalar) {
    return (scalar >= U'\n' && scalar <= U'\r') || scalar == U'\u0085' ||
           text::generalCategory(scalar) == text::GeneralCategory::separator;
}

bool isLineBreak(char32_t scalar) {
    return (scalar >= U'\n' && scalar <= U'\r') || scalar == U'\u0085' || scalar == U'\u2028' ||
           scalar == U'\u2029';
}

template <class Drop>
std::string_view trimmed(std::string_view line, Drop drop) {
    std::size_t begin = line.size();
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < line.size();) {
        const auto [scalar, length] = text::decodeScalar(line, offset);
        if (!drop(scalar)) {
            begin = std::min(begin, offset);
            end = offset + length;
        }
        offset += length;
    }
    return begin < end ? line.substr(begin, end - begin) : std::string_view();
}

// An unbroken run of ASCII letters, digits and "+/=_-".
bool isBase64Run(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=' || c == '_' || c == '-';
    });
}

// A run as long as a key's lines: those match only ASCII, so its length in
// characters is its length in bytes.
bool isLongBase64Run(std::string_view text) {
    return text.size() >= 40 && isBase64Run(text);
}

bool isKeyBlockEdge(std::string_view trimmedLine) {
    return trimmedLine.starts_with("-----BEGIN ") || trimmedLine.starts_with("-----END ");
}

bool qualifiesAsKey(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    bool first = true;
    for (std::size_t offset = 0; offset < key.size();) {
        const auto [scalar, length] = text::decodeScalar(key, offset);
        const auto category = text::generalCategory(scalar);
        const bool letter =
            category == text::GeneralCategory::letter || category == text::GeneralCategory::mark;
        const bool allowed =
            scalar == U'_' || letter || (!first && category == text::GeneralCategory::number);
        if (!allowed) {
            return false;
        }
        first = false;
        offset += length;
    }
    return true;
}

// Which lines lie in a private key or certificate block, its edges
// included. Every line of one is concealed whatever it looks like: the
// last line of a key's Base64 can be short and end in "=", and would read
// as an assignment.
std::vector<bool> keyBlockLines(const std::vector<std::string>& lines) {
    std::vector<bool> inBlock(lines.size(), false);
    bool open = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto line = trimmed(lines[index], isWhitespaceOrNewline);
        if (line.starts_with("-----BEGIN ")) {
            open = true;
        }
        inBlock[index] = open;
        if (line.starts_with("-----END ")) {
            open = false;
        }
    }
    return inBlock;
}

// Lines compare by canonical equivalence: each is composed once.
std::vector<std::string> composed(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        const bool ascii =
            std::ranges::all_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        out.push_back(ascii ? line : text::nfc(line));
    }
    return out;
}

struct IndexedOperation {
    Operation operation;
    // Into the current lines for unchanged and removed, the backup lines
    // for added.
    std::size_t index;
};

// The walk over the line table, with the lines both texts share at their
// start and end set aside first: the table of the rest is all the walk
// needs, since a shared end adds the same to every cell before it.
std::optional<std::vector<IndexedOperation>> diffIndexed(const std::vector<std::string>& current,
                                                         const std::vector<std::string>& backup) {
    const auto c = composed(current);
    const auto b = composed(backup);
    const std::size_t n = c.size();
    const std::size_t m = b.size();
    std::size_t prefix = 0;
    while (prefix < n && prefix < m && c[prefix] == b[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix && c[n - 1 - suffix] == b[m - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t rows = n - prefix - suffix;
    const std::size_t columns = m - prefix - suffix;
    if ((rows + 1) > kMaxTableCells / (columns + 1)) {
        return std::nullopt;
    }

    std::vector<IndexedOperation> operations;
    operations.reserve(n + m);
    for (std::size_t i = 0; i < prefix; ++i) {
        operations.push_back({Operation::unchanged, i});
    }
    // L[i][j], the longest common run of current[i..] and backup[j..] of
    // the middle, row by row.
    const std::size_t width = columns + 1;
    std::vector<std::uint32_t> table((rows + 1) * width, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    const auto same = [&](std::size_t i, std::size_t j) { return c[prefix + i] == b[prefix + j]; };
    if (rows > 0 && columns > 0) {
        for (std::size_t i = rows; i-- > 0;) {
            for (std::size_t j = columns; j-- > 0;) {
                at(i, j) = same(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < rows) {
        if (j == columns) {
            for (; i < rows; ++i) {
                operations.push_back({Operation::removed, prefix + i});
            }
            break;
        }
        if (same(i, j)) {
            operations.push_back({Operation::unchanged, prefix + i});
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            operations.push_back({Operation::added, prefix + j});
            ++j;
        } else {
            operations.push_back({Operation::removed, prefix + i});
            ++i;
        }
    }
    for (; j < columns; ++j) {
        operations.push_back({Operation::added, prefix + j});
    }
    for (std::size_t k = n - suffix; k < n; ++k) {
        operations.push_back({Operation::unchanged, k});
    }
    return operations;
}

} // namespace

std::vector<std::string> splitLines(std::string_view input) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < input.size();) {
        const auto [scalar, length] = text::decodeScalar(input, offset);
        if (isLineBreak(scalar)) {
            lines.emplace_back(input.substr(start, offset - start));
            start = offset + length;
        }
        offset += length;
    }
    lines.emplace_back(input.substr(start));
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

std::optional<std::vector<DiffLine>> diffLines(const std::vector<std::string>& current,
                                               const std::vector<std::string>& backup) {
    const auto operations = diffIndexed(current, backup);
    if (!operations) {
        return std::nullopt;
    }
    std::vector<DiffLine> lines;
    lines.reserve(operations->size());
    for (const auto& [operation, index] : *operations) {
        lines.push_back({operation, operation == Operation::added ? backup[index] : current[index]});
    }
    return lines;
}

bool isVaultReferenceValue(std::string_view value) {
    auto candidate = trimmed(value, isSpace);
    if (candidate.size() >= 2 && (candidate.front() == '"' || candidate.front() == '\'') &&
        candidate.back() == candidate.front()) {
        candidate = candidate.substr(1, candidate.size() - 2);
    }
    if (!candidate.starts_with(kReferenceScheme)) {
        return false;
    }
    for (std::size_t offset = 0; offset < candidate.size();) {
        const auto [scalar, length] = text::decodeScalar(candidate, offset);
        if (isWhitespaceOrNewline(scalar)) {
            return false;
        }
        offset += length;
    }
    return true;
}

std::string concealSecretValue(std::string_view input) {
    const auto t = trimmed(input, isWhitespaceOrNewline);
    if (t.empty()) {
        return std::string(input);
    }
    if (t.find("PRIVATE KEY") != std::string_view::npos || isKeyBlockEdge(t) || isLongBase64Run(t)) {
        return std::string(concealmentMarker);
    }
    return std::string(input);
}

std::string redactPreviewLine(std::string_view line) {
    // A key's Base64 line with a letter run and "=" padding would read as an
    // assignment and show most of itself.
    if (isLongBase64Run(trimmed(line, isWhitespaceOrNewline))) {
        return std::string(concealmentMarker);
    }
    if (const auto equals = line.find('='); equals != std::string_view::npos) {
        auto key = trimmed(line.substr(0, equals), isSpace);
        if (key.starts_with("export ")) {
            key = trimmed(key.substr(7), isSpace);
        }
        if (qualifiesAsKey(key)) {
            if (isVaultReferenceValue(line.substr(equals + 1))) {
                return std::string(line);
            }
            return std::string(line.substr(0, equals + 1)) + std::string(concealmentMarker);
        }
    }
    if (line.find(kReferenceScheme) != std::string_view::npos) {
        return std::string(line);
    }
    return concealSecretValue(line);
}

std::optional<std::string> restorePreviewDiff(std::string_view currentLabel, std::string_view backupLabel,
                                              std::string_view currentText, std::string_view backupText) {
    const auto current = splitLines(currentText);
    const auto backup = splitLines(backupText);
    const auto operations = diffIndexed(current, backup);
    if (!operations) {
        return std::nullopt;
    }
    const auto currentBlocks = keyBlockLines(current);
    const auto backupBlocks = keyBlockLines(backup);
    std::string out = "--- current " + std::string(currentLabel) + "\n+++ backup " +
                      std::string(backupLabel) + "\n@@ restore preview (secret values redacted) @@";
    bool changed = false;
    for (const auto& [operation, index] : *operations) {
        if (operation == Operation::unchanged) {
            continue;
        }
        changed = true;
        const bool removed = operation == Operation::removed;
        const bool inBlock = removed ? currentBlocks[index] : backupBlocks[index];
        out += removed ? "\n-" : "\n+";
        out += inBlock ? std::string(concealmentMarker)
                       : redactPreviewLine(removed ? current[index] : backup[index]);
    }
    if (!changed) {
        out += "\n";
        out += noChangesLine;
    }
    return out;
}

} // namespace quorvel::RestorePreviewText
