#include "Platform/Files/Json.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

// The system's own JSON reader. nlohmann's parser is not used for reading:
// its lexer copies the raw characters of every token into a plain buffer that
// is freed unwiped, and quotes them in its error messages, so a secret text
// would linger in freed memory and could reach a log through an error. Here
// every text goes straight into the wiping storage of the value tree, and an
// error names a position, never the input.
//
// It accepts what nlohmann's strict parser accepts and builds the same
// values: RFC 8259 with a leading byte order mark skipped, UTF-8 checked
// byte by byte, integers as unsigned or signed 64-bit values when they fit
// and as doubles otherwise, numbers beyond the double range refused, and of
// a key given twice the last value kept.
namespace quorvel::platform::json {

namespace {

// What the value tree costs on the heap, charged as values are read so that
// a document of many tiny values (an array of empty arrays takes about 24
// times its text) is refused long before it exhausts memory. Each figure
// counts the allocator's bookkeeping of a block as well.
constexpr std::size_t kBlockOverhead = 16;
constexpr std::size_t block(std::size_t bytes) noexcept {
    return bytes + kBlockOverhead;
}
// An element of an array, counted twice for the room a growing array keeps
// spare.
constexpr std::size_t kArrayElementCost = 2 * sizeof(Json);
// A member of an object: a tree node holding the key and the value.
constexpr std::size_t kObjectMemberCost = block(sizeof(Json::object_t::value_type) + 4 * sizeof(void*));
// An array and the block of its elements.
constexpr std::size_t kArrayCost = block(sizeof(Json::array_t)) + kBlockOverhead;
constexpr std::size_t kObjectCost = block(sizeof(Json::object_t));
constexpr std::size_t kStringCost = block(sizeof(JsonString));

class Parser {
public:
    Parser(std::string_view text, std::size_t memoryBudget) : text_(text), budget_(memoryBudget) {}

    Json document() {
        if (text_.starts_with("\xEF\xBB\xBF")) {
            position_ = 3;
        }
        skipWhitespace();
        charge(sizeof(Json));
        Json result = value(0);
        skipWhitespace();
        if (position_ != text_.size()) {
            fail("unexpected text after the value");
        }
        return result;
    }

private:
    [[noreturn]] void fail(std::string_view reason) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < position_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw JsonError("document", "invalid JSON at line " + std::to_string(line) + ", column " +
                                        std::to_string(column) + ": " + std::string(reason));
    }

    bool atEnd() const noexcept { return position_ >= text_.size(); }
    char peek() const noexcept { return atEnd() ? '\0' : text_[position_]; }
    bool digitAhead() const noexcept { return !atEnd() && peek() >= '0' && peek() <= '9'; }

    bool consume(char c) noexcept {
        if (!atEnd() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }

    void expect(char c, std::string_view reason) {
        if (!consume(c)) {
            fail(reason);
        }
    }

    void skipWhitespace() noexcept {
        while (!atEnd()) {
            const char c = text_[position_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++position_;
        }
    }

    Json value(int depth) {
        switch (peek()) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"': {
            charge(kStringCost);
            JsonString text = string();
            charge(heapCost(text));
            return Json(std::move(text));
        }
        case 't':
            literal("true");
            return true;
        case 'f':
            literal("false");
            return false;
        case 'n':
            literal("null");
            return nullptr;
        default:
            if (peek() == '-' || digitAhead()) {
                return number();
            }
            fail(atEnd() ? "unexpected end of input" : "unexpected character");
        }
    }

    void literal(std::string_view word) {
        if (text_.substr(position_, word.size()) != word) {
            fail("invalid literal");
        }
        position_ += word.size();
    }

