/*
 * Reads, checks and writes the host's JSON in two ways. One goes through the JSON library's tree:
 * parse() and dump() convert the text, and the member readers take typed values out of it. The
 * other works on the text itself: Writer builds a document piece by piece, and Scanner reads one
 * from front to back without a tree. Both report bad input by throwing HostJsonError, and the
 * Scanner follows the parser's rules on where input ends and which numbers it takes. UTF-8, UUID,
 * date and wiping helpers serve both.
 */
#include "QuorvelNativeHostCore/HostJson.hpp"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorvel {

namespace {

const char* typeName(const Json& value) {
    return value.type_name();
}

[[noreturn]] void wrongType(std::string_view key, std::string_view wanted, const Json& value) {
    throw HostJsonError("The value of \"" + std::string(key) + "\" is " + typeName(value) + ", not " +
                        std::string(wanted) + ".");
}

[[noreturn]] void missing(std::string_view key) {
    throw HostJsonError("The key \"" + std::string(key) + "\" is missing.");
}

// Nesting deeper than `maximum` is refused before the parser builds any of it.
// The parser ends its input at a NUL byte, so what follows one is never
// counted.
void checkDepth(std::string_view text, std::size_t maximum) {
    text = text.substr(0, text.find('\0'));
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : text) {
        // Brackets inside a string are text, not nesting: {"a":"[["} reaches depth 1. The escape
        // flag keeps \" from ending the string early.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (character == '\\') {
                escaped = true;
            } else if (character == '"') {
                inString = false;
            }
            continue;
        }
        switch (character) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maximum) {
                throw HostJsonError("The document nests deeper than " + std::to_string(maximum) + " levels.");
            }
            break;
        case ']':
        case '}':
            // A surplus closing bracket must not wrap the unsigned depth round to a huge value; it
            // is left for the parser to refuse.
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
}

bool isDigits(std::string_view text) {
    for (const char character : text) {
        if (character < '0' || character > '9') {
            return false;
        }
    }
    return !text.empty();
}

// Checks nothing itself: callers pass text that isDigits accepted, at most four digits long, so
// the sum cannot overflow.
int number(std::string_view digits) {
    int value = 0;
    for (const char character : digits) {
        value = value * 10 + (character - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table directly. February of 2000 has 29 days, that
// of 1900 has 28, because a century is a leap year only when 400 divides it.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

namespace HostJson {

Json parse(std::string_view text, std::size_t maximumDepth) {
    checkDepth(text, maximumDepth);
    try {
        return Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const Json::exception& error) {
        throw HostJsonError(error.what());
    }
}

std::string dump(const Json& value) {
    try {
        // An indent of -1 gives one compact line, characters beyond ASCII are written as they are,
        // and strict handling makes a string that is not UTF-8 throw instead of being altered.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& error) {
        throw HostJsonError(error.what());
    }
}

void Writer::append(std::string_view bytes) {
    // The buffer is grown by hand because std::string would free its old storage with the text
    // still in it. Here the old bytes are wiped before they are released, and the append below
    // then fits without another allocation. With 250 bytes in a capacity of 256, adding 10
    // reserves 512.
    if (text_.size() + bytes.size() > text_.capacity()) {
        std::string larger;
        larger.reserve(std::max<std::size_t>({text_.capacity() * 2, text_.size() + bytes.size(), 256}));
        larger.append(text_);
        wipeText(text_);
        text_.swap(larger);
    }
    text_.append(bytes);
}

// `first_` says that no comma is due before the next item. For {"a":1,"b":2}, open() sets it, the
// key "a" clears it, the colon sets it again for the value 1, and 1 clears it, so the key "b" gets
// its comma.
void Writer::separate() {
    if (!first_) {
        append(",");
    }
    first_ = false;
}

void Writer::open(char bracket) {
    separate();
    append(std::string_view(&bracket, 1));
    first_ = true;
}

// The closed container is itself an item of whatever holds it, so the next sibling needs a comma.
// Clearing the flag here matters for an empty container, which leaves it set.
void Writer::close(char bracket) {
    append(std::string_view(&bracket, 1));
    first_ = false;
}

// string() writes the comma that separates this member from the one before; setting the flag
// afterwards keeps a comma out from between the colon and the value.
void Writer::key(std::string_view name) {
    string(name);
    append(":");
    first_ = true;
}

void Writer::string(std::string_view value) {
    // Checked before a byte is written, so a refused string leaves the document as it stood.
    if (!isValidUTF8(value)) {
        throw HostJsonError("A string to be written is not UTF-8.");
    }
    separate();
    append("\"");
    // What the JSON library escapes, and nothing more: the reply's bytes
    // stay those the host always wrote.
    std::size_t start = 0;
    for (std::size_t index = 0; index < value.size(); ++index) {
        const auto byte = static_cast<unsigned char>(value[index]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        // Everything since the last escape is copied in one piece, which may be empty. The tail
        // after the final escape is copied once the loop ends.
        append(value.substr(start, index - start));
        start = index + 1;
        switch (byte) {
        case '"':
            append("\\\"");
            break;
        case '\\':
            append("\\\\");
            break;
        case '\b':
            append("\\b");
            break;
        case '\f':
            append("\\f");
            break;
        case '\n':
            append("\\n");
            break;
        case '\r':
            append("\\r");
            break;
        case '\t':
            append("\\t");
            break;
        default: {
            static constexpr char digits[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0x0F]};
            append(std::string_view(escaped, sizeof escaped));
        }
        }
    }
    append(value.substr(start));
    append("\"");
}

void Writer::boolean(bool value) {
    separate();
    append(value ? "true" : "false");
}

void Writer::integer(std::int64_t value) {
    separate();
    append(std::to_string(value));
}

void Writer::optionalString(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
        key(name);
        string(*value);
    }
}

void requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        throw HostJsonError(std::string(what) + " is " + typeName(value) + ", not an object.");
    }
}

// A key set to null counts as absent for the readers built on this. The pointer leads into
// `object` and lasts only as long as that element does.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

std::string requiredString(const Json& object, std::string_view key) {
    auto value = optionalString(object, key);
    if (!value) {
        missing(key);
    }
    return std::move(*value);
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string", *value);
    }
    return value->get<std::string>();
}

