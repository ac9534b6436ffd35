/*
 * Checks how workspace files are decoded, looked up, repaired and extended, mostly by building
 * JSON text, handing it to the store or the declaration code, and comparing the result or the kind
 * of error. Tests that touch the disk work in a scratch folder and lay out
 * `.quorvel/workspace.json` below a root, because links and resolved paths matter as much as
 * content. Failures arrive as several exception types, so small helpers turn them into values that
 * a table row can hold. The declaration tests also read the file back after a refusal, since a
 * refused call must leave its bytes as they were. The last test feeds damaged copies of a full
 * file to the decoder.
 */
#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/Json.hpp"
#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Keys = std::vector<std::string>;
using Store = MCPWorkspaceStore;
using Management = MCPManagementError::Case;
using Declaration = MCPLocalMCPWorkspaceDeclaration;
using DError = MCPLocalMCPWorkspaceDeclarationError;

// Both arguments are spliced in as raw text with no escaping. `extra` lands between two members,
// so it must be whole members with a trailing comma, such as `"env":{"url":"a/b"},`; without the
// comma the result is not JSON.
std::string envelope(std::string_view upstreams, std::string_view extra = "") {
    return std::string(R"({"schemaVersion":3,"workspace":{"name":"Demo","quorvelFolder":"Demo"},)") +
           std::string(extra) + R"("mcpUpstreams":)" + std::string(upstreams) + "}";
}

// An empty result stands for a call that threw nothing, which lets tables write success as
// `std::nullopt` beside the failure kinds.
std::optional<Management> managementFailure(const std::function<void()>& call) {
    return testing::kindThrownBy<MCPManagementError>(call);
}

TEST(MCPWorkspaceStore, EnvelopeAndEntryTable) {
    // The rows sit in pairs around each limit. Versions 0 and 4 fail while 1 and 3 pass, and 2.0
    // fails although its value lies in range, so the version must be written as an integer. A
    // server name may have 32 characters but not 33, and may not start with a digit. Server names
    // clash regardless of case (`GitHub` and `github`), whereas catalog names `t` and `T` are
    // distinct.
    const std::vector<std::pair<std::string, std::optional<Management>>> cases = {
        {envelope("null"), std::nullopt},
        {envelope("[]"), std::nullopt},
        {R"({"schemaVersion":1,"workspace":{"name":"a","quorvelFolder":"b"},"env":{"x":1}})", std::nullopt},
        {R"({"schemaVersion":0,"workspace":{"name":"a","quorvelFolder":"b"}})", Management::invalidRequest},
        {R"({"schemaVersion":4,"workspace":{"name":"a","quorvelFolder":"b"}})", Management::invalidRequest},
        {R"({"schemaVersion":3})", Management::invalidRequest},
        {R"({"schemaVersion":3,"workspace":{"name":"a","quorvelFolder":""}})", Management::invalidRequest},
        {R"({"schemaVersion":2.0,"workspace":{"name":"a","quorvelFolder":"b"}})", Management::invalidRequest},
        {"not json", Management::invalidRequest},
        {envelope(R"([{"name":"GitHub","command":"gh"},{"name":"github","command":"gh"}])"),
         Management::duplicateServerNames},
        {envelope(R"([{"name":"GitHub","command":"gh"},{"name":"GitHub2","command":"gh"}])"), std::nullopt},
        {envelope(R"([{"name":"1gh","command":"gh"}])"), Management::invalidRequest},
        {envelope(R"([{"name":")" + std::string(33, 'a') + R"(","command":"gh"}])"),
         Management::invalidRequest},
        {envelope(R"([{"name":")" + std::string(32, 'a') + R"(","command":"gh"}])"), std::nullopt},
        {envelope(R"([{"name":"gh","command":"gh","catalog":[{"name":"t"},{"name":"t"}]}])"),
         Management::invalidRequest},
        {envelope(R"([{"name":"gh","command":"gh","catalog":[{"name":"t"},{"name":"T"}]}])"), std::nullopt},
        {envelope(R"([{"name":"gh","transport":"ftp"}])"), Management::invalidRequest},
    };
    for (const auto& [bytes, expected] : cases) {
        // The long names and documents are cut so that a failing row stays readable in the test
        // output.
        SCOPED_TRACE(bytes.substr(0, 160));
        // `bytes` is a structured binding, which a lambda cannot capture directly before C++20;
        // the init-capture makes a reference to it instead.
        EXPECT_EQ(managementFailure([&bytes = bytes] { (void)Store::definitions(bytes, "/w"); }), expected);
    }
    // `/w/./x/..` has to collapse to `/w` before it becomes part of the identity, or one workspace
    // would get several server IDs depending on how its path was spelled.
    const std::vector<MCPServerDefinition> found = Store::definitions(
        envelope(R"([{"name":"GitHub","command":"gh"},{"name":"GitHub2","command":"gh"}])"), "/w/./x/..");
    // Stops the test here if the count is wrong, because the next lines index the second element.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].identity, (MCPServerIdentity{"/w", "GitHub2"}));
    EXPECT_EQ(Store::serverID(found[1].identity), mcpStableID("/w", "GitHub2"));
    // A launch through `bash -c` is refused with a different exception type from the rows above,
    // so it cannot be expressed as a `Management` kind in that table.
    EXPECT_THROW(Store::definitions(envelope(R"([{"name":"gh","command":"bash","args":["-c","x"]}])"), "/w"),
                 MCPUpstreamValidationError);
}

