#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A reader of the plain JSON the bridge and its clients write, for documents
// read often enough that the generic decoder's value tree costs more than
// the text: it reads straight into records, and gives up (NotPlain) on
// anything it cannot tell it reads exactly as the generic decoder would,
// which then reads the document instead.
namespace quorvel::plain {

// Thrown to give the document up to the generic decoder.
struct NotPlain {};

// Skipped values nest no deeper than this; the bridge writes none at all.
constexpr int kSkippedDepth = 32;

class Scanner {
public:
    explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}
    ~Scanner() { platform::secureWipe(scratch_); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - at_); }

    // Reads `text` next, keeping the storage of escaped texts and the last
    // date: for a reader of many short documents, one after another.
    void restart(std::string_view text) noexcept {
        at_ = text.data();
        end_ = text.data() + text.size();
    }

    void finish() {
        skipWhitespace();
        if (at_ != end_) {
            throw NotPlain{};
        }
    }

    // Calls `member(key)` for each key of an object, which then reads the
    // key's value. `guess()` names the key likely to come next, which is
    // then only compared, not scanned.
    template <class Member, class Guess>
    void members(Member&& member, Guess&& guess) {
        expect('{');
        if (consume('}')) {
            return;
        }
        do {
            skipWhitespace();
            const std::string_view guessed = guess();
            std::string_view key;
            if (static_cast<std::size_t>(end_ - at_) > guessed.size() + 2 && at_[0] == '"' &&
                at_[guessed.size() + 1] == '"' && std::memcmp(at_ + 1, guessed.data(), guessed.size()) == 0) {
                key = guessed;
                at_ += guessed.size() + 2;
            } else {
                key = text();
            }
            expect(':');
            skipWhitespace();
            member(key);
        } while (consume(','));
        expect('}');
    }
    template <class Member>
    void members(Member&& member) {
        members(std::forward<Member>(member), [] { return std::string_view(); });
    }

    // Calls `element()` for each element of an array, which then reads it.
    template <class Element>
    void elements(Element&& element) {
        expect('[');
        if (consume(']')) {
            return;
        }
        do {
            skipWhitespace();
            element();
        } while (consume(','));
        expect(']');
    }

    // Calls `each(text)` with the text of each element of an array, found
    // by its strings and brackets alone: the reader of each element checks
    // it whole (an element that is no value of its kind gives the document
    // up), so a great array is passed over lightly once instead of checked
    // twice. Elements joined by commas, each one checked, make the array.
    template <class Each>
    void elementTexts(Each&& each) {
        expect('[');
        if (consume(']')) {
            return;
        }
        for (;;) {
            skipWhitespace();
            const char* start = at_;
            int depth = 0;
            for (;;) {
                if (at_ == end_) {
                    throw NotPlain{};
                }
                const char c = *at_;
                if (c == '"') {
                    passString();
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0) {
                        break;
                    }
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
                ++at_;
            }
            each(std::string_view(start, static_cast<std::size_t>(at_ - start)));
            if (*at_ != ',') {
                break;
            }
            ++at_;
        }
        expect(']');
    }

    // The texts elementTexts gives, found in up to `parts` pieces of the rest
    // of the text at once: the one pass over the strings and brackets of ten
    // thousand grants took milliseconds. A piece that begins inside a string
    // knows it from the quotes of the pieces before it, and where the
    // elements end from their brackets. For any array elementTexts reads,
    // the same texts, and the scanner left just past the array; for one it
    // refuses, NotPlain.
    std::vector<std::string_view> elementTextsInParts(std::size_t parts);

    // The text of a string, in place when it holds no escape; valid until
    // the next string is read.
    std::string_view text() {
        if (at_ == end_ || *at_ != '"') {
            throw NotPlain{};
        }
        const char* start = ++at_;
        while (at_ != end_) {
            skipPlainBytes();
            if (at_ == end_) {
                break;
            }
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                return {start, static_cast<std::size_t>(at_++ - start)};
            }
            if (c == '\\') {
                scratch_.assign(start, at_);
                return escapedRest();
            }
            if (c < 0x20) {
                throw NotPlain{};
            }
            if (c < 0x80) {
                ++at_;
            } else {
                utf8Sequence();
            }
        }
        throw NotPlain{};
    }

    std::string_view textValue() {
        skipWhitespace();
        return text();
    }
    void string(std::string& out) { out.assign(textValue()); }
    template <class Enum>
    Enum rawValue(std::optional<Enum> (*parse)(std::string_view) noexcept) {
        const auto value = parse(textValue());
        if (!value) {
            throw NotPlain{};
        }
        return *value;
    }
    bool boolean() {
        skipWhitespace();
        if (word("true")) {
            return true;
        }
        if (word("false")) {
            return false;
        }
        throw NotPlain{};
    }
    // Whether the value is a null, which it then passes.
    bool null() {
        skipWhitespace();
        return word("null");
    }
    // A whole number of up to 18 digits, which any 64-bit reader takes as it
    // is; any other number is left to the parser.
    std::int64_t integer() {
        skipWhitespace();
        const char* start = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            ++at_;
        }
        const auto digits = at_ - start;
        if (digits == 0 || digits > 18 || (digits > 1 && *start == '0') ||
            (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E'))) {
            throw NotPlain{};
        }
        std::int64_t value = 0;
        for (const char* digit = start; digit != at_; ++digit) {
            value = value * 10 + (*digit - '0');
        }
        return value;
    }
    // As integer(), with a leading minus as the parser reads one ("-0" is
    // its 0).
    std::int64_t signedInteger() {
        skipWhitespace();
        if (at_ != end_ && *at_ == '-') {
            ++at_;
            if (at_ == end_ || *at_ < '0' || *at_ > '9') {
                throw NotPlain{};
            }
            return -integer();
        }
        return integer();
    }
    // Uuid::parse's rules, with a table instead of its calls per digit: an
    // identifier stands in every summary.
    platform::Uuid uuid() {
        skipWhitespace();
        const std::string_view id = text();
        if (id.size() != 36 || id[8] != '-' || id[13] != '-' || id[18] != '-' || id[23] != '-') {
            throw NotPlain{};
        }
        platform::Uuid out;
        std::size_t at = 0;
        for (auto& byte : out.bytes) {
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                ++at;
            }
            const auto high = hexDigits[static_cast<unsigned char>(id[at])];
            const auto low = hexDigits[static_cast<unsigned char>(id[at + 1])];
            if ((high | low) > 0x0F) {
                throw NotPlain{};
            }
            byte = static_cast<std::uint8_t>((high << 4) | low);
            at += 2;
        }
        return out;
    }
    // A summary's dates are mostly those of the one before (the same
    // creation and change, or its own two alike), so the last text read is
    // kept with its date.
    platform::Date date() {
        skipWhitespace();
        const std::string_view text = this->text();
        if (text.size() == lastDateLength_ &&
            std::memcmp(text.data(), lastDateText_.data(), text.size()) == 0) {
            return lastDate_;
        }
        const auto date = platform::parseISO8601(text, platform::FractionalSeconds::refused);
        if (!date) {
            throw NotPlain{};
        }
        if (text.size() <= lastDateText_.size()) {
            std::memcpy(lastDateText_.data(), text.data(), text.size());
            lastDateLength_ = text.size();
            lastDate_ = *date;
        }
        return *date;
    }
    void strings(std::vector<std::string>& out) {
        out.clear();
        elements([&] { string(out.emplace_back()); });
    }

    // The whole text of a value, checked as a skipped one is: for a member
    // rare enough that the generic decoder may read it on its own.
    std::string_view valueText() {
        skipWhitespace();
        const char* start = at_;
        skipValue(1);
        return {start, static_cast<std::size_t>(at_ - start)};
    }

    // A value of a key nobody reads, still checked as the parser would.
    void skipValue(int depth = 0) {
        skipWhitespace();
        if (at_ == end_ || depth > kSkippedDepth) {
            throw NotPlain{};
        }
        switch (*at_) {
        case '"':
            (void)text();
            return;
        case '{':
            members([&](std::string_view) { skipValue(depth + 1); });
            return;
        case '[':
            elements([&] { skipValue(depth + 1); });
            return;
        default:
            // Numbers are left to the parser, which refuses those beyond
            // the range of a double.
            if (!word("true") && !word("false") && !word("null")) {
                throw NotPlain{};
            }
        }
    }

