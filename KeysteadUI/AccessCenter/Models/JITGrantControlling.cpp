#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

namespace quorvel {

namespace {

std::string describe(AgentJITGrantBridgeClientError::Case which, std::string message) {
    using Case = AgentJITGrantBridgeClientError::Case;
    switch (which) {
    case Case::bridge:
        return message;
    case Case::connectionFailed:
        return "Quorvel Bridge is unavailable.";
    case Case::timeout:
        return "Quorvel Bridge did not respond.";
    case Case::invalidResponse:
        break;
    }
    return "Quorvel Bridge returned an invalid JIT grant response.";
}

} // namespace

AgentJITGrantBridgeClientError::AgentJITGrantBridgeClientError(Case which, std::string message)
    : case_(which), description_(describe(which, std::move(message))) {}

std::string describeGrantControlFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AgentJITGrantBridgeClientError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Quorvel Bridge returned an invalid JIT grant response.";
    }
}

} // namespace quorvel
