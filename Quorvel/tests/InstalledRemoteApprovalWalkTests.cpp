// The installed app's Remote Approval card on a real X server, used by a
// user with a login password: the person pairs the independent test phone
// there (the phone reads the offer the card shows and answers over the
// user's record store behind the boundary), and from then on the phone
// approves in a race with this computer's panels: a coding agent's `quorvel
// exec` through the installed bridge, and a stock `ssh` login through the
// installed SSH agent, each audited as the phone's.

#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"
#include "KeysteadBridge/RemoteApproval/tests/RemoteApprovalTestSupport.hpp"
#include "KeysteadUI/AddAccount/Models/QRDecoder.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"

// Xlib's macros last: they would rename what the headers above declare.
#include "AgentProcessTree.hpp"
#include "InstalledAppSection.hpp"

#include "TestSupport/X11Clipboard.hpp"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace quorvel::installed_remote_approval_walk_tests {
namespace {

using namespace std::chrono_literals;
using platform::json::Json;
using testing::Point;
namespace fs = std::filesystem;

// Where the controls lie in the 680 by 560 settings window at the small
// text size, the Security tab scrolled to its top, with the Remote
// Approval card below App Lock.
const std::map<std::string, Point> card = {
    {"Security", {460, 30}},     {"Pair Phone", {86, 287}},       {"Copy Pairing Payload", {112, 511}},
    {"Code", {78, 240}},         {"Beside the code", {400, 240}}, {"Confirm Pairing", {100, 309}},
    {"Forget Phone", {88, 279}},
};

bool holdsPart(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The records of an audit log, oldest first.
std::vector<Json> auditRecords(const fs::path& log) {
    std::vector<Json> records;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) {
            records.push_back(platform::json::parse(line).at("record"));
        }
    }
    return records;
}

// This process as one of the user's programs with the boundary's group,
// while it lasts: the keychain opens only its owner's folder.
struct AsTheUser {
    // Root stays the saved identity, to come back to.
    AsTheUser(uid_t user, gid_t group) {
        EXPECT_EQ(::setresgid(group, group, 0), 0);
        EXPECT_EQ(::setresuid(user, user, 0), 0);
    }
    ~AsTheUser() {
        EXPECT_EQ(::setresuid(0, 0, 0), 0);
        EXPECT_EQ(::setresgid(0, 0, 0), 0);
    }
};

// The test phone in the person's hand: what it keeps of the pairing, and
// what it reads and writes in the user's store file.
class Phone {
public:
    explicit Phone(fs::path store) : store_(std::move(store)) {}

    Json answer(const std::string& payloadText) {
        paired_ = remote_approval_testing::phone(Json{{"command", "answerPairing"},
                                                      {"file", store_.string()},
                                                      {"payloadText", payloadText},
                                                      {"label", "Walk Phone"},
                                                      {"capabilityFlags", 0x03}});
        return paired_;
    }

    Json commit() {
        return remote_approval_testing::phone(
            Json{{"command", "commitPairing"},
                 {"file", store_.string()},
                 {"recordID", paired_.at("recordID")},
                 {"exchange", paired_.at("exchange")},
                 {"expiresAtMilliseconds", paired_.at("expiresAtMilliseconds")},
                 {"keys", paired_.at("keys")}});
    }

