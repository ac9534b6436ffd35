// The installed app's codes section on a real X server, used as a person
// uses it: a vault of accounts planted for the run's user, the app unlocked
// with that user's login password, and xdotool moving the pointer, clicking,
// dragging and typing. The codes the rows copy are read off the X clipboard
// and checked against oathtool's for the same secrets; what the walk did to
// the vault is read back from it once the app has ended.

#include "InstalledAppWindow.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadCore/OTP/Account.hpp"
#include "KeysteadCore/OTP/Base32.hpp"

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <ctime>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <vector>
// After gtest: the X headers define None.
#include "TestSupport/X11Clipboard.hpp"
#include "WindowPicture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

struct Seeded {
    const char* issuer;
    const char* label;
    const char* folder;
    const char* secret;
    OTPAlgorithm algorithm;
    int digits;
    int period;
};

const Seeded github{"GitHub", "octocat", "Work", "JBSWY3DPEHPK3PXP", OTPAlgorithm::sha1, 6, 30};
const Seeded console{
    "Cloud Console", "admin", "Work/Cloud", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", OTPAlgorithm::sha256, 8, 60};
const Seeded mail{"Mail", "me@example.com", "", "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ", OTPAlgorithm::sha1, 6,
                  30};
const Seeded bank{"Bank", "savings", "", "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA", OTPAlgorithm::sha1, 6, 30};
const Seeded* const seeded[] = {&github, &console, &mail, &bank};

// Where the codes section's rows lie in the main window, as the list lays
// them out at the small text size under the window's menu bar and the
// section's bar: folders first, each folder's subfolders before its
// accounts, the unfiled accounts last, accounts by name; a folder row is
// 44 high, an account row 72, and an account's code sits at its right end.
constexpr int listLeft = 340;
constexpr int listTop = 123;
constexpr int folderHeight = 44;
constexpr int accountHeight = 72;
constexpr int codeX = 721;

// The centre of each row of a list whose rows are these kinds ('f' folder,
// 'a' account), top first.
std::vector<int> rowCentres(const std::string& kinds) {
    std::vector<int> centres;
    int top = listTop;
    for (const char kind : kinds) {
        const int height = kind == 'f' ? folderHeight : accountHeight;
        centres.push_back(top + height / 2);
        top += height;
    }
    return centres;
}

// A text's lines, in order of their own.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        found.insert(line);
    }
    return found;
}

Point rowPoint(const std::string& kinds, std::size_t index) {
    return {listLeft + 120, rowCentres(kinds).at(index)};
}

Point codePoint(const std::string& kinds, std::size_t index) {
    return {codeX, rowCentres(kinds).at(index) - 10};
}

