/*
 * Checks how code signatures are described and judged: the requirement language, the answers
 * derived from recorded signatures, and the manifest that lists an install's executables. The
 * constants at the top feed the tests, and the manifest text is parsed afresh for each damaged
 * variant, so the tests share no state that changes. Manifest checks run from JSON text through
 * fromJson, and for files on disk through loadTrusted, which also weighs owner, mode, file kind
 * and size. Only the test that loads from disk depends on the user: without root it checks a
 * single refusal and then skips.
 */
#include "Platform/CodeSigning/CodeIdentityManifest.hpp"
#include "Platform/CodeSigning/CodeRequirement.hpp"
#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Files/Json.hpp"

#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using testing::TemporaryFolder;

// The last field separates the two signed samples. "anchor apple" is expected to hold for the
// sample where it is true, and "anchor apple generic" for the one that has a team and where it is
// false.
const SigningInformation installedTool{"quorvel", "Q7RV4TEAM2", "Quorvel (Q7RV4TEAM2)", false};
const SigningInformation systemProgram{"sleep", std::nullopt, std::nullopt, true};
// The trailing underscore is needed because unsigned is a keyword.
const SigningInformation unsigned_{};

TEST(CodeRequirementTests, TheFormsTheSystemBuilds) {
    struct Case {
        const char* requirement;
        SigningInformation signing;
        bool satisfied;
    };
    // Three clauses joined by "and", all of which must hold. The cases below spoil one at a time:
    // OTHERTEAM0 fails on the team, and quorvel-old fails on the identifier, which shows that
    // identifiers are compared whole and not by prefix.
    const char* antigravity =
        R"(identifier "quorvel" and anchor apple generic and certificate leaf[subject.OU] = "Q7RV4TEAM2")";
    const std::vector<Case> cases = {
        {"anchor apple", systemProgram, true},
        {"anchor apple", installedTool, false},
        {"anchor apple", unsigned_, false},
        {"anchor apple generic", installedTool, true},
        {"anchor apple generic", systemProgram, false},
        {antigravity, installedTool, true},
        {antigravity, SigningInformation{"quorvel", "OTHERTEAM0", std::nullopt, false}, false},
        {antigravity, SigningInformation{"quorvel-old", "Q7RV4TEAM2", std::nullopt, false}, false},
        {R"(identifier "sleep")", systemProgram, true},
        {"  anchor   apple  ", systemProgram, true},
    };
    for (const Case& entry : cases) {
        const auto requirement = CodeRequirement::parse(entry.requirement);
        // Stops the test when the text does not parse, because the next line dereferences the
        // result.
        ASSERT_TRUE(requirement) << entry.requirement;
        EXPECT_EQ(requirement->isSatisfiedBy(entry.signing), entry.satisfied) << entry.requirement;
    }
}

TEST(CodeRequirementTests, OtherTextsDoNotCompile) {
    // Each text strays from the accepted grammar in its own way: "or" is no operator, identifiers
    // need both quotes, "and" needs a clause on each side, a leaf test needs an equals sign, and
    // subject.CN and info keys are not known. Refused text gives an empty result, so a caller can
    // tell it from a requirement that is merely not met.
    for (const char* text :
         {"", "anchor", "anchor apple or identifier \"x\"", "identifier x", "identifier \"x",
          "anchor apple and", "and anchor apple", "certificate leaf[subject.CN] = \"x\"",
          "certificate leaf[subject.OU] \"x\"", "info[CFBundleVersion] = \"1\""}) {
        EXPECT_FALSE(CodeRequirement::parse(text)) << text;
    }
}

