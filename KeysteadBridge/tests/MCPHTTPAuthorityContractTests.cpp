/*
 * Fixes the JSON contract of the HTTP authority: management errors, grant and lease records,
 * commands and replies. Sample builders nest a binding in a principal and a principal in a grant,
 * so the tests share one set of identifiers and can compare whole records. Most tests encode a
 * value, inspect its shape and decode it again, or feed hand-written documents to the decoder to
 * see what it refuses. The last one reads documents written by Python, so the format does not rest
 * on the C++ encoder agreeing with itself.
 */
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <unordered_set>

namespace quorvel {
namespace {

namespace json = platform::json;
using Error = MCPManagementError;
using Command = MCPHTTPAuthorityCommand;

// Dates are counted in seconds from the platform's reference date, and the records write that same
// number: 1800 here appears as 1800 in the JSON.
platform::Date referenceSeconds(double seconds) {
    return platform::dateFromSecondsSinceReferenceDate(seconds);
}

const platform::Uuid principalID = *platform::Uuid::parse("11111111-2222-3333-4444-555555555555");
const platform::Uuid generationID = *platform::Uuid::parse("66666666-7777-8888-9999-AAAAAAAAAAAA");
// Some documents below spell this UUID in lower case, so matching it also shows that reading
// ignores letter case.
const platform::Uuid grantID = *platform::Uuid::parse("ABCDEFAB-CDEF-4BCD-8EFA-BCDEFABCDEF0");

// The server ID is derived from the identity with mcpStableID, so the two agree as they would for
// a real association.
MCPHTTPAssociationBinding sampleBinding() {
    MCPServerIdentity identity{"/work/app", "docs"};
    return {mcpStableID(identity.workspacePath, identity.upstreamName), identity,
            MCPClientConfigSource::cursor};
}

MCPHTTPPrincipal samplePrincipal() {
    return {principalID, sampleBinding(), generationID};
}

// Carries neither a creation nor a revocation date. Tests add one where they need it, and the
// plain grant shows how absent dates are encoded.
MCPHTTPGrantSummary sampleGrant() {
    return {grantID, samplePrincipal(), "session-1", "rev-1", referenceSeconds(1800), {"Docs key"}, {}, {}};
}

Command decodeText(std::string_view text) {
    return decodeMCPHTTPAuthorityCommand(json::parse(text));
}

// Returns the reason of a JSON failure, or "decoded" when nothing was thrown. Exceptions of other
// types pass through and fail the test.
std::string decodeFailure(std::string_view text) {
    try {
        (void)decodeText(text);
    } catch (const json::JsonError& error) {
        return error.reason();
    }
    return "decoded";
}

TEST(MCPManagementErrorContract, EveryCaseKeepsItsNumberCodeAndTextThroughJson) {
    std::unordered_set<Error> seen;
    // Runs up to caseCount, so a newly added error is covered without a change here.
    for (int number = 0; number < static_cast<int>(Error::caseCount); ++number) {
        const Error error = *Error::fromNumber(number);
        EXPECT_EQ(error.number(), number);
        EXPECT_FALSE(error.description().empty());
        const json::Json encoded = encodeMCPManagementError(error);
        ASSERT_TRUE(encoded.is_string());
        EXPECT_EQ(std::string(encoded.get<json::JsonString>()), error.rawValue());
        EXPECT_EQ(decodeMCPManagementError(encoded, "failure"), error);
        // Inserting into one set across the loop shows that no two numbers give equal errors.
        EXPECT_TRUE(seen.insert(error).second) << error.rawValue();
        // Equal errors must hash alike whether they were found by number or by text, or lookups in
        // unordered containers would miss.
        EXPECT_EQ(std::hash<Error>{}(error), std::hash<Error>{}(*Error::fromRawValue(error.rawValue())));
    }
    // 18 lies past the last number and -1 before the first; both give an empty result, not some
    // neighbouring error.
    EXPECT_FALSE(Error::fromNumber(18));
    EXPECT_FALSE(Error::fromNumber(-1));
    EXPECT_EQ(Error(Error::Case::unavailable).description(), "Quorvel management is unavailable.");
    EXPECT_NE(Error(Error::Case::mcpAccessDisabled).description(),
              Error(Error::Case::catalogAccessDisabled).description());
    // Pins two numbers by name, so inserting a case before either of them fails here instead of
    // silently renumbering stored or sent values.
    EXPECT_EQ(Error::fromRawValue("catalogTimedOut")->number(), 16);
    EXPECT_EQ(Error::fromRawValue("mcpAccessDisabled")->number(), 8);
}

TEST(MCPManagementErrorContract, LookupIsExactAndDecodingRefusesOtherValues) {
    // Lookup neither trims nor folds case, and a shortened name such as "timedOut" does not match
    // either.
    for (const std::string_view text : {"CatalogTimedOut", " denied", "denied ", "DENIED", "", "timedOut"}) {
        EXPECT_FALSE(Error::fromRawValue(text)) << text;
    }
    // An error travels as its bare string. A number or an object around the name is refused.
    for (const std::string_view document : {R"("CatalogTimedOut")", "null", "6", R"({"code":"busy"})"}) {
        EXPECT_THROW(decodeMCPManagementError(json::parse(document), "failure"), json::JsonError) << document;
    }
    // A management error passes through unchanged; any other exception becomes "unavailable", and
    // its own text, here "disk", is not carried along.
    EXPECT_EQ(mcpManagementErrorOf(Error(Error::Case::stale)), Error(Error::Case::stale));
    EXPECT_EQ(mcpManagementErrorOf(std::runtime_error("disk")), Error(Error::Case::unavailable));
}

TEST(MCPHTTPGrantSummaryStatus, RevokedWinsAndExpiryAtTheInstantHasPassed) {
    const platform::Date now = referenceSeconds(1000);
    struct Row {
        double expiresAt;
        bool revoked;
        AgentJITGrantStatus status;
    };
    // With now at 1000, an expiry of 1000 has already passed and 1001 is the first active second.
    // The two revoked rows, one with time left and one long expired, both report revoked, so
    // revocation is decided before expiry.
    for (const Row& row :
         {Row{1000, false, AgentJITGrantStatus::expired}, Row{1001, false, AgentJITGrantStatus::active},
          Row{999, false, AgentJITGrantStatus::expired}, Row{5000, true, AgentJITGrantStatus::revoked},
          Row{10, true, AgentJITGrantStatus::revoked}}) {
        MCPHTTPGrantSummary grant = sampleGrant();
        grant.expiresAt = referenceSeconds(row.expiresAt);
        if (row.revoked) {
            grant.revokedAt = referenceSeconds(900);
        }
        EXPECT_EQ(grant.status(now), row.status) << row.expiresAt;
    }
}

TEST(MCPHTTPAuthorityRecords, OptionalDatesAreLeftOutAndEqualityCoversEveryField) {
    const json::Json encoded = encodeMCPHTTPGrantSummary(sampleGrant());
    // Absent dates leave no key at all, rather than a null.
    EXPECT_FALSE(encoded.contains("createdAt"));
    EXPECT_FALSE(encoded.contains("revokedAt"));
    EXPECT_EQ(encoded.at("expiresAt"), json::Json(1800));
    EXPECT_EQ(std::string(encoded.at("id").get<json::JsonString>()), grantID.uppercaseString());
    EXPECT_EQ(decodeMCPHTTPGrantSummary(encoded), sampleGrant());

    MCPHTTPGrantSummary created = sampleGrant();
    // A half second checks that fractions survive the trip and that the creation date takes part
    // in equality.
    created.createdAt = referenceSeconds(0.5);
    EXPECT_NE(created, sampleGrant());
    EXPECT_EQ(decodeMCPHTTPGrantSummary(encodeMCPHTTPGrantSummary(created)), created);

    MCPHTTPPrincipal otherGeneration = samplePrincipal();
    otherGeneration.generation = grantID;
    EXPECT_NE(otherGeneration, samplePrincipal());

    // A lease without headers or secrets must decode to empty collections and not fail.
    const MCPHTTPLease bare{sampleGrant(), {}, {}};
    const MCPHTTPLease decoded = decodeMCPHTTPLease(encodeMCPHTTPLease(bare));
    EXPECT_EQ(decoded.grant, bare.grant);
    EXPECT_TRUE(decoded.headers.empty());
    EXPECT_TRUE(decoded.secrets.empty());
}

TEST(MCPHTTPAuthorityRecords, DecodingRefusesMissingOrMistypedRequiredKeys) {
    const json::Json good = encodeMCPHTTPGrantSummary(sampleGrant());
    for (const std::string_view key :
         {"id", "principal", "sessionID", "revision", "expiresAt", "credentialLabels"}) {
        // Each round removes one key from a fresh copy of a valid grant, so the failure is due to
        // that key.
        json::Json missing = good;
        missing.erase(key);
        EXPECT_THROW(decodeMCPHTTPGrantSummary(missing), json::JsonError) << key;
    }
    json::Json nullDate = good;
    // For an optional date null means the same as absent, and unknown keys are ignored, so the
    // result equals the plain sample.
    nullDate["revokedAt"] = nullptr;
    nullDate["unknown"] = "ignored";
    EXPECT_EQ(decodeMCPHTTPGrantSummary(nullDate), sampleGrant());
    json::Json textDate = good;
    // Numbers in quotes are not converted; a date must be a JSON number.
    textDate["expiresAt"] = "1800";
    EXPECT_THROW(decodeMCPHTTPGrantSummary(textDate), json::JsonError);
    json::Json badClient = good;
    // An unknown client three levels down makes the whole grant fail, instead of yielding a record
    // with a default client.
    badClient["principal"]["binding"]["client"] = "emacs";
    EXPECT_THROW(decodeMCPHTTPGrantSummary(badClient), json::JsonError);
}

TEST(MCPHTTPAuthorityCommandJSON, EveryCaseSurvivesEncodingWithItsOneKey) {
    const Command::ToolCall call{samplePrincipal(), "session-1", "rev-1", "search"};
    // The client the proxy found, and the call's identifier; an older
    // proxy's call has neither and reads as above.
    Command::ToolCall named = call;
    // Fills in the client with a process number, a parent list and non-ASCII text, so the trip
    // covers nested and optional parts.
    named.client = Command::Client{812,
                                   "/usr/bin/node (process 812)",
                                   {"/usr/bin/bash (process 800)"},
                                   "/usr/bin/codex (process 790)",
                                   "node client.mjs •••"};
    named.callID = grantID;
    // Revoke appears with and without a grant, and Authorize with and without a client, because
    // the optional parts change the payload's shape.
    const std::vector<Command> commands = {
        {Command::Authorize{named}},
        {Command::CancelAuthorization{grantID}},
        {Command::PrepareEnrollment{sampleBinding()}},
        {Command::CommitEnrollment{grantID}},
        {Command::EnrollmentStatus{grantID}},
        {Command::DiscardEnrollment{grantID}},
        {Command::Authenticate{"server", "token"}},
        {Command::Authorize{call}},
        {Command::AuthorizeExisting{call}},
        {Command::Validate{grantID, samplePrincipal(), "session-1", "rev-1"}},
        {Command::Revoke{grantID}},
        {Command::Revoke{}},
        {Command::RevokeAssociation{principalID}},
        {Command::RevokeBinding{sampleBinding()}},
        {Command::CatalogCapture{{"/work/app", "docs"}, "rev-1"}},
        {Command::Snapshot{}},
    };
    for (const Command& command : commands) {
        const json::Json encoded = encodeMCPHTTPAuthorityCommand(command);
        // The single key names the command and holds its payload.
        ASSERT_EQ(encoded.size(), 1u);
        ASSERT_TRUE(encoded.contains(command.caseName()));
        const Command decoded = decodeMCPHTTPAuthorityCommand(encoded);
        // Several commands carry just one UUID, so the variant's index is compared as well: it
        // shows that the same kind of command came back.
        EXPECT_EQ(decoded.value.index(), command.value.index());
        // Each payload's JSON is the whole of it, so equal encodings mean
        // equal commands.
        EXPECT_EQ(encodeMCPHTTPAuthorityCommand(decoded), encoded) << command.caseName();
    }
    // Commands with nothing to say still write an empty object. The decoder refuses null in its
    // place, as the "snapshot" rows in the next test show.
    EXPECT_EQ(encodeMCPHTTPAuthorityCommand({Command::Revoke{}}).at("revoke"), json::Json::object());
    EXPECT_EQ(encodeMCPHTTPAuthorityCommand({Command::Snapshot{}}).at("snapshot"), json::Json::object());
}

TEST(MCPHTTPAuthorityCommandJSON, DecodingFollowsTheOneKeyRule) {
    const std::string binding = json::dump(encodeMCPHTTPAssociationBinding(sampleBinding()));
    struct Row {
        std::string document;
        std::string outcome; // "decoded", a case name, or the failure's reason
    };
    // Known command names are what is counted. {"other":{}} therefore fails like an empty object,
    // while "snapshot" beside an unknown "extra" counts as one and decodes.
    const std::string keys = "Invalid number of keys found, expected one.";
    // Revoke needs the most care: an absent or null grantID means all grants, so a malformed one
    // has to fail. Read as absent, it would turn the revocation of one grant into the revocation
    // of all. Payloads without a field name, such as a binding, sit under "_0".
    const std::vector<Row> rows = {
        {R"({"snapshot":{},"revoke":{}})", keys},
        {R"({})", keys},
        {R"({"other":{}})", keys},
        {R"({"snapshot":{},"extra":1})", "snapshot"},
        {R"({"snapshot":{"ignored":true}})", "snapshot"},
        {R"({"snapshot":null})", "failed"},
        {R"({"snapshot":[]})", "failed"},
        {R"({"revoke":{}})", "revoke-all"},
        {R"({"revoke":{"grantID":null}})", "revoke-all"},
        {R"({"revoke":{"grantID":"abcdefab-cdef-4bcd-8efa-bcdefabcdef0"}})", "revoke-one"},
        {R"({"revoke":{"grantID":"not-a-uuid"}})", "failed"},
        {R"({"prepareEnrollment":{}})", "failed"},
        {R"({"prepareEnrollment":{"_0":)" + binding + "}}", "prepareEnrollment"},
        {R"({"prepareEnrollment":{"_0":{"serverID":"x","identity":{"workspacePath":"/w","upstreamName":"d"},"client":"emacs"}}})",
         "failed"},
        {R"({"commitEnrollment":{"_0":"abcdefab-cdef-4bcd-8efa-bcdefabcdef0"}})", "commitEnrollment"},
        {R"({"authenticate":{"serverID":"s"}})", "failed"},
        {R"({"authenticate":{"serverID":"s","token":7}})", "failed"},
        {R"([{"snapshot":{}}])", "failed"},
        {R"({"cancelAuthorization":{"callID":"abcdefab-cdef-4bcd-8efa-bcdefabcdef0"}})",
         "cancelAuthorization"},
        {R"({"cancelAuthorization":{}})", "failed"},
    };
    for (const Row& row : rows) {
        std::string outcome;
        try {
            const Command command = decodeText(row.document);
            outcome = std::string(command.caseName());
            // Revoke rows are told apart by their grant as well. No row expects "revoke-other", so
            // a UUID read wrongly shows up as a mismatch.
            if (const auto* revoke = std::get_if<Command::Revoke>(&command.value)) {
                outcome = revoke->grantID ? (*revoke->grantID == grantID ? "revoke-one" : "revoke-other")
                                          : "revoke-all";
            }
        } catch (const json::JsonError& error) {
            // The key-count reason is compared word for word. Other failures fold into "failed",
            // so the rows do not depend on their wording.
            outcome = error.reason() == keys ? keys : "failed";
        }
        EXPECT_EQ(outcome, row.outcome) << row.document;
    }
    EXPECT_EQ(decodeFailure(R"({"snapshot":{},"revoke":{}})"), keys);

    // A tool call's client names a process and a program, or the call
    // does not read.
    json::Json authorize = encodeMCPHTTPAuthorityCommand(
        {Command::Authorize{{samplePrincipal(), "session-1", "rev-1", "search"}}});
    // A process number and a program are enough. Process 0, an absent program and a bare string
    // each make the whole command fail, rather than dropping the client and going on without it.
    for (const auto& [client, reads] : std::vector<std::pair<json::Json, bool>>{
             {json::parse(R"j({"pid":812,"program":"/usr/bin/node (process 812)"})j"), true},
             {json::parse(R"({"pid":0,"program":"x"})"), false},
             {json::parse(R"({"pid":812})"), false},
             {json::parse(R"("node")"), false}}) {
        // Replaces the client left by the previous round; the rest of the command stays valid, so
        // the client alone decides the result.
        authorize["authorize"]["client"] = client;
        bool decoded = true;
        try {
            (void)decodeMCPHTTPAuthorityCommand(authorize);
        } catch (const json::JsonError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, reads) << json::dump(client);
    }
}

TEST(MCPHTTPAuthorityCommandJSON, DocumentsAreBoundedBeforeTheyAreRead) {
    std::string padded = R"({"snapshot":{}})";
    // Spaces after a JSON document are legal, so padding changes the length and nothing else. The
    // text is 15 bytes long and is filled up to exactly the limit, which is still accepted.
    padded.append(maximumMCPHTTPAuthorityCommandBytes - padded.size(), ' ');
    EXPECT_TRUE(parseMCPHTTPAuthorityCommand(padded));
    padded.push_back(' ');
    // One byte over the limit gives an empty result although the JSON itself is valid.
    EXPECT_FALSE(parseMCPHTTPAuthorityCommand(padded));
    // Text that breaks off is reported the same way, as an empty result and not as an exception.
    EXPECT_FALSE(parseMCPHTTPAuthorityCommand("{\"snapshot\":"));
}

TEST(MCPHTTPAuthorityReplyJSON, ErrorRepliesAndEmptyListsKeepTheirShape) {
    // An error reply is not valid and names its failure; the lists and the lease are left out of
    // the JSON entirely.
    const MCPHTTPAuthorityReply failed = MCPHTTPAuthorityReply::error(Error(Error::Case::busy));
    const json::Json encoded = encodeMCPHTTPAuthorityReply(failed);
    EXPECT_EQ(encoded, json::parse(R"({"valid":false,"failure":"busy"})"));
    // Using a decoded error reply through orThrow must raise the same management error the sender
    // put in.
    try {
        (void)decodeMCPHTTPAuthorityReply(encoded).orThrow();
        ADD_FAILURE() << "an error reply was used";
    } catch (const Error& error) {
        EXPECT_EQ(error, Error(Error::Case::busy));
    }
    // A foreign exception is reduced to "unavailable", so the text "io" does not reach the client.
    EXPECT_EQ(encodeMCPHTTPAuthorityReply(MCPHTTPAuthorityReply::error(std::runtime_error("io"))),
              json::parse(R"({"valid":false,"failure":"unavailable"})"));

    MCPHTTPAuthorityReply snapshot;
    // emplace() makes the lists present but empty. They are written as [], which a reader can tell
    // from a reply that carries no lists.
    snapshot.grants.emplace();
    snapshot.history.emplace();
    snapshot.valid = true;
    EXPECT_EQ(encodeMCPHTTPAuthorityReply(snapshot),
              json::parse(R"({"grants":[],"history":[],"valid":true})"));

    // "valid" is required and must be a boolean, and the failure name is matched exactly, so
    // "Busy" does not stand for "busy".
    for (const std::string_view document :
         {R"({})", R"({"valid":"yes"})", R"({"valid":false,"failure":"Busy"})"}) {
        EXPECT_THROW(decodeMCPHTTPAuthorityReply(json::parse(document)), json::JsonError) << document;
    }
    const MCPHTTPAuthorityReply lenient = decodeMCPHTTPAuthorityReply(json::parse(R"({"valid":true,"x":1})"));
    EXPECT_TRUE(lenient.valid);
    EXPECT_FALSE(lenient.failure);
}

// What another JSON writer makes of the same records: sorted keys, spaces
// after separators, dates as floats, lower-case UUIDs.
TEST(MCPHTTPAuthorityReplyJSON, DocumentsWrittenByPythonDecode) {
    // The interpreter is an outside program, so its absence skips the test rather than failing it.
    if (!mcptest::onPath("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // The server ID is spliced in from sampleBinding(), because the script does not compute it and
    // the decoded records are compared with the samples.
    const std::string script = R"(import json
identity = {"workspacePath": "/work/app", "upstreamName": "docs"}
binding = {"serverID": ")" + sampleBinding().serverID +
                               R"(", "identity": identity, "client": "cursor"}
principal = {"id": "11111111-2222-3333-4444-555555555555", "binding": binding,
             "generation": "66666666-7777-8888-9999-aaaaaaaaaaaa"}
grant = {"id": "abcdefab-cdef-4bcd-8efa-bcdefabcdef0", "principal": principal, "sessionID": "session-1",
         "revision": "rev-1", "expiresAt": 1800.0, "credentialLabels": ["Docs key"], "createdAt": 12.25}
lease = {"grant": grant, "headers": {"Authorization": "Bearer abc"}, "secrets": ["abc", "Bearer abc"]}
reply = {"lease": lease, "grants": [grant], "history": [], "valid": True}
command = {"authorize": {"principal": principal, "sessionID": "session-1", "revision": "rev-1", "tool": "search"}}
print(json.dumps(reply, sort_keys=True))
print(json.dumps(command, sort_keys=True))
)";
    const mcptest::ProcessResult result = mcptest::run({"python3", "-c", script});
    ASSERT_EQ(result.status, 0);
    // The script prints the reply on the first line and the command on the second; the first
    // newline separates them.
    const std::size_t newline = result.output.find('\n');
    ASSERT_NE(newline, std::string::npos);

    const MCPHTTPAuthorityReply reply =
        decodeMCPHTTPAuthorityReply(json::parse(result.output.substr(0, newline)));
    MCPHTTPGrantSummary expected = sampleGrant();
    // 12.25 has an exact binary form, so comparing the whole grant for equality does not suffer
    // from rounding.
    expected.createdAt = referenceSeconds(12.25);
    ASSERT_TRUE(reply.lease);
    EXPECT_EQ(reply.lease->grant, expected);
    EXPECT_EQ(reply.lease->headers, (std::map<std::string, std::string>{{"Authorization", "Bearer abc"}}));
    EXPECT_EQ(reply.lease->secrets, (std::vector<std::string>{"abc", "Bearer abc"}));
    ASSERT_TRUE(reply.grants);
    EXPECT_EQ(*reply.grants, std::vector<MCPHTTPGrantSummary>{expected});
    // The history was sent as [], so it has to come back as a present, empty list; an absent one
    // would not compare equal.
    EXPECT_EQ(reply.history, std::vector<MCPHTTPGrantSummary>{});
    EXPECT_TRUE(reply.valid);

    // What is left still ends in the newline that print adds, which the parser must accept as
    // trailing whitespace.
    const std::optional<Command> command = parseMCPHTTPAuthorityCommand(result.output.substr(newline + 1));
    ASSERT_TRUE(command);
    const auto* authorize = std::get_if<Command::Authorize>(&command->value);
    // Stops the test if another command was decoded, since the lines below follow the pointer.
    ASSERT_NE(authorize, nullptr);
    EXPECT_EQ(authorize->principal, samplePrincipal());
    EXPECT_EQ(authorize->tool, "search");
}

} // namespace
} // namespace quorvel
