#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing_support {

// The std::logic_error message of `call`, or a note that it threw none.
inline std::string logicErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "(no std::logic_error)";
}

// One process-wide accessor and the name its failures give it.
struct NamedAccessor {
    const char* name;
    std::function<void()> call;
};

// Expects every accessor to fail with a std::logic_error naming it, as it
// does while nothing is installed.
inline void expectEachFailsNamingItself(const std::vector<NamedAccessor>& accessors) {
    for (const auto& accessor : accessors) {
        const std::string message = logicErrorOf(accessor.call);
        EXPECT_NE(message.find(accessor.name), std::string::npos) << message;
    }
}

} // namespace quorvel::testing_support
