#include "KeysteadBridge/MCP/Clients/MCPHTTPClientConfiguration.hpp"

#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>

#include <sys/stat.h>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;
namespace fs = std::filesystem;

namespace {

using Json = json::Json;
using Source = MCPClientConfigSource;
using Config = MCPHTTPClientConfiguration;

[[noreturn]] void fail(MCPManagementError::Case kind) {
    throw MCPManagementError(kind);
}

struct ClientFiles {
    std::string_view userGlobal;
    std::optional<std::string_view> project;
};

ClientFiles filesOf(Source client) {
    switch (client) {
    case Source::codex:
        return {".codex/config.toml", ".codex/config.toml"};
    case Source::claude:
        return {".claude.json", std::nullopt};
    case Source::cursor:
        return {".cursor/mcp.json", ".cursor/mcp.json"};
    case Source::antigravity:
        return {".gemini/config/mcp_config.json", ".agents/mcp_config.json"};
    default:
        fail(MCPManagementError::Case::unsupported);
    }
}

bool fileExists(const fs::path& path) {
    struct ::stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Json parseRoot(std::string_view bytes) {
    Json root = parseClientJSONOrThrow(bytes);
    if (!root.is_object()) {
        fail(MCPManagementError::Case::invalidRequest);
    }
    return root;
}

// The member as an object: an empty one when missing, invalidRequest when it
// is anything else.
Json objectMember(const Json& object, std::string_view key) {
    const auto found = object.find(std::string_view(key));
    if (found == object.end()) {
        return Json::object();
    }
    if (!found->is_object()) {
        fail(MCPManagementError::Case::invalidRequest);
    }
    return *found;
}

bool isProxyEntry(const Json& entry, const std::string& proxyURL) {
    if (!entry.is_object()) {
        return false;
    }
    const auto url = entry.find("url");
    return url != entry.end() && url->is_string() && jsonText(*url) == proxyURL;
}

// The proxy entry an enrolment writes: the endpoint's url and, as its
// only header, a bearer Authorization.
bool isOwnProxyEntry(const Json& existing, std::string_view proxyURL) {
    if (!existing.is_object() || existing.contains("headersHelper")) {
        return false;
    }
    const auto url = existing.find("url");
    const auto headers = existing.find("headers");
    if (url == existing.end() || !url->is_string() || jsonText(*url) != proxyURL ||
        headers == existing.end() || !headers->is_object() || headers->size() != 1) {
        return false;
    }
    const auto authorization = headers->find("Authorization");
    return authorization != headers->end() && authorization->is_string() &&
           jsonText(*authorization).starts_with("Bearer ");
}

Json mergedEntry(const Json* existing, const Json& entry) {
    Json merged = existing != nullptr && existing->is_object() ? *existing : Json::object();
    for (const auto& member : entry.items()) {
        merged[member.key()] = member.value();
    }
    return merged;
}

std::string headerLinePattern(std::string_view name, bool withSubTables) {
    const std::string n = text::regexLiteral(name);
    const std::string names = "(?:" + n + "|\"" + n + "\"|'" + n + "')";
    if (withSubTables) {
        return R"(^[\t ]*\[\[?[\t ]*(?:mcp_servers|"mcp_servers"|'mcp_servers')[\t ]*\.[\t ]*)" + names +
               R"([\t ]*(?:\..+)?\]\]?[\t ]*(?:#.*)?$)";
    }
    return R"(^[\t ]*\[[\t ]*(?:mcp_servers|"mcp_servers"|'mcp_servers')[\t ]*\.[\t ]*)" + names +
           R"([\t ]*\][\t ]*(?:#.*)?$)";
}

} // namespace

bool MCPHTTPClientConfiguration::containsServerTable(std::string_view input, std::string_view name) {
    if (!text::isValidUTF8(input)) {
        return true;
    }
    const std::string n = text::regexLiteral(name);
    const text::Regex pattern(R"((?m)^\s*\[\s*mcp_servers\s*\.\s*(?:)" + n + "|\"" + n + "\"|'" + n +
                              R"(')\s*(?:\.|\]))");
    return pattern.contains(std::string_view(input));
}

std::optional<std::vector<Config::Range>>
MCPHTTPClientConfiguration::tableHeaderLines(std::string_view input) {
    static const text::Regex headerShape(R"(^[\t ]*\[.+\][\t ]*(?:#.*)?$)");
    std::vector<Range> headers;
    bool inString = false;
    char quote = 0;
    bool multiLine = false;
    long depth = 0;
    bool atLineStart = true;
    std::size_t lineStart = 0;
    std::size_t index = 0;
    const std::size_t size = input.size();
    const auto skipComment = [&] {
        while (index < size && input[index] != '\n' && input[index] != '\r') {
            ++index;
        }
    };
    while (index < size) {
        const char c = input[index];
        if (inString) {
            if (quote == '"' && c == '\\') {
                index += 2;
                continue;
            }
            if (c != quote) {
                if (!multiLine && (c == '\n' || c == '\r')) {
                    return std::nullopt;
                }
                ++index;
                continue;
            }
            if (!multiLine) {
                inString = false;
                ++index;
                continue;
            }
            std::size_t run = 0;
            while (index + run < size && input[index + run] == quote) {
                ++run;
            }
            if (run < 3) {
                ++index;
            } else {
                inString = false;
                index += run;
            }
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++index;
            lineStart = index;
            atLineStart = true;
            continue;
        }
        if (atLineStart) {
            if (c == ' ' || c == '\t') {
                ++index;
                continue;
            }
            if (c == '#') {
                skipComment();
                continue;
            }
            if (c == '[' && depth == 0) {
                std::size_t end = lineStart;
                while (end < size && input[end] != '\n' && input[end] != '\r') {
                    ++end;
                }
                const std::string_view line = input.substr(lineStart, end - lineStart);
                if (line.find('\\') != std::string_view::npos || !headerShape.matchesWhole(line)) {
                    return std::nullopt;
                }
                headers.emplace_back(lineStart, end);
                index = end;
                continue;
            }
        }
        if (c == '#') {
            skipComment();
            continue;
        }
        if (c == '"' || c == '\'') {
            inString = true;
            quote = c;
            multiLine = index + 2 < size && input[index + 1] == c && input[index + 2] == c;
            index += multiLine ? 3 : 1;
        } else {
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (--depth < 0) {
                    return std::nullopt;
                }
            }
            ++index;
        }
        atLineStart = false;
    }
    if (inString || depth != 0) {
        return std::nullopt;
    }
    return headers;
}

