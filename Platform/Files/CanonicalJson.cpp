#include "Platform/Files/CanonicalJson.hpp"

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

void writeString(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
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
            if (byte < 0x20) {
                out.append("\\u00");
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0x0F]);
            } else {
                out.push_back(c);
            }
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

std::string nameOf(const std::string& path) {
    return path.empty() ? "document" : path;
}

// A whole number is written as the integer it is, so that a reader that
// hands it back as an integer writes the same bytes; any other number in
// the shortest text that reads back to the same double.
void writeDouble(double number, std::string& out, const std::string& path) {
    if (!std::isfinite(number)) {
        throw JsonError(nameOf(path), "a number that is not finite has no JSON form");
    }
    // 2^63: every whole double below it fits a signed 64-bit integer.
    constexpr double integerLimit = 9223372036854775808.0;
    if (number == std::trunc(number) && std::fabs(number) < integerLimit) {
        // Negative zero too, which reads back as the integer 0.
        out.append(std::to_string(static_cast<std::int64_t>(number)));
        return;
    }
    std::array<char, 32> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out.append(buffer.data(), written.ptr);
}

void write(const Json& value, std::string& out, const std::string& path) {
    switch (value.type()) {
    case Json::value_t::null:
        out.append("null");
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
        out.append(std::to_string(value.get<std::int64_t>()));
        return;
    case Json::value_t::number_unsigned:
        out.append(std::to_string(value.get<std::uint64_t>()));
        return;
    case Json::value_t::number_float:
        writeDouble(value.get<double>(), out, path);
        return;
    case Json::value_t::string:
        writeString(validUTF8(value.get_ref<const JsonString&>()), out);
        return;
    case Json::value_t::array: {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out.push_back(',');
            }
            write(value[i], out, nameOf(path) + "[" + std::to_string(i) + "]");
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        std::vector<std::pair<JsonString, const Json*>> members;
        members.reserve(value.size());
        for (const auto& [key, member] : value.items()) {
            members.emplace_back(validUTF8(key), &member);
        }
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return codePointLess(a.first, b.first); });
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                if (members[i].first == members[i - 1].first) {
                    throw JsonError(nameOf(path), "two keys are the same once invalid UTF-8 is replaced");
                }
                out.push_back(',');
            }
            writeString(members[i].first, out);
            out.push_back(':');
            const std::string key(members[i].first);
            write(*members[i].second, out, path.empty() ? key : path + "." + key);
        }
        out.push_back('}');
        return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw JsonError(nameOf(path), "a value of this kind has no JSON form");
}

} // namespace

std::string canonicalJson(const Json& value) {
    std::string out;
    write(value, out, "");
    return out;
}

} // namespace quorvel::platform::json
