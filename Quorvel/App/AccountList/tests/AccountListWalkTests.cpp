// The account list on a real X server, used as a person uses it: xdotool
// moves the pointer, clicks, drags and types; the codes it copies are read
// off the X clipboard and checked against oathtool's for the same secrets.

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef QUORVEL_ACCOUNT_LIST_HOST
#error "QUORVEL_ACCOUNT_LIST_HOST names the program that shows the list"
#endif

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Process;
using platform::StandardStream;

// Drives the account list through real pointer and key events on a virtual X server and checks
// what it shows and copies. The fixture starts the server, then the program with the list, seeded
// from a file of accounts like this one. Questions go to that program on its standard input, and a
// thread gathers its output lines in a queue from which the test takes the answers. Positions
// obtained that way tell xdotool where to click, the clipboard is read over a separate X
// connection, and oathtool supplies the expected codes.
struct Seeded {
    const char* issuer;
    const char* label;
    const char* folder;
    const char* secret;
    const char* algorithm;
    int digits;
    int period;
};

// The walk refers to these by index and name, so their order matters. The second differs in
// algorithm, digits and period and sits in a nested folder; the last two have no folder, and Bank
// is the one dragged into Work later. The values are joined with '|' in the seed file, so none may
// contain that character.
const Seeded seeded[] = {
    {"GitHub", "octocat", "Work", "JBSWY3DPEHPK3PXP", "sha1", 6, 30},
    {"Cloud Console", "admin", "Work/Cloud", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "sha256", 8, 60},
    {"Mail", "me@example.com", "", "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ", "sha1", 6, 30},
    {"Bank", "savings", "", "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA", "sha1", 6, 30},
};

// Gives what the tool printed, whatever its exit status, and an empty text when the run gave no
// result.
std::string runTool(const fs::path& tool, std::vector<std::string> arguments) {
    std::error_code error;
    const auto result = platform::runProcess({.executable = tool, .arguments = std::move(arguments)},
                                             {.timeout = std::chrono::milliseconds(10000)}, error);
    return result ? result->standardOutput : std::string();
}

