/*
 * Starts a local MCP server that the workspace declares, asks it for its tools over its standard
 * streams, prints them and, on request, records them in the workspace file. runMCPCatalog does its
 * refusals first, launches the process, and lets listTools talk to it through a ServerSession
 * whose single deadline covers the whole exchange. The server is stopped before the answer is
 * examined. The bytes of the workspace file read at the start serve both as the text to edit and
 * as the check that nobody changed the file meanwhile.
 */
#include "QuorvelMCP/MCPCatalogCommand.hpp"

#include "QuorvelMCP/MCPWrapCommand.hpp"

#include "KeysteadBridge/MCP/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Text/Text.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace quorvel::cli {

namespace fs = std::filesystem;
namespace json = platform::json;
using Json = json::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int success = 0;
constexpr int failure = 1;
// The version offered in initialize. It must also stand in the accepted list below, or a server
// that agrees to the offer would be turned away.
constexpr std::string_view protocolVersion = "2025-11-25";
constexpr std::array<std::string_view, 3> acceptedVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};
// A server that keeps paging is not recorded in part.
constexpr int maximumPages = 64;
// One message from the server; a longer line ends the exchange.
constexpr std::size_t maximumLineBytes = 8 * 1024 * 1024;

// The server's end of one JSON-RPC exchange over its standard streams, one
// message per line, all of it within one deadline.
class ServerSession {
public:
    // The process is held by reference and has to outlive the session. The deadline is a fixed
    // point in time, so a slow early reply leaves less time for the later ones.
    ServerSession(platform::Process& process, Clock::time_point deadline)
        : process_(process), deadline_(deadline) {}

    // True when the message was written. The newline ends the message for the server, so the JSON
    // text itself must not contain a raw line break.
    bool send(const Json& message) { return !process_.writeToStandardInput(json::dump(message) + "\n"); }

