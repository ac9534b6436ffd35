/*
 * Decides which saved passwords and one-time-code accounts to offer for a web page, and converts
 * the queries and results to and from JSON. Passwords are admitted by host, or by full URL when
 * their website names a path. The names of the admitted passwords then help to score the accounts,
 * so passwords have to be matched first even when only accounts are wanted. Websites and hosts are
 * normalised before they are compared; one that cannot be normalised matches nothing.
 */
#include "KeysteadBridge/Autofill/ChromeAutofillMatcher.hpp"

#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

// One table serves both directions, so a kind added here can be written and read back alike.
constexpr auto kindTexts = rawValueTable<ChromeAutofillCredentialKind>(
    {{ChromeAutofillCredentialKind::password, "password"}, {ChromeAutofillCredentialKind::otp, "otp"}});

} // namespace

std::string_view rawValue(ChromeAutofillCredentialKind kind) noexcept {
    return kindTexts.text(kind);
}

std::optional<ChromeAutofillCredentialKind>
chromeAutofillCredentialKindFromRawValue(std::string_view value) noexcept {
    return kindTexts.value(value);
}

Json ChromeAutofillPasswordMetadata::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    out["username"] = username;
    json::putOptional(out, "website", website);
    return out;
}

ChromeAutofillPasswordMetadata ChromeAutofillPasswordMetadata::fromJson(const Json& value) {
    json::requireObject(value, "password");
    // Values are matched to members by position. Name and username are both strings, so swapping
    // them, or reordering the members, would still compile and mix them up.
    return {json::requireUuid(value, "id"), json::requireString(value, "name"),
            json::requireString(value, "username"), json::optionalString(value, "website")};
}

Json ChromeAutofillAccountMetadata::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["issuer"] = issuer;
    out["label"] = label;
    json::putOptional(out, "hosts", hosts);
    return out;
}

ChromeAutofillAccountMetadata ChromeAutofillAccountMetadata::fromJson(const Json& value) {
    json::requireObject(value, "account");
    return {json::requireUuid(value, "id"), json::requireString(value, "issuer"),
            json::requireString(value, "label"), json::optionalStringArray(value, "hosts")};
}

Json ChromeAutofillMatchQuery::toJson() const {
    Json out = Json::object();
    out["host"] = host;
    json::putOptional(out, "currentURL", currentURL);
    // A query without a kind asks for both: matches() then returns the passwords followed by the
    // accounts.
    if (kind) {
        out["kind"] = rawValue(*kind);
    }
    return out;
}

ChromeAutofillMatchQuery ChromeAutofillMatchQuery::fromJson(const Json& value) {
    json::requireObject(value, "query");
    return {json::requireString(value, "host"), json::optionalString(value, "currentURL"),
            json::optionalRawValue(value, "kind", chromeAutofillCredentialKindFromRawValue)};
}

Json ChromeAutofillMatch::toJson() const {
    Json out = Json::object();
    out["kind"] = rawValue(kind);
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    json::putOptional(out, "username", username);
    json::putOptional(out, "website", website);
    json::putOptional(out, "storedHost", storedHost);
    out["isExact"] = isExact;
    return out;
}

ChromeAutofillMatch ChromeAutofillMatch::fromJson(const Json& value) {
    json::requireObject(value, "match");
    return {json::requireRawValue(value, "kind", chromeAutofillCredentialKindFromRawValue),
            json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::optionalString(value, "username"),
            json::optionalString(value, "website"),
            json::optionalString(value, "storedHost"),
            json::requireBool(value, "isExact")};
}

Json ChromeAutofillMatchesPayload::toJson() const {
    Json list = Json::array();
    for (const auto& match : matches) {
        list.push_back(match.toJson());
    }
    Json out = Json::object();
    out["matches"] = std::move(list);
    return out;
}

ChromeAutofillMatchesPayload ChromeAutofillMatchesPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::readArrayMember(value, "matches", ChromeAutofillMatch::fromJson)};
}

