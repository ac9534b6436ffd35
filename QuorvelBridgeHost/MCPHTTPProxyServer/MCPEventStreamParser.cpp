/*
 * Turns single bytes into whole events: bytes gather in line_, a finished line moves to lines_,
 * and an empty line joins the data fields and resets the per-event state. The state carries over
 * between calls, so one parser serves one stream, fed in order.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPEventStreamParser.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <string_view>

namespace quorvel {

namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;

} // namespace

std::optional<std::vector<std::uint8_t>> MCPEventStreamParser::consume(std::uint8_t byte) {
    // Counted before any other handling: byte 4194304 of an event is still accepted and the next
    // one throws. When CR LF ends an event, the LF counts towards the following one.
    if (++eventBytes_ > kMaximumEventBytes) {
        throw MCPManagementError(MCPManagementError::Case::busy);
    }
    if (afterCarriageReturn_) {
        afterCarriageReturn_ = false;
        // The CR has already ended the line. Without this skip the LF would end a second, empty
        // line and so close the event after its first field.
        if (byte == kLineFeed) {
            return std::nullopt;
        }
    }
    if (byte != kCarriageReturn && byte != kLineFeed) {
        line_.push_back(static_cast<char>(byte));
        return std::nullopt;
    }
    afterCarriageReturn_ = byte == kCarriageReturn;
    if (atStart_) {
        atStart_ = false;
        if (line_.starts_with("\xEF\xBB\xBF")) {
            line_.erase(0, 3);
        }
    }
    if (!platform::text::isValidUTF8(line_)) {
        throw MCPManagementError(MCPManagementError::Case::invalidRequest);
    }
    std::string text = std::move(line_);
    line_.clear();
    if (!text.empty()) {
        lines_.push_back(std::move(text));
        return std::nullopt;
    }
    std::string data;
    bool first = true;
    for (const std::string& field : lines_) {
        std::string_view value = field;
        if (!value.starts_with("data:")) {
            continue;
        }
        value.remove_prefix(5);
        // Only one space belongs to the field syntax: "data:  a" yields " a".
        if (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        // A flag rather than data.empty(), because the first data line may itself be empty:
        // "data:" followed by "data: b" gives "\nb".
        if (!first) {
            data.push_back('\n');
        }
        data.append(value);
        first = false;
    }
    lines_.clear();
    eventBytes_ = 0;
    // An event without data lines returns an empty vector, which is distinct from the nullopt that
    // means the event goes on.
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

} // namespace quorvel
