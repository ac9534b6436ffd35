/*
 * Checks and normalizes MCP server definitions, recognises and records proxy launches, resolves
 * workspace paths, and reads configuration files within a size limit. Validation picks its launch
 * or endpoint rules by transport, runs the checks that all transports share, and throws at the
 * first broken rule with a sentence taken from a table indexed by the error case. The command
 * rules serve validation and launch records alike: a joined line is split first, and the path and
 * shell rules then look at separate words. Names compare in canonical text form, and workspace
 * paths compare only after links are resolved.
 */
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;
namespace fs = std::filesystem;

namespace {

constexpr auto transports = rawValueTable<MCPUpstreamTransport>({
    {MCPUpstreamTransport::stdio, "stdio"},
    {MCPUpstreamTransport::http, "http"},
    {MCPUpstreamTransport::sse, "sse"},
    {MCPUpstreamTransport::streamableHTTP, "streamable-http"},
});

constexpr std::array<std::string_view, 10> shellNameList = {"ash", "bash", "csh", "dash", "fish",
                                                            "ksh", "mksh", "sh",  "tcsh", "zsh"};
constexpr std::array<std::string_view, 2> launcherNames = {"npx", "uvx"};

// Walks decoded characters instead of bytes, so whitespace outside ASCII counts as well and no
// multi-byte character is read from its middle.
bool hasWhitespace(std::string_view value) {
    std::size_t offset = 0;
    while (offset < value.size()) {
        const text::DecodedScalar decoded = text::decodeScalar(value, offset);
        if (text::isWhitespace(decoded.scalar)) {
            return true;
        }
        offset += decoded.length;
    }
    return false;
}

// Tells a bare name from a path or a line of words. Control characters and shells still pass here;
// isPlainExecutableName adds those tests.
bool isPlainCommandName(std::string_view name) {
    return !name.empty() && !hasWhitespace(name) && name.find('/') == std::string_view::npos && name != "." &&
           name != "..";
}

// Words of a launcher line as a POSIX shell would split it; none for
// anything that would make the shell do more than split (a metacharacter
// outside quotes, an open quote, a dangling backslash).
std::optional<std::vector<std::string>> shellWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: a '' b gives three words, the middle one
    // empty, while two spaces in a row add none.
    bool started = false;
    char32_t quote = 0;
    bool escaped = false;
    std::size_t offset = 0;
    while (offset < line.size()) {
        const text::DecodedScalar decoded = text::decodeScalar(line, offset);
        const std::string_view bytes = line.substr(offset, decoded.length);
        const char32_t c = decoded.scalar;
        offset += decoded.length;
        if (escaped) {
            word.append(bytes);
            escaped = false;
        } else if (quote == U'\'') {
            if (c == U'\'') {
                quote = 0;
            } else {
                word.append(bytes);
            }
        } else if (c == U'\\') {
            escaped = true;
            started = true;
        } else if (quote == U'"') {
            if (c == U'"') {
                quote = 0;
            } else {
                word.append(bytes);
            }
        } else if (c == U'\'' || c == U'"') {
            quote = c;
            started = true;
        } else if (text::isWhitespace(c)) {
            if (started) {
                words.push_back(std::move(word));
            }
            word.clear();
            started = false;
        } else if (c < 0x80 &&
                   std::string_view(";|&<>`$").find(static_cast<char>(c)) != std::string_view::npos) {
            // One unquoted metacharacter refuses the whole line, not just the word. The ASCII test
            // in the condition guards the cast to char: U+013B would otherwise shrink to 0x3B,
            // which is ";", and be taken for a metacharacter.
            return std::nullopt;
        } else {
            word.append(bytes);
            started = true;
        }
    }
    if (quote != 0 || escaped) {
        return std::nullopt;
    }
    if (started) {
        words.push_back(std::move(word));
    }
    return words;
}

// Short options can be bundled, so any single-dash argument with a "c" in it counts: "-c" and
// "-lc" do. With two dashes only the exact "--command" does, so "--norc" does not.
bool inlineShellOption(std::string_view argument) {
    if (argument == "-c" || argument == "--command") {
        return true;
    }
    return argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
           argument.substr(1).find('c') != std::string_view::npos;
}

// The inline-script test on the arguments after position `start`.
bool shellRunsInline(const std::vector<std::string>& commandLine, std::size_t start) {
    // Only "--" ends the scan early. A plain word does not, so "sh run.sh -c" counts as inline
    // too, while "sh -- -c" does not.
    for (std::size_t index = start + 1; index < commandLine.size(); ++index) {
        if (commandLine[index] == "--") {
            return false;
        }
        if (inlineShellOption(commandLine[index])) {
            return true;
        }
    }
    return false;
}

void checkArguments(const std::vector<std::string>& arguments) {
    using Error = MCPUpstreamValidationError;
    // The limits are written out as figures in the messages below, so a changed constant needs its
    // message changed with it.
    if (arguments.size() > MCPUpstreamValidator::maximumArguments) {
        throw Error(Error::Case::invalidArguments, "at most 64 entries");
    }
    for (const std::string& argument : arguments) {
        // The size is counted in bytes, not characters, so text outside ASCII reaches the limit
        // sooner.
        if (argument.size() > MCPUpstreamValidator::maximumArgumentBytes) {
            throw Error(Error::Case::invalidArguments, "each entry must be at most 32 KiB");
        }
        if (text::containsControlOrFormatCharacter(argument)) {
            throw Error(Error::Case::invalidArguments, "must not contain control characters");
        }
        if (text::lowercased(argument).find("quorvel://") != std::string::npos) {
            throw Error(Error::Case::invalidArguments, "quorvel:// references belong in env");
        }
    }
}

void checkCommand(const std::string& command, const std::vector<std::string>& arguments) {
    using Error = MCPUpstreamValidationError;
    // A command is accepted only if splitting it changes nothing. "npm exec pkg" comes back as npm
    // with more arguments and is refused. The split trims its input, so the caller has to pass the
    // command already trimmed, as validate does, or the comparison fails.
    const std::optional<MCPUpstreamCommandRules::Launch> normalized =
        MCPUpstreamCommandRules::splitJoinedLaunch(command, arguments);
    if (!normalized || normalized->command != command || normalized->arguments != arguments) {
        // The error's constructor recognises this message by its first word, "joined". With
        // another beginning it would be taken for a command name and worded as a malformed path.
        throw Error(Error::Case::invalidCommand,
                    "joined command line; put the executable in command and arguments in args");
    }
    if (command.starts_with('/')) {
        throw Error(Error::Case::invalidCommand, command, Error::Why::absolutePath);
    }
    if (command.find('/') != std::string::npos) {
        // Empty parts catch "bin//run" and "bin/", and ".." would climb out of the folder. A
        // single "." is accepted, so "./run" passes. A space is refused only in a bare name, not
        // in a path like this.
        for (const std::string_view part : text::components(command, '/')) {
            if (part.empty() || part == "..") {
                throw Error(Error::Case::invalidCommand, command, Error::Why::malformedPath);
            }
        }
    } else if (hasWhitespace(command) || command == "." || command == "..") {
        throw Error(Error::Case::invalidCommand, command, Error::Why::malformedPath);
    }
    // The shell test needs the executable and its arguments as one line, because a shell may be
    // the command itself or be started through env.
    std::vector<std::string> line{command};
    line.insert(line.end(), arguments.begin(), arguments.end());
    if (MCPUpstreamCommandRules::runsInlineShellCommand(line)) {
        throw Error(Error::Case::invalidCommand, command, Error::Why::inlineShell);
    }
}

