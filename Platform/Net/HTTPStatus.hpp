#pragma once

// The HTTP status codes this code answers with or tells apart, by name.
namespace quorvel::platform::net {

enum class HTTPStatus : int {
    ok = 200,
    accepted = 202,
    badRequest = 400,
    unauthorized = 401,
    notFound = 404,
    methodNotAllowed = 405,
    badGateway = 502,
    serviceUnavailable = 503,
};

constexpr int code(HTTPStatus status) noexcept {
    return static_cast<int>(status);
}

// The classes of status a client reacts to as a whole.
constexpr bool isSuccess(int status) noexcept {
    return status >= 200 && status <= 299;
}
constexpr bool isRedirection(int status) noexcept {
    return status >= 300 && status <= 399;
}

} // namespace quorvel::platform::net
