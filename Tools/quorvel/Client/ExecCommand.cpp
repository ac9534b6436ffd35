#include "QuorvelCLI/ExecCommand.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ExecRecording.hpp"
#include "QuorvelCLI/KindReplies.hpp"
#include "QuorvelCLI/ListCommand.hpp"
#include "QuorvelCLI/ListedItemLookup.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace quorvel::cli {

namespace {

using Type = BridgeRequestType;

// One secret to read: its read, the text that finds it, and its variable.
// An item named by its identifier takes its variable from the name the
// bridge answers with, as one named by its name does.
struct Wanted {
    Type type;
    std::string query;
    std::string variable;
    bool namedByReply = false;
    // The login's username instead of its password.
    bool username = false;
};

// A secret and the name of the item it came from.
struct ReadSecret {
    platform::SecretBytes secret;
    std::string itemName;
};

// What every request of one exec says about it: its facts, the command
// line with the values read so far masked, and an agent's session.
struct ExecDrafts {
    const ClientFacts& facts;
    InjectedValues injected{};
    std::optional<Json> agent{};

    BridgeRequest draft() const {
        BridgeRequest draft;
        draft.id = platform::Uuid::random();
        draft.context = makeContext(facts, "exec", injected);
        if (agent) {
            draft.context.agentRuntimeContext = agent;
        }
        return draft;
    }
};

// The read of the kind whose type word is `type`.
Type readTypeOf(std::string_view type) {
    const auto* kind = vaultItemKindOfTypeWord(type);
    return kind != nullptr ? bridgeRequestTypeNamed(kind->readRequest).value() : Type::getPassword;
}

template <VaultItemType Kind>
std::optional<ReadSecret> readOne(const Wanted& wanted, BridgeClient& bridge, const ExecDrafts& drafts,
                                  SessionTools& session, std::ostream& err, int& status) {
    constexpr auto ReadType = readRequestOf<Kind>();
    auto draft = drafts.draft();
    draft.query = wanted.query;
    auto request = BridgeClientCall<ReadType>::request(std::move(draft));
    const auto reply = sendPairingWhenAsked<ReadType>(bridge, request, approvalTimeout, session, err, status);
    if (!reply) {
        return std::nullopt;
    }
    const auto& payload = *reply->response.payload;
    if constexpr (Kind == VaultItemType::password) {
        if (wanted.username) {
            return ReadSecret{platform::SecretBytes(payload.username), labelOfReply<Kind>(payload)};
        }
    }
    return ReadSecret{secretOfReply<Kind>(payload), labelOfReply<Kind>(payload)};
}

std::optional<ReadSecret> readSecret(const Wanted& wanted, BridgeClient& bridge, const ExecDrafts& drafts,
                                     SessionTools& session, std::ostream& err, int& status) {
    // The references name only the kinds of passwords' reads and the like.
    return withVaultItemType(
        vaultItemTypeReadBy(wanted.type).value_or(VaultItemType::password),
        [&]<VaultItemType Kind>() { return readOne<Kind>(wanted, bridge, drafts, session, err, status); });
}

// Shells and the programs that only start another stand between an agent
// and the tool; the agent's session is the first process above them.
bool onlyStartsAnother(std::string_view name) {
    for (const std::string_view between : {"sh", "bash", "dash", "zsh", "fish", "ksh", "mksh", "env", "nohup",
                                           "timeout", "setsid", "stdbuf", "nice", "xargs"}) {
        if (name == between) {
            return true;
        }
    }
    return false;
}

// A read by a name alone finds nothing when the name is several items: the
// vault's list says which folders they are in, so the person can name one.
void explainSharedName(const Wanted& wanted, BridgeClient& bridge, const ExecDrafts& drafts,
                       SessionTools& session, std::ostream& err) {
    const auto type = vaultItemTypeReadBy(wanted.type);
    if (!type || platform::Uuid::parse(wanted.query)) {
        return;
    }
    using Call = BridgeClientCall<Type::list>;
    auto request = Call::request(drafts.draft());
    int ignored = ExitStatus::success;
    std::ostringstream quiet;
    const auto reply =
        sendPairingWhenAsked<Type::list>(bridge, request, approvalRequestTimeout, session, quiet, ignored);
    if (!reply) {
        return;
    }
    if (const auto message = sharedNameMessage(*reply->response.payload, *type, wanted.query)) {
        err << "quorvel: " << *message << "\n";
    }
}

} // namespace

