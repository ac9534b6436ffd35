/*
 * Checks how AgentJITPreflightResolver::resolve turns a payload's references and a vault listing
 * into grant scopes, or throws AgentJITPreflightFailure. Small builders make the vault, the
 * references, the payload and the expected items, so a case shows only what differs. Numbers tie
 * the two sides together: uuid(3) in the vault and item(..., 3, ...) in an expectation are the
 * same item. Table tests trace the case name, later ones change a copy of the vault first, and the
 * last calls consolidate directly.
 */
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightResolver.hpp"

#include "Platform/Text/Text.hpp"

#include <gtest/gtest.h>

namespace quorvel::agent_jit_preflight_resolver_tests {
namespace {

using Code = BridgeErrorCode;
using std::nullopt;

// n must stay within 0 to 99. It fills the last two digits, so uuid(3) ends in 1F03 and uuid(10)
// in 1F10; a third digit would make the last group 13 characters long, which is no UUID, and the
// result is dereferenced unchecked.
platform::Uuid uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F%02d", n);
    return *platform::Uuid::parse(text);
}

BridgeItemCommon common(std::optional<std::string> folder, bool cli = true,
                        std::vector<std::string> env = {}) {
    BridgeItemCommon value;
    value.folderPath = std::move(folder);
    value.isCliEnabled = cli;
    value.environments = std::move(env);
    return value;
}

// A small vault: two passwords share a name in different folders, one item
// is closed to the command line, and the note folder holds only that one.
BridgeListPayload vault() {
    // The order of the passwords matters: the message about a shared name lists folders in this
    // order, team before other, and one test erases the first entry to remove the db in team.
    // Numbers 1 to 8 are taken here, so added items start at 9.
    BridgeListPayload list;
    list.passwords = {
        {.id = uuid(1), .name = "db", .username = "admin", .common = common("team", true, {"prod"})},
        {.id = uuid(2), .name = "db", .username = "ops", .common = common("other")},
        {.id = uuid(3),
         .name = "deploy",
         .username = "ci",
         .common = common("team/alpha", true, {"staging"})},
        {.id = uuid(4), .name = "top", .username = "me", .common = common(nullopt)},
    };
    list.apiKeys = {{.id = uuid(5), .name = "stripe", .website = "stripe.com", .common = common("team")}};
    list.certificates = {{.id = uuid(6), .name = "tls", .issuer = "ca", .common = common("certs")}};
    list.notes = {{.id = uuid(7), .title = "closed", .common = common("memo", false)}};
    list.sshKeys = {{.id = uuid(8),
                     .name = "github",
                     .comment = "me@host",
                     .fingerprint = "SHA256:x",
                     .common = common(nullopt)}};
    return list;
}

AgentJITPreflightReference ref(std::string type, std::string query,
                               std::optional<std::string> folder = nullopt) {
    // Tells only that a folder was given, not what it says: "/" counts as scoped and is left to
    // the resolver to read as the top level.
    const bool scoped = folder.has_value();
    return {std::move(type), std::move(query), std::move(folder), scoped};
}

// The command decides which types are accepted: an ssh reference resolves under list but is an
// invalid request under exec.
AgentJITPreflightPayload payload(std::vector<AgentJITPreflightReference> references,
                                 std::string command = "exec") {
    AgentJITPreflightPayload value;
    value.requestedCommand = std::move(command);
    value.references = std::move(references);
    return value;
}

AgentJITGrantItemReference item(std::string type, int n, std::string name,
                                std::optional<std::string> folder) {
    // The ID is expected in upper case, however the query spelled it.
    return {std::move(type), uuid(n).uppercaseString(), std::move(name), std::move(folder)};
}

// Blanks around a name count, so " deploy" finds nothing, yet a query of blanks alone asks for the
// whole type. An item closed to the command line gives policyDenied when named; when a whole type
// in a folder holds nothing else, as in memo, the answer is notFound.
TEST(AgentJITPreflightResolverTests, FailuresSayExactlyWhatWentWrong) {
    const struct {
        const char* name;
        AgentJITPreflightReference reference;
        std::string command;
        Code code;
        // Compared in full, since the wording follows rules: a missing cert is reported as
        // "certificate", but an empty whole type repeats the word that was asked.
        std::string message;
    } cases[] = {
        {"missing item", ref("password", "nothing"), "exec", Code::notFound, "No matching password found"},
        {"a shared name names its folders", ref("password", "db"), "exec", Code::notFound,
         "2 passwords are named 'db' (in team, other): name the folder of the one you mean, as in "
         "password:db --folder <folder>, or its ID."},
        {"missing API key", ref("api-key", "nothing"), "exec", Code::notFound, "No matching API key found"},
        {"missing certificate", ref("cert", "nothing"), "exec", Code::notFound,
         "No matching certificate found"},
        {"missing SSH key", ref("ssh", "nothing"), "list", Code::notFound, "No matching SSH key found"},
        {"leading blank", ref("password", " deploy"), "exec", Code::notFound, "No matching password found"},
        {"not CLI-enabled", ref("note", "closed"), "exec", Code::policyDenied,
         "CLI access is disabled for 'closed'"},
        {"wrong type", ref("apikey", "stripe"), "exec", Code::invalidRequest,
         "Unsupported JIT preflight reference type 'apikey'"},
        {"ssh outside a list", ref("ssh", ""), "exec", Code::invalidRequest,
         "Unsupported JIT preflight reference type 'ssh'"},
        {"empty folder", ref("note", "", "memo"), "exec", Code::notFound,
         "No CLI-enabled note items found for the requested JIT scope"},
        {"empty folder names the type as asked", ref("cert", "  ", "team"), "exec", Code::notFound,
         "No CLI-enabled cert items found for the requested JIT scope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The reference to top resolves by itself, so each case also shows that one bad
            // reference fails the whole payload.
            AgentJITPreflightResolver::resolve(payload({ref("password", "top"), c.reference}, c.command),
                                               vault());
            ADD_FAILURE() << "resolved";
        } catch (const AgentJITPreflightFailure& failure) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.message, c.message);
        }
    }
}

