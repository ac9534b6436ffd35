#pragma once

#include <functional>
#include <string>

namespace quorvel {

// The SSH agent's operations as the settings reach them; the app supplies
// them from its registration of the agent.
struct SSHAgentSocketHandler {
    // Whether the agent serves its socket now.
    std::function<bool()> socketExists{};
    // Forced reinstall; answers true on success.
    std::function<void(std::function<void(bool)>)> repair{};
    std::function<bool()> isEnabled{};
    // Stores the switch, registers or removes the agent, and answers
    // whether the socket is there afterwards.
    std::function<void(bool enabled, std::function<void(bool)>)> setEnabled{};
    // Where the socket is, as the settings show it.
    std::string socketPath{};
    // Whether a user service manager answered when the window opened: only
    // then does the switch install a service.
    bool serviceManagerAnswers = true;
    // The command that starts the agent by hand, shown where no manager
    // answers.
    std::string startByHand{};
};

} // namespace quorvel
