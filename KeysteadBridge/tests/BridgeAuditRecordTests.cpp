/*
 * Fixes the written form of audit records: what JSON they produce, which JSON is accepted back,
 * which bytes the entry hash covers and how overlong caller texts are cut. Most tests start from
 * minimalRecord or fullRecord and change one thing, so a failure points at a single member. The
 * last group covers the SSH just-in-time part, built from a grant or by hand. Since the hash is
 * taken over the canonical JSON, a change in how a member is written also changes the hashes of
 * entries.
 */
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/Text/Text.hpp"

#include "AuditTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using testing::date;
using testing::decodeAfter;
using testing::minimalRecord;
using testing::roundTrip;
using testing::sshGrant;
using testing::uuid;

using testing::CountingRandom;

// Has a parent process but no host process, and one argument in the parent's list. The capping
// cases further down rely on both.
CallerIdentity terminalCaller() {
    CallerIdentity caller;
    caller.pid = 812;
    caller.processName = "quorvel";
    caller.controllingTerminal = "pts/3";
    ParentProcessInfo shell;
    shell.pid = 640;
    shell.processName = "zsh";
    shell.arguments = std::vector<std::string>{"-zsh"};
    shell.startTimeSeconds = 1772355000;
    caller.parentProcess = shell;
    return caller;
}

// Fills the optional parts of a record. The reading and capping tests reach into the nested ones,
// such as the SSH peer, the parent process and the grant event, so dropping one here would break
// cases elsewhere.
BridgeAuditRecord fullRecord() {
    BridgeAuditRecord record = minimalRecord();
    record.itemName = "GitHub";
    record.caller = terminalCaller();
    record.requestedCommand = "get";
    record.fullCommand = "quorvel get GitHub/token";
    record.agentJITGrantID = uuid("44444444-4444-4444-8444-444444444444");
    record.terminalPairingID = uuid("55555555-5555-4555-8555-555555555555");
    record.agentRuntimeContext = AgentRuntimeContext("claude-code", "s-1", {}, {}, {}, {});
    record.workspaceContext = WorkspaceRuntimeContext("site", "~/src/site", "Projects/site");
    record.environmentScope = EnvironmentAccessScope::named("staging");
    // The ancestry is deliberately empty: it is a required list and must be written as an empty
    // array, not left out.
    record.sshAgent = SSHAgentAuditInfo{
        SSHAgentProcessRef{10, "ssh", "/usr/bin/ssh"}, std::nullopt, {}, "github.com", "tty:/dev/pts/3"};
    // A fresh generator on each call gives the same event identifier each time, so two separately
    // built full records compare equal.
    CountingRandom random;
    record.sshJIT = SSHJITAuditInfo::forGrant(SSHJITAuditEvent::revoked, sshGrant(), std::nullopt,
                                              SSHJITAuditReasonCode::explicitRevoke, random);
    record.mcpHTTPGrantEvent = MCPHTTPGrantAuditEvent{uuid("66666666-6666-4666-8666-666666666666"),
                                                      uuid("77777777-7777-4777-8777-777777777777"),
                                                      date("2026-03-01T09:30:00Z"),
                                                      "expired",
                                                      "s",
                                                      "n",
                                                      "/w",
                                                      "codex",
                                                      "x",
                                                      date("2026-03-01T09:30:00Z")};
    record.callerWorkingDirectory = "/home/me/src/site";
    return record;
}

TEST(BridgeAuditRecordTests, RequiredFieldsOnlyAndEveryFieldRoundTrip) {
    const Json minimal = minimalRecord().toJson();
    // Exactly four members are expected, so an optional that is not set is left out and not
    // written as null.
    EXPECT_EQ(minimal, Json::parse(R"({"command":"getPassword","itemId":"item-0","approvedBy":"biometric",
                                      "timestamp":"2026-03-01T09:30:00Z"})"));
    EXPECT_EQ(roundTrip(minimalRecord()), minimalRecord());
    EXPECT_EQ(roundTrip(fullRecord()), fullRecord());
    EXPECT_EQ(fullRecord().toJson().at("sshAgent").at("ancestry"), Json::array());
}

