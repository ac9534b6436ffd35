/*
 * Turns each question of the host into one run of the command-line tool and reads the printed JSON
 * into a record. A read builds a CLICommand, hands it to the stored runner, refuses empty output
 * and decodes the rest. The runners made here end in runWith, which finds the tool and reports a
 * missing tool, a non-zero status or empty output as CLIClientError. Output that does not parse or
 * lacks the record's shape becomes CLIToolFailure, so the two kinds tell a failed run from an
 * unusable answer.
 */
#include "QuorvelNativeHostCore/CLIClient.hpp"

#include "QuorvelNativeHostCore/ToolProcess.hpp"

#include <utility>

namespace quorvel {

namespace {

constexpr const char* toolName = "quorvel";
constexpr const char* nativeHostFlag = "--chrome-native-host";

// The answer read as its record; one that is not that record is the
// tool's failure.
[[noreturn]] void unreadable(const HostJsonError& error) {
    throw CLIToolFailure("The command-line tool's answer could not be read: " + error.description());
}

// Only HostJsonError is translated; whatever else `read` throws passes through unchanged.
template <class Record, class Read>
Record decoded(const Json& document, Read read) {
    try {
        return read(document);
    } catch (const HostJsonError& error) {
        unreadable(error);
    }
}

SecretText runWith(const HostInstallation& installation, const std::optional<std::filesystem::path>& home,
                   const CLICommand& command) {
    const auto tool = ToolLocation::resolveExecutable(installation, home);
    if (!tool) {
        throw CLIClientError::notFound();
    }
    // A CLICommand names the tool first, while runTool gets the tool separately: {"quorvel",
    // "get", "otp"} is passed on as {"get", "otp"}. The copy is needed because the command is
    // const. A list that does not begin with the name goes through whole.
    std::vector<std::string> arguments = command.arguments;
    if (!arguments.empty() && arguments.front() == toolName) {
        arguments.erase(arguments.begin());
    }
    auto run = runTool(*tool, arguments);
    // Checked before the output is: a run that fails and prints nothing is reported with its
    // status and error text, not as emptyOutput.
    if (run.status != 0) {
        // The text ends up in the description of a reply, so bytes that are not UTF-8 are dropped
        // whole; the status is still reported.
        std::string text = isValidUTF8(run.standardError) ? run.standardError : std::string();
        throw CLIClientError::nonZeroExit(run.status, std::move(text));
    }
    if (run.standardOutput.text().empty()) {
        throw CLIClientError::emptyOutput();
    }
    // A member of a local is not moved by a plain return, so the move is spelled out.
    return std::move(run.standardOutput);
}

} // namespace

CLICommand CLICommand::autofillMatchesJSON(const std::string& host,
                                           const std::optional<std::string>& currentURL,
                                           std::optional<NativeHostCredentialKind> kind) {
    CLICommand command{{toolName, "chrome-autofill", "matches", "--host", host}};
    // An absent value leaves out its flag as well. A URL that is present but empty is still
    // passed, as an empty argument of its own.
    if (currentURL) {
        command.arguments.insert(command.arguments.end(), {"--url", *currentURL});
    }
    if (kind) {
        command.arguments.insert(command.arguments.end(), {"--kind", std::string(rawValue(*kind))});
    }
    command.arguments.emplace_back(nativeHostFlag);
    return command;
}

namespace {

// Both reads of an item differ in `kind` alone. For an OTP with site "example.com" and no origin
// the arguments are: quorvel get otp ID --format json --site example.com --chrome-native-host.
CLICommand chromeRead(std::string_view kind, const Uuid& id, const BrowserAsker& asker) {
    CLICommand command{{toolName, "get", std::string(kind), id.uppercaseString(), "--format", "json"}};
    if (asker.site) {
        command.arguments.insert(command.arguments.end(), {"--site", *asker.site});
    }
    if (asker.extensionOrigin) {
        command.arguments.insert(command.arguments.end(), {"--extension-origin", *asker.extensionOrigin});
    }
    command.arguments.emplace_back(nativeHostFlag);
    return command;
}

} // namespace

CLICommand CLICommand::getChromePasswordJSON(const Uuid& id, const BrowserAsker& asker) {
    return chromeRead("password", id, asker);
}

CLICommand CLICommand::getChromeOTPJSON(const Uuid& id, const BrowserAsker& asker) {
    return chromeRead("otp", id, asker);
}

// Leaves the extension origin unset, so reads through this client carry no --extension-origin.
CLIClient::CLIClient() : CLIClient(&CLIClient::processRunner) {}

CLIClient::CLIClient(Runner runner, std::optional<std::string> extensionOrigin)
    : runner_(std::move(runner)), extensionOrigin_(std::move(extensionOrigin)) {}

SecretText CLIClient::answerText(const CLICommand& command) const {
    // A runner that holds no function makes this call throw std::bad_function_call, which is
    // neither of the client's own errors.
    SecretText output = runner_(command);
    // A runner given at creation is held to the default runner's rule.
    if (output.text().empty()) {
        throw CLIClientError::emptyOutput();
    }
    return output;
}

Json CLIClient::answer(const CLICommand& command) const {
    const SecretText output = answerText(command);
    try {
        return HostJson::parse(output.text());
    } catch (const HostJsonError& error) {
        unreadable(error);
    }
}

std::vector<CLIAutofillMatch> CLIClient::autofillMatches(const std::string& host,
                                                         const std::optional<std::string>& currentURL,
                                                         std::optional<NativeHostCredentialKind> kind) const {
    // Read in place: the list is what every request of the browser waits
    // for, and building its document first cost more than reading it.
    const SecretText output = answerText(CLICommand::autofillMatchesJSON(host, currentURL, kind));
    try {
        return CLIAutofillMatch::listFromText(output.text());
    } catch (const HostJsonError& error) {
        unreadable(error);
    }
}

CLIGetPasswordResult CLIClient::getPassword(const Uuid& id, const std::optional<std::string>& site) const {
    // The site comes from the caller for this read, the origin from the client for its whole life.
    // The document holds the password as an ordinary JSON string, so it is wiped on both ways out:
    // after the result has been built, and before an error travels on.
    Json document = answer(CLICommand::getChromePasswordJSON(id, {site, extensionOrigin_}));
    try {
        // A record of the wrong shape leaves here already as CLIToolFailure; the catch below wipes
        // the document and rethrows it unchanged.
        auto result = decoded<CLIGetPasswordResult>(
            document, [](const Json& value) { return CLIGetPasswordResult::fromJson(value); });
        wipeJson(document);
        return result;
    } catch (...) {
        wipeJson(document);
        throw;
    }
}

CLIGetOTPResult CLIClient::getOTP(const Uuid& id, const std::optional<std::string>& site) const {
    // Handled as in getPassword, since this document carries the one-time code.
    Json document = answer(CLICommand::getChromeOTPJSON(id, {site, extensionOrigin_}));
    try {
        auto result = decoded<CLIGetOTPResult>(
            document, [](const Json& value) { return CLIGetOTPResult::fromJson(value); });
        wipeJson(document);
        return result;
    } catch (...) {
        wipeJson(document);
        throw;
    }
}

SecretText CLIClient::processRunner(const CLICommand& command) {
    return runWith(HostInstallation::current(), ToolLocation::homeFolder(), command);
}

CLIClient::Runner CLIClient::processRunnerFor(HostInstallation installation,
                                              std::optional<std::filesystem::path> home) {
    // The closure owns its installation and home folder, so the runner can outlive the arguments
    // it was made from.
    return [installation = std::move(installation), home = std::move(home)](const CLICommand& command) {
        return runWith(installation, home, command);
    };
}

} // namespace quorvel
