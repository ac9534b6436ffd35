/*
 * Reads typed values out of parsed JSON and writes JSON text. A require or optional function finds
 * the member by key, then hands it to a converter that checks the type and throws JsonError with
 * the key as its path; callers further out can prefix that path with within(). Null counts as
 * missing throughout these lookups. For output, compact text is built here and nlohmann's writer
 * does the rest, while small helpers turn UUIDs, bytes and dates into JSON values. Texts that may
 * be secret are read in place or wiped after use.
 */
#include "Platform/Files/Json.hpp"

#include "Platform/Files/Base64.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

namespace quorvel::platform::json {

namespace {

std::string keyPath(std::string_view key) {
    return std::string(key);
}

// The member, or null when missing or null. Fails when `object` is not an
// object, since a caller reading keys expects one.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        throw JsonError(keyPath(key), "the enclosing value is not an object");
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    // The pointer leads into `object` itself, so it must not outlive the object or a change to it.
    return &*found;
}

const Json& required(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        throw JsonError(keyPath(key), "missing");
    }
    return *value;
}

// The text in place, so that secret texts are read without an unwiped copy.
std::string_view textOf(const Json& value, std::string_view path) {
    if (!value.is_string()) {
        throw JsonError(std::string(path), "expected a string");
    }
    // The view borrows the string inside `value` and is valid only while that value lives
    // unchanged.
    return value.get_ref<const JsonString&>();
}

std::string stringOf(const Json& value, std::string_view path) {
    return std::string(textOf(value, path));
}

bool boolOf(const Json& value, std::string_view path) {
    if (!value.is_boolean()) {
        throw JsonError(std::string(path), "expected a boolean");
    }
    return value.get<bool>();
}

std::int64_t int64Of(const Json& value, std::string_view path) {
    // Unsigned is tested first because nlohmann's is_number_integer() is also true for unsigned
    // numbers. Without this order 9223372036854775808, one past the largest int64, would be
    // converted to a negative number instead of being refused.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw JsonError(std::string(path), "integer out of range");
        }
        return static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    throw JsonError(std::string(path), "expected an integer");
}

std::uint64_t uint64Of(const Json& value, std::string_view path) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // Only signed integers get this far, since the unsigned ones have returned above. A signed 5
    // is accepted and -1 is refused, where a plain cast would turn it into 18446744073709551615.
    if (value.is_number_integer()) {
        const auto raw = value.get<std::int64_t>();
        if (raw < 0) {
            throw JsonError(std::string(path), "expected a non-negative integer");
        }
        return static_cast<std::uint64_t>(raw);
    }
    throw JsonError(std::string(path), "expected an integer");
}

double doubleOf(const Json& value, std::string_view path) {
    // Integers pass as well, so 3 reads as 3.0; those beyond 2^53 may be rounded to the nearest
    // double.
    if (!value.is_number()) {
        throw JsonError(std::string(path), "expected a number");
    }
    return value.get<double>();
}

std::vector<std::string> stringArrayOf(const Json& value, std::string_view path) {
    if (!value.is_array()) {
        throw JsonError(std::string(path), "expected an array");
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The index goes into the path, so a number in second place under "tags" is reported as
        // "tags[1]: expected a string". One bad element fails the whole array.
        out.push_back(stringOf(value[i], std::string(path) + "[" + std::to_string(i) + "]"));
    }
    return out;
}

const Json& objectOf(const Json& value, std::string_view path) {
    if (!value.is_object()) {
        throw JsonError(std::string(path), "expected an object");
    }
    return value;
}

const Json& arrayOf(const Json& value, std::string_view path) {
    if (!value.is_array()) {
        throw JsonError(std::string(path), "expected an array");
    }
    return value;
}

Uuid uuidOf(const Json& value, std::string_view path) {
    const auto parsed = Uuid::parse(textOf(value, path));
    if (!parsed) {
        throw JsonError(std::string(path), "expected a UUID");
    }
    return *parsed;
}

