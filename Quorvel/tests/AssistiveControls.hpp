#pragma once

// The app's controls as a screen reader reads them: the user's session bus
// and the assistive technology bus a desktop session starts beside it, the
// app told to offer its widgets there, and the walk reading every control
// shown with its role, name and place on the screen. A walk that clicks a
// control by its name keeps working when a layout moves it, and says which
// control it missed when it is gone.

#include "InstalledProgramSupport.hpp"

#include "Platform/Process/Process.hpp"

#include "TestSupport/PlainUser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::testing {

// A control shown: its box in screen coordinates, its role and its name.
struct Control {
    int depth = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::uint64_t states = 0;
    std::string role;
    std::string name;
    // What it says beyond its name: a card's badges, buttons and folds.
    std::string description;
    // What of its window shows it: the window's box, cut to every box it
    // stands in (a scroll view's, whose content scrolled away lies in the
    // window but under what stands beside the view).
    struct Box {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    } window;

    struct Spot {
        int x;
        int y;
    };
    Spot centre() const { return {x + width / 2, y + height / 2}; }
    // `from`'s x from the box's left or, when negative, from its right;
    // its y from the top or, when negative, from the bottom.
    Spot at(Spot from) const {
        return {from.x >= 0 ? x + from.x : x + width + from.x,
                from.y >= 0 ? y + from.y : y + height + from.y};
    }
    // Whether a click there reaches it rather than whatever the window
    // shows over the part scrolled away.
    bool inWindow(Spot spot) const {
        return spot.x >= window.x && spot.x < window.x + window.width && spot.y >= window.y &&
               spot.y < window.y + window.height;
    }
    // The bus's own numbering of the states.
    bool checked() const { return ((states >> 4) & 1) != 0; }
    bool enabled() const { return ((states >> 8) & 1) != 0; }
};

// Which control: its name (none for any name, as the rows of a list whose
// texts the walk does not know; ending in "*", any name it begins, as a
// button that counts what it shows), and where names repeat its role or
// the name of a control it follows in a screen reader's reading order (a
// window's title, for a control in that window; a section's heading).
struct Named {
    std::string name;
    std::string role = {};
    std::string after = {};
};

inline std::ostream& operator<<(std::ostream& out, const Named& named) {
    out << '"' << named.name << '"';
    if (!named.role.empty()) {
        out << " (" << named.role << ")";
    }
    if (!named.after.empty()) {
        out << " after \"" << named.after << '"';
    }
    return out;
}

class AssistiveControls {
public:
    AssistiveControls() = default;
    AssistiveControls(const AssistiveControls&) = delete;
    AssistiveControls& operator=(const AssistiveControls&) = delete;

    ~AssistiveControls() {
        // The launcher the bus started ends with it, and takes the
        // assistive bus and its registry along.
        if (session_) {
            session_->process().terminate();
            (void)session_->process().waitUntilExit(std::chrono::seconds(10));
            session_.reset();
        }
    }

    // Both buses, run by the user of `root`, for the X server at `display`;
    // skips the test where the system lacks them.
    void start(const PlainUserRoot& root, const std::string& display) {
        root_ = &root;
        const auto daemon = platform::findExecutable("dbus-daemon");
        const auto gdbus = platform::findExecutable("gdbus");
        if (!daemon || !gdbus ||
            !std::filesystem::exists("/usr/share/dbus-1/services/org.a11y.Bus.service")) {
            GTEST_SKIP()
                << "dbus-daemon, gdbus and at-spi2-core are not installed (scripts/install-deps.sh installs "
                   "them)";
        }
        const auto socket = root.home() / "session-bus";
        sessionAddress_ = "unix:path=" + socket.string();
        session_ = std::make_unique<Watched>(
            root.asUser(*daemon, {"--session", "--nofork", "--nopidfile", "--address=" + sessionAddress_},
                        {"DISPLAY=" + display}));
        ASSERT_TRUE(soon([&] { return std::filesystem::exists(socket); })) << session_->output();
        // Asked for its address as a screen reader asks, the bus starts the
        // launcher itself, the one owner of its name however the app races
        // the walk to it.
        std::string said;
        ASSERT_TRUE(soon([&] {
            said = run(root.asUser(*gdbus,
                                   {"call", "--address", sessionAddress_, "--dest", "org.a11y.Bus",
                                    "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"}))
                       .standardOutput;
            const auto from = said.find('\'');
            const auto to = from == std::string::npos ? from : said.find('\'', from + 1);
            if (to == std::string::npos) {
                return false;
            }
            address_ = said.substr(from + 1, to - from - 1);
            return true;
        })) << said
            << session_->output();
    }

