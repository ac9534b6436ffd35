// The installed app's doors on a bare X server (no window manager), tried
// by the user's other programs: a program without the boundary's group that
// squats the app's socket or hands it a path, and the windows that must
// stay on top of and over the window they belong to when nothing but the
// app stacks them.

#include "InstalledAppWindow.hpp"
#include "WindowPicture.hpp"

#include "KeysteadData/ImportExport/VaultExportFormat.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"

#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Geometry;
using testing::Watched;
namespace fs = std::filesystem;

bool mentions(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A vault export of three passwords, as the app's own export writes it.
std::string threePasswords() {
    VaultExportAllContainer container;
    container.exportedAt = platform::Date(std::chrono::seconds(1'700'000'000));
    for (const char* name : {"alpha", "beta", "gamma"}) {
        container.passwords.push_back(PasswordItem(
            platform::Uuid::random(),
            {.name = name,
             .password = platform::SecretBytes(std::string_view("secret")),
             .common = {.createdAt = container.exportedAt, .modifiedAt = container.exportedAt}}));
    }
    return std::string(VaultExportFormat::encodeAllExport(container).view());
}

class AppDoorsWalk : public testing::InstalledAppWindow {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWindow::SetUp());
        if (IsSkipped()) {
            return;
        }
        for (const char* tool : {"xwininfo", "xprop", "socat"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        const auto tools = root_->path() / "tools";
        ASSERT_TRUE(fs::create_directory(tools));
        intruder_ = tools / "quorvel-boundary-intruder";
        fs::copy_file(QUORVEL_BOUNDARY_INTRUDER, intruder_);
        home_ = root_->home();
        appSocket_ = install_->socketFolder() / ("Quorvel.App." + std::to_string(user_->uid()) + ".sock");
        userFolder_ = install_->protectedFolder() / std::to_string(user_->uid());
    }

    // The whole screen, windows and dialogs as they stand.
    void shootScreen(const std::string& name) {
        Display* reader = XOpenDisplay(display_.c_str());
        ASSERT_NE(reader, nullptr);
        settle();
        testing::saveWindowPicture(reader, std::to_string(DefaultRootWindow(reader)), root_->path(), name);
        XCloseDisplay(reader);
    }

    platform::ProcessResult runAsUser(const fs::path& program, const std::vector<std::string>& arguments) {
        return testing::run(root_->asUser(program, arguments, appEnvironment()));
    }

    // 0 when allowed, 10 when refused.
    int intrude(const std::vector<std::string>& arguments) {
        return runAsUser(intruder_, arguments).termination.status;
    }

    // A file of the user's in their home.
    fs::path usersFile(const std::string& name, const std::string& contents) {
        const auto path = home_ / name;
        std::ofstream(path) << contents;
        EXPECT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
        return path;
    }

    // The top-level windows from the bottom of the stack to its top, as
    // the X server stacks them (xwininfo lists the root's children from the
    // top down).
    std::vector<unsigned long> stacking() {
        const auto listed = testing::run({.executable = tools_.at("xwininfo"),
                                          .arguments = {"-root", "-children"},
                                          .environment = testing::environmentWith({"DISPLAY=" + display_})});
        std::vector<unsigned long> order;
        std::istringstream lines(listed.standardOutput);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("0x");
            if (at != std::string::npos && line.find_first_not_of(' ') == at) {
                order.push_back(std::stoul(line.substr(at), nullptr, 16));
            }
        }
        std::reverse(order.begin(), order.end());
        return order;
    }

    // Whether `upper` lies above `lower` in the stack.
    bool above(const std::string& upper, const std::string& lower) {
        const auto order = stacking();
        const auto top = std::find(order.begin(), order.end(), std::stoul(upper));
        const auto bottom = std::find(order.begin(), order.end(), std::stoul(lower));
        return top != order.end() && bottom != order.end() && top > bottom;
    }

    // The window `window` says it belongs to, as decimal text like xdotool's.
    std::string transientFor(const std::string& window) {
        const auto shown = testing::run({.executable = tools_.at("xprop"),
                                         .arguments = {"-id", window, "WM_TRANSIENT_FOR"},
                                         .environment = testing::environmentWith({"DISPLAY=" + display_})});
        const auto at = shown.standardOutput.find("# 0x");
        return at == std::string::npos
                   ? std::string()
                   : std::to_string(std::stoul(shown.standardOutput.substr(at + 2), nullptr, 16));
    }

    // Moves `window` as a person would drag it, to a place no window takes
    // by itself, so a dialog centred on the screen is told from one
    // centred on its window.
    std::optional<Geometry> moveAside(const std::string& window) {
        (void)xdotool({"windowmove", window, "91", "67"});
        std::optional<Geometry> shape;
        waitUntil([&] {
            shape = geometry(window);
            return shape && shape->x == 91 && shape->y == 67;
        });
        return shape && shape->x == 91 && shape->y == 67 ? shape : std::nullopt;
    }

    static bool inside(const Geometry& inner, const Geometry& outer) {
        return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
               inner.y + inner.height <= outer.y + outer.height;
    }

    static int centreX(const Geometry& shape) { return shape.x + shape.width / 2; }
    static int centreY(const Geometry& shape) { return shape.y + shape.height / 2; }

    void startUnlocked() {
        // Never locking by itself, the app starts unlocked and past its guide.
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("appAutoLockTimeout", -1.0));
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
        ASSERT_NO_FATAL_FAILURE(startApp());
    }

    fs::path intruder_;
    fs::path home_;
    fs::path appSocket_;
    fs::path userFolder_;
};

// Behind the boundary the app's socket lies in the install's socket folder:
// a program of the user can neither bind it first nor stand in for the app
// with a socket of its own where the app listened before, and a later start
// hands its file to the running app, which asks before it imports anything.
TEST_F(AppDoorsWalk, NoProgramOfTheUserStandsInForTheApp) {
    EXPECT_EQ(intrude({"bind", appSocket_.string()}), 10) << "a program of the user bound the app's socket";
    // Where the app listened before: the user's runtime folder.
    const auto runtimeSocket = home_ / ".quorvel/run/Quorvel.App.sock";
    ASSERT_EQ(runAsUser("/bin/mkdir", {"-p", runtimeSocket.parent_path().string()}).termination.status, 0);
    Watched squatter(root_->asUser(intruder_, {"serve", runtimeSocket.string()}), Watched::Reading::dialogue);
    ASSERT_TRUE(squatter.waitFor("listening\n")) << squatter.output();

    ASSERT_NO_FATAL_FAILURE(startUnlocked());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    struct ::stat socket {};
    ASSERT_EQ(::lstat(appSocket_.c_str(), &socket), 0) << app_->output();
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_uid, user_->uid());
    EXPECT_EQ(socket.st_mode & 0777, 0600U);

    const auto shape = moveAside(*main);
    ASSERT_TRUE(shape) << "the main window did not move";

    const auto file = usersFile("three.json", threePasswords());
    const auto later = runAsUser(prefix_ / "bin/quorvel-app", {file.string()});
    EXPECT_EQ(later.termination.status, 0) << later.standardError;
    EXPECT_TRUE(mentions(later.standardError, "handed the request to the Quorvel that already runs"))
        << later.standardError;
    squatter.process().closeStandardInput();
    EXPECT_TRUE(squatter.waitFor("connections 0 bytes 0\n")) << squatter.output();

    // The running app asks first, naming the file and the count; its sheet
    // and its question lie over the main window, above it.
    const auto question = window("^Import$");
    ASSERT_TRUE(question) << app_->output();
    const auto sheet = window("^Settings$");
    ASSERT_TRUE(sheet) << app_->output();
    EXPECT_TRUE(waitUntil([&] { return above(*sheet, *main) && above(*question, *sheet); }))
        << "the sheet or its question lies under the main window";
    EXPECT_EQ(transientFor(*sheet), *main);
    const auto sheetShape = geometry(*sheet);
    ASSERT_TRUE(sheetShape);
    EXPECT_TRUE(inside(*sheetShape, *shape)) << sheetShape->x << "," << sheetShape->y;
    // Return answers Cancel, the default: nothing is imported.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *question}));
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(gone(*question, "^Import$"));
    EXPECT_TRUE(windows("^Import Successful$").empty());
}

