// The installed app's vault section on a real X server, used as a person
// uses it: a vault of items planted for the run's user, the app unlocked
// with that user's login password, and xdotool clicking, dragging and typing.
// The person makes a folder, drags an item onto a folder, moves another
// through its row's menu, picks two from the keyboard and tags them both
// with an environment, filters by it and deletes a folder with the items in
// it; after each change `quorvel list`, typed into a terminal of the user's
// and answered by the bridge the user runs, shows it at once.

#include "HandStartedHelpers.hpp"
#include "InstalledAppWithBridge.hpp"

#include "KeysteadData/Services/DataServices.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <QImage>

#include <fstream>
#include <functional>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/stat.h>
#include <unistd.h>
// After gtest: the X headers define None.
#include "TestSupport/X11Clipboard.hpp"
#include "WindowPicture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

// Where the vault section's rows lie in the main window at the small text
// size, under the window's menu bar, the section's bar, the list's header
// and the CLI hint (the planted items have CLI access): a folder row is 44
// high, an item row 68.
constexpr int listLeft = 340;
constexpr int listTop = 157;
constexpr int folderHeight = 44;
constexpr int itemHeight = 68;
// How much lower the rows lie while items are selected: the header then
// holds its bulk actions on a second line.
constexpr int selectionHeaderGrowth = 32;
constexpr Point vaultSidebarRow{150, 210};
constexpr Point passwordsSidebarRow{150, 312};
constexpr Point addSecretsButton{1082, 45};
// The copy button of the username in a password's detail pane: where the
// pane's header holds its actions beside the title, and where a title too
// wide for them puts them on a line of their own (the pane's width follows
// the window, not the texts, so either may show).
constexpr Point usernameCopyButtons[] = {{1120, 283}, {1120, 327}};

// The centre of row `index` of a list whose rows are these kinds ('f'
// folder, 'i' item), top first.
Point rowPoint(const std::string& kinds, std::size_t index) {
    int top = listTop;
    for (std::size_t at = 0; at < index; ++at) {
        top += kinds.at(at) == 'f' ? folderHeight : itemHeight;
    }
    return {listLeft + 120, top + (kinds.at(index) == 'f' ? folderHeight : itemHeight) / 2};
}

