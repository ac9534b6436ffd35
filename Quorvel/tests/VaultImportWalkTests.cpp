// The vault's import wizard of the installed app on a real X server, used as
// a person uses it: a project's .env file imported with one value
// overwriting the item already in the vault and the file's values replaced
// by references, then an SSH key adopted, and everything read back with the
// installed tool. The wizard's helper is the installed tool, started by the
// app, and the bridge takes its request because the app is its parent.

#include "InstalledAppPerson.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

// Where things lie at the small text size: the vault section's rows and its
// bar's "Add secrets" in the main window, the chooser's file card and SSH
// link, and in the 720 by 720 wizard its source field, its footer's main
// button and a review row's overwrite checkbox, the list scrolled one notch.
const std::map<std::string, Point> importPlaces = {
    {"API Keys sidebar", {150, 356}}, {"SSH Keys sidebar", {150, 488}}, {"Add secrets", {1082, 45}},
    {"Import files", {300, 140}},     {"Adopt SSH keys", {216, 717}},   {"Source field", {300, 235}},
    {"Primary", {640, 690}},          {"First overwrite", {47, 598}},   {"Cancel", {552, 690}},
};

// The chooser's height where the SSH link's place was read off.
constexpr int chooserDrawnHeight = 800;

class VaultImportWalk : public testing::InstalledAppPerson {
protected:
    void SetUp() override {
        testing::InstalledAppPerson::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
    }

    // True once the wizard's log names `step` after the first `from`
    // characters of the app's output; then the app has drawn it.
    bool showsStep(const std::string& step, std::size_t from) {
        const std::string line = "The import shows its " + step + " step";
        const bool shown = app_->waitUntil([&](const std::string& output) {
            return output.size() > from && output.find(line, from) != std::string::npos;
        });
        settle();
        return shown;
    }

    void place(const std::string& window, const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(click(window, importPlaces.at(name)));
        settle();
    }

    void type(const std::string& text) { ASSERT_TRUE(xdotool({"type", "--delay", "3", "--", text})); }

    void keys(std::vector<std::string> pressed) {
        pressed.insert(pressed.begin(), "key");
        ASSERT_TRUE(xdotool(std::move(pressed)));
    }

    // A file of the user's, as the user's editor leaves it.
    fs::path userFile(const fs::path& relative, const std::string& text, mode_t mode) {
        const auto path = root_->home() / relative;
        fs::create_directories(path.parent_path());
        EXPECT_EQ(::chown(path.parent_path().c_str(), user_->uid(), user_->gid()), 0);
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // The wizard of `card` from the section bar's chooser.
    std::string openWizard(const std::string& main, const std::string& card, const std::string& title) {
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", main}));
        place(main, "Add secrets");
        const auto chooser = window("^Add secrets$");
        EXPECT_TRUE(chooser) << app_->output();
        if (!chooser) {
            return "";
        }
        if (card == "Adopt SSH keys") {
            // The link stays below the cards, at its distance from the
            // chooser's bottom edge however tall the window lets it be.
            const auto shape = geometry(*chooser);
            EXPECT_TRUE(shape);
            if (!shape) {
                return "";
            }
            const auto link = importPlaces.at(card);
            click(*chooser, {link.x, shape->height - (chooserDrawnHeight - link.y)});
        } else {
            place(*chooser, card);
        }
        const auto wizard = window("^" + title + "$");
        EXPECT_TRUE(wizard) << app_->output();
        if (wizard) {
            EXPECT_TRUE(xdotool({"windowfocus", "--sync", *wizard}));
        }
        return wizard.value_or("");
    }

    // The source typed into the source step's field.
    void chooseSource(const std::string& wizard, const fs::path& source) {
        place(wizard, "Source field");
        keys({"ctrl+a"});
        type(source.string());
        settle();
    }

    // The save's confirmation: a window of its own over the wizard, with
    // Cancel as its default.
    std::string confirmation(const std::string& wizard, const std::string& shot) {
        const auto before = windows(".*");
        // The person answers password dialogs only; this one is not theirs.
        stopPerson();
        stopping_ = false;
        place(wizard, "Primary");
        std::optional<std::string> box;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto& id : windows(".*")) {
                    if (std::find(before.begin(), before.end(), id) == before.end()) {
                        box = id;
                        return true;
                    }
                }
                return false;
            },
            10s))
            << "no confirmation\n"
            << app_->output();
        if (box) {
            settle();
            shoot(*box, shot);
        }
        return box.value_or("");
    }

    // The confirmation's save button, left of Cancel on its bottom row.
    void confirm(const std::string& box) {
        const auto shape = geometry(box);
        ASSERT_TRUE(shape);
        ASSERT_NO_FATAL_FAILURE(click(box, {117, shape->height - 23}));
    }

    bool closed(const std::string& window) {
        return waitUntil([&] {
            const auto shown = windows(".*");
            return std::find(shown.begin(), shown.end(), window) == shown.end();
        });
    }
};

