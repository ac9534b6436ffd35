#pragma once

#include <optional>
#include <string_view>

// Recognition of the browser's native-messaging host among callers.
namespace quorvel {

// Exact and case-sensitive; none is never the native host.
bool isNativeHostProcessName(std::optional<std::string_view> processName) noexcept;

} // namespace quorvel
