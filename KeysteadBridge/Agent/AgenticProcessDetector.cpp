/*
 * Decides whether a process is an AI coding tool or an application that hosts one, by comparing
 * its name, arguments and bundle identifier with fixed word lists. Texts are brought to a normal
 * form first, so the lists must be written in that form too. Two questions run side by side:
 * agentPlatform names the tool's platform, while isAgentHost tells whether the process is a host.
 * processAncestry builds references of the kind that containsAgenticProcess and isAgenticAncestry
 * test, whereas parentContext works on ancestor entries its caller has gathered. No result is kept
 * between calls.
 */
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"

#include "Platform/Files/PathComponent.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace quorvel {

namespace text = platform::text;

namespace {

using Vocabulary = std::set<std::string, std::less<>>;

// Names are matched whole, so "claude-code" needs a row beside "claude". The editor names "cursor"
// and "windsurf" stand in the host list instead: a running editor is not yet a running agent.
const std::array<std::pair<std::string_view, std::string_view>, 7> agentTools = {{
    {"agy", "antigravity"},
    {"claude", "claude-code"},
    {"claude-code", "claude-code"},
    {"codex", "codex"},
    {"cursor-agent", "cursor"},
    {"github-copilot", "copilot"},
    {"windsurf-agent", "devin"},
}};

// Entries must be in process-name normal form (lower case, "-" for blanks, no ".exe"), or no
// lookup finds them. The transparent comparator of the set lets a string_view be looked up without
// building a string.
const Vocabulary& agentHostNames() {
    static const Vocabulary names = {"agy-desktop-helper",
                                     "antigravity",
                                     "antigravity-helper",
                                     "appcode",
                                     "clion",
                                     "code-helper",
                                     "cursor",
                                     "cursor-helper",
                                     "fleet",
                                     "goland",
                                     "idea",
                                     "intellij-idea",
                                     "jetbrains-client",
                                     "phpstorm",
                                     "pycharm",
                                     "rider",
                                     "rubymine",
                                     "trae",
                                     "trae-helper",
                                     "visual-studio-code",
                                     "webstorm",
                                     "windsurf",
                                     "windsurf-helper",
                                     "devin",
                                     "devin-helper",
                                     "devin-desktop",
                                     "zed",
                                     "zed-helper"};
    return names;
}

// Looked for anywhere inside a normalised bundle identifier, so "com.microsoft.vscode" also covers
// "com.microsoft.VSCodeInsiders". A fragment with a capital, a blank or "_" could never match.
constexpr std::array<std::string_view, 9> agentHostBundleFragments = {"ai.windsurf",
                                                                      "com.cognition.devin",
                                                                      "com.cursor",
                                                                      "com.exafunction.windsurf",
                                                                      "com.google.antigravity",
                                                                      "com.jetbrains.",
                                                                      "com.microsoft.vscode",
                                                                      "com.todesktop.230313mzl4w4u92",
                                                                      "dev.zed.zed"};

// Passed over when a parent is sought, and refused as the label of an SSH caller.
const Vocabulary& shellNames() {
    static const Vocabulary names = {"zsh", "bash", "sh", "fish", "dash", "tcsh", "csh", "ksh", "login"};
    return names;
}

constexpr std::array<std::string_view, 7> interpreterNames = {"node", "python", "python3", "ruby",
                                                              "java", "bun",    "deno"};

// Cuts at most once and compares case, so callers pass lower-cased text. A text that is nothing
// but the suffix becomes empty, one reason why the results of processNameNormalForm are tested for
// emptiness.
std::string cutSuffix(std::string text, std::string_view suffix) {
    if (text.ends_with(suffix)) {
        text.resize(text.size() - suffix.size());
    }
    return text;
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
        return haystack.find(needle) != std::string_view::npos;
    });
}

// Normalises each argument as a whole, so "GitHub Copilot" and "github_copilot" both meet the
// needle "github-copilot". Dots are kept, so a dotted spelling needs a needle of its own.
bool anyArgumentContains(const std::vector<std::string>& arguments,
                         std::initializer_list<std::string_view> needles) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return containsAny(AgenticProcessDetector::nameNormalForm(argument), needles);
    });
}

// A path's components as the platform splits them: a leading "/" is a
// component of its own, empty components vanish, and a trailing "/" adds
// one more "/".
std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    if (path.starts_with('/')) {
        components.emplace_back("/");
    }
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        if (slash > start) {
            components.emplace_back(path.substr(start, slash - start));
        }
        // When no slash was left, this moves one past the end and so stops the loop.
        start = slash + 1;
    }
    // The size test keeps the path "/" at one component, while "/usr/bin/" gives "/", "usr",
    // "bin", "/".
    if (path.size() > 1 && path.ends_with('/')) {
        components.emplace_back("/");
    }
    return components;
}

