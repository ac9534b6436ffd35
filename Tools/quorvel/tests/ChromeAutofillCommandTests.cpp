/*
 * Checks how the command line reads the calls made with --chrome-native-host, and the JSON query
 * built from one of them. Accepted lines are parsed into an Invocation whose fields are compared;
 * each refused line must give a UsageError.
 */
#include "QuorvelCLI/ChromeAutofillCommand.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

TEST(ChromeAutofillCommandTests, ReadsTheNativeHostsQuestionsAndNothingElse) {
    const auto matches = parseCommandLine({"chrome-autofill", "matches", "--host", "example.com", "--url", "",
                                           "--kind", "otp", "--chrome-native-host"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(matches));
    const auto& autofill = std::get<Invocation>(matches).chromeAutofill;
    // The empty --url is kept as an empty string rather than treated as not given, and the last
    // field is the native host flag.
    EXPECT_EQ(autofill, (ChromeAutofillArguments{"example.com", "", "otp", true}));
    // An empty URL goes into the query as "", while the absent one below leaves its key out. The
    // flag itself is never sent.
    EXPECT_EQ(platform::json::dump(chromeAutofillQuery(*autofill)),
              R"({"currentURL":"","host":"example.com","kind":"otp"})");
    EXPECT_EQ(platform::json::dump(chromeAutofillQuery({"example.com", std::nullopt, std::nullopt, true})),
              R"({"host":"example.com"})");

    const auto get = parseCommandLine({"get", "password", "6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F", "--format",
                                       "json", "--chrome-native-host"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(get));
    EXPECT_TRUE(std::get<Invocation>(get).read->chromeNativeHost);
    EXPECT_TRUE(std::get<Invocation>(
                    parseCommandLine({"get", "otp", "id", "--format", "json", "--chrome-native-host"}))
                    .read->chromeNativeHost);
    // The site and the extension's origin travel together with the flag here; --site by itself is
    // among the refused lines below.
    const auto forPage =
        parseCommandLine({"get", "password", "id", "--format", "json", "--site", "example.com",
                          "--extension-origin", "chrome-extension://abc/", "--chrome-native-host"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(forPage));
    EXPECT_EQ(std::get<Invocation>(forPage).read->browserSite, "example.com");
    EXPECT_EQ(std::get<Invocation>(forPage).read->browserExtensionOrigin, "chrome-extension://abc/");

    // Most lines differ from an accepted one in a single point: "totp" where the kind is "otp", no
    // --format json, an API key instead of a password or code, load instead of get, or --copy
    // added. An option at the end without its value is refused too.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"chrome-autofill"},
             {"chrome-autofill", "matches"},
             {"chrome-autofill", "matches", "--host"},
             {"chrome-autofill", "list", "--host", "example.com"},
             {"chrome-autofill", "matches", "--host", "example.com", "--kind", "totp"},
             {"chrome-autofill", "matches", "--host", "example.com", "--format", "table"},
             {"get", "password", "id", "--chrome-native-host"},
             {"get", "api-key", "id", "--format", "json", "--chrome-native-host"},
             {"load", "password", "id", "--format", "json", "--chrome-native-host"},
             {"get", "password", "id", "--format", "json", "--copy", "--chrome-native-host"},
             {"get", "password", "id", "--format", "json", "--site", "example.com"},
             {"get", "password", "id", "--format", "json", "--chrome-native-host", "--site"}}) {
        EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine(bad))) << bad.back();
    }
    EXPECT_NE(helpText(Verb::chromeAutofill).find("quorvel chrome-autofill matches --host"),
              std::string::npos);
}

} // namespace
} // namespace quorvel::cli
