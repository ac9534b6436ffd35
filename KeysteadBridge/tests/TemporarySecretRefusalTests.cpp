/*
 * Feeds requests for a temporary secret to refusal() and compares the message that comes back, or
 * its absence, with the text expected. The cases start from one acceptable request and change what
 * a rule looks at, so a message can be traced to that change. Folders are real ones made for the
 * test, because a workspace root has to exist on disk, while the state of the project's workspace
 * is supplied by a stub.
 */
#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The refusals of a temporary-secret request are the service's checks: they
// need the Unicode database, which the wire contract does without.
namespace quorvel {
namespace {

namespace fs = std::filesystem;

class TemporarySecretRequestTests : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project_ / "src");
        fs::create_directories(home_);
    }

    // Passes as it stands, blanks around the purpose included. Its optional fields are left empty,
    // so a case sets those it is about.
    TemporarySecretRequestPayload valid() const {
        return {"password",        {"DB_PASSWORD"}, std::nullopt, "  Connect to the staging database  ",
                project_.string(), std::nullopt,    std::nullopt};
    }

    std::optional<std::string_view>
    refusal(const TemporarySecretRequestPayload& payload,
            TemporarySecretProjectWorkspace workspace = TemporarySecretProjectWorkspace::none) const {
        // The agent's working directory is src, one level below the usual root. The lambda ignores
        // the path it is asked about and returns the state the case names, so no workspace file is
        // needed.
        return payload.refusal({project_ / "src", home_, [=](const fs::path&) { return workspace; }});
    }

    // Holds both the home folder and the project, so as a workspace root it is refused for
    // containing home although the project lies inside it. home_ and project_ are built from it,
    // so it has to be declared first.
    fs::path root_ = platform::paths::temporaryDirectory() / "machine";
    fs::path home_ = root_ / "home" / "user";
    fs::path project_ = root_ / "work" / "app";
};

