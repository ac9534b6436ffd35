#pragma once

#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The text without its control and format characters (general categories
// Cc and Cf); line feeds stay when `keepLineFeed` is set.
std::string stripControlCharacters(std::string_view value, bool keepLineFeed);

// Trimmed of white space and line breaks, stripped of control and format
// characters, cut to `maximumLength` user-perceived characters; none when
// nothing is left.
std::optional<std::string> boundedText(const std::optional<std::string>& value, std::size_t maximumLength);

// Trimmed of white space and line breaks; none when nothing is left.
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& value);

// The agent client an identifier names, in one spelling: claude and
// "claude code" are "claude-code", "github copilot" is "copilot" and so on;
// any other text lower-cased; none for nothing but white space.
std::optional<std::string> normalizedAgentPlatform(const std::optional<std::string>& platform);
// The same without the copilot spellings, for names seen on processes.
std::optional<std::string> normalizedObservedAgentPlatform(const std::optional<std::string>& platform);
// Whether an agent context is the product's own MCP proxy: its agent type
// is "quorvel-mcp", or its session begins with "mcp:" (letter case and
// surrounding white space aside).
bool isMCPProxyContext(const std::optional<std::string>& agentType,
                       const std::optional<std::string>& sessionID);

// Hides secrets in the arguments and command lines that agents run, before
// anything records or shows them: the value after a sensitive "--flag", and
// the value of a sensitive "key=value" pair, become "[REDACTED]".
class AgentCommandRedactor {
public:
    static constexpr std::size_t maximumArgumentLength = 4096;
    static constexpr std::size_t maximumCommandLength = 8192;
    static constexpr std::string_view redactedText = agent_arguments::redactedText;

    static std::optional<std::string> bounded(const std::optional<std::string>& value,
                                              std::size_t maximumLength) {
        return boundedText(value, maximumLength);
    }

    struct Redaction {
        std::vector<std::string> arguments; // as many as were given
        bool redactedAny = false;
    };
    // Each argument is also trimmed, stripped of control characters and cut
    // to maximumArgumentLength characters.
    static Redaction redact(const std::vector<std::string>& arguments);
    static std::vector<std::string> redactedArguments(const std::vector<std::string>& arguments) {
        return redact(arguments).arguments;
    }
    // The command line cut to maximumCommandLength characters, split at white
    // space, redacted and joined with single spaces.
    //
    // Besides sensitive names, the word after "Bearer" or "Basic", the
    // password of a URL ("https://user:[REDACTED]@host") and of a "-u
    // user:password" pair are hidden too: those carry credentials under
    // names that say nothing.
    static std::optional<std::string> redactedCommand(const std::optional<std::string>& command);
};

} // namespace quorvel
