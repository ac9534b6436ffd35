#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The browser extension's question "which saved credentials fit this page",
// and its answer. Records are JSON objects keyed by their field names;
// absent optionals are left out, and null reads as absent.
namespace quorvel {

enum class ChromeAutofillCredentialKind { password, otp };

std::string_view rawValue(ChromeAutofillCredentialKind kind) noexcept;
std::optional<ChromeAutofillCredentialKind>
chromeAutofillCredentialKindFromRawValue(std::string_view text) noexcept;

struct ChromeAutofillPasswordMetadata {
    platform::Uuid id;
    std::string name;
    std::string username;
    std::optional<std::string> website;

    Json toJson() const;
    static ChromeAutofillPasswordMetadata fromJson(const Json& value);
    friend bool operator==(const ChromeAutofillPasswordMetadata&,
                           const ChromeAutofillPasswordMetadata&) = default;
};

struct ChromeAutofillAccountMetadata {
    platform::Uuid id;
    std::string issuer;
    std::string label;
    // Bare hosts or URLs, each read like a password's website.
    std::optional<std::vector<std::string>> hosts;

    Json toJson() const;
    static ChromeAutofillAccountMetadata fromJson(const Json& value);
    friend bool operator==(const ChromeAutofillAccountMetadata&,
                           const ChromeAutofillAccountMetadata&) = default;
};

struct ChromeAutofillMatchQuery {
    std::string host;
    std::optional<std::string> currentURL;
    // None: passwords and OTP accounts.
    std::optional<ChromeAutofillCredentialKind> kind;

    Json toJson() const;
    static ChromeAutofillMatchQuery fromJson(const Json& value);
    friend bool operator==(const ChromeAutofillMatchQuery&, const ChromeAutofillMatchQuery&) = default;
};

struct ChromeAutofillMatch {
    ChromeAutofillCredentialKind kind = ChromeAutofillCredentialKind::password;
    platform::Uuid id;
    // A password's name, an account's issuer.
    std::string name;
    // A password's username, an account's label.
    std::optional<std::string> username;
    std::optional<std::string> website;
    std::optional<std::string> storedHost;
    bool isExact = false;

    Json toJson() const;
    static ChromeAutofillMatch fromJson(const Json& value);
    friend bool operator==(const ChromeAutofillMatch&, const ChromeAutofillMatch&) = default;
};

struct ChromeAutofillMatchesPayload {
    std::vector<ChromeAutofillMatch> matches;

    Json toJson() const;
    static ChromeAutofillMatchesPayload fromJson(const Json& value);
    friend bool operator==(const ChromeAutofillMatchesPayload&,
                           const ChromeAutofillMatchesPayload&) = default;
};

// Which passwords and OTP accounts fit a page. A password fits by its
// website's URL (when the website names a path and the page URL is known)
// or by host (the same host up to one leading "www.", or a subdomain of
// it); an account fits the same way through its hosts and is scored, with a
// bonus when its issuer or label names a password that fits. Passwords come
// in their given order, then accounts best first. Pure functions: input
// that cannot be used only yields fewer matches.
namespace ChromeAutofillMatcher {

// A normalised host is made of these alone.
inline constexpr std::string_view allowedHostCharacters = "abcdefghijklmnopqrstuvwxyz0123456789.-";
// Stored hosts equal to one of these never admit subdomains.
inline constexpr std::array<std::string_view, 8> twoLevelPublicSuffixes{
    "co.uk", "com.au", "com.br", "com.cn", "com.sg", "com.tr", "co.jp", "co.nz"};
// The sign-in host of the cloud console whose sign-in page serves every
// account alias under it.
inline constexpr std::string_view consoleSigninHost = "signin.aws.amazon.com";

std::vector<ChromeAutofillMatch> matches(const ChromeAutofillMatchQuery& query,
                                         const std::vector<ChromeAutofillPasswordMetadata>& passwords,
                                         const std::vector<ChromeAutofillAccountMetadata>& accounts);

// Passwords with what matching reads of their websites whatever the page,
// worked out once for a list that is matched against one page after
// another.
class PreparedPasswords {
public:
    struct Website {
        // The website's host, normalised; none when the website names none.
        std::optional<std::string> storedHost;
        // The website names a path, which the page's URL must then be within.
        bool scoped = false;
        // A console website the console's sign-in page fits.
        bool consoleSignin = false;
    };

    explicit PreparedPasswords(std::vector<ChromeAutofillPasswordMetadata> passwords);
    const std::vector<ChromeAutofillPasswordMetadata>& passwords() const noexcept { return passwords_; }
    // One per password, in the same order.
    const std::vector<Website>& websites() const noexcept { return websites_; }

private:
    std::vector<ChromeAutofillPasswordMetadata> passwords_;
    std::vector<Website> websites_;
};
std::vector<ChromeAutofillMatch> matches(const ChromeAutofillMatchQuery& query,
                                         const PreparedPasswords& passwords,
                                         const std::vector<ChromeAutofillAccountMetadata>& accounts);

// Trimmed and lower-cased; none when empty or made of anything outside
// allowedHostCharacters.
std::optional<std::string> normalizedHost(const std::optional<std::string>& host);
std::optional<std::string> normalizedHost(std::string_view host);
bool hostMatches(std::string_view pageHost, std::string_view storedHost);
// The page URL fits the website: same host up to "www.", scheme and port,
// and a path within the website's.
bool pageURLMatches(std::string_view pageURL, std::string_view website);
// The console's sign-in page fits a website on any console host.
bool isConsoleSigninMatch(std::string_view pageHost, std::string_view website);
// What an account earns on the query's page, given the passwords admitted
// there; none when it is not offered.
// Test hook: the matches are ordered by it; a test checks the scores.
std::optional<std::int64_t> accountScore(const ChromeAutofillMatchQuery& query,
                                         const std::vector<ChromeAutofillMatch>& admittedPasswords,
                                         const ChromeAutofillAccountMetadata& account);

} // namespace ChromeAutofillMatcher

} // namespace quorvel