bool isSecretLookingName(std::string_view name) {
    // Static, so the pattern is compiled on first use and kept for later calls.
    static const text::Regex pattern{std::string(MCPUpstreamValidator::secretNamePattern)};
    return pattern.contains(name);
}

bool isEnvironmentName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    std::size_t offset = 0;
    while (offset < name.size()) {
        const text::DecodedScalar decoded = text::decodeScalar(name, offset);
        // Letters and marks of any script count, not only ASCII. Digits count everywhere but at
        // the start: "_1" and "É1" pass, "1A" does not.
        const text::GeneralCategory category = text::generalCategory(decoded.scalar);
        const bool letter =
            category == text::GeneralCategory::letter || category == text::GeneralCategory::mark;
        const bool digit = category == text::GeneralCategory::number;
        if (!(decoded.scalar == U'_' || letter || (offset > 0 && digit))) {
            return false;
        }
        offset += decoded.length;
    }
    return true;
}

void checkEnvironment(const std::map<std::string, std::string>& environment,
                      const MCPSecretReferenceClassifier& classify) {
    using Error = MCPUpstreamValidationError;
    using Classification = MCPUpstreamSecretReferenceClassification;
    for (const auto& [name, value] : environment) {
        if (!isEnvironmentName(name)) {
            throw Error(Error::Case::invalidEnvironment, name, Error::Why::notAVariableName);
        }
        if (text::containsControlOrFormatCharacter(value)) {
            throw Error(Error::Case::invalidEnvironment, name, Error::Why::controlCharacterInValue);
        }
        // A permitted reference is accepted under any valid name, and a broken one is refused
        // under any name. Plain text is refused only when the variable's name looks like a
        // secret's.
        switch (classify(value)) {
        case Classification::permitted:
            break;
        case Classification::invalidOrUnsupported:
            throw Error(Error::Case::invalidEnvironment, name, Error::Why::unreadableReference);
        case Classification::notReference:
            if (isSecretLookingName(name)) {
                // Where no reference is taken (a client's own entry), the
                // next step is the workspace's declaration, not a reference.
                const bool takesReferences = classify("quorvel://api-key/item") == Classification::permitted;
                throw Error(Error::Case::invalidEnvironment, name,
                            takesReferences ? Error::Why::secretInPlainText : Error::Why::secretNotTakenHere);
            }
            break;
        }
    }
}

// A "$ref" or "$schema" member, or a text naming an outside document,
// anywhere in a schema.
bool holdsOutsideReference(const MCPJSONValue& value) {
    if (const MCPJSONValue::Object* object = value.asObject()) {
        // The member's presence alone is enough, whatever its value, so a "$ref" that points
        // inside the same schema is refused too. Other members are searched through all levels.
        if (object->contains("$ref") || object->contains("$schema")) {
            return true;
        }
        return std::any_of(object->begin(), object->end(),
                           [](const auto& member) { return holdsOutsideReference(member.second); });
    }
    if (const MCPJSONValue::Array* array = value.asArray()) {
        return std::any_of(array->begin(), array->end(), holdsOutsideReference);
    }
    if (const std::string* string = value.asString()) {
        const std::string lower = text::lowercased(*string);
        return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("file:");
    }
    return false;
}

void checkCatalog(const std::vector<MCPUpstreamToolDescriptor>& catalog) {
    using Error = MCPUpstreamValidationError;
    for (const MCPUpstreamToolDescriptor& tool : catalog) {
        const MCPJSONValue::Object* schema = tool.inputSchema.asObject();
        if (schema == nullptr) {
            throw Error(Error::Case::invalidCatalog, "inputSchema must be a JSON object");
        }
        const auto type = schema->find("type");
        // The null test has to come before the dereference. A type given as a list, such as
        // ["object", "null"], is no string and is refused like a missing one.
        if (type == schema->end() || type->second.asString() == nullptr ||
            *type->second.asString() != "object") {
            throw Error(Error::Case::invalidCatalog, "inputSchema type must be object");
        }
        if (holdsOutsideReference(tool.inputSchema)) {
            throw Error(Error::Case::invalidCatalog,
                        "inputSchema must not contain $ref, $schema, or URI-shaped values");
        }
    }
}

