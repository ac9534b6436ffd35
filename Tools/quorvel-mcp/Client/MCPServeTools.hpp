#pragma once

#include "QuorvelMCPCLI/MCPServeSession.hpp"

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The tools of `quorvel mcp serve`: what a workspace holds, the metadata of
// the vault items a grant covers, and a command of the workspace run with
// its secrets. Every call asks the bridge as an agent does, under a
// just-in-time grant of the serve session that the person approves in
// Quorvel and can revoke in the Access Center; no answer carries a secret.
namespace quorvel::mcpcli {

// Why a call got nothing from the bridge, in the bridge's words.
struct MCPServeFailure {
    std::string message;
};

// A command of the run tool and what it printed.
struct MCPServeRun {
    std::vector<std::string> command;
    std::optional<std::string> environment;
    bool defaultOnly = false;
};
struct MCPServeRunOutput {
    int exitStatus = 0;
    std::string standardOutput;
    std::string standardError;
    // The values the run put into the command's environment, which the
    // answer masks.
    std::vector<platform::SecretBytes> injected;
};

// The bridge as the tools use it, each request one invocation of the serve
// session.
class MCPServeVault {
public:
    virtual ~MCPServeVault() = default;
    // A grant covering the listing of the references; the person approves
    // the first, and an active one covers the calls after it.
    virtual std::optional<MCPServeFailure>
    grantList(const std::vector<AgentJITPreflightReference>& references,
              const platform::Uuid& invocation) = 0;
    // The items a grant of the session covers.
    virtual std::variant<BridgeListPayload, MCPServeFailure> list(const platform::Uuid& invocation) = 0;
    // Runs the command through the workspace run of `root`.
    virtual std::variant<MCPServeRunOutput, MCPServeFailure>
    run(const MCPServeRun& run, const std::filesystem::path& root, const platform::Uuid& invocation) = 0;
};

class MCPServeWorkspaceTools final : public MCPServeTools {
public:
    // The most of a command's output an answer carries, for each stream.
    static constexpr std::size_t maximumOutputBytes = 256 * 1024;

    // `workspace`: the workspace the session serves, when it found one.
    MCPServeWorkspaceTools(MCPServeVault& vault, std::optional<std::filesystem::path> workspace,
                           std::optional<std::string> machineID);

    platform::json::Json descriptors() const override;
    std::optional<MCPServeToolResult> call(const std::string& name,
                                           const platform::json::Json& arguments) override;

private:
    MCPServeToolResult workspaceStatus(const platform::json::Json& arguments);
    MCPServeToolResult listItems(const platform::json::Json& arguments);
    MCPServeToolResult workspaceRun(const platform::json::Json& arguments);

    MCPServeVault& vault_;
    std::optional<std::filesystem::path> workspace_;
    std::optional<std::string> machineID_;
};

// The vault of the tools over the bridge: every request carries the serve
// session's runtime context ("quorvel-mcp", "mcp:" and the session's UUID,
// "mcp-call:" and the invocation's), so the grants it gets are shown as
// Quorvel MCP's and cover this session alone.
class MCPServeBridgeVault final : public MCPServeVault {
public:
    // Runs one command in the workspace's folder with the variables in its
    // environment and gives what it printed; `run` holds the grants the
    // values were read under (none when the run read none), and a run under
    // them reports what its command did through `report`, as an exec does.
    using CommandRunner = std::function<MCPServeRunOutput(
        const std::vector<std::string>& command,
        const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
        const std::optional<cli::ExecRun>& run, const cli::ActivityReporter& report,
        const std::filesystem::path& folder)>;

    MCPServeBridgeVault(cli::BridgeClient& bridge, cli::ClientFacts facts, cli::SessionTools& session,
                        CommandRunner runner);

    std::optional<MCPServeFailure> grantList(const std::vector<AgentJITPreflightReference>& references,
                                             const platform::Uuid& invocation) override;
    std::variant<BridgeListPayload, MCPServeFailure> list(const platform::Uuid& invocation) override;
    std::variant<MCPServeRunOutput, MCPServeFailure>
    run(const MCPServeRun& run, const std::filesystem::path& root, const platform::Uuid& invocation) override;

    const std::string& sessionID() const { return sessionID_; }

private:
    // This process's facts with the session's runtime context for one call.
    cli::ClientFacts factsFor(const platform::Uuid& invocation) const;
    BridgeRequest draft(std::string_view command, const platform::Uuid& invocation) const;

    cli::BridgeClient& bridge_;
    cli::ClientFacts facts_;
    cli::SessionTools& session_;
    CommandRunner runner_;
    std::string sessionID_;
};

// The words of the workspace run that `run` stands for, which the grant
// of its values names.
std::vector<std::string> servedRunCommandLine(const MCPServeRun& run);

} // namespace quorvel::mcpcli