    // The reply to the request `id`; none when the server ends, writes
    // something that is not JSON-RPC, or runs out of time.
    std::optional<Json> reply(std::string_view id) {
        // Lines that are not JSON objects and messages that do not answer `id` are passed over,
        // not treated as errors. The wait ends without a reply when nextLine gives up.
        while (const std::optional<std::string> line = nextLine()) {
            const std::optional<Json> message = json::tryParse(*line);
            if (!message || !message->is_object()) {
                continue; // servers log to standard output more often than they should
            }
            const auto found = message->find("id");
            // A message with a method is a request or notification of the server's own, even if it
            // happens to carry the same id. Ids are compared as strings, which is how this client
            // sends them, so a numeric id does not match.
            if (found != message->end() && found->is_string() && jsonText(*found) == id &&
                !message->contains("method")) {
                return message;
            }
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> nextLine() {
        for (;;) {
            // The buffer is searched before anything is read, because one read can bring several
            // messages. With two lines and a fragment waiting, the first line is returned and the
            // rest is kept for the next call.
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // Reached when the buffer holds no complete line, so the limit applies to one
            // unfinished line and not to the sum of several waiting messages.
            if (buffer_.size() > maximumLineBytes) {
                return std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            // The remaining time is cut to whole milliseconds, so less than one millisecond counts
            // as none. Lines already in the buffer are still handed out after the deadline, since
            // they are taken before this check.
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd ready{process_.standardOutput(), POLLIN, 0};
            // Waits at most one second at a time, which also keeps a long limit within the range
            // of int. With 2500 ms left and a silent server, the waits are about 1000, 1000 and
            // 500 ms.
            if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0) {
                return std::nullopt;
            }
            // No events means the wait timed out; going round again checks the deadline.
            if (ready.revents == 0) {
                continue;
            }
            char chunk[65536];
            const ssize_t count = ::read(process_.standardOutput(), chunk, sizeof chunk);
            // Zero means the server closed its output. An unfinished last line is dropped, because
            // without its newline it is not a message.
            if (count <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    platform::Process& process_;
    Clock::time_point deadline_;
    std::string buffer_;
};

// Either `tools` is set and `problem` is empty, or the other way round. `problem` is a phrase that
// completes "The <name> server ...", so a new one must read on from there and carry no full stop.
struct CatalogOutcome {
    std::optional<std::vector<MCPUpstreamToolDescriptor>> tools;
    std::string problem;
};

// Follows the order MCP prescribes: initialize, its reply, the initialized notification, then the
// tool list page by page. A failure at any of these steps returns no tools, even if earlier pages
// were read.
CatalogOutcome listTools(ServerSession& session) {
    const Json initialize = {{"jsonrpc", "2.0"},
                             {"id", "quorvel-catalog-init"},
                             {"method", "initialize"},
                             {"params",
                              {{"protocolVersion", std::string(protocolVersion)},
                               {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "quorvel-catalog"}, {"version", "1"}}}}}};
    if (!session.send(initialize)) {
        return {std::nullopt, "did not read its input"};
    }
    const std::optional<Json> initialized = session.reply("quorvel-catalog-init");
    // A JSON-RPC error reply carries "error" in place of "result", so a server that refuses is
    // reported the same way as one that stays silent.
    if (!initialized || !initialized->contains("result") || !initialized->at("result").is_object()) {
        return {std::nullopt, "did not answer initialize"};
    }
    const Json& result = initialized->at("result");
    // The server may answer with another version than the one offered: "2025-03-26" goes on, while
    // a version outside the list ends the exchange.
    const auto version = result.find("protocolVersion");
    if (version == result.end() || !version->is_string() ||
        std::find(acceptedVersions.begin(), acceptedVersions.end(), jsonText(*version)) ==
            acceptedVersions.end()) {
        return {std::nullopt, "speaks a protocol version Quorvel does not accept"};
    }
    // A notification has no id and gets no reply, so the first page is requested straight after
    // it.
    session.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    std::vector<MCPUpstreamToolDescriptor> tools;
    std::optional<std::string> cursor;
    for (int page = 1; page <= maximumPages; ++page) {
        // Each page has its own id, so a late or repeated answer to an earlier page is not
        // mistaken for this one.
        const std::string id = "quorvel-catalog-list-" + std::to_string(page);
        Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}, {"params", Json::object()}};
        if (cursor) {
            request["params"]["cursor"] = *cursor;
        }
        if (!session.send(request)) {
            return {std::nullopt, "did not read its input"};
        }
        const std::optional<Json> listed = session.reply(id);
        if (!listed || !listed->contains("result") || !listed->at("result").is_object()) {
            return {std::nullopt, "did not answer tools/list"};
        }
        const Json& answer = listed->at("result");
        // One malformed tool rejects the whole list, since a partial catalog would look complete.
        // A missing or null input schema is accepted and leaves the descriptor's schema at its
        // default.
        try {
            for (const Json& tool : json::requireArray(answer, "tools")) {
                MCPUpstreamToolDescriptor descriptor;
                descriptor.name = json::requireString(tool, "name");
                descriptor.description = json::optionalString(tool, "description").value_or("");
                if (const auto schema = tool.find("inputSchema");
                    schema != tool.end() && !schema->is_null()) {
                    descriptor.inputSchema = MCPJSONValue::decode(*schema);
                }
                tools.push_back(std::move(descriptor));
            }
            cursor = json::optionalString(answer, "nextCursor");
        } catch (const json::JsonError&) {
            return {std::nullopt, "answered tools/list with something that is not a tool list"};
        }
        // No cursor marks the last page. If page 64 still names a next one, the loop runs out and
        // the tools gathered so far are discarded.
        if (!cursor) {
            return {std::move(tools), {}};
        }
    }
    return {std::nullopt, "advertised more pages of tools than Quorvel records"};
}

// A bare name is looked up by findExecutable, while a command with a slash is taken as a path. A
// relative path starts from the workspace, not from the caller's folder: "bin/server" in "/work"
// gives "/work/bin/server". Whether such a path can be run shows at launch.
std::optional<fs::path> executableOf(const std::string& command, const fs::path& workspace) {
    if (command.find('/') == std::string::npos) {
        return platform::findExecutable(command);
    }
    return fs::path(command).is_absolute() ? fs::path(command) : workspace / command;
}

// The workspace file with the catalog and capture date of one upstream
// replaced; every other member of the file and the entry stays as written.
std::optional<std::string> recordedWorkspaceFile(std::string_view bytes, const MCPUpstreamConfig& recorded) {
    // Gives none when the text is not a JSON object, has no upstream array, or has no entry of
    // that name. The name is compared exactly, because `recorded` carries it as declared and not
    // as typed on the command line.
    std::optional<Json> document = json::tryParse(bytes);
    if (!document || !document->is_object() || !document->contains("mcpUpstreams") ||
        !document->at("mcpUpstreams").is_array()) {
        return std::nullopt;
    }
    const Json encoded = encodeMCPUpstream(recorded);
    for (Json& entry : (*document)["mcpUpstreams"]) {
        const auto name = entry.is_object() ? entry.find("name") : entry.end();
        if (entry.is_object() && name != entry.end() && name->is_string() &&
            jsonText(*name) == recorded.name) {
            // Copies just these members from the encoded upstream. A key the encoding leaves out
            // is not removed from the entry, so its earlier value stays.
            for (const std::string_view key : {"catalog", "catalogCapturedAt", "tools"}) {
                const auto value = encoded.find(key);
                if (value != encoded.end()) {
                    entry[std::string(key).c_str()] = *value;
                }
            }
            return clientJSONText(*document);
        }
    }
    return std::nullopt;
}

} // namespace

