/*
 * Runs the installed command line tool against a live bridge and checks an operation from several
 * sides: what the caller is told, which approvals were asked and what the audit log holds. A
 * person's commands are typed into a PersonsShell, while a program's go through asAProgram, which
 * hands over a credential in the environment. The mode given to startBridge decides how approvals
 * are answered, so it comes before the first command, and a test that needs another answer starts
 * the bridge anew. Items, credentials and audit records made under one bridge are expected to be
 * there under the next.
 */
#include "TerminalSessionSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

using testing::environmentWith;
using testing::PersonsShell;
using testing::rowValue;
using testing::run;
using testing::runningCommandLines;
using testing::TerminalSessions;
using testing::Typed;
namespace fs = std::filesystem;

// What filesHolding must return when no file contains the text; compared with EXPECT_EQ, a failure
// prints the paths that were found.
const std::vector<fs::path> none;

// What a program without a terminal, such as a CI job, gets from the tool.
platform::ProcessResult asAProgram(const fs::path& tools, std::vector<std::string> arguments,
                                   std::vector<std::string> environment = {}) {
    // The tool is started directly with its arguments as separate strings, so no shell has to
    // parse or quote them. Entries of `environment` have the form NAME=value.
    return run({.executable = tools / "quorvel",
                .arguments = std::move(arguments),
                .environment = environmentWith(environment)});
}

// The last audit record of `command`, or null.
platform::json::Json lastRecordOf(const std::vector<platform::json::Json>& records,
                                  std::string_view command) {
    // Records are in the order they were written, so the walk starts at the back: with list,
    // getPassword, list, asking for "list" gives the third.
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->at("command") == command) {
            // Returned by value, which lets callers pass the temporary that auditRecords()
            // returns.
            return *record;
        }
    }
    // This becomes a null JSON value, for which is_object() is false. Callers assert is_object()
    // before they read a field, so a missing record ends the test there.
    return nullptr;
}

TEST_F(TerminalSessions, AnAccessTokenLetsAProgramListUnaskedAndAuditedAsAutomation) {
    // The one approval is the creation's: any later one would be denied.
    ASSERT_NO_FATAL_FAILURE(startBridge("approve-once"));
    PersonsShell shell(tools_);
    const auto created = shell.type("quorvel access create deploy --allow list");
    ASSERT_EQ(created.status, 0) << created.output << bridge_->output();
    const auto token = rowValue(created.output, "Token");
    EXPECT_TRUE(token.starts_with("quorvel_ac1_")) << created.output;
    // The prefix checked above is 12 characters long, which leaves 80 for the rest of the token.
    EXPECT_EQ(token.size(), 92u);
    EXPECT_EQ(rowValue(created.output, "Commands"), "list");
    // An assertion rather than an expectation, because the next line indexes the first element.
    ASSERT_EQ(approvalsAsked().size(), 1u);
    EXPECT_TRUE(approvalsAsked()[0].starts_with("createAccess: ")) << approvalsAsked()[0];

    const auto listed =
        asAProgram(tools_, {"list", "--format", "json"}, {"QUORVEL_ACCESS_CREDENTIAL=" + token});
    EXPECT_EQ(listed.termination.status, 0) << listed.standardError << bridge_->output();
    EXPECT_TRUE(platform::json::parse(listed.standardOutput).is_object()) << listed.standardOutput;
    // Still the creation's approval alone. The count would show a second question even if the
    // listing had succeeded in spite of its denial.
    EXPECT_EQ(approvalsAsked().size(), 1u) << bridge_->output();

    const auto records = auditRecords();
    const auto creation = lastRecordOf(records, "createAccess");
    ASSERT_TRUE(creation.is_object()) << records.size();
    EXPECT_EQ(creation.at("itemName"), "deploy");
    EXPECT_EQ(creation.at("approvedBy"), "mac-panel");
    const auto list = lastRecordOf(records, "list");
    ASSERT_TRUE(list.is_object()) << records.size();
    EXPECT_EQ(list.at("approvedBy"), "automation");
    EXPECT_EQ(list.at("requestedCommand"), "list");
    // The token was printed once: neither the tool nor the bridge keeps it.
    EXPECT_EQ(filesHolding(token), none);
}

