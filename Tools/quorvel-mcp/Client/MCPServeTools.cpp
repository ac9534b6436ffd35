/*
 * Answers the calls an AI client makes to the MCP server's three tools and carries them to the
 * Quorvel bridge. A call is dispatched by name and its arguments are checked. The two listing
 * tools then get a grant and list under one fresh invocation UUID, narrowing the reply to what was
 * asked for, while the run tool hands its command to the vault and masks what comes back. The
 * bridge vault makes these requests through the CLI's own functions, stamped with one session ID.
 * A refusal travels back as an MCPServeFailure and ends as an error result.
 */
#include "QuorvelMCPCLI/MCPServeTools.hpp"

#include "QuorvelMCPCLI/MCPProxyTarget.hpp"
#include "QuorvelMCPCLI/WorkspaceRunCommands.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/ListCommand.hpp"

#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"

#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <array>
#include <sstream>

namespace quorvel::mcpcli {

namespace fs = std::filesystem;
namespace json = platform::json;
using Type = BridgeRequestType;

namespace {

constexpr std::string_view serveAgentType = "quorvel-mcp";

// The kinds a grant can cover, as the references and the tool name them.
struct Kind {
    std::string_view toolWord;
    std::string_view referenceWord;
};
// Only the last row differs between its columns: a client says ssh-key, while the reference sent
// to the bridge has the type ssh. referencesTo compares the first column and sends the second, and
// descriptors offers the first as the enum, so a new row reaches the schema and the grants
// together. The error text in listItems is written by hand and needs the new word too.
constexpr std::array<Kind, 5> kinds = {{{"password", "password"},
                                        {"api-key", "api-key"},
                                        {"certificate", "certificate"},
                                        {"note", "note"},
                                        {"ssh-key", "ssh"}}};

MCPServeToolResult failed(std::string text) {
    return {std::move(text), true};
}

// Every kind (or the one named) within the folder, or in every folder.
std::vector<AgentJITPreflightReference> referencesTo(const std::optional<std::string>& kind,
                                                     const std::optional<std::string>& folder) {
    // No kind gives five references, and ssh-key gives one of type ssh. A word that no row holds
    // gives an empty vector, which listedUnderGrant takes as nothing to ask for, so listItems
    // turns unknown words away first.
    std::vector<AgentJITPreflightReference> references;
    for (const Kind& each : kinds) {
        if (!kind || *kind == each.toolWord) {
            AgentJITPreflightReference reference;
            reference.type = std::string(each.referenceWord);
            reference.folderPath = folder;
            reference.isFolderScoped = folder.has_value();
            references.push_back(std::move(reference));
        }
    }
    return references;
}

// The items a grant of `references` shows. The bridge grants no kind it has
// no CLI-enabled item of in the scope asked for, and says which: that kind
// is left out and the rest asked again, so that one approval covers the
// kinds there are. No items when no kind has any; else the refusal.
std::variant<BridgeListPayload, MCPServeFailure>
listedUnderGrant(MCPServeVault& vault, std::vector<AgentJITPreflightReference> references,
                 const platform::Uuid& invocation) {
    // A refusal that names a kind removes at least one reference, so the loop ends after at most
    // as many grant requests as there were references. If the bridge refuses certificate and then
    // note, the third request covers password, api-key and ssh.
    while (!references.empty()) {
        const auto refused = vault.grantList(references, invocation);
        if (!refused) {
            return vault.list(invocation);
        }
        // The refused kind is known only from the message, matched word for word against the types
        // still in the list, for example "No CLI-enabled ssh items found for the requested JIT
        // scope". If the bridge's wording changed, nothing would match and the listing would end
        // with the refusal.
        const auto none = std::find_if(references.begin(), references.end(), [&](const auto& reference) {
            return refused->message ==
                   "No CLI-enabled " + reference.type + " items found for the requested JIT scope";
        });
        if (none == references.end()) {
            return *refused;
        }
        // Copied before erasing: erase_if moves elements within the vector, so reading none->type
        // inside the predicate could see another reference's type halfway through.
        const std::string kind = none->type;
        std::erase_if(references,
                      [&](const AgentJITPreflightReference& reference) { return reference.type == kind; });
    }
    return BridgeListPayload{};
}

// A missing key and a value that is not a string both read as left out; an empty string is
// returned as it is.
std::optional<std::string> text(const json::Json& arguments, const char* key) {
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The items of the list as `quorvel list --format json` gives them.
json::Json listed(const BridgeListPayload& payload) {
    // Goes through the CLI's printer and back through the parser, so the items sit in an answer as
    // JSON values and not as one quoted string.
    std::ostringstream out;
    cli::printList(payload, cli::OutputFormat::json, out);
    return json::parse(out.str());
}

// Lets the errors of loadDefinitions through; workspaceStatus catches them and still answers with
// the rest. An upstream without a url or a command lacks that key instead of holding null.
json::Json declaredServers(const fs::path& root) {
    json::Json servers = json::Json::array();
    for (const MCPServerDefinition& definition : MCPWorkspaceStore::loadDefinitions(root)) {
        const MCPUpstreamConfig& upstream = definition.upstream;
        json::Json server = {{"name", upstream.name},
                             {"transport", std::string(rawValue(upstream.transport))}};
        if (upstream.url) {
            server["url"] = *upstream.url;
        }
        if (upstream.command) {
            server["command"] = *upstream.command;
            // A launch's arguments may carry a token of its own.
            server["arguments"] = AgentCommandRedactor::redactedArguments(upstream.args);
        }
        server["tools"] = {{"allow", upstream.tools.allow},
                           {"approve", upstream.tools.approve},
                           {"deny", upstream.tools.deny}};
        servers.push_back(std::move(server));
    }
    return servers;
}

// What the tool said, each line without its prefix, without the last
// line's end.
std::string failureText(const std::string& said) {
    // "quorvel: Denied." followed by an empty line and "quorvel: Try again. " gives "Denied.", a
    // line break and "Try again.". The prefix is nine characters with its space, and spaces are
    // trimmed only at the very end. If nothing is left, the fixed sentence takes its place, so a
    // failure is never without a text.
    std::string text;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("quorvel: ")) {
            line.erase(0, 9);
        }
        if (!line.empty()) {
            text += (text.empty() ? "" : "\n") + line;
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text.empty() ? std::string("The Quorvel bridge refused the request.") : text;
}

} // namespace

// The vault is held by reference and must outlive the tools. Without a workspace, listItems still
// works, workspaceStatus needs a path, and workspaceRun refuses.
MCPServeWorkspaceTools::MCPServeWorkspaceTools(MCPServeVault& vault, std::optional<fs::path> workspace,
                                               std::optional<std::string> machineID)
    : vault_(vault), workspace_(std::move(workspace)), machineID_(std::move(machineID)) {}

// The schemas only tell the client what to send and enforce nothing here, so the handlers check
// their arguments themselves. The tool names must match the strings that call compares.
json::Json MCPServeWorkspaceTools::descriptors() const {
    json::Json kindNames = json::Json::array();
    for (const Kind& kind : kinds) {
        kindNames.push_back(std::string(kind.toolWord));
    }
    return json::Json::array(
        {json::Json{
             {"name", "workspace_status"},
             {"description",
              "Shows the Quorvel workspace of a folder: its name and vault folder, its environment bindings "
              "(variable names and vault references, never values), the metadata of the vault items with CLI "
              "access in its vault folder, and the MCP servers it declares. Runs under a just-in-time grant "
              "you approve in Quorvel."},
             {"inputSchema",
              {{"type", "object"},
               {"properties",
                {{"path",
                  {{"type", "string"},
                   {"description", "A folder inside the workspace; the workspace this server runs in when "
                                   "left out."}}}}}}}},
         json::Json{
             {"name", "list_items"},
             {"description",
              "Lists the metadata of the vault items with CLI access: kind, name, identifier, folder, "
              "environments and whether a secret is stored. Never returns a secret. Runs under a "
              "just-in-time "
              "grant you approve in Quorvel."},
             {"inputSchema",
              {{"type", "object"},
               {"properties",
                {{"kind", {{"type", "string"}, {"enum", kindNames}}},
                 {"folder",
                  {{"type", "string"}, {"description", "Items in this vault folder or below it."}}}}}}}},
         json::Json{
             {"name", "workspace_run"},
             {"description",
              "Runs a command in the workspace as quorvel workspace run does: the vault references of the "
              "project's bindings and managed env files, resolved for its environment, go into the "
              "command's environment under a just-in-time grant for that command, which you approve in "
              "Quorvel; when a reference cannot be resolved nothing is run. Returns the exit status and the "
              "output with every value it was given masked; a command's output can still carry a value it "
              "was given in another form (encoded, split or transformed), so run only commands you trust "
              "with those secrets."},
             {"inputSchema",
              {{"type", "object"},
               {"properties",
                {{"command",
                  {{"type", "array"},
                   {"items", {{"type", "string"}}},
                   {"minItems", 1},
                   {"description", "The program and its arguments, one word each; no shell is involved."}}},
                 {"environment", {{"type", "string"}, {"description", "The environment to run in."}}},
                 {"defaultOnly",
                  {{"type", "boolean"}, {"description", "Only the bindings of no environment."}}}}},
               {"required", json::Json::array({"command"})}}}}});
}

std::optional<MCPServeToolResult> MCPServeWorkspaceTools::call(const std::string& name,
                                                               const json::Json& arguments) {
    try {
        if (name == "workspace_status") {
            return workspaceStatus(arguments);
        }
        if (name == "list_items") {
            return listItems(arguments);
        }
        if (name == "workspace_run") {
            return workspaceRun(arguments);
        }
    } catch (const std::exception&) {
        // A standard exception that a handler lets through ends here, which keeps the interface's
        // promise not to throw. The answer is a fixed sentence without the exception's own text,
        // which could quote data of the call.
        return failed("The call failed inside Quorvel.");
    }
    return std::nullopt;
}

MCPServeToolResult MCPServeWorkspaceTools::workspaceStatus(const json::Json& arguments) {
    std::optional<fs::path> root = workspace_;
    if (const auto path = text(arguments, "path")) {
        // With the workspace /home/u/app, the path "src/../lib" becomes /home/u/app/lib, while an
        // absolute path takes the workspace's place, as std::filesystem's operator/ defines.
        // Normalising works on the text alone and follows no symbolic links. When no root is found
        // from there, the call fails; it does not fall back to the served workspace.
        root = nearestWorkspaceRoot((workspace_ ? *workspace_ / *path : fs::path(*path)).lexically_normal());
    }
    if (!root) {
        return failed("No Quorvel workspace: no .quorvel/workspace.json was found for this folder.");
    }
    std::error_code error;
    // A file that cannot be read, does not decode or is not valid gives one and the same answer.
    // That happens before the vault is asked, so no approval is sought for a workspace that cannot
    // be shown.
    const auto bytes = readWorkspaceConfigBytes(*root, error);
    const auto file = bytes ? WorkspaceConfigFile::decode(*bytes) : std::nullopt;
    if (!file || !file->isValid()) {
        return failed("The workspace file of " + root->string() + " cannot be read.");
    }
    // Asks for all five kinds in the workspace's vault folder. A refusal here fails the whole
    // call, unlike trouble with the MCP servers below, which is only noted in the answer.
    auto items = listedUnderGrant(vault_, referencesTo(std::nullopt, file->workspace.quorvelFolder),
                                  platform::Uuid::random());
    if (const auto* refused = std::get_if<MCPServeFailure>(&items)) {
        return failed(refused->message);
    }
    // MCPServeVault::list is told the invocation but no folder, so its reply may reach beyond this
    // one, for example when an earlier grant of the session covers another. Narrowing by folder
    // and machine keeps the answer to this workspace.
    cli::ListArguments inFolder;
    inFolder.folder = file->workspace.quorvelFolder;
    json::Json bindings = json::Json::array();
    for (const auto& binding : file->envBindings.value_or(std::vector<WorkspaceConfigFile::EnvBinding>{})) {
        bindings.push_back({{"variable", binding.name}, {"reference", binding.reference}});
    }
    json::Json status = {
        {"root", root->string()},
        {"name", file->workspace.name},
        {"vaultFolder", file->workspace.quorvelFolder},
        {"schemaVersion", file->schemaVersion},
        {"managedEnvFiles", file->managedEnvFiles},
        {"environmentBindings", bindings},
        {"vaultItems", listed(cli::narrowedForListing(std::move(std::get<BridgeListPayload>(items)), inFolder,
                                                      machineID_))}};
    try {
        status["mcpServers"] = declaredServers(*root);
    } catch (const std::exception& problem) {
        status["mcpServersProblem"] = problem.what();
    }
    return {json::dump(status, json::Style::pretty), false};
}

MCPServeToolResult MCPServeWorkspaceTools::listItems(const json::Json& arguments) {
    const auto kind = text(arguments, "kind");
    cli::ListArguments narrowing;
    if (kind) {
        narrowing.kind = cli::listKindNamed(*kind);
        // otp has no row in the kinds table, so referencesTo would give nothing to ask for and the
        // answer would be an empty list. It is refused like an unknown word instead.
        if (!narrowing.kind || *kind == "otp") {
            return failed("Unknown kind \"" + *kind +
                          "\": use password, api-key, certificate, note or ssh-key.");
        }
    }
    narrowing.folder = text(arguments, "folder");
    // Kind and folder are used twice: they set the scope of the grant, and afterwards they narrow
    // what the vault lists.
    auto items = listedUnderGrant(vault_, referencesTo(kind, narrowing.folder), platform::Uuid::random());
    if (const auto* refused = std::get_if<MCPServeFailure>(&items)) {
        return failed(refused->message);
    }
    return {json::dump(listed(cli::narrowedForListing(std::move(std::get<BridgeListPayload>(items)),
                                                      narrowing, machineID_)),
                       json::Style::pretty),
            false};
}

// The arguments and the workspace are checked before the vault is called, so a malformed call
// never brings up a request for approval. A single string such as "npm test" is refused, because
// no shell would split it; it has to be the two words "npm" and "test".
MCPServeToolResult MCPServeWorkspaceTools::workspaceRun(const json::Json& arguments) {
    MCPServeRun run;
    const auto command = arguments.find("command");
    if (command == arguments.end() || !command->is_array() || command->empty()) {
        return failed("workspace_run needs the command as a list of words.");
    }
    for (const json::Json& word : *command) {
        if (!word.is_string()) {
            return failed("workspace_run needs the command as a list of words.");
        }
        run.command.push_back(word.get<std::string>());
    }
    run.environment = text(arguments, "environment");
    if (const auto only = arguments.find("defaultOnly"); only != arguments.end() && only->is_boolean()) {
        run.defaultOnly = only->get<bool>();
    }
    // Only a defaultOnly of true conflicts with an environment; false beside one is accepted.
    if (run.environment && run.defaultOnly) {
        return failed("Choose an environment or defaultOnly, not both.");
    }
    if (!workspace_) {
        return failed(
            "No Quorvel workspace: no .quorvel/workspace.json above the folder this server runs in.");
    }
    auto ran = vault_.run(run, *workspace_, platform::Uuid::random());
    if (const auto* refused = std::get_if<MCPServeFailure>(&ran)) {
        return failed(refused->message);
    }
    MCPServeRunOutput& output = std::get<MCPServeRunOutput>(ran);
    // The mask knows only the values the run reports in injected, so a command runner has to list
    // there each value it put into the environment.
    AgentInjectedValueMask mask;
    for (const auto& value : output.injected) {
        mask.add(value);
    }
    // Masked whole before it is cut, so no cut leaves a piece of a value.
    const auto shown = [&](std::string text) {
        mask.mask(text);
        // The limit counts bytes of the masked text: 300000 bytes give the first 262144 and a
        // truncatedBytes of 37856. A text of exactly the limit is shown whole and gets no such
        // key.
        json::Json stream = {{"text", text.substr(0, maximumOutputBytes)}};
        if (text.size() > maximumOutputBytes) {
            stream["truncatedBytes"] = text.size() - maximumOutputBytes;
        }
        return stream;
    };
    const json::Json result = {{"exitStatus", output.exitStatus},
                               {"stdout", shown(std::move(output.standardOutput))},
                               {"stderr", shown(std::move(output.standardError))}};
    std::string answer = json::dump(result, json::Style::pretty);
    // A second pass over the finished JSON, so that the mask also covers the answer in the form in
    // which it is sent.
    mask.mask(answer);
    // A non-zero exit status marks the result as an error, yet the output stays in it, so the
    // client can read why the command failed.
    return {std::move(answer), output.exitStatus != 0};
}

// The session ID is drawn once here and shared by all requests of this vault. The bridge and the
// session tools are held by reference and must outlive it; the runner may be empty, which run
// handles.
MCPServeBridgeVault::MCPServeBridgeVault(cli::BridgeClient& bridge, cli::ClientFacts facts,
                                         cli::SessionTools& session, CommandRunner runner)
    : bridge_(bridge), facts_(std::move(facts)), session_(session), runner_(std::move(runner)),
      sessionID_("mcp:" + platform::Uuid::random().uppercaseString()) {}

cli::ClientFacts MCPServeBridgeVault::factsFor(const platform::Uuid& invocation) const {
    // Works on a copy, so that nothing set for one call stays in facts_ for the next. The time is
    // read afresh, because the stored facts date from when the vault was made.
    cli::ClientFacts facts = facts_;
    facts.now = platform::systemClock().now();
    facts.agentRuntimeContext = json::Json{{"agentType", std::string(serveAgentType)},
                                           {"sessionID", sessionID_},
                                           {"toolUseID", "mcp-call:" + invocation.uppercaseString()}};
    // An agent's tool, whoever sees the editor's errors.
    facts.standardErrorIsTerminal = false;
    return facts;
}

BridgeRequest MCPServeBridgeVault::draft(std::string_view command, const platform::Uuid& invocation) const {
    BridgeRequest request;
    // The request ID is new for each message, while the toolUseID comes from the invocation:
    // grantList and list within one call send different IDs but name the same tool use.
    request.id = platform::Uuid::random();
    request.context = cli::makeContext(factsFor(invocation), command);
    return request;
}

std::optional<MCPServeFailure>
MCPServeBridgeVault::grantList(const std::vector<AgentJITPreflightReference>& references,
                               const platform::Uuid& invocation) {
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "list";
    payload.references = references;
    using Call = BridgeClientCall<Type::agentJITPreflight>;
    auto request = Call::request(draft("list", invocation), payload);
    std::ostringstream said;
    int status = cli::ExitStatus::success;
    // Only whether a reply came matters here. On failure the reason is in said, which failureText
    // turns into the message; the status is not read.
    if (!cli::sendPairingWhenAsked<Type::agentJITPreflight>(bridge_, request, cli::approvalTimeout, session_,
                                                            said, status)) {
        return MCPServeFailure{failureText(said.str())};
    }
    return std::nullopt;
}

std::variant<BridgeListPayload, MCPServeFailure> MCPServeBridgeVault::list(const platform::Uuid& invocation) {
    using Call = BridgeClientCall<Type::list>;
    auto request = Call::request(draft("list", invocation));
    std::ostringstream said;
    int status = cli::ExitStatus::success;
    auto reply = cli::sendPairingWhenAsked<Type::list>(bridge_, request, cli::approvalRequestTimeout,
                                                       session_, said, status);
    if (!reply) {
        return MCPServeFailure{failureText(said.str())};
    }
    return std::move(*reply->response.payload);
}

std::variant<MCPServeRunOutput, MCPServeFailure>
MCPServeBridgeVault::run(const MCPServeRun& run, const fs::path& root, const platform::Uuid& invocation) {
    const fs::path home = platform::paths::homeDirectory();
    auto found = cli::findWorkspaceProject(root, home);
    if (const auto* why = std::get_if<std::string>(&found)) {
        return MCPServeFailure{*why};
    }
    // A reference into found, which must therefore stay alive until the run is over.
    const auto& project = std::get<cli::WorkspaceProject>(found);
    cli::ClientFacts facts = factsFor(invocation);
    facts.workingDirectory = root.string();
    // The grant and its records name the command that gets the values, as
    // the workspace run typed at a terminal would, not this server.
    facts.commandLine = servedRunCommandLine(run);
    cli::WorkspaceRunArguments arguments;
    arguments.action = cli::WorkspaceRunArguments::Action::run;
    arguments.environment = run.environment;
    arguments.defaultOnly = run.defaultOnly;
    arguments.command = run.command;
    // Filled only by start, so after the run it tells whether start was reached at all. A value is
    // an answer, even with a failing exit status; none means the run was turned down earlier, with
    // the reason in said.
    std::optional<MCPServeRunOutput> output;
    std::ostringstream printed;
    std::ostringstream said;
    // Control passes from runWorkspaceEnvironmentCommand to exec with the resolved references,
    // then to start, either at once or through runExec, which hands start the variables and the
    // grant. The lambdas capture locals of this method by reference and must not outlive the call.
    const auto exec = [&](const cli::ExecArguments& resolved) -> int {
        const auto start = [&](const std::vector<std::string>& command,
                               const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                               const std::optional<cli::ExecRun>& grant,
                               const cli::ActivityReporter& report) {
            // Without a runner the answer is still a result and not an MCPServeFailure; 126 is the
            // status shells give for a command that cannot be executed.
            output = runner_ ? runner_(command, variables, grant, report, root)
                             : MCPServeRunOutput{126, {}, "The command cannot be run here.", {}};
            return output->exitStatus;
        };
        if (resolved.references.empty()) {
            // Nothing to read: the command runs as the workspace run would
            // start it, with no grant to ask for.
            return start(resolved.command, {}, std::nullopt, {});
        }
        return cli::runExec(resolved, bridge_, facts, session_, start, said);
    };
    (void)cli::runWorkspaceEnvironmentCommand(
        arguments, project, cli::bridgeMetadataLookup(bridge_, facts, project), exec, home, printed, said);
    if (!output) {
        return MCPServeFailure{failureText(said.str())};
    }
    return std::move(*output);
}

// The environment staging and the command npm test give: quorvel workspace run --environment
// staging -- npm test. The -- is always added, so that options of the command cannot be read as
// options of workspace run. The environment would win if both choices were set, but workspaceRun
// refuses that pair beforehand.
std::vector<std::string> servedRunCommandLine(const MCPServeRun& run) {
    std::vector<std::string> words = {"quorvel", "workspace", "run"};
    if (run.environment) {
        words.insert(words.end(), {"--environment", *run.environment});
    } else if (run.defaultOnly) {
        words.emplace_back("--default-only");
    }
    words.emplace_back("--");
    words.insert(words.end(), run.command.begin(), run.command.end());
    return words;
}

} // namespace quorvel::mcpcli
