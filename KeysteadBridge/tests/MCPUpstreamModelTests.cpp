/*
 * Pins down how an upstream server entry is read, judged and written back. JSON text goes through
 * decode into an MCPUpstreamConfig, which is compared with one built by hand or encoded again. The
 * command and policy rules are tried directly on strings and lists, and the validator is reached
 * through validationError, which turns its exception into a value that tables can hold. Larger
 * groups of cases sit in such tables, with a trace naming the row that failed. One test uses
 * python3 as an independent reference and is skipped where it is not installed.
 */
#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Keys = std::vector<std::string>;
using Rules = MCPUpstreamCommandRules;
using VError = MCPUpstreamValidationError;

MCPUpstreamConfig decode(std::string_view text) {
    return decodeMCPUpstream(json::parse(text));
}

std::optional<VError> validationError(const MCPUpstreamConfig& upstream,
                                      const MCPSecretReferenceClassifier& classify = classifyNoReference) {
    try {
        MCPUpstreamValidator::validate(upstream, classify);
    } catch (const VError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(MCPUpstreamJSON, MinimalEntryDecodesAndWritesBackOnlyWhatItHas) {
    const MCPUpstreamConfig upstream = decode(R"({"name":"docs","command":"npx","args":["-y","pkg"]})");
    EXPECT_EQ(upstream, MCPUpstreamConfig::stdio("docs", "npx", {"-y", "pkg"}));
    EXPECT_TRUE(upstream.isLocalProcess());
    // The transport is written out although the input left it to the default, while other absent
    // members stay absent.
    EXPECT_EQ(encodeMCPUpstream(upstream),
              json::parse(R"({"name":"docs","transport":"stdio","command":"npx","args":["-y","pkg"]})"));
}

TEST(MCPUpstreamJSON, JoinedLauncherSplitOnlyForLocalProcesses) {
    // For a local process, outer spaces are trimmed and the rest is split: the first word becomes
    // the command, the others the arguments.
    EXPECT_EQ(decode(R"({"name":"d","command":"  npx -y pkg  "})"),
              MCPUpstreamConfig::stdio("d", "npx", {"-y", "pkg"}));
    EXPECT_EQ(decode(R"({"name":"d","command":" node "})").command, "node");
    // An explicit http transport makes the entry remote, so the same text stays whole as the
    // command.
    EXPECT_EQ(decode(R"({"name":"d","transport":"http","command":"npx -y pkg"})").command, "npx -y pkg");
    // A url is enough to make the entry remote even though no transport is named, and the command
    // is again left unsplit.
    const MCPUpstreamConfig withURL =
        decode(R"({"name":"d","url":"http://127.0.0.1:9/","command":"npx -y pkg"})");
    EXPECT_EQ(withURL.command, "npx -y pkg");
    EXPECT_FALSE(withURL.isLocalProcess());
}

TEST(MCPUpstreamJSON, DefaultsNullsAndLenientCaptureDate) {
    // Four lenient readings at once: a null url counts as absent, a catalog tool may have only a
    // name, a policy may list only deny, and the unknown member is ignored.
    const MCPUpstreamConfig upstream = decode(R"({"name":"d","transport":"streamable-http","url":null,
        "catalog":[{"name":"t"}],"catalogCapturedAt":"2024-01-02T03:04:05.5Z","tools":{"deny":["x"]},"extra":1})");
    EXPECT_EQ(upstream.transport, MCPUpstreamTransport::streamableHTTP);
    EXPECT_FALSE(upstream.url);
    ASSERT_EQ(upstream.catalog.size(), 1u);
    EXPECT_EQ(upstream.catalog[0].description, "");
    EXPECT_EQ(upstream.catalog[0].inputSchema, defaultMCPToolInputSchema());
    // A date with fractional seconds is not read, nor is free text; both leave the field empty
    // instead of refusing the whole entry.
    EXPECT_FALSE(upstream.catalogCapturedAt);
    EXPECT_FALSE(decode(R"({"name":"d","catalogCapturedAt":"yesterday"})").catalogCapturedAt);
    const json::Json encoded = encodeMCPUpstream(upstream);
    EXPECT_EQ(encoded["catalog"][0], json::parse(R"({"name":"t","description":"",
        "inputSchema":{"type":"object","additionalProperties":true}})"));
    // One filled list is enough for all three to be written, the empty ones as []. A policy whose
    // lists are all empty is dropped, as the next line shows.
    EXPECT_EQ(encoded["tools"], json::parse(R"({"allow":[],"approve":[],"deny":["x"]})"));
    EXPECT_FALSE(encodeMCPUpstream(decode(R"({"name":"d","tools":{"allow":[]}})")).contains("tools"));
    // An offset is converted to UTC on the way: 04:04:05 at +01:00 is written back as 03:04:05Z.
    const MCPUpstreamConfig dated = decode(R"({"name":"d","catalogCapturedAt":"2024-01-02T04:04:05+01:00"})");
    EXPECT_EQ(encodeMCPUpstream(dated)["catalogCapturedAt"], "2024-01-02T03:04:05Z");
}

TEST(MCPUpstreamJSON, RefusesWrongTypesAndUnknownRawValues) {
    // Each row holds one defect. The first lacks a name and the second has a numeric one; from the
    // third on the name is fine and another member is wrong. The transport row uses the
    // enumerator's spelling, where the file form is streamable-http.
    for (const char* text : {
             R"({"command":"x"})",
             R"({"name":1})",
             R"({"name":"d","transport":"streamableHTTP"})",
             R"({"name":"d","args":[1]})",
             R"({"name":"d","args":"a"})",
             R"({"name":"d","env":{"A":1}})",
             R"({"name":"d","tools":[]})",
             R"({"name":"d","catalog":[{"description":"x"}]})",
             R"({"name":"d","credentialHeaders":[{"headerName":"X","reference":"r"}]})",
             R"({"name":"d","credentialHeaders":[{"headerName":"X","reference":"r","format":"Bearer"}]})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decode(text), json::JsonError);
    }
}

TEST(MCPUpstreamJSON, SchemaNumbersKeepTheirForm) {
    // The value of c is 2^53 + 1, which lies halfway between two doubles and rounds to the even
    // neighbour, 2^53. That is why the expected text below ends in 2 instead of 3.
    const MCPUpstreamConfig upstream =
        decode(R"({"name":"d","catalog":[{"name":"t","inputSchema":{"type":"object","a":3,"b":3.5,
            "c":9007199254740993,"d":[true,null,"s"]}}]})");
    const json::Json schema = encodeMCPUpstream(upstream)["catalog"][0]["inputSchema"];
    // A whole number must come back as 3 and not 3.0, or writing an entry back would alter the
    // schema's text.
    EXPECT_TRUE(schema["a"].is_number_integer());
    EXPECT_EQ(json::dump(schema["a"]), "3");
    EXPECT_EQ(json::dump(schema["b"]), "3.5");
    EXPECT_EQ(json::dump(schema["c"]), "9007199254740992"); // past 2^53 precision is lost
    EXPECT_EQ(json::dump(schema["d"]), "[true,null,\"s\"]");
    // True and 1 are different values here, so a boolean must not be folded into a number.
    EXPECT_NE(MCPJSONValue::boolean(true), MCPJSONValue::number(1));
}

