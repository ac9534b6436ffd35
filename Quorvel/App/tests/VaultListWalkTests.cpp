// The vault screen's list on a real X server over the real vault repository of a
// home of its own: the seeded items of the five kinds are listed by name under their
// folders, an item another process adds shows in the open list without a
// restart, a search narrows it to flat rows, and the window is read back
// from the server as a picture. A copied password comes off the X
// clipboard marked secret, a copied user name after it unmarked.

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
// After gtest: the X headers define None.
#include "TestSupport/HostLines.hpp"
#include "TestSupport/X11Clipboard.hpp"

#ifndef QUORVEL_VAULT_LIST_HOST
#error "QUORVEL_VAULT_LIST_HOST names the program that shows the list"
#endif

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Process;
using platform::StandardStream;

class VaultListWalk : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = platform::findExecutable("Xvfb").value_or("");
        if (xvfb.empty()) {
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        }
        ASSERT_NO_FATAL_FAILURE(startServer());
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("DISPLAY=") &&
                !text.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !text.starts_with("LC_ALL=")) {
                environment.push_back(text);
            }
        }
        environment.push_back("QT_QPA_PLATFORM=xcb");
        // Dates as the pictures of the other screens write them.
        environment.push_back("LC_ALL=en_US.UTF-8");
        environment.push_back("DISPLAY=" + display);
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                              (platform::paths::temporaryDirectory() / "no-session-bus").string());
        std::error_code error;
        host = Process::launch({.executable = QUORVEL_VAULT_LIST_HOST,
                                .arguments = {"--seed"},
                                .environment = environment,
                                .standardInput = StandardStream::pipe,
                                .standardOutput = StandardStream::pipe,
                                .standardError = StandardStream::inherit},
                               error);
        ASSERT_TRUE(host) << error.message();
        hostLines.start(*host);
        ASSERT_TRUE(waitForLine("ready", 60s)) << "the list never came up";
    }

    void TearDown() override {
        if (host) {
            host->closeStandardInput();
            if (!host->waitUntilExit(5s)) {
                host->kill();
            }
            host->waitUntilExit();
        }
        hostLines.join();
        if (reader != nullptr) {
            XCloseDisplay(reader);
        }
        if (server) {
            server->terminate();
            (void)server->waitUntilExit(10s);
        }
    }

    void startServer() {
        const auto numberFile =
            platform::paths::temporaryDirectory() / ("xvfb-display-" + std::to_string(::getpid()));
        std::error_code error;
        server = Process::launch(
            {.executable = "/bin/sh",
             .arguments = {"-c",
                           "exec \"$0\" -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>\"$1\"",
                           xvfb.string(), numberFile.string()},
             .standardOutput = StandardStream::null,
             .standardError = StandardStream::null},
            error);
        ASSERT_TRUE(server) << error.message();
        for (int attempt = 0; attempt < 300 && display.empty(); ++attempt) {
            std::this_thread::sleep_for(50ms);
            const auto text = platform::files::readTextFile(numberFile, error).value_or("");
            if (text.find('\n') != std::string::npos) {
                display = ":" + text.substr(0, text.find('\n'));
            }
        }
        ASSERT_FALSE(display.empty()) << "Xvfb named no display";
        reader = XOpenDisplay(display.c_str());
        ASSERT_NE(reader, nullptr);
        window = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
    }

    // What the clipboard's owner gives for `target`.
    std::optional<std::string> convert(const char* target) {
        return testing::readClipboard(reader, window, target);
    }

    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::seconds patience = 15s) {
        return hostLines.waitForLine(prefix, patience);
    }
    std::string ask(const std::string& question) { return hostLines.ask(question); }

    fs::path xvfb;
    std::string display;
    std::vector<std::string> environment;
    std::unique_ptr<Process> server;
    std::unique_ptr<Process> host;
    testing::HostLines hostLines;
    Display* reader = nullptr;
    Window window = 0;
};

TEST_F(VaultListWalk, TheListFollowsTheVaultOfAnotherProcessAndSearches) {
    EXPECT_EQ(ask("lines"), "Personal/|-Recovery codes|Work/|-Cloud/|--Stripe live key|-deploy@build|-GitHub|"
                            "Unfiled/|-intranet.example.com");

    // Another process of the user adds an item through its own repository.
    std::error_code error;
    const auto added = platform::runProcess({.executable = QUORVEL_VAULT_LIST_HOST,
                                             .arguments = {"--add", "Added elsewhere"},
                                             .environment = environment},
                                            {.timeout = std::chrono::milliseconds(30000)}, error);
    ASSERT_TRUE(added && added->termination.succeeded()) << error.message();
    std::string shown;
    for (int attempt = 0; attempt < 100; ++attempt) {
        shown = ask("lines");
        if (shown.find("-Added elsewhere") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(shown, "Personal/|-Recovery codes|Work/|-Cloud/|--Stripe live key|-deploy@build|-GitHub|"
                     "Unfiled/|-Added elsewhere|-intranet.example.com");

    const auto picture =
        platform::paths::temporaryDirectory() / ("vault-list-" + std::to_string(::getpid()) + ".png");
    EXPECT_EQ(ask("shot " + picture.string()), picture.string());
    EXPECT_GT(fs::file_size(picture, error), 10'000u);
    if (const char* keep = std::getenv("QUORVEL_VAULT_LIST_PICTURE")) {
        fs::copy_file(picture, keep, fs::copy_options::overwrite_existing, error);
    }
    fs::remove(picture, error);

    // The password's copy reads it from the keychain and marks it secret.
    EXPECT_EQ(ask("copy GitHub|Copy Password"), "chosen");
    std::optional<std::string> copied;
    for (int attempt = 0; attempt < 50 && copied != "correct horse battery staple"; ++attempt) {
        std::this_thread::sleep_for(100ms);
        copied = convert("UTF8_STRING");
    }
    EXPECT_EQ(copied, "correct horse battery staple");
    EXPECT_EQ(convert("x-kde-passwordManagerHint"), "secret");
    const auto offers = [&](const std::string& target) {
        return convert("TARGETS").value_or("").find(target + " ") != std::string::npos;
    };
    EXPECT_TRUE(offers("x-kde-passwordManagerHint"));
    // The next copy empties the clipboard before it writes: neither the
    // password nor its secret mark is offered any more.
    EXPECT_EQ(ask("copy GitHub|Copy Username"), "chosen");
    for (const char* target : {"UTF8_STRING", "text/plain", "STRING", "TEXT"}) {
        EXPECT_EQ(convert(target), "octocat@example.com") << target;
    }
    EXPECT_FALSE(offers("x-kde-passwordManagerHint"));

    EXPECT_EQ(ask("search stripe"), "stripe");
    EXPECT_EQ(ask("lines"), "Work/|-Cloud/|--Stripe live key");
}

} // namespace
} // namespace quorvel