// An HTTP field name (RFC 9110 token): anything else could split or smuggle
// a header on the way to the upstream.
bool isHeaderToken(std::string_view name) {
    // The ranges are spelled out instead of using the C character classes, so the locale has no
    // say and bytes outside ASCII are refused. "X-Api-Key" passes, while "X Key" fails at its
    // space and an empty name fails at once.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

void checkCredentialHeaders(const std::vector<MCPUpstreamCredentialHeader>& headers,
                            const MCPSecretReferenceClassifier& classify) {
    using Error = MCPUpstreamValidationError;
    // Holds lowercased names, so "X-Key" and "x-key" count as the same header.
    std::set<std::string> accepted;
    for (const MCPUpstreamCredentialHeader& header : headers) {
        const std::string lower = text::lowercased(header.headerName);
        const auto& forbidden = MCPUpstreamValidator::forbiddenCredentialHeaderNames;
        const auto& kinds = MCPUpstreamValidator::credentialReferenceKinds;
        const std::optional<platform::URL> reference = platform::URL::parse(header.reference);
        const std::string kind = reference && reference->host() ? *reference->host() : std::string();
        using Why = Error::Why;
        // The first rule that fails picks the reason, so the order decides what the person is
        // told. Here `unstated` means that nothing is wrong. The insert is part of the chain and
        // runs only for headers that passed the earlier rules. The last two reasons are told apart
        // by a sample reference: if even that is not permitted, no references are taken here at
        // all.
        const Why why =
            !isHeaderToken(header.headerName)                                         ? Why::notAHeaderName
            : std::find(forbidden.begin(), forbidden.end(), lower) != forbidden.end() ? Why::reservedHeader
            : lower == "authorization" && header.format != MCPUpstreamCredentialHeaderFormat::bearer
                ? Why::rawAuthorization
            : std::find(kinds.begin(), kinds.end(), kind) == kinds.end() ? Why::wrongReferenceKind
            : !accepted.insert(lower).second                             ? Why::repeatedHeader
            : classify(header.reference) == MCPUpstreamSecretReferenceClassification::permitted
                ? Why::unstated
            : classify("quorvel://api-key/item") == MCPUpstreamSecretReferenceClassification::permitted
                ? Why::unreadableReference
                : Why::referenceNotTakenHere;
        if (why != Why::unstated) {
            throw Error(Error::Case::invalidCredentialHeader, header.headerName, why);
        }
    }
}

void checkTools(const MCPUpstreamToolPolicy& tools) {
    using Error = MCPUpstreamValidationError;
    // One set serves all three lists, so a name on both allow and deny is refused just like a name
    // written twice on one list. In a validated policy each tool therefore has a single place.
    std::set<std::string> seen;
    for (const std::vector<std::string>* list : {&tools.allow, &tools.approve, &tools.deny}) {
        for (const std::string& tool : *list) {
            using Why = Error::Why;
            // The length counts visible characters, not bytes, and repeats are found in NFC. The
            // insert comes last, after the name itself has passed.
            const Why why = tool.empty() ? Why::emptyToolName
                            : text::graphemeCount(tool) > MCPUpstreamValidator::maximumToolNameLength
                                ? Why::longToolName
                            : text::containsControlOrFormatCharacter(tool) ? Why::controlCharacterInToolName
                            : !seen.insert(text::nfc(tool)).second         ? Why::repeatedToolName
                                                                           : Why::unstated;
            if (why != Why::unstated) {
                throw Error(Error::Case::invalidTools, tool, why);
            }
        }
    }
}

std::string lexicallyStandardized(const fs::path& path) {
    // Normalizing by text alone leaves a trailing slash, so "/a/b/../c/" first becomes "/a/c/" and
    // then "/a/c". The size test keeps "/" itself from being emptied. Links are not resolved here.
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

} // namespace

namespace {

using ValidationWhy = MCPUpstreamValidationError::Why;

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// What the person reads of a refused entry, one row a case: what is wrong
// with which value, then what to write instead. The detail is the case's
// own string (a name from the file, or the check's own message).
struct ValidationWords {
    // Has to match the row's position in the table, because the error's constructor picks the row
    // by the case's number.
    MCPUpstreamValidationError::Case kind;
    // The lambdas capture nothing, so they convert to plain function pointers and the table can be
    // a compile-time constant.
    std::string (*words)(const std::string& detail, ValidationWhy why);
};

constexpr std::array<ValidationWords, 8> validationWords = {{
    {MCPUpstreamValidationError::Case::missingCommand,
     [](const std::string& name, ValidationWhy) {
         return "The server " + inQuotes(name) +
                " has no \"command\": write the program that starts it there, and its arguments under "
                "\"args\".";
     }},
    {MCPUpstreamValidationError::Case::invalidCommand,
     [](const std::string& command, ValidationWhy why) -> std::string {
         switch (why) {
         case ValidationWhy::absolutePath: {
             // The last part of the path serves as the suggestion: "/usr/bin/node" suggests
             // "node". A path that ends in a slash has no last part, and "python3" stands in as
             // the example.
             const auto slash = command.find_last_of('/');
             const std::string name =
                 command.substr(slash + 1).empty() ? "python3" : command.substr(slash + 1);
             return "The command " + inQuotes(command) +
                    " is an absolute path, which a server's command may not be: name the program as the "
                    "search path finds it, such as " +
                    inQuotes(name) + ", or by a path relative to the workspace.";
         }
         case ValidationWhy::inlineShell:
             return "The command " + inQuotes(command) +
                    " runs a shell script written in its arguments, which a server's command may not: put "
                    "the script in a file and name the file in \"args\" instead.";
         case ValidationWhy::malformedPath:
             return "The command " + inQuotes(command) +
                    " is not one program: name it alone, without spaces, \".\" or \"..\", and put its "
                    "arguments under \"args\".";
         default:
             // The joined-line error arrives here. Its detail is the check's own message and not a
             // command, so it is printed without quotes.
             return "The command of a server is refused: " + command + ".";
         }
     }},
    {MCPUpstreamValidationError::Case::invalidArguments,
     [](const std::string& message, ValidationWhy) {
         // The checks' messages are set into this sentence, so they start in lower case where they
         // can and carry no final period.
         return "The \"args\" of a server are refused: " + message + ".";
     }},
    {MCPUpstreamValidationError::Case::invalidEnvironment,
     [](const std::string& name, ValidationWhy why) -> std::string {
         switch (why) {
         case ValidationWhy::notAVariableName:
             return inQuotes(name) +
                    " under \"env\" is not an environment variable name: a name starts with a letter or "
                    "\"_\" and holds only letters, digits and \"_\". Rename it.";
         case ValidationWhy::controlCharacterInValue:
             return "The value of " + inQuotes(name) +
                    " under \"env\" holds a control character, such as a tab or a line break: remove it.";
         case ValidationWhy::unreadableReference:
             return "The value of " + inQuotes(name) +
                    " under \"env\" starts with quorvel:// but is not a vault reference Quorvel can read: "
                    "write it as quorvel://<type>/<item>, the type one of password, api-key, cert or note.";
         case ValidationWhy::secretInPlainText:
             return inQuotes(name) +
                    " under \"env\" is named like a secret, so its value may not be written in the file: "
                    "keep the value in Quorvel and write its vault reference instead, as "
                    "quorvel://api-key/<item>.";
         case ValidationWhy::secretNotTakenHere:
             return inQuotes(name) +
                    " under \"env\" is named like a secret, which a client's own entry may not pass on: "
                    "declare the variable in the workspace's .quorvel/workspace.json with its vault "
                    "reference, as quorvel://api-key/<item>, instead.";
         default:
             return "The environment variable " + inQuotes(name) + " of a server is refused.";
         }
     }},
    {MCPUpstreamValidationError::Case::invalidTools,
     [](const std::string& tool, ValidationWhy why) -> std::string {
         switch (why) {
         case ValidationWhy::emptyToolName:
             return "The server's tool policy names a tool with an empty name: remove it.";
         case ValidationWhy::longToolName:
             // The figure is plain text, so a change to maximumToolNameLength has to be made here
             // as well.
             return "The tool name " + inQuotes(tool) +
                    " in the server's tool policy is longer than 128 characters: shorten it to the tool's "
                    "own name.";
         case ValidationWhy::controlCharacterInToolName:
             return "The tool name " + inQuotes(tool) +
                    " in the server's tool policy holds a control character: remove it.";
         case ValidationWhy::repeatedToolName:
             return "The tool " + inQuotes(tool) +
                    " is named more than once in the server's tool policy (\"allow\", \"approve\" and "
                    "\"deny\" together): keep it on one list, once.";
         default:
             return "The tool " + inQuotes(tool) + " in the server's tool policy is refused.";
         }
     }},
    {MCPUpstreamValidationError::Case::invalidCatalog,
     [](const std::string& message, ValidationWhy) {
         return "The server's recorded tool catalog is refused: " + message +
                ". Record the catalog again in MCP Manager, or take \"catalog\" out of the entry.";
     }},
    {MCPUpstreamValidationError::Case::invalidEndpoint,
     [](const std::string& name, ValidationWhy) {
         // The ports and hosts are written out here, apart from the lists that the endpoint check
         // uses, so the two have to be changed together.
         return "The server " + inQuotes(name) +
                " has no \"url\" Quorvel can reach: write plain http on 127.0.0.1 or localhost with its "
                "port, as http://127.0.0.1:3000/mcp, without a user, query or fragment, and not on the "
                "ports 8787 or 8788 of MCP Manager.";
     }},
    {MCPUpstreamValidationError::Case::invalidCredentialHeader,
     [](const std::string& header, ValidationWhy why) -> std::string {
         const std::string named = "The credential header " + inQuotes(header);
         switch (why) {
         case ValidationWhy::notAHeaderName:
             return named + " is not a header name: use letters, digits and \"-\", without spaces.";
         case ValidationWhy::reservedHeader:
             return named + " is one the connection sets itself: choose another header name.";
         case ValidationWhy::rawAuthorization:
             return named + " is sent raw, which Authorization may not be: give it the format \"bearer\".";
         case ValidationWhy::wrongReferenceKind:
             return named + " does not name a vault item it can send: write its reference as "
                            "quorvel://api-key/<item>, quorvel://password/<item> or quorvel://note/<item>.";
         case ValidationWhy::unreadableReference:
             return named + " does not hold a vault reference Quorvel can read: write it as "
                            "quorvel://api-key/<item>, "
                            "quorvel://password/<item> or quorvel://note/<item>.";
         case ValidationWhy::repeatedHeader:
             return named + " is named twice (letter case does not count): keep one of them.";
         case ValidationWhy::referenceNotTakenHere:
             return named + " needs a vault reference Quorvel can read, and here none is taken: declare the "
                            "header in "
                            "the workspace's .quorvel/workspace.json with its reference, as "
                            "quorvel://api-key/<item>.";
         default:
             return named + " is refused.";
         }
     }},
}};

// A row out of place would give one error the words of another; this turns that into a failed
// build. It walks the rows that exist and not the enum, so a new case needs its own row and a
// larger array.
constexpr bool wordsFollowTheCases() {
    for (std::size_t index = 0; index < validationWords.size(); ++index) {
        if (static_cast<std::size_t>(validationWords[index].kind) != index) {
            return false;
        }
    }
    return true;
}
static_assert(wordsFollowTheCases());

} // namespace

MCPUpstreamValidationError::MCPUpstreamValidationError(Case kind, std::string detail, Why why)
    : kind_(kind), detail_(std::move(detail)) {
    // The joined launch line carries its own message, which says what to
    // write; any other detail is a name from the file.
    if (kind == Case::invalidCommand && why == Why::unstated && !detail_.starts_with("joined")) {
        // A caller that gives no reason gets one from the text: "/usr/bin/node" becomes
        // absolutePath and "a b" becomes malformedPath.
        why = detail_.starts_with('/') ? Why::absolutePath : Why::malformedPath;
    }
    // The wording reads detail_, because the parameter was moved from in the initializer list.
    description_ = validationWords[static_cast<std::size_t>(kind)].words(detail_, why);
}

std::string_view rawValue(MCPUpstreamTransport transport) noexcept {
    return transports.text(transport);
}
std::optional<MCPUpstreamTransport> parseMCPUpstreamTransport(std::string_view value) noexcept {
    return transports.value(value);
}

namespace {

bool sameText(const std::string& a, const std::string& b) {
    // Equal bytes settle the usual case without the canonical comparison, which is needed only
    // when the same characters are encoded differently.
    return a == b || text::canonicallyEqual(a, b);
}
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two unset values are equal, but an unset value and an empty text are not.
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The form of std::equal with four iterators also compares the lengths. The order of the
    // entries counts.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return sameText(x, y); });
}
bool sameTexts(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Normalizing a key can change where it sorts, so walking the two maps side by side could pair
    // the wrong entries. Both are rebuilt with normalized keys and then compared whole.
    std::map<std::string, std::string> left;
    std::map<std::string, std::string> right;
    for (const auto& [key, value] : a) {
        left.emplace(text::nfc(key), text::nfc(value));
    }
    for (const auto& [key, value] : b) {
        right.emplace(text::nfc(key), text::nfc(value));
    }
    return left == right;
}
bool samePolicy(const MCPUpstreamToolPolicy& a, const MCPUpstreamToolPolicy& b) {
    return sameTexts(a.allow, b.allow) && sameTexts(a.approve, b.approve) && sameTexts(a.deny, b.deny);
}

} // namespace