TEST(MCPUpstreamJSON, EqualityAndRecordingCatalog) {
    MCPUpstreamConfig a = MCPUpstreamConfig::stdio("d", "node", {});
    MCPUpstreamConfig b = a;
    // A default-constructed date still counts as present, so it differs from no date at all.
    b.catalogCapturedAt = platform::Date{};
    EXPECT_NE(a, b);
    b = a;
    // One side holds the accented letter as a single code point, the other as e followed by a
    // combining accent. The bytes differ, yet the entries must compare equal.
    b.args = {"caf\u00e9"};
    a.args = {"cafe\u0301"};
    EXPECT_EQ(a, b); // canonically equivalent
    // The order within a policy list counts: the same two names swapped make a different policy.
    EXPECT_NE((MCPUpstreamToolPolicy{{"a", "b"}, {}, {}}), (MCPUpstreamToolPolicy{{"b", "a"}, {}, {}}));

    const auto tool = [](std::string name) {
        return MCPUpstreamToolDescriptor{std::move(name), "", defaultMCPToolInputSchema()};
    };
    const platform::Date now = platform::dateFromSecondsSince1970(1'700'000'000);
    // With no policy yet, recording fills the allow list from the tool names, sorted and without
    // repeats: b, a, b becomes a, b.
    const MCPUpstreamConfig recorded = a.recordingCatalog({tool("b"), tool("a"), tool("b")}, now);
    EXPECT_EQ(recorded.tools.allow, (Keys{"a", "b"}));
    EXPECT_EQ(recorded.catalogCapturedAt, now);
    // A policy that already says something is left alone. With x denied, recording tool b does not
    // add b to the allow list.
    a.tools.deny = {"x"};
    EXPECT_EQ(a.recordingCatalog({tool("b")}, now).tools, a.tools);
}

TEST(MCPToolPolicy, DecisionsPermittedNamesAndSummary) {
    // Names overlap on purpose, to show that the strictest list wins: "both" is allowed and
    // denied, so it is denied; "b" is allowed and needs approval, so it needs approval. Repeating
    // "a" changes nothing. Names are case-sensitive, which leaves "A" unlisted.
    const MCPUpstreamToolPolicy policy{{"a", "b", "a", "both"}, {"c", "b"}, {"c", "both"}};
    EXPECT_EQ(MCPToolPolicyEvaluator::decision("both", policy), MCPToolPolicyDecision::deny);
    EXPECT_EQ(MCPToolPolicyEvaluator::decision("b", policy), MCPToolPolicyDecision::approve);
    EXPECT_EQ(MCPToolPolicyEvaluator::decision("a", policy), MCPToolPolicyDecision::allow);
    EXPECT_EQ(MCPToolPolicyEvaluator::decision("A", policy), MCPToolPolicyDecision::unlisted);
    // Tools that need approval still count as permitted, so b stays, while c is dropped because
    // deny overrides its approve entry. The repeated a appears once.
    EXPECT_EQ(MCPToolPolicyEvaluator::permittedToolNames({{"a", "b", "a"}, {"c", "b"}, {"c"}}),
              (Keys{"a", "b"}));
    EXPECT_EQ(MCPToolPolicyEvaluator::changeSummary(policy, policy), "");
    // Only tools whose decision changed are named: u is allowed before and after, so it is left
    // out.
    EXPECT_EQ(MCPToolPolicyEvaluator::changeSummary({{"t", "u"}, {}, {}}, {{"u"}, {"t"}, {}}),
              "t: Allow \u2192 Approve");
    // Each change has a line of its own, with no newline after the last. A tool found in none of
    // the lists starts from Unlisted.
    EXPECT_EQ(MCPToolPolicyEvaluator::changeSummary({{"x"}, {}, {}}, {{"y"}, {}, {"x"}}),
              "x: Allow \u2192 Deny\ny: Unlisted \u2192 Allow");
}

TEST(MCPCommandRules, SplitJoinedLaunchTable) {
    using Launch = Rules::Launch;
    // Columns are the command text, the separate arguments and the expected launch, where nullopt
    // means the line is refused. Words split out of the command go before the separate arguments:
    // "npx -y pkg" with x gives -y, pkg, x. The npm line is taken with exec but refused with
    // install. A line that starts with node is not split and comes back whole with its arguments.
    // Unclosed quotes, a trailing backslash and an unquoted pipe refuse the line, while $HOME in
    // single quotes is plain text. A no-break space separates words as a space does.
    const std::vector<std::tuple<std::string, Keys, std::optional<Launch>>> cases = {
        {"npx", {"a"}, Launch{"npx", {"a"}}},
        {"  npx  ", {"a"}, Launch{"npx", {"a"}}},
        // A tab is a control character, refused before any splitting.
        {"npx\t-y pkg", {}, std::nullopt},
        {"npx -y pkg", {"x"}, Launch{"npx", {"-y", "pkg", "x"}}},
        {"npm exec pkg", {}, Launch{"npm", {"exec", "pkg"}}},
        {"pnpm dlx pkg", {}, Launch{"pnpm", {"dlx", "pkg"}}},
        {"npm install pkg", {}, std::nullopt},
        {"npx pkg | sh", {}, std::nullopt},
        {"npx 'pkg", {}, std::nullopt},
        {"npx pkg\\", {}, std::nullopt},
        {"npx -y 'a b' \"c d\" e\\ f", {}, Launch{"npx", {"-y", "a b", "c d", "e f"}}},
        {"npx ''", {}, Launch{"npx", {""}}},
        {"npx '$HOME'", {}, Launch{"npx", {"$HOME"}}},
        {"npx \"a\\b\"", {}, Launch{"npx", {"ab"}}},
        {"npx a\u00a0b", {}, Launch{"npx", {"a", "b"}}},
        {"node server.js", {"a"}, Launch{"node server.js", {"a"}}},
        {"npx\u0001 x", {}, std::nullopt},
    };
    for (const auto& [command, arguments, expected] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Rules::splitJoinedLaunch(command, arguments), expected);
    }
}

