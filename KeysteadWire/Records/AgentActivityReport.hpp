#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The body of agentActivity: what the runner of an agent's `quorvel exec`
// saw of the command's tree since its last report, for the bridge to write
// into the activity journals, which only it may write. The runner masks
// every value it injected before a text goes into a report; the bridge
// bounds and redacts the rest as the journals do.
namespace quorvel {

// How the runner saw what it reports.
enum class AgentActivityCapture {
    // Every process through the kernel's process events, or every connect()
    // held for a look at its address.
    traced,
    // The process table and its sockets looked at every few milliseconds:
    // a short process or connection can fall between two looks.
    sampled,
};
std::string_view rawValue(AgentActivityCapture capture) noexcept;
std::optional<AgentActivityCapture> agentActivityCaptureFromRawValue(std::string_view text) noexcept;

struct AgentActivityEvent {
    enum class Kind {
        // A new process below the command.
        spawned,
        // A process started a program.
        executed,
        // A process ended (with its status where it is known).
        exited,
        // A process connected a socket, seen as it asked to.
        connected,
        // A connected socket of a process, found in a look at it.
        socket,
    };
    static std::string_view rawValue(Kind kind) noexcept;
    static std::optional<Kind> kindFromRawValue(std::string_view text) noexcept;

    Kind kind = Kind::spawned;
    platform::Date at{};
    std::int32_t pid = 0;
    // Seconds since 1970 as the process table gives them.
    std::uint64_t startTime = 0;
    // spawned
    std::optional<std::int32_t> parent{};
    // executed
    std::vector<std::string> arguments{};
    std::optional<std::string> workingDirectory{};
    std::optional<std::string> executable{};
    // exited
    std::optional<std::int32_t> status{};
    // connected and socket: the socket's descriptor and what tells it apart
    // from a later one on the same descriptor (the kernel's inode for a
    // socket found in a look, the runner's count for a connect()).
    std::optional<std::int32_t> descriptor{};
    std::optional<std::uint64_t> generation{};
    std::optional<std::string> address{};
    std::optional<std::uint16_t> port{};
    std::optional<bool> datagram{};

    Json toJson() const;
    static AgentActivityEvent fromJson(const Json& value);
    friend bool operator==(const AgentActivityEvent&, const AgentActivityEvent&) = default;
};

struct AgentActivityReport {
    // Most events one report carries: the runner sends more in the next.
    static constexpr std::size_t maximumEvents = 4096;
    static constexpr std::size_t maximumFiles = 1024;
    static constexpr std::size_t maximumArguments = 1024;
    static constexpr std::size_t maximumSurvivors = 4096;
    static constexpr std::string_view invalidMessage = "Invalid agent activity report";

    // The command ended: its status and what of its tree still ran.
    struct Ending {
        platform::Date at{};
        std::optional<std::int32_t> exitStatus{};
        // Process identity keys ("PID:START").
        std::vector<std::string> survivors{};

        Json toJson() const;
        static Ending fromJson(const Json& value);
        friend bool operator==(const Ending&, const Ending&) = default;
    };

    // A file below the working folder that the run changed and that holds
    // an injected value.
    struct File {
        platform::Date at{};
        std::string path{};

        Json toJson() const;
        static File fromJson(const Json& value);
        friend bool operator==(const File&, const File&) = default;
    };

    platform::Uuid runID{};
    // The grants the command runs under, as the preflight gave them.
    std::vector<platform::Uuid> grantIDs{};
    // 0 for the first report of a run, then one more each.
    std::uint64_t sequence = 0;
    AgentActivityCapture processes = AgentActivityCapture::sampled;
    AgentActivityCapture connections = AgentActivityCapture::sampled;
    // A look at the tree missed a process or its sockets.
    bool partial = false;
    platform::Date startedAt{};
    std::int32_t rootPID = 0;
    std::vector<std::string> rootArguments{};
    std::optional<std::string> workingDirectory{};
    std::vector<AgentActivityEvent> events{};
    std::vector<File> files{};
    std::optional<Ending> ending{};

    // Within its limits, with a grant, a root and only events that name a
    // process.
    bool isAcceptable() const;

    Json toJson() const;
    static AgentActivityReport fromJson(const Json& value);
    friend bool operator==(const AgentActivityReport&, const AgentActivityReport&) = default;
};

struct AgentActivityResultPayload {
    bool recorded = false;
    // The journals the report's records could not be written to (the disk
    // was full, or failed), and why, when some could not: the run is then
    // shown incomplete. Absent from the replies of bridges that wrote all.
    std::vector<std::string> unwrittenJournals{};
    std::optional<std::string> writeFailure{};

    Json toJson() const;
    static AgentActivityResultPayload fromJson(const Json& value);
    friend bool operator==(const AgentActivityResultPayload&, const AgentActivityResultPayload&) = default;
};

} // namespace quorvel
