/*
 * Turns plain facts about the command-line tool, shell integration, bridge and SSH agent into the
 * sentences a setup guide shows, and reads one such fact back out of status text.
 * firstRunCLIStatusText stops at the first problem it meets, while firstRunRepairSteps collects
 * the steps that apply into one report. When the bridge is not registered, the former asks
 * firstRunBridgeAnswerer who answers the socket and firstRunBridgeSentence how to say so. The
 * functions keep no state between calls, so their order does not matter.
 */
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupReadiness.hpp"

#include "KeysteadUI/FirstRunSetup/Models/ShellIntegrationBlock.hpp"

#include <vector>

namespace quorvel {

// Reachability is tested first, so appServesBridge has no say when nothing answered: (false, true)
// gives nobody, (true, true) gives theApp and (true, false) gives another.
FirstRunBridgeAnswerer firstRunBridgeAnswerer(bool reachable, bool appServesBridge) {
    if (!reachable) {
        return FirstRunBridgeAnswerer::nobody;
    }
    return appServesBridge ? FirstRunBridgeAnswerer::theApp : FirstRunBridgeAnswerer::another;
}

// The result is empty only when the status is not enabled and the answerer is nobody.
// firstRunCLIStatusText relies on this when it dereferences the result unchecked.
std::optional<std::string> firstRunBridgeSentence(FirstRunBridgeStatus status,
                                                  FirstRunBridgeAnswerer answerer) {
    if (status == FirstRunBridgeStatus::enabled) {
        return "Quorvel bridge is registered.";
    }
    // Only a missing service manager changes the wording below; requiresApproval and unavailable
    // share the other sentence.
    const bool noManager = status == FirstRunBridgeStatus::noServiceManager;
    switch (answerer) {
    case FirstRunBridgeAnswerer::nobody:
        return std::nullopt;
    case FirstRunBridgeAnswerer::theApp:
        return noManager
                   ? "No user service manager answers, so the Quorvel bridge is not registered: it runs "
                     "inside this app while the app is open. Start it by hand to reach it with the app "
                     "closed."
                   : "The Quorvel bridge is not registered: it runs inside this app while the app is "
                     "open.";
    case FirstRunBridgeAnswerer::another:
        return noManager ? "No user service manager answers, so the Quorvel bridge is not registered: the "
                           "bridge started by hand answers."
                         : "The Quorvel bridge is not registered, but a bridge started by hand answers.";
    }
    return std::nullopt;
}

FirstRunSetupStepStatus firstRunCLIStatusText(const FirstRunCLISetupStatusInput& input) {
    if (!input.isCLIAccessEnabled) {
        return {false,
                "CLI access is disabled. Choose Connect Quorvel to enable access and repair the command."};
    }
    if (!input.isCLIInstalled) {
        return {false, "The quorvel command is not installed yet."};
    }
    // A stale command does not hold back a development build, which goes on to the checks below.
    if (input.isCLIStale && !input.isDevelopmentBuild) {
        return {
            false,
            "The quorvel command points at an older Quorvel install. Choose Connect Quorvel to update it."};
    }
    if (input.isShellIntegrationOffered && !input.hasManagedShellIntegration) {
        return {
            false,
            "CLI is installed, but shell integration needs repair for auto-guarded workspace tabs. Choose "
            "Connect Quorvel, then open a new terminal."};
    }
    // This text already calls the bridge ready although it has not been looked at yet, so it may
    // be returned only once the bridge is known to be registered or answering.
    std::string readyParts = input.isShellIntegrationOffered
                                 ? "CLI access, the quorvel command, shell integration for auto-guarded "
                                   "workspace tabs, and bridge are ready."
                                 : "CLI access, the quorvel command, and bridge are ready.";
    // The note is added to the message only; it does not change whether the step is ready.
    if (const auto note = shell_integration::unservedLoginShellNote(input.loginShell)) {
        readyParts += " " + *note;
    }
    if (input.bridgeStatus == FirstRunBridgeStatus::enabled) {
        return {true, readyParts};
    }
    const auto answerer = firstRunBridgeAnswerer(input.machineBridgeReachable, input.appServesBridge);
    // An answering bridge is enough for a ready step, even an unregistered one: unavailable,
    // reachable and served by the app returns true with the sentence that it runs while the app is
    // open.
    if (answerer != FirstRunBridgeAnswerer::nobody) {
        // It answers, but nothing the service manager keeps: say who.
        return {true, readyParts + " " + *firstRunBridgeSentence(input.bridgeStatus, answerer)};
    }
    // Here nobody answers and enabled has already returned, so default stands for unavailable.
    switch (input.bridgeStatus) {
    case FirstRunBridgeStatus::requiresApproval:
        return {false, "The bridge's user service is masked. Unmask Quorvel.Bridge.socket (systemctl --user "
                       "unmask Quorvel.Bridge.socket), then choose Connect Quorvel."};
    case FirstRunBridgeStatus::noServiceManager:
        return {false,
                "No user service manager answers, so the bridge cannot be registered and nothing starts "
                "it. Start it by hand, in a shell of its own, as the README says."};
    default:
        return {false, "The bridge is not registered yet. Choose Connect Quorvel."};
    }
}

FirstRunDoctorReport firstRunRepairSteps(const FirstRunSetupReadinessInput& input) {
    // The views point at string literals, which outlive the vector. A step text built at run time
    // would need an owner that lives until the message is joined.
    std::vector<std::string_view> steps;
    // Running from elsewhere is worth a step only while the bridge is not enabled.
    if (!input.isInInstalledLocation && input.bridgeStatus != FirstRunBridgeStatus::enabled) {
        steps.push_back("Move Quorvel to its installed location, then reopen it.");
    }
    if (!input.isCLIAccessEnabled) {
        steps.push_back("Enable CLI access.");
    }
    if (!input.isCLIInstalled) {
        // A missing command hides the stale flag, so the report asks for an install or an update,
        // not both.
        steps.push_back("Install the quorvel command.");
    } else if (input.isCLIStale) {
        steps.push_back("Update the quorvel command so it points at this install.");
    }
    if (input.isShellIntegrationOffered && !input.hasManagedShellIntegration) {
        steps.push_back("Install shell integration, then open a new terminal.");
    }
    switch (input.bridgeStatus) {
    case FirstRunBridgeStatus::requiresApproval:
        steps.push_back("Unmask the Quorvel bridge's user service (Quorvel.Bridge.socket).");
        break;
    case FirstRunBridgeStatus::unavailable:
        steps.push_back("Register the Quorvel bridge.");
        break;
    case FirstRunBridgeStatus::noServiceManager:
        steps.push_back("Start the Quorvel bridge by hand: no user service manager answers.");
        break;
    case FirstRunBridgeStatus::enabled:
        break;
    }
    if (input.isSSHAgentEnabled && !input.sshAgentSocketExists) {
        steps.push_back("Quorvel SSH agent socket is not live.");
    }
    if (steps.empty()) {
        return {true, "All setup checks passed. Quorvel is ready."};
    }
    // Each step brings its own leading line break, so the message has none at the end: one step
    // gives "Needs attention:\n- Enable CLI access."
    std::string message = "Needs attention:";
    for (const auto step : steps) {
        message += "\n- ";
        message += step;
    }
    return {false, message};
}

namespace {

// Line feed, carriage return and the other line and paragraph separators
// end a line; each is one separator.
std::vector<std::string_view> lines(std::string_view text) {
    // The pieces are views into text, so the caller must keep its buffer alive while using them.
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t width = 0;
        // Plain char may be signed, and then a byte such as 0xC2 would be negative and match none
        // of the comparisons below.
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n' || byte == '\r' || byte == 0x0B || byte == 0x0C) {
            // The longer separators are UTF-8 sequences: C2 85 is U+0085, and E2 80 A8 and E2 80
            // A9 are U+2028 and U+2029. The size checks come first, so a sequence cut off at the
            // end of the text is read as ordinary bytes.
            width = 1;
        } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
            width = 2;
        } else if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            width = 3;
        }
        if (width == 0) {
            ++at;
            continue;
        }
        // Every separator closes a line, even an empty one: "a\r\nb" gives "a", "" and "b".
        result.push_back(text.substr(start, at - start));
        at += width;
        start = at;
    }
    // The rest after the last separator is a line too, so empty text yields one empty line and the
    // result is never empty.
    result.push_back(text.substr(start));
    return result;
}

std::string_view trimmedOfBlanks(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank character exists at this point, so the backward search cannot fail. For "  ab "
    // first is 2 and the last is 3, which gives a length of 2.
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool statusTextReportsBridgeRegistered(std::string_view output) {
    for (const auto line : lines(output)) {
        // The whole trimmed line must match, including the two spaces after OK; a line with more
        // text behind it does not count.
        if (trimmedOfBlanks(line) == "OK  Register bridge") {
            return true;
        }
    }
    return false;
}

} // namespace quorvel