private:
    static constexpr std::array<std::uint8_t, 256> hexDigits = [] {
        std::array<std::uint8_t, 256> digits{};
        digits.fill(0xFF);
        for (int c = 0; c < 10; ++c) {
            digits['0' + c] = static_cast<std::uint8_t>(c);
        }
        for (int c = 0; c < 6; ++c) {
            digits['a' + c] = digits['A' + c] = static_cast<std::uint8_t>(10 + c);
        }
        return digits;
    }();

    // Passes the bytes of a string that need no second look (printable
    // ASCII but the quote and the backslash), eight at a time while it can.
    void skipPlainBytes() noexcept {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (end_ - at_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at_, 8);
            // A high bit in each byte that is below 0x20, a quote, a
            // backslash or beyond ASCII.
            const std::uint64_t control = (word - ones * 0x20) & ~word;
            const std::uint64_t quote = ((word ^ (ones * '"')) - ones) & ~(word ^ (ones * '"'));
            const std::uint64_t backslash = ((word ^ (ones * '\\')) - ones) & ~(word ^ (ones * '\\'));
            if (((control | quote | backslash | word) & highs) != 0) {
                break;
            }
            at_ += 8;
        }
    }

    static constexpr bool plainByte(unsigned char c) noexcept {
        return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }

    void skipWhitespace() noexcept {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
            ++at_;
        }
    }
    bool consume(char c) noexcept {
        skipWhitespace();
        if (at_ != end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!consume(c)) {
            throw NotPlain{};
        }
    }
    // Past a string, its escapes taken two bytes at a time, nothing else of
    // it checked.
    void passString() {
        ++at_;
        for (;;) {
            skipPlainBytes();
            if (at_ == end_) {
                throw NotPlain{};
            }
            if (*at_ == '"') {
                ++at_;
                return;
            }
            if (*at_ == '\\') {
                if (end_ - at_ < 2) {
                    throw NotPlain{};
                }
                ++at_;
            }
            ++at_;
        }
    }

    bool word(std::string_view literal) noexcept {
        if (static_cast<std::size_t>(end_ - at_) < literal.size() ||
            std::string_view(at_, literal.size()) != literal) {
            return false;
        }
        at_ += literal.size();
        return true;
    }

    // The rest of a string from its first escape on, decoded into the
    // scratch text.
    std::string_view escapedRest() {
        while (at_ != end_) {
            // The bytes up to the next one that needs a look go in at once:
            // the journals escape every "/" of their paths.
            const char* run = at_;
            skipPlainBytes();
            while (at_ != end_ && plainByte(static_cast<unsigned char>(*at_))) {
                ++at_;
            }
            scratch_.append(run, at_);
            if (at_ == end_) {
                break;
            }
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                return scratch_;
            }
            if (c == '\\') {
                escape();
            } else if (c < 0x20) {
                throw NotPlain{};
            } else if (c < 0x80) {
                scratch_.push_back(*at_++);
            } else {
                const char* start = at_;
                utf8Sequence();
                scratch_.append(start, at_);
            }
        }
        throw NotPlain{};
    }

    void escape() {
        ++at_;
        if (at_ == end_) {
            throw NotPlain{};
        }
        const char c = *at_++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            scratch_.push_back(c);
            return;
        case 'b':
            scratch_.push_back('\b');
            return;
        case 'f':
            scratch_.push_back('\f');
            return;
        case 'n':
            scratch_.push_back('\n');
            return;
        case 'r':
            scratch_.push_back('\r');
            return;
        case 't':
            scratch_.push_back('\t');
            return;
        case 'u':
            unicodeEscape();
            return;
        default:
            throw NotPlain{};
        }
    }

    std::uint32_t hex4() {
        if (end_ - at_ < 4) {
            throw NotPlain{};
        }
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *at_++;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                throw NotPlain{};
            }
            code = code * 16 + digit;
        }
        return code;
    }

    // A lone surrogate is left to the parser, which refuses it.
    void unicodeEscape() {
        std::uint32_t code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF) {
            throw NotPlain{};
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') {
                throw NotPlain{};
            }
            at_ += 2;
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) {
                throw NotPlain{};
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        platform::text::appendUTF8(scratch_, static_cast<char32_t>(code));
    }

    // One well-formed UTF-8 sequence of two to four bytes, by the parser's
    // rules: no overlong forms, no encoded surrogates, nothing beyond
    // U+10FFFF.
    void utf8Sequence() {
        const std::size_t length = platform::text::wellFormedSequenceLength(
            std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
        if (length == 0) {
            throw NotPlain{};
        }
        at_ += length;
    }

    const char* at_;
    const char* end_;
    std::string scratch_;
    std::array<char, 32> lastDateText_{};
    std::size_t lastDateLength_ = SIZE_MAX;
    platform::Date lastDate_{};
};

