/*
 * Checks which stored passwords and one-time-code accounts are offered for a page in Chrome, and
 * in what order. Passwords are admitted or not by host and, when the page's URL is known, by
 * scheme, port and path. The admitted passwords then feed into the account scores, because an
 * account that goes with one of them earns a bonus; accounts with a score follow the passwords,
 * best first. Case tables carry most of the rules, and the remaining tests cover the JSON records
 * and the lookup of the native host on disk.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Autofill/ChromeAutofillMatcher.hpp"
#include "KeysteadBridge/Autofill/ChromeNativeHostLocation.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

using Kind = ChromeAutofillCredentialKind;
namespace Matcher = ChromeAutofillMatcher;

// The number fills the last 12 digits, so id(7) ends in 000000000007. The text takes 36 characters
// and the terminating null, hence 37.
platform::Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return testing::uuid(text);
}

ChromeAutofillPasswordMetadata password(int n, std::string name, std::optional<std::string> website) {
    return {id(n), std::move(name), "user" + std::to_string(n), std::move(website)};
}

ChromeAutofillAccountMetadata account(int n, std::string issuer,
                                      std::optional<std::vector<std::string>> hosts,
                                      std::string label = "me@example.org") {
    // Account IDs start above 100, so account(4) is id(104) and can't be mistaken for one of the
    // passwords in these tests.
    return {id(100 + n), std::move(issuer), std::move(label), std::move(hosts)};
}

// Keeps the order of the matches, so comparing the result also checks the ranking.
std::vector<platform::Uuid> ids(const std::vector<ChromeAutofillMatch>& matches) {
    std::vector<platform::Uuid> out;
    for (const auto& match : matches) {
        out.push_back(match.id);
    }
    return out;
}

// Whether one password with `website` is offered on the page.
struct PasswordCase {
    // Surrounding space and capitals are tolerated, but a host with an underscore, a port, a
    // non-ASCII letter or a trailing dot is refused, even when the website is spelled the same
    // way.
    std::string host;
    // When given, it must agree with the website in scheme and port, where :443 equals plain
    // https, and its path must lie at or below the website's. Whole path segments count: /app
    // covers /app/settings but not /application. Without it, a path in the website is no obstacle.
    std::optional<std::string> currentURL;
    // May lack a scheme. A parent domain covers its subdomains, so example.co.uk fits
    // login.example.co.uk, but a public suffix such as co.uk or com doesn't; "com" fits just the
    // page "com" itself. A leading www makes no difference in either direction.
    std::optional<std::string> website;
    bool admitted;
};

TEST(ChromeAutofillMatcherTest, PasswordsFitByHostOrByURL) {
    // The AWS sign-in hosts are a special case: a password stored for one alias is offered on
    // another, provided its website uses https and points to /console. The same pair with http or
    // with /billing is turned down.
    const std::vector<PasswordCase> cases = {
        {" Example.COM \n", std::nullopt, "https://example.com", true},
        {"exa_mple.com", std::nullopt, "https://exa_mple.com", false},
        {"example.com:443", "https://example.com/", "https://example.com", false},
        {"exämple.com", std::nullopt, "https://exämple.com", false},
        {"example.com.", std::nullopt, "https://example.com", false},
        {"example.com", std::nullopt, "example.com", true},
        {"example.com", std::nullopt, "example.com:8443/login", false},
        {"example.com", std::nullopt, "HTTPS://Example.com", true},
        {"9example.com", std::nullopt, "9example.com", true},
        {"example.com", std::nullopt, "mailto:ada@example.com", false},
        {"example.com", std::nullopt, "https://exa mple.com", false},
        {"www.example.com", std::nullopt, "https://example.com", true},
        {"example.com", std::nullopt, "https://www.example.com", true},
        {"login.example.co.uk", std::nullopt, "example.co.uk", true},
        {"login.example.co.uk", std::nullopt, "co.uk", false},
        {"a.example.com", std::nullopt, "com", false},
        {"com", std::nullopt, "com", true},
        {"notexample.com", std::nullopt, "example.com", false},
        {"example.com", "https://example.com/app/settings", "https://example.com/app", true},
        {"example.com", "https://example.com/app", "https://example.com/app/", true},
        {"example.com", "https://example.com/application", "https://example.com/app", false},
        {"example.com", "http://example.com/app", "https://example.com/app", false},
        {"example.com", "https://example.com:8443/app", "https://example.com/app", false},
        {"example.com", "https://example.com:443/app", "https://example.com/app", true},
        {"example.com", std::nullopt, "https://example.com/app", true},
        {"www.example.com", "https://www.example.com/app/x", "https://example.com/app", true},
        {"myalias.signin.aws.amazon.com", std::nullopt, "https://other.signin.aws.amazon.com/console", true},
        {"signin.aws.amazon.com", "https://signin.aws.amazon.com/oauth?x=1",
         "https://team.signin.aws.amazon.com/console", true},
        {"myalias.signin.aws.amazon.com", std::nullopt, "http://other.signin.aws.amazon.com/", false},
        {"myalias.signin.aws.amazon.com", std::nullopt, "https://other.signin.aws.amazon.com/billing", false},
        {"example.com", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // With one password and no accounts given, the result holds one match or none.
        const auto found =
            Matcher::matches({c.host, c.currentURL, Kind::password}, {password(1, "Site", c.website)}, {});
        EXPECT_EQ(found.size(), c.admitted ? 1U : 0U)
            << c.host << " / " << c.currentURL.value_or("-") << " / " << c.website.value_or("-");
    }
}

TEST(ChromeAutofillMatcherTest, APasswordMatchCarriesItsStoredHostAndExactness) {
    const auto www = Matcher::matches(
        {"www.example.com", std::nullopt, std::nullopt},
        {password(1, "A", "https://example.com"), password(2, "B", "https://www.example.com")}, {});
    ASSERT_EQ(www.size(), 2U);
    // The stored host example.com is admitted on the www page but isn't exact; the second
    // password, stored with www, is. The website is returned as it was stored, while the host is
    // taken from it.
    EXPECT_EQ(www[0], (ChromeAutofillMatch{Kind::password, id(1), "A", "user1", "https://example.com",
                                           "example.com", false}));
    EXPECT_EQ(www[1].storedHost, "www.example.com");
    EXPECT_TRUE(www[1].isExact);
}

// The score one account earns on the page, or none.
struct AccountCase {
    std::string host;
    std::optional<std::string> currentURL;
    // These matter through the name bonus, and just when they are admitted on the page themselves.
    std::vector<ChromeAutofillPasswordMetadata> passwords;
    ChromeAutofillAccountMetadata account;
    // No value means that the account isn't offered at all, which is different from a low score.
    std::optional<std::int64_t> score;
};

TEST(ChromeAutofillMatcherTest, AccountsAreScoredByHostURLConsoleAndName) {
    // The 33 letters and the 12 characters of ".example.com" make 45, long enough to reach the
    // ceiling for parent domains.
    const std::string long45 = std::string(33, 'a') + ".example.com"; // 45 characters
    // The same host earns 90, a matching URL path 100 and an AWS sign-in host 120. Parent domains
    // fit 30 plus the host's length, up to 70: example.com has 11 characters and gets 41, while 45
    // characters get 70, not 75. Of several hosts the best one counts, without adding up. A name
    // shared with an admitted password adds 50, so 90 becomes 140, or 50 stands alone when there
    // are no hosts. The two-letter name Qz earns nothing.
    const std::vector<AccountCase> cases = {
        {"example.com", std::nullopt, {}, account(1, "X", {{"example.com"}}), 90},
        {"login.example.com", std::nullopt, {}, account(1, "X", {{"example.com"}}), 41},
        {"b." + long45, std::nullopt, {}, account(1, "X", {{long45}}), 70},
        {"example.com", "https://example.com/app/x", {}, account(1, "X", {{"https://example.com/app"}}), 100},
        {"example.com", "https://example.com/other", {}, account(1, "X", {{"https://example.com/app"}}), 90},
        {"a.signin.aws.amazon.com",
         std::nullopt,
         {},
         account(1, "X", {{"https://b.signin.aws.amazon.com"}}),
         120},
        {"example.com",
         std::nullopt,
         {},
         account(1, "X", {{"other.com", "example.com", "login.example.com"}}),
         90},
        {"example.com",
         std::nullopt,
         {password(1, "Acme", "example.com")},
         account(1, "Acme Corp.", {{"example.com"}}),
         140},
        {"example.com",
         std::nullopt,
         {password(1, "Acme", "example.com")},
         account(1, "Acme", std::nullopt),
         50},
        {"example.com",
         std::nullopt,
         {password(1, "Acme", "other.com")},
         account(1, "Acme", std::nullopt),
         std::nullopt},
        {"example.com",
         std::nullopt,
         {password(1, "Qz", "example.com")},
         account(1, "Qz", std::nullopt),
         std::nullopt},
        {"team.signin.aws.amazon.com",
         std::nullopt,
         {password(1, "Console", "https://team.signin.aws.amazon.com")},
         account(1, "Amazon", std::nullopt, "ops@team"),
         50},
        {"example.com", std::nullopt, {}, account(1, "X", {{"unrelated.org"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const ChromeAutofillMatchQuery query{c.host, c.currentURL, Kind::otp};
        // accountScore() takes passwords already admitted for the page, not the stored ones, so
        // they are matched first. That is why the Acme password for other.com brings no bonus.
        const auto admitted = Matcher::matches({c.host, c.currentURL, Kind::password}, c.passwords, {});
        EXPECT_EQ(Matcher::accountScore(query, admitted, c.account), c.score)
            << c.host << " / " << c.account.issuer;
        // Here matches() gets the raw passwords and has to admit them itself; an account must
        // appear exactly when it has a score.
        const auto found = Matcher::matches(query, c.passwords, {c.account});
        ASSERT_EQ(found.size(), c.score ? 1U : 0U) << c.host << " / " << c.account.issuer;
        if (c.score) {
            // An account match carries no website or stored host and isn't marked exact, even when
            // its host equals the page's.
            EXPECT_EQ(found[0], (ChromeAutofillMatch{Kind::otp, c.account.id, c.account.issuer,
                                                     c.account.label, std::nullopt, std::nullopt, false}));
        }
    }
}

TEST(ChromeAutofillMatcherTest, AccountsComeBestFirstAndTiesKeepTheirOrder) {
    // The trailing numbers are the scores on the page below. Account 4 gets 90 for its host and 50
    // for sharing the name Acme with the password.
    const std::vector<ChromeAutofillAccountMetadata> accounts = {
        account(1, "Related", {{"example.com"}}),                     // 41
        account(2, "Exact", {{"login.example.com"}}),                 // 90
        account(3, "Path", {{"https://login.example.com/app"}}),      // 100
        account(4, "Acme Exact", {{"login.example.com"}}),            // 140
        account(5, "Acme", std::nullopt),                             // 50
        account(6, "Exact again", {{"login.example.com"}}),           // 90
        account(7, "Console", {{"https://x.signin.aws.amazon.com"}}), // none
    };
    const ChromeAutofillMatchQuery query{"login.example.com", "https://login.example.com/app/1",
                                         std::nullopt};
    const auto found = Matcher::matches(query, {password(1, "Acme", "example.com")}, accounts);
    // The password comes first, then the accounts from 140 down to 41. Accounts 2 and 6 tie at 90
    // and stay in their input order, which calls for a stable sort. Account 7 has no score and is
    // missing.
    EXPECT_EQ(ids(found),
              (std::vector<platform::Uuid>{id(1), id(104), id(103), id(102), id(106), id(105), id(101)}));

    // Only accounts for otp, though the passwords still give the bonus.
    EXPECT_EQ(ids(Matcher::matches({query.host, query.currentURL, Kind::otp},
                                   {password(1, "Acme", "example.com")}, accounts)),
              (std::vector<platform::Uuid>{id(104), id(103), id(102), id(106), id(105), id(101)}));
    // Asking for passwords leaves out every account, however high its score.
    EXPECT_EQ(ids(Matcher::matches({query.host, query.currentURL, Kind::password},
                                   {password(1, "Acme", "example.com")}, accounts)),
              (std::vector<platform::Uuid>{id(1)}));
}

TEST(ChromeAutofillMatcherTest, AnUnusableQueryHostMatchesNothing) {
    // The URL, the password and the account would all fit example.com, so an empty result shows
    // that the host isn't recovered from the URL when it can't be used.
    for (const std::string host : {"", "  ", "exa_mple.com", "[::1]", "bücher.de"}) {
        EXPECT_TRUE(Matcher::matches({host, "https://example.com/app", std::nullopt},
                                     {password(1, "Acme", "https://example.com/app")},
                                     {account(1, "Acme", {{"example.com"}})})
                        .empty())
            << host;
    }
}

TEST(ChromeAutofillMatcherTest, HostHelpers) {
    // Trims and lowercases but keeps the trailing dot, so a normalized host isn't necessarily a
    // usable one: matches() still refuses "example.com." as a page host.
    EXPECT_EQ(Matcher::normalizedHost(std::optional<std::string>(" WWW.Example.COM.\t")), "www.example.com.");
    EXPECT_EQ(Matcher::normalizedHost(std::optional<std::string>()), std::nullopt);
}

TEST(ChromeAutofillMatcherTest, RecordsRoundTripAndRefuseUnknownKinds) {
    const ChromeAutofillMatchQuery query{"example.com", "https://example.com/a", Kind::otp};
    EXPECT_EQ(testing::roundTrip(query), query);
    const ChromeAutofillMatchesPayload payload{
        {{Kind::password, id(1), "A", "u", "example.com", "example.com", true},
         {Kind::otp, id(2), "B", "l", std::nullopt, std::nullopt, false}}};
    EXPECT_EQ(testing::roundTrip(payload), payload);
    // A null kind reads as absent, and a query without a kind asks for passwords and accounts
    // together.
    const auto absentKind = ChromeAutofillMatchQuery::fromJson(Json::parse(R"({"host":"a.b","kind":null})"));
    EXPECT_EQ(absentKind.kind, std::nullopt);
    // An unknown kind has to throw. Read as absent, it would widen the query to both kinds.
    EXPECT_THROW(ChromeAutofillMatchQuery::fromJson(Json::parse(R"({"host":"a.b","kind":"note"})")),
                 JsonError);
    // The host is required, and a URL doesn't stand in for it.
    EXPECT_THROW(ChromeAutofillMatchQuery::fromJson(Json::parse(R"({"currentURL":"https://a.b"})")),
                 JsonError);
    // The label is missing here, and unlike the hosts it isn't optional.
    EXPECT_THROW(ChromeAutofillAccountMetadata::fromJson(
                     Json::parse(R"({"id":"00000000-0000-4000-8000-000000000001","issuer":"I"})")),
                 JsonError);
}

TEST(ChromeNativeHostLocationTest, NamesTheHostOnlyWhereSomethingExists) {
    // The process ID in the name keeps test processes running at the same time out of each other's
    // folders. Leftovers of an earlier run with the same ID are cleared next.
    const auto root = std::filesystem::temp_directory_path() / ("native-host-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const auto install = root / "install";
    std::filesystem::create_directories(install / "libexec/quorvel");
    // The folder for the host exists but the host doesn't, so there is nothing to name yet.
    EXPECT_EQ(ChromeNativeHostLocation::executableURL(install), std::nullopt);
    EXPECT_EQ(ChromeNativeHostLocation::executableURL(root / "missing"), std::nullopt);
    EXPECT_EQ(ChromeNativeHostLocation::executableURL(""), std::nullopt);

    const auto host = install / "libexec/quorvel/QuorvelNativeHost";
    std::ofstream(host) << "#!/bin/sh\n";
    // Without any permissions the file can be neither read nor run, yet it is still named:
    // existence alone is checked, so a caller can't take the result as proof that the host will
    // start.
    std::filesystem::permissions(host, std::filesystem::perms::none);
    EXPECT_EQ(ChromeNativeHostLocation::executableURL(install), host);
    // The file has to go first, because a directory can't be created over it. The directory is
    // then named just as the file was.
    std::filesystem::remove(host);
    std::filesystem::create_directory(host);
    EXPECT_EQ(ChromeNativeHostLocation::executableURL(install), host);
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace quorvel
