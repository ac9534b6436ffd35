#include "Platform/Clipboard/Clipboard.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

// After gtest, whose names X11's macros (None) would otherwise replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
// After gtest: the X headers define None.
#include "TestSupport/X11Clipboard.hpp"

namespace quorvel::platform {
namespace {

// A private X server for the test, and DISPLAY pointing at it.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto xvfb = findExecutable("Xvfb");
        if (!xvfb) {
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        }
        display = ":" + std::to_string(100 + ::getpid() % 800);
        std::error_code error;
        server = Process::launch({.executable = *xvfb,
                                  .arguments = {display, "-nolisten", "tcp"},
                                  .standardInput = StandardStream::null,
                                  .standardOutput = StandardStream::null,
                                  .standardError = StandardStream::null},
                                 error);
        ASSERT_TRUE(server) << error.message();
        ::setenv("DISPLAY", display.c_str(), 1);
        // The server accepts connections once it has set up its socket.
        for (int attempt = 0; attempt < 200 && !reader; ++attempt) {
            reader = XOpenDisplay(display.c_str());
            if (!reader) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ASSERT_NE(reader, nullptr) << "Xvfb did not start on " << display;
        window = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
    }

    void TearDown() override {
        if (reader) {
            XCloseDisplay(reader);
        }
        if (server) {
            server->terminate();
            server->waitUntilExit();
        }
        ::unsetenv("DISPLAY");
    }

    // What the clipboard's owner gives for `target`; none when it refuses.
    std::optional<std::string> convert(const char* target) {
        bool answered = true;
        auto value = testing::readClipboard(reader, window, target, &answered);
        if (!answered) {
            ADD_FAILURE() << "no answer for " << target;
        }
        return value;
    }

    std::string display;
    std::unique_ptr<Process> server;
    Display* reader = nullptr;
    Window window = 0;
};

TEST_F(ClipboardTest, TheSecretIsOfferedAsTextMarkedSecret) {
    ASSERT_FALSE(copySecretToClipboard(SecretBytes(std::string("hunter2 ünïcode"))));
    EXPECT_EQ(convert("UTF8_STRING"), "hunter2 ünïcode");
    EXPECT_EQ(convert("text/plain;charset=utf-8"), "hunter2 ünïcode");
    EXPECT_EQ(convert("x-kde-passwordManagerHint"), "secret");
    const auto targets = convert("TARGETS");
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("x-kde-passwordManagerHint"), std::string::npos);
    EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos);
    EXPECT_EQ(convert("image/png"), std::nullopt);

    // The next copy takes over from the first.
    ASSERT_FALSE(copySecretToClipboard(SecretBytes(std::string("second"))));
    EXPECT_EQ(convert("UTF8_STRING"), "second");
    // Whoever takes the clipboard ends the last owner's offer.
    XSetSelectionOwner(reader, XInternAtom(reader, "CLIPBOARD", False), window, CurrentTime);
    XSync(reader, False);
}

TEST(ClipboardWithoutDisplayTest, FailsWithoutADisplay) {
    const char* saved = std::getenv("DISPLAY");
    const std::optional<std::string> kept = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("DISPLAY");
    EXPECT_TRUE(copySecretToClipboard(SecretBytes(std::string("x"))));
    ::setenv("DISPLAY", ":4095", 1); // no server there
    EXPECT_TRUE(copySecretToClipboard(SecretBytes(std::string("x"))));
    if (kept) {
        ::setenv("DISPLAY", kept->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

} // namespace
} // namespace quorvel::platform