// The view borrows the string's characters, so the optional passed in must outlive the result.
std::optional<std::string_view> optionalView(const std::optional<std::string>& value) {
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

} // namespace

std::optional<AgenticProcessDetector::LinuxAgentHost>
AgenticProcessDetector::linuxAgentHost(std::string_view executable) {
    for (const LinuxAgentHost& host : linuxAgentHosts) {
        if (host.executable == executable) {
            return host;
        }
    }
    return std::nullopt;
}

bool AgenticProcessDetector::isAgentHostName(std::string_view normalName) {
    return agentHostNames().contains(normalName) || linuxAgentHost(normalName).has_value();
}

// Trimming comes first, since blanks left at the ends would turn into dashes. "Visual Studio_Code"
// becomes "visual-studio-code".
std::string AgenticProcessDetector::nameNormalForm(std::string_view name) {
    std::string normal = text::lowercased(text::trimWhitespace(name));
    std::replace(normal.begin(), normal.end(), '_', '-');
    std::replace(normal.begin(), normal.end(), ' ', '-');
    return normal;
}

// Expects blanks to be dashes already, hence the marker "-(". In "code-helper-(plugin)" the last
// marker is at 11, and the first 11 characters remain.
std::string AgenticProcessDetector::strippingParenthesizedSuffix(std::string_view text) {
    if (!text.ends_with(')')) {
        return std::string(text);
    }
    const std::size_t marker = text.rfind("-(");
    // A marker at 0 would leave an empty name, so such a text is returned whole.
    if (marker == std::string_view::npos || marker == 0) {
        return std::string(text);
    }
    return std::string(text.substr(0, marker));
}

// The order matters: the parenthesis must go before ".exe" can be the ending. "Cursor.exe (GPU)"
// passes through "cursor.exe-(gpu)" and "cursor.exe" to "cursor".
std::string AgenticProcessDetector::processNameNormalForm(std::string_view name) {
    return cutSuffix(strippingParenthesizedSuffix(nameNormalForm(name)), ".exe");
}

std::optional<std::string> AgenticProcessDetector::canonicalPlatform(std::string_view toolName) {
    const std::size_t first = toolName.find('.');
    const std::size_t last = toolName.rfind('.');
    // Holds for exactly two dots, when the next dot after the first is also the last. In
    // "agy.1234.old" they are at 3 and 8 and the middle is "1234"; "agy.1.2.old" has three and
    // goes on to the table, which does not list it.
    if (first != std::string_view::npos && first != last && toolName.find('.', first + 1) == last) {
        const std::string_view middle = toolName.substr(first + 1, last - first - 1);
        // The emptiness test is needed because all_of is true for an empty range, which would let
        // "agy..old" through.
        if (toolName.substr(0, first) == "agy" && toolName.substr(last + 1) == "old" && !middle.empty() &&
            std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return "antigravity";
        }
    }
    for (const auto& [tool, platform] : agentTools) {
        if (tool == toolName) {
            return std::string(platform);
        }
    }
    return std::nullopt;
}

// A word without a slash counts only at index 0, as the program's name, so `grep codex` names no
// agent. A path counts component by component at any index: {"node", "/opt/codex/cli.js"} gives
// "node", "/", "opt", "codex", "cli.js".
std::vector<std::string> AgenticProcessDetector::argumentTokens(const std::vector<std::string>& arguments) {
    std::vector<std::string> tokens;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // A URL is not split, so a segment of a web address cannot pass for a program; beyond
        // index 0 it yields no token at all.
        if (argument.find('/') != std::string::npos && argument.find("://") == std::string::npos) {
            std::vector<std::string> components = pathComponents(argument);
            if (!components.empty()) {
                tokens.insert(tokens.end(), components.begin(), components.end());
                continue;
            }
        }
        if (index == 0) {
            tokens.push_back(argument);
        }
    }
    return tokens;
}

// The first token that names a tool wins, so the order of the arguments decides when two tools
// appear.
std::optional<std::string>
AgenticProcessDetector::platformFromArguments(const std::vector<std::string>& arguments) {
    for (const std::string& token : argumentTokens(arguments)) {
        const std::string normal = nameNormalForm(token);
        if (normal.empty()) {
            continue;
        }
        // Application bundles show up as path components, so "Claude.app" has to be read as
        // "claude".
        const std::string withoutApp = cutSuffix(normal, ".app");
        if (auto platform = canonicalPlatform(withoutApp)) {
            return platform;
        }
        if (auto platform = canonicalPlatform(cutSuffix(withoutApp, ".exe"))) {
            return platform;
        }
    }
    return std::nullopt;
}

