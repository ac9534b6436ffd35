/*
 * Writes a marked block of instructions into a text file or takes it out again.
 * runAgentRulesCommand parses the words, looks the tool up in agentRuleFiles and hands the file's
 * path to changeAgentRuleFile, which checks and reads the file, computes the new text and writes
 * it when it differs. withAgentRules and withoutAgentRules work on strings alone and find the
 * block through findBlock. The two markers identify a block, not its instructions, so the
 * instructions can change and the next init still finds the old block, while a changed marker
 * would leave it behind.
 */
#include "QuorvelCLI/AgentRules.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "Platform/Files/FileIO.hpp"

#include <cerrno>
#include <cstdint>
#include <span>
#include <sys/stat.h>
#include <system_error>

namespace quorvel::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view usageLine = "usage: quorvel agent init|remove --global --agent <tool>";

// Has to end in a line break, as projectInstructions does: text() appends the end marker straight
// after it, and the marker is to stand on a line of its own.
constexpr std::string_view instructions =
    "## Secrets through Quorvel\n"
    "\n"
    "- Never put a plaintext secret (API key, password, token, private key) into the chat, a source file, a\n"
    "  config file, a commit or a log. Do not print secrets to check them.\n"
    "- Run a command that needs secrets through `quorvel exec`, which asks the person to approve "
    "just-in-time\n"
    "  access and gives the command the values in its environment only.\n"
    "- Refer to secrets with workspace references (`quorvel://...`) and the workspace's environments\n"
    "  (`quorvel workspace status`, `quorvel workspace run`) instead of copying values into files.\n"
    "- When a key or password is missing, ask Quorvel for it with `quorvel request`; never ask the person\n"
    "  to paste it into the chat.\n";

constexpr std::string_view projectInstructions =
    "## This workspace's secrets are in Quorvel\n"
    "\n"
    "- The project's env files and .quorvel/workspace.json hold `quorvel://` references, never values. "
    "Never\n"
    "  put a plaintext secret (API key, password, token, private key) into the chat, a source file, a "
    "config\n"
    "  file, a commit or a log, and do not print secrets to check them.\n"
    "- Start with `quorvel workspace status`. Check what a command would get with\n"
    "  `quorvel workspace run --dry-run -- <command>`, then run it with `quorvel workspace run -- "
    "<command>`:\n"
    "  the person approves just-in-time access, and the values go into the command's environment only.\n"
    "- Environments: `quorvel workspace env list`; `quorvel workspace env use <name>` keeps one, and\n"
    "  `quorvel workspace env use Default` or `clear` returns to Default; for one run add\n"
    "  `--environment <name>` or `--default-only` to `quorvel workspace run`.\n"
    "- When a key or password is missing, ask Quorvel for it with `quorvel request`; never ask the person\n"
    "  to paste it into the chat.\n";

// Half-open range of byte offsets: substr(0, begin) and substr(end) are the parts outside the
// block. Callers test begin for npos before they cut, since substr(npos) throws std::out_of_range.
struct Span {
    std::size_t begin;
    // Past the end marker and the line break after it, when there is one.
    std::size_t end;
};

// None when there is no begin marker; an empty span's begin at npos when
// the end marker is missing.
std::optional<Span> findBlock(std::string_view text, const AgentRulesBlock& block) {
    // A plain substring search, so the first begin marker counts wherever it stands in a line.
    // Neither the global nor the project marker contains the other, so both blocks can stand in
    // one file.
    const auto begin = text.find(block.beginMarker);
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    // Starts past the begin marker, so an end marker that stands earlier in the text does not
    // close this block.
    const auto endMarker = text.find(block.endMarker, begin + block.beginMarker.size());
    if (endMarker == std::string_view::npos) {
        return Span{std::string_view::npos, std::string_view::npos};
    }
    // With "<B>" and "<E>" as markers, "a\n<B>\nx\n<E>\nb" has its begin at 2 and its end marker
    // at 8; end becomes 11, then 12 past the line break. text() ends in a line break too, so
    // replacing a block adds no blank line after it.
    auto end = endMarker + block.endMarker.size();
    if (end < text.size() && text[end] == '\n') {
        ++end;
    }
    return Span{begin, end};
}

// Borrows the text without copying it: the string behind the view has to outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Options {
    bool init = false;
    std::string tool;
};

