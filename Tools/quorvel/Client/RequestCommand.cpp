/*
 * Carries `quorvel request` from the raw command line to the printed answer. requestArguments cuts
 * out the words after the verb, parseRequest turns them into a payload or a usage error, and
 * runRequest sends that payload to the bridge and prints the references that come back. Usage
 * errors are thus found before anything is sent. The payload holds names, a purpose and workspace
 * details, but no secret value.
 */
#include "QuorvelCLI/RequestCommand.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"

#include <chrono>
#include <ostream>

namespace quorvel::cli {

namespace {

// The sheet waits five minutes for the person, then the login password.
constexpr std::chrono::minutes requestTimeout{10};

UsageError requestUsage(std::string message) {
    return {std::move(message) + " See quorvel request --help."};
}

} // namespace

// Options and variable names may come in any order, and a repeated option with a value replaces
// the earlier one, except --username, which adds a pair. What is required is checked only after
// the loop, once every word has been seen.
std::variant<TemporarySecretRequestPayload, UsageError>
parseRequest(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
    TemporarySecretRequestPayload payload;
    payload.kind = "api-key";
    payload.workspaceRoot = workingDirectory;
    std::optional<std::string> purpose;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Taking a value moves `index` on, so the loop does not read that word again as an option
        // or a variable. The next word is taken whatever it looks like; none is given when the
        // option is the last word.
        const auto value = [&]() -> std::optional<std::string> {
            if (index + 1 == arguments.size()) {
                return std::nullopt;
            }
            return arguments[++index];
        };
        if (argument == "--kind" || argument == "--purpose" || argument == "--username" ||
            argument == "--workspace-root" || argument == "--environment") {
            const auto given = value();
            if (!given) {
                return requestUsage(argument + " needs a value.");
            }
            if (argument == "--kind") {
                if (*given != "api-key" && *given != "password") {
                    return requestUsage("Unknown kind \"" + *given + "\": use api-key or password.");
                }
                payload.kind = *given;
            } else if (argument == "--purpose") {
                purpose = *given;
            } else if (argument == "--username") {
                // Splits at the first "=" and wants text on both sides. DB_PASS=DB_USER has it at
                // 7 and gives DB_PASS the username variable DB_USER; "=DB_USER" and "DB_PASS=" are
                // refused.
                const auto equals = given->find('=');
                if (equals == std::string::npos || equals == 0 || equals + 1 == given->size()) {
                    return requestUsage("--username takes VARIABLE=USERNAME_VARIABLE.");
                }
                // The map is made with the first pair, so it stays absent in the payload when
                // --username was not given.
                if (!payload.usernameEnvNames) {
                    payload.usernameEnvNames.emplace();
                }
                (*payload.usernameEnvNames)[given->substr(0, equals)] = given->substr(equals + 1);
            } else if (argument == "--workspace-root") {
                payload.workspaceRoot = *given;
            } else {
                payload.workspaceEnvironment = *given;
            }
        } else if (argument == "--format") {
            // The tool's own option, read with the command line.
            ++index;
        } else if (argument.starts_with("--format=")) {
        } else if (argument == "--bind-workspace") {
            payload.bindsToWorkspace = true;
        } else if (argument.starts_with("-")) {
            // Options with a value are known only as two words, so --kind=password ends here too.
            return requestUsage("Unknown option \"" + argument + "\".");
        } else {
            payload.envNames.push_back(argument);
        }
    }
    if (payload.envNames.empty()) {
        return requestUsage("Name at least one variable, like STRIPE_API_KEY.");
    }
    // `purpose` is kept as an optional until here to tell a missing option from a given one.
    if (!purpose) {
        return requestUsage("Say why with --purpose: the person reads it.");
    }
    payload.purpose = *purpose;
    return payload;
}

// Expects the words after the program's name, as the first word that is no option must be the
// verb. None means that the command is another one, or that there is no verb.
std::optional<std::vector<std::string>> requestArguments(const std::vector<std::string>& commandLine) {
    for (std::size_t index = 0; index < commandLine.size(); ++index) {
        const auto& argument = commandLine[index];
        if (argument == "--format") {
            // Steps over the value, which would otherwise pass for the verb: in "--format json
            // request STRIPE_API_KEY" the verb is "request", and the result is STRIPE_API_KEY
            // alone.
            ++index;
        } else if (!argument.starts_with("-")) {
            if (argument != "request") {
                return std::nullopt;
            }
            // With nothing after the verb this is an empty list, not none; parseRequest then asks
            // for a variable.
            return std::vector<std::string>(commandLine.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                            commandLine.end());
        }
    }
    return std::nullopt;
}

int runRequest(const TemporarySecretRequestPayload& payload, OutputFormat format, BridgeClient& bridge,
               const ClientFacts& facts, std::ostream& out, std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::requestTemporarySecret>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(Verb::request));
    // Copied before the draft is moved into the call, as answerOf needs the identifier afterwards.
    const auto requestID = draft.id;
    int status = ExitStatus::success;
    const auto reply = answerOf<Call::type>(Call::call(bridge, std::move(draft), payload, requestTimeout),
                                            requestID, err, status);
    // Without a reply, `status` holds what answerOf left in it, and that becomes the exit status.
    if (!reply) {
        return status;
    }
    const auto& result = *reply->response.payload;
    if (format == OutputFormat::json) {
        writeDocument(reply->document, out);
        return ExitStatus::success;
    }
    Rows rows;
    // One row for each secret comes first, the variable beside its reference; the rows about the
    // request as a whole follow.
    for (const auto& secret : result.secrets) {
        rows.emplace_back(secret.envName, secret.reference);
    }
    rows.emplace_back("Folder", result.vaultFolder);
    // The row appears only when the answer names a temporary workspace.
    if (result.temporaryWorkspaceID) {
        rows.emplace_back("Temporary workspace", result.temporaryWorkspaceID->uppercaseString());
    }
    rows.emplace_back("Grant", result.grantID.uppercaseString());
    rows.emplace_back("Until", platform::formatISO8601(result.expiresAt));
    printTable(std::move(rows), out);
    return ExitStatus::success;
}

// The defaults named in this text are the ones parseRequest sets, api-key and the working
// directory, and have to be changed together with them.
std::string requestHelpText() {
    return "Usage: quorvel request <VARIABLE>... --purpose <text> [--kind api-key|password]\n"
           "                       [--username <VARIABLE>=<USERNAME_VARIABLE>]... [--workspace-root <dir>]\n"
           "                       [--bind-workspace [--environment <name>]] [--format table|json]\n"
           "\n"
           "For coding agents: asks the person at this computer for secrets the vault does not hold\n"
           "yet, up to 8 UPPER_SNAKE_CASE variables at a time. The person types each value, or picks\n"
           "an item of the vault, in the Quorvel app and confirms with the login password; the\n"
           "values never pass through this command or its arguments. It prints a reference for each\n"
           "variable, which the agent's commands resolve with the grant it was given.\n"
           "\n"
           "Values typed for a project without a Quorvel workspace live in a temporary workspace and\n"
           "are deleted once the agent is done, at the latest after 24 hours. --bind-workspace files\n"
           "them in the project's own workspace folder instead.\n"
           "\n"
           "  --purpose         One line shown to the person: why the agent needs the secrets\n"
           "  --kind            api-key (default) or password\n"
           "  --username        For a password: the variable that receives the login's username\n"
           "  --workspace-root  The project directory (default: the working directory)\n"
           "\n"
           "In your own terminal, use quorvel add.\n";
}

} // namespace quorvel::cli
