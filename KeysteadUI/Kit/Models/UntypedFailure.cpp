/*
 * Sends the failure's own wording to the log under the Screens name and hands back the caller's
 * text unchanged.
 */
#include "KeysteadUI/Kit/Models/UntypedFailure.hpp"

#include "Platform/Log/Log.hpp"

namespace quorvel {

std::string untypedFailureText(const std::exception& failure, std::string_view action,
                               std::string_view shown) {
    static const platform::Log log("Screens");
    log.error(std::string(action) + " failed: " + failure.what());
    return std::string(shown);
}

} // namespace quorvel
