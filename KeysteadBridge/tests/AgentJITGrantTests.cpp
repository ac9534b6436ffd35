/*
 * Tests grants from the small text and path checks up to whole authorization decisions: how text
 * is trimmed and cut, what a scope covers, when a grant is active and which callers it serves.
 * Tables of inputs and expected results run through loops that name the failing case. The JSON
 * tests fix the written form, then edit the keys of a good grant to see what still decodes. One
 * fixture builds real repositories in a temporary folder and so needs git on the machine. The last
 * test covers the values derived for showing an approval.
 */
#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"

#include "KeysteadData/Keychain/KeychainAccessGroups.hpp"

#include "TestSupport/Authority/AgentJITTestSupport.hpp"
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::nullopt;
using testing::date;
using Capability = AgentJITCapability;
using Status = AgentJITGrantStatus;

const platform::Date grantTime = date("2026-03-01T09:30:00Z");
// The two ids differ in their last digit alone, so a comparison that stopped early would take one
// item for the other.
const auto itemA = *platform::Uuid::parse("8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F00");
const auto itemB = *platform::Uuid::parse("8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F01");

AgentJITCallerFingerprint caller(std::string name = "quorvel") {
    return testing::agentCaller(std::move(name));
}

// The tests lean on what the support helper fills in: the grant ends one hour after grantTime,
// allows exec but not list, and belongs to caller() with its default name.
AgentJITGrant grantOver(AgentJITResourceScope scope) {
    return testing::agentGrant(platform::Uuid::random(), std::move(scope), grantTime);
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The message of the JsonError `read` throws.
template <class Read>
std::string decodingError(Read&& read) {
    try {
        read();
    } catch (const JsonError& error) {
        // Other exception types are not caught here, so they leave the helper and fail the test
        // instead of passing for a decoding error.
        return error.reason();
    }
    // A visible marker rather than an empty text, so that a read which wrongly succeeds shows up
    // plainly in the failed comparison.
    return "<no error>";
}

TEST(AgentJITGrantTests, TextChecks) {
    const std::string flag = "\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA"; // one character, two scalars
    // Besides the tab and 0x7F, invisible format characters count as control characters: the zero
    // width joiner and the soft hyphen. The flag passes although it is built from two scalars,
    // because neither of them is a format character.
    const struct {
        std::string text;
        bool control;
    } controlCases[] = {
        {"", false},          {"plain", false}, {"tab\there", true}, {"a\u200Db", true},
        {"\u00ADsoft", true}, {flag, false},    {"\x7F", true},
    };
    for (const auto& c : controlCases) {
        EXPECT_EQ(containsControlCharacters(c.text), c.control) << c.text;
    }

    // Text is trimmed, blank text becomes no value, and the rest is cut at 256 characters as a
    // reader counts them, not at bytes or scalars. 300 flags of eight bytes each come back as 256
    // whole flags, 2048 bytes. The man and woman held together by a joiner count as one, so 257
    // pairs lose exactly one pair.
    const struct {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    } sanitizeCases[] = {
        {nullopt, nullopt},
        {" \n ", nullopt},
        {"  npx server [argv-sha256:ab]\n", "npx server [argv-sha256:ab]"},
        {"a\u200Db", "a\u200Db"}, // no control check here
        {repeated("x", 300), repeated("x", 256)},
        {repeated(flag, 300), repeated(flag, 256)},
        {repeated("\U0001F468\u200D\U0001F469", 257), repeated("\U0001F468\u200D\U0001F469", 256)},
    };
    for (const auto& c : sanitizeCases) {
        EXPECT_EQ(sanitizedAgentJITText(c.input), c.expected) << c.input.value_or("<none>");
    }

    // Case and outer spaces fall away, then known aliases are mapped: "APIKey" gives api-key, and
    // both "sshkey" and "SSH-Key" give ssh. A name without an alias, such as otp, stays as it is.
    const std::pair<std::string, std::string> typeCases[] = {
        {"APIKey", "api-key"},   {" api-key ", "api-key"},
        {"Cert", "certificate"}, {"certificate", "certificate"},
        {"SSH", "ssh"},          {"sshkey", "ssh"},
        {"SSH-Key", "ssh"},      {" Note ", "note"},
        {"otp", "otp"},
    };
    for (const auto& [input, expected] : typeCases) {
        EXPECT_EQ(normalizedAgentJITItemType(input), expected) << input;
    }
}

TEST(AgentJITGrantTests, FolderContainment) {
    // Containment goes by whole path segments, with the spaces around them and empty segments
    // dropped. " team / alpha /" is therefore below team, while teammate merely begins with the
    // same letters and is outside. Case counts. A missing scope stands for the top level and takes
    // an empty or missing path, but a scope given as blank text does not do the same.
    const struct {
        std::optional<std::string> path;
        std::optional<std::string> scope;
        bool within;
    } withinCases[] = {
        {"team/alpha", "team", true}, {"team", "team", true},  {" team / alpha /", "team", true},
        {"teammate", "team", false},  {"", nullopt, true},     {nullopt, nullopt, true},
        {"team", nullopt, false},     {nullopt, "", false},    {"team", " / ", false},
        {"", "team", false},          {"Team", "team", false},
    };
    for (const auto& c : withinCases) {
        EXPECT_EQ(isFolderPathWithin(c.path, c.scope), c.within)
            << c.path.value_or("<none>") << " in " << c.scope.value_or("<none>");
    }

    // Here a missing path and an empty one differ, although containment in a missing scope accepts
    // both. Once a path is present it is normalized first, so "" equals "/" and "team/" equals "
    // team".
    const struct {
        std::optional<std::string> a;
        std::optional<std::string> b;
        bool same;
    } sameCases[] = {
        {nullopt, "", false},     {nullopt, nullopt, true}, {"", "/", true},
        {"team/", " team", true}, {"team", "Team", false},
    };
    for (const auto& c : sameCases) {
        EXPECT_EQ(isSameFolderPath(c.a, c.b), c.same)
            << c.a.value_or("<none>") << " ~ " << c.b.value_or("<none>");
    }

    EXPECT_EQ(AgentJITFolderScope::folder("team/ alpha/"), AgentJITFolderScope::folder("team/alpha"));
    // A folder built from blank text does not turn into root. It stays a value of its own with an
    // empty display path, and it is fromPath that maps blank text to root.
    EXPECT_NE(AgentJITFolderScope::folder(""), AgentJITFolderScope::root());
    EXPECT_EQ(AgentJITFolderScope::fromPath(" / "), AgentJITFolderScope::root());
    EXPECT_EQ(AgentJITFolderScope::root().displayPath(), "Root");
    EXPECT_EQ(AgentJITFolderScope::folder(" / ").displayPath(), "");

    const AgentJITResourceScope root{AgentJITFolderScope::root()};
    const AgentJITResourceScope team{AgentJITFolderScope::folder("team")};
    const AgentJITResourceScope named{AgentJITResourceScope::Items{{"password", itemA}}};
    // An item scope without items is a valid value that allows nothing; it must not be taken for a
    // scope without limits.
    const AgentJITResourceScope none{AgentJITResourceScope::Items{}};
    // The capital letter is deliberate: the scope lists "password", so the listed case below
    // passes only if kinds are compared without regard to case.
    const AgentJITItemIdentity a("Password", itemA);
    const AgentJITItemIdentity b("password", itemB);
    // Root means the top level itself and not the tree below it, so an item in team is outside,
    // whereas a named folder reaches down to team/alpha. An item scope ignores the folder, which
    // is why "anywhere" passes, but it needs an identity to look up.
    const struct {
        const char* name;
        const AgentJITResourceScope& scope;
        std::optional<AgentJITItemIdentity> item;
        std::optional<std::string> folder;
        bool contains;
    } containsCases[] = {
        {"root, top level", root, a, nullopt, true},
        {"root, blank folder", root, a, " / ", true},
        {"root, sub-folder", root, a, "team", false},
        {"folder, below", team, a, "team/alpha", true},
        {"folder, sibling", team, a, "teammate", false},
        {"items, listed", named, a, "anywhere", true},
        {"items, not listed", named, b, nullopt, false},
        {"items, no identity", named, nullopt, nullopt, false},
        {"items, empty set", none, a, nullopt, false},
    };
    for (const auto& c : containsCases) {
        EXPECT_EQ(c.scope.contains(c.item, c.folder), c.contains) << c.name;
    }
    // An empty request is not covered by an item scope, even one that lists items; otherwise a
    // request that names nothing would pass because nothing in it fails.
    EXPECT_FALSE(none.covers({}, nullopt));
    EXPECT_FALSE(named.covers({}, nullopt));
    EXPECT_TRUE(named.covers({a}, nullopt));
    // One unlisted item fails the whole request: itemA is in the scope, itemB is not.
    EXPECT_FALSE(named.covers({a, b}, nullopt));
    // A folder scope judges by the folder given and not by the item, so itemB passes in team and
    // itemA fails without a folder.
    EXPECT_TRUE(team.covers({b}, "team"));
    EXPECT_FALSE(team.covers({a}, nullopt));
}

TEST(AgentJITGrantTests, ScopeJson) {
    // The path is normalized before it is written, so spellings of the same folder give the same
    // JSON.
    EXPECT_EQ(AgentJITFolderScope::folder("team / alpha/").toJson(),
              Json::parse(R"({"kind":"folder","path":"team/alpha"})"));
    // Writing and reading refuse a folder path without segments with the same message, so such a
    // scope can neither leave nor enter through JSON.
    EXPECT_EQ(decodingError([] { (void)AgentJITFolderScope::folder(" / / ").toJson(); }),
              "Folder path is empty.");
    EXPECT_EQ(decodingError([] {
                  (void)AgentJITFolderScope::fromJson(Json::parse(R"({"kind":"folder","path":" / "})"));
              }),
              "Folder path is empty.");
    // The kind decides what is read: a path beside "root" is ignored, while "folder" needs one.
    // The kind is matched with its exact case.
    EXPECT_EQ(AgentJITFolderScope::fromJson(Json::parse(R"({"kind":"root","path":"x"})")),
              AgentJITFolderScope::root());
    EXPECT_THROW(AgentJITFolderScope::fromJson(Json::parse(R"({"kind":"Folder","path":"x"})")), JsonError);
    EXPECT_THROW(AgentJITFolderScope::fromJson(Json::parse(R"({"kind":"folder"})")), JsonError);

    const AgentJITResourceScope named{AgentJITResourceScope::Items{{"api-key", itemA}}};
    // The one outer key names the kind of scope, and its "_0" member holds the value.
    EXPECT_EQ(
        named.toJson(),
        Json::parse(R"({"items":{"_0":[{"type":"api-key","id":"8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F00"}]}})"));
    EXPECT_EQ(AgentJITResourceScope::fromJson(named.toJson()), named);
    const AgentJITResourceScope folder{AgentJITFolderScope::folder("team")};
    EXPECT_EQ(folder.toJson(), Json::parse(R"({"folder":{"_0":{"kind":"folder","path":"team"}}})"));
    // Either half would decode on its own. Together they leave open which scope is meant, so
    // decoding fails instead of choosing the wider or the narrower one.
    EXPECT_EQ(decodingError([&] {
                  Json both = named.toJson();
                  both["folder"] = folder.toJson()["folder"];
                  (void)AgentJITResourceScope::fromJson(both);
              }),
              "Invalid number of keys found, expected one.");
    // A decoded identity keeps its kind name as written.
    const auto decoded = AgentJITResourceScope::fromJson(
        Json::parse(R"({"items":{"_0":[{"type":"APIKey","id":"8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F00"}]}})"));
    EXPECT_EQ(decoded.items()->begin()->type, "APIKey");
}

TEST(AgentJITGrantTests, GrantJsonRoundTripsAndMigratesOldShapes) {
    AgentJITCallerFingerprint fingerprint = caller();
    fingerprint.sessionScope = "tty:/dev/pts/3:sid:4100";
    // No resource scope is passed here, so make derives it. The one requested item has a valid
    // UUID, and the scope becomes that single item rather than the folder "team" given beside it.
    auto grant = AgentJITGrant::make(
        {.id = itemA,
         .agentName = "Claude",
         .callerFingerprint = fingerprint,
         .folderScope = AgentJITFolderScope::folder("team"),
         .capabilities = {Capability::list, Capability::exec},
         .createdAt = grantTime + 250ms,
         .expiresAt = grantTime + 1h,
         .lastUsedAt = grantTime + 10s,
         .requestedItems = {{"password", itemB.uppercaseString(), "db", "team"}},
         .agentRuntimeContext = AgentRuntimeContext("claude-code", "s-1", nullopt, nullopt, nullopt, nullopt),
         .approvedBy = "mac-panel",
         .environmentScope = EnvironmentAccessScope::named("prod"),
         .mcpUpstreamCommand = "  npx server  "});
    EXPECT_EQ(grant.mcpUpstreamCommand, "npx server");
    EXPECT_EQ(grant.resourceScope,
              (AgentJITResourceScope{AgentJITResourceScope::Items{{"password", itemB}}}));
    const Json written = grant.toJson();
    // The 250 ms of createdAt are dropped in writing, which matters for the comparison below.
    EXPECT_EQ(written["createdAt"], "2026-03-01T09:30:00Z");
    // The capabilities went in as list, exec and come out sorted, so the order of a request does
    // not show in the JSON.
    EXPECT_EQ(written["capabilities"], Json::parse(R"(["exec","list"])"));
    EXPECT_FALSE(written.contains("revokedAt"));
    const auto read = AgentJITGrant::fromJson(written);
    EXPECT_EQ(read.createdAt, grantTime);
    // Reading cannot bring back the dropped 250 ms, so the original is set to the whole second
    // before the two grants are compared field by field.
    grant.createdAt = grantTime;
    EXPECT_EQ(read, grant);

    // A minimal grant writes its empty list and its derived scope.
    const auto minimal = grantOver({AgentJITFolderScope::root()});
    EXPECT_EQ(minimal.toJson()["requestedItems"], Json::array());
    // Optional values that are not set leave no key at all, rather than a null.
    for (const char* key :
         {"revokedAt", "lastUsedAt", "agentRuntimeContext", "environmentScope", "mcpUpstreamCommand"}) {
        EXPECT_FALSE(minimal.toJson().contains(key)) << key;
    }

    // Each case edits a fresh copy of the written grant, whose folder scope is team. When
    // resourceScope is missing, the scope is worked out from requestedItems, and from the folder
    // scope if that list is missing too. Unknown keys are ignored, but an unknown capability or a
    // missing required key fails the decoding.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        std::optional<AgentJITResourceScope> scope; // none: decoding fails
    } cases[] = {
        {"no scope, no items",
         [](Json& j) {
             j.erase("resourceScope");
             j.erase("requestedItems");
         },
         AgentJITResourceScope{AgentJITFolderScope::folder("team")}},
        {"no scope, one item without a UUID",
         [](Json& j) {
             // The item without a UUID is left out of the scope and does not fail the grant. The
             // other stays, and its kind "Api-Key " counts as api-key.
             j.erase("resourceScope");
             j["requestedItems"] =
                 Json::parse(R"([{"type":"Api-Key ","id":"8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F00","name":"a"},
                                                   {"type":"note","id":"not-a-uuid","name":"b"}])");
         },
         AgentJITResourceScope{AgentJITResourceScope::Items{{"api-key", itemA}}}},
        {"no scope, no item with a UUID",
         [](Json& j) {
             // Items were asked for, but none can be identified. The result is an empty item
             // scope, which covers nothing; falling back to the folder here would widen the grant
             // to everything in team.
             j.erase("resourceScope");
             j["requestedItems"] = Json::parse(R"([{"type":"note","id":"x","name":"b"}])");
         },
         AgentJITResourceScope{AgentJITResourceScope::Items{}}},
        {"unknown keys", [](Json& j) { j["future"] = 1; },
         AgentJITResourceScope{AgentJITResourceScope::Items{{"password", itemB}}}},
        {"unknown capability", [](Json& j) { j["capabilities"] = Json::parse(R"(["Exec"])"); }, nullopt},
        {"no approver", [](Json& j) { j.erase("approvedBy"); }, nullopt},
        {"no fingerprint", [](Json& j) { j.erase("callerFingerprint"); }, nullopt},
        {"fingerprint without process", [](Json& j) { j["callerFingerprint"].erase("processName"); },
         nullopt},
        {"numeric agent name", [](Json& j) { j["agentName"] = 3; }, nullopt},
        {"fractional date", [](Json& j) { j["expiresAt"] = "2026-03-01T10:30:00.5Z"; }, nullopt},
    };
    for (const auto& c : cases) {
        Json changed = written;
        c.change(changed);
        if (c.scope) {
            EXPECT_EQ(AgentJITGrant::fromJson(changed).resourceScope, *c.scope) << c.name;
        } else {
            EXPECT_THROW(AgentJITGrant::fromJson(changed), JsonError) << c.name;
        }
    }
}

