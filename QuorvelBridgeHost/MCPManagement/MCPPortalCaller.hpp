#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The program at the other end of a connection that trades a portal link,
// as the kernel tells of it.
struct MCPPortalCaller {
    // Its executable and process ("/usr/bin/python3 (process 42)"); none
    // when it cannot be named.
    std::optional<std::string> program = std::nullopt;
    // The processes that started it, named the same way, nearest first.
    std::vector<std::string> startedBy = {};
    // Why it gets no session whatever the person would say: a program an
    // agent or `quorvel exec` started, or a browser under remote control.
    std::optional<std::string> refusal = std::nullopt;
    // Its process by identifier and start time: the same program asking
    // again; none when unknown.
    std::optional<std::string> process = std::nullopt;
    // The coding agent among the processes that started it, named as they
    // are; none when none is.
    std::optional<std::string> agent = std::nullopt;
    // Whether the app's own opener started it: the browser the user's
    // desktop opens links in, whoever chose it.
    bool openedByTheApp = false;
};

} // namespace quorvel
