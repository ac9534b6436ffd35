// The browser extension's road to a password, end to end: Debian's
// Chromium, headless, with a test extension whose ID is derived from its
// own key; the install's native host, whose manifest the install's script
// wrote for that extension; the installed command-line tool it runs; and
// the test build's bridge, whose real approval panel the person answers on
// an X server with a login password.

#include "PanelPerson.hpp"
#include "TerminalSessionSupport.hpp"
#include "XServerSupport.hpp"

#include "TestSupport/NativeMessaging/NativeMessagingClient.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/PasswordUser.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::environmentWith;
namespace fs = std::filesystem;

constexpr std::string_view passwordName = "Example sign-in";
constexpr std::string_view passwordUser = "ada@example.test";
constexpr std::string_view passwordSecret = "correct horse battery staple";

std::string walkText(const fs::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("");
}

class NativeHostChromiumWalk : public testing::TerminalSessions {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        for (const char* tool : {"Xvfb", "xdotool", "chromium", "openssl"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        TerminalSessions::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        display_ = testing::startXvfb(tools_["Xvfb"], server_);
        ASSERT_FALSE(display_.empty()) << "Xvfb named no display";
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        user_.emplace();
        ASSERT_TRUE(user_->ready()) << "could not create the test user";

        walk_ = testing::home() / "walk";
        fs::create_directories(walk_ / "fake-bin");
        ASSERT_NO_FATAL_FAILURE(plantPassword());
        ASSERT_NO_FATAL_FAILURE(makeExtension());
        ASSERT_NO_FATAL_FAILURE(startPageServer());
        // A program named quorvel earlier on the search path, which the
        // host must never run: it would leave a mark.
        const auto impostor = walk_ / "fake-bin/quorvel";
        std::ofstream(impostor) << "#!/bin/sh\ntouch '" << (walk_ / "impostor-ran").string() << "'\n";
        fs::permissions(impostor, fs::perms::owner_all);
        ASSERT_NO_FATAL_FAILURE(
            startBridge("panels", {"--pam-user", user_->name(), "--pam-service", user_->service()}));
    }

    void TearDown() override {
        stopChromium();
        if (pageServer_) {
            pageServer_->terminate();
            (void)pageServer_->waitUntilExit(10s);
        }
        stopBridge();
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(10s);
        }
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // The vault holds one password for the page's host, as the app would
    // have saved it, before the bridge starts.
    void plantPassword() {
        platform::MainExecutor executor;
        platform::UserDefaults defaults{std::string(platform::UserDefaults::kSharedSuiteName)};
        platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(
                                        platform::paths::applicationSupportDirectory()),
                                    platform::systemClock());
        platform::NotificationCenter notifications;
        platform::DistributedNotificationCenter distributed(
            platform::DistributedNotificationCenter::defaultFolder());
        std::ostringstream log;
        CoreLogger logger(log, platform::systemClock());
        DataServices services(keychain, executor, notifications, distributed, defaults,
                              platform::systemClock(), logger);
        PasswordItemFields fields;
        fields.name = passwordName;
        fields.username = passwordUser;
        fields.password = platform::SecretBytes(std::string(passwordSecret));
        fields.website = "http://localhost";
        fields.common.createdAt = fields.common.modifiedAt = platform::systemClock().now();
        passwordID_ = platform::Uuid::random();
        services.vaultRepository().addPassword(PasswordItem(passwordID_, std::move(fields)));
    }