// When access ends is kept to the instant beside the date texts, which keep
// their whole seconds for every reader; the other dates stay whole seconds.
TEST(AgentJITGrantTests, TheEndOfAccessReadsBackToTheInstant) {
    auto grant = grantOver({AgentJITFolderScope::root()});
    grant.createdAt = grantTime + 250ms;
    grant.expiresAt = grantTime + 1h + 700ms;
    // One nanosecond proves the full precision: a writer that kept milliseconds would lose it.
    grant.revokedAt = grantTime + 2s + 1ns;
    const Json written = grant.toJson();
    // The text is cut down, not rounded, and the rest goes into its own key: 10:30:00.7 becomes
    // 10:30:00 and 700,000,000 nanoseconds. Rounding would give 10:30:01, and adding the rest to
    // that would end access a second late.
    EXPECT_EQ(written["expiresAt"], "2026-03-01T10:30:00Z");
    EXPECT_EQ(written["expiresAtNanoseconds"], 700'000'000);
    EXPECT_EQ(written["revokedAt"], "2026-03-01T09:30:02Z");
    EXPECT_EQ(written["revokedAtNanoseconds"], 1);
    EXPECT_FALSE(written.contains("createdAtNanoseconds"));
    const auto read = AgentJITGrant::fromJson(written);
    EXPECT_EQ(read.expiresAt, grant.expiresAt);
    EXPECT_EQ(read.revokedAt, grant.revokedAt);
    EXPECT_EQ(read.createdAt, grantTime);

    // An end on a whole second writes nothing beside it.
    grant.revokedAt = grantTime;
    grant.expiresAt = grantTime + 1h;
    EXPECT_FALSE(grant.toJson().contains("revokedAtNanoseconds"));
    EXPECT_FALSE(grant.toJson().contains("expiresAtNanoseconds"));

    // The value beside the date must be a number from 0 to 999,999,999 and is added to the second
    // in the text. 1,000,000,000 is refused and not carried into the next second. In the case
    // named "none" nothing is changed, so the 700 ms written above come back.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        std::optional<platform::Date> expiresAt; // none: decoding fails
    } cases[] = {
        {"none", [](Json&) {}, grantTime + 1h + 700ms},
        {"zero", [](Json& j) { j["expiresAtNanoseconds"] = 0; }, grantTime + 1h},
        {"the last of a second", [](Json& j) { j["expiresAtNanoseconds"] = 999'999'999; },
         grantTime + 1h + 999'999'999ns},
        {"a whole second", [](Json& j) { j["expiresAtNanoseconds"] = 1'000'000'000; }, nullopt},
        {"negative", [](Json& j) { j["expiresAtNanoseconds"] = -1; }, nullopt},
        {"text", [](Json& j) { j["expiresAtNanoseconds"] = "700"; }, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json changed = written;
        c.change(changed);
        if (c.expiresAt) {
            EXPECT_EQ(AgentJITGrant::fromJson(changed).expiresAt, *c.expiresAt);
        } else {
            EXPECT_THROW(AgentJITGrant::fromJson(changed), JsonError);
        }
    }
    // Nothing beside a revocation that is not there.
    Json unrevoked = written;
    // revokedAtNanoseconds is still in the JSON after this. On its own it must not make the grant
    // look revoked, nor fail the decoding.
    unrevoked.erase("revokedAt");
    EXPECT_EQ(AgentJITGrant::fromJson(unrevoked).revokedAt, nullopt);
}

TEST(AgentJITGrantTests, StatusRenewalAndRevocation) {
    const auto grant = grantOver({AgentJITFolderScope::root()});
    // The end is exclusive: one second before grantTime + 1h the grant is active, and at that very
    // instant it is expired. Revocation is looked at before expiry, so a grant that is both
    // revoked and past its end reports revoked.
    const struct {
        const char* name;
        platform::Date at;
        std::optional<platform::Date> revokedAt;
        Status status;
    } cases[] = {
        {"before expiry", grantTime + 1h - 1s, nullopt, Status::active},
        {"at expiry", grantTime + 1h, nullopt, Status::expired},
        {"revoked before expiry", grantTime, grantTime - 1min, Status::revoked},
        {"revoked after expiry", grantTime + 2h, grantTime - 1min, Status::revoked},
    };
    for (const auto& c : cases) {
        auto copy = grant;
        copy.revokedAt = c.revokedAt;
        EXPECT_EQ(copy.status(c.at), c.status) << c.name;
    }
    EXPECT_EQ(rawValue(Status::expired), "expired");

    // The time given is the new end and not an extension. Two hours in, the original would have
    // expired, but the renewed grant runs until three hours and keeps its id.
    const auto renewed = grant.renewed(grantTime + 3h);
    EXPECT_EQ(renewed.id, grant.id);
    EXPECT_EQ(renewed.status(grantTime + 2h), Status::active);
    const auto revoked = grant.revoked(grantTime);
    // The first revocation stands: revoking again a minute later does not move the date.
    EXPECT_EQ(revoked.revoked(grantTime + 1min).revokedAt, grantTime);
    // Renewing a revoked grant gives it back unchanged, so renewal cannot undo a revocation.
    EXPECT_EQ(revoked.renewed(grantTime + 3h), revoked);
}

TEST(AgentJITGrantTests, AuthorizationRuntimeContextAndUpstreamCommand) {
    auto grant = grantOver({AgentJITFolderScope::folder("team")});
    grant.environmentScope = EnvironmentAccessScope::defaultOnly();
    const AgentJITItemIdentity item("password", itemA);
    // This call passes, and the failing calls below each change one argument of it: the
    // capability, the folder, the environment, the caller or the time. A failure thus points at
    // the one check that let the call through.
    EXPECT_TRUE(grant.authorizes(Capability::exec, item, "team", {}, caller(), grantTime));
    // Under the default-only scope an empty environment list and "All" both pass, while "prod"
    // does not.
    EXPECT_TRUE(grant.authorizes(Capability::exec, item, "team", {"All"}, caller(), grantTime));
    EXPECT_FALSE(grant.authorizes(Capability::list, item, "team", {}, caller(), grantTime));
    EXPECT_FALSE(grant.authorizes(Capability::exec, item, "other", {}, caller(), grantTime));
    EXPECT_FALSE(grant.authorizes(Capability::exec, item, "team", {"prod"}, caller(), grantTime));
    EXPECT_FALSE(grant.authorizes(Capability::exec, item, "team", {}, caller("Quorvel"), grantTime));
    EXPECT_FALSE(grant.authorizes(Capability::exec, item, "team", {}, caller(), grantTime + 1h));
    // Environment names match without regard to case or outer spaces, unlike process names, where
    // "Quorvel" failed against "quorvel" above.
    grant.environmentScope = EnvironmentAccessScope::named(" Prod ");
    EXPECT_TRUE(grant.authorizes(Capability::exec, item, "team", {"prod"}, caller(), grantTime));

    const auto context = [](std::optional<std::string> type, std::optional<std::string> session) {
        return AgentRuntimeContext("codex", std::move(session), nullopt, nullopt, std::move(type), nullopt);
    };
    const auto proxy = [&](std::optional<std::string> session) {
        return context("quorvel-mcp", std::move(session));
    };
    auto proxyGrant = grant;
    // The session is 132 characters long, of which the first 128 count. A request with the same
    // 128 and another ending therefore matches, as the table shows.
    proxyGrant.agentRuntimeContext = proxy(repeated("s", 128) + "tail");
    // A grant made for a "quorvel-mcp" context is bound to its session and needs a context in the
    // request. An ordinary grant accepts a request without a context or from another agent type,
    // but refuses one from the proxy. The two kinds therefore do not stand in for each other.
    const struct {
        const char* name;
        const AgentJITGrant& grant;
        std::optional<AgentRuntimeContext> request;
        bool matches;
    } cases[] = {
        {"ordinary, no context", grant, nullopt, true},
        {"ordinary, other agent", grant, context("general-purpose", "s"), true},
        {"ordinary, proxy request", grant, proxy("s"), false},
        {"proxy, no context", proxyGrant, nullopt, false},
        {"proxy, same first 128", proxyGrant, proxy(repeated("s", 128) + "other"), true},
        {"proxy, other session", proxyGrant, proxy("s"), false},
        {"proxy, blank session", proxyGrant, proxy("  "), false},
        {"proxy, control in session", proxyGrant, proxy("a\tb"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.grant.matchesRuntimeContext(c.request), c.matches) << c.name;
    }

    // The command in the request is trimmed before the comparison, so blank text counts as no
    // command and fails like a missing one.
    grant.mcpUpstreamCommand = "npx server";
    EXPECT_TRUE(grant.matchesMCPUpstreamCommand("  npx server  "));
    EXPECT_FALSE(grant.matchesMCPUpstreamCommand("npx other"));
    EXPECT_FALSE(grant.matchesMCPUpstreamCommand("   "));
    EXPECT_FALSE(grant.matchesMCPUpstreamCommand(nullopt));
    // A grant without a stored command matches no command; the missing value does not work as a
    // wildcard.
    grant.mcpUpstreamCommand.reset();
    EXPECT_FALSE(grant.matchesMCPUpstreamCommand("npx server"));
}

TEST(AgentJITGrantTests, FingerprintJsonMatchingAndDisplay) {
    // The process name is the one detail that is written here; details that are not set leave no
    // key.
    EXPECT_EQ(caller().toJson(), Json::parse(R"({"processName":"quorvel"})"));
    AgentJITCallerFingerprint full = caller();
    full.bundleIdentifier = "quorvel";
    full.parentProcessName = "claude";
    full.sessionScope = "agent:claude-code:pid:300";
    full.workingDirectory = "/work";
    EXPECT_EQ(AgentJITCallerFingerprint::fromJson(full.toJson()), full);

    // Matching is one-sided. A bundle or parent that the caller has and the grant does not mention
    // is no obstacle, but a detail the grant does name must be met: a parent "codex" in the grant
    // fails against "claude", and a directory in the grant fails against a caller without one.
    AgentJITCallerFingerprint grantSide = caller();
    grantSide.workingDirectory = "/work";
    auto anyBundle = full;
    anyBundle.sessionScope.reset();
    EXPECT_TRUE(grantSide.matches(anyBundle));
    EXPECT_FALSE(grantSide.matches(full)); // a session scope the grant lacks
    auto otherCase = anyBundle;
    otherCase.processName = "Quorvel";
    EXPECT_FALSE(grantSide.matches(otherCase));
    auto noDirectory = anyBundle;
    noDirectory.workingDirectory.reset();
    EXPECT_FALSE(grantSide.matches(noDirectory));
    auto parentKnown = grantSide;
    parentKnown.parentProcessName = "codex";
    EXPECT_FALSE(parentKnown.matches(anyBundle));

    // After approval a detail may be missing on either side, but the session
    // and the directory must stay exactly.
    auto seenAgain = full;
    seenAgain.bundleIdentifier.reset();
    EXPECT_TRUE(AgentJITCallerFingerprint::isConsistent(full, seenAgain));
    // Even a subfolder fails here, although matches can accept one inside the same repository.
    seenAgain.workingDirectory = "/work/sub";
    EXPECT_FALSE(AgentJITCallerFingerprint::isConsistent(full, seenAgain));
    // Starting again from the full fingerprint puts the directory right, so the missing session
    // scope is the one thing left that can fail.
    seenAgain = full;
    seenAgain.sessionScope.reset();
    EXPECT_FALSE(AgentJITCallerFingerprint::isConsistent(full, seenAgain));

    // A known bundle identifier comes before the process name and is matched without regard to
    // case, so "node" with the first bundle is shown as the editor. Without a bundle, known
    // process names are looked up. A name that is not known is split at "-" and "_" and its words
    // get capitals: "my_agent-tool" becomes "My Agent Tool".
    const struct {
        std::string process;
        std::optional<std::string> bundle;
        std::string display;
    } names[] = {
        {"node", "COM.MICROSOFT.VSCODE", "Visual Studio Code"},
        {"x", "com.todesktop.230313mzl4w4u92", "Cursor"},
        {"x", "com.exafunction.windsurf", "Devin Desktop"},
        {"x", "dev.zed.Zed", "Zed"},
        {"x", "com.anthropic.claudefordesktop", "Claude"},
        {"x", "com.google.antigravity", "Antigravity"},
        {"x", "com.openai.codex", "Codex"},
        {"agy.1", nullopt, "Antigravity CLI"},
        {"Antigravity Helper", nullopt, "Antigravity"},
        {"devin-cli", nullopt, "Devin Desktop"},
        {"my_agent-tool", nullopt, "My Agent Tool"},
        {"", nullopt, ""},
        // Linux editors, known by their executables.
        {"code", nullopt, "Visual Studio Code"},
        {"code-insiders", nullopt, "Visual Studio Code"},
        {"codium", nullopt, "VSCodium"},
        {"zed-editor", nullopt, "Zed"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(agentJITDisplayName(n.process, n.bundle), n.display) << n.process;
    }
    AgentJITCallerFingerprint viaHost = caller();
    viaHost.parentProcessName = "claude";
    viaHost.parentBundleIdentifier = "com.anthropic.claude";
    viaHost.hostProcessName = "Code";
    viaHost.hostBundleIdentifier = "com.microsoft.VSCode";
    // The shown name comes from the parent process and not from "quorvel", the process itself, and
    // the host follows after "via".
    EXPECT_EQ(viaHost.displayName(), "Claude via Visual Studio Code");
    // The host part depends on the process name: the host's bundle identifier is still set, yet
    // the "via" part disappears.
    viaHost.hostProcessName.reset();
    EXPECT_EQ(viaHost.displayName(), "Claude");
    // A host that shows the same name as the caller is left out, so this does not read "Cursor via
    // Cursor".
    AgentJITCallerFingerprint sameHost = caller("Cursor");
    sameHost.hostProcessName = "Cursor";
    EXPECT_EQ(sameHost.displayName(), "Cursor");
}

// A real repository with a linked worktree: a grant made in the checkout
// serves a caller in the other worktree, and in a folder of its own.
class FingerprintWorktreeTest : public ::testing::Test {
protected:
    // The order matters. A linked worktree needs a commit to check out, so an empty one is made
    // first, and git creates the linked folder itself, which is why lib comes after it. The other
    // folder becomes a separate repository with no tie to the first. A failed ASSERT in here skips
    // the test body, but TearDown still runs and removes the folder.
    void SetUp() override {
        fs::create_directories(checkout_ / "src");
        fs::create_directories(other_);
        ASSERT_EQ(git("-C " + checkout_.string() + " init -q"), 0);
        ASSERT_EQ(git("-C " + checkout_.string() + " commit -q --allow-empty -m first"), 0);
        ASSERT_EQ(git("-C " + checkout_.string() + " worktree add -q " + linked_.string()), 0);
        fs::create_directories(linked_ / "lib");
        ASSERT_EQ(git("-C " + other_.string() + " init -q"), 0);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Returns the status of std::system, which is 0 when git succeeds. Name, email and default
    // branch are passed on the command line so that the commit also works on a machine where git
    // has not been set up. The output is thrown away, so a failure shows up as a status alone.
    static int git(const std::string& arguments) {
        return std::system(("git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main " +
                            arguments + " >/dev/null 2>&1")
                               .c_str());
    }

    static AgentJITCallerFingerprint workingIn(const fs::path& directory) {
        AgentJITCallerFingerprint fingerprint = caller();
        fingerprint.workingDirectory = directory.string();
        return fingerprint;
    }

    // The three paths below are built from this one, and members are initialized in the order of
    // their declaration, so it must stay first. canonical resolves symbolic links in the temporary
    // directory, which keeps these paths the same as the real ones git records. The random part
    // keeps parallel runs apart.
    fs::path folder_ = fs::canonical(platform::paths::temporaryDirectory()) /
                       ("worktrees-" + platform::Uuid::random().uppercaseString());
    fs::path checkout_ = folder_ / "checkout";
    fs::path linked_ = folder_ / "linked";
    fs::path other_ = folder_ / "other";
};

TEST_F(FingerprintWorktreeTest, AGrantFollowsItsRepositoryIntoLinkedWorktrees) {
    const auto grant = workingIn(checkout_);
    EXPECT_TRUE(grant.matches(workingIn(checkout_)));
    EXPECT_TRUE(grant.matches(workingIn(checkout_ / "src")));
    EXPECT_TRUE(grant.matches(workingIn(linked_)));
    EXPECT_TRUE(grant.matches(workingIn(linked_ / "lib")));
    EXPECT_FALSE(grant.matches(workingIn(other_)));
    // The parent folder holds the checkout but belongs to no repository, so a grant does not reach
    // upwards from its directory.
    EXPECT_FALSE(grant.matches(workingIn(folder_)));
    // It works in the other direction as well: a grant made in the linked worktree serves a caller
    // in the main checkout.
    EXPECT_TRUE(workingIn(linked_).matches(workingIn(checkout_ / "src")));
    EXPECT_TRUE(WorkspaceAuthority::sharesGitRepository(linked_.string(), checkout_.string()));

    // A worktree whose git directory does not name it back is not believed.
    std::ofstream(linked_ / ".git") << "gitdir: " << (other_ / ".git").string() << "\n";
    // The same directory matched a few lines above. The answer therefore has to follow the .git
    // file as it is now and not a result kept from the earlier call.
    EXPECT_FALSE(grant.matches(workingIn(linked_)));
    EXPECT_FALSE(WorkspaceAuthority::sharesGitRepository(checkout_.string(), "relative/path"));
}

TEST(AgentJITApprovalDescriptorTests, DisplayValues) {
    AgentJITCallerFingerprint fingerprint = caller();
    fingerprint.workingDirectory = "/Users/dev/project/";
    // The request is untidy on purpose: padded and blank texts, a tab in a name and an id that is
    // no UUID. Only the capabilities and the scope vary between the calls.
    const auto make = [&](std::vector<Capability> capabilities, AgentJITResourceScope scope) {
        return AgentJITApprovalDescriptor::make({.callerFingerprint = fingerprint,
                                                 .capabilities = std::move(capabilities),
                                                 .resourceScope = std::move(scope),
                                                 .requestedItems =
                                                     {
                                                         {" Cert ", itemA.uppercaseString(), "   ", " "},
                                                         {"otp", itemB.uppercaseString(), "a\tb", nullopt},
                                                         {"note", "no-uuid", "x", nullopt},
                                                     },
                                                 .requestIssuedAtMilliseconds = 1000,
                                                 .grantExpiresAtMilliseconds = 2500,
                                                 .mcpToolName = "  tool  "});
    };
    const auto descriptor =
        make({Capability::list, Capability::exec, Capability::list}, {AgentJITFolderScope::folder("team/")});
    // list was given twice and before exec; the descriptor drops the repeat and sorts what is
    // left.
    EXPECT_EQ(descriptor.capabilities, (std::vector{Capability::exec, Capability::list}));
    // The third item has an id that is no UUID and is dropped. ASSERT stops the test on a wrong
    // count, before the indexing below could run past the end.
    ASSERT_EQ(descriptor.requestedItems.size(), 2u);
    // " Cert " is shown as Certificate and the blank name as "Unnamed item". A folder that is
    // present but blank reads as Root, whereas the missing folder of the next item stays missing.
    EXPECT_EQ(descriptor.requestedItems[0],
              (AgentJITApprovalItem{itemA, "Certificate", "Unnamed item", "Root"}));
    // A kind without a label of its own, here otp, becomes "Vault item". The name "a\tb" holds a
    // control character and is replaced like a blank one.
    EXPECT_EQ(descriptor.requestedItems[1],
              (AgentJITApprovalItem{itemB, "Vault item", "Unnamed item", nullopt}));
    EXPECT_EQ(descriptor.mcpToolName, "tool");
    // The directory ends in a slash, and the name must still be its last folder and not an empty
    // text.
    EXPECT_EQ(descriptor.workingDirectoryName(), "project");
    // 2500 - 1000 leaves 1500 ms, and the half second is cut off, not rounded up.
    EXPECT_EQ(descriptor.grantLifetimeSeconds(), 1);
    EXPECT_EQ(descriptor.reuseLabel(), "Folder reuse: team");
    // The admission capability decides the label before the scope does: the same root scope with
    // list reads "Folder reuse: Root".
    EXPECT_EQ(make({Capability::mcpAdmission}, {AgentJITFolderScope::root()}).reuseLabel(),
              "MCP server admission");
    EXPECT_EQ(make({Capability::list}, {AgentJITResourceScope::Items{}}).reuseLabel(), "Exact items only");
    EXPECT_EQ(make({Capability::list}, {AgentJITFolderScope::root()}).reuseLabel(), "Folder reuse: Root");

    auto backwards = descriptor;
    // The end now lies 1000 ms before the issue time, and the lifetime stops at 0 instead of going
    // to -1.
    backwards.grantExpiresAtMilliseconds = 0;
    EXPECT_EQ(backwards.grantLifetimeSeconds(), 0);
    backwards.callerFingerprint.workingDirectory.reset();
    EXPECT_EQ(backwards.workingDirectoryName(), "/");

    // Both contexts carry no texts. The first says nothing and is dropped, but the second is kept,
    // because being marked ambiguous is something the approval has to pass on.
    const AgentRuntimeContext empty(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt);
    const AgentRuntimeContext ambiguous(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt,
                                        AgentAttributionConfidence::ambiguous);
    EXPECT_FALSE(AgentJITApprovalDescriptor::make({.agentRuntimeContext = empty}).agentRuntimeContext);
    EXPECT_EQ(AgentJITApprovalDescriptor::make({.agentRuntimeContext = ambiguous}).agentRuntimeContext,
              ambiguous);
}

} // namespace
} // namespace quorvel