std::vector<Config::Range> MCPHTTPClientConfiguration::serverTableRanges(std::string_view input,
                                                                         std::string_view name,
                                                                         bool withSubTables) {
    const std::optional<std::vector<Range>> headers = tableHeaderLines(input);
    if (!headers || headers->empty()) {
        return {};
    }
    const text::Regex pattern(headerLinePattern(name, withSubTables));
    std::vector<Range> ranges;
    for (std::size_t index = 0; index < headers->size(); ++index) {
        const auto [begin, end] = (*headers)[index];
        if (pattern.matchesWhole(input.substr(begin, end - begin))) {
            const std::size_t stop = index + 1 < headers->size() ? (*headers)[index + 1].first : input.size();
            ranges.emplace_back(begin, stop);
        }
    }
    return ranges;
}

std::string MCPHTTPClientConfiguration::serverTablesText(std::string_view input, std::string_view name) {
    std::string out;
    bool first = true;
    for (const auto& [begin, end] : serverTableRanges(input, name, true)) {
        if (!first) {
            out.push_back('\n');
        }
        first = false;
        out.append(input.substr(begin, end - begin));
    }
    return out;
}

void MCPHTTPClientConfiguration::checkExistingEntry(const Json* existing,
                                                    const std::optional<std::string>& upstreamURL,
                                                    bool serverUrlAllowed, std::string_view proxyURL) {
    if (existing == nullptr) {
        return;
    }
    if (isOwnProxyEntry(*existing, proxyURL)) {
        return;
    }
    if (!existing->is_object() || !upstreamURL) {
        fail(MCPManagementError::Case::stale);
    }
    const auto candidateOf = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = existing->find(key);
        if (found == existing->end() || !found->is_string()) {
            return std::nullopt;
        }
        std::string trimmed = text::trimWhitespace(jsonText(*found));
        return trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
    };
    std::optional<std::string> candidate = candidateOf("url");
    if (!candidate && serverUrlAllowed) {
        candidate = candidateOf("serverUrl");
    }
    if (!candidate || *candidate != *upstreamURL || existing->contains("headers") ||
        existing->contains("headersHelper")) {
        fail(MCPManagementError::Case::stale);
    }
}