// Where the tokeniser must agree with a POSIX shell's word splitting, as
// Python's shlex does it. Two differences are intended and kept out of the
// generated inputs: a backslash inside double quotes always escapes the next
// character (shlex keeps it unless a quote or backslash follows), and the
// metacharacters ; | & < > ` $ outside quotes refuse the line (shlex splits
// them as ordinary characters).
TEST(MCPCommandRules, SplitJoinedLaunchAgreesWithShlex) {
    // Without the reference there is nothing to compare with, so the test is skipped instead of
    // failing.
    if (!mcptest::onPath("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // Holds letters, a hyphen, a space, both quotes and the backslash, but none of the
    // metacharacters, so the second intended difference cannot arise.
    const std::string alphabet = "ab- '\"\\";
    // The fixed seed makes each run produce the same commands, so a failure can be repeated.
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        // Takes 15 of the upper bits, because the low bits of a generator that wraps at a power of
        // two repeat after short periods. The unsigned multiplication wraps by definition.
        return (state >> 16) & 0x7fff;
    };
    // Finds inputs that show the first intended difference, by following the quotes as a tokeniser
    // would. For example, "a\b" in double quotes gives ab here but keeps its backslash in shlex,
    // so such a line is left out of the comparison.
    const auto keptDivergence = [](const std::string& text) {
        bool inDouble = false;
        bool inSingle = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // Tested before the backslash, because inside single quotes nothing but the closing
            // quote is special.
            if (inSingle) {
                inSingle = c != '\'';
            } else if (c == '\\') {
                if (inDouble && i + 1 < text.size() && text[i + 1] != '"' && text[i + 1] != '\\') {
                    return true;
                }
                // Steps over the escaped character, so an escaped quote neither opens nor closes
                // anything.
                ++i;
            } else if (c == '"') {
                inDouble = !inDouble;
            } else if (c == '\'' && !inDouble) {
                inSingle = true;
            }
        }
        return false;
    };
    json::Json inputs = json::Json::array();
    std::vector<std::string> commands;
    // Counts only the commands that are kept; a rejected one is drawn again, so 3000 are compared
    // in the end.
    while (commands.size() < 3000) {
        std::string body;
        const std::size_t length = 1 + next() % 10;
        for (std::size_t i = 0; i < length; ++i) {
            body.push_back(alphabet[next() % alphabet.size()]);
        }
        // The npx prefix makes the line one that gets split at all. The closing z means a line
        // cannot end in a bare backslash or a space: a backslash at the end of the body escapes
        // the z instead.
        const std::string command = "npx " + body + "z";
        if (keptDivergence(command)) {
            continue;
        }
        commands.push_back(command);
        inputs.push_back(command);
    }
    const fs::path folder = mcptest::scratchFolder();
    mcptest::writeText(folder / "in.json", json::dump(inputs));
    // With -c, the file path arrives as sys.argv[1]. A line that shlex rejects, such as one with
    // an open quote, becomes null in the output, so the list keeps one entry per command.
    const mcptest::ProcessResult result = mcptest::run({"python3", "-c",
                                                        "import json,shlex,sys\n"
                                                        "out=[]\n"
                                                        "for s in json.load(open(sys.argv[1])):\n"
                                                        "  try: out.append(shlex.split(s, posix=True))\n"
                                                        "  except ValueError: out.append(None)\n"
                                                        "print(json.dumps(out))\n",
                                                        (folder / "in.json").string()});
    ASSERT_EQ(result.status, 0);
    const json::Json expected = json::parse(result.output);
    // Results are matched to commands by index, so the two lists must be equally long.
    ASSERT_EQ(expected.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        const std::optional<Rules::Launch> launch = Rules::splitJoinedLaunch(commands[i], {});
        // Where shlex gives up, the splitter must refuse the line too.
        if (expected[i].is_null()) {
            EXPECT_FALSE(launch);
            continue;
        }
        ASSERT_TRUE(launch);
        // shlex returns one flat list that includes npx, so the launch is flattened the same way
        // before comparing.
        Keys words{launch->command};
        words.insert(words.end(), launch->arguments.begin(), launch->arguments.end());
        Keys shlexWords;
        for (const json::Json& word : expected[i]) {
            shlexWords.push_back(jsonText(word));
        }
        EXPECT_EQ(words, shlexWords);
    }
}

