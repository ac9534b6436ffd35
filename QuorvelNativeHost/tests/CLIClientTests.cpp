/*
 * Pins what the client and the command-line tool say to each other: the argument vectors that go
 * out, the text of failures, and which answers are accepted. The tests of answers script one for a
 * given command, then call the client method that should ask with exactly that command. Each new
 * answer for a command takes the place of the one before, so the order of answer and call matters.
 */
#include "QuorvelNativeHostCore/CLIClient.hpp"

#include "ScriptedTool.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ScriptedTool;
using testing::uuidA;
using Kind = NativeHostCredentialKind;
using Arguments = std::vector<std::string>;

TEST(CLIClientTests, EachQuestionIsOneFixedArgumentVector) {
    EXPECT_EQ(CLICommand::autofillMatchesJSON("example.com", std::nullopt, std::nullopt).arguments,
              (Arguments{"quorvel", "chrome-autofill", "matches", "--host", "example.com",
                         "--chrome-native-host"}));
    // An empty URL is not an absent one: it still sends --url with an empty argument, while
    // nullopt leaves the flag out. The space in the next URL stays inside a single argument.
    EXPECT_EQ(CLICommand::autofillMatchesJSON("example.com", "", std::nullopt).arguments,
              (Arguments{"quorvel", "chrome-autofill", "matches", "--host", "example.com", "--url", "",
                         "--chrome-native-host"}));
    EXPECT_EQ(CLICommand::autofillMatchesJSON("example.com", "https://example.com/a b", Kind::otp).arguments,
              (Arguments{"quorvel", "chrome-autofill", "matches", "--host", "example.com", "--url",
                         "https://example.com/a b", "--kind", "otp", "--chrome-native-host"}));
    // Parsed from lower case but expected in upper case in the arguments, so the identifier is
    // written in one form whatever form it came in.
    const auto lower = *Uuid::parse("6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f");
    EXPECT_EQ(CLICommand::getChromePasswordJSON(lower).arguments,
              (Arguments{"quorvel", "get", "password", "6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F", "--format",
                         "json", "--chrome-native-host"}));
    // Index 2 is the kind of item, after the program's name and "get"; it is the word that sets
    // this read apart from the password's.
    EXPECT_EQ(CLICommand::getChromeOTPJSON(lower).arguments[2], "otp");
    // Who the read is for, for the approval panel.
    EXPECT_EQ(CLICommand::getChromeOTPJSON(lower, {"example.com", "chrome-extension://abc/"}).arguments,
              (Arguments{"quorvel", "get", "otp", "6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F", "--format", "json",
                         "--site", "example.com", "--extension-origin", "chrome-extension://abc/",
                         "--chrome-native-host"}));
}

TEST(CLIClientTests, AFailureReadsAsTheCaseWithItsStatusAndEscapedStandardError) {
    // A missing tool has no exit status of its own, so it is shown as a nonZeroExit with the
    // status -1.
    EXPECT_EQ(CLIClientError::notFound().description(),
              R"(nonZeroExit(status: -1, stderr: "A signed Quorvel CLI could not be found."))");
    EXPECT_EQ(CLIClientError::emptyOutput().description(), "emptyOutput");
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"plain", R"("plain")"},
        {"a \"quote\" and 'apostrophe'", R"("a \"quote\" and \'apostrophe\'")"},
        {"back\\slash", R"("back\\slash")"},
        {std::string("nul\0tab\tcr\rlf\n", 14), R"("nul\0tab\tcr\rlf\n")"},
        {"\x01\x1b\x7f", R"("\u{01}\u{1b}\u{7f}")"},
        {"ünïcödé ✓", R"("ünïcödé ✓")"},
    };
    for (const auto& [text, quoted] : texts) {
        EXPECT_EQ(quotedLiteral(text), quoted);
    }
    EXPECT_EQ(CLIClientError::nonZeroExit(2, "bad\n").description(),
              R"(nonZeroExit(status: 2, stderr: "bad\n"))");
}