// Marks a key as read; of a key given twice the parser keeps the last
// value, which a reader going through the text once cannot.
inline void once(bool& seen) {
    if (seen) {
        throw NotPlain{};
    }
    seen = true;
}

// One key of a record: whether the record needs it, and how its value is
// read into the record.
template <class Record>
struct Member {
    std::string_view key;
    bool required;
    void (*read)(Scanner&, Record&);
};

template <class Record, std::size_t Count>
constexpr std::array<Member<Record>, Count> byKey(std::array<Member<Record>, Count> members) {
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return members;
}

// Reads an object into `record`. The bridge writes keys in byte order, as the
// table is, so the key after the last one found is tried first.
template <class Record, std::size_t Count>
void readRecord(Scanner& in, Record& record, const std::array<Member<Record>, Count>& members) {
    static_assert(Count <= 32);
    std::uint32_t seen = 0;
    std::size_t next = 0;
    in.members(
        [&](std::string_view key) {
            for (std::size_t tried = 0; tried < Count; ++tried) {
                const std::size_t index = (next + tried) % Count;
                if (members[index].key == key) {
                    const std::uint32_t bit = std::uint32_t{1} << index;
                    // Of a key given twice the parser keeps the last value.
                    if ((seen & bit) != 0) {
                        throw NotPlain{};
                    }
                    seen |= bit;
                    members[index].read(in, record);
                    next = index + 1;
                    return;
                }
            }
            in.skipValue(1);
        },
        [&] { return members[next % Count].key; });
    for (std::size_t index = 0; index < Count; ++index) {
        if (members[index].required && (seen & (std::uint32_t{1} << index)) == 0) {
            throw NotPlain{};
        }
    }
}

// Readers of the member types, by the generic decoder's rules.
template <auto Field>
void text(Scanner& in, auto& record) {
    in.string(record.*Field);
}
template <auto Field>
void optionalText(Scanner& in, auto& record) {
    in.string((record.*Field).emplace());
}
template <auto Field>
void flag(Scanner& in, auto& record) {
    record.*Field = in.boolean();
}
template <auto Field>
void date(Scanner& in, auto& record) {
    record.*Field = in.date();
}
template <auto Field>
void texts(Scanner& in, auto& record) {
    in.strings(record.*Field);
}
template <auto Field>
void optionalTexts(Scanner& in, auto& record) {
    in.strings((record.*Field).emplace());
}
void identifier(Scanner& in, auto& record) {
    record.id = in.uuid();
}

} // namespace quorvel::plain
