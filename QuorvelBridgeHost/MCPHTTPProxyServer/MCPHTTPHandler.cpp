#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPHandler.hpp"

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPSpareThreads.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace quorvel {

using platform::net::HTTPServerConnection;
using platform::net::NetError;

void MCPHTTPRequestTasks::start(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    runOnSpareThread([self = shared_from_this(), work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
            // The task reports to nobody; its connection is closed by now.
        }
        // What the task held (its connection above all) goes before the task
        // counts as ended, so nothing of it outlives the event loops.
        work = nullptr;
        std::lock_guard lock(self->mutex_);
        if (--self->running_ == 0) {
            self->idle_.notify_all();
        }
    });
}

void MCPHTTPRequestTasks::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
}

MCPHTTPHandler::MCPHTTPHandler(std::shared_ptr<MCPHTTPRouting> router,
                               std::weak_ptr<platform::net::HTTPServerConnection> connection,
                               std::shared_ptr<MCPHTTPRequestTasks> tasks)
    : router_(std::move(router)), connection_(std::move(connection)), tasks_(std::move(tasks)) {}

void MCPHTTPHandler::closeConnection() {
    if (auto connection = connection_.lock()) {
        connection->close();
    }
}

void MCPHTTPHandler::requestHead(platform::net::HTTPRequestHead head) {
    if (processing_ || head_ || discarding_) {
        closeConnection();
        return;
    }
    head_ = std::move(head);
    body_.clear();
}

void MCPHTTPHandler::requestBody(std::span<const std::uint8_t> bytes) {
    if (discarding_ || !head_) {
        return;
    }
    if (body_.size() + bytes.size() > kMCPHTTPMaximumBodyBytes) {
        discarding_ = true;
        head_.reset();
        body_ = {};
        closeConnection();
        return;
    }
    body_.insert(body_.end(), bytes.begin(), bytes.end());
}

void MCPHTTPHandler::requestEnd() {
    if (!head_ || discarding_) {
        return;
    }
    auto connection = connection_.lock();
    if (!connection) {
        return;
    }
    MCPHTTPRequest request{std::move(head_->method), std::move(head_->target), std::move(head_->headers),
                           std::move(body_), connection->peerSocketInode()};
    head_.reset();
    body_ = {};
    processing_ = true;
    work_ = std::make_shared<MCPHTTPCancellation>();
    tasks_->start(
        [router = router_, request = std::move(request), connection, cancellation = work_]() mutable {
            writeResponse(router, std::move(request), connection, cancellation);
        });
}

void MCPHTTPHandler::inactive() {
    if (work_) {
        work_->cancel();
    }
}

namespace {

// The router's one answer. The router nearly always answers on the thread
// that asked, and a promise (with the once flag beside it) cost that
// thread futex calls although it never waited; this costs none then.
struct RouterAnswer {
    // Held by every copy of the reply callback: when the last goes without
    // an answer, the router broke its promise.
    struct Keeper {
        explicit Keeper(std::shared_ptr<RouterAnswer> answer) : answer(std::move(answer)) {}
        ~Keeper() { answer->abandon(); }
        Keeper(const Keeper&) = delete;
        Keeper& operator=(const Keeper&) = delete;
        std::shared_ptr<RouterAnswer> answer;
    };

    void give(MCPHTTPResponse reply) {
        {
            std::lock_guard lock(mutex);
            if (response || abandoned) {
                return;
            }
            response = std::move(reply);
        }
        ready.notify_all();
    }

    void abandon() {
        {
            std::lock_guard lock(mutex);
            abandoned = true;
        }
        ready.notify_all();
    }

    // The answer, or none when the router broke its promise.
    std::optional<MCPHTTPResponse> take() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return response || abandoned; });
        return std::move(response);
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::optional<MCPHTTPResponse> response;
    bool abandoned = false;
};

// Waits for one write; throws when it failed.
template <class Write>
void awaitWrite(Write&& write) {
    auto written = std::make_shared<std::promise<std::error_code>>();
    auto result = written->get_future();
    write([written](std::error_code error) { written->set_value(error); });
    if (const std::error_code error = result.get()) {
        throw std::system_error(error);
    }
}