TEST(MCPWorkspaceStore, StableIDsMatchSha256sum) {
    // The expected value comes from the system's own `sha256sum`, not from a second copy of the
    // algorithm. The rows include a non-ASCII path and two empty strings, where the hash input is
    // the separator byte alone.
    for (const auto& [workspace, name] : std::vector<std::pair<std::string, std::string>>{
             {"/home/u/work", "docs"}, {"ab", "c"}, {"a", "bc"}, {"/w/caf\u00e9", "GitHub"}, {"", ""}}) {
        // Arguments after the script become `$0` and `$1`, so paths and names need no shell
        // quoting. The shell sees `\0` in the format, and `printf` turns it into a NUL byte
        // between the two values. The ID is the first 32 hex digits of the digest, which is half
        // of its 64.
        const mcptest::ProcessResult result = mcptest::run(
            {"sh", "-c", "printf '%s\\0%s' \"$0\" \"$1\" | sha256sum | cut -c1-32", workspace, name});
        ASSERT_EQ(result.status, 0);
        // `cut` ends its line with a newline, which the ID does not have.
        EXPECT_EQ(mcpStableID(workspace, name) + "\n", result.output) << workspace << " " << name;
    }
    // Joined without a separator both pairs would read `abc` and share an ID; the NUL byte keeps
    // them apart.
    EXPECT_NE(mcpStableID("ab", "c"), mcpStableID("a", "bc"));
}

TEST(MCPWorkspaceStore, RevisionIgnoresFormattingButNotValues) {
    const fs::path root = mcptest::scratchFolder();
    const std::string compact = envelope(
        R"([{"name":"a","command":"node","args":["s.js"],"extra":1,"env":{"URL":"http://x/y"}},{"name":"b","command":"npx -y pkg"}])");
    mcptest::writeText(root / ".quorvel/workspace.json", compact);
    const std::vector<MCPServerDefinition> before = Store::loadDefinitions(root);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].revision.size(), 64u);
    // The second entry gives its whole launch in `command` and has no `args`. Decoding splits `npx
    // -y pkg`, leaving `npx` as the command, and the revision is expected to describe the split
    // form.
    EXPECT_EQ(before[1].upstream.command, "npx");
    // Where `jq` is installed the file is reindented by an independent formatter; otherwise the
    // project's own pretty printer stands in, so the test runs on machines without it.
    if (mcptest::onPath("jq")) {
        const mcptest::ProcessResult indented =
            mcptest::run({"jq", ".", (root / ".quorvel/workspace.json").string()});
        ASSERT_EQ(indented.status, 0);
        mcptest::writeText(root / ".quorvel/workspace.json", indented.output);
    } else {
        mcptest::writeText(root / ".quorvel/workspace.json",
                           json::dump(json::parse(compact), json::Style::pretty));
    }
    const std::vector<MCPServerDefinition> reindented = Store::loadDefinitions(root);
    EXPECT_EQ(reindented[0].revision, before[0].revision);
    EXPECT_EQ(reindented[1].revision, before[1].revision);
    // Without the unknown key, with other key order and with the launch
    // already split, the entries are the same.
    const std::vector<MCPServerDefinition> rewritten = Store::definitions(
        envelope(R"([{"env":{"URL":"http://x/y"},"args":["s.js"],"command":"node","name":"a"},)"
                 R"({"name":"b","command":"npx","args":["-y","pkg"]}])"),
        root);
    // Equality here means the revision is taken from the decoded entry, not from its text: `extra`
    // is gone, the keys are in another order, and the second launch arrives as `npx` with `-y` and
    // `pkg` already apart.
    EXPECT_EQ(rewritten[0].revision, before[0].revision);
    EXPECT_EQ(rewritten[1].revision, before[1].revision);
    // Only `s.js` becomes `t.js`, in the first entry. The second must keep its revision, since a
    // revision covers one entry and not the whole file.
    const std::vector<MCPServerDefinition> changed = Store::definitions(
        envelope(
            R"([{"name":"a","command":"node","args":["t.js"],"env":{"URL":"http://x/y"}},{"name":"b","command":"npx -y pkg"}])"),
        root);
    EXPECT_NE(changed[0].revision, before[0].revision);
    EXPECT_EQ(changed[1].revision, before[1].revision);
}

