// The installed app's vault section on a real X server, used as a person
// uses it: a vault of items planted for the run's user, the app unlocked
// with that user's login password, and xdotool clicking, dragging and typing.
// The person makes a folder, drags an item onto a folder, moves another
// through its row's menu and deletes a folder with the items in it; what
// that did is read back from the vault's files by another process of the
// user's once the app has ended.

#include "InstalledAppWindow.hpp"

#include "KeysteadData/Services/DataServices.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// After gtest: the X headers define None.
#include "TestSupport/X11Clipboard.hpp"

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
constexpr Point vaultSidebarRow{150, 210};
constexpr Point passwordsSidebarRow{150, 312};
constexpr Point addSecretsButton{1082, 45};
// The copy button of the username in a password's detail pane.
constexpr Point usernameCopyButton{1125, 283};

// The centre of row `index` of a list whose rows are these kinds ('f'
// folder, 'i' item), top first.
Point rowPoint(const std::string& kinds, std::size_t index) {
    int top = listTop;
    for (std::size_t at = 0; at < index; ++at) {
        top += kinds.at(at) == 'f' ? folderHeight : itemHeight;
    }
    return {listLeft + 120, top + (kinds.at(index) == 'f' ? folderHeight : itemHeight) / 2};
}

class VaultBrowserWalk : public testing::InstalledAppWindow {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWindow::SetUp());
        if (IsSkipped()) {
            return;
        }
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
        InstalledAppWindow::TearDown();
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

    void plantVault() {
        fs::create_directories(userFolder());
        ::chmod(userFolder().c_str(), 0700);
        // The settings written for the user are the user's already.
        ASSERT_NO_FATAL_FAILURE(handFolderTo(::getuid(), ::getgid()));
        withVault([](VaultRepository& vault) {
            vault.reload();
            const auto now = platform::systemClock().now();
            const auto in = [&](std::optional<std::string> folder) {
                return VaultItemCommon{.folderPath = std::move(folder), .createdAt = now, .modifiedAt = now};
            };
            const auto password = [&](std::string name, std::optional<std::string> folder) {
                vault.addPassword(PasswordItem(platform::Uuid::random(),
                                               {.name = std::move(name),
                                                .username = "octocat",
                                                .password = platform::SecretBytes(std::string("hunter2")),
                                                .common = in(std::move(folder))}));
            };
            password("GitHub", "Work");
            password("Jira", "Work");
            password("Legacy", "Archive");
            vault.addAPIKey(APIKeyItem(platform::Uuid::random(),
                                       {.name = "Stripe",
                                        .key = platform::SecretBytes(std::string("sk_live_123")),
                                        .common = in(std::nullopt)}));
            vault.addNote(SecureNoteItem(platform::Uuid::random(),
                                         {.title = "Old plan",
                                          .content = platform::SecretBytes(std::string("retired")),
                                          .common = in("Archive")}));
        });
        ASSERT_NO_FATAL_FAILURE(handFolderTo(user_->uid(), user_->gid()));
    }

    // Each item's folder ("" for none) by name, and the folders of every
    // kind, as another process of the user's reads them from the vault's
    // files now (the stores open only files of the user who runs them).
    struct Stored {
        std::map<std::string, std::string> folderOf;
        std::set<std::string> folders;
    };
    Stored stored() {
        int ends[2];
        if (::pipe(ends) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(user_->gid()) != 0 || ::setuid(user_->uid()) != 0) {
                ::_exit(2);
            }
            std::string lines;
            try {
                withVault([&](VaultRepository& vault) {
                    vault.reload();
                    const auto note = [&](const std::string& name, const std::optional<std::string>& folder) {
                        lines += "item\t" + name + "\t" + folder.value_or("") + "\n";
                    };
                    for (const auto& each : vault.passwords()) {
                        note(each.name, each.common.folderPath);
                    }
                    for (const auto& each : vault.apiKeys()) {
                        note(each.name, each.common.folderPath);
                    }
                    for (const auto& each : vault.notes()) {
                        note(each.title, each.common.folderPath);
                    }
                    for (const auto& [type, paths] : vault.folders()) {
                        for (const auto& path : paths) {
                            lines += "folder\t" + path + "\n";
                        }
                    }
                });
            } catch (...) {
                ::_exit(4);
            }
            std::size_t written = 0;
            while (written < lines.size()) {
                const auto count = ::write(ends[1], lines.data() + written, lines.size() - written);
                if (count <= 0) {
                    ::_exit(3);
                }
                written += static_cast<std::size_t>(count);
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        Stored found;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            const auto first = line.find('\t');
            if (line.starts_with("item\t")) {
                const auto second = line.find('\t', first + 1);
                found.folderOf[line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
            } else if (line.starts_with("folder\t")) {
                found.folders.insert(line.substr(first + 1));
            }
        }
        return found;
    }

    void clickAt(Point at, const std::string& button = "1") {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(at.x), std::to_string(at.y)}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(xdotool({"click", button}));
        std::this_thread::sleep_for(400ms);
    }

    void key(const std::string& keys) {
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", keys}));
        std::this_thread::sleep_for(300ms);
    }

    void screenshotOf(const std::string& id, const std::string& name) {
        std::this_thread::sleep_for(500ms);
        const Window window = std::stoul(id);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(reader_, window, &attributes) == 0) {
            ADD_FAILURE() << "no window " << id << " to picture as " << name;
            return;
        }
        XImage* image =
            XGetImage(reader_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                picture.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000U);
            }
        }
        XDestroyImage(image);
        const fs::path folder = std::getenv("QUORVEL_SCREENSHOTS") != nullptr
                                    ? fs::path(std::getenv("QUORVEL_SCREENSHOTS"))
                                    : root_->path();
        EXPECT_TRUE(picture.save(QString::fromStdString((folder / (name + ".png")).string())));
    }
    void screenshot(const std::string& name) { screenshotOf(main_, name); }

    // Presses on `from`, moves in steps to `to`, pictures the drag there
    // when asked, and lets go, as a hand drags.
    void drag(Point from, Point to, const std::optional<std::string>& picture = std::nullopt) {
        ASSERT_TRUE(
            xdotool({"mousemove", "--window", main_, std::to_string(from.x), std::to_string(from.y)}));
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(xdotool({"mousedown", "1"}));
        for (int step = 1; step <= 12; ++step) {
            const int y = from.y + (to.y - from.y) * step / 12;
            ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(from.x), std::to_string(y)}));
            std::this_thread::sleep_for(60ms);
        }
        std::this_thread::sleep_for(400ms);
        if (picture) {
            screenshot(*picture);
        }
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        std::this_thread::sleep_for(600ms);
    }

    void openVaultSection() {
        ASSERT_NO_FATAL_FAILURE(startApp());
        const auto main = mainWindow();
        ASSERT_TRUE(main) << app_->output();
        main_ = *main;
        ASSERT_NO_FATAL_FAILURE(unlock(main_));
        std::this_thread::sleep_for(1500ms);
        ASSERT_NO_FATAL_FAILURE(clickAt(vaultSidebarRow));
        ASSERT_TRUE(shows("Vault: All")) << app_->output();
        std::this_thread::sleep_for(1000ms);
    }

    std::optional<std::string> clipboard(const char* target) {
        return testing::readClipboard(reader_, requestor_, target);
    }

    Display* reader_ = nullptr;
    Window requestor_ = 0;
    std::string main_;
};

