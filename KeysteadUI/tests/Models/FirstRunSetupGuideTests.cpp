#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupGuide.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel::first_run_setup_guide_tests {

TEST(FirstRunSetupGuide, StepsRunInTheGuidesOrderWithTheirIDsTitlesAndSentences) {
    struct Case {
        FirstRunSetupStep step;
        std::string_view id;
        std::string_view title;
        std::string_view intro;
    };
    const Case cases[] = {
        {FirstRunSetupStep::welcome, "welcome", "Welcome",
         "Quorvel will set up the local pieces it can control."},
        {FirstRunSetupStep::cliInstall, "cli-install", "Connect Quorvel",
         "Connect the tools your coding agents use to reach Quorvel."},
        {FirstRunSetupStep::sshAgent, "ssh-agent", "SSH agent (optional)", "SSH agent setup is optional."},
        {FirstRunSetupStep::mcp, "mcp", "MCP (optional)", FirstRunMCPGuide::subtitle},
        {FirstRunSetupStep::globalAgentRules, "global-agent-rules", "Agent rules",
         FirstRunGlobalAgentRulesGuide::subtitle},
        {FirstRunSetupStep::tryAgent, "try-agent", "Try it with your agent", FirstRunTryAgentGuide::subtitle},
        {FirstRunSetupStep::workspace, "workspace", "Workspace (optional)", FirstRunWorkspaceGuide::subtitle},
        {FirstRunSetupStep::accessCenter, "access-center", "Approve & revoke", FirstRunAccessGuide::subtitle},
        {FirstRunSetupStep::ready, "ready", "Quorvel is ready", "Quorvel is ready."},
    };
    ASSERT_EQ(std::size(cases), allFirstRunSetupSteps.size());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& expected = cases[index];
        SCOPED_TRACE(std::string(expected.id));
        EXPECT_EQ(allFirstRunSetupSteps[index], expected.step);
        EXPECT_EQ(firstRunSetupStepID(expected.step), expected.id);
        EXPECT_EQ(firstRunSetupStepTitle(expected.step), expected.title);
        EXPECT_EQ(firstRunSetupStepIntroMessage(expected.step), expected.intro);
    }
}

TEST(FirstRunSetupGuide, TheWelcomePageIsTextColourOnBackgroundWithAButtonInTheTextColour) {
    using enum FirstRunWelcomeColorToken;
    EXPECT_EQ(FirstRunWelcomePresentation::palette(FirstRunWelcomeScheme::light),
              (FirstRunWelcomePalette{white, black, black, black, white}));
    EXPECT_EQ(FirstRunWelcomePresentation::palette(FirstRunWelcomeScheme::dark),
              (FirstRunWelcomePalette{black, white, white, white, black}));
}

} // namespace quorvel::first_run_setup_guide_tests
