/*
 * Carries one verb from the command line to the MCP manager in the app and prints what comes back.
 * mcpManagerVerb and parseMCPManagerArguments turn words into arguments; runMCPManagerCommand asks
 * the bridge for the manager's endpoint, connects to that socket with the endpoint's nonce, sends
 * a single control request and decodes the status in the reply. The order matters: the handlers
 * are set before the connection resumes, and the caller's beforeCall runs between the greeting and
 * the request. Errors go to `err` with a nonzero-style status from cli::ExitStatus, and the status
 * itself goes to `out`.
 */
#include "QuorvelMCPCLI/MCPManagerCommands.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagerEndpoint.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <future>
#include <memory>

namespace quorvel::mcpcli {

namespace json = platform::json;
using cli::ExitStatus::failure;
using cli::ExitStatus::success;
using cli::ExitStatus::unavailable;

namespace {

// The one spelling of each verb, shared by the word lookup, the selector, the help and the
// messages, so they cannot drift apart. The return after the switch serves a value outside the
// enum.
std::string_view verbName(MCPManagerVerb verb) noexcept {
    switch (verb) {
    case MCPManagerVerb::start:
        return "start";
    case MCPManagerVerb::stop:
        return "stop";
    case MCPManagerVerb::status:
        return "status";
    case MCPManagerVerb::restart:
        return "restart";
    }
    return "status";
}

// Builds the name of the remote method from the verb's word: start becomes "start::". Changing a
// word in verbName therefore changes the call sent to the manager as well.
std::string selector(MCPManagerVerb verb) {
    return std::string(verbName(verb)) + "::";
}

// Decides three things at once: whether the portal is opened by default, whether --no-open is
// accepted, and whether the help mentions it.
bool opensPortal(MCPManagerVerb verb) noexcept {
    return verb == MCPManagerVerb::start || verb == MCPManagerVerb::restart;
}

// What a failed control call tells the user: the manager's own message,
// else what kept the call from being answered.
std::string failureMessage(const platform::XPCError& error) {
    // Error codes mean something only within their domain, so the number is looked up just for
    // errors of the manager's own. The message carried by the error comes first, then the
    // description of a known code, then the general sentence.
    if (error.domain == MCPManagerControlProtocol::errorDomain) {
        const auto known = MCPManagementError::fromNumber(static_cast<int>(error.code));
        return error.localizedDescription().value_or(known ? std::string(known->description())
                                                           : "Quorvel MCP Manager refused the request.");
    }
    return "Quorvel MCP Manager did not answer; is the Quorvel app running?";
}

} // namespace

// Compares against verbName instead of a second table. The match is exact, so "Start" or an empty
// word gives nullopt.
std::optional<MCPManagerVerb> mcpManagerVerb(std::string_view word) noexcept {
    for (const auto verb :
         {MCPManagerVerb::start, MCPManagerVerb::stop, MCPManagerVerb::status, MCPManagerVerb::restart}) {
        if (word == verbName(verb)) {
            return verb;
        }
    }
    return std::nullopt;
}

std::variant<MCPManagerArguments, std::string>
parseMCPManagerArguments(MCPManagerVerb verb, const std::vector<std::string>& arguments) {
    MCPManagerArguments parsed;
    parsed.verb = verb;
    // Replaces the struct's default of true, so that stop and status send false and do not ask for
    // a browser.
    parsed.openPortal = opensPortal(verb);
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--no-open" && opensPortal(verb)) {
            parsed.openPortal = false;
        } else if (argument == "--format" && index + 1 < arguments.size() &&
                   (arguments[index + 1] == "table" || arguments[index + 1] == "json")) {
            parsed.json = arguments[++index] == "json";
        } else if (argument == "--format") {
            return std::string("--format takes table or json (see quorvel mcp ") +
                   std::string(verbName(verb)) + " --help).";
        } else {
            return "unknown argument \"" + argument + "\" for quorvel mcp " + std::string(verbName(verb)) +
                   " (see its --help).";
        }
    }
    return parsed;
}

std::string mcpManagerHelp(MCPManagerVerb verb) {
    const std::string name(verbName(verb));
    std::string text = "Usage: quorvel mcp " + name + (opensPortal(verb) ? " [--no-open]" : "") +
                       " [--format table|json]\n\n";
    switch (verb) {
    case MCPManagerVerb::start:
        text += "Starts Quorvel MCP Manager in the Quorvel app: the management portal on\n"
                "127.0.0.1:8787 and the MCP HTTP proxy on 127.0.0.1:8788. The app opens the\n"
                "portal in your browser; the link that signs the browser in never appears in a\n"
                "command line. MCP Integrations must be on and the app unlocked.\n";
        break;
    case MCPManagerVerb::restart:
        text += "Stops Quorvel MCP Manager and starts it again, ending its portal sessions, and\n"
                "opens the portal anew.\n";
        break;
    case MCPManagerVerb::stop:
        text += "Stops Quorvel MCP Manager: its portal and its MCP HTTP proxy.\n";
        break;
    case MCPManagerVerb::status:
        text += "Shows whether Quorvel MCP Manager runs, and its portal's address.\n";
        break;
    }
    text += "\nOptions:\n";
    if (opensPortal(verb)) {
        text += "  --no-open             Do not open the portal in the browser\n";
    }
    text += "  --format table|json   Lines for people (the default), or the status as JSON\n"
            "  --help                This help\n";
    return text;
}