// A socket of the user's that got into the socket folder all the same
// (root moved it there) is handed nothing: the later start refuses a
// listener without the group and says so.
TEST_F(AppDoorsWalk, ALaterStartHandsNothingToAListenerWithoutTheGroup) {
    const auto elsewhere = home_ / "fake.sock";
    Watched squatter(root_->asUser(intruder_, {"serve", elsewhere.string()}), Watched::Reading::dialogue);
    ASSERT_TRUE(squatter.waitFor("listening\n")) << squatter.output();
    fs::rename(elsewhere, appSocket_);

    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("appAutoLockTimeout", -1.0));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
    const auto file = usersFile("three.json", threePasswords());
    app_ = std::make_unique<Watched>(
        root_->asUser(prefix_ / "bin/quorvel-app", {file.string()}, appEnvironment()));
    ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
    EXPECT_TRUE(mentions(app_->output(), "the program listening at " + appSocket_.string() +
                                             " is not Quorvel's app, and is handed nothing"))
        << app_->output();
    squatter.process().closeStandardInput();
    EXPECT_TRUE(squatter.waitFor("connections 1 bytes 0\n")) << squatter.output();
    fs::remove(appSocket_);
}

// The app holds the boundary's group; a path another program hands it is
// opened with the user's own rights all the same: a file behind the
// boundary, named straight or through a link of the user's, is refused,
// and a file of the user's is read.
TEST_F(AppDoorsWalk, APathHandedToTheAppIsOpenedWithTheUsersOwnRights) {
    ASSERT_NO_FATAL_FAILURE(startUnlocked());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    // A document the app would import, where only the group reaches.
    const auto hidden = userFolder_ / "Quorvel/CLI/vault_metadata_snapshot.json";
    fs::create_directories(hidden.parent_path());
    std::ofstream(hidden) << threePasswords();
    ASSERT_EQ(::chown(hidden.c_str(), user_->uid(), user_->gid()), 0);
    const auto link = home_ / "snapshot.json";
    ASSERT_EQ(runAsUser("/bin/ln", {"-s", hidden.string(), link.string()}).termination.status, 0);
    EXPECT_EQ(intrude({"open", hidden.string()}), 10) << "the user's programs reach the protected folder";

    // What any program of the user can send: the app's own line, by socat.
    const auto hand = [&](const fs::path& path) {
        const auto sent =
            runAsUser("/bin/sh", {"-c", "printf 'open file://%s\\n' \"$1\" | \"$2\" - UNIX-CONNECT:\"$0\"",
                                  appSocket_.string(), path.string(), tools_.at("socat").string()});
        EXPECT_EQ(sent.termination.status, 0) << sent.standardError;
    };
    const auto bridgeSocket =
        install_->socketFolder() / ("Quorvel.Bridge." + std::to_string(user_->uid()) + ".sock");
    const struct {
        fs::path path;
        // Refused by its place, before anything is opened; the link is
        // refused by the user's own rights at the open.
        bool refusedByPlace;
        // How the person then closes the sheet the file opened in, which
        // without a window manager carries a Done button.
        std::string close;
    } cases[] = {{hidden, true, "Done"}, {link, false, "Escape"}, {bridgeSocket, true, "ctrl+w"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path.string());
        hand(each.path);
        const auto failed = window("^Import Failed$");
        ASSERT_TRUE(failed) << app_->output();
        EXPECT_TRUE(windows("^Import$").empty()) << "the app read " << each.path;
        if (each.refusedByPlace) {
            EXPECT_TRUE(app_->waitFor("Refused to open " + each.path.string() + " for another program"))
                << app_->output();
        }
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *failed}));
        (void)xdotool({"key", "Return"});
        EXPECT_TRUE(gone(*failed, "^Import Failed$"));
        const auto sheet = window("^Settings$");
        ASSERT_TRUE(sheet) << app_->output();
        settle(*sheet);
        if (each.close == "Done") {
            shootScreen("settings-installed-opened-import-sheet");
            ASSERT_NO_FATAL_FAILURE(click(*sheet, {45, 28}));
        } else {
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
            (void)xdotool({"key", each.close});
        }
        EXPECT_TRUE(gone(*sheet, "^Settings$")) << each.close << " left the sheet standing";
        settle(*main);
    }

    // The user's own file is read and asked about.
    hand(usersFile("three.json", threePasswords()));
    const auto question = window("^Import$");
    ASSERT_TRUE(question) << app_->output();

    // Under a window manager too, the sheet goes whole once the question
    // is answered.
    auto manager =
        std::make_unique<testing::Watched>(root_->asUser("/usr/bin/openbox", {}, {"DISPLAY=" + display_}));
    ASSERT_TRUE(waitUntil([&] {
        return testing::run(root_->asUser("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                          {"DISPLAY=" + display_}))
                   .standardOutput.find("window id") != std::string::npos;
    })) << manager->output();
    ASSERT_TRUE(framedByAWindowManager(*question)) << manager->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *question}));
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(gone(*question, "^Import$"));
    const auto framed = window("^Settings$");
    ASSERT_TRUE(framed) << app_->output();
    ASSERT_TRUE(framedByAWindowManager(*framed)) << manager->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *framed}));
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(*framed, "^Settings$")) << "Escape left the sheet standing under a window manager";
    manager->process().terminate();
    (void)manager->process().waitUntilExit(10s);
}

