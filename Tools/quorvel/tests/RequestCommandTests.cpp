/*
 * Feeds literal argument lists to parseRequest and checks which alternative of the returned
 * variant is held: a TemporarySecretRequestPayload with its fields filled, or a UsageError with
 * its text. The last test goes one level up, to parseCommandLine, which finds the verb and the
 * output format, and to requestArguments, which cuts out the words that belong to the verb. These
 * are plain calls on strings, with no bridge or shared state between the tests.
 */
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/RequestCommand.hpp"

#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

TEST(RequestCommandTests, ReadsTheVariablesAndWhatTheAgentSays) {
    // Variable names may stand before, between or after the options: DB_PASSWORD and API_TOKEN are
    // both collected, in the order given. The --username value splits at its equals sign, so
    // DB_PASSWORD=DB_USER becomes the map entry from DB_PASSWORD to DB_USER.
    const auto parsed = parseRequest({"DB_PASSWORD", "--kind", "password", "--purpose", "Run the migrations",
                                      "--username", "DB_PASSWORD=DB_USER", "API_TOKEN", "--workspace-root",
                                      "/work/app", "--bind-workspace", "--environment", "staging"},
                                     "/work/app/src");
    const auto* payload = std::get_if<TemporarySecretRequestPayload>(&parsed);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->kind, "password");
    EXPECT_EQ(payload->envNames, (std::vector<std::string>{"DB_PASSWORD", "API_TOKEN"}));
    EXPECT_EQ(payload->usernameEnvNames, (std::map<std::string, std::string>{{"DB_PASSWORD", "DB_USER"}}));
    EXPECT_EQ(payload->purpose, "Run the migrations");
    EXPECT_EQ(payload->workspaceRoot, "/work/app");
    EXPECT_EQ(payload->bindsToWorkspace, true);
    EXPECT_EQ(payload->workspaceEnvironment, "staging");

    // std::get throws when the variant holds the error instead, so a refusal here fails the test
    // without a separate check.
    const auto plain =
        std::get<TemporarySecretRequestPayload>(parseRequest({"KEY", "--purpose", "x"}, "/work/app"));
    EXPECT_EQ(plain.kind, "api-key");
    EXPECT_EQ(plain.workspaceRoot, "/work/app") << "the working directory by default";
    EXPECT_FALSE(plain.bindsToWorkspace);
}

TEST(RequestCommandTests, RefusesWhatTheBridgeCouldNotUse) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--purpose", "x"}, "Name at least one variable, like STRIPE_API_KEY."},
        {{"KEY"}, "Say why with --purpose: the person reads it."},
        {{"KEY", "--purpose"}, "--purpose needs a value."},
        {{"KEY", "--purpose", "x", "--kind", "note"}, "Unknown kind \"note\": use api-key or password."},
        {{"KEY", "--purpose", "x", "--username", "KEY"}, "--username takes VARIABLE=USERNAME_VARIABLE."},
        {{"KEY", "--purpose", "x", "--value", "secret"}, "Unknown option \"--value\"."},
    };
    // The table leaves out the help hint that ends each message; it is added once in the
    // comparison.
    for (const auto& each : cases) {
        const auto parsed = parseRequest(each.arguments, "/work/app");
        const auto* error = std::get_if<UsageError>(&parsed);
        ASSERT_TRUE(error) << each.message;
        EXPECT_EQ(error->message, each.message + " See quorvel request --help.");
    }
}

TEST(RequestCommandTests, TheVerbAndItsHelp) {
    const auto parsed = parseCommandLine({"request", "STRIPE_KEY", "--purpose", "Pay", "--format", "json"});
    const auto* invocation = std::get_if<Invocation>(&parsed);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->verb, Verb::request);
    EXPECT_EQ(invocation->format, OutputFormat::json);
    // Both the verb and a global option in front of it are dropped. Under another verb, such as
    // list, there is no value at all, which differs from an empty list.
    EXPECT_EQ(requestArguments({"--format=json", "request", "STRIPE_KEY", "--purpose", "Pay"}),
              (std::vector<std::string>{"STRIPE_KEY", "--purpose", "Pay"}));
    EXPECT_EQ(requestArguments({"--format", "json", "list"}), std::nullopt);
    const auto help = std::get<Invocation>(parseCommandLine({"request", "--help"}));
    EXPECT_TRUE(help.help);
    EXPECT_NE(helpText(Verb::request).find("In your own terminal, use quorvel add."), std::string::npos);
}

} // namespace
} // namespace quorvel::cli