class AccountListWalk : public testing::InstalledAppWindow {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWindow::SetUp());
        if (IsSkipped()) {
            return;
        }
        tools_["oathtool"] = platform::findExecutable("oathtool").value_or("");
        if (tools_["oathtool"].empty()) {
            GTEST_SKIP() << "oathtool is not installed (scripts/install-deps.sh installs it)";
        }
        ASSERT_NO_FATAL_FAILURE(plantVault());
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
        reader_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(reader_, nullptr);
        requestor_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
    }

    void TearDown() override {
        if (reader_ != nullptr) {
            XCloseDisplay(reader_);
            reader_ = nullptr;
        }
        InstalledAppWindow::TearDown();
    }

    fs::path userFolder() const { return install_->protectedFolder() / std::to_string(user_->uid()); }

    // Hands every file of the user's folder to `uid`: the stores open only
    // files of the user who runs them.
    void handFolderTo(uid_t uid, gid_t gid) const {
        ASSERT_EQ(::chown(userFolder().c_str(), uid, gid), 0);
        for (const auto& entry : fs::recursive_directory_iterator(userFolder())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
        }
    }

    // The data services over the user's folder, as the app opens them.
    template <class Work>
    void withVault(Work&& work) const {
        platform::MainExecutor executor;
        platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(userFolder()),
                                    platform::systemClock());
        platform::NotificationCenter notifications;
        platform::DistributedNotificationCenter distributed(root_->path() / "notifications");
        platform::UserDefaults defaults(std::string(platform::UserDefaults::kSharedSuiteName),
                                        userFolder() / "defaults");
        std::ostringstream log;
        CoreLogger logger(log, platform::systemClock());
        DataServices services(keychain, executor, notifications, distributed, defaults,
                              platform::systemClock(), logger, userFolder());
        work(services.accountRepository());
    }

    void plantVault() {
        fs::create_directories(userFolder());
        ::chmod(userFolder().c_str(), 0700);
        withVault([](AccountRepository& repository) {
            repository.load();
            std::vector<Account> accounts;
            const auto now = platform::systemClock().now();
            for (const auto* account : seeded) {
                auto secret = Base32::decode(account->secret);
                ASSERT_TRUE(secret) << account->secret;
                accounts.emplace_back(platform::Uuid::random(), account->issuer, account->label,
                                      *account->folder == '\0' ? std::nullopt
                                                               : std::optional<std::string>(account->folder),
                                      platform::SecretBytes(std::move(secret).value()), account->algorithm,
                                      account->digits, OTPType::totp, account->period, 0, now, now, false,
                                      false, false, std::nullopt, std::nullopt, false);
            }
            repository.addAccounts(std::move(accounts));
            repository.saveFolders({"Work", "Work/Cloud"});
        });
        ASSERT_NO_FATAL_FAILURE(handFolderTo(user_->uid(), user_->gid()));
    }

    // The stored records once the app has ended, by issuer.
    std::map<std::string, AccountMetadata> storedAccounts() {
        std::map<std::string, AccountMetadata> found;
        handFolderTo(::getuid(), ::getgid());
        withVault([&](AccountRepository& repository) {
            repository.load();
            for (const auto& record : repository.accounts()) {
                found.emplace(record.issuer, record);
            }
        });
        return found;
    }

    // What the clipboard's owner gives for `target`.
    std::optional<std::string> clipboard(const char* target) {
        return testing::readClipboard(reader_, requestor_, target);
    }

    // oathtool's codes for the seconds around now and around `since` (when
    // the copy began), so a period boundary between the copy and the check
    // does not fail the walk, however long a loaded machine takes between.
    std::vector<std::string> oathtoolCodes(const Seeded& account, std::time_t since = 0) {
        std::vector<std::string> codes;
        const auto now = std::time(nullptr);
        std::vector<std::time_t> moments{now - 2, now, now + 2};
        if (since != 0) {
            moments.insert(moments.end(), {since - 2, since});
        }
        for (const auto moment : moments) {
            const auto offset = moment - now;
            const auto output =
                testing::run({.executable = tools_["oathtool"],
                              .arguments = {std::string("--totp=") +
                                                (account.algorithm == OTPAlgorithm::sha1 ? "SHA1" : "SHA256"),
                                            "--digits=" + std::to_string(account.digits),
                                            "--time-step-size=" + std::to_string(account.period) + "s",
                                            "--now=@" + std::to_string(now + offset), "-b", account.secret}})
                    .standardOutput;
            codes.push_back(output.substr(0, output.find('\n')));
        }
        return codes;
    }

    void clickAt(Point at, const std::string& button = "1") {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(at.x), std::to_string(at.y)}));
        settle();
        ASSERT_TRUE(xdotool({"click", button}));
        settle();
    }

    void key(const std::string& keys) {
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", keys}));
        settle();
    }

    // A click on the code copies it, as oathtool has it, marked as a secret.
    void expectCopiedCodeMatchesOathtool(const Seeded& account, Point code) {
        // The clipboard changes once the app has taken the click, which a
        // loaded machine may hold back past a fixed wait.
        before_ = clipboard("UTF8_STRING").value_or("");
        const auto since = std::time(nullptr);
        clickAt(code);
        const auto text = clipboardSoon();
        const auto copied = text.empty() ? std::nullopt : std::optional<std::string>(text);
        ASSERT_TRUE(copied) << "nothing on the clipboard for " << account.issuer;
        const auto codes = oathtoolCodes(account, since);
        EXPECT_NE(std::find(codes.begin(), codes.end(), *copied), codes.end())
            << account.issuer << " copied " << *copied << ", oathtool says " << codes[1];
        EXPECT_EQ(copied->size(), static_cast<std::size_t>(account.digits));
        EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
    }

    // The main window as the X server shows it, into the folder
    // QUORVEL_SCREENSHOTS names (docs/screenshots, to refresh the README's
    // pictures), else into the run's own folder.
    void screenshot(const std::string& name) { screenshotOf(main_, name); }

    void screenshotOf(const std::string& id, const std::string& name) {
        settle();
        testing::saveWindowPicture(reader_, id, root_->path(), name);
    }

    // Presses the pointer on `from`, moves it in steps to `to` and lets go
    // there, as a hand drags.
    void drag(Point from, Point to) {
        ASSERT_TRUE(
            xdotool({"mousemove", "--window", main_, std::to_string(from.x), std::to_string(from.y)}));
        settle();
        ASSERT_TRUE(xdotool({"mousedown", "1"}));
        for (int step = 1; step <= 12; ++step) {
            const int y = from.y + (to.y - from.y) * step / 12;
            ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(from.x), std::to_string(y)}));
            std::this_thread::sleep_for(60ms);
        }
        settle();
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        settle();
    }

    // The clipboard once it changes from what it held before the last
    // action, or what it holds after a few seconds.
    std::string clipboardSoon() {
        std::string now;
        waitUntil(
            [&] {
                now = clipboard("UTF8_STRING").value_or("");
                return now != before_;
            },
            5s);
        before_ = now;
        return now;
    }

    // Opens the context menu of the row at `row`, presses `keys` one by one.
    void chooseFromMenu(Point row, const std::vector<std::string>& keys) {
        before_ = clipboard("UTF8_STRING").value_or("");
        ASSERT_NO_FATAL_FAILURE(clickAt(row, "3"));
        for (const auto& each : keys) {
            ASSERT_NO_FATAL_FAILURE(key(each));
        }
    }

    // Asks the window to close, as a window manager's close button does.
    void closeAsWindowManager(const std::string& id) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(id);
        event.xclient.message_type = XInternAtom(reader_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(reader_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(reader_, event.xclient.window, False, NoEventMask, &event);
        XFlush(reader_);
    }

    // The entry that `keys` reach opens the window named `name`, which
    // Escape (a sheet's or an alert's Cancel) or, for a panel, the window's
    // close button closes again.
    void expectWindowFromMenu(Point row, const std::vector<std::string>& keys, const std::string& name,
                              bool isPanel = false) {
        ASSERT_NO_FATAL_FAILURE(chooseFromMenu(row, keys));
        const auto opened = window(name);
        ASSERT_TRUE(opened) << "no window " << name << "\n" << app_->output();
        if (isPanel) {
            closeAsWindowManager(*opened);
        } else {
            (void)xdotool({"windowfocus", "--sync", *opened});
            ASSERT_NO_FATAL_FAILURE(key("Escape"));
        }
        EXPECT_TRUE(gone(*opened, name)) << name << " stayed";
        (void)xdotool({"windowfocus", "--sync", main_});
        settle();
    }

    // The header's Copy, Quorvel URI: the selected accounts' references.
    std::string copiedSelection() {
        before_ = clipboard("UTF8_STRING").value_or("");
        clickAt(headerCopy);
        key("Down");
        key("Return");
        return clipboardSoon();
    }

    static constexpr Point headerCopy{521, 93};

    Display* reader_ = nullptr;
    Window requestor_ = 0;
    std::string main_;
    std::string before_;
};