class VaultBrowserWalk : public testing::InstalledAppWithBridge {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWithBridge::SetUp());
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(install_->groupID()) << install_->output();
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
        reader_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(reader_, nullptr);
        requestor_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
        // A window that went before its picture was taken is no reason to
        // end the walk: Xlib's own handler would exit the process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    void TearDown() override {
        if (reader_ != nullptr) {
            XCloseDisplay(reader_);
            reader_ = nullptr;
        }
        InstalledAppWithBridge::TearDown();
    }

    fs::path userFolder() const { return install_->protectedFolder() / std::to_string(user_->uid()); }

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
        platform::DistributedNotificationCenter distributed(userFolder() / "reader-notifications");
        platform::UserDefaults defaults(std::string(platform::UserDefaults::kSharedSuiteName),
                                        userFolder() / "defaults");
        std::ostringstream log;
        CoreLogger logger(log, platform::systemClock());
        DataServices services(keychain, executor, notifications, distributed, defaults,
                              platform::systemClock(), logger, userFolder());
        work(services.vaultRepository());
    }

    // `more` adds to the vault before it is handed to the user.
    void plantVault(const std::function<void(VaultRepository&)>& more = {}) {
        fs::create_directories(userFolder());
        ::chmod(userFolder().c_str(), 0700);
        // The settings written for the user are the user's already.
        ASSERT_NO_FATAL_FAILURE(handFolderTo(::getuid(), ::getgid()));
        withVault([&more](VaultRepository& vault) {
            vault.reload();
            const auto now = platform::systemClock().now();
            const auto in = [&](std::optional<std::string> folder) {
                return VaultItemCommon{.folderPath = std::move(folder), .createdAt = now, .modifiedAt = now};
            };
            const auto password = [&](std::string name, std::optional<std::string> folder,
                                      std::vector<std::string> environments) {
                auto common = in(std::move(folder));
                common.environments = std::move(environments);
                vault.addPassword(PasswordItem(platform::Uuid::random(),
                                               {.name = std::move(name),
                                                .username = "octocat",
                                                .password = platform::SecretBytes(std::string("hunter2")),
                                                .common = std::move(common)}));
            };
            password("GitHub", "Work", {});
            password("Jira", "Work", {"staging"});
            password("Legacy", "Archive", {});
            vault.addAPIKey(APIKeyItem(platform::Uuid::random(),
                                       {.name = "Stripe",
                                        .key = platform::SecretBytes(std::string("sk_live_123")),
                                        .common = in(std::nullopt)}));
            vault.addNote(SecureNoteItem(platform::Uuid::random(),
                                         {.title = "Old plan",
                                          .content = platform::SecretBytes(std::string("retired")),
                                          .common = in("Archive")}));
            if (more) {
                more(vault);
            }
        });
        ASSERT_NO_FATAL_FAILURE(handFolderTo(user_->uid(), user_->gid()));
    }

    // What `quorvel list --format json`, typed into an xterm of the user's
    // with the tool on its path, prints; every password dialog the bridge
    // brings up meanwhile is answered.
    std::string listedInTerminal() {
        static int runs = 0;
        // Read from a file of its own: the terminal's log holds its escapes
        // beside the text.
        const auto folder = root_->home() / ("listing-" + std::to_string(++runs));
        fs::create_directories(folder);
        ::chown(folder.c_str(), user_->uid(), user_->gid());
        const auto listing = folder / "listing.json";
        const auto typed = inTerminal("quorvel list --format json > '" + listing.string() + "' 2>&1");
        std::error_code error;
        const auto text = platform::files::readTextFile(listing, error).value_or("");
        return typed.status < 0 ? std::string() : text;
    }

    // Each listed item by name: its folder ("" for none), its environment
    // tags joined with "," and its place in its kind's list.
    struct Listed {
        std::string folder;
        std::string environments;
        std::size_t place = 0;
        friend bool operator==(const Listed&, const Listed&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Listed& item) {
            return out << "{" << item.folder << " | " << item.environments << " | " << item.place << "}";
        }
    };
    std::map<std::string, Listed> listed() {
        const auto text = listedInTerminal();
        std::map<std::string, Listed> found;
        try {
            const auto document = platform::json::parse(text);
            for (const auto& entry : document.items()) {
                if (entry.key() == "accounts" || !entry.value().is_array()) {
                    continue;
                }
                std::size_t place = 0;
                for (const auto& item : entry.value()) {
                    const auto name = item.contains("name") ? item.at("name") : item.at("title");
                    Listed one;
                    one.place = place++;
                    if (item.contains("folderPath") && item.at("folderPath").is_string()) {
                        one.folder = std::string(item.at("folderPath").get<platform::json::JsonString>());
                    }
                    if (item.contains("environments") && item.at("environments").is_array()) {
                        for (const auto& tag : item.at("environments")) {
                            one.environments += (one.environments.empty() ? "" : ",") +
                                                std::string(tag.get<platform::json::JsonString>());
                        }
                    }
                    found[std::string(name.get<platform::json::JsonString>())] = one;
                }
            }
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what() << "\n" << text << "\n" << helpers_->output();
        }
        return found;
    }

    // What the tool lists once it shows `expected`, asked again until then
    // or until the deadline: the app stores a change after it shows it, a
    // folder's deletion kind after kind, and on a loaded machine the tool
    // may ask in between.
    std::map<std::string, Listed> listedOnce(const std::map<std::string, Listed>& expected) {
        std::map<std::string, Listed> found;
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             (found = listed()) != expected && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(250ms);
        }
        return found;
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

    void screenshotOf(const std::string& id, const std::string& name) {
        settle();
        testing::saveWindowPicture(reader_, id, root_->path(), name);
    }
    void screenshot(const std::string& name) { screenshotOf(main_, name); }

    // Presses on `from`, moves in steps to `to`, pictures the drag there
    // when asked, and lets go, as a hand drags.
    void drag(Point from, Point to, const std::optional<std::string>& picture = std::nullopt) {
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
        if (picture) {
            screenshot(*picture);
        }
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        settle();
    }

    void openVaultSection() {
        ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
        ASSERT_NO_FATAL_FAILURE(unlock(main_));
        settle();
        ASSERT_NO_FATAL_FAILURE(clickAt(vaultSidebarRow));
        ASSERT_TRUE(shows("Vault: All")) << app_->output();
        settle();
    }

    std::optional<std::string> clipboard(const char* target) {
        return testing::readClipboard(reader_, requestor_, target);
    }

    // Presses the username's copy button, wherever the pane's header put it;
    // true once the clipboard holds `expected`. A press beside the button
    // lands on the pane's empty space between its cards.
    bool copiedUsername(const std::string& expected) {
        for (const Point& button : usernameCopyButtons) {
            clickAt(button);
            if (waitUntil([&] { return clipboard("UTF8_STRING") == std::optional<std::string>(expected); },
                          4s)) {
                return true;
            }
        }
        return false;
    }

    Display* reader_ = nullptr;
    Window requestor_ = 0;
};

