#pragma once

#include "KeysteadBridge/Agent/AgenticProcessReference.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The parent and the host application that the detector picks from a
// caller's ancestry.
struct AgenticParentProcessContext {
    std::optional<ParentProcessInfo> parent;
    std::optional<ParentProcessInfo> host;

    friend bool operator==(const AgenticParentProcessContext&, const AgenticParentProcessContext&) = default;
};

// The program a bridge peer runs, to which its ancestors are compared: an
// ancestor running the same program (the command-line tool that started the
// caller, as `quorvel exec` starts the command it runs) is not who asked.
struct CallerProgram {
    std::optional<std::string> executablePath;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> signingTeamId;

    // The same executable file, or code signed with the same identifier by
    // the same team.
    bool runs(const ParentProcessInfo& process) const;
};

// Recognises AI coding agents, and the editors and desktop applications that
// host them, from a process's name, bundle identifier and arguments. Pure
// functions over fixed vocabularies, apart from the ancestry reader.
class AgenticProcessDetector {
public:
    // An editor that the macOS vocabularies know only by its bundle
    // identifier, known on Linux by its executable's name.
    struct LinuxAgentHost {
        std::string_view executable;
        std::string_view displayName;
    };
    // Linux has no bundle identifiers: these executables count as agent
    // hosts beside the host names, and read as their applications.
    static constexpr std::array<LinuxAgentHost, 4> linuxAgentHosts = {{
        {"code", "Visual Studio Code"},
        {"code-insiders", "Visual Studio Code"},
        {"codium", "VSCodium"},
        {"zed-editor", "Zed"},
    }};
    // The row of an executable name already in normal form (lower case).
    static std::optional<LinuxAgentHost> linuxAgentHost(std::string_view executable);
    // One of the host names, or of the Linux executables above.
    static bool isAgentHostName(std::string_view normalName);

    // The platform ("antigravity", "claude-code", "codex", "cursor",
    // "copilot" or "devin") of an agent process; none for anything else.
    static std::optional<std::string> agentPlatform(std::optional<std::string_view> processName,
                                                    std::optional<std::string_view> bundleIdentifier,
                                                    const std::vector<std::string>& arguments);
    static bool isAgenticProcess(std::optional<std::string_view> processName,
                                 std::optional<std::string_view> bundleIdentifier,
                                 const std::vector<std::string>& arguments);
    static bool containsAgenticProcess(const std::vector<AgenticProcessReference>& processes);

    // An editor or agent desktop application that can host agents.
    static bool isAgentHost(std::optional<std::string_view> processName,
                            std::optional<std::string_view> bundleIdentifier,
                            const std::vector<std::string>& arguments);
    // Agent tools alone do not count here, only hosts.
    static bool isAgenticAncestry(const std::vector<AgenticProcessReference>& processes);

    // How the SSH agent labels a requester that is an agent host and no
    // shell: its process-name normal form.
    static std::optional<std::string> platformForSSHCaller(std::optional<std::string_view> processName,
                                                           std::optional<std::string_view> bundleIdentifier,
                                                           const std::vector<std::string>& arguments);

    // Over a caller's ancestors, nearest first: what only runs the caller is
    // passed over; the first other ancestor is the parent (the agent), and
    // the first later one that is an agent tool or an agent host is the
    // host.
    static AgenticParentProcessContext parentContext(const std::vector<ParentProcessInfo>& ancestry,
                                                     const CallerProgram& caller = {});
    // The two tests parentContext makes of each ancestor: one it passes over
    // (a shell or login process by name alone, a command wrapper of the
    // system, or the caller's own program), and, past the parent, a host.
    static bool isPassedOverAncestor(const ParentProcessInfo& ancestor, const CallerProgram& caller = {});
    static bool isHostAncestor(const ParentProcessInfo& ancestor);
    // "env", "nice", "nohup", "script", "stdbuf", "time", "timeout": programs
    // of the operating system that run the command they are given and are
    // no agent. Only the system's own executable counts, so that no agent
    // passes for one by its name.
    static bool isCommandWrapperProgram(const ParentProcessInfo& process);
    static bool isCommandWrapperName(std::string_view executableFileName);

    // The process and its ancestors, nearest first, at most `maxDepth` of
    // them; the process with identifier 1 is never listed.
    static std::vector<AgenticProcessReference> processAncestry(platform::ProcessID pid, int maxDepth,
                                                                const platform::ProcessTable& processes);

    // The building blocks.

    // Trimmed, lower-cased, "_" and blanks turned into "-".
    static std::string nameNormalForm(std::string_view text);
    // The name normal form without a parenthesised suffix and ".exe":
    // "Code Helper (Plugin)" becomes "code-helper".
    static std::string processNameNormalForm(std::string_view name);
    static std::string strippingParenthesizedSuffix(std::string_view text);
    static std::optional<std::string> canonicalPlatform(std::string_view toolName);
    static std::vector<std::string> argumentTokens(const std::vector<std::string>& arguments);
    static std::optional<std::string> platformFromArguments(const std::vector<std::string>& arguments);
    static bool isCopilotExtensionProcess(std::optional<std::string_view> processName,
                                          std::optional<std::string_view> bundleIdentifier,
                                          const std::vector<std::string>& arguments);
    static bool argumentsNameAgentHost(const std::vector<std::string>& arguments);
    static std::optional<std::string> processName(platform::ProcessID pid,
                                                  const std::vector<std::string>& arguments,
                                                  const platform::ProcessTable& processes);
    static std::optional<std::string> scriptName(const std::vector<std::string>& arguments);

    // "node", "python", "python3", "ruby", "java", "bun", "deno", also with
    // a version after the name ("python3.11", "ruby3.1"): Linux installs
    // interpreters under versioned names and links the plain names to them,
    // and a process's executable is the file the link leads to.
    static bool isInterpreterName(std::string_view name);
    // The text after the last "/", trailing slashes ignored.
    static std::string lastPathComponent(std::string_view path);
};

} // namespace quorvel