TEST(MCPWorkspaceStore, ReadsBoundedFilesInsideTheWorkspaceOnly) {
    const fs::path base = mcptest::scratchFolder();
    const fs::path root = base / "ws";
    const std::string small = envelope("[]");
    // Trailing spaces are legal JSON whitespace, so the padded text still decodes and only its
    // size varies. `size` must not be below `small.size()`, or the unsigned subtraction wraps to a
    // huge count.
    const auto padded = [&](std::size_t size) { return small + std::string(size - small.size(), ' '); };
    // 1,048,576 bytes is 1024 times 1024 and is still accepted; one byte more is refused, both
    // when read from disk and when passed in as text.
    mcptest::writeText(root / ".quorvel/workspace.json", padded(1'048'576));
    EXPECT_TRUE(Store::loadDefinitions(root).empty());
    mcptest::writeText(root / ".quorvel/workspace.json", padded(1'048'577));
    EXPECT_EQ(managementFailure([&] { (void)Store::loadDefinitions(root); }), Management::invalidRequest);
    EXPECT_EQ(managementFailure([&] { (void)Store::definitions(padded(1'048'577), root); }),
              Management::invalidRequest);

    // A .quorvel folder that leads out of the workspace.
    const fs::path outside = base / "outside";
    mcptest::writeText(outside / "workspace.json", small);
    const fs::path escaping = base / "escaping";
    fs::create_directories(escaping);
    fs::create_directory_symlink(outside, escaping / ".quorvel");
    // The path alone is refused here, before there is any question of reading the file, which
    // itself is a valid workspace document.
    EXPECT_EQ(managementFailure([&] { (void)Store::workspaceFileURL(escaping); }),
              Management::invalidRequest);
    EXPECT_EQ(managementFailure([&] { (void)Store::loadDefinitions(escaping); }), Management::invalidRequest);

    // A workspace.json that is a link, even to a file inside the workspace.
    const fs::path linked = base / "linked";
    mcptest::writeText(linked / ".quorvel/real.json", small);
    fs::create_symlink(linked / ".quorvel/real.json", linked / ".quorvel/workspace.json");
    EXPECT_EQ(managementFailure([&] { (void)Store::loadDefinitions(linked); }), Management::invalidRequest);

    // A root reached through a link loads under its resolved path.
    mcptest::writeText(root / ".quorvel/workspace.json", envelope(R"([{"name":"a","command":"node"}])"));
    fs::create_directory_symlink(root, base / "alias");
    const std::vector<MCPServerDefinition> found = Store::loadDefinitions(base / "alias");
    ASSERT_EQ(found.size(), 1u);
    // The identity carries the resolved root and not the alias it was loaded through. The
    // comparison relies on `scratchFolder` returning a path that is itself free of links.
    EXPECT_EQ(found[0].identity.workspacePath, root.string());
    EXPECT_EQ(Store::definition(root.string(), "a").identity, found[0].identity);
    // Lookup wants the exact canonical spelling, so even a trailing slash on the right folder
    // finds nothing. The name is exact too: `A` does not find `a`, although the two would clash as
    // duplicates within one file.
    EXPECT_EQ(managementFailure([&] { (void)Store::definition(root.string() + "/", "a"); }),
              Management::notFound);
    EXPECT_EQ(managementFailure([&] { (void)Store::definition(root.string(), "A"); }), Management::notFound);
    // A definition is found only under the path it resolves to: neither
    // through a link to the root nor through a link to a folder above it.
    fs::create_directory_symlink(base, base / "above");
    for (const fs::path& through : {base / "alias", base / "above" / root.filename()}) {
        EXPECT_EQ(managementFailure([&] { (void)Store::definition(through.string(), "a"); }),
                  Management::notFound)
            << through;
    }
    // A file that is refused keeps its own error during lookup and is not reported as `notFound`,
    // so a caller can tell a bad workspace from an absent server.
    EXPECT_EQ(managementFailure([&] { (void)Store::definition(linked.string(), "a"); }),
              Management::invalidRequest);
    EXPECT_EQ(managementFailure([&] { (void)Store::definition(escaping.string(), "a"); }),
              Management::invalidRequest);
    EXPECT_EQ(managementFailure([&] { (void)Store::workspaceFileURL("/"); }), Management::invalidRequest);
    // A root that does not exist surfaces as the file system's error, not as an
    // `MCPManagementError`. Code that catches only the latter will let this one through.
    EXPECT_THROW((void)Store::loadDefinitions(base / "missing"), std::system_error);
}

