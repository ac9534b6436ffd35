/*
 * Reads the tool list of one local MCP server by starting it for a moment, prints it as JSON and,
 * when asked, records it in the workspace file. The command first settles the workspace, the
 * server's entry and its executable, and gives up with a line on the error stream before anything
 * is started if one of them does not fit. The started server is then spoken to over its two pipes
 * in a fixed order: initialize, the initialized notification, then one tools/list request per
 * page. A failed exchange is thrown as a CatalogFailure and becomes a printed line only after the
 * server has been stopped.
 */
#include "QuorvelMCPCLI/MCPCatalogCommand.hpp"

#include "KeysteadBridge/MCP/Activity/MCPCatalogRecording.hpp"
#include "KeysteadBridge/MCP/Common/MCPJSONRPCErrorCodes.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPProxyPathOverlay.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Text/Text.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace quorvel::mcpcli {

namespace fs = std::filesystem;
namespace json = platform::json;
using Case = MCPManagementError::Case;
using cli::ExitStatus::failure;
using cli::ExitStatus::success;
using cli::ExitStatus::usage;

namespace {

// A server that writes a line longer than this is not answering as MCP.
constexpr std::size_t catalogLineLimit = 16 * 1024 * 1024;

// Why a capture ended early, as the one line the command prints.
struct CatalogFailure {
    // Holds neither the "quorvel: " in front nor the line end; serverCatalog adds both when it
    // prints the message.
    std::string message;
};

// The server's side of the exchange: requests written as lines, answers
// read back, each within the answer limit.
class ServerChannel {
public:
    // Keeps a reference to the server, so the process object must outlive the channel. The limit
    // counts for each call of answer, not for the whole exchange: a catalog of three pages may
    // take up to four limits, one for initialize and one for each page.
    ServerChannel(platform::Process& server, std::string name, std::chrono::milliseconds limit)
        : server_(server), name_(std::move(name)), limit_(limit) {}

    // `method` names the exchange in the message when the server is gone.
    void send(const json::Json& message, std::string_view method) {
        // The line end closes the message, the same framing nextLine reads by. A true result means
        // that the write failed, which is taken as the server being gone.
        if (server_.writeToStandardInput(json::dump(message) + "\n")) {
            throw ended(method);
        }
    }

    // The answer to the request `id`. Requests of the server are refused,
    // its notifications and anything that is no JSON are passed over.
    json::Json answer(std::string_view id, std::string_view method) {
        // Set once per answer, so lines that are passed over do not extend the wait: with a limit
        // of 10 s, notifications after 4 s and 8 s still leave only 2 s for the answer.
        const auto deadline = std::chrono::steady_clock::now() + limit_;
        while (true) {
            const auto line = nextLine(deadline, method);
            const auto message = json::tryParse(line);
            // A server may print plain log lines or bare JSON values to its output; these must not
            // end the exchange.
            if (!message || !message->is_object()) {
                continue;
            }
            const auto found = message->find("id");
            // An id of null counts as none, so a message with a method and a null id is treated as
            // a notification and gets no reply.
            const bool hasID = found != message->end() && !found->is_null();
            // Looked at before the id is compared: the server numbers its own requests, and one
            // that happens to use our id must not pass for the answer.
            if (message->contains("method")) {
                if (hasID) {
                    // The id goes back exactly as it came, number or string, so that the server
                    // can match the refusal to its request. Without a reply it might wait for one
                    // and never send the answer we want.
                    send({{"jsonrpc", "2.0"},
                          {"id", *found},
                          {"error",
                           {{"code", mcp_jsonrpc_error::methodNotFound}, {"message", "Method not found"}}}},
                         method);
                }
                continue;
            }
            // Only a string id can match, so an answer with the number 1 is not taken for the id
            // "1". Answers to other ids are dropped. An error answer with the right id is returned
            // like a result; the caller has to tell them apart.
            if (hasID && found->is_string() && jsonText(*found) == id) {
                return *message;
            }
        }
    }

private:
    CatalogFailure ended(std::string_view method) const {
        return {"MCP server " + name_ + " ended before it answered " + std::string(method) + "."};
    }