std::vector<std::uint8_t> base64Of(const Json& value, std::string_view path) {
    auto decoded = base64::decode(textOf(value, path));
    if (!decoded) {
        throw JsonError(std::string(path), "expected Base64 text");
    }
    return std::move(*decoded);
}

SecretBytes secretTextOf(const Json& value, std::string_view path) {
    return SecretBytes(textOf(value, path));
}

SecretBytes secretBase64Of(const Json& value, std::string_view path) {
    std::vector<std::uint8_t> decoded = base64Of(value, path);
    SecretBytes secret(decoded);
    // The plain vector is wiped after SecretBytes has been built from it, so the decoded bytes do
    // not linger in freed memory.
    secureWipe(decoded);
    return secret;
}

Date iso8601Of(const Json& value, std::string_view path, FractionalSeconds fractions) {
    const auto parsed = parseISO8601(textOf(value, path), fractions);
    if (!parsed) {
        throw JsonError(std::string(path), "expected an ISO-8601 date");
    }
    return *parsed;
}

Date referenceDateOf(const Json& value, std::string_view path) {
    return dateFromSecondsSinceReferenceDate(doubleOf(value, path));
}

// Turns a converter into its optional form, with the result type taken from what `read` returns.
// Only a missing or null member gives no value: one of the wrong type still throws, so a damaged
// field is not mistaken for an absent one.
template <typename Read>
auto optionalOf(const Json& object, std::string_view key, Read read)
    -> std::optional<decltype(read(object, key))> {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return read(*value, key);
}

} // namespace

// The base class is initialised before the members, so the message is put together from `path` and
// `reason` before either is moved away.
JsonError::JsonError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

// The flag marks `what` as a description of the value itself and not a key inside it, which makes
// within() put the outer path in its place instead of appending it.
JsonError JsonError::ofValue(std::string what, std::string reason) {
    JsonError error(std::move(what), std::move(reason));
    error.ofValue_ = true;
    return error;
}

// Builds the full path from the inside out, one level per call. "name" within "[2]" gives
// "[2].name", and that within "items" gives "items[2].name": a dot is left out before a bracket.
// An error made by ofValue takes the outer path alone, as does one whose path is empty.
JsonError JsonError::within(std::string_view outer) const {
    if (ofValue_ || path_.empty()) {
        return JsonError(std::string(outer), reason_);
    }
    if (outer.empty()) {
        return *this;
    }
    return JsonError(std::string(outer) + (path_.front() == '[' ? "" : ".") + path_, reason_);
}

std::string elementPath(std::string_view key, std::size_t index) {
    // The brackets match what within() looks for, so a path such as "items[2]" can be extended
    // with a key or follow an outer one.
    return std::string(key) + "[" + std::to_string(index) + "]";
}

namespace {

JsonString nlohmannDump(const Json& value, int indent) {
    // Non-ASCII characters are written as they are, and invalid UTF-8 is replaced instead of
    // making the writer throw. An indent of -1 gives compact text.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// A string as nlohmann's compact writer writes it. Plain ASCII, what the
// stores' texts almost always are, is escaped here; a text with any other
// byte goes through nlohmann's writer, so that its UTF-8 checks and
// replacements stay exactly its own.
void writeString(JsonString& out, const JsonString& text) {
    constexpr char kHex[] = "0123456789abcdef";
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and slip
    // past the comparison as if it were ASCII.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out += nlohmannDump(Json(text), -1);
        return;
    }
    out += '"';
    // `run` is the start of the text not yet copied, so stretches without escapes are appended in
    // one go. For a"b the loop copies a, adds the escaped quote and moves `run` to b, which the
    // last flush writes.
    auto run = text.begin();
    const auto flush = [&](JsonString::const_iterator upTo) { out.append(run, upTo); };
    for (auto at = text.begin(); at != text.end(); ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        flush(at);
        run = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    flush(text.end());
    out += '"';
}

// nlohmann's compact text without its writer's per-character output calls:
// the stores write lists of thousands of small records. Numbers other than
// integers, and binary values, are written by nlohmann itself.
void writeCompact(JsonString& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer: {
        // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room and its error code needs no look.
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value.get<std::int64_t>()).ptr;
        out.append(digits, end);
        return;
    }
    case Json::value_t::number_unsigned: {
        // The largest uint64 has 20 digits, which fits too.
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value.get<std::uint64_t>()).ptr;
        out.append(digits, end);
        return;
    }
    case Json::value_t::string:
        writeString(out, value.get_ref<const JsonString&>());
        return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            // Recursion follows the nesting of the value, so the stack used grows with its depth.
            writeCompact(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        // Walking the underlying map gives keys and values together, in the map's own order, which
        // is also the order of the text.
        for (const auto& member : value.get_ref<const Json::object_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            writeString(out, member.first);
            out += ':';
            writeCompact(out, member.second);
        }
        out += '}';
        return;
    }
    default:
        out += nlohmannDump(value, -1);
        return;
    }
}

} // namespace

