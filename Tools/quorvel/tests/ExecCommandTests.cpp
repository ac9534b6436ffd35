#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/ExecCommand.hpp"

#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

using std::nullopt;

AgentJITPreflightReference item(std::string type, std::string query) {
    return {std::move(type), std::move(query), nullopt, false};
}

AgentJITPreflightReference folder(std::string type, std::string path) {
    return {std::move(type), "", std::move(path), true};
}

TEST(ExecCommandTests, ReadsReferencesOptionsAndTheCommand) {
    const struct {
        std::vector<std::string> arguments;
        std::optional<ExecArguments> expected;
        std::string error;
    } cases[] = {
        {{"exec", "password:db", "api-keys:Work/App", "--", "env", "--help"},
         ExecArguments{{item("password", "db"), folder("api-key", "Work/App")}, nullopt, {"env", "--help"}},
         ""},
        {{"exec", "--environment", "prod", "cert:tls", "notes:/", "--", "sh", "-c", "echo"},
         ExecArguments{{item("certificate", "tls"), folder("note", "/")}, "prod", {"sh", "-c", "echo"}},
         ""},
        {{"exec", "--environment=staging", "note:a:b", "--", "true"},
         ExecArguments{{item("note", "a:b")}, "staging", {"true"}},
         ""},
        {{"exec", "db", "--", "env"},
         nullopt,
         "\"db\" is no reference: use <kind>:<name or ID> or <kinds>:<folder>, as in password:db or "
         "api-keys:Work."},
        {{"exec", "ssh-key:deploy", "--", "env"},
         nullopt,
         "\"ssh-key:deploy\" is no reference: use <kind>:<name or ID> or <kinds>:<folder>, as in password:db "
         "or "
         "api-keys:Work."},
        {{"exec", "password:", "--", "env"},
         nullopt,
         "\"password:\" is no reference: use <kind>:<name or ID> or <kinds>:<folder>, as in password:db or "
         "api-keys:Work."},
        {{"exec", "password:db"}, nullopt, "exec needs a command after \"--\"."},
        {{"exec", "--", "env"}, nullopt, "exec needs at least one reference, as in password:db."},
        {{"exec", "--environment"}, nullopt, "--environment needs a name."},
        {{"exec", "--copy", "password:db", "--", "env"}, nullopt, "Unknown option \"--copy\" for exec."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const auto parsed = parseCommandLine(c.arguments);
        if (c.expected) {
            const auto* invocation = std::get_if<Invocation>(&parsed);
            ASSERT_TRUE(invocation) << std::get<UsageError>(parsed).message;
            EXPECT_EQ(invocation->verb, Verb::exec);
            EXPECT_EQ(invocation->exec, c.expected);
        } else {
            const auto* error = std::get_if<UsageError>(&parsed);
            ASSERT_TRUE(error);
            EXPECT_NE(error->message.find(c.error), std::string::npos) << error->message;
        }
    }
}

TEST(ExecCommandTests, HelpNamesTheAcceptedReferences) {
    const auto parsed = parseCommandLine({"exec", "--help"});
    ASSERT_TRUE(std::get_if<Invocation>(&parsed));
    EXPECT_TRUE(std::get<Invocation>(parsed).help);
    const auto help = helpText(Verb::exec);
    for (const char* accepted :
         {"<kind>:<name or ID>", "<kinds>:<folder>", "api-key", "certificates (certs)"}) {
        EXPECT_NE(help.find(accepted), std::string::npos) << accepted;
    }
}

TEST(ExecCommandTests, VariablesAreNamedAfterTheirItems) {
    const std::pair<std::string, std::string> cases[] = {
        {"db", "DB"}, {"stripe-key", "STRIPE_KEY"}, {"2fa seed", "_2FA_SEED"}, {"café", "CAF__"}, {"", "_"}};
    for (const auto& [name, variable] : cases) {
        EXPECT_EQ(environmentVariableName(name), variable) << name;
    }
}

} // namespace
} // namespace quorvel::cli
