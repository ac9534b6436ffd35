#pragma once

// Private to Platform/Net's sources: it includes the network library.
#include "Platform/Log/Log.hpp"

#include <asio/io_context.hpp>

namespace quorvel::platform::net::detail {

inline const Log& netLog() {
    static const Log log("net");
    return log;
}

// Runs an event loop until it has no more work. A handler that throws is
// logged with a fixed text (what it held may be secret) and the loop goes
// on, so no exception leaves a completion handler.
inline void runLoop(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            netLog().error("an event-loop task failed");
        }
    }
}

} // namespace quorvel::platform::net::detail