// The log writes a record's canonical form member by member; the hash must
// cover the very bytes canonical JSON gives the record's tree, whatever the
// record holds and whatever its texts need escaped or replaced.
TEST(BridgeAuditRecordTests, TheHashedRecordIsTheCanonicalJSONOfItsTree) {
    BridgeAuditRecord awkward = fullRecord();
    awkward.itemId = "a/b \"quoted\" back\\slash";
    // Mixes control characters that have a short JSON escape, such as tab and newline, with two
    // that need the numeric form.
    awkward.itemName = std::string("control \x01\x1f\b\t\n\f\r end");
    awkward.approvedBy = "";
    // The byte ff never occurs in UTF-8, and c3 followed by a space is a lead byte without its
    // continuation. Both must be replaced in the same way on both paths, while the valid two-byte
    // and four-byte characters after them stay.
    awkward.fullCommand = std::string("invalid \xff\xc3 and valid \xc3\xa9 \xf0\x9f\x94\x91");
    awkward.callerWorkingDirectory = "/home/\xe2\x80\xa8/src";
    BridgeAuditRecord bare = minimalRecord(7);
    bare.terminalPairingID = uuid("55555555-5555-4555-8555-555555555555");
    // Every member of the caller and its relatives, with texts to escape
    // and the members kept in memory only.
    BridgeAuditRecord signedCaller = minimalRecord();
    // emplace returns a reference to the caller stored in the record, so the lines below change
    // signedCaller itself and not a copy.
    CallerIdentity& caller = signedCaller.caller.emplace(terminalCaller());
    caller.pid = -1;
    caller.bundleIdentifier = "dev.example.tool";
    caller.signingTeamId = "TEAM/1";
    caller.signingIdentity = std::string("Developer \"ID\" \xff");
    // Copies the parent as it is at this point; the changes made to it below do not reach the
    // copy. This list and hostCommand are not part of the JSON, so the hash must ignore them.
    caller.shellAncestryPrefix = std::vector<ParentProcessInfo>{*caller.parentProcess};
    caller.hostCommand = "tool --flag";
    caller.parentProcess->isPlatformBinary = true;
    caller.parentProcess->arguments = std::vector<std::string>{"-c", "a/b\\c\n", "\xc3", ""};
    // The largest unsigned 64-bit value, which would come out wrong if it passed through a signed
    // or floating-point number.
    caller.parentProcess->startTimeSeconds = 18446744073709551615ULL;
    ParentProcessInfo host;
    // The largest pid the format accepts, as a counterpart to the -1 of the caller.
    host.pid = 2147483647;
    host.processName = "code";
    host.bundleIdentifier = "com.example.code";
    host.signingTeamId = "T";
    host.signingIdentity = "I";
    host.isPlatformBinary = false;
    host.executablePath = "/usr/share/code/code";
    // An empty list is set but has no elements, which differs from having no list at all.
    host.arguments = std::vector<std::string>{};
    caller.hostProcess = host;
    // Every member of an agent's context and workspace, in both encodings
    // of the attribution confidence.
    BridgeAuditRecord agent = minimalRecord();
    // The outer confidence is high and the nested one ambiguous. The bare agent below has them the
    // other way round, so both values are hashed in both places.
    agent.agentRuntimeContext = AgentRuntimeContext(
        "codex", "s-1", "t-2", "a/3", "sub \"agent\"", "u-4", AgentAttributionConfidence::high,
        AgentCallerIdentity{"s-5", "a-6", "type", "u-7", AgentAttributionConfidence::ambiguous});
    agent.workspaceContext = WorkspaceRuntimeContext("site", "~/src/site", "Projects/site");
    BridgeAuditRecord bareAgent = minimalRecord();
    bareAgent.agentRuntimeContext =
        AgentRuntimeContext({}, {}, {}, {}, {}, {}, AgentAttributionConfidence::ambiguous,
                            AgentCallerIdentity{{}, {}, {}, {}, AgentAttributionConfidence::high});
    bareAgent.workspaceContext = WorkspaceRuntimeContext("w", "r", std::nullopt);
    const platform::SecretBytes key(std::string_view("a key of the log"));
    // Seven records, each with and without a previous hash and in two confidence encodings, give
    // 28 comparisons.
    for (const auto& [name, record] :
         {std::pair{"minimal", minimalRecord()}, std::pair{"every member", fullRecord()},
          std::pair{"texts to escape", awkward}, std::pair{"one identifier", bare},
          std::pair{"every caller member", signedCaller}, std::pair{"every agent member", agent},
          std::pair{"bare agent", bareAgent}}) {
        for (const auto& previous : {std::optional<std::string>(), std::optional(std::string(64, 'c'))}) {
            // Both hashes are computed inside one call, so they run under the same confidence
            // encoding when the lambda is passed to withDefaultConfidenceEncoded below. Computing
            // the expected value outside would compare two different encodings.
            const auto hashes = [&, &record = record] {
                // The hashed text is the record together with the link to the previous entry, so
                // an entry moved to another place in the chain no longer matches its hash.
                Json input{{"record", record.toJson()}};
                platform::json::putOptional(input, "previousHash", previous);
                std::string expected;
                for (const auto byte : platform::crypto::hmac(
                         platform::crypto::HashAlgorithm::sha256, key.span(),
                         platform::crypto::bytesOf(platform::json::canonicalJson(input)))) {
                    static constexpr char digits[] = "0123456789abcdef";
                    // High half first, in lower case: the byte 0xAF gives index 10 and then 15,
                    // hence "af".
                    expected += digits[byte >> 4];
                    expected += digits[byte & 0x0F];
                }
                return std::pair{BridgeAuditLogger::entryHash(record, previous, key), expected};
            };
            const auto [current, expected] = hashes();
            EXPECT_EQ(current, expected) << name;
            const auto [older, expectedOlder] = AgentRuntimeContext::withDefaultConfidenceEncoded(hashes);
            EXPECT_EQ(older, expectedOlder) << name << ", older attribution encoding";
        }
    }
}

