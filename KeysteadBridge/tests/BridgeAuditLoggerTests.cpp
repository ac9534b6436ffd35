/*
 * Drives the audit logger's append, verify and read paths against real files and compares the
 * bytes, modes, errors and notices that result. Each log line is a JSON entry with a version, a
 * record, an entryHash and, after the first entry, a previousHash that repeats the entryHash
 * before it. Most tests append through the fixture's stack, alter the file, the key or the folder
 * behind the logger's back, then append or verify again. The stack also holds the key store, a
 * keychain that can be told to fail, and a list of events the logger caused. Expected hashes are
 * worked out here from canonical JSON and a plain HMAC, and one recorded chain pins the format to
 * the byte.
 */
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "AuditTestSupport.hpp"
#include "NotificationInbox.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Error = BridgeAuditLoggerError;

// An empty optional is unequal to any mode, so a comparison such as `modeOf(x) == 0600U` also
// fails when no mode could be had.
std::optional<mode_t> modeOf(const fs::path& path) {
    return platform::files::permissions(path);
}

// Returns nothing when the call ends normally. Only the logger's own error type is caught; a
// JsonError or a filesystem_error passes through, which is why the tests that expect those use
// EXPECT_THROW or a try block.
std::optional<Error> loggerErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Lower-case hexadecimal HMAC-SHA256 of `text`, worked out apart from the
// logger.
// A caller whose parent, a shell, ran with these arguments.
CallerIdentity callerUnderShell(std::string name, std::vector<std::string> parentArguments) {
    CallerIdentity caller;
    caller.pid = 41;
    caller.processName = std::move(name);
    ParentProcessInfo parent;
    parent.pid = 40;
    parent.processName = "bash";
    parent.arguments = std::move(parentArguments);
    caller.parentProcess = std::move(parent);
    return caller;
}