bool requiredBool(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        missing(key);
    }
    if (!value->is_boolean()) {
        wrongType(key, "a Boolean", *value);
    }
    return value->get<bool>();
}

std::int64_t requiredInteger(const Json& object, std::string_view key) {
    const auto value = optionalInteger(object, key);
    if (!value) {
        missing(key);
    }
    return *value;
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The parser stores a non-negative integer as unsigned, so the upper bound has to be tested
    // before the cast: 9223372036854775807 passes, and one more is refused as too large. Negative
    // integers take the path below, and 1.0 is a floating-point number, not an integer.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw HostJsonError("The value of \"" + std::string(key) + "\" is too large.");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (!value->is_number_integer()) {
        wrongType(key, "an integer", *value);
    }
    return value->get<std::int64_t>();
}

// An empty value leaves the object untouched: no null is written, and a value already under the
// key stays.
void putOptional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

int hexDigitValue(char character) noexcept {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    return -1;
}

bool isInternetDateTime(std::string_view text) noexcept {
    // yyyy-MM-ddTHH:mm:ss then Z or ±HH:mm.
    if (text.size() != 20 && text.size() != 25) {
        return false;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    const auto year = text.substr(0, 4);
    const auto month = text.substr(5, 2);
    const auto day = text.substr(8, 2);
    const auto hour = text.substr(11, 2);
    const auto minute = text.substr(14, 2);
    const auto second = text.substr(17, 2);
    for (const auto part : {year, month, day, hour, minute, second}) {
        if (!isDigits(part)) {
            return false;
        }
    }
    // The month's range is tested before daysInMonth indexes its table with it. 2025-02-29 fails
    // here, as that February has 28 days, and so does a leap second written as 60.
    const int monthNumber = number(month);
    if (monthNumber < 1 || monthNumber > 12 || number(day) < 1 ||
        number(day) > daysInMonth(number(year), monthNumber) || number(hour) > 23 || number(minute) > 59 ||
        number(second) > 59) {
        return false;
    }
    // The two lengths cannot be mixed up: a lone + is not six characters long, and a Z with text
    // after it is not equal to "Z".
    const auto zone = text.substr(19);
    if (zone == "Z") {
        return true;
    }
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
        return false;
    }
    const auto zoneHours = zone.substr(1, 2);
    const auto zoneMinutes = zone.substr(4, 2);
    return isDigits(zoneHours) && isDigits(zoneMinutes) && number(zoneHours) <= 23 &&
           number(zoneMinutes) <= 59;
}

} // namespace HostJson

