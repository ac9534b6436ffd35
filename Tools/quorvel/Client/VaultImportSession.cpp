/*
 * Carries out one import as a dialogue over two streams: it scans a path, writes the candidates as
 * a preview event, reads one selection line, has the chosen items saved and, if asked, rewrites
 * the files they came from. No source file is touched before the save has succeeded, and every
 * rewrite starts from the text the scan read. The saver, the key deriver and the machine are
 * passed in, with bridgeImportSaver and currentImportMachine supplying two of them. A run ends
 * with a completed or failed event, unless the input closes before a selection arrives.
 */
#include "QuorvelCLI/VaultImportSession.hpp"

#include "QuorvelCLI/AccessCommands.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"

#include "KeysteadTerms/Vault/AdoptedKeyFile.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace quorvel::cli {

namespace {

namespace fs = std::filesystem;

using Kind = VaultImportPayload::Kind;
using Outcome = VaultImportResult::Outcome;

// Flushed at once because the reader answers the preview with its selection: an event left in the
// buffer would have both sides waiting for each other.
void write(std::ostream& out, VaultImportEvent::Kind kind, std::string message,
           std::vector<VaultImportPreviewItem> items = {}) {
    out << VaultImportEvent{kind, std::move(items), std::move(message)}.encodeLine() << std::flush;
}

// Returns the exit status for a run that failed, 1, which differs from the 2 for unusable
// arguments.
int fail(std::ostream& out, std::string message) {
    write(out, VaultImportEvent::Kind::failed, std::move(message));
    return 1;
}

// The run's last event: completed with `message`, or failed with each of
// `problems` after it.
int finished(std::ostream& out, std::string message, const std::vector<std::string>& problems) {
    if (problems.empty()) {
        write(out, VaultImportEvent::Kind::completed, std::move(message));
        return 0;
    }
    // The message comes first so that what did succeed is still told. Each problem must be a whole
    // sentence, since only a blank joins them.
    for (const auto& problem : problems) {
        message += " " + problem;
    }
    return fail(out, std::move(message));
}

// Has three outcomes: a complete line, a line over the limit, or neither when the input closed. An
// empty line is still a line and goes on to the decoder.
struct SelectionLine {
    std::optional<std::string> line;
    bool tooLong = false;
};

// The app's one line; none when the input closes first.
SelectionLine readSelectionLine(std::istream& in) {
    SelectionLine read;
    std::string line;
    char c = 0;
    while (in.get(c)) {
        if (c == '\n') {
            read.line = std::move(line);
            return read;
        }
        // The line end is tested first, so a line of exactly the maximum length is accepted and
        // one more character is refused. Reading by character keeps memory bounded however much
        // arrives.
        if (line.size() >= VaultImportContext::maximumLineLength) {
            read.tooLong = true;
            return read;
        }
        line.push_back(c);
    }
    // Text without a line end is dropped here, so a selection cut off halfway is treated as a
    // closed session and not acted on.
    return read;
}

// Gives "1 item" for one and the plural otherwise, so 0 becomes "0 items".
std::string countedImport(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Added and updated items count together as saved. One added, one updated and one reused item give
// "Saved 2 items. 1 item was already in the vault."
std::string summary(const VaultImportResult& result) {
    std::size_t saved = 0;
    std::size_t reused = 0;
    std::size_t skipped = 0;
    for (const auto& item : result.items) {
        switch (item.outcome) {
        case Outcome::added:
        case Outcome::updated:
            ++saved;
            break;
        case Outcome::reused:
            ++reused;
            break;
        case Outcome::skipped:
            ++skipped;
            break;
        }
    }
    std::string text = "Saved " + countedImport(saved, "item", "items") + ".";
    if (reused > 0) {
        text += " " + countedImport(reused, "item was", "items were") + " already in the vault.";
    }
    if (skipped > 0) {
        text += " " + countedImport(skipped, "item was", "items were") + " skipped.";
    }
    return text;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t at = 0; at < names.size(); ++at) {
        // The first name is tested for before the last, so a single name gets no "and". The
        // results are "a", "a and b" and "a, b and c".
        text += (at == 0 ? "" : at + 1 == names.size() ? " and " : ", ") + names[at];
    }
    return text;
}

// The home's ~/.ssh, where the agent looks for a key's file by its name.
std::optional<fs::path> homeKeyFolder() {
    try {
        // Resolves links but does not need the folder to exist. When there is no home or the path
        // cannot be resolved, the caller simply has no folder to compare with and gives no
        // warning.
        return fs::weakly_canonical(platform::paths::homeDirectory() / ".ssh");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A saved key whose private key file still lies in ~/.ssh under the key's
// name: OpenSSH reads that file itself, and the agent stands aside for it.
bool shadowsAgentKey(const VaultImportPayload::Item& item, const std::optional<fs::path>& keyFolder) {
    if (!keyFolder) {
        return false;
    }
    std::error_code error;
    // Resolved in the same way as the folder, so a linked home still compares equal. A key named
    // id_work counts when it lies at ~/.ssh/id_work, but not when it is in a subfolder or has a
    // different file name.
    const fs::path source = fs::weakly_canonical(item.source, error);
    return !error && source.parent_path() == *keyFolder && source.filename() == item.name;
}

// Replaces each saved key's file with a stub naming where its key went;
// without the choice, says which keys the agent leaves to their files.
int finishKeyAdoption(std::ostream& out, std::string message, bool replaces, const ImportScan& scan,
                      const VaultImportPayload& payload, const VaultImportResult& result) {
    // Holds pointers into payload.items, which must not change while they are in use. Only SSH
    // items that the result gives an item identifier and does not mark as skipped are taken. A
    // reused key qualifies too, since it is in the vault already.
    std::vector<const VaultImportPayload::Item*> saved;
    for (const auto& outcome : result.items) {
        const auto item = std::ranges::find(payload.items, outcome.sourceID, &VaultImportPayload::Item::id);
        if (item != payload.items.end() && outcome.outcome != Outcome::skipped && outcome.itemID &&
            item->kind == Kind::ssh) {
            saved.push_back(&*item);
        }
    }
    // This branch writes to no file. Keys that the agent will not offer are mentioned as advice,
    // so the run still counts as completed.
    if (!replaces) {
        message += " Key files were left in place.";
        const auto keyFolder = homeKeyFolder();
        std::vector<std::string> shadowed;
        for (const auto* item : saved) {
            if (shadowsAgentKey(*item, keyFolder)) {
                shadowed.push_back(item->name);
            }
        }
        if (!shadowed.empty()) {
            message += " The SSH agent does not offer " + listed(shadowed) +
                       " while the private key stays in ~/.ssh: OpenSSH uses that file directly. Adopt " +
                       (shadowed.size() == 1 ? "it" : "them") +
                       " again with Replace originals after saving to let the agent sign.";
        }
        write(out, VaultImportEvent::Kind::completed, std::move(message));
        return 0;
    }
    std::vector<std::string> replaced;
    std::vector<std::string> problems;
    for (const auto* item : saved) {
        // The text from the scan is also what went to the vault as the backup, so the rewrite is
        // handed exactly the text that was backed up. A file that cannot be rewritten is noted,
        // and the remaining keys are still handled.
        const auto& before = scan.contents.at(item->source);
        const std::string stub = managedKeyStub(item->name);
        if (const auto why = rewriteImportedFile(item->source, before.view(), stub)) {
            problems.push_back(item->source + " was left unchanged: " + *why + ".");
            continue;
        }
        replaced.push_back(item->source);
    }
    if (!replaced.empty()) {
        message += " Replaced " + countedImport(replaced.size(), "key file", "key files") +
                   " with Quorvel stubs; the originals are backed up in the vault folder \"" +
                   std::string(adopted_key_file::backupFolder) + "\": " + listed(replaced) + ".";
    }
    return finished(out, std::move(message), problems);
}

} // namespace

std::string managedKeyStub(std::string_view keyName) {
    // The marker opens the stub, and the lines after it start with # so that they read as
    // comments.
    return std::string(adopted_key_file::managedMarker) +
           "\n# Its private key is kept in the Quorvel vault as the SSH key \"" + std::string(keyName) +
           "\",\n# which the Quorvel SSH agent offers; the original file is backed up in the vault folder "
           "\"" +
           std::string(adopted_key_file::backupFolder) + "\".\n";
}

std::variant<VaultImportSessionArguments, std::string>
parseVaultImportSessionArguments(const std::vector<std::string>& arguments) {
    VaultImportSessionArguments parsed;
    std::size_t at = 0;
    // Takes an option and its value only when both are present at the current position; otherwise
    // the position stays where it is. With "--mode ssh" at position 0, the position becomes 2 and
    // the word at 1 is returned. The options are therefore accepted in one fixed order only.
    const auto next = [&](std::string_view option) -> std::optional<std::string> {
        if (at + 1 < arguments.size() && arguments[at] == option) {
            at += 2;
            return arguments[at - 1];
        }
        return std::nullopt;
    };
    const auto mode = next("--mode");
    if (!mode) {
        return std::string("The import helper needs --mode scrape or --mode ssh first.");
    }
    const auto known = vaultImportModeFromRawValue(*mode);
    if (!known) {
        return "The import mode \"" + *mode + "\" is neither scrape nor ssh.";
    }
    parsed.mode = *known;
    const auto path = next("--path");
    if (!path || path->empty()) {
        return std::string("The import helper needs --path and the file or folder to read after --mode.");
    }
    parsed.path = *path;
    // The option is looked for before its value, so a trailing --folder gets its own message and
    // not the general one about an unexpected word.
    if (at < arguments.size() && arguments[at] == "--folder") {
        const auto folder = next("--folder");
        if (!folder || folder->empty()) {
            return std::string("--folder needs the vault folder to save into.");
        }
        parsed.folder = *folder;
    }
    if (at < arguments.size() && arguments[at] == "--recursive") {
        parsed.recursive = true;
        ++at;
    }
    if (at < arguments.size() && arguments[at] == "--all-values") {
        parsed.allValues = true;
        ++at;
    }
    // Known options in the wrong order end here as well: after "--all-values --recursive" the
    // first is taken and the second is refused.
    if (at < arguments.size()) {
        return "The import helper does not take \"" + arguments[at] + "\" there.";
    }
    if (parsed.mode == VaultImportMode::ssh && (parsed.recursive || parsed.allValues)) {
        return std::string("--recursive and --all-values are for scrape mode only.");
    }
    return parsed;
}

VaultImportSaver bridgeImportSaver(BridgeClient& bridge, ClientFacts facts) {
    // The bridge is captured by reference and has to outlive the returned function, whereas the
    // facts are moved in. Whatever goes wrong comes back as a single line of text, which the
    // session puts into its failed event.
    return [&bridge, facts = std::move(facts)](
               const VaultImportPayload& payload) -> std::variant<VaultImportResult, std::string> {
        using Call = BridgeClientCall<BridgeRequestType::vaultImport>;
        BridgeRequest draft;
        draft.id = platform::Uuid::random();
        draft.context = makeContext(facts, VaultImportContext::commandName);
        // Copied out before the draft is moved into the call, because the reply is matched against
        // it.
        const auto id = draft.id;
        auto result = Call::call(bridge, std::move(draft), payload, approvalTimeout);
        if (!result) {
            const auto& error = result.error();
            // A refusal brings the bridge's own message, which says more than the general wording
            // used below.
            if (error.kind == BridgeCallError::Kind::refused && error.refusal) {
                return error.refusal->message;
            }
            // The tool's own words for a call that brought no reply, as one
            // line without its prefix.
            std::ostringstream told;
            (void)reportCallError(error, told);
            std::string text;
            std::istringstream lines(told.str());
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("quorvel: ")) {
                    // Nine is the length of the prefix. "quorvel: A" and "quorvel: B" on two lines
                    // become "A B".
                    line.erase(0, 9);
                }
                text += (text.empty() ? "" : " ") + line;
            }
            return text;
        }
        auto answer = std::move(result).value();
        // Checked before the error and the payload, so nothing is taken from a reply to another
        // request.
        if (!answer.answers(id)) {
            return std::string("The bridge's reply could not be read.");
        }
        if (const auto& error = answer.response.error) {
            return error->message;
        }
        if (!answer.response.payload) {
            return std::string("The bridge's reply carries no answer.");
        }
        return *answer.response.payload;
    };
}

