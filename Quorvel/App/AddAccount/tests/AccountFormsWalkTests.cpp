// Adding, showing and editing OTP accounts on a real X server, as a person
// would: QR codes drawn by qrencode reach the add sheet through its file
// chooser and through its screen scan of another window; the stored
// accounts' codes are checked against oathtool's; the edit sheet renames
// one. Pictures of each window go to the build folder's screenshots/.

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef QUORVEL_ACCOUNT_FORMS_HOST
#error "QUORVEL_ACCOUNT_FORMS_HOST names the program that shows the codes screen"
#endif

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Process;
using platform::StandardStream;

struct Link {
    const char* issuer;
    const char* label;
    const char* secret;
    std::string url() const {
        return std::string("otpauth://totp/") + issuer + ":" + label + "?secret=" + secret +
               "&issuer=" + issuer;
    }
};

const Link bank{"WalkBank", "alice", "JBSWY3DPEHPK3PXP"};
const Link mail{"WalkMail", "bob", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"};
const Link drop{"WalkDrop", "carol", "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA"};

class AccountFormsWalk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "oathtool", "qrencode"}) {
            tools[tool] = platform::findExecutable(tool).value_or("");
            if (tools[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        shots = fs::path(QUORVEL_BINARY_DIR) / "screenshots";
        fs::create_directories(shots);
        folder = platform::paths::temporaryDirectory() / ("account-forms-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_NO_FATAL_FAILURE(startHost());
    }

    void TearDown() override {
        for (auto* process : {host.get(), pictures[0].get(), pictures[1].get()}) {
            if (process != nullptr) {
                process->closeStandardInput();
                if (!process->waitUntilExit(5s)) {
                    process->kill();
                }
                process->waitUntilExit();
            }
        }
        if (server) {
            server->terminate();
            (void)server->waitUntilExit(10s);
        }
        if (readerThread.joinable()) {
            readerThread.join();
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string run(const std::string& tool, std::vector<std::string> arguments) {
        std::error_code error;
        const auto result =
            platform::runProcess({.executable = tools[tool], .arguments = std::move(arguments)},
                                 {.timeout = std::chrono::milliseconds(15000)}, error);
        return result ? result->standardOutput : std::string();
    }

    void startServer() {
        const auto numberFile = folder / "display";
        std::error_code error;
        server = Process::launch(
            {.executable = "/bin/sh",
             .arguments = {"-c",
                           "exec \"$0\" -displayfd 3 -nolisten tcp -noreset -screen 0 1600x1000x24 3>\"$1\"",
                           tools["Xvfb"].string(), numberFile.string()},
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
        ::setenv("DISPLAY", display.c_str(), 1);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> result;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("DISPLAY=") &&
                !text.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                result.push_back(text);
            }
        }
        result.push_back("QT_QPA_PLATFORM=xcb");
        result.push_back("DISPLAY=" + display);
        result.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-session-bus").string());
        return result;
    }

    void startHost() {
        std::error_code error;
        host = Process::launch({.executable = QUORVEL_ACCOUNT_FORMS_HOST,
                                .environment = environment(),
                                .standardInput = StandardStream::pipe,
                                .standardOutput = StandardStream::pipe,
                                .standardError = StandardStream::inherit},
                               error);
        ASSERT_TRUE(host) << error.message();
        readerThread = std::thread([this] { readLines(); });
        ASSERT_TRUE(waitForLine("ready", 60s)) << "the codes screen never came up";
        ASSERT_TRUE(waitUntil([&] { return ask("where Quorvel Codes") != "none"; }));
        std::this_thread::sleep_for(500ms);
    }

    // Another program's window showing `file` at (x, y); its X id.
    std::string showPicture(const fs::path& file, int x, int y) {
        std::error_code error;
        auto& picture = pictures[pictures[0] ? 1 : 0];
        picture =
            Process::launch({.executable = QUORVEL_ACCOUNT_FORMS_HOST,
                             .arguments = {"--picture", file.string(), std::to_string(x), std::to_string(y)},
                             .environment = environment(),
                             .standardInput = StandardStream::pipe,
                             .standardOutput = StandardStream::null,
                             .standardError = StandardStream::inherit},
                            error);
        EXPECT_TRUE(picture) << error.message();
        for (int attempt = 0; picture && attempt < 100; ++attempt) {
            std::istringstream found(
                run("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                std::to_string(picture->processIdentifier()), "--name", "^QR Picture$"}));
            std::string id;
            if (found >> id) {
                std::this_thread::sleep_for(500ms);
                return id;
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the picture window never showed";
        return {};
    }

    // x, y, width and height of an X window.
    std::map<std::string, int> geometryOf(const std::string& id) {
        std::istringstream geometry(run("xdotool", {"getwindowgeometry", "--shell", id}));
        std::map<std::string, int> values;
        for (std::string entry; std::getline(geometry, entry);) {
            const auto equals = entry.find('=');
            if (equals != std::string::npos && entry.substr(0, equals) != "SCREEN") {
                values[entry.substr(0, equals)] = std::stoi(entry.substr(equals + 1));
            }
        }
        return values;
    }

    void readLines() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const auto count = ::read(host->standardOutput(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(count));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::lock_guard lock(mutex);
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                arrived.notify_all();
            }
        }
    }

    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::seconds patience = 15s) {
        std::unique_lock lock(mutex);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            while (!lines.empty()) {
                auto line = lines.front();
                lines.pop_front();
                if (line.starts_with(prefix)) {
                    return line;
                }
            }
            if (arrived.wait_until(lock, deadline) == std::cv_status::timeout && lines.empty()) {
                return std::nullopt;
            }
        }
    }

    std::string ask(const std::string& question) {
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }
        EXPECT_FALSE(host->writeToStandardInput(question + "\n"));
        const auto answer = waitForLine(question.substr(0, question.find(' ')) + ":");
        return answer ? answer->substr(answer->find(':') + 2) : std::string();
    }

    static bool waitUntil(const std::function<bool()>& done, std::chrono::seconds patience = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // The centre and rectangle of a widget: x y left top width height.
    std::vector<int> where(const std::string& name) {
        std::istringstream answer(ask("where " + name));
        std::vector<int> values;
        for (int value; answer >> value;) {
            values.push_back(value);
        }
        EXPECT_EQ(values.size(), 6u) << name;
        values.resize(6, -1);
        return values;
    }

    void clickAt(int x, int y) {
        run("xdotool", {"mousemove", std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(150ms);
        run("xdotool", {"click", "1"});
        std::this_thread::sleep_for(400ms);
    }
    void click(const std::string& name) {
        const auto place = where(name);
        ASSERT_GE(place[0], 0) << name << " is not shown";
        clickAt(place[0], place[1]);
    }
    void type(const std::string& text) {
        run("xdotool", {"type", "--delay", "20", text});
        std::this_thread::sleep_for(300ms);
    }
    void key(const std::string& keys) {
        run("xdotool", {"key", keys});
        std::this_thread::sleep_for(400ms);
    }
    void shot(const std::string& window, const std::string& name) {
        EXPECT_EQ(ask("shot " + window + " " + (shots / name).string()), "saved") << name;
    }

    fs::path qrencode(const Link& link, const std::string& name) {
        const auto file = folder / name;
        run("qrencode", {"-o", file.string(), "-s", "5", "-m", "4", link.url()});
        EXPECT_TRUE(fs::exists(file)) << name;
        return file;
    }

    std::vector<std::string> oathtoolCodes(const Link& link) {
        std::vector<std::string> codes;
        const auto now = std::time(nullptr);
        for (const auto offset : {-2, 0, 2}) {
            const auto output =
                run("oathtool", {"--totp", "--now=@" + std::to_string(now + offset), "-b", link.secret});
            codes.push_back(output.substr(0, output.find('\n')));
        }
        return codes;
    }

    void expectCodeMatchesOathtool(const Link& link) {
        const auto shown = ask(std::string("code-of ") + link.issuer);
        const auto codes = oathtoolCodes(link);
        EXPECT_NE(std::find(codes.begin(), codes.end(), shown), codes.end())
            << link.issuer << " shows " << shown << ", oathtool says " << codes[1];
    }

    // Opens the add sheet from the toolbar's create button.
    void openAddSheet() {
        click("CreateControl");
        ASSERT_TRUE(waitUntil([&] { return ask("where AddAccountView") != "none"; })) << "no add sheet";
        std::this_thread::sleep_for(500ms);
    }

    std::map<std::string, fs::path> tools;
    fs::path shots;
    fs::path folder;
    std::string display;
    std::unique_ptr<Process> server;
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> pictures[2];
    std::thread readerThread;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
};

TEST_F(AccountFormsWalk, AddFromAFileAndFromTheScreenThenEdit) {
    // A QR code file through "Import File" and Qt's file chooser.
    const auto bankCode = qrencode(bank, "bank.png");
    ASSERT_NO_FATAL_FAILURE(openAddSheet());
    shot("AddAccountView", "otp-add-sheet-scan-xvfb.png");
    click("Import File");
    ASSERT_TRUE(waitUntil([&] { return ask("where ImageFileChooser") != "none"; })) << "no file chooser";
    std::this_thread::sleep_for(500ms);
    type(bankCode.string());
    key("Return");
    ASSERT_TRUE(waitUntil([&] { return ask("where WebsitePrompt") != "none"; })) << "no website prompt";
    type("bank.example");
    click("WebsitePrompt/Save");
    ASSERT_TRUE(waitUntil([&] { return ask("count") == "1"; })) << "the scanned account was not stored";
    EXPECT_EQ(ask(std::string("account ") + bank.issuer), "WalkBank|alice||bank.example|cli");
    expectCodeMatchesOathtool(bank);

    // A damaged file gives the banner's text; the same link again, typed by
    // hand, asks about the duplicate.
    const auto damaged = folder / "damaged.png";
    ASSERT_FALSE(
        platform::files::replaceFile(damaged, std::string_view("\x89PNG\r\n\x1a\nbroken", 15), 0600));
    ASSERT_NO_FATAL_FAILURE(openAddSheet());
    click("Import File");
    ASSERT_TRUE(waitUntil([&] { return ask("where ImageFileChooser") != "none"; })) << "no file chooser";
    std::this_thread::sleep_for(500ms);
    type(damaged.string());
    key("Return");
    ASSERT_TRUE(waitUntil([&] { return ask("text ScanErrorBanner") == "Failed to load image from file."; }));
    shot("AddAccountView", "otp-add-sheet-error-xvfb.png");
    click("Manual Entry");
    click("Issuer");
    type("walkbank");
    click("Label");
    type("ALICE");
    click("Base32 Key");
    type("KRUGKIDROVUWG2ZA");
    shot("AddAccountView", "otp-add-sheet-manual-xvfb.png");
    click("Save Account");
    ASSERT_TRUE(waitUntil([&] { return ask("where DuplicateAccountAlert") != "none"; }))
        << "no duplicate prompt";
    click("DuplicateAccountAlert/Cancel");
    EXPECT_EQ(ask("count"), "1");
    click("AddAccountView/Cancel");
    ASSERT_TRUE(waitUntil([&] { return ask("where AddAccountView") == "none"; }));

    // A QR code file dragged from another program's window onto the sheet.
    const auto dropAt = geometryOf(showPicture(qrencode(drop, "drop.png"), 100, 740));
    ASSERT_GT(dropAt.at("WIDTH"), 0);
    ASSERT_NO_FATAL_FAILURE(openAddSheet());
    const auto zone = where("DropZone");
    ASSERT_GE(zone[0], 0);
    const int fromX = dropAt.at("X") + dropAt.at("WIDTH") / 2;
    const int fromY = dropAt.at("Y") + dropAt.at("HEIGHT") / 2;
    run("xdotool", {"mousemove", std::to_string(fromX), std::to_string(fromY)});
    std::this_thread::sleep_for(200ms);
    run("xdotool", {"mousedown", "1"});
    for (int step = 1; step <= 20; ++step) {
        run("xdotool", {"mousemove", std::to_string(fromX + (zone[0] - fromX) * step / 20),
                        std::to_string(fromY + (zone[1] - fromY) * step / 20)});
        std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(400ms);
    run("xdotool", {"mouseup", "1"});
    ASSERT_TRUE(waitUntil([&] { return ask("where WebsitePrompt") != "none"; })) << "the drop gave no code";
    click("WebsitePrompt/Later");
    ASSERT_TRUE(waitUntil([&] { return ask("count") == "2"; })) << "the dropped account was not stored";
    EXPECT_EQ(ask(std::string("account ") + drop.issuer), "WalkDrop|carol|||cli");

    // A QR code in another program's window, read through the viewfinder.
    const auto mailCode = qrencode(mail, "mail.png");
    const auto pictureAt = geometryOf(showPicture(mailCode, 1250, 400));
    ASSERT_GT(pictureAt.at("WIDTH"), 0);
    ASSERT_NO_FATAL_FAILURE(openAddSheet());
    const auto viewfinder = where("Viewfinder");
    const auto panel = where("FloatingPanel");
    // The panel moves so that the viewfinder's centre lies on the picture's.
    const int pictureCentreX = pictureAt.at("X") + pictureAt.at("WIDTH") / 2;
    const int pictureCentreY = pictureAt.at("Y") + pictureAt.at("HEIGHT") / 2;
    const int left = panel[2] + (pictureCentreX - viewfinder[0]);
    const int top = panel[3] + (pictureCentreY - viewfinder[1]);
    const auto panelWindow = run("xdotool", {"search", "--onlyvisible", "--name", "^Add Account$"});
    ASSERT_FALSE(panelWindow.empty());
    run("xdotool", {"windowmove", panelWindow.substr(0, panelWindow.find('\n')), std::to_string(left),
                    std::to_string(top)});
    std::this_thread::sleep_for(800ms);
    click("Start Preview");
    ASSERT_TRUE(waitUntil([&] { return ask("where Capture QR") != "none"; })) << "the preview never started";
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(ask("screen " + (shots / "otp-screen-scan-xvfb.png").string()), "saved");
    click("Capture QR");
    ASSERT_TRUE(waitUntil([&] { return ask("where WebsitePrompt") != "none"; }))
        << "the capture found no code";
    click("WebsitePrompt/Later");
    ASSERT_TRUE(waitUntil([&] { return ask("count") == "3"; })) << "the captured account was not stored";
    EXPECT_EQ(ask(std::string("account ") + mail.issuer), "WalkMail|bob|||cli");
    expectCodeMatchesOathtool(mail);

    // The detail of the new account, then its edit sheet.
    const auto row = ask(std::string("row ") + mail.issuer);
    std::istringstream rowPlace(row);
    int x = -1;
    int y = -1;
    rowPlace >> x >> y;
    ASSERT_GE(x, 0);
    clickAt(x, y);
    ASSERT_TRUE(waitUntil([&] { return ask("detail") == mail.issuer; }));
    std::this_thread::sleep_for(500ms);
    shot("AccountDetail", "otp-detail-pane-xvfb.png");
    click("Edit account");
    ASSERT_TRUE(waitUntil([&] { return ask("where EditAccountView") != "none"; })) << "no edit sheet";
    click("Issuer");
    key("ctrl+a");
    type("Walk Mail Renamed");
    click("Label");
    key("ctrl+a");
    type("bob@example.com");
    shot("EditAccountView", "otp-edit-sheet-xvfb.png");
    click("EditAccountView/Save");
    ASSERT_TRUE(waitUntil([&] { return ask("account Walk Mail Renamed") != "none"; }))
        << "the edit was not saved";
    EXPECT_EQ(ask("account Walk Mail Renamed"), "Walk Mail Renamed|bob@example.com|||cli");
    ASSERT_TRUE(waitUntil([&] { return ask("detail") == "Walk Mail Renamed"; }));
}

} // namespace
} // namespace quorvel