    // The requests of `recordType` waiting for an answer, as they come in.
    std::vector<std::string> waiting(const std::string& recordType,
                                     std::chrono::milliseconds patience = 60s) {
        std::vector<std::string> names;
        for (const auto until = std::chrono::steady_clock::now() + patience;;) {
            const auto listed = remote_approval_testing::phone(
                Json{{"command", "storePending"}, {"file", store_.string()}, {"recordType", recordType}});
            for (const auto& name : listed.at("names")) {
                names.push_back(upper(name.get<std::string>()));
            }
            if (!names.empty() || std::chrono::steady_clock::now() >= until) {
                return names;
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    // Whether the request's record has left the store.
    bool gone(const std::string& approvalID) {
        std::string name = approvalID;
        for (auto& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return remote_approval_testing::phone(Json{{"command", "storeFetch"},
                                                   {"file", store_.string()},
                                                   {"zone", "RemoteJITApprovalsV1"},
                                                   {"name", name}})
            .contains("missing");
    }

    Json approveAgentRequest(const std::string& approvalID) {
        return remote_approval_testing::phone(Json{{"command", "respondInStore"},
                                                   {"file", store_.string()},
                                                   {"approvalID", approvalID},
                                                   {"keys", paired_.at("keys")},
                                                   {"macPublicKey", paired_.at("macPublicKey")},
                                                   {"phonePrivateKey", paired_.at("phonePrivateKey")},
                                                   {"nowMilliseconds", remoteApprovalWallClockMilliseconds()},
                                                   {"value", 1}});
    }

    // Approves each of the agent's requests `ids` names, none refused.
    void approveAgentRequests(const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            const auto approved = approveAgentRequest(id);
            EXPECT_FALSE(approved.contains("refused") || approved.contains("error")) << approved.dump();
        }
    }

    // Declines the first of the agent's requests, which declines them all.
    void declineAgentRequests(const std::vector<std::string>& ids) {
        ASSERT_FALSE(ids.empty());
        const auto declined =
            remote_approval_testing::phone(Json{{"command", "respondInStore"},
                                                {"file", store_.string()},
                                                {"approvalID", ids.front()},
                                                {"keys", paired_.at("keys")},
                                                {"macPublicKey", paired_.at("macPublicKey")},
                                                {"phonePrivateKey", paired_.at("phonePrivateKey")},
                                                {"nowMilliseconds", remoteApprovalWallClockMilliseconds()},
                                                {"value", 2}});
        EXPECT_FALSE(declined.contains("refused") || declined.contains("error")) << declined.dump();
    }

    // The phone's sealed notice that the pairing has ended.
    Json revoke() {
        return remote_approval_testing::phone(
            Json{{"command", "revokeInStore"},
                 {"file", store_.string()},
                 {"keys", paired_.at("keys")},
                 {"generationID", paired_.at("generationID")},
                 {"macDeviceID", paired_.at("macDeviceID")},
                 {"iphoneDeviceID", paired_.at("iphoneDeviceID")},
                 {"nowMilliseconds", remoteApprovalWallClockMilliseconds()}});
    }

    Json approveSSHRequest(const std::string& approvalID, const std::string& mode = "once") {
        return remote_approval_testing::phone(Json{{"command", "respondSSHInStore"},
                                                   {"file", store_.string()},
                                                   {"approvalID", approvalID},
                                                   {"keys", paired_.at("keys")},
                                                   {"macPublicKey", paired_.at("macPublicKey")},
                                                   {"phonePrivateKey", paired_.at("phonePrivateKey")},
                                                   {"value", "approve"},
                                                   {"mode", mode}});
    }

    // This computer's signed acknowledgement of an SSH approval, opened
    // and checked; none while it has not come.
    std::optional<Json> acknowledgement(const std::string& approvalID) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            auto opened = remote_approval_testing::phone(Json{{"command", "openSSHAcknowledgement"},
                                                              {"file", store_.string()},
                                                              {"approvalID", approvalID},
                                                              {"keys", paired_.at("keys")},
                                                              {"macPublicKey", paired_.at("macPublicKey")}});
            if (opened.contains("verification")) {
                return opened;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

private:
    static std::string upper(std::string text) {
        for (auto& c : text) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return text;
    }

    fs::path store_;
    Json paired_;
};

class InstalledRemoteApprovalWalk : public testing::InstalledAppSection {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppSection::SetUp());
        if (IsSkipped()) {
            return;
        }
        userFolder_ = install_->protectedFolder() / std::to_string(user_->uid());
        requestor_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
    }

    // The user's bridge started by hand, then the app up to its main window.
    void startBridgeAndApp() {
        if (!startBridge()) {
            GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
        }
        // A fresh installation: the bridge, starting first, may not record
        // that no pairing exists; the app records it when it starts.
        EXPECT_FALSE(protectedDefault("remoteApprovalLegacyMigrationDone"));
        ASSERT_NO_FATAL_FAILURE(startApp());
        EXPECT_EQ(protectedDefault("remoteApprovalLegacyMigrationDone"), platform::DefaultsValue(true));
        const auto main = mainWindow();
        ASSERT_TRUE(main) << app_->output();
        main_ = *main;
    }

    fs::path storeFile() const { return userFolder_ / "CloudKit" / "iCloud.app.quorvel.sqlite"; }

    void press(const std::string& control, bool twice = false) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", settings_, std::to_string(card.at(control).x),
                             std::to_string(card.at(control).y)}));
        ASSERT_TRUE(xdotool({"click", "--repeat", twice ? "2" : "1", "1"}));
        settle(settings_);
    }

    // The settings window as the X server shows it, into QUORVEL_SCREENSHOTS
    // when it is set.
    void picture(const std::string& name) {
        settle(settings_);
        const Window window = std::stoul(settings_);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(reader_, window, &attributes));
        XImage* image =
            XGetImage(reader_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        lastPicture_ = GrayImage{attributes.width, attributes.height, {}};
        QImage shown(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                const auto pixel = static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000U;
                shown.setPixel(x, y, pixel);
                lastPicture_.pixels.push_back(static_cast<std::uint8_t>(qGray(pixel)));
            }
        }
        XDestroyImage(image);
        const char* chosen = std::getenv("QUORVEL_SCREENSHOTS");
        const fs::path folder = chosen != nullptr ? fs::path(chosen) : root_->path();
        EXPECT_TRUE(shown.save(QString::fromStdString((folder / (name + ".png")).string())));
    }

    // The person opens Settings › Security and pairs the phone: the login
    // password first, then the offer the phone reads from the screen, the
    // code both show, the confirmation, and the phone's commit.
    void pairThroughTheCard(Phone& phone) {
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", main_}));
        (void)xdotool({"key", "ctrl+comma"});
        const auto settings = window("^Settings$");
        ASSERT_TRUE(settings) << app_->output();
        settings_ = *settings;
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", settings_}));
        ASSERT_NO_FATAL_FAILURE(press("Security"));
        ASSERT_NO_FATAL_FAILURE(picture("settings-remote-approval-installed-unpaired"));

        ASSERT_NO_FATAL_FAILURE(press("Pair Phone"));
        const auto dialog = passwordDialog(main_);
        ASSERT_TRUE(dialog) << "pairing asked no password\n" << app_->output();
        ASSERT_NO_FATAL_FAILURE(typeInto(*dialog, user_->password()));
        ASSERT_TRUE(waitUntil([&] { return fs::exists(storeFile()); })) << app_->output();
        // The offer, as the phone's camera reads it from the screen, and as
        // the person copies it.
        std::string scanned;
        EXPECT_TRUE(waitUntil([&] {
            picture("settings-remote-approval-installed-qr-code");
            const auto read = QRDecoder::decodeNow(lastPicture_);
            if (read) {
                scanned = read.value();
            }
            return static_cast<bool>(read);
        })) << "no QR code on the card\n"
            << app_->output();
        ASSERT_NO_FATAL_FAILURE(press("Copy Pairing Payload"));
        const auto offered = testing::readClipboard(reader_, requestor_, "UTF8_STRING").value_or("");
        EXPECT_TRUE(offered.starts_with("quorvel-remote-jit-v1:")) << offered;
        EXPECT_EQ(scanned, offered);

        const auto answered = phone.answer(offered);
        ASSERT_TRUE(answered.contains("code")) << answered.dump();
        // The card's next poll shows the code; the person selects it.
        std::optional<std::string> shown;
        ASSERT_TRUE(waitUntil([&] {
            press("Code", true);
            shown = testing::readClipboard(reader_, requestor_, "UTF8_STRING", nullptr, "PRIMARY");
            return shown && shown->size() == 6;
        })) << "the card showed no code\n"
            << app_->output();
        EXPECT_EQ(*shown, answered.at("code").get<std::string>());
        // A click beside it lets the code go.
        ASSERT_NO_FATAL_FAILURE(press("Beside the code"));
        ASSERT_NO_FATAL_FAILURE(picture("settings-remote-approval-installed-code"));
        ASSERT_NO_FATAL_FAILURE(press("Confirm Pairing"));
        Json committed;
        ASSERT_TRUE(waitUntil([&] {
            committed = phone.commit();
            return !committed.contains("refused");
        })) << committed.dump();
        ASSERT_FALSE(committed.contains("error")) << committed.dump();
        // Paired once the card's poll sees the commit.
        ASSERT_TRUE(waitUntil([&] { return pairing().has_value(); })) << app_->output();
        std::this_thread::sleep_for(3s);
        ASSERT_NO_FATAL_FAILURE(picture("settings-remote-approval-installed-paired"));
    }

    // The active pairing in the user's keychain behind the boundary, read
    // as the user's programs read it.
    std::optional<RemoteApprovalStoredPairing> pairing() {
        const AsTheUser asTheUser(user_->uid(), install_->groupID().value_or(user_->gid()));
        platform::Keychain keychain{std::make_shared<platform::EmbeddedKeychainBackend>(userFolder_),
                                    platform::systemClock(),
                                    {std::string(RemoteApprovalIdentityStore::accessGroup)}};
        RemoteApprovalIdentityStore store(std::make_shared<SystemRemoteApprovalKeychain>(keychain), keychain);
        try {
            return store.loadActivePairing();
        } catch (...) {
            return std::nullopt;
        }
    }

    // A coding agent's process tree runs the installed tool as the user,
    // in a terminal session of its own (`script`), the session its grant
    // is bound to, with its errors read by the agent rather than shown on
    // the terminal, as an agent's shell tool runs it. Nobody answers this
    // computer's panels.
    std::unique_ptr<platform::Process> startAgent(const std::vector<std::string>& arguments,
                                                  const fs::path& output) {
        return startAgentSaying(testing::agentsWords(prefix_ / "bin", arguments), output);
    }

    // The same agent running the tool twice in its one session: at once,
    // and again once `go` exists; after each it prints the run's number and
    // status ("1 0", "2 0"). The words pass through two shells' quotes, so
    // the program holds no quote of its own.
    std::unique_ptr<platform::Process> startAgentTwice(const std::vector<std::string>& arguments,
                                                       const fs::path& go, const fs::path& output) {
        std::vector<std::string> words = {"-c",
                                          "import os, subprocess, sys, time\n"
                                          "first = subprocess.run(sys.argv[2:]).returncode\n"
                                          "print(1, first, flush=True)\n"
                                          "while not os.path.exists(sys.argv[1]):\n"
                                          "    time.sleep(0.1)\n"
                                          "second = subprocess.run(sys.argv[2:]).returncode\n"
                                          "print(2, second, flush=True)\n"
                                          "sys.exit(first or second)\n",
                                          go.string(), (prefix_ / "bin" / "quorvel").string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return startAgentSaying(words, output);
    }

    // A python3 agent with `words` as its arguments, as startAgent runs it.
    std::unique_ptr<platform::Process> startAgentSaying(const std::vector<std::string>& words,
                                                        const fs::path& output) {
        std::string agent = "exec /usr/bin/python3";
        for (const auto& word : words) {
            agent += " '" + word + "'";
        }
        const std::string command =
            "exec /usr/bin/script -qec \"" + agent + " 2>'" + output.string() + ".errors'\" /dev/null";
        std::vector<std::string> environment = {"DISPLAY=" + display_,
                                                "PATH=" + (prefix_ / "bin").string() + ":/usr/bin:/bin"};
        environment.insert(environment.end(), testing::agentsVariables.begin(),
                           testing::agentsVariables.end());
        auto launch =
            root_->asUser("/bin/sh", {"-c", command + " > '" + output.string() + "' 2>&1"}, environment);
        launch.workingDirectory = root_->home();
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        auto started = platform::Process::launch(launch, error);
        EXPECT_TRUE(started) << error.message();
        return started;
    }

    // How an agent's shell tool may hand the tool its streams.
    enum class Streams { pipes, errorsOnATerminal };

    // A python3 agent running the installed tool with `arguments` as
    // agents run their tools, `times` times in turn: its input, output and
    // errors all pipes, or its errors on a terminal of its own (`script`)
    // and the rest pipes. Each agent runs in a session of its own
    // (`setsid`, or the terminal's), as one started from another terminal
    // or by another program does. What it says lands in `output` (and,
    // from the terminal, beside it).
    std::unique_ptr<platform::Process> startAgentWith(Streams streams,
                                                      const std::vector<std::string>& arguments,
                                                      const fs::path& output, int times = 1) {
        std::string agent = "/usr/bin/python3";
        for (const auto& word : testing::agentsWords(prefix_ / "bin", arguments)) {
            agent += " '" + word + "'";
        }
        const std::string once = streams == Streams::pipes
                                     ? "true | " + agent + " 2>&1 | cat >> '" + output.string() + "'"
                                     : "true | " + agent + " | cat >> '" + output.string() + "'";
        std::string runs = once;
        for (int time = 1; time < times; ++time) {
            runs += "; " + once;
        }
        const std::string command = streams == Streams::pipes
                                        ? "exec /usr/bin/setsid -w /bin/sh -c \"" + runs + "\""
                                        : "exec /usr/bin/script -qec \"" + runs + "\" /dev/null > '" +
                                              output.string() + ".errors' 2>&1";
        std::vector<std::string> environment = {"DISPLAY=" + display_,
                                                "PATH=" + (prefix_ / "bin").string() + ":/usr/bin:/bin"};
        environment.insert(environment.end(), testing::agentsVariables.begin(),
                           testing::agentsVariables.end());
        auto launch = root_->asUser("/bin/sh", {"-c", command}, environment);
        launch.workingDirectory = root_->home();
        launch.standardInput = platform::StandardStream::null;
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        auto started = platform::Process::launch(launch, error);
        EXPECT_TRUE(started) << error.message();
        return started;
    }

    // This computer's panels other than the main and the settings window.
    std::vector<std::string> panels() {
        std::vector<std::string> found;
        for (const auto& id : windows("^Quorvel")) {
            if (id != main_ && id != settings_) {
                found.push_back(id);
            }
        }
        return found;
    }

    // The bridge and the app started, the password `walkdb` added and the
    // card paired with `phone`.
    void startPairedWithTheSecret(Phone& phone) {
        ASSERT_NO_FATAL_FAILURE(startBridgeAndApp());
        if (IsSkipped()) {
            return;
        }
        const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
        ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
        ASSERT_NO_FATAL_FAILURE(pairThroughTheCard(phone));
    }

    fs::path userFolder_;
    std::string settings_;
    GrayImage lastPicture_;
    Window requestor_ = 0;
};

