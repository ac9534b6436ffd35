#include "Platform/Files/CanonicalJson.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::platform::json {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `offset`, or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t offset) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[offset + i]); };
    const auto continuation = [&](std::size_t i) {
        return offset + i < text.size() && (byte(i) & 0xC0) == 0x80;
    };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        const std::uint8_t second = byte(1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        const std::uint8_t second = byte(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

// Documents may carry secrets, so copies of their texts are wiped like the
// texts themselves.
JsonString validUTF8(std::string_view text) {
    JsonString out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t length = sequenceLength(text, offset);
        if (length == 0) {
            out.append(kReplacementCharacter);
            ++offset;
        } else {
            out.append(text.substr(offset, length));
            offset += length;
        }
    }
    return out;
}

bool isValidUTF8(std::string_view text) noexcept {
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (static_cast<std::uint8_t>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const std::size_t length = sequenceLength(text, offset);
        if (length == 0) {
            return false;
        }
        offset += length;
    }
    return true;
}

// Whether the byte is written as it is: printable ASCII other than the
// three characters that are escaped.
constexpr std::array<bool, 128> kPlain = [] {
    std::array<bool, 128> plain{};
    for (std::size_t c = 0x20; c < 0x80; ++c) {
        plain[c] = c != '"' && c != '\\' && c != '/';
    }
    return plain;
}();

// Writes the text with invalid UTF-8 replaced as it goes; the replacement
// and every well-formed sequence are bytes of 0x80 and above, which are
// never escaped, so this is the same as replacing first.
void writeString(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t plainEnd = offset;
        while (plainEnd < text.size() && static_cast<std::uint8_t>(text[plainEnd]) < 0x80 &&
               kPlain[static_cast<std::uint8_t>(text[plainEnd])]) {
            ++plainEnd;
        }
        out.append(text.data() + offset, plainEnd - offset);
        offset = plainEnd;
        if (offset == text.size()) {
            break;
        }
        const char c = text[offset];
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x80) {
            const std::size_t length = sequenceLength(text, offset);
            if (length == 0) {
                out.append(kReplacementCharacter);
                ++offset;
            } else {
                out.append(text.data() + offset, length);
                offset += length;
            }
            continue;
        }
        ++offset;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append("\\u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    out.push_back('"');
}

// Byte order of UTF-8 text is code point order; comparing as unsigned bytes
// makes that independent of whether char is signed.
bool codePointLess(std::string_view a, std::string_view b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// Where a value sits in the document, as links out to the outermost value.
// Its path ("passwords[3].id") is only spelt out for an error.
struct Place {
    static constexpr std::size_t noIndex = static_cast<std::size_t>(-1);

    const Place* outer = nullptr;
    std::string_view key;
    std::size_t index = noIndex;

    // Empty for the outermost value.
    std::string path() const {
        if (outer == nullptr) {
            return {};
        }
        std::string outerPath = outer->path();
        if (index != noIndex) {
            return (outerPath.empty() ? std::string("document") : outerPath) + "[" + std::to_string(index) +
                   "]";
        }
        return outerPath.empty() ? std::string(key) : outerPath + "." + std::string(key);
    }

    std::string name() const {
        std::string text = path();
        return text.empty() ? "document" : text;
    }
};

template <class Integer>
void writeInteger(Integer number, std::string& out) {
    std::array<char, 24> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out.append(buffer.data(), written.ptr);
}

// A whole number is written as the integer it is, so that a reader that
// hands it back as an integer writes the same bytes; any other number in
// the shortest text that reads back to the same double.
void writeDouble(double number, std::string& out, const Place& place) {
    if (!std::isfinite(number)) {
        throw JsonError(place.name(), "a number that is not finite has no JSON form");
    }
    // 2^63: every whole double below it fits a signed 64-bit integer.
    constexpr double integerLimit = 9223372036854775808.0;
    if (number == std::trunc(number) && std::fabs(number) < integerLimit) {
        // Negative zero too, which reads back as the integer 0.
        writeInteger(static_cast<std::int64_t>(number), out);
        return;
    }
    std::array<char, 32> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out.append(buffer.data(), written.ptr);
}

void write(const Json& value, std::string& out, const Place& place);

// The members in code point order of their keys once invalid UTF-8 is
// replaced. The object keeps its members ordered by std::string's
// comparison, which is by unsigned byte and so by code point: with every
// key valid that order is already the one wanted and no two keys can meet.
void writeObject(const Json::object_t& object, std::string& out, const Place& place) {
    bool allValid = true;
    for (const auto& member : object) {
        if (!isValidUTF8(member.first)) {
            allValid = false;
            break;
        }
    }
    out.push_back('{');
    if (allValid) {
        bool first = true;
        for (const auto& [key, member] : object) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            writeString(key, out);
            out.push_back(':');
            write(member, out, Place{&place, key});
        }
        out.push_back('}');
        return;
    }
    std::vector<std::pair<JsonString, const Json*>> members;
    members.reserve(object.size());
    for (const auto& [key, member] : object) {
        members.emplace_back(validUTF8(key), &member);
    }
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return codePointLess(a.first, b.first); });
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            if (members[i].first == members[i - 1].first) {
                throw JsonError(place.name(), "two keys are the same once invalid UTF-8 is replaced");
            }
            out.push_back(',');
        }
        writeString(members[i].first, out);
        out.push_back(':');
        write(*members[i].second, out, Place{&place, members[i].first});
    }
    out.push_back('}');
}

void write(const Json& value, std::string& out, const Place& place) {
    switch (value.type()) {
    case Json::value_t::null:
        out.append("null");
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
        writeInteger(value.get<std::int64_t>(), out);
        return;
    case Json::value_t::number_unsigned:
        writeInteger(value.get<std::uint64_t>(), out);
        return;
    case Json::value_t::number_float:
        writeDouble(value.get<double>(), out, place);
        return;
    case Json::value_t::string:
        writeString(value.get_ref<const JsonString&>(), out);
        return;
    case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        out.push_back('[');
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0) {
                out.push_back(',');
            }
            write(elements[i], out, Place{&place, {}, i});
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object:
        writeObject(value.get_ref<const Json::object_t&>(), out, place);
        return;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw JsonError(place.name(), "a value of this kind has no JSON form");
}

} // namespace

void appendCanonicalString(std::string_view text, std::string& out) {
    writeString(text, out);
}

std::string canonicalJson(const Json& value) {
    std::string out;
    // A usual record fits after one or two doublings of this instead of
    // the six from an empty string.
    if (value.is_structured()) {
        out.reserve(256);
    }
    write(value, out, Place{});
    return out;
}

} // namespace quorvel::platform::json
