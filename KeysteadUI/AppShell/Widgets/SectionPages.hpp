#pragma once

#include "KeysteadUI/AppShell/Models/AppSection.hpp"
#include "KeysteadUI/AppShell/Models/CreationCommands.hpp"
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace quorvel {

// What a section's screen is made with: the window it lives in (its vault
// kind filter, whether the sidebar is collapsed, the navigation it may
// post, the ways out of the vault screen) and the theme.
struct SectionPageContext {
    MainWindowModel& window;
    ShellTheme theme;
};

// A section's screen in the detail column, and what it offers the creation
// commands while it has the focus (none: nothing).
struct SectionPage {
    QWidget* widget = nullptr;
    CreateActionsProvider* createActions = nullptr;
};

using SectionPageFactory = std::function<SectionPage(const SectionPageContext& context, QWidget* parent)>;
// How long a section's screen lives: for the window's unlocked run, or only
// while its section shows, made afresh each time it shows again.
enum class SectionPageLife { kept, whileShown };
// A section's creation actions when its screen offers none of its own: the
// window model and the window the sheets it opens belong to.
using SectionCreateActions =
    std::function<std::optional<QuorvelCreateActions>(MainWindowModel& window, QWidget* windowWidget)>;

// The screens of the four sections. A section no screen is provided for
// shows a placeholder with its name; a screen plugs in with one call to
// `provide` before the main window is made.
class SectionPages {
public:
    void provide(AppSection section, SectionPageFactory factory,
                 SectionPageLife life = SectionPageLife::kept) {
        factories_[section] = std::move(factory);
        lives_[section] = life;
    }
    SectionPageLife life(AppSection section) const {
        const auto found = lives_.find(section);
        return found != lives_.end() ? found->second : SectionPageLife::kept;
    }
    SectionPage make(AppSection section, const SectionPageContext& context, QWidget* parent) const;
    void provideCreateActions(AppSection section, SectionCreateActions actions) {
        createActions_[section] = std::move(actions);
    }
    std::optional<QuorvelCreateActions> createActions(AppSection section, MainWindowModel& window,
                                                      QWidget* windowWidget) const {
        const auto found = createActions_.find(section);
        return found != createActions_.end() ? found->second(window, windowWidget) : std::nullopt;
    }

private:
    std::map<AppSection, SectionPageFactory> factories_;
    std::map<AppSection, SectionPageLife> lives_;
    std::map<AppSection, SectionCreateActions> createActions_;
};

// The stand-in for a screen that is not built yet: the section's name, and
// the vault kind the vault section is filtered to.
class PlaceholderPage final : public QWidget {
public:
    PlaceholderPage(AppSection section, const SectionPageContext& context, QWidget* parent);
    // The vault kind changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppSection section_;
    MainWindowModel& window_;
    ShellTheme theme_;
};

} // namespace quorvel