TEST_F(InstalledRemoteApprovalWalk, TheCardPairsThePhoneWhichThenApprovesAnAgentsExecRacingThePanel) {
    Phone phone(storeFile());
    ASSERT_NO_FATAL_FAILURE(startPairedWithTheSecret(phone));
    if (IsSkipped()) {
        return;
    }

    // The agent's exec goes to the phone and to the panel here together;
    // the phone approves, the panel goes and the command runs.
    const auto output = root_->home() / "agent-output";
    auto agent = startAgent({"exec", "password:walkdb", "--", "/bin/sh", "-c", "echo started"}, output);
    ASSERT_TRUE(agent);
    const auto waiting = phone.waiting("RemoteJITApprovalV1");
    ASSERT_FALSE(waiting.empty()) << helpers_->output();
    ASSERT_TRUE(waitUntil([&] { return !panels().empty(); })) << "no panel here\n" << helpers_->output();
    const auto panel = panels().front();
    phone.approveAgentRequests(waiting);
    EXPECT_TRUE(gone(panel, "^Quorvel")) << "the panel stayed after the phone approved";
    const auto ended = agent->waitUntilExit(60s);
    ASSERT_TRUE(ended) << helpers_->output();
    std::error_code error;
    const auto said = platform::files::readTextFile(output, error).value_or("") +
                      platform::files::readTextFile(output.string() + ".errors", error).value_or("");
    EXPECT_EQ(ended->status, 0) << said << helpers_->output();
    EXPECT_TRUE(holdsPart(said, "started")) << said;

    // The audit names the phone as the approver.
    std::vector<std::string> approvers;
    for (const auto& record : auditRecords(userFolder_ / "bridge_audit.log")) {
        const auto by = record.value("approvedBy", "");
        approvers.emplace_back(by.begin(), by.end());
    }
    EXPECT_TRUE(std::ranges::any_of(approvers, [](const std::string& by) {
        return by.starts_with("ios-remote:");
    })) << ::testing::PrintToString(approvers);
    // The phone's records go once answered.
    EXPECT_TRUE(waitUntil(
        [&] { return std::ranges::all_of(waiting, [&](const std::string& id) { return phone.gone(id); }); }));

    // The person here answering first closes the phone's records, and the
    // audit names this computer's panel.
    const auto second = inTerminal("printf %s 'walk-secret-2' | quorvel add password walkdb2");
    ASSERT_EQ(second.status, 0) << second.output << helpers_->output();
    auto again = startAgent({"exec", "password:walkdb2", "--", "/bin/sh", "-c", "echo started"}, output);
    ASSERT_TRUE(again);
    const auto unanswered = phone.waiting("RemoteJITApprovalV1");
    ASSERT_FALSE(unanswered.empty()) << helpers_->output();
    ASSERT_TRUE(waitUntil([&] { return !panels().empty(); })) << "no panel here\n" << helpers_->output();
    const auto answeredBefore = answered_;
    ASSERT_TRUE(waitUntil([&] {
        answerPasswordDialog();
        return answered_ > answeredBefore;
    })) << helpers_->output();
    const auto endedAgain = again->waitUntilExit(60s);
    ASSERT_TRUE(endedAgain) << helpers_->output();
    EXPECT_EQ(endedAgain->status, 0) << helpers_->output();
    EXPECT_TRUE(waitUntil([&] {
        return std::ranges::all_of(unanswered, [&](const std::string& id) { return phone.gone(id); });
    })) << "the phone's records stayed after the panel answered";

    // Forgetting in the card, after its confirmation, ends the pairing here.
    ASSERT_NO_FATAL_FAILURE(press("Forget Phone"));
    const auto alert = window("^Forget paired phone\\?$");
    ASSERT_TRUE(alert) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *alert}));
    // Tab from the default Cancel to Forget Phone, then press it.
    (void)xdotool({"key", "shift+Tab", "space"});
    EXPECT_TRUE(waitUntil([&] { return !pairing(); })) << app_->output();
    ASSERT_NO_FATAL_FAILURE(picture("settings-remote-approval-installed-forgotten"));

    // With no phone paired, an agent's exec is answered here alone, and
    // the bridge's log says why no phone was asked.
    EXPECT_TRUE(holdsPart(helpers_->output(), "[RemoteApproval] info: request-build-succeeded"))
        << helpers_->output();
    auto alone = startAgent({"exec", "password:walkdb2", "--", "/bin/sh", "-c", "echo started"}, output);
    ASSERT_TRUE(alone);
    ASSERT_TRUE(waitUntil([&] { return !panels().empty(); })) << "no panel here\n" << helpers_->output();
    const auto answeredAlone = answered_;
    ASSERT_TRUE(waitUntil([&] {
        answerPasswordDialog();
        return answered_ > answeredAlone;
    })) << helpers_->output();
    const auto endedAlone = alone->waitUntilExit(60s);
    ASSERT_TRUE(endedAlone) << helpers_->output();
    EXPECT_EQ(endedAlone->status, 0) << helpers_->output();
    EXPECT_TRUE(phone.waiting("RemoteJITApprovalV1").empty());
    EXPECT_TRUE(waitUntil([&] {
        return holdsPart(helpers_->output(), "[RemoteApproval] info: request-build-not-paired");
    })) << helpers_->output();
}

