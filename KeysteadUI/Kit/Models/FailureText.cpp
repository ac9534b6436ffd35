#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Result/LocalizedError.hpp"

namespace quorvel {

namespace {

const platform::Log& screensLog() {
    static const platform::Log log("Screens");
    return log;
}

void logFailure(const platform::Log& log, std::string_view action, std::string_view detail) {
    log.error(std::string(action) + " failed: " + std::string(detail));
}

} // namespace

std::optional<std::string> typedFailureText(const std::exception_ptr& failure, const platform::Log& log,
                                            std::string_view action) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::LocalizedError& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        logFailure(log, action, error.what());
    } catch (...) {
        logFailure(log, action, "a failure of no known type");
    }
    return std::nullopt;
}

std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 const platform::Log& log, std::string_view action) {
    return typedFailureText(failure, log, action).value_or(std::string(untyped));
}

std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 std::string_view action) {
    return failureTextForPerson(failure, untyped, screensLog(), action);
}

std::string untypedFailureText(const std::exception& failure, std::string_view action,
                               std::string_view shown) {
    logFailure(screensLog(), action, failure.what());
    return std::string(shown);
}

} // namespace quorvel