    // Deeper nesting is refused so that hostile input cannot exhaust the
    // stack, here or in later recursive walks.
    static void enter(int depth) {
        if (depth >= kMaxDepth) {
            throw JsonError("document", "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
    }

    // Refuses the document once what it has built passes the budget.
    void charge(std::size_t bytes) {
        if (bytes > budget_ - spent_) {
            throw JsonError("document", "takes more memory than the reader allows (" +
                                            std::to_string(budget_) + " bytes)");
        }
        spent_ += bytes;
    }

    // The block of a text too long to live inside its string object.
    static std::size_t heapCost(const JsonString& text) noexcept {
        static const std::size_t inlineCapacity = JsonString().capacity();
        return text.capacity() > inlineCapacity ? block(text.capacity() + 1) : 0;
    }

    Json object(int depth) {
        enter(depth);
        charge(kObjectCost);
        ++position_;
        Json result = Json::object();
        auto& members = result.get_ref<Json::object_t&>();
        skipWhitespace();
        if (consume('}')) {
            return result;
        }
        while (true) {
            skipWhitespace();
            if (peek() != '"') {
                fail("expected a key");
            }
            charge(kObjectMemberCost);
            JsonString key = string();
            charge(heapCost(key));
            skipWhitespace();
            expect(':', "expected ':'");
            skipWhitespace();
            Json member = value(depth + 1);
            members.insert_or_assign(std::move(key), std::move(member));
            skipWhitespace();
            if (consume(',')) {
                continue;
            }
            expect('}', "expected ',' or '}'");
            return result;
        }
    }

    Json array(int depth) {
        enter(depth);
        charge(kArrayCost);
        ++position_;
        Json result = Json::array();
        auto& elements = result.get_ref<Json::array_t&>();
        skipWhitespace();
        if (consume(']')) {
            return result;
        }
        while (true) {
            skipWhitespace();
            charge(kArrayElementCost);
            elements.push_back(value(depth + 1));
            skipWhitespace();
            if (consume(',')) {
                continue;
            }
            expect(']', "expected ',' or ']'");
            return result;
        }
    }

    JsonString string() {
        ++position_;
        JsonString out;
        // A long text gets its room at once: grown by doubling, each move
        // of megabytes lands on fresh pages. No escape makes more bytes than
        // it is written with, so up to the first quote ahead (the end of the
        // text, or an escaped one inside it) is never more than it needs,
        // unless escapes make it much shorter; then it is fitted at the end.
        if (const auto quote = text_.find('"', position_);
            quote != std::string_view::npos && quote - position_ >= kReservedFrom) {
            out.reserve(quote - position_);
        }
        while (true) {
            // Plain characters are taken in runs, eight at a time while no
            // byte of the eight needs a look: an envelope's ciphertext is
            // megabytes of them.
            const std::size_t start = position_;
            while (text_.size() - position_ >= sizeof(std::uint64_t) && plainWord(text_.data() + position_)) {
                position_ += sizeof(std::uint64_t);
            }
            while (!atEnd()) {
                const auto c = static_cast<unsigned char>(text_[position_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
                    break;
                }
                ++position_;
            }
            out.append(text_.substr(start, position_ - start));
            if (atEnd()) {
                fail("unterminated string");
            }
            const auto c = static_cast<unsigned char>(text_[position_]);
            if (c == '"') {
                ++position_;
                // What the reader is charged for stays within what growing
                // by doubling would have taken.
                if (out.capacity() >= kReservedFrom && out.capacity() > 2 * out.size()) {
                    out.shrink_to_fit();
                }
                return out;
            }
            if (c == '\\') {
                escape(out);
            } else if (c < 0x20) {
                fail("control character in a string");
            } else {
                utf8Sequence(out);
            }
        }
    }

    // Texts from this long have their room reserved.
    static constexpr std::size_t kReservedFrom = 4096;

    // Whether none of the eight bytes at `at` is a quote, a backslash, a
    // control character or outside ASCII. Each test below is exact for
    // "some byte is": a zero byte of v borrows through the subtraction and
    // leaves its top bit set; a byte of x below 0x20 does the same against
    // 0x20, and a byte from 0x80 has its top bit set already.
    static bool plainWord(const char* at) noexcept {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t tops = 0x8080808080808080ULL;
        std::uint64_t x = 0;
        std::memcpy(&x, at, sizeof x);
        const auto anyZero = [](std::uint64_t v) { return (v - ones) & ~v & tops; };
        const std::uint64_t special = anyZero(x ^ (ones * '"')) | anyZero(x ^ (ones * '\\')) |
                                      ((x - ones * 0x20) & ~x & tops) | (x & tops);
        return special == 0;
    }

    void escape(JsonString& out) {
        ++position_;
        if (atEnd()) {
            fail("unterminated string");
        }
        const char c = text_[position_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u':
            unicodeEscape(out);
            return;
        default:
            --position_;
            fail("invalid escape");
        }
    }

    std::uint32_t hex4() {
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                fail("expected four hexadecimal digits");
            }
            code = code * 16 + digit;
            ++position_;
        }
        return code;
    }

    void unicodeEscape(JsonString& out) {
        std::uint32_t code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF) {
            fail("low surrogate without a high one");
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(position_, 2) != "\\u") {
                fail("high surrogate without a low one");
            }
            position_ += 2;
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) {
                fail("high surrogate without a low one");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        platform::text::appendUTF8(out, static_cast<char32_t>(code));
    }

