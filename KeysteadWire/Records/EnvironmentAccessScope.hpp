#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Which tagged vault items a grant, credential or session may see: those of
// one named environment, or only untagged ones. Items tagged with the
// catch-all "All" are visible under either. Where no scope is given at all,
// every item is visible.
class EnvironmentAccessScope {
public:
    static EnvironmentAccessScope named(std::string name) { return EnvironmentAccessScope(std::move(name)); }
    static EnvironmentAccessScope defaultOnly() { return EnvironmentAccessScope(std::nullopt); }

    bool isDefaultOnly() const noexcept { return !name_; }
    // The environment name of a named scope; none for defaultOnly.
    const std::optional<std::string>& requestedEnvironment() const noexcept { return name_; }

    // {"named":{"_0":name}} or {"defaultOnly":{}}.
    Json toJson() const;
    // Keys other than the two case names are ignored; exactly one of them
    // must be present.
    static EnvironmentAccessScope fromJson(const Json& value);

    friend bool operator==(const EnvironmentAccessScope&, const EnvironmentAccessScope&) = default;

private:
    explicit EnvironmentAccessScope(std::optional<std::string> name) : name_(std::move(name)) {}

    std::optional<std::string> name_;
};

} // namespace quorvel