// Nobody is at the screen for a job with a credential: its exec is let
// through by the credential and asks nothing.
TEST_F(TerminalSessions, AnAccessTokenThatAllowsExecRunsTheCommandUnasked) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    PersonsShell shell(tools_);
    const auto created = shell.type("quorvel access create deploy --allow exec");
    ASSERT_EQ(created.status, 0) << created.output << bridge_->output();
    const auto token = rowValue(created.output, "Token");
    const auto added = shell.type("printf %s 'hunter2' | quorvel add password db");
    ASSERT_EQ(added.status, 0) << added.output;
    // Counted after both setup commands, so the later comparison holds however many approvals
    // creating the credential and adding the item took.
    const auto asked = approvalsAsked().size();

    const auto ran =
        asAProgram(tools_, {"exec", "password:db", "--", "env"}, {"QUORVEL_ACCESS_CREDENTIAL=" + token});
    EXPECT_EQ(ran.termination.status, 0) << ran.standardError << bridge_->output();
    // The item db reaches the command as the variable DB. The newlines on both sides demand a
    // whole line, so a longer name ending in DB or a value with something after it would not
    // match.
    EXPECT_NE(ran.standardOutput.find("\nDB=hunter2\n"), std::string::npos) << ran.standardOutput;
    EXPECT_EQ(approvalsAsked().size(), asked) << bridge_->output();
    // The exec is looked up under getPassword: reading the item's secret is what the log records.
    const auto read = lastRecordOf(auditRecords(), "getPassword");
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read.at("approvedBy"), "automation");
}

TEST_F(TerminalSessions, RevokingACredentialAsksAndOnlyAPersonListsThemUnasked) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve-once"));
    // Both outlive the block below, whose shell is gone before the bridge is started again.
    std::string id;
    std::string token;
    {
        PersonsShell shell(tools_);
        const auto created = shell.type("quorvel access create nightly --allow list");
        ASSERT_EQ(created.status, 0) << created.output << bridge_->output();
        id = rowValue(created.output, "ID");
        token = rowValue(created.output, "Token");
    }
    const std::string withToken = "QUORVEL_ACCESS_CREDENTIAL=" + token;

    // From here on every approval is denied.
    ASSERT_NO_FATAL_FAILURE(startBridge("deny"));
    // No credential is passed here, so this is the plain case of a program asking; the whole error
    // text is compared, and a change of its wording has to be made here too.
    const auto fromAProgram = asAProgram(tools_, {"access", "list"});
    EXPECT_EQ(fromAProgram.termination.status, 1);
    EXPECT_EQ(fromAProgram.standardOutput, "");
    EXPECT_EQ(fromAProgram.standardError, "quorvel: Agent JIT grants do not allow quorvel access. JIT grants "
                                          "only permit quorvel list and quorvel exec.\n");

    PersonsShell shell(tools_);
    // As this bridge denies what it is asked, status 0 shows that the listing needed no approval.
    const auto listed = shell.type("quorvel access list");
    EXPECT_EQ(listed.status, 0) << listed.output << bridge_->output();
    EXPECT_EQ(rowValue(listed.output, "ID"), id) << listed.output;
    EXPECT_EQ(rowValue(listed.output, "Status"), "active");
    EXPECT_EQ(listed.output.find(token), std::string::npos);

    const std::string revoke = "quorvel access revoke " + id;
    const auto refused = shell.type(revoke);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("\nquorvel: Access denied\n"), std::string::npos) << refused.output;
    // The refused revocation must have changed nothing, which is tested by using the credential
    // and not by its listed status.
    EXPECT_EQ(asAProgram(tools_, {"list"}, {withToken}).termination.status, 0) << "still valid";

    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const auto revoked = shell.type(revoke);
    EXPECT_EQ(revoked.status, 0) << revoked.output << bridge_->output();
    EXPECT_EQ(rowValue(revoked.output, "Status"), "revoked") << revoked.output;
    // The creation and the refused revocation were asked under the earlier bridges and are not
    // expected here: approvalsAsked covers the time since the latest startBridge.
    EXPECT_EQ(approvalsAsked(),
              std::vector<std::string>{"revokeAccess: Allow CLI to revoke access credential 'nightly'"});
    const auto record = lastRecordOf(auditRecords(), "revokeAccess");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.at("itemId"), id);
    EXPECT_EQ(record.at("approvedBy"), "automation-management");

    // The bridge's token lookup finds only credentials that validate.
    const auto afterwards = asAProgram(tools_, {"list"}, {withToken});
    EXPECT_EQ(afterwards.termination.status, 1);
    EXPECT_EQ(afterwards.standardError, "quorvel: Automation credential not found in local store.\n");
}