TEST(MCPCommandRules, NormalizedCommandInlineShellAndBlockReasons) {
    // Nullopt marks a command with no normal form. An absolute path is cut to its last component,
    // so /usr/bin/uv gives uv and /opt/tools/ gives tools, but /usr/bin/UVX is refused. A shell is
    // refused by name, in capitals or behind a path as well. A space is refused in a bare name yet
    // kept in a path that starts with "./". Parent steps, empty components, a relative path with a
    // trailing slash, a lone dot and the empty string are refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> normalized = {
        {" node ", "node"},        {"bash", std::nullopt},     {"BASH", std::nullopt},
        {"my tool", std::nullopt}, {"./my tool", "./my tool"}, {"/usr/bin/UVX", std::nullopt},
        {"/usr/bin/uv", "uv"},     {"/opt/tools/", "tools"},   {"/bin/bash", std::nullopt},
        {"../x", std::nullopt},    {"a//b", std::nullopt},     {"a/", std::nullopt},
        {".", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& [command, expected] : normalized) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Rules::normalizedCommand(command), expected);
    }
    // The flag is true when a shell is given its script as an argument. A lower-case c counts
    // inside a cluster of short options, as in -xc or -lc, but -C and the long --command=x do not,
    // nor does a -c after the "--" that ends the options. Behind env, leading assignments are
    // skipped to find the real program, and env's own -S counts by itself. Shell names match in
    // any case, and an empty line gives false.
    const std::vector<std::pair<Keys, bool>> inline_ = {
        {{"ZSH", "-xc", "s"}, true},
        {{"bash", "-C"}, false},
        {{"bash", "--command=x"}, false},
        {{"bash", "-lc", "s"}, true},
        {{"/bin/sh", "-c", "s"}, true},
        {{"env", "-S", "x"}, true},
        {{"env", "A=1", "zsh", "-c", "s"}, true},
        {{"bash", "script.sh"}, false},
        {{"bash", "--", "-c"}, false},
        {{"env", "python3", "s.py"}, false},
        {{}, false},
    };
    for (const auto& [line, expected] : inline_) {
        EXPECT_EQ(Rules::runsInlineShellCommand(line), expected) << line.size();
    }
    // A bare npx with a package may be wrapped, while npx given by an absolute path and without
    // arguments is blocked as a package launcher.
    EXPECT_EQ(Rules::wrapBlockReason("npx", {"pkg"}), std::nullopt);
    EXPECT_EQ(Rules::wrapBlockReason("/usr/bin/npx", {}), MCPClientWrapBlockReason::packageLauncher);
    EXPECT_EQ(Rules::wrapBlockReason("fish", {}), MCPClientWrapBlockReason::shell);
}

