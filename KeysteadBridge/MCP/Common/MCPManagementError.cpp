/*
 * Maps each management failure case to its code string and its readable text through one table,
 * and maps codes and numbers back to cases. The case's integer value is the row index, so looking
 * up a code, a text or a number comes down to the same position. Encoding sends only the code
 * string, and decoding looks it up again and throws on a code the table does not hold. Two helpers
 * serve the places that report failures: one reduces an arbitrary exception to a management error,
 * the other appends a cause to the unavailable text.
 */
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"

#include "Platform/Files/Json.hpp"

#include <array>
#include <string>

namespace quorvel {

namespace {

struct CaseText {
    std::string_view code;
    std::string_view text;
};

// Row n belongs to the case with value n, so a new case needs its row at the same position and a
// higher caseCount. Too many rows do not compile, but too few do, leaving blank rows at the end.
// The texts must stay null-terminated literals because what() hands out the view's data as a C
// string.
constexpr std::array<CaseText, MCPManagementError::caseCount> caseTexts = {{
    {"unavailable", "Quorvel management is unavailable."},
    {"invalidRequest", "Invalid MCP configuration or request."},
    {"denied", "MCP access was not authorized."},
    {"stale", "The configuration or authorization changed. Prepare the operation again."},
    {"notFound", "The MCP server, session, or operation was not found."},
    {"unsupported", "This MCP operation is not supported."},
    {"auditUnavailable", "MCP activity could not be recorded; the call was not forwarded."},
    {"busy", "The MCP operation limit was reached."},
    {"mcpAccessDisabled", "MCP Integrations are disabled. Enable MCP Integrations in Quorvel Settings > "
                          "Security > Developer Access, then retry."},
    {"duplicateServerNames",
     "This workspace contains duplicate MCP server names; names are case-insensitive. Quorvel can prepare a "
     "repair for equivalent declarations. Conflicting launch settings, credentials, or tool permissions must "
     "be resolved before configuration can continue."},
    {"catalogExecutableMissing",
     "The declared executable is not available to Quorvel. Use Edit server to set an installed executable "
     "and its arguments. Agent-provided commands may not be standalone MCP servers."},
    {"catalogEnvironmentRequired",
     "This server requires environment setup. Catalog recording is limited to environment-free STDIO "
     "launches. Name its tools under Tool policy and bind the required credentials under Credentials in MCP "
     "Manager before protecting the client."},
    {"catalogEmpty",
     "No tools were returned. Admission may have been declined, or the server advertised an "
     "empty catalog. Check the server setup and approval, then prepare a new catalog request."},
    {"catalogIncomplete", "The server advertised a paginated catalog that Quorvel could not record in full. "
                          "Name the remaining tools under Tool policy in MCP Manager, then prepare a new "
                          "catalog request."},
    {"catalogStartupFailed",
     "The server could not start or did not answer tools/list. Check its executable, arguments, runtime "
     "requirements, and native admission. Use Edit server, or name its tools under Tool policy, in MCP "
     "Manager to continue setup."},
    {"catalogHelperUnavailable",
     "The Quorvel catalog helper could not be started. Repair or rebuild the app's bundled CLI, then try "
     "again."},
    {"catalogTimedOut", "Catalog recording timed out. Check the server and any pending native approval, then "
                        "prepare a new request."},
    {"catalogAccessDisabled",
     "Enable MCP Integrations in Quorvel Settings > Security > Developer Access before recording a catalog."},
}};

// Indexes without a bounds check: the kind must be a declared case, which fromNumber and
// fromRawValue ensure for values that come from outside.
const CaseText& entryOf(MCPManagementError::Case kind) noexcept {
    return caseTexts[static_cast<std::size_t>(kind)];
}

} // namespace

std::string_view MCPManagementError::rawValue() const noexcept {
    return entryOf(kind_).code;
}

std::string_view MCPManagementError::description() const noexcept {
    // An error built from a case alone has no own text, and an empty own text counts as none. The
    // view of an own text points into the shared string, so it lasts only while some copy of the
    // error does.
    return text_ == nullptr || text_->empty() ? entryOf(kind_).text : std::string_view(*text_);
}

std::optional<MCPManagementError> MCPManagementError::fromRawValue(std::string_view text) noexcept {
    for (std::size_t index = 0; index < caseTexts.size(); ++index) {
        if (caseTexts[index].code == text) {
            // The row found is the case: "busy" sits in row 7 and gives Case::busy, whose value is
            // 7.
            return MCPManagementError(static_cast<Case>(index));
        }
    }
    return std::nullopt;
}

std::optional<MCPManagementError> MCPManagementError::fromNumber(int number) noexcept {
    // With 18 cases, 0 to 17 pass and 18 is refused. The sign is tested before the cast, since a
    // negative int turns into a huge unsigned value.
    if (number < 0 || static_cast<std::size_t>(number) >= caseCount) {
        return std::nullopt;
    }
    return MCPManagementError(static_cast<Case>(number));
}

platform::json::Json encodeMCPManagementError(const MCPManagementError& error) {
    // An own text given at construction is not sent, so the decoded error describes itself in the
    // words of its case.
    return std::string(error.rawValue());
}

MCPManagementError decodeMCPManagementError(const platform::json::Json& value, std::string_view path) {
    const std::string text = platform::json::asString(value, path);
    const std::optional<MCPManagementError> error = MCPManagementError::fromRawValue(text);
    if (!error) {
        throw platform::json::JsonError(std::string(path), "unknown management error");
    }
    return *error;
}

std::string mcpManagementUnavailableBecause(std::string_view cause) {
    std::string text(entryOf(MCPManagementError::Case::unavailable).text);
    // Drops the full stop so the cause can follow a colon: "Quorvel management is unavailable."
    // with the cause "no helper" becomes "Quorvel management is unavailable: no helper". The cause
    // is added unchanged, its own punctuation included.
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text + ": " + std::string(cause);
}

MCPManagementError mcpManagementErrorOf(const std::exception& failure) noexcept {
    // The pointer form of the cast yields null for another type instead of throwing, which this
    // noexcept function relies on. The copy returned keeps the error's own text.
    if (const auto* management = dynamic_cast<const MCPManagementError*>(&failure)) {
        return *management;
    }
    // The message of the foreign exception is dropped here; a caller that wants to show it has to
    // read it before converting.
    return MCPManagementError(MCPManagementError::Case::unavailable);
}

} // namespace quorvel
