#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One process of a caller's ancestry.
struct AgenticProcessReference {
    // The executable name; for an interpreter, the script name.
    std::string processName;
    std::optional<std::string> bundleIdentifier;
    // The argument vector, the program as started first; may be empty.
    std::vector<std::string> arguments;

    friend bool operator==(const AgenticProcessReference&, const AgenticProcessReference&) = default;
};

} // namespace quorvel
