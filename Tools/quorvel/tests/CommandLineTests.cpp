/*
 * Tests two things that need no bridge: how parseCommandLine() turns words into an Invocation or a
 * UsageError, and how makeContext() turns facts about the process into what the bridge is told.
 * The parser tests are tables of word lists, compared with whole argument structures or with
 * message text. The context tests first use facts written by hand, then real descriptors:
 * sentFrom() forks a child that takes them as its standard input and error and sends back what it
 * would report.
 */
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::cli {
namespace {

// Builds the expected result for a verb without arguments of its own. The optional argument groups
// stay empty, so comparing whole values also proves that the parser filled none of them.
Invocation invocation(std::optional<Verb> verb, OutputFormat format = OutputFormat::table, bool help = false,
                      bool version = false) {
    return {verb, format, help, version, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Options may stand before the verb, after it or between its two words, as in "audit --format json
// verify". The global --version and --help leave the verb empty.
TEST(CommandLineTests, ReadsVerbsFlagsAndTheirHelp) {
    const struct {
        std::vector<std::string> arguments;
        Invocation expected;
    } cases[] = {
        {{"ping"}, invocation(Verb::ping)},
        {{"status"}, invocation(Verb::status)},
        {{"ping", "--format", "json"}, invocation(Verb::ping, OutputFormat::json)},
        {{"--format=json", "status"}, invocation(Verb::status, OutputFormat::json)},
        {{"status", "--format", "table"}, invocation(Verb::status)},
        {{"--version"}, invocation(std::nullopt, OutputFormat::table, false, true)},
        {{"--help"}, invocation(std::nullopt, OutputFormat::table, true)},
        {{"ping", "-h"}, invocation(Verb::ping, OutputFormat::table, true)},
        {{"audit", "verify"}, invocation(Verb::auditVerify)},
        {{"unlock"}, invocation(Verb::unlock)},
        {{"lock", "--format", "json"}, invocation(Verb::lock, OutputFormat::json)},
        {{"audit", "--format", "json", "verify"}, invocation(Verb::auditVerify, OutputFormat::json)},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.arguments);
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << c.arguments.front();
        EXPECT_EQ(std::get<Invocation>(parsed), c.expected) << c.arguments.front();
    }
    EXPECT_NE(helpText(std::nullopt).find("status"), std::string::npos);
    EXPECT_NE(helpText(Verb::ping).find("quorvel ping"), std::string::npos);
}

TEST(CommandLineTests, AccessReadsItsActionAndFlags) {
    // A usage error and a parse without access arguments both come back empty, which lets the
    // wrong lines below be checked with one EXPECT_FALSE.
    const auto access = [](const std::vector<std::string>& words) -> std::optional<AccessArguments> {
        std::vector<std::string> arguments{"access"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const auto parsed = parseCommandLine(arguments);
        const auto* invocation = std::get_if<Invocation>(&parsed);
        return invocation ? invocation->access : std::nullopt;
    };
    AccessArguments create;
    create.action = AccessAction::create;
    create.name = "deploy";
    create.allowedCommands = {CapabilityCommand::read, CapabilityCommand::list};
    create.folders = {"Work", "Ops/CI"};
    create.ttlSeconds = 600;
    create.environmentScope = EnvironmentAccessScope::named("production");
    create.maximumUses = 5;
    // --folder adds a folder each time it is given, while --allow takes a list split at commas.
    // The ttl is a plain number of seconds: 600 passes, but "1h" below doesn't.
    EXPECT_EQ(access({"create", "deploy", "--allow", "read,list", "--folder", "Work", "--folder", "Ops/CI",
                      "--ttl", "600", "--environment", "production", "--max-uses", "5"}),
              create);

    // Kept in the order typed, which the approval prompt shows.
    const auto listThenGet = access({"create", "deploy", "--allow", "list,get"});
    ASSERT_TRUE(listThenGet);
    EXPECT_EQ(listThenGet->allowedCommands,
              (decltype(create.allowedCommands){CapabilityCommand::list, CapabilityCommand::get}));
    // A second --allow adds to the first instead of replacing it, again in the order typed.
    EXPECT_EQ(access({"create", "deploy", "--allow", "list", "--allow", "read"})->allowedCommands,
              (decltype(create.allowedCommands){CapabilityCommand::list, CapabilityCommand::read}));

    AccessArguments revoke;
    revoke.action = AccessAction::revoke;
    // The identifier is typed in small letters below and still equals this one.
    revoke.credentialID = platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(access({"revoke", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}), revoke);

    // The empty list stands for "access" alone. A command named twice is refused whether it
    // repeats within one list or across two --allow options, and a ttl of 0 is no valid lifetime.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"create", "deploy"},
        {"create", "--allow", "read"},
        {"create", "deploy", "--allow", "read,write"},
        {"create", "deploy", "--allow", "list,list"},
        {"create", "deploy", "--allow", "read", "--allow", "read"},
        {"create", "deploy", "--allow", "read", "--ttl", "0"},
        {"create", "deploy", "--allow", "read", "--ttl", "1h"},
        {"revoke", "not-an-id"},
        {"list", "extra"},
        {"validate", "--command", "sudo"},
        {"forget"},
    };
    for (const auto& words : wrong) {
        // front() on an empty list is undefined, so the first case needs its own label.
        EXPECT_FALSE(access(words)) << (words.empty() ? "(nothing)" : words.front());
    }
}

TEST(CommandLineTests, WritesReadAKindANameAndAFolderButNeverASecret) {
    // Gives the write arguments, or the message of a usage error. A line that parses without write
    // arguments gives an empty WriteArguments, which matches none of the expected values.
    const auto write =
        [](const std::vector<std::string>& words) -> std::variant<WriteArguments, std::string> {
        const auto parsed = parseCommandLine(words);
        if (const auto* error = std::get_if<UsageError>(&parsed)) {
            return error->message;
        }
        return std::get<Invocation>(parsed).write.value_or(WriteArguments{});
    };
    using W = WriteArguments;
    // Kinds have other spellings, such as "api-keys" and "cert". A word after the name, like
    // "s3cret", is refused, so a secret can't be given as an argument. delete takes either a kind
    // and a name or a folder by itself, and the folder form leaves kind and name empty.
    const struct {
        std::vector<std::string> words;
        std::variant<WriteArguments, std::string> expected;
    } cases[] = {
        {{"add", "password", "db", "--folder", "Work"}, W{ItemKind::password, "db", "Work"}},
        {{"add", "api-keys", "ci"}, W{ItemKind::apiKey, "ci", std::nullopt}},
        {{"edit", "cert", "tls", "--folder", "Home"}, W{ItemKind::certificate, "tls", "Home"}},
        {{"convert", "password", "db"}, W{ItemKind::password, "db", std::nullopt}},
        {{"delete", "ssh-key", "deploy"}, W{ItemKind::sshKey, "deploy", std::nullopt}},
        {{"delete", "--folder", "Work"}, W{std::nullopt, std::nullopt, "Work"}},
        {{"add", "password", "db", "s3cret"}, std::string("needs a kind and a name")},
        {{"add", "password"}, std::string("needs a kind and a name")},
        {{"add", "vault", "db"}, std::string("Unknown kind")},
        {{"add", "otp", "GitHub"},
         std::string("OTP accounts are not written with quorvel: add one in the "
                     "Quorvel app (Codes, then New Account)")},
        {{"add", "password", "db", "--password", "x"}, std::string("Unknown option")},
        {{"convert", "api-key", "ci"}, std::string("Only a password converts")},
        {{"delete", "note", "memo", "--folder", "Work"}, std::string("not both")},
    };
    for (const auto& c : cases) {
        const auto got = write(c.words);
        // An expected string is looked for inside the message, so the rest of its wording may
        // change. Expected arguments must match exactly.
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.words.front();
            EXPECT_NE(std::get<std::string>(got).find(*message), std::string::npos)
                << std::get<std::string>(got);
        } else {
            EXPECT_EQ(got, c.expected) << c.words.front() << " " << c.words.back();
        }
    }
    const auto verbOf = [](const std::vector<std::string>& words) {
        // std::get throws if the line didn't parse, which fails the test.
        return std::get<Invocation>(parseCommandLine(words)).verb;
    };
    EXPECT_EQ(verbOf({"delete", "--folder", "Work"}), Verb::deleteItem);
    EXPECT_EQ(verbOf({"edit", "note", "memo", "--format", "json"}), Verb::edit);
}

TEST(CommandLineTests, ExportTakesTheOTPKindAFileAndWhetherToSealItButNeverAPassword) {
    // A case that names no format expects the table one. The third has the options around the kind
    // and a path with a space in it, which must arrive whole.
    const struct {
        std::vector<std::string> arguments;
        ExportArguments expected;
        OutputFormat format = OutputFormat::table;
    } cases[] = {
        {{"export", "otp"}, {}},
        {{"export", "otp", "--output", "backup.json"}, {.output = "backup.json"}},
        {{"export", "-o", "/tmp/a b.quorvel", "otp", "--encrypt"},
         {.output = "/tmp/a b.quorvel", .encrypt = true}},
        {{"export", "otp", "--format", "json"}, {}, OutputFormat::json},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.arguments);
        // The message on the right is evaluated only when the check fails, and then parsed does
        // hold a UsageError.
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << std::get<UsageError>(parsed).message;
        const auto& invocation = std::get<Invocation>(parsed);
        EXPECT_EQ(invocation.verb, Verb::exportAccounts);
        EXPECT_EQ(invocation.exportAccounts, c.expected);
        EXPECT_EQ(invocation.format, c.format);
    }
    // The first entry spells out its type so that the element type of the whole list can be
    // deduced. --password is no option of export, so a password typed after it is an error.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"export"},
                                                  {"export", "passwords"},
                                                  {"export", "otp", "notes"},
                                                  {"export", "otp", "--output"},
                                                  {"export", "otp", "--password", "hunter2"}}) {
        const auto parsed = parseCommandLine(wrong);
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << wrong.back();
        EXPECT_NE(std::get<UsageError>(parsed).message.find("quorvel --help"), std::string::npos);
    }
    EXPECT_NE(helpText(std::nullopt).find("export otp"), std::string::npos);
    EXPECT_NE(helpText(Verb::exportAccounts).find("--encrypt"), std::string::npos);
}

