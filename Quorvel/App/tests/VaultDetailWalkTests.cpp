// The detail pane of each vault kind on a real X server, over the real vault
// repository and audit log of a home of its own: each kind's pane shows its
// item, a secret is masked until revealed and masked again, a copied secret
// comes off the X clipboard marked secret, the usage strip and the access
// card show what the audit log recorded of the item's reads, and the
// certificate's raw and decoded views and the skeletons are read back from
// the server as pictures (docs/screenshots).

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

#ifndef QUORVEL_VAULT_DETAIL_HOST
#error "QUORVEL_VAULT_DETAIL_HOST names the program that shows the pane"
#endif

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Process;
using platform::StandardStream;

class VaultDetailWalk : public ::testing::Test {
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
        host = Process::launch({.executable = QUORVEL_VAULT_DETAIL_HOST,
                                .arguments = {"--certificate", certificateFile().string()},
                                .environment = environment,
                                .standardInput = StandardStream::pipe,
                                .standardOutput = StandardStream::pipe,
                                .standardError = StandardStream::inherit},
                               error);
        ASSERT_TRUE(host) << error.message();
        hostLines.start(*host);
        ASSERT_TRUE(waitForLine("ready", 60s)) << "the pane never came up";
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

    // A certificate made by OpenSSL's own tool, with its SANs.
    static fs::path certificateFile() {
        const auto folder = platform::paths::temporaryDirectory() / "walk-cert";
        fs::create_directories(folder);
        const auto file = folder / "cert.pem";
        if (!fs::exists(file)) {
            const auto command = "cd '" + folder.string() +
                                 "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                 "-keyout key.pem -out cert.pem -days 10 -sha256 "
                                 "-subj '/C=DE/O=Example/CN=intranet.example.com' "
                                 "-addext 'subjectAltName=DNS:intranet.example.com' 2>/dev/null";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        return file;
    }

    void startServer() {
        const auto numberFile =
            platform::paths::temporaryDirectory() / ("xvfb-display-" + std::to_string(::getpid()));
        std::error_code error;
        server = Process::launch(
            {.executable = "/bin/sh",
             .arguments = {"-c",
                           "exec \"$0\" -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>\"$1\"",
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

// Pictures go to QUORVEL_SCREENSHOTS (`make screenshots` names
// docs/screenshots), else into the test's temporary folder.
fs::path shotPath(const std::string& name) {
    const char* folder = std::getenv("QUORVEL_SCREENSHOTS");
    return (folder != nullptr && *folder != '\0' ? fs::path(folder) : platform::paths::temporaryDirectory()) /
           name;
}

TEST_F(VaultDetailWalk, EachKindsPaneShowsItsItemAndRevealsOnlyOnRequest) {
    struct Case {
        const char* kind;
        const char* masked;
        const char* revealed;
        const char* picture;
    };
    const std::vector<Case> cases{
        {"password", "••••••••••••••••", "correct horse battery staple", "vault-detail-password.png"},
        {"apiKey", "••••••••••••••••", "sk_live_4eC39HqLyjWDarjtT1zdp7dc", "vault-detail-api-key.png"},
        {"secureNote", "••••••••••••••••", "1234-5678\n9012-3456\n7890-1234", "vault-detail-secure-note.png"},
        {"sshKey", "••••••••", "-----BEGIN OPENSSH PRIVATE KEY-----", "vault-detail-ssh-key.png"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.kind);
        ASSERT_EQ(ask(std::string("use ") + each.kind + " 7"), "7");
        ASSERT_EQ(ask(std::string("show ") + each.kind), each.kind);
        EXPECT_EQ(ask("text SecretValue"), each.masked);
        ASSERT_EQ(ask("click CopySecret"), "CopySecret");
        // Off the X clipboard: the whole secret, marked so, while masked.
        const auto copied = convert("UTF8_STRING");
        ASSERT_TRUE(copied);
        EXPECT_TRUE(copied->starts_with(std::string(each.revealed).substr(0, 20)));
        EXPECT_EQ(convert("x-kde-passwordManagerHint"), "secret");
        EXPECT_EQ(ask("text SecretValue"), each.masked);
        ASSERT_EQ(ask("click RevealSecret"), "RevealSecret");
        const auto shown = ask("text SecretValue");
        EXPECT_TRUE(shown.starts_with(std::string(each.revealed).substr(0, 9))) << shown;
        EXPECT_EQ(ask("text UsageThirtyDayValue"), "7");
        EXPECT_EQ(ask("shot " + shotPath(each.picture).string()), shotPath(each.picture).string());
        ASSERT_EQ(ask("click RevealSecret"), "RevealSecret");
        EXPECT_EQ(ask("text SecretValue"), each.masked);
    }
    // The access card's jumps reach the window's screens with the item.
    ASSERT_EQ(ask("show apiKey"), "apiKey");
    ASSERT_EQ(ask("click AgentAccessRow"), "AgentAccessRow");
    ASSERT_EQ(ask("click WorkspaceRow"), "WorkspaceRow");
    ASSERT_EQ(ask("click RecentAccessRow"), "RecentAccessRow");
    const auto id = ask("id apiKey");
    EXPECT_EQ(ask("opened"), "access:" + id + "|workspace:Workspaces/billing/keys|audit:" + id);
}

TEST_F(VaultDetailWalk, TheCertificatesViewsAndTheSkeletons) {
    ASSERT_EQ(ask("show certificate"), "certificate");
    EXPECT_EQ(ask("text UsageNone"), "No external usage recorded");
    EXPECT_EQ(ask("text CLIStatusWord"), "Disabled");
    EXPECT_EQ(ask("shot " + shotPath("vault-detail-certificate.png").string()),
              shotPath("vault-detail-certificate.png").string());
    ASSERT_EQ(ask("click RawToggle"), "RawToggle");
    EXPECT_TRUE(ask("text CertificateRawDataView").starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(ask("shot " + shotPath("vault-detail-certificate-raw.png").string()),
              shotPath("vault-detail-certificate-raw.png").string());
    ASSERT_EQ(ask("click DecodedToggle"), "DecodedToggle");
    EXPECT_EQ(ask("shot " + shotPath("vault-detail-certificate-decoded.png").string()),
              shotPath("vault-detail-certificate-decoded.png").string());
    for (const auto* kind : {"password", "certificate", "sshKey", "secureNote"}) {
        ASSERT_EQ(ask(std::string("skeleton ") + kind), kind);
        const auto picture = shotPath(std::string("vault-detail-skeleton-") + kind + ".png");
        EXPECT_EQ(ask("shot " + picture.string()), picture.string());
    }
}

} // namespace
} // namespace quorvel