namespace {

using Configuration = MCPHTTPClientConfiguration;

// A table an earlier enrolment wrote (its url the proxy's endpoint and a
// single bearer header line) gets the new token in that line; the text
// around it stays byte for byte. Anything else in the tables that carries
// headers is the person's own and is not taken over.
std::optional<std::string> codexReenrollmentText(const std::string& original, const std::string& name,
                                                 Configuration::Range range, const std::string& proxyURL,
                                                 const std::string& headersLine) {
    static const text::Regex urlLine(R"((?m)^\s*url\s*=.*$)");
    static const text::Regex bearerLine(
        R"((?m)^[\t ]*http_headers[\t ]*=[\t ]*\{[\t ]*Authorization[\t ]*=[\t ]*"Bearer (?:[^"\\\r\n]|\\.)*"[\t ]*\}[\t ]*$)");
    const std::string table = original.substr(range.first, range.second - range.first);
    const std::optional<text::Regex::Match> url = urlLine.find(std::string_view(table));
    if (!url) {
        return std::nullopt;
    }
    const std::string_view urlText = std::string_view(table).substr(url->begin, url->end - url->begin);
    if (urlText.find("\"" + proxyURL + "\"") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<text::Regex::Match> bearer = bearerLine.find(std::string_view(table));
    if (!bearer) {
        return std::nullopt;
    }
    std::string rest = Configuration::serverTablesText(original, name);
    const std::string line = table.substr(bearer->begin, bearer->end - bearer->begin);
    rest.erase(rest.find(line), line.size());
    if (rest.find("headers") != std::string::npos || rest.find("bearer_token") != std::string::npos) {
        return std::nullopt;
    }
    std::string replaced = table;
    replaced.replace(bearer->begin, bearer->end - bearer->begin, headersLine);
    return original.substr(0, range.first) + replaced + original.substr(range.second);
}

// Codex's user file with the server's table pointing at the proxy and
// carrying the bearer token: a table added, or the one whose url is still
// the upstream's rewritten.
std::string codexEnrollmentText(const std::string& original, const std::string& name,
                                const std::string& proxyURL, const std::string& bearer,
                                std::string_view token, const std::optional<std::string>& upstreamURL) {
    // The token is written as a TOML basic string with its escapes (the
    // authority's Base64 tokens need none); a control character could
    // only stand there escaped, which is no header value a client could
    // send, so it is refused.
    if (token.empty() || std::any_of(token.begin(), token.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
        })) {
        fail(MCPManagementError::Case::invalidRequest);
    }
    if (!text::isValidUTF8(original)) {
        fail(MCPManagementError::Case::invalidRequest);
    }
    const std::string headersLine = "http_headers = { Authorization = " + tomlQuoted(bearer) + " }";
    if (!Configuration::containsServerTable(original, name)) {
        return original + "\n[mcp_servers." + name + "]\nurl = \"" + proxyURL + "\"\n" + headersLine + "\n";
    }
    const std::vector<Configuration::Range> tables = Configuration::serverTableRanges(original, name, false);
    if (tables.empty()) {
        fail(MCPManagementError::Case::stale);
    }
    if (std::optional<std::string> reenrolled =
            codexReenrollmentText(original, name, tables.front(), proxyURL, headersLine)) {
        return std::move(*reenrolled);
    }
    if (!upstreamURL) {
        fail(MCPManagementError::Case::stale);
    }
    const std::string all = Configuration::serverTablesText(original, name);
    if (all.find("headers") != std::string::npos || all.find("bearer_token") != std::string::npos) {
        fail(MCPManagementError::Case::stale);
    }
    std::string table = original.substr(tables.front().first, tables.front().second - tables.front().first);
    static const text::Regex urlLine(R"((?m)^\s*url\s*=.*$)");
    const std::optional<text::Regex::Match> match = urlLine.find(std::string_view(table));
    if (!match) {
        fail(MCPManagementError::Case::stale);
    }
    const std::string matched = table.substr(match->begin, match->end - match->begin);
    if (matched.find("\"" + *upstreamURL + "\"") == std::string::npos &&
        matched.find("'" + *upstreamURL + "'") == std::string::npos) {
        fail(MCPManagementError::Case::stale);
    }
    table.replace(match->begin, match->end - match->begin, "url = \"" + proxyURL + "\"");
    table += "\n" + headersLine + "\n";
    return original.substr(0, tables.front().first) + table + original.substr(tables.front().second);
}

} // namespace

MCPPreparedFileChange
MCPHTTPClientConfiguration::prepareEnrollment(const MCPHTTPAssociationBinding& binding,
                                              std::string_view token, const fs::path& home,
                                              const std::optional<std::string>& upstreamURL) {
    const std::string& name = binding.identity.upstreamName;
    if (!MCPUpstreamValidator::isValidName(name) ||
        binding.serverID != mcpStableID(binding.identity.workspacePath, name)) {
        fail(MCPManagementError::Case::invalidRequest);
    }
    const ClientFiles files = filesOf(binding.client);
    if (files.project) {
        const fs::path projectFile = fs::path(binding.identity.workspacePath) / *files.project;
        if (fileExists(projectFile)) {
            const std::string bytes = readMCPConfigFile(projectFile);
            if (binding.client == Source::codex) {
                if (containsServerTable(bytes, name)) {
                    fail(MCPManagementError::Case::stale);
                }
            } else {
                const Json root = parseRoot(bytes);
                const auto servers = root.find("mcpServers");
                if (servers != root.end() && servers->is_object() &&
                    servers->contains(std::string_view(name))) {
                    fail(MCPManagementError::Case::stale);
                }
            }
        }
    }
    const fs::path file = fs::path(standardizedPath(home.string())) / files.userGlobal;
    MCPPreparedFileChange change;
    change.fileURL = resolvedFolderPath(file);
    if (fileExists(file)) {
        change.original = readMCPConfigFile(file);
    }
    const std::string proxyURL = std::string(proxyEndpointPrefix) + binding.serverID;
    const std::string bearer = "Bearer " + std::string(token);
    change.holdsBearerToken = true;

    if (binding.client == Source::codex) {
        change.replacement =
            codexEnrollmentText(change.original.value_or(""), name, proxyURL, bearer, token, upstreamURL);
        return change;
    }

    Json root = change.original ? parseRoot(*change.original) : Json::object();
    Json entry = Json::object();
    entry["type"] = "http";
    entry["url"] = proxyURL;
    entry["headers"] = Json::object({{"Authorization", bearer}});
    if (binding.client == Source::claude) {
        Json projects = objectMember(root, "projects");
        const std::string canonical = canonicalWorkspacePath(binding.identity.workspacePath);
        const std::vector<std::string> keys = matchingProjectKeys(projects, binding.identity.workspacePath);
        std::optional<Json> collected;
        for (const std::string& key : keys) {
            const Json project = objectMember(projects, key);
            const Json servers = objectMember(project, "mcpServers");
            if (const auto found = servers.find(std::string_view(name)); found != servers.end()) {
                if (collected) {
                    fail(MCPManagementError::Case::stale);
                }
                collected = *found;
            }
        }
        checkExistingEntry(collected ? &*collected : nullptr, upstreamURL, false, proxyURL);
        for (const std::string& key : keys) {
            if (key == canonical) {
                continue;
            }
            Json project = objectMember(projects, key);
            Json servers = objectMember(project, "mcpServers");
            servers.erase(name.c_str());
            project["mcpServers"] = std::move(servers);
            projects[key.c_str()] = std::move(project);
        }
        Json project = objectMember(projects, canonical);
        Json servers = objectMember(project, "mcpServers");
        servers[name.c_str()] = mergedEntry(collected ? &*collected : nullptr, entry);
        project["mcpServers"] = std::move(servers);
        projects[canonical.c_str()] = std::move(project);
        root["projects"] = std::move(projects);
    } else {
        Json servers = objectMember(root, "mcpServers");
        const auto found = servers.find(std::string_view(name));
        const Json* existing = found == servers.end() ? nullptr : &*found;
        checkExistingEntry(existing, upstreamURL, binding.client == Source::antigravity, proxyURL);
        Json merged = mergedEntry(existing, entry);
        if (binding.client == Source::antigravity) {
            merged.erase("serverUrl");
        }
        servers[name.c_str()] = std::move(merged);
        root["mcpServers"] = std::move(servers);
    }
    change.replacement = clientJSONText(root);
    return change;
}

MCPPreparedFileChange
MCPHTTPClientConfiguration::prepareMCPClientConfigChanges(const MCPHTTPAssociationBinding& binding,
                                                          const fs::path& home) {
    const ClientFiles files = filesOf(binding.client);
    const std::string& name = binding.identity.upstreamName;
    const fs::path file = fs::path(standardizedPath(home.string())) / files.userGlobal;
    MCPPreparedFileChange change;
    change.fileURL = resolvedFolderPath(file);
    change.original = readMCPConfigFile(file);
    const std::string proxyURL = std::string(proxyEndpointPrefix) + binding.serverID;
    const std::string& original = *change.original;

    if (binding.client == Source::codex) {
        if (!text::isValidUTF8(original)) {
            fail(MCPManagementError::Case::stale);
        }
        const std::vector<Range> tables = serverTableRanges(original, name, false);
        if (tables.empty() ||
            original.substr(tables.front().first, tables.front().second - tables.front().first)
                    .find(std::string_view(proxyURL)) == std::string::npos) {
            fail(MCPManagementError::Case::stale);
        }
        std::string replacement = original;
        const std::vector<Range> all = serverTableRanges(original, name, true);
        for (auto range = all.rbegin(); range != all.rend(); ++range) {
            replacement.erase(range->first, range->second - range->first);
        }
        change.replacement = std::move(replacement);
        return change;
    }

    Json root = parseRoot(original);
    if (binding.client == Source::claude) {
        Json projects = objectMember(root, "projects");
        bool removed = false;
        for (const std::string& key : matchingProjectKeys(projects, binding.identity.workspacePath)) {
            Json project = objectMember(projects, key);
            Json servers = objectMember(project, "mcpServers");
            const auto found = servers.find(std::string_view(name));
            if (found == servers.end()) {
                continue;
            }
            if (!isProxyEntry(*found, proxyURL)) {
                fail(MCPManagementError::Case::stale);
            }
            servers.erase(name.c_str());
            project["mcpServers"] = std::move(servers);
            projects[key.c_str()] = std::move(project);
            removed = true;
        }
        if (!removed) {
            fail(MCPManagementError::Case::stale);
        }
        root["projects"] = std::move(projects);
    } else {
        Json servers = objectMember(root, "mcpServers");
        const auto found = servers.find(std::string_view(name));
        if (found == servers.end() || !isProxyEntry(*found, proxyURL)) {
            fail(MCPManagementError::Case::stale);
        }
        servers.erase(name.c_str());
        root["mcpServers"] = std::move(servers);
    }
    change.replacement = clientJSONText(root, ClientJSONSlashes::escaped);
    return change;
}

} // namespace quorvel
