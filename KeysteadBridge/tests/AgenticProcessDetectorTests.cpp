#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"

#include "Platform/ProcessInfo/RecordedProcessTable.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Args = std::vector<std::string>;
using Detector = AgenticProcessDetector;
using std::nullopt;

TEST(AgenticProcessDetectorTests, AgentPlatforms) {
    struct Case {
        std::optional<std::string_view> name;
        std::optional<std::string_view> bundle;
        Args arguments;
        std::optional<std::string> platform;
    };
    const std::vector<Case> cases = {
        {"Claude", nullopt, {}, "claude-code"},
        {"claude.exe", nullopt, {}, "claude-code"},
        {"Cursor Agent", nullopt, {}, "cursor"},
        {"cursor_agent", nullopt, {}, "cursor"},
        {"windsurf-agent", nullopt, {}, "devin"},
        {"agy.20250101.old", nullopt, {}, "antigravity"},
        {"agy.2025a.old", nullopt, {}, nullopt},
        {"agy..old", nullopt, {}, nullopt},
        {"  codex\n", nullopt, {}, "codex"},
        // An interpreter running an agent found by its path.
        {"node", nullopt, {"node", "/usr/local/lib/node_modules/codex"}, "codex"},
        {"node", nullopt, {"node", "--codex"}, nullopt},
        {"node", nullopt, {"/opt/Claude.app/claude", "serve"}, "claude-code"},
        // Copilot lives in an editor's extension host.
        {"Code Helper (Plugin)",
         nullopt,
         {"x", "--ms-enable-electron-run-as-node", "GitHub.Copilot"},
         "copilot"},
        {"bash", nullopt, {"bash", "github-copilot-thing"}, nullopt},
        {"bash", nullopt, {"bash", "github.copilot", "--type=extensionHost"}, "copilot"},
        {"bash", "com.microsoft.VSCode", {"github.copilot"}, "copilot"},
        {nullopt, "com.anthropic.claudefordesktop", {}, "claude-code"},
        {nullopt, "org.example.codex-runner", {}, "codex"},
        {"zsh", nullopt, {}, nullopt},
        {nullopt, nullopt, {}, nullopt},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(Detector::agentPlatform(entry.name, entry.bundle, entry.arguments), entry.platform)
            << entry.name.value_or("(none)") << " " << entry.bundle.value_or("(none)");
    }
}

TEST(AgenticProcessDetectorTests, AgentHosts) {
    struct Case {
        std::optional<std::string_view> name;
        std::optional<std::string_view> bundle;
        Args arguments;
        bool host;
    };
    const std::vector<Case> cases = {
        {"Cursor Helper (Renderer)", nullopt, {}, true},
        {"x", nullopt, {"/Applications/Visual Studio Code.app/Contents/MacOS/Electron"}, true},
        {"Electron", nullopt, {"electron", "--type=extensionHost"}, true},
        {"node", nullopt, {"node", "--type=extensionHost"}, false},
        {nullopt, "com.jetbrains.pycharm", {}, true},
        {"claude", nullopt, {}, false},
        {"zed", nullopt, {}, true},
        {"idea.sh", nullopt, {}, false},
        {"bash", nullopt, {"/opt/idea/bin/idea.sh"}, true},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(Detector::isAgentHost(entry.name, entry.bundle, entry.arguments), entry.host)
            << entry.name.value_or("(none)");
    }
    EXPECT_TRUE(Detector::isAgenticAncestry({{"bash", nullopt, {}}, {"cursor", nullopt, {}}}));
    EXPECT_FALSE(Detector::isAgenticAncestry({{"claude", nullopt, {}}}));
    EXPECT_TRUE(Detector::containsAgenticProcess({{"bash", nullopt, {}}, {"claude", nullopt, {}}}));
    EXPECT_FALSE(Detector::containsAgenticProcess({}));
}

TEST(AgenticProcessDetectorTests, LinuxEditorsAreKnownByTheirExecutables) {
    for (const auto& row : Detector::linuxAgentHosts) {
        const std::string executable(row.executable);
        SCOPED_TRACE(executable);
        EXPECT_TRUE(Detector::isAgentHost(executable, nullopt, {}));
        EXPECT_TRUE(
            Detector::isAgentHost("unknown", nullopt, {"/usr/share/" + executable + "/" + executable}));
        EXPECT_EQ(Detector::agentPlatform(executable, nullopt,
                                          {executable, "--type=extensionHost", "github.copilot"}),
                  "copilot");
        EXPECT_FALSE(Detector::isAgenticProcess(executable, nullopt, {executable}));
        EXPECT_EQ(Detector::platformForSSHCaller(executable, nullopt, {}), executable);
        EXPECT_EQ(agentJITDisplayName(executable, nullopt), row.displayName);
    }
    // The editors and agents the macOS vocabularies already name by their
    // executables keep working on Linux without a bundle identifier.
    for (const char* host : {"cursor", "windsurf", "zed", "antigravity"}) {
        EXPECT_TRUE(Detector::isAgentHost(host, nullopt, {})) << host;
    }
    const std::pair<const char*, const char*> tools[] = {
        {"claude", "claude-code"}, {"codex", "codex"}, {"cursor-agent", "cursor"}, {"agy", "antigravity"}};
    for (const auto& [tool, platform] : tools) {
        EXPECT_EQ(Detector::agentPlatform(tool, nullopt, {}), platform) << tool;
        EXPECT_FALSE(Detector::isAgentHost(tool, nullopt, {})) << tool;
    }
    EXPECT_FALSE(Detector::isAgentHost("codex-helper", nullopt, {}));
}