// A mention of Copilot in the arguments is required but not enough; the process must also look
// like an editor or its extension host. `vim github-copilot.md` has the mention alone and gives
// false.
bool AgenticProcessDetector::isCopilotExtensionProcess(std::optional<std::string_view> processName,
                                                       std::optional<std::string_view> bundleIdentifier,
                                                       const std::vector<std::string>& arguments) {
    if (!anyArgumentContains(arguments, {"github.copilot", "github-copilot"})) {
        return false;
    }
    if (processName) {
        const std::string name = processNameNormalForm(*processName);
        if (isAgentHostName(name) || name == "electron") {
            return true;
        }
    }
    if (bundleIdentifier && containsAny(nameNormalForm(*bundleIdentifier), {"com.microsoft.vscode"})) {
        return true;
    }
    // Decides when neither name nor bundle did: "--type=extensionHost" matches because arguments
    // are lower-cased before the search.
    return anyArgumentContains(arguments, {"extensionhost"});
}

// The first evidence that matches decides: the process name, then Copilot inside an editor, then
// the argument tokens, then the bundle identifier.
std::optional<std::string>
AgenticProcessDetector::agentPlatform(std::optional<std::string_view> processName,
                                      std::optional<std::string_view> bundleIdentifier,
                                      const std::vector<std::string>& arguments) {
    if (processName) {
        const std::string name = processNameNormalForm(*processName);
        if (!name.empty()) {
            if (auto platform = canonicalPlatform(name)) {
                return platform;
            }
        }
    }
    // Has to precede the argument scan: a path given to an extension host may contain a component
    // such as "claude", and the scan would then report that tool instead.
    if (isCopilotExtensionProcess(processName, bundleIdentifier, arguments)) {
        return "copilot";
    }
    if (auto platform = platformFromArguments(arguments)) {
        return platform;
    }
    if (bundleIdentifier) {
        const std::string bundle = nameNormalForm(*bundleIdentifier);
        if (!bundle.empty()) {
            if (containsAny(bundle, {"com.anthropic.claude"})) {
                return "claude-code";
            }
            if (containsAny(bundle, {"codex"})) {
                return "codex";
            }
        }
    }
    return std::nullopt;
}

bool AgenticProcessDetector::isAgenticProcess(std::optional<std::string_view> processName,
                                              std::optional<std::string_view> bundleIdentifier,
                                              const std::vector<std::string>& arguments) {
    return agentPlatform(processName, bundleIdentifier, arguments).has_value();
}

// References built by processAncestry carry no bundle identifier, so for them the name and the
// arguments decide alone.
bool AgenticProcessDetector::containsAgenticProcess(const std::vector<AgenticProcessReference>& processes) {
    return std::any_of(processes.begin(), processes.end(), [](const AgenticProcessReference& process) {
        return isAgenticProcess(process.processName, optionalView(process.bundleIdentifier),
                                process.arguments);
    });
}

// Reads the same tokens as platformFromArguments but asks the host lists, so a path through
// "Cursor.app" is enough to name a host.
bool AgenticProcessDetector::argumentsNameAgentHost(const std::vector<std::string>& arguments) {
    for (const std::string& token : argumentTokens(arguments)) {
        const std::string normal = nameNormalForm(token);
        if (normal.empty()) {
            continue;
        }
        const std::string withoutApp = cutSuffix(normal, ".app");
        std::string withoutExtension = withoutApp;
        // Any extension is cut, not just a known one, so the launcher "idea.sh" is found as
        // "idea". A dot at 0 stays, since cutting there would leave nothing of a name such as
        // ".zed".
        if (const std::size_t dot = withoutApp.rfind('.'); dot != std::string::npos && dot != 0) {
            withoutExtension.resize(dot);
        }
        if (isAgentHostName(withoutApp) || isAgentHostName(withoutExtension)) {
            return true;
        }
    }
    return false;
}