TEST_F(VaultImportWalk, AnEnvFileAndAnSSHKeyImportedThroughTheWizardReadBack) {
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    startPerson(*main);

    // The vault already holds an API key of the name the file uses.
    const auto added = inXterm("printf sk_walk_old | " + quorvel() + " add api-key API_KEY");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();

    const std::string envText =
        "# shop\nAPI_KEY=sk_walk_new\nexport DB_PASSWORD='pw walk import' # db\nPORT=8080\n";
    const auto env = userFile("shop/.env", envText, 0640);
    const auto keyFolder = root_->home() / "keys";
    fs::create_directories(keyFolder);
    const auto key = testing::generateKey(keyFolder, "id_walk_import", "ed25519");
    for (const auto& path : {keyFolder, key.privateKey, key.publicKey}) {
        ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
    }
    ::chmod(key.privateKey.c_str(), 0600);
    const auto privateKey = testing::fileText(key.privateKey);

    place(*main, "API Keys sidebar");
    ASSERT_TRUE(shows("Vault: API Keys")) << app_->output();
    {
        const auto wizard = openWizard(*main, "Import files", "Import files");
        ASSERT_FALSE(wizard.empty());
        // Typed as a person types it, from their home.
        ASSERT_NO_FATAL_FAILURE(chooseSource(wizard, "~/shop/.env"));
        shoot(wizard, "vault-import-source-xvfb-light");
        // The app's own helper scans the file and proposes its two secrets;
        // the file's API key lands on the vault's, and the person chooses to
        // overwrite it.
        const auto scanned = app_->output().size();
        place(wizard, "Primary");
        ASSERT_TRUE(showsStep("review", scanned)) << "the scan did not end\n" << app_->output();
        // The first row's overwrite checkbox lies below the list's fold: one
        // notch of the wheel brings it up.
        ASSERT_TRUE(xdotool({"mousemove", "--window", wizard, "360", "400"}));
        ASSERT_TRUE(xdotool({"click", "5"}));
        settle();
        place(wizard, "First overwrite");
        shoot(wizard, "vault-import-review-rows-xvfb-light");
        const auto box = confirmation(wizard, "vault-import-confirmation-xvfb-light");
        ASSERT_FALSE(box.empty());
        // Its save button, left of the default Cancel; then the person
        // approves the import the bridge asks about.
        ASSERT_NO_FATAL_FAILURE(confirm(box));
        EXPECT_TRUE(closed(box)) << app_->output();
        const auto saving = app_->output().size();
        startPerson(*main);
        // The file is rewritten once the bridge has saved.
        ASSERT_TRUE(waitUntil([&] { return testing::fileText(env) != envText; }, 90s))
            << app_->output() << helpers_->output();
        EXPECT_TRUE(showsStep("finished", saving)) << app_->output();
        shoot(wizard, "vault-import-finished-xvfb-light");
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", wizard}));
        keys({"Escape"});
        EXPECT_TRUE(gone(wizard, "^Import files$")) << app_->output();
    }
    const auto rewritten = testing::fileText(env);
    EXPECT_NE(rewritten.find("API_KEY=quorvel://api-key/"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("export DB_PASSWORD=quorvel://password/"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("/password # db\nPORT=8080\n"), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("sk_walk_new"), std::string::npos) << rewritten;
    struct stat facts {};
    ASSERT_EQ(::stat(env.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0640u);
    EXPECT_EQ(facts.st_uid, user_->uid());

    {
        const auto wizard = openWizard(*main, "Adopt SSH keys", "Adopt SSH Keys");
        ASSERT_FALSE(wizard.empty());
        ASSERT_NO_FATAL_FAILURE(chooseSource(wizard, keyFolder));
        const auto scanned = app_->output().size();
        place(wizard, "Primary");
        ASSERT_TRUE(showsStep("review", scanned)) << "the scan did not end\n" << app_->output();
        shoot(wizard, "vault-import-ssh-review-xvfb-light");
        const auto box = confirmation(wizard, "vault-import-ssh-confirmation-xvfb-light");
        ASSERT_FALSE(box.empty());
        ASSERT_NO_FATAL_FAILURE(confirm(box));
        EXPECT_TRUE(closed(box)) << app_->output();
        const auto saving = app_->output().size();
        startPerson(*main);
        EXPECT_TRUE(showsStep("finished", saving)) << "the import did not end\n"
                                                   << app_->output() << helpers_->output();
        shoot(wizard, "vault-import-ssh-finished-xvfb-light");
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", wizard}));
        keys({"Escape"});
        EXPECT_TRUE(gone(wizard, "^Adopt SSH Keys$")) << app_->output();
    }
    // With the originals replaced, the key file is a stub the agent knows as
    // managed: the key itself is in the vault and its backup.
    const auto stub = testing::fileText(key.privateKey);
    EXPECT_NE(stub.find("# This SSH key is managed by Quorvel."), std::string::npos) << stub;
    EXPECT_EQ(stub.find("PRIVATE KEY"), std::string::npos) << stub;

    // The installed tool reads back what the wizard saved: the overwritten
    // key's new value, the password and the adopted key; the references the
    // file now holds resolve through quorvel exec.
    std::string references;
    {
        std::istringstream lines(rewritten);
        for (std::string assignment; std::getline(lines, assignment);) {
            const auto at = assignment.find("quorvel://");
            if (at == std::string::npos) {
                continue;
            }
            auto name = assignment.substr(0, assignment.rfind('=', at));
            if (name.starts_with("export ")) {
                name.erase(0, 7);
            }
            references += " " + name + "=" + assignment.substr(at, assignment.find(' ', at) - at);
        }
    }
    const auto read =
        inXterm(quorvel() + " get api-key API_KEY; " + quorvel() + " get password DB_PASSWORD; " + quorvel() +
                " get ssh-key id_walk_import; " + quorvel() + " exec" + references +
                " -- sh -c 'echo resolved:$API_KEY:$DB_PASSWORD'");
    EXPECT_EQ(read.status, 0) << read.output << helpers_->output();
    std::istringstream pem(privateKey);
    std::string line;
    std::getline(pem, line);
    std::getline(pem, line);
    for (const std::string& secret : {std::string("sk_walk_new"), std::string("pw walk import"), line,
                                      std::string("resolved:sk_walk_new:pw walk import")}) {
        EXPECT_NE(read.output.find(secret), std::string::npos) << secret << "\n" << read.output;
    }
    EXPECT_EQ(read.output.find("sk_walk_old"), std::string::npos) << read.output;

    // What the wizard imported counts as this computer's: the tool lists it
    // without --all-machines.
    const auto listed = inXterm(quorvel() + " list");
    EXPECT_EQ(listed.status, 0) << listed.output << helpers_->output();
    for (const std::string name : {"API_KEY", "DB_PASSWORD", "id_walk_import"}) {
        EXPECT_NE(listed.output.find(name), std::string::npos) << name << "\n" << listed.output;
    }
}

} // namespace
} // namespace quorvel
