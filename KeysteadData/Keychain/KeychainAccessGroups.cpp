/*
 * Picks the access group that keychain queries should name, from those the keychain grants, and
 * checks text for control characters.
 */
#include "KeysteadData/Keychain/KeychainAccessGroups.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

std::vector<std::string> keychainAccessGroupEntitlements(const platform::Keychain& keychain) {
    return keychain.accessGroups();
}

std::optional<std::string> preferredKeychainAccessGroup(const std::vector<std::string>& groups) {
    constexpr std::string_view kSuffix = ".app.quorvel";
    // List order decides between several matches; an empty list or one without a match gives none.
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const std::string& group) { return group.ends_with(kSuffix); });
    return found == groups.end() ? std::nullopt : std::optional(*found);
}

bool containsControlCharacters(std::string_view text) {
    return platform::text::containsControlOrFormatCharacter(text);
}

} // namespace quorvel
