#pragma once

#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// A step of a request's work that failed, named by its case, with the
// failure that stopped it: a typed error whose description, the text its
// caller reads, is "Failed to <step>: " and the mapped text of that failure
// (a typed error's own, otherwise the unknown-error text, which is logged).
class BridgeStepFailure : public std::exception {
public:
    enum class Case {
        loadItems,
        convertPassword,
        deleteVaultFolder,
        resolveJITPreflightReferences,
        checkJITGrants,
        loadJITGrants,
        saveJITGrants,
        checkMCPAdmissionGrants,
        saveMCPAdmissionGrant,
    };

    // The step's words, as its description names it.
    static constexpr std::string_view step(Case failed) noexcept {
        switch (failed) {
        case Case::loadItems:
            return "load items";
        case Case::convertPassword:
            return "convert password";
        case Case::deleteVaultFolder:
            return "delete vault folder";
        case Case::resolveJITPreflightReferences:
            return "resolve JIT preflight references";
        case Case::checkJITGrants:
            return "check JIT grants";
        case Case::loadJITGrants:
            return "load JIT grants";
        case Case::saveJITGrants:
            return "save JIT grants";
        case Case::checkMCPAdmissionGrants:
            return "check MCP admission grants";
        case Case::saveMCPAdmissionGrant:
            return "save MCP admission grant";
        }
        return {};
    }

    // `cause` is what the step threw.
    BridgeStepFailure(Case failed, const std::exception_ptr& cause)
        : case_(failed), description_("Failed to " + std::string(step(failed)) + ": " +
                                      BridgeFailureMapping::localizedDescription(cause)) {}

    Case failedCase() const noexcept { return case_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string description_;
};

} // namespace quorvel