bool operator==(const MCPUpstreamCredentialHeader& a, const MCPUpstreamCredentialHeader& b) {
    return sameText(a.headerName, b.headerName) && sameText(a.reference, b.reference) && a.format == b.format;
}

bool operator==(const MCPUpstreamToolDescriptor& a, const MCPUpstreamToolDescriptor& b) {
    return sameText(a.name, b.name) && sameText(a.description, b.description) &&
           a.inputSchema == b.inputSchema;
}

// Catalog and header entries compare through the operators above, so a definition that differs
// only in how accents are encoded counts as unchanged. The comparison is written by hand, so a new
// member has no effect on it until it is added here.
bool MCPUpstreamConfig::operator==(const MCPUpstreamConfig& other) const {
    return sameText(name, other.name) && transport == other.transport && sameText(url, other.url) &&
           sameText(command, other.command) && sameTexts(args, other.args) && sameTexts(env, other.env) &&
           samePolicy(tools, other.tools) && catalog == other.catalog &&
           credentialHeaders == other.credentialHeaders && catalogCapturedAt == other.catalogCapturedAt;
}

MCPUpstreamConfig MCPUpstreamConfig::recordingCatalog(std::vector<MCPUpstreamToolDescriptor> newCatalog,
                                                      platform::Date capturedAt) const {
    MCPUpstreamConfig copy = *this;
    copy.catalog = std::move(newCatalog);
    copy.catalogCapturedAt = capturedAt;
    // Only an empty policy is filled. Recording tools b, a, b for the first time allows a and b.
    // Later recordings leave the policy alone, so a tool that appears then stays unlisted until
    // someone names it.
    if (tools.allow.empty() && tools.approve.empty() && tools.deny.empty()) {
        std::vector<std::string> names;
        for (const MCPUpstreamToolDescriptor& tool : copy.catalog) {
            names.push_back(text::nfc(tool.name));
        }
        std::sort(names.begin(), names.end(),
                  [](const std::string& x, const std::string& y) { return text::compareScalars(x, y) < 0; });
        names.erase(std::unique(names.begin(), names.end()), names.end());
        copy.tools.allow = std::move(names);
    }
    return copy;
}

MCPUpstreamConfig MCPUpstreamConfig::stdio(std::string name, std::string command,
                                           std::vector<std::string> args) {
    MCPUpstreamConfig upstream;
    upstream.name = std::move(name);
    upstream.transport = MCPUpstreamTransport::stdio;
    upstream.command = std::move(command);
    upstream.args = std::move(args);
    return upstream;
}

bool MCPUpstreamValidator::isValidName(std::string_view name) noexcept {
    // The length is in bytes, which equal characters here because only ASCII passes. The empty
    // test has to come before name[0] is read.
    if (name.empty() || name.size() > 32) {
        return false;
    }
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) {
        return false;
    }
    // After the leading letter, digits, "_" and "-" are accepted too: "a-1" is a name, "1a" is
    // not.
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

MCPUpstreamSecretReferenceClassification classifyNoReference(std::string_view) {
    return MCPUpstreamSecretReferenceClassification::notReference;
}

// Throws at the first broken rule, so a definition with several faults reports one at a time. The
// transport decides only which launch or endpoint rules run; policy, environment, catalog and
// headers are checked for every transport.
void MCPUpstreamValidator::validate(const MCPUpstreamConfig& upstream,
                                    const MCPSecretReferenceClassifier& classify) {
    using Error = MCPUpstreamValidationError;
    switch (upstream.transport) {
    case MCPUpstreamTransport::stdio:
        if (!upstream.url) {
            // A command that is missing and one of blanks alone end in the same error. The trimmed
            // text is what checkCommand expects.
            const std::string command = text::trimWhitespace(upstream.command.value_or(""));
            if (command.empty()) {
                throw Error(Error::Case::missingCommand, upstream.name);
            }
            checkCommand(command, upstream.args);
            checkArguments(upstream.args);
        }
        break;
    case MCPUpstreamTransport::http:
    case MCPUpstreamTransport::streamableHTTP:
        if (!upstream.url || !MCPLocalHTTPEndpointValidator::isValid(*upstream.url)) {
            throw Error(Error::Case::invalidEndpoint, upstream.name);
        }
        break;
    case MCPUpstreamTransport::sse:
        break;
    }
    checkTools(upstream.tools);
    checkEnvironment(upstream.env, classify);
    checkCatalog(upstream.catalog);
    checkCredentialHeaders(upstream.credentialHeaders, classify);
}

