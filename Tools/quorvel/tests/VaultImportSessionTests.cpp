/*
 * Drives the vault import session through in-memory streams, with a recorded bridge in place of
 * the real one, and checks the events, the payload sent to the bridge and the files left on disk.
 * runSession ties the parts together: the session writes a preview, AppInput answers it with a
 * selection, RecordingBridge stores the payload and replies, and the session then rewrites or
 * keeps the originals. Most of the order comes from that chain, and tests use the bridge's reply
 * to change files at an exact moment. Further tests cover argument parsing, the machine identity
 * and the built tool run as a process.
 */
#include "QuorvelCLI/VaultImportSession.hpp"

#include "QuorvelCLI/AccessCommands.hpp"
#include "QuorvelCLI/ListCommand.hpp"

#include "ImportTestFiles.hpp"
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadTerms/Vault/AdoptedKeyFile.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace quorvel::cli::import_session_test {

namespace fs = std::filesystem;
using Kind = VaultImportPayload::Kind;
using Outcome = VaultImportResult::Outcome;
using EventKind = VaultImportEvent::Kind;

using namespace import_test_files;

// Decodes one event per line. A line that does not decode fails the test and is left out, so later
// checks on the number of events fail as well.
std::vector<VaultImportEvent> eventsOf(const std::string& output) {
    std::vector<VaultImportEvent> events;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        auto event = VaultImportEvent::decodeLine(line);
        EXPECT_TRUE(event) << line;
        if (event) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

// Handed to each session started by runSession, so payload.machineID can be compared with a
// literal and does not depend on the computer running the tests.
const ImportMachine machine{"walk-host", "MACHINE-ID", "walk-host"};

// The bridge's side, as recorded: what it was sent and what it answers.
struct RecordingBridge {
    // Filled before `answer` is called, so a payload counts as sent even when the answer is a
    // refusal.
    std::vector<VaultImportPayload> sent;
    // Has to be set before the saver runs, since calling an empty std::function throws.
    std::function<std::variant<VaultImportResult, std::string>(const VaultImportPayload&)> answer;

    // The returned function holds `this`, so the bridge must stay alive and in place until the
    // session has ended. runSession takes it by reference for that reason, and the test reads
    // `sent` from the same object afterwards.
    VaultImportSaver saver() {
        return [this](const VaultImportPayload& payload) {
            sent.push_back(payload);
            return answer(payload);
        };
    }
};

// The app's side of the pipes: once the helper wants its input, the app
// reads the preview written so far and answers with `select(preview)`, or
// closes the input when that gives nothing.
class AppInput : public std::streambuf {
public:
    using Select = std::function<std::optional<VaultImportSelection>(const VaultImportEvent&)>;
    // Keeps a reference to the output stream, not a copy of its text, because the preview is
    // written only after this object is built. The stream must therefore outlive it.
    AppInput(const std::ostringstream& written, Select select)
        : written_(written), select_(std::move(select)) {}

protected:
    // The stream calls this when its buffer is empty, so the first read by the session is the
    // moment the app answers. At that point the output must hold exactly one event, which checks
    // that the preview is written before any input is awaited. Later calls skip the block and find
    // the buffer used up, which reads as end of input. When `select_` gives nothing, no buffer was
    // ever set, both pointers are null, and the first read already ends the input.
    int_type underflow() override {
        if (!answered_) {
            answered_ = true;
            const auto events = eventsOf(written_.str());
            EXPECT_EQ(events.size(), 1u) << written_.str();
            if (!events.empty() && events.front().kind == EventKind::preview) {
                if (const auto selection = select_(events.front())) {
                    // The buffer pointers set next point into this string, so it has to be a
                    // member that is not changed while the session reads.
                    line_ = selection->encodeLine();
                    setg(line_.data(), line_.data(), line_.data() + line_.size());
                }
            }
        }
        return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

private:
    const std::ostringstream& written_;
    Select select_;
    bool answered_ = false;
    std::string line_;
};

// What a finished session leaves for the checks. The raw output is kept beside the decoded events
// so that tests can search the text exactly as written for secret values. The starting status of
// -1 is one that no test expects.
struct Session {
    int status = -1;
    std::vector<VaultImportEvent> events;
    std::string output;
};

Session runSession(const VaultImportSessionArguments& arguments, RecordingBridge& bridge,
                   const AppInput::Select& select) {
    // The order of these locals matters: `input` refers to `out`, and `in` reads through `input`,
    // so each must be declared after what it uses and is destroyed before it.
    std::ostringstream out;
    AppInput input(out, select);
    std::istream in(&input);
    // May hold nothing when ssh-keygen is not installed. The scrape tests run all the same; the
    // tests that adopt keys check for the program first and skip.
    const auto program = findSSHKeygen();
    Session session;
    session.status = runVaultImportSession(
        arguments, in, out, bridge.saver(),
        [&program](std::string_view key) { return deriveSSHPublicKey(program, key); }, machine);
    session.output = out.str();
    session.events = eventsOf(session.output);
    return session;
}

// Finds a preview item by name, so that tests need not know the ids. On a miss it records a
// failure and falls back to the first item, so the preview must hold at least one. The reference
// points into `preview` and is valid only as long as that is.
const VaultImportPreviewItem& named(const VaultImportEvent& preview, const std::string& name) {
    const auto found = std::ranges::find(preview.items, name, &VaultImportPreviewItem::name);
    EXPECT_NE(found, preview.items.end()) << name;
    return found != preview.items.end() ? *found : preview.items.front();
}

// Every item selected, in ascending id order, as the app sends it.
VaultImportSelection everything(const VaultImportEvent& preview, bool replace) {
    VaultImportSelection selection;
    for (const auto& item : preview.items) {
        selection.ids.push_back(item.id);
        // An item without a proposed category gets no entry in the map, so the selection says
        // nothing about its category.
        if (item.category) {
            selection.categories[item.id] = *item.category;
        }
    }
    // Categories are keyed by id and not by position, so sorting the ids here cannot pair an item
    // with the wrong category.
    std::ranges::sort(selection.ids);
    selection.replaceOriginals = replace;
    // The environments are optional as a whole. Creating the map and giving each id an empty list
    // lets a test dereference it and replace one entry, as is done for DB_PASSWORD with `prod`.
    selection.environments.emplace();
    for (const auto& id : selection.ids) {
        (*selection.environments)[id] = {};
    }
    return selection;
}

// The bridge's answer: every item stored as new, but those named in
// `skipped`, and an overwrite updates its target.
std::function<std::variant<VaultImportResult, std::string>(const VaultImportPayload&)>
storing(std::set<std::string> skipped = {}) {
    // The set is captured by copy, because the returned function is used after this call has
    // ended. The result has one row per payload item, in payload order.
    return [skipped](const VaultImportPayload& payload) -> std::variant<VaultImportResult, std::string> {
        VaultImportResult result;
        for (const auto& item : payload.items) {
            // Tested first, so a skipped name stays skipped even if it was also given an item to
            // overwrite.
            if (skipped.contains(item.name)) {
                result.items.push_back({item.id, std::nullopt, Outcome::skipped});
            } else if (item.overwriteItemID) {
                // Returns the id of the existing item. The reference written into the file then
                // carries an id the test knows, while added items get a random one and can only be
                // checked by the start of their reference.
                result.items.push_back({item.id, item.overwriteItemID, Outcome::updated});
            } else {
                result.items.push_back({item.id, platform::Uuid::random(), Outcome::added});
            }
        }
        return result;
    };
}

// Looks up a payload item with the same fallback as `named`: a miss fails the test and yields the
// first item, so the payload must not be empty.
const VaultImportPayload::Item& sentItem(const VaultImportPayload& payload, const std::string& name) {
    const auto found = std::ranges::find(payload.items, name, &VaultImportPayload::Item::name);
    EXPECT_NE(found, payload.items.end()) << name;
    return found != payload.items.end() ? *found : payload.items.front();
}

TEST(VaultImportSessionTests, ASavedSelectionReplacesEachSavedValueWithItsReference) {
    const auto folder = freshFolder("session-replace");
    // The lines cover different ways to write a value: double quotes, `export` with single quotes
    // and a trailing comment, and no quotes. API_KEY_COPY repeats the value of API_KEY, so one
    // secret appears under two names.
    const std::string env = "# app\nAPI_KEY=\"sk_live_first\"\nexport DB_PASSWORD='pw second' # login\n"
                            "SKIPPED_TOKEN=tok_third\nAPI_KEY_COPY=sk_live_first\n";
    writeText(folder / ".env", env);
    // Set explicitly so that the check at the end can tell whether the rewritten file kept its
    // permissions.
    ASSERT_EQ(::chmod((folder / ".env").c_str(), 0640), 0);
    writeText(folder / "settings.json", R"({"service":{"apiKey":"json_fourth"}})");
    const auto existing = platform::Uuid::random();

    RecordingBridge bridge{.sent = {}, .answer = storing({"SKIPPED_TOKEN"})};
    const auto session =
        runSession({.mode = VaultImportMode::scrape,
                    .path = folder.string(),
                    .folder = "Work/App",
                    .recursive = false,
                    .allValues = false},
                   bridge, [&](const VaultImportEvent& preview) {
                       // Starts from the full selection with replacement on, then changes single
                       // entries by id; what is not touched here goes out as the preview proposed
                       // it.
                       auto selection = everything(preview, true);
                       // The user overwrites an existing item with one and files the
                       // copy as a password.
                       selection.overwriteItemIDs[named(preview, "API_KEY").id] = existing;
                       selection.categories[named(preview, "API_KEY_COPY").id] =
                           VaultImportCategory::password;
                       (*selection.environments)[named(preview, "DB_PASSWORD").id] = {"prod"};
                       return selection;
                   });
    ASSERT_EQ(session.status, 0) << session.output;
    ASSERT_EQ(bridge.sent.size(), 1u);
    const auto& payload = bridge.sent.front();
    EXPECT_EQ(payload.folder, "Work/App");
    EXPECT_EQ(payload.machineID, "MACHINE-ID");
    EXPECT_TRUE(payload.replaceOriginals);
    EXPECT_TRUE(payload.isAcceptable());
    struct Sent {
        std::string name;
        Kind kind;
        std::string value;
        std::string file;
    };
    // The values are expected without their quotes: 'pw second' in the file arrives as pw second.
    // API_KEY_COPY arrives as a password although it holds the same text as API_KEY, because the
    // selection changed its category.
    for (const Sent& expected : {Sent{"API_KEY", Kind::apiKey, "sk_live_first", ".env"},
                                 Sent{"DB_PASSWORD", Kind::password, "pw second", ".env"},
                                 Sent{"SKIPPED_TOKEN", Kind::apiKey, "tok_third", ".env"},
                                 Sent{"API_KEY_COPY", Kind::password, "sk_live_first", ".env"},
                                 Sent{"apiKey", Kind::apiKey, "json_fourth", "settings.json"}}) {
        const auto& item = sentItem(payload, expected.name);
        EXPECT_EQ(item.kind, expected.kind) << expected.name;
        EXPECT_EQ(item.value.view(), expected.value) << expected.name;
        EXPECT_EQ(item.source, (folder / expected.file).string());
    }
    EXPECT_EQ(sentItem(payload, "API_KEY").overwriteItemID, existing);
    EXPECT_EQ(sentItem(payload, "DB_PASSWORD").environments, std::vector<std::string>{"prod"});
    EXPECT_EQ(sentItem(payload, "apiKey").environments, std::vector<std::string>{});
    // Each file a password or API key comes from goes with its contents as
    // they were, once.
    ASSERT_EQ(payload.backups.size(), 2u);
    std::map<std::string, std::string> backups;
    for (const auto& backup : payload.backups) {
        backups[backup.path] = std::string(backup.content.view());
    }
    EXPECT_EQ(backups[(folder / ".env").string()], env);
    EXPECT_EQ(backups[(folder / "settings.json").string()], R"({"service":{"apiKey":"json_fourth"}})");

    // The preview comes first and the closing event second; nothing is reported in between.
    ASSERT_EQ(session.events.size(), 2u);
    EXPECT_EQ(session.events[1].kind, EventKind::completed);
    // Five items were sent and one was skipped, which leaves 4 saved. Three of those are in .env
    // and one is in settings.json, which is not rewritten, so 3 values in 1 file were replaced.
    EXPECT_EQ(session.events[1].message,
              "Saved 4 items. 1 item was skipped. Replaced 3 values in 1 file with vault references.");
    // The rewritten file: the saved values are references now, the skipped
    // one and everything around them as they were; JSON stays.
    const auto text = readText(folder / ".env");
    // API_KEY overwrote an item with a known id, so its whole line can be compared up to the line
    // break. This also shows that the double quotes around the old value are gone.
    EXPECT_NE(text.find("API_KEY=quorvel://api-key/" + existing.uppercaseString() + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("export DB_PASSWORD=quorvel://password/"), std::string::npos) << text;
    EXPECT_NE(text.find("/password # login\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SKIPPED_TOKEN=tok_third\n"), std::string::npos) << text;
    EXPECT_NE(text.find("API_KEY_COPY=quorvel://password/"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("# app\n")) << text;
    // The value stood in two lines, so this holds only if both API_KEY and API_KEY_COPY were
    // replaced.
    EXPECT_EQ(text.find("sk_live_first"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw second"), std::string::npos) << text;
    EXPECT_EQ(readText(folder / "settings.json"), R"({"service":{"apiKey":"json_fourth"}})");
    struct stat facts {};
    ASSERT_EQ(::stat((folder / ".env").c_str(), &facts), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(facts.st_mode & 0777, 0640u);
    // No line the app shows carries a value.
    for (const std::string secret : {"sk_live_first", "pw second", "tok_third", "json_fourth"}) {
        EXPECT_EQ(session.output.find(secret), std::string::npos) << secret;
    }
}

TEST(VaultImportSessionTests, HowASessionEndsWhenItSavesNothing) {
    const auto folder = freshFolder("session-ends");
    writeText(folder / ".env", "API_KEY=kept_value\n");
    // One way for a session to end without a saved item. `sent` tells whether the payload reached
    // the bridge, which separates a refusal by the bridge from a selection the session itself
    // turned down.
    struct Case {
        std::string name;
        AppInput::Select select;
        std::function<std::variant<VaultImportResult, std::string>(const VaultImportPayload&)> answer;
        int status;
        // The last event's kind and message; none when the preview is the
        // only line.
        std::optional<std::pair<EventKind, std::string>> last;
        bool sent;
    };
    // Asks for replacement, so the refusal case also shows that the file is not rewritten when the
    // bridge has stored nothing.
    const auto all = [](const VaultImportEvent& preview) -> std::optional<VaultImportSelection> {
        return everything(preview, true);
    };
    // Closing the input counts as a normal end, with status 0 and no event after the preview. The
    // other three end with status 1 and a failed event that carries the reason; for a refusal,
    // that is the bridge's own text.
    const Case cases[] = {
        {"the app closes its input", [](const VaultImportEvent&) { return std::nullopt; }, storing(), 0,
         std::nullopt, false},
        {"the bridge refuses", all,
         [](const VaultImportPayload&) { return std::string("Import requires the Quorvel app helper"); }, 1,
         std::pair{EventKind::failed, std::string("Import requires the Quorvel app helper")}, true},
        {"an id the preview did not hold",
         [](const VaultImportEvent&) {
             VaultImportSelection selection;
             selection.ids = {"NOT-PROPOSED"};
             return std::optional(selection);
         },
         storing(), 1,
         std::pair{EventKind::failed,
                   std::string("The import selection names items this session did not propose.")},
         false},
        {"an empty selection", [](const VaultImportEvent&) { return std::optional(VaultImportSelection{}); },
         storing(), 1, std::pair{EventKind::failed, std::string("No items were selected.")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBridge bridge{.sent = {}, .answer = c.answer};
        const auto session = runSession({.mode = VaultImportMode::scrape,
                                         .path = folder.string(),
                                         .folder = std::nullopt,
                                         .recursive = false,
                                         .allValues = false},
                                        bridge, c.select);
        EXPECT_EQ(session.status, c.status) << session.output;
        EXPECT_EQ(bridge.sent.size(), c.sent ? 1u : 0u);
        ASSERT_FALSE(session.events.empty());
        EXPECT_EQ(session.events.front().kind, EventKind::preview);
        EXPECT_EQ(session.events.front().message, "Found 1 item in 1 file.");
        // Reading `events.back()` as the outcome makes sense only with two events; with one, it
        // would be the preview again.
        if (c.last) {
            ASSERT_EQ(session.events.size(), 2u);
            EXPECT_EQ(session.events.back().kind, c.last->first);
            EXPECT_EQ(session.events.back().message, c.last->second);
        } else {
            EXPECT_EQ(session.events.size(), 1u);
        }
        // The cases share one folder, so a case that altered this file would also change the
        // preview of the next one.
        EXPECT_EQ(readText(folder / ".env"), "API_KEY=kept_value\n");
    }
}

TEST(VaultImportSessionTests, AFileChangedWhileTheBridgeSavedIsLeftAsItIs) {
    const auto folder = freshFolder("session-changed");
    writeText(folder / ".env", "API_KEY=first\n");
    // The answer runs after the session has read the file and before it would rewrite it, so
    // editing the file here hits the window between the two without threads or waiting.
    RecordingBridge bridge{.sent = {}, .answer = [&](const VaultImportPayload& payload) {
                               writeText(folder / ".env", "API_KEY=edited meanwhile\n");
                               return storing()(payload);
                           }};
    const auto session =
        runSession({.mode = VaultImportMode::scrape,
                    .path = (folder / ".env").string(),
                    .folder = std::nullopt,
                    .recursive = false,
                    .allValues = false},
                   bridge, [](const VaultImportEvent& preview) { return everything(preview, true); });
    // The item is in the vault, but the replacement that was asked for did not happen, so the
    // session ends as failed. Its message tells both halves: what was saved and which file was
    // left.
    EXPECT_EQ(session.status, 1);
    ASSERT_EQ(session.events.size(), 2u);
    EXPECT_EQ(session.events[1].kind, EventKind::failed);
    EXPECT_EQ(session.events[1].message, "Saved 1 item. " + (folder / ".env").string() +
                                             " was left unchanged: it changed after it was read.");
    EXPECT_EQ(readText(folder / ".env"), "API_KEY=edited meanwhile\n");
}

// An adopted key carries its private half to the bridge. Replacing the
// originals backs each key file up and leaves a stub the agent knows as
// managed; keeping them leaves the files, and the result names the keys the
// agent then leaves to the files in ~/.ssh.
TEST(VaultImportSessionTests, AdoptedKeysAreReplacedByStubsOrKeptAsTheChoiceSays) {
    if (!findSSHKeygen()) {
        GTEST_SKIP() << "ssh-keygen is not installed";
    }
    const auto home = freshFolder("session-ssh-home");
    const auto folder = home / ".ssh";
    fs::create_directories(folder);
    const char* previousHome = std::getenv("HOME");
    // Copied into a string before HOME is changed, because the pointer from getenv may no longer
    // be valid after setenv.
    const std::string savedHome = previousHome ? previousHome : "";
    ::setenv("HOME", home.c_str(), 1);
    // Puts HOME back in its destructor, so later tests in the same process get it even when an
    // ASSERT returns from this test early.
    struct HomeBack {
        std::string home;
        ~HomeBack() { ::setenv("HOME", home.c_str(), 1); }
    } homeBack{savedHome};
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace originals" : "keep originals");
        // ssh-keygen asks before it overwrites an existing key, so both files of the previous
        // round have to go. After the first round the key file is a stub, and the second needs a
        // real key again.
        fs::remove(folder / "id_ed25519");
        fs::remove(folder / "id_ed25519.pub");
        std::error_code error;
        // The empty -N sets no passphrase and -q silences the progress output, so the program runs
        // without asking anything. The text after -C becomes the key's comment, which is expected
        // below as the item's notes.
        const auto made =
            platform::runProcess({.executable = *findSSHKeygen(),
                                  .arguments = {"-q", "-t", "ed25519", "-N", "", "-C", "adopted", "-f",
                                                (folder / "id_ed25519").string()}},
                                 {}, error);
        ASSERT_TRUE(made && made->termination.succeeded());
        const auto keyFile = folder / "id_ed25519";
        // Read before the session starts, since the file itself may hold a stub afterwards.
        const auto privateKey = readText(keyFile);
        RecordingBridge bridge{.sent = {}, .answer = storing()};
        const auto session = runSession(
            {.mode = VaultImportMode::ssh,
             .path = folder.string(),
             .folder = std::nullopt,
             .recursive = false,
             .allValues = false},
            bridge, [replace](const VaultImportEvent& preview) { return everything(preview, replace); });
        ASSERT_EQ(session.status, 0) << session.output;
        ASSERT_EQ(bridge.sent.size(), 1u);
        const auto& payload = bridge.sent.front();
        ASSERT_EQ(payload.items.size(), 1u);
        const auto& item = payload.items.front();
        EXPECT_EQ(item.kind, Kind::ssh);
        EXPECT_EQ(item.name, "id_ed25519");
        EXPECT_EQ(item.privateKey->view(), privateKey);
        // The value is the public key line without its line break, while the .pub file ends with
        // one, so it is added for the comparison.
        EXPECT_EQ(std::string(item.value.view()) + "\n", readText(folder / "id_ed25519.pub"));
        EXPECT_EQ(item.fingerprint, sshPublicKeyFingerprint(item.value.view()));
        // The bridge stores it as the key's comment.
        EXPECT_EQ(item.notes, "adopted");
        EXPECT_TRUE(item.isValid());
        // These words stand in the header of a private key file, so their absence shows that no
        // key text reached the output sent to the app.
        EXPECT_EQ(session.output.find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(payload.replaceOriginals, replace);
        const auto& message = session.events.back().message;
        if (replace) {
            // The bridge keeps the file as it was before the stub takes its place.
            ASSERT_EQ(payload.backups.size(), 1u);
            EXPECT_EQ(payload.backups.front().path, keyFile.string());
            EXPECT_EQ(payload.backups.front().content.view(), privateKey);
            const auto stub = readText(keyFile);
            EXPECT_EQ(stub, managedKeyStub("id_ed25519"));
            EXPECT_NE(stub.find(adopted_key_file::managedMarker), std::string::npos);
            EXPECT_EQ(stub.find("PRIVATE KEY"), std::string::npos) << stub;
            struct stat facts {};
            ASSERT_EQ(::stat(keyFile.c_str(), &facts), 0);
            // Only the owner may read or write the stub, the same permissions ssh-keygen gives a
            // private key.
            EXPECT_EQ(facts.st_mode & 0777, 0600u);
            EXPECT_EQ(message,
                      "Saved 1 item. Replaced 1 key file with Quorvel stubs; the originals are backed "
                      "up in the vault folder \"Quorvel Backups\": " +
                          keyFile.string() + ".");
        } else {
            // With nothing to replace there is nothing to restore, so no backup is sent and the
            // key file must be unchanged, byte for byte.
            EXPECT_TRUE(payload.backups.empty());
            EXPECT_EQ(readText(keyFile), privateKey);
            EXPECT_EQ(message,
                      "Saved 1 item. Key files were left in place. The SSH agent does not offer "
                      "id_ed25519 while the private key stays in ~/.ssh: OpenSSH uses that file "
                      "directly. Adopt it again with Replace originals after saving to let the agent "
                      "sign.");
        }
    }
}

// A key the bridge skipped keeps its file, and one changed since the scan
// is left as it now is.
TEST(VaultImportSessionTests, OnlySavedUnchangedKeyFilesBecomeStubs) {
    if (!findSSHKeygen()) {
        GTEST_SKIP() << "ssh-keygen is not installed";
    }
    const auto folder = freshFolder("session-ssh-kept");
    // Two keys in one session, so that a skipped and a changed one are decided separately. Each
    // name is also used as the key's comment.
    for (const char* name : {"id_skipped", "id_edited"}) {
        std::error_code error;
        const auto made = platform::runProcess(
            {.executable = *findSSHKeygen(),
             .arguments = {"-q", "-t", "ed25519", "-N", "", "-C", name, "-f", (folder / name).string()}},
            {}, error);
        ASSERT_TRUE(made && made->termination.succeeded());
    }
    const auto skipped = readText(folder / "id_skipped");
    // Declared empty and given its answer below, before the session starts.
    RecordingBridge bridge;
    bridge.answer = [&](const VaultImportPayload& payload) -> std::variant<VaultImportResult, std::string> {
        VaultImportResult result;
        for (const auto& item : payload.items) {
            if (item.name == "id_skipped") {
                result.items.push_back({item.id, std::nullopt, Outcome::skipped});
            } else {
                result.items.push_back({item.id, platform::Uuid::random(), Outcome::added});
            }
        }
        // The temporary stream is closed at the end of this statement, so the new text is on disk
        // before the session gets its answer and turns to the key files.
        std::ofstream(folder / "id_edited", std::ios::trunc) << "edited meanwhile\n";
        return result;
    };
    const auto session =
        runSession({.mode = VaultImportMode::ssh,
                    .path = folder.string(),
                    .folder = std::nullopt,
                    .recursive = false,
                    .allValues = false},
                   bridge, [](const VaultImportEvent& preview) { return everything(preview, true); });
    // The skipped key alone is no failure; the status comes from id_edited, which was saved but
    // could not be replaced. The message counts it as saved and names its file.
    EXPECT_EQ(session.status, 1) << session.output;
    EXPECT_EQ(readText(folder / "id_skipped"), skipped);
    EXPECT_EQ(readText(folder / "id_edited"), "edited meanwhile\n");
    EXPECT_EQ(session.events.back().kind, EventKind::failed);
    EXPECT_EQ(session.events.back().message, "Saved 1 item. 1 item was skipped. " +
                                                 (folder / "id_edited").string() +
                                                 " was left unchanged: it changed after it was read.");
}

TEST(VaultImportSessionTests, ArgumentsAreReadInTheAppsOrder) {
    using Arguments = VaultImportSessionArguments;
    struct Case {
        std::vector<std::string> arguments;
        // Holds the parsed arguments when they are accepted and the message when they are refused.
        // Two variants are equal only if they hold the same alternative, so a refusal can never
        // pass for a result.
        std::variant<Arguments, std::string> expected;
    };
    // The order is fixed: mode, path, folder, then --recursive before --all-values. The two
    // switches swapped are refused at the second one. Mode names are case-sensitive, and an empty
    // path gets the same message as a missing one. In ssh mode --recursive has a message of its
    // own instead of the general one about an argument in the wrong place.
    const Case cases[] = {
        {{"--mode", "scrape", "--path", "/p"},
         Arguments{VaultImportMode::scrape, "/p", std::nullopt, false, false}},
        {{"--mode", "scrape", "--path", "/p", "--folder", "Work", "--recursive", "--all-values"},
         Arguments{VaultImportMode::scrape, "/p", "Work", true, true}},
        {{"--mode", "ssh", "--path", "/k", "--folder", "Keys"},
         Arguments{VaultImportMode::ssh, "/k", "Keys", false, false}},
        {{}, std::string("The import helper needs --mode scrape or --mode ssh first.")},
        {{"--path", "/p", "--mode", "scrape"},
         std::string("The import helper needs --mode scrape or --mode ssh first.")},
        {{"--mode", "Scrape", "--path", "/p"},
         std::string("The import mode \"Scrape\" is neither scrape nor ssh.")},
        {{"--mode", "scrape"},
         std::string("The import helper needs --path and the file or folder to read after --mode.")},
        {{"--mode", "scrape", "--path", ""},
         std::string("The import helper needs --path and the file or folder to read after --mode.")},
        {{"--mode", "scrape", "--path", "/p", "--folder"},
         std::string("--folder needs the vault folder to save into.")},
        {{"--mode", "scrape", "--path", "/p", "--all-values", "--recursive"},
         std::string("The import helper does not take \"--recursive\" there.")},
        {{"--mode", "ssh", "--path", "/k", "--recursive"},
         std::string("--recursive and --all-values are for scrape mode only.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(parseVaultImportSessionArguments(c.arguments), c.expected);
    }
}

// An import records this computer as the tool knows it: the identity of
// ~/.quorvel/machine.json, made on the first import when no command made it
// before, so that `quorvel list` lists the imported items without
// --all-machines.
TEST(VaultImportSessionTests, TheImportRecordsTheMachineIdentityTheToolListsBy) {
    const auto home = freshFolder("import-machine-home");
    // The first call creates the identity file in this home; the checks below then read it by
    // other routes.
    const auto first = currentImportMachine(home);
    ASSERT_FALSE(first.identifier.empty());
    const auto file = AutomationCredentialLookup::machineIdentityFile(home);
    struct stat facts {};
    ASSERT_EQ(::stat(file.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    // A second import must find the stored identity and not make a new one, or items from earlier
    // imports would no longer match this machine.
    EXPECT_EQ(currentImportMachine(home).identifier, first.identifier);
    // The function is given a random source for making an identity, but has to return the one
    // already in the file.
    EXPECT_EQ(loadOrCreateMachineID(home, platform::crypto::systemRandom()), first.identifier);

    // Follows the identity from import to listing: a password marked as scraped with the id the
    // import recorded is narrowed with the id read back from the file. It stays in the list only
    // if the two agree. The default options stand for a listing without further choices.
    BridgeListPayload listed;
    BridgePassword imported{.id = platform::Uuid::random(), .name = "DB_PASSWORD", .username = ""};
    imported.common.isScraped = true;
    imported.common.scrapeMachineId = first.identifier;
    listed.passwords = {imported};
    const auto shown = narrowedForListing(listed, {}, AutomationCredentialLookup::readMachineID(file));
    ASSERT_EQ(shown.passwords.size(), 1u);
    EXPECT_EQ(shown.passwords.front().name, "DB_PASSWORD");

    // Without a home the import still runs, with no identity to record.
    EXPECT_EQ(currentImportMachine(fs::path{}).identifier, "");
}

// The built tool itself, on pipes: what the app sees of a start it cannot
// use, and of an input closed after the preview.
TEST(VaultImportSessionTests, TheToolSpeaksTheSessionOnItsStandardStreams) {
    const auto folder = freshFolder("session-tool");
    writeText(folder / ".env", "export STRIPE_KEY=sk_test_tool\n");
    const auto tool = fs::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel";
    // `kind` and `message` describe the only event expected on standard output, for failed starts
    // as well as for previews.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        EventKind kind;
        std::string message;
    };
    // Status 2 is for arguments the session cannot take, and 1 for a source it cannot read. No
    // shell is involved, so the tool itself has to expand `~` from HOME. Its messages repeat the
    // path as typed, such as ~/absent, and not the expanded one.
    const Case cases[] = {
        {{"vault-import-session", "--mode", "ssh", "--path", folder.string(), "--all-values"},
         2,
         EventKind::failed,
         "--recursive and --all-values are for scrape mode only."},
        {{"vault-import-session", "--mode", "scrape", "--path", (folder / "absent").string()},
         1,
         EventKind::failed,
         "The import source " + (folder / "absent").string() + " does not exist."},
        {{"vault-import-session", "--mode", "scrape", "--path", folder.string()},
         0,
         EventKind::preview,
         "Found 1 item in 1 file."},
        // The wizard's own default, and a folder, as a person types them.
        {{"vault-import-session", "--mode", "scrape", "--path", "~/.bashrc"},
         0,
         EventKind::preview,
         "Found 1 item in 1 file."},
        {{"vault-import-session", "--mode", "scrape", "--path", "~"},
         0,
         EventKind::preview,
         "Found 1 item in 1 file."},
        {{"vault-import-session", "--mode", "scrape", "--path", "~/absent"},
         1,
         EventKind::failed,
         "The import source ~/absent does not exist."},
        {{"vault-import-session", "--mode", "scrape", "--path", "~nobody-of-ours/.bashrc"},
         1,
         EventKind::failed,
         "The import source ~nobody-of-ours/.bashrc lies in another user's home folder. Choose a file or "
         "folder of your own."},
    };
    // This home lies inside the scanned folder. The case that scans the folder still expects 1
    // item, because without --recursive only .env at the top is read. In .bashrc the alias line is
    // not counted, so that file gives 1 item too.
    const auto home = folder / "home";
    writeText(home / ".bashrc", "alias ll='ls -l'\nexport GITHUB_TOKEN=ghp_tool_home\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::error_code error;
        // The empty input ends at once, as when the app closes the pipe after the preview, so a
        // usable source gives status 0 and one event. The timeout keeps a tool that waits for more
        // from blocking the test run. XDG_RUNTIME_DIR names a folder this test does not create, so
        // the run does not use the one of the current login.
        const auto done = platform::runProcess(
            {.executable = tool,
             .arguments = c.arguments,
             .environment = std::vector<std::string>{"HOME=" + home.string(),
                                                     "XDG_RUNTIME_DIR=" + (folder / "no-bridge").string()}},
            {.input = std::string(), .timeout = std::chrono::seconds(60)}, error);
        ASSERT_TRUE(done) << error.message();
        EXPECT_EQ(done->termination.status, c.status);
        const auto events = eventsOf(done->standardOutput);
        ASSERT_EQ(events.size(), 1u) << done->standardOutput;
        EXPECT_EQ(events.front().kind, c.kind);
        EXPECT_EQ(events.front().message, c.message);
        // The app reads line by line, so the last event must end its line too.
        EXPECT_TRUE(done->standardOutput.ends_with("\n"));
        EXPECT_EQ(done->standardOutput.find("sk_test_tool"), std::string::npos);
        EXPECT_EQ(done->standardOutput.find("ghp_tool_home"), std::string::npos);
    }
    // Checked once after all the runs: a preview without a selection must leave the source as it
    // was.
    EXPECT_EQ(readText(folder / ".env"), "export STRIPE_KEY=sk_test_tool\n");
}

} // namespace quorvel::cli::import_session_test