TEST(CommandLineTests, AnythingElseIsAUsageErrorWithAHint) {
    // Verbs are case-sensitive, so "Ping" fails. "verify" counts only after "audit", and "audit"
    // needs it.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"pong"},
        {"ping", "extra"},
        {"ping", "--format"},
        {"ping", "--format", "yaml"},
        {"ping", "--colour"},
        {"audit"},
        {"audit", "check"},
        {"verify"},
        {"audit", "verify", "again"},
        {"Ping"},
    };
    for (const auto& arguments : wrong) {
        const auto parsed = parseCommandLine(arguments);
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
        const auto& message = std::get<UsageError>(parsed).message;
        // Each message stays on one line and points to the help, whatever the mistake was.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find("quorvel --help"), std::string::npos) << message;
    }
}

// A --format without its value and one with a value of no known format get
// a message each, wherever the option stands.
TEST(CommandLineTests, AMissingAndAnUnknownFormatAreToldApart) {
    const std::string missing =
        "--format needs a value: table or json. Run \"quorvel --help\" to see the commands.";
    const std::string unknown =
        "Unknown output format \"yaml\": use table or json. Run \"quorvel --help\" to see the commands.";
    const struct {
        std::vector<std::string> arguments;
        // A reference to one of the two strings above, which must outlive this table.
        const std::string& message;
    } cases[] = {
        {{"list", "--format"}, missing},
        {{"list", "--format", "yaml"}, unknown},
        {{"ping", "--format=yaml"}, unknown},
        {{"ping", "--format="}, missing},
        {{"ping", "--format"}, missing},
        {{"ping", "--format", "yaml"}, unknown},
        {{"get", "password", "db", "--format"}, missing},
        {{"get", "password", "db", "--format", "yaml"}, unknown},
        {{"add", "password", "db", "--format"}, missing},
        {{"add", "password", "db", "--format", "yaml"}, unknown},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.arguments.back());
        const auto parsed = parseCommandLine(each.arguments);
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << each.arguments.front();
        EXPECT_EQ(std::get<UsageError>(parsed).message, each.message) << each.arguments.front();
    }
}

