#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Declaring a local MCP server that an AI client launches into the
// "mcpUpstreams" of chosen workspaces, so the stdio proxy can start it under
// the workspace's policy, and reading such a launch back.
namespace quorvel {

class MCPLocalMCPWorkspaceDeclarationError : public std::exception {
public:
    enum class Case {
        duplicateName,
        notWrapEligible,
        missingWorkspace,
        missingConfig,
        configTooLarge,
        malformedConfig,
        writeFailed,
    };

    explicit MCPLocalMCPWorkspaceDeclarationError(Case kind, std::string name = {});
    Case kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& describe() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const MCPLocalMCPWorkspaceDeclarationError& a,
                           const MCPLocalMCPWorkspaceDeclarationError& b) noexcept {
        return a.kind_ == b.kind_ && a.name_ == b.name_;
    }

private:
    Case kind_;
    std::string name_;
    std::string description_;
};

class MCPLocalMCPWorkspaceDeclaration {
public:
    using DeclarationError = MCPLocalMCPWorkspaceDeclarationError;
    static constexpr std::string_view configRelativePath = ".quorvel/workspace.json";
    // Folders looked at, the starting one included, for an enclosing
    // workspace.
    static constexpr int maximumEnclosingDepth = 64;
    static constexpr std::size_t maximumDisplayNameLength = 128;

    struct CandidateWorkspace {
        std::filesystem::path root;
        std::string displayName;
        bool isPreferred = false;
        friend bool operator==(const CandidateWorkspace&, const CandidateWorkspace&) = default;
    };

    enum class Outcome { declared, alreadyDeclared };

    struct WorkspaceDeclaration {
        std::filesystem::path workspaceRoot;
        std::variant<Outcome, DeclarationError> outcome;
        friend bool operator==(const WorkspaceDeclaration&, const WorkspaceDeclaration&) = default;
    };

    struct DeclaredLaunch {
        std::filesystem::path workspaceRoot;
        std::string command;
        std::vector<std::string> arguments;
        int environmentCount = 0;
        friend bool operator==(const DeclaredLaunch&, const DeclaredLaunch&) = default;
    };

    static std::optional<std::filesystem::path> enclosingWorkspaceRoot(const std::filesystem::path& path);
    static std::string displayName(const std::filesystem::path& root);
    static std::vector<CandidateWorkspace>
    candidateWorkspaces(const std::vector<std::string>& knownPaths,
                        const std::vector<std::string>& preferredPaths);
    static std::set<std::string> preselectedRoots(const std::vector<CandidateWorkspace>& candidates);

    // Throws DeclarationError, or MCPManagementError(invalidRequest) when the
    // workspace file lies outside the workspace.
    static Outcome declare(const MCPClientServerFinding& finding, const std::filesystem::path& workspaceRoot);
    static Outcome declareLaunch(std::string_view serverName, std::string_view command,
                                 const std::vector<std::string>& arguments,
                                 const std::filesystem::path& workspaceRoot);
    // One result per distinct root, in the order given; a failing workspace
    // does not stop the others.
    static std::vector<WorkspaceDeclaration>
    workspaceDeclaration(const MCPClientServerFinding& finding,
                         const std::vector<std::filesystem::path>& roots);
    static std::optional<DeclaredLaunch> declaredLaunch(std::string_view upstreamName,
                                                        const std::filesystem::path& workspaceRoot);
    static bool isDeclarableLaunch(std::string_view command, const std::vector<std::string>& arguments);
};

} // namespace quorvel
