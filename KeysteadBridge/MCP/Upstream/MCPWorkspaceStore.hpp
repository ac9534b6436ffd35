#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The upstream MCP servers a workspace declares in ".quorvel/workspace.json",
// turned into server definitions with their identities and revisions, and
// the vault references their credentials point at.
namespace quorvel {

// What a lookup of definitions that asks again and again keeps: the
// definitions last read from each link-free root, by the version of its
// file they were read from, and those of the file last decoded, by its
// bytes. The authority checks a definition several times for every tool
// call through the proxy; reading, decoding and validating the same file
// each time gave nothing while it stayed as it was. Its owner is the lookup
// (the authority's); safe from any thread.
class MCPWorkspaceDefinitionMemo {
public:
    MCPWorkspaceDefinitionMemo();
    ~MCPWorkspaceDefinitionMemo();
    MCPWorkspaceDefinitionMemo(const MCPWorkspaceDefinitionMemo&) = delete;
    MCPWorkspaceDefinitionMemo& operator=(const MCPWorkspaceDefinitionMemo&) = delete;

private:
    friend class MCPWorkspaceStore;
    struct State;
    std::unique_ptr<State> state_;
};

// quorvel://<type>/<item>[/<field>][?folder=<path>]
struct MCPHeaderReference {
    std::string type;
    std::string item;
    std::string field;
    std::optional<std::string> folder;
    friend bool operator==(const MCPHeaderReference&, const MCPHeaderReference&) = default;

    // Throws MCPManagementError(invalidRequest).
    static MCPHeaderReference parse(std::string_view reference);
};

// Plain text unless the value starts with "quorvel://" (any letter case);
// then permitted exactly when it parses as a reference.
MCPUpstreamSecretReferenceClassification classifyMCPSecretReference(std::string_view value);

class MCPWorkspaceStore {
public:
    static constexpr std::string_view configFolder = ".quorvel";
    static constexpr std::string_view configFileName = "workspace.json";

    // The root with its links resolved and standardised.
    static std::filesystem::path resolvedRoot(const std::filesystem::path& root);
    // The workspace file under the resolved root; throws
    // MCPManagementError(invalidRequest) when a link takes it out of the
    // workspace.
    static std::filesystem::path workspaceFileURL(const std::filesystem::path& root);
    // The file's bytes, read relative to the resolved root's descriptor
    // without following a link below it. Throws MCPManagementError
    // (invalidRequest) for a link, a file that is not regular or one above
    // the bound, std::system_error when it cannot be read.
    static std::string readWorkspaceFile(const std::filesystem::path& root);
    // What a workspace file's text lacks for its declarations to be read,
    // as far as its outline shows ("has no ...", its subject left to the
    // sentence it goes in); none when its outline
    // is whole.
    static std::optional<std::string> outlineLack(std::string_view text);
    // Throws MCPManagementError, MCPUpstreamValidationError or
    // std::system_error.
    static std::vector<MCPServerDefinition> loadDefinitions(const std::filesystem::path& root);
    static std::vector<MCPServerDefinition> definitions(std::string_view bytes,
                                                        const std::filesystem::path& root);
    // Throws MCPManagementError(notFound) when no entry has that identity.
    // Without a memo the file is read and decoded anew.
    static MCPServerDefinition definition(std::string_view workspacePath, std::string_view upstreamName);
    static MCPServerDefinition definition(std::string_view workspacePath, std::string_view upstreamName,
                                          MCPWorkspaceDefinitionMemo& memo);

    struct DuplicateRepair {
        std::string replacement;
        std::vector<std::string> removedNames;
        friend bool operator==(const DuplicateRepair&, const DuplicateRepair&) = default;
    };
    // None when the bytes decode; the file without later copies of an entry
    // when copies are all that stops it; throws otherwise.
    static std::optional<DuplicateRepair> analyzeDuplicateServerNames(std::string_view bytes,
                                                                      const std::filesystem::path& root);

    static std::string readFile(const std::filesystem::path& file) { return readMCPConfigFile(file); }
    static std::string serverID(const MCPServerIdentity& identity);
    // SHA-256 of the entry's canonical JSON, so formatting and unknown keys
    // never change it.
    static std::string revision(const MCPUpstreamConfig& upstream);

private:
    static std::vector<MCPServerDefinition> decodeDefinitions(std::string_view bytes,
                                                              const std::filesystem::path& root);
};

} // namespace quorvel
