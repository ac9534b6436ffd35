/*
 * Pins down the text that tells a user how to route an MCP server entry through the quorvel proxy,
 * and the launch values that carry the original command along. Most tests build a finding with the
 * shared helper, change a field or two, and compare what the recipe functions return with literal
 * text or parsed JSON. Command lines are run through a real sh, so quoting is judged by the words
 * a shell produces. The last two tests cover the proxy side: recognising its arguments and reading
 * a launch record back into an upstream.
 */
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Recipe = MCPLocalMCPWrapRecipe;
using Launch = MCPProxyClientLaunch;
using Source = MCPClientConfigSource;
using Scope = MCPClientConfigScope;
using Status = MCPClientServerAdmissionStatus;
using Words = std::vector<std::string>;

// A fixed home keeps results independent of the machine. Labels starting with "~" are expanded
// against it: "~/work/app" turns up in a snippet as /home/dev/work/app.
const fs::path home = "/home/dev";
constexpr std::string_view tool = "/opt/Quorvel.app/Contents/Helpers/quorvel";

// Builds an entry for which a recipe is produced: eligible, with a valid name and a wrap command.
// Tests that expect no recipe spoil one of these conditions. The directBypass status also keeps
// the workspace policy section out of the text unless a test sets another status.
MCPClientServerFinding finding(Source source, Scope scope, std::string label = "~/.config/x/mcp.json",
                               std::optional<std::string> workspace = "~/work/app") {
    MCPClientServerFinding made;
    made.source = source;
    made.serverName = "docs";
    made.commandLabel = "npx";
    made.status = Status::directBypass;
    made.configPathLabel = std::move(label);
    made.configScope = scope;
    made.precedence = MCPClientConfigPrecedence::effective;
    made.workspacePathLabel = std::move(workspace);
    made.wrapCommand = "npx";
    made.wrapArguments = {"-y", "docs-mcp"};
    made.isWrapEligible = true;
    return made;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The words a shell makes of a command line, with the client program
// replaced by one that prints each argument on a line.
Words shellWords(const std::string& commandLine, std::string_view program) {
    EXPECT_TRUE(commandLine.starts_with(std::string(program) + " ")) << commandLine;
    // Dropping just the program name leaves the space after it, which separates the format from
    // the first argument.
    const std::string printing = "printf '%s\\n'" + commandLine.substr(program.size());
    const mcptest::ProcessResult result = mcptest::run({"sh", "-c", printing});
    EXPECT_EQ(result.status, 0) << printing;
    Words words;
    std::size_t start = 0;
    // Each word ends at a newline, so an empty argument still counts as an empty word, and output
    // after the last newline is ignored.
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1) {
        words.push_back(result.output.substr(start, end - start));
    }
    return words;
}

// Returns the text from the first match of the prefix up to, not including, the next newline. A
// missing prefix fails the test but returns an empty string, so the caller carries on.
std::string lineStarting(const std::string& text, std::string_view prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no line starting " << prefix << " in\n" << text;
        return {};
    }
    // On a last line without a newline, find gives npos; the count is then huge and substr cuts it
    // at the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// Runs one docs entry through several clients and config scopes, checking fragments instead of
