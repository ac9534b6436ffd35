/*
 * Checks how credential references become lease headers when the authority, built by the bridge's
 * own hookup, looks them up in a vault repository. The fixture stores three API keys, two of them
 * under one name, and writes a workspace whose two upstreams refer to one name each. authorize()
 * then enrols a client and asks for a lease in a single step. Commands go straight to apply(),
 * with no connection between, so a failure can reach the test as an exception.
 */
#include "TestSupport/BridgeHost/ScriptedApprover.hpp"
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityHookup.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Command = MCPHTTPAuthorityCommand;
using testing_support::uuid;

// The authority as the bridge builds it, its credential headers resolved in
// a real vault.
class MCPHTTPAuthorityVaultTest : public testing_support::VaultRepositoryFixture {
protected:
    // `n` gives both the id and the key: entry 1 is GitHub with key-1, while 2 and 3 are both
    // Twin, which makes that name ambiguous. The members, authority included, are initialised
    // before this body runs; the workspace file has to be there only when authorize() reads it.
    MCPHTTPAuthorityVaultTest() {
        for (const auto& [n, name] : {std::pair{1, "GitHub"}, std::pair{2, "Twin"}, std::pair{3, "Twin"}}) {
            repository_->addAPIKey(
                APIKeyItem(uuid(n), {.name = name,
                                     .key = platform::SecretBytes("key-" + std::to_string(n)),
                                     .expiresAt = std::nullopt,
                                     .autoDestroyOnExpiry = false,
                                     .common = {.folderPath = std::nullopt,
                                                .createdAt = testing_support::kT0,
                                                .modifiedAt = testing_support::kT0,
                                                .isCliEnabled = true}}));
        }
        fs::remove_all(root_);
        fs::create_directories(root_ / ".quorvel");
        std::ofstream(root_ / ".quorvel" / "workspace.json")
            << R"({"schemaVersion":3,"workspace":{"name":"Demo","quorvelFolder":"Demo"},"mcpUpstreams":[)"
            << upstream("github", "GitHub") << "," << upstream("twin", "Twin") << "]}";
        EXPECT_FALSE(MCPAccessSettings::setEnabled(true, defaults_));
    }

    ~MCPHTTPAuthorityVaultTest() override { fs::remove_all(root_); }

    static std::string upstream(std::string_view name, std::string_view entry) {
        return std::string(R"({"name":")") + std::string(name) +
               R"(","transport":"http","url":"http://127.0.0.1:9100/mcp","tools":{"allow":["issues"]},)"
               R"("credentialHeaders":[{"headerName":"Authorization","reference":"quorvel://api-key/)" +
               std::string(entry) + R"(","format":"bearer"}]})";
    }

    // Enrols a client of `name` and asks for a lease of its tool.
    MCPHTTPAuthorityReply authorize(const std::string& name) {
        // The server's ID is derived from the resolved root together with the name, so the two
        // upstreams of this one workspace get separate enrolments.
        const MCPServerIdentity identity{MCPWorkspaceStore::resolvedRoot(root_).string(), name};
        const MCPHTTPAssociationBinding binding{MCPWorkspaceStore::serverID(identity), identity,
                                                MCPClientConfigSource::codex};
        const auto ticket = authority_->apply({Command::PrepareEnrollment{binding}}).enrollment;
        Command::Authorize call;
        call.principal = *authority_->apply({Command::CommitEnrollment{ticket->id}}).principal;
        call.sessionID = "6F9619FF-8B86-4D11-B42D-00C04FC964FF";
        call.revision = MCPWorkspaceStore::definition(identity.workspacePath, name).revision;
        call.tool = "issues";
        return authority_->apply({call});
    }

    fs::path root_ = platform::paths::temporaryDirectory() / "mcp-http-authority-vault";
    platform::UserDefaults defaults_{"mcp-http-authority-vault"};
    testing::ScriptedApprover approver_;
    NoAuditRecording audit_;
    // Declared last because it is given pointers to the members above. It is then also destroyed
    // first, while those still exist.
    std::unique_ptr<MCPHTTPAuthority> authority_ =
        MCPHTTPAuthorityHookup::make({.keychain = &keychain_,
                                      .lockFolder = root_ / "locks",
                                      .approver = &approver_,
                                      .mcpDefaults = &defaults_,
                                      .repository = repository_.get(),
                                      .mainExecutor = &executor_},
                                     defaults_, audit_);
};

TEST_F(MCPHTTPAuthorityVaultTest, TheLeaseCarriesTheOneEntryAHeaderNames) {
    const auto lease = authorize("github").lease;
    ASSERT_TRUE(lease);
    // GitHub names entry 1 alone, whose key is key-1, and the bearer format adds the prefix. The
    // grant keeps the entry's name as its label, not the key.
    EXPECT_EQ(lease->headers.at("Authorization"), "Bearer key-1");
    EXPECT_EQ(lease->grant.credentialLabels, std::vector<std::string>{"GitHub"});
    ASSERT_EQ(approver_.prompts.size(), 1u);
    EXPECT_NE(approver_.prompts[0].find("Credentials: api-key: GitHub"), std::string::npos);

    // Two entries of one name: the resolver refuses to guess, and the
    // authorisation fails before anyone is asked.
    EXPECT_THROW(authorize("twin"), MCPManagementError);
    EXPECT_EQ(approver_.prompts.size(), 1u);
}

} // namespace
} // namespace quorvel