const char* const mcpCatalogHelpText =
    "Usage: quorvel mcp catalog --server <name> [--workspace <path>] [--write]\n"
    "\n"
    "Starts a local (stdio) MCP server the workspace declares in .quorvel/workspace.json, asks it\n"
    "for its tools and lists them. With --write the tools are recorded as the server's catalog in\n"
    "the workspace file, so that Quorvel can show them and apply the tool policy.\n"
    "\n"
    "Options:\n"
    "  --server <name>     the server, as named under mcpUpstreams\n"
    "  --workspace <path>  the workspace folder (by default the nearest one at or above this folder)\n"
    "  --write             record the catalog\n"
    "  --help              show this text\n"
    "\n"
    "A server that needs environment values is not started: name its tools in its tools policy.\n";

// Options may come in any order, and a repeated one takes its last value. An option with a value
// steps the index over it, so in "--server files --write" the name is not read as an argument of
// its own. The branch for a good value has to stand before the plain one, which reports the error.
std::variant<MCPCatalogArguments, MCPCatalogUsageError>
parseMCPCatalogArguments(const std::vector<std::string>& arguments) {
    MCPCatalogArguments parsed;
    bool named = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        const bool hasValue = index + 1 < arguments.size();
        if (argument == "--write") {
            parsed.write = true;
        } else if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--server" && hasValue &&
                   MCPUpstreamValidator::isValidName(arguments[index + 1])) {
            parsed.server = arguments[++index];
            named = true;
        } else if (argument == "--server") {
            return MCPCatalogUsageError{
                "--server needs a server name (a letter, then letters, digits, _ or -)."};
        } else if (argument == "--workspace" && hasValue) {
            parsed.workspace = arguments[++index];
        } else if (argument == "--workspace") {
            return MCPCatalogUsageError{"--workspace needs a folder."};
        } else {
            return MCPCatalogUsageError{"unknown argument \"" + argument +
                                        "\" for mcp catalog (see quorvel mcp catalog --help)."};
        }
    }
    // Help is exempt, so it can be asked for without naming a server.
    if (!named && !parsed.help) {
        return MCPCatalogUsageError{"mcp catalog needs --server <name>."};
    }
    return parsed;
}