// Each way a person's read can be decided is in the log as the bridge
// decides it, and the person is told which: approved, refused in the
// panel, refused for a mistyped login password, and refused because no
// display is there to ask on.
TEST_F(TerminalSessions, EveryWayAReadIsDecidedIsAuditedAndToldApart) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    {
        PersonsShell shell(tools_);
        const auto added = shell.type("printf %s 'hunter2' | quorvel add password db");
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }
    // In a row, `approval` is the bridge's mode and `said` a text the output must contain, with
    // newlines around it where a whole line is meant. The rows "deny" and "panels" leave the same
    // approvedBy, so only the text tells those two apart.
    const struct {
        const char* approval;
        int status;
        const char* said;
        const char* approvedBy;
    } ways[] = {
        {"approve", 0, "\nhunter2\n", "mac-panel"},
        {"deny", 1, "\nquorvel: Access denied\n", "denied:mac-panel"},
        {"mistype", 1,
         "\nquorvel: Access denied: your login password was not accepted. Run the command again to type it "
         "anew.\n",
         "denied:biometric"},
        {"panels", 1, "no display answers where the Quorvel bridge runs", "denied:mac-panel"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.approval);
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address.
        if (std::string_view(way.approval) == "panels" && std::getenv("DISPLAY") != nullptr) {
            continue; // with a display the panels would ask
        }
        ASSERT_NO_FATAL_FAILURE(startBridge(way.approval));
        // A new shell for each way: an approval opens a session for its terminal, and a read
        // within that session would be let through without the decision under test.
        PersonsShell shell(tools_);
        const auto read = shell.type("quorvel get password db");
        EXPECT_EQ(read.status, way.status) << read.output << bridge_->output();
        EXPECT_NE(read.output.find(way.said), std::string::npos) << read.output;
        // Earlier rounds read the same item, so only the last record belongs to this one.
        const auto record = lastRecordOf(auditRecords(), "getPassword");
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record.at("approvedBy"), way.approvedBy);
        EXPECT_EQ(record.at("itemName"), "db");
    }
}

TEST_F(TerminalSessions, APipedSecretIsReadBackAndShowsNowhereElse) {
    ASSERT_NO_FATAL_FAILURE(startBridge("ask"));
    // The random part makes the text unique to this run, so a match found later in a file or an
    // output can only come from here. The spaces check that the secret is passed on unsplit.
    const std::string secret = "correct horse " + platform::Uuid::random().lowercaseString();
    PersonsShell shell(tools_);
    std::vector<Typed> typed;
    // The person puts the secret into a shell variable unechoed, as
    // `read -s` does; the echo is off before the line is typed.
    typed.push_back(shell.type("stty -echo"));
    // Started and finished separately, since type returns only with the command's result and
    // `read` does not end before it has its answer.
    shell.start("read -r SECRET");
    shell.answer(secret);
    typed.push_back(shell.finish("read -r SECRET"));
    typed.push_back(shell.type("stty echo"));

    // The typed line carries the variable's name and not its value; the secret itself reaches the
    // tool through the pipe.
    const std::string add = "printf %s \"$SECRET\" | quorvel add password db --folder Work";
    shell.start(add);
    // Held at its approval, the tool holds the secret.
    ASSERT_NO_FATAL_FAILURE(waitForApprovals(1));
    // The form in which a running process shows its command line: each argument is followed by a
    // null character, the last one too. It is appended as a char, because an empty-looking string
    // literal would add nothing.
    std::string toolsArguments;
    for (const char* argument : {"quorvel", "add", "password", "db", "--folder", "Work"}) {
        toolsArguments += argument;
        toolsArguments += '\0';
    }
    // Without this the loop would also pass when the tool was not running at all, and the search
    // for the secret would prove nothing about it.
    bool toolSeen = false;
    for (const auto& commandLine : runningCommandLines()) {
        toolSeen = toolSeen || commandLine == toolsArguments;
        EXPECT_EQ(commandLine.find(secret), std::string::npos) << commandLine;
    }
    EXPECT_TRUE(toolSeen);
    ASSERT_NO_FATAL_FAILURE(answerApproval("approve"));
    typed.push_back(shell.finish(add));
    EXPECT_EQ(typed.back().status, 0) << typed.back().output << bridge_->output();

    const auto got = shell.type("quorvel get password db --folder Work");
    EXPECT_EQ(got.status, 0) << got.output << bridge_->output();
    EXPECT_NE(got.output.find("\n" + secret + "\n"), std::string::npos) << got.output;
    EXPECT_EQ(approvalsAsked().size(), 1u) << "the add's approval opened the terminal's session";

    // The output of the `get` is not among these, as it is the one place where the secret has to
    // appear.
    for (const auto& before : typed) {
        EXPECT_EQ(before.output.find(secret), std::string::npos) << before.output;
    }
    EXPECT_EQ(bridge_->output().find(secret), std::string::npos) << "in a prompt or the bridge's log";
    // Reads are audited, adds are not.
    const auto read = lastRecordOf(auditRecords(), "getPassword");
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read.at("itemName"), "db");
    // The vault seals what it keeps.
    EXPECT_EQ(filesHolding(secret), none);
}

} // namespace
} // namespace quorvel