TEST(CodeSigningProvidingTests, DerivedAnswers) {
    // Answers are recorded per process number, so none of these processes has to exist. 815 is
    // left out on purpose and plays the unknown process.
    RecordedCodeSigning signing;
    signing.set(812, installedTool);
    signing.set(813, systemProgram);
    signing.set(814, unsigned_);
    // Process 1 gets a signature that does satisfy "anchor apple", as 813 shows, so the refusal
    // further down can come only from the process number.
    signing.set(1, systemProgram);
    signing.setOwn(installedTool);

    EXPECT_EQ(signing.validatedCodeIdentity(812), (CodeIdentity{"quorvel", "Q7RV4TEAM2"}));
    // A validated identity needs both an identifier and a team. 813 has an identifier but no team,
    // 814 has neither, and 815 has no record, and all three come back empty.
    EXPECT_FALSE(signing.validatedCodeIdentity(813));
    EXPECT_FALSE(signing.validatedCodeIdentity(814));
    EXPECT_FALSE(signing.validatedCodeIdentity(815));
    EXPECT_TRUE(signing.satisfiesRequirement(813, "anchor apple"));
    // A text that does not parse counts as not satisfied and raises no error.
    EXPECT_FALSE(signing.satisfiesRequirement(813, "not a requirement"));
    // 0 and 1 never satisfy anything.
    EXPECT_FALSE(signing.satisfiesRequirement(1, "anchor apple"));
    EXPECT_FALSE(signing.satisfiesRequirement(0, "anchor apple"));
    EXPECT_EQ(signing.currentTeamIdentifier(), "Q7RV4TEAM2");
    EXPECT_FALSE(RecordedCodeSigning().currentTeamIdentifier());
}

TEST(CodeSigningProvidingTests, TerminalApplicationsAreSystemProgramsOfTheTable) {
    for (const char* name :
         {"gnome-terminal-server", "kgx", "konsole", "xfce4-terminal", "xterm", "kitty", "alacritty", "foot",
          "wezterm-gui", "ghostty", "tilix", "terminator", "tmux", "screen", "sshd"}) {
        EXPECT_TRUE(isTerminalApplication({name, std::nullopt, std::nullopt, true})) << name;
        // The same name outside the system folders, or unverified, is not.
        EXPECT_FALSE(isTerminalApplication({name, std::nullopt, std::nullopt, false})) << name;
    }
    // The other half of the rule: sleep has the system flag but is not in the table. Name and flag
    // must both match.
    EXPECT_FALSE(isTerminalApplication(systemProgram));
    EXPECT_FALSE(isTerminalApplication(unsigned_));
}

// The first digest is in upper case and the second in lower case, so reading this text covers both
// spellings. The tests reach the entries by index, which makes their order part of the fixture.
const char* goodManifest = R"json({
    "teamIdentifier": "Q7RV4TEAM2", "signingIdentity": "Quorvel (Q7RV4TEAM2)",
    "executables": [
        {"path": "/opt/quorvel/bin/quorvel",
         "sha256": "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", "identifier": "quorvel"},
        {"path": "/opt/quorvel/libexec/quorvel/quorvel-headless",
         "sha256": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae",
         "identifier": "app.quorvel.headless"}],
    "boundaryGroup": "quorvel", "protectedFolder": "/var/lib/quorvel",
    "socketFolder": "/var/lib/quorvel-sockets"})json";

TEST(CodeIdentityManifestTests, ReadsAndWrites) {
    const auto manifest = CodeIdentityManifest::fromJson(json::parse(goodManifest));
    EXPECT_EQ(manifest.teamIdentifier, "Q7RV4TEAM2");
    EXPECT_EQ(manifest.signingIdentity, "Quorvel (Q7RV4TEAM2)");
    ASSERT_EQ(manifest.executables.size(), 2u);
    // The digest is held as bytes: the two characters "9F" become the one byte 0x9f.
    EXPECT_EQ(manifest.executables[0].sha256[0], 0x9f);
    // Lookups return a pointer into the manifest's own list, so comparing addresses proves that no
    // copy was made. Such a pointer lasts only as long as the manifest and its list stay
    // unchanged.
    EXPECT_EQ(manifest.executable("/opt/quorvel/bin/quorvel"), &manifest.executables[0]);
    EXPECT_EQ(manifest.executableWithIdentifier("app.quorvel.headless"), &manifest.executables[1]);
    // A listed path with more text after it finds nothing, because paths are matched whole.
    EXPECT_EQ(manifest.executable("/opt/quorvel/bin/quorvel-copy"), nullptr);
    EXPECT_EQ(manifest.boundaryGroup, "quorvel");
    EXPECT_EQ(manifest.protectedFolder, "/var/lib/quorvel");
    EXPECT_EQ(manifest.socketFolder, "/var/lib/quorvel-sockets");
    // The round trip compares manifests and not texts, since the upper-case spelling of the first
    // digest is lost once it is held as bytes.
    EXPECT_EQ(CodeIdentityManifest::fromJson(manifest.toJson()), manifest);

    // Manifests of installs before the socket folder have none.
    json::Json older = json::parse(goodManifest);
    older.erase("socketFolder");
    EXPECT_FALSE(CodeIdentityManifest::fromJson(older).socketFolder);
    // Manifests of installs before the boundary have no part of it.
    older.erase("boundaryGroup");
    // The removals add up: the socket folder is already gone here. Group and protected folder have
    // to go together, because a manifest with just one of them is refused, as a later test shows.
    older.erase("protectedFolder");
    const auto withoutBoundary = CodeIdentityManifest::fromJson(older);
    EXPECT_FALSE(withoutBoundary.boundaryGroup);
    EXPECT_FALSE(withoutBoundary.protectedFolder);
}