// Without a window manager the lock screen's password dialog belongs to the
// main window (its transient), lies on it beside the lock card rather than
// centred over it, and stays above it when the window is brought forward;
// the settings window the menu opens is centred on the main window, above
// it.
TEST_F(AppDoorsWalk, DialogsLieOnTheirWindowWithoutAWindowManager) {
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    const auto dialog = passwordDialog(*main);
    ASSERT_TRUE(dialog) << "the lock screen asked nothing\n" << app_->output();
    const auto shape = geometry(*main);
    const auto dialogShape = geometry(*dialog);
    ASSERT_TRUE(shape && dialogShape);
    EXPECT_EQ(transientFor(*dialog), *main);
    EXPECT_TRUE(inside(*dialogShape, *shape)) << dialogShape->x << "," << dialogShape->y;
    // The lock card stands in the middle of the window.
    const bool coversTheCard =
        dialogShape->x <= centreX(*shape) && centreX(*shape) <= dialogShape->x + dialogShape->width &&
        dialogShape->y <= centreY(*shape) && centreY(*shape) <= dialogShape->y + dialogShape->height;
    EXPECT_FALSE(coversTheCard) << dialogShape->x << "," << dialogShape->y;
    EXPECT_TRUE(above(*dialog, *main));

    // Another start brings the window forward: its dialog stays on top.
    const auto later = runAsUser(prefix_ / "bin/quorvel-app", {});
    EXPECT_EQ(later.termination.status, 0) << later.standardError;
    ASSERT_TRUE(app_->waitFor("Another start of Quorvel asks for the window")) << app_->output();
    EXPECT_TRUE(waitUntil([&] { return above(*dialog, *main); })) << "the main window covers its dialog";

    ASSERT_NO_FATAL_FAILURE(unlock(*main));
    const auto moved = moveAside(*main);
    ASSERT_TRUE(moved) << "the main window did not move";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "ctrl+comma"});
    const auto settings = window("^Settings$");
    ASSERT_TRUE(settings) << app_->output();
    EXPECT_TRUE(above(*settings, *main));
    const auto settingsShape = geometry(*settings);
    ASSERT_TRUE(settingsShape);
    EXPECT_NEAR(centreX(*settingsShape), centreX(*moved), 8);
    EXPECT_NEAR(centreY(*settingsShape), centreY(*moved), 8);
}

