/*
 * Keeps the client sessions and ends them, whether by request, by idleness, by an expired grant or
 * by a full stop. Every ending goes through closeSessionLocked, which unlists the session, cancels
 * its exchanges and queues the grant's revocation for the worker thread. The worker runs queued
 * jobs first, then closes expired sessions, then sleeps until the next expiry or a notification.
 * Methods ending in Locked need the table's mutex held by the caller.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterSessionTable.hpp"

#include <utility>

namespace quorvel {

using platform::net::HTTPClientExchange;

void MCPHTTPPendingSend::attach(const std::shared_ptr<HTTPClientExchange>& exchange) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            exchange_ = exchange;
            return;
        }
    }
    // Reached only after a cancellation; the lock is already released, so the exchange is cut
    // without holding it.
    exchange->cancel();
}

void MCPHTTPPendingSend::cancel() {
    std::shared_ptr<HTTPClientExchange> exchange;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        // Moved out under the lock, so the exchange is cut once and no longer held here.
        exchange = std::move(exchange_);
    }
    if (exchange) {
        exchange->cancel();
    }
}

bool MCPHTTPPendingSend::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

MCPHTTPRouterSessionTable::MCPHTTPRouterSessionTable(Clock clock, GrantRevocation revokeGrant)
    : clock(std::move(clock)), revokeGrant_(std::move(revokeGrant)) {}

void MCPHTTPRouterSessionTable::start() {
    worker_ = std::thread([this] { run(); });
}

void MCPHTTPRouterSessionTable::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // Jobs call the authority, so they run unlocked; the queue may change meanwhile, hence
            // the fresh pass afterwards.
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Background work reports to nobody.
            }
            lock.lock();
            continue;
        }
        // Checked only once the queue is empty, so revocations queued before shutdown still run.
        if (shuttingDown_) {
            return;
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        std::optional<SteadyTime> next;
        // Gathered first, because closing erases from the map being walked.
        std::vector<Session> expired;
        for (const auto& [id, session] : sessions) {
            if (!session->lifetime) {
                continue;
            }
            if (*session->lifetime <= now) {
                expired.push_back(session);
            } else if (!next || *session->lifetime < *next) {
                next = session->lifetime;
            }
        }
        for (const Session& session : expired) {
            closeSessionLocked(session);
        }
        // Closing may have queued revocations, and its notification cannot wake this thread, which
        // is not waiting yet. Another pass picks them up.
        if (!expired.empty()) {
            continue;
        }
        if (next) {
            housekeeping.wait_until(lock, *next);
        } else {
            housekeeping.wait(lock);
        }
    }
}

void MCPHTTPRouterSessionTable::shutdown() {
    {
        std::lock_guard lock(mutex);
        shuttingDown_ = true;
        housekeeping.notify_all();
    }
    // Joined without the lock, which the worker needs in order to finish.
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool MCPHTTPRouterSessionTable::registered(const Session& session) const {
    const auto found = sessions.find(session->id);
    // The pointer is compared too, so a different session under the same id does not count.
    return found != sessions.end() && found->second == session;
}

// Repeated calls do nothing, so a grant is queued for revocation once. `session` must not refer to
// the map's own element, which the erase destroys while it is still in use here.
void MCPHTTPRouterSessionTable::closeSessionLocked(const Session& session) {
    if (session->closed) {
        return;
    }
    session->closed = true;
    if (registered(session)) {
        sessions.erase(session->id);
    }
    session->lifetime.reset();
    for (const auto& [id, exchange] : session->streams) {
        exchange->cancel();
    }
    session->connection->invalidate();
    for (const auto& [key, pending] : session->pendingRequests) {
        pending->cancel();
    }
    if (session->grant) {
        jobs_.push_back([this, grantID = session->grant->id] { revokeGrant_(grantID); });
    }
    housekeeping.notify_all();
    started.notify_all();
    answers.notify_all();
}

void MCPHTTPRouterSessionTable::closeSession(const Session& session) {
    std::lock_guard lock(mutex);
    closeSessionLocked(session);
}

void MCPHTTPRouterSessionTable::closeSessionsWhere(
    const std::function<bool(const MCPHTTPRouterSession&)>& matches) {
    std::lock_guard lock(mutex);
    std::vector<Session> affected;
    for (const auto& [id, session] : sessions) {
        // Runs under the table's lock, so `matches` must not call anything that takes it again.
        if (matches(*session)) {
            affected.push_back(session);
        }
    }
    for (const Session& session : affected) {
        closeSessionLocked(session);
    }
}

void MCPHTTPRouterSessionTable::expireIdleSessionsLocked() {
    const SteadyTime limit = clock() - kIdleLimit;
    std::vector<Session> idle;
    for (const auto& [id, session] : sessions) {
        // With the clock at 1000 s the limit is 400 s: a session last used at 399 s closes, one at
        // exactly 400 s stays.
        if (session->lastUsed < limit) {
            idle.push_back(session);
        }
    }
    for (const Session& session : idle) {
        closeSessionLocked(session);
    }
}

void MCPHTTPRouterSessionTable::stopAll() {
    std::lock_guard lock(mutex);
    stopped = true;
    // Wakes waiting requests even when no session is open to do so by closing.
    answers.notify_all();
    std::vector<Session> open;
    for (const auto& [id, session] : sessions) {
        open.push_back(session);
    }
    for (const Session& session : open) {
        closeSessionLocked(session);
    }
}

void MCPHTTPRouterSessionTable::releaseRequestLocked(MCPHTTPRouterSession& session,
                                                     const platform::Uuid& streamID,
                                                     const std::optional<std::string>& key) {
    session.streams.erase(streamID);
    // Without a key only the stream is dropped.
    if (key) {
        session.inFlight.erase(*key);
        session.requestTasks.erase(*key);
        session.cancelled.erase(*key);
    }
}

} // namespace quorvel
