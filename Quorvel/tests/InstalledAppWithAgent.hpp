#pragma once

// The installed app past its guide beside the user's bridge, and a coding
// agent of the user's whose commands the bridge asks the user to approve.

#include "AgentProcessTree.hpp"
#include "HandStartedHelpers.hpp"
#include "InstalledAppSection.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// How often `part` stands in `text`: a log line said once more.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class InstalledAppWithAgent : public InstalledAppSection {
protected:
    // A coding agent's process tree runs the installed tool as the user,
    // outside any terminal; each password dialog the bridge brings up
    // meanwhile is answered, or turned down with Escape.
    Typed agentRuns(const std::vector<std::string>& arguments, bool approves = true) {
        static int runs = 0;
        const auto folder = root_->home() / ("agent-" + std::to_string(++runs));
        fs::create_directories(folder);
        ::chown(folder.c_str(), user_->uid(), user_->gid());
        const auto output = folder / "output";
        std::string command = "exec /usr/bin/python3";
        for (const auto& word : agentsWords(prefix_ / "bin", arguments)) {
            command += " '" + word + "'";
        }
        std::vector<std::string> environment = {"DISPLAY=" + display_,
                                                "PATH=" + (prefix_ / "bin").string() + ":/usr/bin:/bin"};
        environment.insert(environment.end(), agentsVariables.begin(), agentsVariables.end());
        auto launch =
            root_->asUser("/bin/sh", {"-c", command + " > '" + output.string() + "' 2>&1"}, environment);
        launch.workingDirectory = folder;
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        auto agent = platform::Process::launch(launch, error);
        Typed typed;
        if (!agent) {
            ADD_FAILURE() << error.message();
            return typed;
        }
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             agent->isRunning() && std::chrono::steady_clock::now() < deadline;) {
            if (approves) {
                answerPasswordDialog();
            } else {
                for (const auto& id : windows("^Quorvel$")) {
                    if (id != main_ && xdotool({"windowfocus", "--sync", id})) {
                        (void)xdotool({"key", "Escape"});
                        ++turnedDown_;
                    }
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        if (!agent->waitUntilExit(5s)) {
            agent->kill();
            ADD_FAILURE() << "the agent's command did not end\n" << helpers_->output();
            return typed;
        }
        const auto ended = agent->termination();
        typed.status = ended ? ended->status : -1;
        typed.output = platform::files::readTextFile(output, error).value_or("");
        return typed;
    }

    int turnedDown_ = 0;
};

} // namespace quorvel::testing