// The portal and failure rows appear only when the status carries those values; the other rows are
// always there, so a stopped manager still gives a full table.
void printMCPManagerStatus(const MCPManagerStatusPayload& status, std::ostream& out) {
    cli::Rows rows = {{"MCP Manager", std::string(rawValue(status.state))}};
    if (status.portalURL) {
        rows.emplace_back("Portal", *status.portalURL);
    }
    rows.emplace_back("HTTP proxy", status.httpProxyAvailable ? "available" : "not serving");
    rows.emplace_back("Stdio proxy", status.stdioProxyAvailable ? "available" : "unavailable");
    rows.emplace_back("Registry", status.registryLoaded ? "loaded" : "not loaded");
    if (status.failureCode) {
        rows.emplace_back("Failure", *status.failureCode);
    }
    cli::printTable(std::move(rows), out);
}

int runMCPManagerCommand(const MCPManagerArguments& arguments, BridgeCaller& bridge,
                         platform::XPCRuntime& runtime, const std::function<void()>& beforeCall,
                         std::ostream& out, std::ostream& err) {
    // Asks the bridge anew on each run, since the socket path and the nonce used below come from
    // this answer.
    const auto fetched =
        bridge.call(BridgeXPCMethod::mcpManagerEndpoint, std::nullopt, cli::quickRequestTimeout);
    // Silence from the bridge is told apart from a refusal by the exit status: unavailable here,
    // failure for the later errors.
    if (fetched.timedOut) {
        err << "quorvel: The Quorvel bridge did not answer.\n";
        return unavailable;
    }
    if (fetched.result.error) {
        // A refusal in the bridge's own form gives its message; any other error falls back to its
        // description, then to a fixed sentence.
        const auto refusal = BridgeTransportError::read(*fetched.result.error);
        err << "quorvel: "
            << (refusal ? refusal->message
                        : fetched.result.error->localizedDescription().value_or(
                              "The bridge refused the request."))
            << "\n";
        return failure;
    }
    const auto endpoint = MCPManagerEndpoint::decode(fetched.result.data);
    if (!endpoint) {
        err << "quorvel: The bridge named no usable MCP manager endpoint.\n";
        return failure;
    }

    // Shared with the handlers, which hold their own copies and may fire after the wait below has
    // given up.
    auto accepted = std::make_shared<std::promise<bool>>();
    auto acceptedFuture = accepted->get_future();
    // Several handlers can report on one connection, for example a greeting and later the
    // invalidation this function causes itself. A second set_value on a promise throws, so the
    // once_flag lets the first report count and drops the rest.
    const auto settle = [accepted, once = std::make_shared<std::once_flag>()](bool value) {
        std::call_once(*once, [&] { accepted->set_value(value); });
    };
    const auto connection = platform::XPCConnection::toService(runtime, "MCPManagerControl");
    connection->setSocketPath(endpoint->socketPath);
    connection->setToken(endpoint->nonce);
    connection->setRemoteInterface(MCPManagerControlProtocol::interface());
    connection->setGreetingHandler([settle] { settle(true); });
    connection->setInvalidationHandler([settle] { settle(false); });
    connection->setInterruptionHandler([settle] { settle(false); });
    // Comes after the handlers, so that an early greeting or a refusal is not missed.
    connection->resume();
    // The manager decides who may control it as it takes the connection,
    // so nothing is closed to it before then.
    if (runtime.wait(acceptedFuture, cli::quickRequestTimeout) == std::future_status::ready &&
        acceptedFuture.get() && beforeCall) {
        beforeCall();
    }

    // openPortal travels in the request because the app, not this tool, opens the browser.
    const MCPManagerControlRequest request{platform::Uuid::random(), arguments.openPortal};
    std::promise<platform::XPCResult> answered;
    auto answer = answered.get_future();
    connection->call(selector(arguments.verb),
                     platform::SecretBytes(json::dump(encodeMCPManagerControlRequest(request))),
                     [&answered](platform::XPCResult result) { answered.set_value(std::move(result)); });
    if (runtime.wait(answer, managerCallTimeout) != std::future_status::ready) {
        connection->invalidate();
        err << "quorvel: Quorvel MCP Manager did not answer in time.\n";
        return failure;
    }
    const auto result = answer.get();
    connection->invalidate();
    if (result.error) {
        err << "quorvel: " << failureMessage(*result.error) << "\n";
        return failure;
    }
    // Stays empty for a reply without data, for data that is not JSON and for JSON of the wrong
    // shape, so all three end in the one message below.
    std::optional<MCPManagerStatusPayload> status;
    if (result.data) {
        const auto document = json::tryParse(
            std::string_view(reinterpret_cast<const char*>(result.data->data()), result.data->size()));
        try {
            if (document) {
                status = decodeMCPManagerStatusPayload(*document);
            }
        } catch (const json::JsonError&) {
        }
    }
    if (!status) {
        err << "quorvel: Quorvel MCP Manager answered with an unreadable status.\n";
        return failure;
    }
    // Prints the JSON document and nothing else, so a program can parse the output whole.
    if (arguments.json) {
        out << json::dump(encodeMCPManagerStatusPayload(*status)) << "\n";
        return success;
    }
    printMCPManagerStatus(*status, out);
    // Promises a browser only when the manager says it is running and the portal was asked for;
    // start --no-open prints just the table.
    if (opensPortal(arguments.verb) && status->state == MCPManagerRunState::running && arguments.openPortal) {
        out << "The app opens the portal in your browser.\n";
    }
    return success;
}

} // namespace quorvel::mcpcli