TEST_F(AccountListWalk, CodesFoldersDropsSelectionAndMenusInTheInstalledApp) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    main_ = *main;
    ASSERT_NO_FATAL_FAILURE(unlock(main_));
    settle();

    // Work, then Bank and Mail unfiled: the codes, also inside the folders
    // opened by clicking them.
    std::string rows = "faa";
    ASSERT_NO_FATAL_FAILURE(expectCopiedCodeMatchesOathtool(mail, codePoint(rows, 2)));
    ASSERT_NO_FATAL_FAILURE(expectCopiedCodeMatchesOathtool(bank, codePoint(rows, 1)));
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 0)));
    // Work, Cloud, GitHub, Bank, Mail.
    rows = "ffaaa";
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 1)));
    // Work, Cloud, Cloud Console, GitHub, Bank, Mail.
    rows = "ffaaaa";
    screenshot("account-list-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(expectCopiedCodeMatchesOathtool(github, codePoint(rows, 3)));
    ASSERT_NO_FATAL_FAILURE(expectCopiedCodeMatchesOathtool(console, codePoint(rows, 2)));

    // Bank dragged onto Work is filed there, before GitHub by name.
    ASSERT_NO_FATAL_FAILURE(drag(rowPoint(rows, 4), rowPoint(rows, 0)));
    rows = "ffaaaa";
    ASSERT_NO_FATAL_FAILURE(expectCopiedCodeMatchesOathtool(bank, codePoint(rows, 3)));

    // The keyboard moves the selection; Shift extends it, Ctrl jumps. The
    // header's Copy puts one reference a selected account on the clipboard.
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 5)));
    ASSERT_NO_FATAL_FAILURE(key("shift+Up"));
    screenshot("account-list-xvfb-multiselect-light");
    EXPECT_EQ(lines(copiedSelection()), lines("quorvel://otp/GitHub/code\nquorvel://otp/Mail/code"));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+Down"));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+shift+Up"));
    EXPECT_EQ(lines(copiedSelection()), lines("quorvel://otp/Cloud%20Console/code\nquorvel://otp/Bank/code\n"
                                              "quorvel://otp/GitHub/code\nquorvel://otp/Mail/code"));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));

    // The row's menu, walked from both ends: Copy Code and Favorite at the
    // top; Copy Path, Generate Command..., Edit and Delete at the bottom.
    const auto mailRow = rowPoint(rows, 5);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(mailRow, {"Down", "Down", "Return"}));
    const auto copied = clipboardSoon();
    const auto codes = oathtoolCodes(mail);
    EXPECT_NE(std::find(codes.begin(), codes.end(), copied), codes.end()) << copied;
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(mailRow, {"Down", "Down", "Down", "Return"}));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(mailRow, {"Up", "Up", "Up", "Up", "Up", "Right", "Return"}));
    EXPECT_EQ(clipboardSoon(), "quorvel://otp/Mail/code");
    ASSERT_NO_FATAL_FAILURE(
        expectWindowFromMenu(mailRow, {"Up", "Up", "Up", "Return"}, "^Generate Command$"));
    ASSERT_NO_FATAL_FAILURE(expectWindowFromMenu(mailRow, {"Up", "Up", "Return"}, "^Edit Account$"));
    ASSERT_NO_FATAL_FAILURE(expectWindowFromMenu(mailRow, {"Up", "Return"}, "^Delete Account\\?$"));

    // The folder's menu: Add Item, New Subfolder, Copy All Paths and, apart,
    // Delete Folder.
    const auto workRow = rowPoint(rows, 0);
    ASSERT_NO_FATAL_FAILURE(expectWindowFromMenu(workRow, {"Down", "Return"}, "^Add Account$", true));
    ASSERT_NO_FATAL_FAILURE(expectWindowFromMenu(workRow, {"Down", "Down", "Return"}, "^New Subfolder$"));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(workRow, {"Down", "Down", "Down", "Right", "Return"}));
    EXPECT_EQ(
        lines(clipboardSoon()),
        lines("quorvel://otp/Cloud%20Console/code\nquorvel://otp/Bank/code\nquorvel://otp/GitHub/code"));
    ASSERT_NO_FATAL_FAILURE(expectWindowFromMenu(workRow, {"Up", "Return"}, "^Delete Folder\\?$"));

    // GitHub dropped on Bank, both in Work, takes Bank's place.
    ASSERT_NO_FATAL_FAILURE(drag(rowPoint(rows, 4), rowPoint(rows, 3)));
    screenshot("account-list-xvfb-reordered-light");

    // What the walk did is in the vault: Bank filed in Work after GitHub,
    // Mail a favourite, nothing deleted.
    ASSERT_NO_FATAL_FAILURE(stopApp());
    std::vector<std::string> order;
    handFolderTo(::getuid(), ::getgid());
    withVault([&](AccountRepository& repository) {
        repository.load();
        for (const auto& record : repository.accounts()) {
            order.push_back(record.issuer);
        }
    });
    EXPECT_LT(std::find(order.begin(), order.end(), "GitHub"), std::find(order.begin(), order.end(), "Bank"))
        << ::testing::PrintToString(order);
    const auto stored = storedAccounts();
    ASSERT_EQ(stored.size(), 4U);
    EXPECT_EQ(stored.at("Bank").folderPath, std::optional<std::string>("Work"));
    EXPECT_TRUE(stored.at("Mail").isFavorite);
    EXPECT_FALSE(stored.at("GitHub").isFavorite);

    // Started again, dark and at the large text size: Bank is in Work.
    ASSERT_NO_FATAL_FAILURE(handFolderTo(user_->uid(), user_->gid()));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("appInterfaceTextSize", std::string("large")));
    extraEnvironment_ = {"QUORVEL_APPEARANCE=dark"};
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto dark = mainWindow();
    ASSERT_TRUE(dark) << app_->output();
    main_ = *dark;
    ASSERT_NO_FATAL_FAILURE(unlock(main_));
    settle();
    screenshot("account-list-xvfb-dark");
}