class AccountListWalk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "oathtool"}) {
            tools[tool] = platform::findExecutable(tool).value_or("");
            if (tools[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        // Order matters: the program needs the display name that the server start finds out. The
        // wrappers are needed because a failed assertion inside a helper leaves just the helper.
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_NO_FATAL_FAILURE(startHost());
    }

    // The program goes first, which closes its output and lets the reading thread run to its end.
    // Our own X connection closes before its server is stopped. The thread is joined last, since
    // destroying a thread that is still joinable would end the whole test process.
    void TearDown() override {
        if (host) {
            // The end of its input is the program's cue to quit; if it has not done so after 5 s,
            // it is killed.
            host->closeStandardInput();
            if (!host->waitUntilExit(5s)) {
                host->kill();
            }
            host->waitUntilExit();
        }
        if (reader != nullptr) {
            XCloseDisplay(reader);
        }
        if (server) {
            server->terminate();
            (void)server->waitUntilExit(10s);
        }
        if (readerThread.joinable()) {
            readerThread.join();
        }
    }

    void startServer() {
        const auto numberFile =
            platform::paths::temporaryDirectory() / ("xvfb-display-" + std::to_string(::getpid()));
        std::error_code error;
        // Xvfb picks a free display itself and writes its number to descriptor 3, which the shell
        // has opened on the file. In the script $0 is the server's path and $1 the file. Because
        // of exec the server takes the shell's place, so a later terminate reaches the server and
        // not a shell around it.
        server = Process::launch(
            {.executable = "/bin/sh",
             .arguments = {"-c", "exec \"$0\" -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>\"$1\"",
                           tools["Xvfb"].string(), numberFile.string()},
             .standardOutput = StandardStream::null,
             .standardError = StandardStream::null},
            error);
        ASSERT_TRUE(server) << error.message();
        // Up to 300 looks, 50 ms apart, so about 15 s.
        for (int attempt = 0; attempt < 300 && display.empty(); ++attempt) {
            std::this_thread::sleep_for(50ms);
            const auto text = platform::files::readTextFile(numberFile, error).value_or("");
            // The line break shows that the number is complete; without this check, "1" might be
            // taken from a half-written "12". The text "99\n" becomes ":99".
            if (text.find('\n') != std::string::npos) {
                display = ":" + text.substr(0, text.find('\n'));
            }
        }
        ASSERT_FALSE(display.empty()) << "Xvfb named no display";
        ::setenv("DISPLAY", display.c_str(), 1);
        reader = XOpenDisplay(display.c_str());
        ASSERT_NE(reader, nullptr);
        // This window is not mapped and so not seen. It is there because a clipboard owner
        // delivers its data to a window of the one who asks.
        window = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
    }

    void startHost() {
        const auto seed =
            platform::paths::temporaryDirectory() / ("account-list-seed-" + std::to_string(::getpid()));
        {
            // The inner block closes the stream, so the whole file is written before the program
            // that reads it starts.
            std::ofstream out(seed);
            for (const auto& account : seeded) {
                out << account.issuer << '|' << account.label << '|' << account.folder << '|'
                    << account.secret << '|' << account.algorithm << '|' << account.digits << '|'
                    << account.period << '\n';
            }
        }
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            // These three are left out of the copy because they are added again below. With a name
            // listed twice, which value counts would be up to whoever reads the environment.
            if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("DISPLAY=") &&
                !text.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                environment.push_back(text);
            }
        }
        environment.push_back("QT_QPA_PLATFORM=xcb");
        environment.push_back("DISPLAY=" + display);
        // A bus that leads nowhere, so no bus is started on the side.
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                              (platform::paths::temporaryDirectory() / "no-session-bus").string());
        std::error_code error;
        host = Process::launch({.executable = QUORVEL_ACCOUNT_LIST_HOST,
                                .arguments = {"--seed", seed.string()},
                                .environment = environment,
                                .standardInput = StandardStream::pipe,
                                .standardOutput = StandardStream::pipe,
                                .standardError = StandardStream::inherit},
                               error);
        ASSERT_TRUE(host) << error.message();
        // Started after the launch, because the thread reads from the program's output right away.
        readerThread = std::thread([this] { readLines(); });
        // Two separate waits: the program reports itself ready, but its window appears on the
        // server in its own time.
        ASSERT_TRUE(waitForLine("ready", 60s)) << "the list never came up";
        ASSERT_TRUE(waitForWindow()) << "no window Quorvel Codes";
    }

    void readLines() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            // Blocks until there is output. It returns 0 once the program has closed its end, and
            // that is how the thread finishes.
            const auto count = ::read(host->standardOutput(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(count));
            // One read can hold several lines or a part of one. From "a: 1\nb" the line "a: 1" is
            // queued, and "b" waits for the rest.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::lock_guard lock(mutex);
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                arrived.notify_all();
            }
        }
    }

    // The next line that starts with `prefix`, lines before it dropped.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::seconds patience = 15s) {
        std::unique_lock lock(mutex);
        // One deadline for the whole wait: lines with another prefix do not extend it.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            while (!lines.empty()) {
                auto line = lines.front();
                lines.pop_front();
                if (line.starts_with(prefix)) {
                    return line;
                }
            }
            // The mutex is released just while waiting here. A line that arrives right at the
            // deadline is still looked at, since the function gives up on a timeout with an empty
            // queue.
            if (arrived.wait_until(lock, deadline) == std::cv_status::timeout && lines.empty()) {
                return std::nullopt;
            }
        }
    }

    std::string ask(const std::string& question) {
        {
            // Lines left from earlier must go before the question is sent, or an old answer with
            // the same first word could be taken for the new one.
            std::lock_guard lock(mutex);
            lines.clear();
        }
        EXPECT_FALSE(host->writeToStandardInput(question + "\n"));
        // An answer repeats the first word of its question: "folder-of Bank" is answered by a line
        // starting with "folder-of". What follows the colon and one blank is returned, so "title:
        // 2 selected" gives "2 selected".
        const auto answer = waitForLine(question.substr(0, question.find(' ')));
        return answer ? answer->substr(answer->find(':') + 2) : std::string();
    }

    std::pair<int, int> where(const std::string& question) {
        std::istringstream answer(ask(question));
        // An empty answer leaves both at -1, and the check below then reports the question that
        // got no position.
        int x = -1;
        int y = -1;
        answer >> x >> y;
        EXPECT_GE(x, 0) << question;
        return {x, y};
    }

    bool xdotool(std::vector<std::string> arguments) {
        std::error_code error;
        const auto result =
            platform::runProcess({.executable = tools["xdotool"], .arguments = std::move(arguments)},
                                 {.timeout = std::chrono::milliseconds(15000)}, error);
        // True if the tool ran and also ended successfully; a command it rejects counts as a
        // failure.
        return result && result->termination.succeeded();
    }

    bool waitForWindow() {
        for (int attempt = 0; attempt < 200; ++attempt) {
            // The search prints the identifiers of matching windows, so any output means that the
            // window is there. The anchors demand the exact title.
            if (!runTool(tools["xdotool"], {"search", "--onlyvisible", "--name", "^Quorvel Codes$"})
                     .empty()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void clickAt(std::pair<int, int> point, const std::string& button = "1") {
        // Without --sync, which waits for a move that never comes when the
        // pointer already rests there.
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(point.first), std::to_string(point.second)}));
        // Gives the program time to take in the pointer's new place before the button goes down.
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(xdotool({"click", button}));
        std::this_thread::sleep_for(300ms);
    }

    void key(const std::string& keys) {
        ASSERT_TRUE(xdotool({"key", keys}));
        std::this_thread::sleep_for(300ms);
    }

    // What the clipboard's owner gives for `target`.
    std::optional<std::string> convert(const char* target) {
        const Atom clipboard = XInternAtom(reader, "CLIPBOARD", False);
        const Atom property = XInternAtom(reader, "QUORVEL_WALK", False);
        // The X clipboard holds no data itself. The server passes this request to the owner, which
        // stores the converted data in the property on our window and has a SelectionNotify event
        // sent back.
        XConvertSelection(reader, clipboard, XInternAtom(reader, target, False), property, window,
                          CurrentTime);
        XFlush(reader);
        XEvent event;
        for (;;) {
            // Events may already wait in Xlib's own queue, and then the socket has nothing to
            // read. Polling without this check could sit out the full 10 s with the answer at
            // hand.
            if (!XPending(reader)) {
                pollfd fd{ConnectionNumber(reader), POLLIN, 0};
                if (::poll(&fd, 1, 10'000) <= 0) {
                    return std::nullopt;
                }
            }
            XNextEvent(reader, &event);
            if (event.type == SelectionNotify) {
                break;
            }
        }
        // No property means that nobody owns the clipboard or that the owner cannot give this
        // target.
        if (event.xselection.property == None) {
            return std::nullopt;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is counted in units of four bytes, so 1 << 16 allows 262144 bytes. True
        // deletes the property once it is read to the end, which leaves it clear for the next
        // request.
        XGetWindowProperty(reader, window, property, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        std::string out;
        if (format == 8) {
            out.assign(reinterpret_cast<const char*>(data), count);
        } else if (format == 32) {
            // Xlib hands out 32-bit items as an array of long, whatever the size of a long, and
            // Atom has that same width. The names are joined with a blank after each.
            for (unsigned long index = 0; index < count; ++index) {
                char* name = XGetAtomName(reader, reinterpret_cast<const Atom*>(data)[index]);
                out += std::string(name) + " ";
                XFree(name);
            }
        }
        XFree(data);
        return out;
    }

    // oathtool's codes for the seconds around now, so a period boundary
    // between the copy and the check does not fail the walk.
    std::vector<std::string> oathtoolCodes(const Seeded& account) {
        std::vector<std::string> codes;
        const auto now = std::time(nullptr);
        // With a period of 30 s and the clock one second past a boundary, -2 gives the previous
        // code and the other two the current one. The middle entry, codes[1], belongs to the
        // present second and is the one quoted in failure messages.
        for (const auto offset : {-2, 0, 2}) {
            const auto output = runTool(
                tools["oathtool"],
                {"--totp=" + std::string(account.algorithm == std::string("sha1") ? "SHA1" : "SHA256"),
                 "--digits=" + std::to_string(account.digits),
                 "--time-step-size=" + std::to_string(account.period) + "s",
                 "--now=@" + std::to_string(now + offset), "-b", account.secret});
            codes.push_back(output.substr(0, output.find('\n')));
        }
        return codes;
    }

    void expectCopiedCodeMatchesOathtool(const Seeded& account) {
        // Clicking on the code is what copies it, so the clipboard is read straight after.
        clickAt(where(std::string("code ") + account.issuer));
        const auto copied = convert("UTF8_STRING");
        ASSERT_TRUE(copied) << "nothing on the clipboard for " << account.issuer;
        const auto codes = oathtoolCodes(account);
        EXPECT_NE(std::find(codes.begin(), codes.end(), *copied), codes.end())
            << account.issuer << " copied " << *copied << ", oathtool says " << codes[1];
        EXPECT_EQ(copied->size(), static_cast<std::size_t>(account.digits));
        // Clipboard managers that follow this KDE convention do not keep an entry marked as secret
        // in their history.
        EXPECT_EQ(convert("x-kde-passwordManagerHint"), "secret");
        // The row shows oathtool's code too; read a moment later, it may be
        // the next period's when the copy fell at the end of one.
        const auto shown = ask(std::string("code-of ") + account.issuer);
        const auto codesNow = oathtoolCodes(account);
        EXPECT_NE(std::find(codesNow.begin(), codesNow.end(), shown), codesNow.end())
            << account.issuer << " shows " << shown << ", oathtool says " << codesNow[1];
    }

    std::map<std::string, fs::path> tools;
    std::string display;
    std::unique_ptr<Process> server;
    std::unique_ptr<Process> host;
    Display* reader = nullptr;
    Window window = 0;
    std::thread readerThread;
    // Guards lines, which the reading thread fills and the test thread empties; arrived is
    // signalled for each line added.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
};

// One long walk in which the steps build on each other: the folders opened for the codes stay open
// for the drag and the selection, and the selection counts the rows visible by then.
TEST_F(AccountListWalk, CodesFoldersDropsSelectionAndMenus) {
    // The codes, also inside folders opened by clicking them.
    expectCopiedCodeMatchesOathtool(seeded[2]);
    clickAt(where("folder-row Work"));
    // The inner folder's row can be clicked after Work has been opened by the line above.
    clickAt(where("folder-row Work/Cloud"));
    expectCopiedCodeMatchesOathtool(seeded[0]);
    expectCopiedCodeMatchesOathtool(seeded[1]);
    // Moves the pointer into the corner, away from the rows, before the picture is taken.
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "5", "5"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ask("shot " + (platform::paths::temporaryDirectory() / "walk-list.png").string()).empty());

    // A row dragged onto a folder is filed there.
    const auto bank = where("row Bank");
    const auto work = where("folder-row Work");
    // The press happens 120 pixels to the left of the point reported for the row.
    ASSERT_TRUE(
        xdotool({"mousemove", "--sync", std::to_string(bank.first - 120), std::to_string(bank.second)}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    // A toolkit starts a drag after seeing the pointer move with the button held, so the way is
    // split into ten small moves instead of one jump. From y = 300 to y = 100 the stops would be
    // 280, 260 and so on, ending exactly on the folder at step 10.
    for (int step = 1; step <= 10; ++step) {
        const int x = bank.first - 120;
        const int y = bank.second + (work.second - bank.second) * step / 10;
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
        std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    // The drop is handled some time after the button is released, so the folder is asked for
    // repeatedly, with 100 ms between up to 50 tries.
    for (int attempt = 0; attempt < 50 && ask("folder-of Bank") != "Work"; ++attempt) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(ask("folder-of Bank"), "Work");

    // The keyboard moves the selection; Shift extends it, Ctrl jumps.
    clickAt(where("row Mail"));
    EXPECT_EQ(ask("detail"), "Mail");
    key("shift+Up");
    EXPECT_EQ(ask("title"), "2 selected");
    // Without Shift the jump leaves a single row selected, and the title falls back from the count
    // to "All Items".
    key("ctrl+Down");
    EXPECT_EQ(ask("title"), "All Items");
    // Extends from the last row to the first, which takes in all four seeded accounts.
    key("ctrl+shift+Up");
    EXPECT_EQ(ask("title"), "4 selected");
    key("Escape");
    EXPECT_EQ(ask("title"), "All Items");
    EXPECT_EQ(ask("detail"), "(none)");

    // The context menus hold their entries.
    {
        // Empties the queue so that the menu line awaited below cannot be an older one. The
        // position is asked for before the click is made, so the clearing inside ask does not lose
        // the line either.
        std::lock_guard lock(mutex);
        lines.clear();
    }
    clickAt(where("row Mail"), "3");
    const auto rowMenu = waitForLine("menu:");
    ASSERT_TRUE(rowMenu);
    EXPECT_EQ(*rowMenu,
              "menu: Select Items|\u2014|Copy Code|Favorite|\u2014|Move to Top|Move Up|Move Down|"
              "Move to Bottom|\u2014|Copy Path|Move to Folder|\u2014|Generate Command...|\u2014|Edit|Delete");
    // Closes the menu, which would otherwise be open when the next row is clicked.
    key("Escape");
    clickAt(where("folder-row Work"), "3");
    const auto folderMenu = waitForLine("menu:");
    ASSERT_TRUE(folderMenu);
    // The dash between bars stands for a separator, so the text pins the grouping of the entries
    // as well as their order.
    EXPECT_EQ(*folderMenu, "menu: Add Item|New Subfolder|Copy All Paths|\u2014|Delete Folder");
    key("Escape");
}

} // namespace
} // namespace quorvel