namespace ChromeAutofillMatcher {

namespace {

using platform::URL;

constexpr std::string_view wwwPrefix = "www.";

std::string_view droppingWWW(std::string_view host) {
    return host.starts_with(wwwPrefix) ? host.substr(wwwPrefix.size()) : host;
}

// True only for a real subdomain. For the suffix "example.com", "a.example.com" has a dot before
// it and passes, while "badexample.com" has a "d" there and fails. An equal host fails on the size
// test, which also keeps the index from going below zero.
bool endsWithLabel(std::string_view host, std::string_view suffix) {
    return host.size() > suffix.size() && host.ends_with(suffix) &&
           host[host.size() - suffix.size() - 1] == '.';
}

bool isConsoleHost(std::string_view host) {
    return host == consoleSigninHost || endsWithLabel(host, consoleSigninHost);
}

// The part of a console host before the sign-in host; none for the bare
// sign-in host.
std::optional<std::string> consoleAlias(std::string_view host) {
    if (!endsWithLabel(host, consoleSigninHost)) {
        return std::nullopt;
    }
    // The extra 1 drops the dot: "acme." in front of the sign-in host gives "acme".
    return std::string(host.substr(0, host.size() - consoleSigninHost.size() - 1));
}

// Read without a regular expression: as one it took longer than the parse
// of the URL that follows, at every website of every page.
bool startsWithScheme(std::string_view text) {
    const auto colon = text.find(':');
    return colon != std::string_view::npos && platform::isValidScheme(text.substr(0, colon));
}

// Turns a stored website into a URL, or nothing when it is blank, has an inner space or does not
// parse. A result always has a scheme and a host, and pageURLMatches relies on this when it reads
// the scheme without a check.
std::optional<URL> websiteURL(const std::optional<std::string>& website) {
    if (!website) {
        return std::nullopt;
    }
    std::string trimmed = text::trimWhitespace(*website);
    if (trimmed.empty() || trimmed.find(' ') != std::string::npos) {
        return std::nullopt;
    }
    if (!startsWithScheme(trimmed)) {
        trimmed = "https://" + trimmed;
    }
    auto url = URL::parse(trimmed);
    if (!url || !url->scheme() || !url->host()) {
        return std::nullopt;
    }
    return url;
}

std::optional<std::string> storedHostOf(const std::optional<URL>& url) {
    return url ? normalizedHost(url->host()) : std::nullopt;
}

// Gives one spelling per path: "" and "///" become "/", and "/a/b//" becomes "/a/b". The size test
// keeps the last slash of a root path.
std::string normalizedPath(std::string path) {
    if (path.empty()) {
        return "/";
    }
    while (path.size() >= 2 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string pathOf(const URL& url) {
    return normalizedPath(url.path().value_or(url.rawPath()));
}

// Other schemes have no default, so two such URLs without a port compare as equal ports, both
// being empty.
std::optional<int> defaultPort(const std::optional<std::string>& scheme) {
    if (!scheme) {
        return std::nullopt;
    }
    const auto lower = text::lowercased(*scheme);
    if (lower == "http") {
        return 80;
    }
    if (lower == "https") {
        return 443;
    }
    return std::nullopt;
}

std::optional<int> effectivePort(const URL& url) {
    return url.port() ? url.port() : defaultPort(url.scheme());
}

bool isHTTPS(const URL& url) {
    return url.scheme() && text::lowercased(*url.scheme()) == "https";
}

// A path made only of slashes counts as root, the same as an empty one.
bool hasNonRootPath(const URL& url) {
    const std::string path = url.path().value_or(url.rawPath());
    return path.find_first_not_of('/') != std::string::npos;
}

// Compares whole path segments. For the website path "/app", the pages "/app" and "/app/login" are
// within it, but "/apple" is not, as its character at index 4 is "l" and not a slash. A root
// website path takes in every page.
bool isPathWithin(const std::string& pagePath, const std::string& websitePath) {
    const std::string page = normalizedPath(pagePath);
    const std::string site = normalizedPath(websitePath);
    return site == "/" || site == page ||
           (page.starts_with(site) && page.size() > site.size() && page[site.size()] == '/');
}

bool isConsoleWebsitePath(const URL& website) {
    const auto path = pathOf(website);
    return path == "/" || path == "/console";
}

// Both URLs must be HTTPS on the same port, but their hosts may differ as long as each is the
// sign-in host or below it. A website saved under an alias therefore matches a page on the bare
// sign-in host. The page's path must be exactly "/console" or "/oauth", apart from trailing
// slashes.
bool isConsoleSigninURLPair(const URL& page, const URL& website, std::string_view pageHost,
                            std::string_view websiteHost) {
    if (!isHTTPS(page) || !isHTTPS(website) || effectivePort(page) != effectivePort(website)) {
        return false;
    }
    if (!isConsoleHost(pageHost) || !isConsoleHost(websiteHost) || !isConsoleWebsitePath(website)) {
        return false;
    }
    const auto pagePath = pathOf(page);
    return pagePath == "/console" || pagePath == "/oauth";
}

// A website with a path of its own is scoped: when the page's URL is known, a password is judged
// by that URL and not by host alone.
bool isScoped(const std::optional<URL>& url) {
    return url && hasNonRootPath(*url);
}

bool consoleRule(const std::optional<std::string>& pageHost, const std::optional<std::string>& website) {
    return pageHost && website && isConsoleSigninMatch(*pageHost, *website);
}

// Reduces a name to lower-case letters and digits so that spelling differences do not matter:
// "Acme Corp-2" becomes "acmecorp2". It goes scalar by scalar, so a letter of several bytes is
// copied whole.
std::string compactKey(std::string_view value) {
    const std::string lower = text::lowercased(value);
    std::string out;
    for (std::size_t offset = 0; offset < lower.size();) {
        const auto decoded = text::decodeScalar(lower, offset);
        const auto category = text::generalCategory(decoded.scalar);
        if (category == text::GeneralCategory::letter || category == text::GeneralCategory::number) {
            out.append(lower, offset, decoded.length);
        }
        offset += decoded.length;
    }
    return out;
}

// `names` holds password names and console aliases, `aliases` the aliases alone. An account's
// issuer is searched for the first set, its label only for the second.
struct NameKeys {
    std::set<std::string> names;
    std::set<std::string> aliases;
};

// Keys are searched anywhere inside a longer text, so very short ones would hit by chance. A name
// of punctuation only gives an empty key, which every text contains; this limit keeps it out.
constexpr std::size_t minimumKeyLength = 3;

NameKeys nameKeys(const std::vector<ChromeAutofillMatch>& passwords) {
    NameKeys keys;
    for (const auto& password : passwords) {
        auto name = compactKey(password.name);
        if (text::scalarCount(name) >= minimumKeyLength) {
            keys.names.insert(std::move(name));
        }
        if (!password.storedHost) {
            continue;
        }
        if (const auto alias = consoleAlias(*password.storedHost)) {
            auto key = compactKey(*alias);
            if (text::scalarCount(key) >= minimumKeyLength) {
                // Copied into the first set before it is moved into the second; the other way
                // round an empty key could end up in `names`.
                keys.names.insert(key);
                keys.aliases.insert(std::move(key));
            }
        }
    }
    return keys;
}

bool containsAny(const std::string& haystack, const std::set<std::string>& keys) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return haystack.find(key) != std::string::npos; });
}

// Scores one host entry of an account; the first rule that holds decides, not the highest score. A
// scoped entry that does not match the page's URL goes on to the console and host rules.
std::optional<std::int64_t> entryScore(const std::string& entry, const std::string& queryHost,
                                       const std::optional<std::string>& currentURL) {
    const std::optional<std::string> website = entry;
    const auto url = websiteURL(website);
    if (isScoped(url) && currentURL && pageURLMatches(*currentURL, entry)) {
        return 100;
    }
    if (consoleRule(queryHost, website)) {
        return 120;
    }
    const auto stored = storedHostOf(url);
    if (stored && hostMatches(queryHost, *stored)) {
        if (*stored == queryHost) {
            return 90;
        }
        // A longer stored host is more specific and scores higher: "example.com" with 11
        // characters gives 41. The cap of 40 holds this at 70, below the 90 of an exact host.
        return 30 + std::min<std::int64_t>(40, static_cast<std::int64_t>(stored->size()));
    }
    return std::nullopt;
}

struct ScoredMatch {
    ChromeAutofillMatch match;
    std::int64_t score = 0;
    std::int64_t originalIndex = 0;
};

// Takes the best score among the account's entries and adds 50 when issuer or label contains a
// key. An exact host with the bonus gives 140, the bonus alone 50, and an account with neither is
// not offered.
std::optional<std::int64_t> scoreOf(const ChromeAutofillAccountMetadata& account,
                                    const std::string& queryHost,
                                    const std::optional<std::string>& currentURL, const NameKeys& keys) {
    std::optional<std::int64_t> hostScore;
    for (const auto& entry : account.hosts.value_or(std::vector<std::string>{})) {
        if (const auto score = entryScore(entry, queryHost, currentURL)) {
            hostScore = std::max(hostScore.value_or(*score), *score);
        }
    }
    const bool bonus = containsAny(compactKey(account.issuer), keys.names) ||
                       containsAny(compactKey(account.label), keys.aliases);
    if (!bonus) {
        return hostScore;
    }
    return hostScore.value_or(0) + 50;
}

} // namespace