// What the agents' runs wrote to `output` and to their errors beside it.
std::string agentSaid(const fs::path& output) {
    std::error_code error;
    return platform::files::readTextFile(output, error).value_or("") +
           platform::files::readTextFile(output.string() + ".errors", error).value_or("");
}

// The approvers the bridge audited for the agents' requests, oldest first.
std::vector<std::string> preflightApprovers(const fs::path& log) {
    std::vector<std::string> approvers;
    for (const auto& record : auditRecords(log)) {
        if (record.value("command", "") == "agentJITPreflight") {
            const auto by = record.value("approvedBy", "");
            approvers.emplace_back(by.begin(), by.end());
        }
    }
    return approvers;
}

// The phone answers after the fifteen seconds the grant lasts: the agent
// runs with its secret all the same, and its grant lasts those fifteen
// seconds from the approval, so the same agent's next exec a moment later
// asks nobody. Escape in the password dialog here leaves the request to
// the phone, whose answer then decides. Then the phone revokes the pairing:
// the bridge applies it at its next request for the phone, and the open
// card shows that nothing is paired.
TEST_F(InstalledRemoteApprovalWalk, ALateYesIsAYesEscapeLeavesItToThePhoneAndTheCardFollowsARevocation) {
    Phone phone(storeFile());
    ASSERT_NO_FATAL_FAILURE(startPairedWithTheSecret(phone));
    if (IsSkipped()) {
        return;
    }
    const auto log = userFolder_ / "bridge_audit.log";
    const std::vector<std::string> exec = {"exec", "password:walkdb", "--", "/bin/sh", "-c", "echo started"};

    const auto go = root_->home() / "go";
    const auto late = root_->home() / "late-output";
    auto agent = startAgentTwice(exec, go, late);
    ASSERT_TRUE(agent);
    const auto waiting = phone.waiting("RemoteJITApprovalV1");
    ASSERT_FALSE(waiting.empty()) << helpers_->output();
    ASSERT_TRUE(waitUntil([&] { return !panels().empty(); })) << "no panel here\n" << helpers_->output();
    // Longer than the grant lasts.
    std::this_thread::sleep_for(20s);
    phone.approveAgentRequests(waiting);
    ASSERT_TRUE(waitUntil([&] { return holdsPart(agentSaid(late), "1 "); }, 60s)) << helpers_->output();
    EXPECT_TRUE(holdsPart(agentSaid(late), "started\r\n1 0")) << agentSaid(late) << helpers_->output();
    // A moment later, within the grant's fifteen seconds from the approval
    // but long past fifteen seconds from the request.
    std::ofstream(go.string()).put('\n');
    const auto ended = agent->waitUntilExit(60s);
    ASSERT_TRUE(ended) << helpers_->output();
    EXPECT_EQ(ended->status, 0) << agentSaid(late) << helpers_->output();
    EXPECT_TRUE(holdsPart(agentSaid(late), "2 0")) << agentSaid(late);
    const auto approvers = preflightApprovers(log);
    ASSERT_EQ(approvers.size(), 1u) << "the second exec asked again: " << ::testing::PrintToString(approvers);
    EXPECT_TRUE(approvers[0].starts_with("ios-remote:")) << approvers[0];
    EXPECT_TRUE(waitUntil(
        [&] { return std::ranges::all_of(waiting, [&](const std::string& id) { return phone.gone(id); }); }));

    // Escape in the password dialog here says nothing: the dialog closes,
    // the agent waits, and the phone's later answer decides.
    const auto declined = root_->home() / "declined-output";
    auto held = startAgent(exec, declined);
    ASSERT_TRUE(held);
    const auto unanswered = phone.waiting("RemoteJITApprovalV1");
    ASSERT_FALSE(unanswered.empty()) << helpers_->output();
    const auto dialog = passwordDialog(main_);
    ASSERT_TRUE(dialog) << "no password asked here\n" << helpers_->output();
    ASSERT_TRUE(focusOn(*dialog));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(gone(*dialog, "^Quorvel$"));
    EXPECT_FALSE(held->waitUntilExit(2s)) << agentSaid(declined) << helpers_->output();
    EXPECT_TRUE(std::ranges::none_of(unanswered, [&](const std::string& id) { return phone.gone(id); }))
        << "the phone's records went with the Escape";
    phone.approveAgentRequests(unanswered);
    const auto endedHeld = held->waitUntilExit(60s);
    ASSERT_TRUE(endedHeld) << helpers_->output();
    EXPECT_EQ(endedHeld->status, 0) << agentSaid(declined) << helpers_->output();
    EXPECT_TRUE(preflightApprovers(log).back().starts_with("ios-remote:")) << preflightApprovers(log).back();

    // The phone ends the pairing; the bridge finds its notice when it
    // next offers a request to the phone, which this computer then
    // approves alone.
    const auto revoked = phone.revoke();
    ASSERT_FALSE(revoked.contains("error")) << revoked.dump();
    const auto afterwards = root_->home() / "after-output";
    auto alone = startAgent(exec, afterwards);
    ASSERT_TRUE(alone);
    const auto answeredBefore = answered_;
    ASSERT_TRUE(waitUntil([&] {
        answerPasswordDialog();
        return answered_ > answeredBefore;
    })) << helpers_->output();
    const auto endedAlone = alone->waitUntilExit(60s);
    ASSERT_TRUE(endedAlone) << helpers_->output();
    EXPECT_EQ(endedAlone->status, 0) << agentSaid(afterwards) << helpers_->output();
    EXPECT_TRUE(waitUntil([&] { return !pairing(); })) << helpers_->output();
    // The card that stayed open says so: its pair button asks for the
    // login password again.
    ASSERT_TRUE(waitUntil([&] {
        picture("settings-remote-approval-installed-revoked");
        press("Pair Phone");
        return passwordDialog(main_, 2s).has_value();
    })) << "the card still shows the revoked pairing\n"
        << app_->output();
    const auto asked = passwordDialog(main_);
    ASSERT_TRUE(asked);
    ASSERT_TRUE(focusOn(*asked));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(gone(*asked, "^Quorvel$"));
}

