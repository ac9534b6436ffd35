/*
 * Compares and looks up header names without regard to case, gives status codes their reason
 * phrases, and turns NetError values into std::error_code. A lookup runs through the same
 * comparison as a direct call, so both fold case alike. An error travels as its number plus the
 * one shared category, which turns the number back into text when a message is asked for. Nothing
 * here keeps state that changes between calls.
 */
#include "Platform/Net/HTTPMessage.hpp"

#include <algorithm>

namespace quorvel::platform::net {

namespace {

// Folds A to Z only, whatever the locale: 'H' becomes 'h', while digits, '-' and bytes above 127
// pass unchanged.
char lowerASCII(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

class NetErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "quorvel.net"; }
    std::string message(int value) const override {
        switch (static_cast<NetError>(value)) {
        case NetError::malformedMessage:
            return "malformed HTTP message";
        case NetError::messageTooLarge:
            return "HTTP message too large";
        case NetError::connectionClosed:
            return "connection closed";
        case NetError::writeStalled:
            return "write made no progress";
        case NetError::idleTimedOut:
            return "timed out waiting for data";
        case NetError::transferTimedOut:
            return "transfer took too long";
        case NetError::cancelled:
            return "cancelled";
        case NetError::unsupportedAddress:
            return "not a loopback HTTP address";
        case NetError::unsupportedEncoding:
            return "unsupported content encoding";
        }
        // Reached by numbers that match no enumerator, such as 0, since an error_code can carry
        // any int.
        return "network error";
    }
};

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    // The sizes are compared first because std::equal takes its length from `a` alone and would
    // read past the end of a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

std::optional<std::string_view> headerValue(const HTTPHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            // The view points into `headers`, so it lasts only while that list is neither changed
            // nor destroyed. A header present with an empty value gives an empty view, not
            // nullopt.
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::string_view reasonPhrase(int status) noexcept {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Unknown";
    }
}

const std::error_category& netErrorCategory() noexcept {
    // Error categories compare by address, so every code must refer to this single object. It is
    // built on first use, even when threads race.
    static const NetErrorCategory category;
    return category;
}

std::error_code make_error_code(NetError error) noexcept {
    // The enumerators start at 1, so each makes a code that tests true as an error; cancelled, for
    // one, becomes 7.
    return {static_cast<int>(error), netErrorCategory()};
}

} // namespace quorvel::platform::net
