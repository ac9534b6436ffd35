#include "QuorvelCLI/CommandLine.hpp"

namespace quorvel::cli {

namespace {

constexpr std::string_view helpHint = " Run \"quorvel --help\" to see the commands.";

std::optional<Verb> verbNamed(std::string_view name) {
    if (name == "ping") {
        return Verb::ping;
    }
    if (name == "status") {
        return Verb::status;
    }
    return std::nullopt;
}

std::optional<OutputFormat> formatNamed(std::string_view name) {
    if (name == "table") {
        return OutputFormat::table;
    }
    if (name == "json") {
        return OutputFormat::json;
    }
    return std::nullopt;
}

UsageError usage(std::string message) {
    return {std::move(message) + std::string(helpHint)};
}

} // namespace

std::string_view verbName(Verb verb) noexcept {
    switch (verb) {
    case Verb::ping:
        return "ping";
    case Verb::status:
        return "status";
    }
    return "ping";
}

std::variant<Invocation, UsageError> parseCommandLine(const std::vector<std::string>& arguments) {
    Invocation invocation;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        if (argument == "--help" || argument == "-h") {
            invocation.help = true;
        } else if (argument == "--version") {
            invocation.version = true;
        } else if (argument == "--format" || argument.starts_with("--format=")) {
            std::string_view value;
            if (argument == "--format") {
                if (index + 1 == arguments.size()) {
                    return usage("--format needs a value: table or json.");
                }
                value = arguments[++index];
            } else {
                value = argument.substr(std::string_view("--format=").size());
            }
            const auto format = formatNamed(value);
            if (!format) {
                return usage("Unknown output format \"" + std::string(value) + "\": use table or json.");
            }
            invocation.format = *format;
        } else if (argument.starts_with("-")) {
            return usage("Unknown option \"" + std::string(argument) + "\".");
        } else if (!invocation.verb) {
            invocation.verb = verbNamed(argument);
            if (!invocation.verb) {
                return usage("Unknown command \"" + std::string(argument) + "\".");
            }
        } else {
            return usage("\"" + std::string(verbName(*invocation.verb)) + "\" takes no argument \"" +
                         std::string(argument) + "\".");
        }
    }
    if (!invocation.verb && !invocation.help && !invocation.version) {
        return usage("No command given.");
    }
    return invocation;
}

std::string helpText(std::optional<Verb> verb) {
    if (!verb) {
        return "Usage: quorvel <command> [--format table|json]\n"
               "\n"
               "Commands:\n"
               "  ping      Check that the Quorvel bridge answers, and what it is\n"
               "  status    The bridge as it sees this terminal: its CLI session and pairing\n"
               "\n"
               "Options:\n"
               "  --format table|json   Aligned columns for people (the default), or one JSON document\n"
               "  --version             The version of this tool\n"
               "  --help                This help, or a command's with \"quorvel <command> --help\"\n";
    }
    switch (*verb) {
    case Verb::ping:
        return "Usage: quorvel ping [--format table|json]\n"
               "\n"
               "Asks the Quorvel bridge who it is: its security protocol version, the app version, where\n"
               "its command-line tool is installed, whether any CLI session is open, and whether CLI access\n"
               "is enabled.\n";
    case Verb::status:
        return "Usage: quorvel status [--format table|json]\n"
               "\n"
               "Asks the Quorvel bridge about this terminal: whether its CLI session is open and until "
               "when,\n"
               "and its terminal pairing, besides what ping reports.\n";
    }
    return {};
}

} // namespace quorvel::cli