// The app serving the bridge itself keeps the record store open for its
// bridge and for its settings while another program of the user opens and
// closes the file ten times: the pairing completes, nothing the app wrote
// is lost, its log is never unlinked under it, and the phone's approval
// that follows is taken.
TEST_F(InstalledRemoteApprovalWalk, TheAppServingItsOwnBridgeKeepsItsStoreWhileAnotherProgramOpensIt) {
    const auto sqlite = platform::findExecutable("sqlite3");
    if (!sqlite) {
        GTEST_SKIP() << "the sqlite3 shell is not installed";
    }
    // No bridge of its own: the app's serves the tool and asks the phone.
    helpers_.emplace(*root_, prefix_);
    runtimeServices_ = true;
    ASSERT_NO_FATAL_FAILURE(startApp());
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(app_->waitFor("The app serves Quorvel.Bridge itself")) << app_->output();
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    main_ = *main;
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread other;
    const auto deleted = [&] {
        std::vector<std::string> found;
        for (const auto& entry :
             fs::directory_iterator("/proc/" + std::to_string(app_->process().processIdentifier()) + "/fd")) {
            std::error_code error;
            const auto target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.find("iCloud.app.quorvel.sqlite") != std::string::npos &&
                target.ends_with(" (deleted)")) {
                found.push_back(target);
            }
        }
        return found;
    };
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << app_->output();

    Phone phone(storeFile());
    other = std::thread([&] {
        // Once the offer made the file, ten opens and closes by another
        // program, spread over the pairing.
        while (!done && !fs::exists(storeFile())) {
            std::this_thread::sleep_for(100ms);
        }
        for (int round = 0; round < 10 && !done; ++round) {
            const auto read =
                testing::run({.executable = *sqlite,
                              .arguments = {storeFile().string(), "SELECT count(*) FROM records;"}});
            if (read.termination.status == 0) {
                ++opened;
            }
            std::this_thread::sleep_for(1s);
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join() {
            done = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } join{done, other};
    ASSERT_NO_FATAL_FAILURE(pairThroughTheCard(phone));
    EXPECT_TRUE(waitUntil([&] { return opened == 10; }, 60s)) << opened;
    EXPECT_EQ(deleted(), std::vector<std::string>{}) << "the app writes into an unlinked log";

    const auto output = root_->home() / "agent-output";
    auto agent = startAgent({"exec", "password:walkdb", "--", "/bin/sh", "-c", "echo started"}, output);
    ASSERT_TRUE(agent);
    const auto waiting = phone.waiting("RemoteJITApprovalV1");
    ASSERT_FALSE(waiting.empty()) << app_->output();
    phone.approveAgentRequests(waiting);
    const auto ended = agent->waitUntilExit(60s);
    ASSERT_TRUE(ended) << app_->output();
    EXPECT_EQ(ended->status, 0) << agentSaid(output) << app_->output();
    EXPECT_TRUE(holdsPart(agentSaid(output), "started")) << agentSaid(output);
    const auto approvers = preflightApprovers(userFolder_ / "bridge_audit.log");
    ASSERT_FALSE(approvers.empty());
    EXPECT_TRUE(approvers.back().starts_with("ios-remote:")) << approvers.back();
    EXPECT_EQ(deleted(), std::vector<std::string>{});
}

// An agent's exec reaches the phone however the agent hands the tool its
// streams: all pipes, as agents run their tools, or only its errors on a
// terminal. The phone's yes runs the command, its no refuses it, and
// Escape in the password dialog here leaves the request to the phone.
TEST_F(InstalledRemoteApprovalWalk, AnAgentsExecThroughPipesOrWithItsErrorsOnATerminalReachesThePhone) {
    Phone phone(storeFile());
    ASSERT_NO_FATAL_FAILURE(startPairedWithTheSecret(phone));
    if (IsSkipped()) {
        return;
    }
    const auto log = userFolder_ / "bridge_audit.log";
    const std::vector<std::string> exec = {"exec", "password:walkdb", "--", "/bin/sh", "-c", "echo started"};
    int run = 0;
    for (const auto streams : {Streams::pipes, Streams::errorsOnATerminal}) {
        SCOPED_TRACE(streams == Streams::pipes ? "all pipes" : "errors on a terminal");
        // Each agent is a new session, which no grant of the one before
        // covers; the same agent's next exec in its session is covered.
        const auto approvedOutput = root_->home() / ("approved-" + std::to_string(++run));
        const auto askedBefore = preflightApprovers(log).size();
        auto approved = startAgentWith(streams, exec, approvedOutput, 2);
        ASSERT_TRUE(approved);
        const auto waiting = phone.waiting("RemoteJITApprovalV1");
        ASSERT_FALSE(waiting.empty()) << "the phone was not asked\n" << helpers_->output();
        ASSERT_TRUE(waitUntil([&] { return !panels().empty(); })) << "no panel here\n" << helpers_->output();
        phone.approveAgentRequests(waiting);
        const auto ended = approved->waitUntilExit(60s);
        ASSERT_TRUE(ended) << helpers_->output();
        EXPECT_EQ(ended->status, 0) << agentSaid(approvedOutput) << helpers_->output();
        const auto said = agentSaid(approvedOutput);
        const auto first = said.find("started");
        EXPECT_TRUE(first != std::string::npos && said.find("started", first + 1) != std::string::npos)
            << said;
        EXPECT_EQ(preflightApprovers(log).size(), askedBefore + 1)
            << "the agent's second exec asked again: " << ::testing::PrintToString(preflightApprovers(log));
        EXPECT_TRUE(preflightApprovers(log).back().starts_with("ios-remote:"))
            << ::testing::PrintToString(preflightApprovers(log));

        const auto declinedOutput = root_->home() / ("declined-" + std::to_string(run));
        auto declined = startAgentWith(streams, exec, declinedOutput);
        ASSERT_TRUE(declined);
        const auto asked = phone.waiting("RemoteJITApprovalV1");
        ASSERT_NO_FATAL_FAILURE(phone.declineAgentRequests(asked)) << helpers_->output();
        const auto refused = declined->waitUntilExit(60s);
        ASSERT_TRUE(refused) << helpers_->output();
        EXPECT_FALSE(holdsPart(agentSaid(declinedOutput), "started")) << agentSaid(declinedOutput);
        EXPECT_TRUE(
            holdsPart(agentSaid(declinedOutput), "quorvel: Access denied: declined on the paired phone"))
            << agentSaid(declinedOutput) << helpers_->output();
        EXPECT_TRUE(preflightApprovers(log).back().starts_with("denied:ios-remote:"))
            << ::testing::PrintToString(preflightApprovers(log));
    }

    // Escape here, while the phone has the request too, says nothing: the
    // dialog closes, the agent waits, and the phone's no then refuses it.
    const auto escapedOutput = root_->home() / "escaped";
    auto escaped = startAgentWith(Streams::pipes, exec, escapedOutput);
    ASSERT_TRUE(escaped);
    const auto unanswered = phone.waiting("RemoteJITApprovalV1");
    ASSERT_FALSE(unanswered.empty()) << helpers_->output();
    const auto dialog = passwordDialog(main_);
    ASSERT_TRUE(dialog) << "no password asked here\n" << helpers_->output();
    ASSERT_TRUE(focusOn(*dialog));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_FALSE(escaped->waitUntilExit(2s)) << agentSaid(escapedOutput) << helpers_->output();
    EXPECT_TRUE(std::ranges::none_of(unanswered, [&](const std::string& id) { return phone.gone(id); }))
        << "the phone's records went with the Escape";
    ASSERT_NO_FATAL_FAILURE(phone.declineAgentRequests(unanswered)) << helpers_->output();
    const auto ended = escaped->waitUntilExit(60s);
    ASSERT_TRUE(ended) << helpers_->output();
    EXPECT_FALSE(holdsPart(agentSaid(escapedOutput), "started")) << agentSaid(escapedOutput);
    EXPECT_TRUE(holdsPart(agentSaid(escapedOutput), "quorvel: Access denied: declined on the paired phone"))
        << agentSaid(escapedOutput) << helpers_->output();
    EXPECT_TRUE(preflightApprovers(log).back().starts_with("denied:ios-remote:"))
        << ::testing::PrintToString(preflightApprovers(log));
    // Nothing was wrong with any of these requests: the bridge logged no
    // remote-approval failure.
    EXPECT_FALSE(holdsPart(helpers_->output(), "remote-request-build-rejected")) << helpers_->output();
}

// How the key asks, how the phone answers, and what this computer then
// acknowledges.
struct PhoneSSHAnswer {
    SSHKeyApprovalPolicy policy;
    std::string mode;
    std::string outcome;
};

class InstalledPhoneSSHWalk : public InstalledRemoteApprovalWalk,
                              public ::testing::WithParamInterface<PhoneSSHAnswer> {};

// A stock `ssh` login through the installed SSH agent: the agent's panel
// shows here and the paired phone answers; the login goes through, the
// audit names the phone, and the phone reads this computer's signed
// acknowledgement of what it did. A session the phone approved serves the
// next login without asking anyone.
TEST_P(InstalledPhoneSSHWalk, ThePairedPhoneApprovesAStockSSHLoginThroughTheInstalledAgent) {
    const auto& answer = GetParam();
    if (const auto why = testing::whyNoOpenSSH()) {
        GTEST_SKIP() << *why;
    }
    const fs::path sshd = "/usr/sbin/sshd";
    if (!fs::exists(sshd) || !fs::exists("/usr/bin/ssh")) {
        GTEST_SKIP() << "needs Debian's sshd and ssh";
    }
    // The keys and the server's files are root's; the user reads only what
    // a client reads.
    const auto keys = root_->path() / "keys";
    ASSERT_TRUE(fs::create_directory(keys));
    const auto login = testing::generateKey(keys, "walk-login", "ed25519");
    const auto host = testing::generateKey(keys, "walk-host", "ed25519");
    for (const auto& entry : fs::directory_iterator(keys)) {
        ::chmod(entry.path().c_str(), entry.path().extension() == ".pub" ? 0644 : 0600);
    }
    std::ofstream(keys / "authorized_keys") << login.publicKeyText;
    int port = 0;
    std::unique_ptr<platform::Process> server;
    ASSERT_NO_FATAL_FAILURE(
        testing::startSSHServer(sshd, keys,
                                "HostKey " + host.privateKey.string() + "\nAuthorizedKeysFile " +
                                    (keys / "authorized_keys").string() +
                                    "\nStrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n",
                                port, server));
    const std::string hostLine = "[127.0.0.1]:" + std::to_string(port) + " " + host.publicKeyText;
    std::ofstream(keys / "client_known_hosts") << hostLine;
    ::chmod((keys / "client_known_hosts").c_str(), 0644);
    // The user's vault holds the key, asking each time, written as root
    // writes it for the user; the agent trusts the server as the user's own
    // ssh would.
    const auto ownAll = [](const fs::path& folder, uid_t user, gid_t group) {
        ASSERT_EQ(::chown(folder.c_str(), user, group), 0);
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0) << entry.path();
        }
    };
    ASSERT_NO_FATAL_FAILURE(ownAll(userFolder_, 0, 0));
    {
        testing::TestVault vault(userFolder_);
        vault.add(login, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                  answer.policy);
    }
    fs::create_directories(root_->home() / ".ssh");
    std::ofstream(root_->home() / ".ssh/known_hosts") << hostLine;
    for (const auto& folder : {userFolder_, root_->home()}) {
        ASSERT_NO_FATAL_FAILURE(ownAll(folder, user_->uid(), user_->gid()));
    }

    ASSERT_NO_FATAL_FAILURE(startBridgeAndApp());
    if (IsSkipped()) {
        return;
    }
    Phone phone(storeFile());
    ASSERT_NO_FATAL_FAILURE(pairThroughTheCard(phone));

    const auto agentSocket =
        install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(user_->uid()) + ".sock");
    ASSERT_TRUE(helpers_->start("ssh-agent", "The SSH agent serves " + agentSocket.string(),
                                {"/usr/bin/env", "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}))
        << helpers_->output();
    const auto sshArguments =
        testing::sshLoginArguments(agentSocket, login.publicKey, keys / "client_known_hosts", port);
    // A session is offered to a terminal: both logins come from one, the
    // second once the first is through.
    std::string twice = "/usr/bin/ssh";
    for (const auto& argument : sshArguments) {
        twice += " '" + argument + "'";
    }
    twice = twice + " && echo first-through && " + twice + " && echo second-through";
    auto loggingIn = std::async(std::launch::async, [&] {
        return testing::run(answer.mode == "session"
                                ? root_->asUser("/usr/bin/script", {"-qec", twice, "/dev/null"})
                                : root_->asUser("/usr/bin/ssh", sshArguments));
    });
    const auto waiting = phone.waiting("RemoteJITApprovalV1");
    ASSERT_EQ(waiting.size(), 1u) << helpers_->output();
    ASSERT_TRUE(waitUntil([&] { return !panels().empty(); })) << "no panel here\n" << helpers_->output();
    const auto panel = panels().front();
    const auto approved = phone.approveSSHRequest(waiting.front(), answer.mode);
    EXPECT_FALSE(approved.contains("refused") || approved.contains("error")) << approved.dump();
    const auto loggedIn = loggingIn.get();
    EXPECT_EQ(loggedIn.termination.status, 0) << loggedIn.standardError << helpers_->output();
    EXPECT_TRUE(gone(panel, "^Quorvel")) << "the panel stayed after the phone approved";

    std::vector<std::string> approvers;
    for (const auto& record : auditRecords(userFolder_ / "bridge_audit.log")) {
        if (record.value("command", "") == "sshAgentSign") {
            const auto by = record.value("approvedBy", "");
            approvers.emplace_back(by.begin(), by.end());
        }
    }
    EXPECT_TRUE(std::ranges::count(approvers, "ssh-remote") > 0) << ::testing::PrintToString(approvers);
    const auto acknowledged = phone.acknowledgement(waiting.front());
    ASSERT_TRUE(acknowledged) << helpers_->output();
    EXPECT_EQ(acknowledged->at("verification"), "valid");
    EXPECT_EQ(acknowledged->at("payload").at("outcome"), answer.outcome);
    EXPECT_EQ(acknowledged->at("payload").at("approvalID"), waiting.front());
    if (answer.mode == "session") {
        EXPECT_NE(loggedIn.standardOutput.find("second-through"), std::string::npos)
            << loggedIn.standardOutput << helpers_->output();
    }

    server->terminate();
    if (!server->waitUntilExit(5s)) {
        server->kill();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InstalledPhoneSSHWalk,
    ::testing::Values(PhoneSSHAnswer{SSHKeyApprovalPolicy::alwaysPrompt, "once", "approvedOnce"},
                      PhoneSSHAnswer{SSHKeyApprovalPolicy::sessionBased, "session", "approvedSession"}),
    [](const auto& info) {
        return info.param.mode == "once" ? std::string("Once") : std::string("Session");
    });

} // namespace
} // namespace quorvel::installed_remote_approval_walk_tests