std::string hmacText(platform::crypto::ByteView key, std::string_view text) {
    std::string out;
    for (const auto byte : platform::crypto::hmac(platform::crypto::HashAlgorithm::sha256, key,
                                                  platform::crypto::bytesOf(text))) {
        static constexpr char digits[] = "0123456789abcdef";
        // The high half of the byte goes first, so 0xA7 gives 10, then 7, and is written "a7". The
        // 32 bytes of a SHA-256 digest become 64 characters, the form an entryHash has in the log.
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so the logger, its keys and its list of events
// start afresh every time.
class BridgeAuditLoggerTest : public ::testing::Test {
protected:
    fs::path logFile() const { return stack.logger.fileURL(); }
    // The file is read again on each call. Tests that need the state before a change must keep the
    // returned copy, as later calls show what is on disk by then.
    std::vector<std::string> lines() const { return textLines(fileText(logFile())); }
    Json entry(std::size_t index) const { return Json::parse(lines().at(index)); }

    // Numbering starts at 0 on every call, so in a fresh log the entry at index n holds
    // minimalRecord(n), with the item id "item-n" that the tampering cases search for.
    void appendRecords(int count) {
        for (int n = 0; n < count; ++n) {
            stack.logger.append(minimalRecord(n));
        }
    }

    AuditStack stack;
};

TEST_F(BridgeAuditLoggerTest, FirstAppendMakesThePrivateFolderAndFiles) {
    ASSERT_FALSE(fs::exists(auditFolder()));
    stack.logger.append(minimalRecord(), true);

    EXPECT_EQ(modeOf(auditFolder()), 0700U);
    EXPECT_EQ(modeOf(logFile()), 0600U);
    EXPECT_EQ(modeOf(stack.logger.lockFileURL()), 0600U);
    EXPECT_EQ(stack.logger.lockFileURL().filename(), "bridge_audit.log.lock");
    ASSERT_EQ(lines().size(), 1U);
    const Json first = entry(0);
    EXPECT_EQ(first.at("version"), 10);
    EXPECT_FALSE(first.contains("previousHash"));
    EXPECT_EQ(first.at("entryHash").get<std::string>().size(), 64U);
    EXPECT_EQ(BridgeAuditRecord::fromJson(first.at("record")), minimalRecord());
    // An append that succeeds causes this one event. A failed record with an SSH part causes
    // "recorded" and then "posted", and other failed records cause none.
    EXPECT_EQ(stack.events, std::vector<std::string>{"posted"});
    EXPECT_TRUE(stack.logger.verifyChain());
}

// A secret an agent put on its own command line, or on the tool's, is no
// more kept in the log than in the activity journals.
TEST_F(BridgeAuditLoggerTest, TheCommandLinesARecordCarriesAreLoggedMasked) {
    BridgeAuditRecord record = minimalRecord();
    // The two spaces before the address come out as one in the expected text, so a command that
    // needs masking is rebuilt from its words. The user name before the colon stays and only the
    // password after it is replaced.
    record.fullCommand = "quorvel exec api-key:db -- curl --token abc -u me:pw  https://x/";
    record.caller =
        callerUnderShell("quorvel", {"bash", "-c", "DB_PASSWORD=hunter2 quorvel exec", "sk_live_42"});
    stack.logger.append(record, true);
    const BridgeAuditRecord logged = BridgeAuditRecord::fromJson(entry(lines().size() - 1).at("record"));
    EXPECT_EQ(logged.fullCommand,
              "quorvel exec api-key:db -- curl --token [REDACTED] -u me:[REDACTED] https://x/");
    // In the third argument everything after the equals sign is replaced, the words behind the
    // value included. The last argument stays, since nothing around it marks it as a secret; it is
    // masked further down, once its value is known to have been handed out.
    EXPECT_EQ(logged.caller->parentProcess->arguments,
              (std::vector<std::string>{"bash", "-c", "DB_PASSWORD=[REDACTED]", "sk_live_42"}));
    EXPECT_TRUE(stack.logger.verifyChain());

    // With the value a read handed out, wherever it stands.
    InjectedValues handed;
    handed.add(platform::SecretBytes(std::string_view("sk_live_42")));
    // An empty result means that nothing was masked and the caller should log the record
    // unchanged. A filled one is a whole record with the replacements made; `record` itself is not
    // altered.
    const auto masked = record.maskedForLog(handed);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->caller->parentProcess->arguments->back(), "[REDACTED]");
    // A record with nothing to mask is kept as it is, to the byte.
    EXPECT_FALSE(minimalRecord().maskedForLog(handed));
    BridgeAuditRecord plain = minimalRecord();
    // The double space is the point here: rebuilding the command from its words would shrink it to
    // one, so a command without secrets must not go through that rebuilding.
    plain.fullCommand = "quorvel  get 'GitHub token'";
    EXPECT_FALSE(plain.maskedForLog(handed));
}

TEST_F(BridgeAuditLoggerTest, EntriesChainOverEmptyFilesAndTrailingNewlines) {
    fs::create_directories(auditFolder());
    writeText(logFile(), "");
    stack.logger.append(minimalRecord(0));
    EXPECT_FALSE(entry(0).contains("previousHash")) << "an empty log is like a missing one";

    writeText(logFile(), fileText(logFile()) + "\n\n\n");
    // The logger has to look back past the blank lines to find the last real entry, or this one
    // would start a second chain in the middle of the log.
    stack.logger.append(minimalRecord(1));
    ASSERT_EQ(lines().size(), 2U);
    EXPECT_EQ(entry(1).at("previousHash"), entry(0).at("entryHash"));
    EXPECT_TRUE(stack.logger.verifyChain());
}

TEST_F(BridgeAuditLoggerTest, TwoLoggersAppendingInTurnKeepOneChain) {
    // The second logger shares the path and the key store but none of the first one's memory of
    // the file. The lambda asks the same store for the key, so either logger can verify what the
    // other signed.
    BridgeAuditLogger other(logFile(), [this] { return stack.keys.loadOrCreateKey(); }, {}, {});
    // Strict turns, then bursts: each logger finds the other's entries
    // after the ones it wrote itself.
    const std::string turns = "ABABBBAAAB";
    // At n = 6 the first logger returns after entries 3, 4 and 5 came from the other, while its
    // own last one was 2. Chaining to what it remembers would link entry 6 to entry 2; it has to
    // link to 5. The other logger meets the same at n = 9.
    for (std::size_t n = 0; n < turns.size(); ++n) {
        (turns[n] == 'A' ? stack.logger : other).append(minimalRecord(static_cast<int>(n)));
    }
    ASSERT_EQ(lines().size(), turns.size());
    EXPECT_FALSE(entry(0).contains("previousHash"));
    for (std::size_t n = 1; n < turns.size(); ++n) {
        EXPECT_EQ(entry(n).at("previousHash"), entry(n - 1).at("entryHash")) << "entry " << n;
        EXPECT_EQ(BridgeAuditRecord::fromJson(entry(n).at("record")), minimalRecord(static_cast<int>(n)));
    }
    EXPECT_TRUE(stack.logger.verifyChain());
    EXPECT_TRUE(other.verifyChain());
}

TEST_F(BridgeAuditLoggerTest, ALogChangedBehindTheLoggersBackIsReadAgainBeforeTheNextEntry) {
    // A rename puts a different file at the path, while a descriptor opened earlier still leads to
    // the old one. Writing to the path directly, as other cases do, keeps the same file and
    // changes only its content.
    const auto replaceWith = [&](const std::string& text) {
        const fs::path replacement = logFile().string() + ".new";
        writeText(replacement, text);
        fs::rename(replacement, logFile());
    };
    // `change` receives the three lines as first written. `verifies` is the outcome expected after
    // one more append: an append succeeds in all these cases, even on a log that no longer
    // verifies.
    struct Case {
        const char* name;
        std::function<void(const std::vector<std::string>&)> change;
        bool verifies;
    };
    const Case cases[] = {
        {"cut back to its first entry", [&](const auto& l) { writeText(logFile(), l[0] + "\n"); }, true},
        {"emptied", [&](const auto&) { writeText(logFile(), ""); }, true},
        {"removed", [&](const auto&) { fs::remove(logFile()); }, true},
        {"replaced by another file of its first two entries",
         [&](const auto& l) {
             replaceWith(joinLines({l[0], l[1]}));
         },
         true},
        {"grown by a writer that is no logger",
         [&](const auto& l) { std::ofstream(logFile(), std::ios::app | std::ios::binary) << l[1] << "\n"; },
         false},
        {"its last entry hash changed in place, the size kept",
         [&](const auto&) {
             std::string text = fileText(logFile());
             // The key, its quotes, the colon and the opening quote of the value take 13
             // characters, so `at` lands on the first digit of the hash. Searching from the end
             // picks the last entry.
             const auto at = text.rfind("\"entryHash\":\"") + 13;
             // Turning 0 into 1 and anything else into 0 guarantees a different digit and an
             // unchanged length, so the file size gives no hint of the change.
             text[at] = text[at] == '0' ? '1' : '0';
             // Opening for both reading and writing does not truncate, so the same file is
             // overwritten in place. Neither its identity nor its size tells the logger that it
             // must read the last entry again.
             std::fstream(logFile(), std::ios::in | std::ios::out | std::ios::binary) << text;
         },
         false},
    };
    for (const auto& testCase : cases) {
        // One logger serves all the cases, so it comes to each with whatever it remembers of the
        // log from the case before.
        fs::remove(logFile());
        appendRecords(3);
        testCase.change(lines());
        const auto changed = lines();
        stack.logger.append(minimalRecord(9));

        const auto after = lines();
        ASSERT_EQ(after.size(), changed.size() + 1) << testCase.name;
        // The append may add a line but must leave those it found alone, also where they no longer
        // verify.
        EXPECT_EQ(std::vector(after.begin(), after.end() - 1), changed) << testCase.name;
        const Json added = Json::parse(after.back());
        if (changed.empty()) {
            EXPECT_FALSE(added.contains("previousHash")) << testCase.name;
        } else {
            // The new entry links to the last line as it now stands, not to the hash the logger
            // remembers writing. In the case of the repeated line, that is the hash of the copied
            // second entry, and verification fails at the copy because its previousHash names the
            // first entry.
            EXPECT_EQ(added.at("previousHash"), Json::parse(changed.back()).at("entryHash")) << testCase.name;
        }
        EXPECT_EQ(stack.logger.verifyChain(), testCase.verifies) << testCase.name;
        EXPECT_EQ(modeOf(logFile()), 0600U) << testCase.name;
    }
}

// Swaps that leave the log's bytes as they were: only where the path now
// leads tells the logger that its open log is no longer the one to append to.
TEST_F(BridgeAuditLoggerTest, ALogOrFolderSwappedForAnIdenticalCopyIsTheOneAppendedTo) {
    const fs::path above = platform::paths::temporaryDirectory() / "above";
    const fs::path folder = above / "audit";
    const fs::path log = folder / BridgeAuditLogger::fileName;
    // Puts a copy of `original` in its place; where the original went.
    const auto swapIn = [](const fs::path& original, const std::optional<fs::path>& keptAt) {
        // The copy is finished beside its source before anything moves, so the path is vacant only
        // for the moment between the two renames.
        const fs::path copy = original.string() + ".copy";
        fs::copy(original, copy, fs::copy_options::recursive);
        // Without a place to keep it, the source file is replaced by the second rename. That works
        // for a file but not for a folder that has content, so the folder cases pass a place to
        // move it to.
        if (keptAt) {
            fs::rename(original, *keptAt);
        }
        fs::rename(copy, original);
        return keptAt;
    };
    struct Case {
        const char* name;
        // Where the original log went, when it is kept elsewhere.
        std::function<std::optional<fs::path>()> swap;
    };
    const Case cases[] = {
        {"the log replaced by a copy", [&] { return swapIn(log, std::nullopt); }},
        {"the log rotated and a copy put in its place",
         [&] { return swapIn(log, fs::path(log.string() + ".1")); }},
        {"the log made readable by others",
         [&]() -> std::optional<fs::path> {
             // The file stays the same one with the same bytes, and only its mode differs. The
             // check for 0600 after the append shows that the logger puts the mode right or makes
             // the file anew.
             fs::permissions(log, fs::perms(0644));
             return std::nullopt;
         }},
        {"its folder moved and a copy put in its place",
         [&] {
             const fs::path moved = above / "moved";
             // swapIn would return the moved folder, but the loop reads the result as a log file,
             // so its return value is dropped and the path of the log inside the folder is given
             // instead.
             swapIn(folder, moved);
             return std::optional(moved / BridgeAuditLogger::fileName);
         }},
        {"a folder above it moved and a copy put in its place",
         [&] {
             const fs::path moved = above.string() + ".moved";
             swapIn(above, moved);
             return std::optional(moved / "audit" / BridgeAuditLogger::fileName);
         }},
    };
    for (const auto& testCase : cases) {
        // Both places are cleared because the last case leaves a whole tree at the second, and the
        // renames need their targets free.
        fs::remove_all(above);
        fs::remove_all(above.string() + ".moved");
        AuditStack swapped(log);
        swapped.logger.append(minimalRecord(0));
        swapped.logger.append(minimalRecord(1));
        const std::string before = fileText(log);
        const std::optional<fs::path> original = testCase.swap();
        swapped.logger.append(minimalRecord(2));

        const auto after = textLines(fileText(log));
        // Two entries were there before the swap, so three lines here mean that the third went to
        // the file the path leads to now. An append through the old descriptor would leave two.
        ASSERT_EQ(after.size(), 3U) << testCase.name;
        EXPECT_EQ(joinLines({after[0], after[1]}), before) << testCase.name;
        if (original) {
            EXPECT_EQ(fileText(*original), before) << testCase.name << ": the original is left as it was";
        }
        EXPECT_EQ(modeOf(log), 0600U) << testCase.name;
        EXPECT_TRUE(swapped.logger.verifyChain()) << testCase.name;
    }
}

TEST_F(BridgeAuditLoggerTest, TheHashCoversRecordAndPreviousHashInCanonicalForm) {
    appendRecords(2);
    // The key exists because the appends made it; loadKey does not create one, as the test of a
    // missing log shows.
    const auto key = stack.keys.loadKey();
    ASSERT_TRUE(key);
    const Json second = entry(1);
    const std::string previous = second.at("previousHash");
    // Only the previous hash and the record are signed. The version is left out, so relabelling an
    // entry leaves its hash valid, and verification has to judge the version separately.
    const std::string input =
        platform::json::canonicalJson(Json{{"previousHash", previous}, {"record", second.at("record")}});
    const std::string expected = hmacText(key->span(), input);
    EXPECT_EQ(second.at("entryHash"), expected);
    EXPECT_EQ(BridgeAuditLogger::entryHash(minimalRecord(1), previous, *key), expected);

    // A previous hash read from a tampered line may be anything; it is
    // hashed as canonical JSON writes it all the same.
    const std::optional<std::string> previousHashes[] = {
        std::nullopt, "", "ABCDEF", "a\"b\\c/d", "\x01\t\xc3\xa9", std::string(64, 'f') + "\xff"};
    // The values go from no hash at all, through quotes, a slash and control characters, to 64
    // digits followed by a byte that is not valid UTF-8. The logger's hash and the one worked out
    // here must agree on how each is written, or a tampered line could be judged by a different
    // text from the one signed.
    for (const auto& hash : previousHashes) {
        Json object{{"record", minimalRecord(1).toJson()}};
        platform::json::putOptional(object, "previousHash", hash);
        EXPECT_EQ(BridgeAuditLogger::entryHash(minimalRecord(1), hash, *key),
                  hmacText(key->span(), platform::json::canonicalJson(object)))
            << hash.value_or("(none)");
    }
}

// Indexes count entries from 0. Verification has to name the first entry that fails, although a
// broken link may make later ones doubtful as well.
TEST_F(BridgeAuditLoggerTest, EveryTamperingFailsAtTheFirstBadEntryAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>&)> tamper;
        std::size_t firstBad;
    };
    // Only the first match is changed. When `from` is missing, the assertion marks the test as
    // failed but returns only from this lambda, so the case still runs on with the line unaltered.
    const auto replace = [](std::string& line, std::string_view from, std::string_view to) {
        const auto at = line.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        line.replace(at, from.size(), to);
    };
    const Case cases[] = {
        {"a flipped byte in a record", [&](auto& l) { replace(l[2], "item-2", "item-3"); }, 2},
        {"a flipped byte that breaks the JSON", [&](auto& l) { replace(l[1], "{", "["); }, 1},
        {"two lines swapped", [](auto& l) { std::swap(l[1], l[2]); }, 1},
        {"a middle line deleted", [](auto& l) { l.erase(l.begin() + 2); }, 2},
        {"the first line deleted", [](auto& l) { l.erase(l.begin()); }, 0},
        {"the version changed to 11", [&](auto& l) { replace(l[3], "\"version\":10", "\"version\":11"); }, 3},
        {"the version changed to 0", [&](auto& l) { replace(l[3], "\"version\":10", "\"version\":0"); }, 3},
        {"the version given as text", [&](auto& l) { replace(l[3], "\"version\":10", "\"version\":\"10\""); },
         3},
        {"a previous hash on the first line",
         [&](auto& l) { replace(l[0], "{", "{\"previousHash\":\"" + std::string(64, 'a') + "\","); }, 0},
        {"an entry hash rewritten", [&](auto& l) { replace(l[4], "\"entryHash\":\"", "\"entryHash\":\"0"); },
         4},
        {"the hash of the last entry dropped",
         [&](auto& l) {
             // No later entry follows to expose a broken link, so the lack of the hash has to be
             // noticed on the last line itself.
             Json last = Json::parse(l[4]);
             last.erase("entryHash");
             l[4] = last.dump();
         },
         4},
    };
    appendRecords(5);
    const std::vector<std::string> original = lines();
    for (const auto& testCase : cases) {
        // Each case starts from a new copy of the five good lines, so the tamperings do not add
        // up.
        std::vector<std::string> tampered = original;
        testCase.tamper(tampered);
        writeText(logFile(), joinLines(tampered));
        const auto before = fileText(logFile());

        const auto result = stack.logger.verify();
        EXPECT_FALSE(result.valid) << testCase.name;
        EXPECT_EQ(result.firstInvalidIndex, testCase.firstBad) << testCase.name;
        EXPECT_EQ(fileText(logFile()), before) << testCase.name << ": verification changed the log";
    }
}

