#pragma once

#include <optional>
#include <string>
#include <vector>

// What every workspace wizard's sheet shows around its own review: the
// header, the message, and the footer's summary and buttons. Each sheet's
// model makes it from its wizard state on every draw.
namespace quorvel {

struct WorkspaceWizardFrameContent {
    struct Button {
        std::string title;
        bool visible = true;
        bool enabled = true;
        friend bool operator==(const Button&, const Button&) = default;
    };

    // Also the window's title, so a person's window list tells the sheets
    // apart.
    std::string title;
    std::optional<std::string> subtitle;
    std::string rootPath;
    // A run of the tool is in flight.
    bool busy = false;
    // Several lines of the sheet's own and the tool's; empty for none.
    std::string message;
    // What went wrong, beside the warning symbol in the warning colour;
    // empty for none.
    std::string error;
    // What the tool printed after a run that left work for the person, in
    // a box of its own; empty for none.
    std::string output;
    // The footer's caption beside Cancel; empty for none.
    std::string summary;
    // The summary names what keeps the sheet from applying (conflicts), in
    // the warning colour; otherwise the secondary one.
    bool summaryWarns = false;
    Button cancel{"Cancel"};
    // The button before the confirming one ("Refresh preview"); none for a
    // sheet without one.
    std::optional<Button> secondary;
    Button primary;

    friend bool operator==(const WorkspaceWizardFrameContent&, const WorkspaceWizardFrameContent&) = default;
};

// The height a wizard's sheet takes: the screen's visible height less 96,
// kept between 360 and 720; 720 without a screen.
int workspaceWizardSheetHeight(std::optional<int> visibleScreenHeight);

// Pieces joined with `separator`.
std::string joinedWorkspaceTexts(const std::vector<std::string>& pieces, const std::string& separator);

} // namespace quorvel
