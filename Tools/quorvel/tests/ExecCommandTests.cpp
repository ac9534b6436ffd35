/*
 * Runs argument lists through parseCommandLine and compares the result with a table of expected
 * outcomes. A parse yields a variant: an Invocation carrying the exec arguments, or a UsageError
 * carrying a message. The table rows therefore hold either an expected value or a fragment of the
 * error, and the loop picks its checks by which one is set. Two smaller tests look at the help
 * text and at how an item's name becomes a variable name. No command is started here; only the
 * parsed form is examined.
 */
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/ExecCommand.hpp"

#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

using std::nullopt;

// An item reference has a query and no folder, and its last member is false. A plain reference
// such as password:db is expected in this form.
AgentJITPreflightReference item(std::string type, std::string query) {
    return {std::move(type), std::move(query), nullopt, false};
}

// The counterpart for a whole folder: the query stays empty, the path is set and the last member
// is true. Rows that give both a name and a folder spell the struct out instead, since neither
// helper can express that.
AgentJITPreflightReference folder(std::string type, std::string path) {
    return {std::move(type), "", std::move(path), true};
}

TEST(ExecCommandTests, ReadsReferencesOptionsAndTheCommand) {
    const struct {
        std::vector<std::string> arguments;
        // Left as nullopt for a command line that must be refused; the loop then reads error
        // instead. Kinds are expected in their singular, full form whatever was typed: api-keys
        // gives api-key and cert gives certificate.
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
        // As the app's command generator writes them: a kind and a name,
        // or a kind and the folder whose items to take.
        {{"exec", "api-key", "Stripe Live", "--folder", "Shared", "--", "npm", "test"},
         ExecArguments{{{"api-key", "Stripe Live", "Shared", true}}, nullopt, {"npm", "test"}},
         ""},
        {{"exec", "password", "--folder", "Work/Ops", "--all-machines", "--", "<command>"},
         ExecArguments{{folder("password", "Work/Ops")}, nullopt, {"<command>"}, {}, true},
         ""},
        {{"exec", "password:db", "--folder", "Work", "--", "env"},
         ExecArguments{{{"password", "db", "Work", true}}, nullopt, {"env"}},
         ""},
        {{"exec", "password", "--", "env"}, nullopt, "exec password needs an item's name, or --folder"},
        {{"exec", "ssh-key", "deploy", "--folder", "Ops", "--", "env"}, nullopt, "is no reference"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its second argument, so every row needs at least two arguments,
        // the verb included.
        SCOPED_TRACE(c.arguments[1]);
        const auto parsed = parseCommandLine(c.arguments);
        if (c.expected) {
            // Points into parsed, so parsed has to outlive it. The text streamed after the
            // assertion is evaluated only on failure, which keeps std::get from throwing when an
            // Invocation is held.
            const auto* invocation = std::get_if<Invocation>(&parsed);
            ASSERT_TRUE(invocation) << std::get<UsageError>(parsed).message;
            EXPECT_EQ(invocation->verb, Verb::exec);
            // Compares the parsed arguments as one value, so a stray change to the references, the
            // environment or the command fails the row.
            EXPECT_EQ(invocation->exec, c.expected);
        } else {
            const auto* error = std::get_if<UsageError>(&parsed);
            ASSERT_TRUE(error);
            // A substring search, so a row may quote just the telling part of a message, as the
            // "is no reference" row does.
            EXPECT_NE(error->message.find(c.error), std::string::npos) << error->message;
        }
    }
}

// The references quorvel request prints, with the variable before "=".
TEST(ExecCommandTests, ReadsTheReferencesARequestPrints) {
    // Spliced into the references below and expected back unchanged as the query, in the place
    // where a name would otherwise stand.
    const std::string id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const struct {
        std::string reference;
        std::optional<AgentJITPreflightReference> expected;
        // What stood before "=", or nullopt when the reference names no variable. The flag is true
        // just for the row that reads a username. In note:a=b the "=" belongs to the item's name,
        // so no variable is expected.
        std::optional<ExecVariable> variable;
        std::string error;
    } cases[] = {
        {"STRIPE_KEY=quorvel://api-key/" + id + "/key?folder=Projects/app", item("api-key", id),
         ExecVariable{"STRIPE_KEY", false}, ""},
        {"quorvel://apikey/" + id, item("api-key", id), nullopt, ""},
        {"DB_PASSWORD=quorvel://password/" + id + "/password", item("password", id),
         ExecVariable{"DB_PASSWORD", false}, ""},
        {"DB_USER=quorvel://password/" + id + "/username", item("password", id),
         ExecVariable{"DB_USER", true}, ""},
        {"TLS=password:db", item("password", "db"), ExecVariable{"TLS", false}, ""},
        {"note:a=b", item("note", "a=b"), nullopt, ""},
        {"quorvel://password/" + id + "/username", nullopt, nullopt,
         "Name the variable the username goes into"},
        {"quorvel://api-key/" + id + "/username", nullopt, nullopt,
         "names a field quorvel exec does not read"},
        {"quorvel://ssh-key/" + id, nullopt, nullopt, "names no item kind quorvel exec reads"},
        // By name, as workspace files and the app's copied paths write it:
        // the folder picks among items of one name; an ID needs none.
        {"OPENAI_API_KEY=quorvel://api-key/OPENAI_API_KEY/key?folder=Shared",
         AgentJITPreflightReference{"api-key", "OPENAI_API_KEY", "Shared", true},
         ExecVariable{"OPENAI_API_KEY", false}, ""},
        {"quorvel://password/Build%20Server/password?folder=Work%2FOps",
         AgentJITPreflightReference{"password", "Build Server", "Work/Ops", true}, nullopt, ""},
        {"quorvel://api-key/billing/key", item("api-key", "billing"), nullopt, ""},
        {"quorvel://note/memo/content?folder=", item("note", "memo"), nullopt, ""},
        {"quorvel://api-key//key", nullopt, nullopt, "names its item by name or ID"},
        {"quorvel://api-key/bad%zz/key", nullopt, nullopt, "not percent-encoded"},
        {"KEYS=api-keys:Work", nullopt, nullopt, "each go into their own variable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        // Each reference is parsed alone in an otherwise valid command line, so a refusal can come
        // only from the reference itself.
        const auto parsed = parseCommandLine({"exec", c.reference, "--", "env"});
        if (c.expected) {
            const auto* invocation = std::get_if<Invocation>(&parsed);
            ASSERT_TRUE(invocation) << std::get<UsageError>(parsed).message;
            ASSERT_TRUE(invocation->exec);
            EXPECT_EQ(invocation->exec->references, std::vector{*c.expected});
            // Variables are keyed by the position of their reference. With a single reference the
            // key is 0, and a missing entry means that no variable was named.
            const auto named = invocation->exec->variables.find(0);
            // Turns the lookup into an optional, so that a missing entry and a nullopt in the
            // table compare equal.
            EXPECT_EQ(named == invocation->exec->variables.end() ? std::nullopt
                                                                 : std::optional(named->second),
                      c.variable);
        } else {
            const auto* error = std::get_if<UsageError>(&parsed);
            ASSERT_TRUE(error);
            EXPECT_NE(error->message.find(c.error), std::string::npos) << error->message;
        }
    }
}

TEST(ExecCommandTests, HelpNamesTheAcceptedReferences) {
    // Asking for help has to parse even though there is neither a reference nor a command, both of
    // which exec otherwise demands.
    const auto parsed = parseCommandLine({"exec", "--help"});
    ASSERT_TRUE(std::get_if<Invocation>(&parsed));
    EXPECT_TRUE(std::get<Invocation>(parsed).help);
    const auto help = helpText(Verb::exec);
    // Fragments of the help text, covering both reference forms, a kind, and a plural with its
    // short form.
    for (const char* accepted :
         {"<kind>:<name or ID>", "<kinds>:<folder>", "api-key", "certificates (certs)"}) {
        EXPECT_NE(help.find(accepted), std::string::npos) << accepted;
    }
}

TEST(ExecCommandTests, VariablesAreNamedAfterTheirItems) {
    // Letters go to upper case and other characters become underscores. A leading digit gets an
    // underscore in front, so "2fa seed" gives _2FA_SEED. The replacement works by byte: é takes
    // two bytes in UTF-8, hence the two underscores in CAF__.
    const std::pair<std::string, std::string> cases[] = {
        {"db", "DB"}, {"stripe-key", "STRIPE_KEY"}, {"2fa seed", "_2FA_SEED"}, {"café", "CAF__"}, {"", "_"}};
    for (const auto& [name, variable] : cases) {
        EXPECT_EQ(environmentVariableName(name), variable) << name;
    }
}

} // namespace
} // namespace quorvel::cli