namespace {

// The length of the well-formed sequence at `index`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t index) noexcept {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t scalar = 0;
    // 0xC0 and 0xC1 are no valid leads, since they could only encode what fits in one byte; that
    // is why the overlong test below needs no case for length 2. Leads above 0xF4 would pass
    // 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07u;
    } else {
        return 0;
    }
    if (index + length > text.size()) {
        return 0;
    }
    for (std::size_t next = 1; next < length; ++next) {
        const auto continuation = static_cast<unsigned char>(text[index + next]);
        if ((continuation & 0xC0u) != 0x80u) {
            return 0;
        }
        scalar = (scalar << 6) | (continuation & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 is an overlong 0, ED A0 80 gives the
    // surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    const bool overlong = (length == 3 && scalar < 0x800) || (length == 4 && scalar < 0x10000);
    if (overlong || (scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) {
        return 0;
    }
    return length;
}

} // namespace

std::string replacingInvalidUTF8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = sequenceLength(text, index);
        if (length == 0) {
            // U+FFFD stands in for one byte, and the scan resumes at the very next, so good text
            // after a broken sequence survives: E2 82 41 becomes two replacements and an A.
            result += "\xEF\xBF\xBD";
            ++index;
        } else {
            result.append(text.substr(index, length));
            index += length;
        }
    }
    return result;
}

bool isValidUTF8(std::string_view text) noexcept {
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = sequenceLength(text, index);
        if (length == 0) {
            return false;
        }
        index += length;
    }
    return true;
}

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t index = 0; index < text.size();) {
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            ++index;
            continue;
        }
        // Dashes stand at fixed places and the groups between them have even lengths, so index + 1
        // stays inside the text. A dash anywhere else has no digit value and is refused. "7F"
        // becomes 7 * 16 + 15 = 127.
        const int high = HostJson::hexDigitValue(text[index]);
        const int low = HostJson::hexDigitValue(text[index + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        uuid.bytes_[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        index += 2;
    }
    return uuid;
}

std::string Uuid::uppercaseString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < bytes_.size(); ++index) {
        // A dash goes before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
        // A text parsed in lower case therefore comes back in upper case.
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            text += '-';
        }
        text += digits[bytes_[index] >> 4];
        text += digits[bytes_[index] & 0x0F];
    }
    return text;
}

SecretText& SecretText::operator=(const SecretText& other) {
    // Assigning to itself must do nothing, because the wipe would destroy the source. The old
    // secret is wiped first, as the assignment may release its buffer.
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        // Moving a short string copies its characters and can leave them behind in the source's
        // own storage, so the source is wiped as well.
        other.wipe();
    }
    return *this;
}

void SecretText::wipe() noexcept {
    // The wipe keeps the length and turns the characters to NUL; clear() then makes the text
    // empty.
    wipeText(text_);
    text_.clear();
}

void wipeText(std::string& text) noexcept {
    // The whole buffer: a moved-from or shortened text may keep bytes past
    // its end. A wipe the compiler may not drop as a dead store.
    ::explicit_bzero(text.data(), text.capacity());
}

// get_ref reaches the string inside the tree, so the stored buffer is overwritten and not a copy.
// Containers are walked to their innermost values; keys, numbers and the shape of the tree stay.
void wipeJson(Json& value) noexcept {
    if (value.is_string()) {
        wipeText(value.get_ref<std::string&>());
    } else if (value.is_array() || value.is_object()) {
        for (auto& element : value) {
            wipeJson(element);
        }
    }
}

} // namespace quorvel

