#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace quorvel::platform::paths {
namespace {

// Sets variables for one test and puts the old values back afterwards.
class PathsTests : public ::testing::Test {
protected:
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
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
    EXPECT_EQ(applicationSupportDirectory(), "/home/jo/.local/share/Quorvel");
    EXPECT_EQ(configDirectory(), "/home/jo/.config");
    EXPECT_EQ(documentsDirectory(), "/home/jo/Documents");
    EXPECT_EQ(temporaryDirectory(), "/tmp");

    set("XDG_RUNTIME_DIR", std::nullopt);
    const auto runtime = runtimeDirectory();
    const auto userRuntime = std::filesystem::path("/run/user") / std::to_string(::getuid()) / "quorvel";
    EXPECT_TRUE(runtime == userRuntime || runtime == "/home/jo/.quorvel/run") << runtime;
}

TEST_F(PathsTests, MissingHomeIsAClearError) {
    set("HOME", std::nullopt);
    set("XDG_DATA_HOME", std::nullopt);
    EXPECT_THROW(homeDirectory(), MissingHomeError);
    EXPECT_THROW(applicationSupportDirectory(), MissingHomeError);
    set("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(applicationSupportDirectory(), "/x/data/Quorvel");
}

TEST_F(PathsTests, TestHostMarker) {
    set("QUORVEL_TEST_HOST", "1");
    EXPECT_TRUE(isTestHost());
    set("QUORVEL_TEST_HOST", "0");
    EXPECT_FALSE(isTestHost());
}

} // namespace
} // namespace quorvel::platform::paths
