#include "KeysteadCore/Workspace/WorkspaceEnvironment.hpp"

#include <gtest/gtest.h>

namespace quorvel::workspace_environment_test {

using Tier = WorkspaceCandidateSourceTier;
using Kind = WorkspaceEnvironmentIssue::Kind;
using Issue = WorkspaceEnvironmentIssue;
using Selection = WorkspaceEnvironmentSelection;
namespace Resolver = WorkspaceEnvironmentResolver;

// A vault reference's candidate unless `literal` is set.
struct CandidateFields {
    std::string id;
    std::string variable = "API_KEY";
    Tier tier = Tier::configured;
    std::optional<std::string> field = "key";
    std::optional<platform::Uuid> item = platform::Uuid::random();
    std::optional<std::string> folder{};
    std::optional<std::string> scope{};
    std::vector<std::string> sourceEnvironments{};
    std::vector<std::string> environments{};
    bool cli = true;
    std::optional<std::string> literal{};
};

WorkspaceEnvironmentCandidate make(const CandidateFields& fields) {
    const bool isLiteral = fields.literal.has_value();
    return {fields.id,
            fields.variable,
            fields.tier,
            isLiteral ? std::nullopt : fields.field,
            isLiteral ? std::nullopt : fields.item,
            isLiteral ? std::nullopt : std::optional<std::string>("apiKey"),
            isLiteral ? std::nullopt : std::optional<std::string>("Item " + fields.id),
            fields.folder,
            fields.scope,
            fields.sourceEnvironments,
            fields.environments,
            fields.cli,
            isLiteral,
            fields.literal};
}

std::vector<std::string> ids(const std::vector<WorkspaceEnvironmentCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& each : candidates) {
        out.push_back(each.id);
    }
    return out;
}

TEST(WorkspaceEnvironmentCandidates, TheInitialiserNormalisesAndTheRulesMatch) {
    const auto literal = make({.id = "l", .sourceEnvironments = {"  staging "}, .literal = "x"});
    EXPECT_EQ(literal.sourceEnvironments, std::vector<std::string>{"staging"});
    EXPECT_EQ(literal.environments, std::vector<std::string>{"staging"});
    auto notLiteral = make({.id = "n", .sourceEnvironments = {"  staging "}});
    EXPECT_TRUE(notLiteral.environments.empty());
    const WorkspaceEnvironmentCandidate dropped("d", "A", Tier::configured, "key", std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, {}, {}, true, false,
                                                "ignored");
    EXPECT_EQ(dropped.literalValue, std::nullopt);

    const auto staging = Selection::named("staging");
    EXPECT_TRUE(Resolver::valueFits(make({.id = "a", .environments = {"STAGING"}}), staging));
    EXPECT_FALSE(Resolver::valueFits(make({.id = "a", .environments = {"stagíng"}}), staging));
    EXPECT_TRUE(Resolver::valueFits(make({.id = "a"}), Selection::defaultOnly()));
    EXPECT_FALSE(Resolver::valueFits(make({.id = "a"}), staging));
    EXPECT_FALSE(
        Resolver::valueFits(make({.id = "a", .environments = {"staging"}}), Selection::defaultOnly()));
    EXPECT_TRUE(Resolver::sourceAdmits(make({.id = "a", .sourceEnvironments = {"All"}}), staging));
    EXPECT_TRUE(
        Resolver::sourceAdmits(make({.id = "a", .sourceEnvironments = {"All"}}), Selection::defaultOnly()));
    EXPECT_FALSE(
        Resolver::sourceAdmits(make({.id = "a", .sourceEnvironments = {"prod"}}), Selection::defaultOnly()));
    // A blank wanted tag is in no list; only the catch-all lets it through.
    EXPECT_FALSE(Resolver::valueFits(make({.id = "a", .environments = {"   "}}), Selection::named("   ")));
    EXPECT_FALSE(
        Resolver::sourceAdmits(make({.id = "a", .sourceEnvironments = {"x"}}), Selection::named(" ")));
    const auto blank = Resolver::resolve({make({.id = "a", .environments = {"All"}})}, "   ");
    EXPECT_EQ(blank.selection, Selection::named(""));
    EXPECT_EQ(blank.issues, (std::vector<Issue>{{Kind::staleSelection, std::nullopt, {}}}));

    EXPECT_TRUE(Resolver::candidateLess(make({.id = "1", .variable = "db_url"}),
                                        make({.id = "2", .variable = "DB_URL"})));
    EXPECT_TRUE(Resolver::candidateLess(make({.id = "1", .variable = "DB_URL"}),
                                        make({.id = "2", .variable = "db_url"})));
    EXPECT_TRUE(
        Resolver::issueLess({Kind::staleSelection, std::nullopt, {}}, {Kind::cliDisabled, "A", {"x"}}));
    EXPECT_TRUE(Resolver::issueLess({Kind::cliDisabled, "A", {"x"}}, {Kind::conflict, "A", {"a"}}));

    const auto item = platform::Uuid::random();
    EXPECT_EQ(make({.id = "1", .field = "Key", .item = item}).identityKey(),
              make({.id = "2", .field = "key", .item = item}).identityKey());
    EXPECT_NE(make({.id = "1", .literal = "Value"}).identityKey(),
              make({.id = "2", .literal = "value"}).identityKey());
    EXPECT_EQ(Issue::kindFromRawValue("conflict"), Kind::conflict);
    EXPECT_EQ(Issue::kindFromRawValue("Conflict"), std::nullopt);
}