// A definition read from a file that has not changed for a while may be
// kept by the file's version; every change another process makes to the
// file, its folders or the root's path shows at the next look all the same.
TEST(MCPWorkspaceStore, EveryChangeAnotherProcessMakesShowsAtTheNextDefinition) {
    const fs::path base = mcptest::scratchFolder();
    const std::string before = envelope(R"([{"name":"a","command":"node"}])");
    const std::string after = envelope(R"([{"name":"a","command":"nodx"}])");
    // `node` and `nodx` have the same length on purpose: a changed file size must not be what
    // gives the rewrite away.
    ASSERT_EQ(before.size(), after.size());
    mcptest::writeText(base / "after.json", after);
    struct Row {
        std::string name;
        std::string change; // run by the shell in the workspace's root
        std::optional<Management> failure;
    };
    // Each command leaves a different trace. The second row restores the modification time with
    // `touch -r`, keeping size and inode as well, so what remains is the inode's change time,
    // which `touch` cannot set back. The rename row brings a new inode. In the last row `$OLDPWD`
    // is the root just left by `cd ..`; the root becomes a link, its old path no longer resolves
    // to itself, and the lookup must say `notFound`.
    const std::vector<Row> rows = {
        {"rewritten in place", "cat ../after.json > .quorvel/workspace.json", std::nullopt},
        {"rewritten with its old times put back",
         "cp -p .quorvel/workspace.json ../kept && cat ../after.json > .quorvel/workspace.json && "
         "touch -r ../kept .quorvel/workspace.json",
         std::nullopt},
        {"replaced by a rename", "cp ../after.json .quorvel/next && mv .quorvel/next .quorvel/workspace.json",
         std::nullopt},
        {"made a link to itself",
         "mv .quorvel/workspace.json .quorvel/real && ln -s real .quorvel/workspace.json",
         Management::invalidRequest},
        {"folder made a link to itself", "mv .quorvel ../moved && ln -s ../moved .quorvel",
         Management::invalidRequest},
        {"root moved and linked back",
         "cd .. && mv \"$OLDPWD\" \"$OLDPWD.moved\" && ln -s \"$OLDPWD.moved\" \"$OLDPWD\"",
         Management::notFound},
    };
    std::vector<fs::path> roots;
    // Each row gets a workspace of its own, so one change cannot disturb or hide the effect of
    // another.
    for (std::size_t n = 0; n < rows.size(); ++n) {
        roots.push_back(base / ("ws" + std::to_string(n)));
        mcptest::writeText(roots.back() / ".quorvel/workspace.json", before);
    }
    // Only a file left alone for a while is kept by its version.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // These reference revisions are decoded straight from the text, without files or memo, so they
    // cannot be stale.
    const std::string revisionBefore = Store::definitions(before, roots[0])[0].revision;
    const std::string revisionAfter = Store::definitions(after, roots[0])[0].revision;
    // If both texts gave one revision, a stale answer would pass every check below.
    ASSERT_NE(revisionBefore, revisionAfter);
    // One memo serves all the workspaces and lives through every change, so entries filled before
    // a change are still there when the later lookups run.
    MCPWorkspaceDefinitionMemo memo;
    for (const fs::path& root : roots) {
        // The first lookup can fill the memo and the second can be answered from it. Both must
        // agree, and this has to happen before the files are changed, or there would be nothing
        // stale to detect.
        ASSERT_EQ(Store::definition(root.string(), "a", memo).revision, revisionBefore);
        ASSERT_EQ(Store::definition(root.string(), "a", memo).revision, revisionBefore);
    }
    // Looks up row `n` through the shared memo and expects either the row's failure or the new
    // revision. `when` only labels the output, telling the immediate check from the later ones.
    const auto expectChanged = [&](std::size_t n, const char* when) {
        const Row& row = rows[n];
        if (row.failure) {
            EXPECT_EQ(managementFailure([&] { (void)Store::definition(roots[n].string(), "a", memo); }),
                      row.failure)
                << row.name << when;
        } else {
            EXPECT_EQ(Store::definition(roots[n].string(), "a", memo).revision, revisionAfter)
                << row.name << when;
        }
    };
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const std::string command = "cd '" + roots[n].string() + "' && " + rows[n].change;
        // A failed command would leave the workspace unchanged and make the next check misleading,
        // so the test stops here.
        ASSERT_EQ(std::system(command.c_str()), 0) << rows[n].name;
        expectChanged(n, " at once");
    }
    // And once the changed file has been left alone for a while too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (std::size_t n = 0; n < rows.size(); ++n) {
        // By now the changed file is itself old enough to be kept. The first look may store the
        // new version and the second may be answered from it, and the failing rows must go on
        // failing both times.
        expectChanged(n, " later");
        expectChanged(n, " later again");
    }
}