TEST(BridgeAuditRecordTests, ReadingRules) {
    // change edits the JSON tree of a valid record before it is decoded, and decodes says whether
    // reading must still succeed.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool decodes;
    };
    // Reading is lenient in two ways only among these cases: an optional may be null, and an
    // unknown key is ignored. The numbers lie one past their range: 2147483648 is too big for a
    // signed 32-bit pid and 4294967296 for an unsigned 32-bit sequence. The full record already
    // has a named scope, so adding defaultOnly gives it two cases at once.
    const Case cases[] = {
        {"optional null", [](Json& v) { v["itemName"] = nullptr; }, true},
        {"unknown key", [](Json& v) { v["laterField"] = 1; }, true},
        {"required null", [](Json& v) { v["itemId"] = nullptr; }, false},
        {"missing timestamp", [](Json& v) { v.erase("timestamp"); }, false},
        {"command case", [](Json& v) { v["command"] = "GetPassword"; }, false},
        {"fractional timestamp", [](Json& v) { v["timestamp"] = "2026-03-01T09:30:00.5Z"; }, false},
        {"bad UUID", [](Json& v) { v["agentJITGrantID"] = "not-a-uuid"; }, false},
        {"pid out of range", [](Json& v) { v["caller"]["pid"] = 2147483648LL; }, false},
        {"negative start time", [](Json& v) { v["caller"]["parentProcess"]["startTimeSeconds"] = -1; },
         false},
        {"ancestry missing", [](Json& v) { v["sshAgent"].erase("ancestry"); }, false},
        {"process ref without name", [](Json& v) { v["sshAgent"]["peer"].erase("name"); }, false},
        {"reason code case", [](Json& v) { v["sshJIT"]["reasonCode"] = "Expired"; }, false},
        {"transition sequence too big", [](Json& v) { v["sshJIT"]["transitionSequence"] = 4294967296LL; },
         false},
        {"nested caller binding", [](Json& v) { v["sshJIT"]["caller"].erase("scopeID"); }, false},
        {"grant event missing key", [](Json& v) { v["mcpHTTPGrantEvent"].erase("client"); }, false},
        {"scope with both cases", [](Json& v) { v["environmentScope"]["defaultOnly"] = Json::object(); },
         false},
    };
    for (const auto& testCase : cases) {
        // Each case starts from a newly built full record, so changes do not pile up.
        const auto decoded = decodeAfter(fullRecord(), testCase.change);
        EXPECT_EQ(decoded.has_value(), testCase.decodes) << testCase.name;
    }
    // A null optional must not merely be tolerated but read as not set.
    const auto withoutName = decodeAfter(fullRecord(), [](Json& v) { v["itemName"] = nullptr; });
    ASSERT_TRUE(withoutName);
    EXPECT_FALSE(withoutName->itemName);
}

