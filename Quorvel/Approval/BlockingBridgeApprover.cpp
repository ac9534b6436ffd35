/*
 * Blocks a request thread until the main thread has answered its question. The public calls gather
 * the arguments and a description of the asker on the calling thread, and then wait posts the
 * question to the executor and polls for the answer. One shared cancellation object links both
 * sides: when the asker is gone, wait cancels it and the approver ends the prompt. The asker has
 * to be read before the hop to the main thread, because the watch looks at the connection being
 * handled on the current thread.
 */
#include "Quorvel/Approval/BlockingBridgeApprover.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <signal.h>

namespace quorvel {

BlockingBridgeApprover::BlockingBridgeApprover(platform::MainExecutor& executor,
                                               DefaultBridgeApprover& approver, AskerWatch watch)
    : executor_(executor), approver_(approver), watch_(std::move(watch)) {}

template <class Result>
Result
BlockingBridgeApprover::wait(const AskerGone& gone,
                             std::function<void(ApprovalCancellationRef, std::function<void(Result)>)> start,
                             Result otherwise) {
    // Both threads hold this object: the waiting thread cancels it, and the approver watches it to
    // end the prompt.
    auto asking = std::make_shared<ApprovalCancellation>();
    // Shared, because this function can return after the grace while the question is still queued
    // or on screen; a late answer then still finds its promise.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    // The executor's own thread must not call wait, since it would block here and never reach the
    // task it has just posted.
    executor_.post([start = std::move(start), asking, promise] {
        start(asking, [promise](Result result) { promise->set_value(std::move(result)); });
    });
    // A cancelled question is normally answered at once by the main thread;
    // one that stopped serving (the bridge is ending) never answers, and its
    // asker is denied after a grace instead of holding its thread forever.
    constexpr auto cancellationGrace = std::chrono::seconds(5);
    std::optional<std::chrono::steady_clock::time_point> cancelledAt;
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // The check runs on the waiting thread about every 100 ms and stops once the question is
        // cancelled. An empty gone means the loop waits for the answer however long it takes.
        if (gone && !asking->isCancelled() && gone()) {
            platform::Log("Approvals").notice("The client that asked has gone; its approval ends");
            asking->cancel();
        }
        if (asking->isCancelled()) {
            const auto now = std::chrono::steady_clock::now();
            // The pass that cancels also starts the clock, and later passes compare against it.
            // With an asker lost at 0.3 s and no answer, the fallback is returned shortly after
            // 5.3 s.
            if (!cancelledAt) {
                cancelledAt = now;
            } else if (now - *cancelledAt > cancellationGrace) {
                return otherwise;
            }
        }
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The main thread ended before answering.
        return otherwise;
    }
}

namespace {

// No callback, descriptors or remote requests are set here, so these questions never enter the
// phone race and have no peer to ask.
DefaultBridgeApprover::Arguments itemArguments(const std::string& prompt, BridgeRequestType command,
                                               const std::optional<std::string>& itemLabel,
                                               const std::optional<std::string>& field) {
    DefaultBridgeApprover::Arguments arguments;
    arguments.prompt = prompt;
    arguments.command = command;
    arguments.itemLabel = itemLabel;
    arguments.field = field;
    return arguments;
}

} // namespace

RemoteJITApprovalOutcome BlockingBridgeApprover::approve(const std::string& prompt, BridgeRequestType command,
                                                         const std::optional<std::string>& itemLabel,
                                                         const std::optional<std::string>& field) {
    return decide(itemArguments(prompt, command, itemLabel, field));
}

RemoteJITApprovalOutcome BlockingBridgeApprover::approveForBrowser(
    const std::string& prompt, BridgeRequestType command, const std::optional<std::string>& itemLabel,
    const std::optional<std::string>& field, const BrowserApprovalAsker& browser) {
    auto arguments = itemArguments(prompt, command, itemLabel, field);
    // A set browser makes approveLocally build the panel from the page and extension instead of
    // from the command.
    arguments.browser = browser;
    return decide(std::move(arguments));
}