namespace quorvel::HostJson {

namespace {

bool isWhiteSpace(char character) noexcept {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

bool isDigit(char character) noexcept {
    return character >= '0' && character <= '9';
}

// Each continuation byte takes six bits, highest first: U+20AC becomes E2 82 AC. The caller has
// already joined or refused surrogates.
void appendUTF8(std::string& text, std::uint32_t scalar) {
    if (scalar < 0x80) {
        text += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        text += static_cast<char>(0xC0 | (scalar >> 6));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        text += static_cast<char>(0xE0 | (scalar >> 12));
        text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (scalar >> 18));
        text += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

} // namespace

Scanner::Scanner(std::string_view text, std::size_t maximumDepth)
    : text_(text.substr(0, text.find('\0'))), maximumDepth_(maximumDepth) {
    // As the parser, which takes a NUL byte for the end of its input and
    // passes over a byte order mark.
    if (text_.starts_with("\xEF\xBB\xBF")) {
        position_ = 3;
    }
}

void Scanner::fault(std::string_view message) const {
    throw HostJsonError(std::string(message) + " (at byte " + std::to_string(position_) + ")");
}

// Skips white space and looks at the character after it without taking it. '\0' can only mean the
// end, because the constructor cut the text at its first NUL.
char Scanner::next() {
    while (position_ < text_.size() && isWhiteSpace(text_[position_])) {
        ++position_;
    }
    return position_ < text_.size() ? text_[position_] : '\0';
}

bool Scanner::consume(char character) {
    if (position_ < text_.size() && next() == character) {
        ++position_;
        return true;
    }
    return false;
}

void Scanner::expect(char character) {
    if (!consume(character)) {
        fault(std::string("Expected '") + character + "'");
    }
}

// `what` names the value in the message. The depth is counted as the bracket is taken, so a
// document that nests too deep fails at the first bracket beyond the limit, before its contents
// are read.
void Scanner::open(char bracket, std::string_view what) {
    if (!consume(bracket)) {
        fault(std::string(what) + (bracket == '{' ? " is not an object" : " is not an array"));
    }
    if (++depth_ > maximumDepth_) {
        fault("The document nests deeper than " + std::to_string(maximumDepth_) + " levels");
    }
}

// Takes the null when there is one, unlike nextIsArray and nextIsString, which only look. Any
// other word that starts with n is a fault, not false.
bool Scanner::nextIsNull() {
    if (next() != 'n') {
        return false;
    }
    literal("null");
    return true;
}

bool Scanner::nextIsArray() {
    return next() == '[';
}

bool Scanner::nextIsString() {
    return next() == '"';
}

// Skips no white space, so the caller must already have stood on the word through next(). Only the
// word itself is compared: "nullx" leaves the x for whatever reads next, such as finish(), to
// refuse.
void Scanner::literal(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) {
        fault("Not a JSON value");
    }
    position_ += word.size();
}

void Scanner::number() {
    const auto digits = [this] {
        const std::size_t start = position_;
        while (position_ < text_.size() && isDigit(text_[position_])) {
            ++position_;
        }
        if (position_ == start) {
            fault("A number lacks its digits");
        }
    };
    const std::size_t start = position_;
    // Reads the character without a bounds check: the caller has seen a minus or a digit here.
    if (text_[position_] == '-') {
        ++position_;
    }
    // A leading zero stands alone, as JSON demands: 012 is read as 0, and the 12 is left over.
    if (position_ < text_.size() && text_[position_] == '0') {
        ++position_;
    } else {
        digits();
    }
    if (position_ < text_.size() && text_[position_] == '.') {
        ++position_;
        digits();
    }
    if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
        ++position_;
        if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) {
            ++position_;
        }
        digits();
    }
    // As the parser, which refuses a number beyond the range of a double.
    const std::string token(text_.substr(start, position_ - start));
    // strtod needs a terminated string, hence the copy. It returns infinity for 1e999, which is
    // refused, whereas a number too small for a double comes back as zero or nearly so and is
    // accepted.
    if (std::isinf(std::strtod(token.c_str(), nullptr))) {
        fault("A number is out of range");
    }
}