TEST(BridgeAuditRecordTests, InMemoryCallerFieldsAndFractionsDoNotSurviveTheLog) {
    BridgeAuditRecord record = minimalRecord();
    record.caller = terminalCaller();
    record.caller->hostCommand = "zsh -c quorvel";
    record.caller->shellAncestryPrefix = std::vector<ParentProcessInfo>{*terminalCaller().parentProcess};
    BridgeAuditRecord plain = minimalRecord();
    plain.caller = terminalCaller();
    // The two members set only on the first record leave no trace in the JSON, so the trees are
    // equal although the records are not.
    EXPECT_EQ(record.toJson(), plain.toJson());
    // Comparing a record in memory with the one read back from the log is therefore not a valid
    // check once these members are set.
    EXPECT_NE(roundTrip(record), record);

    BridgeAuditRecord fractional = minimalRecord();
    // Half a second past 09:30:00 is written as 09:30:00Z, cut and not rounded, so the record read
    // back is earlier than the original.
    fractional.timestamp += std::chrono::milliseconds(500);
    EXPECT_EQ(fractional.toJson().at("timestamp"), "2026-03-01T09:30:00Z");
    EXPECT_NE(roundTrip(fractional), fractional);
}

TEST(BridgeAuditRecordTests, CallerTextsAreCappedWithAMarkedCut) {
    BridgeAuditRecord record = fullRecord();
    const std::string longText(10000, 'x');
    // A multi-byte character straddling the cut is not split.
    const std::string wide = std::string(BridgeAuditRecord::maximumCallerTextBytes - 9, 'y') + "é" + longText;
    record.fullCommand = longText;
    record.callerWorkingDirectory = wide;
    std::vector<std::string> arguments(100, "arg");
    // One element is too long and the list has too many, so both bounds apply to the same member.
    arguments[0] = longText;
    record.caller->parentProcess->arguments = arguments;
    record.sshAgent->ancestry.assign(70, SSHAgentProcessRef{1, "sh", std::nullopt});

    // Capping returns a changed copy, and the record itself keeps its full texts.
    const BridgeAuditRecord capped = record.cappedForLog();
    // The marker counts towards the bound: text and marker together must fit in it.
    const auto isCut = [](const std::string& text) {
        return text.size() <= BridgeAuditRecord::maximumCallerTextBytes &&
               text.ends_with(BridgeAuditRecord::cutMarker);
    };
    EXPECT_TRUE(isCut(*capped.fullCommand));
    EXPECT_TRUE(isCut(*capped.callerWorkingDirectory));
    // A cut through the middle of a character would leave a stray lead byte before the marker and
    // make the text invalid.
    EXPECT_TRUE(platform::text::isValidUTF8(*capped.callerWorkingDirectory));
    const auto& cutArguments = *capped.caller->parentProcess->arguments;
    ASSERT_EQ(cutArguments.size(), BridgeAuditRecord::maximumCallerListLength);
    EXPECT_TRUE(isCut(cutArguments[0]));
    // The last place in the list is given to the marker. With room for 64 entries, 63 are kept,
    // and 100 - 63 leaves 37 to report.
    EXPECT_EQ(cutArguments.back(), std::string(BridgeAuditRecord::cutMarker) + " 37 more");
    ASSERT_EQ(capped.sshAgent->ancestry.size(), BridgeAuditRecord::maximumCallerListLength);
    // An ancestry entry is a structure, so the note goes into its name. Of 70 entries 63 are kept,
    // which leaves 7.
    EXPECT_EQ(capped.sshAgent->ancestry.back().name, std::string(BridgeAuditRecord::cutMarker) + " 7 more");

    EXPECT_EQ(fullRecord().cappedForLog(), fullRecord()) << "ordinary records are untouched";
}