// whole texts. Scope matters as well as client: a claude user file gets remove and add commands,
// while a claude project file gets just the object to paste.
TEST(MCPWrapRecipe, EachClientGetsItsOwnSnippet) {
    struct Case {
        std::string name;
        Source source;
        Scope scope;
        // Fragments that must occur somewhere in the recipe. Several span a blank line, which also
        // fixes the order of the neighbouring sections.
        std::vector<std::string> present;
        // Fragments that must not occur, such as a workspace variable in a user-wide entry or a
        // "type" key for a client whose object goes without one.
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"codex",
         Source::codex,
         Scope::userGlobal,
         {"and replace the existing [mcp_servers.docs] table.\n\nConfigure directly:\ncodex mcp add docs "
          "--env ",
          "\n\nOr paste this table:\n[mcp_servers.docs]\ncommand = \"",
          "env_vars = [\"NODE_EXTRA_CA_CERTS\""},
         {"WORKSPACE_FOLDER_PATHS"}},
        {"claude user file",
         Source::claude,
         Scope::userGlobal,
         {"Find \"docs\" under \"mcpServers\" and replace that object.\n\nConfigure directly:\nclaude mcp "
          "remove "
          "--scope user docs\nclaude mcp add --scope user docs --env",
          "' mcp proxy\n\nOr paste this object:\n{\n"},
         {"\"type\"", "WORKSPACE_FOLDER_PATHS"}},
        {"claude project file",
         Source::claude,
         Scope::project,
         {"under \"mcpServers\" and replace that object with:\n\n{\n"},
         {"Configure directly", "\"type\""}},
        {"vscode project file",
         Source::vscode,
         Scope::project,
         {"under \"servers\" and replace that object with:\n\n{\n", "\"type\" : \"stdio\"",
          "\"WORKSPACE_FOLDER_PATHS\" : \"/home/dev/work/app\""},
         {"Configure directly"}},
        {"vscode user file",
         Source::vscode,
         Scope::userGlobal,
         {"In VS Code, run MCP: Open User Configuration (~/.config/x/mcp.json). Find \"docs\" under "
          "\"servers\"",
          "Configure directly:\ncode --add-mcp '{", "\"type\" : \"stdio\""},
         {}},
        {"claude desktop",
         Source::claudeDesktop,
         Scope::userGlobal,
         {"under \"mcpServers\" and replace that object.\n\n{\n",
          "\n\nQuit and reopen Claude Desktop afterwards.\n\n"},
         {"Configure directly"}},
        {"cursor",
         Source::cursor,
         Scope::project,
         {"Configure directly:\nquorvel mcp wrap --write --server docs\n\nOr paste this object:\n"},
         {"cursor "}},
        {"devin",
         Source::devin,
         Scope::userGlobal,
         {"Configure directly:\nquorvel mcp wrap --write --server docs\n\nOr paste this object:\n"},
         {}},
        {"antigravity",
         Source::antigravity,
         Scope::project,
         {"Configure directly:\nquorvel mcp wrap --write --server docs\n\nOr paste this object:\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With nullopt as the third argument, the finding's status decides whether the workspace
        // policy section appears; passing false leaves it out whatever the status.
        const auto text = Recipe::recipeText(finding(c.source, c.scope), tool, std::nullopt, home);
        // Stops the whole test, not just this case, because the checks below dereference the text.
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("Replace " + std::string(displayName(c.source)) +
                                      " docs entry in ~/.config/x/mcp.json.\n\n"))
            << *text;
        EXPECT_TRUE(
            text->ends_with("\n\nQuorvel writes the scanned client file only after you confirm Write "
                            "wrap. Next: quorvel mcp catalog --server docs --write records what that "
                            "server advertises, then the first permitted tool call requests local MCP "
                            "admission."));
        EXPECT_FALSE(contains(*text, "Workspace policy")) << "only for unadmitted entries";
        for (const std::string& part : c.present) {
            EXPECT_TRUE(contains(*text, part)) << "missing\n" << part << "\nin\n" << *text;
        }
        for (const std::string& part : c.absent) {
            EXPECT_FALSE(contains(*text, part)) << part;
        }
    }
}

// Compares the complete text, so spacing, key order and blank lines count too. The launch variable
// holds a JSON array inside a JSON string, which is why its quotes are escaped: name first, then
// command, then arguments.
TEST(MCPWrapRecipe, AClaudeProjectRecipeInFull) {
    MCPClientServerFinding claude = finding(Source::claude, Scope::project, "~/work/app/.mcp.json");
    claude.wrapCommand = "node";
    claude.wrapArguments = {"srv.js"};
    // The blanks and newline around the tool path must be trimmed, as the expected "command"
    // shows. Comparing the optional directly makes a missing recipe an ordinary failure instead of
    // a bad dereference.
    EXPECT_EQ(
        Recipe::recipeText(claude, "  /usr/bin/quorvel \n", false, home),
        "Replace Claude docs entry in ~/work/app/.mcp.json.\n"
        "\n"
        "Open ~/work/app/.mcp.json. Find \"docs\" under \"mcpServers\" and replace that object with:\n"
        "\n"
        "{\n"
        "  \"args\" : [\n"
        "    \"mcp\",\n"
        "    \"proxy\"\n"
        "  ],\n"
        "  \"command\" : \"/usr/bin/quorvel\",\n"
        "  \"env\" : {\n"
        "    \"QUORVEL_MCP_LAUNCH\" : \"[\\\"docs\\\",\\\"node\\\",\\\"srv.js\\\"]\",\n"
        "    \"QUORVEL_MCP_UPSTREAM\" : \"docs\"\n"
        "  }\n"
        "}\n"
        "\n"
        "Quorvel writes the scanned client file only after you confirm Write wrap. Next: quorvel mcp "
        "catalog --server docs --write records what that server advertises, then the first permitted tool "
        "call requests local MCP admission.");
}

