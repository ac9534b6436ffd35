/*
 * Answers lookups about a guide step from one constant table and picks the welcome page's
 * two-colour palette. The three step functions all go through textsOf, which takes the step's enum
 * value as a row number, so the order of the rows carries meaning. What comes back is a view of
 * static text or a small value, so callers have nothing to free.
 */
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupGuide.hpp"

namespace quorvel {

namespace {

struct StepTexts {
    FirstRunSetupStep step;
    std::string_view id;
    std::string_view title;
    std::string_view introMessage;
};

// Rows must stand in the order of FirstRunSetupStep, because lookup goes by position: mcp has the
// value 3 and gets the fourth row. One row too few still compiles and leaves an empty last row.
constexpr std::array<StepTexts, 9> stepTexts{{
    {FirstRunSetupStep::welcome, "welcome", "Welcome",
     "Quorvel will set up the local pieces it can control."},
    {FirstRunSetupStep::cliInstall, "cli-install", "Connect Quorvel", FirstRunConnectGuide::subtitle},
    {FirstRunSetupStep::sshAgent, "ssh-agent", "SSH agent (optional)", "SSH agent setup is optional."},
    {FirstRunSetupStep::mcp, "mcp", "MCP (optional)", FirstRunMCPGuide::subtitle},
    {FirstRunSetupStep::globalAgentRules, "global-agent-rules", "Agent rules",
     FirstRunGlobalAgentRulesGuide::subtitle},
    {FirstRunSetupStep::tryAgent, "try-agent", "Try it with your agent", FirstRunTryAgentGuide::subtitle},
    {FirstRunSetupStep::workspace, "workspace", "Workspace (optional)", FirstRunWorkspaceGuide::subtitle},
    {FirstRunSetupStep::accessCenter, "access-center", "Approve & revoke", FirstRunAccessGuide::subtitle},
    {FirstRunSetupStep::ready, "ready", "Quorvel is ready", "Quorvel is ready."},
}};

// Precondition: step is one of the nine named enumerators, since its value goes unchecked into the
// array.
const StepTexts& textsOf(FirstRunSetupStep step) {
    return stepTexts[static_cast<std::size_t>(step)];
}

} // namespace

std::string_view firstRunSetupStepID(FirstRunSetupStep step) {
    return textsOf(step).id;
}

std::string_view firstRunSetupStepTitle(FirstRunSetupStep step) {
    return textsOf(step).title;
}

std::string_view firstRunSetupStepIntroMessage(FirstRunSetupStep step) {
    return textsOf(step).introMessage;
}

FirstRunWelcomePalette FirstRunWelcomePresentation::palette(FirstRunWelcomeScheme scheme) {
    using enum FirstRunWelcomeColorToken;
    // The button swaps the page's two colours in both schemes.
    if (scheme == FirstRunWelcomeScheme::light) {
        return {.background = white,
                .primaryText = black,
                .secondaryText = black,
                .buttonBackground = black,
                .buttonText = white};
    }
    return {.background = black,
            .primaryText = white,
            .secondaryText = white,
            .buttonBackground = white,
            .buttonText = black};
}

} // namespace quorvel