TEST(AgenticProcessDetectorTests, SSHCallerLabels) {
    EXPECT_FALSE(Detector::platformForSSHCaller("zsh", "com.microsoft.VSCode", {}));
    EXPECT_EQ(Detector::platformForSSHCaller("Cursor Helper", nullopt, {}), "cursor-helper");
    EXPECT_FALSE(Detector::platformForSSHCaller("ssh", nullopt, {}));
    EXPECT_FALSE(Detector::platformForSSHCaller(nullopt, "com.cursor", {}));
}

ParentProcessInfo process(std::int32_t pid, std::string name, std::optional<std::string> bundle = nullopt) {
    ParentProcessInfo info;
    info.pid = pid;
    info.processName = std::move(name);
    info.bundleIdentifier = std::move(bundle);
    return info;
}

TEST(AgenticProcessDetectorTests, ParentAndHostOfAnAncestry) {
    const auto context = Detector::parentContext(
        {process(5, "zsh"), process(4, "login"), process(3, "kitty"), process(2, "Cursor")});
    EXPECT_EQ(context.parent, process(3, "kitty"));
    EXPECT_EQ(context.host, process(2, "Cursor"));

    const auto shells = Detector::parentContext({process(5, "bash"), process(4, "zsh")});
    EXPECT_FALSE(shells.parent);
    EXPECT_FALSE(shells.host);

    const auto lone = Detector::parentContext({process(5, "node")});
    EXPECT_EQ(lone.parent, process(5, "node"));
    EXPECT_FALSE(lone.host);

    // Only agents and hosts are hosts; the first one ends the search.
    const auto agent = Detector::parentContext(
        {process(6, "make"), process(5, "python3"), process(4, "codex"), process(3, "cursor")});
    EXPECT_EQ(agent.parent, process(6, "make"));
    EXPECT_EQ(agent.host, process(4, "codex"));
}

TEST(AgenticProcessDetectorTests, NamesOfInterpretersAndScripts) {
    for (const char* name :
         {"node", "python", "python3", "python3.11", "python2.7", "ruby3.1", "java", "bun", "deno"}) {
        EXPECT_TRUE(Detector::isInterpreterName(name)) << name;
    }
    for (const char* name : {"nodejs", "python3.", "python3.11-config", "pythonx", "Python3", "perl", ""}) {
        EXPECT_FALSE(Detector::isInterpreterName(name)) << name;
    }
    EXPECT_EQ(Detector::scriptName({"python3", "/opt/tools/agent.py"}), "agent.py");
    EXPECT_EQ(Detector::scriptName({"/usr/bin/python3.11", "-m", "http.server"}), nullopt);
    EXPECT_EQ(Detector::scriptName({"/usr/local/bin/tool"}), "tool");
    EXPECT_EQ(Detector::scriptName({"node"}), nullopt);
    EXPECT_EQ(Detector::scriptName({}), nullopt);
    EXPECT_EQ(Detector::lastPathComponent("/usr/bin/"), "bin");
    EXPECT_EQ(Detector::lastPathComponent("/"), "/");
    EXPECT_EQ(Detector::processNameNormalForm(" Code Helper (Plugin) "), "code-helper");
    EXPECT_EQ(Detector::processNameNormalForm("(Plugin)"), "(plugin)");
    EXPECT_EQ(Detector::argumentTokens({"/usr/bin/node", "a/b/", "https://x/y", "--flag"}),
              (Args{"/", "usr", "bin", "node", "a", "b", "/"}));
}

TEST(AgenticProcessDetectorTests, AncestryFromAProcessTable) {
    platform::RecordedProcessTable table;
    table.add({.pid = 900, .parent = 1, .executablePath = "/usr/lib/systemd/systemd"});
    table.add({.pid = 800,
               .parent = 900,
               .executablePath = "/usr/bin/python3.11",
               .arguments = {std::nullopt, {"python3", "/opt/tools/agent.py"}}});
    table.add({.pid = 700, .parent = 800, .arguments = {std::nullopt, {"hidden"}}});
    table.add({.pid = 600, .parent = 700, .executablePath = "/usr/bin/bash"});
    const auto ancestry = Detector::processAncestry(600, 8, table);
    ASSERT_EQ(ancestry.size(), 4u);
    EXPECT_EQ(ancestry[0], (AgenticProcessReference{"bash", nullopt, {}}));
    EXPECT_EQ(ancestry[1], (AgenticProcessReference{"unknown", nullopt, {"hidden"}}));
    EXPECT_EQ(ancestry[2],
              (AgenticProcessReference{"agent.py", nullopt, {"python3", "/opt/tools/agent.py"}}));
    EXPECT_EQ(ancestry[3].processName, "systemd");

    EXPECT_TRUE(Detector::processAncestry(1, 8, table).empty());
    EXPECT_TRUE(Detector::processAncestry(600, 0, table).empty());
    EXPECT_EQ(Detector::processAncestry(600, 1, table).size(), 1u);

    // A loop in the table ends the walk.
    table.add({.pid = 900, .parent = 600, .executablePath = "/usr/lib/systemd/systemd"});
    EXPECT_EQ(Detector::processAncestry(600, 8, table).size(), 4u);
}

} // namespace
} // namespace quorvel
