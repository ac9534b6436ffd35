/*
 * Writes JSON text straight into a byte buffer that is wiped before its memory is given up.
 * buffer_ is the room, size_ the part already written, and needsComma_ tells the next value that
 * something stands before it. Values are appended in document order, and finish hands the bytes
 * over and leaves the writer empty.
 */
#include "KeysteadBridge/Protocol/BridgeJsonWriter.hpp"

#include "KeysteadBridge/Protocol/BridgeCoder.hpp"

#include "Platform/Text/Text.hpp"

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
    // Runs after the control range is filled, because five of these characters lie below 0x20 and
    // must replace the entry set there.
    for (const unsigned char named : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) {
        table[named] = Escape::named;
    }
    table['/'] = Escape::slash;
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

// The parentheses make expectedSize zeroed bytes of room, not content. Too small a guess only
// costs a call to grow.
BridgeJsonWriter::BridgeJsonWriter(std::size_t expectedSize) : buffer_(expectedSize) {}

BridgeJsonWriter::~BridgeJsonWriter() {
    platform::secureWipe(buffer_);
}

// At least doubles the room: with 64 bytes, 60 of them used, 10 more gives 128 and 100 more gives
// 160. The old block is wiped after the copy and before the assignment frees it; resizing in place
// could release it unwiped.
void BridgeJsonWriter::grow(std::size_t more) {
    std::vector<std::uint8_t> grown(std::max(size_ + more, buffer_.size() * 2));
    std::memcpy(grown.data(), buffer_.data(), size_);
    platform::secureWipe(buffer_);
    buffer_ = std::move(grown);
}

void BridgeJsonWriter::string(std::string_view text) {
    // Comes before the flag is set, while the flag still describes what precedes this value.
    separate();
    needsComma_ = true;
    // nlohmann copies well-formed UTF-8 unchanged and replaces the rest;
    // such texts go through its own writer so the bytes stay its bytes.
    if (!platform::text::isValidUTF8(text)) {
        // The result already has its quotes and its escaped slashes, so it goes in as it is. This
        // copy lies outside buffer_ and needs its own wipe.
        std::string replaced = BridgeCoder::encodeValue(Json(text));
        putRaw(replaced);
        platform::secureWipe(replaced);
        return;
    }
    reserve(text.size() + 2);
    put('"');
    std::size_t run = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        const Escape escape = escapes[static_cast<unsigned char>(c)];
        if (escape == Escape::none) {
            continue;
        }
        // Copies the plain stretch before the escape in one go. For a/b this writes a, then the
        // escaped slash, and the call after the loop writes b.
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
    separate();
    needsComma_ = true;
    std::array<char, platform::kISO8601Capacity> text{};
    const std::size_t length = platform::writeISO8601(date, text);
    reserve(length + 2);
    put('"');
    putRaw({text.data(), length});
    put('"');
}

void BridgeJsonWriter::uuid(const platform::Uuid& id) {
    separate();
    needsComma_ = true;
    // 36 characters of UUID text and two quotes. Hex digits and hyphens need no escaping.
    std::array<char, 38> text{};
    text.front() = '"';
    text.back() = '"';
    id.writeUppercase(std::span<char, 36>(text.data() + 1, 36));
    putRaw({text.data(), text.size()});
}

platform::SecretBytes BridgeJsonWriter::finish() {
    needsComma_ = false;
    // Cuts off the unused room and must come before size_ is reset, or the result would be empty.
    // Shrinking a vector does not reallocate, so no copy is left behind.
    buffer_.resize(size_);
    size_ = 0;
    return platform::SecretBytes(std::move(buffer_));
}

} // namespace quorvel
