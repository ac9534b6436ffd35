#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one derivation of the environment of every program the workspace
// model starts from the app's own: the guard of a guarded shell the app was
// started from is taken out (PATH restored), the app's own QUORVEL_*
// variables never pass on, and the command-line tool and agent tools get no
// variable whose name looks like it holds a secret. The result is handed to
// the child as its whole environment; the app's own is never changed.
namespace quorvel::WorkspaceChildEnvironment {

using Environment = std::map<std::string, std::string>;

Environment currentProcessEnvironment();
// The upper-cased name contains SECRET, TOKEN, PASSWORD, PASSWD, API_KEY,
// ACCESS_KEY, PRIVATE_KEY or CREDENTIAL.
bool isSensitiveEnvironmentName(std::string_view name);
// The upper-cased name begins with QUORVEL_.
bool isQuorvelVariable(std::string_view name);

// The app's environment without the guard and without QUORVEL_*: what a
// terminal program gets.
Environment terminalEnvironment(const Environment& inherited);
// For an agent tool: also without sensitive names, with the agent's
// platform marked.
Environment agentToolEnvironment(const Environment& inherited, std::string_view agentPlatform);
// "NAME=value" entries.
std::vector<std::string> entries(const Environment& environment);

} // namespace quorvel::WorkspaceChildEnvironment