void MCPUpstreamValidator::validateCatalog(const std::vector<MCPUpstreamToolDescriptor>& catalog) {
    checkCatalog(catalog);
}

void MCPUpstreamValidator::validateCatalogSizes(const std::vector<MCPUpstreamConfig>& upstreams) {
    for (const MCPUpstreamConfig& upstream : upstreams) {
        json::Json catalog = json::Json::array();
        for (const MCPUpstreamToolDescriptor& tool : upstream.catalog) {
            catalog.push_back(encodeMCPToolDescriptor(tool));
        }
        // Each upstream's catalog is measured on its own, as the byte length of its canonical
        // JSON, so spacing in the file does not count. The message repeats the limit as text and
        // has to follow the constant.
        if (platform::json::canonicalJson(catalog).size() > maximumCatalogBytes) {
            throw MCPUpstreamValidationError(MCPUpstreamValidationError::Case::invalidCatalog,
                                             "exceeds 64 KiB");
        }
    }
}

const std::vector<std::string>& MCPUpstreamCommandRules::shellNames() {
    static const std::vector<std::string> names(shellNameList.begin(), shellNameList.end());
    return names;
}

std::string MCPUpstreamCommandRules::commandName(std::string_view command) {
    // The folder and the letter case are dropped, so "/bin/BASH" gives "bash".
    return text::lowercased(lastPathComponent(command));
}

bool MCPUpstreamCommandRules::isShell(std::string_view command) {
    const std::string name = commandName(command);
    return std::find(shellNameList.begin(), shellNameList.end(), name) != shellNameList.end();
}

bool MCPUpstreamCommandRules::isPackageLauncher(std::string_view command) {
    // The whole text is compared, without taking the last path component as isShell does. "npx" is
    // a launcher here and "/usr/bin/npx" is not, so callers that hold a path pass only its name.
    const std::string name = text::lowercased(command);
    return std::find(launcherNames.begin(), launcherNames.end(), name) != launcherNames.end();
}

std::optional<MCPUpstreamCommandRules::Launch>
MCPUpstreamCommandRules::splitJoinedLaunch(std::string_view command,
                                           const std::vector<std::string>& arguments) {
    // There are three outcomes: the trimmed command with its arguments untouched, a split launch,
    // or none when the line holds control characters or cannot be split cleanly. Callers treat
    // none as a refusal or keep what they had.
    std::string trimmed = text::trimWhitespace(command);
    if (text::containsControlOrFormatCharacter(trimmed)) {
        return std::nullopt;
    }
    const std::size_t space = trimmed.find(' ');
    // Without a space the view covers the whole text. It points into `trimmed`, which may
    // therefore be moved out only after the lookup below.
    const std::string_view first = std::string_view(trimmed).substr(0, space);
    if (space == std::string::npos ||
        std::find(joinedLaunchers.begin(), joinedLaunchers.end(), first) == joinedLaunchers.end()) {
        // Only lines that begin with a known launcher are split. Another text with a space, such
        // as "my tool", stays one command, and whether that is acceptable is left to the caller.
        return Launch{std::move(trimmed), arguments};
    }
    std::optional<std::vector<std::string>> words = shellWords(trimmed);
    if (!words || words->size() < 2) {
        return std::nullopt;
    }
    // npm and pnpm do much more than start a package, so only their exec and dlx forms are taken:
    // "npm exec pkg" is split and "npm run x" is refused. The size test above makes reading the
    // second word valid.
    if (((*words)[0] == "npm" && (*words)[1] != "exec") || ((*words)[0] == "pnpm" && (*words)[1] != "dlx")) {
        return std::nullopt;
    }
    Launch launch{(*words)[0], std::vector<std::string>(words->begin() + 1, words->end())};
    // The words of the line come first and the separate arguments follow: "npm exec pkg" with
    // ["--port", "1"] gives exec, pkg, --port, 1.
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    return launch;
}

bool MCPUpstreamCommandRules::isPlainExecutableName(std::string_view name) {
    // A bare package launcher such as npx passes, since only shells are excluded by name.
    // normalizedCommand refuses launchers itself when they come from an absolute path.
    return isPlainCommandName(name) && !text::containsControlOrFormatCharacter(name) &&
           name.find('\0') == std::string_view::npos && !isShell(name);
}

std::optional<std::string> MCPUpstreamCommandRules::normalizedCommand(std::string_view command) {
    std::string trimmed = text::trimWhitespace(command);
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos ||
        text::containsControlOrFormatCharacter(trimmed) || trimmed == "." || trimmed == "..") {
        return std::nullopt;
    }
    if (trimmed.starts_with('/')) {
        // An absolute path is cut down to its program name, so "/usr/bin/python3" gives "python3".
        // "/bin/sh" and "/opt/x/npx" give none.
        std::string name = lastPathComponent(trimmed);
        if (!isPlainExecutableName(name) || isPackageLauncher(name)) {
            return std::nullopt;
        }
        return name;
    }
    if (trimmed.find('/') != std::string::npos) {
        // A relative path is kept as written once no part is empty or "..", so "./bin/run" is
        // returned unchanged.
        for (const std::string_view part : text::components(trimmed, '/')) {
            if (part.empty() || part == "..") {
                return std::nullopt;
            }
        }
        return trimmed;
    }
    return isPlainExecutableName(trimmed) ? std::optional<std::string>(std::move(trimmed)) : std::nullopt;
}

std::optional<std::string> MCPUpstreamCommandRules::wrappableCommand(std::string_view command) {
    std::string trimmed = text::trimWhitespace(command);
    // Whitespace is refused anywhere here, even inside a path, where normalizedCommand accepts it.
    if (trimmed.empty() || hasWhitespace(trimmed) || text::containsControlOrFormatCharacter(trimmed) ||
        trimmed == "." || trimmed == "..") {
        return std::nullopt;
    }
    if (trimmed.starts_with('/')) {
        const std::string name = lastPathComponent(trimmed);
        if (!isPlainCommandName(name) || isShell(name) || isPackageLauncher(name)) {
            return std::nullopt;
        }
        // Unlike normalizedCommand this keeps the absolute path, so "/opt/x/server" comes back
        // whole. The name is looked at only to refuse shells and package launchers.
        return trimmed;
    }
    if (trimmed.find('/') != std::string::npos) {
        for (const std::string_view part : text::components(trimmed, '/')) {
            if (part.empty() || part == "..") {
                return std::nullopt;
            }
        }
        return trimmed;
    }
    // A bare shell name such as "sh" still passes this test; wrapBlockReason is the one that
    // reports it.
    return isPlainCommandName(trimmed) ? std::optional<std::string>(std::move(trimmed)) : std::nullopt;
}

bool MCPUpstreamCommandRules::runsInlineShellCommand(const std::vector<std::string>& commandLine) {
    if (commandLine.empty()) {
        return false;
    }
    if (isShell(commandLine[0])) {
        return shellRunsInline(commandLine, 0);
    }
    if (commandName(commandLine[0]) != "env") {
        return false;
    }
    // With these options env splits one argument into a command line of its own. A word-by-word
    // look cannot see a shell inside that text, so the option alone counts as inline.
    for (std::size_t index = 1; index < commandLine.size(); ++index) {
        const std::string& argument = commandLine[index];
        if (argument == "-S" || argument == "--split-string" || argument.starts_with("--split-string=")) {
            return true;
        }
    }
    for (std::size_t index = 1; index < commandLine.size(); ++index) {
        // env may be followed by options and assignments, so the first word that names a shell is
        // searched for. In "env A=1 bash -c x" that is bash at index 2, and the inline test starts
        // after it.
        if (isShell(commandLine[index])) {
            return shellRunsInline(commandLine, index);
        }
    }
    return false;
}