    // The extension: its key made for the run, its ID derived from that
    // key as the browser derives it (the first 128 bits of the SHA-256 of
    // the public key's DER, each hexadecimal digit as a letter a to p).
    void makeExtension() {
        const auto folder = walk_ / "extension";
        fs::create_directories(folder);
        const auto key = walk_ / "extension-key.pem";
        const auto publicKey = walk_ / "extension-key.der";
        ASSERT_EQ(testing::run({.executable = tools_["openssl"],
                                .arguments = {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                              "rsa_keygen_bits:2048", "-out", key.string()}})
                      .termination.status,
                  0);
        ASSERT_EQ(testing::run({.executable = tools_["openssl"],
                                .arguments = {"pkey", "-in", key.string(), "-pubout", "-outform", "DER",
                                              "-out", publicKey.string()}})
                      .termination.status,
                  0);
        std::error_code error;
        const auto der = platform::files::readFile(publicKey, error);
        ASSERT_TRUE(der) << error.message();
        const auto digest = platform::crypto::sha256(*der);
        for (std::size_t index = 0; index < 16; ++index) {
            extensionID_ += static_cast<char>('a' + (digest[index] >> 4));
            extensionID_ += static_cast<char>('a' + (digest[index] & 0x0F));
        }
        auto manifest = platform::json::parse(R"({
            "manifest_version": 3, "name": "Quorvel native host walk", "version": "1",
            "permissions": ["nativeMessaging", "tabs"], "host_permissions": ["http://localhost/*"],
            "background": {"service_worker": "worker.js"}})");
        manifest[platform::json::JsonString("key")] =
            platform::json::JsonString(platform::base64::encode(*der));
        std::ofstream(folder / "manifest.json") << platform::json::dump(manifest);
        fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "native-host-extension/worker.js",
                      folder / "worker.js");
    }

    std::string origin(const std::string& id) const { return "chrome-extension://" + id + "/"; }

    void startPageServer() {
        const auto folder = walk_ / "server";
        fs::create_directories(folder);
        std::error_code error;
        pageServer_ = platform::Process::launch(
            {.executable =
                 fs::exists("/usr/bin/python3") ? fs::path("/usr/bin/python3") : fs::path("python3"),
             .arguments = {(fs::path(QUORVEL_TEST_DATA_DIR) / "native-host-page-server.py").string(),
                           folder.string()},
             .standardOutput = platform::StandardStream::null},
            error);
        ASSERT_TRUE(pageServer_) << error.message();
        for (int attempt = 0; attempt < 200 && !fs::exists(folder / "port"); ++attempt) {
            std::this_thread::sleep_for(50ms);
        }
        port_ = walkText(folder / "port");
        ASSERT_FALSE(port_.empty()) << "the page server did not start";
        reports_ = folder / "reports";
    }

    // The browser's own folder of this user: its profile, and the native
    // hosts' manifests in it that the install's script writes.
    fs::path browserConfiguration(const std::string& run) const { return walk_ / ("config-" + run); }

    void installManifest(const std::string& run, const std::string& allowedID) {
        const auto written = testing::run(
            {.executable = install_.prefix() / "libexec/quorvel/quorvel-install-native-host-manifests",
             .arguments = {"--origin", origin(allowedID)},
             .environment = environmentWith({"XDG_CONFIG_HOME=" + browserConfiguration(run).string()})});
        ASSERT_EQ(written.termination.status, 0) << written.standardError;
        const auto manifest =
            browserConfiguration(run) / "chromium/NativeMessagingHosts/com.quorvel.nativehost.json";
        struct ::stat info {};
        ASSERT_EQ(::stat(manifest.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644U);
        EXPECT_TRUE(fs::exists(browserConfiguration(run) /
                               "google-chrome/NativeMessagingHosts/com.quorvel.nativehost.json"));
        const auto document = platform::json::parse(walkText(manifest));
        EXPECT_EQ(document.at("path").get<std::string>(),
                  fs::canonical(install_.prefix() / "libexec/quorvel/QuorvelNativeHost").string());
    }

    // Chromium opening the sign-in page, with its profile in `run`'s
    // browser folder, and the host's debug log in `run`'s state folder.
    void startChromium(const std::string& run) {
        stopChromium();
        const auto configuration = browserConfiguration(run);
        std::vector<std::string> arguments = {"--headless=new", "--disable-gpu", "--disable-quic",
                                              "--no-first-run", "--disable-background-networking",
                                              "--disable-component-update", "--disable-sync",
                                              "--user-data-dir=" + (configuration / "chromium").string(),
                                              "--load-extension=" + (walk_ / "extension").string(),
                                              "--disable-features=DisableLoadExtensionCommandLineSwitch",
                                              // What its extension's worker says, for a failure's message.
                                              "--enable-logging=stderr", "--v=0"};
        // Chromium will not start as root with its sandbox, and only root
        // runs this walk (it makes the login user).
        if (::geteuid() == 0) {
            arguments.emplace_back("--no-sandbox");
        }
        arguments.push_back("http://localhost:" + port_ + "/login");
        chromium_ = std::make_unique<testing::Watched>(platform::ProcessLaunch{
            .executable = tools_["chromium"],
            .arguments = std::move(arguments),
            .environment =
                environmentWith({"XDG_CONFIG_HOME=" + configuration.string(),
                                 "XDG_STATE_HOME=" + (walk_ / ("state-" + run)).string(), "QUORVEL_DEBUG=1",
                                 "PATH=" + (walk_ / "fake-bin").string() + ":/usr/bin:/bin"}),
            .standardOutput = platform::StandardStream::null,
            .ownProcessGroup = true});
    }

    void stopChromium() {
        if (chromium_) {
            chromium_->process().terminate();
            if (!chromium_->process().waitUntilExit(20s)) {
                chromium_->process().kill();
            }
            chromium_.reset();
        }
    }

    // What Chromium said, without the lines about the session bus it has not.
    std::string chromiumOutput() const {
        std::istringstream lines(chromium_ ? chromium_->output() : std::string());
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("dbus") == std::string::npos) {
                kept += line + "\n";
            }
        }
        return kept;
    }

    // The extension's reports so far, one per page visit.
    std::vector<platform::json::Json> reports() const {
        std::vector<platform::json::Json> parsed;
        std::istringstream lines(walkText(reports_));
        for (std::string line; std::getline(lines, line);) {
            parsed.push_back(platform::json::parse(line));
        }
        return parsed;
    }

    std::string hostLog(const std::string& run) const {
        return walkText(walk_ / ("state-" + run) / "quorvel/native-host.log");
    }

    testing::PanelPerson person() {
        return testing::PanelPerson(tools_["xdotool"], [this] { return bridge_->output(); });
    }

    std::map<std::string, fs::path> tools_;
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    std::optional<testing::PasswordUser> user_;
    fs::path walk_;
    platform::Uuid passwordID_;
    std::string extensionID_;
    std::unique_ptr<platform::Process> pageServer_;
    std::string port_;
    fs::path reports_;
    std::unique_ptr<testing::Watched> chromium_;
};