RemoteJITApprovalOutcome BlockingBridgeApprover::approveAgentJITDescriptor(
    const std::string& prompt, BridgeRequestType command, const std::optional<std::string>& detail,
    const std::vector<AgentJITApprovalDescriptor>& descriptors,
    const std::vector<RemoteJITApprovalRequest>& remoteRequests, const InjectedValues& handedOut) {
    DefaultBridgeApprover::Arguments arguments;
    arguments.prompt = prompt;
    arguments.command = command;
    // The detail travels in the item label. Remote requests, together with the preflight command,
    // are what send this question into the race with the paired phone.
    arguments.itemLabel = detail;
    arguments.descriptors = descriptors;
    arguments.remoteRequests = remoteRequests;
    return decide(std::move(arguments), handedOut);
}

RemoteJITApprovalOutcome
BlockingBridgeApprover::approveForRelayedClient(const std::string& prompt, BridgeRequestType command,
                                                const std::optional<std::string>& itemLabel,
                                                const RelayedApprovalClient& client) {
    // who starts out describing the relaying program, whose connection this thread is handling.
    auto who = asker();
    // A client without rows leaves the relaying program's own description in place, so the panel
    // does not lose its asker.
    if (!client.rows.empty()) {
        who.details.clear();
        for (const auto& [label, value] : client.rows) {
            who.details.push_back({label, value});
        }
    }
    if (client.gone) {
        // The relay's check is moved into the new function before who.gone is overwritten. It may
        // be empty, hence the test before the call. With the relay alive and the client gone, the
        // result is true and the question ends.
        who.gone = [relay = std::move(who.gone), gone = client.gone] { return (relay && relay()) || gone(); };
    }
    return decide(itemArguments(prompt, command, itemLabel, std::nullopt), std::move(who), {});
}

RemoteJITApprovalOutcome BlockingBridgeApprover::decide(DefaultBridgeApprover::Arguments arguments,
                                                        const InjectedValues& handedOut) {
    return decide(std::move(arguments), asker(), handedOut);
}

RemoteJITApprovalOutcome BlockingBridgeApprover::decide(DefaultBridgeApprover::Arguments arguments, Asker who,
                                                        const InjectedValues& handedOut) {
    // The panel shows the asker's command line and its log line keeps it:
    // an agent may have put there a value it is about to be handed.
    for (BridgeApprovalDetail& detail : who.details) {
        // Masking changes the rows in place and must come before they are moved into the
        // arguments, from which the panel is built.
        handedOut.mask(detail.value);
    }
    arguments.requester = std::move(who.details);
    // The lambda takes the approver rather than this, as the task may run after wait has given up.
    // The approver must still exist when the executor gets to it.
    auto& approver = approver_;
    return wait<RemoteJITApprovalOutcome>(
        who.gone,
        [&approver, arguments = std::move(arguments)](ApprovalCancellationRef asking, auto done) {
            approver.approve(arguments, std::move(asking), std::move(done));
        },
        RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel()));
}

// Only the asker's gone check is used here; its description is not passed on. Without an answer
// the pairing counts as refused.
bool BlockingBridgeApprover::approveTerminalPairing(const TerminalPairingApprovalRequest& request) {
    auto& approver = approver_;
    return wait<bool>(
        asker().gone,
        [&approver, request](ApprovalCancellationRef asking, auto done) {
            approver.approveTerminalPairing(request, std::move(asking), std::move(done));
        },
        false);
}

// Posts and returns at once, so the panel may still be open when the caller goes on.
void BlockingBridgeApprover::cancelTerminalPairing(const platform::Uuid& requestID) {
    auto& approver = approver_;
    executor_.post([&approver, requestID] { approver.cancelTerminalPairing(requestID); });
}