std::optional<MCPClientWrapBlockReason>
MCPUpstreamCommandRules::wrapBlockReason(std::string_view command,
                                         const std::vector<std::string>& arguments) {
    // Only a launcher given by absolute path is blocked; a bare "npx" goes on to the shell test.
    if (isPackageLauncher(commandName(command)) && command.starts_with('/')) {
        return MCPClientWrapBlockReason::packageLauncher;
    }
    std::vector<std::string> line{std::string(command)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    // A shell as the command is blocked even when it runs a script file. The inline test adds the
    // shells that are started through env.
    if (isShell(command) || runsInlineShellCommand(line)) {
        return MCPClientWrapBlockReason::shell;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>>
MCPProxyClientLaunch::removingWorkspaceArgument(const std::vector<std::string>& arguments) {
    const auto first = std::find(arguments.begin(), arguments.end(), "--workspace");
    // Without the option the arguments come back unchanged. None is kept for a misused option, so
    // callers can tell the two apart.
    if (first == arguments.end()) {
        return arguments;
    }
    const auto index = static_cast<std::size_t>(first - arguments.begin());
    // The option needs two words before it, an absolute path after it, and may appear only once.
    // The bounds test has to stand before the access to index + 1. From mcp proxy --workspace /w
    // --upstream a, the words mcp proxy --upstream a remain.
    if (index < 2 || index + 1 >= arguments.size() || !arguments[index + 1].starts_with('/') ||
        std::count(arguments.begin(), arguments.end(), "--workspace") != 1) {
        return std::nullopt;
    }
    std::vector<std::string> out(arguments.begin(), first);
    out.insert(out.end(), first + 2, arguments.end());
    return out;
}

bool MCPProxyClientLaunch::isProxyLaunchArguments(const std::vector<std::string>& arguments) {
    const std::optional<std::vector<std::string>> stripped = removingWorkspaceArgument(arguments);
    if (!stripped) {
        return false;
    }
    const std::vector<std::string>& a = *stripped;
    // Checks the shape only. The name after "--upstream" is not looked at here;
    // proxiedUpstreamName validates it.
    return (a.size() == 2 && a[0] == "mcp" && a[1] == "proxy") ||
           (a.size() == 4 && a[0] == "mcp" && a[1] == "proxy" && a[2] == "--upstream");
}

std::map<std::string, std::string>
MCPProxyClientLaunch::environment(std::string_view upstreamName,
                                  const std::optional<std::string>& workspacePath) {
    std::map<std::string, std::string> out{{std::string(upstreamEnvironmentKey), std::string(upstreamName)}};
    // Without a workspace the variable is left out altogether, not set to an empty text.
    if (workspacePath) {
        out.emplace(workspaceFoldersEnvironmentKey, *workspacePath);
    }
    return out;
}

std::optional<std::string> MCPProxyClientLaunch::validUpstreamName(const std::optional<std::string>& name) {
    // An unset name and a badly formed one both give none, so callers need a single test.
    if (!name || !MCPUpstreamValidator::isValidName(*name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string>
MCPProxyClientLaunch::proxiedUpstreamName(const std::vector<std::string>& arguments,
                                          const std::optional<std::string>& upstreamVariable) {
    const std::optional<std::vector<std::string>> stripped = removingWorkspaceArgument(arguments);
    if (!stripped) {
        return std::nullopt;
    }
    const std::vector<std::string>& a = *stripped;
    // A name on the command line settles the matter: if it is invalid the result is none, and the
    // variable is not asked. The variable counts only for the two-word form.
    if (a.size() == 4 && a[0] == proxyArguments[0] && a[1] == proxyArguments[1] && a[2] == upstreamOption) {
        return validUpstreamName(a[3]);
    }
    if (a.size() == 2 && a[0] == proxyArguments[0] && a[1] == proxyArguments[1]) {
        return validUpstreamName(upstreamVariable);
    }
    return std::nullopt;
}

std::optional<std::string>
MCPProxyClientLaunch::launchRecord(std::string_view upstreamName, const std::optional<std::string>& command,
                                   const std::vector<std::string>& arguments,
                                   const std::optional<fs::path>& workspaceFolder) {
    if (!command) {
        return std::nullopt;
    }
    // Splitting first means that a joined line and its separated form lead to the same record.
    const std::optional<MCPUpstreamCommandRules::Launch> launch =
        MCPUpstreamCommandRules::splitJoinedLaunch(*command, arguments);
    // Quorvel's own program is not recorded, so a launch that already goes through the proxy does
    // not become the server behind it.
    if (!launch || MCPUpstreamCommandRules::commandName(launch->command) == "quorvel") {
        return std::nullopt;
    }
    // The record holds the arguments as plain text. If the redactor would change any of them, no
    // record is made, rather than one with altered arguments that could not start the server.
    if (AgentCommandRedactor::redact(launch->arguments).arguments != launch->arguments) {
        return std::nullopt;
    }
    MCPUpstreamConfig upstream =
        MCPUpstreamConfig::stdio(std::string(upstreamName), launch->command, launch->arguments);
    if (workspaceFolder) {
        // The root is added before validation, so the arguments that are checked are the ones
        // written below.
        upstream = addingFilesystemRoot(upstream, *workspaceFolder);
    }
    try {
        MCPUpstreamValidator::validate(upstream);
    } catch (const MCPUpstreamValidationError&) {
        return std::nullopt;
    }
    // A flat list of name, command and arguments: server "fs" started by npx with -y and pkg gives
    // fs, npx, -y, pkg. upstreamFromLaunchRecord reads the same positions.
    json::Json record = json::Json::array();
    record.push_back(std::string(upstreamName));
    record.push_back(launch->command);
    for (const std::string& argument : upstream.args) {
        record.push_back(argument);
    }
    // Compact with "/" written "\/", as the launch value has always been
    // written, so a value read back and written again is the same text.
    return json::canonicalJson(record);
}

std::optional<MCPUpstreamConfig>
MCPProxyClientLaunch::upstreamFromLaunchRecord(const std::optional<std::string>& record,
                                               std::string_view upstreamName) {
    // The size is tested before parsing, so an oversized text costs no parse.
    if (!record || record->size() > maximumLaunchRecordBytes) {
        return std::nullopt;
    }
    const std::optional<json::Json> parsed = json::tryParse(*record);
    // Name and command are the least a record can hold, which also makes items.begin() + 2 valid
    // below when there are no arguments.
    if (!parsed || !parsed->is_array() || parsed->size() < 2) {
        return std::nullopt;
    }
    std::vector<std::string> items;
    for (const json::Json& element : *parsed) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        items.push_back(jsonText(element));
    }
    // The name may differ in letter case; the returned upstream takes the caller's spelling, not
    // the record's.
    if (!text::equalsIgnoringCase(items[0], upstreamName)) {
        return std::nullopt;
    }
    std::vector<std::string> arguments(items.begin() + 2, items.end());
    // Building the record again puts the values that were read through the same rules as a new
    // launch, and the text it returns is dropped. No folder is passed, so the recorded arguments
    // are not rewritten.
    if (!launchRecord(upstreamName, items[1], arguments, std::nullopt)) {
        return std::nullopt;
    }
    return MCPUpstreamConfig::stdio(std::string(upstreamName), items[1], std::move(arguments));
}

std::optional<std::size_t> MCPProxyClientLaunch::filesystemRootIndex(const MCPUpstreamConfig& upstream) {
    static constexpr std::string_view package = "@modelcontextprotocol/server-filesystem";
    if (!upstream.isLocalProcess() || !upstream.command ||
        MCPUpstreamCommandRules::commandName(*upstream.command) != "npx") {
        return std::nullopt;
    }
    std::optional<std::size_t> position;
    for (std::size_t index = 0; index < upstream.args.size(); ++index) {
        const std::string& argument = upstream.args[index];
        // The package counts exactly or with a version behind "@". A longer name that merely
        // begins the same way does not match.
        if (argument == package || argument.starts_with(std::string(package) + "@")) {
            // A second mention makes it unclear which one is started, so no position is given.
            if (position) {
                return std::nullopt;
            }
            position = index;
        }
    }
    if (!position) {
        return std::nullopt;
    }
    // Only the flags that answer npx's install question may come before the package. Another
    // option could change what npx runs, or take the package as its own value.
    for (std::size_t index = 0; index < *position; ++index) {
        const std::string& argument = upstream.args[index];
        if (argument != "-y" && argument != "--yes" && !argument.starts_with("--yes=")) {
            return std::nullopt;
        }
    }
    // What follows the package must be folders only, because addingFilesystemRoot replaces all of
    // it and an option would be lost.
    for (std::size_t index = *position + 1; index < upstream.args.size(); ++index) {
        if (upstream.args[index].starts_with('-')) {
            return std::nullopt;
        }
    }
    return position;
}

MCPUpstreamConfig MCPProxyClientLaunch::addingFilesystemRoot(const MCPUpstreamConfig& upstream,
                                                             const fs::path& workspaceRoot) {
    MCPUpstreamConfig copy = upstream;
    const std::optional<std::size_t> position = filesystemRootIndex(upstream);
    const std::string root = workspaceRoot.string();
    // When the launch is not recognised, or the root is relative or holds control characters, the
    // upstream comes back unchanged, not refused.
    if (!position || !root.starts_with('/') || text::containsControlOrFormatCharacter(root)) {
        return copy;
    }
    // Everything after the package is dropped and the workspace takes its place: -y, package, /a,
    // /b becomes -y, package, /w. Doing this twice with the same root changes nothing more.
    copy.args.resize(*position + 1);
    copy.args.push_back(lexicallyStandardized(workspaceRoot));
    return copy;
}

std::string jsonText(const json::Json& value) {
    // The value has to be a JSON string already; upstreamFromLaunchRecord tests that before it
    // calls this.
    const auto& stored = value.get_ref<const json::JsonString&>();
    return std::string(stored.data(), stored.size());
}

std::string sha256Hex(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const platform::crypto::Bytes digest = platform::crypto::sha256(platform::crypto::bytesOf(bytes));
    std::string out;
    out.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // The high four bits come first, so byte 0xA7 is written "a7", and a SHA-256 digest gives
        // 64 characters.
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    }
    return out;
}

std::string mcpStableID(std::string_view first, std::string_view second) {
    std::string joined(first);
    // The zero byte marks where the first text ends. Without it "ab" with "c" and "a" with "bc"
    // would be hashed as the same text.
    joined.push_back('\0');
    joined.append(second);
    // 32 hex digits are the first 128 bits of the digest. Changing the separator, the order or the
    // length would give the same pair another ID.
    return sha256Hex(joined).substr(0, 32);
}

std::string standardizedPath(std::string_view path) {
    fs::path value(path);
    if (value.is_relative()) {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        // A relative path is taken from the current folder, or from "/" if that folder cannot be
        // read, so the result is absolute in either case.
        value = error ? fs::path("/") / value : current / value;
    }
    // ".." is removed by text before any link is resolved, so "/link/../a" becomes "/a" wherever
    // the link leads.
    return lexicallyStandardized(value);
}

std::string canonicalWorkspacePath(std::string_view path) {
    const std::string standardized = standardizedPath(path);
    char resolved[PATH_MAX];
    // realpath succeeds only when the whole path exists, and it resolves every link on the way.
    if (::realpath(standardized.c_str(), resolved) != nullptr) {
        return resolved;
    }
    std::error_code error;
    // For a path that does not fully exist, the part that does is resolved and the rest is
    // appended. If that fails too, the text form is returned, so callers always get a path and
    // never an error.
    const fs::path partly = fs::weakly_canonical(standardized, error);
    return error ? standardized : lexicallyStandardized(partly);
}

fs::path resolvedFolderPath(const fs::path& file) {
    const fs::path folder = standardizedPath(file.parent_path().string());
    // Only the folder is resolved. The file name is put back as it was, so a link in the file's
    // own place stays visible to whoever opens it.
    return fs::path(canonicalWorkspacePath(folder.string())) / file.filename();
}

const std::string& CanonicalPathCache::canonical(std::string_view path) {
    if (const auto found = paths_.find(path); found != paths_.end()) {
        return found->second;
    }
    // An answer stays for the life of the cache and is not looked up again, so a link changed in
    // the meantime goes unnoticed.
    return paths_.emplace(std::string(path), canonicalWorkspacePath(path)).first->second;
}

std::vector<std::string> matchingProjectKeys(const std::vector<std::string>& keys,
                                             std::string_view workspacePath, CanonicalPathCache* cache) {
    const auto canonicalOf = [&](std::string_view path) {
        // The cache is optional. Without one, each path is resolved again on every call.
        return cache != nullptr ? cache->canonical(path) : canonicalWorkspacePath(path);
    };
    const std::string canonical = canonicalOf(workspacePath);
    std::vector<std::string> exact;
    std::vector<std::string> others;
    for (const std::string& key : keys) {
        // The plain comparison comes first, which spares the file system lookup for a key that is
        // already canonical.
        if (key == canonical) {
            exact.push_back(key);
        } else if (canonicalOf(key) == canonical) {
            others.push_back(key);
        }
    }
    // The canonical spelling leads and the rest follow in byte order, so the result does not
    // depend on the order of the keys. If /tmp links to /private/tmp, the key /private/tmp/w comes
    // before /tmp/w.
    std::sort(others.begin(), others.end());
    exact.insert(exact.end(), others.begin(), others.end());
    return exact;
}

std::vector<std::string> matchingProjectKeys(const json::Json& object, std::string_view workspacePath,
                                             CanonicalPathCache* cache) {
    std::vector<std::string> keys;
    // Anything but an object has no keys and gives an empty result, not an error.
    if (object.is_object()) {
        for (const auto& member : object.items()) {
            keys.emplace_back(member.key().data(), member.key().size());
        }
    }
    return matchingProjectKeys(keys, workspacePath, cache);
}

namespace {

MCPConfigRead readBounded(int folder, const char* name, bool followFinalLink) {
    MCPConfigRead result;
    // The type is known only after opening. O_NONBLOCK keeps the open from waiting on a pipe
    // without a writer, and O_NOCTTY keeps a terminal from becoming the process's own.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followFinalLink ? 0 : O_NOFOLLOW);
    platform::files::Descriptor fd(::openat(folder, name, flags));
    if (!fd.isOpen()) {
        result.error = errno;
        // With O_NOFOLLOW, a link in the final place makes openat fail with ELOOP, so a link is
        // reported like any other thing that is not a regular file.
        result.failure = errno == ENOENT || errno == ENOTDIR ? MCPConfigReadFailure::missing
                         : errno == ELOOP                    ? MCPConfigReadFailure::notRegularFile
                                                             : MCPConfigReadFailure::unreadable;
        return result;
    }
    struct ::stat info {};
    // Asks the open descriptor and not the path, so the file examined is the file read, even if
    // the path is replaced in between.
    if (::fstat(fd.get(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.failure = MCPConfigReadFailure::notRegularFile;
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) > maximumMCPConfigFileSize) {
        result.failure = MCPConfigReadFailure::tooLarge;
        return result;
    }
    // Sized from fstat and grown only when the file turns out longer: the
    // limit is a megabyte, and zeroing that for every read of a small file
    // was most of what reading one cost. One byte over the limit is still
    // asked for, so a file that grew past it is refused.
    const std::size_t ceiling = maximumMCPConfigFileSize + 1;
    std::string bytes;
    // The extra byte lets a file of unchanged size finish without growing the buffer: 10 bytes get
    // room for 11, the first read fills 10 and the next returns 0.
    bytes.resize(std::min<std::size_t>(ceiling, static_cast<std::size_t>(info.st_size) + 1));
    std::size_t filled = 0;
    while (filled < ceiling) {
        if (filled == bytes.size()) {
            // Doubling stops at the ceiling, so the buffer holds at most one byte over the limit
            // however fast the file grows.
            bytes.resize(std::min(ceiling, bytes.size() * 2));
        }
        const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            // A read broken off by a signal has failed at nothing and is tried again; other errors
            // end the read without any bytes.
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            return result;
        }
        if (count == 0) {
            break;
        }
        // A read may return less than was asked for, so the loop goes on until the end of the file
        // or the ceiling.
        filled += static_cast<std::size_t>(count);
    }
    if (filled > maximumMCPConfigFileSize) {
        result.failure = MCPConfigReadFailure::tooLarge;
        return result;
    }
    // Cuts off the unused rest of the buffer, which would otherwise reach the parser as zero
    // bytes.
    bytes.resize(filled);
    result.bytes = std::move(bytes);
    return result;
}

} // namespace

MCPConfigRead readBoundedConfigFile(const fs::path& path, bool followFinalLink) {
    // AT_FDCWD makes a relative path start from the current folder, as a plain open would.
    return readBounded(AT_FDCWD, path.c_str(), followFinalLink);
}

MCPConfigRead readBoundedConfigFileAt(int folder, const char* name) {
    // The name is looked up in the folder that is already open, and a link in its final place is
    // refused without a choice.
    return readBounded(folder, name, false);
}

std::string readMCPConfigFile(const fs::path& path) {
    MCPConfigRead read = readBoundedConfigFile(path);
    if (read.bytes) {
        return std::move(*read.bytes);
    }
    switch (read.failure) {
    // A file of the wrong kind or size is reported as an invalid request. The remaining failures
    // keep their system error number, so a caller can tell a missing file from one it may not
    // read.
    case MCPConfigReadFailure::notRegularFile:
    case MCPConfigReadFailure::tooLarge:
        throw MCPManagementError(MCPManagementError::Case::invalidRequest);
    case MCPConfigReadFailure::missing:
    case MCPConfigReadFailure::unreadable:
        break;
    }
    // EIO stands in when no error number was recorded, because zero would read as success.
    throw std::system_error(read.error != 0 ? read.error : EIO, std::generic_category(),
                            "read MCP configuration file");
}

const std::vector<std::string_view>& MCPLocalHTTPEndpointValidator::loopbackHosts() {
    static const std::vector<std::string_view> hosts = {"localhost", "127.0.0.1", "::1"};
    return hosts;
}

namespace {

// The text with a port of digits that no port can be (over 65535) given a
// port that parses; none for any other text. The URL reader refuses such a
// port outright, where the endpoint's checks name it a missing port once
// the scheme and the host have passed.
std::optional<std::string> withImpossiblePortReplaced(std::string_view endpoint) {
    const std::size_t scheme = endpoint.find("://");
    if (scheme == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = scheme + 3;
    // The authority ends at the first "/", "?" or "#", or with the text, so a colon in the path is
    // not taken for the port's.
    const std::size_t end = std::min(endpoint.find_first_of("/?#", start), endpoint.size());
    const std::string_view authority = endpoint.substr(start, end - start);
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
        return std::nullopt;
    }
    const std::string_view port = authority.substr(colon + 1);
    // The length test comes before stoi, which would throw on a number too long for an int. Five
    // digits still need the comparison: 65535 is left alone and 70000 is replaced.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos ||
        (port.size() <= 5 && std::stoi(std::string(port)) <= 65535)) {
        return std::nullopt;
    }
    return std::string(endpoint.substr(0, start + colon + 1)) + "1" + std::string(endpoint.substr(end));
}

} // namespace

// Returns the endpoint to connect to, or throws for the first rule it breaks. The order decides
// which error is seen: an https address on another machine is reported for its scheme, not its
// host.
std::string MCPLocalHTTPEndpointValidator::validate(std::string_view endpoint) {
    using Case = MCPLocalHTTPEndpointValidationError::Case;
    const auto fail = [](Case kind) { return MCPLocalHTTPEndpointValidationError(kind); };
    if (endpoint.empty() || text::containsControlOrFormatCharacter(endpoint)) {
        throw fail(Case::invalidURL);
    }
    std::optional<platform::URL> url = platform::URL::parse(endpoint);
    bool impossiblePort = false;
    if (!url) {
        if (const std::optional<std::string> replaced = withImpossiblePortReplaced(endpoint)) {
            url = platform::URL::parse(*replaced);
            impossiblePort = url.has_value();
        }
    }
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) {
        throw fail(Case::invalidURL);
    }
    const std::string host = text::lowercased(*url->host());
    if (*url->scheme() != "http") {
        throw fail(Case::unsupportedScheme);
    }
    const std::vector<std::string_view>& loopback = loopbackHosts();
    if (std::find(loopback.begin(), loopback.end(), host) == loopback.end()) {
        throw fail(Case::nonLoopbackHost);
    }
    if (impossiblePort || !url->port() || *url->port() < 1 || *url->port() > 65535) {
        throw fail(Case::missingPort);
    }
    if (url->user()) {
        throw fail(Case::credentialsNotAllowed);
    }
    if (url->rawQuery() || url->fragment()) {
        throw fail(Case::queryOrFragmentNotAllowed);
    }
    const int port = *url->port();
    if (std::find(std::begin(managerPorts), std::end(managerPorts), port) != std::end(managerPorts)) {
        throw fail(Case::managerEndpointNotAllowed);
    }
    if (host != "localhost") {
        return std::string(endpoint);
    }
    // Only the host changes; scheme, port and path stay as written. With no
    // user information the host runs from "//" to the port's colon.
    const std::size_t hostStart = endpoint.find("//") + 2;
    // The colon is there, because an endpoint without a port has already been refused.
    const std::size_t hostEnd = endpoint.find(':', hostStart);
    return std::string(endpoint.substr(0, hostStart)) + "127.0.0.1" + std::string(endpoint.substr(hostEnd));
}

bool MCPLocalHTTPEndpointValidator::isValid(std::string_view endpoint) noexcept {
    try {
        (void)validate(endpoint);
        return true;
    } catch (...) {
        // Catches everything, not only the validation error, because an exception leaving a
        // noexcept function would end the process.
        return false;
    }
}

} // namespace quorvel
