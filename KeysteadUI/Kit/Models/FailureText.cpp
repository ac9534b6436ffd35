/*
 * Chooses the text a screen shows for a failure and sends a developer's wording to the log
 * instead. The overload without a log forwards to the other one with the shared screens' log.
 */
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "Platform/Log/Log.hpp"

namespace quorvel {

namespace {

// Built on first use, and the language makes that initialization thread-safe.
const platform::Log& screensLog() {
    static const platform::Log log("Screens");
    return log;
}

} // namespace

std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 const platform::Log& log, std::string_view action) {
    // The fallback applies when the failure has no typed text.
    return typedFailureText(failure, log, action).value_or(std::string(untyped));
}

std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 std::string_view action) {
    return failureTextForPerson(failure, untyped, screensLog(), action);
}

std::string untypedFailureText(const std::exception& failure, std::string_view action,
                               std::string_view shown) {
    platform::logFailure(screensLog(), action, failure.what());
    return std::string(shown);
}

} // namespace quorvel
