#pragma once

#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// What the app shell reads under the kit's names, taken from the kit
// itself: the colour tokens and their one table, the adaptive fonts, the
// motion and the scheduler. A namespace of its own because the shell's
// widgets name them unqualified beside their own helpers.
namespace quorvel::shellkit {

using quorvel::Appearance;
using quorvel::ColorToken;
using quorvel::FontToken;
using quorvel::FontWeight;
using quorvel::RGB;
using quorvel::TextStyle;
using TextSize = AppInterfaceTextSize::Size;
using Colors = DesignSystem::Colors;
using Motion = DesignSystem::Motion;
using Typography = quorvel::Typography;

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