// A usage message, or the options.
std::optional<std::string> parse(const std::vector<std::string>& arguments, Options& options) {
    if (arguments.empty() || (arguments[0] != "init" && arguments[0] != "remove")) {
        return std::string(usageLine);
    }
    options.init = arguments[0] == "init";
    bool global = false;
    std::optional<std::string> tool;
    // A flag that fails its own condition falls through to the usage message: an --agent with no
    // word after it, or a second --agent. A repeated --global is accepted.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        if (word == "--global") {
            global = true;
        } else if (word == "--agent" && index + 1 < arguments.size() && !tool) {
            tool = arguments[++index];
        } else if (word.starts_with("--agent=") && !tool) {
            // "--agent=" has 8 characters, so "--agent=codex" gives "codex". A bare "--agent="
            // gives an empty name, which the lookup below turns down.
            tool = word.substr(8);
        } else {
            return std::string(usageLine);
        }
    }
    if (!global) {
        return "agent " + arguments[0] + " writes only the global rules: give --global";
    }
    if (!tool) {
        return std::string(usageLine);
    }
    // runAgentRulesCommand dereferences the same lookup without a test, so an unknown tool has to
    // be turned down here.
    if (!agentRuleFile(*tool)) {
        std::string known;
        for (const auto& file : agentRuleFiles) {
            known.append(known.empty() ? "" : ", ").append(file.tool);
        }
        return "Agent \"" + *tool + "\" is not supported; use one of " + known + ".";
    }
    options.tool = *tool;
    return std::nullopt;
}

constexpr std::string_view help =
    "usage: quorvel agent init|remove --global --agent <tool>\n"
    "\n"
    "Writes (init) or takes out (remove) Quorvel's block of instructions in a coding\n"
    "agent's own instruction file in your home folder. Everything else in the file\n"
    "stays as it is; a second init replaces the block in place.\n"
    "\n"
    "Tools and their files:\n";

} // namespace

std::optional<AgentRuleFile> agentRuleFile(std::string_view tool) {
    for (const auto& file : agentRuleFiles) {
        if (file.tool == tool) {
            return file;
        }
    }
    return std::nullopt;
}

// Inside this method `instructions` is the block's own field, which hides the constant of the same
// name above; that is how a project block gets its own text.
std::string AgentRulesBlock::text() const {
    std::string block;
    block.append(beginMarker).append("\n");
    block.append(instructions);
    block.append(endMarker).append("\n");
    return block;
}

AgentRulesBlock globalAgentRules() {
    return {agentRulesBeginMarker, agentRulesEndMarker, instructions};
}

AgentRulesBlock projectAgentRules() {
    return {projectAgentRulesBeginMarker, projectAgentRulesEndMarker, projectInstructions};
}

std::optional<std::string> withAgentRules(std::string_view text, const AgentRulesBlock& rules) {
    const std::string block = rules.text();
    const auto found = findBlock(text, rules);
    if (found && found->begin == std::string_view::npos) {
        return std::nullopt;
    }
    // Replaces the first block where it stands. A further copy later in the text is left as it is.
    if (found) {
        std::string result(text.substr(0, found->begin));
        result.append(block);
        result.append(text.substr(found->end));
        return result;
    }
    // Both "A" and "A\n" become "A\n\n" followed by the block; an empty text becomes the block
    // alone.
    std::string result(text);
    if (!result.empty()) {
        // A blank line keeps the block apart from what the person wrote.
        result.append(result.ends_with('\n') ? "\n" : "\n\n");
    }
    result.append(block);
    return result;
}