std::string dump(const Json& value, Style style) {
    if (style == Style::pretty) {
        // Indented text comes from nlohmann with two spaces a level; writeCompact knows no
        // indentation.
        return std::string(nlohmannDump(value, 2));
    }
    JsonString text;
    // Most texts written are single records: grown from empty, each would
    // move, and wipe, its text several times over.
    text.reserve(512);
    writeCompact(text, value);
    return std::string(text);
}

// Writes the text with a backslash before every slash and returns it in a SecretBytes. In JSON a
// slash can occur only inside strings, where the escaped form means the same character, so the
// text still parses to the same value.
SecretBytes dumpEscapingSlashes(const Json& value, Style style) {
    const JsonString text =
        value.dump(style == Style::pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    const auto slashes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
    // The size has to be exact, since the loop below writes through a bare pointer. The five
    // characters of "a/b" with its quotes hold one slash, so six bytes are reserved and six are
    // written.
    SecretBytes out(text.size() + slashes);
    std::uint8_t* next = out.data();
    for (const char character : text) {
        if (character == '/') {
            *next++ = '\\';
        }
        *next++ = static_cast<std::uint8_t>(character);
    }
    return out;
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        // `what` names the value as a whole, so the error is made with ofValue and an outer path
        // can take its place.
        throw JsonError::ofValue(std::string(what), "expected an object");
    }
    return value;
}

bool isAbsent(const Json& object, std::string_view key) {
    // An explicit null counts as absent, yet asking this of something that is not an object
    // throws.
    return member(object, key) == nullptr;
}

// The pattern of the require functions below: required() throws "missing" for an absent or null
// member, then the converter throws if the type is wrong, both under the same key.
std::string requireString(const Json& object, std::string_view key) {
    return stringOf(required(object, key), key);
}
// The optional functions leave the lookup to optionalOf in the same way, so they and their require
// counterparts accept the same values.
std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    return optionalOf(object, key, stringOf);
}

bool requireBool(const Json& object, std::string_view key) {
    return boolOf(required(object, key), key);
}
std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    return optionalOf(object, key, boolOf);
}

std::int64_t requireInt64(const Json& object, std::string_view key) {
    return int64Of(required(object, key), key);
}
std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key) {
    return optionalOf(object, key, int64Of);
}

std::uint64_t requireUInt64(const Json& object, std::string_view key) {
    return uint64Of(required(object, key), key);
}
std::optional<std::uint64_t> optionalUInt64(const Json& object, std::string_view key) {
    return optionalOf(object, key, uint64Of);
}

double requireDouble(const Json& object, std::string_view key) {
    return doubleOf(required(object, key), key);
}
std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    return optionalOf(object, key, doubleOf);
}

std::vector<std::string> requireStringArray(const Json& object, std::string_view key) {
    return stringArrayOf(required(object, key), key);
}
std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key) {
    return optionalOf(object, key, stringArrayOf);
}

const Json& requireObjectMember(const Json& object, std::string_view key) {
    // The reference points into `object`, so nothing is copied and the caller must keep the object
    // alive and unchanged while using it.
    return objectOf(required(object, key), key);
}
const Json* optionalObjectMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    // Null stands only for a missing or null member; a member of another type throws.
    return value == nullptr ? nullptr : &objectOf(*value, key);
}