TEST_F(VaultBrowserWalk, FoldersDropsMovesTagsAndAFolderDeletionShowInTheToolAtOnce) {
    ASSERT_NO_FATAL_FAILURE(plantVault());
    // The file manager a shared folder opens in: a stand-in that notes it.
    const auto opener = root_->home() / "open-folder";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << (root_->home() / "opened").string()
                          << "'\n";
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    ASSERT_EQ(::chown(opener.c_str(), user_->uid(), user_->gid()), 0);
    extraEnvironment_.push_back("QUORVEL_URL_OPENER=" + opener.string());
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openVaultSection());
    using Items = std::map<std::string, Listed>;
    // Each kind's list is in name order.
    Items expected{{"GitHub", {"Work", "", 0}},
                   {"Jira", {"Work", "staging", 1}},
                   {"Legacy", {"Archive", "", 2}},
                   {"Stripe", {"", "", 0}},
                   {"Old plan", {"Archive", "", 0}}};
    EXPECT_EQ(listedOnce(expected), expected);
    // Archive and Work closed, Stripe without a folder at the end.
    std::string rows = "ffi";
    screenshot("vault-browser-xvfb-filled-light");

    // The list's own menu, below the rows: Add Item, New Folder. Under All
    // Items the sheet lets the person pick the kind; the typed path is
    // cleaned.
    ASSERT_NO_FATAL_FAILURE(clickAt({listLeft + 120, 600}, "3"));
    ASSERT_NO_FATAL_FAILURE(key("Down"));
    ASSERT_NO_FATAL_FAILURE(key("Down"));
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    const auto sheet = window("^New Vault Folder$");
    ASSERT_TRUE(sheet) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", " Clients / Acme "}));
    screenshotOf(*sheet, "vault-browser-xvfb-new-folder-sheet-light");
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    EXPECT_TRUE(gone(*sheet, "^New Vault Folder$"));
    settle();
    // Archive, Clients, Work, Stripe.
    rows = "fffi";

    // Stripe dragged onto Clients goes there.
    ASSERT_NO_FATAL_FAILURE(drag(rowPoint(rows, 3), rowPoint(rows, 1), "vault-browser-xvfb-drag-light"));
    rows = "fff";
    expected["Stripe"].folder = "Clients";
    EXPECT_EQ(listedOnce(expected), expected);

    // Work opened; GitHub chosen: its own pane shows it in the detail
    // column, and the pane's username copies what the vault holds.
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 2)));
    rows = "fffii";
    screenshot("vault-browser-xvfb-folder-open-light");
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 3)));
    settle();
    screenshot("vault-browser-xvfb-detail-light");
    EXPECT_TRUE(copiedUsername("octocat")) << app_->output();

    // GitHub moved to Archive through its row's menu: from the bottom,
    // Delete, Generate Command..., Copy to Folder, Move to Folder; its first
    // folder is Archive.
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 3), "3"));
    for (const auto* each : {"Up", "Up", "Up", "Up", "Right", "Return"}) {
        ASSERT_NO_FATAL_FAILURE(key(each));
    }
    settle();
    screenshot("vault-browser-xvfb-moved-light");
    rows = "fffi";
    expected["GitHub"].folder = "Archive";
    EXPECT_EQ(listedOnce(expected), expected);

    // Archive opened (GitHub, Legacy, Old plan); GitHub chosen and Shift+Down
    // takes Legacy into the selection. The selection's menu tags both:
    // Deselect, Clear Selection, Enable and Disable CLI Access for Selected,
    // Environments for Selected (2), whose Add Tag offers the vault's
    // "staging".
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 0)));
    rows = "fiiiffi";
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 1)));
    ASSERT_NO_FATAL_FAILURE(key("shift+Down"));
    screenshot("vault-browser-xvfb-keyboard-selection-light");
    const auto legacy = rowPoint(rows, 2);
    ASSERT_NO_FATAL_FAILURE(clickAt({legacy.x, legacy.y + selectionHeaderGrowth}, "3"));
    for (const auto* each : {"Down", "Down", "Down", "Down", "Down", "Right", "Down", "Right", "Return"}) {
        ASSERT_NO_FATAL_FAILURE(key(each));
    }
    settle();
    expected["GitHub"].environments = "staging";
    expected["Legacy"].environments = "staging";
    EXPECT_EQ(listedOnce(expected), expected);
    ASSERT_NO_FATAL_FAILURE(key("Escape"));

    // The search finds items by their tags: GitHub, Jira and Legacy.
    ASSERT_NO_FATAL_FAILURE(clickAt({640, 45}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "staging"}));
    settle();
    screenshot("vault-browser-xvfb-filtered-light");
    ASSERT_NO_FATAL_FAILURE(key("ctrl+a"));
    ASSERT_NO_FATAL_FAILURE(key("BackSpace"));
    settle();

    // Archive shared under All Items, every kind it holds, from its menu's
    // third entry from the bottom (Share Encrypted Folder..., then Copy All
    // Paths and Delete Folder): the export sheet asks for a password, and
    // Share writes the sealed file in a folder of the user's alone, puts its
    // link on the clipboard and opens the folder; closing the sheet takes
    // both away.
    {
        ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 0), "3"));
        for (const auto* each : {"Up", "Up", "Up", "Return"}) {
            ASSERT_NO_FATAL_FAILURE(key(each));
        }
        const auto exportSheet = window("^Export Ready$");
        ASSERT_TRUE(exportSheet) << (window("^Export Failed$") ? "Export Failed\n" : "") << app_->output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *exportSheet}));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", "walk share pw"}));
        ASSERT_NO_FATAL_FAILURE(key("Tab"));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", "walk share pw"}));
        settle();
        screenshotOf(*exportSheet, "vault-browser-xvfb-share-folder-sheet-light");
        // Past Save to File to Share.
        ASSERT_NO_FATAL_FAILURE(key("Tab"));
        ASSERT_NO_FATAL_FAILURE(key("Tab"));
        ASSERT_NO_FATAL_FAILURE(key("space"));
        const auto opened = root_->home() / "opened";
        ASSERT_TRUE(waitUntil([&] { return fs::exists(opened); }, 60s)) << app_->output();
        std::error_code error;
        std::string folderText = platform::files::readTextFile(opened, error).value_or("");
        folderText.erase(folderText.find_last_not_of('\n') + 1);
        const fs::path shareFolder = folderText;
        EXPECT_EQ(shareFolder.parent_path(), root_->home() / ".quorvel" / "run") << shareFolder;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(shareFolder, error)) {
            files.push_back(entry.path());
        }
        ASSERT_EQ(files.size(), 1u) << shareFolder;
        const auto file = files.front();
        EXPECT_TRUE(file.filename().string().starts_with("quorvel-vault-all-folder-archive-backup-")) << file;
        EXPECT_EQ(file.extension(), ".quorvel");
        struct stat facts {};
        ASSERT_EQ(::stat(shareFolder.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 07777, 0700u);
        EXPECT_EQ(facts.st_uid, user_->uid());
        ASSERT_EQ(::stat(file.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 07777, 0600u);
        EXPECT_EQ(facts.st_uid, user_->uid());
        const auto sealed = platform::files::readTextFile(file, error).value_or("");
        EXPECT_NE(sealed.find("\"ciphertext\""), std::string::npos) << sealed.substr(0, 200);
        EXPECT_EQ(sealed.find("Old plan"), std::string::npos)
            << "the shared file holds the folder in the clear";
        EXPECT_TRUE(
            waitUntil([&] { return clipboard("text/uri-list") == "file://" + file.string() + "\r\n"; }, 10s))
            << clipboard("text/uri-list").value_or("(nothing)");
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *exportSheet}));
        ASSERT_NO_FATAL_FAILURE(key("Escape"));
        EXPECT_TRUE(gone(*exportSheet, "^Export Ready$"));
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(shareFolder); }, 10s)) << "the shared file stayed";
    }

    // Archive deleted from its menu's last entry: the alert names it and
    // every kind;
    // Cancel leaves everything, Delete takes its items of every kind.
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 0), "3"));
    ASSERT_NO_FATAL_FAILURE(key("Up"));
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    auto alert = window("^Delete Folder\\?$");
    ASSERT_TRUE(alert) << app_->output();
    screenshotOf(*alert, "vault-browser-xvfb-delete-folder-alert-light");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *alert}));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    EXPECT_TRUE(gone(*alert, "^Delete Folder\\?$"));
    settle();

    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 0), "3"));
    ASSERT_NO_FATAL_FAILURE(key("Up"));
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    alert = window("^Delete Folder\\?$");
    ASSERT_TRUE(alert) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *alert}));
    // Cancel is the default; Tab reaches Delete.
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    ASSERT_NO_FATAL_FAILURE(key("space"));
    EXPECT_TRUE(gone(*alert, "^Delete Folder\\?$"));
    settle();
    screenshot("vault-browser-xvfb-after-delete-light");
    expected.erase("GitHub");
    expected.erase("Legacy");
    expected.erase("Old plan");
    expected["Jira"].place = 0;
    EXPECT_EQ(listedOnce(expected), expected);

    // Under one kind the folder's menu also names it anew and makes
    // subfolders: Clients, Work (still open) and Jira. From the top:
    // Convert to workspace…, Enable and Disable CLI Access, Generate
    // Command..., Add Item, New Subfolder, Rename Folder.
    ASSERT_NO_FATAL_FAILURE(clickAt(passwordsSidebarRow));
    EXPECT_TRUE(shows("Vault: Passwords")) << app_->output();
    rows = "ffi";
    screenshot("vault-browser-xvfb-passwords-light");
    const auto fromFolderMenu = [&](int downs, const std::string& name, const std::string& picture) {
        ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 1), "3"));
        for (int press = 0; press < downs; ++press) {
            ASSERT_NO_FATAL_FAILURE(key("Down"));
        }
        ASSERT_NO_FATAL_FAILURE(key("Return"));
        const auto opened = window(name);
        ASSERT_TRUE(opened) << "no window " << name << "\n" << app_->output();
        screenshotOf(*opened, picture);
        (void)xdotool({"windowfocus", "--sync", *opened});
        ASSERT_NO_FATAL_FAILURE(key("Escape"));
        EXPECT_TRUE(gone(*opened, name)) << name << " stayed";
    };
    EXPECT_NO_FATAL_FAILURE(
        fromFolderMenu(7, "^Rename Vault Folder$", "vault-browser-xvfb-rename-folder-sheet-light"));
    EXPECT_NO_FATAL_FAILURE(
        fromFolderMenu(6, "^New Subfolder$", "vault-browser-xvfb-new-subfolder-sheet-light"));
}

