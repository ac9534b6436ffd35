#pragma once

#include "KeysteadBridge/Agent/AgenticProcessReference.hpp"

#include <optional>
#include <string_view>
#include <vector>

// Recognition of the browser's native-messaging host among callers.
namespace quorvel {

// Exact and case-sensitive; none is never the native host.
bool isNativeHostProcessName(std::optional<std::string_view> processName) noexcept;
bool containsNativeHostProcess(const std::vector<AgenticProcessReference>& processes) noexcept;

} // namespace quorvel
