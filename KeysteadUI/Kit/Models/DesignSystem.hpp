#pragma once

#include "KeysteadUI/Kit/Models/Typography.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// A 24-bit sRGB value, opacity 1.
struct RGB {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static constexpr RGB hex(std::uint32_t value) {
        return {static_cast<std::uint8_t>((value >> 16) & 0xFF),
                static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
    }
    constexpr std::uint32_t value() const {
        return (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
    }

    friend constexpr bool operator==(const RGB&, const RGB&) = default;
};

// The two appearances every colour token has a value for.
enum class Appearance { light, dark };

// Every adaptive colour of the app. The aliases resolve to the token they
// name (certificate is success, note is warning, surfaceInset is
// backgroundSecondary), so they can never drift apart.
enum class ColorToken {
    brand,
    brandStrong,
    success,
    warning,
    destructive,
    info,
    password,
    apiKey,
    certificate,
    note,
    sshKey,
    folder,
    background,
    backgroundSecondary,
    surfaceInset,
    detailBackground,
    listBackground,
    surfaceElevated,
    surfaceHover,
    listRow,
    listRowHover,
    rowSelected,
    controlFill,
    separator,
    separatorStrong,
    textPrimary,
    textSecondary,
    textTertiary,
};

inline constexpr std::size_t colorTokenCount = static_cast<std::size_t>(ColorToken::textTertiary) + 1;

struct ColorPair {
    RGB light;
    RGB dark;
};

// The token an alias stands for; the token itself otherwise.
ColorToken resolvedToken(ColorToken token) noexcept;
ColorPair colorPair(ColorToken token) noexcept;
RGB colorValue(ColorToken token, Appearance appearance) noexcept;

// The one source of the app's visual constants: colours by token, radii and
// spacings in points (one Qt device-independent pixel each), durations in
// seconds. Every screen takes them from here.
struct DesignSystem {
    DesignSystem() = delete;

    struct Colors {
        static constexpr ColorToken brand = ColorToken::brand;
        static constexpr ColorToken brandStrong = ColorToken::brandStrong;
        static constexpr ColorToken success = ColorToken::success;
        static constexpr ColorToken warning = ColorToken::warning;
        static constexpr ColorToken destructive = ColorToken::destructive;
        static constexpr ColorToken info = ColorToken::info;
        static constexpr ColorToken password = ColorToken::password;
        static constexpr ColorToken apiKey = ColorToken::apiKey;
        static constexpr ColorToken certificate = ColorToken::certificate;
        static constexpr ColorToken note = ColorToken::note;
        static constexpr ColorToken sshKey = ColorToken::sshKey;
        static constexpr ColorToken folder = ColorToken::folder;
        static constexpr ColorToken background = ColorToken::background;
        static constexpr ColorToken backgroundSecondary = ColorToken::backgroundSecondary;
        static constexpr ColorToken surfaceInset = ColorToken::surfaceInset;
        static constexpr ColorToken detailBackground = ColorToken::detailBackground;
        static constexpr ColorToken listBackground = ColorToken::listBackground;
        static constexpr ColorToken surfaceElevated = ColorToken::surfaceElevated;
        static constexpr ColorToken surfaceHover = ColorToken::surfaceHover;
        static constexpr ColorToken listRow = ColorToken::listRow;
        static constexpr ColorToken listRowHover = ColorToken::listRowHover;
        static constexpr ColorToken rowSelected = ColorToken::rowSelected;
        static constexpr ColorToken controlFill = ColorToken::controlFill;
        static constexpr ColorToken separator = ColorToken::separator;
        static constexpr ColorToken separatorStrong = ColorToken::separatorStrong;
        static constexpr ColorToken textPrimary = ColorToken::textPrimary;
        static constexpr ColorToken textSecondary = ColorToken::textSecondary;
        static constexpr ColorToken textTertiary = ColorToken::textTertiary;

        // Names other screens use for the same tokens.
        static constexpr ColorToken accent = ColorToken::brand;
        static constexpr ColorToken danger = ColorToken::destructive;
        static constexpr ColorToken gold = ColorToken::folder;
        static constexpr ColorToken teal = ColorToken::apiKey;
        static constexpr ColorToken blue = ColorToken::info;
        static constexpr ColorToken violet = ColorToken::sshKey;
        static constexpr ColorToken surface = ColorToken::surfaceElevated;
        static constexpr ColorToken border = ColorToken::separator;
        static constexpr ColorToken backgroundPrimary = ColorToken::background;
        static constexpr ColorToken paneBackground = ColorToken::detailBackground;

        // Fixed in both appearances, top-leading to bottom-trailing.
        struct Gradient {
            RGB start;
            RGB end;
        };
        static constexpr Gradient brandGradient{RGB::hex(0xFF4F00), RGB::hex(0xFF7A33)};
    };

    using Typography = ::quorvel::Typography;

    struct Radius {
        static constexpr double xs = 4;
        static constexpr double sm = 8;
        static constexpr double md = 16;
        static constexpr double lg = 20;
        static constexpr double xl = 24;
        static constexpr double xxl = 32;
    };

    struct Spacing {
        static constexpr double xs = 4;
        static constexpr double sm = 8;
        static constexpr double md = 12;
        static constexpr double lg = 16;
        static constexpr double xl = 24;
        static constexpr double xxl = 32;
        static constexpr double xxxl = 48;
    };

    struct Motion {
        static constexpr double fast = 0.15;
        static constexpr double standard = 0.2;
        static constexpr double slow = 0.3;
        struct Spring {
            double response;
            double dampingFraction;
            double blendDuration;
        };
        static constexpr Spring spring{0.35, 0.8, 0};
    };

    // A six-character code reads as two groups of three ("123 456"); every
    // other length comes back unchanged. Characters are user-perceived ones.
    static std::string formatCode(std::string_view code);
};

} // namespace quorvel