// Returns 0 when the tools were listed and, if asked, recorded, and 1 for each refusal or failure.
// The checks that need no process come first, so a server is started after the setting, the
// declaration and the command have been accepted.
int runMCPCatalog(const MCPCatalogArguments& arguments, const MCPCatalogSetting& setting, std::ostream& out,
                  std::ostream& err) {
    if (arguments.help) {
        out << mcpCatalogHelpText;
        return success;
    }
    if (!MCPAccessSettings::isEnabled(setting.defaults)) {
        err << "quorvel: MCP integrations is off. Enable MCP Integrations in Quorvel Settings > Developer "
               "Access, "
               "then retry.\n";
        return failure;
    }
    // The path given is resolved against the current folder and tidied as text, without following
    // links: "/a/b/../c" becomes "/a/c".
    const fs::path root = arguments.workspace ? fs::absolute(*arguments.workspace).lexically_normal()
                                              : mcpWorkspaceFolder(setting.workingDirectory);
    std::string bytes;
    std::optional<MCPServerDefinition> definition;
    try {
        bytes = MCPWorkspaceStore::readWorkspaceFile(root);
        for (MCPServerDefinition& candidate : MCPWorkspaceStore::definitions(bytes, root)) {
            // An exact name wins over one that differs in case, whatever their order. Asked for
            // "files" with "Files" and "files" declared, the loop first takes "Files" and then
            // replaces it; a loose match is taken only while nothing has been found.
            if (candidate.upstream.name == arguments.server ||
                (!definition &&
                 platform::text::equalsIgnoringCase(candidate.upstream.name, arguments.server))) {
                definition = std::move(candidate);
            }
        }
    } catch (const std::exception& error) {
        err << "quorvel: The workspace file in " << root.string() << " cannot be used: " << error.what()
            << "\n";
        return failure;
    }
    if (!definition) {
        err << "quorvel: No MCP server named " << arguments.server << " is declared in " << root.string()
            << ".\n";
        return failure;
    }
    const MCPUpstreamConfig& upstream = definition->upstream;
    if (!upstream.isLocalProcess() || !upstream.command) {
        err << "quorvel: " << upstream.name
            << " is not a local stdio server; Quorvel records an HTTP server's catalog itself.\n";
        return failure;
    }
    // The launch below passes no environment values, so a server that declares some would run
    // without them.
    if (!upstream.env.empty()) {
        err << "quorvel: The " << upstream.name
            << " upstream declares environment values, so Quorvel will not start it to read its tool list. "
               "Name "
               "its tools in its tools policy.\n";
        return failure;
    }
    const std::optional<fs::path> executable = executableOf(*upstream.command, root);
    std::error_code error;
    std::unique_ptr<platform::Process> process;
    if (executable) {
        // Both pipes are needed by ServerSession. Standard error is discarded, which keeps the
        // server's log out of this command's output.
        process = platform::Process::launch({.executable = *executable,
                                             .arguments = upstream.args,
                                             .workingDirectory = root,
                                             .standardInput = platform::StandardStream::pipe,
                                             .standardOutput = platform::StandardStream::pipe,
                                             .standardError = platform::StandardStream::null,
                                             .ownProcessGroup = true},
                                            error);
    }
    if (!process) {
        err << "quorvel: The " << upstream.name << " server could not start: " << *upstream.command
            << " was not found or cannot be run.\n";
        return failure;
    }
    ServerSession session(*process, Clock::now() + setting.timeLimit);
    const CatalogOutcome outcome = listTools(session);
    // Runs before the outcome is looked at, so a failed listing stops the server too. Closing its
    // input and asking it to end come first; if it is still running after two seconds it is
    // killed, and the last wait collects it.
    process->closeStandardInput();
    process->terminate();
    if (!process->waitUntilExit(std::chrono::seconds(2))) {
        process->kill();
        process->waitUntilExit();
    }
    if (!outcome.tools) {
        err << "quorvel: The " << upstream.name << " server " << outcome.problem << ".\n";
        return failure;
    }
    // An empty list counts as a failure, so an existing catalog is not replaced by nothing.
    if (outcome.tools->empty()) {
        err << "quorvel: The " << upstream.name << " server advertised no tools.\n";
        return failure;
    }
    // Printed before any recording, so the list is shown even if the write is refused afterwards.
    for (const MCPUpstreamToolDescriptor& tool : *outcome.tools) {
        out << tool.name << (tool.description.empty() ? "" : "  " + tool.description) << "\n";
    }
    if (!arguments.write) {
        return success;
    }
    const MCPUpstreamConfig recorded =
        upstream.recordingCatalog(*outcome.tools, std::chrono::system_clock::now());
    try {
        // Validated before the file is touched, because what a server advertises can break the
        // rules or size limits for a stored catalog.
        MCPUpstreamValidator::validate(recorded, classifyMCPSecretReference);
        MCPUpstreamValidator::validateCatalogSizes({recorded});
    } catch (const MCPUpstreamValidationError& invalid) {
        err << "quorvel: The catalog of " << upstream.name << " cannot be recorded: " << invalid.what()
            << "\n";
        return failure;
    }
    const std::optional<std::string> replacement = recordedWorkspaceFile(bytes, recorded);
    try {
        // The new text was made from the bytes read before the server started. Reading the file
        // again and comparing keeps an edit made in the meantime from being overwritten.
        if (!replacement || MCPWorkspaceStore::readWorkspaceFile(root) != bytes) {
            err << "quorvel: The workspace file changed while the catalog was read. Run the command again.\n";
            return failure;
        }
        replaceClientFile(MCPWorkspaceStore::workspaceFileURL(root), *replacement);
    } catch (const std::exception& failed) {
        err << "quorvel: The workspace file could not be written: " << failed.what() << "\n";
        return failure;
    }
    out << "Recorded " << outcome.tools->size() << " tool(s) for " << upstream.name << ".\n";
    return success;
}

} // namespace quorvel::cli
