/*
 * Turns a failed workspace command into text for the person at the screen. The message builders
 * each start from a title, add the failure's own detail and end with advice that quotes the
 * command to run by hand. That command goes through workspaceCommandText, so every message that
 * shows one quotes it alike. For a run that has an outcome, one helper picks the detail and
 * another decides whether the repair hint is still needed. No state is kept between calls except
 * one log object.
 */
#include "KeysteadWorkspace/Launch/WorkspaceCommandFailures.hpp"

#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"

#include "Platform/Log/FailureLog.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

// An empty word is not plain: unquoted it would vanish from the command line, while quoted it
// stays as ''. Characters such as ~, *, $ and the space are left out of the list, so one of them
// is enough to have the whole word quoted.
bool isPlainWord(std::string_view word) {
    return !word.empty() && std::ranges::all_of(word, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.' || c == '/' || c == '=' || c == ':' || c == ',' || c == '+';
    });
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        // The newline depends on the text so far being empty, not on the position, so no message
        // starts with a blank line.
        joined += (joined.empty() ? "" : "\n") + line;
    }
    return joined;
}

} // namespace

// For the arguments open and my app the result is open 'my app'. The order and number of arguments
// are kept, with an empty one shown as ''.
std::string workspaceCommandText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() ? "" : " ") + (isPlainWord(argument) ? argument : shellSingleQuoted(argument));
    }
    return text;
}

// A run that ended without output, a tool that was not found and a failed start all fall through
// to errorDescription, which words them itself.
std::string workspaceCommandErrorText(const WorkspaceCommandOutcome& failure) {
    if (failure.error && failure.error->kind() == WorkspaceCommandRunnerError::Kind::commandFailed &&
        !failure.error->output().empty()) {
        return failure.error->output();
    }
    return failure.errorDescription();
}

// Decides whether workspaceCommandFailureMessage adds its repair hint. A failed start has no
// runner error, so it counts as no output and gets the hint.
bool workspaceCommandErrorHasOutput(const WorkspaceCommandOutcome& failure) {
    if (!failure.error) {
        return false;
    }
    // The text for a tool that was not found already tells how to repair it, so it counts as
    // output although the output field is empty; otherwise the advice would appear twice.
    if (failure.error->kind() == WorkspaceCommandRunnerError::Kind::cliNotFound) {
        return true;
    }
    return !platform::text::trimWhitespace(failure.error->output()).empty();
}

// Searches the whole failure text, case-sensitively, so the marker has to match the tool's wording
// exactly but may stand anywhere in it.
bool reportsMissingWorkspace(const WorkspaceCommandOutcome& failure) {
    return workspaceCommandErrorText(failure).find(missingWorkspaceMarker) != std::string::npos;
}

std::string workspaceCommandFailureMessage(std::string_view title, const WorkspaceCommandOutcome& failure,
                                           const std::vector<std::string>& command) {
    std::vector<std::string> lines{std::string(title)};
    // Blank detail adds no line, so the title is followed directly by the advice.
    if (std::string detail = platform::text::trimWhitespace(workspaceCommandErrorText(failure));
        !detail.empty()) {
        lines.push_back(std::move(detail));
    }
    lines.push_back("Try again. If it keeps failing, run `quorvel workspace " +
                    workspaceCommandText(command) + "` in a terminal for the full output.");
    if (!workspaceCommandErrorHasOutput(failure)) {
        lines.emplace_back("If the CLI cannot launch, repair it in Settings > General > Setup & Guide.");
    }
    return joinLines(lines);
}

std::string workspaceCommandStartFailureMessage(std::string_view title, std::string_view description,
                                                const std::vector<std::string>& command) {
    std::vector<std::string> lines{std::string(title)};
    if (std::string detail = platform::text::trimWhitespace(description); !detail.empty()) {
        lines.push_back(std::move(detail));
    }
    lines.push_back("Try again. If it keeps failing, run `quorvel workspace " +
                    workspaceCommandText(command) + "` in a terminal " +
                    "to confirm the workspace is still valid.");
    return joinLines(lines);
}

// Builds one running paragraph instead of lines. The description goes in untrimmed and the full
// stop after it is added here.
std::string workspacePayloadReadFailureMessage(std::string_view title, std::string_view description,
                                               const std::vector<std::string>& command) {
    return std::string(title) + ": " + std::string(description) +
           ". Choose Refresh preview to try again. If it keeps failing, " + "run `quorvel workspace " +
           workspaceCommandText(command) + "` in a terminal for the full output, " +
           "or repair the CLI in Settings > General > Setup & Guide.";
}

// The log is static, so it is built on the first call and shared by later ones. The fallback
// wording is used just when typedFailureText gives no text of its own.
std::string workspaceFailureText(const std::exception_ptr& failure, std::string_view untyped,
                                 std::string_view action) {
    static const platform::Log log("Workspace");
    return platform::typedFailureText(failure, log, action).value_or(std::string(untyped));
}

// Name and folder are put in unquoted because they stand in prose here, not in a command to paste.
std::string workspaceBundleShareGuidance(std::string_view name, std::string_view folder,
                                         std::string_view description) {
    std::vector<std::string> lines{"Could not prepare the encrypted workspace bundle for " +
                                   std::string(name) + "."};
    if (std::string trimmed = platform::text::trimWhitespace(description); !trimmed.empty()) {
        lines.push_back(std::move(trimmed));
    }
    lines.push_back("Open Quorvel and make sure the " + std::string(folder) +
                    " workspace folder and its secrets are available, " +
                    "then retry Share Workspace Bundle.");
    lines.emplace_back(
        "If this computer asks for Keychain access, unlock Quorvel and allow access before retrying.");
    return joinLines(lines);
}

} // namespace quorvel
