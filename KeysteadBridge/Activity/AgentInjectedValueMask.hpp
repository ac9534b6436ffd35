#pragma once

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <string>
#include <string_view>

namespace quorvel {

// The values that this process put into a command's environment. Whatever
// the agent journals of the process record passes through `mask` first, so
// a command line that carries one of them (curl -H "Authorization: Bearer
// $TOKEN", a URL with the password in it) is written with "[REDACTED]" in its
// place, whatever the option or key it follows is called.
class AgentInjectedValueMask {
public:
    // Kept until `clear`; an empty value is ignored.
    static void add(const platform::SecretBytes& value);
    static void clear() noexcept;
    static bool isEmpty() noexcept;
    // Every occurrence of every value replaced; the longest values first, so
    // a value inside another leaves no piece of the longer one.
    static void mask(std::string& text);
    // Every string of the value, object keys included, masked.
    static void maskStrings(platform::json::Json& value);
};

} // namespace quorvel
