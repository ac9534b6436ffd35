/*
 * Chooses the look of an issuer's tile in falling order of preference: a logo, a brand colour with
 * a symbol or letter, then a key symbol on a hashed colour. The first two steps compare the
 * trimmed, lower-cased key, while the fallback hashes the issuer text exactly as passed in. No
 * state is kept between calls, so equal input and equal logo answers give an equal style.
 */
#include "KeysteadUI/Kit/Models/IssuerStyle.hpp"

#include <limits>

namespace quorvel {

namespace {

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The key list only refers to its elements; they live as long as the static table in make().
struct BrandGroup {
    std::initializer_list<std::string_view> keys;
    ColorToken color;
    std::optional<std::string_view> systemName;
};

} // namespace

std::string IssuerStyle::key(std::string_view issuer) {
    std::size_t begin = 0;
    std::size_t end = issuer.size();
    while (begin < end && isBlank(static_cast<unsigned char>(issuer[begin]))) {
        ++begin;
    }
    while (end > begin && isBlank(static_cast<unsigned char>(issuer[end - 1]))) {
        --end;
    }
    std::string result(issuer.substr(begin, end - begin));
    for (auto& c : result) {
        // Only ASCII letters change, independent of locale; the bytes of a multi-byte UTF-8
        // character pass through untouched.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

IssuerStyle IssuerStyle::make(std::string_view issuer,
                              const std::function<bool(const std::string&)>& hasLogo) {
    const auto issuerKey = key(issuer);
    IssuerStyle style;
    if (hasLogo && hasLogo(logoName(issuerKey))) {
        // The colour stays unset here, and assetName takes the bare key: "GitHub " asks hasLogo
        // for "logo_github" but stores "github".
        style.hasAsset = true;
        style.assetName = issuerKey;
        return style;
    }
    static const BrandGroup groups[] = {
        {{"google", "gmail"}, DesignSystem::Colors::danger, std::nullopt},
        {{"microsoft", "outlook", "live"}, DesignSystem::Colors::accent, "square.grid.2x2.fill"},
        {{"apple", "icloud"}, DesignSystem::Colors::textPrimary, "apple.logo"},
        {{"github"}, DesignSystem::Colors::textPrimary, "terminal.fill"},
        {{"amazon", "aws"}, DesignSystem::Colors::warning, "cart.fill"},
    };
    for (const auto& group : groups) {
        for (const auto name : group.keys) {
            // Whole keys must match, so "google cloud" falls through to the hashed colour.
            if (issuerKey == name) {
                style.color = group.color;
                if (group.systemName) {
                    style.systemName = std::string(*group.systemName);
                } else {
                    // Any group without a symbol gets this letter, so a new one needs a symbol or
                    // its own initials.
                    style.initials = "G";
                }
                return style;
            }
        }
    }
    style.color = fallbackColor(issuer);
    style.systemName = "key.fill";
    return style;
}

std::int64_t IssuerStyle::stableHash(std::string_view text) noexcept {
    // FNV-1a over the UTF-8 bytes: fixed, unlike std::hash, across builds
    // and launches.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // Without the cast, a byte above 0x7F would sign-extend where char is signed and change
        // the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return static_cast<std::int64_t>(hash);
}

std::size_t IssuerStyle::fallbackIndex(std::string_view issuer) noexcept {
    const auto hash = stableHash(issuer);
    // The one value whose magnitude no int64 holds takes its unsigned form.
    const std::uint64_t magnitude = hash == std::numeric_limits<std::int64_t>::min()
                                        ? static_cast<std::uint64_t>(hash)
                                        : static_cast<std::uint64_t>(hash < 0 ? -hash : hash);
    return static_cast<std::size_t>(magnitude % palette.size());
}

} // namespace quorvel