TEST(ClientContextTests, TellsTheBridgeHonestlyWhereTheRequestComesFrom) {
    // The facts are filled in by hand, so the result doesn't depend on where the tests run.
    ClientFacts facts;
    facts.standardErrorIsTerminal = true;
    facts.standardInputIsPipe = true;
    facts.sessionScope = "tty:/dev/pts/3:sid:4242";
    facts.workingDirectory = "/home/ada/project";
    facts.now = *platform::parseISO8601("2026-03-01T09:30:00Z");
    auto context = makeContext(facts, "status");
    EXPECT_TRUE(context.isTTY);
    EXPECT_TRUE(context.isPiped);
    EXPECT_FALSE(context.isSSH);
    EXPECT_FALSE(context.isCI);
    EXPECT_EQ(context.requestedCommand, "status");
    EXPECT_EQ(context.sessionScope, "tty:/dev/pts/3:sid:4242");
    EXPECT_EQ(context.workingDirectory, "/home/ada/project");
    EXPECT_EQ(context.securityProtocolVersion, 4);
    // The time comes from the facts, not from a clock read inside makeContext().
    EXPECT_EQ(context.timestamp, facts.now);
    EXPECT_FALSE(context.hasAutomationCredential());

    // SSH_TTY is enough to count as SSH, and the table below shows that SSH_CONNECTION alone is
    // too.
    facts.environment = {{"SSH_TTY", "/dev/pts/9"}, {"QUORVEL_ACCESS_CREDENTIAL", "qv_token"}};
    context = makeContext(facts, "ping");
    EXPECT_TRUE(context.isSSH);
    ASSERT_TRUE(context.automationCredentialToken);
    EXPECT_EQ(context.automationCredentialToken->view(), "qv_token");

    // CI counts by its value, not by being set: "true" does, while "false", "0" and an empty
    // string don't.
    const struct {
        platform::ProcessEnvironment environment;
        bool ssh;
        bool ci;
    } cases[] = {
        {{{"SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22"}}, true, false},
        {{{"CI", "true"}}, false, true},
        {{{"GITHUB_ACTIONS", "true"}}, false, true},
        {{{"CI", "false"}}, false, false},
        {{{"CI", "0"}}, false, false},
        {{{"CI", ""}}, false, false},
        {{{"QUORVEL_ACCESS_CREDENTIAL", ""}}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSSHSession(c.environment), c.ssh);
        EXPECT_EQ(isContinuousIntegration(c.environment), c.ci);
    }
    // A credential variable that is set but empty must count as no credential.
    facts.environment = {{"QUORVEL_ACCESS_CREDENTIAL", ""}};
    EXPECT_FALSE(makeContext(facts, "ping").hasAutomationCredential());

    // The command line the tool runs, with what it injects and what its
    // arguments carry masked before it leaves.
    EXPECT_FALSE(makeContext(facts, "ping").fullCommand);
    // The context carries a full command only once the facts hold a command line; just above,
    // without one, it had none.
    facts.commandLine = {
        "quorvel", "exec",         "api-key:stripe", "--",  "curl",
        "-u",      "me:sk_live_7", "--token",        "t0k", "https://example.com/?k=sk_live_7"};
    // Two kinds of masking show here. What follows "me:" after -u and the word after --token are
    // masked for where they stand, with or without injected values. The key in the URL is masked
    // only because the same text was added as injected, which is why the second call, made without
    // it, keeps that one word as typed.
    InjectedValues injected;
    injected.add(platform::SecretBytes(std::string_view("sk_live_7")));
    EXPECT_EQ(makeContext(facts, "exec", injected).fullCommand,
              "quorvel exec api-key:stripe -- curl -u me:[REDACTED] --token [REDACTED] "
              "https://example.com/?k=[REDACTED]");
    EXPECT_EQ(makeContext(facts, "exec").fullCommand,
              "quorvel exec api-key:stripe -- curl -u me:[REDACTED] --token [REDACTED] "
              "https://example.com/?k=sk_live_7");
}