TEST(MCPProxyLaunch, FilesystemServerLimitedToTheWorkspace) {
    const std::string package = "@modelcontextprotocol/server-filesystem";
    // Columns are the command, the arguments given and those expected. Plain paths after the
    // package give way to the single workspace root, which is also added where there were none.
    // The command matches by its last component in any case, and a version after the package name
    // is allowed. Arguments stay untouched when an option follows the package, when an
    // unrecognised flag precedes it, when the package appears twice, or when the command is not
    // npx.
    const std::vector<std::tuple<std::string, Keys, Keys>> cases = {
        {"npx", {"-y", package, "/a", "/b"}, {"-y", package, "/w/y"}},
        {"/opt/homebrew/bin/NPX", {"--yes", package + "@1.2.0"}, {"--yes", package + "@1.2.0", "/w/y"}},
        {"npx", {"-y", package, "--readonly", "/a"}, {"-y", package, "--readonly", "/a"}},
        {"npx", {"-q", package, "/a"}, {"-q", package, "/a"}},
        {"npx", {package, package}, {package, package}},
        {"node", {package, "/a"}, {package, "/a"}},
    };
    for (const auto& [command, arguments, expected] : cases) {
        SCOPED_TRACE(command);
        const MCPUpstreamConfig upstream = MCPUpstreamConfig::stdio("fs", command, arguments);
        // The root is normalised before it is used, so /w/x/../y appears in the arguments as /w/y.
        EXPECT_EQ(MCPProxyClientLaunch::addingFilesystemRoot(upstream, "/w/x/../y").args, expected);
    }
}

