/*
 * Carries out the access actions of the command line: creating, listing, revoking and validating
 * automation credentials through the bridge. An action fills a request body, sends it under a
 * fresh request ID, and prints the reply either as its JSON document or as a table. When no usable
 * reply comes back, the status set while reading it becomes the exit status. Creating a credential
 * also needs a machine ID, which is kept in a file under the home directory and made on first use.
 */
#include "QuorvelCLI/AccessCommands.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "Platform/Files/Paths.hpp"

#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"
#include "KeysteadWire/Records/AutomationCredentialScope.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include <chrono>
#include <unistd.h>

namespace quorvel::cli {

namespace {

// Falls back to a general phrase when the call fails or gives an empty name, so the machine name
// is not blank.
std::string hostName() {
    char name[256] = {};
    // One byte less than the buffer is offered. As the buffer starts zeroed, the name stays
    // terminated even if it was cut to fit.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "this computer";
    }
    return name;
}

// No folders means no scope at all. Folders that cannot be normalised give a single space instead,
// which keeps a bad list from being sent as if none had been given.
std::optional<std::string> scopeOf(const std::vector<std::string>& folders) {
    if (folders.empty()) {
        return std::nullopt;
    }
    const auto scope = AutomationCredentialScope::Normalized::fromFolders(folders);
    return scope ? scope->storedValue() : std::optional<std::string>(" ");
}

// Each draft gets its own random ID, against which the reply is later matched.
BridgeRequest draftOf(const ClientFacts& facts) {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.context = makeContext(facts, "access");
    return request;
}

// Sends a request of `Type` with `body` and reads the reply to it.
template <BridgeRequestType Type>
std::optional<BridgeAnswer<Type>>
callWith(BridgeClient& bridge, const ClientFacts& facts, const typename BridgeClientCall<Type>::Body& body,
         std::chrono::milliseconds timeout, std::ostream& err, int& status) {
    auto draft = draftOf(facts);
    // Copied before the draft is moved into the call, since the reply must be checked against the
    // same ID afterwards.
    const auto requestID = draft.id;
    return answerOf<Type>(BridgeClientCall<Type>::call(bridge, std::move(draft), body, timeout), requestID,
                          err, status);
}

} // namespace

// Returns the stored ID if one can be read; otherwise makes one, saves it and returns it, so later
// calls get the same value. Throws std::system_error if the folder cannot be created.
std::string loadOrCreateMachineID(const std::filesystem::path& homeDirectory,
                                  platform::crypto::RandomSource& random) {
    const auto file = AutomationCredentialLookup::machineIdentityFile(homeDirectory);
    if (auto existing = AutomationCredentialLookup::readMachineID(file)) {
        return *existing;
    }
    const std::string id = platform::Uuid::random(random).uppercaseString();
    // The folder must exist before the file is written into it. Mode 0700 gives access to its
    // owner alone.
    if (const auto error = platform::files::createDirectories(file.parent_path(), 0700)) {
        throw std::system_error(error, "Cannot create " + file.parent_path().string());
    }
    const std::string document = platform::json::dump(platform::json::Json{{"machineId", id}});
    // Replacing the file in one step means a reader never finds half a document.
    platform::files::replaceAtomically(file, platform::crypto::bytesOf(document));
    return id;
}

namespace {

// Joins the names with commas and no spaces. The set fixes the order, so the same commands give
// the same text, and an empty set gives an empty string.
std::string commandsText(const std::set<CapabilityCommand>& commands) {
    std::string text;
    for (const auto command : commands) {
        text += (text.empty() ? "" : ",") + std::string(rawValue(command));
    }
    return text;
}

// The status depends on the time passed in. Using one time for a whole listing judges all its
// credentials at the same moment.
Rows credentialRows(const AutomationCredentialMetadata& credential, platform::Date now) {
    return {{"ID", credential.id.uppercaseString()},
            {"Name", credential.name},
            {"Scope", AutomationCredentialScope::displayText(credential.scope)},
            {"Commands", commandsText(credential.allowedCommands)},
            {"Machine", credential.machineName},
            {"Expires", platform::formatISO8601(credential.expiresAt)},
            {"Status", std::string(rawValue(credential.status(now)))}};
}

} // namespace

