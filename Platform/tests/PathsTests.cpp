/*
 * Drives the path functions through environment variables and compares their results with expected
 * paths. The tests change variables through set(), which remembers the value from before the test,
 * and gtest runs TearDown() after each test to put those values back. A variable changed with a
 * direct setenv would not be restored and could leak into later tests in the same process. Most
 * expectations are about path text alone, but the file dialog test also creates real folders,
 * because its answer depends on what exists on disk.
 */
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace quorvel::platform::paths {
namespace {

// Sets variables for one test and puts the old values back afterwards.
class PathsTests : public ::testing::Test {
protected:
    void set(const char* name, std::optional<std::string> value) {
        // The first change in a test is the one that records the old value.
        // ATypedPathsTildeIsOnlyOurOwnHome sets HOME twice; saving again on the second call would
        // store "/home/jo" and restore that.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // The text is copied because getenv points into the environment, which setenv may
            // change. nullopt means the variable was not set, which is different from being set to
            // "".
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(PathsTests, HonoursXDGVariables) {
    set("HOME", "/home/jo");
    set("XDG_DATA_HOME", "/x/data");
    set("XDG_CONFIG_HOME", "/x/config");
    set("XDG_DOCUMENTS_DIR", "/x/docs");
    set("XDG_RUNTIME_DIR", "/x/run");
    set("TMPDIR", "/x/tmp");
    EXPECT_EQ(applicationSupportDirectory(), "/x/data/Quorvel");
    EXPECT_EQ(configDirectory(), "/x/config");
    EXPECT_EQ(documentsDirectory(), "/x/docs");
    EXPECT_EQ(runtimeDirectory(), "/x/run/quorvel");
    EXPECT_EQ(temporaryDirectory(), "/x/tmp");
    EXPECT_EQ(dotQuorvelDirectory(), "/home/jo/.quorvel");
}

TEST_F(PathsTests, FallsBackToHomeWhenVariablesAreMissingOrRelative) {
    set("HOME", "/home/jo");
    set("XDG_DATA_HOME", std::nullopt);
    set("XDG_CONFIG_HOME", "relative/config");
    set("XDG_DOCUMENTS_DIR", "");
    set("TMPDIR", std::nullopt);
    // Unset, relative and empty values all count as missing here, so each of the three leads to a
    // fallback under HOME.
    EXPECT_EQ(applicationSupportDirectory(), "/home/jo/.local/share/Quorvel");
    EXPECT_EQ(configDirectory(), "/home/jo/.config");
    EXPECT_EQ(documentsDirectory(), "/home/jo/Documents");
    EXPECT_EQ(temporaryDirectory(), "/tmp");

    set("XDG_RUNTIME_DIR", std::nullopt);
    const auto runtime = runtimeDirectory();
    const auto userRuntime = std::filesystem::path("/run/user") / std::to_string(::getuid()) / "quorvel";
    // Either answer passes, since whether the user's folder under /run/user exists depends on the
    // machine. For user 1000 the first would be /run/user/1000/quorvel.
    EXPECT_TRUE(runtime == userRuntime || runtime == "/home/jo/.quorvel/run") << runtime;
}

TEST_F(PathsTests, PathsInTheHomeFolderReadFromTilde) {
    set("HOME", "/home/jo");
    EXPECT_EQ(abbreviatingHome("/home/jo/.quorvel/agent.sock"), "~/.quorvel/agent.sock");
    EXPECT_EQ(abbreviatingHome("/var/lib/quorvel-sockets/Quorvel.SSHAgent.1000.sock"),
              "/var/lib/quorvel-sockets/Quorvel.SSHAgent.1000.sock");
    // "/home/jo" is a prefix of this text but not a parent folder of it, so a match has to end at
    // a slash.
    EXPECT_EQ(abbreviatingHome("/home/joe/x"), "/home/joe/x");
    EXPECT_EQ(abbreviatingHome("/home/jo"), "/home/jo");
}

TEST_F(PathsTests, FileDialogsStartInTheDocumentsFolderOnlyWhereThereIsOne) {
    // The process number keeps test runs that go on at the same time out of each other's folder.
    const auto home = temporaryDirectory() / ("dialog-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    set("HOME", home.string());
    set("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(fileDialogDirectory(), home) << "no Documents folder: the home folder";
    // No variable changes here. Creating the folder alone changes the answer, so the disk has to
    // be looked at on each call.
    std::filesystem::create_directories(home / "Documents");
    EXPECT_EQ(fileDialogDirectory(), home / "Documents");
    set("XDG_DOCUMENTS_DIR", (home / "Papers").string());
    EXPECT_EQ(fileDialogDirectory(), home) << "a documents folder named but missing";
    std::filesystem::remove_all(home);
}

TEST_F(PathsTests, MissingHomeIsAClearError) {
    set("HOME", std::nullopt);
    set("XDG_DATA_HOME", std::nullopt);
    EXPECT_THROW(homeDirectory(), MissingHomeError);
    EXPECT_THROW(applicationSupportDirectory(), MissingHomeError);
    set("XDG_DATA_HOME", "/x/data");
    // HOME is still unset. An absolute XDG_DATA_HOME is enough by itself, so the error belongs to
    // the fallback and not to the call as such.
    EXPECT_EQ(applicationSupportDirectory(), "/x/data/Quorvel");
}

// A typed path's "~" is the person's own home and no one else's.
TEST_F(PathsTests, ATypedPathsTildeIsOnlyOurOwnHome) {
    set("HOME", "/home/jo");
    const struct passwd* own = ::getpwuid(::getuid());
    ASSERT_NE(own, nullptr);
    const std::string me = own->pw_name;
    // An expected nullopt means the path is refused, because its tilde names someone else.
    struct Case {
        std::string typed;
        std::optional<std::filesystem::path> expected;
    };
    // For an account named ada, "~ada/.zshrc" gives /home/jo/.zshrc, from HOME and not from the
    // user database, while "~adax/.zshrc" is refused. A tilde that is not the first character,
    // even after a blank, is plain text and passes through unchanged.
    const Case cases[] = {
        {"~", "/home/jo"},
        {"~/", "/home/jo"},
        {"~/.bashrc", "/home/jo/.bashrc"},
        {"~/.ssh/id_ed25519", "/home/jo/.ssh/id_ed25519"},
        {"~" + me, "/home/jo"},
        {"~" + me + "/.zshrc", "/home/jo/.zshrc"},
        {"~" + me + "x/.zshrc", std::nullopt},
        {"~root-or-anyone-else/.bashrc", std::nullopt},
        {"/etc/../tmp/~/x", "/etc/../tmp/~/x"},
        {"relative/~x", "relative/~x"},
        {" ~/.bashrc", " ~/.bashrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(expandingOwnHome(c.typed), c.expected);
    }
    set("HOME", std::nullopt);
    EXPECT_THROW((void)expandingOwnHome("~/.bashrc"), MissingHomeError);
    EXPECT_EQ(expandingOwnHome("/etc/hosts"), std::filesystem::path("/etc/hosts"));
}

TEST_F(PathsTests, TestHostMarker) {
    set("QUORVEL_TEST_HOST", "1");
    EXPECT_TRUE(isTestHost());
    set("QUORVEL_TEST_HOST", "0");
    // The value counts and not the mere presence of the variable: "0" is set, yet means no.
    EXPECT_FALSE(isTestHost());
}

} // namespace
} // namespace quorvel::platform::paths
