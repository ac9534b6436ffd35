#include "KeysteadWire/Coding/PlainScanner.hpp"

#include "Platform/Files/InParts.hpp"

#include <cstring>

namespace quorvel::plain {

namespace {

// Whether the byte follows an odd run of backslashes, looked back no
// further than `floor`: a quote that does is part of its string. Outside
// strings the JSON has no backslash at all.
bool escaped(const char* floor, const char* at) noexcept {
    std::size_t run = 0;
    while (at > floor && at[-1] == '\\') {
        --at;
        ++run;
    }
    return run % 2 == 1;
}

const char* nextQuote(const char* at, const char* end) noexcept {
    return static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)));
}

std::size_t quotesIn(const char* floor, const char* begin, const char* end) noexcept {
    std::size_t count = 0;
    for (const char* at = begin; at < end && (at = nextQuote(at, end)) != nullptr; ++at) {
        count += escaped(floor, at) ? 0 : 1;
    }
    return count;
}

// A comma or closing bracket outside strings, at a depth no deeper than
// where its piece began (the closer counted at the depth it closes): those
// deeper lie inside an element wherever the piece began.
struct Mark {
    const char* at;
    int depth;
};

struct Piece {
    std::vector<Mark> marks;
    int depthChange = 0;
};

Piece piece(const char* floor, const char* begin, const char* end, bool inString) {
    Piece out;
    int depth = 0;
    const char* at = begin;
    while (at < end) {
        if (inString) {
            at = nextQuote(at, end);
            if (at == nullptr) {
                break;
            }
            inString = escaped(floor, at);
            ++at;
            continue;
        }
        switch (*at) {
        case '"':
            inString = !escaped(floor, at);
            break;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (depth <= 0) {
                out.marks.push_back({at, depth});
            }
            --depth;
            break;
        case ',':
            if (depth <= 0) {
                out.marks.push_back({at, depth});
            }
            break;
        default:
            break;
        }
        ++at;
    }
    out.depthChange = depth;
    return out;
}

bool isWhitespace(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

std::vector<std::string_view> Scanner::elementTextsInParts(std::size_t parts) {
    std::vector<std::string_view> texts;
    if (parts <= 1) {
        elementTexts([&](std::string_view text) { texts.push_back(text); });
        return texts;
    }
    expect('[');
    if (consume(']')) {
        return texts;
    }
    const char* const floor = at_;
    const auto length = static_cast<std::size_t>(end_ - floor);
    parts = std::min(parts, std::max<std::size_t>(length, 1));
    std::vector<const char*> cuts(parts + 1);
    for (std::size_t part = 0; part <= parts; ++part) {
        cuts[part] = floor + length * part / parts;
    }
    // Where each piece begins, inside a string or not, is the parity of the
    // quotes of the pieces before it.
    std::vector<std::size_t> quotes(parts);
    platform::runInParts(
        parts, [&](std::size_t part) { quotes[part] = quotesIn(floor, cuts[part], cuts[part + 1]); });
    std::vector<Piece> pieces(parts);
    platform::runInParts(parts, [&](std::size_t part) {
        std::size_t before = 0;
        for (std::size_t earlier = 0; earlier < part; ++earlier) {
            before += quotes[earlier];
        }
        pieces[part] = piece(floor, cuts[part], cuts[part + 1], before % 2 == 1);
    });
    // The array's own commas and its closer are the marks at its depth.
    const char* start = floor;
    int depth = 0;
    for (const Piece& each : pieces) {
        for (const Mark& mark : each.marks) {
            if (depth + mark.depth != 0) {
                continue;
            }
            while (start < mark.at && isWhitespace(*start)) {
                ++start;
            }
            texts.emplace_back(start, static_cast<std::size_t>(mark.at - start));
            if (*mark.at == ',') {
                start = mark.at + 1;
                continue;
            }
            if (*mark.at != ']') {
                throw NotPlain{};
            }
            at_ = mark.at + 1;
            return texts;
        }
        depth += each.depthChange;
    }
    throw NotPlain{};
}

} // namespace quorvel::plain
