/*
 * Undoes a workspace setup. The project file gives the managed env files, the bridge answers with
 * a backup for each, and those contents go back over the files before the agent rules and the
 * project file itself are removed. Files and answers are two lists matched by index, so their
 * order and length must stay the same from the request to the last loop. The bridge is asked
 * before anything on disk changes, which lets a refusal leave the project untouched. A dry run
 * sends the same request marked as a preview and ends in printed text.
 */
#include "QuorvelCLI/AgentRules.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ImportScan.hpp"
#include "QuorvelCLI/VaultImportSession.hpp"
#include "QuorvelCLI/WorkspaceCommandSupport.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceAgentTools.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/URL/URL.hpp"
#include "Platform/UTF8/VisibleText.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli::workspace {

namespace {

// The project's rule files that hold Quorvel's block, whichever tool put it
// there, in the order of the tools.
std::vector<std::string> projectRuleFilesWithRules(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& tool : workspaceAgentTools) {
        for (const auto file : tool.projectFiles) {
            const std::string name(file);
            // Two tools may name the same file, so a name already found is passed over; otherwise
            // it would be listed and changed twice.
            if (name.empty() || std::ranges::find(found, name) != found.end() ||
                !staysInProject(root, fs::path(name))) {
                continue;
            }
            std::error_code error;
            // The error is not looked at: a file that gives no text is passed over without a
            // message.
            const auto text = readProjectFile(root, root / name, projectFileSizeLimit, error);
            if (text && holdsAgentRules(*text, projectAgentRules())) {
                found.push_back(name);
            }
        }
    }
    return found;
}

// Takes Quorvel's block out of each file; a file that held nothing else was
// the setup's own and goes with it. False when one could not be changed.
bool takeOutProjectRules(const fs::path& root, const std::vector<std::string>& files, std::ostream& out,
                         std::ostream& err) {
    bool changedAll = true;
    for (const auto& file : files) {
        // The false asks for the block to be taken out, where a setup passes true to install it. A
        // failure is printed and remembered, and the remaining files still get their turn.
        if (const auto failure = changeAgentRuleFile(root / file, false, projectAgentRules(), 0755)) {
            err << "quorvel: " << *failure << "\n";
            changedAll = false;
            continue;
        }
        std::error_code error;
        // The status is that of the entry itself, so a link to an empty file is not removed. The
        // error is tested last because file_size sets it too.
        if (fs::is_regular_file(fs::symlink_status(root / file, error)) &&
            fs::file_size(root / file, error) == 0 && !error) {
            fs::remove(root / file, error);
        }
        out << file << ": Quorvel agent rules were taken out.\n";
    }
    return changedAll;
}

// Whether a managed file still holds a vault reference.
bool holdsReferences(const fs::path& root, const std::string& file) {
    std::error_code error;
    // A file that gives no content counts as holding no references, so it is not reported as left
    // behind.
    const auto content = readProjectFile(root, root / file, projectFileSizeLimit, error);
    return content && content->find(workspaceReferenceScheme) != std::string::npos;
}

// What a reset would do, for a dry run: the files it would change and
// those it would leave with references no backup can fill.
void printResetPreview(const fs::path& root, const std::vector<std::string>& files,
                       const std::vector<WorkspaceRestoreResult::File>& answered,
                       const std::vector<std::string>& ruleFiles, std::ostream& out) {
    out << "Remove workspace config: " << workspaceConfigPath(root).string() << "\n";
    if (!ruleFiles.empty()) {
        out << "Agent rule artifacts:\n";
        for (const auto& file : ruleFiles) {
            out << "- " << file << ": remove the Quorvel agent rules block\n";
        }
    }
    if (!files.empty()) {
        out << "Managed env files:\n";
        for (const auto& file : files) {
            out << "- " << file << "\n";
        }
        out << "Env file restore:\n";
        // The index runs over both lists; runReset has compared their lengths before it calls
        // this.
        for (std::size_t index = 0; index < files.size(); ++index) {
            out << "- " << files[index]
                << (answered[index].hasBackup ? ": restore from Quorvel scrape backup\n"
                                              : ": restore unavailable\n");
            if (answered[index].hasBackup && answered[index].changes) {
                // The lines come from the file and its backup: shown, never
                // let to steer the terminal.
                std::istringstream lines(*answered[index].changes);
                // Splitting first keeps the line breaks of the change as line breaks; what is made
                // visible is the control characters within each line.
                for (std::string line; std::getline(lines, line);) {
                    out << "  " << platform::text::makeControlCharactersVisible(line) << "\n";
                }
            }
        }
        std::string unusable;
        for (std::size_t index = 0; index < files.size(); ++index) {
            // A file without a backup is listed here just when it holds references. One with plain
            // values was shown above as "restore unavailable" but loses nothing by the reset.
            if (!answered[index].hasBackup && holdsReferences(root, files[index])) {
                unusable += (unusable.empty() ? "" : ", ") + files[index];
            }
        }
        if (!unusable.empty()) {
            out << "Orphaned env files:\n"
                << unusable << " would keep unusable quorvel:// references: no backup holds their values.\n";
        }
    }
}

} // namespace

