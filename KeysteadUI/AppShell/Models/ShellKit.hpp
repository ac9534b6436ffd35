#pragma once

#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The tokens the app shell reads under the kit's names: the scheduler is
// the kit's own; the colours as light and dark sRGB pairs, the adaptive
// fonts as pixel sizes per interface text size and the motion are the
// shell's copies of the kit's values, in a namespace of their own because
// the shell's widgets name them unqualified beside the kit's.
namespace quorvel::shellkit {

// A 24-bit sRGB value.
struct RGB {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static constexpr RGB hex(std::uint32_t value) {
        return {static_cast<std::uint8_t>((value >> 16) & 0xFF),
                static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
    }
    friend constexpr bool operator==(const RGB&, const RGB&) = default;
};

enum class Appearance { light, dark };

struct ColorPair {
    RGB light;
    RGB dark;

    constexpr RGB value(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
};

struct Colors {
    static constexpr ColorPair accent{RGB::hex(0xFF4F00), RGB::hex(0xFF6B2E)};
    static constexpr ColorPair background{RGB::hex(0xFAF9F7), RGB::hex(0x0F0E0D)};
    static constexpr ColorPair surfaceElevated{RGB::hex(0xFFFFFF), RGB::hex(0x222120)};
    static constexpr ColorPair surfaceHover{RGB::hex(0xFFF5EE), RGB::hex(0x2A2625)};
    static constexpr ColorPair controlFill{RGB::hex(0xF0ECE8), RGB::hex(0x252220)};
    static constexpr ColorPair separator{RGB::hex(0xE8E4E0), RGB::hex(0x2E2A28)};
    static constexpr ColorPair textPrimary{RGB::hex(0x1C1917), RGB::hex(0xFAF9F7)};
    static constexpr ColorPair textSecondary{RGB::hex(0x78716C), RGB::hex(0xA8A29E)};
    static constexpr ColorPair info{RGB::hex(0x2563EB), RGB::hex(0x7EA8FF)};
    static constexpr ColorPair success{RGB::hex(0x168A4A), RGB::hex(0x58D68D)};
    static constexpr ColorPair warning{RGB::hex(0xB7791F), RGB::hex(0xF4C95D)};
    static constexpr ColorPair destructive{RGB::hex(0xD92D20), RGB::hex(0xFF6B63)};
    static constexpr ColorPair password{RGB::hex(0x2563EB), RGB::hex(0x7EA8FF)};
    static constexpr ColorPair apiKey{RGB::hex(0x0E7490), RGB::hex(0x67E8F9)};
    static constexpr ColorPair certificate = success;
    static constexpr ColorPair note = warning;
    static constexpr ColorPair sshKey{RGB::hex(0x7C3AED), RGB::hex(0xB69CFF)};
};

enum class TextSize { small, medium, large };
enum class FontWeight { regular, medium, semibold, bold };

// The platform's type scale as pixel sizes, smallest first.
enum class TextStyle { caption2, caption, callout, subheadline, body, title3, title2, title, largeTitle };
constexpr int pixelSize(TextStyle style) {
    constexpr int sizes[] = {10, 10, 12, 11, 13, 15, 17, 22, 26};
    return sizes[static_cast<int>(style)];
}

// One style per interface text size.
struct FontToken {
    TextStyle small;
    TextStyle medium;
    TextStyle large;
    FontWeight weight;

    constexpr int pixels(TextSize size) const {
        return pixelSize(size == TextSize::small ? small : size == TextSize::medium ? medium : large);
    }
};

struct Typography {
    using S = TextStyle;
    using W = FontWeight;
    static constexpr FontToken bodyMedium{S::body, S::title3, S::title2, W::medium};
    static constexpr FontToken bodySemibold{S::body, S::title3, S::title2, W::semibold};
    static constexpr FontToken title2Semibold{S::title2, S::title, S::largeTitle, W::semibold};
    static constexpr FontToken title3Bold{S::title3, S::title2, S::title, W::bold};
    static constexpr FontToken subheadline{S::subheadline, S::body, S::title3, W::regular};
    static constexpr FontToken caption{S::caption, S::subheadline, S::body, W::regular};
};

struct Motion {
    static constexpr double fast = 0.15;
    struct Spring {
        double response;
        double dampingFraction;
    };
    static constexpr Spring spring{0.35, 0.8};
};

// State that lives elsewhere (the main window's selection), read and
// written through the owner.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// The observers of a model, told in the order they came. An observer may
// add or remove observers while it is told; one removed meanwhile is not
// told.
template <class... Arguments>
class ObserverList {
public:
    using Observer = std::function<void(Arguments...)>;

    std::uint64_t add(Observer observer) {
        observers_.emplace(next_, std::move(observer));
        return next_++;
    }
    void remove(std::uint64_t token) { observers_.erase(token); }
    void notify(Arguments... arguments) {
        const auto observers = observers_;
        for (const auto& [token, observer] : observers) {
            if (observers_.count(token) != 0) {
                observer(arguments...);
            }
        }
    }

private:
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t next_ = 1;
};

// Time-driven work on the main thread: the kit's scheduler.
using quorvel::ScheduledWork;
using quorvel::ScheduledWorkHandle;
using quorvel::Scheduler;

} // namespace quorvel::shellkit
