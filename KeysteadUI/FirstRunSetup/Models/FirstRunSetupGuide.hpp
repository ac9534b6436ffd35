/*
 * Declares the setup steps, their order and the lookups from a step to its id, title and intro
 * sentence, and holds the page texts as compile-time constants grouped in one namespace per page.
 * The constants are inline, so including this header in several sources still gives one object for
 * each text. The subtitles of seven pages do double duty: the step table behind the lookups takes
 * them as intro messages. The welcome page has its own small palette type, with colours named by
 * token.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

// The first-run guide's steps and the fixed texts of its pages. The pages
// show these as they stand; nothing here changes at run time.
namespace quorvel {

// In the guide's order: its step list, "Back" and the repair mode's jumps
// all follow it.
enum class FirstRunSetupStep {
    // The enumerators count up from 0 and serve as row numbers in the step table. A step inserted
    // in the middle shifts all later ones, so the enum, allFirstRunSetupSteps and the table have
    // to change together, in the same order.
    welcome,
    cliInstall,
    sshAgent,
    mcp,
    globalAgentRules,
    tryAgent,
    workspace,
    accessCenter,
    ready
};

// Lets code walk the steps, which an enum alone does not offer. The size is written out: a tenth
// entry fails to compile, but with eight entries the ninth would be filled with value 0, which is
// welcome, and that step would appear twice.
inline constexpr std::array<FirstRunSetupStep, 9> allFirstRunSetupSteps{
    FirstRunSetupStep::welcome,   FirstRunSetupStep::cliInstall,       FirstRunSetupStep::sshAgent,
    FirstRunSetupStep::mcp,       FirstRunSetupStep::globalAgentRules, FirstRunSetupStep::tryAgent,
    FirstRunSetupStep::workspace, FirstRunSetupStep::accessCenter,     FirstRunSetupStep::ready};

// The id is a separate hyphenated spelling, not the enumerator's name: cliInstall gives
// "cli-install" and globalAgentRules gives "global-agent-rules". Renaming an enumerator therefore
// leaves the id as it was.
std::string_view firstRunSetupStepID(FirstRunSetupStep step);
// The heading of the step's page and its row in the step list.
std::string_view firstRunSetupStepTitle(FirstRunSetupStep step);
// The status sentence when the guide comes back to the step or jumps to it.
std::string_view firstRunSetupStepIntroMessage(FirstRunSetupStep step);

// The welcome page is plain text colour on background colour, with a button
// in the text colour, rather than the design system's colours.
enum class FirstRunWelcomeScheme { light, dark };
// A token names a colour without fixing its value, so whatever draws the page has to map it to a
// real one.
enum class FirstRunWelcomeColorToken { white, black };
// palette() fills this with designated initialisers, which C++ wants in declaration order, so
// fields reordered here must be reordered there too.
struct FirstRunWelcomePalette {
    FirstRunWelcomeColorToken background;
    FirstRunWelcomeColorToken primaryText;
    FirstRunWelcomeColorToken secondaryText;
    FirstRunWelcomeColorToken buttonBackground;
    FirstRunWelcomeColorToken buttonText;
    // Compares all five fields. The light and dark palettes differ in every one of them, since
    // dark is light with white and black exchanged.
    friend bool operator==(const FirstRunWelcomePalette&, const FirstRunWelcomePalette&) = default;
};

namespace FirstRunWelcomePresentation {
// Greeting and product name are separate texts with no space at the join; put together directly
// they would read "Welcome toQuorvel".
inline constexpr std::string_view greeting = "Welcome to";
inline constexpr std::string_view productName = "Quorvel";
inline constexpr std::string_view subtitle =
    "A private command center for secrets, passwords, and agent access on this computer.";
inline constexpr std::string_view primaryActionTitle = "Set Up Quorvel";
// Depends on the scheme alone and keeps no state. Light gives black text on white with a
// white-on-black button; any other value gives the reverse.
FirstRunWelcomePalette palette(FirstRunWelcomeScheme scheme);
} // namespace FirstRunWelcomePresentation

namespace FirstRunSSHAgentChoice {
// The compiler joins neighbouring literals with nothing between them, so here and in the texts
// below each piece but the last ends in its own space. Dropping one when rewrapping runs two words
// together.
inline constexpr std::string_view explanation =
    "Enable this if you want git and ssh to use Quorvel-managed SSH keys through SSH_AUTH_SOCK. Quorvel asks "
    "before a key is used, and Access Center lists and revokes SSH approvals. Skip it if you already use "
    "another SSH agent or only need the quorvel CLI.";
inline constexpr std::string_view skippedMessage =
    "SSH agent setup was skipped. You can enable it later in Settings. Choose the first folder path you want "
    "to use from the CLI and agents.";
} // namespace FirstRunSSHAgentChoice

namespace FirstRunGlobalAgentRulesGuide {
// Also the step's intro message through the step table, so it has to read as a full sentence when
// it stands alone as a status line.
inline constexpr std::string_view subtitle =
    "Choose which coding agents follow Quorvel's rules for using secrets in any project.";
// The "›" takes several bytes in UTF-8, so size() is larger than the number of characters shown.
// Decode the text as UTF-8 and do not cut it at a byte count.
inline constexpr std::string_view toggleInstructions =
    "Enable the agents you use below, then restart those agents so they load the rules. You can change these "
    "toggles later in Settings › Developer Access.";
inline constexpr std::string_view rulesSummary =
    "One block of Quorvel instructions for every project: never ask for or print plaintext secrets, run "
    "commands that need secrets through Quorvel with JIT access you approve, use a workspace's quorvel:// "
    "references and environments when the project has one, and use the Quorvel CLI when MCP is unavailable.";
// Describes a flow that runs elsewhere: one sheet, one password confirmation, references handed
// back. Nothing ties the wording to that behaviour, so the two must be changed together.
inline constexpr std::string_view missingCredentialFlow =
    "In any project folder, including one without Git or workspace setup, tell your agent what you need to "
    "run. When a credential is missing, it asks Quorvel to open a secure sheet. Enter the values there and "
    "confirm once with your login password; the agent receives only references.";
// The limits are plain words, not taken from a constant. As worded, whichever comes first applies:
// an agent that stops after 2 hours has its values deleted at about 2 hours 15 minutes, while one
// that stops after 23 hours 50 minutes runs into the 24-hour limit first.
inline constexpr std::string_view temporaryValuesNote =
    "The agent runs commands through Quorvel. New values are deleted 15 minutes after the agent stops, or "
    "within 24 hours at the latest. Review them in Workspace Center › Temporary and choose Keep or Delete "
    "now. "
    "Existing items you select are never deleted.";
} // namespace FirstRunGlobalAgentRulesGuide

namespace FirstRunConnectGuide {
inline constexpr std::string_view subtitle = "Connect the tools your coding agents use to reach Quorvel.";
// The backticks are ordinary characters in the text. A view that does not treat them as markup
// will show them.
inline constexpr std::string_view installSummary =
    "Installs the `quorvel` command, shell integration for auto-guarded workspace tabs, and the local bridge "
    "that asks you to approve each secret access.";
inline constexpr std::string_view cliTitle = "The quorvel CLI";
inline constexpr std::string_view cliUsage =
    "Coding agents run `quorvel` commands for you, so most people never type them. You can use the same CLI "
    "yourself in any new terminal; run `quorvel --help` to see the commands. Every secret it resolves still "
    "needs your approval.";
} // namespace FirstRunConnectGuide

namespace FirstRunTryAgentGuide {
inline constexpr std::string_view subtitle =
    "Restart your agent, then ask it for a secret to see the approval flow.";
// Speaks of an agent already enabled, so it relies on globalAgentRules coming before tryAgent in
// the step order. Restarting comes before pasting because the agent needs the rules loaded to act
// on the prompt.
inline constexpr std::string_view instructions =
    "Open any project in a coding agent you enabled, restart it so it loads the rules, and paste the prompt "
    "below. Quorvel opens a secure sheet for the value; the agent only ever sees a reference.";
inline constexpr std::string_view promptTitle = "Prompt for your agent";
// Calls the value temporary in the sense of temporaryValuesNote, so the two texts have to agree on
// what happens once the agent stops.
inline constexpr std::string_view sheetHint = "Enter any test value in the sheet. It is a temporary secret, "
                                              "so Quorvel deletes it after the agent stops.";
// Meant to be pasted whole, so the variable name must be the same in both places. The check shows
// a length instead of the value: printenv adds a newline, so "abc" counts as 4, and an unset
// variable counts as 0.
inline constexpr std::string_view prompt =
    "I need a test API key named DEMO_API_KEY. Ask Quorvel for it, then run `printenv DEMO_API_KEY | wc -c` "
    "through Quorvel to confirm it arrived without printing it.";
} // namespace FirstRunTryAgentGuide

namespace FirstRunAccessGuide {
inline constexpr std::string_view subtitle =
    "Choose how access is approved, then review or revoke it at any time.";
// The "three ways" are agentMode, terminalMode and automationMode below; adding or removing a mode
// means changing this count as well.
inline constexpr std::string_view modesIntro =
    "Quorvel approves secret access in one of three ways, depending on who is asking. Each mode keeps access "
    "scoped, visible, and revocable.";
// Names both what a grant covers and what it never covers, so this sentence must follow any change
// to the commands an agent grant allows.
inline constexpr std::string_view agentMode =
    "For coding agents and IDE helpers. Quorvel asks for short-lived access, scoped to a folder and the "
    "agent's working directory, only when an agent runs a command that needs CLI-enabled secrets. Grants "
    "cover `exec` and scoped `list`, never `get` or `load`.";
inline constexpr std::string_view terminalMode =
    "For commands you run yourself in a terminal. Quorvel uses approval with your login password and a "
    "terminal-scoped session; it does not create an agent JIT grant.";
// The variable name is something a user will copy into a job's settings, so it has to match the
// name the command line reads, letter for letter.
inline constexpr std::string_view automationMode =
    "For unattended jobs. Create a scoped credential with `quorvel access create`, allowing only the "
    "required "
    "commands and folders, and provide it as `QUORVEL_ACCESS_CREDENTIAL`.";
inline constexpr std::string_view accessCenterReview =
    "Open Access Center from the main sidebar to see agent and MCP JIT grants, SSH approvals, and, "
    "optionally, "
    "direct CLI sessions: what was approved, where it came from, and when it expires. Revoke a grant when "
    "the "
    "work is done.";
inline constexpr std::string_view trayReview =
    "The system tray shows live grants and recent secret access. Use it to pause CLI access or revoke all "
    "active grants without opening the full window.";
} // namespace FirstRunAccessGuide

namespace FirstRunWorkspaceGuide {
inline constexpr std::string_view subtitle =
    "Optionally set up a project so its env files use Quorvel references.";
inline constexpr std::string_view summary =
    "Optional. Set up a project when its env files hold secrets: Quorvel replaces them with references and "
    "injects the values only into the commands that need them.";
inline constexpr std::string_view appTitle = "In the app";
// Button and menu names are quoted here as copies, so renaming one in the app leaves this text
// behind. The steps are in working order: files and environments first, then the review of
// secrets, then integrations, and Apply setup before the commit.
inline constexpr std::string_view appSteps =
    "Choose Set up a project. Pick which env files Quorvel manages and each file's environment, review "
    "detected secrets and existing Quorvel references, choose agent integrations, then Apply setup. Commit "
    "`.quorvel/workspace.json` — it has no secrets. Run Setup again later to update it. After that, use Open "
    "→ "
    "Agent tools to launch Codex, Claude Code, Cursor, VS Code, Devin Desktop, Antigravity, or Antigravity "
    "CLI.";
inline constexpr std::string_view cliTitle = "Workspace CLI";
inline constexpr std::string_view cliDetail = "Start from a repo when you prefer a terminal; `quorvel "
                                              "workspace update` re-runs it later. The app's Setup "
                                              "sheet offers the same preview through its own controls.";
// Kept apart from its description as bare text, without backticks or a prompt sign, so that it can
// be pasted into a shell unchanged. The other command constants follow the same form.
inline constexpr std::string_view cliCommand = "quorvel workspace init";
inline constexpr std::string_view runTitle = "Workspace run";
inline constexpr std::string_view runDetail =
    "Inject repo secrets into one child command. Quorvel asks for approval when the command needs Quorvel "
    "references. Do not put plaintext secrets in the parent shell. `--dry-run` shows the env files, "
    "bindings, "
    "selected environment, and how the command will run, without running it.";
// "<command>" is a placeholder to be replaced first, since a shell reads "<" and ">" as
// redirection. By the usual convention "--" ends the tool's own options, so in "-- npm test
// --watch" the last flag belongs to npm.
inline constexpr std::string_view runCommand = "quorvel workspace run --dry-run -- <command>";
inline constexpr std::string_view environmentsTitle = "Environments";
// Keeps two lifetimes apart: `env use` persists a choice until it is changed or cleared, while the
// two flags affect a single run.
inline constexpr std::string_view environmentsDetail =
    "List Default, vault tags, and saved file environments, then bindings. Persist a tag with `quorvel "
    "workspace env use <name>`; return to Default with `quorvel workspace env use Default` or `quorvel "
    "workspace env clear`. One run: add `--environment <name>` or `--default-only` to `workspace run`.";
inline constexpr std::string_view environmentsCommand = "quorvel workspace env list";
inline constexpr std::string_view agentsTitle = "Agents";
inline constexpr std::string_view agentsDetail =
    "Setup writes Quorvel rules into the tool you pick. Launch from Open → Agent tools so the parent stays "
    "secret-free. The agent must use MCP or `quorvel workspace run -- <command>`; approve the JIT grant in "
    "Access Center and revoke when done.";
// What the tool's agent command does as it is copied: a coding agent's own
// global rule file; a project's rule files come with its setup.
inline constexpr std::string_view agentsCLIDetail =
    "CLI equivalent of the Agent rules step: writes Quorvel's rules into a coding agent's own rule file in "
    "your home folder. Replace `claude-code` with `codex`, `cursor`, `copilot`, `devin`, or `antigravity`; "
    "`quorvel agent remove` with the same options takes them out. A project's own rule files come with its "
    "Setup.";
// The tool name here must be the one agentsCLIDetail tells the reader to replace. It is
// `claude-code` for this command but `claude` in clientCommand, and the lists of alternatives
// differ too, so names should not be carried from one command to the other.
inline constexpr std::string_view agentsCommand = "quorvel agent init --global --agent claude-code";
inline constexpr std::string_view guardedTerminalNote =
    "Use a guarded terminal when you want supported tools to route through `quorvel workspace run` without "
    "exposing plaintext secrets to the parent shell.";
} // namespace FirstRunWorkspaceGuide

namespace FirstRunMCPGuide {
// A longer introduction than subtitle, which is the text the step table uses; editing this one
// leaves the step's intro message unchanged.
inline constexpr std::string_view intro = "MCP is optional and off by default. Give AI clients access to "
                                          "Quorvel tools, or use MCP Manager to protect "
                                          "calls to the MCP servers you already use.";
inline constexpr std::string_view managerTitle = "MCP Manager: protect your existing servers";
// Draws the line between three places: Workspace Center for projects and bindings, MCP Manager for
// servers, Access Center for approvals and revocation. Other texts here send readers to them by
// these names.
inline constexpr std::string_view managerDetail =
    "MCP Manager is your local browser dashboard for discovering servers in AI client configurations, "
    "connecting clients through Quorvel, setting tool policy, and reviewing calls in Activity. Open it from "
    "Access Center or a terminal. Workspace Center organizes projects and secret bindings; MCP Manager "
    "manages "
    "their MCP servers; Access Center handles approvals and grant revocation. Protecting a server requires "
    "confirmation.";
inline constexpr std::string_view toolsTitle = "Quorvel tools: use secrets through approved commands";
inline constexpr std::string_view toolsDetail =
    "The editor launches `quorvel mcp serve` over local stdio, outside the agent sandbox. Agents can inspect "
    "a "
    "workspace, list CLI-enabled item metadata, and run commands through `workspace run`. Tools never return "
    "plaintext secrets. Quorvel still asks for a JIT grant; revoke it in Access Center.";
inline constexpr std::string_view setupTitle = "How to set it up";
// The order matters to the reader: integrations are enabled first, and a server has to be
// discovered before it can be protected. The closing warning matches toolsDetail, where the editor
// starts the server outside the agent sandbox.
inline constexpr std::string_view setupSteps =
    "Enable MCP integrations on this step, or later in Settings > Developer Access. To protect an existing "
    "server, open MCP Manager, choose its workspace, then Discover servers. Review its tool policy and "
    "secret "
    "references before choosing Protect a client. To use Quorvel's own tools, add the client config shown "
    "below in your editor and restart the agent. Do not start `quorvel mcp serve` from a sandboxed agent "
    "shell.";
inline constexpr std::string_view terminalTitle = "Open MCP Manager from a terminal";
inline constexpr std::string_view terminalCommand = "quorvel mcp start";
// Separates two cases that are easily confused: with STDIO the client starts the proxy itself and
// the Manager may be stopped, while protected HTTP connections need it running.
inline constexpr std::string_view terminalDetail =
    "Starts the local Manager service and opens its dashboard. You can close the browser page after setup. "
    "For STDIO servers, your AI client launches `quorvel mcp proxy` directly; the Manager service is not "
    "required. Protected HTTP connections need the Manager service running. Quorvel policy and approvals "
    "still "
    "apply to both.";
inline constexpr std::string_view clientTitle = "Connect a client to Quorvel's own tools";
// Says plainly that the command prints and does not write, because the reader still has to add the
// output to the client's file by hand.
inline constexpr std::string_view clientDetail =
    "Prints a user-global stdio fallback for the installed quorvel binary and lists the client and project "
    "configs it finds. Replace `claude` with `codex`, `cursor`, `vscode`, `devin`, or `antigravity`. `mcp "
    "configure` does not write the client file. Manage existing servers separately in MCP Manager. Do not "
    "commit the printed binary path.";
inline constexpr std::string_view clientCommand = "quorvel mcp configure --client claude";
// Two separate conditions: the toggle lets clients connect, and a grant lets them use secrets.
// Turning the first on does not supply the second.
inline constexpr std::string_view toggleFootnote = "Configured AI clients can connect only while this is "
                                                   "enabled. Approvals and workspace policy still apply. "
                                                   "Enabling MCP does not create a grant.";
inline constexpr std::string_view subtitle =
    "Enable MCP to use Quorvel tools and protect existing servers with MCP Manager.";
// Gives the same settings path as setupSteps, so moving that setting means editing both texts.
inline constexpr std::string_view skippedMessage =
    "MCP setup was skipped. You can enable it later in Settings > Developer Access.";
} // namespace FirstRunMCPGuide

} // namespace quorvel