TEST(MCPWorkspaceStore, DuplicateAnalysis) {
    // The two entries differ in the case of the name and in `catalogCapturedAt`, yet count as
    // copies because the launch is the same. The `env` member is there to show that a repair
    // leaves the rest of the document in place.
    const std::string copies = envelope(
        R"([{"name":"db","command":"pg","catalogCapturedAt":"2024-01-01T00:00:00Z"},{"name":"DB","command":"pg"}])",
        R"("env":{"url":"a/b"},)");
    const std::optional<Store::DuplicateRepair> repair = Store::analyzeDuplicateServerNames(copies, "/w");
    ASSERT_TRUE(repair);
    // The first entry wins, so `DB` is removed and `db` stays.
    EXPECT_EQ(repair->removedNames, Keys{"DB"});
    const json::Json repaired = json::parse(repair->replacement);
    EXPECT_EQ(repaired["mcpUpstreams"].size(), 1u);
    EXPECT_EQ(repaired["env"]["url"], "a/b");
    EXPECT_NE(repair->replacement.find("a/b"), std::string::npos); // slashes unescaped
    // With no duplicates there is no repair to offer, which is an empty result and not an error.
    EXPECT_EQ(Store::analyzeDuplicateServerNames(envelope(R"([{"name":"db","command":"pg"}])"), "/w"),
              std::nullopt);
    // The names clash but the commands differ (`pg` and `mysql`), so dropping one would lose a
    // real server. This case throws in place of choosing.
    EXPECT_EQ(managementFailure([&] {
                  (void)Store::analyzeDuplicateServerNames(
                      envelope(R"([{"name":"db","command":"pg"},{"name":"DB","command":"mysql"}])"), "/w");
              }),
              Management::duplicateServerNames);
}

