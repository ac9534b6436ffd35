#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupReadiness.hpp"

#include <vector>

namespace quorvel {

FirstRunSetupStepStatus firstRunCLIStatusText(const FirstRunCLISetupStatusInput& input) {
    if (!input.isCLIAccessEnabled) {
        return {false, "CLI access is disabled. Run Set Up CLI to enable access and repair the command."};
    }
    if (!input.isCLIInstalled) {
        return {false, "The quorvel command is not installed yet."};
    }
    if (input.isCLIStale && !input.isDevelopmentBuild) {
        return {false,
                "The quorvel command points at an older Quorvel app bundle. Run Set Up CLI to update it."};
    }
    if (!input.hasManagedShellIntegration) {
        return {false,
                "CLI is installed, but shell integration needs repair for auto-guarded workspace tabs. Run "
                "Set Up CLI, then open a new terminal."};
    }
    if (input.bridgeStatus == FirstRunBridgeStatus::enabled || input.machineBridgeReachable) {
        return {true,
                "CLI access, the quorvel command, shell integration for auto-guarded workspace tabs, and "
                "bridge are ready."};
    }
    if (input.bridgeStatus == FirstRunBridgeStatus::requiresApproval) {
        return {false, "The bridge is waiting for approval in your desktop's settings."};
    }
    return {false, "The bridge is not registered yet. Run Set Up CLI."};
}

FirstRunDoctorReport firstRunRepairSteps(const FirstRunSetupReadinessInput& input) {
    std::vector<std::string_view> steps;
    if (!input.isInInstalledLocation && input.bridgeStatus != FirstRunBridgeStatus::enabled) {
        steps.push_back("Move Quorvel to its installed location, then reopen it.");
    }
    if (!input.isCLIAccessEnabled) {
        steps.push_back("Enable CLI access.");
    }
    if (!input.isCLIInstalled) {
        steps.push_back("Install the quorvel command.");
    } else if (input.isCLIStale) {
        steps.push_back("Update the quorvel command so it points at this app bundle.");
    }
    if (!input.hasManagedShellIntegration) {
        steps.push_back("Install shell integration, then open a new terminal.");
    }
    if (input.bridgeStatus == FirstRunBridgeStatus::requiresApproval) {
        steps.push_back("Approve Quorvel background items in your desktop's settings.");
    } else if (input.bridgeStatus == FirstRunBridgeStatus::unavailable) {
        steps.push_back("Register the Quorvel bridge.");
    }
    if (input.isSSHAgentEnabled && !input.sshAgentSocketExists) {
        steps.push_back("Quorvel SSH agent socket is not live.");
    }
    if (steps.empty()) {
        return {true, "All setup checks passed. Quorvel is ready."};
    }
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
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t width = 0;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n' || byte == '\r' || byte == 0x0B || byte == 0x0C) {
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
        result.push_back(text.substr(start, at - start));
        at += width;
        start = at;
    }
    result.push_back(text.substr(start));
    return result;
}

std::string_view trimmedOfBlanks(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool statusTextReportsBridgeRegistered(std::string_view output) {
    for (const auto line : lines(output)) {
        if (trimmedOfBlanks(line) == "OK  Register bridge") {
            return true;
        }
    }
    return false;
}

} // namespace quorvel