TEST_F(NativeHostChromiumWalk, TheExtensionListsAndFetchesAPasswordForThePagesHostOnceThePersonApproves) {
    ASSERT_NO_FATAL_FAILURE(installManifest("allowed", extensionID_));
    ASSERT_NO_FATAL_FAILURE(startChromium("allowed"));
    const int asked = person().confirmWhile(user_->password(), [&] { return reports().empty(); });
    ASSERT_EQ(reports().size(), 1U) << "the extension reported nothing\n"
                                    << bridge_->output() << chromiumOutput();
    const auto report = reports().front();
    ASSERT_EQ(report.at("replies").size(), 2U) << platform::json::dump(report) << bridge_->output();

    const auto& listed = report.at("replies").at(0);
    EXPECT_EQ(listed.at("ok"), true) << platform::json::dump(listed);
    ASSERT_EQ(listed.at("credentials").size(), 1U) << platform::json::dump(listed);
    const auto match = platform::json::parse(R"({"kind": "password", "name": "Example sign-in",
        "username": "ada@example.test", "website": "http://localhost"})");
    auto expected = match;
    expected[platform::json::JsonString("id")] = platform::json::JsonString(passwordID_.uppercaseString());
    EXPECT_EQ(listed.at("credentials").at(0), expected);

    const auto& fetched = report.at("replies").at(1);
    EXPECT_EQ(fetched.at("ok"), true) << platform::json::dump(fetched);
    EXPECT_EQ(platform::json::dump(fetched.at("credential")),
              R"({"password":"correct horse battery staple","username":"ada@example.test"})");
    EXPECT_EQ(fetched.at("match"), expected);

    // The person was asked, in the real panel, which named the page and
    // the extension.
    EXPECT_GE(asked, 1) << "the read went unasked";
    EXPECT_NE(
        bridge_->output().find("Approval panel: Chrome Autofill Approval; Site: localhost; Extension: " +
                               origin(extensionID_) + "; "),
        std::string::npos)
        << bridge_->output();
    EXPECT_TRUE(person().windows("^Quorvel approval$").empty()) << "the panel outlives its approval";
    // One host served both requests of the connection, and it ran the
    // install's tool: never the program ahead of it on the search path.
    const auto log = hostLog("allowed");
    EXPECT_NE(log.find("Host process started"), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string(passwordSecret)), std::string::npos);
    EXPECT_FALSE(fs::exists(walk_ / "impostor-ran"));
}