TEST(MCPHeaderReference, ParseAndClassifyTable) {
    // A missing field gets a default that depends on the kind: `password` for a password,
    // `content` for a note. Percent escapes are decoded after the path is split, so `a%2Fb` is the
    // single identifier `a/b` and not an identifier followed by a field. The refused rows cover an
    // unknown query key, a repeated `folder`, an extra path segment, a fragment, a user part, an
    // upper-case scheme and an escaped control character.
    const std::vector<std::pair<std::string, std::optional<MCPHeaderReference>>> cases = {
        {"quorvel://password/ID", MCPHeaderReference{"password", "ID", "password", std::nullopt}},
        {"quorvel://password/ID/username?folder=Team%20A",
         MCPHeaderReference{"password", "ID", "username", "Team A"}},
        {"quorvel://cert/ID/privateKey", MCPHeaderReference{"cert", "ID", "privateKey", std::nullopt}},
        {"quorvel://note/a%2Fb", MCPHeaderReference{"note", "a/b", "content", std::nullopt}},
        {"quorvel://api-key/ID/token", std::nullopt},
        {"quorvel://ssh-key/ID", std::nullopt},
        {"quorvel://password/ID?env=prod", std::nullopt},
        {"quorvel://password/ID?folder=a&folder=b", std::nullopt},
        {"quorvel://password/ID/password/extra", std::nullopt},
        {"quorvel://password//", std::nullopt},
        {"quorvel://password/ID#x", std::nullopt},
        {"quorvel://user@password/ID", std::nullopt},
        {"QUORVEL://password/ID", std::nullopt},
        {"quorvel://password/%01", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // A refusal may come as an empty result or as an exception, and a row with no expected
        // value accepts either. A row that expects a reference fails if `parse` throws.
        try {
            EXPECT_EQ(MCPHeaderReference::parse(text), expected);
        } catch (const MCPManagementError& error) {
            EXPECT_EQ(expected, std::nullopt);
            EXPECT_EQ(error.kind(), Management::invalidRequest);
        }
    }
    using Classification = MCPUpstreamSecretReferenceClassification;
    EXPECT_EQ(classifyMCPSecretReference("hunter2"), Classification::notReference);
    EXPECT_EQ(classifyMCPSecretReference("quorvel://api-key/ID"), Classification::permitted);
    EXPECT_EQ(classifyMCPSecretReference("quorvel://api-key/ID/secret"),
              Classification::invalidOrUnsupported);
    EXPECT_EQ(classifyMCPSecretReference("quorvel://api-key"), Classification::invalidOrUnsupported);
}

TEST(MCPWorkspaceIdentity, MissingFolderStillHasACanonicalPath) {
    const fs::path root = mcptest::scratchFolder();
    // The link points back at its own parent, so `root/link/not/yet/` must become `root/not/yet`:
    // the part that exists is resolved, the missing rest is appended, and the trailing slash goes.
    fs::create_directory_symlink(root, root / "link");
    EXPECT_EQ(canonicalWorkspacePath((root / "link/not/yet/").string()), (root / "not/yet").string());
    // `yet2` begins with the same characters as `yet` but is another folder, so keys have to match
    // as whole paths and not as prefixes.
    EXPECT_EQ(matchingProjectKeys(Keys{(root / "not/yet").string(), (root / "not/yet2").string()},
                                  (root / "link/not/yet").string()),
              Keys{(root / "not/yet").string()});
    EXPECT_TRUE(matchingProjectKeys(Keys{}, root.string()).empty());
}

// Declaring local servers into workspace files.
struct DeclarationFixture {
    // Members are initialised in the order they are declared, and each of these is built from the
    // one before, so the order must stay.
    fs::path base = mcptest::scratchFolder();
    fs::path root = base / "ws";
    fs::path file = root / ".quorvel/workspace.json";

    // The file starts without `mcpUpstreams`, so the first declaration has to create the array.
    // The padded name, with its escaped newline, is there for `displayName` to trim, and `a/b`
    // shows whether a rewrite escapes slashes.
    DeclarationFixture() {
        mcptest::writeText(
            file,
            R"({"schemaVersion":3,"env":{"url":"a/b"},"workspace":{"name":"  Demo\n","quorvelFolder":"Demo"}})");
    }

    // The finding is marked as eligible whatever the launch is, so a refusal seen in a test comes
    // from the declaration code's own checks.
    static MCPClientServerFinding finding(std::string name, std::string command, Keys arguments) {
        MCPClientServerFinding found;
        found.serverName = std::move(name);
        found.wrapCommand = std::move(command);
        found.wrapArguments = std::move(arguments);
        found.isWrapEligible = true;
        return found;
    }
};

// Puts the outcome and the declaration error into one value that can be compared directly. Other
// exceptions pass through, which is why links that lead out of the workspace are tested with
// `managementFailure` instead.
std::variant<Declaration::Outcome, DError> declared(const std::function<Declaration::Outcome()>& call) {
    try {
        return call();
    } catch (const DError& error) {
        return error;
    }
}

TEST(MCPWorkspaceDeclaration, AppendsSortedPrettyEntries) {
    DeclarationFixture fixture;
    const auto filesystem = DeclarationFixture::finding(
        "Filesystem", "npx", {"-y", "@modelcontextprotocol/server-filesystem", "/srv/a", "/srv/b"});
    EXPECT_EQ(Declaration::declare(filesystem, fixture.root), Declaration::Outcome::declared);
    EXPECT_EQ(Declaration::declareLaunch("plain", "node", {}, fixture.root), Declaration::Outcome::declared);
    const std::string written = mcptest::readText(fixture.file);
    // Parsing the file and printing it again must give the same bytes, which pins the layout
    // without spelling it out here.
    EXPECT_EQ(written, clientJSONText(json::parse(written)));
    EXPECT_NE(written.find("\"a/b\""), std::string::npos);
    const json::Json document = json::parse(written);
    // The folders `/srv/a` and `/srv/b` from the finding are not copied: both give way to the
    // single workspace root, so the server is declared for this workspace only.
    EXPECT_EQ(
        document["mcpUpstreams"][0],
        json::parse(
            R"({"name":"Filesystem","command":"npx","env":{},"args":["-y","@modelcontextprotocol/server-filesystem",")" +
            fixture.root.string() + R"("]})"));
    // An empty argument list is left out of the entry and not written as `[]`.
    EXPECT_FALSE(document["mcpUpstreams"][1].contains("args"));
    // The store reads what was declared.
    EXPECT_EQ(MCPWorkspaceStore::loadDefinitions(fixture.root).size(), 2u);

    // Same launch again: nothing written, whatever its environment.
    json::Json edited = document;
    // The stored name now differs in case and the entry has an environment, yet the launch is
    // unchanged, so declaring it again must report `alreadyDeclared` and keep the edit.
    edited["mcpUpstreams"][0]["name"] = "filesystem";
    edited["mcpUpstreams"][0]["env"] = json::parse(R"({"A":"1"})");
    mcptest::writeText(fixture.file, clientJSONText(edited));
    const std::string before = mcptest::readText(fixture.file);
    EXPECT_EQ(Declaration::declare(filesystem, fixture.root / "."), Declaration::Outcome::alreadyDeclared);
    EXPECT_EQ(mcptest::readText(fixture.file), before);
    const auto other =
        declared([&] { return Declaration::declareLaunch("Filesystem", "node", {"x"}, fixture.root); });
    ASSERT_TRUE(std::holds_alternative<DError>(other));
    // The message uses the name as requested, `Filesystem`, although the stored entry is spelled
    // `filesystem`.
    EXPECT_EQ(std::get<DError>(other).describe(),
              "mcpUpstreams already has a different entry named Filesystem.");

    const Declaration::DeclaredLaunch launch = *Declaration::declaredLaunch("FILESYSTEM", fixture.root);
    EXPECT_EQ(launch.command, "npx");
    EXPECT_EQ(launch.environmentCount, 1);
}

