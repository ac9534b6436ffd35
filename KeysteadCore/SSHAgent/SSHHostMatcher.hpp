#pragma once

#include <string>
#include <string_view>
#include <vector>

// Decides whether a key bound to host patterns may sign for a connection to
// a given host. Patterns are exact host names or "*.domain", which covers
// every subdomain but never the domain itself.
namespace quorvel::SSHHostMatcher {

// A key without bound hosts may be used for any host.
bool matches(std::string_view host, const std::vector<std::string>& patterns);
bool matchesPattern(std::string_view host, std::string_view pattern);

} // namespace quorvel::SSHHostMatcher
