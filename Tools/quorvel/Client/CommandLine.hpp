#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the command line of `quorvel` asks for.
namespace quorvel::cli {

enum class Verb { ping, status };
enum class OutputFormat { table, json };

std::string_view verbName(Verb verb) noexcept;

struct Invocation {
    // None: the tool itself (its help or version).
    std::optional<Verb> verb;
    OutputFormat format = OutputFormat::table;
    bool help = false;
    bool version = false;

    friend bool operator==(const Invocation&, const Invocation&) = default;
};

// A command line the tool cannot run: the message, then a hint, on one line.
struct UsageError {
    std::string message;

    friend bool operator==(const UsageError&, const UsageError&) = default;
};

// The arguments after the program's name.
std::variant<Invocation, UsageError> parseCommandLine(const std::vector<std::string>& arguments);

// The help of the tool, or of one verb.
std::string helpText(std::optional<Verb> verb);

} // namespace quorvel::cli
