/*
 * Checks three steps: cleaning a host, picking one match among candidates, and turning the tool's
 * answers into replies. The resolver tests share a fixture holding a scripted tool. A test first
 * registers an answer or a failure for a command, then calls the resolver, and last compares the
 * reply and the commands that ran. The registered command therefore also states which host, URL
 * and kind the resolver has to ask with.
 */
#include "QuorvelNativeHostCore/CredentialResolver.hpp"
#include "QuorvelNativeHostCore/HostMatching.hpp"

#include "ScriptedTool.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::matchJSON;
using testing::ScriptedTool;
using testing::uuidA;
using testing::uuidB;
using Kind = NativeHostCredentialKind;

// Only the set of characters is checked, not the shape of a name: "..-a" passes although it has
// empty labels. Trimming covers Unicode spaces too, such as U+00A0, U+2003 and U+3000, but a space
// inside the host refuses it.
TEST(HostMatchingTests, AHostIsTrimmedLowerCasedAndMadeOfTheAllowedCharactersAlone) {
    // The first of each pair is the raw host, the second the expected result; an empty second
    // value means the host is refused.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {" Example.COM\n", "example.com"},
        {"\u00a0\u2003login.example.com\u3000", "login.example.com"},
        {"localhost", "localhost"},
        {"192.168.0.1", "192.168.0.1"},
        {"..-a", "..-a"},
        // The Kelvin sign lower-cases to "k".
        {"\u212Aey.example", "key.example"},
        {"example.com:8443", std::nullopt},
        {"user@example.com", std::nullopt},
        {"my_host", std::nullopt},
        {"[::1]", std::nullopt},
        {"exämple.com", std::nullopt},
        // Its lower case is "i" with a combining dot: not allowed.
        {"\u0130nfo.example", std::nullopt},
        {"exa mple.com", std::nullopt},
        {" \t\n", std::nullopt},
        {"", std::nullopt},
        {"\xff", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [host, expected] : cases) {
        EXPECT_EQ(sanitizeHost(host), expected) << host.value_or("<none>");
    }
}

// Two equally good candidates give no choice at all, so a caller must handle an empty result even
// when the list was not empty.
TEST(HostMatchingTests, OnlyASingleExactOrASingleCandidateIsChosen) {
    // The last field tells an exact host from a near one. The identifiers differ within each pair,
    // so a wrong pick shows up in the comparison.
    const HostMatchCandidate exactA{uuidA(), "example.com", true};
    const HostMatchCandidate exactB{uuidB(), "example.com", true};
    const HostMatchCandidate nearA{uuidA(), "login.example.com", false};
    const HostMatchCandidate nearB{uuidB(), "www.example.com", false};
    using Reason = HostMatchReason;
    EXPECT_EQ(selectBestMatch({exactA, nearB}), (HostMatchSelection{exactA, Reason::singleExact}));
    // The same two candidates in the other order give the same choice: exactness decides, not
    // position.
    EXPECT_EQ(selectBestMatch({nearB, exactA}), (HostMatchSelection{exactA, Reason::singleExact}));
    EXPECT_EQ(selectBestMatch({nearA}), (HostMatchSelection{nearA, Reason::singleSubdomain}));
    // Two exact candidates are not settled by taking the first.
    EXPECT_EQ(selectBestMatch({exactA, exactB}), std::nullopt);
    EXPECT_EQ(selectBestMatch({nearA, nearB}), std::nullopt);
    EXPECT_EQ(selectBestMatch({}), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so neither scripted answers nor the record of
// commands carry over from one test to the next.
class CredentialResolverTest : public ::testing::Test {
protected:
    // Each call makes a new resolver, but all of them use the same tool, so the commands of
    // several calls in a test collect in one record.
    CredentialResolver resolver() const { return CredentialResolver(tool.client()); }

    // Scripts the tool's list of matches for one query. An empty kind stands for a query that
    // names no kind, which is a different command from one that asks for passwords or one-time
    // passwords.
    void answerMatches(const std::string& host, std::optional<Kind> kind,
                       const std::vector<std::string>& matches,
                       const std::optional<std::string>& url = "https://example.com/login") {
        // The list starts as "[" with size 1, so the first match gets no comma and later ones do:
        // matches a and b become "[a,b]", and no matches become "[]".
        std::string list = "[";
        for (const auto& match : matches) {
            list += (list.size() > 1 ? "," : "") + match;
        }
        tool.answer(CLICommand::autofillMatchesJSON(host, url, kind), list + "]");
    }

    // Both texts are pasted into the JSON unescaped, so they must hold no quotes, backslashes or
    // control characters. The command is always registered for the host "example.com".
    void answerPassword(const Uuid& id, const std::string& username, const std::string& password) {
        tool.answer(CLICommand::getChromePasswordJSON(id, {"example.com", std::nullopt}),
                    R"({"id":")" + id.uppercaseString() + R"(","name":"Example","username":")" + username +
                        R"(","password":")" + password + R"("})");
    }

    ScriptedTool tool;
    // A default argument cannot name a non-static member, so answerMatches repeats this text. The
    // two must stay equal, or the scripted query and the one the resolver makes would differ.
    const std::optional<std::string> url = "https://example.com/login";
};