TEST(MCPWorkspaceDeclaration, FailuresLeaveTheFileAlone) {
    using C = DError::Case;
    DeclarationFixture fixture;
    const fs::path bare = fixture.base / "bare";
    fs::create_directories(bare);
    EXPECT_EQ(declared([&] { return Declaration::declareLaunch("a", "node", {}, bare); }),
              (std::variant<Declaration::Outcome, DError>(DError(C::missingConfig))));
    // A folder that is not yet a workspace must not be turned into one by a refused declaration.
    EXPECT_FALSE(fs::exists(bare / ".quorvel"));

    // One bad name and two launches that go through a shell, the last hidden in a single command
    // string with a pipe. All are refused before the otherwise valid file is touched.
    const std::vector<std::tuple<std::string, std::string, Keys, C>> cases = {
        {"9bad", "node", {}, C::notWrapEligible},
        {"ok", "bash", {"-c", "x"}, C::notWrapEligible},
        {"ok", "npx pkg | sh", {}, C::notWrapEligible},
    };
    const std::string original = mcptest::readText(fixture.file);
    for (const auto& [name, command, arguments, expected] : cases) {
        SCOPED_TRACE(name + " " + command);
        EXPECT_EQ(declared([&, &name = name, &command = command, &arguments = arguments] {
                      return Declaration::declareLaunch(name, command, arguments, fixture.root);
                  }),
                  (std::variant<Declaration::Outcome, DError>(DError(expected))));
    }
    EXPECT_EQ(mcptest::readText(fixture.file), original);

    // The first content is one byte over the limit and also not JSON; expecting `configTooLarge`
    // fixes that the size is checked before parsing. The second is valid JSON, but `mcpUpstreams`
    // is an object where an array is needed.
    const std::vector<std::pair<std::string, C>> files = {
        {std::string(1'048'577, ' '), C::configTooLarge},
        {R"({"mcpUpstreams":{"a":1}})", C::malformedConfig},
        {"[]", C::malformedConfig},
        {"{", C::malformedConfig},
    };
    for (const auto& [content, expected] : files) {
        mcptest::writeText(fixture.file, content);
        EXPECT_EQ(declared([&] { return Declaration::declareLaunch("a", "node", {}, fixture.root); }),
                  (std::variant<Declaration::Outcome, DError>(DError(expected))));
        EXPECT_EQ(mcptest::readText(fixture.file), content);
    }
}

TEST(MCPWorkspaceDeclaration, RefusesLinksOutOfTheWorkspace) {
    DeclarationFixture fixture;
    const fs::path escaping = fixture.base / "escaping";
    fs::create_directories(escaping);
    fs::create_directory_symlink(fixture.root / ".quorvel", escaping / ".quorvel");
    const std::string original = mcptest::readText(fixture.file);
    EXPECT_EQ(managementFailure([&] { (void)Declaration::declareLaunch("a", "node", {}, escaping); }),
              Management::invalidRequest);
    EXPECT_EQ(mcptest::readText(fixture.file), original);

    // A workspace.json that is a link is never written through, even to a
    // file inside the workspace; one that leads out is refused outright.
    const fs::path linked = fixture.base / "linked";
    mcptest::writeText(linked / ".quorvel/real.json", original);
    fs::create_symlink(linked / ".quorvel/real.json", linked / ".quorvel/workspace.json");
    EXPECT_EQ(declared([&] { return Declaration::declareLaunch("a", "node", {}, linked); }),
              (std::variant<Declaration::Outcome, DError>(DError(DError::Case::writeFailed))));
    EXPECT_EQ(mcptest::readText(linked / ".quorvel/real.json"), original);
    const fs::path leaking = fixture.base / "leaking";
    fs::create_directories(leaking / ".quorvel");
    fs::create_symlink(fixture.file, leaking / ".quorvel/workspace.json");
    EXPECT_EQ(managementFailure([&] { (void)Declaration::declareLaunch("a", "node", {}, leaking); }),
              Management::invalidRequest);
    EXPECT_EQ(mcptest::readText(fixture.file), original);

    // One failing workspace among several.
    const auto finding = DeclarationFixture::finding("srv", "node", {"s.js"});
    // Three paths give two results, because the root with a trailing slash is the same workspace
    // and is handled once. The link that leads out, which throws when declared directly, becomes a
    // `writeFailed` entry here, so it does not stop the other workspaces.
    const std::vector<Declaration::WorkspaceDeclaration> results =
        Declaration::workspaceDeclaration(finding, {fixture.root, fixture.root.string() + "/", escaping});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].outcome,
              (std::variant<Declaration::Outcome, DError>(Declaration::Outcome::declared)));
    EXPECT_EQ(results[1].outcome,
              (std::variant<Declaration::Outcome, DError>(DError(DError::Case::writeFailed))));
}