int runReset(const WorkspaceCommand& command, const fs::path& root, const WorkspaceHost& host,
             const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
             std::ostream& err) {
    const auto config = readConfig(root);
    if (!config) {
        return reportNoWorkspace(root, err);
    }
    std::vector<std::string> files;
    for (const auto& managed : config->managedEnvFiles) {
        // An entry that fails this check is dropped before it is joined to the root, so it is
        // neither sent to the bridge nor written to.
        if (WorkspaceConfigFile::isUsableManagedEnvFile(managed)) {
            files.push_back(managed);
        }
    }
    WorkspaceRestorePayload restore;
    for (const auto& file : files) {
        restore.paths.push_back((root / file).string());
    }
    restore.machineID = host.machineID;
    restore.hostname = host.hostname;
    // The preview flag travels with the request, so a dry run needs the bridge as well when there
    // are managed files.
    restore.preview = command.dryRun;
    std::vector<WorkspaceRestoreResult::File> answered;
    // Without managed files the bridge is not asked. Both lists are then empty and the loops over
    // them do nothing.
    if (!restore.paths.empty()) {
        using Call = BridgeClientCall<BridgeRequestType::workspaceRestore>;
        BridgeRequest draft = draftRequest(facts);
        // The ID is copied before the draft is moved into the call, since matching the answer
        // still needs it.
        const platform::Uuid requestID = draft.id;
        int status = ExitStatus::success;
        const auto reply = answerOf<BridgeRequestType::workspaceRestore>(
            Call::call(connect(), std::move(draft), restore, approvalTimeout), requestID, err, status);
        if (!reply) {
            err << "quorvel: Nothing was reset.\n";
            return status;
        }
        answered = reply->response.payload->files;
        // Answers are used by position. With three files and two answers, index 2 would read past
        // the end, so a differing count stops the reset while the disk is unchanged.
        if (answered.size() != files.size()) {
            err << "quorvel: The bridge's answer names other files. Nothing was reset.\n";
            return ExitStatus::failure;
        }
    }
    const std::vector<std::string> ruleFiles = projectRuleFilesWithRules(root);
    // This return must stay ahead of the first write below.
    if (command.dryRun) {
        printResetPreview(root, files, answered, ruleFiles, out);
        return ExitStatus::success;
    }
    std::vector<std::string> stillReferencing;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const auto& file = files[index];
        // Without content to put back the file is left alone, and it is noted just when it still
        // holds references.
        if (!answered[index].hasBackup || !answered[index].content) {
            if (holdsReferences(root, file)) {
                stillReferencing.push_back(file);
            }
            continue;
        }
        std::error_code error;
        // The file is read afresh because the rewrite takes its present content along with the
        // backup's.
        const auto present = platform::files::readBoundedFile(root / file, projectFileSizeLimit, error);
        if (!present) {
            err << "quorvel: " << file << " could not be read; it was left as it is.\n";
            stillReferencing.push_back(file);
            continue;
        }
        if (const auto why =
                rewriteImportedFile(root / file, present->view(), answered[index].content->view())) {
            err << "quorvel: " << file << " was not restored: " << *why << ".\n";
            stillReferencing.push_back(file);
            continue;
        }
        out << "Restored " << file << " from its Quorvel backup.\n";
    }
    // A failure is kept for the exit status instead of returned at once, so the project file is
    // still removed.
    const bool rulesOut = takeOutProjectRules(root, ruleFiles, out, err);
    std::error_code error;
    // Removing a file that is already gone sets no error, so what is reported here is a real
    // failure.
    fs::remove(workspaceConfigPath(root), error);
    if (error) {
        err << "quorvel: The workspace config could not be removed: " << error.message() << "\n";
        return ExitStatus::failure;
    }
    // Removing a folder that still holds something fails, and that error is deliberately not
    // looked at.
    fs::remove(root / ".quorvel", error); // only when empty
    out << "Removed the workspace config.\n";
    if (!rulesOut) {
        return ExitStatus::failure;
    }
    if (!stillReferencing.empty()) {
        std::string joined;
        for (const auto& file : stillReferencing) {
            joined += (joined.empty() ? "" : ", ") + file;
        }
        // The reset is done: the setup is gone. What is left is the
        // person's to restore, said in the result the wizard reads.
        out << joined << (stillReferencing.size() == 1 ? " has" : " have")
            << " no backup and still hold quorvel:// references after reset.\n";
    }
    return ExitStatus::success;
}

} // namespace quorvel::cli::workspace
