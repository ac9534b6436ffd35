#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceWizardFrameContent.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceResetFlow.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The reset wizard's sheet as data: the dry run's sections as cards, the
// warning the person acknowledges when some env files would keep
// references with no value behind them, and the confirmation that runs the
// reset. It changes only the sheet's view state; the runs are its host's.
namespace quorvel {

class WorkspaceResetSheetModel {
public:
    struct Host {
        std::function<WorkspaceResetFlow::Wizard&()> wizard;
        std::function<WorkspaceResetFlow::View&()> view;
        std::function<void()> refreshPreview;
        std::function<void()> confirm;
    };

    struct Section {
        std::string title;
        // The title, "Reset will " and the impact, then the rows shown.
        std::string text;
        std::string systemImage;
        WorkspaceResetPreviewSummary::Tint tint = WorkspaceResetPreviewSummary::Tint::accent;
        // "Reset will " and the impact, drawn in the section's tint.
        std::string impact;
        // The rows shown, each its own line.
        std::vector<std::string> rows;
        // "Show … more" or "Show less"; none for a section shown whole.
        std::optional<std::string> toggleTitle;
        bool expanded = false;
        friend bool operator==(const Section&, const Section&) = default;
    };

    struct Content {
        WorkspaceWizardFrameContent frame;
        // The preview's heading and what it says of itself.
        std::string status;
        std::vector<Section> sections;
        bool showsUnusableWarning = false;
        bool acknowledged = false;
        bool showsRawPreviewToggle = false;
        bool showsRawPreview = false;
        std::string rawPreview;
        friend bool operator==(const Content&, const Content&) = default;
    };

    static constexpr std::string_view unusableWarning =
        "Some .env files cannot be restored\nNeither the Quorvel vault nor a scrape backup holds the values "
        "for one or more managed env files. After reset they will keep quorvel:// references with no "
        "plaintext values, leaving them unusable until you restore or re-create the values.";
    static constexpr std::string_view acknowledgementTitle =
        "I understand these .env files will be left unusable";
    static constexpr std::string_view rawPreviewTitle = "Raw CLI preview";

    explicit WorkspaceResetSheetModel(Host host);

    // None while no wizard is open.
    std::optional<Content> content() const;

    // False while the reset runs.
    bool canClose() const;

    void setAcknowledged(bool acknowledged);
    void setShowsRawPreview(bool shows);
    // The section at `position` of the content shows every row, or its
    // first rows again.
    void toggleSection(std::size_t position);
    void refreshPreview();
    void confirm();

    // Called after every change the model made itself.
    std::function<void()> onChange;

private:
    void changed() const;

    Host host_;
};

} // namespace quorvel
