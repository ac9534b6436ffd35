// quorvel-test-bridge --install PREFIX --approval approve|deny|mistype|approve-once|ask|panels
//                     [--terminal PROGRAM] [--pairing confirm|decline]
//                     [--pam-user NAME --pam-service SERVICE]
//
// The bridge of a test build: the bridge role's own runtime, serving the
// install under PREFIX, with the person's part played by its arguments.
// Every approval it asks for is written to standard error as "Approval
// asked for TYPE: PROMPT" and answered as --approval says (approve-once:
// the first is approved, every later one denied; ask: each waits for a
// line "approve" or "deny" on standard input, so a test can hold a request;
// mistype: each is refused as a login password the system did not accept
// at its approval), and a process running PROGRAM counts as the system's
// xterm, so tests can open a terminal that the bridge recognises. With --pairing, every terminal
// pairing request is confirmed or declined as it says, and its code is
// written to standard error as "Pairing code: CODE", where the test reads
// what the person would have seen; without it, no terminal can pair. With
// --approval panels the real approval panels on the display at DISPLAY ask
// instead, for the login password of NAME checked with PAM's SERVICE, and
// pair terminals too; with no display there, nothing can ask and every
// approval is refused, as in the installed bridge. It is built only with
// the tests and never installed; nothing but these arguments changes what
// it answers.

#include "Quorvel/ApprovalHost/ApprovalHost.hpp"
#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "TestSupport/BridgeHost/ScriptedApprover.hpp"
#include "TestSupport/Terminal/PlantedTerminalCodeSigning.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include "KeysteadBridge/Approval/TerminalPairingApproving.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quorvel;

// Approves the first request it is asked about and denies every later one.
class ApproveOnce final : public BridgeApproving {
public:
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        if (approved_.exchange(true)) {
            return RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
        }
        return RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    }

private:
    std::atomic<bool> approved_{false};
};

// Answers each approval with the next line of standard input.
class AskStandardInput final : public BridgeApproving {
public:
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        const std::lock_guard guard(mutex_);
        std::string line;
        if (std::getline(std::cin, line) && line == "approve") {
            return RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
        }
        return RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    }

private:
    std::mutex mutex_;
};

// Says what it is asked, on one line, before the approver answers.
class AnnouncedApprover final : public BridgeApproving {
public:
    explicit AnnouncedApprover(BridgeApproving& answering) : answering_(answering) {}

    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel,
                                     const std::optional<std::string>& field) override {
        std::string line = prompt;
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::cerr << "Approval asked for " << rawValue(command) << ": " << line << std::endl;
        return answering_.approve(prompt, command, itemLabel, field);
    }

    RemoteJITApprovalOutcome approveForBrowser(const std::string& prompt, BridgeRequestType command,
                                               const std::optional<std::string>& itemLabel,
                                               const std::optional<std::string>& field,
                                               const BrowserApprovalAsker& browser) override {
        std::string line = prompt + " (site " + browser.site.value_or("none") + ", extension " +
                           browser.extensionOrigin.value_or("none") + ")";
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::cerr << "Approval asked for " << rawValue(command) << ": " << line << std::endl;
        return answering_.approveForBrowser(prompt, command, itemLabel, field, browser);
    }

private:
    BridgeApproving& answering_;
};

// The person at the pairing panel: reads the code off it and confirms or
// declines as told.
class ScriptedPairingPanel final : public TerminalPairingApproving {
public:
    explicit ScriptedPairingPanel(bool confirms) : confirms_(confirms) {}

    bool approveTerminalPairing(const TerminalPairingApprovalRequest& request) override {
        std::cerr << "Pairing code: " << request.code << std::endl;
        return confirms_;
    }
    void cancelTerminalPairing(const platform::Uuid&) override {}

private:
    bool confirms_;
};

// The person at the real pairing panel: reads the code off it, where the
// test reads it too, and confirms in the panel.
class ReadPairingPanel final : public TerminalPairingApproving {
public:
    explicit ReadPairingPanel(TerminalPairingApproving& panel) : panel_(panel) {}

