#pragma once

// Private to Platform/Net's sources: it includes the network library.
#include "Platform/Net/HTTPMessage.hpp"

#include <asio/error.hpp>

#include <system_error>

namespace quorvel::platform::net::detail {

// Errors leave this layer in the standard categories, never the network
// library's own.
inline std::error_code portable(const std::error_code& error) {
    if (error.category() == asio::system_category()) {
        return {error.value(), std::system_category()};
    }
    if (error.category() == asio::error::get_misc_category()) {
        return NetError::connectionClosed;
    }
    return error;
}

} // namespace quorvel::platform::net::detail
