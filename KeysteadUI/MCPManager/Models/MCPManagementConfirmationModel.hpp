#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// How the portal's texts name a program that the kernel does not name.
inline constexpr std::string_view mcpPortalUnnamedProgram = "A program Quorvel cannot identify";

// What the app asks before an MCP management change is made: the change's
// own text as its preparation wrote it, shown as plain text with every
// control and direction-override character made visible (the text carries
// names from project and client files), line breaks kept.
class MCPManagementConfirmationModel {
public:
    static constexpr std::string_view title = "Confirm MCP management change";
    static constexpr std::string_view applyTitle = "Apply change";
    static constexpr std::string_view cancelTitle = "Cancel";

    static constexpr std::string_view signInTitle = "Allow a sign-in to the MCP portal?";
    static constexpr std::string_view allowSignInTitle = "Allow sign-in";
    static constexpr std::string_view denySignInTitle = "Deny";

    explicit MCPManagementConfirmationModel(std::string preview);

    // The question before a program signs in to the portal with the link
    // the app opened: `program` as the kernel names it, or none, and the
    // processes that started it, nearest first.
    static MCPManagementConfirmationModel portalSignIn(const std::optional<std::string>& program,
                                                       const std::vector<std::string>& startedBy = {});

    const std::string& preview() const noexcept { return preview_; }
    std::string_view heading() const noexcept { return heading_; }
    std::string_view acceptTitle() const noexcept { return accept_; }
    std::string_view refuseTitle() const noexcept { return refuse_; }

private:
    std::string preview_;
    std::string_view heading_ = title;
    std::string_view accept_ = applyTitle;
    std::string_view refuse_ = cancelTitle;
};

// A notice of the portal's sign-ins that the app shows the person: a link
// presented again by another program, or a sign-in refused without a
// question. What became of a change the portal asked for, the portal shows.
class MCPManagementOutcomeModel {
public:
    static constexpr std::string_view windowTitle = "MCP Manager";
    static constexpr std::string_view closeTitle = "OK";

    static constexpr std::string_view linkUsedTitle = "Portal link used by another program";
    static constexpr std::string_view signInRefusedTitle = "Portal sign-in refused";

    // A link of the portal that `later` presented after `first` had signed
    // in with it; each as the kernel names it, `later` none when it could not.
    static MCPManagementOutcomeModel linkUsed(const std::string& first,
                                              const std::optional<std::string>& later);

    // A program refused a portal session without a question, and why;
    // `inDefaultBrowser` when the app's own opener started it, so that the
    // browser links open in is the one refused.
    static MCPManagementOutcomeModel signInRefused(const std::optional<std::string>& program,
                                                   const std::vector<std::string>& startedBy,
                                                   const std::string& reason, bool inDefaultBrowser);

    std::string_view heading() const noexcept { return heading_; }
    const std::string& message() const noexcept { return message_; }

private:
    MCPManagementOutcomeModel(std::string_view heading, std::string message);

    std::string_view heading_;
    std::string message_;
};

// Outside text for a multi-line label: each line's control and
// direction-override characters made visible, the line feeds kept.
std::string visibleMultilineText(std::string_view text);

} // namespace quorvel