bool AgenticProcessDetector::isAgentHost(std::optional<std::string_view> processName,
                                         std::optional<std::string_view> bundleIdentifier,
                                         const std::vector<std::string>& arguments) {
    if (processName) {
        const std::string name = processNameNormalForm(*processName);
        if (!name.empty() && isAgentHostName(name)) {
            return true;
        }
    }
    if (argumentsNameAgentHost(arguments)) {
        return true;
    }
    const auto extensionHost =
        std::find_if(arguments.begin(), arguments.end(), [](const std::string& argument) {
            return containsAny(nameNormalForm(argument), {"extensionhost"});
        });
    // Electron is a runtime shared by many applications, so its name alone proves nothing; it
    // takes an extension host argument beside it.
    if (extensionHost != arguments.end() && processName &&
        processNameNormalForm(*processName) == "electron") {
        return true;
    }
    // Still finds a host whose process name and arguments are in no list, through the identifier
    // of its application.
    if (bundleIdentifier) {
        const std::string bundle = nameNormalForm(*bundleIdentifier);
        if (!bundle.empty() && std::any_of(agentHostBundleFragments.begin(), agentHostBundleFragments.end(),
                                           [&](std::string_view fragment) {
                                               return bundle.find(fragment) != std::string::npos;
                                           })) {
            return true;
        }
    }
    return false;
}

bool AgenticProcessDetector::isAgenticAncestry(const std::vector<AgenticProcessReference>& processes) {
    return std::any_of(processes.begin(), processes.end(), [](const AgenticProcessReference& process) {
        return isAgentHost(process.processName, optionalView(process.bundleIdentifier), process.arguments);
    });
}

std::optional<std::string>
AgenticProcessDetector::platformForSSHCaller(std::optional<std::string_view> processName,
                                             std::optional<std::string_view> bundleIdentifier,
                                             const std::vector<std::string>& arguments) {
    if (!processName) {
        return std::nullopt;
    }
    const std::string name = processNameNormalForm(*processName);
    // The shell test is needed although no shell is in the host lists: a shell with a path through
    // "Cursor.app" in its arguments passes isAgentHost. The empty name is refused because a bundle
    // identifier alone can make a host, and the label would then be blank.
    if ((!name.empty() && shellNames().contains(name)) ||
        !isAgentHost(processName, bundleIdentifier, arguments) || name.empty()) {
        return std::nullopt;
    }
    // The label is the process's own name, not a platform from the tool table: "Code Helper
    // (Plugin)" gives "code-helper".
    return name;
}

bool CallerProgram::runs(const ParentProcessInfo& process) const {
    // Two absent paths compare equal, so the caller's path must be present before the comparison
    // counts. With the same guards below, a default CallerProgram matches no process.
    if (executablePath && process.executablePath == executablePath) {
        return true;
    }
    // The identifier alone does not settle it, the team must agree as well. An empty team is
    // refused, or two programs that both lack one would match on the identifier.
    return bundleIdentifier && signingTeamId && !signingTeamId->empty() &&
           process.bundleIdentifier == bundleIdentifier && process.signingTeamId == signingTeamId;
}

AgenticParentProcessContext
AgenticProcessDetector::parentContext(const std::vector<ParentProcessInfo>& ancestry,
                                      const CallerProgram& caller) {
    AgenticParentProcessContext context;
    for (const ParentProcessInfo& ancestor : ancestry) {
        if (isPassedOverAncestor(ancestor, caller)) {
            continue;
        }
        // The first ancestor not passed over becomes the parent, whether or not it is a known
        // agent, and is not tested as a host. For zsh, claude, zsh, Cursor the parent is claude
        // and the host is Cursor.
        if (!context.parent) {
            context.parent = ancestor;
            continue;
        }
        // Unrecognised ancestors beyond the parent are skipped, and the nearest match ends the
        // search. If none matches, the host stays empty.
        if (isHostAncestor(ancestor)) {
            context.host = ancestor;
            break;
        }
    }
    return context;
}

// A shell is known by its normalised name, a wrapper by its executable and the caller's own
// program by path or signature; one match is enough.
bool AgenticProcessDetector::isPassedOverAncestor(const ParentProcessInfo& ancestor,
                                                  const CallerProgram& caller) {
    const std::string name = processNameNormalForm(ancestor.processName);
    return (!name.empty() && shellNames().contains(name)) || isCommandWrapperProgram(ancestor) ||
           caller.runs(ancestor);
}

bool AgenticProcessDetector::isCommandWrapperName(std::string_view executableFileName) {
    static constexpr std::array<std::string_view, 7> wrappers = {"env",    "nice", "nohup",  "script",
                                                                 "stdbuf", "time", "timeout"};
    return std::find(wrappers.begin(), wrappers.end(), executableFileName) != wrappers.end();
}