    // What the app's environment needs for its controls to be read: Qt
    // offers them only when a screen reader asks, or when told to always.
    std::vector<std::string> appEnvironment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
    }

    // Every control shown, in the order a screen reader walks them.
    std::vector<Control> controls() const {
        std::vector<Control> found;
        const auto listed = run(root_->asUser(QUORVEL_ACCESSIBLE_TREE, {address_}));
        std::istringstream lines(listed.standardOutput);
        Control::Box window;
        // By depth, what a control at that depth shows its children in;
        // the tree comes parents first.
        std::vector<Control::Box> shownIn;
        const auto cut = [](const Control::Box& outer, const Control::Box& inner) {
            const int left = std::max(outer.x, inner.x);
            const int top = std::max(outer.y, inner.y);
            const int right = std::min(outer.x + outer.width, inner.x + inner.width);
            const int bottom = std::min(outer.y + outer.height, inner.y + inner.height);
            return Control::Box{left, top, std::max(0, right - left), std::max(0, bottom - top)};
        };
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Control control;
            std::string states;
            fields >> control.depth >> control.x >> control.y >> control.width >> control.height >> states;
            control.states = std::strtoull(states.c_str(), nullptr, 16);
            fields.get();
            std::getline(fields, control.role, '\t');
            std::getline(fields, control.name, '\t');
            std::getline(fields, control.description);
            const Control::Box own{control.x, control.y, control.width, control.height};
            if (control.depth <= 1) {
                window = own;
                shownIn.assign(2, own);
                control.window = window;
            } else {
                shownIn.resize(
                    std::max<std::size_t>(shownIn.size(), static_cast<std::size_t>(control.depth) + 1),
                    window);
                control.window = shownIn[static_cast<std::size_t>(control.depth) - 1];
                // A box of no size says nothing of where its children show.
                shownIn[static_cast<std::size_t>(control.depth)] =
                    own.width > 0 && own.height > 0 ? cut(control.window, own) : control.window;
            }
            found.push_back(std::move(control));
        }
        return found;
    }

    // The first control shown that is `named`, once there is one.
    std::optional<Control> find(const Named& named,
                                std::chrono::milliseconds patience = std::chrono::seconds(30)) const {
        std::optional<Control> found;
        (void)soon(
            [&] {
                found = match(controls(), named);
                return found.has_value();
            },
            patience);
        return found;
    }

    // Turns the wheel with `turn` (down when given true) until the control
    // `named` stands inside its window, at most `turns` times; where it
    // then is, or none with the failure added.
    std::optional<Control> scrollTo(const Named& named, const std::function<bool(bool down)>& turn,
                                    std::optional<Control::Spot> spot = std::nullopt, int turns = 80) const {
        for (int turned = 0;; ++turned) {
            const auto found = find(named);
            if (!found) {
                ADD_FAILURE() << "no control " << named << " is shown; the screen reads:\n" << listing();
                return std::nullopt;
            }
            const auto centre = spot ? found->at(*spot) : found->centre();
            if (found->inWindow(centre)) {
                return found;
            }
            if (turned == turns) {
                ADD_FAILURE() << "the wheel never brought " << named << " into its window";
                return std::nullopt;
            }
            if (!turn(centre.y >= found->window.y + found->window.height)) {
                ADD_FAILURE() << "the wheel could not be turned";
                return std::nullopt;
            }
        }
    }

    static std::optional<Control> match(const std::vector<Control>& shown, const Named& named) {
        bool reached = named.after.empty();
        for (const auto& each : shown) {
            if (!reached) {
                reached = each.name == named.after;
                continue;
            }
            const bool prefix = !named.name.empty() && named.name.back() == '*';
            const bool called =
                named.name.empty() || each.name == named.name ||
                (prefix &&
                 each.name.starts_with(std::string_view(named.name).substr(0, named.name.size() - 1)));
            if (called && (named.role.empty() || each.role == named.role) && each.width > 0 &&
                each.height > 0) {
                return each;
            }
        }
        return std::nullopt;
    }

    // What the screen reader reads, for a failure's message.
    std::string listing() const {
        std::ostringstream out;
        for (const auto& each : controls()) {
            out << std::string(2 * static_cast<std::size_t>(each.depth), ' ') << each.role << " \""
                << each.name << "\" at " << each.x << "," << each.y << " " << each.width << "x" << each.height
                << "\n";
        }
        return out.str();
    }

private:
    template <class Condition>
    static bool soon(Condition condition, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
        // Counted on the clock: on a loaded machine each read takes a while
        // of its own.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }

    const PlainUserRoot* root_ = nullptr;
    std::unique_ptr<Watched> session_;
    std::string sessionAddress_;
    std::string address_;
};

} // namespace quorvel::testing
