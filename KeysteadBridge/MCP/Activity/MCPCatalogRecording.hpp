#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading an upstream's tool catalog page by page as its tools/list answers
// arrive, and recording the result into the workspace file.
namespace quorvel {

// The requests a capture sends, and how many pages and tools it takes.
class MCPCatalogPages {
public:
    static constexpr std::string_view protocolVersion = "2025-11-25";
    static constexpr std::array<std::string_view, 3> supportedVersions = {"2025-11-25", "2025-06-18",
                                                                          "2025-03-26"};
    static constexpr std::string_view initializeID = "quorvel-catalog-init";
    static constexpr std::size_t maximumPages = 8;
    static constexpr std::size_t maximumTools = 256;

    static platform::json::Json initializeRequest();
    static platform::json::Json initializedNotification();
    // "quorvel-catalog-list-<page>", pages counted from 1.
    static std::string listID(std::size_t page);
    static platform::json::Json listRequest(std::size_t page, const std::optional<std::string>& cursor);
    // The negotiated version of an initialize answer; none for an answer
    // that is not a usable result.
    static std::optional<std::string> negotiatedVersion(const platform::json::Json& answer);
    // A tools/list element as recorded: none for a name that is not text of
    // 1 to 128 bytes; a missing or non-object schema becomes {"type":
    // "object"}.
    static std::optional<MCPUpstreamToolDescriptor> descriptor(const platform::json::Json& tool);

    enum class Step { nextPage, complete, empty, incomplete };
    // Takes the answer to the request for the current page. After
    // `nextPage`, `cursor()` and `page()` name the request to send next.
    Step add(const platform::json::Json& answer);
    std::size_t page() const noexcept { return page_; }
    const std::optional<std::string>& cursor() const noexcept { return cursor_; }
    const std::vector<MCPUpstreamToolDescriptor>& tools() const noexcept { return tools_; }

private:
    std::size_t page_ = 1;
    std::optional<std::string> cursor_;
    std::vector<MCPUpstreamToolDescriptor> tools_;
};

// The catalog as a workspace file may hold it: "$schema" members (which
// name a schema dialect, not an argument) are dropped, and a schema that
// still fails the workspace's checks becomes {"type": "object"}, so the
// tool keeps its name and description and the file stays loadable.
std::vector<MCPUpstreamToolDescriptor> recordableCatalog(std::vector<MCPUpstreamToolDescriptor> catalog);

// The workspace file `original` with the named upstream's catalog recorded
// at `capturedAt`, made recordable first (an empty policy becoming the allow list of its names).
// Only that entry's "catalog", "catalogCapturedAt" and, when the policy
// changed, "tools" are rewritten; the rest of the file keeps its members.
// Throws MCPManagementError (invalidRequest for a file that does not read,
// notFound for no such entry) or MCPUpstreamValidationError when the result
// would not load (a catalog over 64 KiB).
std::string workspaceRecordingCatalog(std::string_view original, const std::filesystem::path& root,
                                      std::string_view upstreamName,
                                      std::vector<MCPUpstreamToolDescriptor> catalog,
                                      platform::Date capturedAt);

// The change that writes it, planned against `original`.
MCPPreparedFileChange catalogRecordingChange(std::string_view original, const std::filesystem::path& root,
                                             std::string_view upstreamName,
                                             std::vector<MCPUpstreamToolDescriptor> catalog,
                                             platform::Date capturedAt);

} // namespace quorvel