template <class Action>
void runQuietly(const Action& action) {
    try {
        action();
    } catch (...) {
        // Cleanup actions cannot fail; one that does changes nothing here.
    }
}

} // namespace

void MCPHTTPHandler::writeResponse(const std::shared_ptr<MCPHTTPRouting>& router, MCPHTTPRequest request,
                                   const std::shared_ptr<HTTPServerConnection>& channel,
                                   const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
    const auto answer = std::make_shared<RouterAnswer>();
    const auto closeChannel = [&channel] {
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        channel->close([closed] { closed->set_value(); });
        done.wait();
    };
    MCPHTTPResponse response;
    std::optional<MCPHTTPResponse> answered;
    try {
        router->handle(std::move(request), cancellation,
                       [keeper = std::make_shared<RouterAnswer::Keeper>(answer)](MCPHTTPResponse reply) {
                           keeper->answer->give(std::move(reply));
                       });
        answered = answer->take();
    } catch (...) {
    }
    if (!answered) {
        // A router that breaks its promise leaves nothing to answer with.
        closeChannel();
        return;
    }
    response = std::move(*answered);

    platform::net::HTTPResponseHead head{response.status, response.headers};
    head.headers.emplace_back("Cache-Control", "no-store");
    head.headers.emplace_back("Connection", "close");
    if (response.stream) {
        head.headers.emplace_back("Transfer-Encoding", "chunked");
    } else {
        head.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    }

    MCPHTTPCompletionAction completion;
    bool delivered = false;
    // The head is not waited for: the connection writes in order, and a
    // failed write closes it and fails every part after it, so the end's
    // completion tells for the head too; waiting cost the answer a round
    // trip through the event loop. Nor does it wait for the first chunk:
    // sent at once, it is read by the client while the relay still checks
    // the first message, and held back to go with that message it made the
    // answer slower.
    // The chunk last handed to the connection, while it may still be on its
    // way (see the stream below).
    std::future<std::error_code> previous;
    const auto awaitPrevious = [&previous] {
        if (previous.valid()) {
            if (const std::error_code error = previous.get()) {
                throw std::system_error(error);
            }
        }
    };
    try {
        channel->writeHead(std::move(head), [](std::error_code) {});
        if (response.stream) {
            // One chunk may be on its way while the producer prepares the
            // next: a send waits for the chunk before it, so at most two are
            // ever held, and a failed write fails the send after it (or the
            // end) instead of costing every message a round trip through
            // the event loop.
            const MCPHTTPSend send = [&](std::span<const std::uint8_t> chunk) {
                if (cancellation->cancelled()) {
                    throw std::system_error(NetError::cancelled);
                }
                awaitPrevious();
                auto written = std::make_shared<std::promise<std::error_code>>();
                previous = written->get_future();
                channel->writeBody(std::vector<std::uint8_t>(chunk.begin(), chunk.end()),
                                   [written](std::error_code error) { written->set_value(error); });
            };
            completion = response.stream(send);
        } else {
            // Likewise the body: a failure of it fails the end.
            channel->writeBody(std::move(response.body), [](std::error_code) {});
        }
        // Nor is a stream's last chunk waited for before the end goes after
        // it: the end's completion tells for it, and its own is ready by then.
        // Once the end is out the connection closes from its loop, rather
        // than after this thread was woken for the end and handed the close
        // back.
        awaitWrite([&](auto done) {
            channel->writeEnd([done = std::move(done), weak = std::weak_ptr(channel)](std::error_code error) {
                done(error);
                if (auto connection = weak.lock()) {
                    connection->close();
                }
            });
        });
        awaitPrevious();
        delivered = true;
    } catch (...) {
        delivered = false;
        // What the producer sent before it failed still reaches the client
        // before the connection closes.
        if (previous.valid()) {
            previous.wait();
        }
    }
    if (delivered) {
        if (completion) {
            runQuietly(completion);
        }
    } else if (response.onFailure) {
        runQuietly(response.onFailure);
    }

    // Not waited for: the close goes after every part written, holds the
    // connection on its loop until it ran, and waiting for it only cost a
    // wake-up of this thread. A delivered answer's connection is closed by
    // then.
    if (!delivered) {
        channel->close();
    }
}

} // namespace quorvel
