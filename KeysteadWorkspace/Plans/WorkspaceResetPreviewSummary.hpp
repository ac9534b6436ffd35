#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text a reset dry run prints, read as a few titled sections for the
// reset wizard's cards. Only four kinds of block are known; any other line
// costs at most a missing row, never a failure.
namespace quorvel {

struct WorkspaceResetPreviewSummary {
    // The design system's colour of a section.
    enum class Tint { warning, accent, success };

    struct Section {
        std::string title;
        std::string impact;
        std::vector<std::string> rows;
        std::string systemImage;
        Tint tint = Tint::accent;
        friend bool operator==(const Section&, const Section&) = default;
    };

    struct Header {
        std::string title;
        std::optional<std::string> firstRow;
        friend bool operator==(const Header&, const Header&) = default;
    };

    std::vector<Section> sections;

    WorkspaceResetPreviewSummary() = default;
    explicit WorkspaceResetPreviewSummary(std::string_view output);

    static std::optional<Header> sectionHeader(std::string_view line);
    static std::optional<std::string> row(std::string_view line, std::string_view section);
    static std::string impact(std::string_view title, const std::vector<std::string>& rows);
    static std::string systemImage(std::string_view title, const std::vector<std::string>& rows);
    static Tint tint(std::string_view title, const std::vector<std::string>& rows);

    friend bool operator==(const WorkspaceResetPreviewSummary&,
                           const WorkspaceResetPreviewSummary&) = default;
};

} // namespace quorvel