TEST(WorkspaceEnvironmentCandidates, NarrowingKeepsTheNearestScopeAndTheDeepestFolder) {
    struct Case {
        std::string name;
        std::vector<CandidateFields> candidates;
        bool byScope;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"root and a scope", {{.id = "a", .scope = "."}, {.id = "b", .scope = "services/api"}}, true, {"b"}},
        {"two branches",
         {{.id = "a", .scope = "services/api"}, {.id = "b", .scope = "services/web"}},
         true,
         {"a", "b"}},
        {"one scope written with blanks",
         {{.id = "a", .scope = "services/api"}, {.id = "b", .scope = " services / api "}},
         true,
         {"a", "b"}},
        {"one without a scope", {{.id = "a"}, {.id = "b", .scope = "services"}}, true, {"a", "b"}},
        {"folder below", {{.id = "a", .folder = "Team"}, {.id = "b", .folder = "Team/Prod"}}, false, {"b"}},
        {"similar names",
         {{.id = "a", .folder = "Team"}, {.id = "b", .folder = "TeamProd"}},
         false,
         {"a", "b"}},
        {"letter case counts",
         {{.id = "a", .folder = "team"}, {.id = "b", .folder = "Team/Prod"}},
         false,
         {"a", "b"}},
        {"extra slashes",
         {{.id = "a", .folder = "/Team//Prod/"}, {.id = "b", .folder = "Team"}},
         false,
         {"a"}},
        {"one without a folder", {{.id = "a"}, {.id = "b", .folder = "Team"}}, false, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WorkspaceEnvironmentCandidate> candidates;
        for (const auto& fields : c.candidates) {
            candidates.push_back(make(fields));
        }
        const auto kept = c.byScope ? Resolver::narrowToNearestScope(candidates)
                                    : Resolver::narrowToDeepestFolder(candidates);
        EXPECT_EQ(ids(kept), c.kept);
    }

    const auto staging = Selection::named("staging");
    const std::vector<WorkspaceEnvironmentCandidate> mismatched{
        make({.id = "e1#b", .sourceEnvironments = {"staging"}, .environments = {"prod"}}),
        make({.id = "e1#a", .sourceEnvironments = {"staging"}, .environments = {"dev"}}),
    };
    EXPECT_EQ(Resolver::environmentMismatchIssues(mismatched, staging),
              (std::vector<Issue>{{Kind::environmentMismatch, "API_KEY", {"e1#a", "e1#b"}}}));
    auto withAll = mismatched;
    withAll.push_back(make({.id = "e1#c", .sourceEnvironments = {"staging"}, .environments = {"All"}}));
    EXPECT_TRUE(Resolver::environmentMismatchIssues(withAll, staging).empty());
    EXPECT_TRUE(Resolver::environmentMismatchIssues(
                    {make({.id = "x", .environments = {"prod"}}),
                     make({.id = "y", .sourceEnvironments = {"staging"}, .literal = "v"})},
                    staging)
                    .empty());
}

