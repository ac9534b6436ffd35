#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

// Any JSON value a recorded tool schema holds. Numbers are doubles, as the
// tools that write schemas read them; member order is not kept.
class MCPJSONValue {
public:
    enum class Kind { object, array, string, number, boolean, null };
    using Object = std::map<std::string, MCPJSONValue>;
    using Array = std::vector<MCPJSONValue>;

    MCPJSONValue() = default; // null
    static MCPJSONValue object(Object members);
    static MCPJSONValue array(Array elements);
    static MCPJSONValue string(std::string text);
    static MCPJSONValue number(double value);
    static MCPJSONValue boolean(bool value);
    static MCPJSONValue null() { return {}; }

    Kind kind() const noexcept;
    const Object* asObject() const noexcept { return std::get_if<Object>(&value_); }
    const Array* asArray() const noexcept { return std::get_if<Array>(&value_); }
    const std::string* asString() const noexcept { return std::get_if<std::string>(&value_); }
    const double* asNumber() const noexcept { return std::get_if<double>(&value_); }
    const bool* asBool() const noexcept { return std::get_if<bool>(&value_); }

    // Throws platform::json::JsonError "Unsupported JSON value" for a value
    // of no kind above (a number too large for a double).
    static MCPJSONValue decode(const platform::json::Json& value);
    // A number that is exactly a 64-bit integer is written as an integer.
    platform::json::Json encode() const;

    // Same kind and equal payloads; strings by canonical equivalence.
    friend bool operator==(const MCPJSONValue& a, const MCPJSONValue& b);

private:
    std::variant<std::monostate, Object, Array, std::string, double, bool> value_;
};

} // namespace quorvel