// The agent session an agent's exec belongs to, reported with its
// requests: the agent's process, named by its identity, so every exec the
// agent runs names the same session, and the platform the agent's launch
// named (QUORVEL_AGENT_PLATFORM), if any.
std::optional<Json> agentSessionContext(const ClientFacts& facts) {
    const platform::ProcessInfo processes;
    auto pid = processes.parentProcessID(platform::ProcessInfo::currentProcessID());
    for (int depth = 0; pid && *pid > 1 && depth < 16; ++depth) {
        const auto arguments = processes.arguments(*pid).arguments;
        std::string name =
            arguments.empty() ? std::string() : std::filesystem::path(arguments.front()).filename().string();
        // A login shell's name begins with "-".
        if (name.starts_with('-')) {
            name.erase(0, 1);
        }
        if (!onlyStartsAnother(name)) {
            break;
        }
        pid = processes.parentProcessID(*pid);
    }
    if (!pid || *pid <= 1) {
        return std::nullopt;
    }
    const auto started = processes.startAndParent(*pid);
    if (!started) {
        return std::nullopt;
    }
    Json context = Json::object();
    context["sessionID"] = "process:" + std::to_string(*pid) + ":" + std::to_string(started->startTime);
    if (const auto platform = facts.environment.find("QUORVEL_AGENT_PLATFORM");
        platform != facts.environment.end() && !platform->second.empty()) {
        context["platform"] = platform->second;
    }
    return context;
}

std::string environmentVariableName(std::string_view name) {
    std::string variable;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        variable += std::isalnum(byte) && byte < 0x80 ? static_cast<char>(std::toupper(byte)) : '_';
    }
    if (variable.empty() || std::isdigit(static_cast<unsigned char>(variable.front()))) {
        variable.insert(variable.begin(), '_');
    }
    return variable;
}

