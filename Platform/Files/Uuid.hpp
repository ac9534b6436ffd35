#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::platform {

namespace crypto {
class RandomSource;
}

// A 128-bit identifier with its canonical text form
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts exactly the 36-character hyphenated form, hexadecimal digits
    // of either case.
    static std::optional<Uuid> parse(std::string_view text) noexcept;
    // A random (version 4) identifier.
    static Uuid random();
    static Uuid random(crypto::RandomSource& source);

    std::string uppercaseString() const;
    // uppercaseString's text written into `text`, without a string of its own.
    void writeUppercase(std::span<char, 36> text) const noexcept;
    std::string lowercaseString() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

} // namespace quorvel::platform

template <>
struct std::hash<quorvel::platform::Uuid> {
    std::size_t operator()(const quorvel::platform::Uuid& id) const noexcept;
};
