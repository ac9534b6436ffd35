#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Net/HTTPClient.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

// An upstream send waiting for its reply head, which a client's
// cancellation may abandon: the exchange is cut as soon as it exists, or at
// once when it does already, which wakes the send waiting for it.
class MCPHTTPPendingSend {
public:
    // The exchange the send started; cut at once after a cancellation.
    void attach(const std::shared_ptr<platform::net::HTTPClientExchange>& exchange);
    void cancel();
    bool cancelled();

private:
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<platform::net::HTTPClientExchange> exchange_;
};

// The one start of a session's upstream session, which later requests wait
// for.
struct MCPHTTPUpstreamStart {
    bool done = false;
    std::exception_ptr failure;
};

// One client session; every field but the constant ones is read and written
// under the table's lock.
struct MCPHTTPRouterSession {
    using SteadyTime = std::chrono::steady_clock::time_point;

    std::string id;
    MCPHTTPPrincipal principal;
    MCPServerSnapshot server;
    std::string version;
    std::string upstreamVersion;
    std::shared_ptr<MCPHTTPUpstreamConnection> connection = std::make_shared<MCPHTTPUpstreamConnection>();
    std::optional<std::string> upstreamID;
    std::shared_ptr<MCPHTTPUpstreamStart> initialization;
    std::optional<MCPHTTPGrantSummary> grant;
    SteadyTime lastUsed;
    std::size_t requests = 0;
    std::size_t emittedBytes = 0;
    std::set<std::string> inFlight;
    std::set<std::string> cancelled;
    std::map<std::string, std::shared_ptr<platform::net::HTTPClientExchange>> requestTasks;
    std::map<std::string, std::shared_ptr<MCPHTTPPendingSend>> pendingRequests;
    std::map<platform::Uuid, std::shared_ptr<platform::net::HTTPClientExchange>> streams;
    // When the grant expires and the session with it.
    std::optional<SteadyTime> lifetime;
    bool closed = false;
};

// The proxy router's sessions under the one lock every part of the router
// takes, which is never held across an authority call, an activity record
// or an upstream exchange, with the table's own thread: it sends the
// revocations of closed sessions and closes sessions whose grant has
// expired.
struct MCPHTTPRouterSessionTable {
    using Session = std::shared_ptr<MCPHTTPRouterSession>;
    using SteadyTime = MCPHTTPRouterSession::SteadyTime;
    // Where idle times are measured from; tests move it.
    using Clock = std::function<SteadyTime()>;
    // Revokes a closed session's grant at the authority, on the table's
    // thread; its failures are dropped.
    using GrantRevocation = std::function<void(const platform::Uuid& grantID)>;

    static constexpr auto kIdleLimit = std::chrono::seconds(600);

    MCPHTTPRouterSessionTable(Clock clock, GrantRevocation revokeGrant);
    MCPHTTPRouterSessionTable(const MCPHTTPRouterSessionTable&) = delete;
    MCPHTTPRouterSessionTable& operator=(const MCPHTTPRouterSessionTable&) = delete;

    // Starts the table's thread; shutdown() ends and joins it.
    void start();
    void shutdown();

    std::mutex mutex;
    // Told when an upstream start ends.
    std::condition_variable started;
    // Told when an authority answer a request waits for arrives, and when
    // waiting for one has lost its purpose.
    std::condition_variable answers;
    // Told when a session's end moves, and when work for the table's thread
    // arrives.
    std::condition_variable housekeeping;
    std::map<std::string, Session> sessions;
    bool stopped = false;

    Clock clock;

    bool registered(const Session& session) const;

    // The one way a session ends; the upstream is not told, the authority
    // is (in the background, failures dropped).
    void closeSessionLocked(const Session& session);
    void closeSession(const Session& session);
    void closeSessionsWhere(const std::function<bool(const MCPHTTPRouterSession&)>& matches);
    void expireIdleSessionsLocked();
    // Marks the table stopped and closes every session.
    void stopAll();

    static void releaseRequestLocked(MCPHTTPRouterSession& session, const platform::Uuid& streamID,
                                     const std::optional<std::string>& key);

private:
    void run();

    GrantRevocation revokeGrant_;
    std::deque<std::function<void()>> jobs_;
    bool shuttingDown_ = false;
    std::thread worker_;
};

} // namespace quorvel
