#pragma once

#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace quorvel {

// The SSH agent's socket server. It adopts the socket the service manager
// passed under the activation name, or binds its own path (folder 0700,
// socket 0600) when it was started without one; a socket another process
// still answers at is left to it.
//
// Only processes of this user are served. Each connection gets a thread of
// its own that reads length-prefixed frames (at most sshAgentMaxFrameLength
// bytes) and answers each in turn; a frame whose length cannot be trusted
// ends the connection. This agent holds no keys yet: it lists none and
// refuses every other request.
class SSHAgentListener {
public:
    static constexpr std::size_t maximumConnections = 64;
    // A connection that sends nothing for this long is closed.
    static constexpr std::chrono::seconds idleTimeout{300};

    enum class State { stopped, listening, idle };

    explicit SSHAgentListener(std::filesystem::path socketPath);
    // Stops.
    ~SSHAgentListener();
    SSHAgentListener(const SSHAgentListener&) = delete;
    SSHAgentListener& operator=(const SSHAgentListener&) = delete;

    // Nothing when already started.
    std::error_code start(std::string_view activationName);
    // Closes the socket (removing the file it bound), ends every connection
    // and returns once their threads are done.
    void stop();

    State state() const;
    const std::filesystem::path& socketPath() const noexcept { return socketPath_; }
    bool isSocketAdopted() const;

    // The answer to one request.
    static SSHAgentResponse respond(const SSHAgentMessage& message);

private:
    void acceptLoop();
    void serve(int fd);

    std::filesystem::path socketPath_;
    mutable std::mutex mutex_;
    std::condition_variable connectionsChanged_;
    State state_ = State::stopped;
    bool adopted_ = false;
    bool boundFile_ = false;
    int listenFD_ = -1;
    // Written to end the accept loop and every connection.
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::size_t connections_ = 0;
    std::thread acceptThread_;
};

} // namespace quorvel
