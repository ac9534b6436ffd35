#include "KeysteadBridge/MCP/MCPUpstreamModel.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Protocol/RawValueTable.hpp"
#include "Platform/Crypto/Crypto.hpp"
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

constexpr std::array<std::string_view, 10> shellNames = {"ash", "bash", "csh", "dash", "fish",
                                                         "ksh", "mksh", "sh",  "tcsh", "zsh"};
constexpr std::array<std::string_view, 2> launcherNames = {"npx", "uvx"};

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

bool isPlainCommandName(std::string_view name) {
    return !name.empty() && !hasWhitespace(name) && name.find('/') == std::string_view::npos && name != "." &&
           name != "..";
}

// Words of a launcher line as a shell would split it; none for anything
// that would make the shell do more than split.
std::optional<std::vector<std::string>> shellWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    std::optional<char> quote;
    for (std::size_t index = 0; index < line.size(); ++index) {
        const char c = line[index];
        if (quote) {
            if (c == *quote) {
                quote.reset();
            } else if (*quote == '"' && c == '\\') {
                if (++index == line.size()) {
                    return std::nullopt;
                }
                word.push_back(line[index]);
            } else {
                word.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        if (std::string_view(";|&<>`$").find(c) != std::string_view::npos) {
            return std::nullopt;
        }
        inWord = true;
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            if (++index == line.size()) {
                return std::nullopt;
            }
            word.push_back(line[index]);
        } else {
            word.push_back(c);
        }
    }
    if (quote) {
        return std::nullopt;
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

bool inlineShellOption(std::string_view argument) {
    if (argument == "-c" || argument == "--command") {
        return true;
    }
    return argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
           argument.substr(1).find('c') != std::string_view::npos;
}

bool shellRunsInline(const std::vector<std::string>& commandLine, std::size_t start) {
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
    if (arguments.size() > MCPUpstreamValidator::maximumArguments) {
        throw Error(Error::Case::invalidArguments, "at most 64 entries");
    }
    for (const std::string& argument : arguments) {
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
    const std::optional<MCPUpstreamCommandRules::Launch> normalized =
        MCPUpstreamCommandRules::normalizedLaunch(command, arguments);
    if (!normalized || normalized->command != command || normalized->arguments != arguments) {
        throw Error(Error::Case::invalidCommand,
                    "joined command line; put the executable in command and arguments in args");
    }
    if (command.starts_with('/')) {
        throw Error(Error::Case::invalidCommand, command);
    }
    if (command.find('/') != std::string::npos) {
        for (const std::string_view part : text::components(command, '/')) {
            if (part.empty() || part == "..") {
                throw Error(Error::Case::invalidCommand, command);
            }
        }
    } else if (hasWhitespace(command) || command == "." || command == "..") {
        throw Error(Error::Case::invalidCommand, command);
    }
    std::vector<std::string> line{command};
    line.insert(line.end(), arguments.begin(), arguments.end());
    if (MCPUpstreamCommandRules::runsInlineShellCommand(line)) {
        throw Error(Error::Case::invalidCommand, command);
    }
}

bool isSecretLookingName(std::string_view name) {
    static const text::Regex pattern(
        R"((?i)(TOKEN|SECRET|PASSWORD|PASSWD|PASS\b|AUTHORIZATION|BEARER|_KEY$))");
    return pattern.contains(name);
}

void checkEnvironment(const std::map<std::string, std::string>& environment) {
    using Error = MCPUpstreamValidationError;
    for (const auto& [name, value] : environment) {
        bool validName = !name.empty();
        std::size_t offset = 0;
        while (validName && offset < name.size()) {
            const text::DecodedScalar decoded = text::decodeScalar(name, offset);
            const text::GeneralCategory category = text::generalCategory(decoded.scalar);
            const bool letter =
                category == text::GeneralCategory::letter || category == text::GeneralCategory::mark;
            const bool digit = category == text::GeneralCategory::number;
            validName = decoded.scalar == U'_' || letter || (offset > 0 && digit);
            offset += decoded.length;
        }
        if (!validName || text::containsControlOrFormatCharacter(value) || isSecretLookingName(name)) {
            throw Error(Error::Case::invalidEnvironment, name);
        }
    }
}

void checkTools(const MCPUpstreamToolPolicy& tools) {
    using Error = MCPUpstreamValidationError;
    std::set<std::string> seen;
    for (const std::vector<std::string>* list : {&tools.allow, &tools.approve, &tools.deny}) {
        for (const std::string& tool : *list) {
            if (tool.empty() || text::graphemeCount(tool) > MCPUpstreamValidator::maximumToolNameLength ||
                text::containsControlOrFormatCharacter(tool) || !seen.insert(tool).second) {
                throw Error(Error::Case::invalidTools, tool);
            }
        }
    }
}

std::string lexicallyStandardized(const fs::path& path) {
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") {
        return true;
    }
    // 127.0.0.0/8 in dotted-quad form.
    if (!host.starts_with("127.")) {
        return false;
    }
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 4;
}

} // namespace

std::string_view MCPManagementError::description() const noexcept {
    switch (kind_) {
    case Case::invalidRequest:
        return "Invalid MCP configuration or request.";
    case Case::stale:
        return "The configuration or authorization changed. Prepare the operation again.";
    case Case::unsupported:
        return "This MCP operation is not supported.";
    case Case::duplicateServerNames:
        return "This workspace contains duplicate MCP server names; names are case-insensitive. Quorvel can "
               "prepare a "
               "repair for equivalent declarations. Conflicting launch settings, credentials, or tool "
               "permissions must "
               "be resolved before configuration can continue.";
    }
    return {};
}

MCPUpstreamValidationError::MCPUpstreamValidationError(Case kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
    static constexpr std::array<std::string_view, 8> names = {
        "missingCommand", "invalidCommand", "invalidArguments", "invalidEnvironment",
        "invalidTools",   "invalidCatalog", "invalidEndpoint",  "invalidCredentialHeader"};
    description_ = std::string(names[static_cast<std::size_t>(kind)]) + ": " + detail_;
}

std::string_view rawValue(MCPUpstreamTransport transport) noexcept {
    return transports.text(transport);
}
std::optional<MCPUpstreamTransport> parseMCPUpstreamTransport(std::string_view value) noexcept {
    return transports.value(value);
}

bool MCPUpstreamConfig::operator==(const MCPUpstreamConfig& other) const {
    return name == other.name && transport == other.transport && url == other.url &&
           command == other.command && args == other.args && env == other.env && tools == other.tools &&
           catalog == other.catalog && credentialHeaders == other.credentialHeaders &&
           catalogCapturedAt == other.catalogCapturedAt && roots == other.roots;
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
    if (name.empty() || name.size() > 32) {
        return false;
    }
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

void MCPUpstreamValidator::validate(const MCPUpstreamConfig& upstream) {
    using Error = MCPUpstreamValidationError;
    switch (upstream.transport) {
    case MCPUpstreamTransport::stdio:
        if (!upstream.url) {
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
    checkEnvironment(upstream.env);
    if (!upstream.credentialHeaders.empty()) {
        // No header can name a permitted vault reference without a vault.
        throw Error(Error::Case::invalidCredentialHeader, upstream.credentialHeaders.front().name);
    }
}

std::string MCPUpstreamCommandRules::commandName(std::string_view command) {
    return text::lowercased(lastPathComponent(command));
}

bool MCPUpstreamCommandRules::isShell(std::string_view command) {
    const std::string name = commandName(command);
    return std::find(shellNames.begin(), shellNames.end(), name) != shellNames.end();
}

bool MCPUpstreamCommandRules::isPackageLauncher(std::string_view command) {
    const std::string name = text::lowercased(command);
    return std::find(launcherNames.begin(), launcherNames.end(), name) != launcherNames.end();
}

std::optional<MCPUpstreamCommandRules::Launch>
MCPUpstreamCommandRules::normalizedLaunch(std::string_view command,
                                          const std::vector<std::string>& arguments) {
    std::string trimmed = text::trimWhitespace(command);
    if (text::containsControlOrFormatCharacter(trimmed)) {
        return std::nullopt;
    }
    const std::size_t space = trimmed.find(' ');
    if (space != std::string::npos) {
        const std::string_view first = std::string_view(trimmed).substr(0, space);
        if (first == "npx" || first == "npm" || first == "pnpm" || first == "bunx" || first == "uvx") {
            std::optional<std::vector<std::string>> words = shellWords(trimmed);
            if (!words || words->size() < 2) {
                return std::nullopt;
            }
            if (((*words)[0] == "npm" && (*words)[1] != "exec") ||
                ((*words)[0] == "pnpm" && (*words)[1] != "dlx")) {
                return std::nullopt;
            }
            Launch launch{(*words)[0], std::vector<std::string>(words->begin() + 1, words->end())};
            launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
            return launch;
        }
    }
    return Launch{std::move(trimmed), arguments};
}

std::optional<std::string> MCPUpstreamCommandRules::wrappableCommand(std::string_view command) {
    std::string trimmed = text::trimWhitespace(command);
    if (trimmed.empty() || hasWhitespace(trimmed) || text::containsControlOrFormatCharacter(trimmed) ||
        trimmed == "." || trimmed == "..") {
        return std::nullopt;
    }
    if (trimmed.starts_with('/')) {
        const std::string name = lastPathComponent(trimmed);
        if (!isPlainCommandName(name) || isShell(name) || isPackageLauncher(name)) {
            return std::nullopt;
        }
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
    for (std::size_t index = 1; index < commandLine.size(); ++index) {
        const std::string& argument = commandLine[index];
        if (argument == "-S" || argument == "--split-string" || argument.starts_with("--split-string=")) {
            return true;
        }
        if (isShell(argument) && shellRunsInline(commandLine, index)) {
            return true;
        }
    }
    return false;
}

std::optional<MCPClientWrapBlockReason>
MCPUpstreamCommandRules::blockReason(std::string_view command, const std::vector<std::string>& arguments) {
    if (isPackageLauncher(commandName(command)) && command.starts_with('/')) {
        return MCPClientWrapBlockReason::packageLauncher;
    }
    std::vector<std::string> line{std::string(command)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    if (isShell(command) || runsInlineShellCommand(line)) {
        return MCPClientWrapBlockReason::shell;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>>
MCPProxyClientLaunch::removingWorkspaceArgument(const std::vector<std::string>& arguments) {
    const auto first = std::find(arguments.begin(), arguments.end(), "--workspace");
    if (first == arguments.end()) {
        return arguments;
    }
    const auto index = static_cast<std::size_t>(first - arguments.begin());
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
    return (a.size() == 2 && a[0] == "mcp" && a[1] == "proxy") ||
           (a.size() == 4 && a[0] == "mcp" && a[1] == "proxy" && a[2] == "--upstream");
}

std::optional<std::string>
MCPProxyClientLaunch::launchRecord(std::string_view upstreamName, const std::optional<std::string>& command,
                                   const std::vector<std::string>& arguments,
                                   const std::optional<fs::path>& workspaceFolder) {
    if (!command) {
        return std::nullopt;
    }
    const std::optional<MCPUpstreamCommandRules::Launch> launch =
        MCPUpstreamCommandRules::normalizedLaunch(*command, arguments);
    if (!launch || MCPUpstreamCommandRules::commandName(launch->command) == "quorvel") {
        return std::nullopt;
    }
    if (AgentCommandRedactor::redact(launch->arguments).arguments != launch->arguments) {
        return std::nullopt;
    }
    MCPUpstreamConfig upstream =
        MCPUpstreamConfig::stdio(std::string(upstreamName), launch->command, launch->arguments);
    if (workspaceFolder) {
        upstream.roots.push_back(workspaceFolder->string());
    }
    try {
        MCPUpstreamValidator::validate(upstream);
    } catch (const MCPUpstreamValidationError&) {
        return std::nullopt;
    }
    json::Json record = json::Json::array();
    record.push_back(std::string(upstreamName));
    record.push_back(launch->command);
    for (const std::string& argument : launch->arguments) {
        record.push_back(argument);
    }
    return json::dump(record);
}

std::optional<MCPUpstreamConfig>
MCPProxyClientLaunch::upstreamFromLaunchRecord(const std::optional<std::string>& record,
                                               std::string_view upstreamName) {
    if (!record || record->size() > maximumLaunchRecordBytes) {
        return std::nullopt;
    }
    const std::optional<json::Json> parsed = json::tryParse(*record);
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
    if (!text::equalsIgnoringCase(items[0], upstreamName)) {
        return std::nullopt;
    }
    std::vector<std::string> arguments(items.begin() + 2, items.end());
    if (!launchRecord(upstreamName, items[1], arguments, std::nullopt)) {
        return std::nullopt;
    }
    return MCPUpstreamConfig::stdio(std::string(upstreamName), items[1], std::move(arguments));
}

std::string jsonText(const json::Json& value) {
    const auto& stored = value.get_ref<const json::JsonString&>();
    return std::string(stored.data(), stored.size());
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

std::string sha256Hex(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const platform::crypto::Bytes digest = platform::crypto::sha256(platform::crypto::bytesOf(bytes));
    std::string out;
    out.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    }
    return out;
}

std::string mcpStableID(std::string_view first, std::string_view second) {
    std::string joined(first);
    joined.push_back('\0');
    joined.append(second);
    return sha256Hex(joined).substr(0, 32);
}

std::string standardizedPath(std::string_view path) {
    fs::path value(path);
    if (value.is_relative()) {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        value = error ? fs::path("/") / value : current / value;
    }
    return lexicallyStandardized(value);
}

std::string canonicalWorkspacePath(std::string_view path) {
    const std::string standardized = standardizedPath(path);
    char resolved[PATH_MAX];
    if (::realpath(standardized.c_str(), resolved) != nullptr) {
        return resolved;
    }
    std::error_code error;
    const fs::path partly = fs::weakly_canonical(standardized, error);
    return error ? standardized : lexicallyStandardized(partly);
}

fs::path resolvedFolderPath(const fs::path& file) {
    const fs::path folder = standardizedPath(file.parent_path().string());
    return fs::path(canonicalWorkspacePath(folder.string())) / file.filename();
}

const std::string& CanonicalPathCache::canonical(std::string_view path) {
    if (const auto found = paths_.find(path); found != paths_.end()) {
        return found->second;
    }
    return paths_.emplace(std::string(path), canonicalWorkspacePath(path)).first->second;
}

std::vector<std::string> matchingProjectKeys(const std::vector<std::string>& keys,
                                             std::string_view workspacePath, CanonicalPathCache* cache) {
    const auto canonicalOf = [&](std::string_view path) {
        return cache != nullptr ? cache->canonical(path) : canonicalWorkspacePath(path);
    };
    const std::string canonical = canonicalOf(workspacePath);
    std::vector<std::string> exact;
    std::vector<std::string> others;
    for (const std::string& key : keys) {
        if (key == canonical) {
            exact.push_back(key);
        } else if (canonicalOf(key) == canonical) {
            others.push_back(key);
        }
    }
    std::sort(others.begin(), others.end());
    exact.insert(exact.end(), others.begin(), others.end());
    return exact;
}

std::vector<std::string> matchingProjectKeys(const json::Json& object, std::string_view workspacePath,
                                             CanonicalPathCache* cache) {
    std::vector<std::string> keys;
    if (object.is_object()) {
        for (const auto& member : object.items()) {
            keys.emplace_back(member.key().data(), member.key().size());
        }
    }
    return matchingProjectKeys(keys, workspacePath, cache);
}

MCPConfigRead readBoundedConfigFile(const fs::path& path, bool followFinalLink) {
    MCPConfigRead result;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followFinalLink ? 0 : O_NOFOLLOW);
    platform::files::Descriptor fd(::open(path.c_str(), flags));
    if (!fd.isOpen()) {
        result.error = errno;
        result.failure = errno == ENOENT || errno == ENOTDIR ? MCPConfigReadFailure::missing
                         : errno == ELOOP                    ? MCPConfigReadFailure::notRegularFile
                                                             : MCPConfigReadFailure::unreadable;
        return result;
    }
    struct ::stat info {};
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
    std::string bytes;
    bytes.resize(maximumMCPConfigFileSize + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            return result;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    if (filled > maximumMCPConfigFileSize) {
        result.failure = MCPConfigReadFailure::tooLarge;
        return result;
    }
    bytes.resize(filled);
    result.bytes = std::move(bytes);
    return result;
}

std::string readMCPConfigFile(const fs::path& path) {
    MCPConfigRead read = readBoundedConfigFile(path);
    if (read.bytes) {
        return std::move(*read.bytes);
    }
    switch (read.failure) {
    case MCPConfigReadFailure::notRegularFile:
    case MCPConfigReadFailure::tooLarge:
        throw MCPManagementError(MCPManagementError::Case::invalidRequest);
    case MCPConfigReadFailure::missing:
    case MCPConfigReadFailure::unreadable:
        break;
    }
    throw std::system_error(read.error != 0 ? read.error : EIO, std::generic_category(),
                            "read MCP configuration file");
}

std::string MCPLocalHTTPEndpointValidator::validate(std::string_view endpoint) {
    const std::optional<platform::URL> url = platform::URL::parse(endpoint);
    if (!url || url->scheme() != "http" || !url->host() || !url->port() || url->user() || url->rawQuery() ||
        url->fragment()) {
        throw MCPLocalHTTPEndpointValidationError();
    }
    std::string host = *url->host();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    host = text::lowercased(host);
    const int port = *url->port();
    if (!isLoopbackHost(host) || port < 1 || port > 65535 ||
        std::find(std::begin(managerPorts), std::end(managerPorts), port) != std::end(managerPorts)) {
        throw MCPLocalHTTPEndpointValidationError();
    }
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + url->rawPath();
}

bool MCPLocalHTTPEndpointValidator::isValid(std::string_view endpoint) noexcept {
    try {
        (void)validate(endpoint);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<MCPLocalMCPWorkspaceDeclaration::DeclaredLaunch>
MCPLocalMCPWorkspaceDeclaration::declaredLaunch(std::string_view upstreamName,
                                                const fs::path& workspaceRoot) {
    const std::string root = standardizedPath(workspaceRoot.string());
    const MCPConfigRead read = readBoundedConfigFile(fs::path(root) / ".quorvel" / "workspace.json", false);
    if (!read.bytes) {
        return std::nullopt;
    }
    const std::optional<json::Json> document = json::tryParse(*read.bytes);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto upstreams = document->find("mcpUpstreams");
    if (upstreams == document->end() || !upstreams->is_array()) {
        return std::nullopt;
    }
    for (const json::Json& entry : *upstreams) {
        if (!entry.is_object()) {
            continue;
        }
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string() ||
            !text::equalsIgnoringCase(jsonText(*name), upstreamName)) {
            continue;
        }
        const auto transport = entry.find("transport");
        if (transport != entry.end() && !(transport->is_string() && *transport == "stdio")) {
            return std::nullopt;
        }
        const auto command = entry.find("command");
        if (entry.contains("url") || command == entry.end() || !command->is_string()) {
            return std::nullopt;
        }
        DeclaredLaunch launch;
        launch.workspaceRoot = root;
        launch.command = jsonText(*command);
        if (const auto args = entry.find("args"); args != entry.end()) {
            if (!args->is_array()) {
                return std::nullopt;
            }
            for (const json::Json& argument : *args) {
                if (!argument.is_string()) {
                    return std::nullopt;
                }
                launch.arguments.push_back(jsonText(argument));
            }
        }
        if (const auto env = entry.find("env"); env != entry.end() && env->is_object()) {
            launch.environmentCount = static_cast<int>(env->size());
        }
        return launch;
    }
    return std::nullopt;
}

} // namespace quorvel