TEST_F(NativeHostChromiumWalk, AManifestForAnotherExtensionIsRefusedAndTheHostNeverStarts) {
    std::string other(32, 'p');
    other.back() = 'a';
    ASSERT_NO_FATAL_FAILURE(installManifest("other", other));
    ASSERT_NO_FATAL_FAILURE(startChromium("other"));
    for (int attempt = 0; attempt < 600 && reports().empty(); ++attempt) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(reports().size(), 1U) << "the extension reported nothing\n"
                                    << chromiumOutput() << walkText(walk_ / "server/requests.log");
    const auto report = reports().front();
    EXPECT_TRUE(report.at("replies").empty()) << platform::json::dump(report);
    EXPECT_EQ(report.at("disconnected"), "Access to the specified native messaging host is forbidden.")
        << platform::json::dump(report);
    EXPECT_FALSE(fs::exists(walk_ / "state-other")) << "the host started: " << hostLog("other");
    EXPECT_TRUE(approvalsAsked().empty());
}

// A browser started from a person's terminal runs the native host in that
// terminal, so the host's tool names the terminal's session scope and finds
// the token the terminal's own tool kept there. A session serves only the
// kind of caller that opened it: the host is asked for its own approval,
// which names the page and the extension, the next run of the host shares
// the session that approval opened, and the terminal is not served on it.
TEST_F(NativeHostChromiumWalk, ATerminalsSessionAndTheHostsStartedThereServeOnlyTheirOwnCaller) {
    platform::UserDefaults settings{std::string(platform::UserDefaults::kSharedSuiteName)};
    ASSERT_FALSE(settings.set(BridgeSettings::cliSessionTTLKey, 600));
    ASSERT_NO_FATAL_FAILURE(startBridge("ask"));
    ASSERT_NO_FATAL_FAILURE(installManifest("terminal", extensionID_));
    testing::PersonsShell shell(TerminalSessions::tools_);
    const std::string read =
        "quorvel get password '" + std::string(passwordName) + "' < /dev/null 2>&1 | cat";
    const std::string readAsked =
        "getPassword: Allow CLI to access password for " + std::string(passwordName);
    const auto approveNext = [&](std::size_t count, const std::string& asked) {
        ASSERT_NO_FATAL_FAILURE(waitForApprovals(count));
        ASSERT_EQ(approvalsAsked().size(), count) << bridge_->output();
        EXPECT_EQ(approvalsAsked().back(), asked);
        ASSERT_NO_FATAL_FAILURE(answerApproval("approve"));
    };

    shell.start(read);
    ASSERT_NO_FATAL_FAILURE(approveNext(1, readAsked));
    const auto terminalRead = shell.finish(read);
    ASSERT_EQ(terminalRead.status, 0) << terminalRead.output << bridge_->output();
    EXPECT_NE(terminalRead.output.find(std::string(passwordSecret)), std::string::npos);
    EXPECT_EQ(listedScopes(), std::vector<std::string>{"__unscoped__"});

    // The browser's request, as the extension sends it, to the installed
    // host started in this terminal.
    const auto sent = testing::plan({testing::write({testing::jsonFrame(
        testing::request("getCredentials", {{"host", "localhost"},
                                            {"currentURL", "http://localhost:" + port_ + "/login"},
                                            {"credentialId", passwordID_.uppercaseString()},
                                            {"kind", "password"}}))})});
    const auto answer = walk_ / "host-answer.json";
    const std::string browser = "XDG_CONFIG_HOME=" + browserConfiguration("terminal").string() + " " +
                                testing::python().string() + " " + QUORVEL_NATIVE_MESSAGING_CLIENT + " '" +
                                sent.dump() + "' " +
                                (install_.prefix() / "libexec/quorvel/QuorvelNativeHost").string() + " " +
                                origin(extensionID_) + " > " + answer.string();
    shell.start(browser);
    // Asked anew, and the panel names the page and the extension.
    ASSERT_NO_FATAL_FAILURE(
        approveNext(2, readAsked + " (site localhost, extension " + origin(extensionID_) + ")"));
    const auto fetchedByHost = [&] {
        const auto hostRun = shell.finish(browser);
        ASSERT_EQ(hostRun.status, 0) << hostRun.output;
        const auto exchanged = testing::HostJsonValue::parse(walkText(answer), nullptr, false);
        ASSERT_TRUE(exchanged.is_object()) << walkText(answer) << bridge_->output();
        ASSERT_EQ(exchanged.at("replies").size(), 1U) << exchanged.dump();
        const auto& fetched = exchanged.at("replies").at(0);
        EXPECT_EQ(fetched.at("ok"), true) << fetched.dump();
        EXPECT_EQ(fetched.at("credential").at("password"), std::string(passwordSecret)) << fetched.dump();
    };
    ASSERT_NO_FATAL_FAILURE(fetchedByHost());

    // A new host process, as a browser started again starts, reads on the
    // session the host's approval opened: every run of the host shares it.
    shell.start(browser);
    ASSERT_NO_FATAL_FAILURE(fetchedByHost());
    EXPECT_EQ(approvalsAsked().size(), 2U) << bridge_->output();
    EXPECT_EQ(auditRecords().back().at("approvedBy"), "session");

    // A program the person names like the host, running the tool as the
    // host does in the person's terminal, is no host: it is asked as the
    // terminal's commands are, with nothing shown of the page and extension
    // it names.
    const auto namedLikeHost = walk_ / "impostor/QuorvelNativeHost";
    fs::create_directories(namedLikeHost.parent_path());
    fs::copy_file("/bin/bash", namedLikeHost);
    const std::string impostor = namedLikeHost.string() + " --norc --noprofile -c 'quorvel get password " +
                                 passwordID_.uppercaseString() +
                                 " --format json --site bank.example --extension-origin "
                                 "chrome-extension://" +
                                 std::string(32, 'b') + "/ --chrome-native-host; true' < /dev/null";
    shell.start(impostor);
    ASSERT_NO_FATAL_FAILURE(approveNext(3, readAsked)) << shell.finish(impostor).output;
    const auto impostorRun = shell.finish(impostor);
    EXPECT_NE(impostorRun.output.find(std::string(passwordSecret)), std::string::npos) << impostorRun.output;

    // And back: the session the host's approval opened in the terminal's
    // scope is the browser's, so the terminal's next read is the terminal's
    // to approve.
    shell.start(read);
    EXPECT_NO_FATAL_FAILURE(approveNext(4, readAsked));
    const auto again = shell.finish(read);
    EXPECT_EQ(again.status, 0) << again.output << bridge_->output();
}

} // namespace
} // namespace quorvel