const Json& requireArray(const Json& object, std::string_view key) {
    return arrayOf(required(object, key), key);
}
const Json* optionalArray(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value == nullptr ? nullptr : &arrayOf(*value, key);
}

Uuid requireUuid(const Json& object, std::string_view key) {
    return uuidOf(required(object, key), key);
}
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key) {
    return optionalOf(object, key, uuidOf);
}

std::vector<std::uint8_t> requireBase64(const Json& object, std::string_view key) {
    return base64Of(required(object, key), key);
}
std::optional<std::vector<std::uint8_t>> optionalBase64(const Json& object, std::string_view key) {
    return optionalOf(object, key, base64Of);
}

SecretBytes requireSecretString(const Json& object, std::string_view key) {
    return secretTextOf(required(object, key), key);
}
std::optional<SecretBytes> optionalSecretString(const Json& object, std::string_view key) {
    return optionalOf(object, key, secretTextOf);
}

SecretBytes requireSecretBase64(const Json& object, std::string_view key) {
    return secretBase64Of(required(object, key), key);
}
std::optional<SecretBytes> optionalSecretBase64(const Json& object, std::string_view key) {
    return optionalOf(object, key, secretBase64Of);
}

Date requireISO8601Date(const Json& object, std::string_view key, FractionalSeconds fractions) {
    return iso8601Of(required(object, key), key, fractions);
}
std::optional<Date> optionalISO8601Date(const Json& object, std::string_view key,
                                        FractionalSeconds fractions) {
    // optionalOf calls its reader with a value and a path alone, so the lambda carries `fractions`
    // along.
    return optionalOf(object, key, [fractions](const Json& value, std::string_view path) {
        return iso8601Of(value, path, fractions);
    });
}

Date requireReferenceDate(const Json& object, std::string_view key) {
    return referenceDateOf(required(object, key), key);
}
std::optional<Date> optionalReferenceDate(const Json& object, std::string_view key) {
    return optionalOf(object, key, referenceDateOf);
}

std::string asString(const Json& value, std::string_view path) {
    // `path` serves the error message only; nothing is looked up with it.
    return stringOf(value, path);
}

void putOptional(Json& object, std::string_view key, const std::optional<std::string>& value) {
    // Without a value the key is not written as null but left alone, so an entry already stored
    // under it stays. An empty string is a value and is written.
    if (value) {
        object[key] = *value;
    }
}

void putOptional(Json& object, std::string_view key, const std::optional<std::vector<std::string>>& value) {
    // An empty list is still a value and is written as [], which keeps it apart from no list at
    // all.
    if (value) {
        object[key] = *value;
    }
}

Json uuidValue(const Uuid& id) {
    return id.uppercaseString();
}
Json base64Value(std::span<const std::uint8_t> bytes) {
    // The bytes may be a secret, and so is their text.
    std::string text = base64::encode(bytes);
    // The Json value takes its own copy of the characters, so the wipe that follows clears the
    // working text without touching the result.
    Json value = std::string_view(text);
    secureWipe(text);
    return value;
}
Json iso8601Value(Date date) {
    return formatISO8601(date);
}
Json referenceDateValue(Date date) {
    return secondsSinceReferenceDate(date);
}

Date requireDate(const Json& object, std::string_view key, DateCoding coding) {
    // No `fractions` argument is passed, so ISO dates read this way follow the default in the
    // function's declaration.
    return coding == DateCoding::iso8601 ? requireISO8601Date(object, key)
                                         : requireReferenceDate(object, key);
}

std::optional<Date> optionalDate(const Json& object, std::string_view key, DateCoding coding) {
    return coding == DateCoding::iso8601 ? optionalISO8601Date(object, key)
                                         : optionalReferenceDate(object, key);
}

Json dateValue(Date date, DateCoding coding) {
    // Reading has to use the coding chosen here: the iso8601 readers expect a string and the
    // reference date readers a number, and both throw on the other type.
    return coding == DateCoding::iso8601 ? iso8601Value(date) : referenceDateValue(date);
}

} // namespace quorvel::platform::json
