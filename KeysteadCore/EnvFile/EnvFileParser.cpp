#include "KeysteadCore/EnvFile/EnvFileParser.hpp"

#include "Platform/UTF8/UTF8.hpp"

namespace quorvel::EnvFileParser {

namespace {

// The bytes of the line break that starts at `at`: line feed, vertical
// tab, form feed, carriage return, U+0085, U+2028, U+2029; 0 for none.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x0A && byte <= 0x0D) {
        return 1;
    }
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
        return 2;
    }
    if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[at + 2]);
        return last == 0xA8 || last == 0xA9 ? 3 : 0;
    }
    return 0;
}

// The bytes of the blank (tab or a space separator of Unicode) that starts
// at `at`; 0 for none.
std::size_t blankLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == ' ' || byte == '\t') {
        return 1;
    }
    if (byte < 0xC2) {
        return 0;
    }
    const auto next = [&](std::size_t offset) {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
    };
    if (byte == 0xC2) {
        return next(1) == 0xA0 ? 2 : 0;
    }
    if (byte == 0xE1) {
        return next(1) == 0x9A && next(2) == 0x80 ? 3 : 0;
    }
    if (byte == 0xE2) {
        if (next(1) == 0x80) {
            const auto last = next(2);
            return (last >= 0x80 && last <= 0x8A) || last == 0xAF ? 3 : 0;
        }
        return next(1) == 0x81 && next(2) == 0x9F ? 3 : 0;
    }
    if (byte == 0xE3) {
        return next(1) == 0x80 && next(2) == 0x80 ? 3 : 0;
    }
    return 0;
}

// The blank that ends at `end`, in bytes; 0 for none.
std::size_t blankLengthBefore(std::string_view text, std::size_t end) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (end >= length && blankLength(text, end - length) == length) {
            return length;
        }
    }
    return 0;
}

// [begin, end) without blanks at either end.
void trim(std::string_view text, std::size_t& begin, std::size_t& end) {
    while (begin < end) {
        const auto length = blankLength(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    while (end > begin) {
        const auto length = blankLengthBefore(text, end);
        if (length == 0) {
            break;
        }
        end -= length;
    }
}

// Where the first run of blanks followed by "#" begins in [begin, end),
// or `end`.
std::size_t commentStart(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t runStart = end;
    for (std::size_t at = begin; at < end;) {
        const auto length = blankLength(text, at);
        if (length > 0) {
            if (runStart == end) {
                runStart = at;
            }
            at += length;
            continue;
        }
        if (text[at] == '#' && runStart != end) {
            return runStart;
        }
        runStart = end;
        ++at;
    }
    return end;
}

bool startsWithExportWord(std::string_view name) {
    return name.size() > 6 && name.starts_with("export") && (name[6] == ' ' || name[6] == '\t');
}

std::optional<Assignment> readLine(std::string_view text, std::size_t lineBegin, std::size_t lineEnd) {
    std::size_t begin = lineBegin;
    std::size_t end = lineEnd;
    trim(text, begin, end);
    if (begin == end || text[begin] == '#') {
        return std::nullopt;
    }
    const auto line = text.substr(begin, end - begin);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    Assignment out;
    std::size_t nameBegin = begin;
    std::size_t nameEnd = begin + equals;
    // The word is looked for before the name is trimmed, so that "export"
    // followed only by blanks leaves no name.
    if (startsWithExportWord(text.substr(nameBegin, nameEnd - nameBegin))) {
        out.exported = true;
        nameBegin += 6;
    }
    trim(text, nameBegin, nameEnd);
    if (nameBegin == nameEnd) {
        return std::nullopt;
    }
    out.name = std::string(text.substr(nameBegin, nameEnd - nameBegin));

    std::size_t valueBegin = begin + equals + 1;
    std::size_t valueEnd = end;
    trim(text, valueBegin, valueEnd);
    out.lineBegin = lineBegin;
    out.lineEnd = lineEnd;
    const char first = valueBegin < valueEnd ? text[valueBegin] : '\0';
    if (first == '"' || first == '\'') {
        out.quoting = first == '"' ? Assignment::Quoting::doubled : Assignment::Quoting::single;
        const auto close = text.substr(valueBegin + 1, valueEnd - valueBegin - 1).find(first);
        const std::size_t contentEnd = close == std::string_view::npos ? valueEnd : valueBegin + 1 + close;
        out.closed = close != std::string_view::npos;
        out.value.assign(text.data() + valueBegin + 1, contentEnd - valueBegin - 1);
        out.valueBegin = valueBegin;
        out.valueEnd = out.closed ? contentEnd + 1 : valueEnd;
        std::size_t restBegin = out.valueEnd;
        std::size_t restEnd = valueEnd;
        trim(text, restBegin, restEnd);
        out.trailing = text.substr(restBegin, restEnd - restBegin);
        return out;
    }
    std::size_t cut = commentStart(text, valueBegin, valueEnd);
    trim(text, valueBegin, cut);
    out.value.assign(text.data() + valueBegin, cut - valueBegin);
    out.valueBegin = valueBegin;
    out.valueEnd = cut;
    return out;
}

} // namespace

std::vector<Assignment> assignments(std::string_view text) {
    std::vector<Assignment> out;
    std::size_t lineBegin = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::size_t at = lineBegin; at <= text.size();) {
        const std::size_t breakLength = at < text.size() ? lineBreakLength(text, at) : 0;
        if (at < text.size() && breakLength == 0) {
            ++at;
            continue;
        }
        if (auto assignment = readLine(text, lineBegin, at)) {
            out.push_back(std::move(*assignment));
        }
        if (at == text.size()) {
            break;
        }
        at += breakLength;
        lineBegin = at;
    }
    return out;
}

std::vector<Entry> parse(std::string_view text) {
    std::vector<Entry> out;
    for (auto& assignment : assignments(text)) {
        out.push_back({.name = std::move(assignment.name), .value = std::move(assignment.value)});
    }
    return out;
}

} // namespace quorvel::EnvFileParser
