#pragma once

// The installed app's MCP walks: the person at the app with the stock MCP
// SDK, the everything server and Codex from the pinned npm peers, the
// everything server run over HTTP with a secret of its own, and the app's
// windows as the screen shows them.

#include "InstalledAppPerson.hpp"
#include "TestSupport/OwnLoopback.hpp"
#include "WindowPicture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::testing {

class InstalledMCPUpstream : public InstalledAppPerson {
protected:
    // How many times the app's MCP confirmation window has begun taking
    // input; its "Apply change" ignores keys and clicks until then.
    std::size_t confirmationsTakingInput() const {
        return appLines("The MCP change confirmation takes input");
    }

    // How many times the app's question about a portal sign-in has begun
    // taking input; its "Allow sign-in" ignores keys and clicks until then.
    std::size_t signInQuestionsTakingInput() const {
        return appLines("The MCP portal sign-in question takes input");
    }

    // How many times the app has said `line`.
    std::size_t appLines(std::string_view line) const {
        const std::string output = app_->output();
        std::size_t count = 0;
        for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    // How long a window of the app may take to come, or to take input,
    // after the step that brings it: a change's preparation or its applying
    // may start a server and record its catalog, which on two loaded cores
    // takes minutes.
    static constexpr std::chrono::milliseconds loadedPatience = std::chrono::minutes(4);

    static constexpr const char* signInQuestion = "^Allow a sign-in to the MCP portal\\?$";

    // The person answers the app's question about a sign-in to the portal
    // once it takes input (the `before`-th plus one): Return allows it,
    // Escape denies it. `shot` names a picture of the question.
    void answerSignIn(std::size_t before, bool allow, const std::string& shot = {}) {
        const auto dialog = window(signInQuestion, loadedPatience);
        ASSERT_TRUE(dialog) << app_->output();
        if (!shot.empty()) {
            settle(*dialog);
            picture(*dialog, shot);
        }
        ASSERT_TRUE(waitUntil([&] { return signInQuestionsTakingInput() > before; }, loadedPatience))
            << app_->output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
        (void)xdotool({"key", allow ? "Return" : "Escape"});
        EXPECT_TRUE(waitUntil([&] { return windows(signInQuestion).empty(); })) << app_->output();
    }

    // The walks bind the MCP portal's and proxy's fixed ports in a network
    // of their own, beside whatever MCP manager the machine runs.
    void SetUp() override {
        if (const auto why = useOwnLoopback()) {
            GTEST_SKIP() << *why;
        }
        InstalledAppPerson::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* tool : {"node", "curl"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        if (!fs::exists(sdk()) || !fs::exists(server()) || !fs::exists(codex())) {
            GTEST_SKIP() << "the MCP SDK, the everything server and Codex are not installed "
                            "(scripts/install-deps.sh)";
        }
    }

    void TearDown() override {
        if (upstream_) {
            upstream_->terminate();
            (void)upstream_->waitUntilExit(10s);
        }
        if (reader_ != nullptr) {
            XCloseDisplay(reader_);
            reader_ = nullptr;
        }
        InstalledAppPerson::TearDown();
    }

    static fs::path peers() { return QUORVEL_NPM_PEERS; }
    static fs::path sdk() { return peers() / "node_modules/@modelcontextprotocol/sdk"; }
    static fs::path server() {
        return peers() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    }
    static fs::path codex() { return peers() / "node_modules/.bin/codex"; }
    static fs::path httpClient() {
        return fs::path(QUORVEL_TEST_DATA_DIR) / "../../../QuorvelBridgeHost/tests/data/mcp-http-client.mjs";
    }

    // The everything server over HTTP on `port`, its own environment
    // holding `secret` as well, so that a tool that reads it back shows
    // whether the proxy keeps it from the client.
    void startUpstream(std::uint16_t port, const std::string& secret) {
        platform::ProcessLaunch launch;
        launch.executable = tools_.at("node");
        launch.arguments = {server().string(), "streamableHttp"};
        launch.environment = environmentWith({"PORT=" + std::to_string(port), "UPSTREAM_TOKEN=" + secret});
        launch.standardInput = platform::StandardStream::null;
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        upstream_ = platform::Process::launch(launch, error);
        ASSERT_TRUE(upstream_) << error.message();
        ASSERT_TRUE(waitUntil([&] {
            return run({.executable = tools_.at("curl"),
                        .arguments = {"-s", "-o", "/dev/null",
                                      "http://127.0.0.1:" + std::to_string(port) + "/mcp"}})
                       .termination.status == 0;
        })) << "the everything server does not answer";
    }

    // The upstream's key, `secret`, in the user's vault, in the workspace's
    // folder "shop".
    void seedKey(const std::string& secret) {
        seedVault([this, secret](DataServices& services) {
            const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
            services.vaultRepository().addAPIKey(
                APIKeyItem(key_, {.name = "everything key",
                                  .key = platform::SecretBytes(std::string_view(secret)),
                                  .common = {.folderPath = "shop", .createdAt = now, .modifiedAt = now}}));
        });
    }

    // A window of the app's as the screen shows it, into QUORVEL_SCREENSHOTS.
    void picture(const std::string& window, const std::string& name) {
        if (reader_ == nullptr) {
            reader_ = XOpenDisplay(display_.c_str());
            ASSERT_NE(reader_, nullptr);
        }
        saveWindowPicture(reader_, window, root_->path(), name);
    }

    platform::Uuid key_ = platform::Uuid::random();
    std::unique_ptr<platform::Process> upstream_;
    Display* reader_ = nullptr;
};

} // namespace quorvel::testing
