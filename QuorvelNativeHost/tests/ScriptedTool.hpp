/*
 * Stands in for the command-line tool behind a real CLIClient, without starting a process. A test
 * scripts results by argument list, hands out client(), and afterwards checks ran(). The clients
 * share one state with the object that made them, so answers added later still reach an existing
 * client.
 */
#pragma once

#include "QuorvelNativeHostCore/CLIClient.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// The command-line tool as a test scripts it: an answer (or a failure) per
// command, and every command it was run with, in order.
class ScriptedTool {
public:
    using Answer = std::function<SecretText()>;

    // Scripting the same arguments again, here or through fail(), replaces the earlier result.
    void answer(const CLICommand& command, std::string output) {
        state_->answers[command.arguments] = [output] { return SecretText(output); };
    }
    void fail(const CLICommand& command, CLIClientError error) {
        state_->answers[command.arguments] = [error]() -> SecretText { throw error; };
    }

    CLIClient client() const {
        // The lambda holds the state and not `this`, so a client may outlive the ScriptedTool.
        return CLIClient([state = state_](const CLICommand& command) {
            // Recording comes before the lookup, so failing and unscripted commands show up in
            // ran() too.
            state->ran.push_back(command);
            const auto found = state->answers.find(command.arguments);
            if (found == state->answers.end()) {
                throw CLIClientError::nonZeroExit(2, "unscripted command");
            }
            return found->second();
        });
    }

    const std::vector<CLICommand>& ran() const { return state_->ran; }

private:
    struct State {
        std::map<std::vector<std::string>, Answer> answers;
        std::vector<CLICommand> ran;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline const Uuid& uuidA() {
    static const Uuid id = *Uuid::parse("6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f");
    return id;
}
inline const Uuid& uuidB() {
    static const Uuid id = *Uuid::parse("0a0b0c0d-1111-4222-8333-444455556666");
    return id;
}

// One match as the tool prints it.
inline std::string matchJSON(const std::string& kind, const Uuid& id, const std::string& name,
                             const std::string& extra = R"("storedHost":"example.com","isExact":true)") {
    // The parts are joined without escaping, so a name containing a quote or backslash must arrive
    // already escaped.
    return R"({"kind":")" + kind + R"(","id":")" + id.uppercaseString() + R"(","name":")" + name + R"(",)" +
           extra + "}";
}

} // namespace quorvel::testing
