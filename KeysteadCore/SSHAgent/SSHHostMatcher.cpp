#include "KeysteadCore/SSHAgent/SSHHostMatcher.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel::SSHHostMatcher {

bool matches(std::string_view host, const std::vector<std::string>& patterns) {
    return patterns.empty() || std::ranges::any_of(patterns, [host](const std::string& pattern) {
               return matchesPattern(host, pattern);
           });
}

bool matchesPattern(std::string_view host, std::string_view pattern) {
    const auto lowerHost = platform::text::lowercased(host);
    const auto lowerPattern = platform::text::lowercased(pattern);
    // Only a leading "*." is a wildcard; it keeps its dot so "badcorp.test"
    // never passes for "*.corp.test".
    if (lowerPattern.starts_with("*.")) {
        return lowerHost.ends_with(std::string_view(lowerPattern).substr(1));
    }
    return lowerHost == lowerPattern;
}

} // namespace quorvel::SSHHostMatcher
