/*
 * Imitates systemctl with sets of unit names in memory and starts no process. run records the
 * call, then the first rule that applies gives the answer: no manager, no arguments, an answer
 * forced for the verb, and last the verb's own effect on the sets. enable, start and is-enabled
 * look for the unit file at the time of the call, so it must be written or linked beforehand.
 */
#include "Platform/ServiceManagement/RecordingSystemctl.hpp"

namespace quorvel::platform {

namespace {

SystemctlResult answer(int status, std::string output = {}) {
    return {status, std::move(output)};
}

// The units named after the verb and its options.
std::vector<std::string> unitsOf(const std::vector<std::string>& arguments) {
    // Index 0 is the verb, so {"enable", "--now", "a.socket"} gives only "a.socket".
    std::vector<std::string> units;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        if (arguments[index].rfind("--", 0) != 0) {
            units.push_back(arguments[index]);
        }
    }
    return units;
}

} // namespace

std::vector<std::vector<std::string>> RecordingSystemctl::calls(const std::string& verb) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& call : calls_) {
        if (!call.empty() && call.front() == verb) {
            found.push_back(call);
        }
    }
    return found;
}

// The error_code overload does not throw; a file that cannot be looked up counts as missing.
bool RecordingSystemctl::hasUnit(const std::string& unit) const {
    std::error_code error;
    return linked_.count(unit) != 0 || std::filesystem::exists(unitFolder_ / unit, error);
}

std::optional<SystemctlResult> RecordingSystemctl::run(const std::vector<std::string>& arguments) {
    calls_.push_back(arguments);
    if (!available_) {
        return answer(1, "Failed to connect to bus: No medium found\n");
    }
    if (arguments.empty()) {
        return answer(1, "Too few arguments.\n");
    }
    const auto& verb = arguments.front();
    // Returns before the sets are touched: a forced success of "enable" does not make isEnabled
    // true.
    if (const auto forced = forced_.find(verb); forced != forced_.end()) {
        return forced->second;
    }
    const auto units = unitsOf(arguments);
    if (verb == "show") {
        return answer(0, "Version=252\n");
    }
    if (verb == "daemon-reload" || verb == "stop" || verb == "kill") {
        // Only stop has an effect here, and a stopped unit stays enabled.
        for (const auto& unit : units) {
            if (verb == "stop") {
                started_.erase(unit);
            }
        }
        return answer(0);
    }
    if (verb == "is-enabled") {
        const auto& unit = units.at(0);
        if (masked_.count(unit) != 0) {
            return answer(1, "masked\n");
        }
        if (!hasUnit(unit)) {
            // This text is no state name, so UserServiceManager::status goes on to ask isAvailable
            // and, if "show" succeeds, reports notFound.
            return answer(1, "Failed to get unit file state for " + unit + ": No such file or directory\n");
        }
        return enabled_.count(unit) != 0 ? answer(0, "enabled\n") : answer(1, "disabled\n");
    }
    if (verb == "enable" || verb == "start") {
        // Units are taken in turn, so those before a refused one keep their new state.
        for (const auto& unit : units) {
            if (masked_.count(unit) != 0) {
                return answer(1, "Failed to enable unit: Unit file " + unit + " is masked.\n");
            }
            if (!hasUnit(unit)) {
                return answer(1, "Failed to enable unit: Unit file " + unit + " does not exist.\n");
            }
            if (verb == "enable") {
                enabled_.insert(unit);
            }
            started_.insert(unit);
        }
        return answer(0);
    }
    if (verb == "disable") {
        for (const auto& unit : units) {
            enabled_.erase(unit);
            started_.erase(unit);
        }
        return answer(0);
    }
    if (verb == "link") {
        for (const auto& unit : units) {
            // Later calls use the bare unit name, so "/opt/x/a.socket" is stored as "a.socket".
            linked_.insert(std::filesystem::path(unit).filename().string());
        }
        return answer(0);
    }
    return answer(1, "Unknown command verb " + verb + ".\n");
}

} // namespace quorvel::platform