TEST(CLIClientTests, AnswersAreReadStrictlyAndWhole) {
    ScriptedTool tool;
    const auto matches = CLICommand::autofillMatchesJSON("example.com", std::nullopt, std::nullopt);
    const auto client = tool.client();

    tool.answer(matches, "[]");
    EXPECT_TRUE(client.autofillMatches("example.com", std::nullopt, std::nullopt).empty());
    tool.answer(matches, R"([{"kind":"password","id":"6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f","name":"A",)"
                         R"("username":null,"isExact":false,"extra":1}])");
    // The null username and the fields left out both read as nullopt, the unknown "extra" is
    // ignored, and the lower-case id equals the parsed one.
    const auto read = client.autofillMatches("example.com", std::nullopt, std::nullopt);
    ASSERT_EQ(read.size(), 1U);
    EXPECT_EQ(read[0], (CLIAutofillMatch{Kind::password, uuidA(), "A", std::nullopt, std::nullopt,
                                         std::nullopt, false}));

    // One thing is wrong in each: an unknown kind, a malformed id, a number for a boolean, no
    // isExact, an object in place of the array, and text after a complete answer. So isExact given
    // as 1 is not taken for true.
    for (const auto* rejected :
         {R"([{"kind":"totp","id":"6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f","name":"A","isExact":true}])",
          R"([{"kind":"password","id":"not-a-uuid","name":"A","isExact":true}])",
          R"([{"kind":"password","id":"6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f","name":"A","isExact":1}])",
          R"([{"kind":"password","id":"6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f","name":"A"}])",
          R"({"matches":[]})", "[] trailing"}) {
        tool.answer(matches, rejected);
        EXPECT_THROW(client.autofillMatches("example.com", std::nullopt, std::nullopt), CLIToolFailure)
            << rejected;
    }
    // No output at all is told apart from bad output: it is expected as a CLIClientError, where
    // the answers above are a CLIToolFailure.
    tool.answer(matches, "");
    EXPECT_THROW(client.autofillMatches("example.com", std::nullopt, std::nullopt), CLIClientError);

    const auto otp = CLICommand::getChromeOTPJSON(uuidA());
    // A time with an offset such as +01:00 is accepted, not only one ending in Z, and the id here
    // is a plain string that need not be a UUID.
    const std::string good = R"({"id":"1","issuer":"I","label":"L","code":"123456","remaining":30,)"
                             R"("expiresAt":"2025-01-31T12:00:00+01:00","isFavorite":true})";
    tool.answer(otp, good);
    EXPECT_EQ(client.getOTP(uuidA()).code, SecretText("123456"));
    // In order: a fraction of a second, no isFavorite, a remaining time that is not whole, a
    // boolean for a number, and the 30th of February, which has the right shape but is no date.
    for (
        const auto* rejected :
        {R"({"id":"1","issuer":"I","label":"L","code":"1","remaining":30,"expiresAt":"2025-01-31T12:00:00.5Z","isFavorite":true})",
         R"({"id":"1","issuer":"I","label":"L","code":"1","remaining":30,"expiresAt":"2025-01-31T12:00:00Z"})",
         R"({"id":"1","issuer":"I","label":"L","code":"1","remaining":30.5,"expiresAt":"2025-01-31T12:00:00Z","isFavorite":true})",
         R"({"id":"1","issuer":"I","label":"L","code":"1","remaining":true,"expiresAt":"2025-01-31T12:00:00Z","isFavorite":true})",
         R"({"id":"1","issuer":"I","label":"L","code":"1","remaining":1,"expiresAt":"2025-02-30T12:00:00Z","isFavorite":true})"}) {
        tool.answer(otp, rejected);
        EXPECT_THROW(client.getOTP(uuidA()), CLIToolFailure) << rejected;
    }

    const auto password = CLICommand::getChromePasswordJSON(uuidA());
    // A null website is left out of the JSON that comes back, not passed on as null.
    tool.answer(password, R"({"id":"1","name":"N","username":"ada","password":"pw","website":null})");
    EXPECT_EQ(client.getPassword(uuidA()).toJson(),
              (Json{{"id", "1"}, {"name", "N"}, {"username", "ada"}, {"password", "pw"}}));
    // Unlike the website, the username may not be missing.
    tool.answer(password, R"({"id":"1","name":"N","password":"pw"})");
    EXPECT_THROW(client.getPassword(uuidA()), CLIToolFailure);
}

TEST(CLIClientTests, ADeeplyNestedAnswerIsRefusedBeforeItIsBuilt) {
    ScriptedTool tool;
    const auto matches = CLICommand::autofillMatchesJSON("example.com", std::nullopt, std::nullopt);
    // The brackets balance, so this is well-formed JSON, and it must be refused all the same. Code
    // that recurses once per level could use up its stack at 100000 levels; a crash here instead
    // of a throw means the depth is no longer limited early enough.
    tool.answer(matches, std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_THROW(tool.client().autofillMatches("example.com", std::nullopt, std::nullopt), CLIToolFailure);
}

} // namespace
} // namespace quorvel