TEST_F(TemporarySecretRequestTests, RefusesEachBrokenRuleWithItsMessage) {
    using Request = TemporarySecretRequestPayload;
    using Workspace = TemporarySecretProjectWorkspace;
    const auto with = [&](auto change) {
        Request request = valid();
        change(request);
        return request;
    };
    // The texts the agent is shown, spelt out so that a changed constant shows.
    const std::string_view invalidPayload = "Invalid secret request payload";
    const std::string_view variableCount = "Request 1 to 8 variables at a time.";
    const std::string_view variableName = "Variable names must be UPPER_SNAKE_CASE, like STRIPE_API_KEY.";
    const std::string_view repeatedVariable = "Each variable can be requested only once.";
    const std::string_view usernameKind = "Only a password request can include a username.";
    const std::string_view usernameVariable =
        "Each login needs its own UPPER_SNAKE_CASE username variable, unlike every other "
        "requested variable.";
    // The limit applies after trimming: two spaces, 120 letters and a line feed pass, 121 letters
    // do not. A line feed or tab in the middle is refused, as is a purpose of blanks alone.
    // Accents, a dash, an emoji and wide spaces at the ends are accepted.
    const std::string_view purpose = "Purpose must be one line of at most 120 characters.";
    // The path src/.. passes because it resolves to the project, and src itself passes because a
    // root may be the working directory. A relative path, a missing folder, /, home and a parent
    // of home all get this one message.
    const std::string_view workspaceRoot =
        "workspaceRoot must be an existing absolute project directory that contains the agent's "
        "working directory. It cannot be /, your home folder, or a folder that contains it.";
    const std::string_view missingWorkspace =
        "This repository has no Quorvel workspace to bind the secret to.";
    // Given when binding is asked for and a workspace was found that cannot serve, which sets it
    // apart from finding none.
    const std::string_view unusableWorkspace =
        "Could not read this repository's .quorvel/workspace.json, or its Quorvel folder is a "
        "temporary one.";
    // Without binding, a workspace in the state own or unreadable stands in the way, but a
    // temporary one does not. Leaving bindsToWorkspace unset and setting it to false get the same
    // answer.
    const std::string_view existingWorkspace =
        "This repository already has a Quorvel workspace. Use its bindings with quorvel exec.";
    // The names are distinct and well formed, so the count is the one rule broken.
    const std::vector<std::string> nine{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9"};
    const std::string longest(120, 'x');
    const struct {
        Request request;
        Workspace workspace;
        std::optional<std::string_view> message;
    } cases[] = {
        {valid(), Workspace::none, std::nullopt},
        {with([](auto& r) { r.kind = "note"; }), Workspace::none, invalidPayload},
        {with([](auto& r) { r.envNames = {}; }), Workspace::none, variableCount},
        {with([&](auto& r) { r.envNames = nine; }), Workspace::none, variableCount},
        {with([](auto& r) { r.envNames = {"db_password"}; }), Workspace::none, variableName},
        {with([](auto& r) { r.envNames = {"1KEY"}; }), Workspace::none, variableName},
        {with([](auto& r) { r.envNames = {"K" + std::string(64, 'X')}; }), Workspace::none, variableName},
        {with([](auto& r) {
             r.envNames = {"KEY", "KEY"};
         }),
         Workspace::none, repeatedVariable},
        // A name given twice is told as such, also when it breaks the name rule.
        {with([](auto& r) {
             r.envNames = {"a", "a"};
         }),
         Workspace::none, repeatedVariable},
        {with([](auto& r) {
             r.kind = "api-key";
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "DB_USER"}};
         }),
         Workspace::none, usernameKind},
        {with([](auto& r) {
             // An empty map names no username, so it passes even for a kind that may not have one.
             r.kind = "api-key";
             r.usernameEnvNames = std::map<std::string, std::string>{};
         }),
         Workspace::none, std::nullopt},
        {with([](auto& r) {
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "DB_USER"}};
         }),
         Workspace::none, std::nullopt},
        {with([](auto& r) {
             // The key has to be one of the requested variables; the request asks for DB_PASSWORD,
             // and OTHER is not in it.
             r.usernameEnvNames = std::map<std::string, std::string>{{"OTHER", "DB_USER"}};
         }),
         Workspace::none, usernameVariable},
        {with([](auto& r) {
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "db_user"}};
         }),
         Workspace::none, usernameVariable},
        {with([](auto& r) {
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "DB_PASSWORD"}};
         }),
         Workspace::none, usernameVariable},
        {with([](auto& r) {
             // Each name is fine by itself, but both logins would share USER for their username.
             r.envNames = {"A_PASS", "B_PASS"};
             r.usernameEnvNames = std::map<std::string, std::string>{{"A_PASS", "USER"}, {"B_PASS", "USER"}};
         }),
         Workspace::none, usernameVariable},
        {with([&](auto& r) { r.purpose = "  " + longest + "\n"; }), Workspace::none, std::nullopt},
        {with([&](auto& r) { r.purpose = longest + "y"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "two\nlines"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "tab\there"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = " \n\t "; }), Workspace::none, purpose},
        // Invisible and reordering characters would disguise what the user
        // approves; line and paragraph separators break the line.
        {with([](auto& r) { r.purpose = "Deploy \u202Eyrtne\u202C key"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u200Bkey"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u2028key"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u2029key"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u00ADkey"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "\u00A0Caf\u00E9 d\u00E9ploiement \u2014 \U0001F680\u3000"; }),
         Workspace::none, std::nullopt},
        {with([](auto& r) { r.workspaceRoot = "work/app"; }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = (project_ / "missing").string(); }), Workspace::none,
         workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = (project_ / "src").string() + "/.."; }), Workspace::none,
         std::nullopt},
        {with([](auto& r) { r.workspaceRoot = "/"; }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = home_.string(); }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = root_.string(); }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = (project_ / "src").string(); }), Workspace::none,
         std::nullopt},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::none, missingWorkspace},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::own, std::nullopt},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::unreadable, unusableWorkspace},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::temporary, unusableWorkspace},
        {valid(), Workspace::own, existingWorkspace},
        {valid(), Workspace::unreadable, existingWorkspace},
        {valid(), Workspace::temporary, std::nullopt},
        {with([](auto& r) { r.bindsToWorkspace = false; }), Workspace::own, existingWorkspace},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(refusal(cases[i].request, cases[i].workspace), cases[i].message) << "case " << i;
    }
    // A working directory outside the root is refused, and so is none.
    auto outside = valid();
    // The root moves down to src while the working directory stays at project_, its parent, so the
    // root no longer contains it. No workspace lookup is passed, as this refusal does not depend
    // on one.
    outside.workspaceRoot = (project_ / "src").string();
    EXPECT_EQ(outside.refusal({project_, home_, {}}), workspaceRoot);
    EXPECT_EQ(valid().refusal({std::nullopt, home_, {}}), workspaceRoot);
}

} // namespace
} // namespace quorvel
