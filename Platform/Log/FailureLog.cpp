/*
 * Turns a caught failure into text for the person, or into an error line in the log when it has no
 * such text.
 */
#include "Platform/Log/FailureLog.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Result/LocalizedError.hpp"

namespace quorvel::platform {

void logFailure(const Log& log, std::string_view action, std::string_view detail) {
    log.error(std::string(action) + " failed: " + std::string(detail));
}

std::optional<std::string> typedFailureText(const std::exception_ptr& failure, const Log& log,
                                            std::string_view action) {
    try {
        // Rethrown so the catch clauses can sort it by type; the typed one stands first, so its
        // text is returned and nothing is logged.
        std::rethrow_exception(failure);
    } catch (const LocalizedError& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        logFailure(log, action, error.what());
    } catch (...) {
        logFailure(log, action, "a failure of no known type");
    }
    return std::nullopt;
}

} // namespace quorvel::platform
