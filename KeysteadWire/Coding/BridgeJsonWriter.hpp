#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

// Writes a document straight into one buffer, with exactly the text
// BridgeCoder makes of the same value: compact, "/" escaped, control
// characters as nlohmann writes them, invalid UTF-8 replaced, ISO-8601 dates
// and upper-case UUIDs. Building a value tree first costs far more than the
// text for the large replies a list sends.
//
// The value tree keeps its keys sorted, so callers write each object's keys
// in byte order; a key is a fixed name of ours and is written as it is.
//
// The buffer may end up holding a secret (a session token), so every buffer
// it outgrows is wiped, as is the one it still owns when it goes.
class BridgeJsonWriter {
public:
    // `expectedSize`: what the document will likely take, reserved up front.
    explicit BridgeJsonWriter(std::size_t expectedSize);
    ~BridgeJsonWriter();
    BridgeJsonWriter(const BridgeJsonWriter&) = delete;
    BridgeJsonWriter& operator=(const BridgeJsonWriter&) = delete;

    void beginObject() {
        separate();
        put('{');
    }
    void endObject() {
        put('}');
        needsComma_ = true;
    }
    void beginArray() {
        separate();
        put('[');
    }
    void endArray() {
        put(']');
        needsComma_ = true;
    }
    // Written inline where a record names its keys, so a key's copy is one
    // of a length known when compiling instead of a call per key.
    [[gnu::always_inline]] void key(std::string_view name) {
        // A comma, the name in quotes and a colon, with one check for room.
        char* out = room(name.size() + 4);
        out = separate(out);
        *out++ = '"';
        std::memcpy(out, name.data(), name.size());
        out += name.size();
        *out++ = '"';
        *out++ = ':';
        commit(out);
    }

    void string(std::string_view text);
    void boolean(bool value) {
        const std::string_view text = value ? std::string_view("true") : std::string_view("false");
        char* out = separate(room(text.size() + 1));
        std::memcpy(out, text.data(), text.size());
        commit(out + text.size());
        needsComma_ = true;
    }
    void date(platform::Date date);
    void uuid(const platform::Uuid& id);
    void strings(std::span<const std::string> texts) {
        beginArray();
        for (const auto& text : texts) {
            string(text);
        }
        endArray();
    }

    // Members written only when present, as the value tree leaves out absent
    // optionals.
    void member(std::string_view name, std::string_view text) {
        key(name);
        string(text);
    }
    void member(std::string_view name, bool value) {
        key(name);
        boolean(value);
    }
    void member(std::string_view name, platform::Date value) {
        key(name);
        date(value);
    }
    void optionalMember(std::string_view name, const std::optional<std::string>& text) {
        if (text) {
            member(name, *text);
        }
    }
    void optionalMember(std::string_view name, const std::optional<bool>& value) {
        if (value) {
            member(name, *value);
        }
    }
    void optionalMember(std::string_view name, const std::optional<platform::Date>& value) {
        if (value) {
            member(name, *value);
        }
    }

    // A value another writer wrote (see `since`), copied in as it is.
    void encodedValue(std::span<const std::uint8_t> text) {
        char* out = separate(room(text.size() + 1));
        if (!text.empty()) {
            std::memcpy(out, text.data(), text.size());
        }
        commit(out + text.size());
        needsComma_ = true;
    }
    // How far the document is written, and what was written from there:
    // a value written between the two can be copied into another document.
    std::size_t written() const noexcept { return size_; }
    std::span<const std::uint8_t> since(std::size_t offset) const noexcept {
        return {buffer_.data() + offset, size_ - offset};
    }

    // The document; the writer is left empty.
    platform::SecretBytes finish();

private:
    void separate() { commit(separate(room(1))); }
    // Writes the comma a value needs at `out`, in room already claimed.
    char* separate(char* out) noexcept {
        if (needsComma_) {
            *out++ = ',';
        }
        needsComma_ = false;
        return out;
    }
    // Where the next `more` bytes go; `commit` then says where they ended.
    [[gnu::always_inline]] char* room(std::size_t more) {
        if (buffer_.size() - size_ < more) {
            grow(more);
        }
        return reinterpret_cast<char*>(buffer_.data()) + size_;
    }
    void commit(const char* end) noexcept {
        size_ = static_cast<std::size_t>(end - reinterpret_cast<const char*>(buffer_.data()));
    }
    [[gnu::always_inline]] void put(char c) {
        char* out = room(1);
        *out = c;
        commit(out + 1);
    }
    void putRaw(std::string_view text) {
        char* out = room(text.size());
        if (!text.empty()) {
            std::memcpy(out, text.data(), text.size());
        }
        commit(out + text.size());
    }
    // Writes a text that needs escapes or a UTF-8 check.
    void escapedString(std::string_view text);
    void grow(std::size_t more);

    // Sized to all the room it has, so a byte is written without the
    // vector's own checks; only the first `size_` bytes are the document,
    // the rest is unfilled room.
    platform::SecretStorage buffer_;
    std::size_t size_ = 0;
    bool needsComma_ = false;
    // The text of the last date written, with its day and second since
    // 1970: a list's summaries mostly carry the dates of the one before, or
    // of the same day.
    std::array<char, 20> lastDateText_{};
    std::int64_t lastDateDay_ = 0;
    std::int64_t lastDateSecond_ = 0;
    bool hasLastDate_ = false;
};

} // namespace quorvel