unsigned Scanner::hexQuad() {
    if (position_ + 4 > text_.size()) {
        fault("A \\u escape is cut short");
    }
    unsigned value = 0;
    for (int index = 0; index < 4; ++index) {
        const int digit = hexDigitValue(text_[position_++]);
        if (digit < 0) {
            fault("A \\u escape holds a character that is no hexadecimal digit");
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

std::string Scanner::string() {
    if (next() != '"') {
        fault("Expected a string");
    }
    ++position_;
    std::string result;
    while (true) {
        const std::size_t start = position_;
        const char* const text = text_.data();
        const std::size_t size = text_.size();
        std::size_t index = position_;
        unsigned char high = 0;
        // Finds the longest run that needs no decoding. `high` gathers the bits of all its bytes,
        // so one test afterwards tells whether any lies outside ASCII and the slower UTF-8 check
        // is needed.
        for (; index < size; ++index) {
            const auto byte = static_cast<unsigned char>(text[index]);
            if (byte == '"' || byte == '\\' || byte < 0x20) {
                break;
            }
            high |= byte;
        }
        position_ = index;
        // A sequence never spans an escape, whose bytes are all ASCII.
        const auto run = text_.substr(start, position_ - start);
        if ((high & 0x80) != 0 && !isValidUTF8(run)) {
            fault("A string is not UTF-8");
        }
        result.append(run);
        if (position_ >= text_.size()) {
            fault("A string is not closed");
        }
        // The run stopped at a quote, a backslash or a control character, so one that is neither
        // of the first two is a raw control character, which JSON forbids in a string.
        const char character = text_[position_++];
        if (character == '"') {
            return result;
        }
        if (character != '\\') {
            fault("A string holds a control character");
        }
        if (position_ >= text_.size()) {
            fault("An escape is cut short");
        }
        switch (const char escaped = text_[position_++]) {
        case '"':
        case '\\':
        case '/':
            result += escaped;
            break;
        case 'b':
            result += '\b';
            break;
        case 'f':
            result += '\f';
            break;
        case 'n':
            result += '\n';
            break;
        case 'r':
            result += '\r';
            break;
        case 't':
            result += '\t';
            break;
        case 'u': {
            std::uint32_t scalar = hexQuad();
            if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
                fault("A low surrogate stands alone");
            }
            if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                if (text_.substr(position_, 2) != "\\u") {
                    fault("A high surrogate stands alone");
                }
                position_ += 2;
                const std::uint32_t low = hexQuad();
                if (low < 0xDC00 || low > 0xDFFF) {
                    fault("A high surrogate stands alone");
                }
                scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUTF8(result, scalar);
            break;
        }
        default:
            fault("Not a JSON escape");
        }
    }
}

std::optional<std::string> Scanner::optionalString(std::string_view key) {
    if (nextIsNull()) {
        return std::nullopt;
    }
    if (!nextIsString()) {
        fault("The value of \"" + std::string(key) + "\" is not a string");
    }
    return string();
}

// Reads one value before its wanted type is known, so the readers below can judge it later. A null
// returns the Value as constructed. Numbers, arrays and objects are checked and passed over,
// leaving only the kind `other`.
Scanner::Value Scanner::value() {
    Value read;
    if (nextIsNull()) {
        return read;
    }
    switch (next()) {
    case '"':
        read.kind = Value::Kind::string;
        read.text = string();
        break;
    case 't':
        literal("true");
        read.kind = Value::Kind::boolean;
        read.truth = true;
        break;
    case 'f':
        literal("false");
        read.kind = Value::Kind::boolean;
        break;
    default:
        skip();
        read.kind = Value::Kind::other;
        break;
    }
    return read;
}

// The counterpart of the tree reader of the same name: absent gives none, another type throws. The
// text is moved out, so the Value is spent afterwards.
std::optional<std::string> optionalString(Scanner::Value&& value, std::string_view key) {
    if (value.kind == Scanner::Value::Kind::absent) {
        return std::nullopt;
    }
    if (value.kind != Scanner::Value::Kind::string) {
        throw HostJsonError("The value of \"" + std::string(key) + "\" is not a string.");
    }
    return std::move(value.text);
}

std::string requiredString(Scanner::Value&& value, std::string_view key) {
    auto text = optionalString(std::move(value), key);
    if (!text) {
        missing(key);
    }
    return std::move(*text);
}

bool requiredBool(const Scanner::Value& value, std::string_view key) {
    if (value.kind == Scanner::Value::Kind::absent) {
        missing(key);
    }
    if (value.kind != Scanner::Value::Kind::boolean) {
        throw HostJsonError("The value of \"" + std::string(key) + "\" is not a Boolean.");
    }
    return value.truth;
}

// Passes over one value of whatever kind but still checks it, so a bad escape or number under a
// key nobody reads fails the document. Containers come back here through the callbacks for each
// value they hold.
void Scanner::skip() {
    switch (next()) {
    case '{':
        object("A value", [this](const std::string&) { skip(); });
        break;
    case '[':
        array("A value", [this] { skip(); });
        break;
    case '"':
        (void)string();
        break;
    case 't':
        literal("true");
        break;
    case 'f':
        literal("false");
        break;
    case 'n':
        literal("null");
        break;
    default:
        if (next() == '-' || isDigit(next())) {
            number();
        } else {
            fault("Not a JSON value");
        }
    }
}

void Scanner::finish() {
    (void)next();
    if (position_ != text_.size()) {
        fault("Text follows the document");
    }
}

bool Scanner::isDocument(std::string_view text) noexcept {
    try {
        Scanner in(text);
        in.skip();
        in.finish();
        return true;
    } catch (...) {
        // Nothing may leave a noexcept function, so false covers each failure on the way, running
        // out of memory included, and not only bad JSON.
        return false;
    }
}

} // namespace quorvel::HostJson
