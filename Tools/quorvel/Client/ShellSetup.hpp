#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// What a shell start-up file evaluates through `quorvel init <shell>` and
// `quorvel completion <shell>`. The text is fixed for this version and
// shell: nothing from the working folder, the environment or the bridge
// goes into it, since every new terminal runs it.
namespace quorvel::cli {

enum class ShellSetupKind { init, completion };

// "init" and "completion"; none for another word.
std::optional<ShellSetupKind> shellSetupKind(std::string_view verb);

// The set-up for "bash" or "zsh"; none for a shell that is not served.
std::optional<std::string> shellSetupScript(ShellSetupKind kind, std::string_view shell);

// Runs the command with the words after its verb: the whole script on
// `out`, or nothing there and a one-line hint on `err`.
int runShellSetup(ShellSetupKind kind, const std::vector<std::string>& arguments, std::ostream& out,
                  std::ostream& err);

} // namespace quorvel::cli