// What a run of the tool with `input` as its standard input and `error` as
// its standard error tells the bridge: "T" for isTTY, "P" for isPiped. A
// child process takes the descriptors, so the facts come from real ones.
std::string sentFrom(int input, int error) {
    int result[2];
    // This text and "child failed" below can't be mistaken for an answer, which is made of "T" and
    // "P" alone, so a broken setup fails the comparison.
    if (::pipe(result) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        // The descriptors must be in place before ClientFacts::current() looks at them. Doing this
        // in a child leaves the test program's own input and error untouched.
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0) {
            ::_exit(1);
        }
        const auto context = makeContext(ClientFacts::current(platform::ProcessInfo()), "add");
        const std::string answer = std::string(context.isTTY ? "T" : "") + (context.isPiped ? "P" : "");
        // When neither flag is set the answer is empty, and a write of zero bytes that returns 0
        // still counts as written. The child leaves through _exit, so it runs none of the exit
        // handlers it shares with the test program and never returns into the tests.
        const bool written =
            ::write(result[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(result[1]);
    std::string answer;
    char buffer[8];
    // Reads until end of file, which comes when the child exits, because the parent has already
    // closed its own copy of the writing end. Without that close this loop would never finish.
    for (ssize_t count; (count = ::read(result[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(result[0]);
    int status = 0;
    // After a failed fork the read above ends at once, and the negative pid is caught here.
    // waitpid also collects the child, so no zombie is left for each case.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "child failed";
    }
    return answer;
}

// `printf %s "$SECRET" | quorvel add password demo` typed in a terminal is
// the person's: whoever sees the prompts and errors is at the terminal,
// whatever feeds the input.
TEST(ClientContextTests, ATerminalOnStandardErrorIsAPersonsAndAPipeOnStandardInputIsPiped) {
    // Opens a pseudo-terminal, so there is a real terminal even when the tests run without one.
    // O_NOCTTY keeps it from becoming the test program's controlling terminal.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    ASSERT_EQ(::grantpt(terminal), 0);
    // The other side can't be opened until it is unlocked, so this comes before the open below.
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0) << std::strerror(errno);
    int piped[2];
    // The reading end serves as input and the writing end as captured errors.
    ASSERT_EQ(::pipe2(piped, O_CLOEXEC), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    // Neither a terminal nor a pipe, so it stands for input or errors that lead nowhere.
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(nothing, 0);

    // "T" follows standard error alone: a terminal on the input with errors captured gives no "T".
    // "P" follows standard input alone, and a socket counts like a pipe there, while /dev/null
    // doesn't.
    const struct {
        const char* run;
        int input;
        int error;
        std::string sent;
    } cases[] = {
        {"a secret piped in at a terminal", piped[0], screen, "TP"},
        {"typed at a terminal", screen, screen, "T"},
        {"a terminal's input, errors captured", screen, piped[1], ""},
        {"a program's pipes", piped[0], piped[1], "P"},
        {"a runtime's socket for input", sockets[0], nothing, "P"},
        {"nothing attached", nothing, nothing, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sentFrom(c.input, c.error), c.sent) << c.run;
    }
    for (const int descriptor : {terminal, screen, piped[0], piped[1], sockets[0], sockets[1], nothing}) {
        ::close(descriptor);
    }
}

TEST(CommandLineTests, GetAndLoadTakeAKindAndAName) {
    struct Case {
        std::vector<std::string> arguments;
        // Empty means that the line must be a usage error.
        std::optional<ReadArguments> read;
    };
    // After "--" a name may begin with a dash, as "-odd" does. load may leave the name out when a
    // folder is given, which reads the whole folder and leaves the name as an empty string. get
    // has no such form, nor does load for otp or together with --copy. --all-machines sets the
    // last field.
    const std::vector<Case> cases = {
        {{"get", "password", "GitHub"},
         ReadArguments{BridgeRequestType::getPassword, "GitHub", std::nullopt, false}},
        {{"get", "otp", "GitHub", "--copy"},
         ReadArguments{BridgeRequestType::getOTP, "GitHub", std::nullopt, true}},
        {{"load", "api-keys", "Stripe", "--folder", "Work"},
         ReadArguments{BridgeRequestType::getAPIKey, "Stripe", "Work", false}},
        {{"get", "cert", "TLS"},
         ReadArguments{BridgeRequestType::getCertificate, "TLS", std::nullopt, false}},
        {{"get", "notes", "Recovery"},
         ReadArguments{BridgeRequestType::getNote, "Recovery", std::nullopt, false}},
        {{"get", "ssh", "deploy"}, ReadArguments{BridgeRequestType::getSSH, "deploy", std::nullopt, false}},
        {{"get", "ssh-key", "--", "-odd"},
         ReadArguments{BridgeRequestType::getSSH, "-odd", std::nullopt, false}},
        {{"get", "password"}, std::nullopt},
        {{"get", "password", "a", "b"}, std::nullopt},
        {{"get", "secret", "GitHub"}, std::nullopt},
        {{"get", "password", "GitHub", "--folder"}, std::nullopt},
        {{"get", "password", "GitHub", "--paste"}, std::nullopt},
        // As the app's command generator writes them.
        {{"load", "password", "Build Server", "--folder", "Work/Ops", "--all-machines"},
         ReadArguments{BridgeRequestType::getPassword, "Build Server", "Work/Ops", false, false, std::nullopt,
                       std::nullopt, true}},
        {{"load", "note", "--folder", "Work/Ops"},
         ReadArguments{BridgeRequestType::getNote, "", "Work/Ops", false}},
        {{"get", "password", "--folder", "Work"}, std::nullopt},
        {{"load", "otp", "--folder", "Work"}, std::nullopt},
        {{"load", "password", "--folder", "Work", "--copy"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.arguments);
        if (!c.read) {
            EXPECT_TRUE(std::holds_alternative<UsageError>(parsed)) << c.arguments.back();
            // There are no arguments to compare after a usage error, and std::get would throw.
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << std::get<UsageError>(parsed).message;
        EXPECT_EQ(std::get<Invocation>(parsed).read, c.read);
    }
    // The name decides, not the folder: the same line with the name "x" and --folder still reads a
    // single item.
    EXPECT_TRUE(
        std::get<Invocation>(parseCommandLine({"load", "note", "--folder", "Work"})).read->readsFolder());
    EXPECT_FALSE(std::get<Invocation>(parseCommandLine({"load", "note", "x", "--folder", "Work"}))
                     .read->readsFolder());
    // load keeps its own verb and isn't folded into get, though both fill the same read arguments.
    const auto json = std::get<Invocation>(parseCommandLine({"load", "note", "x", "--format", "json"}));
    EXPECT_EQ(json.verb, Verb::load);
    EXPECT_EQ(json.format, OutputFormat::json);
}

} // namespace
} // namespace quorvel::cli
