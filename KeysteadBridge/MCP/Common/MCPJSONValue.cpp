/*
 * Holds a JSON value in a variant and converts it to and from the JSON library's type, recursing
 * through objects and arrays. The alternative stored in the variant determines the kind, and
 * encoding and comparison switch on that kind before they dereference the matching accessor, which
 * returns null for any other kind. Numbers pass through double on the way in, so large integers
 * can lose precision.
 */
#include "KeysteadBridge/MCP/Common/MCPJSONValue.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <cmath>
#include <cstdint>

namespace quorvel {

namespace json = platform::json;

MCPJSONValue MCPJSONValue::object(Object members) {
    MCPJSONValue out;
    out.value_ = std::move(members);
    return out;
}
MCPJSONValue MCPJSONValue::array(Array elements) {
    MCPJSONValue out;
    out.value_ = std::move(elements);
    return out;
}
MCPJSONValue MCPJSONValue::string(std::string text) {
    MCPJSONValue out;
    out.value_ = std::move(text);
    return out;
}
MCPJSONValue MCPJSONValue::number(double value) {
    MCPJSONValue out;
    out.value_ = value;
    return out;
}
MCPJSONValue MCPJSONValue::boolean(bool value) {
    MCPJSONValue out;
    out.value_ = value;
    return out;
}

MCPJSONValue::Kind MCPJSONValue::kind() const noexcept {
    // These indexes follow the order of the alternatives in value_'s declaration, so the two must
    // change together. Index 0, the monostate of a default-constructed value, falls to the default
    // case as null.
    switch (value_.index()) {
    case 1:
        return Kind::object;
    case 2:
        return Kind::array;
    case 3:
        return Kind::string;
    case 4:
        return Kind::number;
    case 5:
        return Kind::boolean;
    default:
        return Kind::null;
    }
}

MCPJSONValue MCPJSONValue::decode(const json::Json& value) {
    switch (value.type()) {
    case json::Json::value_t::null:
        return null();
    case json::Json::value_t::boolean:
        return boolean(value.get<bool>());
    case json::Json::value_t::number_integer:
        // Doubles hold integers exactly only up to 2^53: 9007199254740993 is stored as
        // 9007199254740992.
        return number(static_cast<double>(value.get<std::int64_t>()));
    case json::Json::value_t::number_unsigned:
        return number(static_cast<double>(value.get<std::uint64_t>()));
    case json::Json::value_t::number_float: {
        const double number = value.get<double>();
        // JSON has no spelling for infinity or NaN, so such a value leaves the switch and reaches
        // the throw below.
        if (!std::isfinite(number)) {
            break;
        }
        // The local double hides the factory function of the same name, hence the qualified call.
        return MCPJSONValue::number(number);
    }
    case json::Json::value_t::string: {
        const auto& stored = value.get_ref<const json::JsonString&>();
        return string(std::string(stored.data(), stored.size()));
    }
    case json::Json::value_t::array: {
        Array elements;
        elements.reserve(value.size());
        for (const json::Json& element : value) {
            elements.push_back(decode(element));
        }
        return array(std::move(elements));
    }
    case json::Json::value_t::object: {
        Object members;
        for (const auto& member : value.items()) {
            members.emplace(std::string(member.key().data(), member.key().size()), decode(member.value()));
        }
        return object(std::move(members));
    }
    default:
        // The library's binary and discarded types have no counterpart here and also end in the
        // throw.
        break;
    }
    throw json::JsonError::ofValue("value", "Unsupported JSON value");
}

json::Json MCPJSONValue::encode() const {
    switch (kind()) {
    case Kind::object: {
        json::Json out = json::Json::object();
        for (const auto& [key, member] : *asObject()) {
            out[json::JsonString(key.data(), key.size())] = member.encode();
        }
        return out;
    }
    case Kind::array: {
        json::Json out = json::Json::array();
        for (const MCPJSONValue& element : *asArray()) {
            out.push_back(element.encode());
        }
        return out;
    }
    case Kind::string:
        return json::Json(json::JsonString(asString()->data(), asString()->size()));
    case Kind::number: {
        const double number = *asNumber();
        // 2^63 itself is the first double above the int64 range.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            // 5.0 is written as 5, and -0.0 as 0. The range test has to come before the cast,
            // because converting a double outside the int64 range is undefined behaviour.
            return json::Json(static_cast<std::int64_t>(number));
        }
        return json::Json(number);
    }
    case Kind::boolean:
        return json::Json(*asBool());
    case Kind::null:
        break;
    }
    return json::Json(nullptr);
}

bool operator==(const MCPJSONValue& a, const MCPJSONValue& b) {
    // Past this check both sides hold the same alternative, so the accessors on b cannot return
    // null in the cases below.
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case MCPJSONValue::Kind::object: {
        const MCPJSONValue::Object& left = *a.asObject();
        const MCPJSONValue::Object& right = *b.asObject();
        if (left.size() != right.size()) {
            return false;
        }
        for (const auto& [key, value] : left) {
            // Keys are matched byte for byte by the map, unlike string values. With equal sizes
            // and unique keys, finding every left member on the right is enough.
            const auto found = right.find(key);
            if (found == right.end() || !(found->second == value)) {
                return false;
            }
        }
        return true;
    }
    case MCPJSONValue::Kind::array:
        // The vectors compare lengths and then elements in order through this same operator, so
        // nested strings are compared canonically too.
        return *a.asArray() == *b.asArray();
    case MCPJSONValue::Kind::string:
        // An é written as U+00E9 equals one written as e followed by U+0301, although their bytes
        // differ.
        return platform::text::canonicallyEqual(*a.asString(), *b.asString());
    case MCPJSONValue::Kind::number:
        return *a.asNumber() == *b.asNumber();
    case MCPJSONValue::Kind::boolean:
        return *a.asBool() == *b.asBool();
    case MCPJSONValue::Kind::null:
        return true;
    }
    return false;
}

} // namespace quorvel