// The manual order from the rows' menus. The list sorts by name, and what
// the name leaves equal stands in the manual order: "Vercel" and "vercel"
// in Work, which "Move to Top" and "Move Up" change. The tool lists each
// kind in its stored order and shows each change at once; the app started
// again shows the order too.
TEST_F(VaultBrowserWalk, AHandOrderShowsInTheToolAtOnceAndAfterTheAppStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(plantVault([](VaultRepository& vault) {
        const auto now = platform::systemClock().now();
        const std::pair<const char*, const char*> added[] = {{"Vercel", "vercel-bot"},
                                                             {"vercel", "vercel-ci"}};
        for (const auto& each : added) {
            vault.addPassword(PasswordItem(
                platform::Uuid::random(),
                {.name = each.first,
                 .username = each.second,
                 .password = platform::SecretBytes(std::string("deploy")),
                 .common = VaultItemCommon{.folderPath = "Work", .createdAt = now, .modifiedAt = now}}));
        }
    }));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openVaultSection());
    using Items = std::map<std::string, Listed>;
    Items expected{{"GitHub", {"Work", "", 0}},     {"Jira", {"Work", "staging", 1}},
                   {"Legacy", {"Archive", "", 2}},  {"Vercel", {"Work", "", 3}},
                   {"vercel", {"Work", "", 4}},     {"Stripe", {"", "", 0}},
                   {"Old plan", {"Archive", "", 0}}};
    EXPECT_EQ(listedOnce(expected), expected);

    // Work opened: Archive, Work, GitHub, Jira, Vercel, vercel, Stripe. A
    // password row's menu from the top: Select Items, Edit, Copy Username,
    // Copy Password, Copy Path, Favorite, Move to Top, Move Up.
    std::string rows = "ffi";
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 1)));
    rows = "ffiiiii";
    const auto fromRowMenu = [&](std::size_t row, int downs, const std::optional<std::string>& picture) {
        ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, row), "3"));
        for (int press = 0; press < downs; ++press) {
            ASSERT_NO_FATAL_FAILURE(key("Down"));
        }
        if (picture) {
            screenshot(*picture);
        }
        ASSERT_NO_FATAL_FAILURE(key("Return"));
        settle();
    };
    // vercel to the top of Work: first in the stored list, before Vercel in
    // the rows.
    ASSERT_NO_FATAL_FAILURE(fromRowMenu(5, 7, "vault-browser-xvfb-order-menu-light"));
    expected["vercel"].place = 0;
    expected["GitHub"].place = 1;
    expected["Jira"].place = 2;
    expected["Legacy"].place = 3;
    expected["Vercel"].place = 4;
    EXPECT_EQ(listedOnce(expected), expected) << "Move to Top";
    screenshot("vault-browser-xvfb-hand-order-light");

    // Vercel, the last row now, one up: before Jira among Work's items.
    ASSERT_NO_FATAL_FAILURE(fromRowMenu(5, 8, std::nullopt));
    expected["Vercel"].place = 2;
    expected["Jira"].place = 3;
    expected["Legacy"].place = 4;
    EXPECT_EQ(listedOnce(expected), expected) << "Move Up";

    // Started again, the app shows vercel before Vercel: the first of the
    // two rows' pane copies vercel's username.
    stopApp();
    ASSERT_NO_FATAL_FAILURE(openVaultSection());
    rows = "ffi";
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 1)));
    rows = "ffiiiii";
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 4)));
    settle();
    screenshot("vault-browser-xvfb-hand-order-restarted-light");
    EXPECT_TRUE(copiedUsername("vercel-ci")) << clipboard("UTF8_STRING").value_or("(nothing copied)") << "\n"
                                             << app_->output();
    EXPECT_EQ(listedOnce(expected), expected) << "after the app started again";
}

TEST_F(VaultBrowserWalk, AnEmptyVaultShowsItsEmptyState) {
    fs::create_directories(userFolder());
    ::chmod(userFolder().c_str(), 0700);
    ASSERT_NO_FATAL_FAILURE(handFolderTo(user_->uid(), user_->gid()));
    ASSERT_NO_FATAL_FAILURE(openVaultSection());
    screenshot("vault-browser-xvfb-empty-light");

    // "Add secrets" in the bar opens the chooser; Escape closes it and
    // starts nothing.
    ASSERT_NO_FATAL_FAILURE(clickAt(addSecretsButton));
    const auto chooser = window("^Add secrets$");
    ASSERT_TRUE(chooser) << app_->output();
    screenshotOf(*chooser, "vault-browser-xvfb-add-secrets-light");
    (void)xdotool({"windowfocus", "--sync", *chooser});
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    EXPECT_TRUE(gone(*chooser, "^Add secrets$"));
    EXPECT_TRUE(windows("^Add to Vault$").empty()) << "a closed chooser starts nothing";
}

} // namespace
} // namespace quorvel