TEST_F(VaultBrowserWalk, FoldersDropsMovesAndAFolderDeletionReachTheVault) {
    ASSERT_NO_FATAL_FAILURE(plantVault());
    ASSERT_NO_FATAL_FAILURE(openVaultSection());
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
    std::this_thread::sleep_for(800ms);
    // Archive, Clients, Work, Stripe.
    rows = "fffi";

    // Stripe dragged onto Clients goes there.
    ASSERT_NO_FATAL_FAILURE(drag(rowPoint(rows, 3), rowPoint(rows, 1), "vault-browser-xvfb-drag-light"));
    rows = "fff";

    // Work opened, GitHub moved to Archive through its row's menu: from the
    // bottom, Delete, Generate Command..., Copy to Folder, Move to Folder;
    // its first folder is Archive.
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 2)));
    rows = "fffii";
    screenshot("vault-browser-xvfb-folder-open-light");
    // GitHub chosen: its own pane shows it in the detail column, and the
    // pane's username copies what the vault holds.
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 3)));
    std::this_thread::sleep_for(1000ms);
    screenshot("vault-browser-xvfb-detail-light");
    ASSERT_NO_FATAL_FAILURE(clickAt(usernameCopyButton));
    EXPECT_TRUE(
        waitUntil([&] { return clipboard("UTF8_STRING") == std::optional<std::string>("octocat"); }, 10s))
        << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(rowPoint(rows, 3), "3"));
    for (const auto* each : {"Up", "Up", "Up", "Up", "Right", "Return"}) {
        ASSERT_NO_FATAL_FAILURE(key(each));
    }
    std::this_thread::sleep_for(800ms);
    screenshot("vault-browser-xvfb-moved-light");
    rows = "fffi";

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
    std::this_thread::sleep_for(500ms);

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
    std::this_thread::sleep_for(800ms);
    screenshot("vault-browser-xvfb-after-delete-light");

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