// In the folding case, deploy lies in team/alpha, and "ADMIN" finds db by its username, with "
// team / " read as team. Since team covers team/alpha, both land in one group for team, db first
// although deploy was asked for first, and prod and staging are joined in the same order. The top
// level does not absorb folders this way: root, certs and team remain three groups.
TEST(AgentJITPreflightResolverTests, GroupsItemsByTheScopeAGrantWouldCover) {
    const auto deploy = item("password", 3, "deploy", "team/alpha");
    const auto db = item("password", 1, "db", "team");
    const auto top = item("password", 4, "top", nullopt);
    const struct {
        const char* name;
        std::vector<AgentJITPreflightReference> references;
        std::string command;
        // References do not map one to one to resolutions: top asked for by name and by ID gives
        // one group with one item. A lone slash gives just top, not the three passwords that lie
        // in folders.
        std::vector<AgentJITScopeResolution> expected;
    } cases[] = {
        {"no references", {}, "exec", {}},
        {"identifier in any case beats a name",
         {ref("password", "8f0c1a52-6B3E-4d7a-9c21-5e4b3a2d1f03")},
         "exec",
         {AgentJITScopeResolution::make(AgentJITFolderScope::folder("team/alpha"), {deploy}, {"staging"})}},
        {"folder scope picks one of a shared name",
         {ref("password", "db", "team")},
         "exec",
         {AgentJITScopeResolution::make(AgentJITFolderScope::folder("team"), {db}, {"prod"})}},
        {"a descendant is folded into its ancestor, ancestor's item first",
         {ref("password", "deploy"), ref("password", "ADMIN", " team / ")},
         "exec",
         {AgentJITScopeResolution::make(AgentJITFolderScope::folder("team"), {db, deploy},
                                        {"prod", "staging"})}},
        {"the same item twice is listed once",
         {ref("password", "top"), ref("password", uuid(4).uppercaseString())},
         "exec",
         {AgentJITScopeResolution::make(AgentJITFolderScope::root(), {top}, {})}},
        {"a lone slash means the top level",
         {ref("password", "", "/")},
         "exec",
         {AgentJITScopeResolution::make(AgentJITFolderScope::root(), {top}, {})}},
        {"whole type without a folder: one resolution per folder in label order",
         {ref("api-key", ""), ref("password", "top"), ref("certificate", "tls")},
         "exec",
         {AgentJITScopeResolution::make(AgentJITFolderScope::root(), {top}, {}),
          AgentJITScopeResolution::make(AgentJITFolderScope::folder("certs"),
                                        {item("certificate", 6, "tls", "certs")}, {}),
          AgentJITScopeResolution::make(AgentJITFolderScope::folder("team"),
                                        {item("api-key", 5, "stripe", "team")}, {})}},
        {"ssh keys in a list carry no environments",
         {ref("ssh", "SHA256:X")},
         "list",
         {AgentJITScopeResolution::make(AgentJITFolderScope::root(), {item("ssh", 8, "github", nullopt)},
                                        {})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentJITPreflightResolver::resolve(payload(c.references, c.command), vault()), c.expected);
    }
}

// A folder scope reaches into subfolders, but an item directly in the folder wins over those
// further down. With db in team and in team/old, the scope team picks number 1 without calling the
// name ambiguous.
TEST(AgentJITPreflightResolverTests, OfASharedNameInAFolderScopeTheOneRightInTheFolderIsMeant) {
    auto list = vault();
    list.passwords.push_back({.id = uuid(9), .name = "db", .username = "old", .common = common("team/old")});
    EXPECT_EQ(AgentJITPreflightResolver::resolve(payload({ref("password", "db", "team")}), list),
              (std::vector{AgentJITScopeResolution::make(AgentJITFolderScope::folder("team"),
                                                         {item("password", 1, "db", "team")}, {"prod"})}));
    list.passwords.push_back({.id = uuid(10), .name = "db", .username = "new", .common = common("team/new")});
    try {
        // Folders match by whole path segments: team/o begins the text team/old but is no ancestor
        // of it, so nothing is found.
        AgentJITPreflightResolver::resolve(payload({ref("password", "db", "team/o")}), list);
        ADD_FAILURE() << "resolved";
    } catch (const AgentJITPreflightFailure& failure) {
        EXPECT_EQ(failure.message, "No matching password found");
    }
    try {
        // With the db in team gone, team/old and team/new each hold one and neither wins. The
        // message lists these two in vault order, not sorted, and leaves out the db in other,
        // which is outside the scope.
        list.passwords.erase(list.passwords.begin());
        AgentJITPreflightResolver::resolve(payload({ref("password", "db", "team")}), list);
        ADD_FAILURE() << "resolved";
    } catch (const AgentJITPreflightFailure& failure) {
        EXPECT_EQ(failure.message,
                  "2 passwords are named 'db' (in team/old, team/new): name the folder of the "
                  "one you mean, as in password:db --folder <folder>, or its ID.");
    }
}

// Matching ignores case, but the result keeps the stored spelling: KELVIN and the name starting
// with U+212A both become kelvin, and the expected item still carries the Kelvin sign.
TEST(AgentJITPreflightResolverTests, NamesBeyondASCIIMatchInTheirUnicodeLowerCase) {
    auto list = vault();
    list.passwords.push_back({.id = uuid(10), .name = "Ärzte", .username = "praxis", .common = common("eu")});
    // The Kelvin sign's lower case is the ASCII letter k.
    list.apiKeys.push_back({.id = uuid(11), .name = "\u212Aelvin", .common = common("lab")});
    // Its name has nothing in common with the query k.EXAMPLE, so it can be found there by its
    // website alone.
    list.apiKeys.push_back(
        {.id = uuid(12), .name = "weather", .website = "\u212A.example", .common = common("lab")});
    const auto doctors = AgentJITScopeResolution::make(AgentJITFolderScope::folder("eu"),
                                                       {item("password", 10, "Ärzte", "eu")}, {});
    const auto kelvin = AgentJITScopeResolution::make(AgentJITFolderScope::folder("lab"),
                                                      {item("api-key", 11, "\u212Aelvin", "lab")}, {});
    const auto weather = AgentJITScopeResolution::make(AgentJITFolderScope::folder("lab"),
                                                       {item("api-key", 12, "weather", "lab")}, {});
    const struct {
        const char* name;
        AgentJITPreflightReference reference;
        AgentJITScopeResolution expected;
    } cases[] = {
        {"letters with diacritics in another case", ref("password", "äRZTE"), doctors},
        {"an ASCII query finds a name with the Kelvin sign", ref("api-key", "KELVIN"), kelvin},
        {"the Kelvin sign in a query finds it too", ref("api-key", "\u212AELVIN"), kelvin},
        {"a website with the Kelvin sign", ref("api-key", "k.EXAMPLE"), weather},
        {"an identifier in lower case",
         ref("api-key", platform::text::lowercased(uuid(11).uppercaseString())), kelvin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentJITPreflightResolver::resolve(payload({c.reference}), list), std::vector{c.expected});
    }
}

// A closed item is left out silently when a whole type is asked for, though naming it is refused.
// The memo folder now holds one of each, and the scope resolves to the open note.
TEST(AgentJITPreflightResolverTests, WholeTypeSkipsItemsClosedToTheCommandLine) {
    auto list = vault();
    list.notes.push_back({.id = uuid(9), .title = "open", .common = common("memo")});
    EXPECT_EQ(AgentJITPreflightResolver::resolve(payload({ref("note", "", "memo")}), list),
              (std::vector{AgentJITScopeResolution::make(AgentJITFolderScope::folder("memo"),
                                                         {item("note", 9, "open", "memo")}, {})}));
}

TEST(AgentJITPreflightResolverTests, RootSortsAfterAnEarlierLabelButBeforeAFolderNamedRoot) {
    // Given in the reverse of the expected order, so returning the input unsorted would fail.
    // Having no items does not drop a group, and the top level and a folder called Root stay
    // separate scopes.
    const std::vector groups{
        AgentJITScopeResolution::make(AgentJITFolderScope::folder("Root"), {}, {}),
        AgentJITScopeResolution::make(AgentJITFolderScope::root(), {}, {}),
        AgentJITScopeResolution::make(AgentJITFolderScope::folder("Archive"), {}, {}),
    };
    const auto sorted = AgentJITPreflightResolver::consolidate(groups);
    // Stops the test on a wrong size, because indexing past the end would be undefined.
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].scope, AgentJITFolderScope::folder("Archive"));
    EXPECT_EQ(sorted[1].scope, AgentJITFolderScope::root());
    EXPECT_EQ(sorted[2].scope, AgentJITFolderScope::folder("Root"));
}

} // namespace
} // namespace quorvel::agent_jit_preflight_resolver_tests