// Feeds spaces, both kinds of quote, a dollar sign and backticks through the generated commands.
// If quoting slipped, sh would split a word, expand $HOME or try to run `work`, and the words
// would differ from those expected.
TEST(MCPWrapRecipe, CommandLinesGiveTheShellTheSameArguments) {
    const std::string oddTool = "/opt/it's \"mine\"/quorvel $HOME";
    // A std::map iterates in key order, so the --env options come out as LAUNCH, UPSTREAM,
    // WORKSPACE; the expected word lists rely on that order.
    const std::map<std::string, std::string> environment = {
        {"QUORVEL_MCP_LAUNCH", R"(["docs","npx","-y","a b","$x","it's"])"},
        {"QUORVEL_MCP_UPSTREAM", "docs"},
        {"WORKSPACE_FOLDER_PATHS", "/home/dev/my `work`"}};
    const Words envWords = {"--env", "QUORVEL_MCP_LAUNCH=" + environment.at("QUORVEL_MCP_LAUNCH"),
                            "--env", "QUORVEL_MCP_UPSTREAM=docs",
                            "--env", "WORKSPACE_FOLDER_PATHS=/home/dev/my `work`"};

    Words codex = {"mcp", "add", "docs"};
    codex.insert(codex.end(), envWords.begin(), envWords.end());
    codex.insert(codex.end(), {"--", oddTool, "mcp", "proxy"});
    MCPClientServerFinding codexFinding = finding(Source::codex, Scope::userGlobal);
    // Together with the default name and command, these arguments must encode to the same launch
    // value as the one in the environment map above.
    codexFinding.wrapArguments = {"-y", "a b", "$x", "it's"};
    const auto snippet = Recipe::snippet(codexFinding, oddTool, home);
    ASSERT_TRUE(snippet);
    // The finding has a workspace, yet no WORKSPACE_FOLDER_PATHS option is expected here: a codex
    // entry for the whole user is not tied to one folder.
    Words codexExpected = {"mcp",
                           "add",
                           "docs",
                           "--env",
                           "QUORVEL_MCP_LAUNCH=" + environment.at("QUORVEL_MCP_LAUNCH"),
                           "--env",
                           "QUORVEL_MCP_UPSTREAM=docs",
                           "--",
                           oddTool,
                           "mcp",
                           "proxy"};
    EXPECT_EQ(shellWords(lineStarting(*snippet, "codex mcp add"), "codex"), codexExpected);

    const std::string claude = Recipe::claudeCommands("docs", oddTool, environment);
    // The result holds two commands, one per line, with the remove ahead of the add. Each line is
    // run by itself.
    EXPECT_EQ(shellWords(claude.substr(0, claude.find('\n')), "claude"),
              (Words{"mcp", "remove", "--scope", "user", "docs"}));
    Words claudeAdd = {"mcp", "add", "--scope", "user", "docs"};
    claudeAdd.insert(claudeAdd.end(), envWords.begin(), envWords.end());
    claudeAdd.insert(claudeAdd.end(), {"--", oddTool, "mcp", "proxy"});
    EXPECT_EQ(shellWords(claude.substr(claude.find('\n') + 1), "claude"), claudeAdd);
    // Shows the quoting itself: inside single quotes an apostrophe is written by closing the
    // quote, adding \' and opening it again. Double quotes and $ need nothing more there.
    EXPECT_TRUE(contains(claude, "'/opt/it'\\''s \"mine\"/quorvel $HOME' mcp proxy")) << claude;

    const Words code = shellWords(Recipe::vsCodeCommand("docs", oddTool, environment), "code");
    // Must hold before the words are indexed; a badly quoted JSON argument would split into more
    // than two.
    ASSERT_EQ(code.size(), 2U);
    EXPECT_EQ(code[0], "--add-mcp");
    // Has to look at the raw text, because parsing turns \/ into / and would hide the difference.
    EXPECT_FALSE(contains(code[1], "\\/")) << "the solidus stays plain";
    // Parsing first makes key order and whitespace irrelevant, leaving just the values to compare.
    EXPECT_EQ(json::parse(code[1]),
              (json::Json{{"args", {"mcp", "proxy"}},
                          {"command", oddTool},
                          {"env",
                           {{"QUORVEL_MCP_LAUNCH", environment.at("QUORVEL_MCP_LAUNCH")},
                            {"QUORVEL_MCP_UPSTREAM", "docs"},
                            {"WORKSPACE_FOLDER_PATHS", "/home/dev/my `work`"}}},
                          {"name", "docs"},
                          {"type", "stdio"}}));
    // Without variables there is no stray --env and no leftover space.
    EXPECT_EQ(Recipe::environmentOptions({}), "");
}

// An unadmitted entry also gets an object to paste into the workspace policy. For the filesystem
// server the configured folders /tmp and /srv are not carried over; the expanded workspace,
// /home/dev/w, stands in their place.
TEST(MCPWrapRecipe, TheWorkspaceObjectForUnadmittedEntries) {
    MCPClientServerFinding files = finding(Source::cursor, Scope::project, "~/w/.cursor/mcp.json", "~/w");
    files.status = Status::unadmitted;
    files.wrapArguments = {"-y", "@modelcontextprotocol/server-filesystem", "/tmp", "/srv"};
    const auto text = Recipe::recipeText(files, tool, std::nullopt, home);
    ASSERT_TRUE(text);
    const std::string heading =
        "Workspace policy is already written if you used Declare in workspace. Otherwise "
        "add this object to mcpUpstreams in .quorvel/workspace.json:\n";
    ASSERT_TRUE(contains(*text, heading)) << *text;
    const std::size_t start = text->find(heading) + heading.size();
    // Cuts the object out of the longer text. The first "\n}" is the outer closing brace, since
    // nested ones are indented or on the same line as their opening; adding 2 takes in the newline
    // and the brace.
    const std::string object = text->substr(start, text->find("\n}", start) + 2 - start);
    EXPECT_EQ(json::parse(object),
              (json::Json{{"name", "docs"},
                          {"command", "npx"},
                          {"env", json::Json::object()},
                          {"args", {"-y", "@modelcontextprotocol/server-filesystem", "/home/dev/w"}}}));
    // The status is still unadmitted here, so this shows that an explicit false outranks it.
    EXPECT_FALSE(contains(*Recipe::recipeText(files, tool, false, home), heading));
    // Empty arguments drop the "args" key altogether, whereas an empty "env" is still written out.
    EXPECT_EQ(Recipe::upstreamObject("docs", "node", {}),
              "{\n  \"command\" : \"node\",\n  \"env\" : {},\n  \"name\" : \"docs\"\n}");
}

// Each case breaks one condition and leaves the rest valid, so a missing recipe can be put down to
// that condition. A tab inside the proxy path is refused, although whitespace around a path is
// merely trimmed.
TEST(MCPWrapRecipe, NoRecipeForWhatCannotBeWrapped) {
    MCPClientServerFinding badName = finding(Source::claude, Scope::project);
    // A server name may not begin with a digit.
    badName.serverName = "1abc";
    MCPClientServerFinding ineligible = finding(Source::claude, Scope::project);
    ineligible.isWrapEligible = false;
    MCPClientServerFinding noCommand = finding(Source::claude, Scope::project);
    noCommand.wrapCommand.reset();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a name outside the pattern", Recipe::recipeText(badName, tool, std::nullopt, home)},
        {"not wrap-eligible", Recipe::recipeText(ineligible, tool, std::nullopt, home)},
        {"no wrap command", Recipe::recipeText(noCommand, tool, std::nullopt, home)},
        {"the manager's own catalog",
         Recipe::recipeText(finding(Source::quorvelCatalog, Scope::userGlobal), tool, std::nullopt, home)},
        {"a blank proxy path",
         Recipe::recipeText(finding(Source::claude, Scope::project), " \n", std::nullopt, home)},
        {"a proxy path with a control character",
         Recipe::recipeText(finding(Source::claude, Scope::project), "/bin/quor\tvel", std::nullopt, home)},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(text, std::nullopt) << name;
    }
}