// The one-time password stands first although it is not exact, which shows that listing does not
// sort exact matches to the front.
TEST_F(CredentialResolverTest, AListIsTheToolsMatchesInItsOrderWithoutStoredHosts) {
    answerMatches(
        "example.com", std::nullopt,
        {matchJSON("otp", uuidB(), "Example", R"("username":"ada","isExact":false)"),
         matchJSON(
             "password", uuidA(), "Example",
             R"("username":"ada","website":"https://example.com","storedHost":"example.com","isExact":true)")});
    // The raw host goes in here while the answer is scripted for "example.com", so the query has
    // to carry the cleaned host.
    const auto listed = resolver().listCredentials(" Example.COM\n", url, std::nullopt);
    ASSERT_TRUE(listed.ok);
    // Stops the test before the optional list is dereferenced below.
    ASSERT_TRUE(listed.credentials);
    ASSERT_EQ(listed.credentials->size(), 2U);
    EXPECT_EQ(listed.credentials->at(0),
              (NativeHostMatch{Kind::otp, uuidB(), "Example", "ada", std::nullopt}));
    EXPECT_EQ(listed.credentials->at(1),
              (NativeHostMatch{Kind::password, uuidA(), "Example", "ada", "https://example.com"}));
    // The tool's second entry did have a stored host; it must not reach the reply, while its
    // website does.
    EXPECT_EQ(listed.toJson().at("credentials").at(1).count("storedHost"), 0U);

    answerMatches("nothing.example", Kind::otp, {});
    // Finding nothing is a success with an empty list, not a noMatch failure.
    EXPECT_EQ(resolver().listCredentials("nothing.example", url, Kind::otp),
              NativeHostResponse::success(std::vector<NativeHostMatch>{}));
    // When listing, the kind asked for is passed on to the tool.
    EXPECT_EQ(tool.ran().back(), CLICommand::autofillMatchesJSON("nothing.example", url, Kind::otp));
}

TEST_F(CredentialResolverTest, ABadHostOrAnOTPWithoutAnIdentifierRunsNoTool) {
    // Each host fails for its own reason: a port, an underscore, non-ASCII letters, and nothing
    // left after trimming.
    for (const auto* host : {"example.com:8443", "a_b", "ünï", "   "}) {
        EXPECT_EQ(resolver().listCredentials(host, url, std::nullopt),
                  NativeHostResponse::failure(NativeHostError::invalidHost));
        EXPECT_EQ(resolver().getCredential(host, url, uuidA(), std::nullopt),
                  NativeHostResponse::failure(NativeHostError::invalidHost));
    }
    // The host is valid here, so the refusal comes from asking for a one-time password without
    // naming which one.
    EXPECT_EQ(resolver().getCredential("example.com", url, std::nullopt, Kind::otp),
              NativeHostResponse::failure(NativeHostError::noMatch));
    // Covers every call above, since they share one record of commands.
    EXPECT_TRUE(tool.ran().empty());
}

// A match without a stored host is no candidate here, even when it is marked exact.
TEST_F(CredentialResolverTest, WithoutAnIdentifierTheHostPicksOnlyASinglePasswordWithAStoredHost) {
    // Relies on the default fields of matchJSON, which must describe an exact match with a stored
    // host for the first case to succeed.
    const auto exact = [](const Uuid& id) { return matchJSON("password", id, "Example"); };
    const auto near = [](const Uuid& id) {
        return matchJSON("password", id, "Example", R"("storedHost":"login.example.com","isExact":false)");
    };
    const auto noHost = matchJSON("password", uuidB(), "Example", R"("isExact":true)");
    const auto otp = matchJSON("otp", uuidB(), "Example");
    // An empty error means that the case must end with the password of uuidA.
    struct Case {
        const char* what;
        std::vector<std::string> matches;
        std::optional<NativeHostError> error;
    };
    const std::vector<Case> cases = {
        {"one exact beside a near one", {near(uuidB()), exact(uuidA())}, std::nullopt},
        {"a single near one", {near(uuidA())}, std::nullopt},
        {"two exact", {exact(uuidA()), exact(uuidB())}, NativeHostError::multipleMatches},
        {"two near", {near(uuidA()), near(uuidB())}, NativeHostError::multipleMatches},
        {"one-time passwords alone", {otp}, NativeHostError::noMatch},
        {"passwords without a stored host", {noHost}, NativeHostError::noMatch},
        {"nothing", {}, NativeHostError::noMatch},
    };
    // Only uuidA has a scripted password, so the succeeding cases make it the expected pick, once
    // beside an exact-less rival and once alone.
    answerPassword(uuidA(), "ada@example.com", "correct horse");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever kind was asked for, the query is for passwords.
        answerMatches("example.com", Kind::password, c.matches);
        const auto reply = resolver().getCredential("example.com", url, std::nullopt, std::nullopt);
        if (c.error) {
            EXPECT_EQ(reply, NativeHostResponse::failure(*c.error));
            // The last command is still the match query, so no password was fetched once the
            // choice had failed.
            EXPECT_EQ(tool.ran().back().arguments[1], "chrome-autofill");
        } else {
            ASSERT_TRUE(reply.ok) << reply.toJson().dump();
            EXPECT_EQ(reply.credential,
                      NativeHostCredential::passwordForm("ada@example.com", SecretText("correct horse")));
            EXPECT_EQ(reply.match->id, uuidA());
            EXPECT_EQ(tool.ran().back(),
                      CLICommand::getChromePasswordJSON(uuidA(), {"example.com", std::nullopt}));
        }
    }
}

// A named identifier skips the choice by host: uuidA is fetched although its match is not exact.
// Neither call names a kind, so the listed match decides between the password and the one-time
// password command.
TEST_F(CredentialResolverTest, ANamedIdentifierIsFetchedByItsMatchsKindOnlyWhenTheToolListsIt) {
    answerMatches("example.com", std::nullopt,
                  {matchJSON("password", uuidA(), "Example", R"("username":"listed-name","isExact":false)"),
                   matchJSON("otp", uuidB(), "Example OTP", R"("isExact":true)")});
    answerPassword(uuidA(), "fetched-name", "s3cret");
    tool.answer(CLICommand::getChromeOTPJSON(uuidB(), {"example.com", std::nullopt}),
                R"({"id":"x","issuer":"Example","label":"ada","code":"123456","remaining":17,)"
                R"("expiresAt":"2025-01-31T12:00:17Z","isFavorite":false})");

    const auto password = resolver().getCredential("example.com", url, uuidA(), std::nullopt);
    ASSERT_TRUE(password.ok) << password.toJson().dump();
    // The match shows what the list showed; the credential what was fetched.
    EXPECT_EQ(password.match->username, "listed-name");
    EXPECT_EQ(password.credential->username, "fetched-name");
    EXPECT_EQ(password.toJson().at("credential"),
              (Json{{"username", "fetched-name"}, {"password", "s3cret"}}));

    const auto otp = resolver().getCredential("example.com", url, uuidB(), std::nullopt);
    ASSERT_TRUE(otp.ok) << otp.toJson().dump();
    // Only the code and the remaining seconds are handed on; issuer, label and expiry stay out of
    // the credential.
    EXPECT_EQ(otp.toJson().at("credential"), (Json{{"otpCode", "123456"}, {"remaining", 17}}));

    // Not among the host's matches (here, the kind asked for leaves it out).
    answerMatches("example.com", Kind::otp, {matchJSON("otp", uuidB(), "Example OTP")});
    // Counted beforehand because the two fetches above already left commands in the record. The
    // refused call may add one, the match query; a fetch would add a second.
    const auto before = tool.ran().size();
    EXPECT_EQ(
        resolver().getCredential("example.com", url, uuidA(), Kind::otp),
        NativeHostResponse::failure(NativeHostError::accessDenied, "Requested ID does not match this host"));
    EXPECT_EQ(tool.ran().size(), before + 1) << "a fetch ran";
}

// The three parts fail at different points: the match query, the fetch after a good query, and the
// reading of an answer that did arrive.
TEST_F(CredentialResolverTest, EveryToolFailureIsACLIFailureWithItsText) {
    tool.fail(CLICommand::autofillMatchesJSON("example.com", url, std::nullopt),
              CLIClientError::nonZeroExit(1, "quorvel: CLI access is disabled.\n"));
    // In the raw string the backslash and the "n" are two characters: the tool's line break must
    // appear escaped in the detail.
    EXPECT_EQ(resolver().listCredentials("example.com", url, std::nullopt),
              NativeHostResponse::failure(
                  NativeHostError::cliFailure,
                  R"(nonZeroExit(status: 1, stderr: "quorvel: CLI access is disabled.\n"))"));

    // This query has to succeed so that the failure comes from the fetch. Its kind is password
    // because no identifier is given.
    answerMatches("example.com", Kind::password, {matchJSON("password", uuidA(), "Example")});
    tool.fail(CLICommand::getChromePasswordJSON(uuidA(), {"example.com", std::nullopt}),
              CLIClientError::emptyOutput());
    EXPECT_EQ(resolver().getCredential("example.com", url, std::nullopt, std::nullopt),
              NativeHostResponse::failure(NativeHostError::cliFailure, "emptyOutput"));

    tool.answer(CLICommand::autofillMatchesJSON("broken.example", url, std::nullopt), "{not json");
    const auto unreadable = resolver().listCredentials("broken.example", url, std::nullopt);
    EXPECT_EQ(unreadable.error, NativeHostError::cliFailure);
    // Only the start is fixed, so the wording that follows may change. The detail is tested for
    // presence before it is read.
    EXPECT_TRUE(unreadable.detail &&
                unreadable.detail->starts_with("The command-line tool's answer could not be read"))
        << unreadable.detail.value_or("");
}

} // namespace
} // namespace quorvel