int runAccess(const AccessArguments& arguments, OutputFormat format, BridgeClient& bridge,
              const ClientFacts& facts, std::ostream& out, std::ostream& err) {
    using Type = BridgeRequestType;
    // Handed by reference to the code that reads the reply, and returned wherever that reply is
    // missing.
    int status = ExitStatus::success;
    switch (arguments.action) {
    case AccessAction::create: {
        AccessCreateApprovalPayload body;
        body.name = arguments.name.value_or("");
        body.scope = scopeOf(arguments.folders);
        body.ttlSeconds = arguments.ttlSeconds;
        // The fraction of a second is dropped before the lifetime is added: at 12:00:00.7 with
        // 3600 seconds, the expiry is 13:00:00. The lifetime and the expiry are both sent.
        body.expiresAt =
            platform::floorToWholeSeconds(facts.now) + std::chrono::seconds(arguments.ttlSeconds);
        // May write the identity file. This happens before the request goes out, so the ID remains
        // even if the request is then refused.
        body.machineId =
            loadOrCreateMachineID(platform::paths::homeDirectory(), platform::crypto::systemRandom());
        body.machineName = hostName();
        body.allowedCommands = arguments.allowedCommands;
        body.environmentScope = arguments.environmentScope;
        body.maximumUses = arguments.maximumUses;
        const auto reply = callWith<Type::createAccess>(bridge, facts, body, approvalTimeout, err, status);
        if (!reply) {
            return status;
        }
        const auto& payload = *reply->response.payload;
        if (format == OutputFormat::json) {
            writeDocument(reply->document, out);
        } else {
            // The token goes to the printer apart from the ordinary rows, as it is a secret and
            // not part of the credential's metadata.
            printTableWithSecret(credentialRows(payload.credential, facts.now), "Token", payload.token, out);
            out << "The token is shown only this once; pass it to the job as QUORVEL_ACCESS_CREDENTIAL.\n";
        }
        return ExitStatus::success;
    }
    case AccessAction::list: {
        const auto reply = callWith<Type::listAccess>(
            bridge, facts, AutomationCredentialListRequestPayload{arguments.includeAll}, approvalTimeout, err,
            status);
        if (!reply) {
            return status;
        }
        if (format == OutputFormat::json) {
            writeDocument(reply->document, out);
            return ExitStatus::success;
        }
        const auto& credentials = reply->response.payload->credentials;
        // An empty list is still a success: the message is printed and the loop below has nothing
        // to do.
        if (credentials.empty()) {
            out << "No access credentials.\n";
        }
        for (const auto& credential : credentials) {
            printTable(credentialRows(credential, facts.now), out);
            out << "\n";
        }
        return ExitStatus::success;
    }
    case AccessAction::revoke: {
        // The ID is dereferenced without a check, so the arguments for a revocation must already
        // carry one.
        const auto reply = callWith<Type::revokeAccess>(
            bridge, facts, AutomationCredentialRevokePayload{*arguments.credentialID}, approvalTimeout, err,
            status);
        if (!reply) {
            return status;
        }
        if (format == OutputFormat::json) {
            writeDocument(reply->document, out);
        } else {
            // Here the payload is itself the credential, whereas creation and validation wrap it
            // in a larger reply.
            printTable(credentialRows(*reply->response.payload, facts.now), out);
        }
        return ExitStatus::success;
    }
    case AccessAction::validate: {
        const auto token = facts.environment.find(AutomationCredentialEnvironment::variableName);
        // An unset variable and an empty one are treated alike, as a usage error reported before
        // the bridge is contacted.
        if (token == facts.environment.end() || token->second.empty()) {
            err << "quorvel: Set QUORVEL_ACCESS_CREDENTIAL to the token to validate.\n";
            return ExitStatus::usage;
        }
        AutomationCredentialValidatePayload body;
        body.token = platform::SecretBytes(token->second);
        body.requestedCommand = arguments.command;
        const auto reply =
            callWith<Type::validateAccess>(bridge, facts, body, quickRequestTimeout, err, status);
        if (!reply) {
            return status;
        }
        if (format == OutputFormat::json) {
            writeDocument(reply->document, out);
        } else {
            printTable(credentialRows(reply->response.payload->credential, facts.now), out);
        }
        return ExitStatus::success;
    }
    }
    // Each case above returns, so this is reached only by an action that matches none of them.
    return ExitStatus::usage;
}

} // namespace quorvel::cli
