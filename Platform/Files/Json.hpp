#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Every file that reads or writes a document would otherwise compile
// nlohmann's members for this one value type again, under the sanitizers
// the larger part of its compile time; JsonInstances.cpp compiles them once.
// The binary formats, patches and flattening do not compile for a value
// whose texts are not std::string, so they are declared apart and never
// defined: a call to one fails at the link instead of being compiled here.
template <>
std::vector<std::uint8_t> quorvel::platform::json::Json::to_bson(const basic_json&);
template <>
void quorvel::platform::json::Json::to_bson(const basic_json&,
                                            nlohmann::detail::output_adapter<std::uint8_t>);
template <>
void quorvel::platform::json::Json::to_bson(const basic_json&, nlohmann::detail::output_adapter<char>);
template <>
quorvel::platform::json::Json quorvel::platform::json::Json::flatten() const;
template <>
void quorvel::platform::json::Json::patch_inplace(const basic_json&);
template <>
quorvel::platform::json::Json quorvel::platform::json::Json::patch(const basic_json&) const;
template <>
quorvel::platform::json::Json quorvel::platform::json::Json::from_cbor(nlohmann::detail::span_input_adapter&&,
                                                                       bool, bool, cbor_tag_handler_t);
template <>
quorvel::platform::json::Json
quorvel::platform::json::Json::from_msgpack(nlohmann::detail::span_input_adapter&&, bool, bool);
template <>
quorvel::platform::json::Json
quorvel::platform::json::Json::from_ubjson(nlohmann::detail::span_input_adapter&&, bool, bool);
template <>
quorvel::platform::json::Json quorvel::platform::json::Json::from_bson(nlohmann::detail::span_input_adapter&&,
                                                                       bool, bool);
extern template class nlohmann::basic_json<std::map, std::vector, quorvel::platform::json::JsonString, bool,
                                           std::int64_t, std::uint64_t, double,
                                           quorvel::platform::WipingAllocator>;

// Strict JSON reading and writing shared by every record that crosses a
// process, file or wire boundary. Integers must be JSON integers (no `true`,
// no 4.7, no 4.0), null reads as absent, and invalid UTF-8 is replaced when
// writing instead of throwing.
//
// Secrets: any document may carry them, so no text of a document is left in
// freed memory unwiped. Json (JsonFwd.hpp) keeps every text, key and
// container in storage that is wiped when released, and parse builds the
// value tree itself instead of through nlohmann's parser, whose lexer keeps
// raw copies of the input's tokens in an ordinary buffer. The secret readers
// below take a text or its Base64 bytes straight from the value into
// SecretBytes. The one plain copy that remains is the caller's input text;
// callers holding secret input keep it in SecretBytes. The wiping is one
// zeroing pass over each block as it is freed: measured on a 4.6 MiB list
// document it is lost in the noise, and the parser here reads such a
// document faster than nlohmann's.
namespace quorvel::platform::json {

// A document or value that is not what the reader expects. `path` names the
// key from the outermost value read ("passwords[3].id", "hosts[2]"),
// `reason` what was wrong.
class JsonError : public std::runtime_error {
public:
    JsonError(std::string path, std::string reason);
    // An error of the value being read itself, not of a key inside it
    // ("expected an object"); `what` names the value while nothing encloses
    // it.
    static JsonError ofValue(std::string what, std::string reason);

    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }

    // The same error seen from the value that holds this one at `outer`
    // ("passwords[3]"): "id" becomes "passwords[3].id", "[2]" becomes
    // "passwords[3][2]", and an error of the value itself becomes one at
    // `outer`.
    JsonError within(std::string_view outer) const;

private:
    std::string path_;
    std::string reason_;
    bool ofValue_ = false;
};

// "key[index]", the path of an array element.
std::string elementPath(std::string_view key, std::size_t index);

// Runs `read`, rethrowing a JsonError it throws as seen from the value that
// holds what `read` reads at `outer`. Every reader that reads a nested
// record or array element through another reader wraps that call, so an
// error names its whole key path.
template <class Read>
decltype(auto) within(std::string_view outer, Read&& read) {
    try {
        return std::forward<Read>(read)();
    } catch (const JsonError& error) {
        throw error.within(outer);
    }
}

// Each element of the array `array`, found at `path`, read by
// `read(element)`; an error names the element ("passwords[3].id").
template <class Read>
auto readElements(const Json& array, std::string_view path, Read&& read)
    -> std::vector<std::decay_t<decltype(read(array))>> {
    std::vector<std::decay_t<decltype(read(array))>> out;
    out.reserve(array.size());
    for (std::size_t index = 0; index < array.size(); ++index) {
        out.push_back(
            within(elementPath(path, index), [&]() -> decltype(auto) { return read(array[index]); }));
    }
    return out;
}

// Deeper nesting is refused when parsing, so hostile input cannot exhaust
// the stack of later recursive walks.
inline constexpr int kMaxDepth = 256;

// Parses a whole document; trailing garbage, comments, invalid UTF-8 and
// nesting deeper than kMaxDepth fail. The error names the line and column,
// never the input, which may be secret. Documents are read only through these
// two, never through Json::parse, which is nlohmann's parser.
//
// A document whose value would take more than `memoryBudget` bytes of heap
// (an estimate that counts every value, text, container and the allocator's
// bookkeeping) fails as soon as the reader has built that much, so a reader
// of outside input bounds what it spends however the input is shaped. A
// list of records takes about six to seven times its text; many tiny values
// take up to about 45 times theirs.
Json parse(std::string_view text, std::size_t memoryBudget = kUnboundedMemory);
// Like parse, but yields no value instead of throwing.
std::optional<Json> tryParse(std::string_view text, std::size_t memoryBudget = kUnboundedMemory) noexcept;