// Judges the file name of the executable, not the reported process name. An entry without a path
// is no wrapper, so it can still become the parent.
bool AgenticProcessDetector::isCommandWrapperProgram(const ParentProcessInfo& process) {
    return process.isPlatformBinary == true && process.executablePath &&
           isCommandWrapperName(lastPathComponent(*process.executablePath));
}

// No arguments are passed, so name and bundle identifier decide alone, and the Copilot test, which
// needs arguments, cannot succeed here.
bool AgenticProcessDetector::isHostAncestor(const ParentProcessInfo& ancestor) {
    const auto bundle = optionalView(ancestor.bundleIdentifier);
    return agentPlatform(ancestor.processName, bundle, {}) || isAgentHost(ancestor.processName, bundle, {});
}

// For the chain 300, 200, 100, 1 a maxDepth of 2 gives 300 and 200, and a maxDepth of 8 gives 300,
// 200 and 100.
std::vector<AgenticProcessReference>
AgenticProcessDetector::processAncestry(platform::ProcessID pid, int maxDepth,
                                        const platform::ProcessTable& processes) {
    std::vector<AgenticProcessReference> ancestry;
    if (pid < 2 || maxDepth < 1) {
        return ancestry;
    }
    std::set<platform::ProcessID> visited;
    int level = 1;
    // Parents are read one at a time while processes come and go, so a reused identifier could
    // close a loop; the visited set ends the walk in that case.
    while (!visited.contains(pid)) {
        std::vector<std::string> arguments = processes.arguments(pid).arguments;
        // Must run before the arguments are moved into the entry below. A process without a known
        // path is kept as "unknown", so the walk goes on and its arguments can still identify it.
        std::string name = processName(pid, arguments, processes).value_or("unknown");
        ancestry.push_back({std::move(name), std::nullopt, std::move(arguments)});
        visited.insert(pid);
        const auto parent = processes.parentProcessID(pid);
        // The level equals the number of entries added so far, so the limit is met exactly.
        if (!parent || *parent == 0 || *parent == pid || *parent < 2 || level >= maxDepth) {
            break;
        }
        ++level;
        pid = *parent;
    }
    return ancestry;
}

std::optional<std::string> AgenticProcessDetector::processName(platform::ProcessID pid,
                                                               const std::vector<std::string>& arguments,
                                                               const platform::ProcessTable& processes) {
    const auto path = processes.executablePath(pid);
    if (!path) {
        return std::nullopt;
    }
    // Path bytes need not be valid UTF-8, so they are cleaned before they become a name.
    std::string name = lastPathComponent(text::sanitizeUTF8(*path));
    // An agent may be a script: `node /opt/bin/claude` is named "claude" rather than "node".
    // Without a script name the interpreter's own name stands, so only an absent path gives no
    // name.
    if (isInterpreterName(name)) {
        if (auto script = scriptName(arguments)) {
            return script;
        }
    }
    return name;
}

std::optional<std::string> AgenticProcessDetector::scriptName(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    // A first argument that is no interpreter is taken as the name itself, as when a process has
    // replaced its title.
    std::string first = lastPathComponent(arguments[0]);
    if (!isInterpreterName(first)) {
        return first;
    }
    // An option in second place ends the search, since a word after it may be its value: {"node",
    // "--inspect", "app.js"} gives none.
    if (arguments.size() > 1 && !arguments[1].starts_with('-')) {
        return lastPathComponent(arguments[1]);
    }
    return std::nullopt;
}

// A base name that fails does not end the search, because the names overlap: "python3.11" fails as
// "python3" with ".11" but passes as "python" with "3.11". "javac" and "node-gyp" leave a rest
// that is no version.
bool AgenticProcessDetector::isInterpreterName(std::string_view name) {
    for (const std::string_view interpreter : interpreterNames) {
        if (!name.starts_with(interpreter)) {
            continue;
        }
        const std::string_view version = name.substr(interpreter.size());
        if (version.empty()) {
            return true;
        }
        // Digits, optionally in dotted groups: "3", "3.11", "2.7".
        bool expectDigit = true;
        bool valid = true;
        for (const char c : version) {
            if (c >= '0' && c <= '9') {
                expectDigit = false;
            } else if (c == '.' && !expectDigit) {
                // A digit is due at the start and after each dot, so ".11" and "3..1" both fail at
                // a dot.
                expectDigit = true;
            } else {
                valid = false;
                break;
            }
        }
        // A version ending in a dot is still waiting for a digit, so "python3." is refused.
        if (valid && !expectDigit) {
            return true;
        }
    }
    return false;
}

std::string AgenticProcessDetector::lastPathComponent(std::string_view path) {
    return platform::paths::lastPathComponent(path);
}

} // namespace quorvel