// An otpauth:// link of the kind a website shows as a QR code.
struct Link {
    Seeded account;
    std::string url() const {
        return std::string("otpauth://totp/") + account.issuer + ":" + account.label +
               "?secret=" + account.secret + "&issuer=" + account.issuer;
    }
};

const Link walkBank{{"WalkBank", "alice", "", "MFRGGZDFMZTWQ2LK", OTPAlgorithm::sha1, 6, 30}};
const Link walkMail{{"WalkMail", "bob", "", "MZXW6YTBOI2GK4TFMFZGK3DF", OTPAlgorithm::sha1, 6, 30}};

// Where the add panel's controls lie in its window.
constexpr Point panelCancel{51, 20};
constexpr Point manualTab{322, 56};
constexpr Point viewfinderCentre{220, 288};
constexpr Point previewButton{220, 501};
constexpr Point importFile{220, 659};
constexpr Point issuerField{220, 173};
constexpr Point labelField{220, 244};
constexpr Point keyField{220, 548};
constexpr Point saveAccount{220, 626};
// And the edit sheet's.
constexpr Point editIssuer{350, 205};
constexpr Point editLabel{350, 271};
constexpr Point editSave{667, 20};
// The main window's New Account.
constexpr Point newAccount{1081, 45};

// The accounts' codes, detail and forms in the installed app: QR codes
// drawn by qrencode reach New Account's panel through its file chooser and
// through its scan of another window on the screen; the codes the rows copy
// are checked against oathtool's; the edit sheet renames one.
class InstalledAccountFormsWalk : public AccountListWalk {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AccountListWalk::SetUp());
        if (IsSkipped()) {
            return;
        }
        tools_["qrencode"] = platform::findExecutable("qrencode").value_or("");
        if (tools_["qrencode"].empty()) {
            GTEST_SKIP() << "qrencode is not installed (scripts/install-deps.sh installs it)";
        }
    }

    void TearDown() override {
        if (reader_ != nullptr && picture_ != 0) {
            XDestroyWindow(reader_, picture_);
            XFreePixmap(reader_, picturePixels_);
            XFlush(reader_);
        }
        AccountListWalk::TearDown();
    }

    fs::path qrencode(const Link& link, const std::string& name) {
        const auto file = root_->home() / name;
        testing::run({.executable = tools_["qrencode"],
                      .arguments = {"-o", file.string(), "-s", "5", "-m", "4", link.url()}});
        EXPECT_TRUE(fs::exists(file)) << name;
        // The app runs as the user and opens the file as that user.
        EXPECT_EQ(::chown(file.c_str(), user_->uid(), user_->gid()), 0);
        return file;
    }

    // Another program's window showing the picture `file` at `at`, drawn by
    // the X server itself from the window's background.
    testing::Geometry showPicture(const fs::path& file, Point at) {
        QImage image(QString::fromStdString(file.string()));
        EXPECT_FALSE(image.isNull()) << file;
        image = image.convertToFormat(QImage::Format_RGB32);
        const int screen = DefaultScreen(reader_);
        picturePixels_ = XCreatePixmap(reader_, DefaultRootWindow(reader_), image.width(), image.height(),
                                       DefaultDepth(reader_, screen));
        XImage* pixels = XCreateImage(reader_, DefaultVisual(reader_, screen), DefaultDepth(reader_, screen),
                                      ZPixmap, 0, reinterpret_cast<char*>(image.bits()), image.width(),
                                      image.height(), 32, static_cast<int>(image.bytesPerLine()));
        XPutImage(reader_, picturePixels_, DefaultGC(reader_, screen), pixels, 0, 0, 0, 0, image.width(),
                  image.height());
        pixels->data = nullptr;
        XDestroyImage(pixels);
        picture_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), at.x, at.y, image.width(),
                                       image.height(), 0, 0, 0);
        XSetWindowBackgroundPixmap(reader_, picture_, picturePixels_);
        XStoreName(reader_, picture_, "QR Picture");
        XMapRaised(reader_, picture_);
        XSync(reader_, False);
        settle();
        return {at.x, at.y, image.width(), image.height()};
    }

    void clickIn(const std::string& window, Point at) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y)}));
        settle();
        ASSERT_TRUE(xdotool({"click", "1"}));
        settle();
    }

    void typeText(const std::string& text) {
        ASSERT_TRUE(xdotool({"type", "--delay", "20", text}));
        settle();
    }

    std::string openAddPanel() {
        clickAt(newAccount);
        const auto panel = window("^Add Account$");
        EXPECT_TRUE(panel) << "no Add Account panel\n" << app_->output();
        settle();
        return panel.value_or("");
    }

    // Types `file` into the panel's file chooser and opens it.
    void importThroughChooser(const std::string& panel, const fs::path& file) {
        ASSERT_NO_FATAL_FAILURE(clickIn(panel, importFile));
        const auto chooser = window("^Import File$");
        ASSERT_TRUE(chooser) << "no file chooser\n" << app_->output();
        settle();
        (void)xdotool({"windowfocus", "--sync", *chooser});
        ASSERT_NO_FATAL_FAILURE(typeText(file.string()));
        ASSERT_NO_FATAL_FAILURE(key("Return"));
    }

    // How much of the window the X server shows is black, read off the
    // screen where the window stands (what the person sees, whatever lies
    // over it): a window the app never painted is all black.
    double blackShare(const std::string& id) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(reader_, std::stoul(id), &attributes) || attributes.width <= 0 ||
            attributes.height <= 0) {
            return 1.0;
        }
        int left = 0;
        int top = 0;
        Window child = 0;
        const Window root = DefaultRootWindow(reader_);
        if (!XTranslateCoordinates(reader_, std::stoul(id), root, 0, 0, &left, &top, &child)) {
            return 1.0;
        }
        XImage* image = XGetImage(reader_, root, left, top, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return 1.0;
        }
        long black = 0;
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                black += (XGetPixel(image, x, y) & 0xFFFFFFUL) == 0 ? 1 : 0;
            }
        }
        XDestroyImage(image);
        return static_cast<double>(black) / (static_cast<double>(attributes.width) * attributes.height);
    }

    // An alert of the panel's, drawn in the kit's colours rather than left
    // black, and its picture.
    void expectDrawn(const std::string& id, const std::string& picture) {
        EXPECT_TRUE(waitUntil([&] { return blackShare(id) < 0.5; }))
            << picture << " stays black: " << blackShare(id);
        screenshotOf(id, picture);
    }

    // The website prompt a scanned code brings, answered with `website`
    // (Save) or nothing (Later); its picture when `picture` is given.
    void answerWebsitePrompt(const std::string& website, const std::string& picture = {}) {
        const auto prompt = window("^Add a Website URL$");
        ASSERT_TRUE(prompt) << "the code was not read\n" << app_->output();
        if (!picture.empty()) {
            expectDrawn(*prompt, picture);
        }
        (void)xdotool({"windowfocus", "--sync", *prompt});
        if (website.empty()) {
            ASSERT_NO_FATAL_FAILURE(key("Escape"));
        } else {
            ASSERT_NO_FATAL_FAILURE(typeText(website));
            ASSERT_NO_FATAL_FAILURE(key("Return"));
        }
        EXPECT_TRUE(gone(*prompt, "^Add a Website URL$"));
        settle();
    }

    std::string rootWindow() const { return std::to_string(DefaultRootWindow(reader_)); }

    Window picture_ = 0;
    Pixmap picturePixels_ = 0;
};