TEST(CodeIdentityManifestTests, GroupNames) {
    // The accepted shape is a lower-case letter or underscore first, then lower-case letters,
    // digits, underscores or hyphens, with 32 characters still allowed.
    for (const std::string& name :
         std::vector<std::string>{"quorvel", "_q", "quorvel-test-123-0", "a_b-9", std::string(32, 'q')}) {
        EXPECT_TRUE(isValidGroupName(name)) << name;
    }
    // Each name breaks one rule. The one ending in a newline guards against a pattern whose end
    // anchor would overlook it, and 33 characters is the first length past the limit.
    for (const std::string& name :
         std::vector<std::string>{"", "Quorvel", "-quorvel", "9q", "quor vel", "quor/vel", "quorvel\n",
                                  "quorvel:x", std::string(33, 'q')}) {
        EXPECT_FALSE(isValidGroupName(name)) << name;
    }
}

TEST(CodeIdentityManifestTests, RefusesManifestsThatDoNotRead) {
    // Parses the good text again for each call, so one case's damage never carries over into the
    // next.
    const auto damaged = [](const std::function<void(json::Json&)>& change) {
        json::Json value = json::parse(goodManifest);
        change(value);
        return value;
    };
    // Between them the cases pin these rules: paths are absolute, a protected folder has no "..",
    // no trailing slash and is not the root itself, no two entries share a path, a digest is 64
    // hex digits, and identifiers and the team are not empty.
    const std::vector<json::Json> cases = {
        damaged([](json::Json& v) { v.erase("teamIdentifier"); }),
        damaged([](json::Json& v) { v["teamIdentifier"] = ""; }),
        damaged([](json::Json& v) { v.erase("executables"); }),
        damaged([](json::Json& v) { v["executables"][0]["path"] = "bin/quorvel"; }),
        damaged([](json::Json& v) { v["executables"][1]["path"] = "/opt/quorvel/bin/quorvel"; }),
        damaged([](json::Json& v) { v["executables"][0]["sha256"] = "9f86"; }),
        damaged([](json::Json& v) { v["executables"][0]["sha256"] = std::string(64, 'g'); }),
        damaged([](json::Json& v) { v["executables"][0]["identifier"] = ""; }),
        damaged([](json::Json& v) { v["executables"][0] = "quorvel"; }),
        damaged([](json::Json& v) { v.erase("boundaryGroup"); }),
        damaged([](json::Json& v) { v.erase("protectedFolder"); }),
        damaged([](json::Json& v) { v["boundaryGroup"] = "-o"; }),
        damaged([](json::Json& v) { v["boundaryGroup"] = 4242; }),
        damaged([](json::Json& v) { v["protectedFolder"] = "var/lib/quorvel"; }),
        damaged([](json::Json& v) { v["protectedFolder"] = "/var/lib/../tmp"; }),
        damaged([](json::Json& v) { v["protectedFolder"] = "/var/lib/quorvel/"; }),
        damaged([](json::Json& v) { v["protectedFolder"] = "/"; }),
        damaged([](json::Json& v) { v["socketFolder"] = "run/quorvel"; }),
        damaged([](json::Json& v) { v["socketFolder"] = "/run/../tmp"; }),
        damaged([](json::Json& v) {
            // The socket folder stays behind here. It is refused without the boundary pair,
            // whereas a manifest that lacks all three reads well, as in the test above.
            v.erase("boundaryGroup");
            v.erase("protectedFolder");
        }),
        damaged([](json::Json& v) {
            // Adds 64 entries to the two already there, 66 in all, to pass the limit on their
            // number. The paths run from /x0 to /x63 and each digest has its full length, so
            // neither a repeated path nor a short digest accounts for the refusal.
            for (int index = 0; index < 64; ++index) {
                v["executables"].push_back({{"path", "/x" + std::to_string(index)},
                                            {"sha256", std::string(64, '0')},
                                            {"identifier", "x"}});
            }
        }),
    };
    for (const json::Json& value : cases) {
        // Only JsonError counts as a refusal; an exception of another type fails the case.
        EXPECT_THROW(CodeIdentityManifest::fromJson(value), json::JsonError) << value.dump();
    }
}