TEST_F(BridgeAuditLoggerTest, OlderVersionsAreRefusedAndNeverResigned) {
    // Versions 1 and 2 carried no HMAC; taking them in and signing them
    // would vouch for anything written into them.
    const auto oldLine = [](int version, int n, const std::optional<std::string>& previous) {
        // The hash is a run of 64 letters and no HMAC. The second line names it as its
        // previousHash, so the two lines do link up and the refusal does not come from a broken
        // link.
        Json line{
            {"version", version}, {"record", minimalRecord(n).toJson()}, {"entryHash", std::string(64, 'b')}};
        platform::json::putOptional(line, "previousHash", previous);
        return platform::json::canonicalJson(line);
    };
    fs::create_directories(auditFolder());
    const std::string legacy = joinLines({oldLine(1, 0, std::nullopt), oldLine(2, 1, std::string(64, 'b'))});
    writeText(logFile(), legacy);

    const auto result = stack.logger.verify();
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.firstInvalidIndex, 0U);
    EXPECT_EQ(fileText(logFile()), legacy);
}

TEST_F(BridgeAuditLoggerTest, SignedEntriesOfOlderVersionsAreUpgradedWhenTheirHashesMatch) {
    // Changes the label and nothing else. The version is not signed, so the result is a correctly
    // signed entry of another version. A line without the current label would make `replace` throw
    // std::out_of_range.
    const auto relabelled = [](std::string line, int version) {
        const std::string current = "\"version\":10";
        line.replace(line.find(current), current.size(), "\"version\":" + std::to_string(version));
        return line;
    };
    appendRecords(3);
    const std::vector<std::string> current = lines();
    // Versions 3, 4, 5 and 9 are taken in beside or without current entries, while 1 and 2 are
    // refused even when the signature matches. In the last case "item-1" is located in the current
    // line but replaced in the relabelled one, which is a character shorter; the position still
    // holds because canonical JSON sorts the keys and puts the version after the record.
    const struct {
        std::string name;
        std::vector<std::string> lines;
        bool valid;
    } cases[] = {
        {"all of version 3",
         {relabelled(current[0], 3), relabelled(current[1], 3), relabelled(current[2], 3)},
         true},
        {"versions 4 to 9 and 10", {relabelled(current[0], 4), relabelled(current[1], 9), current[2]}, true},
        {"one of version 5 among current ones", {current[0], relabelled(current[1], 5), current[2]}, true},
        {"a signed entry labelled 2", {current[0], relabelled(current[1], 2), current[2]}, false},
        {"a signed entry labelled 1", {relabelled(current[0], 1), current[1], current[2]}, false},
        {"an older entry whose record was changed",
         {current[0], relabelled(current[1], 6).replace(current[1].find("item-1"), 6, "item-7"), current[2]},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(logFile(), joinLines(c.lines));
        const auto before = fileText(logFile());
        EXPECT_EQ(stack.logger.verifyChain(), c.valid);
        if (c.valid) {
            // The rewritten lines equal the first ones to the byte because the records, the links
            // and the key are the same, and an HMAC over the same input gives the same hash.
            EXPECT_EQ(lines(), current) << "rewritten as the current version, signed afresh";
        } else {
            EXPECT_EQ(fileText(logFile()), before);
        }
    }

    // An older entry is checked under today's encoding only.
    BridgeAuditRecord agentRecord = minimalRecord(1);
    agentRecord.agentRuntimeContext = AgentRuntimeContext("claude-code", "s-1", {}, {}, {}, {});
    const auto key = stack.keys.loadKey().value();
    const std::string previous = Json::parse(current[0]).at("entryHash");
    // Both toJson and entryHash are called inside the callback, so the line and its signature use
    // the old encoding alike. With either call outside, the entry would contradict itself and the
    // test would prove nothing about the encoding.
    const std::string oldEncoded = AgentRuntimeContext::withDefaultConfidenceEncoded([&] {
        return platform::json::canonicalJson(
            Json{{"version", 7},
                 {"record", agentRecord.toJson()},
                 {"previousHash", previous},
                 {"entryHash", BridgeAuditLogger::entryHash(agentRecord, previous, key)}});
    });
    writeText(logFile(), joinLines({current[0], oldEncoded}));
    const auto before = fileText(logFile());
    // The label 7 decides this. The next test has the same encoding under version 10, and there
    // the entry is accepted and signed again.
    EXPECT_FALSE(stack.logger.verifyChain());
    EXPECT_EQ(fileText(logFile()), before);
}

TEST_F(BridgeAuditLoggerTest, EntriesHashedWithTheOldAttributionEncodingAreResignedOnce) {
    BridgeAuditRecord agentRecord = minimalRecord(1);
    agentRecord.agentRuntimeContext = AgentRuntimeContext("claude-code", "s-1", {}, {}, {}, {});
    // This comes before loadKey because the first append creates the key; without it `value()`
    // below would throw.
    stack.logger.append(minimalRecord(0));
    // What an older writer produced: the high confidence written out, both
    // in the line and under the HMAC.
    const auto key = stack.keys.loadKey().value();
    const std::string previous = entry(0).at("entryHash");
    const std::string oldLine = AgentRuntimeContext::withDefaultConfidenceEncoded([&] {
        return platform::json::canonicalJson(
            Json{{"version", 10},
                 {"record", agentRecord.toJson()},
                 {"previousHash", previous},
                 {"entryHash", BridgeAuditLogger::entryHash(agentRecord, previous, key)}});
    });
    writeText(logFile(), fileText(logFile()) + oldLine + "\n");
    // Signing entry 1 afresh changes its hash, and this entry has just been linked to the old one.
    // Verification therefore has to relink and sign every entry after the changed one too.
    stack.logger.append(minimalRecord(2));
    // The mode is loosened first so that the check for 0600 below says something about the
    // rewritten file.
    ASSERT_EQ(::chmod(logFile().c_str(), 0644), 0);

    EXPECT_TRUE(stack.logger.verifyChain());
    const auto rewritten = lines();
    ASSERT_EQ(rewritten.size(), 3U);
    EXPECT_NE(rewritten[1], oldLine);
    EXPECT_FALSE(
        Json::parse(rewritten[1]).at("record").at("agentRuntimeContext").contains("attributionConfidence"));
    EXPECT_FALSE(Json::parse(rewritten[0]).contains("previousHash"));
    EXPECT_EQ(modeOf(logFile()), 0600U) << "the replacement was made 0600";
    for (const auto& file : fs::directory_iterator(auditFolder())) {
        EXPECT_FALSE(file.path().filename().string().ends_with(".tmp")) << file.path();
    }

    // Verifying is not a read-only step: the first call rewrote the log. The second has to find
    // nothing left to do.
    const auto settled = fileText(logFile());
    EXPECT_TRUE(stack.logger.verifyChain());
    EXPECT_EQ(fileText(logFile()), settled) << "a current log is never rewritten";
}

TEST_F(BridgeAuditLoggerTest, AWholeLastLineThatIsNoEntryStopsAppendsWithoutWriting) {
    appendRecords(2);
    // The newline at the end makes this a finished line. That tells damage from an entry cut off
    // in writing, which has no newline and is set aside instead of stopping the append.
    const std::string broken = fileText(logFile()) + "not json\n";
    writeText(logFile(), broken);
    // The two good appends left their events in the list, and these would hide whether the failed
    // one added any.
    stack.events.clear();
    EXPECT_THROW(stack.logger.append(minimalRecord(9)), JsonError);
    EXPECT_EQ(fileText(logFile()), broken);
    EXPECT_TRUE(stack.events.empty()) << "no notice for a failed record without an SSH part";
    EXPECT_FALSE(fs::exists(stack.logger.setAsideFileURL()));
}

TEST_F(BridgeAuditLoggerTest, AnEntryCutOffByACrashIsSetAsideAndAppendsGoOn) {
    appendRecords(3);
    const std::vector<std::string> whole = lines();
    // The last 20 characters and the newline are gone, so the rest no longer parses as JSON and
    // has no line end.
    const std::string cut = whole[2].substr(0, whole[2].size() - 20);
    writeText(logFile(), whole[0] + "\n" + whole[1] + "\n" + cut);

    // The new entry takes the place of the fragment and links to the second line, the last whole
    // one. Without removing the fragment first, the new entry would run on from it in the same
    // line.
    stack.logger.append(minimalRecord(9));
    ASSERT_EQ(lines().size(), 3U);
    EXPECT_EQ(lines()[1], whole[1]);
    EXPECT_EQ(BridgeAuditRecord::fromJson(entry(2).at("record")), minimalRecord(9));
    // The fragment is kept, not thrown away, and gets a newline so that a later one starts on its
    // own line.
    EXPECT_EQ(fileText(stack.logger.setAsideFileURL()), cut + "\n");
    EXPECT_EQ(modeOf(stack.logger.setAsideFileURL()), 0600U);
    const auto verification = stack.logger.verify();
    EXPECT_TRUE(verification.valid);
    EXPECT_EQ(verification.setAside, stack.logger.setAsideFileURL());

    // A second crash: verification sets it aside too, after the first.
    writeText(logFile(), fileText(logFile()) + "{\"version\":1");
    // Verification writes here as well: it moves the new fragment out of the log and then finds
    // the three remaining entries valid. Fragments are added to the set-aside file, so the first
    // one is still there.
    EXPECT_TRUE(stack.logger.verify().valid);
    EXPECT_EQ(fileText(stack.logger.setAsideFileURL()), cut + "\n{\"version\":1\n");
    EXPECT_EQ(lines().size(), 3U);
}

TEST_F(BridgeAuditLoggerTest, AWholeLastEntryThatLostItsNewlineIsChainedTo) {
    appendRecords(2);
    const std::string text = fileText(logFile());
    writeText(logFile(), text.substr(0, text.size() - 1));
    // Only the newline is missing and the entry itself is complete, so it stays in the log. The
    // logger has to supply the line end before writing, or two entries would share one line.
    stack.logger.append(minimalRecord(9));
    EXPECT_EQ(lines().size(), 3U);
    EXPECT_TRUE(stack.logger.verifyChain());
    EXPECT_EQ(stack.logger.verify().setAside, std::nullopt);
    EXPECT_FALSE(fs::exists(stack.logger.setAsideFileURL()));
}

TEST_F(BridgeAuditLoggerTest, AnOversizedLastRecordDoesNotStopLaterAppends) {
    BridgeAuditRecord big = minimalRecord(0);
    big.caller = callerUnderShell(
        "node", std::vector<std::string>(BridgeAuditRecord::maximumCallerListLength, std::string(4000, 'a')));
    stack.logger.append(big);
    // Makes sure that the case is a real one: the single line is longer than three read chunks, so
    // one chunk from the end of the file cannot hold the start of the last entry.
    ASSERT_GT(fileText(logFile()).size(), 3 * BridgeAuditLogger::lastEntryReadChunkBytes);

    stack.logger.append(minimalRecord(1));
    stack.logger.append(minimalRecord(2));
    EXPECT_EQ(lines().size(), 3U);
    EXPECT_TRUE(stack.logger.verifyChain());
}

TEST_F(BridgeAuditLoggerTest, AKeyFailureEndsTheAppendBeforeAnyFileIsTouched) {
    stack.fail(platform::KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed);
    const auto error = loggerErrorOf([&] { stack.logger.append(minimalRecord()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, Error::keychainError(platform::errSecInteractionNotAllowed));
    // The key is fetched before the folder is made, so an append that cannot be signed leaves
    // nothing behind, not even an empty log.
    EXPECT_FALSE(fs::exists(auditFolder()));
    EXPECT_TRUE(stack.events.empty());
}

TEST_F(BridgeAuditLoggerTest, AFailedSSHRecordMarksTheHistoryIncompleteBeforeTheErrorReturns) {
    BridgeAuditRecord record = minimalRecord();
    record.command = BridgeRequestType::sshAgentSign;
    SSHJITAuditInfo step;
    step.destination = sshGrant().destination;
    step.caller = sshGrant().caller;
    // This part is what makes a failed append leave a mark; the record without it in the test of
    // the broken last line fails silently.
    record.sshJIT = step;
    stack.fail(platform::KeychainOperation::copyMatching, platform::errSecIO);
    EXPECT_THROW(stack.logger.append(record), Error);
    // The order matters: the mark is stored first and the notice sent after, so whoever reacts to
    // the notice already finds the mark.
    EXPECT_EQ(stack.events, (std::vector<std::string>{"recorded", "posted"}));

    platform::UserDefaults shared("app.quorvel", platform::paths::temporaryDirectory() / "defaults");
    BridgeAuditLogger::markSSHJITAuditIncomplete(shared);
    // A second view of the same folder, opened after the write, stands in for another process. It
    // sees the mark only if this has reached the stored file, not just the memory of the first
    // view.
    platform::UserDefaults otherProcessView("app.quorvel",
                                            platform::paths::temporaryDirectory() / "defaults");
    EXPECT_EQ(otherProcessView.value<bool>(BridgeAuditLogger::sshJITAuditHistoryIncompleteKey), true);
}

TEST_F(BridgeAuditLoggerTest, SymbolicLinksPlantedAtTheLogOrTheLockAreRefused) {
    const fs::path elsewhere = platform::paths::temporaryDirectory() / "elsewhere";
    writeText(elsewhere, "untouched\n");

    // A normal append first, so that the log and the lock both exist before a link takes the place
    // of one of them.
    stack.logger.append(minimalRecord());
    for (const fs::path& planted : {stack.logger.lockFileURL(), logFile()}) {
        // create_symlink fails when something is already at the path, so the real file has to go
        // first.
        fs::remove(planted);
        fs::create_symlink(elsewhere, planted);
        const auto appendError = loggerErrorOf([&] { stack.logger.append(minimalRecord()); });
        ASSERT_TRUE(appendError) << planted;
        // ELOOP is what open reports for a symbolic link it was told not to follow. The file the
        // link leads to must keep its text, whether the link stands at the log or at the lock.
        EXPECT_EQ(*appendError, Error::failedToOpen(ELOOP)) << planted;
        const auto verifyError = loggerErrorOf([&] { stack.logger.verifyChain(); });
        ASSERT_TRUE(verifyError) << planted;
        EXPECT_EQ(*verifyError, Error::failedToOpen(ELOOP)) << planted;
        EXPECT_EQ(fileText(elsewhere), "untouched\n");
        // The link is taken away again so that the log is tried with a usable lock, and its
        // refusal cannot come from the link planted before.
        fs::remove(planted);
    }

    fs::create_symlink(elsewhere, logFile());
    const auto readError =
        loggerErrorOf([&] { BridgeAuditLogger::readRecords(logFile(), std::nullopt, std::nullopt, false); });
    ASSERT_TRUE(readError);
    EXPECT_EQ(*readError, Error::failedToOpen(ELOOP));
}

TEST_F(BridgeAuditLoggerTest, AnUnusableFolderFailsTheAppendWithoutFallingBackElsewhere) {
    const fs::path notAFolder = platform::paths::applicationSupportDirectory() / "file";
    fs::create_directories(notAFolder.parent_path());
    // A plain file stands where the log's parent folder should be, so the folders below it cannot
    // be created.
    writeText(notAFolder, "");
    AuditStack blocked(BridgeAuditLogger::defaultFileURL(notAFolder));
    try {
        blocked.logger.append(minimalRecord());
        ADD_FAILURE() << "appended into a file";
    } catch (const fs::filesystem_error& error) {
        // This failure comes as a filesystem_error rather than the logger's own type, and its text
        // must name the audit log folder so that the user can tell which path is at fault.
        EXPECT_EQ(error.code(), std::errc::not_a_directory);
        EXPECT_NE(std::string(error.what()).find("audit log folder"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(platform::paths::temporaryDirectory() / "Quorvel" / "bridge_audit.log"));
}

TEST_F(BridgeAuditLoggerTest, VerificationOfAMissingOrBlankLog) {
    // A missing log counts as valid, and finding that out must leave no trace: neither a key in
    // the keychain nor a lock file.
    EXPECT_TRUE(stack.logger.verifyChain());
    EXPECT_FALSE(stack.keys.loadKey()) << "no key made for a log that does not exist";
    EXPECT_FALSE(fs::exists(stack.logger.lockFileURL()));

    fs::create_directories(auditFolder());
    writeText(logFile(), "\n\n\n");
    // A log of blank lines has no entries and so nothing that could be wrong. The result is the
    // same as for a missing file.
    EXPECT_TRUE(stack.logger.verifyChain());
}

TEST_F(BridgeAuditLoggerTest, ANewKeyAfterTheOldOneIsLostFailsVerification) {
    appendRecords(2);
    ASSERT_TRUE(stack.logger.verifyChain());
    platform::KeychainQuery query;
    query.service = std::string(BridgeAuditKeyStore::service);
    query.account = std::string(BridgeAuditKeyStore::account);
    query.useDataProtectionKeychain = true;
    // Removes the key item behind the logger's back. The service and the account have to be those
    // the key store uses, or nothing would be found and the status would not be success.
    ASSERT_EQ(stack.keychain.remove(query), platform::errSecSuccess);
    const auto result = stack.logger.verify();
    EXPECT_FALSE(result.valid);
    // Both entries were signed with the lost key, so the very first already fails under the new
    // one.
    EXPECT_EQ(result.firstInvalidIndex, 0U);
    // With entries to check, verification asks for a key and creates one if there is none, unlike
    // for a missing log. The new key does not bring the old entries back.
    EXPECT_TRUE(stack.keys.loadKey()) << "a new key was made";
}

TEST_F(BridgeAuditLoggerTest, AnAppendAfterTheKeyChangedSignsWithTheNewKey) {
    appendRecords(2);
    const auto oldKey = stack.keys.loadKey();
    ASSERT_TRUE(oldKey);
    platform::KeychainQuery query;
    query.service = std::string(BridgeAuditKeyStore::service);
    query.account = std::string(BridgeAuditKeyStore::account);
    query.useDataProtectionKeychain = true;
    ASSERT_EQ(stack.keychain.remove(query), platform::errSecSuccess);
    // The logger signed two entries before this, so the test fails if it keeps the key from an
    // earlier append instead of asking the store again.
    stack.logger.append(minimalRecord(2));
    const auto newKey = stack.keys.loadKey();
    ASSERT_TRUE(newKey);
    ASSERT_NE(*newKey, *oldKey);
    const std::string previous = entry(2).at("previousHash");
    // The entry still links to the last one signed with the old key; only its own signature uses
    // the new one.
    EXPECT_EQ(entry(2).at("entryHash"), BridgeAuditLogger::entryHash(minimalRecord(2), previous, *newKey));
}

// Records as earlier versions wrote them: every field kind, texts that need
// escaping, integers at their limits and MCP events carried whole.
const char* const kRecordedRecords[] = {
    R"({"command":"getPassword","itemId":"item-0","approvedBy":"biometric","timestamp":"2026-03-01T09:30:00Z"})",
    R"({"command":"getAPIKey","itemId":"6F9619FF-8B86-4011-B42D-00C04FC964FF","itemName":"GitHub / token \"ci\"",
        "approvedBy":"mac-panel","timestamp":"2026-03-01T09:30:01Z","requestedCommand":"get",
        "fullCommand":"quorvel get 'GitHub/token'\t# grüße 😀","callerWorkingDirectory":"/home/me/src/site",
        "caller":{"pid":2147483647,"processName":"quorvel","controllingTerminal":"pts/3",
                  "parentProcess":{"pid":-1,"processName":"zsh","arguments":["-zsh","\u0001"],
                                   "startTimeSeconds":18446744073709551615,"isPlatformBinary":false}},
        "environmentScope":{"named":{"_0":"staging"}}})",
    R"({"command":"mcpManagementActivity","itemId":"mcp","approvedBy":"mcp-management",
        "timestamp":"2026-03-01T09:30:02Z",
        "mcpManagementEvent":{"schemaVersion":1,"id":"I","operationID":"O","kind":"declare","phase":"intent",
                              "actorClass":"native","recordedAt":794050200,"summary":"s","result":"pending",
                              "context":{"count":-9223372036854775808,"list":[0,1,2]}}})",
};

// The log those records make under kRecordedKey, as written before numbers
// with a fraction could be logged.
const std::string kRecordedChain =
    R"chain({"entryHash":"a8a968712093601b3bd24ac9eccc0db026edb75601e4e91c09ae25ffae68dab9","record":{"approvedBy":"biometric","command":"getPassword","itemId":"item-0","timestamp":"2026-03-01T09:30:00Z"},"version":10})chain"
    "\n"
    R"chain({"entryHash":"17710e6cc20638fdf081bd3998c25b0b7baf1bd4f5df341f29324b27d8b4ee09","previousHash":"a8a968712093601b3bd24ac9eccc0db026edb75601e4e91c09ae25ffae68dab9","record":{"approvedBy":"mac-panel","caller":{"controllingTerminal":"pts\/3","parentProcess":{"arguments":["-zsh","\u0001"],"isPlatformBinary":false,"pid":-1,"processName":"zsh","startTimeSeconds":18446744073709551615},"pid":2147483647,"processName":"quorvel"},"callerWorkingDirectory":"\/home\/me\/src\/site","command":"getAPIKey","environmentScope":{"named":{"_0":"staging"}},"fullCommand":"quorvel get 'GitHub\/token'\t# grüße 😀","itemId":"6F9619FF-8B86-4011-B42D-00C04FC964FF","itemName":"GitHub \/ token \"ci\"","requestedCommand":"get","timestamp":"2026-03-01T09:30:01Z"},"version":10})chain"
    "\n"
    R"chain({"entryHash":"a058219b8a6efe61a4ac65156a5371301bb13bdce6eaccec9fe871b49c0dae1c","previousHash":"17710e6cc20638fdf081bd3998c25b0b7baf1bd4f5df341f29324b27d8b4ee09","record":{"approvedBy":"mcp-management","command":"mcpManagementActivity","itemId":"mcp","mcpManagementEvent":{"actorClass":"native","context":{"count":-9223372036854775808,"list":[0,1,2]},"id":"I","kind":"declare","operationID":"O","phase":"intent","recordedAt":794050200,"result":"pending","schemaVersion":1,"summary":"s"},"timestamp":"2026-03-01T09:30:02Z"},"version":10})chain"
    "\n";

// A constant key makes the hashes reproducible, so the log can be compared with a recorded text.
// Any change to it alters every entryHash in kRecordedChain.
platform::SecretBytes recordedKey() {
    return platform::SecretBytes(std::string(32, 'k'));
}

TEST_F(BridgeAuditLoggerTest, ARecordedChainKeepsItsBytesAndNumbersWithAFractionAreLogged) {
    // The logger gets the function itself as its source of keys, so the stack's keychain plays no
    // part here.
    BridgeAuditLogger logger(logFile(), recordedKey, {}, {});
    for (const char* text : kRecordedRecords) {
        logger.append(BridgeAuditRecord::fromJson(Json::parse(text)));
    }
    // The input has its keys in another order and with other spacing, so equal bytes prove that
    // the logger sorts keys, writes each slash as "\/" and leaves non-ASCII text as UTF-8. The
    // limits 18446744073709551615 and -9223372036854775808 must stay integers: a double holds 53
    // bits, and the first would round up to 18446744073709551616.
    EXPECT_EQ(fileText(logFile()), kRecordedChain);
    EXPECT_TRUE(logger.verifyChain());

    BridgeAuditRecord record = minimalRecord(3);
    // The quarter in 794050200.25 is exact in binary, so the value read back can be compared with
    // plain equality. 0.1 is not exact and must still be written in its short form.
    const Json event{{"schemaVersion", 1},         {"id", "I"},
                     {"operationID", "O"},         {"kind", "declare"},
                     {"phase", "intent"},          {"actorClass", "native"},
                     {"recordedAt", 794050200.25}, {"summary", "s"},
                     {"result", "pending"},        {"context", Json{{"ratio", 0.1}, {"whole", 2.0}}}};
    record.mcpManagementEvent = MCPManagementAuditEvent::fromJson(event);
    logger.append(record);
    const auto written = lines();
    ASSERT_EQ(written.size(), 4U);
    EXPECT_EQ(joinLines({written.begin(), written.begin() + 3}), kRecordedChain) << "earlier lines untouched";
    EXPECT_NE(written[3].find(R"("recordedAt":794050200.25)"), std::string::npos) << written[3];
    // A whole number given as 2.0 is written without its fraction, as "2". The record read back
    // must nevertheless equal the one appended.
    EXPECT_NE(written[3].find(R"({"ratio":0.1,"whole":2})"), std::string::npos) << written[3];
    EXPECT_TRUE(logger.verifyChain());
    const auto records = logger.readRecords(std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(records[3], record);
    EXPECT_EQ(records[3].mcpManagementEvent->fields().at("recordedAt").get<double>(), 794050200.25);
}

TEST(BridgeAuditSharedLogger, KeepsItsKeyInTheSharedItemAndTellsEveryProcess) {
    platform::DistributedNotificationCenter center(platform::DistributedNotificationCenter::defaultFolder());
    NotificationInbox activity;
    // The observer is in place before the first append, as a notice sent earlier would not reach
    // it.
    center.addObserver(std::string(AccessCenterActivityNotifier::activityDidChangeName),
                       std::string(AccessCenterActivityNotifier::notificationObject), {},
                       activity.callback());
    const AccessCenterActivityNotifier notifier(center);
    platform::UserDefaults shared("app.quorvel", platform::paths::temporaryDirectory() / "shared-logger");
    AuditStack other;

    // This logger works on the keychain of `other`, so the key its first append creates is the one
    // that `other.logger` finds when it signs the next entry.
    BridgeAuditLogger logger =
        BridgeAuditLogger::withSharedKey(BridgeAuditLogger::defaultFileURL(auditFolder()), other.keychain,
                                         platform::crypto::systemRandom(), shared, notifier);
    logger.append(minimalRecord(0));
    EXPECT_EQ(activity.waitFor(1).size(), 1U);
    other.logger.append(minimalRecord(1));
    EXPECT_TRUE(logger.verifyChain()) << "both loggers sign with the one shared key";

    BridgeAuditRecord record = minimalRecord(2);
    SSHJITAuditInfo step;
    step.destination = sshGrant().destination;
    step.caller = sshGrant().caller;
    record.sshJIT = step;
    // The fault is set on `other`, but it hits `logger`, because the two share one keychain.
    other.fail(platform::KeychainOperation::copyMatching, platform::errSecIO);
    EXPECT_THROW(logger.append(record), Error);
    EXPECT_EQ(shared.value<bool>(BridgeAuditLogger::sshJITAuditHistoryIncompleteKey), true);
    // The two notices are those of the first append and of this failed one. The append by
    // `other.logger` in between does not count, as that stack keeps its notices in its own list.
    EXPECT_EQ(activity.waitFor(2).size(), 2U) << "a lost SSH record is news too";
}

} // namespace
} // namespace quorvel