TEST_F(InstalledAccountFormsWalk, AddFromAFileAndFromTheScreenThenEdit) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    main_ = *main;
    ASSERT_NO_FATAL_FAILURE(unlock(main_));
    settle();

    // A QR code file through Import File and the file chooser; Work, Bank,
    // Mail, then WalkBank.
    const auto bankCode = qrencode(walkBank, "bank.png");
    auto panel = openAddPanel();
    ASSERT_FALSE(panel.empty());
    screenshotOf(panel, "otp-add-sheet-scan-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(importThroughChooser(panel, bankCode));
    ASSERT_NO_FATAL_FAILURE(answerWebsitePrompt("bank.example", "otp-add-sheet-website-prompt-xvfb-light"));
    EXPECT_TRUE(gone(panel, "^Add Account$")) << "the panel stayed after the save";
    // The chooser wrote its history into Qt's settings file, made for the
    // person, not for the install's group; so is the folder it lies in.
    for (const auto& made : {root_->home() / ".config", root_->home() / ".config/QtProject.conf"}) {
        struct ::stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_uid, user_->uid()) << made;
        EXPECT_EQ(info.st_gid, user_->gid()) << made << " took the install's group";
    }
    std::string rows = "faaa";
    ASSERT_NO_FATAL_FAILURE(expectCopiedCodeMatchesOathtool(walkBank.account, codePoint(rows, 3)));

    // A damaged file leaves the panel open with its banner; the same key
    // typed by hand under the same names asks about the duplicate.
    const auto damaged = root_->home() / "damaged.png";
    ASSERT_FALSE(
        platform::files::replaceFile(damaged, std::string_view("\x89PNG\r\n\x1a\nbroken", 15), 0644));
    panel = openAddPanel();
    ASSERT_FALSE(panel.empty());
    ASSERT_NO_FATAL_FAILURE(importThroughChooser(panel, damaged));
    settle();
    screenshotOf(panel, "otp-add-sheet-error-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, manualTab));
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, issuerField));
    ASSERT_NO_FATAL_FAILURE(typeText("walkbank"));
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, labelField));
    ASSERT_NO_FATAL_FAILURE(typeText("ALICE"));
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, keyField));
    ASSERT_NO_FATAL_FAILURE(typeText("KRUGKIDROVUWG2ZA"));
    screenshotOf(panel, "otp-add-sheet-manual-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, saveAccount));
    const auto duplicate = window("^Duplicate Account$");
    ASSERT_TRUE(duplicate) << "no duplicate prompt\n" << app_->output();
    expectDrawn(*duplicate, "otp-add-sheet-duplicate-xvfb-light");
    (void)xdotool({"windowfocus", "--sync", *duplicate});
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    EXPECT_TRUE(gone(*duplicate, "^Duplicate Account$"));
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, panelCancel));
    EXPECT_TRUE(gone(panel, "^Add Account$"));

    // A QR code in another program's window, read through the viewfinder
    // of the panel moved over it.
    const auto shown = showPicture(qrencode(walkMail, "mail.png"), {900, 250});
    panel = openAddPanel();
    ASSERT_FALSE(panel.empty());
    const int left = shown.x + shown.width / 2 - viewfinderCentre.x;
    const int top = shown.y + shown.height / 2 - viewfinderCentre.y;
    ASSERT_TRUE(xdotool({"windowmove", "--sync", panel, std::to_string(left), std::to_string(top)}));
    settle();
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, previewButton));
    settle();
    screenshotOf(rootWindow(), "otp-screen-scan-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, previewButton));
    ASSERT_NO_FATAL_FAILURE(answerWebsitePrompt("", "otp-screen-scan-website-prompt-xvfb-light"));
    EXPECT_TRUE(gone(panel, "^Add Account$"));
    XUnmapWindow(reader_, picture_);
    XSync(reader_, False);
    // Work, Bank, Mail, WalkBank, WalkMail.
    rows = "faaaa";
    ASSERT_NO_FATAL_FAILURE(expectCopiedCodeMatchesOathtool(walkMail.account, codePoint(rows, 4)));

    // Its detail, then its edit sheet from the row's menu.
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 4)));
    screenshot("otp-detail-pane-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(rowPoint(rows, 4), {"Up", "Up", "Return"}));
    const auto edit = window("^Edit Account$");
    ASSERT_TRUE(edit) << "no edit sheet\n" << app_->output();
    settle();
    ASSERT_NO_FATAL_FAILURE(clickIn(*edit, editIssuer));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+a"));
    ASSERT_NO_FATAL_FAILURE(typeText("Walk Mail Renamed"));
    ASSERT_NO_FATAL_FAILURE(clickIn(*edit, editLabel));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+a"));
    ASSERT_NO_FATAL_FAILURE(typeText("bob@example.com"));
    screenshotOf(*edit, "otp-edit-sheet-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(clickIn(*edit, editSave));
    EXPECT_TRUE(gone(*edit, "^Edit Account$"));
    settle();
    screenshot("otp-detail-pane-renamed-xvfb-light");

    // The vault holds what the walk added and renamed.
    ASSERT_NO_FATAL_FAILURE(stopApp());
    const auto stored = storedAccounts();
    ASSERT_EQ(stored.size(), 6U);
    EXPECT_EQ(stored.at("WalkBank").label, "alice");
    EXPECT_EQ(stored.at("WalkBank").hosts, std::optional(std::vector<std::string>{"bank.example"}));
    ASSERT_TRUE(stored.contains("Walk Mail Renamed"));
    EXPECT_EQ(stored.at("Walk Mail Renamed").label, "bob@example.com");
    EXPECT_FALSE(stored.contains("WalkMail"));

    // The same windows, dark. Work, Bank, Mail, Walk Mail Renamed, WalkBank.
    ASSERT_NO_FATAL_FAILURE(handFolderTo(user_->uid(), user_->gid()));
    extraEnvironment_ = {"QUORVEL_APPEARANCE=dark"};
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto dark = mainWindow();
    ASSERT_TRUE(dark) << app_->output();
    main_ = *dark;
    ASSERT_NO_FATAL_FAILURE(unlock(main_));
    settle();
    panel = openAddPanel();
    ASSERT_FALSE(panel.empty());
    screenshotOf(panel, "otp-add-sheet-scan-xvfb-dark");
    XMapRaised(reader_, picture_);
    XSync(reader_, False);
    ASSERT_TRUE(xdotool({"windowmove", "--sync", panel, std::to_string(left), std::to_string(top)}));
    settle();
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, previewButton));
    settle();
    screenshotOf(rootWindow(), "otp-screen-scan-xvfb-dark");
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, panelCancel));
    XUnmapWindow(reader_, picture_);
    XSync(reader_, False);
    EXPECT_TRUE(gone(panel, "^Add Account$"));
    panel = openAddPanel();
    ASSERT_FALSE(panel.empty());
    // The code saved before, read again: the website prompt, then the
    // duplicate alert, each drawn in the dark colours.
    ASSERT_NO_FATAL_FAILURE(importThroughChooser(panel, bankCode));
    ASSERT_NO_FATAL_FAILURE(answerWebsitePrompt("", "otp-add-sheet-website-prompt-xvfb-dark"));
    const auto darkDuplicate = window("^Duplicate Account$");
    ASSERT_TRUE(darkDuplicate) << "no duplicate prompt\n" << app_->output();
    expectDrawn(*darkDuplicate, "otp-add-sheet-duplicate-xvfb-dark");
    (void)xdotool({"windowfocus", "--sync", *darkDuplicate});
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    EXPECT_TRUE(gone(*darkDuplicate, "^Duplicate Account$"));
    ASSERT_NO_FATAL_FAILURE(importThroughChooser(panel, damaged));
    settle();
    screenshotOf(panel, "otp-add-sheet-error-xvfb-dark");
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, manualTab));
    screenshotOf(panel, "otp-add-sheet-manual-xvfb-dark");
    ASSERT_NO_FATAL_FAILURE(clickIn(panel, panelCancel));
    EXPECT_TRUE(gone(panel, "^Add Account$"));
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 3)));
    screenshot("otp-detail-pane-xvfb-dark");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(rowPoint(rows, 3), {"Up", "Up", "Return"}));
    const auto darkEdit = window("^Edit Account$");
    ASSERT_TRUE(darkEdit) << "no edit sheet\n" << app_->output();
    settle();
    screenshotOf(*darkEdit, "otp-edit-sheet-xvfb-dark");
    (void)xdotool({"windowfocus", "--sync", *darkEdit});
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    EXPECT_TRUE(gone(*darkEdit, "^Edit Account$"));
}

} // namespace
} // namespace quorvel