TEST(CodeIdentityManifestTests, OnlyRootOwnedProtectedFilesAreTrusted) {
    TemporaryFolder folder;
    const auto path = folder.path() / "code-identity.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file's mode is set and the file is read.
    std::ofstream(path) << goodManifest;
    ::chmod(path.c_str(), 0644);
    std::string reason;
    if (::geteuid() != 0) {
        // Owned by this user, so this user's programs could rewrite it.
        EXPECT_FALSE(CodeIdentityManifest::loadTrusted(path, &reason));
        // Leaves the test body at once, so the changes of owner below run only as root.
        GTEST_SKIP() << "needs root to own a trusted manifest";
    }
    EXPECT_TRUE(CodeIdentityManifest::loadTrusted(path, &reason)) << reason;
    // 0664 lets the group write and 0646 lets others write, so each bit is tried alone. A failure
    // prints the mode in decimal: 0664 shows as 436.
    for (const mode_t writable : {0664, 0646}) {
        ::chmod(path.c_str(), writable);
        EXPECT_FALSE(CodeIdentityManifest::loadTrusted(path, &reason)) << writable;
    }
    ::chmod(path.c_str(), 0644);
    // The mode is back to 0644, so the owner alone causes this refusal. The owner is put back
    // afterwards to keep the later refusals down to one cause as well.
    ASSERT_EQ(::chown(path.c_str(), 65534, 0), 0);
    EXPECT_FALSE(CodeIdentityManifest::loadTrusted(path, &reason));
    EXPECT_EQ(reason, "not owned by root or writable by others");
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);

    const auto link = folder.path() / "link.json";
    // The link leads to a file that would load under its own path, so it is the link itself that
    // is refused.
    std::filesystem::create_symlink(path, link);
    EXPECT_FALSE(CodeIdentityManifest::loadTrusted(link, &reason));
    EXPECT_FALSE(CodeIdentityManifest::loadTrusted(folder.path() / "missing.json", &reason));

    // Appending maximumSize spaces to a file that already has content must exceed the limit.
    // Trailing spaces leave the JSON valid, so size is the only thing wrong.
    std::ofstream(path, std::ios::app) << std::string(CodeIdentityManifest::maximumSize, ' ');
    EXPECT_FALSE(CodeIdentityManifest::loadTrusted(path, &reason));
    EXPECT_EQ(reason, "too large");
}

TEST(CodeIdentityManifestTests, SurvivesTruncationAndFlippedBytes) {
    const std::string text = goodManifest;
    // For each position, tries the text cut off there and the text with one bit of that byte
    // flipped. Flipping 0x20 swaps the case of a letter and turns "{" into "[", so some results
    // are still JSON of another shape.
    for (std::size_t index = 0; index < text.size(); ++index) {
        for (const std::string& damaged :
             {text.substr(0, index),
              text.substr(0, index) + static_cast<char>(text[index] ^ 0x20) + text.substr(index + 1)}) {
            // Only texts that still parse go on to fromJson. Success and JsonError are both fine,
            // since a flipped letter inside a name can leave a valid manifest; another exception
            // or a crash fails the test.
            if (const auto value = json::tryParse(damaged)) {
                try {
                    (void)CodeIdentityManifest::fromJson(*value);
                } catch (const json::JsonError&) {
                }
            }
        }
    }
}

} // namespace
} // namespace quorvel::platform
