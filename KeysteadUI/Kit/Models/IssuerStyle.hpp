#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// How the issuer tile of an OTP account looks: a logo when the app has one
// for the issuer, a brand symbol or letter for a few well-known issuers,
// else a key on a colour the issuer's name picks, the same in every launch.
struct IssuerStyle {
    // None for a logo tile (clear).
    std::optional<ColorToken> color;
    std::optional<std::string> systemName;
    std::string initials;
    bool hasAsset = false;
    std::string assetName;

    friend bool operator==(const IssuerStyle&, const IssuerStyle&) = default;

    static constexpr std::array<ColorToken, 7> palette{
        DesignSystem::Colors::accent,  DesignSystem::Colors::brandStrong, DesignSystem::Colors::blue,
        DesignSystem::Colors::success, DesignSystem::Colors::warning,     DesignSystem::Colors::violet,
        DesignSystem::Colors::gold};

    // The issuer trimmed at both ends and lower-cased.
    static std::string key(std::string_view issuer);
    // The name of the logo image of a key.
    static std::string logoName(std::string_view key) { return "logo_" + std::string(key); }
    // `hasLogo` answers for a logo image name ("logo_" and the key).
    static IssuerStyle make(std::string_view issuer, const std::function<bool(const std::string&)>& hasLogo);
    // A 64-bit hash of the text as stored, the same in every launch.
    static std::int64_t stableHash(std::string_view text) noexcept;
    static std::size_t fallbackIndex(std::string_view issuer) noexcept;
    static ColorToken fallbackColor(std::string_view issuer) noexcept {
        return palette[fallbackIndex(issuer)];
    }
};

} // namespace quorvel