    // Returns the next line without its line end, reading more only when the buffer holds no
    // complete one. Bytes after the line stay for the next call: if one read brings "A\nB\nC", the
    // calls give "A" and "B", and "C" waits for the rest of its line.
    std::string nextLine(std::chrono::steady_clock::time_point deadline, std::string_view method) {
        while (true) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // Reached only while the buffer holds no line end, so it measures one unfinished line
            // and not several waiting ones. As the check comes before the read, the buffer can
            // exceed the limit by at most one chunk of 65536 bytes.
            if (buffer_.size() > catalogLineLimit) {
                throw CatalogFailure{"MCP server " + name_ + " wrote a line too long to be an MCP message."};
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // poll waits without end on a negative timeout, so a passed deadline has to stop here.
            // The cast drops fractions, so less than a millisecond left counts as passed.
            if (left.count() <= 0) {
                throw CatalogFailure{"MCP server " + name_ + " did not answer " + std::string(method) +
                                     " in " + std::to_string(limit_.count() / 1000) + " s."};
            }
            // A closed output also wakes poll, although only POLLIN is asked for; the read below
            // then returns 0.
            pollfd ready{server_.standardOutput(), POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            // A timeout goes round once more, so that a late answer is reported in one place, the
            // deadline check above.
            if (polled == 0) {
                continue;
            }
            char chunk[65536];
            // When poll itself failed nothing is read, and errno below is still the one poll set.
            const auto got = polled < 0 ? -1 : ::read(server_.standardOutput(), chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            // 0 is the end of the output. An unfinished line left in the buffer is given up with
            // it.
            if (got <= 0) {
                throw CatalogFailure{"MCP server " + name_ + " ended before it answered " +
                                     std::string(method) + "."};
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    platform::Process& server_;
    std::string name_;
    std::chrono::milliseconds limit_;
    // Read from the server but not yet handed out. It carries over from one answer to the next, so
    // the whole exchange has to go through the same channel.
    std::string buffer_;
};

// Takes the server through the handshake and then through its pages until the collected catalog is
// complete. Every other outcome leaves by a thrown CatalogFailure, so a partial list is never
// returned.
std::vector<MCPUpstreamToolDescriptor> readCatalog(ServerChannel& channel, const std::string& name) {
    channel.send(MCPCatalogPages::initializeRequest(), "initialize");
    const auto version =
        MCPCatalogPages::negotiatedVersion(channel.answer(MCPCatalogPages::initializeID, "initialize"));
    if (!version) {
        throw CatalogFailure{"MCP server " + name +
                             " did not accept initialize with a protocol version Quorvel speaks."};
    }
    // A notification has no answer to wait for. If the write fails, the message names tools/list,
    // the exchange that would have come next.
    channel.send(MCPCatalogPages::initializedNotification(), "tools/list");
    MCPCatalogPages pages;
    while (true) {
        // The request and the awaited id are built from the same page number, read before add
        // takes in the answer. The loop ends only by the return or a throw in the switch.
        channel.send(MCPCatalogPages::listRequest(pages.page(), pages.cursor()), "tools/list");
        switch (pages.add(channel.answer(MCPCatalogPages::listID(pages.page()), "tools/list"))) {
        case MCPCatalogPages::Step::nextPage:
            continue;
        case MCPCatalogPages::Step::complete:
            return pages.tools();
        case MCPCatalogPages::Step::empty:
            throw CatalogFailure{"MCP server " + name + " advertised no tools; nothing was recorded."};
        case MCPCatalogPages::Step::incomplete:
            throw CatalogFailure{"MCP server " + name + ": " +
                                 std::string(MCPManagementError(Case::catalogIncomplete).description())};
        }
    }
}

// The server's input ends first; one that does not leave is asked to,
// then made to.
void stopServer(platform::Process& server) {
    using namespace std::chrono_literals;
    // A server that reads its input to the end sees it close and can leave by itself. The two
    // timed waits bound the polite part to about 4 s.
    server.closeStandardInput();
    if (server.waitUntilExit(2s)) {
        return;
    }
    server.terminate();
    if (server.waitUntilExit(2s)) {
        return;
    }
    server.kill();
    (void)server.waitUntilExit();
}

// A variable that is not set and one that is empty both come back as an empty string.
std::string variable(const platform::ProcessEnvironment& environment, std::string_view name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

} // namespace

// Gives the parsed arguments, or the message to show when they cannot be used. Parsing goes on
// after --help, so an unknown word behind it is still an error, and of a repeated option the last
// value counts.
std::variant<MCPCatalogArguments, std::string>
parseMCPCatalogArguments(const std::vector<std::string>& arguments) {
    MCPCatalogArguments parsed;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& word = arguments[index];
        if (word == "--help" || word == "-h") {
            parsed.help = true;
        } else if (word == "--write") {
            parsed.write = true;
        } else if (word == "--server" || word == "--workspace") {
            if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
                return word + " needs a value.";
            }
            // Steps over the value as well, so the loop does not read it as an option of its own.
            const auto& value = arguments[++index];
            if (word == "--server") {
                parsed.server = value;
            } else {
                parsed.workspace = value;
            }
        } else {
            return "Unknown argument \"" + word + "\".";
        }
    }
    // Help is the one case in which the server may stay unset.
    if (!parsed.help && !parsed.server) {
        return "quorvel mcp catalog needs --server <name>.";
    }
    return parsed;
}

std::string mcpCatalogHelp() {
    return "Usage: quorvel mcp catalog --server <name> [--workspace <path>] [--write]\n"
           "\n"
           "Starts the local MCP server <name> declared in a Quorvel workspace, asks it for its\n"
           "tools and prints them as JSON. With --write the catalog is recorded in the server's\n"
           "entry of .quorvel/workspace.json; a server whose tool policy is still empty starts\n"
           "out allowing every tool it advertised. The workspace is --workspace, else the\n"
           "nearest folder above the working directory with .quorvel/workspace.json.\n"
           "\n"
           "No tool is called. A server that declares environment values is not started:\n"
           "name its tools in its \"tools\" policy instead.\n";
}

namespace {

// The tools the server lists when started as the workspace declares it,
// and stopped after; none, with the reason told, when it cannot be read.
std::optional<std::vector<MCPUpstreamToolDescriptor>>
serverCatalog(const MCPUpstreamConfig& upstream, const fs::path& executable, const fs::path& root,
              const std::string& path, const MCPCatalogContext& context, std::ostream& err) {
    // The resolved path is what gets run, while the server sees the command as the workspace wrote
    // it as its argument zero. The command is dereferenced unchecked: the caller has an executable
    // only if there was one.
    platform::ProcessLaunch launch;
    launch.executable = executable;
    launch.argumentZero = *upstream.command;
    launch.arguments = upstream.args;
    launch.workingDirectory = root;
    launch.environment = MCPProxyPathOverlay::launchEnvironment(context.environment, path);
    launch.standardInput = platform::StandardStream::pipe;
    launch.standardOutput = platform::StandardStream::pipe;
    // What the server says about itself is for whoever reads this
    // command's errors.
    launch.standardError = platform::StandardStream::inherit;
    std::error_code launchError;
    const auto server = platform::Process::launch(launch, launchError);
    if (!server) {
        err << "quorvel: MCP server " << upstream.name << " could not start: " << launchError.message()
            << ".\n";
        return std::nullopt;
    }

    std::vector<MCPUpstreamToolDescriptor> catalog;
    try {
        ServerChannel channel(*server, upstream.name, context.answerLimit);
        catalog = readCatalog(channel, upstream.name);
    } catch (const CatalogFailure& failed) {
        // Stopped before the reason is printed: the server shares this error stream, so what it
        // still writes while leaving comes ahead of our line.
        stopServer(*server);
        err << "quorvel: " << failed.message << "\n";
        return std::nullopt;
    }
    stopServer(*server);
    return catalog;
}

} // namespace

// Only the JSON goes to the output stream; errors and the note about a successful recording go to
// the error stream, so the output can be piped on. The status is usage when no workspace is found
// or it does not declare the server, and failure for the other refusals and errors.
int runMCPCatalog(const MCPCatalogArguments& arguments, const MCPCatalogContext& context, std::ostream& out,
                  std::ostream& err) {
    // The server must be set, which the parser does not ensure when help was requested; the caller
    // has to deal with help first.
    const std::string& name = *arguments.server;
    if (!context.accessEnabled) {
        err << "quorvel: MCP integrations is off. Enable MCP Integrations in Quorvel Settings > Security > "
               "Developer Access, then retry.\n";
        return failure;
    }
    fs::path root;
    if (arguments.workspace) {
        // A relative path counts from the working directory of the context, and an absolute one
        // replaces it: from /work, demo gives /work/demo and /srv/demo stays as it is. The folders
        // above are not searched in this case.
        root = context.workingDirectory / *arguments.workspace;
    } else if (const auto enclosing =
                   MCPLocalMCPWorkspaceDeclaration::enclosingWorkspaceRoot(context.workingDirectory)) {
        root = *enclosing;
    } else {
        err << "quorvel: No Quorvel workspace declares " << name << ": no .quorvel/workspace.json above "
            << context.workingDirectory.string() << ".\n";
        return usage;
    }

    // The bytes the catalog is planned against: an edit made while the
    // server is read is never overwritten.
    std::string original;
    std::vector<MCPServerDefinition> definitions;
    try {
        root = MCPWorkspaceStore::resolvedRoot(root);
        original = MCPWorkspaceStore::readWorkspaceFile(root);
        definitions = MCPWorkspaceStore::definitions(original, root);
    } catch (const MCPManagementError& error) {
        err << "quorvel: The workspace file of " << root.string()
            << " cannot be used: " << error.description() << "\n";
        return failure;
    } catch (const std::exception& error) {
        err << "quorvel: The workspace file of " << root.string() << " cannot be read: " << error.what()
            << "\n";
        return failure;
    }
    // Upper and lower case are the same here, and the first match wins. From then on the name as
    // declared is used, so asking for "files" records under "Files" if the workspace spells it so.
    const auto found = std::find_if(definitions.begin(), definitions.end(), [&](const auto& definition) {
        return platform::text::equalsIgnoringCase(definition.upstream.name, name);
    });
    if (found == definitions.end()) {
        err << "quorvel: MCP server " << name << " is not declared in "
            << (root / MCPWorkspaceStore::configFolder / MCPWorkspaceStore::configFileName).string() << ".\n";
        return usage;
    }
    // Refers into definitions, which must stay unchanged until the end of the function.
    const MCPUpstreamConfig& upstream = found->upstream;
    if (!upstream.isLocalProcess()) {
        err << "quorvel: MCP server " << upstream.name
            << " is not a local command; the Quorvel app records the catalogs of HTTP servers.\n";
        return failure;
    }
    if (!upstream.env.empty()) {
        err << "quorvel: MCP server " << upstream.name
            << " declares environment values, so Quorvel will not start it to read its tool list. Name its "
               "tools in the \"tools\" policy of its entry in .quorvel/workspace.json instead.\n";
        return failure;
    }

    const std::string home = variable(context.environment, "HOME");
    // The same path serves to find the executable and to build the server's environment, so both
    // searches agree.
    const std::string path = MCPProxyPathOverlay::applyTo(context.environment, home);
    const auto executable =
        upstream.command ? resolveMCPStdioCommand(*upstream.command, root, path, home) : std::nullopt;
    if (!executable) {
        err << "quorvel: MCP server " << upstream.name << ": "
            << MCPManagementError(Case::catalogExecutableMissing).description() << "\n";
        return failure;
    }

    auto catalog = serverCatalog(upstream, *executable, root, path, context, err);
    if (!catalog) {
        return failure;
    }
    // Done before printing, so the printed list is the one --write records.
    catalog = recordableCatalog(std::move(*catalog));

    json::Json listed = json::Json::array();
    for (const auto& tool : *catalog) {
        listed.push_back(encodeMCPToolDescriptor(tool));
    }
    // Printed before the recording is tried, so the list is out even when the command then ends
    // with failure.
    out << json::dump(listed, json::Style::pretty) << "\n";
    if (!arguments.write) {
        return success;
    }
    try {
        // The catalog is moved away here, so the count in the note below is taken from the printed
        // list.
        const auto change = catalogRecordingChange(original, root, upstream.name, std::move(*catalog),
                                                   std::chrono::system_clock::now());
        change.apply();
        err << "Recorded " << listed.size() << " tool(s) of " << upstream.name << " in "
            << change.fileURL.string() << ".\n";
    } catch (const MCPManagementError& error) {
        // Kept apart from the other errors because running the command again is enough to get past
        // it.
        if (error.kind() == Case::stale) {
            err << "quorvel: The workspace file changed while the catalog was read; nothing was recorded. "
                   "Run "
                   "the command again.\n";
        } else {
            err << "quorvel: The catalog of " << upstream.name
                << " could not be recorded: " << error.description() << "\n";
        }
        return failure;
    } catch (const std::exception& error) {
        err << "quorvel: The catalog of " << upstream.name << " could not be recorded: " << error.what()
            << "\n";
        return failure;
    }
    return success;
}

} // namespace quorvel::mcpcli
