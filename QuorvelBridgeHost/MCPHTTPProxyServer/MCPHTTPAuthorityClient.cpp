/*
 * Puts the proxy's questions to the authority function and applies the answers to sessions in the
 * shared table. Quick questions run on the caller's thread; those that may wait for a person run
 * on a spare thread while the caller sleeps on the table's answers condition. The table's mutex
 * guards the session state and is not held during a call to the authority, so what was checked
 * before a call is checked again after it. admit ties this together: it obtains a lease, compares
 * it with the session and stores its grant.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPAuthorityClient.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterErrorMapping.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPSpareThreads.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalCallerInspection.hpp"

#include "Platform/ProcessInfo/ProcNet.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace quorvel {

using Failure = MCPManagementError::Case;
using Errors = MCPHTTPRouterErrorMapping;

MCPHTTPAuthorityClient::MCPHTTPAuthorityClient(Authority authority, std::function<bool()> accessEnabled,
                                               std::shared_ptr<MCPHTTPRouterSessionTable> table)
    : authority_(std::move(authority)), accessEnabled_(std::move(accessEnabled)), table_(std::move(table)) {}

MCPHTTPAuthorityReply MCPHTTPAuthorityClient::call(const Authority& authority,
                                                   const MCPHTTPAuthorityCommand& command) {
    if (!authority) {
        throw std::logic_error("the MCP proxy has no HTTP authority");
    }
    MCPHTTPAuthorityReply reply = authority(command);
    // A failure reply becomes an exception here, so the other methods handle only successful
    // replies.
    reply.orThrow();
    return reply;
}

MCPHTTPAuthorityReply MCPHTTPAuthorityClient::call(const MCPHTTPAuthorityCommand& command) const {
    return call(authority_, command);
}

// The call goes on by itself and a late answer is dropped: the session
// could not take its grant any more.
MCPHTTPAuthorityReply MCPHTTPAuthorityClient::callWhileOpen(const Session& session,
                                                            const MCPHTTPAuthorityCommand& command,
                                                            const Asker* asker,
                                                            const std::optional<platform::Uuid>& callID) {
    // Shared by the waiting caller and the spare thread, and guarded by the table's mutex. Shared
    // ownership keeps it alive for a late answer after the caller has left.
    struct Answer {
        bool done = false;
        MCPHTTPAuthorityReply reply;
        std::exception_ptr failure;
    };
    auto answer = std::make_shared<Answer>();
    // The command is copied and the client kept alive through self, because this thread may
    // outlast the caller and its references.
    runOnSpareThread([self = shared_from_this(), command, answer] {
        MCPHTTPAuthorityReply reply;
        std::exception_ptr failure;
        try {
            reply = self->call(command);
        } catch (...) {
            // An exception must not leave the spare thread's function; it is carried over and
            // rethrown on the caller's thread.
            failure = std::current_exception();
        }
        // Setting done under the mutex the waiter uses means the notification cannot fall between
        // its check of the condition and its sleep.
        std::lock_guard lock(self->table_->mutex);
        answer->reply = std::move(reply);
        answer->failure = failure;
        answer->done = true;
        self->table_->answers.notify_all();
    });
    MCPHTTPRouterSessionTable& table = *table_;
    if (asker && asker->cancellation) {
        // Registered before this thread locks the table, since the callback takes the same mutex.
        // The weak pointer keeps a lingering cancellation from holding the table alive.
        asker->cancellation->onCancel([weak = std::weak_ptr(table_)] {
            if (const auto held = weak.lock()) {
                std::lock_guard lock(held->mutex);
                held->answers.notify_all();
            }
        });
    }
    // Reads session->cancelled, so it may be called only with the table's mutex held, as the wait
    // condition and the check after it both do.
    const auto gaveUp = [&] {
        return asker && ((asker->cancellation && asker->cancellation->cancelled()) ||
                         session->cancelled.contains(asker->key));
    };
    std::unique_lock lock(table.mutex);
    table.answers.wait(lock, [&] { return answer->done || table.stopped || session->closed || gaveUp(); });
    // An answer that has arrived wins even when the session closed at the same moment; admit then
    // checks the session itself before using it.
    if (!answer->done) {
        const bool abandoned = gaveUp();
        lock.unlock();
        // Sent from another thread, so that giving up does not itself wait for the authority.
        if (callID) {
            // Whatever the person answers now admits nothing, and the
            // question closes.
            runOnSpareThread([self = shared_from_this(), id = *callID] {
                try {
                    (void)self->call(
                        MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::CancelAuthorization{id}});
                } catch (...) {
                    // A bridge that cannot be told closes the question at its
                    // own timeout; the answer still reaches nobody.
                }
            });
        }
        // The caller learns which it was: cancelled when the asker gave up, denied when the proxy
        // stopped or the session closed.
        if (abandoned) {
            Errors::failCancelled();
        }
        Errors::fail(Failure::denied);
    }
    if (answer->failure) {
        std::rethrow_exception(answer->failure);
    }
    return std::move(answer->reply);
}

bool MCPHTTPAuthorityClient::accessEnabled() const {
    try {
        // An empty function counts as access being off.
        return accessEnabled_ && accessEnabled_();
    } catch (...) {
        return false;
    }
}

std::optional<MCPHTTPPrincipal> MCPHTTPAuthorityClient::principal(const std::string& serverID,
                                                                  const std::string& token) const {
    try {
        return call(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Authenticate{serverID, token}})
            .principal;
    } catch (...) {
        return std::nullopt;
    }
}

bool MCPHTTPAuthorityClient::validateGrant(const Session& session, const platform::Uuid& grantID) {
    MCPHTTPRouterSessionTable& table = *table_;
    {
        // The lock covers only this early check and is released before accessEnabled() and the
        // authority call, which may take time.
        std::lock_guard lock(table.mutex);
        if (table.stopped || !table.registered(session)) {
            return false;
        }
    }
    if (!accessEnabled()) {
        return false;
    }
    const MCPHTTPAuthorityReply reply = call(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Validate{
        grantID, session->principal, session->id, session->server.authorizationRevision}});
    std::lock_guard lock(table.mutex);
    // Checked again because the proxy may have stopped or the session closed while the authority
    // was answering; a valid reply alone is not enough.
    return reply.valid && !table.stopped && table.registered(session);
}

bool MCPHTTPAuthorityClient::holdsGrantFor(const Session& session, const std::string& tool) const {
    std::lock_guard lock(table_->mutex);
    // A snapshot only: the grant can run out once the lock is released, so admit still puts the
    // call to the authority.
    return session->grant && session->grant->expiresAt > std::chrono::system_clock::now() &&
           MCPToolPolicyEvaluator::decision(tool, session->server.policy) == MCPToolPolicyDecision::allow;
}

std::optional<MCPHTTPAuthorityCommand::Client>
MCPHTTPAuthorityClient::clientAtTheOtherEnd(std::uint64_t socket, std::string_view token) {
    try {
        // The socket number leads to the process holding it, and the inspection leads from that
        // process to its program. Failing either step, the client stays unnamed.
        const auto pid = platform::procnet::processHoldingSocket("/proc", socket);
        if (!pid) {
            return std::nullopt;
        }
        const platform::ProcessInfo processes;
        const MCPPortalCaller found = MCPPortalCallerInspection::inspect(
            *pid, platform::ProcessInfo::currentProcessID(), ::getuid(), processes,
            [&](platform::ProcessID each) {
                return MCPPortalCallerInspection::realUser(processes.procRoot(), each);
            });
        if (!found.program) {
            return std::nullopt;
        }
        MCPHTTPAuthorityCommand::Client client{*pid, *found.program, found.startedBy, found.agent,
                                               std::nullopt};
        std::string command;
        for (const std::string& argument : processes.arguments(*pid).arguments) {
            command += (command.empty() ? "" : " ") + argument;
        }
        // An empty token would match at every position, and the loop would go on inserting masks
        // without end.
        if (!token.empty()) {
            for (std::size_t at = command.find(token); at != std::string::npos;
                 at = command.find(token, at + 3)) {
                command.replace(at, token.size(), "•••");
            }
        }
        if (!command.empty()) {
            client.command = std::move(command);
        }
        return client;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

MCPHTTPLease MCPHTTPAuthorityClient::admit(const Session& session, const std::string& tool, bool existingOnly,
                                           const Asker* asker) {
    const MCPHTTPAuthorityCommand::ToolCall toolCall{session->principal, session->id,
                                                     session->server.authorizationRevision, tool};
    const MCPHTTPAuthorityCommand existing{MCPHTTPAuthorityCommand::AuthorizeExisting{toolCall}};
    std::optional<MCPHTTPAuthorityReply> answered;
    // Asking under an existing grant never waits for a person, so it needs
    // no thread of its own: nearly every call of a tool the policy allows
    // runs under the grant its session holds, and is spared the two thread
    // hand-offs. Without that grant any more, the call asks as the first
    // one did, and may wait.
    if (!existingOnly && holdsGrantFor(session, tool)) {
        try {
            answered = call(existing);
        } catch (const MCPManagementError& error) {
            // Only a denial leads on to asking anew, with answered still empty. Any other failure
            // ends the call here.
            if (error.kind() != Failure::denied) {
                throw;
            }
        }
    }
    if (!answered && existingOnly) {
        // No asker is passed, so this wait ends only with an answer, the proxy's stop or the
        // session's closing; a denial goes straight to the caller.
        answered = callWhileOpen(session, existing);
    } else if (!answered) {
        // The call that may ask a person names the client it asks for.
        MCPHTTPAuthorityCommand::Authorize asking{toolCall};
        // The ID lets callWhileOpen name this very question when it has to be closed.
        asking.callID = platform::Uuid::random();
        if (asker && asker->peerSocket) {
            asking.client = clientAtTheOtherEnd(*asker->peerSocket, asker->token);
        }
        answered = callWhileOpen(session, MCPHTTPAuthorityCommand{asking}, asker, asking.callID);
    }
    const MCPHTTPAuthorityReply& reply = *answered;
    MCPHTTPRouterSessionTable& table = *table_;
    std::lock_guard lock(table.mutex);
    // The session may have closed during the wait, and the lease must match its principal, ID and
    // policy revision. Checking and storing the grant happen under one lock, so the session cannot
    // be removed from the table in between.
    if (!reply.lease || table.stopped || !table.registered(session) ||
        reply.lease->grant.principal != session->principal || reply.lease->grant.sessionID != session->id ||
        reply.lease->grant.revision != session->server.authorizationRevision) {
        Errors::fail(Failure::denied);
    }
    // Nearly every call is admitted under the grant the session has
    // already, whose expiry the table's thread waits for: only another
    // grant or expiry moves the session's end and wakes it.
    const bool sameEnd = session->grant && session->lifetime && session->grant->id == reply.lease->grant.id &&
                         session->grant->expiresAt == reply.lease->grant.expiresAt;
    session->grant = reply.lease->grant;
    if (!sameEnd) {
        // The grant expires by the wall clock while the session ends by the steady clock, so the
        // time left is carried over: a grant expiring at 12:10, admitted at 12:00, ends the
        // session ten steady minutes from now. An expiry already past gives zero, not a negative
        // span.
        const auto remaining = std::max(std::chrono::system_clock::duration::zero(),
                                        reply.lease->grant.expiresAt - std::chrono::system_clock::now());
        session->lifetime = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(remaining);
        table.housekeeping.notify_all();
    }
    return *reply.lease;
}

} // namespace quorvel
