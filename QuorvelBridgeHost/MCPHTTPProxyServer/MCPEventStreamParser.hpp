#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Reads a server-sent-event stream one byte at a time. Lines end at CR, LF
// or CR LF, mixed freely; a byte-order mark is dropped only before the
// first line; an empty line ends an event. Only "data:" lines count.
class MCPEventStreamParser {
public:
    static constexpr std::size_t kMaximumEventBytes = 4 * 1024 * 1024;

    // The event's data (possibly empty) when `byte` ends an event, else
    // nothing. Throws MCPManagementError busy when one event, line ends
    // included, goes over kMaximumEventBytes, and invalidRequest for a line
    // that is not UTF-8.
    std::optional<std::vector<std::uint8_t>> consume(std::uint8_t byte);

private:
    std::string line_;
    std::vector<std::string> lines_;
    std::size_t eventBytes_ = 0;
    bool afterCarriageReturn_ = false;
    bool atStart_ = true;
};

} // namespace quorvel
