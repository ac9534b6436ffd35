/*
 * Holds the fixed facts about each coding agent and turns a choice of agent into a run of the
 * command-line tool or a look at that agent's rule file. The lookups share one table indexed by
 * the enumerator's value. To change the rules, a caller passes the list from arguments to run,
 * which blocks until the process ends and gives back nothing or text fit to show. isInstalled
 * takes no part in that: it judges by the file's markers alone, and no result is remembered
 * between calls.
 */
#include "KeysteadUI/FirstRunSetup/Models/GlobalAgentRules.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

namespace {

struct ToolFacts {
    std::string_view raw;
    std::string_view name;
    std::string_view path;
};

// The rows must stand in the order of the GlobalAgentRulesTool enumerators, because factsOf uses
// the enumerator's value as the index: cursor has the value 2 and so gets the third row.
constexpr std::array<ToolFacts, 6> facts{{
    {"claude-code", "Claude Code", ".claude/CLAUDE.md"},
    {"codex", "Codex", ".codex/AGENTS.md"},
    {"cursor", "Cursor", ".cursor/rules/quorvel.mdc"},
    {"copilot", "GitHub Copilot", ".copilot/copilot-instructions.md"},
    {"devin", "Devin Desktop", ".config/devin/AGENTS.md"},
    {"antigravity", "Antigravity", ".gemini/config/rules/quorvel.md"},
}};

const ToolFacts& factsOf(GlobalAgentRulesTool tool) noexcept {
    return facts[static_cast<std::size_t>(tool)];
}

// Rule files are short; a larger one is not read whole on the main thread.
constexpr std::size_t largestRuleFile = 4 * 1024 * 1024;

} // namespace

std::string_view rawValue(GlobalAgentRulesTool tool) noexcept {
    return factsOf(tool).raw;
}

std::string_view displayName(GlobalAgentRulesTool tool) noexcept {
    return factsOf(tool).name;
}

std::string_view ruleFilePath(GlobalAgentRulesTool tool) noexcept {
    return factsOf(tool).path;
}

// The message is already trimmed by errorFromStandardError, so a tool that fails and writes only
// blanks also gets the general sentence.
std::string GlobalAgentRulesError::description() const {
    return message.empty() ? "The Quorvel CLI could not update the rules." : message;
}

namespace GlobalAgentRules {

std::vector<std::string> arguments(GlobalAgentRulesTool tool, bool enabled) {
    return {"agent", enabled ? "init" : "remove", "--global", "--agent", std::string(rawValue(tool))};
}

GlobalAgentRulesError errorFromStandardError(std::string_view bytes) {
    return {platform::text::trimWhitespace(platform::text::sanitizeUTF8(bytes))};
}

std::optional<std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    std::error_code error;
    // Standard output is read and dropped: only a failure's words matter.
    const auto ran = platform::runProcess({.executable = tool, .arguments = arguments}, {}, error);
    if (!ran) {
        return error.message();
    }
    if (ran->termination.succeeded()) {
        return std::nullopt;
    }
    return errorFromStandardError(ran->standardError).description();
}

bool isInstalled(GlobalAgentRulesTool tool, const std::filesystem::path& home) noexcept {
    try {
        std::error_code error;
        const auto text = platform::files::readRegularFile(home / std::filesystem::path(ruleFilePath(tool)),
                                                           largestRuleFile, error);
        if (!text || !platform::text::isValidUTF8(*text)) {
            return false;
        }
        const auto begin = text->find(beginMarker);
        // The search for the end marker starts after the begin marker's last character, so an end
        // marker that stands only above it does not count.
        return begin != std::string::npos &&
               text->find(endMarker, begin + beginMarker.size()) != std::string::npos;
    } catch (...) {
        // Building the path and reading the text can throw, and an exception leaving a noexcept
        // function would end the program.
        return false;
    }
}

} // namespace GlobalAgentRules

} // namespace quorvel