TEST(MCPWorkspaceDeclaration, CandidatesDisplayNamesAndDeclaredLaunches) {
    DeclarationFixture fixture;
    fs::path deep = fixture.root;
    // `deep` lies 63 levels below the root, so the search looks at 64 folders counting the one it
    // starts from. One level further down the root would be the 65th and is no longer found.
    for (int i = 0; i < 63; ++i) {
        deep /= "d";
    }
    fs::create_directories(deep / "d");
    EXPECT_EQ(Declaration::enclosingWorkspaceRoot(deep), fixture.root);
    EXPECT_EQ(Declaration::enclosingWorkspaceRoot(deep / "d"), std::nullopt);
    EXPECT_EQ(Declaration::displayName(fixture.root), "Demo");

    const fs::path other = fixture.base / "other";
    // A long name is cut to 128 characters, while an empty name or one with a control character
    // inside gives way to the folder's name, `other`.
    for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
             {std::string(200, 'n'), std::string(128, 'n')}, {"a\tb", "other"}, {"", "other"}}) {
        // A raw tab is not allowed inside a JSON string, so it is written as an escape; the parsed
        // name then holds the real tab.
        mcptest::writeText(other / ".quorvel/workspace.json",
                           json::dump(json::parse(R"({"workspace":{"name":")" +
                                                  mcptest::replaceAll(name, "\t", "\\t") + "\"}}")));
        EXPECT_EQ(Declaration::displayName(other), shown);
    }
    // `deep` and `root/d` both lead up to the same workspace, so it appears once. Its match in the
    // second list makes it preferred and moves it ahead of `other`, which was named first.
    const auto candidates =
        Declaration::candidateWorkspaces({other.string(), deep.string()}, {(fixture.root / "d").string()});
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_TRUE(candidates[0].isPreferred);
    EXPECT_EQ(candidates[0].root, fixture.root);
    EXPECT_EQ(candidates[1].root, other);
    EXPECT_EQ(Declaration::preselectedRoots(candidates), std::set<std::string>{fixture.root.string()});
    // Passed over while a preferred candidate was present, `other` is selected when it is the only
    // choice.
    EXPECT_EQ(Declaration::preselectedRoots({candidates[1]}), std::set<std::string>{other.string()});
    EXPECT_TRUE(Declaration::preselectedRoots({}).empty());

    // These files have no version or workspace member, so this lookup does not need a document the
    // store would accept. A `transport` of 7 is not a string and is ignored, but `http`, a `url`,
    // a secret reference among the arguments, a non-string environment value or a command given as
    // a path each hide the entry.
    const std::vector<std::pair<std::string, bool>> entries = {
        {R"({"name":"a","command":"node"})", true},
        {R"({"name":"a","transport":"http","command":"node"})", false},
        {R"({"name":"a","url":"http://x","command":"node"})", false},
        {R"({"name":"a","command":"node","args":["quorvel://password/x"]})", false},
        {R"({"name":"a","transport":7,"command":"node","args":["x"]})", true},
        {R"({"name":"a","command":"node","env":{"A":1}})", false},
        {R"({"name":"a","command":"/usr/bin/node"})", false},
    };
    for (const auto& [entry, found] : entries) {
        mcptest::writeText(fixture.file, R"({"mcpUpstreams":[)" + entry + "]}");
        EXPECT_EQ(Declaration::declaredLaunch("A", fixture.root).has_value(), found) << entry;
    }
    json::Json many = json::parse(R"({"mcpUpstreams":[{"name":"a","command":"node","args":[]}]})");
    // A single `x` was accepted as an argument above, so it is the count of 65 that makes this
    // launch unavailable.
    for (int i = 0; i < 65; ++i) {
        many["mcpUpstreams"][0]["args"].push_back("x");
    }
    mcptest::writeText(fixture.file, json::dump(many));
    EXPECT_FALSE(Declaration::declaredLaunch("a", fixture.root));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// Every cut and every flipped byte of a full workspace file either decodes
// or fails with the store's own errors.
TEST(MCPWorkspaceStore, MutationSweepOfAWorkspaceFile) {
    const std::string good = mcptest::readText(fs::path(QUORVEL_TEST_DATA_DIR) /
                                               "../../../fuzz/corpus/MCPWorkspaceFileFuzz/workspace.json");
    // The sweep is only useful if it starts from a text that decodes in full; a seed that was
    // already refused would exercise little beyond the first check.
    ASSERT_EQ(Store::definitions(good, "/w").size(), 2u);
    // Only the two expected error types are swallowed. Anything else, such as an exception from
    // the JSON parser or a string conversion, escapes the lambda and fails the test.
    const auto readAll = [](std::string_view text) {
        try {
            (void)Store::definitions(text, "/w");
        } catch (const MCPManagementError&) {
        } catch (const MCPUpstreamValidationError&) {
        }
    };
    mcptest::sweepMutations(good, readAll);
}

} // namespace
} // namespace quorvel
