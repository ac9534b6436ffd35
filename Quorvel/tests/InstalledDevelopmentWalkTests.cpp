// The install a normal user makes without root (`make run` as that user):
// no protection boundary, every program in development mode, run by the
// user who installed it.

#include "HandStartedHelpers.hpp"
#include "InstalledProgramSupport.hpp"

#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel::installed_development_walk_tests {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class InstalledDevelopmentWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testing::preparePlainUserRun(user_, "quorvel-dev-walk",
                                                          {"setpriv", "groupadd", "groupdel"})) {
            GTEST_SKIP() << *why;
        }
        // The user's own folder, where their install goes.
        const fs::path own = user_->path() / "own";
        ASSERT_TRUE(fs::create_directory(own));
        ASSERT_EQ(::chown(own.c_str(), user_->user(), user_->group()), 0);
        install_.emplace(own);
        ASSERT_NO_FATAL_FAILURE(install_->installAsUsersOwn(user_->user(), user_->group()));
        prefix_ = install_->prefix();
        helpers_.emplace(*user_, prefix_);
    }

    void TearDown() override {
        helpers_.reset();
        install_.reset();
        user_.reset();
    }

    platform::ProcessResult runAsUser(const fs::path& program,
                                      const std::vector<std::string>& arguments) const {
        return testing::run(user_->asUser(program, arguments));
    }

    std::optional<testing::PlainUserRoot> user_;
    std::optional<testing::TemporaryInstall> install_;
    std::optional<testing::HandStartedHelpers> helpers_;
    fs::path prefix_;
};

// The bridge knows the user's app and tool by the files their install
// placed, as it knows its other clients there, and so does the app: the
// app's manager registers, and the tool reaches it through the bridge.
TEST_F(InstalledDevelopmentWalk, TheUsersAppRegistersItsMCPManagerAndTheUsersToolReachesIt) {
    if (!helpers_->start("bridge", "The bridge serves Quorvel.Bridge at")) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    auto app = std::make_unique<testing::Watched>(
        user_->asUser(prefix_ / "bin/quorvel-app", {}, {"QUORVEL_SKIP_RUNTIME_SERVICES=1"}));
    ASSERT_TRUE(app->waitFor("MCP Manager control is served")) << app->output() << helpers_->output();

    const auto status = runAsUser(prefix_ / "bin/quorvel", {"mcp", "status"});
    EXPECT_EQ(status.termination.status, 0) << status.standardError << app->output();
    EXPECT_EQ(testing::rowValue(status.standardOutput, "MCP Manager"), "stopped") << status.standardOutput;
    // Reached and refused by the manager itself: MCP integrations are off
    // until the user switches them on.
    const auto start = runAsUser(prefix_ / "bin/quorvel", {"mcp", "start", "--no-open"});
    EXPECT_EQ(start.termination.status, 1);
    EXPECT_TRUE(contains(start.standardError, "MCP Integrations are disabled.")) << start.standardError;

    app->process().terminate();
    const auto ended = app->process().waitUntilExit(std::chrono::seconds(60));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->succeeded()) << app->output();
    app.reset();
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

} // namespace
} // namespace quorvel::installed_development_walk_tests
