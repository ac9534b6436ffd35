#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel::testing {

// The kind() of the `Error` that `call` throws, none when it returns; any
// other exception goes on to the test.
template <class Error, class Call>
auto kindThrownBy(const Call& call)
    -> std::optional<std::decay_t<decltype(std::declval<const Error&>().kind())>> {
    try {
        call();
    } catch (const Error& error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace quorvel::testing