int replaceProcessWithCommand(const std::vector<std::string>& command,
                              const std::vector<std::pair<std::string, platform::SecretBytes>>& variables) {
    for (const auto& [name, value] : variables) {
        const std::string text(value.view());
        if (::setenv(name.c_str(), text.c_str(), 1) != 0) {
            return ExitStatus::failure;
        }
    }
    std::vector<char*> argv;
    for (const auto& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    ::execvp(argv.front(), argv.data());
    return errno == ENOENT ? 127 : 126;
}

int startCommand(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const std::optional<ExecRun>& run, const ActivityReporter& report) {
    if (!run) {
        return replaceProcessWithCommand(command, variables);
    }
    return runAndRecord(command, variables, *run, report, {}, std::cerr);
}

namespace {

// What the bridge is asked to approve: each item once (a login's password
// and username are one item to approve) and the environments named.
AgentJITPreflightPayload preflightPayloadOf(const ExecArguments& arguments) {
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    for (const auto& reference : arguments.references) {
        if (std::find(payload.references.begin(), payload.references.end(), reference) ==
            payload.references.end()) {
            payload.references.push_back(reference);
        }
    }
    if (arguments.environment) {
        payload.environmentScope = EnvironmentAccessScope::named(*arguments.environment);
    } else if (arguments.defaultOnly) {
        payload.environmentScope = EnvironmentAccessScope::defaultOnly();
    }
    return payload;
}

// Asks for the command's approval; false when it was not given, with
// `status` saying why. A granted run is watched under its grants.
bool approveExec(const AgentJITPreflightPayload& payload, BridgeClient& bridge, const ClientFacts& facts,
                 SessionTools& session, std::ostream& err, ExecDrafts& drafts, std::optional<ExecRun>& run,
                 int& status) {
    // A program given an automation credential is let through by it on
    // every read: nobody is there to approve, so nothing is asked.
    if (makeContext(facts, "exec").hasAutomationCredential()) {
        return true;
    }
    // A person at the terminal approves the whole command once, for a
    // session its reads then go through; a program, an agent among them,
    // asks for grants.
    if (facts.standardErrorIsTerminal) {
        using Call = BridgeClientCall<Type::directCLIPreflight>;
        auto request = Call::request(drafts.draft(), payload);
        const auto reply = sendPairingWhenAsked<Type::directCLIPreflight>(bridge, request, approvalTimeout,
                                                                          session, err, status);
        if (!reply) {
            return false;
        }
        // An agent host may hand its tools a terminal for their errors: the
        // bridge, which tells agents from people by more than that, answers
        // such an agent with grants, and its command is then an agent's,
        // watched and recorded as every other, in the agent's session.
        if (reply->response.payload && !reply->response.payload->grantIDs.empty()) {
            run = ExecRun{reply->response.payload->grantIDs, facts.workingDirectory};
            drafts.agent = agentSessionContext(facts);
        }
        return true;
    }
    using Call = BridgeClientCall<Type::agentJITPreflight>;
    // A session the caller names itself (the tool's own MCP server, which
    // runs what its client asks) is the one its grants and records keep.
    if (!facts.agentRuntimeContext) {
        drafts.agent = agentSessionContext(facts);
    }
    auto request = Call::request(drafts.draft(), payload);
    const auto reply =
        sendPairingWhenAsked<Type::agentJITPreflight>(bridge, request, approvalTimeout, session, err, status);
    if (!reply) {
        return false;
    }
    // An agent's command runs under the grant and is watched for it.
    if (reply->response.payload && !reply->response.payload->grantIDs.empty()) {
        run = ExecRun{reply->response.payload->grantIDs, facts.workingDirectory};
    }
    return true;
}

// The secrets the references name, each with its variable; nothing when a
// reference finds no item, with `status` saying why.
std::optional<std::vector<Wanted>> wantedSecrets(const ExecArguments& arguments, BridgeClient& bridge,
                                                 const ExecDrafts& drafts, SessionTools& session,
                                                 std::ostream& err, int& status) {
    // A folder's items, and an item named in a folder, are found in the
    // vault's list as this caller may see it.
    const bool needsList =
        std::ranges::any_of(arguments.references, &AgentJITPreflightReference::isFolderScoped);
    std::optional<BridgeListPayload> list;
    if (needsList) {
        using Call = BridgeClientCall<Type::list>;
        auto request = Call::request(drafts.draft());
        auto reply =
            sendPairingWhenAsked<Type::list>(bridge, request, approvalRequestTimeout, session, err, status);
        if (!reply) {
            return std::nullopt;
        }
        list = std::move(*reply->response.payload);
    }
    const auto machineID = needsList ? thisMachineID() : std::nullopt;
    std::vector<Wanted> wanted;
    for (std::size_t index = 0; index < arguments.references.size(); ++index) {
        const auto& reference = arguments.references[index];
        const auto named = arguments.variables.find(index);
        const auto* kind = vaultItemKindOfTypeWord(reference.type);
        if (reference.isFolderScoped && kind != nullptr && reference.query.empty()) {
            for (const auto& item : listedItemsInFolder(*list, kind->type, reference.folderPath,
                                                        arguments.allMachines, machineID)) {
                wanted.push_back({readTypeOf(reference.type), item.id.uppercaseString(),
                                  environmentVariableName(item.name)});
            }
            continue;
        }
        Wanted one{readTypeOf(reference.type), reference.query, environmentVariableName(reference.query),
                   platform::Uuid::parse(reference.query).has_value()};
        if (reference.isFolderScoped && kind != nullptr) {
            auto found = findListedItem(*list, kind->type, reference.query, reference.folderPath);
            if (const auto* why = std::get_if<std::string>(&found)) {
                err << "quorvel: " << *why << "\n";
                status = ExitStatus::failure;
                return std::nullopt;
            }
            const auto& item = std::get<ListedItem>(found);
            one.query = item.id.uppercaseString();
            one.variable = environmentVariableName(item.name);
            one.namedByReply = false;
        }
        if (named != arguments.variables.end()) {
            one.username = named->second.username;
            if (named->second.name) {
                one.variable = *named->second.name;
                one.namedByReply = false;
            }
        }
        wanted.push_back(std::move(one));
    }
    return wanted;
}

using ExecVariables = std::vector<std::pair<std::string, platform::SecretBytes>>;

// Reads each wanted secret into its variable, the first of a name kept;
// nothing when a read fails, with `status` saying why.
std::optional<ExecVariables> readVariables(const std::vector<Wanted>& wanted, BridgeClient& bridge,
                                           ExecDrafts& drafts, SessionTools& session, std::ostream& err,
                                           int& status) {
    ExecVariables variables;
    std::set<std::string> names;
    for (const auto& item : wanted) {
        if (!item.namedByReply && names.contains(item.variable)) {
            continue;
        }
        auto read = readSecret(item, bridge, drafts, session, err, status);
        if (!read) {
            explainSharedName(item, bridge, drafts, session, err);
            return std::nullopt;
        }
        drafts.injected.add(read->secret);
        auto variable = item.namedByReply ? environmentVariableName(read->itemName) : item.variable;
        if (!names.insert(variable).second) {
            continue;
        }
        variables.emplace_back(std::move(variable), std::move(read->secret));
    }
    return variables;
}

// Sends a run's activity to the bridge. Said once, at the first report
// whose records the bridge could not write (`toldUnwritten`): the agent
// learns its run is not recorded whole.
ActivityReporter activityReporterOf(BridgeClient& bridge, const ExecDrafts& drafts, std::ostream& err,
                                    bool& toldUnwritten) {
    return [&bridge, &drafts, &err, &toldUnwritten](const AgentActivityReport& activity) {
        using Call = BridgeClientCall<Type::agentActivity>;
        const auto reply = Call::call(bridge, drafts.draft(), activity, quickRequestTimeout);
        if (!reply || !reply.value().response.payload || !reply.value().response.payload->recorded) {
            return false;
        }
        const AgentActivityResultPayload& taken = *reply.value().response.payload;
        if (!taken.unwrittenJournals.empty() && !toldUnwritten) {
            toldUnwritten = true;
            err << "quorvel: " << unwrittenRecordsText(taken.unwrittenJournals, taken.writeFailure) << "\n";
        }
        return true;
    };
}

} // namespace

int runExec(const ExecArguments& arguments, BridgeClient& bridge, const ClientFacts& facts,
            SessionTools& session, const CommandStarter& start, std::ostream& err) {
    int status = ExitStatus::success;
    std::optional<ExecRun> run;
    ExecDrafts drafts{facts};
    if (!approveExec(preflightPayloadOf(arguments), bridge, facts, session, err, drafts, run, status)) {
        return status;
    }
    const auto wanted = wantedSecrets(arguments, bridge, drafts, session, err, status);
    if (!wanted) {
        return status;
    }
    const auto variables = readVariables(*wanted, bridge, drafts, session, err, status);
    if (!variables) {
        return status;
    }
    bool toldUnwritten = false;
    const ActivityReporter report = activityReporterOf(bridge, drafts, err, toldUnwritten);
    const auto started = start(arguments.command, *variables, run, report);
    if (!run) {
        err << "quorvel: \"" << arguments.command.front() << "\" could not be started.\n";
    }
    return started;
}

} // namespace quorvel::cli