TEST(BridgeAuditRecordTests, ARecordNeedsCappingExactlyWhenOneOfItsCallerTextsOrListsIsOverItsBound) {
    // Each case puts one text or list at its bound, or one past it.
    const auto text = [](bool over) {
        // The bound itself is still allowed, and only one byte more makes the text too long.
        return std::string(BridgeAuditRecord::maximumCallerTextBytes + (over ? 1 : 0), 'x');
    };
    const auto length = [](bool over) { return BridgeAuditRecord::maximumCallerListLength + (over ? 1 : 0); };
    // set puts one member at its bound when given false and one past it when given true.
    struct Case {
        const char* name;
        std::function<void(BridgeAuditRecord&, bool)> set;
    };
    // The cases build on members that the full record has, such as the last parent argument and
    // the SSH peer. The host process is missing there, so its case creates one first.
    const Case cases[] = {
        {"item", [&](auto& r, bool over) { r.itemId = text(over); }},
        {"approval", [&](auto& r, bool over) { r.approvedBy = text(over); }},
        {"working directory", [&](auto& r, bool over) { r.callerWorkingDirectory = text(over); }},
        {"caller team", [&](auto& r, bool over) { r.caller->signingTeamId = text(over); }},
        {"caller terminal", [&](auto& r, bool over) { r.caller->controllingTerminal = text(over); }},
        {"parent path", [&](auto& r, bool over) { r.caller->parentProcess->executablePath = text(over); }},
        {"parent argument",
         [&](auto& r, bool over) { r.caller->parentProcess->arguments->back() = text(over); }},
        {"host name",
         [&](auto& r, bool over) {
             r.caller->hostProcess = ParentProcessInfo{};
             r.caller->hostProcess->processName = text(over);
         }},
        {"agent peer path", [&](auto& r, bool over) { r.sshAgent->peer->path = text(over); }},
        {"agent session", [&](auto& r, bool over) { r.sshAgent->sessionScope = text(over); }},
        {"argument list",
         [&](auto& r, bool over) { r.caller->parentProcess->arguments->resize(length(over), "a"); }},
        {"ancestry",
         [&](auto& r, bool over) {
             r.sshAgent->ancestry.resize(length(over), SSHAgentProcessRef{1, "sh", std::nullopt});
         }},
    };
    // If the full record already needed a cut, the cases at the bound could not be expected to
    // stay untouched.
    EXPECT_FALSE(fullRecord().needsCapForLog());
    for (const Case& c : cases) {
        for (const bool over : {false, true}) {
            BridgeAuditRecord record = fullRecord();
            c.set(record, over);
            // The quick test and the cut itself must agree. If this said no where the next line
            // makes a change, a caller that asks first would skip a cut that is needed.
            EXPECT_EQ(record.needsCapForLog(), over) << c.name;
            EXPECT_EQ(record.cappedForLog() != record, over) << c.name;
        }
    }
}

