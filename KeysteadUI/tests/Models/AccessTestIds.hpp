#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdio>

namespace quorvel::access_test_ids {

// The instant the Access Center's tests call now.
inline const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000);

// A UUID whose last digits are n, so that ids order as their numbers.
inline platform::Uuid uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *platform::Uuid::parse(text);
}

} // namespace quorvel::access_test_ids
