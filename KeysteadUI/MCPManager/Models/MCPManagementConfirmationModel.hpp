#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What the app asks before an MCP management change is made: the change's
// own text as its preparation wrote it, shown as plain text with every
// control and direction-override character made visible (the text carries
// names from project and client files), line breaks kept.
class MCPManagementConfirmationModel {
public:
    static constexpr std::string_view title = "Confirm MCP management change";
    static constexpr std::string_view applyTitle = "Apply change";
    static constexpr std::string_view cancelTitle = "Cancel";

    explicit MCPManagementConfirmationModel(std::string preview);

    const std::string& preview() const noexcept { return preview_; }

private:
    std::string preview_;
};

// What became of a confirmed change: the message its step returned, or the
// description of the error that ended it.
class MCPManagementOutcomeModel {
public:
    static constexpr std::string_view windowTitle = "MCP Manager";
    static constexpr std::string_view appliedTitle = "Change applied";
    static constexpr std::string_view failedTitle = "Change not applied";
    static constexpr std::string_view closeTitle = "OK";

    static MCPManagementOutcomeModel applied(std::string message);
    static MCPManagementOutcomeModel failed(std::string description);

    bool succeeded() const noexcept { return succeeded_; }
    std::string_view heading() const noexcept { return succeeded_ ? appliedTitle : failedTitle; }
    const std::string& message() const noexcept { return message_; }

private:
    MCPManagementOutcomeModel(bool succeeded, std::string message);

    bool succeeded_;
    std::string message_;
};

// Outside text for a multi-line label: each line's control and
// direction-override characters made visible, the line feeds kept.
std::string visibleMultilineText(std::string_view text);

} // namespace quorvel