TEST(SSHJITAuditInfoTests, BuiltFromAGrant) {
    CountingRandom random;
    const auto runtime = uuid("66666666-6666-4666-8666-666666666666");
    const auto info = SSHJITAuditInfo::forGrant(SSHJITAuditEvent::expired, sshGrant(), runtime,
                                                SSHJITAuditReasonCode::expired, random);
    // The grant carries a single approval identifier, which fills both the request and the
    // approval member.
    EXPECT_EQ(info.requestID, sshGrant().approvalID);
    EXPECT_EQ(info.approvalID, sshGrant().approvalID);
    EXPECT_EQ(info.grantID, sshGrant().id);
    EXPECT_EQ(info.runtimeGenerationID, runtime);
    // Durations count from the creation of the grant: the approved expiry gives the 1800 seconds
    // offered and the effective expiry the 600 accepted.
    EXPECT_EQ(info.offeredDurationSeconds, 1800);
    EXPECT_EQ(info.acceptedDurationSeconds, 600);
    // The upper half of byte 6 of a UUID holds its version.
    EXPECT_EQ(info.eventID->bytes[6] >> 4, 4) << "a version 4 identifier";
    const Json written = info.toJson();
    EXPECT_EQ(written.at("selectedMode"), "session");
    // A grant says nothing about these members, so they must be missing from the JSON and not
    // appear as null.
    for (const char* key : {"signingAttemptID", "transitionSequence", "authorizationBasis"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_FALSE(
        SSHJITAuditInfo::forGrant(SSHJITAuditEvent::revoked, sshGrant(), std::nullopt, std::nullopt, random)
            .toJson()
            .contains("runtimeGenerationID"));

    // The same generator is passed on, so this call draws different bytes and gets a new event
    // identifier.
    const auto again = SSHJITAuditInfo::forGrant(SSHJITAuditEvent::expired, sshGrant(), runtime,
                                                 SSHJITAuditReasonCode::expired, random);
    EXPECT_NE(again, info);
    auto sameEvent = again;
    // With the identifier made equal the rest must match, so nothing else in the result depends on
    // the random source.
    sameEvent.eventID = info.eventID;
    EXPECT_EQ(sameEvent, info) << "only the event identifier differs";
}

TEST(SSHJITAuditInfoTests, DurationsTruncateTowardZero) {
    CountingRandom random;
    SSHJITGrant grant = sshGrant();
    // 1.9 seconds after creation becomes 1, and 1.9 seconds before it becomes -1. Rounding down
    // would give -2 for the second, and rounding to nearest would give 2 and -2.
    grant.approvedExpiresAt = grant.createdAt + std::chrono::milliseconds(1900);
    grant.effectiveExpiresAt = grant.createdAt - std::chrono::milliseconds(1900);
    const auto info = SSHJITAuditInfo::forGrant(SSHJITAuditEvent::grantShortened, grant, std::nullopt,
                                                SSHJITAuditReasonCode::settingShortened, random);
    EXPECT_EQ(info.offeredDurationSeconds, 1);
    EXPECT_EQ(info.acceptedDurationSeconds, -1);
    // Only the durations are cut towards zero. The expiry itself is a point in time and is written
    // in whole seconds like other timestamps.
    EXPECT_EQ(info.toJson().at("effectiveExpiresAt"), "2026-03-01T08:59:58Z");
    EXPECT_NE(roundTrip(info), info) << "the fraction of the expiry is not kept";
}

// These texts are stored in the log and covered by its hash, so renaming an enumerator must not
// change them: entries already written would no longer be read.
TEST(SSHJITAuditInfoTests, EnumerationTextsAreExact) {
    EXPECT_EQ(rawValue(SSHJITAuditEvent::responseDeliveryFailed), "responseDeliveryFailed");
    EXPECT_EQ(rawValue(SSHJITAuditReasonCode::backgroundIDEGitProbe), "backgroundIDEGitProbe");
    EXPECT_EQ(rawValue(SSHJITAuthorizationBasis::legacySSHSession), "legacySSHSession");
    EXPECT_EQ(sshJITAuditReasonCodeFromRawValue("expired"), SSHJITAuditReasonCode::expired);
    // Matching is by exact case, and an unknown text gives an empty result that the caller has to
    // check.
    EXPECT_FALSE(sshJITAuditReasonCodeFromRawValue("Expired"));
    EXPECT_FALSE(sshJITAuditEventFromRawValue(""));

    // Sets just the event, the destination and the caller. Members left empty must come back
    // empty, and in particular reading must not make up an event identifier.
    SSHJITAuditInfo bare;
    bare.event = SSHJITAuditEvent::requestCreated;
    bare.destination = sshGrant().destination;
    bare.caller = sshGrant().caller;
    const auto decoded = roundTrip(bare);
    EXPECT_FALSE(decoded.eventID);
    EXPECT_EQ(decoded, bare);
}

} // namespace
} // namespace quorvel
