/*
 * Prints the constant shell text behind the init and completion commands. runShellSetup checks the
 * words, and shellSetupScript then picks the text by kind and shell. Both completion scripts are
 * put together from the same word lists, so bash and zsh offer the same words, and both choose by
 * position: first the verb, then what fits that verb, then the commands after "workspace env".
 */
#include "QuorvelCLI/ShellSetup.hpp"

#include "QuorvelCLI/Commands.hpp"

namespace quorvel::cli {

namespace shell_setup {

// The words a person types after "quorvel"; the MCP and helper commands
// the app starts are left out.
constexpr std::string_view verbs =
    "ping status unlock lock list get load exec add edit convert delete request "
    "access audit export workspace mcp init completion";
// Separated by bars, not blanks, because it is pasted in as a case pattern. The other lists are
// pasted as shell words, so an entry with a blank, a quote or a dollar sign would change the
// script.
constexpr std::string_view kindVerbs = "list|get|load|exec|add|edit|convert|delete";
constexpr std::string_view kinds = "otp password api-key certificate note ssh-key";
constexpr std::string_view workspaceCommands = "init update status run env sync reset guard";
constexpr std::string_view envCommands = "list use clear validate add remove";

std::string usage(ShellSetupKind kind) {
    return std::string("usage: quorvel ") + (kind == ShellSetupKind::init ? "init" : "completion") +
           " bash|zsh";
}

// The name goes into a shell comment unescaped, so it must be one that shellSetupScript has
// already accepted. The result is that comment alone, and evaluating it changes nothing in the
// shell.
std::string initScript(std::string_view shell) {
    // Putting ~/.local/bin on the path is the start-up block's own line;
    // the tool adds nothing of its own to a new shell yet.
    return "# Quorvel shell set-up for " + std::string(shell) + "\n";
}

// Bash counts the command itself as word 0, so the verb is word 1. For `quorvel workspace env l`
// the cursor is on word 3 and compgen narrows the env commands to "list". COMPREPLY is emptied
// first, so a position without a rule offers nothing.
std::string bashCompletion() {
    return std::string("_quorvel() {\n"
                       "    local current=\"${COMP_WORDS[COMP_CWORD]}\"\n"
                       "    COMPREPLY=()\n"
                       "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                       "        COMPREPLY=($(compgen -W \"") +
           std::string(verbs) +
           "\" -- \"$current\"))\n"
           "    elif [ \"$COMP_CWORD\" -eq 2 ]; then\n"
           "        case \"${COMP_WORDS[1]}\" in\n"
           "            " +
           std::string(kindVerbs) + ") COMPREPLY=($(compgen -W \"" + std::string(kinds) +
           "\" -- \"$current\")) ;;\n"
           "            init|completion) COMPREPLY=($(compgen -W \"bash zsh\" -- \"$current\")) ;;\n"
           "            workspace) COMPREPLY=($(compgen -W \"" +
           std::string(workspaceCommands) +
           "\" -- \"$current\")) ;;\n"
           "        esac\n"
           "    elif [ \"$COMP_CWORD\" -eq 3 ] && [ \"${COMP_WORDS[1]}\" = workspace ] && [ "
           "\"${COMP_WORDS[2]}\" = env ]; "
           "then\n"
           "        COMPREPLY=($(compgen -W \"" +
           std::string(envCommands) +
           "\" -- \"$current\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _quorvel quorvel\n";
}

// Zsh counts words from 1 with the command as the first, so each position is one higher than in
// the bash script: the verb is word 2 and an env command word 4. No current word is passed,
// because compadd matches against it by itself.
std::string zshCompletion() {
    return std::string("_quorvel() {\n"
                       "    if (( CURRENT == 2 )); then\n"
                       "        compadd -- ") +
           std::string(verbs) +
           "\n"
           "    elif (( CURRENT == 3 )); then\n"
           "        case \"${words[2]}\" in\n"
           "            " +
           std::string(kindVerbs) + ") compadd -- " + std::string(kinds) +
           " ;;\n"
           "            init|completion) compadd -- bash zsh ;;\n"
           "            workspace) compadd -- " +
           std::string(workspaceCommands) +
           " ;;\n"
           "        esac\n"
           "    elif (( CURRENT == 4 )) && [[ \"${words[2]}\" == workspace && \"${words[3]}\" == env ]]; "
           "then\n"
           "        compadd -- " +
           std::string(envCommands) +
           "\n"
           "    fi\n"
           "}\n"
           // compdef exists once the person's set-up ran compinit; without it
           // there is nothing to register with.
           "if (( $+functions[compdef] )); then\n"
           "    compdef _quorvel quorvel\n"
           "fi\n";
}

} // namespace shell_setup

std::optional<ShellSetupKind> shellSetupKind(std::string_view verb) {
    if (verb == "init") {
        return ShellSetupKind::init;
    }
    if (verb == "completion") {
        return ShellSetupKind::completion;
    }
    return std::nullopt;
}

std::optional<std::string> shellSetupScript(ShellSetupKind kind, std::string_view shell) {
    // Checked before the kind, so initScript sees only these two names and the last line may take
    // whatever is not bash to be zsh.
    if (shell != "bash" && shell != "zsh") {
        return std::nullopt;
    }
    if (kind == ShellSetupKind::init) {
        return shell_setup::initScript(shell);
    }
    return shell == "bash" ? shell_setup::bashCompletion() : shell_setup::zshCompletion();
}

int runShellSetup(ShellSetupKind kind, const std::vector<std::string>& arguments, std::ostream& out,
                  std::ostream& err) {
    // Help is recognised only as the sole argument: `quorvel init --help` prints it with success,
    // while `quorvel init bash --help` has two words and ends as a usage error.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        out << shell_setup::usage(kind) << "\n"
            << (kind == ShellSetupKind::init ? "Prints the shell set-up that a start-up file evaluates.\n"
                                             : "Prints tab completion for the shell.\n");
        return ExitStatus::success;
    }
    if (arguments.size() != 1) {
        err << "quorvel: " << shell_setup::usage(kind) << "\n";
        return ExitStatus::usage;
    }
    const auto script = shellSetupScript(kind, arguments[0]);
    if (!script) {
        // The hint goes to `err` alone, so a start-up file that evaluates the output has nothing
        // to run.
        err << "quorvel: Shell \"" << arguments[0] << "\" is not supported; use bash or zsh.\n";
        return ExitStatus::usage;
    }
    out << *script << std::flush;
    return ExitStatus::success;
}

} // namespace quorvel::cli
