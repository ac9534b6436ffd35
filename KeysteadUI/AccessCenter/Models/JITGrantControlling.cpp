/*
 * Gives failed grant controls a sentence for the screen: the error class picks its text once, on
 * construction, and describeGrantControlFailure handles whatever exception was caught.
 */
#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

#include "KeysteadUI/Kit/Models/FailureText.hpp"

namespace quorvel {

namespace {

std::string describe(AgentJITGrantBridgeClientError::Case which, std::string message) {
    using Case = AgentJITGrantBridgeClientError::Case;
    switch (which) {
    // Only this case shows the passed message; the others drop it.
    case Case::bridge:
        return message;
    case Case::connectionFailed:
        return "Quorvel Bridge is unavailable.";
    case Case::timeout:
        return "Quorvel Bridge did not respond.";
    case Case::invalidResponse:
        // Leaves the switch for the closing return, which also covers a value outside the
        // enumeration.
        break;
    }
    return "Quorvel Bridge returned an invalid JIT grant response.";
}

} // namespace

AgentJITGrantBridgeClientError::AgentJITGrantBridgeClientError(Case which, std::string message)
    : platform::LocalizedError(static_cast<int>(which), describe(which, std::move(message))), case_(which) {}

std::string describeGrantControlFailure(const std::exception_ptr& failure) {
    return failureTextForPerson(failure, "Quorvel Bridge returned an invalid JIT grant response.",
                                "A grant control");
}

} // namespace quorvel