    // One well-formed UTF-8 sequence of two to four bytes: no overlong forms,
    // no encoded surrogates, nothing beyond U+10FFFF.
    void utf8Sequence(JsonString& out) {
        const std::size_t length = platform::text::wellFormedSequenceLength(text_, position_);
        if (length == 0) {
            fail("invalid UTF-8");
        }
        out.append(text_.substr(position_, length));
        position_ += length;
    }

    Json number() {
        const std::size_t start = position_;
        bool integral = true;
        consume('-');
        if (!consume('0')) {
            if (!digitAhead()) {
                fail("invalid number");
            }
            skipDigits();
        }
        if (consume('.')) {
            integral = false;
            if (!digitAhead()) {
                fail("invalid number");
            }
            skipDigits();
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++position_;
            if (!consume('+')) {
                consume('-');
            }
            if (!digitAhead()) {
                fail("invalid number");
            }
            skipDigits();
        }
        const char* begin = text_.data() + start;
        const char* end = text_.data() + position_;
        if (integral) {
            // An integer too large for 64 bits is read as a double, as
            // nlohmann does.
            if (*begin == '-') {
                std::int64_t signedValue = 0;
                if (std::from_chars(begin, end, signedValue).ec == std::errc{}) {
                    return signedValue;
                }
            } else {
                std::uint64_t unsignedValue = 0;
                if (std::from_chars(begin, end, unsignedValue).ec == std::errc{}) {
                    return unsignedValue;
                }
            }
        }
        double result = 0;
        const auto [rest, error] = std::from_chars(begin, end, result);
        if (error == std::errc::result_out_of_range) {
            // from_chars does not tell a value too small for a double, which
            // reads as zero, from one too large, which is refused.
            result = underflowOrOverflow(std::string(begin, end));
        } else if (error != std::errc{} || rest != end) {
            fail("invalid number");
        }
        if (!std::isfinite(result)) {
            fail("number out of range");
        }
        return result;
    }

    static double underflowOrOverflow(const std::string& token) {
        static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return ::strtod_l(token.c_str(), nullptr, cLocale);
    }

    void skipDigits() noexcept {
        while (digitAhead()) {
            ++position_;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t budget_;
    std::size_t spent_ = 0;
};

} // namespace

Json parse(std::string_view text, std::size_t memoryBudget) {
    return Parser(text, memoryBudget).document();
}

std::optional<Json> tryParse(std::string_view text, std::size_t memoryBudget) noexcept {
    try {
        return Parser(text, memoryBudget).document();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace quorvel::platform::json