TEST(MCPWrapRecipe, ToolsAdviceOnlyForWrappedServersWithoutAReadableCatalog) {
    // The baseline that does get advice: wrapped, with no advertised catalog. Its catalog is
    // marked recordable, but the one declared environment value is enough to call for naming the
    // tools by hand.
    MCPClientServerFinding wrapped = finding(Source::claude, Scope::project);
    wrapped.status = Status::admittedWrapped;
    wrapped.hasAdvertisedCatalog = false;
    wrapped.canRecordCatalog = true;
    wrapped.childEnvironmentCount = 1;
    // Differs from serverName in case on purpose of the check: the advice must quote the declared
    // name "Docs", not "docs".
    wrapped.declaredUpstreamName = "Docs";
    const auto advice = Recipe::toolsDeclarationText(wrapped);
    ASSERT_TRUE(advice);
    EXPECT_EQ(
        *advice,
        "The Docs upstream declares environment values, so Quorvel will not start it to read its tool list. "
        "Name the tools yourself in the Docs entry under mcpUpstreams in .quorvel/workspace.json:\n\n"
        "\"tools\": {\n  \"allow\": [\"tool-that-may-run\"],\n  \"approve\": [\"tool-that-should-prompt\"]\n}"
        "\n\nallow runs under the admission grant; approve asks every call. Until one of them names a tool, "
        "the client sees no tools and the agent falls back to the unproxied CLI.");
    struct Case {
        std::string name;
        // Alters one field on a fresh copy of the baseline, so changes do not add up from case to
        // case.
        std::function<void(MCPClientServerFinding&)> change;
    };
    const std::vector<Case> none = {
        {"a direct launch", [](auto& f) { f.status = Status::directBypass; }},
        {"an advertised catalog", [](auto& f) { f.hasAdvertisedCatalog = true; }},
        {"a recordable catalog without environment", [](auto& f) { f.childEnvironmentCount = 0; }},
        {"a declared name outside the pattern", [](auto& f) { f.declaredUpstreamName = "_docs"; }},
    };
    for (const Case& c : none) {
        MCPClientServerFinding changed = wrapped;
        c.change(changed);
        EXPECT_EQ(Recipe::toolsDeclarationText(changed), std::nullopt) << c.name;
    }
    // The other route to advice: with no environment values, a catalog that cannot be recorded
    // suffices. Compare the case above, where zero values and a recordable catalog give none. This
    // edits the baseline itself, so it has to follow the loop that copies it.
    wrapped.canRecordCatalog = false;
    wrapped.childEnvironmentCount = 0;
    EXPECT_TRUE(Recipe::toolsDeclarationText(wrapped));
}