ImportMachine currentImportMachine(const std::filesystem::path& homeDirectory) {
    ImportMachine machine;
    char name[256] = {};
    // One byte less than the buffer is offered. As the buffer starts out zeroed, the name stays
    // terminated even if the system cuts it short without adding an end.
    machine.hostname = ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
    machine.name = machine.hostname.empty() ? std::string("this computer") : machine.hostname;
    if (homeDirectory.empty()) {
        return machine;
    }
    // The identifier is optional: if it can be neither loaded nor created, the import goes on
    // without one.
    try {
        machine.identifier = loadOrCreateMachineID(homeDirectory, platform::crypto::systemRandom());
    } catch (const std::exception&) {
    }
    return machine;
}

// Without a home directory the empty path makes the other overload skip the identifier, while the
// host name is still filled in.
ImportMachine currentImportMachine() {
    try {
        return currentImportMachine(platform::paths::homeDirectory());
    } catch (const platform::paths::MissingHomeError&) {
        return currentImportMachine(std::filesystem::path{});
    }
}

// Reported as an event on `out`, like any other failure, so the reader of the session needs no
// second channel.
int reportUnusableImportArguments(const std::string& message, std::ostream& out) {
    write(out, VaultImportEvent::Kind::failed, message);
    return 2;
}

namespace {

// The item the bridge is asked to save for one chosen candidate, as the
// selection sets its category, its overwrite and its environments.
VaultImportPayload::Item importedItem(const ImportCandidate& candidate,
                                      const VaultImportSelection& selection) {
    VaultImportPayload::Item item;
    // The candidate's identifier must parse as a UUID, since the result is not checked. The
    // bridge's answer names the item by this same value as its source, which is how saved items
    // are traced back to their files.
    item.id = *platform::Uuid::parse(candidate.id);
    item.kind = candidate.vaultKind;
    // Only a candidate with a category can be switched between password and API key. The
    // selection's choice wins over the scan's, and a candidate without a category keeps its vault
    // kind.
    if (candidate.category) {
        const auto category = selection.categories.find(candidate.id);
        const auto picked = category != selection.categories.end() ? category->second : *candidate.category;
        item.kind = picked == VaultImportCategory::password ? Kind::password : Kind::apiKey;
    }
    item.name = candidate.name;
    item.value = candidate.value;
    item.source = candidate.source;
    item.privateKey = candidate.privateKey;
    item.fingerprint = candidate.fingerprint;
    if (item.kind == Kind::ssh) {
        // The bridge stores an SSH key's notes as its comment.
        item.notes = candidate.comment;
    }
    // Without an entry here the item carries no overwrite target.
    if (const auto target = selection.overwriteItemIDs.find(candidate.id);
        target != selection.overwriteItemIDs.end()) {
        item.overwriteItemID = target->second;
    }
    // A selection without environments and one that merely lacks this candidate both leave the
    // item's environments as they were constructed.
    if (selection.environments) {
        if (const auto tags = selection.environments->find(candidate.id);
            tags != selection.environments->end()) {
            item.environments = tags->second;
        }
    }
    return item;
}

} // namespace

