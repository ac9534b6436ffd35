#include "KeysteadWire/Coding/BridgeJsonWriter.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

namespace quorvel {

namespace {

// How each byte is written inside a string: as it is, as a two-character
// escape, as "\u00xx" (the other control characters, lower-case digits as
// nlohmann writes them), or "/" as "\/".
enum class Escape : std::uint8_t { none, named, unicode, slash };

constexpr std::array<Escape, 256> escapes = [] {
    std::array<Escape, 256> table{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) {
        table[byte] = Escape::unicode;
    }
    for (const unsigned char named : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) {
        table[named] = Escape::named;
    }
    table['/'] = Escape::slash;
    return table;
}();

// What a byte asks of a text it is in, as bits: an escape, or (from 0x80) a
// UTF-8 check. Most texts ask neither and are copied in one pass.
constexpr std::uint8_t needsEscape = 1;
constexpr std::uint8_t needsUTF8Check = 2;
constexpr std::array<std::uint8_t, 256> asks = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        table[byte] = byte >= 0x80 ? needsUTF8Check : escapes[byte] == Escape::none ? 0 : needsEscape;
    }
    return table;
}();

char namedEscape(char c) noexcept {
    switch (c) {
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return c; // '"' and '\\'
    }
}

} // namespace

BridgeJsonWriter::BridgeJsonWriter(std::size_t expectedSize) {
    buffer_.resize(expectedSize);
}

BridgeJsonWriter::~BridgeJsonWriter() {
    platform::secureWipe(buffer_);
}

void BridgeJsonWriter::grow(std::size_t more) {
    platform::SecretStorage grown;
    grown.resize(std::max(size_ + more, buffer_.size() * 2));
    std::memcpy(grown.data(), buffer_.data(), size_);
    platform::secureWipe(buffer_);
    buffer_ = std::move(grown);
}

void BridgeJsonWriter::string(std::string_view text) {
    std::uint8_t asked = 0;
    for (const char c : text) {
        asked |= asks[static_cast<unsigned char>(c)];
    }
    // nlohmann copies well-formed UTF-8 unchanged and replaces the rest;
    // such texts go through its own writer so the bytes stay its bytes.
    if ((asked & needsUTF8Check) != 0 && !platform::text::isValidUTF8(text)) {
        separate();
        needsComma_ = true;
        std::string replaced = BridgeCoder::encodeValue(Json(text));
        putRaw(replaced);
        platform::secureWipe(replaced);
        return;
    }
    if ((asked & needsEscape) != 0) {
        escapedString(text);
        return;
    }
    char* out = separate(room(text.size() + 3));
    *out++ = '"';
    if (!text.empty()) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    }
    *out++ = '"';
    commit(out);
    needsComma_ = true;
}

void BridgeJsonWriter::escapedString(std::string_view text) {
    // No byte takes more than six: one claim of room for all of them, the
    // comma and the quotes.
    char* out = separate(room(text.size() * 6 + 3));
    needsComma_ = true;
    *out++ = '"';
    std::size_t run = 0;
    const auto copyRun = [&](std::size_t upTo) {
        std::memcpy(out, text.data() + run, upTo - run);
        out += upTo - run;
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const Escape escape = escapes[static_cast<unsigned char>(c)];
        if (escape == Escape::none) {
            continue;
        }
        copyRun(index);
        run = index + 1;
        *out++ = '\\';
        switch (escape) {
        case Escape::named:
            *out++ = namedEscape(c);
            break;
        case Escape::unicode: {
            constexpr std::string_view digits = "0123456789abcdef";
            const auto value = static_cast<unsigned char>(c);
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = digits[value >> 4];
            *out++ = digits[value & 0x0F];
            break;
        }
        default:
            *out++ = '/';
            break;
        }
    }
    copyRun(text.size());
    *out++ = '"';
    commit(out);
}

void BridgeJsonWriter::date(platform::Date date) {
    constexpr std::size_t datePart = 11; // "2024-01-02T"
    const auto second = std::chrono::floor<std::chrono::seconds>(date);
    const auto day = std::chrono::floor<std::chrono::days>(second);
    const std::int64_t secondCount = second.time_since_epoch().count();
    const std::int64_t dayCount = day.time_since_epoch().count();
    char* out = separate(room(platform::kISO8601Capacity + 3));
    *out++ = '"';
    if (hasLastDate_ && dayCount == lastDateDay_) {
        if (secondCount != lastDateSecond_) {
            // The same day: only the time of day is written anew.
            const auto ofDay = static_cast<unsigned>((second - day).count());
            const auto put = [this](std::size_t position, unsigned value) {
                lastDateText_[position] = static_cast<char>('0' + value / 10);
                lastDateText_[position + 1] = static_cast<char>('0' + value % 10);
            };
            put(datePart, ofDay / 3600);
            put(datePart + 3, ofDay / 60 % 60);
            put(datePart + 6, ofDay % 60);
            lastDateSecond_ = secondCount;
        }
        std::memcpy(out, lastDateText_.data(), lastDateText_.size());
        out += lastDateText_.size();
    } else {
        const std::size_t length = platform::writeISO8601(
            date, std::span<char, platform::kISO8601Capacity>(out, platform::kISO8601Capacity));
        // Only the usual form, with a four-digit year, is kept.
        hasLastDate_ = length == lastDateText_.size();
        if (hasLastDate_) {
            std::memcpy(lastDateText_.data(), out, length);
            lastDateDay_ = dayCount;
            lastDateSecond_ = secondCount;
        }
        out += length;
    }
    *out++ = '"';
    commit(out);
    needsComma_ = true;
}

void BridgeJsonWriter::uuid(const platform::Uuid& id) {
    char* out = separate(room(36 + 3));
    *out++ = '"';
    id.writeUppercase(std::span<char, 36>(out, 36));
    out += 36;
    *out++ = '"';
    commit(out);
    needsComma_ = true;
}

platform::SecretBytes BridgeJsonWriter::finish() {
    needsComma_ = false;
    buffer_.resize(size_);
    size_ = 0;
    return platform::SecretBytes(std::move(buffer_));
}

} // namespace quorvel
