#pragma once

#include "QuorvelNativeHostCore/HostJson.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which page hosts the host accepts, and which of a host's saved passwords
// it may pick without asking the user.
namespace quorvel {

// A host is made of these alone (after trimming and lower-casing).
inline constexpr std::string_view allowedHostCharacters = "abcdefghijklmnopqrstuvwxyz0123456789.-";

// Trimmed of Unicode white space and line ends at both ends and lower-cased
// by Unicode's full rules; none when that leaves it empty or with anything
// outside allowedHostCharacters. No other test of its form is made: a
// single label or a dotted IPv4 address passes, a port, user information,
// an underscore, brackets or a non-ASCII letter does not.
std::optional<std::string> sanitizeHost(const std::optional<std::string>& host);

struct HostMatchCandidate {
    Uuid id;
    std::string storedHost;
    // The tool judged the stored host an exact match of the page's host.
    bool isExact = false;

    friend bool operator==(const HostMatchCandidate&, const HostMatchCandidate&) = default;
};

enum class HostMatchReason {
    // The only exact candidate.
    singleExact,
    // No exact candidate, and the only candidate at all.
    singleSubdomain
};

struct HostMatchSelection {
    HostMatchCandidate candidate;
    HostMatchReason reason = HostMatchReason::singleExact;

    friend bool operator==(const HostMatchSelection&, const HostMatchSelection&) = default;
};

// The one candidate that may be chosen without the user; none when there is
// no candidate, two or more exact ones, or two or more and none exact.
std::optional<HostMatchSelection> selectBestMatch(const std::vector<HostMatchCandidate>& candidates);

} // namespace quorvel