// Returns 0 when the import completed or the input closed before a selection, and 1 after a failed
// event. The steps depend on their order: the selection can name only what the preview showed, and
// files are edited only from what the save returned.
int runVaultImportSession(const VaultImportSessionArguments& arguments, std::istream& in, std::ostream& out,
                          const VaultImportSaver& save, const SSHPublicKeyDeriver& derive,
                          const ImportMachine& machine) {
    const ImportScan scan = scanForImport({.mode = arguments.mode,
                                           .path = arguments.path,
                                           .recursive = arguments.recursive,
                                           .allValues = arguments.allValues},
                                          derive);
    if (scan.failure) {
        return fail(out, *scan.failure);
    }
    std::vector<VaultImportPreviewItem> previewed;
    previewed.reserve(scan.items.size());
    // Points into scan.items, which is const and lives until the end of the run, so the pointers
    // stay valid through every later step.
    std::map<std::string, const ImportCandidate*> byID;
    for (const auto& item : scan.items) {
        previewed.push_back(item.preview());
        byID.emplace(item.id, &item);
    }
    write(out, VaultImportEvent::Kind::preview, scan.message(arguments.mode), std::move(previewed));

    const auto read = readSelectionLine(in);
    if (read.tooLong) {
        return fail(out, "The import selection was too long to read.");
    }
    if (!read.line) {
        // The app closed the session: nothing is saved.
        return 0;
    }
    const auto selection = VaultImportSelection::decodeLine(*read.line);
    if (!selection) {
        return fail(out, "The import selection could not be read.");
    }
    if (selection->ids.empty()) {
        return fail(out, "No items were selected.");
    }
    // The set is smaller than the list when an identifier occurs twice: [a, a] gives 1 against 2.
    // Unknown identifiers are refused here as well, since the lookup by `at` further down would
    // throw on them.
    const std::set<std::string> chosen(selection->ids.begin(), selection->ids.end());
    if (chosen.size() != selection->ids.size() ||
        std::ranges::any_of(selection->ids, [&](const std::string& id) { return !byID.contains(id); })) {
        return fail(out, "The import selection names items this session did not propose.");
    }
    const bool replaces = selection->replaceOriginals;

    VaultImportPayload payload;
    payload.folder = arguments.folder;
    payload.machineName = machine.name;
    payload.machineID = machine.identifier;
    payload.hostname = machine.hostname;
    payload.replaceOriginals = replaces;
    // Keyed by the parsed identifier because the result refers to items that way, whereas the
    // selection uses the text form.
    std::map<platform::Uuid, const ImportCandidate*> bySourceID;
    std::vector<std::string> backedUp;
    for (const auto& id : selection->ids) {
        const auto& candidate = *byID.at(id);
        VaultImportPayload::Item item = importedItem(candidate, *selection);
        // Every file a password, API key or SSH key comes from is kept as it
        // was before anything in it is replaced.
        if (replaces &&
            (item.kind == Kind::password || item.kind == Kind::apiKey || item.kind == Kind::ssh) &&
            std::ranges::find(backedUp, candidate.source) == backedUp.end()) {
            // Each file is backed up once however many of its values are chosen: three values from
            // one file give three items and one backup. The backup travels in the same payload as
            // the items, so it has been sent before any file is rewritten.
            backedUp.push_back(candidate.source);
            payload.backups.push_back({candidate.source, scan.contents.at(candidate.source)});
        }
        bySourceID.emplace(item.id, &candidate);
        payload.items.push_back(std::move(item));
    }

    // All items go in one call. If it returns text instead of a result, the run stops with every
    // source file as it was.
    auto saved = save(payload);
    if (auto* refusal = std::get_if<std::string>(&saved)) {
        return fail(out, std::move(*refusal));
    }
    const auto& result = std::get<VaultImportResult>(saved);
    std::string message = summary(result);
    // The modes part here because a key file is replaced whole by a stub, while a scraped file has
    // single values exchanged inside its text.
    if (arguments.mode == VaultImportMode::ssh) {
        return finishKeyAdoption(out, std::move(message), replaces, scan, payload, result);
    }
    if (!replaces) {
        write(out, VaultImportEvent::Kind::completed, std::move(message));
        return 0;
    }

    // Each saved value of a file that holds assignments becomes its item's
    // reference; what was skipped stays.
    std::map<std::string, std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>>> edits;
    // Edits are collected per file first because their ranges refer to the text as scanned.
    // Writing them one by one would shift the later ones: exchanging 5 characters for 30 moves a
    // value from offset 40 to 65.
    for (const auto& item : result.items) {
        const auto found = bySourceID.find(item.sourceID);
        // A candidate without a value range has no place in its file where a reference could go,
        // so its file is not edited for it.
        if (found == bySourceID.end() || item.outcome == Outcome::skipped || !item.itemID ||
            !found->second->valueRange) {
            continue;
        }
        // The search finds its item, since bySourceID and the payload were filled together. The
        // kind is taken from the payload because the selection may have changed it from what the
        // scan proposed, and the reference depends on it.
        const auto& payloadItem =
            *std::ranges::find(payload.items, item.sourceID, &VaultImportPayload::Item::id);
        edits[found->second->source].push_back(
            {*found->second->valueRange, vaultReference(payloadItem.kind, *item.itemID)});
    }
    std::size_t replaced = 0;
    std::size_t files = 0;
    std::vector<std::string> problems;
    for (auto& [path, changes] : edits) {
        const auto& before = scan.contents.at(path);
        // Counted before the changes are moved away in the next statement.
        const std::size_t count = changes.size();
        const auto after = withReplacements(before.view(), std::move(changes));
        // A file that could not be rewritten adds to neither count, and the other files are still
        // processed.
        if (const auto why = rewriteImportedFile(path, before.view(), after.view())) {
            problems.push_back(path + " was left unchanged: " + *why + ".");
            continue;
        }
        replaced += count;
        ++files;
    }
    // Three values exchanged in one file give "Replaced 3 values in 1 file with vault references."
    if (replaced > 0) {
        message += " Replaced " + countedImport(replaced, "value", "values") + " in " +
                   countedImport(files, "file", "files") + " with vault references.";
    }
    // A single file left unchanged makes the run end as failed, although the items are saved; the
    // message then tells both.
    return finished(out, std::move(message), problems);
}

} // namespace quorvel::cli
