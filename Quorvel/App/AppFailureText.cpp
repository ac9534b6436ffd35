/*
 * Sorts a caught failure into text for the screen or words for the log, by rethrowing it and
 * matching its type.
 */
#include "Quorvel/App/AppFailureText.hpp"

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Result/LocalizedError.hpp"

namespace quorvel {

std::optional<std::string> typedFailureText(const std::exception_ptr& failure, const platform::Log& log,
                                            std::string_view action) {
    std::string detail;
    try {
        // The pointer must not be null. The first matching handler wins, so the typed ones stand
        // before std::exception: an error derived from it would otherwise be logged instead of
        // shown.
        std::rethrow_exception(failure);
    } catch (const platform::LocalizedError& error) {
        return error.localizedDescription();
    } catch (const AgentJITGrantBridgeClientError& error) {
        return error.description();
    } catch (const std::exception& error) {
        detail = error.what();
    } catch (...) {
        detail = "a failure of no known type";
    }
    // Only untyped failures get here, since the typed handlers have already returned.
    log.error(std::string(action) + " failed: " + detail);
    return std::nullopt;
}

std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 const platform::Log& log, std::string_view action) {
    return typedFailureText(failure, log, action).value_or(std::string(untyped));
}

} // namespace quorvel