    bool approveTerminalPairing(const TerminalPairingApprovalRequest& request) override {
        std::cerr << "Pairing code: " << request.code << std::endl;
        return panel_.approveTerminalPairing(request);
    }
    void cancelTerminalPairing(const platform::Uuid& requestID) override {
        panel_.cancelTerminalPairing(requestID);
    }

private:
    TerminalPairingApproving& panel_;
};

int usage() {
    std::cerr << "usage: quorvel-test-bridge --install PREFIX --approval "
                 "approve|deny|mistype|approve-once|ask|panels "
                 "[--terminal PROGRAM] [--pairing confirm|decline] [--pam-user NAME --pam-service SERVICE]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // First: the constructing thread becomes the main thread.
    platform::MainExecutor executor;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::optional<std::filesystem::path> prefix;
    std::optional<std::filesystem::path> terminal;
    std::optional<RemoteJITApprovalOutcome> answer;
    bool approveOnce = false;
    bool ask = false;
    std::optional<ScriptedPairingPanel> pairingPanel;
    bool panels = false;
    ApprovalHost::Confirmation confirmation;
    for (std::size_t index = 0; index + 1 < arguments.size(); index += 2) {
        const auto& name = arguments[index];
        const auto& value = arguments[index + 1];
        if (name == "--install") {
            prefix = std::filesystem::canonical(value);
        } else if (name == "--terminal") {
            terminal = std::filesystem::canonical(value);
        } else if (name == "--approval" && value == "approve") {
            answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
        } else if (name == "--approval" && value == "deny") {
            answer = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
        } else if (name == "--approval" && value == "mistype") {
            // The login password typed into the panel is not the person's.
            answer = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric());
        } else if (name == "--approval" && value == "approve-once") {
            answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
            approveOnce = true;
        } else if (name == "--approval" && value == "ask") {
            answer = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
            ask = true;
        } else if (name == "--approval" && value == "panels") {
            answer = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
            panels = true;
        } else if (name == "--pam-user") {
            confirmation.user = value;
        } else if (name == "--pam-service") {
            confirmation.pamService = value;
        } else if (name == "--pairing" && (value == "confirm" || value == "decline")) {
            pairingPanel.emplace(value == "confirm");
        } else {
            return usage();
        }
    }
    if (arguments.size() % 2 != 0 || !prefix || !answer) {
        return usage();
    }
    testing::ScriptedApprover approver;
    approver.outcome = *answer;
    ApproveOnce once;
    AskStandardInput asking;
    AnnouncedApprover announced(ask           ? static_cast<BridgeApproving&>(asking)
                                : approveOnce ? static_cast<BridgeApproving&>(once)
                                              : approver);
    const platform::CodeSigning installed(*prefix / "share/quorvel/code-identity.json");
    const testing::PlantedTerminalCodeSigning codeSigning(installed, terminal);
    // Panels without a display is the installed bridge's own road: nothing
    // can ask, so every approval is refused at once.
    std::optional<ApprovalHost> approvalHost;
    std::optional<ReadPairingPanel> readPairing;
    if (panels && ApprovalHost::displayAvailable()) {
        approvalHost.emplace(executor, confirmation);
        readPairing.emplace(approvalHost->approver());
    }
    TerminalPairingApproving* pairingApprover = nullptr;
    if (pairingPanel) {
        pairingApprover = &*pairingPanel;
    } else if (readPairing) {
        pairingApprover = &*readPairing;
    }
    try {
        return ProgramRoles::runBridge(executor, "0.0.0-test", nullptr,
                                       {.executablePath = *prefix / "libexec/quorvel/quorvel-headless",
                                        .approver = panels ? nullptr : &announced,
                                        .codeSigning = &codeSigning,
                                        .pairingApprover = pairingApprover,
                                        .approvalHost = approvalHost ? &*approvalHost : nullptr});
    } catch (const std::exception& error) {
        std::cerr << "quorvel-test-bridge stopped: " << error.what() << "\n";
    }
    return 1;
}
