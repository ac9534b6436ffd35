#pragma once

#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Quorvel's own MCP server as an AI client's editor starts it: one session
// of newline-delimited JSON-RPC messages over standard input and output,
// which offers the tools and runs their calls. What each tool does is its
// implementation's; the session only speaks the protocol.
namespace quorvel::mcpcli {

struct MCPServeToolResult {
    std::string text;
    bool isError = false;
};

class MCPServeTools {
public:
    virtual ~MCPServeTools() = default;
    // The entries of tools/list: name, description and input schema each.
    virtual platform::json::Json descriptors() const = 0;
    // One call; none when no tool has that name. Never throws: a failure is
    // a result that says so.
    virtual std::optional<MCPServeToolResult> call(const std::string& name,
                                                   const platform::json::Json& arguments) = 0;
};

class MCPServeSession {
public:
    // A longer line is answered as a parse error and dropped unread.
    static constexpr std::size_t maximumMessageBytes = 4 * 1024 * 1024;
    // Parsing one message may use at most this much memory.
    static constexpr std::size_t maximumMessageMemory = 64 * 1024 * 1024;

    MCPServeSession(MCPServeTools& tools, std::string version);

    // The answer to one message line; none for a notification, an answer
    // of the client's, or a blank line.
    std::optional<std::string> handleLine(std::string_view line);
    // The answer to a line that is no message, or too long to be one.
    static std::string unreadableAnswer();

private:
    platform::json::Json result(std::string_view method, const platform::json::Json& parameters);

    MCPServeTools& tools_;
    std::string version_;
};

// Answers the messages of `input` on `output` until `input` ends; 0, or 1
// when `output` can no longer be written.
int serveMCPSession(MCPServeSession& session, int input, int output);

} // namespace quorvel::mcpcli