// Covers which argument lists count as a proxy launch and which upstream they select. A workspace
// option must follow "proxy", appear once at most and carry an absolute path; anything else makes
// the list no proxy launch, and then no name is given either.
TEST(MCPProxyLaunch, RecognisesLaunchesAndTheUpstreamTheyName) {
    struct Case {
        Words arguments;
        bool isProxy;
        std::optional<std::string> named;
    };
    // Stands for the upstream name from the environment. An --upstream option outranks it, even
    // when invalid: "1docs" yields no name instead of falling back to "other".
    const std::optional<std::string> variable = "other";
    const std::vector<Case> cases = {
        {{"mcp", "proxy"}, true, "other"},
        {{"mcp", "proxy", "--workspace", "/w"}, true, "other"},
        {{"mcp", "--workspace", "/w", "proxy"}, false, std::nullopt},
        {{"mcp", "proxy", "--workspace", "w"}, false, std::nullopt},
        {{"mcp", "proxy", "--workspace", "/a", "--workspace", "/b"}, false, std::nullopt},
        {{"mcp", "proxy", "--workspace"}, false, std::nullopt},
        {{"mcp", "proxy", "--upstream", "docs"}, true, "docs"},
        {{"mcp", "proxy", "--upstream", "1docs"}, true, std::nullopt},
        {{"mcp", "proxy", "--upstream", "docs", "--workspace", "/w"}, true, "docs"},
        {{"mcp", "proxy", "extra"}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(Launch::isProxyLaunch(c.arguments), c.isProxy);
        EXPECT_EQ(Launch::proxiedUpstreamName(c.arguments, variable), c.named);
    }
    // The name from the environment has to fit the name pattern too; the space rules this one out.
    EXPECT_EQ(Launch::proxiedUpstreamName({"mcp", "proxy"}, "bad name"), std::nullopt);
    EXPECT_EQ(Launch::proxiedUpstreamName({"mcp", "proxy"}, std::nullopt), std::nullopt);
    EXPECT_EQ(Launch::environment("docs", std::nullopt),
              (std::map<std::string, std::string>{{"QUORVEL_MCP_UPSTREAM", "docs"}}));
    EXPECT_EQ(Launch::environment("docs", "/w"),
              (std::map<std::string, std::string>{{"QUORVEL_MCP_UPSTREAM", "docs"},
                                                  {"WORKSPACE_FOLDER_PATHS", "/w"}}));
}

// First the commands for which no value is produced: the tool itself, matched despite the capital
// Q and the different folder, an argument that looks like a credential, and one with leading
// whitespace. Then the size limit is tested from both sides, and malformed records are refused.
TEST(MCPProxyLaunch, LaunchValuesAreBoundedAndNeverRecordTheToolOrASecret) {
    EXPECT_EQ(Launch::launchValue("docs", "/usr/local/bin/Quorvel", {"serve"}, std::nullopt), std::nullopt);
    EXPECT_EQ(Launch::launchValue("docs", "node", {"srv.js", "api_token=abc"}, std::nullopt), std::nullopt);
    EXPECT_EQ(Launch::launchValue("docs", "node", {" srv.js"}, std::nullopt), std::nullopt);
    // Arguments stay under the redactor's 4,096 characters; the last one
    // brings the value to the limit exactly.
    Words arguments(16, std::string(4000, 'a'));
    // Captures by reference, so every call encodes the arguments as they are at that moment. The
    // record says "DOCS" while the lookup asks for "docs": names match regardless of case, and the
    // result carries the spelling asked for.
    const auto encoded = [&] {
        json::Json array = json::Json::array({"DOCS", "node"});
        for (const std::string& argument : arguments) {
            array.push_back(argument);
        }
        return json::dump(array);
    };
    // The empty argument goes in first so that its quotes and comma are already counted. Each 'b'
    // then adds exactly one byte, and the difference to 65,536 is the padding needed.
    arguments.emplace_back();
    arguments.back() = std::string(65'536 - encoded().size(), 'b');
    const std::string value = encoded();
    ASSERT_EQ(value.size(), 65'536U);
    const auto upstream = Launch::upstreamFromLaunchRecord(value, "docs");
    ASSERT_TRUE(upstream);
    EXPECT_EQ(upstream->name, "docs");
    EXPECT_EQ(upstream->command, "node");
    EXPECT_EQ(upstream->args, arguments);
    // One byte more makes 65,537, which must be refused.
    arguments.back() += "b";
    EXPECT_FALSE(Launch::upstreamFromLaunchRecord(encoded(), "docs"));
    // A record needs a name and a command, must be an array, and may hold strings only; each of
    // these inputs breaks one of those rules.
    for (const std::string bad : {R"(["docs"])", R"({"docs":"node"})", R"(["docs","node",3])"}) {
        EXPECT_FALSE(Launch::upstreamFromLaunchRecord(bad, "docs")) << bad;
    }
}

} // namespace
} // namespace quorvel
