#include "KeysteadWire/Coding/BridgeJsonWriter.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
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

BridgeJsonWriter::BridgeJsonWriter(std::size_t expectedSize) : buffer_(expectedSize) {}

BridgeJsonWriter::~BridgeJsonWriter() {
    platform::secureWipe(buffer_);
}

void BridgeJsonWriter::grow(std::size_t more) {
    std::vector<std::uint8_t> grown(std::max(size_ + more, buffer_.size() * 2));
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
    separate();
    needsComma_ = true;
    room(text.size() + 2);
    put('"');
    std::size_t run = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const Escape escape = escapes[static_cast<unsigned char>(c)];
        if (escape == Escape::none) {
            continue;
        }
        putRaw(text.substr(run, index - run));
        run = index + 1;
        switch (escape) {
        case Escape::named: {
            const std::array<char, 2> escaped{'\\', namedEscape(c)};
            putRaw({escaped.data(), escaped.size()});
            break;
        }
        case Escape::unicode: {
            constexpr std::string_view digits = "0123456789abcdef";
            const auto value = static_cast<unsigned char>(c);
            const std::array<char, 6> escaped{'\\', 'u', '0', '0', digits[value >> 4], digits[value & 0x0F]};
            putRaw({escaped.data(), escaped.size()});
            break;
        }
        default:
            putRaw("\\/");
            break;
        }
    }
    putRaw(text.substr(run));
    put('"');
}

void BridgeJsonWriter::date(platform::Date date) {
    char* out = separate(room(platform::kISO8601Capacity + 3));
    *out++ = '"';
    out += platform::writeISO8601(
        date, std::span<char, platform::kISO8601Capacity>(out, platform::kISO8601Capacity));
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