TEST(MCPUpstreamValidator, CommandsAndArguments) {
    using C = VError::Case;
    const auto stdio = [](std::string command, Keys args = {}) {
        return MCPUpstreamConfig::stdio("srv", std::move(command), std::move(args));
    };
    const std::string joined = "joined command line; put the executable in command and arguments in args";
    // Bash with a script file passes here although normalizedCommand gives it no normal form, so
    // the two rules are not interchangeable; the same line with /bin/sh is refused for its
    // absolute path. A joined npx line and a control character in the command share one fixed
    // message, while a joined node line reports the command itself. The limits are checked on both
    // sides: 64 arguments pass and 65 fail, 32,768 bytes pass and 32,769 fail. The reference
    // scheme is recognised in capitals too.
    const std::vector<std::pair<MCPUpstreamConfig, std::optional<VError>>> cases = {
        {stdio("   "), VError(C::missingCommand, "srv")},
        {stdio("bash", {"-c", "x"}), VError(C::invalidCommand, "bash")},
        {stdio("bash", {"run.sh"}), std::nullopt},
        {stdio("/bin/sh", {"run.sh"}), VError(C::invalidCommand, "/bin/sh")},
        {stdio("npx pkg"), VError(C::invalidCommand, joined)},
        {stdio("no\u0007de"), VError(C::invalidCommand, joined)},
        {stdio("node server.js"), VError(C::invalidCommand, "node server.js")},
        {stdio("node", Keys(64, "a")), std::nullopt},
        {stdio("node", Keys(65, "a")), VError(C::invalidArguments, "at most 64 entries")},
        {stdio("node", {std::string(32'768, 'a')}), std::nullopt},
        {stdio("node", {std::string(32'769, 'a')}),
         VError(C::invalidArguments, "each entry must be at most 32 KiB")},
        {stdio("node", {"a\tb"}), VError(C::invalidArguments, "must not contain control characters")},
        {stdio("node", {"QUORVEL://password/x"}),
         VError(C::invalidArguments, "quorvel:// references belong in env")},
    };
    for (const auto& [upstream, expected] : cases) {
        SCOPED_TRACE(upstream.command.value_or(""));
        EXPECT_EQ(validationError(upstream), expected);
    }
    // What the person reads of a refused absolute path says what to write.
    EXPECT_EQ(std::string(VError(C::invalidCommand, "/usr/bin/python3").what()),
              "The command \"/usr/bin/python3\" is an absolute path, which a server's command may not be: "
              "name the program as the search path finds it, such as \"python3\", or by a path relative "
              "to the workspace.");
    // The same error case words itself by its value: a leading slash gets the text above, a
    // command with a space gets this one.
    EXPECT_EQ(std::string(VError(C::invalidCommand, "node server.js").what()),
              "The command \"node server.js\" is not one program: name it alone, without spaces, \".\" or "
              "\"..\", and put its arguments under \"args\".");
    // Once a url is set, the empty command no longer matters, although it was an error in the
    // table above.
    MCPUpstreamConfig withURL = stdio("");
    withURL.url = "http://x";
    EXPECT_EQ(validationError(withURL), std::nullopt);
    // The inline shell that was refused for a local process is not looked at under http; what is
    // missing there is the url, and the error carries the server's name.
    MCPUpstreamConfig http = stdio("bash", {"-c", "x"});
    http.transport = MCPUpstreamTransport::http;
    EXPECT_EQ(validationError(http), VError(C::invalidEndpoint, "srv"));
    http.url = "http://localhost:3000/mcp";
    EXPECT_EQ(validationError(http), std::nullopt);
    // Under sse a URL on another host passes, whereas the http transport refuses one in the
    // "endpoint" row of the last test.
    http.transport = MCPUpstreamTransport::sse;
    http.url = "https://example.com/";
    EXPECT_EQ(validationError(http), std::nullopt);
}

TEST(MCPUpstreamValidator, ToolsEnvironmentCatalogAndHeaders) {
    using C = VError::Case;
    // Starts from an entry that is valid as it stands and applies one change, so the verdict of a
    // row comes from that change alone.
    const auto with = [](const std::function<void(MCPUpstreamConfig&)>& change) {
        MCPUpstreamConfig upstream = MCPUpstreamConfig::stdio("srv", "node", {});
        change(upstream);
        return upstream;
    };
    const auto schema = [](std::string text) {
        return MCPUpstreamToolDescriptor{"t", "", MCPJSONValue::decode(json::parse(text))};
    };
    const auto header = [](std::string name, std::string reference,
                           MCPUpstreamCredentialHeaderFormat format =
                               MCPUpstreamCredentialHeaderFormat::bearer) {
        return MCPUpstreamCredentialHeader{std::move(name), std::move(reference), format};
    };
    const std::string reference = "quorvel://api-key/ID";
    const std::string long128(128, 'x');
    // These rows use the classifier that takes no references, so even a well-formed header
    // reference is refused. In the schema rows, $ref is found at any depth and a URI is recognised
    // in capitals, but only as a value: a member merely named https is accepted.
    const std::vector<std::tuple<std::string, MCPUpstreamConfig, std::optional<VError>>> cases = {
        {"allow and deny", with([](auto& u) {
             // A name in two lists is refused here, while the policy evaluator, given the same
             // overlap, settles it by taking the stricter list.
             u.tools = {{"a"}, {}, {"a"}};
         }),
         VError(C::invalidTools, "a")},
        {"128 chars", with([&](auto& u) {
             // Exactly 128 characters is still allowed, and names that differ only in case do not
             // count as repeats.
             u.tools.allow = {long128, "A", "a"};
         }),
         std::nullopt},
        {"129 chars", with([&](auto& u) { u.tools.allow = {long128 + "x"}; }),
         VError(C::invalidTools, long128 + "x")},
        {"token", with([](auto& u) {
             u.env = {{"GITHUB_TOKEN", "x"}};
         }),
         VError(C::invalidEnvironment, "GITHUB_TOKEN")},
        {"pass", with([](auto& u) {
             // PASS is caught as a whole word of the variable name; the passport row shows that
             // the same letters inside a longer word are not.
             u.env = {{"DB_PASS", "x"}};
         }),
         VError(C::invalidEnvironment, "DB_PASS")},
        {"passport", with([](auto& u) {
             // API_KEY_ID passes as well, so the words API_KEY followed by another word do not
             // mark a secret.
             u.env = {{"PASSPORT_ID", "x"}, {"API_KEY_ID", "y"}};
         }),
         std::nullopt},
        {"dash", with([](auto& u) {
             u.env = {{"MY-VAR", "x"}};
         }),
         VError(C::invalidEnvironment, "MY-VAR")},
        {"digit", with([](auto& u) {
             u.env = {{"1VAR", "x"}};
         }),
         VError(C::invalidEnvironment, "1VAR")},
        {"default schema", with([](auto& u) {
             u.catalog = {{"t", "", defaultMCPToolInputSchema()}};
         }),
         std::nullopt},
        {"array schema", with([&](auto& u) { u.catalog = {schema(R"({"type":"array"})")}; }),
         VError(C::invalidCatalog, "inputSchema type must be object")},
        {"not object", with([&](auto& u) { u.catalog = {schema(R"([1])")}; }),
         VError(C::invalidCatalog, "inputSchema must be a JSON object")},
        {"deep ref",
         with([&](auto& u) { u.catalog = {schema(R"({"type":"object","a":{"b":{"$ref":"#"}}})")}; }),
         VError(C::invalidCatalog, "inputSchema must not contain $ref, $schema, or URI-shaped values")},
        {"uri",
         with([&](auto& u) { u.catalog = {schema(R"({"type":"object","description":"HTTPS://x"})")}; }),
         VError(C::invalidCatalog, "inputSchema must not contain $ref, $schema, or URI-shaped values")},
        {"member https", with([&](auto& u) { u.catalog = {schema(R"({"type":"object","https":1})")}; }),
         std::nullopt},
        {"header without vault", with([&](auto& u) { u.credentialHeaders = {header("X-Key", reference)}; }),
         VError(C::invalidCredentialHeader, "X-Key")},
    };
    for (const auto& [name, upstream, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(validationError(upstream), expected);
    }

    // The same validator with a classifier that reads vault references. A variable named like a
    // secret now passes when its value is a reference, but plain text is still refused.
    const std::vector<std::tuple<std::string, MCPUpstreamConfig, std::optional<VError>>> withVault = {
        {"token ref", with([](auto& u) {
             u.env = {{"GITHUB_TOKEN", "quorvel://password/ID"}};
         }),
         std::nullopt},
        {"token plain", with([](auto& u) {
             u.env = {{"GITHUB_TOKEN", "x"}};
         }),
         VError(C::invalidEnvironment, "GITHUB_TOKEN")},
        {"bad ref", with([](auto& u) {
             // Text that starts with the scheme, in whatever case, must be a readable reference
             // even if the variable is not named like a secret.
             u.env = {{"HOME_DIR", "Quorvel://nope"}};
         }),
         VError(C::invalidEnvironment, "HOME_DIR")},
        {"raw authorization", with([&](auto& u) {
             // Authorization is refused in the raw format only; the next row accepts the same
             // header and reference as bearer.
             u.credentialHeaders = {
                 header("Authorization", reference, MCPUpstreamCredentialHeaderFormat::raw)};
         }),
         VError(C::invalidCredentialHeader, "Authorization")},
        {"bearer authorization",
         with([&](auto& u) { u.credentialHeaders = {header("Authorization", reference)}; }), std::nullopt},
        {"case repeat", with([&](auto& u) {
             // Header names are compared without regard to case, and the error names the later of
             // the two.
             u.credentialHeaders = {header("X-Key", reference), header("x-key", reference)};
         }),
         VError(C::invalidCredentialHeader, "x-key")},
        {"cookie", with([&](auto& u) { u.credentialHeaders = {header("Cookie", reference)}; }),
         VError(C::invalidCredentialHeader, "Cookie")},
        {"session", with([&](auto& u) { u.credentialHeaders = {header("MCP-Session-Id", reference)}; }),
         VError(C::invalidCredentialHeader, "MCP-Session-Id")},
        {"space", with([&](auto& u) { u.credentialHeaders = {header("X Key", reference)}; }),
         VError(C::invalidCredentialHeader, "X Key")},
        {"non-token letter",
         with([&](auto& u) { u.credentialHeaders = {header("X-Schl\u00fcssel", reference)}; }),
         VError(C::invalidCredentialHeader, "X-Schl\u00fcssel")},
        {"certificate", with([&](auto& u) { u.credentialHeaders = {header("X-Cert", "quorvel://cert/ID")}; }),
         VError(C::invalidCredentialHeader, "X-Cert")},
    };
    for (const auto& [name, upstream, expected] : withVault) {
        SCOPED_TRACE(name);
        EXPECT_EQ(validationError(upstream, classifyMCPSecretReference), expected);
    }
}

TEST(MCPUpstreamValidator, NamesAndCatalogSize) {
    // A name starts with a letter and goes on with letters, digits, underscores or hyphens, up to
    // 32 characters. The row with a trailing newline guards against a pattern whose end anchor
    // would let it through.
    for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{{"a", true},
                                                                               {std::string(32, 'a'), true},
                                                                               {std::string(33, 'a'), false},
                                                                               {"1a", false},
                                                                               {"-a", false},
                                                                               {"a.b", false},
                                                                               {"a\n", false},
                                                                               {"a_b-C9", true}}) {
        EXPECT_EQ(MCPUpstreamValidator::isValidName(name), valid) << name;
    }
    MCPUpstreamConfig upstream = MCPUpstreamConfig::stdio("srv", "node", {});
    EXPECT_NO_THROW(MCPUpstreamValidator::validateCatalogSizes({upstream}));
    // [{"description":"<d>","inputSchema":{...},"name":"t"}] is 92 bytes
    // around the description.
    const std::size_t frame =
        json::canonicalJson(
            json::parse(
                R"([{"description":"","inputSchema":{"additionalProperties":true,"type":"object"},"name":"t"}])"))
            .size();
    // Fills the description so that the canonical JSON of the catalog is exactly 65,536 bytes, the
    // largest size accepted. The frame is measured instead of written as a number, and the letter
    // d needs no escaping, so each one adds one byte.
    upstream.catalog = {{"t", std::string(65'536 - frame, 'd'), defaultMCPToolInputSchema()}};
    EXPECT_NO_THROW(MCPUpstreamValidator::validateCatalogSizes({upstream}));
    // One byte more crosses the limit.
    upstream.catalog[0].description += "d";
    EXPECT_THROW(MCPUpstreamValidator::validateCatalogSizes({upstream}), VError);
}

// A refusal is said in words: which value, what is wrong with it and what
// to write instead, for each way an entry can fail; no case's code.
TEST(MCPUpstreamValidator, EachRefusalIsSaidInWordsWithWhatToWriteInstead) {
    const auto with = [](const std::function<void(MCPUpstreamConfig&)>& change) {
        MCPUpstreamConfig upstream = MCPUpstreamConfig::stdio("srv", "node", {});
        change(upstream);
        return upstream;
    };
    const auto header = [](std::string name, std::string reference,
                           MCPUpstreamCredentialHeaderFormat format =
                               MCPUpstreamCredentialHeaderFormat::bearer) {
        return MCPUpstreamCredentialHeader{std::move(name), std::move(reference), format};
    };
    struct Row {
        std::string name;
        MCPUpstreamConfig upstream;
        // Chooses the classifier: true reads vault references, false takes none.
        bool vault;
        // A fragment that the message must contain, not the whole message, so wording around it
        // may change freely.
        std::string said;
    };
    const std::vector<Row> rows = {
        {"plain secret", with([](auto& u) {
             u.env = {{"API_KEY", "value-one"}};
         }),
         true,
         "\"API_KEY\" under \"env\" is named like a secret, so its value may not be written in the file: "
         "keep "
         "the value in Quorvel and write its vault reference instead, as quorvel://api-key/<item>."},
        {"secret where no reference is taken", with([](auto& u) {
             // The same entry as in the row above. Where references are not taken, the advice has
             // to change: it sends the reader to the workspace file instead of suggesting a
             // reference in this one.
             u.env = {{"API_KEY", "value-one"}};
         }),
         false, "declare the variable in the workspace's .quorvel/workspace.json with its vault reference"},
        {"not a name", with([](auto& u) {
             u.env = {{"MY-VAR", "x"}};
         }),
         true, "\"MY-VAR\" under \"env\" is not an environment variable name"},
        {"control in value", with([](auto& u) {
             u.env = {{"MODE", "a\tb"}};
         }),
         true, "The value of \"MODE\" under \"env\" holds a control character"},
        {"unreadable reference", with([](auto& u) {
             // The extra part after the item makes the reference unreadable, although its scheme
             // and kind are ones used in good references.
             u.env = {{"MODE", "quorvel://api-key/ID/secret"}};
         }),
         true, "The value of \"MODE\" under \"env\" starts with quorvel:// but is not a vault reference"},
        {"no command", with([](auto& u) { u.command = " "; }), true, "The server \"srv\" has no \"command\""},
        {"inline shell", with([](auto& u) {
             u.command = "sh";
             u.args = {"-c", "x"};
         }),
         true, "The command \"sh\" runs a shell script written in its arguments"},
        {"joined line", with([](auto& u) { u.command = "npx pkg"; }), true,
         "joined command line; put the executable in command and arguments in args"},
        {"reference in args", with([](auto& u) { u.args = {"quorvel://api-key/ID"}; }), true,
         "The \"args\" of a server are refused: quorvel:// references belong in env."},
        {"empty tool", with([](auto& u) { u.tools.allow = {""}; }), true, "a tool with an empty name"},
        {"repeated tool", with([](auto& u) {
             u.tools = {{"a"}, {}, {"a"}};
         }),
         true, "The tool \"a\" is named more than once"},
        {"catalog", with([](auto& u) {
             u.catalog = {{"t", "", MCPJSONValue::decode(json::parse(R"({"type":"array"})"))}};
         }),
         true, "recorded tool catalog is refused: inputSchema type must be object. Record the catalog again"},
        {"endpoint", with([](auto& u) {
             // An https address on another host is present but not accepted under http, and the
             // message is the one for a url that cannot be reached.
             u.transport = MCPUpstreamTransport::http;
             u.url = "https://example.com/mcp";
         }),
         true, "The server \"srv\" has no \"url\" Quorvel can reach"},
        {"reserved header",
         with([&](auto& u) { u.credentialHeaders = {header("Cookie", "quorvel://api-key/ID")}; }), true,
         "\"Cookie\" is one the connection sets itself"},
        {"raw authorization", with([&](auto& u) {
             u.credentialHeaders = {
                 header("Authorization", "quorvel://api-key/ID", MCPUpstreamCredentialHeaderFormat::raw)};
         }),
         true, "give it the format \"bearer\""},
        {"certificate header",
         with([&](auto& u) { u.credentialHeaders = {header("X-Cert", "quorvel://cert/ID")}; }), true,
         "\"X-Cert\" does not name a vault item it can send"},
        {"header without vault",
         with([&](auto& u) { u.credentialHeaders = {header("X-Key", "quorvel://api-key/ID")}; }), false,
         "\"X-Key\" needs a vault reference Quorvel can read, and here none is taken"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto refused =
            validationError(row.upstream, row.vault ? MCPSecretReferenceClassifier(classifyMCPSecretReference)
                                                    : classifyNoReference);
        // Stops the row's test here if nothing was refused, because the next line reads through
        // the optional.
        ASSERT_TRUE(refused);
        const std::string said = refused->what();
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        // The enumerator names must not leak into the text, so a new error case needs its name
        // added to this list to be covered.
        for (const char* code :
             {"missingCommand", "invalidCommand", "invalidArguments", "invalidEnvironment", "invalidTools",
              "invalidCatalog", "invalidEndpoint", "invalidCredentialHeader"}) {
            EXPECT_EQ(said.find(code), std::string::npos) << said;
        }
    }
}

} // namespace
} // namespace quorvel