enum class Style { compact, pretty };
// Writes keys sorted (objects keep keys in order). Invalid UTF-8 in strings
// becomes U+FFFD. Pretty output uses two spaces.
std::string dump(const Json& value, Style style = Style::compact);
// The same text kept in wiping storage, with every "/" written "\/" (JSON
// has "/" only inside strings), for documents that carry secrets and are
// written the way other platforms' encoders write them.
SecretBytes dumpEscapingSlashes(const Json& value, Style style = Style::compact);

// The object itself, or JsonError when `value` is not an object.
const Json& requireObject(const Json& value, std::string_view what = "document");

// `key` is missing or null.
bool isAbsent(const Json& object, std::string_view key);

// Typed readers. require* fail when the key is missing, null or of the wrong
// type; optional* yield no value when missing or null and fail on a wrong
// type.
std::string requireString(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
std::int64_t requireInt64(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key);
std::uint64_t requireUInt64(const Json& object, std::string_view key);
std::optional<std::uint64_t> optionalUInt64(const Json& object, std::string_view key);
// Any JSON number (integer or fraction); booleans are refused.
double requireDouble(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::vector<std::string> requireStringArray(const Json& object, std::string_view key);
std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key);
const Json& requireObjectMember(const Json& object, std::string_view key);
const Json* optionalObjectMember(const Json& object, std::string_view key);
const Json& requireArray(const Json& object, std::string_view key);
const Json* optionalArray(const Json& object, std::string_view key);

// Secret texts and the secret bytes of Base64 text, with no unwiped copy on
// the way.
SecretBytes requireSecretString(const Json& object, std::string_view key);
std::optional<SecretBytes> optionalSecretString(const Json& object, std::string_view key);
SecretBytes requireSecretBase64(const Json& object, std::string_view key);
std::optional<SecretBytes> optionalSecretBase64(const Json& object, std::string_view key);

// Nested records and arrays of records, read by `read` with errors named
// from this object ("origin.processName", "passwords[3].id"). The optional
// forms yield no value when the key is missing or null.
template <class Read>
auto readObjectMember(const Json& object, std::string_view key, Read&& read)
    -> std::decay_t<decltype(read(object))> {
    const Json& member = requireObjectMember(object, key);
    return within(key, [&]() -> decltype(auto) { return read(member); });
}
template <class Read>
auto readOptionalObjectMember(const Json& object, std::string_view key, Read&& read)
    -> std::optional<std::decay_t<decltype(read(object))>> {
    const Json* member = optionalObjectMember(object, key);
    if (member == nullptr) {
        return std::nullopt;
    }
    return within(key, [&]() -> decltype(auto) { return read(*member); });
}
template <class Read>
auto readArrayMember(const Json& object, std::string_view key, Read&& read) {
    return readElements(requireArray(object, key), key, std::forward<Read>(read));
}
template <class Read>
auto readOptionalArrayMember(const Json& object, std::string_view key, Read&& read)
    -> std::optional<decltype(readElements(object, key, read))> {
    const Json* array = optionalArray(object, key);
    if (array == nullptr) {
        return std::nullopt;
    }
    return readElements(*array, key, std::forward<Read>(read));
}

// Canonical UUID text (either case accepted when reading).
Uuid requireUuid(const Json& object, std::string_view key);
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key);

// Strict standard Base64 text.
std::vector<std::uint8_t> requireBase64(const Json& object, std::string_view key);
std::optional<std::vector<std::uint8_t>> optionalBase64(const Json& object, std::string_view key);

// ISO-8601 dates (whole seconds unless fractions are accepted).
Date requireISO8601Date(const Json& object, std::string_view key,
                        FractionalSeconds fractions = FractionalSeconds::refused);
std::optional<Date> optionalISO8601Date(const Json& object, std::string_view key,
                                        FractionalSeconds fractions = FractionalSeconds::refused);
// Dates as a JSON number of seconds since 2001-01-01T00:00:00Z.
Date requireReferenceDate(const Json& object, std::string_view key);
std::optional<Date> optionalReferenceDate(const Json& object, std::string_view key);

// Enumerations written as their raw text; `parse` gives the case of a text.
// A text that names no case fails with "unknown value".
template <class Enum>
std::optional<Enum> optionalRawValue(const Json& object, std::string_view key,
                                     std::optional<Enum> (*parse)(std::string_view) noexcept) {
    const std::optional<std::string> text = optionalString(object, key);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<Enum> value = parse(*text);
    if (!value) {
        throw JsonError(std::string(key), "unknown value \"" + *text + "\"");
    }
    return value;
}

template <class Enum>
Enum requireRawValue(const Json& object, std::string_view key,
                     std::optional<Enum> (*parse)(std::string_view) noexcept) {
    if (isAbsent(object, key)) {
        (void)requireString(object, key); // reports the missing key
    }
    return *optionalRawValue(object, key, parse);
}

// Value-level readers for array elements and nested values.
std::string asString(const Json& value, std::string_view path);

// Writers. `put*` for optionals write nothing when there is no value, so null
// is never written.
void putOptional(Json& object, std::string_view key, const std::optional<std::string>& value);
void putOptional(Json& object, std::string_view key, const std::optional<std::vector<std::string>>& value);
Json uuidValue(const Uuid& id); // upper-case canonical text
// Leaves no unwiped copy of the text behind, so secrets may go through it.
Json base64Value(std::span<const std::uint8_t> bytes);
Json iso8601Value(Date date);
Json referenceDateValue(Date date);

Date requireDate(const Json& object, std::string_view key, DateCoding coding);
std::optional<Date> optionalDate(const Json& object, std::string_view key, DateCoding coding);
Json dateValue(Date date, DateCoding coding);

} // namespace quorvel::platform::json