TEST(WorkspaceEnvironmentResolverTest, EachVariableGetsItsStrongestValue) {
    struct Case {
        std::string name;
        std::vector<CandidateFields> candidates;
        std::optional<std::string> selected;
        std::vector<std::string> effective;
        std::vector<std::string> overridden;
        std::vector<std::string> inactive;
        std::vector<Issue> issues;
        std::optional<std::vector<std::string>> known{};
    };
    const auto item = platform::Uuid::random();
    const std::vector<Case> cases = {
        {"nothing, no selection", {}, std::nullopt, {}, {}, {}, {}},
        {"nothing, a selection", {}, "staging", {}, {}, {}, {{Kind::staleSelection, std::nullopt, {}}}},
        {"exact beats catch-all",
         {{.id = "a", .environments = {"staging"}}, {.id = "b", .environments = {"All"}}},
         "Staging",
         {"a"},
         {"b"},
         {},
         {}},
        {"untagged beats catch-all without a selection",
         {{.id = "a"}, {.id = "b", .environments = {"All"}}, {.id = "c", .environments = {"staging"}}},
         std::nullopt,
         {"a"},
         {"b"},
         {"c"},
         {}},
        {"a one-run value beats an exact configured one",
         {{.id = "a", .environments = {"staging"}},
          {.id = "b", .tier = Tier::explicitOneRun, .environments = {"All"}}},
         "staging",
         {"b"},
         {"a"},
         {},
         {}},
        {"the same item twice",
         {{.id = "a", .item = item}, {.id = "b", .item = item}},
         std::nullopt,
         {"a"},
         {},
         {},
         {}},
        {"two items conflict",
         {{.id = "b"}, {.id = "a"}},
         std::nullopt,
         {},
         {},
         {},
         {{Kind::conflict, "API_KEY", {"a", "b"}}}},
        {"names in other letter case are one variable",
         {{.id = "a", .variable = "api_key"}, {.id = "b"}},
         std::nullopt,
         {},
         {},
         {},
         {{Kind::conflict, "api_key", {"a", "b"}}}},
        {"command-line access off",
         {{.id = "a", .environments = {"staging"}, .cli = false}, {.id = "b", .environments = {"All"}}},
         "staging",
         {},
         {"b"},
         {},
         {{Kind::cliDisabled, "API_KEY", {"a"}}}},
        {"a reference that leads nowhere",
         {{.id = "a", .field = std::nullopt}, {.id = "b", .literal = "v"}},
         std::nullopt,
         {"b"},
         {},
         {},
         {{Kind::missingReference, "API_KEY", {"a"}}}},
        {"a literal without a field is not missing",
         {{.id = "a", .literal = "v"}},
         std::nullopt,
         {"a"},
         {},
         {},
         {}},
        {"an environment only the known list names",
         {{.id = "a", .environments = {"All"}}},
         "qa",
         {"a"},
         {},
         {},
         {},
         std::vector<std::string>{"qa"}},
        {"an environment only a source names",
         {{.id = "a", .sourceEnvironments = {"qa"}, .environments = {"All"}}},
         "QA",
         {"a"},
         {},
         {},
         {}},
        {"all is always stale",
         {{.id = "a", .environments = {"All"}}},
         "all",
         {"a"},
         {},
         {},
         {{Kind::staleSelection, std::nullopt, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WorkspaceEnvironmentCandidate> candidates;
        for (const auto& fields : c.candidates) {
            candidates.push_back(make(fields));
        }
        const auto resolution = Resolver::resolve(candidates, c.selected, c.known);
        EXPECT_EQ(ids(resolution.effective), c.effective);
        EXPECT_EQ(ids(resolution.overridden), c.overridden);
        EXPECT_EQ(ids(resolution.inactive), c.inactive);
        EXPECT_EQ(resolution.issues, c.issues);
    }

    const auto named = Resolver::resolve({make({.id = "a", .environments = {"staging"}})}, "STAGING");
    EXPECT_EQ(named.selection, Selection::named("STAGING")) << "the caller's letter case";
    EXPECT_EQ(named.availableEnvironments, std::vector<std::string>{"staging"});
    EXPECT_TRUE(named.issues.empty());
    EXPECT_EQ(Resolver::resolve({}, "all").selection, Selection::named("All"));
    EXPECT_EQ(Resolver::resolve({}, std::nullopt).selection, Selection::defaultOnly());
}

TEST(WorkspaceEnvironmentResolverTest, AMismatchedSourceIsReportedBesideTheWinner) {
    const std::vector<WorkspaceEnvironmentCandidate> candidates{
        make({.id = "binding#1", .sourceEnvironments = {"staging"}, .environments = {"prod"}}),
        make({.id = "env", .literal = "fallback"}),
    };
    const auto resolution = Resolver::resolve(candidates, "staging");
    EXPECT_EQ(ids(resolution.effective), std::vector<std::string>{"env"});
    EXPECT_EQ(ids(resolution.inactive), std::vector<std::string>{"binding#1"});
    EXPECT_EQ(resolution.issues, (std::vector<Issue>{{Kind::environmentMismatch, "API_KEY", {"binding#1"}}}));
}

} // namespace quorvel::workspace_environment_test