// A copy of the app anywhere but its installed location asks to be run from
// there and quits whatever the person answers; the default button hands the
// installed location to the file manager, Escape only quits.
TEST_F(AppDoorsWalk, ACopyElsewhereOffersItsInstalledLocationAndQuits) {
    const auto downloads = home_ / "Downloads";
    ASSERT_EQ(runAsUser("/bin/mkdir", {"-p", downloads.string()}).termination.status, 0);
    const auto copy = downloads / "quorvel-app";
    ASSERT_EQ(
        runAsUser("/bin/cp", {(prefix_ / "bin/quorvel-app").string(), copy.string()}).termination.status, 0);
    const auto opened = home_ / "opened";
    const auto opener =
        usersFile("open-folder", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    auto environment = appEnvironment();
    environment.push_back("QUORVEL_URL_OPENER=" + opener.string());

    const struct {
        const char* key;
        bool opens;
    } answers[] = {{"Return", true}, {"Escape", false}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.key);
        std::error_code ignored;
        fs::remove(opened, ignored);
        Watched started(root_->asUser(copy, {}, environment));
        const auto alert = window("^Move Quorvel to Applications$");
        ASSERT_TRUE(alert) << started.output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *alert}));
        (void)xdotool({"key", answer.key});
        const auto ended = started.process().waitUntilExit(30s);
        ASSERT_TRUE(ended) << "the copy kept running";
        EXPECT_TRUE(ended->succeeded()) << started.output();
        EXPECT_TRUE(windows("^Quorvel$").empty()) << "the copy opened its window";
        if (answer.opens) {
            EXPECT_TRUE(waitUntil([&] { return fs::exists(opened); })) << started.output();
            std::ifstream read(opened);
            std::string line;
            std::getline(read, line);
            EXPECT_EQ(line, (fs::path(QUORVEL_CONFIGURED_PREFIX) / "bin").string());
        } else {
            EXPECT_FALSE(fs::exists(opened));
        }
    }
}

} // namespace
} // namespace quorvel
