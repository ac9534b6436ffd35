/*
 * Serves MCP over a pair of file descriptors, one JSON-RPC message per line. `serveMCPSession`
 * cuts the input into lines, passes each to `handleLine`, and writes the answer, if there is one,
 * before it takes the next, so answers leave in the order of the requests. `handleLine` checks the
 * envelope and wraps what `result` returns, while `result` handles the methods and throws a
 * `Refusal` for a request it cannot serve. Overlong lines are bounded while being read and
 * answered without being parsed.
 */
#include "QuorvelMCPCLI/MCPServeSession.hpp"

#include "KeysteadBridge/MCP/Common/MCPJSONRPCErrorCodes.hpp"

#include "Platform/Files/FileIO.hpp"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace quorvel::mcpcli {

namespace json = platform::json;

namespace {

constexpr std::array<std::string_view, 4> knownProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                   "2024-11-05"};
// Offered when the client names no version or one that is not in the list above.
constexpr std::string_view preferredProtocolVersion = "2025-06-18";

constexpr std::string_view instructions =
    "Quorvel's tools work with the Quorvel workspace of a folder and the vault items that have CLI access. "
    "Each call runs under a just-in-time grant the person approves in Quorvel, and no tool ever returns a "
    "secret: values injected into a command are masked in its output.";

// A failure the session answers with a JSON-RPC error.
struct Refusal {
    int code;
    std::string message;
};

// `id` is null when the request's own id could not be read.
json::Json errorAnswer(const json::Json& id, int code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}};
}

} // namespace

MCPServeSession::MCPServeSession(MCPServeTools& tools, std::string version)
    : tools_(tools), version_(std::move(version)) {}

// Returns only the `result` member; the caller adds the envelope and turns what is thrown here
// into an error answer.
json::Json MCPServeSession::result(std::string_view method, const json::Json& parameters) {
    if (method == "initialize") {
        std::string version(preferredProtocolVersion);
        if (parameters.is_object() && parameters.contains("protocolVersion") &&
            parameters["protocolVersion"].is_string()) {
            const std::string asked = parameters["protocolVersion"].get<std::string>();
            // A known version is echoed: a client asking for `2024-11-05` gets it, while one
            // asking for `2099-01-01` gets `2025-06-18` and must decide whether it can go on.
            for (const std::string_view known : knownProtocolVersions) {
                if (asked == known) {
                    version = asked;
                }
            }
        }
        return {{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "quorvel"}, {"version", version_}}},
                {"instructions", std::string(instructions)}};
    }
    if (method == "ping") {
        return json::Json::object();
    }
    if (method == "tools/list") {
        return {{"tools", tools_.descriptors()}};
    }
    if (method == "tools/call") {
        if (!parameters.is_object() || !parameters.contains("name") || !parameters["name"].is_string()) {
            throw Refusal{mcp_jsonrpc_error::invalidParams, "tools/call needs the tool's name."};
        }
        const std::string name = parameters["name"].get<std::string>();
        json::Json arguments = json::Json::object();
        // Missing arguments become an empty object, but a `null` that was sent explicitly is not
        // an object and is refused.
        if (parameters.contains("arguments")) {
            arguments = parameters["arguments"];
            if (!arguments.is_object()) {
                throw Refusal{mcp_jsonrpc_error::invalidParams,
                              "The arguments of a tool call are an object."};
            }
        }
        // An empty result means that no tool has this name, which is a protocol error. A tool that
        // ran and failed comes back as a normal result with `isError` set, so the model can read
        // its text.
        const std::optional<MCPServeToolResult> done = tools_.call(name, arguments);
        if (!done) {
            throw Refusal{mcp_jsonrpc_error::invalidParams, "Unknown tool: " + name};
        }
        return {{"content", json::Json::array({json::Json{{"type", "text"}, {"text", done->text}}})},
                {"isError", done->isError}};
    }
    throw Refusal{mcp_jsonrpc_error::methodNotFound, "Method not found: " + std::string(method)};
}

std::string MCPServeSession::unreadableAnswer() {
    return json::dump(
        errorAnswer(nullptr, mcp_jsonrpc_error::parseError, "The message is not a JSON-RPC object."));
}

std::optional<std::string> MCPServeSession::handleLine(std::string_view line) {
    // A blank line is not a message and gets no answer, not even an error.
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<json::Json> message;
    // The size is checked before parsing and the parser gets a memory limit of its own. Too long,
    // malformed, or over that limit, each leaves `message` empty and gets the same answer.
    if (line.size() <= maximumMessageBytes) {
        try {
            message = json::parse(line, maximumMessageMemory);
        } catch (const std::exception&) {
        }
    }
    if (!message || !message->is_object()) {
        return unreadableAnswer();
    }
    // A null id is treated as no id, so such a message counts as a notification.
    const bool hasID = message->contains("id") && !(*message)["id"].is_null();
    const json::Json id = hasID ? (*message)["id"] : json::Json();
    if (!message->contains("method") || !(*message)["method"].is_string()) {
        // An answer of the client's, to nothing this server asked.
        if (message->contains("result") || message->contains("error")) {
            return std::nullopt;
        }
        return json::dump(errorAnswer(id, mcp_jsonrpc_error::invalidRequest, "The message names no method."));
    }
    const std::string method = (*message)["method"].get<std::string>();
    // This test comes before `result`, so a message without an id runs nothing, even if it names
    // `tools/call`.
    if (!hasID) {
        // Notifications (initialized, cancelled) need no answer.
        return std::nullopt;
    }
    const json::Json parameters = message->contains("params") ? (*message)["params"] : json::Json::object();
    // `Refusal` does not derive from `std::exception`, so it needs a handler of its own; its code
    // and text reach the client. Other exceptions get a fixed text, which keeps their details out
    // of the answer.
    try {
        return json::dump(json::Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result(method, parameters)}});
    } catch (const Refusal& refusal) {
        return json::dump(errorAnswer(id, refusal.code, refusal.message));
    } catch (const std::exception&) {
        return json::dump(
            errorAnswer(id, mcp_jsonrpc_error::internalError, "The call failed inside Quorvel."));
    }
}

// Returns 0 when reading ends and 1 when an answer cannot be written. A last line without its
// newline is not handled.
int serveMCPSession(MCPServeSession& session, int input, int output) {
    std::string pending;
    // Past the limit a line is no longer kept, only waited out.
    bool skipping = false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return 0;
        }
        // Reads do not follow line boundaries: one chunk may hold several messages or only part of
        // one. The loop handles each finished line, and `pending` carries an unfinished one over
        // to the next read.
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, end);
            if (!skipping) {
                pending.append(piece);
                // Checking after each piece keeps `pending` within the limit plus one buffer of
                // 65536 bytes, however long the line is.
                if (pending.size() > MCPServeSession::maximumMessageBytes) {
                    skipping = true;
                    pending.clear();
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            chunk.remove_prefix(end + 1);
            std::optional<std::string> answer;
            // The error for an overlong line waits for its newline, so the line gets one answer
            // however many chunks it spans, and the next line starts afresh.
            if (skipping) {
                answer = MCPServeSession::unreadableAnswer();
                skipping = false;
            } else {
                answer = session.handleLine(pending);
            }
            pending.clear();
            if (answer) {
                answer->push_back('\n');
                // A true value from `writeAll` means failure; the client can no longer be
                // answered, so the session ends.
                if (platform::files::writeAll(
                        output, {reinterpret_cast<const std::uint8_t*>(answer->data()), answer->size()})) {
                    return 1;
                }
            }
        }
    }
}

} // namespace quorvel::mcpcli
