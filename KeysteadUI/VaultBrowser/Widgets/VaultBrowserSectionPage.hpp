#pragma once

#include "KeysteadUI/AppShell/Models/CreationCommands.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include <QWidget>

#include <cstdint>

namespace quorvel {

class MainWindowModel;

// The main window's vault section: the window's bar with the screen's
// search field and "Add secrets" over the vault screen. The screen follows
// the sidebar's kind and collapse, tells the window when it changes the kind
// itself, sends the user to other sections through the window, and shows
// the items and folders other screens ask the window for, each once.
class VaultBrowserSectionPage final : public QWidget, public CreateActionsProvider {
public:
    VaultBrowserSectionPage(VaultBrowserDependencies dependencies, MainWindowModel& window,
                            VaultBrowserViews views = VaultBrowserViews::standIns(),
                            QWidget* parent = nullptr);
    ~VaultBrowserSectionPage() override;
    VaultBrowserSectionPage(const VaultBrowserSectionPage&) = delete;
    VaultBrowserSectionPage& operator=(const VaultBrowserSectionPage&) = delete;

    VaultBrowserView* view() const noexcept { return view_; }
    QWidget* bar() const noexcept { return bar_; }
    std::optional<QuorvelCreateActions> createActions() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyPendingRequests();

    MainWindowModel& window_;
    QWidget* bar_ = nullptr;
    VaultBrowserView* view_ = nullptr;
    std::uint64_t windowToken_ = 0;
    std::uint64_t navigationToken_ = 0;
};

} // namespace quorvel
