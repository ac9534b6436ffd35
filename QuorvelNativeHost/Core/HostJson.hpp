#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// What the host reads and writes as JSON, with the rules every record of it
// shares: a key that is absent or null is absent, a value of another JSON
// type than its field's rejects the whole message, integers are integers,
// and nothing is ever written as null. The host shares no code with the
// app, so these are its own.
namespace quorvel {

using Json = nlohmann::json;

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replacingInvalidUTF8(std::string_view text);

// Why a document is not the record it should be. The description is UTF-8
// even when it quotes what was read.
class HostJsonError : public std::exception {
public:
    explicit HostJsonError(std::string_view message) : message_(replacingInvalidUTF8(message)) {}
    const std::string& description() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace HostJson {

// The messages of the host are flat objects, and the tool's answers a list
// of them: anything nested deeper is no message of theirs.
inline constexpr std::size_t maximumDepth = 16;

// Parses one JSON document (UTF-8, nothing after it but white space).
// Throws HostJsonError.
Json parse(std::string_view text, std::size_t maximumDepth = HostJson::maximumDepth);

// Compact, without white space. Throws HostJsonError for text that is not
// UTF-8.
std::string dump(const Json& value);

// Throws HostJsonError when `value` is not an object.
void requireObject(const Json& value, std::string_view what);

// The member `key`; none when absent or null.
const Json* member(const Json& object, std::string_view key);

std::string requiredString(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
bool requiredBool(const Json& object, std::string_view key);
// A JSON integer within 64 signed bits; no fraction, no Boolean.
std::int64_t requiredInteger(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key);

// Sets `key` to `value` when there is one; an absent value is left out.
void putOptional(Json& object, const char* key, const std::optional<std::string>& value);

// The value of a hexadecimal digit of either case, or -1.
int hexDigitValue(char character) noexcept;

// ISO-8601 internet date and time in whole seconds, with "Z" or a signed
// "hh:mm" offset: 2025-01-31T12:00:00Z, 2025-01-31T13:00:00+01:00.
bool isInternetDateTime(std::string_view text) noexcept;

// One compact JSON document written straight into text, as `dump` writes
// it, without building the document first. The caller names an object's
// keys in the order `dump` would (byte order of the keys). A buffer that
// grows is wiped before it is let go, since what is written may be a
// secret. Throws HostJsonError for a string that is not UTF-8.
class Writer {
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The key of the member that comes next.
    void key(std::string_view name);
    void string(std::string_view value);
    void boolean(bool value);
    void integer(std::int64_t value);
    // Left out when there is none, as nothing is ever written as null.
    void optionalString(std::string_view name, const std::optional<std::string>& value);

    std::string take() { return std::move(text_); }

private:
    void open(char bracket);
    void close(char bracket);
    void separate();
    void append(std::string_view bytes);

    std::string text_;
    bool first_ = true;
};

// One JSON document read in place, strictly (as `parse` reads it), for
// records of which the host wants a few fields: what the caller asks for is
// handed over, everything else is checked and passed over, and nothing is
// built. The host reads its manifests this way at each start. Every fault
// throws HostJsonError.
class Scanner {
public:
    explicit Scanner(std::string_view text, std::size_t maximumDepth = HostJson::maximumDepth);

    // The object that comes next, each member's key handed to `member`,
    // which reads or skips its value. A key given twice is handed twice.
    template <class Member>
    void object(std::string_view what, Member&& member) {
        open('{', what);
        if (!consume('}')) {
            do {
                const std::string key = string();
                expect(':');
                member(key);
            } while (consume(','));
            expect('}');
        }
        --depth_;
    }
    // The array that comes next, `element` called to read or skip each value.
    template <class Element>
    void array(std::string_view what, Element&& element) {
        open('[', what);
        if (!consume(']')) {
            do {
                element();
            } while (consume(','));
            expect(']');
        }
        --depth_;
    }
    // The value next is null, which is passed over, or an array or a
    // string: nothing for any other.
    bool nextIsNull();
    bool nextIsArray();
    bool nextIsString();
    // The string that comes next, its escapes decoded.
    std::string string();
    // A string, or none for null; another value is `key`'s wrong type.
    std::optional<std::string> optionalString(std::string_view key);
    // The value that comes next as a flat record's field holds it: a
    // string, a Boolean, none for null, and of any other value only that it
    // was there. Read again for a key given twice, the last counts, as it
    // does for the parser.
    struct Value {
        enum class Kind { absent, string, boolean, other };
        Kind kind = Kind::absent;
        std::string text;
        bool truth = false;
    };
    Value value();
    // Passes over the value that comes next.
    void skip();
    // Nothing but white space is left.
    void finish();

    // Whether `text` is one document that `parse` takes, read through and
    // built into nothing.
    // Test hook: the tests and the fuzz target hold the scanner to the parser with it.
    static bool isDocument(std::string_view text) noexcept;

private:
    char next();
    bool consume(char character);
    void expect(char character);
    void open(char bracket, std::string_view what);
    void literal(std::string_view word);
    void number();
    unsigned hexQuad();
    [[noreturn]] void fault(std::string_view message) const;

    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t depth_ = 0;
    std::size_t maximumDepth_;
};

// The record rules above over a field read in place.
std::optional<std::string> optionalString(Scanner::Value&& value, std::string_view key);
std::string requiredString(Scanner::Value&& value, std::string_view key);
bool requiredBool(const Scanner::Value& value, std::string_view key);

} // namespace HostJson

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUTF8(std::string_view text) noexcept;

// A UUID; read in its canonical 36-character form in either case, written
// with upper-case digits.
class Uuid {
public:
    static std::optional<Uuid> parse(std::string_view text) noexcept;
    std::string uppercaseString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// A secret held as text, wiped when it goes or is replaced.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { wipe(); }

    const std::string& text() const noexcept { return text_; }
    void wipe() noexcept;

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }

private:
    std::string text_;
};

// Overwrites the bytes of `text` in place, however it is used after.
void wipeText(std::string& text) noexcept;
// Wipes every string value inside `value`.
void wipeJson(Json& value) noexcept;

} // namespace quorvel