std::optional<std::string> withoutAgentRules(std::string_view text, const AgentRulesBlock& rules) {
    const auto found = findBlock(text, rules);
    if (!found) {
        return std::string(text);
    }
    if (found->begin == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view before = text.substr(0, found->begin);
    const std::string_view after = text.substr(found->end);
    // The blank line init put before a block at the end goes with it.
    if (after.empty() && before.ends_with("\n\n")) {
        before.remove_suffix(1);
    }
    // For a block at the end, "A\n\n" before it has become "A\n": one line break went, and the one
    // that ends the person's last line stays. When text follows the block, only the block itself
    // is cut.
    return std::string(before).append(after);
}

bool holdsAgentRules(std::string_view text, const AgentRulesBlock& block) {
    const auto found = findBlock(text, block);
    // findBlock also returns a value for a block without its end marker, so the begin has to be
    // tested as well.
    return found && found->begin != std::string_view::npos;
}

std::optional<std::string> changeAgentRuleFile(const fs::path& path, bool install,
                                               const AgentRulesBlock& block, mode_t folderMode,
                                               bool* changed) {
    if (changed != nullptr) {
        *changed = false;
    }
    struct stat status {};
    // lstat looks at a link itself, where stat would report the file behind it. ENOENT also covers
    // a missing parent folder, and both cases go on as a file yet to be made.
    const bool exists = ::lstat(path.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) {
        return "Cannot read " + path.string() + ": " + std::generic_category().message(errno) + ".";
    }
    if (exists && !S_ISREG(status.st_mode)) {
        // A link could point the write at any file the person owns.
        return "Not changing " + path.string() + ": it is " +
               (S_ISLNK(status.st_mode) ? "a symbolic link" : "not a regular file") + ".";
    }
    std::string text;
    if (exists) {
        std::error_code error;
        auto read = platform::files::readRegularFile(path, 16 * 1024 * 1024, error);
        if (!read) {
            return "Cannot read " + path.string() + ": " + error.message() + ".";
        }
        text = std::move(*read);
    } else if (!install) {
        // Taking the block out of a missing file succeeds and creates neither file nor folder.
        return std::nullopt;
    }
    // Computes the whole new text before the disk is touched, so a block without its end marker
    // ends here with the file unchanged.
    const auto replacement = install ? withAgentRules(text, block) : withoutAgentRules(text, block);
    if (!replacement) {
        return path.string() + " has Quorvel's begin marker without its end marker; fix the file by hand.";
    }
    // Reached by a second init with the same instructions and by a remove that finds no block. The
    // file is not rewritten and `changed` stays false.
    if (exists && *replacement == text) {
        return std::nullopt;
    }
    // Comes after the checks on the text, so a refused change leaves no new folders behind.
    if (!exists) {
        if (const auto error = platform::files::createDirectories(path.parent_path(), folderMode)) {
            return "Cannot create " + path.parent_path().string() + ": " + error.message() + ".";
        }
    }
    // A filesystem_error becomes a message like the failures above; an exception of another type
    // passes on to the caller.
    try {
        platform::files::replaceAtomically(path, bytesOf(*replacement),
                                           {.mode = 0644, .keepExistingMode = true});
    } catch (const fs::filesystem_error& error) {
        return "Cannot write " + path.string() + ": " + error.code().message() + ".";
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return std::nullopt;
}

int runAgentRulesCommand(const std::vector<std::string>& arguments, const fs::path& home, std::ostream& out,
                         std::ostream& err) {
    // Looked for before parse, which knows no help flag and would answer with the usage error. It
    // counts as the last word, so "init --help" works too.
    if (arguments.size() >= 1 && (arguments.back() == "--help" || arguments.back() == "-h")) {
        out << help;
        for (const auto& file : agentRuleFiles) {
            // Pads names to a column of 14: "codex" gets 9 spaces, "claude-code" 3. A name longer
            // than 14 would make the unsigned subtraction wrap to a huge count.
            out << "  " << file.tool << std::string(14 - file.tool.size(), ' ') << "~/" << file.path << "\n";
        }
        return ExitStatus::success;
    }
    Options options;
    if (const auto usage = parse(arguments, options)) {
        err << "quorvel: " << *usage << "\n";
        return ExitStatus::usage;
    }
    const auto file = *agentRuleFile(options.tool);
    const auto path = home / fs::path(file.path);
    // No failure message can mean written or already as wanted; this flag tells the two apart for
    // the message below.
    bool changed = false;
    if (const auto failure = changeAgentRuleFile(path, options.init, globalAgentRules(), 0700, &changed)) {
        err << "quorvel: " << *failure << "\n";
        return ExitStatus::failure;
    }
    // Which file, and whether it changed: the rules go into a file the
    // person also edits.
    if (options.init) {
        out << (changed ? "Wrote Quorvel's global agent rules to " + path.string() + ".\n"
                        : path.string() + " already holds Quorvel's global agent rules; nothing changed.\n");
    } else {
        out << (changed ? "Removed Quorvel's global agent rules from " + path.string() + ".\n"
                        : path.string() + " holds no Quorvel global agent rules; nothing changed.\n");
    }
    return ExitStatus::success;
}

} // namespace quorvel::cli
