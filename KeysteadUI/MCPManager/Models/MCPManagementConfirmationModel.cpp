/*
 * Builds the wording for the portal's sign-in question and its notices, and prepares the text of
 * other MCP changes for display. Program names, the chain of parent processes and the refusal
 * reason are each made into one visible line before they are joined with the fixed wording. The
 * finished text then goes through a constructor that treats it line by line and keeps its line
 * feeds. That order matters: once joined, a line feed from a name could not be told from one of
 * the fixed text.
 */
#include "KeysteadUI/MCPManager/Models/MCPManagementConfirmationModel.hpp"

#include "Platform/Text/Text.hpp"

#include <utility>

namespace quorvel {

// The text is split before it is cleaned, so the line feeds never reach the call that makes
// control characters visible. A carriage return is no split point and is handed on with its line.
// The feed is added before each piece but the first, so two pieces get one feed between them and
// none after.
std::string visibleMultilineText(std::string_view text) {
    std::string shown;
    bool first = true;
    for (const std::string_view line : platform::text::components(text, '\n')) {
        if (!first) {
            shown += '\n';
        }
        first = false;
        shown += platform::text::makeControlCharactersVisible(line);
    }
    return shown;
}

// Only the text is set here; heading and button titles keep the defaults for a management change,
// which portalSignIn replaces.
MCPManagementConfirmationModel::MCPManagementConfirmationModel(std::string preview)
    : preview_(visibleMultilineText(preview)) {}

namespace {

// A program as the kernel names it, on one line: a path is the program's own
// choice, and a line break or a direction mark in it could pass for ours.
std::string programText(const std::optional<std::string>& program) {
    return program ? platform::text::makeControlCharactersVisible(*program)
                   : std::string(mcpPortalUnnamedProgram);
}

// The processes that started a program, nearest first, on one line; the
// nearest few, which tell one program from another.
std::string chainText(const std::vector<std::string>& startedBy) {
    // With eight processes the text holds six names, five separators and a closing ellipsis; with
    // exactly six there is no ellipsis.
    constexpr std::size_t shown = 6;
    std::string text;
    for (std::size_t index = 0; index < startedBy.size() && index < shown; ++index) {
        // The brackets around the choice are needed: without them the first name would be dropped
        // along with its separator.
        text += (index == 0 ? "" : " › ") + programText(startedBy[index]);
    }
    if (startedBy.size() > shown) {
        text += " › …";
    }
    return text;
}

// The paragraph brings its own blank line, so an empty list leaves neither a label nor a gap in
// the question.
std::string startedByParagraph(const std::vector<std::string>& startedBy) {
    return startedBy.empty() ? std::string() : "Started by: " + chainText(startedBy) + "\n\n";
}

} // namespace

MCPManagementConfirmationModel
MCPManagementConfirmationModel::portalSignIn(const std::optional<std::string>& program,
                                             const std::vector<std::string>& startedBy) {
    MCPManagementConfirmationModel model(
        programText(program) +
        " asks to sign in to the MCP Manager portal with the link Quorvel opened in your browser.\n\n" +
        startedByParagraph(startedBy) +
        "Every program you run can read that link. Allow the sign-in only if this is your browser: the "
        "program you allow can see and change the MCP Manager's servers, credentials and grants until its "
        "session ends.");
    // These members are views, so they must be given text that outlives the model; the class
    // constants do.
    model.heading_ = signInTitle;
    model.accept_ = allowSignInTitle;
    model.refuse_ = denySignInTitle;
    return model;
}

// The heading is kept as a view and not copied, while the message is stored as a new string. Both
// factories pass a class constant as heading.
MCPManagementOutcomeModel::MCPManagementOutcomeModel(std::string_view heading, std::string message)
    : heading_(heading), message_(visibleMultilineText(message)) {}

MCPManagementOutcomeModel MCPManagementOutcomeModel::linkUsed(const std::string& first,
                                                              const std::optional<std::string>& later) {
    // The first program always has a name, as its type is a plain string; only the later one can
    // fall back to the wording for an unidentified program.
    const std::string signedIn = programText(first);
    MCPManagementOutcomeModel model(linkUsedTitle,
                                    programText(later) + " presented the MCP Manager portal's link after " +
                                        signedIn + " had signed in with it. If " + signedIn +
                                        " is not your browser, run quorvel mcp restart: it ends every "
                                        "portal session.");
    return model;
}

MCPManagementOutcomeModel MCPManagementOutcomeModel::signInRefused(const std::optional<std::string>& program,
                                                                   const std::vector<std::string>& startedBy,
                                                                   const std::string& reason,
                                                                   bool inDefaultBrowser) {
    // Opened by the app, the refused browser is the one every link opens
    // in: a new link would go the same way until the default changes.
    const std::string nextStep =
        inDefaultBrowser
            ? " Quorvel opened the link in your default browser, and that is this browser: make a browser "
              "you run yourself, without remote debugging, headless or automation switches, your "
              "default browser, then open MCP Manager again."
            : " The link still works in your own browser; if it has expired, run quorvel mcp start for a "
              "new one.";
    // The reason is expected without a closing full stop, as one is added after it. The chain is a
    // sentence here, not a paragraph, and drops out when the list is empty; the next step brings
    // its own leading space.
    MCPManagementOutcomeModel model(
        signInRefusedTitle,
        "Quorvel refused " + programText(program) +
            " a session of the MCP Manager portal without asking you: " +
            platform::text::makeControlCharactersVisible(reason) + "." +
            (startedBy.empty() ? std::string() : " Started by: " + chainText(startedBy) + ".") +
            " Programs that agents start, and browsers that other programs control, never sign in." +
            nextStep);
    return model;
}

} // namespace quorvel