// Trims, lowers the case and refuses an empty host or one with a character outside the allowed
// set: " Example.COM " becomes "example.com".
std::optional<std::string> normalizedHost(std::string_view host) {
    std::string value = text::lowercased(text::trimWhitespace(host));
    if (value.empty() || value.find_first_not_of(allowedHostCharacters) != std::string::npos) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> normalizedHost(const std::optional<std::string>& host) {
    return host ? normalizedHost(std::string_view(*host)) : std::nullopt;
}

namespace {

// hostMatches of two hosts already normalised, as normalising one again
// leaves it.
bool normalizedHostsMatch(std::string_view page, std::string_view stored) {
    const std::string_view p1 = droppingWWW(page);
    const std::string_view s1 = droppingWWW(stored);
    if (p1 == s1) {
        return true;
    }
    const std::string_view s2 = droppingWWW(s1);
    if (s2.find('.') == std::string_view::npos ||
        std::find(twoLevelPublicSuffixes.begin(), twoLevelPublicSuffixes.end(), s2) !=
            twoLevelPublicSuffixes.end()) {
        return false;
    }
    return endsWithLabel(p1, s1);
}

} // namespace

bool hostMatches(std::string_view pageHost, std::string_view storedHost) {
    const auto page = normalizedHost(pageHost);
    const auto stored = normalizedHost(storedHost);
    return page && stored && normalizedHostsMatch(*page, *stored);
}

bool pageURLMatches(std::string_view pageURL, std::string_view website) {
    const auto page = websiteURL(std::string(pageURL));
    const auto site = websiteURL(std::string(website));
    if (!page || !site) {
        return false;
    }
    const auto pageHost = storedHostOf(page);
    const auto siteHost = storedHostOf(site);
    if (!pageHost || !siteHost) {
        return false;
    }
    // Tried first because this rule accepts two different hosts, which the comparison below would
    // refuse.
    if (isConsoleSigninURLPair(*page, *site, *pageHost, *siteHost)) {
        return true;
    }
    if (droppingWWW(*pageHost) != droppingWWW(*siteHost) ||
        text::lowercased(*page->scheme()) != text::lowercased(*site->scheme()) ||
        effectivePort(*page) != effectivePort(*site)) {
        return false;
    }
    return !hasNonRootPath(*site) ||
           isPathWithin(page->path().value_or(page->rawPath()), site->path().value_or(site->rawPath()));
}

// Only the page's host is known here, so its scheme, port and path are not tested; the website has
// to meet all its conditions.
bool isConsoleSigninMatch(std::string_view pageHost, std::string_view website) {
    const auto page = normalizedHost(pageHost);
    if (!page) {
        return false;
    }
    const auto url = websiteURL(std::string(website));
    if (!url) {
        return false;
    }
    const auto stored = storedHostOf(url);
    return stored && isHTTPS(*url) && isConsoleHost(*page) && isConsoleHost(*stored) &&
           isConsoleWebsitePath(*url);
}

// Scores one account by the same steps as matches(). To get the same number, pass the passwords
// that matches() admitted for this query, since their names and hosts decide the bonus.
std::optional<std::int64_t> accountScore(const ChromeAutofillMatchQuery& query,
                                         const std::vector<ChromeAutofillMatch>& admittedPasswords,
                                         const ChromeAutofillAccountMetadata& account) {
    const auto queryHost = normalizedHost(std::string_view(query.host));
    if (!queryHost) {
        return std::nullopt;
    }
    return scoreOf(account, *queryHost, query.currentURL, nameKeys(admittedPasswords));
}

// Parses each website once, so that many queries can use the result. websites_ gets exactly one
// entry per password, at the same index, and matches() reads the two lists side by side.
PreparedPasswords::PreparedPasswords(std::vector<ChromeAutofillPasswordMetadata> passwords)
    : passwords_(std::move(passwords)) {
    websites_.reserve(passwords_.size());
    for (const auto& password : passwords_) {
        const auto url = websiteURL(password.website);
        auto stored = storedHostOf(url);
        // The website's half of the console's sign-in rule; the page's half
        // is its host.
        const bool console = stored && isHTTPS(*url) && isConsoleHost(*stored) && isConsoleWebsitePath(*url);
        websites_.push_back({std::move(stored), isScoped(url), console});
    }
}

std::vector<ChromeAutofillMatch> matches(const ChromeAutofillMatchQuery& query,
                                         const std::vector<ChromeAutofillPasswordMetadata>& passwords,
                                         const std::vector<ChromeAutofillAccountMetadata>& accounts) {
    return matches(query, PreparedPasswords(passwords), accounts);
}

// Returns passwords in their given order, then accounts by falling score. A query host that cannot
// be normalised gives an empty list.
std::vector<ChromeAutofillMatch> matches(const ChromeAutofillMatchQuery& query,
                                         const PreparedPasswords& prepared,
                                         const std::vector<ChromeAutofillAccountMetadata>& accounts) {
    const auto queryHost = normalizedHost(std::string_view(query.host));
    if (!queryHost) {
        return {};
    }
    const auto& passwords = prepared.passwords();
    const auto& websites = prepared.websites();
    const bool consolePage = isConsoleHost(*queryHost);

    std::vector<ChromeAutofillMatch> passwordMatches;
    for (std::size_t index = 0; index < passwords.size(); ++index) {
        const auto& password = passwords[index];
        const auto& website = websites[index];
        const bool console = consolePage && website.consoleSignin;
        bool admitted = false;
        // A scoped website needs the page's URL to be judged; when the query has none, the host
        // alone decides. Being scoped also means that the password has a website, so it can be
        // read without a check.
        if (website.scoped && query.currentURL) {
            admitted = pageURLMatches(*query.currentURL, *password.website) || console;
        } else {
            admitted =
                console || (website.storedHost && normalizedHostsMatch(*queryHost, *website.storedHost));
        }
        if (admitted) {
            passwordMatches.push_back({ChromeAutofillCredentialKind::password, password.id, password.name,
                                       password.username, password.website, website.storedHost,
                                       website.storedHost == queryHost});
        }
    }
    if (query.kind == ChromeAutofillCredentialKind::password) {
        return passwordMatches;
    }

    // Built from the admitted passwords alone, so a saved login for some other site cannot lift an
    // account here.
    const NameKeys keys = nameKeys(passwordMatches);
    std::vector<ScoredMatch> scored;
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        const auto& account = accounts[index];
        if (const auto score = scoreOf(account, *queryHost, query.currentURL, keys)) {
            // An account reuses the shared result type: its issuer goes into the name and its
            // label into the username. It has no website or stored host and is never marked exact.
            scored.push_back({{ChromeAutofillCredentialKind::otp, account.id, account.issuer, account.label,
                               std::nullopt, std::nullopt, false},
                              *score,
                              static_cast<std::int64_t>(index)});
        }
    }
    // The sort is stable, so accounts with equal scores keep the order in which they were given.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredMatch& a, const ScoredMatch& b) { return a.score > b.score; });

    std::vector<ChromeAutofillMatch> result;
    // For a query for accounts only, the passwords are left out here, though they have already
    // shaped the scores.
    if (!query.kind) {
        result = std::move(passwordMatches);
    }
    for (auto& entry : scored) {
        result.push_back(std::move(entry.match));
    }
    return result;
}

} // namespace ChromeAutofillMatcher

} // namespace quorvel
