#include "KeysteadData/Keychain/KeychainAccessGroups.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

std::vector<std::string> keychainAccessGroupEntitlements(const platform::Keychain& keychain) {
    return keychain.accessGroups();
}

std::optional<std::string> preferredKeychainAccessGroup(const std::vector<std::string>& groups) {
    constexpr std::string_view kSuffix = ".app.quorvel";
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const std::string& group) { return group.ends_with(kSuffix); });
    return found == groups.end() ? std::nullopt : std::optional(*found);
}

bool containsControlCharacters(std::string_view text) {
    // After sanitising, every sequence is well-formed UTF-8, so the lead byte
    // alone tells each scalar's length.
    const std::string valid = platform::text::sanitizeUTF8(text);
    for (std::size_t index = 0; index < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[index]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t next = 1; next < length; ++next) {
            scalar = (scalar << 6) | (static_cast<unsigned char>(valid[index + next]) & 0x3F);
        }
        const auto category = platform::text::generalCategory(scalar);
        if (category == platform::text::GeneralCategory::control ||
            category == platform::text::GeneralCategory::format) {
            return true;
        }
        index += length;
    }
    return false;
}

} // namespace quorvel