// Without a watch the asker is empty: no rows on the panel, and nothing that ends the wait early.
BlockingBridgeApprover::Asker BlockingBridgeApprover::asker() const {
    return watch_ ? watch_() : Asker{};
}

BlockingBridgeApprover::AskerWatch BlockingBridgeApprover::currentConnectionWatch() {
    return []() -> Asker {
        const auto connection = platform::XPCConnection::current();
        if (!connection) {
            return {};
        }
        const auto peer = connection->peer();
        // An unknown peer becomes 0, for which describeProcess returns no rows and the process
        // check below is skipped.
        const platform::ProcessID pid = peer ? peer->pid : 0;
        // A weak reference keeps the pending question from prolonging the connection's life; an
        // expired one counts as gone.
        std::weak_ptr<platform::XPCConnection> weak = connection;
        return {[weak, pid] {
                    const auto alive = weak.lock();
                    if (!alive || alive->isInvalidated()) {
                        return true;
                    }
                    // Signal 0 delivers nothing and only tests whether the process exists. Other
                    // errors, such as EPERM for another user's process, still mean it is there.
                    // Pid 0 would address the caller's own process group, so it is excluded.
                    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
                },
                describeProcess(pid)};
    };
}

std::vector<BridgeApprovalDetail> BlockingBridgeApprover::describeProcess(std::int32_t pid) {
    std::vector<BridgeApprovalDetail> rows;
    if (pid <= 0) {
        return rows;
    }
    const platform::ProcessInfo processes;
    // Tries the executable path, then the first argument, then the bare number, so every link in
    // the tree has some name.
    const auto name = [&](platform::ProcessID process) {
        if (const auto path = processes.executablePath(process)) {
            return promptSafeText(std::filesystem::path(*path).filename().string());
        }
        // A set-group-ID program (the installed tool) is not dumpable, so its
        // executable link stays closed to its own user; its argument record
        // is still readable and names it well enough for a person.
        const auto arguments = processes.arguments(process).arguments;
        if (!arguments.empty() && !arguments.front().empty()) {
            return promptSafeText(std::filesystem::path(arguments.front()).filename().string());
        }
        return promptSafeText("pid " + std::to_string(process));
    };
    const auto terminal = processes.controllingTerminal(pid);
    if (terminal) {
        // Both forms end up alike: pts/3 becomes /dev/pts/3, and /dev/pts/3 stays as it is.
        rows.push_back(
            {"Terminal", promptSafeText(terminal->starts_with("/dev/") ? *terminal : "/dev/" + *terminal)});
    }
    // From the program that holds the terminal (the terminal application)
    // down to the asker; without a terminal, the eight nearest links below
    // the service manager.
    std::vector<std::string> chain;
    for (std::optional<platform::ProcessID> process = pid; process && *process > 1 && chain.size() < 8;
         process = processes.parentProcessID(*process)) {
        chain.push_back(name(*process));
        // The first ancestor not on the asker's terminal is added before the loop stops. For a
        // tool and its shell on pts/3 under a terminal application, the chain holds all three and
        // nothing above them.
        if (terminal && *process != pid && processes.controllingTerminal(*process) != terminal) {
            break;
        }
    }
    std::string tree;
    // The chain was collected from the asker upwards, so it is read backwards to put the oldest
    // ancestor first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        tree += (tree.empty() ? "" : " › ") + *it;
    }
    if (!tree.empty()) {
        rows.push_back({"Process tree", tree});
    }
    std::string command;
    // Arguments are joined with plain spaces and no quoting, so "a b" as one argument looks like
    // two. The text is for reading, not for running again.
    for (const auto& argument : processes.arguments(pid).arguments) {
        command += (command.empty() ? "" : " ") + argument;
    }
    if (!command.empty()) {
        rows.push_back({"Command", promptSafeText(command)});
    }
    return rows;
}

} // namespace quorvel
